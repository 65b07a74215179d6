#pragma once
// Reading the small telemetry documents whole, keeping the operating system's error.
#include <filesystem>
#include <optional>
#include <string>

namespace vh::telemetry_detail {

struct FileText {
  std::optional<std::string> text;  // the bytes, when reading succeeded
  int error = 0;                    // errno of the failure otherwise
};

// Documents this small never approach the cap; a larger one is refused (EFBIG).
inline constexpr std::size_t kMaxDocumentBytes = 1 << 20;

FileText read_file_text(const std::filesystem::path& path);

// The file's status can be read (it exists and its folder is searchable).
bool file_status_readable(const std::filesystem::path& path);

}  // namespace vh::telemetry_detail
