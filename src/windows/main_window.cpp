/*
 * Shows, hides and guards the main window. A close request hides it instead of destroying it, so
 * show_main_window can bring the same window back.
 */
#include "windows/main_window.hpp"

#include "auth/oauth.hpp"
#include "core/registry.hpp"
#include "core/url.hpp"
#include "platform/activation_policy.hpp"
#include "platform/main_loop.hpp"
#include "platform/services.hpp"

namespace vh {

void show_main_window() {
  platform::set_activation_policy(platform::ActivationPolicy::Regular);
  platform::run_on_main([] {
    auto& windows = platform::windows();
    // Checked inside the queued call, since the window may come or go before the main thread gets
    // here.
    if (!windows.exists(kMainLabel)) return;
    windows.show(kMainLabel);
    windows.focus(kMainLabel);  // presenting also restores a minimized window
  });
}

void on_main_window_close_requested() {
  platform::windows().hide(kMainLabel);
  platform::set_activation_policy(platform::ActivationPolicy::Accessory);
}

void on_main_window_destroyed() {
  if (auto oauth = registry().try_get<OAuth>()) finish_oauth_attempt(*oauth, false, 0, OAuthNone{}, false);
}

// Unparsable targets are refused. `origin` must be written as format_url_origin writes it, without
// a trailing slash, or nothing matches.
std::function<bool(const std::string& url)> allow_same_origin_only(std::string origin) {
  return [origin = std::move(origin)](const std::string& url) {
    auto parsed = parse_url(url);
    return parsed && format_url_origin(*parsed) == origin;
  };
}

}  // namespace vh
