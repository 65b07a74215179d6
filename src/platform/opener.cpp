/*
 * Starts xdg-open as a child process and polls for its end. open() finds the program through
 * find_on_path(), spawns it with its streams redirected, then checks every 10 ms: exit status 0
 * means success, other endings become the error text, and a child still running at the limit is
 * left to a detached thread.
 */
#include "platform/opener.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>
#include <vector>

extern char** environ;

namespace vh::platform {

// For "/usr/local/bin::/usr/bin" and "xdg-open" it tries /usr/local/bin/xdg-open, skips the empty
// entry, then tries /usr/bin/xdg-open. A null variable finds nothing.
std::optional<std::string> find_on_path(const std::string& name, const char* path_variable) {
  if (!path_variable) return std::nullopt;
  std::stringstream folders(path_variable);
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    if (folder.empty()) continue;  // an empty entry would mean the current folder
    std::string candidate = folder + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

std::optional<std::string> XdgOpener::open(const std::string& url) {
  auto program = find_on_path("xdg-open", std::getenv("PATH"));
  if (!program) return std::string("xdg-open was not found on PATH");

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard error is left as it is, so the handler's messages go where this program's own do.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // The handler gets its standard streams and nothing else of ours.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  std::vector<char*> argv{const_cast<char*>(program->c_str()), const_cast<char*>(url.c_str()), nullptr};
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, program->c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself, so errno is not consulted here.
  if (rc != 0) return "xdg-open could not be started: " + std::string(std::strerror(rc));

  const auto deadline = std::chrono::steady_clock::now() + wait_limit_;
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    // waitpid gives 0 while the child still runs.
    if (done == pid) {
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::nullopt;
      if (WIFEXITED(status)) return "xdg-open failed with exit status " + std::to_string(WEXITSTATUS(status));
      return "xdg-open ended by signal " + std::to_string(WTERMSIG(status));
    }
    if (done < 0 && errno != EINTR) return "xdg-open could not be waited for: " + std::string(std::strerror(errno));
    if (std::chrono::steady_clock::now() >= deadline) {
      // Some handlers stay until the browser closes; it has the URL by now.
      std::thread([pid] {
        // Without this wait the ended child would stay a zombie for as long as this program runs.
        int ignored = 0;
        while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
        }
      }).detach();
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace vh::platform
