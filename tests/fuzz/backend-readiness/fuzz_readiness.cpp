// Feeds arbitrary service output through the line splitter and the readiness
// recogniser, and checks the recogniser against a plain restatement of the rule.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "backend/readiness_line.hpp"
#include "backend/text_rules.hpp"

namespace {

bool reference(std::string_view line, std::uint16_t port) {
  if (!vh::is_valid_utf8(line)) return false;
  line = vh::trim_unicode_whitespace_end(line);
  if (line.substr(0, vh::kReadinessPrefix.size()) != vh::kReadinessPrefix) return false;
  std::string_view rest = line.substr(vh::kReadinessPrefix.size());
  if (!rest.empty() && rest[0] == '+') rest.remove_prefix(1);
  if (rest.empty() || rest.find_first_not_of("0123456789") != std::string_view::npos) return false;
  const auto digits = rest.find_first_not_of('0');
  const std::string_view significant = digits == std::string_view::npos ? "0" : rest.substr(digits);
  return significant.size() <= 5 && std::stoul(std::string(significant)) == port;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint16_t port = static_cast<std::uint16_t>(data[0] << 8 | data[1]);
  const std::string_view bytes(reinterpret_cast<const char*>(data + 2), size - 2);

  // Whole input as one line, and also prefixed by the announcement so that the
  // port part is explored, not only the prefix.
  for (const std::string& line : {std::string(bytes), std::string(vh::kReadinessPrefix) + std::string(bytes)}) {
    if (vh::is_readiness_line(line, port) != reference(line, port)) std::abort();
  }

  // Split in two chunks at a data-chosen place; the lines must not depend on it.
  std::string joined_a, joined_b;
  vh::LineSplitter a([&](std::string_view line) { joined_a.append(line).push_back('\0'); });
  vh::LineSplitter b([&](std::string_view line) { joined_b.append(line).push_back('\0'); });
  a.feed(bytes);
  a.finish();
  const std::size_t cut = data[0] % (bytes.size() + 1);
  b.feed(bytes.substr(0, cut));
  b.feed(bytes.substr(cut));
  b.finish();
  if (joined_a != joined_b) std::abort();
  return 0;
}
