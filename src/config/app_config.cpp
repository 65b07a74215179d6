/*
 * Assembles the application context from fixed values and the updater settings.
 * load_updater_settings reads the resource file, lets the environment override it and drops
 * everything if is_update_host rejects the host. Its result feeds generated_context, which puts
 * the host into the feed address without checking it again. The window icon is computed at compile
 * time and shared by pointer.
 */
#include "config/app_config.hpp"

#include <cstdlib>
#include <stdexcept>

#include "core/file_reader.hpp"
#include "core/shell_state.hpp"

namespace vh {
namespace {

constexpr std::uint8_t kMarkRgb[3] = {0x21, 0x1f, 0x1d};

// A dark rounded square; the corners outside the rounding stay transparent.
constexpr WindowIcon make_icon() {
  WindowIcon pixels{};
  constexpr int radius = 7;
  for (int y = 0; y < kIconSize; ++y)
    for (int x = 0; x < kIconSize; ++x) {
      // Distance into the rounded border, zero in the middle. With radius 7 and size 32, x = 0
      // gives 7, x = 6 gives 1, x = 7 to 24 give 0, x = 25 gives 1 and x = 31 gives 7. The corner
      // pixel has 49 + 49 = 98, above 49, so it lies outside.
      int dx = x < radius ? radius - x : (x >= kIconSize - radius ? x - (kIconSize - radius - 1) : 0);
      int dy = y < radius ? radius - y : (y >= kIconSize - radius ? y - (kIconSize - radius - 1) : 0);
      bool inside = dx * dx + dy * dy <= radius * radius;
      auto* p = &pixels[static_cast<size_t>((y * kIconSize + x) * 4)];
      p[0] = kMarkRgb[0];
      p[1] = kMarkRgb[1];
      p[2] = kMarkRgb[2];
      p[3] = inside ? 255 : 0;
    }
  return pixels;
}

constexpr WindowIcon kDefaultIcon = make_icon();
// Index 3 is the alpha byte of the first pixel.
static_assert(kDefaultIcon[3] == 0, "the top-left corner is transparent");

// An unset variable and one set to nothing look the same to callers, so neither overrides the
// file.
std::string env_or_empty(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

bool is_update_host(std::string_view text) {
  // Splitting at the last colon leaves any earlier one in the name, where the character test
  // rejects it. Without a colon, substr takes the whole text.
  const auto colon = text.rfind(':');
  const std::string_view name = text.substr(0, colon);
  if (colon != std::string_view::npos) {
    const std::string_view port = text.substr(colon + 1);
    // Five digits at most keep the value at 99999 or less, so the sum below cannot overflow.
    if (port.empty() || port.size() > 5) return false;
    unsigned value = 0;
    for (char c : port) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 65535) return false;
  }
  // Dot-separated labels of letters, digits and inner hyphens, as DNS names are.
  if (name.empty() || name.size() > 253) return false;
  std::size_t label = 0;
  // Runs one step past the end so that the last label is closed just as a dot would close it.
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == '.') {
      // `label` is the length of the label just ended. Testing it for zero first keeps both index
      // expressions in range, and also rejects "a..b" and a trailing dot. For "a-.b" the check at
      // index 2 finds the hyphen at index 1 and refuses.
      if (label == 0 || label > 63 || name[i - 1] == '-' || name[i - label] == '-') return false;
      label = 0;
      continue;
    }
    const char c = name[i];
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!allowed) return false;
    ++label;
  }
  return true;
}

nlohmann::json AppConfig::plugin_settings(const std::string& name) const {
  auto it = plugins.find(name);
  return it == plugins.end() ? nlohmann::json(nullptr) : it->second;
}

const WindowIcon& default_window_icon() { return kDefaultIcon; }

bool is_staging_identifier(const std::string& identifier) { return identifier == kStagingIdentifier; }

UpdaterSettings load_updater_settings(const std::optional<std::filesystem::path>& resource_dir) {
  UpdaterSettings settings;
  if (resource_dir) {
    // Unreadable (a folder, a pipe, too large) or not JSON: the file gives nothing.
    auto read = read_small_file(*resource_dir / "updater-config.json", kUpdaterConfigMaxBytes, LinkPolicy::Follow);
    // With exceptions off, bad JSON gives a discarded value; that and null both fail is_object, so
    // the settings stay empty.
    auto doc = read.text ? nlohmann::json::parse(*read.text, nullptr, false) : nlohmann::json();
    if (doc.is_object()) {
      if (auto h = doc.find("host"); h != doc.end() && h->is_string()) settings.host = h->get<std::string>();
      if (auto k = doc.find("pubkey"); k != doc.end() && k->is_string()) settings.pubkey = k->get<std::string>();
    }
  }
  // Each variable overrides only its own field, so a host from the environment can be paired with
  // a key from the file.
  if (auto host = env_or_empty("VOCALITH_UPDATE_HOST"); !host.empty()) settings.host = host;
  if (auto key = env_or_empty("VOCALITH_UPDATE_PUBKEY"); !key.empty()) settings.pubkey = key;
  // The host goes into the feed's address as it is: anything but a host name
  // (with an optional port) could point the feed elsewhere. Without a usable
  // host there is no feed, so no updates.
  if (!is_update_host(settings.host)) settings = {};
  return settings;
}

AppContext generated_context(const UpdaterSettings& updater) {
  AppContext context;
  AppConfig& c = context.config;
  c.product_name = "Vocalith Staging";
  c.executable_name = "Vocalith";
  c.version = "0.3.3-staging.25";
  c.identifier = kStagingIdentifier;
  c.frontend_folder = "../splash";
  c.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"};
  c.macos_minimum_system_version = "10.13";
  c.disk_image_window_size = {660, 400};
  c.disk_image_app_position = {180, 170};
  c.disk_image_applications_position = {480, 170};
  c.ios_minimum_system_version = "15.0";
  c.rpm_release = "1";

  nlohmann::json updater_json = nlohmann::json::object();
  updater_json["endpoints"] = nlohmann::json::array({"https://" + updater.host + "/staging/latest.json"});
  updater_json["pubkey"] = updater.pubkey;
  updater_json["windows"] = {{"installMode", "quiet"}};
  c.plugins.emplace("updater", std::move(updater_json));

  auto version = parse_semver(c.version);
  // Throws rather than returning a context without a version, so a change to the version text
  // above must keep it parseable.
  if (!version) throw std::runtime_error("the configured version is not a semantic version");
  context.package = PackageIdentity{c.product_name, *version, "", "", "vocalith"};
  context.access = build_access_tables();
  // The icon has static storage, so the pointer stays valid when the context is copied or moved.
  context.default_window_icon = &kDefaultIcon;
  return context;
}

}  // namespace vh
