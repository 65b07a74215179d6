/*
 * Holds the commands, each with its caller rule, run mode, treatment of a refused caller and
 * arguments, and finds one by name. The table is built and sorted once, at first use, and not
 * changed afterwards, so the pointers and spans handed out stay valid as long as the static table
 * does. The binary search in find_command depends on that sort.
 */
#include "commands/command_table.hpp"

#include <algorithm>

namespace vh {
namespace {

// These short names fill the second, third and fourth columns of the table, in that order of
// groups.
constexpr auto Main = OriginRule::MainWindow;
constexpr auto Overlay = OriginRule::OverlayWindow;
constexpr auto Either = OriginRule::MainOrOverlay;
constexpr auto Sync = RunMode::Synchronous;
constexpr auto Task = RunMode::Task;
constexpr auto Blocking = RunMode::TaskBlockingStep;
constexpr auto Null = RefusedCaller::AnswerNull;
constexpr auto Fail = RefusedCaller::Fail;

const std::vector<CommandSpec>& table() {
  // A function-local static is initialised once, even when several threads make the first call
  // together.
  static const std::vector<CommandSpec> commands = [] {
    // A key must be declared in its row, or read_command_args drops it and the handler gets
    // nullptr. The run mode goes with what the handler returns: permission_status is Sync and
    // answers at once, while request_permission is Blocking and returns a blocking step.
    std::vector<CommandSpec> t = {
        {"auth_bind", Main, Blocking, Fail, {{"userId"}}},
        {"auth_clear", Main, Task, Fail, {}},
        {"auth_read", Main, Task, Fail, {}},
        {"auth_write", Main, Task, Fail, {{"value"}}},
        {"billing_open", Main, Task, Fail, {{"url"}}},
        {"clip_cancel", Main, Blocking, Fail, {}},
        {"clip_start", Main, Blocking, Fail, {}},
        {"clip_stop", Main, Blocking, Fail, {}},
        {"legal_open", Main, Task, Fail, {{"url"}}},
        {"local_credential", Either, Sync, Fail, {}},
        {"oauth_cancel", Main, Sync, Fail, {}},
        {"oauth_consumed", Main, Sync, Null, {{"id"}}},
        {"oauth_open", Main, Task, Fail, {{"url"}}},
        {"oauth_pending", Main, Sync, Fail, {}},
        {"oauth_redirect_url", Main, Sync, Fail, {}},
        {"open_privacy_settings", Main, Task, Fail, {{"kind"}}},
        {"overlay_close", Either, Task, Null, {}},
        {"overlay_finish", Overlay, Blocking, Fail, {}},
        {"overlay_menu", Overlay, Task, Fail,
         {{"state"}, {"x", ArgKind::Number}, {"y", ArgKind::Number}, {"top", ArgKind::Number}}},
        {"overlay_open_app", Overlay, Sync, Fail, {}},
        {"overlay_set_pinned", Overlay, Sync, Fail, {{"pinned"}}},
        {"overlay_set_shape", Overlay, Sync, Fail, {{"shape"}}},
        {"overlay_start_dragging", Overlay, Sync, Fail, {}},
        {"permission_status", Main, Sync, Fail, {{"kind"}}},
        {"report_screenshot", Main, Task, Fail, {}},
        {"request_permission", Main, Blocking, Fail, {{"kind"}}},
        {"startup_ready", Main, Sync, Null, {}},
        {"telemetry_get_consent", Main, Sync, Fail, {}},
        {"telemetry_overlay_error", Overlay, Sync, Null, {}},
        {"telemetry_set_consent", Main, Sync, Fail, {{"value"}}},
        {"toggle_overlay", Main, Sync, Null, {}},
        {"ui_language_changed", Main, Sync, Null, {{"language"}}},
        {"updates_check", Main, Task, Fail, {}},
        {"updates_download", Main, Task, Fail, {}},
        {"updates_get", Main, Sync, Fail, {}},
        {"updates_restart", Main, Blocking, Fail, {}},
    };
    // Sorting here means a row may be added anywhere above and still be found.
    std::sort(t.begin(), t.end(), [](const CommandSpec& a, const CommandSpec& b) { return a.name < b.name; });
    return t;
  }();
  return commands;
}

}  // namespace

std::span<const CommandSpec> command_table() { return table(); }

const CommandSpec* find_command(std::string_view name) {
  const auto& t = table();
  auto it = std::lower_bound(t.begin(), t.end(), name,
                             [](const CommandSpec& command_spec, std::string_view n) { return command_spec.name < n; });
  // For an unknown name lower_bound stops at the next greater one, as "clip" does at
  // "clip_cancel", or at the end, which must be tested before it is dereferenced.
  if (it == t.end() || it->name != name) return nullptr;
  return &*it;
}

}  // namespace vh
