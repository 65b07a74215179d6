#pragma once
// One running instance per user session. The first process holds a lock and
// listens on a unix socket; a later launch hands its arguments and working
// folder over that socket and ends.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vh::platform {

struct SecondLaunch {
  std::vector<std::string> args;
  std::string cwd;
};

class SingleInstance {
 public:
  enum class Role { Primary, HandedOver, Failed };

  // `name` names the lock and the socket (the bundle identifier).
  SingleInstance(std::filesystem::path runtime_dir, std::string name);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Becomes the primary instance, or hands this launch to the running one.
  // The callback runs on the listener's own thread for every later launch.
  Role acquire(const SecondLaunch& self, std::function<void(SecondLaunch)> on_second_launch);

  // Closes the socket and stops listening.
  void release();

  // $XDG_RUNTIME_DIR when set, else the system's temporary folder.
  static std::filesystem::path default_runtime_dir();

 private:
  struct Listener;
  std::filesystem::path socket_path_, lock_path_;
  int lock_fd_ = -1;
  std::unique_ptr<Listener> listener_;
};

}  // namespace vh::platform
