#pragma once
// The system opener: hands a URL to the desktop's default handler (the
// browser for web links) and waits for the hand-over to finish.
#include <chrono>
#include <optional>
#include <string>

namespace vh::platform {

class Opener {
 public:
  virtual ~Opener() = default;
  // Answers nothing once the handler took the URL, else the failure's own text.
  virtual std::optional<std::string> open(const std::string& url) = 0;
};

// Runs `xdg-open URL` (looked up on PATH, run with an argument vector, never a
// shell) and waits for it. A handler that keeps running past `wait_limit`
// counts as having taken the URL; it is reaped in the background.
class XdgOpener : public Opener {
 public:
  explicit XdgOpener(std::chrono::milliseconds wait_limit = std::chrono::seconds(15)) : wait_limit_(wait_limit) {}
  std::optional<std::string> open(const std::string& url) override;

 private:
  std::chrono::milliseconds wait_limit_;
};

// The first executable file named `name` in the folders of `path_variable`.
std::optional<std::string> find_on_path(const std::string& name, const char* path_variable);

}  // namespace vh::platform
