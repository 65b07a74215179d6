#pragma once
// Things that are not small regular files, put where the program reads one:
// each must read as unreadable, at once.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace vh::test {

enum class OddFile { NamedPipe, LinkToDevZero, HundredMegabytes, Folder };

struct OddFileCase {
  const char* name;
  OddFile kind;
};

inline const std::vector<OddFileCase>& odd_files() {
  static const std::vector<OddFileCase> cases = {
      {"named pipe", OddFile::NamedPipe},
      {"link to /dev/zero", OddFile::LinkToDevZero},
      {"100 MB file", OddFile::HundredMegabytes},
      {"folder", OddFile::Folder},
  };
  return cases;
}

// Replaces whatever is at the path. Answers false when it could not be made.
inline bool make_odd_file(const std::filesystem::path& path, OddFile kind) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  switch (kind) {
    case OddFile::NamedPipe:
      return ::mkfifo(path.c_str(), 0600) == 0;
    case OddFile::LinkToDevZero:
      std::filesystem::create_symlink("/dev/zero", path, ec);
      return !ec;
    case OddFile::HundredMegabytes:
      std::ofstream(path).flush();
      std::filesystem::resize_file(path, 100u << 20, ec);
      return !ec;
    case OddFile::Folder:
      return std::filesystem::create_directory(path, ec);
  }
  return false;
}

}  // namespace vh::test
