// Which objects each page gets, that they cannot be replaced, and which
// command and argument keys each of their methods sends.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "bridge_page_runner.hpp"
#include "commands/command_table.hpp"

namespace vh::test {
namespace {

using nlohmann::json;

constexpr const char* kMain = "/";
constexpr const char* kOverlay = "/overlay.html";

// Also the expected order: the lists are compared as JSON arrays, so moving one name fails the
// test even when the same objects are present.
const std::vector<std::string> kMainObjects = {"vocalithOverlay", "vocalithSystem", "vocalithBilling",
                                               "vocalithUpdates", "vocalithAuth",   "vocalithTelemetry",
                                               "vocalithUi"};
const std::vector<std::string> kOverlayObjects = {"vocalithOverlay", "vocalith", "vocalithAuth", "vocalithTelemetry",
                                                  "vocalithUi"};

// Object.keys returns enumerable own keys in the order they were created, so this single note
// records both which objects exist and the order in which the bridge installed them.
constexpr const char* kListObjects = R"js(host.note(Object.keys(window).filter((k) => /^vocalith/.test(k)));)js";

TEST_F(BridgePageTest, EachPageGetsItsObjectsInOrder) {
  struct Case {
    std::string path;
    bool ipc;
    std::vector<std::string> objects;
  };
  const std::vector<Case> cases = {
      {kMain, true, kMainObjects},
      {"/live/prep", true, kMainObjects},
      {kOverlay, true, kOverlayObjects},
      // Only the exact path is the overlay page.
      {"/overlay.html/", true, kMainObjects},
      {"/Overlay.html", true, kMainObjects},
      {"/x/overlay.html", true, kMainObjects},
      // A page without the IPC runtime gets nothing at all.
      {kMain, false, {}},
      {kOverlay, false, {}},
  };
  std::vector<PageScenario> scenarios;
  // The suffix keeps names distinct, since the same path occurs with and without IPC and the name
  // is what a failure trace shows.
  for (const auto& c : cases)
    scenarios.push_back({c.path + (c.ipc ? "" : " without IPC"), c.path, kListObjects, "", c.ipc});
  const auto results = run_pages(scenarios);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(scenarios[i].name);
    // An empty vector converts to an empty JSON array, not null, so the pages without IPC must
    // still run their code and note an empty list.
    EXPECT_EQ(results[i]["notes"].at(0), json(cases[i].objects));
    // Without IPC the two calls made at install, listen and oauth_pending, must be absent too, not
    // just the objects.
    if (!cases[i].ipc) {
      EXPECT_TRUE(results[i]["calls"].empty());
    }
  }
}

// The order matters: if the pending result were asked for first, one arriving between that
// question and the start of listening would reach neither path.
TEST_F(BridgePageTest, InstallingAsksForAPendingSignInResultAfterListeningForIt) {
  const auto results = run_pages({{"main", kMain}, {"overlay", kOverlay}});
  for (const auto& r : results) {
    SCOPED_TRACE(r["name"].dump());
    // ASSERT rather than EXPECT, because the lines below index the first and second call and need
    // both to exist.
    ASSERT_EQ(commands_of(r), (std::vector<std::string>{"plugin:event|listen", "oauth_pending"}));
    EXPECT_EQ(r["calls"].at(0)["args"]["event"], "oauth-callback");
    // The argument object has to be absent, not empty; `{}` would fail here.
    EXPECT_FALSE(r["calls"].at(1).contains("args"));
  }
}

// Checks the lock from two sides: the property descriptors of each object, then real attempts to
// overwrite an object, a method and a new property. Both pages run the same code, so the expected
// notes differ only in the object names.
TEST_F(BridgePageTest, ObjectsAreFrozenAndCannotBeReplaced) {
  // The plain assignments rely on this code running in sloppy mode, where writing to a frozen
  // object or read-only property is silently ignored. In strict mode the first one would throw and
  // the final note would never be made. The inner function opts into strict mode to show that the
  // same kind of write then gives a TypeError.
  const std::string code = R"js(
    for (const name of Object.keys(window).filter((k) => /^vocalith/.test(k))) {
      const d = Object.getOwnPropertyDescriptor(window, name);
      host.note({ name, frozen: Object.isFrozen(d.value), enumerable: d.enumerable, writable: d.writable,
                  configurable: d.configurable });
    }
    const auth = window.vocalithAuth, read = vocalithAuth.read;
    window.vocalithAuth = { read() { return "page"; } };
    vocalithAuth.read = () => "page";
    vocalithAuth.extra = 1;
    vocalithOverlay.toggle = null;
    let strictThrows = false;
    try { (function () { "use strict"; vocalithUi.ready = null; })(); } catch (e) { strictThrows = e instanceof TypeError; }
    host.note({ same: window.vocalithAuth === auth && vocalithAuth.read === read, extra: "extra" in vocalithAuth,
                toggle: typeof vocalithOverlay.toggle, strictThrows });
  )js";
  // Kept as its own scenario because vocalithSystem exists on the main page only; in the shared
  // code it would throw on the overlay.
  const std::string platform = R"js(
    vocalithSystem.platform = "linux";
    host.note(vocalithSystem.platform);
  )js";
  const auto results = run_pages({{"main", kMain, code}, {"overlay", kOverlay, code}, {"platform", kMain, platform}});
  for (std::size_t p = 0; p < 2; ++p) {
    const auto& notes = results[p]["notes"];
    const auto& expected = p == 0 ? kMainObjects : kOverlayObjects;
    // One note per object plus the closing summary: 8 on the main page, 6 on the overlay. Stopping
    // on a mismatch keeps the indexing below in range.
    ASSERT_EQ(notes.size(), expected.size() + 1);
    for (std::size_t i = 0; i < expected.size(); ++i) {
      // JSON objects compare by key and value, so the order in which the script lists the fields
      // is irrelevant, but the order of the objects is still checked through the index.
      EXPECT_EQ(notes[i], (json{{"name", expected[i]},
                                {"frozen", true},
                                {"enumerable", true},
                                {"writable", false},
                                {"configurable", true}}));
    }
    // `toggle` reads "function" because the null written to it was dropped, and `extra` is false
    // because a frozen object takes no new property.
    EXPECT_EQ(notes.back(), (json{{"same", true}, {"extra", false}, {"toggle", "function"}, {"strictThrows", true}}));
  }
  EXPECT_EQ(results[2]["notes"].at(0), "darwin");
}

