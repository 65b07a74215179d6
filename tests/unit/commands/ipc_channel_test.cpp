/*
 * Feeds raw page messages to an IpcChannel and checks what comes back. A message is tested for
 * size, depth and this run's key, then passes the access check with the page's address, and then
 * goes to the dispatcher or to the event commands, which write scripts into the fake windows. The
 * reply count matters as much as the text: a message without the key gets no reply at all, while a
 * refused one gets exactly one error.
 */
#include "commands/ipc_channel.hpp"

#include <gtest/gtest.h>

#include "command_fixture.hpp"
#include "commands/ipc_runtime_script.hpp"
#include "commands/message_limits.hpp"
#include "commands/page_events.hpp"
#include "config/access_tables.hpp"

namespace vh {
namespace {

// A count of zero tells a dropped message from one that was refused, which would leave ok false as
// well.
struct Reply {
  int count = 0;
  bool ok = false;
  std::string text;
};

class Channel : public test::CommandFixture {
 protected:
  // The key is a member with its own initialiser, so it exists before this body uses it. The gate
  // reads refusal at each message, which lets a test change the verdict after the channel is
  // installed.
  Channel() {
    channel = std::make_unique<IpcChannel>(
        *dispatcher,
        [this](const std::string& label, const CallerPage& page, const std::string& command) {
          gate_calls.push_back(label + " " + page.url + " " + command);
          return refusal;
        },
        key);
    channel->install(windows);
    dispatcher->set_handler("local_credential", [this](const CommandRequest&) {
      ++credential_runs;
      // The quote inside the token makes the reply wrong unless it is properly escaped as JSON.
      return CommandResult::success("tok\"en");
    });
  }

  // Sends the body exactly as given, so a test can post malformed text or leave the key out.
  std::shared_ptr<Reply> post(const std::string& label, const std::string& body) {
    auto reply = std::make_shared<Reply>();
    windows.ipc_handler({label, body, [reply](bool ok, const std::string& text) {
                           reply->count++;
                           reply->ok = ok;
                           reply->text = text;
                         }});
    return reply;
  }
  // Wraps a command in the full message with the right key. Synchronous commands have filled the
  // Reply by the time this returns.
  std::shared_ptr<Reply> send(const std::string& command, nlohmann::json args = nlohmann::json::object(),
                              const std::string& label = "main") {
    return post(label, nlohmann::json{{"cmd", command}, {"args", args}, {"key", key}}.dump());
  }

