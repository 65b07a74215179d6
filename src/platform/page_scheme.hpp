#pragma once
// The custom URI scheme on which the embedded pages are served.
#include <functional>
#include <optional>
#include <string>

namespace vh::platform {

inline constexpr const char* kPageScheme = "vocalith";
inline constexpr const char* kPageOrigin = "vocalith://localhost";

struct SchemeResponse {
  std::string bytes;
  std::string content_type;
};

// Answers a request path ("/index.html"), or nothing for a missing page.
using SchemeResolver = std::function<std::optional<SchemeResponse>(const std::string& path)>;

}  // namespace vh::platform