// One row serves two tests: the first runs `call` on the page at `path` and looks at what was
// sent, the second compares the keys of `args` with the command table without running a page.
struct MethodCase {
  const char* path;
  const char* call;
  const char* command;
  json args;      // null: the call carries no argument object
  bool answered;  // returns a promise (invoke) rather than nothing (send)
};

// Built once on first use and returned by reference, so both tests walk the same rows and a row
// index matches its scenario index. Several rows pin down argument conversion: only a literal
// `true` pins the overlay, so 'yes', 1 and a missing value send false; a shape of 2 becomes "2";
// menu positions turn '12' into 12, keep 10.5, and send 0 for undefined, null or NaN. `{{"userId",
// nullptr}}` is an object holding null, unlike a plain nullptr, which means no arguments.
const std::vector<MethodCase>& method_cases() {
  static const std::vector<MethodCase> cases = {
      {kOverlay, "vocalithOverlay.toggle()", "toggle_overlay", nullptr, false},
      {kMain, "vocalithOverlay.toggle()", "toggle_overlay", nullptr, false},
      {kOverlay, "vocalithOverlay.close()", "overlay_close", nullptr, false},
      {kOverlay, "vocalith.setOverlayPinned(true)", "overlay_set_pinned", {{"pinned", true}}, true},
      {kOverlay, "vocalith.setOverlayPinned('yes')", "overlay_set_pinned", {{"pinned", false}}, true},
      {kOverlay, "vocalith.setOverlayPinned(1)", "overlay_set_pinned", {{"pinned", false}}, true},
      {kOverlay, "vocalith.setOverlayPinned()", "overlay_set_pinned", {{"pinned", false}}, true},
      {kOverlay, "vocalith.setOverlayShape('panel')", "overlay_set_shape", {{"shape", "panel"}}, true},
      {kOverlay, "vocalith.setOverlayShape(2)", "overlay_set_shape", {{"shape", "2"}}, true},
      {kOverlay,
       "vocalith.openOverlayMenu({ pinned: true }, '12', undefined, NaN)",
       "overlay_menu",
       {{"state", {{"pinned", true}}}, {"x", 12}, {"y", 0}, {"top", 0}},
       true},
      {kOverlay,
       "vocalith.openOverlayMenu('s', 10.5, null, '7')",
       "overlay_menu",
       {{"state", "s"}, {"x", 10.5}, {"y", 0}, {"top", 7}},
       true},
      {kOverlay, "vocalith.finishMeeting()", "overlay_finish", nullptr, true},
      {kOverlay, "vocalith.openApp()", "overlay_open_app", nullptr, true},
      {kOverlay, "vocalithAuth.credential()", "local_credential", nullptr, true},
      {kMain, "vocalithSystem.openPrivacy('microphone')", "open_privacy_settings", {{"kind", "microphone"}}, true},
      {kMain, "vocalithSystem.permissionStatus('screen')", "permission_status", {{"kind", "screen"}}, true},
      {kMain, "vocalithSystem.requestPermission('microphone')", "request_permission", {{"kind", "microphone"}}, true},
      {kMain, "vocalithSystem.captureScreenshot()", "report_screenshot", nullptr, true},
      {kMain, "vocalithSystem.startClip()", "clip_start", nullptr, true},
      {kMain, "vocalithSystem.stopClip()", "clip_stop", nullptr, true},
      {kMain, "vocalithSystem.cancelClip()", "clip_cancel", nullptr, true},
      {kMain,
       "vocalithBilling.open('https://pay.example/x')",
       "billing_open",
       {{"url", "https://pay.example/x"}},
       true},
      {kMain, "vocalithUpdates.get()", "updates_get", nullptr, true},
      {kMain, "vocalithUpdates.check()", "updates_check", nullptr, true},
      {kMain, "vocalithUpdates.restart()", "updates_restart", nullptr, true},
      {kMain, "vocalithUpdates.download()", "updates_download", nullptr, true},
      {kMain, "vocalithAuth.read()", "auth_read", nullptr, true},
      {kMain, "vocalithAuth.clear()", "auth_clear", nullptr, true},
      {kMain, "vocalithAuth.write('session')", "auth_write", {{"value", "session"}}, true},
      {kMain, "vocalithAuth.bind('u-1')", "auth_bind", {{"userId", "u-1"}}, true},
      {kMain, "vocalithAuth.bind(null)", "auth_bind", {{"userId", nullptr}}, true},
      {kMain, "vocalithAuth.credential()", "local_credential", nullptr, true},
      {kMain, "vocalithAuth.oauthRedirectUrl()", "oauth_redirect_url", nullptr, true},
      {kMain, "vocalithAuth.openOAuth('https://id.example/a')", "oauth_open", {{"url", "https://id.example/a"}}, true},
      {kMain, "vocalithAuth.cancelOAuth()", "oauth_cancel", nullptr, true},
      {kMain, "vocalithTelemetry.getConsent()", "telemetry_get_consent", nullptr, true},
      {kMain,
       "vocalithTelemetry.setConsent({ usage: true, errors: false })",
       "telemetry_set_consent",
       {{"value", {{"usage", true}, {"errors", false}}}},
       true},
      {kMain, "vocalithUi.setLanguage('es')", "ui_language_changed", {{"language", "es"}}, false},
      {kMain, "vocalithUi.ready()", "startup_ready", nullptr, false},
      {kMain,
       "vocalithUi.openLegal('https://legal.example/t')",
       "legal_open",
       {{"url", "https://legal.example/t"}},
       true},
  };
  return cases;
}

