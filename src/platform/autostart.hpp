#pragma once
// Launch at login as an XDG autostart entry that runs the program with
// the argument "--autostart".
#include <filesystem>
#include <optional>
#include <string>

namespace vh::platform {

class Autostart {
 public:
  // `config_dir`: $XDG_CONFIG_HOME (else ~/.config); `executable`: the program to run.
  Autostart(std::filesystem::path config_dir, std::filesystem::path executable, std::string entry_name);

  // An entry is a few hundred bytes; a larger file is not ours.
  static constexpr std::size_t kEntryMaxBytes = 64 * 1024;

  bool is_enabled() const;
  // Answers an error text on failure.
  std::optional<std::string> enable() const;
  std::optional<std::string> disable() const;

  std::filesystem::path entry_path() const { return config_dir_ / "autostart" / (entry_name_ + ".desktop"); }
  // $XDG_CONFIG_HOME when it holds an absolute path, else ~/.config.
  static std::optional<std::filesystem::path> default_config_dir();
  // The desktop entry's content.
  std::string entry_content() const;

 private:
  std::filesystem::path config_dir_, executable_;
  std::string entry_name_;
};

}  // namespace vh::platform
