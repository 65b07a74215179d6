#pragma once
// The fixed description of this build, built once at start on its own thread.
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/access_tables.hpp"
#include "core/semver.hpp"

namespace vh {

struct AppConfig {
  // Identity
  std::string product_name;
  std::string executable_name;
  std::string version;
  std::string identifier;
  // Pages and windows: none declared; every window is built in code.
  std::string frontend_folder;
  std::vector<nlohmann::json> windows;
  std::optional<nlohmann::json> tray_icon;
  std::optional<std::string> content_security_policy;
  // Bundle settings, read only by packaging.
  std::vector<std::string> icons;
  std::string macos_minimum_system_version;
  std::pair<std::uint32_t, std::uint32_t> disk_image_window_size{};
  std::pair<std::uint32_t, std::uint32_t> disk_image_app_position{};
  std::pair<std::uint32_t, std::uint32_t> disk_image_applications_position{};
  std::string ios_minimum_system_version;
  std::string rpm_release;
  // Plug-in settings by plug-in name; only "updater" has an entry.
  std::map<std::string, nlohmann::json> plugins;

  // A plug-in without an entry gets null, not an empty object.
  nlohmann::json plugin_settings(const std::string& name) const;
};

struct PackageIdentity {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// Where the update feed lives and the key its packages are signed with. They
// are settings (resources file updater-config.json, overridden by the
// environment), never built into the program.
struct UpdaterSettings {
  std::string host;
  std::string pubkey;
};
// An updater setting that cannot be read, or a host that is not one, gives
// empty settings: no feed and no key, so no update checks.
UpdaterSettings load_updater_settings(const std::optional<std::filesystem::path>& resource_dir);
inline constexpr std::size_t kUpdaterConfigMaxBytes = 64 * 1024;

// A host name (dot-separated labels of ASCII letters, digits and inner
// hyphens) with an optional port from 1 to 65535; nothing else.
bool is_update_host(std::string_view text);

inline constexpr int kIconSize = 32;
using WindowIcon = std::array<std::uint8_t, kIconSize * kIconSize * 4>;
const WindowIcon& default_window_icon();

struct AppContext {
  AppConfig config;
  PackageIdentity package;
  const WindowIcon* default_window_icon = nullptr;
  AccessTables access;
};

AppContext generated_context(const UpdaterSettings& updater);

// True for the staging build's bundle identifier, compared whole.
bool is_staging_identifier(const std::string& identifier);

}  // namespace vh