TEST_F(BridgePageTest, EachMethodSendsItsCommandWithItsArgumentKeys) {
  std::vector<PageScenario> scenarios;
  for (const auto& c : method_cases()) {
    // Runs the call once and notes what it returned. A result that is neither a promise nor
    // undefined is noted by its type, so a failure shows what came back.
    scenarios.push_back(
        {std::string(c.path) + " " + c.call, c.path,
         std::string("const r = ") + c.call +
             "; host.note(r instanceof Promise ? 'promise' : r === undefined ? 'nothing' : typeof r);"});
  }
  const auto results = run_pages(scenarios);
  for (std::size_t i = 0; i < scenarios.size(); ++i) {
    const auto& c = method_cases()[i];
    const auto& r = results[i];
    SCOPED_TRACE(scenarios[i].name);
    // Exactly one call beyond the two from install: a method that sends nothing, or sends twice,
    // fails here before index 2 is read.
    ASSERT_EQ(r["calls"].size(), 3u) << r.dump();  // after the install's listen and oauth_pending
    const auto& call = r["calls"].at(2);
    EXPECT_EQ(call["cmd"], c.command);
    if (c.args.is_null()) {
      EXPECT_FALSE(call.contains("args")) << call.dump();
    } else {
      // Whole-object equality, so a surplus key fails as well as a missing one, and a number sent
      // as a string does not match.
      EXPECT_EQ(call["args"], c.args);
    }
    EXPECT_EQ(r["notes"].at(0), c.answered ? "promise" : "nothing");
  }
}

