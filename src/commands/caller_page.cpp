/*
 * Turns a view's label into its address and parsed URL, using one kept page for all labels.
 */
#include "commands/caller_page.hpp"

#include "platform/services.hpp"

namespace vh {

CallerPage CallerPageReader::read(const std::string& label) {
  auto url = platform::windows().current_url(label);
  if (!url) return {};
  if (!last_ || last_->url != *url) last_ = CallerPage{*url, parse_url(*url)};
  return *last_;
}

}  // namespace vh
