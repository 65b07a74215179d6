#pragma once

namespace vh {

// The program's entry: builds the application and runs its event loop on the
// main thread; answers the process's exit code.
int app_main(int argc, char** argv);

}  // namespace vh
