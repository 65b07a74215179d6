/*
 * Keeps one process-wide pointer to the installed loop, stored with release and loaded with
 * acquire, so that other threads see a fully built loop.
 */
#include "platform/main_loop.hpp"

#include <atomic>
#include <stdexcept>

namespace vh::platform {
namespace {
std::atomic<MainLoop*> current{nullptr};
}

void set_main_loop(MainLoop* loop) { current.store(loop, std::memory_order_release); }

MainLoop* current_main_loop() { return current.load(std::memory_order_acquire); }

MainLoop& main_loop() {
  auto* loop = current.load(std::memory_order_acquire);
  if (!loop) throw std::logic_error("no main loop installed");
  return *loop;
}

}  // namespace vh::platform
