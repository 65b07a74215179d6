#pragma once
// The one way the program reads the small files it keeps or is given: opened
// without blocking, accepted only as a regular file, read up to a cap that
// fits the content. A pipe, a device, a folder or an oversized file in a
// document's place reads as unreadable, never as a hang or a flood of memory.
#include <filesystem>
#include <optional>
#include <string>

namespace vh {

enum class LinkPolicy {
  Follow,    // settings among the resources may be links (a bundle may link them)
  NoFollow,  // the program's own documents in the data folder are never read through a link
};

struct FileRead {
  std::optional<std::string> text;  // the bytes, when the file could be read
  int error = 0;                    // errno-style reason otherwise (ENOENT: no such file)
  bool missing() const { return !text && error == ENOENT; }
};

FileRead read_small_file(const std::filesystem::path& path, std::size_t max_bytes,
                         LinkPolicy links = LinkPolicy::NoFollow);

}  // namespace vh
