// The bridge on the real IPC runtime: what reaches the shell's message handler
// and how the shell's event deliveries reach the page's callbacks.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "bridge_page_runner.hpp"
#include "commands/page_events.hpp"
#include "config/access_tables.hpp"

namespace vh::test {
namespace {

using nlohmann::json;

// EXPECT is used because ASSERT cannot return from a function with a result. On failure the empty
// script lets the page code still run.
std::string deliver(const std::string& event, const std::string& payload) {
  auto script = event_delivery_script(event, payload);
  EXPECT_TRUE(script.has_value());
  return script.value_or("");
}

// Follows one session in order: subscribe, call, receive, unsubscribe. The waits between steps let
// pending promises finish before the next delivery.
TEST_F(BridgePageTest, WorksOverTheRealIpcRuntime) {
  // Events arrive as the shell sends them: a script evaluated in the page.
  const std::string code = R"js(
    const state = [], signIn = [];
    const off = vocalithOverlay.onState((s) => state.push(s));
    vocalithAuth.onOAuthCallback((r) => signIn.push(r));
    vocalithAuth.bind("2f0c6a4e-6d39-4c7b-9d7a-5b7e2c1f3a10");
    vocalithUpdates.get();
    host.respond("auth_read", { err: "Unauthorized origin." });
    let failure = null;
    try { await vocalithAuth.read(); } catch (e) { failure = e instanceof Error && e.message; }
    await host.settled();
  )js" + deliver("overlay-state", "1") +
                           ";\n" + deliver("oauth-callback", R"({"id":"a","result":{"code":"c1"}})") + ";\n" + R"js(
    await host.settled();
    off();
    await host.settled();
  )js" + deliver("overlay-state", "0") +
                           ";\n" + R"js(
    host.note({ state, signIn, failure });
  )js";
  PageScenario main{"main", "/", code};
  main.real_runtime = true;
  const auto results = run_pages({main});
  const auto& r = results[0];
  // `state` holds one entry: payload 1 arrives as true, and the 0 sent after `off()` is not
  // delivered. The sign-in callback gets only the inner `result`, without the id.
  EXPECT_EQ(r["notes"].at(0),
            (json{{"state", {true}}, {"signIn", {{{"code", "c1"}}}}, {"failure", "Unauthorized origin."}}));

  std::vector<std::string> sent;
  for (const auto& c : r["calls"]) {
    EXPECT_EQ(c["key"], kTestIpcKey);
    sent.push_back(c["cmd"].get<std::string>());
  }
  // The first listen comes from install and the second from `onState`; `onOAuthCallback` adds
  // none. `oauth_consumed` follows the delivered sign-in result.
  EXPECT_EQ(sent, (std::vector<std::string>{kEventListen, "oauth_pending", kEventListen, "auth_bind", "updates_get",
                                            "auth_read", "oauth_consumed", kEventUnlisten}));
  EXPECT_EQ(r["calls"].at(0)["args"]["event"], "oauth-callback");
  // Here a call without arguments arrives with an empty object.
  EXPECT_EQ(r["calls"].at(1)["args"], json::object());
  EXPECT_EQ(r["calls"].at(3)["args"], (json{{"userId", "2f0c6a4e-6d39-4c7b-9d7a-5b7e2c1f3a10"}}));
  // The id from the delivered event goes back to the shell.
  EXPECT_EQ(r["calls"].at(6)["args"], (json{{"id", "a"}}));
  EXPECT_EQ(r["calls"].at(7)["args"]["event"], "overlay-state");
  EXPECT_TRUE(r["unhandled"].empty()) << r["unhandled"];
}

}  // namespace
}  // namespace vh::test
