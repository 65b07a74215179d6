// Unpacks arbitrary bytes as an update package (a plain tar reads as well as a
// gzip-compressed one, so the fuzzer reaches the entries) into a fresh folder,
// and checks what must hold whatever the bytes are: nothing is made beside that
// folder, and an accepted package holds no link that the kernel resolves to
// outside its top folder and no hard link to a file outside it.
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "updates/update_unpack.hpp"

namespace {

namespace fs = std::filesystem;

void check(bool condition) {
  if (!condition) std::abort();
}

// The kernel's own resolution, kept beneath `top_fd`: a link may dangle or loop,
// but never lead out.
void check_resolves_beneath(int top_fd, const std::string& relative) {
  open_how how{};
  how.flags = O_PATH | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  const long fd = ::syscall(SYS_openat2, top_fd, relative.c_str(), &how, sizeof how);
  if (fd >= 0) {
    ::close(static_cast<int>(fd));
    return;
  }
  check(errno != EXDEV);
}

void check_accepted_tree(const fs::path& top) {
  const int top_fd = ::open(top.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  check(top_fd >= 0);
  std::map<std::pair<dev_t, ino_t>, std::pair<nlink_t, nlink_t>> files;  // links seen, links the inode has
  for (const auto& entry : fs::recursive_directory_iterator(top)) {
    const std::string relative = fs::relative(entry.path(), top).string();
    struct stat st {};
    check(::lstat(entry.path().c_str(), &st) == 0);
    if (S_ISLNK(st.st_mode)) {
      check_resolves_beneath(top_fd, relative);
      continue;
    }
    check((st.st_mode & (S_IWGRP | S_IWOTH | S_ISUID | S_ISGID)) == 0);
    if (S_ISREG(st.st_mode)) {
      auto& [seen, has] = files[{st.st_dev, st.st_ino}];
      ++seen;
      has = st.st_nlink;
    }
  }
  for (const auto& [inode, links] : files) check(links.first == links.second);
  ::close(top_fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view package(reinterpret_cast<const char*>(data), size);
  std::string base = (fs::temp_directory_path() / "vh-fuzz-unpack-XXXXXX").string();
  check(::mkdtemp(base.data()) != nullptr);
  const fs::path into = fs::path(base) / "into";
  fs::create_directory(into);

  std::string top;
  const vh::UnpackLimits limits{1u << 20, 1000};
  const bool accepted = !vh::unpack_update_package(package, into, limits, top);
  if (accepted) check_accepted_tree(into / top);

  // Whatever the outcome, the unpacking folder is all there is beside it.
  for (const auto& entry : fs::directory_iterator(base)) check(entry.path() == into);
  fs::remove_all(base);
  return 0;
}
