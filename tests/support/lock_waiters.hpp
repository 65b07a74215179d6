#pragma once
// Whether a thread of this process is blocked on a taken lock. Linux shows the
// system call each thread is in with its arguments, and a thread held up by a
// std::mutex sits in futex with the mutex's own address (its lock word comes
// first). A test uses it to know that a second party has got as far as the
// lock before it checks that this party has not gone past it.
#include <sys/syscall.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace vh::test {

inline bool a_thread_waits_on(const void* lock) {
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream in(task.path() / "syscall");
    long number = -1;
    std::string first_argument;
    if (!(in >> number >> first_argument) || number != SYS_futex) continue;  // "running" reads as no number
    if (std::stoull(first_argument, nullptr, 16) == reinterpret_cast<std::uintptr_t>(lock)) return true;
  }
  return false;
}

}  // namespace vh::test
