#pragma once
#include <filesystem>
#include <string_view>
#include <system_error>

namespace vh {

// Stores the bytes so that readers see either the old or the new content:
// a unique temporary file in the target's folder (mode 0600, never following a
// link), flushed, renamed over the target, then the folder flushed. On failure
// the target is left as it was and the temporary file is removed. Once the
// rename has succeeded the write has succeeded: a folder flush that fails is
// only logged.
std::error_code write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

// The error of a write that stored nothing.
const std::error_category& atomic_write_category();
enum class AtomicWriteError { WriteZero = 1 };
std::error_code make_error_code(AtomicWriteError e);

}  // namespace vh
