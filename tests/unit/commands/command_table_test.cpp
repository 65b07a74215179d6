/*
 * Pins the command table to literal expectations: names, caller rules, run modes, refusal answers
 * and argument keys, then the lookup by name. The table is compared as sets, so its row order is
 * free, while a new, renamed or reclassified command has to be entered here as well. The lookup is
 * tried with each known name and with near misses.
 */
#include "commands/command_table.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

namespace vh {
namespace {

// The page-side names; the access tables list the same 36.
const std::set<std::string> kCommandNames = {
    "auth_bind", "auth_clear", "auth_read", "auth_write", "billing_open", "clip_cancel",
    "clip_start", "clip_stop", "legal_open", "local_credential", "oauth_cancel", "oauth_consumed",
    "oauth_open", "oauth_pending", "oauth_redirect_url", "open_privacy_settings", "overlay_close", "overlay_finish",
    "overlay_menu", "overlay_open_app", "overlay_set_pinned", "overlay_set_shape", "overlay_start_dragging",
    "permission_status", "report_screenshot", "request_permission", "startup_ready", "telemetry_get_consent",
    "telemetry_overlay_error", "telemetry_set_consent", "toggle_overlay", "ui_language_changed", "updates_check",
    "updates_download", "updates_get", "updates_restart"};

// Collects the names of the rows the predicate accepts. Being a set, it would hide a repeated
// name, which the first test rules out separately.
template <class Pred>
std::set<std::string> names_where(Pred pred) {
  std::set<std::string> out;
  for (const auto& command_spec : command_table())
    if (pred(command_spec)) out.emplace(command_spec.name);
  return out;
}

TEST(CommandTable, HoldsTheThirtySixCommandsOnce) {
  std::vector<std::string> names;
  for (const auto& command_spec : command_table()) names.emplace_back(command_spec.name);
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), kCommandNames);
  // Set equality alone would accept a duplicate row: 37 rows with one name repeated still give 36
  // distinct names, but then this size would be 37.
  EXPECT_EQ(names.size(), kCommandNames.size());  // no name twice
}

TEST(CommandTable, RulesModesAndRefusedCallers) {
  // The main-window group is checked by count alone. Together with the 7 overlay commands and the
  // 2 shared ones it makes 27 + 7 + 2 = 36, the whole table.
  EXPECT_EQ(names_where([](auto& s) { return s.rule == OriginRule::MainWindow; }).size(), 27u);
  EXPECT_EQ(names_where([](auto& s) { return s.rule == OriginRule::OverlayWindow; }),
            (std::set<std::string>{"overlay_finish", "overlay_menu", "overlay_open_app", "overlay_set_pinned",
                                   "overlay_set_shape", "overlay_start_dragging", "telemetry_overlay_error"}));
  EXPECT_EQ(names_where([](auto& s) { return s.rule == OriginRule::MainOrOverlay; }),
            (std::set<std::string>{"local_credential", "overlay_close"}));

  // These 17 run within the call itself, so moving a name out of this list changes when and on
  // which thread its answer comes.
  EXPECT_EQ(names_where([](auto& s) { return s.mode == RunMode::Synchronous; }),
            (std::set<std::string>{"local_credential", "oauth_cancel", "oauth_consumed", "oauth_pending",
                                   "oauth_redirect_url", "overlay_open_app", "overlay_set_pinned",
                                   "overlay_set_shape", "overlay_start_dragging", "permission_status",
                                   "startup_ready", "telemetry_get_consent", "telemetry_overlay_error",
                                   "telemetry_set_consent", "toggle_overlay", "ui_language_changed",
                                   "updates_get"}));
  EXPECT_EQ(names_where([](auto& s) { return s.mode == RunMode::TaskBlockingStep; }),
            (std::set<std::string>{"auth_bind", "clip_cancel", "clip_start", "clip_stop", "overlay_finish",
                                   "request_permission", "updates_restart"}));
  // The 17 synchronous names leave 36 - 17 = 19 task commands. Seven of them declare a blocking
  // step, so the other 12 are tasks of another mode.
  EXPECT_EQ(names_where([](auto& s) { return s.mode != RunMode::Synchronous; }).size(), 19u);

  // These six answer a refused caller with a null success, so the page sees no error; for the
  // others a refusal is a failure with text.
  EXPECT_EQ(names_where([](auto& s) { return s.refused == RefusedCaller::AnswerNull; }),
            (std::set<std::string>{"oauth_consumed", "overlay_close", "startup_ready", "telemetry_overlay_error",
                                   "toggle_overlay", "ui_language_changed"}));
}

TEST(CommandTable, ArgumentKeys) {
  std::set<std::string> keys, number_keys;
  for (const auto& command_spec : command_table())
    for (const auto& arg : command_spec.args) {
      // Joining command and key, as in "overlay_menu.x", keeps the same key apart when several
      // commands use it, such as kind or url.
      keys.emplace(std::string(command_spec.name) + "." + std::string(arg.key));
      if (arg.kind == ArgKind::Number) number_keys.emplace(std::string(command_spec.name) + "." + std::string(arg.key));
    }
  EXPECT_EQ(keys, (std::set<std::string>{
                      "auth_bind.userId", "auth_write.value", "billing_open.url", "legal_open.url",
                      "oauth_consumed.id", "oauth_open.url", "open_privacy_settings.kind", "overlay_menu.state",
                      "overlay_menu.x", "overlay_menu.y", "overlay_menu.top", "overlay_set_pinned.pinned",
                      "overlay_set_shape.shape", "permission_status.kind", "request_permission.kind",
                      "telemetry_set_consent.value", "ui_language_changed.language"}));
  // A subset of the keys above, and all three belong to one command; an argument declared as a
  // number is checked for its type before the work runs.
  EXPECT_EQ(number_keys, (std::set<std::string>{"overlay_menu.x", "overlay_menu.y", "overlay_menu.top"}));
}

TEST(FindCommand, MatchesWholeNamesExactly) {
  for (const auto& name : kCommandNames) {
    ASSERT_NE(find_command(name), nullptr) << name;
    // Comparing the name as well catches a lookup that returns some row, but the wrong one.
    EXPECT_EQ(find_command(name)->name, name);
  }
  // The near misses cover case, outer spaces, prefixes, an added character, another separator, the
  // empty name and a trailing newline, so no trimming, case folding or prefix match can creep in.
  for (const char* near : {"Auth_read", "AUTH_READ", "auth_read ", " auth_read", "auth", "auth_rea", "auth_read_",
                           "auth-read", "", "updates_get\n", "zzz", "a"})
    EXPECT_EQ(find_command(near), nullptr) << '"' << near << '"';
  // The explicit length of 11 keeps the zero byte and the x after the nine letters of the name. A
  // comparison that stopped at the zero byte would see auth_read and match.
  EXPECT_EQ(find_command(std::string_view("auth_read\0x", 11)), nullptr);
}

}  // namespace
}  // namespace vh
