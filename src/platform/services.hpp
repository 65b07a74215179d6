#pragma once
// The platform services of this run, installed once at start (the GTK ones,
// or the fakes in tests).
#include "platform/dialogs.hpp"
#include "platform/opener.hpp"
#include "platform/permissions.hpp"
#include "platform/screen_recorder.hpp"
#include "platform/web_snapshot.hpp"
#include "platform/windows.hpp"

namespace vh::platform {

struct Services {
  Windows* windows = nullptr;
  Dialogs* dialogs = nullptr;
  Opener* opener = nullptr;
  ScreenRecorder* screen_recorder = nullptr;
  WebSnapshots* web_snapshots = nullptr;
  Permissions* permissions = nullptr;
};

void set_services(Services services);
// Throws when a service is asked for before it was installed.
Windows& windows();
Dialogs& dialogs();
Opener& opener();
ScreenRecorder& screen_recorder();
WebSnapshots& web_snapshots();
Permissions& permissions();

}  // namespace vh::platform
