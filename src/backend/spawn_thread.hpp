#pragma once
// The thread every service child is started from. On Linux a child's
// parent-death signal fires when the thread that forked it ends, not the
// process; this thread lives as long as the process, so the signal means what
// it should: the shell is gone.
#include <functional>

namespace vh {

// Runs the work on the spawn thread and waits for it to finish.
void run_on_spawn_thread(const std::function<void()>& work);

}  // namespace vh
