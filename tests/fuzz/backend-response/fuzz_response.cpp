// Arbitrary bytes as the service's whole answer: the parser must never crash,
// and whatever it accepts must be consistent with the answer it was given.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "backend/local_http.hpp"
#include "backend/text_rules.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view response(reinterpret_cast<const char*>(data), size);
  const auto parsed = vh::parse_local_response(response);
  if (!parsed) return 0;
  // Accepted answers are UTF-8, have a head, and a body that is JSON or null.
  if (!vh::is_valid_utf8(response) || response.find("\r\n\r\n") == std::string_view::npos) std::abort();
  if (!parsed->body.is_discarded()) (void)parsed->body.dump();
  return 0;
}
