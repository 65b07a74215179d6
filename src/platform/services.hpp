#pragma once
// The platform services of this run, installed once at start (the GTK ones,
// or the fakes in tests).
#include "platform/app_menu.hpp"
#include "platform/dialogs.hpp"
#include "platform/opener.hpp"
#include "platform/tray.hpp"
#include "platform/permissions.hpp"
#include "platform/screen_recorder.hpp"
#include "platform/web_snapshot.hpp"
#include "platform/screen.hpp"
#include "platform/timers.hpp"
#include "platform/windows.hpp"

namespace vh::platform {

struct Services {
  Windows* windows = nullptr;
  Dialogs* dialogs = nullptr;
  Opener* opener = nullptr;
  AppMenu* app_menu = nullptr;
  Tray* tray = nullptr;
  ScreenRecorder* screen_recorder = nullptr;
  WebSnapshots* web_snapshots = nullptr;
  Permissions* permissions = nullptr;
  Screen* screen = nullptr;
  Timers* timers = nullptr;
};

void set_services(Services services);
// Throws when a service is asked for before it was installed.
Windows& windows();
Dialogs& dialogs();
Opener& opener();
// The application menu, or null when none was installed (it is optional).
AppMenu* app_menu();
// The tray facility; null when this run has none (the program runs without a tray).
Tray* tray();
ScreenRecorder& screen_recorder();
WebSnapshots& web_snapshots();
Permissions& permissions();
Screen& screen();
Timers& timers();

}  // namespace vh::platform
