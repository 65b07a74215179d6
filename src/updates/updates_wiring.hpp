#pragma once
// Where the updater meets the rest of the shell: its state built at setup from
// the configuration, its commands, and the relaunch after an install.
#include <memory>
#include <string>
#include <vector>

#include "config/app_config.hpp"
#include "updates/update_state.hpp"

namespace vh {

class CommandDispatcher;
struct Shell;

// The Updates state of this run, with the shell's services behind its hooks.
std::shared_ptr<Updates> create_updates(const AppContext& context, const Shell& shell);

// The manual downloads live on the feed's host, under "/download/".
std::string download_root_for(const std::string& endpoint);

// updates_get, updates_check, updates_download and updates_restart.
void install_update_commands(CommandDispatcher& dispatcher);

// After the exit path: when the restart path asked for it, the program becomes
// the executable now installed at the bundle's path (never the old inode).
void relaunch_after_update(const std::vector<std::string>& args);

}  // namespace vh