  const std::string key = new_ipc_key();
  std::unique_ptr<IpcChannel> channel;
  std::optional<std::string> refusal;
  std::vector<std::string> gate_calls;
  int credential_runs = 0;
};

TEST_F(Channel, AnswersAsJsonOrAsTheMessageText) {
  auto ok = send("local_credential");
  EXPECT_EQ(ok->count, 1);
  EXPECT_TRUE(ok->ok);
  // A success carries JSON text, so it has to be parsed to give the token back; the failures below
  // are compared as plain text.
  EXPECT_EQ(nlohmann::json::parse(ok->text), "tok\"en");
  auto refused = send("local_credential", {}, "overlay-menu");
  EXPECT_FALSE(refused->ok);
  EXPECT_EQ(refused->text, "Unauthorized origin.");
  // This command has no handler in the fixture, so the dispatcher's internal error passes through
  // the channel unchanged.
  EXPECT_EQ(send("oauth_pending")->text, "Internal error.");
  EXPECT_EQ(gate_calls.front(), "main " + test::kMainUrl + " local_credential");
}

TEST_F(Channel, MessagesWithoutThisRunsKeyAreDroppedAndLoggedOnce) {
  testing::internal::CaptureStderr();
  // The eight bodies have no key, another key, the key short of its first character, a null key,
  // an empty key, a command that is not a string, no JSON at all, and an array in place of an
  // object.
  std::vector<std::shared_ptr<Reply>> replies = {
      post("main", R"({"cmd":"local_credential","args":{}})"),
      post("main", nlohmann::json{{"cmd", "local_credential"}, {"key", new_ipc_key()}}.dump()),
      post("main", nlohmann::json{{"cmd", "local_credential"}, {"key", key.substr(1)}}.dump()),
      post("main", nlohmann::json{{"cmd", "local_credential"}, {"key", nullptr}}.dump()),
      post("main", nlohmann::json{{"cmd", "local_credential"}, {"key", ""}}.dump()),
      post("main", nlohmann::json{{"cmd", 5}, {"key", key}}.dump()),
      post("main", "not json"),
      post("main", nlohmann::json::array({"local_credential", key}).dump()),
  };
  const std::string log = testing::internal::GetCapturedStderr();
  for (const auto& r : replies) EXPECT_EQ(r->count, 0);
  EXPECT_EQ(credential_runs, 0);
  // Dropping comes before the access check, so such messages do not reach even the gate.
  EXPECT_TRUE(gate_calls.empty());
  EXPECT_EQ(log.rfind("[desktop] ", 0), 0u) << log;
  // One newline for eight dropped messages: the channel logs the first and stays quiet after that,
  // so a page cannot flood the log.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  // The drops leave no mark on the channel; a proper message still works afterwards.
  EXPECT_TRUE(send("local_credential")->ok);
}

TEST_F(Channel, TheAccessCheckComesFirst) {
  refusal = "local_credential not allowed on window \"main\"";
  auto r = send("local_credential");
  EXPECT_FALSE(r->ok);
  EXPECT_EQ(r->text, *refusal);
  EXPECT_EQ(credential_runs, 0);
  // The gate's refusal ends the call before the dispatcher's guard, which would have asked for the
  // service flag.
  EXPECT_EQ(running_checks, 0);
  windows.navigate("main", "https://evil.example/x");
  send("auth_read");
  // The gate gets the address the window has at the time of the message, not the one it was opened
  // with.
  EXPECT_EQ(gate_calls.back(), "main https://evil.example/x auth_read");
  refusal.reset();
  // Once the gate admits it, the name is looked up untrimmed; the two spaces in the text are the
  // name's own trailing space and the one of the sentence.
  EXPECT_EQ(send("auth_read ")->text, "command auth_read  not found");
}

TEST_F(Channel, TheGuardRefusesAPageTheAccessCheckLetThrough) {
  // The gate here admits every page: what refuses is the guard, deciding from
  // the page that was read for the gate.
  for (const std::string url : {"https://evil.example/live", "http://127.0.0.1:18788/live",
                                "http://127.0.0.1:18787/overlay.html", "about:blank", "not a url"}) {
    // The addresses vary in host, port, and page, then leave the scheme or the address form
    // altogether. The overlay page is right for the overlay but not in the main window.
    SCOPED_TRACE(url);
    windows.navigate("main", url);
    auto r = send("local_credential");
    // Seeing the gate called with this very address shows that the refusal came after it and not
    // from it.
    EXPECT_EQ(gate_calls.back(), "main " + url + " local_credential");
    ASSERT_EQ(r->count, 1);
    EXPECT_FALSE(r->ok);
    EXPECT_EQ(r->text, "Unauthorized origin.");
  }
  EXPECT_EQ(credential_runs, 0);
  windows.navigate("main", test::kMainUrl);
  EXPECT_TRUE(send("local_credential")->ok);
  EXPECT_EQ(credential_runs, 1);
}

TEST_F(Channel, EventCommands) {
  auto first = send(kEventListen, {{"event", "updates-state"}, {"target", {{"kind", "Any"}}}, {"handler", 3}});
  auto second = send(kEventListen, {{"event", "updates-state"}, {"target", {{"kind", "Any"}}}, {"handler", 4}});
  ASSERT_TRUE(first->ok);
  ASSERT_TRUE(second->ok);
  // Two listeners on the same event get separate ids, so one can be removed without the other.
  EXPECT_NE(nlohmann::json::parse(first->text), nlohmann::json::parse(second->text));
  EXPECT_TRUE(nlohmann::json::parse(first->text).is_number_unsigned());
  // A name with a space and a handler given as a string are both refused; neither is converted or
  // cleaned up.
  EXPECT_FALSE(send(kEventListen, {{"event", "bad name"}, {"handler", 3}})->ok);
  EXPECT_FALSE(send(kEventListen, {{"event", "x"}, {"handler", "3"}})->ok);
  EXPECT_TRUE(send(kEventUnlisten, {{"event", "updates-state"}, {"eventId", 1}})->ok);

  EXPECT_TRUE(send(kEventEmit, {{"event", "ping"}, {"payload", {{"n", 1}}}})->ok);
  // An emit without a target reaches each open window, the sender included.
  EXPECT_EQ(windows.windows["main"].scripts.size(), 1u);
  EXPECT_EQ(windows.windows["overlay"].scripts.size(), 1u);
  // The payload is delivered as compact JSON inside the script, and the channel builds it with the
  // same function that is called here.
  EXPECT_EQ(windows.windows["main"].scripts[0], event_delivery_script("ping", R"({"n":1})"));

  EXPECT_TRUE(send(kEventEmitTo, {{"target", {{"kind", "AnyLabel"}, {"label", "overlay"}}}, {"event", "to-overlay"}})->ok);
  // A target may also be a bare label. No window has this one yet, and the send still succeeds.
  EXPECT_TRUE(send(kEventEmitTo, {{"target", "splash"}, {"event", "to-splash"}})->ok);
  open("splash", "vocalith://localhost/index.html");
  EXPECT_EQ(windows.windows["main"].scripts.size(), 1u);
  EXPECT_EQ(windows.windows["overlay"].scripts.size(), 2u);
  // The window was opened after its event was sent, so an empty list shows that events are not
  // kept for later windows.
  EXPECT_TRUE(windows.windows["splash"].scripts.empty());
  EXPECT_FALSE(send(kEventEmitTo, {{"target", 7}, {"event", "x"}})->ok);

  // The event commands pass the access check like any other.
  refusal = "not allowed";
  EXPECT_EQ(send(kEventEmit, {{"event", "ping"}})->text, "not allowed");
  // Still the one script from the first emit, so the refused emit delivered nothing.
  EXPECT_EQ(windows.windows["main"].scripts.size(), 1u);
}

// Builds arrays inside each other: nested(2) gives [[]], which is two levels deep.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST_F(Channel, MessagesTooDeepOrTooLargeAreRefusedBeforeTheyAreBuilt) {
  struct Case {
    const char* name;
    std::string args;
    bool accepted;
  };
  // The message object and the args object take one level each, so kMaxJsonDepth - 2 brackets
  // reach the limit exactly and one more passes it. The last row's string fills the byte limit by
  // itself, so the text around it goes over.
  const std::vector<Case> cases = {
      {"at the limit", "{\"a\":" + nested(kMaxJsonDepth - 2) + "}", true},
      {"one beyond", "{\"a\":" + nested(kMaxJsonDepth - 1) + "}", false},
      // Deep enough to overflow the stack if it were ever copied as a value.
      {"fifty thousand deep", "{\"a\":" + nested(50000) + "}", false},
      {"brackets inside strings do not count", "{\"a\":\"" + std::string(100000, '[') + "\"}", true},
      {"too large", "{\"a\":\"" + std::string(kMaxPageMessageBytes, 'x') + "\"}", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Reset for each row, so the count below is 1 for an accepted message and 0 for a refused one.
    credential_runs = 0;
    // The body is joined as text and not built as a JSON value, because the deep rows would be
    // nested values here too.
    auto r = post("main", "{\"cmd\":\"local_credential\",\"args\":" + c.args + ",\"key\":\"" + key + "\"}");
    ASSERT_EQ(r->count, 1);
    EXPECT_EQ(r->ok, c.accepted) << r->text;
    EXPECT_EQ(credential_runs, c.accepted ? 1 : 0);
    if (!c.accepted) {
      // The refusal still names the command, so the page that sent the message learns which call
      // failed.
      EXPECT_EQ(r->text.rfind("invalid args `args` for command `local_credential`", 0), 0u) << r->text;
    }
  }
  // Without this run's key a deep message is dropped like any other.
  auto dropped = post("main", "{\"cmd\":\"local_credential\",\"args\":" + nested(50000) + "}");
  // The missing key decides before the depth does: silence here, where the same depth with the key
  // gets an error.
  EXPECT_EQ(dropped->count, 0);
  // A deep event payload is refused too: it would be written out into a script.
  EXPECT_FALSE(event_delivery_script("ping", nested(50000)));
  // A payload is measured on its own, without the two levels of the message around it, so it may
  // use the full depth.
  EXPECT_TRUE(event_delivery_script("ping", nested(kMaxJsonDepth)));
}

TEST(IpcRuntimeScript, CarriesTheKeyAndTheEventCommandNames) {
  const std::string key = new_ipc_key();
  // The key is 64 lowercase hexadecimal digits, so it can stand inside a quoted script string with
  // nothing to escape.
  EXPECT_EQ(key.size(), 64u);
  EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(key, new_ipc_key());
  const std::string script = ipc_runtime_script(key);
  EXPECT_NE(script.find(key), std::string::npos);
  EXPECT_NE(script.find(std::string("\"") + kEventEmitTo + "\""), std::string::npos);
  // No placeholder may remain in the finished script; a leftover would reach the page as a literal
  // name.
  EXPECT_EQ(script.find("__VH_"), std::string::npos);
  // Shows that the template does hold the quoted placeholder, so the check above passes because it
  // was replaced.
  EXPECT_NE(ipc_runtime_template().find("\"__VH_IPC_KEY__\""), std::string::npos);
}

TEST(IpcKey, MatchesOnlyTheWholeKey) {
  EXPECT_TRUE(ipc_key_matches("abc", "abc"));
  EXPECT_FALSE(ipc_key_matches("abd", "abc"));
  EXPECT_FALSE(ipc_key_matches("ab", "abc"));
  // Two empty strings are equal but do not match, so an unset key admits no message.
  EXPECT_FALSE(ipc_key_matches("", ""));
}

}  // namespace
}  // namespace vh
