#pragma once
#include <string>
#include <vector>

namespace vh {

// The scripts injected at document start into the top frame of the windows
// that show the service's pages: the IPC runtime (carrying this run's key),
// then the page bridge.
struct PageScripts {
  std::vector<std::string> scripts;
};

}  // namespace vh
