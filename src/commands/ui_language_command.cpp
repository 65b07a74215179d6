#include "commands/ui_language_command.hpp"

#include <filesystem>
#include <system_error>

#include "core/atomic_file.hpp"
#include "core/shell_state.hpp"
#include "core/ui_language.hpp"

namespace vh {

CommandResult apply_ui_language(const std::string& language, const std::vector<LanguageRebuildHook>& rebuild_hooks) {
  Shell& shell = require_shell_state();
  if (!shell.set_ui_language(language)) return CommandResult::success();
  // The file is best effort: the new language applies for this run either way.
  std::error_code ignored;
  std::filesystem::create_directories(shell.data_dir, ignored);
  (void)write_file_atomically(shell.data_dir / "ui-language.json", ui_language_file_content(language));
  for (const auto& rebuild : rebuild_hooks)
    if (rebuild) rebuild();
  return CommandResult::success();
}

void install_ui_language_command(CommandDispatcher& dispatcher, std::vector<LanguageRebuildHook> rebuild_hooks) {
  dispatcher.set_handler("ui_language_changed", [hooks = std::move(rebuild_hooks)](const CommandRequest& request) {
    // The value was checked before the guard; anything else never gets here.
    auto language = request.args.text("language");
    if (!language || !is_ui_language_value(*language)) return CommandResult::success();
    return apply_ui_language(*language, hooks);
  });
}

}  // namespace vh
