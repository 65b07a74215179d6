#pragma once
// The platform services of this run, installed once at start (the GTK ones,
// or the fakes in tests).
#include "platform/dialogs.hpp"
#include "platform/windows.hpp"

namespace vh::platform {

struct Services {
  Windows* windows = nullptr;
  Dialogs* dialogs = nullptr;
};

void set_services(Services services);
// Throws when a service is asked for before it was installed.
Windows& windows();
Dialogs& dialogs();

}  // namespace vh::platform
