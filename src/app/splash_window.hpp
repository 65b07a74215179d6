#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vh {

struct Shell;

// The splash page's first load, which the main window's web work waits for:
// a second page loading beside it would leave the splash one flat colour on a
// slow or busy machine. It ends with that load, whatever its outcome, or after
// kSplashLoadLimit, so a splash that never loads holds the start-up back no longer.
class SplashLoad {
 public:
  // Main thread: the work runs now when the load has ended, otherwise when it ends.
  void then(std::function<void()> work);
  // Main thread; the first call runs the waiting work, later ones nothing.
  void end();
  // Any thread: true once the load has ended, false when the limit passed first.
  bool wait_for(std::chrono::milliseconds limit);

 private:
  std::mutex mutex_;
  std::condition_variable released_changed_;
  bool ended_ = false;     // then() no longer queues
  bool released_ = false;  // the queued work has run: wait_for() returns
  std::vector<std::function<void()>> waiting_;
};

inline constexpr std::chrono::milliseconds kSplashLoadLimit{3000};

// Opens the splash window in the interface language and registers its
// SplashLoad; answers the window-creation error when it cannot be built.
std::optional<std::string> open_splash_window(const Shell& shell);

}  // namespace vh
