#pragma once
// Things that are not small regular files, put where the program reads one:
// each must read as unreadable, at once.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "support/wait.hpp"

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

// Runs a read of an odd file on a thread of its own and answers what it
// returned, or nothing when it has not returned within the patience limit: a
// reader that waits for a pipe's writer or reads a device to its end never
// does. Such a thread is left behind, as nothing can end it.
template <class Read>
std::optional<std::invoke_result_t<Read&>> finished_read(Read read) {
  using Result = std::invoke_result_t<Read&>;
  auto promise = std::make_shared<std::promise<Result>>();
  auto result = promise->get_future();
  std::thread([read = std::move(read), promise]() mutable { promise->set_value(read()); }).detach();
  if (result.wait_for(kPatience) != std::future_status::ready) return std::nullopt;
  return result.get();
}

}  // namespace vh::test
