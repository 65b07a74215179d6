#include "commands/caller_page.hpp"

#include "platform/services.hpp"

namespace vh {

CallerPage read_caller_page(const std::string& label) {
  CallerPage page;
  if (auto url = platform::windows().current_url(label)) {
    page.url = std::move(*url);
    page.parsed = parse_url(page.url);
  }
  return page;
}

}  // namespace vh
