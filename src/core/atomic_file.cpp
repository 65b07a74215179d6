#include "core/atomic_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace vh {
namespace {

struct Category : std::error_category {
  const char* name() const noexcept override { return "atomic_write"; }
  std::string message(int) const override { return "failed to write whole buffer"; }
};

std::error_code last_error() { return {errno, std::generic_category()}; }

std::error_code write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (n == 0) return make_error_code(AtomicWriteError::WriteZero);
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

std::error_code sync_folder(const std::filesystem::path& folder) {
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return last_error();
  std::error_code ec;
  if (::fsync(fd) != 0) ec = last_error();
  ::close(fd);
  return ec;
}

}  // namespace

const std::error_category& atomic_write_category() {
  static Category category;
  return category;
}

std::error_code make_error_code(AtomicWriteError e) { return {static_cast<int>(e), atomic_write_category()}; }

std::error_code write_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
  std::string temp = path.string() + ".tmp.XXXXXX";
  // mkostemp opens with O_CREAT|O_EXCL and mode 0600; O_EXCL never follows a link.
  int fd = ::mkostemp(temp.data(), O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return last_error();
  std::error_code ec = write_all(fd, bytes);
  if (!ec && ::fsync(fd) != 0) ec = last_error();
  if (::close(fd) != 0 && !ec) ec = last_error();
  if (!ec && ::rename(temp.c_str(), path.c_str()) != 0) ec = last_error();
  if (ec) {
    ::unlink(temp.c_str());
    return ec;
  }
  // The new file is in place: the write succeeded. A folder that cannot be
  // flushed only makes the rename less durable across a power loss, and callers
  // must not act as if nothing had been written.
  if (auto sync = sync_folder(path.parent_path()))
    std::fprintf(stderr, "[desktop] could not flush the folder of %s: %s\n", path.c_str(), sync.message().c_str());
  return {};
}

}  // namespace vh
