/*
 * Holds one atomic pointer per platform service for the whole process. set_services() fills the
 * slots and the accessors read them: most go through require(), which throws on an empty slot,
 * while app_menu() and tray() hand the null back.
 */
#include "platform/services.hpp"

#include <atomic>
#include <stdexcept>

namespace vh::platform {
namespace {
std::atomic<Windows*> current_windows{nullptr};
std::atomic<Dialogs*> current_dialogs{nullptr};
std::atomic<Opener*> current_opener{nullptr};
std::atomic<AppMenu*> current_app_menu{nullptr};
std::atomic<Tray*> current_tray{nullptr};
std::atomic<ScreenRecorder*> current_screen_recorder{nullptr};
std::atomic<WebSnapshots*> current_web_snapshots{nullptr};
std::atomic<Permissions*> current_permissions{nullptr};
std::atomic<Screen*> current_screen{nullptr};
std::atomic<Timers*> current_timers{nullptr};

// The acquire load pairs with the release store in set_services(), so a thread that sees the
// pointer also sees the object as built before it. Asking too early gives, for example, "platform
// service not installed: timers".
template <class T>
T& require(const std::atomic<T*>& slot, const char* what) {
  T* p = slot.load(std::memory_order_acquire);
  if (!p) throw std::logic_error(std::string("platform service not installed: ") + what);
  return *p;
}
}  // namespace

// Replaces every slot: a member left null empties its own. The slots are stored one after another,
// so a reader at that moment may see new and old ones mixed. Only pointers are kept; the objects
// must outlive their use.
void set_services(Services services) {
  current_windows.store(services.windows, std::memory_order_release);
  current_dialogs.store(services.dialogs, std::memory_order_release);
  current_opener.store(services.opener, std::memory_order_release);
  current_app_menu.store(services.app_menu, std::memory_order_release);
  current_tray.store(services.tray, std::memory_order_release);
  current_screen_recorder.store(services.screen_recorder, std::memory_order_release);
  current_web_snapshots.store(services.web_snapshots, std::memory_order_release);
  current_permissions.store(services.permissions, std::memory_order_release);
  current_screen.store(services.screen, std::memory_order_release);
  current_timers.store(services.timers, std::memory_order_release);
}

Windows& windows() { return require(current_windows, "windows"); }
Dialogs& dialogs() { return require(current_dialogs, "dialogs"); }
Opener& opener() { return require(current_opener, "opener"); }
AppMenu* app_menu() { return current_app_menu.load(std::memory_order_acquire); }
Tray* tray() { return current_tray.load(std::memory_order_acquire); }
ScreenRecorder& screen_recorder() { return require(current_screen_recorder, "screen recorder"); }
WebSnapshots& web_snapshots() { return require(current_web_snapshots, "web snapshots"); }
Permissions& permissions() { return require(current_permissions, "permissions"); }
Screen& screen() { return require(current_screen, "screen"); }
Timers& timers() { return require(current_timers, "timers"); }

}  // namespace vh::platform
