#pragma once
// Windows with web views, addressed by label.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vh::platform {

struct Rgba {
  std::uint8_t r = 255, g = 255, b = 255, a = 255;
};

// Logical points, origin at the top left of the primary screen.
struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
};

// What happens to a window, told to its options' on_window_event on the main thread.
enum class WindowEvent { Moved, Resized, FocusLost, Destroyed };

// Stacking: normal; pinned above ordinary windows; above a pinned window.
enum class WindowLevel { Normal, Pinned, AboveOverlay };

// One call from a page: the command name, its arguments and the caller's
// window; the reply is given once, with either a JSON answer or a message.
struct IpcCall {
  std::string label;
  std::string body;  // the JSON text the page's IPC runtime posted
  std::function<void(bool ok, const std::string& json)> reply;
};

struct WindowSpec {
  std::string label;
  std::string url;
  std::string title;
  double width = 800, height = 600;
  std::optional<double> min_width, min_height;
  std::optional<double> x, y;  // absent: centred on the primary monitor
  bool visible = true;
  bool focused = true;
  bool decorations = true;
  bool resizable = true;
  Rgba background;
  // Injected at document start into the top frame only, in this order.
  std::vector<std::string> init_scripts;
  std::optional<std::string> user_agent;
  // Asked for every top-frame navigation; absent: every navigation is allowed.
  std::function<bool(const std::string& url)> allow_navigation;
  // Requests of pages to open new windows are refused unless this is set.
  bool allow_new_windows = false;
  // Delivers the page's IPC messages to the handler of set_ipc_handler.
  bool ipc = false;
  // Called instead of closing when the user asks to close the window.
  std::function<void()> on_close_requested;
  // Called on the main thread after each top-frame load ends (true when it succeeded).
  std::function<void(bool ok)> on_load_finished;
  // See-through where the page is: window and web view drawn with alpha.
  bool transparent = false;
  WindowLevel level = WindowLevel::Normal;
  bool sticky = false;        // on every workspace
  bool skip_taskbar = false;  // no taskbar or pager entry
  bool focusable = true;
  bool click_through = false;  // every click goes to what lies below
  // A press at the window's edges or in its bottom-right corner resizes it
  // (for windows without decorations).
  bool resize_border = false;
  // Moves, resizes, focus losses and the destruction (also by close()).
  std::function<void(WindowEvent)> on_window_event;
  // Off for a small page that is up only for a moment: its web process then
  // paints on the CPU and sets up no GPU drawing, which otherwise takes a good
  // part of the time between its start and the page's first paint.
  bool gpu_drawing = true;
};

class Windows {
 public:
  virtual ~Windows() = default;
  // Builds the window; answers an error text when it cannot be built. A
  // window prepared under the same label is taken as it was prepared and
  // only loads options.url.
  virtual std::optional<std::string> create(const WindowSpec& options) = 0;
  // Builds the window hidden, with its web view, scripts and handlers, and
  // starts the web process it will use, loading nothing from options.url: a
  // later create() then waits for the page alone. Until then the window is
  // nobody's to find (exists() is false). An error text when it cannot be built.
  virtual std::optional<std::string> prepare(const WindowSpec& options) = 0;
  // Drops a prepared window that will not be created, with its web process.
  virtual void discard_prepared(const std::string& label) = 0;
  virtual bool exists(const std::string& label) = 0;
  virtual void show(const std::string& label) = 0;
  virtual void hide(const std::string& label) = 0;
  virtual void focus(const std::string& label) = 0;
  virtual void close(const std::string& label) = 0;
  virtual bool is_visible(const std::string& label) = 0;
  // The URL the web view shows now (not the one it was created with).
  virtual std::optional<std::string> current_url(const std::string& label) = 0;
  virtual void navigate(const std::string& label, const std::string& url) = 0;
  virtual void evaluate_script(const std::string& label, const std::string& script) = 0;
  virtual void set_skip_taskbar(const std::string& label, bool skip) = 0;
  // The primary monitor's work area, when it can be read.
  virtual std::optional<Rect> primary_work_area() = 0;
  virtual void set_ipc_handler(std::function<void(IpcCall)> handler) = 0;
  // The outer rectangle in logical points.
  virtual std::optional<Rect> frame(const std::string& label) = 0;
  virtual void set_frame(const std::string& label, const Rect& frame) = 0;
  virtual void set_level(const std::string& label, WindowLevel level) = 0;
  virtual void set_sticky(const std::string& label, bool sticky) = 0;
  // Starts a move that follows the pointer until the button is released; an
  // error text when it cannot start.
  virtual std::optional<std::string> begin_move_drag(const std::string& label) = 0;
};

}  // namespace vh::platform
