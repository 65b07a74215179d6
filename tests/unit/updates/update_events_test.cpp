// The update state as the main page receives it: the updates-state event
// evaluated in its window, and the answer of updates_get through the channel.
#include <gtest/gtest.h>

#include "commands/ipc_channel.hpp"
#include "commands/ipc_runtime_script.hpp"
#include "commands/page_events.hpp"
#include "config/app_config.hpp"
#include "core/registry.hpp"
#include "unit/commands/command_fixture.hpp"
#include "updates/update_install.hpp"
#include "updates/updates_wiring.hpp"

namespace vh {
namespace {

// Joins a channel, the update commands and an Updates on top of the command fixture, whose windows
// keep the scripts evaluated in them. Tests compare what was pushed to the page with what the page
// gets by asking.
class UpdateEvents : public test::CommandFixture {
 protected:
  UpdateEvents() {
    // A function-local static, so the Updates is created and registered once per process. Its
    // state therefore carries over to later tests that use this fixture.
    static const std::shared_ptr<Updates> placed = [] {
      Shell running;
      running.app_version = "1.2.0";
      auto made = create_updates(generated_context(UpdaterSettings{"updates.example", ""}), running);
      registry().manage(made);
      return made;
    }();
    updates = placed;
    // The key's member initialiser has already run when this body starts, so the channel and the
    // requests below share one key.
    channel = std::make_unique<IpcChannel>(
        *dispatcher, [](const std::string&, const CallerPage&, const std::string&) -> std::optional<std::string> { return std::nullopt; }, key);
    channel->install(windows);
    install_update_commands(*dispatcher);
  }

  // The text of the last updates-state event the main page parsed.
  std::string last_event_text() {
    const auto& scripts = windows.windows["main"].scripts;
    if (scripts.empty()) return {};
    const std::string prefix = "void(window.__vhIpc&&window.__vhIpc.deliver(\"updates-state\",JSON.parse(";
    const std::string& script = scripts.back();
    // The three closing parentheses end JSON.parse, deliver and void; the cut below removes
    // exactly these.
    EXPECT_TRUE(script.starts_with(prefix) && script.ends_with(")))")) << script;
    // What remains is a quoted string literal. Decoding it once gives the text handed to the page,
    // and returning it unparsed keeps the order of its keys visible.
    return nlohmann::json::parse(script.substr(prefix.size(), script.size() - prefix.size() - 3)).get<std::string>();
  }

  // The text the page's updates_get promise resolves with.
  std::string updates_get_answer() {
    std::string text;
    int replies = 0;
    // The callback refers to locals of this function, so the reply has to come before it returns.
    windows.ipc_handler({"main", nlohmann::json{{"cmd", "updates_get"}, {"args", nlohmann::json::object()}, {"key", key}}.dump(),
                         [&](bool ok, const std::string& answer) {
                           EXPECT_TRUE(ok) << answer;
                           text = answer;
                           ++replies;
                         }});
    EXPECT_EQ(replies, 1);  // a synchronous command answers at once
    return text;
  }

  const std::string key = new_ipc_key();
  std::shared_ptr<Updates> updates;
  std::unique_ptr<IpcChannel> channel;
};

TEST_F(UpdateEvents, ReachTheMainPageWithTheirKeysInTheRecordsOrder) {
  // Relies on the shared state being untouched: no other update has been set yet.
  EXPECT_EQ(updates_get_answer(), R"({"version":"1.2.0","state":"idle","next":null,"progress":0,"notes":null})");

  {
    std::lock_guard lock(updates->state_mutex);
    // The keys go in as title, kind, body and come out as body, kind, title, because
    // nlohmann::json sorts object keys. The outer record keeps its own order, version first.
    updates->state.notes = nlohmann::json::parse(
        R"({"es":[{"title":"Más rápido","kind":"nuevo","body":""}],"en":[{"title":"Faster","kind":"nuevo","body":""}]})");
  }
  struct Case {
    const char* state;
    std::optional<std::string> next;
    std::uint8_t progress;
    const char* page_sees;
  };
  // The rows run in sequence on one state, so their order matters: "current" clears the notes, and
  // "ready" after it still has none.
  const Case cases[] = {
      {"checking", std::nullopt, 0,
       R"({"version":"1.2.0","state":"checking","next":null,"progress":0,"notes":{"en":[{"body":"","kind":"nuevo","title":"Faster"}],"es":[{"body":"","kind":"nuevo","title":"Más rápido"}]}})"},
      {"downloading", "1.4.0", 37,
       R"({"version":"1.2.0","state":"downloading","next":"1.4.0","progress":37,"notes":{"en":[{"body":"","kind":"nuevo","title":"Faster"}],"es":[{"body":"","kind":"nuevo","title":"Más rápido"}]}})"},
      {"current", std::nullopt, 0, R"({"version":"1.2.0","state":"current","next":null,"progress":0,"notes":null})"},
      {"ready", "1.4.0", 0, R"({"version":"1.2.0","state":"ready","next":"1.4.0","progress":0,"notes":null})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    set_update_state(*updates, c.state, c.next, c.progress);
    EXPECT_EQ(last_event_text(), c.page_sees);
    EXPECT_EQ(updates_get_answer(), c.page_sees);
  }
  // One script per state change; the updates_get answers went through the reply callback and added
  // none.
  EXPECT_EQ(windows.windows["main"].scripts.size(), std::size(cases));
  EXPECT_TRUE(windows.windows["overlay"].scripts.empty());
}

}  // namespace
}  // namespace vh
