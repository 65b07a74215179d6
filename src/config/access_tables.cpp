/*
 * Turns capabilities into per-command grants and answers whether a window and page may call a
 * command. add_capability expands permission identifiers through `sets`, so the sets must be
 * filled before it runs; it then files a grant under each command the records allow or deny. check
 * looks the command up, first among refusals and then among grants, and refuses when nothing
 * matches. Adding takes the mutex exclusively, while checks share it.
 */
#include "config/access_tables.hpp"

#include <algorithm>
#include <mutex>

#include "core/url.hpp"

namespace vh {
namespace {

constexpr const char* kDefaultSuffix = ":default";

// Glob over text where "*" matches any run of characters.
bool glob_match(std::string_view pattern, std::string_view text) {
  size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool contains(const std::vector<std::string>& list, const std::string& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// The window must be listed in either case. An embedded page is then judged by `local` alone and
// its URL is ignored; other pages need a parsed URL that fits one of the patterns.
bool grant_matches(const CommandGrant& grant, const std::string& label, const std::optional<Url>& url,
                   bool embedded) {
  if (!contains(grant.windows, label)) return false;
  if (embedded) return grant.local;
  return url && std::any_of(grant.remote_urls.begin(), grant.remote_urls.end(),
                            [&](const UrlPattern& pattern) { return url_matches_pattern(pattern, *url); });
}

// Used for patterns and page URLs alike, so an address that spells out its scheme's default port
// equals one that leaves it out.
std::optional<std::uint16_t> effective_port(const Url& url) { return url.port ? url.port : default_port(url.scheme); }

}  // namespace

const std::vector<std::string>& application_commands() {
  static const std::vector<std::string> commands = {
      "toggle_overlay", "overlay_set_pinned", "overlay_set_shape", "overlay_menu", "overlay_finish",
      "overlay_open_app", "overlay_start_dragging", "overlay_close", "telemetry_overlay_error",
      "open_privacy_settings", "permission_status", "request_permission", "report_screenshot", "clip_start",
      "clip_stop", "clip_cancel", "billing_open", "legal_open", "updates_get", "updates_check", "updates_restart",
      "updates_download", "auth_read", "auth_write", "auth_clear", "auth_bind", "local_credential",
      "oauth_redirect_url", "oauth_open", "oauth_cancel", "oauth_pending", "oauth_consumed",
      "telemetry_get_consent", "telemetry_set_consent", "ui_language_changed", "startup_ready"};
  return commands;
}

static std::string dashed(std::string name) {
  std::replace(name.begin(), name.end(), '_', '-');
  return name;
}
std::string allow_identifier(const std::string& command) { return "allow-" + dashed(command); }
std::string deny_identifier(const std::string& command) { return "deny-" + dashed(command); }

// `local` is false, so this capability admits no embedded page. Each application command is listed
// by its allow identifier, which add_capability must find in the tables; a command added to the
// list without a matching record makes the whole capability fail.
Capability backend_origin_capability(std::uint16_t service_port) {
  Capability c;
  c.identifier = "backend-origin";
  c.local = false;
  c.windows = {"main", "overlay"};
  c.remote_urls = {"http://127.0.0.1:" + std::to_string(service_port) + "/*"};
  c.permissions.push_back(std::string("core:event") + kDefaultSuffix);
  for (const auto& command : application_commands()) c.permissions.push_back(allow_identifier(command));
  return c;
}

std::optional<UrlPattern> parse_url_pattern(const std::string& pattern) {
  auto p = parse_url(pattern);
  if (!p || p->host.empty()) return std::nullopt;
  // The port is resolved here once, so url_matches_pattern only has to resolve the page's side.
  return UrlPattern{p->scheme, p->host, effective_port(*p), p->path};
}

bool url_matches_pattern(const UrlPattern& pattern, const Url& url) {
  return !url.host.empty() && pattern.scheme == url.scheme && pattern.host == url.host &&
         pattern.port == effective_port(url) && glob_match(pattern.path, url.path);
}

bool url_matches_pattern(const std::string& pattern, const std::string& url) {
  auto p = parse_url_pattern(pattern);
  auto u = parse_url(url);
  return p && u && url_matches_pattern(*p, *u);
}

// Works in two phases: all identifiers are resolved into `reached` first, and only then are grants
// written. An unknown identifier therefore returns before any table has changed.
std::optional<std::string> AccessTables::add_capability(const Capability& capability) {
  std::unique_lock lock(*mutex_);
  // These point into the maps in `sets`, whose elements stay in place as long as they are not
  // erased; nothing here changes them.
  std::vector<const PermissionRecord*> reached;
  // Resolves one identifier into the records it names; false when it names none.
  auto resolve = [&](const std::string& identifier, auto& self, int depth) -> bool {
    // Default lists can name other default lists, so the limit turns a cycle into a failed lookup
    // instead of endless recursion. The lambda gets itself as `self` because it cannot name
    // itself.
    if (depth > 8) return false;
    if (identifier.size() > std::char_traits<char>::length(kDefaultSuffix) &&
        identifier.ends_with(kDefaultSuffix)) {
      auto set_name = identifier.substr(0, identifier.size() - std::char_traits<char>::length(kDefaultSuffix));
      auto set = sets.find(set_name);
      if (set == sets.end() || !set->second.default_list) return false;
      for (const auto& entry : set->second.default_list->permissions) {
        // An entry without ":" belongs to the set being expanded: "allow-listen" in "core:event"
        // becomes "core:event:allow-listen". An entry with ":" is taken as a full identifier.
        std::string inner = entry.find(':') == std::string::npos ? set_name + ":" + entry : entry;
        if (!self(inner, self, depth + 1)) return false;
      }
      return true;
    }
    // The longest set name that prefixes the identifier, followed by ":".
    const PermissionTable* table = nullptr;
    std::string record_id = identifier;
    size_t best = 0;
    for (const auto& [name, t] : sets) {
      // Set names may contain ":" themselves, so the longest match must win. With sets "core" and
      // "core:event", "core:event:allow-listen" has to give record "allow-listen", not
      // "event:allow-listen" in "core". The size test demands at least one character after the
      // colon.
      if (name != kAppSetName && name.size() > best && identifier.size() > name.size() + 1 &&
          identifier.starts_with(name) && identifier[name.size()] == ':') {
        table = &t;
        best = name.size();
        record_id = identifier.substr(name.size() + 1);
      }
    }
    // Without a set prefix the whole identifier is a record of the application's own set, as with
    // "allow-auth-read".
    if (!table) {
      auto app = sets.find(kAppSetName);
      if (app == sets.end()) return false;
      table = &app->second;
    }
    auto record = table->records.find(record_id);
    if (record == table->records.end()) return false;
    reached.push_back(&record->second);
    return true;
  };
  for (const auto& identifier : capability.permissions)
    if (!resolve(identifier, resolve, 0))
      return "permission " + identifier + " not found, expected one of the access tables' identifiers";

  auto grant = CommandGrant{capability.identifier, capability.windows, {}, capability.local};
  for (const auto& pattern : capability.remote_urls)
    if (auto parsed = parse_url_pattern(pattern)) grant.remote_urls.push_back(std::move(*parsed));
  for (const auto* record : reached) {
    // A record reached twice stores its grant twice, which does not change an answer because one
    // match is enough.
    for (const auto& command : record->commands_allowed) granted_[command].push_back(grant);
    for (const auto& command : record->commands_denied) refused_[command].push_back(grant);
  }
  capabilities_[capability.identifier] = capability;
  return std::nullopt;
}

std::optional<std::string> AccessTables::check(const std::string& label, const std::string& url, bool is_embedded_page,
                                               const std::string& command) const {
  // A URL that does not parse arrives as nothing, which no remote pattern matches.
  return check(label, parse_url(url), is_embedded_page, command);
}

std::optional<std::string> AccessTables::check(const std::string& label, const std::optional<Url>& url,
                                               bool is_embedded_page, const std::string& command) const {
  std::shared_lock lock(*mutex_);
  auto refusal = [&] { return command + " not allowed on window \"" + label + "\" for this page"; };
  // Refusals are searched before grants, so a matching deny wins whatever order the capabilities
  // were added in.
  if (auto it = refused_.find(command); it != refused_.end())
    for (const auto& g : it->second)
      if (grant_matches(g, label, url, is_embedded_page)) return refusal();
  auto it = granted_.find(command);
  // A command without any grant is refused, so unknown command names need no separate test.
  if (it == granted_.end()) return refusal();
  for (const auto& g : it->second)
    if (grant_matches(g, label, url, is_embedded_page)) return std::nullopt;
  return refusal();
}

std::vector<std::string> AccessTables::capability_permissions(const std::string& identifier) const {
  std::shared_lock lock(*mutex_);
  auto it = capabilities_.find(identifier);
  // The list is copied while the lock is held. It is the one the capability came with, so
  // ":default" entries appear unexpanded.
  return it == capabilities_.end() ? std::vector<std::string>{} : it->second.permissions;
}

size_t AccessTables::record_count() const {
  size_t n = 0;
  for (const auto& [name, table] : sets) n += table.records.size();
  return n;
}

}  // namespace vh
