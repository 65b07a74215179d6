#pragma once
// Unpacking an update package (a gzip-compressed tar holding one bundle folder)
// so that nothing it holds reaches outside that folder: not by its paths, not
// by its links as the kernel will follow them, not by its size.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vh {

// Room for the real bundle, and a bound on what a package can make us write.
struct UnpackLimits {
  std::uint64_t max_bytes = 2ull << 30;  // the sum of the files' sizes
  std::uint64_t max_entries = 100'000;
};

// Unpacks into `into`, an empty folder, and names the package's one top-level
// folder in `top_name`. Nothing when the package is unpacked whole; otherwise
// why it was refused, with the folder left holding part of it for the caller
// to remove. Unpacked files lose group and other write bits and set-id bits.
std::optional<std::string> unpack_update_package(std::string_view package, const std::filesystem::path& into,
                                                 const UnpackLimits& limits, std::string& top_name);

}  // namespace vh
