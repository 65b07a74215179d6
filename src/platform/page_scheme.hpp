#pragma once
// The custom URI scheme on which the embedded pages are served.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vh::platform {

inline constexpr const char* kPageScheme = "vocalith";
inline constexpr const char* kPageOrigin = "vocalith://localhost";

struct SchemeResponse {
  // Shared with the web view while it reads them, never copied.
  std::shared_ptr<const std::vector<unsigned char>> bytes;
  std::string content_type;
};

// Answers a request path ("/index.html"), or nothing for a missing page.
using SchemeResolver = std::function<std::optional<SchemeResponse>(const std::string& path)>;

}  // namespace vh::platform
