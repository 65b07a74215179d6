#pragma once
// Semantic Versioning 2.0.0: parse, write back, compare.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vh {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;    // dot-separated pre-release identifiers
  std::vector<std::string> build;  // build metadata identifiers (ignored in comparisons)

  std::string to_string() const;
  bool is_prerelease() const { return !pre.empty(); }
};

std::optional<SemVer> parse_semver(std::string_view text);

// Precedence order of the standard (build metadata does not count).
std::strong_ordering compare(const SemVer& a, const SemVer& b);
inline bool operator<(const SemVer& a, const SemVer& b) { return compare(a, b) < 0; }
inline bool operator>(const SemVer& a, const SemVer& b) { return compare(a, b) > 0; }

}  // namespace vh
