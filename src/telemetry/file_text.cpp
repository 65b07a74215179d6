/*
 * Reads a whole file through POSIX calls and returns either its full text or an errno, never a
 * partial text.
 */
#include "telemetry/file_text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vh::telemetry_detail {

FileText read_file_text(const std::filesystem::path& path) {
  FileText out;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // errno is copied at once, because a later call such as close may overwrite it.
    out.error = errno;
    return out;
  }
  std::string text;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      out.error = errno;
      ::close(fd);
      return out;
    }
    if (n == 0) break;
    // Checked before appending: exactly 1048576 bytes pass, one more gives EFBIG.
    if (text.size() + static_cast<size_t>(n) > kMaxDocumentBytes) {
      out.error = EFBIG;
      ::close(fd);
      return out;
    }
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  // An empty file gives an empty string, not a missing text.
  out.text = std::move(text);
  return out;
}

bool file_status_readable(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace vh::telemetry_detail
