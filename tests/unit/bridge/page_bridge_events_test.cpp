// Event subscriptions of the bridge objects, and the sign-in relay that hands
// each sign-in result to the page once.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bridge_page_runner.hpp"

namespace vh::test {
namespace {

using nlohmann::json;

// The two pages the scenarios run in. A few behave differently by page: the overlay, for example,
// is refused oauth_pending.
constexpr const char* kMain = "/";
constexpr const char* kOverlay = "/overlay.html";
constexpr const char* kListen = "plugin:event|listen";
constexpr const char* kUnlisten = "plugin:event|unlisten";

// Keeps the order of sending, which the tests rely on when they pick a call by its position.
std::vector<json> calls_named(const json& result, const std::string& cmd) {
  std::vector<json> found;
  for (const auto& c : result["calls"])
    if (c["cmd"] == cmd) found.push_back(c);
  return found;
}

TEST_F(BridgePageTest, SubscriptionsHandTheEventPayloadOnAsEachMethodSays) {
  // One subscription to try: the page, the method, the event it should listen to, the payload
  // sent, and what the callback must receive for it.
  struct Case {
    const char* path;
    const char* subscribe;
    const char* event;
    const char* payload;  // JSON
    json received;
  };
  // The three methods' rules can be read from the pairs. The overlay's onState passes on whether
  // the payload is truthy, so {} gives true while 0, the empty string and null give false.
  // onOverlayMenu passes on text, so 5 becomes "5" and null becomes "null". The updates and
  // navigation methods hand the payload over as it is.
  const std::vector<Case> cases = {
      {kOverlay, "vocalithOverlay.onState", "overlay-state", "1", true},
      {kMain, "vocalithOverlay.onState", "overlay-state", "0", false},
      {kMain, "vocalithOverlay.onState", "overlay-state", "\"\"", false},
      {kMain, "vocalithOverlay.onState", "overlay-state", "null", false},
      {kMain, "vocalithOverlay.onState", "overlay-state", "{}", true},
      {kOverlay, "vocalith.onOverlayMenu", "overlay-menu", "5", "5"},
      {kOverlay, "vocalith.onOverlayMenu", "overlay-menu", "\"pin\"", "pin"},
      {kOverlay, "vocalith.onOverlayMenu", "overlay-menu", "null", "null"},
      {kMain,
       "vocalithUpdates.onState",
       "updates-state",
       R"({"state":"downloading","progress":40,"next":null})",
       {{"state", "downloading"}, {"progress", 40}, {"next", nullptr}}},
      {kMain, "vocalithUi.onNavigate", "ui-navigate", "\"/live/prep\"", "/live/prep"},
  };
  std::vector<PageScenario> scenarios;
  for (const auto& c : cases) {
    // The payload is pasted into the script as a literal, which works because JSON is valid there.
    // The script lets the listen call be answered before it emits, and sends an unrelated event
    // first, which must not show up in `seen`.
    scenarios.push_back({std::string(c.subscribe) + " " + c.payload, c.path,
                         std::string("const seen = []; const off = ") + c.subscribe + R"js(((p) => seen.push(p));
      await host.settled();
      host.emit("some-other-event", 1);
      host.emit(")js" + c.event +
                             "\", " + c.payload + R"js();
      host.note({ off: typeof off, seen });)js"});
  }
  const auto results = run_pages(scenarios);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(scenarios[i].name);
    const auto& r = results[i];
    // A list with exactly one entry, so a second delivery or the unrelated event would fail as
    // well.
    EXPECT_EQ(r["notes"].at(0), (json{{"off", "function"}, {"seen", json::array({cases[i].received})}}));
    const auto listens = calls_named(r, kListen);
    ASSERT_EQ(listens.size(), 2u);  // the relay's own, then this one
    EXPECT_EQ(listens[1]["args"]["event"], cases[i].event);
    EXPECT_EQ(listens[1]["args"]["target"], (json{{"kind", "Any"}}));
    // The handler travels as a number, since a function cannot be put into the JSON of a call.
    EXPECT_TRUE(listens[1]["args"]["handler"].is_number_integer());
  }
}

TEST_F(BridgePageTest, UnsubscribingStopsTheEventsAndUnlistensOnce) {
  // Three moments for unsubscribing: with the listen call answered, with the answer held back, and
  // with the call refused. In the second, off() comes before the bridge has an event id, so the
  // unlisten has to wait until the answer, 8, is there.
  const auto results = run_pages({
      {"after the listen answered", kMain, R"js(
        const seen = [];
        const off = vocalithUi.onNavigate((p) => seen.push(p));
        await host.settled();
        host.emit("ui-navigate", "/a");
        host.note(off());
        off();
        await host.settled();
        host.emit("ui-navigate", "/b");
        host.note(seen);
      )js"},
      {"before the listen answered", kMain, R"js(
        host.respond("plugin:event|listen", "hold");
        const seen = [];
        const off = vocalithUi.onNavigate((p) => seen.push(p));
        off();
        await host.settled();
        host.note(host.listening("ui-navigate"));
        host.answer("plugin:event|listen", 8);
        await host.settled();
        host.emit("ui-navigate", "/a");
        host.note(seen);
      )js"},
      {"listen refused", kMain, R"js(
        host.respond("plugin:event|listen", { err: "not allowed" });
        const off = vocalithUi.onNavigate(() => {});
        await host.settled();
        off();
      )js"},
  });

  const auto& answered = results[0];
  // off() gives nothing back, which arrives as null in the notes.
  EXPECT_EQ(answered["notes"].at(0), nullptr);
  EXPECT_EQ(answered["notes"].at(1), json::array({"/a"}));
  const auto unlistens = calls_named(answered, kUnlisten);
  // off() was called twice, yet a single unlisten may go out.
  ASSERT_EQ(unlistens.size(), 1u);
  // This id is picked while the scenario runs, so it is read from the call and then compared with
  // the one unregistered in the page. Both must name the same subscription.
  const auto event_id = unlistens[0]["args"]["eventId"];
  EXPECT_EQ(unlistens[0]["args"], (json{{"event", "ui-navigate"}, {"eventId", event_id}}));
  EXPECT_TRUE(event_id.is_number_integer());
  EXPECT_EQ(answered["unregistered"], json::array({{{"event", "ui-navigate"}, {"id", event_id}}}));

  const auto& early = results[1];
  // Nothing listens in the page between off() and the late answer, so an event in that gap would
  // reach no one.
  EXPECT_EQ(early["notes"].at(0), 0);
  EXPECT_EQ(early["notes"].at(1), json::array());
  ASSERT_EQ(calls_named(early, kUnlisten).size(), 1u);
  // The late answer still has to be followed by an unlisten, or the subscription would stay open
  // on the other side with nobody to end it.
  EXPECT_EQ(calls_named(early, kUnlisten)[0]["args"], (json{{"event", "ui-navigate"}, {"eventId", 8}}));
  EXPECT_EQ(early["unregistered"], json::array({{{"event", "ui-navigate"}, {"id", 8}}}));

  const auto& refused = results[2];
  // A refused listen gives no id, so there is nothing to end, and the refusal must not surface as
  // an unhandled rejection.
  EXPECT_TRUE(calls_named(refused, kUnlisten).empty());
  EXPECT_TRUE(refused["unregistered"].empty());
  EXPECT_TRUE(refused["unhandled"].empty()) << refused["unhandled"];
}

// The sign-in relay. Every case starts with `got` and `cb`; `result(id, r)`
// sends the event, `pending(id, r)` answers the install's oauth_pending.
constexpr const char* kRelayPrelude = R"js(
  const got = [];
  const cb = (r) => got.push(r);
  const result = (id, r) => host.emit("oauth-callback", { id, result: r });
  const pending = (id, r) => host.answer("oauth_pending", id === null ? null : { id, result: r });
)js";

// One course of events for the relay, with what the callback must get and which ids must be
// acknowledged. The steps run between the prelude, which defines the helpers, and a final note of
// `got`.
struct RelayCase {
  const char* name;
  const char* steps;
  json got;                           // what `cb` received
  std::vector<std::string> consumed;  // ids acknowledged with oauth_consumed, in order
  const char* path = kMain;
};

TEST_F(BridgePageTest, SignInResultsReachThePageOnce) {
  // A result can arrive by the event or by the answer to oauth_pending, and the id tells whether
  // it is the same one. The first arrival of an id counts: with "first" by event and "second" by
  // answer, the page gets "first". A result waits until a callback is registered, and one with
  // another id replaces it while it waits: after "a" and then "b", only "b" is delivered and
  // acknowledged. Once a callback is there, both are delivered. A result without a usable code or
  // error is neither delivered nor acknowledged.
  const std::vector<RelayCase> cases = {
      {"a result before any callback goes to the first one registered later",
       R"js(
        result("a", { code: "c1" });
        await host.settled();
        host.note(got.length);
        const off = vocalithAuth.onOAuthCallback(cb);
        host.note(got.length);  // delivered in a microtask, not inside the call
        await host.settled();
        const late = [];
        vocalithAuth.onOAuthCallback((r) => late.push(r));
        await host.settled();
        host.note({ off: typeof off, late });
      )js",
       json::array({{{"code", "c1"}}}),
       {"a"}},
      {"the same result by event then by oauth_pending",
       R"js(
        vocalithAuth.onOAuthCallback(cb);
        result("a", { code: "c1" });
        await host.settled();
        pending("a", { code: "c1" });
        await host.settled();
      )js",
       json::array({{{"code", "c1"}}}),
       {"a"}},
      {"the same result by oauth_pending then by event",
       R"js(
        vocalithAuth.onOAuthCallback(cb);
        pending("a", { error: "access_denied" });
        await host.settled();
        result("a", { error: "access_denied" });
        await host.settled();
      )js",
       json::array({{{"error", "access_denied"}}}),
       {"a"}},
      {"the same id twice before any callback: the first arrival stays",
       R"js(
        result("a", { code: "first" });
        pending("a", { code: "second" });
        await host.settled();
        vocalithAuth.onOAuthCallback(cb);
        await host.settled();
      )js",
       json::array({{{"code", "first"}}}),
       {"a"}},
      {"a newer result replaces an undelivered older one",
       R"js(
        result("a", { code: "old" });
        result("b", { code: "new" });
        vocalithAuth.onOAuthCallback(cb);
        await host.settled();
      )js",
       json::array({{{"code", "new"}}}),
       {"b"}},
      {"a later result with another id is delivered too",
       R"js(
        vocalithAuth.onOAuthCallback(cb);
        result("a", { code: "c1" });
        result("b", { code: "c2" });
        await host.settled();
      )js",
       json::array({{{"code", "c1"}}, {{"code", "c2"}}}),
       {"a", "b"}},
      {"results that carry nothing usable are ignored",
       R"js(
        vocalithAuth.onOAuthCallback(cb);
        host.emit("oauth-callback", null);
        host.emit("oauth-callback", { id: 5, result: { code: "c" } });
        host.emit("oauth-callback", { id: "a" });
        result("a", null);
        result("a", { code: "" });
        result("a", { code: "", error: "" });
        result("a", { code: 0, error: null });
        pending(null);
        await host.settled();
      )js",
       json::array(),
       {}},
      {"every callback gets the result once and one acknowledgement follows",
       R"js(
        const other = [];
        vocalithAuth.onOAuthCallback(cb);
        vocalithAuth.onOAuthCallback((r) => other.push(r));
        const gone = [];
        vocalithAuth.onOAuthCallback((r) => gone.push(r))();
        await host.settled();
        result("a", { code: "c1" });
        await host.settled();
        host.note({ other, gone });
      )js",
       json::array({{{"code", "c1"}}}),
       {"a"}},
      {"a failing callback keeps the result from no one",
       R"js(
        vocalithAuth.onOAuthCallback(() => { throw new Error("page bug"); });
        vocalithAuth.onOAuthCallback(cb);
        result("a", { code: "c1" });
        await host.settled();
      )js",
       json::array({{{"code", "c1"}}}),
       {"a"}},
      {"something other than a function does not take the result",
       R"js(
        vocalithAuth.onOAuthCallback("not a function");
        result("a", { code: "c1" });
        await host.settled();
        vocalithAuth.onOAuthCallback(cb);
        await host.settled();
      )js",
       json::array({{{"code", "c1"}}}),
       {"a"}},
      {"the overlay page's refused oauth_pending is ignored",
       R"js(
        host.fail("oauth_pending", "Unauthorized origin.");
        vocalithAuth.onOAuthCallback(cb);
        result("a", { code: "c1" });
        await host.settled();
      )js",
       json::array({{{"code", "c1"}}}),
       {"a"},
       kOverlay},
  };
  std::vector<PageScenario> scenarios;
  // The last line added to the script notes `got`, after whatever the steps themselves have noted.
  for (const auto& c : cases)
    scenarios.push_back({c.name, c.path, std::string(kRelayPrelude) + c.steps + "host.note(got);"});
  const auto results = run_pages(scenarios);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const auto& r = results[i];
    // Stops before back() is used on an empty list, which is what a scenario that failed to run
    // leaves.
    ASSERT_FALSE(r["notes"].empty());
    EXPECT_EQ(r["notes"].back(), cases[i].got);
    // Compared as a list, so a repeated acknowledgement, a wrong order or one for a dropped result
    // fails the case.
    std::vector<std::string> consumed;
    for (const auto& c : calls_named(r, "oauth_consumed")) consumed.push_back(c["args"]["id"].get<std::string>());
    EXPECT_EQ(consumed, cases[i].consumed);
    // The acknowledgement carries the id and nothing more, so the sign-in result itself is not
    // sent back.
    for (const auto& c : calls_named(r, "oauth_consumed")) EXPECT_EQ(c["args"].size(), 1u);
    EXPECT_TRUE(r["unhandled"].empty()) << r["unhandled"];
  }
  // Case details beyond `got`.
  EXPECT_EQ(results[0]["notes"].at(0), 0);
  // The results are picked by their position in the table, so a case added before them shifts
  // these numbers. Here `got` is still empty right after the registration, because delivery comes
  // later in a microtask.
  EXPECT_EQ(results[0]["notes"].at(1), 0);
  EXPECT_EQ(results[0]["notes"].at(2), (json{{"off", "function"}, {"late", json::array()}}));
  // The second callback got the result as well, while the one removed straight after registering
  // got nothing.
  EXPECT_EQ(results[7]["notes"].at(0), (json{{"other", json::array({{{"code", "c1"}}})}, {"gone", json::array()}}));
  // The error thrown in the page's callback is still reported as uncaught, not swallowed by the
  // relay, although the next callback gets its result.
  EXPECT_EQ(results[8]["uncaught"], json::array({"page bug"}));
}

}  // namespace
}  // namespace vh::test
