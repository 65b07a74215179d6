/*
 * Manages one desktop entry file whose presence and content decide whether the program starts at
 * login. No state is cached: is_enabled reads the file afresh, enable writes it whole from
 * entry_content, and disable deletes it. The three agree only because they all go through
 * entry_path, so a changed entry name would leave an old file behind.
 */
#include "platform/autostart.hpp"

#include <cstdlib>
#include <sstream>
#include <system_error>

#include "core/atomic_file.hpp"
#include "core/file_reader.hpp"

namespace vh::platform {
namespace {

// An Exec argument quoted as the desktop-entry format asks.
std::string quote_exec_argument(const std::string& text) {
  // For example, a path /opt/a$b comes out as "/opt/a\\$b", with the surrounding quotes included.
  std::string out = "\"";
  for (char c : text) {
    // Quoting escapes these with a backslash, and string escaping doubles every backslash.
    if (c == '\\') {
      // Four backslashes for one: quoting makes two of it, and string escaping doubles each of
      // those.
      out += "\\\\\\\\";
      continue;
    }
    if (c == '"' || c == '`' || c == '$') out += "\\\\";
    // A single % would start a field code such as %f in an Exec line, so 50% must be written as
    // 50%%.
    if (c == '%') {
      out += "%%";
      continue;
    }
    out += c;
  }
  return out + "\"";
}

}  // namespace

Autostart::Autostart(std::filesystem::path config_dir, std::filesystem::path executable, std::string entry_name)
    : config_dir_(std::move(config_dir)), executable_(std::move(executable)), entry_name_(std::move(entry_name)) {}

std::optional<std::filesystem::path> Autostart::default_config_dir() {
  // A relative or empty value fails the test for a leading slash and falls through to HOME.
  if (const char* dir = std::getenv("XDG_CONFIG_HOME"); dir && *dir == '/') return std::filesystem::path(dir);
  if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home) / ".config";
  return std::nullopt;
}

std::string Autostart::entry_content() const {
  std::ostringstream out;
  out << "[Desktop Entry]\n"
      << "Type=Application\n"
      << "Name=Vocalith\n"
      << "Comment=Live captions and translations of meetings\n"
      << "Exec=" << quote_exec_argument(executable_.string()) << " --autostart\n"
      << "Terminal=false\n"
      << "X-GNOME-Autostart-enabled=true\n";
  return out.str();
}

bool Autostart::is_enabled() const {
  // Our own entry, never read through a link; an unreadable one counts as off.
  auto read = read_small_file(entry_path(), kEntryMaxBytes, LinkPolicy::NoFollow);
  // A missing file ends here too, which is the normal state before the first enable.
  if (!read.text) return false;
  std::istringstream in(*read.text);
  std::string line;
  // Whole lines are compared, so a commented "#Hidden=true" does not count. A file with neither
  // line counts as on.
  while (std::getline(in, line))
    if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return false;
  return true;
}

std::optional<std::string> Autostart::enable() const {
  std::error_code ec;
  // Folders that already exist are no error here, so enabling again simply rewrites the entry,
  // which also drops a Hidden=true line added to it.
  std::filesystem::create_directories(entry_path().parent_path(), ec);
  if (ec) return ec.message();
  if (auto error = write_file_atomically(entry_path(), entry_content())) return error.message();
  return std::nullopt;
}

std::optional<std::string> Autostart::disable() const {
  std::error_code ec;
  // Removing a file that is not there sets no error, so disabling twice succeeds.
  std::filesystem::remove(entry_path(), ec);
  if (ec) return ec.message();
  return std::nullopt;
}

}  // namespace vh::platform
