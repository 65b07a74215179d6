#pragma once
// What the permission layer last answered. Reading it may wait on the display
// or the sound server, so it is probed on a thread of its own, one probe at a
// time: at start, and again each time a status is read; a read answers at
// once from what the last probe recorded.
#include <array>
#include <mutex>
#include <optional>
#include <string>

#include <asio/thread_pool.hpp>

namespace vh {

enum class PermissionKind { Microphone, Screen };

// "granted", "denied", "not-determined", "restricted" or "unknown", as the
// platform's permission layer reports it now. Blocking; any thread.
std::string permission_status_word(PermissionKind kind);

class PermissionProbes {
 public:
  // Starts the first probe.
  PermissionProbes();
  // Waits for a probe under way.
  ~PermissionProbes();
  PermissionProbes(const PermissionProbes&) = delete;
  PermissionProbes& operator=(const PermissionProbes&) = delete;

  // The recorded status word ("denied" for the screen and "unknown" for the
  // microphone until a probe has answered); starts a new probe unless one is
  // under way.
  std::string status_word(PermissionKind kind);
  // A status word read elsewhere (after a request), newer than the last probe's.
  void record(PermissionKind kind, std::string word);
  void probe();

 private:
  std::mutex mutex_;
  std::array<std::optional<std::string>, 2> words_;  // by kind
  bool probing_ = false;
  unsigned recorded_ = 0;  // words recorded from elsewhere
  asio::thread_pool lane_{1};
};

}  // namespace vh
