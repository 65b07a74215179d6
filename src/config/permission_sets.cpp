// The fifteen permission sets: the application's own, and those of the
// web-view framework's areas and plug-ins (one allow and one deny record per
// command, and a default list per set).
#include <utility>

#include "config/access_tables.hpp"

namespace vh {
namespace {

// Turns a command name into the form used in record identifiers: every underscore becomes a dash,
// so "remove_by_id" gives "remove-by-id". The argument is taken by value, so the caller's string
// keeps its underscores.
std::string dashed(std::string s) {
  for (char& c : s)
    if (c == '_') c = '-';
  return s;
}

// Files a record under its own identifier, so the key and the identifier inside the record cannot
// drift apart. A second record with the same identifier replaces the first.
void add_record(PermissionTable& table, PermissionRecord record) {
  // The key needs its own copy, because the record that holds the identifier is moved in the same
  // call below.
  auto id = record.identifier;
  table.records.insert_or_assign(std::move(id), std::move(record));
}

// An area or plug-in set: "allow-x"/"deny-x" for each of its commands.
PermissionTable area_set(const std::string& command_prefix, const std::vector<std::string>& commands,
                         const std::vector<std::string>& defaults) {
  PermissionTable table;
  for (const auto& command : commands) {
    // The full name keeps its underscores and only the identifiers are dashed: "plugin:event|"
    // with "emit_to" gives the command "plugin:event|emit_to" and the records "allow-emit-to" and
    // "deny-emit-to".
    std::string full = command_prefix + command;
    // The two records differ in which list holds the command: the first list for allow, the second
    // for deny. The other one stays empty.
    add_record(table, {"allow-" + dashed(command), std::nullopt, {full}, {}, std::nullopt, std::nullopt, std::nullopt});
    add_record(table, {"deny-" + dashed(command), std::nullopt, {}, {full}, std::nullopt, std::nullopt, std::nullopt});
  }
  PermissionList list;
  // Defaults are plain command names and go through the same dashing, so they match the allow
  // records made above. Nothing checks them against the commands: a name found only in the
  // defaults would put an entry in the list that has no record.
  for (const auto& command : defaults) list.permissions.push_back("allow-" + dashed(command));
  table.default_list = std::move(list);
  return table;
}

}  // namespace

// Builds all the sets from scratch on each call and returns them by value. Each one is stored with
// emplace, which keeps an existing entry, so a set name used twice would silently lose the second
// table.
AccessTables build_access_tables() {
  AccessTables tables;

  PermissionTable app;
  // Application commands carry no "plugin:" prefix, and their identifiers come from the shared
  // helper functions instead of being put together here. This set is given no default list.
  for (const auto& command : application_commands()) {
    add_record(app, {allow_identifier(command), std::nullopt, {command}, {}, std::nullopt, std::nullopt, std::nullopt});
    add_record(app, {deny_identifier(command), std::nullopt, {}, {command}, std::nullopt, std::nullopt, std::nullopt});
  }
  tables.sets.emplace(kAppSetName, std::move(app));

  // Passing the same vector as commands and as defaults puts the whole area in its default list:
  // four commands give eight records and four default entries.
  const std::vector<std::string> event = {"listen", "unlisten", "emit", "emit_to"};
  tables.sets.emplace("core:event", area_set("plugin:event|", event, event));

  const std::vector<std::string> app_area = {"version", "name", "identifier", "show", "hide", "set_theme",
                                             "default_window_icon", "set_activation_policy"};
  // Just the three commands that read information are defaults. The other five, such as "hide" and
  // "set_theme", have records but must be granted by name.
  tables.sets.emplace("core:app", area_set("plugin:app|", app_area, {"version", "name", "identifier"}));
  const std::vector<std::string> image = {"new", "from_bytes", "from_path", "rgba", "size"};
  tables.sets.emplace("core:image", area_set("plugin:image|", image, image));
  const std::vector<std::string> menu = {"new", "append", "prepend", "insert", "remove", "remove_at", "items", "get",
                                         "popup", "set_as_app_menu", "set_as_window_menu", "text", "set_text",
                                         "is_enabled", "set_enabled", "set_accelerator", "is_checked", "set_checked",
                                         "set_icon"};
  tables.sets.emplace("core:menu", area_set("plugin:menu|", menu, menu));
  const std::vector<std::string> path = {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname",
                                         "basename", "is_absolute"};
  tables.sets.emplace("core:path", area_set("plugin:path|", path, path));
  tables.sets.emplace("core:resources", area_set("plugin:resources|", {"close"}, {"close"}));
  const std::vector<std::string> tray = {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip",
                                         "set_title", "set_visible", "set_temp_dir_path",
                                         "set_icon_as_template", "set_show_menu_on_left_click"};
  // The defaults cover creating a tray icon and finding one by its id; removing or changing one
  // needs its own permission.
  tables.sets.emplace("core:tray", area_set("plugin:tray|", tray, {"new", "get_by_id"}));
  const std::vector<std::string> webview = {"create_webview", "create_webview_window", "get_all_webviews",
                                            "webview_position", "webview_size", "webview_close", "set_webview_size",
                                            "set_webview_position", "set_webview_focus", "set_webview_zoom",
                                            "webview_hide", "webview_show", "clear_all_browsing_data",
                                            "internal_toggle_devtools"};
  // Creating, closing, moving and resizing web views stay out of the defaults, as do clearing the
  // browsing data and toggling the developer tools.
  tables.sets.emplace("core:webview", area_set("plugin:webview|", webview, {"get_all_webviews", "webview_position",
                                                                            "webview_size"}));
  const std::vector<std::string> window = {
      "create", "get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size",
      "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated", "is_resizable", "is_visible",
      "title", "current_monitor", "primary_monitor", "available_monitors", "center", "request_user_attention",
      "set_resizable", "set_title", "maximize", "unmaximize", "minimize", "unminimize", "show", "hide", "close",
      "destroy", "set_decorations", "set_shadow", "set_always_on_top", "set_always_on_bottom",
      "set_content_protected", "set_size", "set_min_size", "set_max_size", "set_position", "set_fullscreen",
      "set_focus", "set_icon", "set_skip_taskbar", "set_cursor_grab", "set_cursor_visible", "set_cursor_icon",
      "set_cursor_position", "set_ignore_cursor_events", "start_dragging", "start_resize_dragging",
      "set_progress_bar", "set_visible_on_all_workspaces", "set_title_bar_style", "set_background_color",
      "theme", "toggle_maximize", "internal_toggle_maximize"};
  // The defaults are seven queries out of a much longer list. Some other queries, such as
  // "outer_size" and "is_focused", are not among them, so a page that needs one must be granted it
  // separately.
  tables.sets.emplace("core:window", area_set("plugin:window|", window,
                                              {"get_all_windows", "scale_factor", "inner_position", "inner_size",
                                               "is_visible", "title", "theme"}));

  // The umbrella set has no records of its own. Its default list names the default of each area,
  // as in "core:app:default". An area added above must also be added to this loop, or the
  // umbrella's default will not include it.
  PermissionTable framework;
  PermissionList framework_defaults;
  for (const char* area : {"core:app", "core:event", "core:image", "core:menu", "core:path", "core:resources",
                           "core:tray", "core:webview", "core:window"})
    framework_defaults.permissions.push_back(std::string(area) + ":default");
  framework.default_list = std::move(framework_defaults);
  tables.sets.emplace("core", std::move(framework));

  tables.sets.emplace("autostart", area_set("plugin:autostart|", {"enable", "disable", "is_enabled"},
                                            {"enable", "disable", "is_enabled"}));
  // "open" and "save" are left out of the defaults, which hold the three message dialogs.
  tables.sets.emplace("dialog", area_set("plugin:dialog|", {"open", "save", "message", "ask", "confirm"},
                                         {"message", "ask", "confirm"}));
  // Kept in a local variable because one more record is added before the table is moved into the
  // result. "open_path" has records but is not a default.
  PermissionTable opener = area_set("plugin:opener|", {"open_url", "open_path", "reveal_item_in_dir"},
                                    {"open_url", "reveal_item_in_dir"});
  // Allows the same command as "allow-open-url", but carries a scope of four URL patterns: mail,
  // telephone, http and https. The default list built above does not name this record, so it has
  // to be requested by its own identifier.
  opener.records["allow-default-urls"] = {"allow-default-urls", std::nullopt, {"plugin:opener|open_url"}, {},
                                          std::vector<nlohmann::json>{{{"url", "mailto:*"}}, {{"url", "tel:*"}},
                                                                      {{"url", "http://*"}}, {{"url", "https://*"}}},
                                          std::nullopt, std::nullopt};
  tables.sets.emplace("opener", std::move(opener));
  tables.sets.emplace("updater", area_set("plugin:updater|", {"check", "download", "install", "download_and_install"},
                                          {"check", "download", "install", "download_and_install"}));
  return tables;
}

}  // namespace vh