// The names and keys in the table above are the shell's own: every command
// the pages can reach is sent by some method or by the bridge itself, with
// exactly the keys the command reads.
TEST(PageBridgeMethods, CoverEveryCommandWithItsKeys) {
  // Starts with the commands the bridge sends by itself, for which the table has no row. Only
  // their names are checked here, not their keys.
  std::set<std::string> sent = {"oauth_pending", "oauth_consumed", "telemetry_overlay_error", "overlay_start_dragging"};
  for (const auto& c : method_cases()) {
    SCOPED_TRACE(c.call);
    // The lookup yields a null pointer for an unknown name, so a misspelt command ends the test
    // here instead of being dereferenced below.
    const auto* command_spec = find_command(c.command);
    ASSERT_NE(command_spec, nullptr);
    // Sets ignore order. A row without arguments leaves `keys` empty and so passes only if the
    // command declares none; rows that repeat a command are each compared in full.
    std::set<std::string> keys, expected;
    if (!c.args.is_null())
      for (const auto& item : c.args.items()) keys.insert(item.key());
    for (const auto& a : command_spec->args) expected.insert(std::string(a.key));
    EXPECT_EQ(keys, expected);
    sent.insert(c.command);
  }
  std::set<std::string> all;
  for (const auto& command_spec : command_table()) all.insert(std::string(command_spec.name));
  // Works in both directions: a command added to the table without a row fails, and so does a name
  // in the starting set that the table lacks.
  EXPECT_EQ(sent, all);
}

TEST_F(BridgePageTest, AnswersResolveAndFailuresBecomeErrorsWithTheShellsText) {
  struct Case {
    const char* outcome;  // JavaScript for the standing answer of auth_read
    json expected;
  };
  // An object's `message` becomes the error text, whether it is a plain object or an Error; other
  // values are turned into strings, so 42 gives "42" and null gives "null". Text from the shell
  // passes through unchanged in either language.
  const std::vector<Case> cases = {
      {"{ ok: 'session text' }", {{"resolved", "session text"}}},
      {"{ ok: null }", {{"resolved", nullptr}}},
      {"{ err: 'Unauthorized origin.' }", {{"error", "Unauthorized origin."}}},
      {"{ err: 'Origen no autorizado.' }", {{"error", "Origen no autorizado."}}},
      {"{ err: { message: 'Forma no válida.' } }", {{"error", "Forma no válida."}}},
      {"{ err: new TypeError('not sent') }", {{"error", "not sent"}}},
      {"{ err: 42 }", {{"error", "42"}}},
      {"{ err: null }", {{"error", "null"}}},
  };
  std::vector<PageScenario> scenarios;
  for (const auto& c : cases) {
    // The answer is set before the call that needs it. A rejection that is not an Error is noted
    // under `notAnError`, so a raw value passed straight through cannot match the expected `error`
    // entry.
    scenarios.push_back({c.outcome, kMain, std::string("host.respond('auth_read', ") + c.outcome + R"js();
      try {
        host.note({ resolved: await vocalithAuth.read() });
      } catch (e) {
        host.note(e instanceof Error ? { error: e.message } : { notAnError: String(e) });
      })js"});
  }
  const auto results = run_pages(scenarios);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(scenarios[i].name);
    EXPECT_EQ(results[i]["notes"].at(0), cases[i].expected);
    // The page caught the failure, so an entry here would mean that another promise, such as the
    // original one, was left rejected.
    EXPECT_TRUE(results[i]["unhandled"].empty());
  }
}

// These methods return nothing, so a page has no promise to catch on; the bridge itself must
// absorb the refusal or it would show up as an unhandled rejection.
TEST_F(BridgePageTest, FireAndForgetCommandsNeverSurfaceAFailure) {
  const auto results = run_pages({{"refused", kMain, R"js(
    for (const cmd of ["startup_ready", "ui_language_changed", "toggle_overlay", "overlay_close"])
      host.respond(cmd, { err: "Unauthorized origin." });
    host.note([vocalithUi.ready(), vocalithUi.setLanguage("fr"), vocalithOverlay.toggle(), vocalithOverlay.close()]
      .every((r) => r === undefined));
  )js"}});
  EXPECT_EQ(results[0]["notes"].at(0), true);
  // Two calls from install plus one for each of the four methods, so the refused commands were
  // really sent.
  EXPECT_EQ(commands_of(results[0]).size(), 6u);
  EXPECT_TRUE(results[0]["unhandled"].empty()) << results[0]["unhandled"];
  EXPECT_TRUE(results[0]["uncaught"].empty());
}

}  // namespace
}  // namespace vh::test
