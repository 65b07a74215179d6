#pragma once
// Which window and page may call which command. Built once with the
// application context; extended once, when setup adds `backend-origin`.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/url.hpp"

namespace vh {

struct PermissionRecord {
  std::string identifier;
  std::optional<std::string> description;
  std::vector<std::string> commands_allowed;
  std::vector<std::string> commands_denied;
  std::optional<std::vector<nlohmann::json>> scope_allowed;
  std::optional<std::vector<nlohmann::json>> scope_denied;
  std::optional<std::vector<std::string>> platforms;
};

struct PermissionList {
  std::string identifier = "default";
  std::string description;
  std::vector<std::string> permissions;
};

struct PermissionTable {
  std::optional<PermissionList> default_list;
  std::map<std::string, PermissionRecord> records;
  std::map<std::string, std::vector<std::string>> named_lists;
  std::optional<nlohmann::json> scope_schema;
};

struct Capability {
  std::string identifier;
  std::string description;
  bool local = true;  // applies to the embedded pages
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  std::vector<std::string> remote_urls;  // URL patterns of remote pages
  std::vector<std::string> permissions;
  std::vector<std::string> platforms;
};

// A remote URL pattern ("http://127.0.0.1:18787/*"), parsed once when its
// capability is added: a page's address is checked against it at every call.
struct UrlPattern {
  std::string scheme;
  std::string host;
  std::optional<std::uint16_t> port;  // the effective port: as written, else the scheme's default
  std::string path;                   // "*" matches any run of characters
};

// Where a command may be called from, as resolved from one capability.
struct CommandGrant {
  std::string capability;
  std::vector<std::string> windows;
  std::vector<UrlPattern> remote_urls;  // the patterns that parse; one that does not matches nothing
  bool local = false;
};

// The name of the application's own permission set; no prefix can name it.
inline constexpr const char* kAppSetName = "__app__";
// The framework's event commands, which the IPC runtime calls.
inline constexpr const char* kEventListen = "plugin:event|listen";
inline constexpr const char* kEventUnlisten = "plugin:event|unlisten";
inline constexpr const char* kEventEmit = "plugin:event|emit";
inline constexpr const char* kEventEmitTo = "plugin:event|emit_to";

class AccessTables {
 public:
  std::map<std::string, PermissionTable> sets;

  // Resolves the capability's permissions and records its grants. Answers an
  // error text (and changes nothing) when an identifier names no record.
  std::optional<std::string> add_capability(const Capability& capability);

  // Checks a call before the dispatcher: the window label, the page URL the web
  // view shows now (or nothing for an embedded page) and the command. Answers
  // the refusal text, which names the command, or nothing when admitted.
  std::optional<std::string> check(const std::string& label, const std::string& url, bool is_embedded_page,
                                   const std::string& command) const;
  // The same with the page URL already parsed (nothing when it could not be read or parsed).
  std::optional<std::string> check(const std::string& label, const std::optional<Url>& url, bool is_embedded_page,
                                   const std::string& command) const;

  // The permission identifiers a capability resolves to, in order (tests read it).
  std::vector<std::string> capability_permissions(const std::string& identifier) const;
  size_t record_count() const;

 private:
  // Behind a pointer so that the tables can be moved out of the building thread.
  std::unique_ptr<std::shared_mutex> mutex_ = std::make_unique<std::shared_mutex>();
  std::map<std::string, std::vector<CommandGrant>> granted_;
  std::map<std::string, std::vector<CommandGrant>> refused_;
  std::map<std::string, Capability> capabilities_;
};

// The 36 application commands, in the order of the capability's list.
const std::vector<std::string>& application_commands();

// "allow-" + the command name with every "_" written "-".
std::string allow_identifier(const std::string& command);
std::string deny_identifier(const std::string& command);

// The runtime capability that lets the service's pages in `main` and
// `overlay` call the application's commands.
Capability backend_origin_capability(std::uint16_t service_port);

// All fifteen permission sets.
AccessTables build_access_tables();

// Matches a remote URL pattern ("http://127.0.0.1:18787/*") against a page URL.
bool url_matches_pattern(const std::string& pattern, const std::string& url);
// Nothing for a pattern that is not an absolute URL with a host.
std::optional<UrlPattern> parse_url_pattern(const std::string& pattern);
bool url_matches_pattern(const UrlPattern& pattern, const Url& url);

}  // namespace vh
