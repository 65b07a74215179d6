#pragma once
#include <atomic>
#include <thread>

#include "platform/main_loop.hpp"

namespace vh::platform::gtk {

// The GTK main loop on the thread that built this object.
class GtkMainLoop : public MainLoop {
 public:
  GtkMainLoop();
  bool post(std::function<void()> work) override;
  bool is_main_thread() const override;
  void quit(int exit_code) override;
  // Runs the loop until quit(); answers the exit code.
  int run();

 private:
  std::thread::id main_;
  std::atomic<bool> accepting_{true};
  std::atomic<int> exit_code_{0};
};

}  // namespace vh::platform::gtk
