// What a later launch sends the running instance, as anyone of the same user
// could send it over the instance's socket.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/single_instance.hpp"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto launch = vh::platform::parse_second_launch(text);
  if (!launch) return 0;
  // What was read, sent again, reads the same (texts that are not UTF-8 are
  // refused by the reader, so nothing is replaced on the way).
  auto again = vh::platform::parse_second_launch(vh::platform::second_launch_message(*launch));
  check(again.has_value());
  check(again->args == launch->args && again->cwd == launch->cwd);
  return 0;
}
