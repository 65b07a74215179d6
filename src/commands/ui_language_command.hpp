#pragma once
// `ui_language_changed`: the interface tells the shell its language.
#include <functional>
#include <vector>

#include "commands/dispatcher.hpp"

namespace vh {

// What shows shell texts outside the pages (the application menu, the tray):
// each hook rebuilds one of them in the language chosen now. Called on the
// thread that delivers page calls, in order.
using LanguageRebuildHook = std::function<void()>;

// The command's work, for a caller that passed the guard with a valid value:
// store the language in Shell and in ui-language.json (best effort), then
// rebuild; nothing at all when the language is unchanged.
CommandResult apply_ui_language(const std::string& language, const std::vector<LanguageRebuildHook>& rebuild_hooks);

void install_ui_language_command(CommandDispatcher& dispatcher, std::vector<LanguageRebuildHook> rebuild_hooks);

}  // namespace vh
