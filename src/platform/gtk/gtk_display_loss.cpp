#include "platform/gtk/gtk_display_loss.hpp"

#include <X11/Xlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "core/leak_check.hpp"

namespace vh::platform::gtk {
namespace {

std::atomic<void (*)()> g_on_lost{nullptr};

int display_lost(Display*) {
  std::fputs("[desktop] the connection to the display was lost\n", stderr);
  std::fflush(stderr);
  if (auto on_lost = g_on_lost.exchange(nullptr)) on_lost();
  std::fflush(nullptr);
  check_leaks_before_exit();
  // Xlib ends the process itself if this returns; nothing may touch the display again.
  ::_exit(1);
}

}  // namespace

void on_display_lost(void (*on_lost)()) {
  g_on_lost.store(on_lost);
  // Replaces GDK's handler, which ends the process at once.
  XSetIOErrorHandler(display_lost);
}

}  // namespace vh::platform::gtk
