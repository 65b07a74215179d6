// Notes when a window of a given size is shown on the X display: for every
// window mapped on the root (a window manager's frame, or an unmanaged window)
// that is, or holds within its frame, a window WIDTH wide and HEIGHT (up to
// MAX_HEIGHT, when given) high, one line "shown <CLOCK_MONOTONIC seconds>
// <window id>" on standard output. The line "watching" comes first, once the
// watch is in place.
//
//   bench_map_watch WIDTH HEIGHT [MAX_HEIGHT]
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

bool holds_size(Display* display, Window window, int width, int height, int max_height, int depth) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes)) return false;
  if (attributes.width == width && attributes.height >= height && attributes.height <= max_height) return true;
  if (depth == 0) return false;
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, window, &root, &parent, &children, &count)) return false;
  bool found = false;
  for (unsigned i = 0; i < count && !found; ++i) found = holds_size(display, children[i], width, height, max_height, depth - 1);
  if (children) XFree(children);
  return found;
}

// A window can be gone by the time it is looked at; that is no reason to stop.
int ignore_errors(Display*, XErrorEvent*) { return 0; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_map_watch WIDTH HEIGHT [MAX_HEIGHT]\n");
    return 2;
  }
  const int width = std::atoi(argv[1]), height = std::atoi(argv[2]);
  const int max_height = argc > 3 ? std::atoi(argv[3]) : height;
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "bench_map_watch: cannot open the display\n");
    return 1;
  }
  XSetErrorHandler(ignore_errors);
  const Window root = DefaultRootWindow(display);
  XSelectInput(display, root, SubstructureNotifyMask);
  XSync(display, False);
  std::printf("watching\n");
  std::fflush(stdout);
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (event.type != MapNotify || event.xmap.event != root) continue;
    // Openbox's frame holds the client directly or one level down.
    if (!holds_size(display, event.xmap.window, width, height, max_height, 3)) continue;
    std::printf("shown %ld.%09ld 0x%lx\n", static_cast<long>(now.tv_sec), now.tv_nsec, event.xmap.window);
    std::fflush(stdout);
  }
}
