// Unpacks arbitrary bytes as an update package (a plain tar reads as well as a
// gzip-compressed one, so the fuzzer reaches the entries) into a fresh folder,
// and checks what must hold whatever the bytes are: nothing is made beside that
// folder, and an accepted package holds no link that the kernel resolves to
// outside its top folder, no hard link to a file outside it, and nothing that
// the group or others may write or that runs with its owner's rights, under
// the umask of a desktop session.
#include <dirent.h>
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

// Walks the tree by folder descriptors, so that each entry costs one lookup
// whatever its depth, and names each link's path from the top only for the
// kernel's check of it.
class TreeCheck {
 public:
  explicit TreeCheck(int top_fd) : top_fd_(top_fd) {}

  void walk(int folder_fd) {
    DIR* folder = ::fdopendir(folder_fd);
    check(folder != nullptr);
    while (const dirent* entry = ::readdir(folder)) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      struct stat st {};
      check(::fstatat(folder_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0);
      const std::size_t before = relative_.size();
      if (!relative_.empty()) relative_ += '/';
      relative_ += name;
      if (S_ISLNK(st.st_mode)) {
        check_resolves_beneath(top_fd_, relative_);
      } else {
        check((st.st_mode & (S_IWGRP | S_IWOTH | S_ISUID | S_ISGID)) == 0);
        if (S_ISREG(st.st_mode)) {
          auto& [seen, has] = files_[{st.st_dev, st.st_ino}];
          ++seen;
          has = st.st_nlink;
        } else if (S_ISDIR(st.st_mode)) {
          const int inner = ::openat(folder_fd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
          check(inner >= 0);
          walk(inner);
        }
      }
      relative_.resize(before);
    }
    ::closedir(folder);
  }

  // Every name of each file is inside the tree.
  void check_links_counted() const {
    for (const auto& [inode, links] : files_) check(links.first == links.second);
  }

 private:
  int top_fd_;
  std::string relative_;
  std::map<std::pair<dev_t, ino_t>, std::pair<nlink_t, nlink_t>> files_;  // links seen, links the inode has
};

// Empties the folder `fd` by descriptors: its paths may be longer than the
// kernel takes in one call.
void remove_inside(int fd) {
  DIR* folder = ::fdopendir(fd);
  check(folder != nullptr);
  while (const dirent* entry = ::readdir(folder)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    check(::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0);
    if (S_ISDIR(st.st_mode)) {
      // A folder left without rights for its owner cannot be emptied.
      check(::fchmodat(fd, entry->d_name, 0700, 0) == 0);
      const int inner = ::openat(fd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      check(inner >= 0);
      remove_inside(inner);
    }
    check(::unlinkat(fd, entry->d_name, S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) == 0);
  }
  ::closedir(folder);
}

void check_accepted_tree(const fs::path& top) {
  const int top_fd = ::open(top.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  check(top_fd >= 0);
  struct stat st {};
  check(::fstat(top_fd, &st) == 0);
  check((st.st_mode & (S_IWGRP | S_IWOTH | S_ISUID | S_ISGID)) == 0);
  TreeCheck tree(top_fd);
  tree.walk(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  tree.check_links_counted();
  ::close(top_fd);
}

}  // namespace

// A desktop session's usual umask: what the unpacker makes must not depend on it.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ::umask(002);
  return 0;
}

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
  remove_inside(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  check(::rmdir(base.c_str()) == 0);
  return 0;
}
