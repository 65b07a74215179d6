#pragma once
#include <map>
#include <memory>
#include <mutex>

#include "platform/page_scheme.hpp"
#include "platform/windows.hpp"

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _GtkWidget GtkWidget;

namespace vh::platform::gtk {

// GTK 3 windows holding one WebKitGTK web view each. Every method must be
// called on the main thread.
class GtkWindows : public Windows {
 public:
  // The resolver serves the embedded pages on the custom scheme.
  explicit GtkWindows(SchemeResolver pages);
  ~GtkWindows() override;

  std::optional<std::string> create(const WindowSpec& options) override;
  std::optional<std::string> prepare(const WindowSpec& options) override;
  void discard_prepared(const std::string& label) override;
  bool exists(const std::string& label) override;
  void show(const std::string& label) override;
  void hide(const std::string& label) override;
  void focus(const std::string& label) override;
  void close(const std::string& label) override;
  bool is_visible(const std::string& label) override;
  std::optional<std::string> current_url(const std::string& label) override;
  void navigate(const std::string& label, const std::string& url) override;
  void evaluate_script(const std::string& label, const std::string& script) override;
  void set_skip_taskbar(const std::string& label, bool skip) override;
  std::optional<Rect> primary_work_area() override;
  void set_ipc_handler(std::function<void(IpcCall)> handler) override;
  std::optional<Rect> frame(const std::string& label) override;
  void set_frame(const std::string& label, const Rect& frame) override;
  void set_level(const std::string& label, WindowLevel level) override;
  void set_sticky(const std::string& label, bool sticky) override;
  std::optional<std::string> begin_move_drag(const std::string& label) override;

  struct Entry;
  std::shared_ptr<std::function<void(IpcCall)>> ipc_handler() const { return ipc_handler_; }
  // Drops the record of a window that GTK destroyed.
  void forget(const Entry* entry);
  // The prepared window's first load (the blank page that starts its web
  // process) has ended: a create() that came meanwhile loads its page now.
  void finish_warm_up(Entry* entry);
  // The toplevel and web view of a label, for the other GTK facilities (null when absent).
  GtkWidget* toplevel(const std::string& label);
  WebKitWebView* web_view(const std::string& label);
  // Told of each window once it is built, before it is first shown: other
  // facilities (the application menu) add their parts to it there.
  using CreatedHook = std::function<void(const WindowSpec& options, GtkWidget* window, GtkWidget* view)>;
  void set_created_hook(CreatedHook hook) { created_hook_ = std::move(hook); }

 private:
  Entry* find(const std::string& label);
  std::unique_ptr<Entry> build(const WindowSpec& options);
  void load_and_present(Entry* entry);
  void destroy(std::unique_ptr<Entry> entry);

  WebKitWebContext* context_ = nullptr;
  SchemeResolver pages_;
  std::map<std::string, std::unique_ptr<Entry>> windows_;
  std::map<std::string, std::unique_ptr<Entry>> prepared_;  // built hidden, not created yet
  std::shared_ptr<std::function<void(IpcCall)>> ipc_handler_;
  CreatedHook created_hook_;
  bool closing_all_ = false;  // the destructor: windows go without their events
};

}  // namespace vh::platform::gtk
