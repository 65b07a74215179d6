#pragma once
// One running instance per user session. The first process holds a lock and
// listens on a unix socket; a later launch hands its arguments and working
// folder over that socket and ends.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vh::platform {

struct SecondLaunch {
  std::vector<std::string> args;
  std::string cwd;
};

// The message a later launch sends, and its reading by the running instance:
// a JSON object with "args" (texts; other items are skipped) and "cwd" (text).
std::string second_launch_message(const SecondLaunch& launch);
std::optional<SecondLaunch> parse_second_launch(const std::string& text);

class SingleInstance {
 public:
  enum class Role {
    Primary,     // this process is the instance
    HandedOver,  // the running instance took this launch: end with code 0
    Unreachable, // another instance holds the lock but did not take the launch
    Failed,      // the lock could not be had at all (the runtime folder is unusable)
  };

  // `name` names the lock and the socket (the bundle identifier).
  SingleInstance(std::filesystem::path runtime_dir, std::string name);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Becomes the primary instance, or hands this launch to the running one.
  // The callback runs on the listener's own thread for every later launch; the
  // listener serves many connections at once, so idle ones never hold up a real
  // launch.
  Role acquire(const SecondLaunch& self, std::function<void(SecondLaunch)> on_second_launch);

  // Closes the socket and stops listening.
  void release();

  // $XDG_RUNTIME_DIR when set, else the system's temporary folder.
  static std::filesystem::path default_runtime_dir();

 private:
  struct Listener;
  std::filesystem::path runtime_dir_;
  std::string socket_name_;
  std::filesystem::path lock_path_;
  int folder_fd_ = -1;  // the runtime folder, through which the socket is named
  int lock_fd_ = -1;
  std::unique_ptr<Listener> listener_;
};

}  // namespace vh::platform
