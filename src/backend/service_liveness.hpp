#pragma once
#include "backend/runtime.hpp"

namespace vh {

// True while the service this run started and verified is alive, or while the
// shell itself is restarting it. Pages on the service's origin are trusted only
// then: after the service has gone, whatever takes over its port is a stranger.
// Never blocks and never reaps: safe from any thread at any moment.
bool verified_service_running(Runtime& runtime);

}  // namespace vh
