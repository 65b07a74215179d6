// Browser sign-in end to end on the loopback: the commands, the listener on a
// real port, and what the page, the browser and telemetry would see.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <mutex>

#include <gtest/gtest.h>

#include "auth/callback_listener.hpp"
#include "auth/oauth.hpp"
#include "auth/oauth_link.hpp"
#include "backend/unique_fd.hpp"
#include "support/free_port.hpp"
#include "support/wait.hpp"

namespace vh {
namespace {

using namespace std::chrono_literals;

// Chosen by the tests, which can then write a matching callback without taking the nonce out of
// the opened link.
const std::string kNonce = "0123456789abcdef0123456789abcdef";

// Success means only that the kernel completed the connection; it may still wait in the backlog,
// unseen by the listener. Tests that depend on it having been taken call `wait_accepted`. A
// refused connection gives back an empty `UniqueFd`.
UniqueFd connect_to(std::uint16_t port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return UniqueFd();
  return fd;
}

// Without MSG_NOSIGNAL, writing to a connection the listener has already closed would raise
// SIGPIPE and end the whole test program.
void send_text(const UniqueFd& fd, const std::string& text) { ::send(fd.get(), text.data(), text.size(), MSG_NOSIGNAL); }

// Everything the listener sends up to the end of the stream, and whether that
// end was an orderly close (false: a reset, or nothing within 20 s).
struct Received {
  std::string bytes;
  bool orderly = false;
};
Received read_to_close(const UniqueFd& fd) {
  Received r;
  char buffer[4096];
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < until) {
    // Waits in slices of 100 ms so that the 20 s limit is looked at regularly. A timeout or an
    // interrupted poll simply goes round again.
    pollfd p{fd.get(), POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, 0);
    if (n > 0) {
      r.bytes.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    // `recv` returns 0 when the peer closed in order and -1 on an error such as a reset, so
    // `orderly` stays false for the latter.
    r.orderly = n == 0;
    break;
  }
  return r;
}

std::string read_reply(const UniqueFd& fd) { return read_to_close(fd).bytes; }

// A reply without a line break comes back whole, so an empty reply gives an empty string and fails
// the comparison clearly.
std::string status_line(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }

// What curl, as a browser stands in, gets for a URL: status line and body.
std::string curl(const std::string& url) {
  // `-i` puts the status line and headers before the body. The single quotes keep the shell from
  // taking the `&` of a query as its own operator.
  FILE* pipe = ::popen(("curl -s -i --max-time 20 '" + url + "'").c_str(), "r");
  std::string out;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

// Wires an `OAuth` to host functions that record instead of acting: no browser opens and no
// telemetry leaves. The listener calls them from its own thread, so one mutex guards `emitted`,
// `telemetry` and `opened`, and tests read the first two through copying accessors.
class SignIn : public ::testing::Test {
 protected:
  SignIn() {
    oauth.callback_port = port;
    OAuthHost& host = oauth.host;
    host.main_window_exists = [this] { return main_window.load(); };
    host.emit_callback = [this](const std::string& payload) {
      std::lock_guard lock(mutex);
      emitted.push_back(nlohmann::json::parse(payload));
    };
    host.language = [this] { return language; };
    host.capture_event = [this](const std::string& name, const EventProperties& p) { record("event " + name, p); };
    host.report_error_event = [this](const std::string& name, const EventProperties& p) { record("report " + name, p); };
    host.provider_base = [] { return std::optional<std::string>("https://auth.example.com"); };
    // Notes the address even when the browser is set to fail. An empty result means it opened; a
    // text is the reason it did not.
    host.open_in_browser = [this](const std::string& url) -> std::optional<std::string> {
      std::lock_guard lock(mutex);
      opened.push_back(url);
      return browser_failure;
    };
  }

  // Flattens a call to one line, such as `report oauth_failed area=auth reason=timeout`, so a test
  // can compare kind, name, properties and order in one go.
  void record(const std::string& what, const EventProperties& p) {
    std::string line = what;
    for (const auto& [k, v] : p) line += " " + k + "=" + v;
    std::lock_guard lock(mutex);
    telemetry.push_back(line);
  }
  std::vector<std::string> telemetry_seen() {
    std::lock_guard lock(mutex);
    return telemetry;
  }
  std::vector<nlohmann::json> events() {
    std::lock_guard lock(mutex);
    return emitted;
  }

  // The redirect is encoded by hand and carries this fixture's port, which must equal
  // `oauth.callback_port` for the link to be accepted. A different nonce makes a link that should
  // be refused.
  std::string link(const std::string& nonce = kNonce) {
    return "https://auth.example.com/auth/v1/authorize?provider=google&redirect_to=" +
           std::string("http%3A%2F%2F127.0.0.1%3A") + std::to_string(port) + "%2Fauth%2Fcallback%3Fnonce%3D" + nonce;
  }
  CommandResult open() {
    nlohmann::json url = link();
    return oauth_open(oauth, &url);
  }
  // The query goes in as given, so callers encode it themselves, as in `4%2Fabc.DEF`.
  std::string callback_url(const std::string& query) {
    return "http://127.0.0.1:" + std::to_string(port) + "/auth/callback?" + query;
  }
  bool idle() {
    // `active` is changed by the listener's thread as well, so it is read under its own mutex, not
    // the fixture's.
    std::lock_guard lock(oauth.active_mutex);
    return !oauth.active;
  }
  // The attempt ends before its result is handed over: wait for the result itself.
  std::vector<nlohmann::json> wait_events(std::size_t n) {
    // The outcome of the wait is dropped and whatever has arrived is returned, so callers must
    // check the size before they use an element.
    test::wait_until([&] { return events().size() >= n; });
    return events();
  }
  bool wait_idle(std::chrono::milliseconds limit = test::kPatience) {
    return test::wait_until([&] { return idle(); }, limit);
  }
  // Until the running attempt's listener has taken `n` connections from its backlog.
  bool wait_accepted(std::size_t n) {
    // Copies the shared pointer under the lock and polls without it. Holding the lock while
    // waiting would block the listener from ending the attempt, and the copy keeps the socket
    // object alive if it does. Returns false at once when no attempt is running.
    std::shared_ptr<ListeningSocket> socket;
    {
      std::lock_guard lock(oauth.active_mutex);
      if (oauth.active) socket = oauth.active->socket;
    }
    return socket && test::wait_until([&] { return socket->accepted() >= n; });
  }

  std::uint16_t port = test::free_port();
  // Atomic because a test changes it while the listener's thread may be reading it.
  std::atomic<bool> main_window{true};
  UiLanguage language = UiLanguage::English;
  std::optional<std::string> browser_failure;
  std::mutex mutex;
  std::vector<nlohmann::json> emitted;
  std::vector<std::string> telemetry;
  std::vector<std::string> opened;
  OAuth oauth;  // last: its listeners are joined first
};

TEST_F(SignIn, AValidCallbackReachesThePageOnceAndTheBrowserHearsDone) {
  ASSERT_TRUE(oauth_redirect_url(oauth).value == oauth_callback_address(port));
  ASSERT_TRUE(open().ok);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], link());

  // The code is sent encoded and must reach the page decoded: `4%2Fabc.DEF` becomes `4/abc.DEF`.
  const std::string reply = curl(callback_url("code=4%2Fabc.DEF&nonce=" + kNonce));
  EXPECT_EQ(status_line(reply), "HTTP/1.1 200 OK");
  EXPECT_NE(reply.find("You can return to Vocalith and close this tab."), std::string::npos);
  ASSERT_TRUE(wait_idle());

  auto seen = events();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0]["result"], (nlohmann::json{{"code", "4/abc.DEF"}}));
  // The length of a UUID written out: 32 hex digits and four hyphens, like the id used below.
  EXPECT_EQ(seen[0]["id"].get<std::string>().size(), 36u);
  // The result stays available, with the same id as the event, until the page acknowledges it.
  EXPECT_EQ(oauth_pending(oauth).value, seen[0]);
  EXPECT_EQ(telemetry_seen(), (std::vector<std::string>{"event oauth_step reason=success"}));

  // Well formed, but not this result's id. Acknowledging it must leave the waiting result in
  // place.
  nlohmann::json other = "00000000-0000-4000-8000-000000000000";
  oauth_consumed(oauth, &other);
  EXPECT_EQ(oauth_pending(oauth).value, seen[0]);
  nlohmann::json id = seen[0]["id"];
  oauth_consumed(oauth, &id);
  EXPECT_TRUE(oauth_pending(oauth).value.is_null());

  // The port is free again and the next attempt starts.
  ASSERT_TRUE(open().ok);
  EXPECT_EQ(oauth_cancel(oauth).ok, true);
}

TEST_F(SignIn, AValidCallbacksConnectionGetsItsOneReplyAndAnOrderlyClose) {
  ASSERT_TRUE(open().ok);
  auto browser = connect_to(port);
  // A plain socket instead of curl, because the test has to see how the connection ends.
  send_text(browser, "GET /auth/callback?code=one&nonce=" + kNonce + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                         std::to_string(port) + "\r\n\r\n");
  const Received got = read_to_close(browser);
  // Compares the entire stream, so a second reply on the same connection would fail here.
  EXPECT_EQ(got.bytes, success_response(UiLanguage::English));
  EXPECT_TRUE(got.orderly);
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(events().back()["result"], (nlohmann::json{{"code", "one"}}));
}

// A browser that is still sending when the connection closes on unread bytes
// gets a reset and shows that instead of the answer.
TEST_F(SignIn, AnOversizedRequestIsAnsweredWithoutAReset) {
  ASSERT_TRUE(open().ok);
  // The path decides the answer even for a request that is too large: the callback path gets the
  // bad-callback reply, another path gets not-found.
  const std::pair<std::string, std::string> requests[] = {
      {"GET /auth/callback?x=", bad_callback_response()},
      {"GET /elsewhere?x=", not_found_response()},
  };
  for (const auto& [start, reply] : requests) {
    SCOPED_TRACE(start);
    auto browser = connect_to(port);
    send_text(browser, start + std::string(20000, 'a') + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                           "\r\n\r\n");
    const Received got = read_to_close(browser);
    EXPECT_EQ(got.bytes, reply);
    EXPECT_TRUE(got.orderly);
  }
  // Neither request ended the attempt, so a genuine callback could still arrive.
  EXPECT_FALSE(idle());
}

TEST_F(SignIn, ProviderErrorsAreDeliveredWithoutASignInStep) {
  // `access_denied` reaches the page as it is, while `server_error` is folded into the general
  // `oauth_failed`.
  for (const auto& [given, delivered] : {std::pair{"access_denied", "access_denied"}, {"server_error", "oauth_failed"}}) {
    SCOPED_TRACE(given);
    ASSERT_TRUE(open().ok);
    EXPECT_EQ(status_line(curl(callback_url(std::string("error=") + given + "&nonce=" + kNonce))), "HTTP/1.1 200 OK");
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(events().back()["result"], (nlohmann::json{{"error", delivered}}));
  }
  // An error sent by the provider still completes the attempt, but neither an event nor a report
  // is recorded for it.
  EXPECT_TRUE(telemetry_seen().empty());
}

TEST_F(SignIn, BadRequestsAreAnsweredAndTheValidCallbackStillWins) {
  ASSERT_TRUE(open().ok);
  // The first has a nonce of the right form that belongs to no attempt. In the second the `+`
  // decodes to a space, which a code may not contain. The third asks for a path that is not the
  // callback.
  const std::pair<std::string, std::string> requests[] = {
      {callback_url("code=a&nonce=" + std::string(32, 'f')), "HTTP/1.1 400 Bad Request"},
      {callback_url("code=a+b&nonce=" + kNonce), "HTTP/1.1 400 Bad Request"},
      {"http://127.0.0.1:" + std::to_string(port) + "/favicon.ico", "HTTP/1.1 404 Not Found"},
  };
  for (const auto& [url, status] : requests) EXPECT_EQ(status_line(curl(url)), status) << url;
  // The wrong Host header, as a browser on "localhost" would send it.
  auto wrong_host = connect_to(port);
  send_text(wrong_host, "GET /auth/callback?code=a&nonce=" + kNonce + " HTTP/1.1\r\nHost: localhost:" +
                            std::to_string(port) + "\r\n\r\n");
  EXPECT_EQ(status_line(read_reply(wrong_host)), "HTTP/1.1 400 Bad Request");
  // A head that never ends in a blank line and keeps coming past the limit.
  auto flood = connect_to(port);
  send_text(flood, "GET /auth/callback?x=" + std::string(20000, 'a'));
  EXPECT_EQ(status_line(read_reply(flood)), "HTTP/1.1 400 Bad Request");
  // None of the five requests above used up the attempt or reached the page.
  EXPECT_FALSE(idle());
  EXPECT_TRUE(events().empty());

  EXPECT_EQ(status_line(curl(callback_url("code=ok&nonce=" + kNonce))), "HTTP/1.1 200 OK");
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(events().back()["result"], (nlohmann::json{{"code", "ok"}}));
}

TEST_F(SignIn, TheTimeLimitEndsTheAttemptAndNamesABadCallbackWhenThereWasOne) {
  // Set before opening, so that the attempt started next runs under it.
  oauth.time_limit = 300ms;
  ASSERT_TRUE(open().ok);
  // Waits for the event and not for idleness, because the attempt is cleared slightly before its
  // result is delivered.
  ASSERT_EQ(wait_events(1).size(), 1u);
  EXPECT_EQ(events().back()["result"], (nlohmann::json{{"error", "timeout"}}));
  EXPECT_EQ(telemetry_seen(), (std::vector<std::string>{"event oauth_step reason=timeout",
                                                         "report oauth_failed area=auth reason=timeout"}));

  // Longer than before, to leave time for the bad request below to be answered while the attempt
  // still runs.
  oauth.time_limit = 1500ms;
  ASSERT_TRUE(open().ok);
  // There is no nonce in it, so it is refused and the attempt goes on until its time is up.
  EXPECT_EQ(status_line(curl(callback_url("code=a"))), "HTTP/1.1 400 Bad Request");
  // Two, because the event of the first attempt is still in the list.
  ASSERT_EQ(wait_events(2).size(), 2u);
  EXPECT_EQ(events().back()["result"], (nlohmann::json{{"error", "timeout"}}));
  // The page is told `timeout` in both cases; the report alone reveals that a callback did come
  // and was refused.
  EXPECT_EQ(telemetry_seen().back(), "report oauth_failed area=auth reason=bad_callback");
}

TEST_F(SignIn, AnIdleOrSlowClientDelaysNoValidCallback) {
  ASSERT_TRUE(open().ok);
  auto idle_client = connect_to(port);  // connects and says nothing
  auto slow_client = connect_to(port);
  // Stops in the middle of the Host header, so the head is incomplete although its code and nonce
  // are valid.
  send_text(slow_client, "GET /auth/callback?code=slow&nonce=" + kNonce + " HTTP/1.1\r\nHo");
  // Both must be in the listener's hands first. Connections still in the backlog would not get in
  // the way of the fast one, and the test would prove nothing.
  ASSERT_TRUE(wait_accepted(2)) << "the listener never took the two connections";

  EXPECT_EQ(status_line(curl(callback_url("code=fast&nonce=" + kNonce))), "HTTP/1.1 200 OK");
  EXPECT_EQ(events().back()["result"], (nlohmann::json{{"code", "fast"}}));
  // Had the listener waited out either of them first, they would have earned a
  // 400 or 404 on their partial heads; they learn instead that the attempt is over.
  EXPECT_EQ(status_line(read_reply(idle_client)), "HTTP/1.1 410 Gone");
  // 17 is the length of `HTTP/1.1 410 Gone`. The slow client's valid nonce does not help it once
  // another callback has won.
  EXPECT_EQ(read_reply(slow_client).substr(0, 17), "HTTP/1.1 410 Gone");
}

TEST_F(SignIn, AHeadWithoutItsBlankLineIsJudgedAtItsDeadline) {
  ASSERT_TRUE(open().ok);
  auto client = connect_to(port);
  // The closing blank line is missing and the client keeps the connection open, so nothing but the
  // deadline can bring on the answer. What did arrive is then judged: the path is not the
  // callback, hence 404.
  send_text(client, "GET /favicon.ico HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  EXPECT_EQ(status_line(read_reply(client)), "HTTP/1.1 404 Not Found");
  EXPECT_FALSE(idle());
}

TEST_F(SignIn, EndingAnAttemptFreesThePortAtOnceAndLateRequestsHearItIsOver) {
  ASSERT_TRUE(open().ok);
  auto early = connect_to(port);
  // The request line is left unfinished, so the listener cannot answer before the cancellation.
  send_text(early, "GET /auth/callback?code=late&nonce=" + kNonce);
  // Only a connection the listener has taken is its to answer; one still in
  // the backlog goes with the socket.
  ASSERT_TRUE(wait_accepted(1)) << "the listener never took the connection";
  EXPECT_TRUE(oauth_cancel(oauth).ok);

  // Nothing more listens there: the port binds straight away.
  auto rebound = bind_callback_listener(port);
  ASSERT_TRUE(rebound) << "the port is still held";
  ::close(*rebound);

  // This completes a request that would have won a moment earlier. It now gets the expired page,
  // and the checks below show that its code goes nowhere.
  send_text(early, " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n");
  const std::string reply = read_reply(early);
  EXPECT_EQ(status_line(reply), "HTTP/1.1 410 Gone");
  EXPECT_NE(reply.find("\r\n\r\nExpired callback"), std::string::npos);
  // Cancelling is silent: the page gets no event and telemetry records nothing.
  EXPECT_TRUE(events().empty());
  EXPECT_TRUE(telemetry_seen().empty());

  // An immediate new attempt binds and completes.
  ASSERT_TRUE(open().ok);
  EXPECT_EQ(status_line(curl(callback_url("code=again&nonce=" + kNonce))), "HTTP/1.1 200 OK");
}

TEST_F(SignIn, OneAttemptAtATime) {
  ASSERT_TRUE(open().ok);
  // Refused while the first attempt runs, without disturbing it: the callback below still
  // completes that one.
  auto second = open();
  EXPECT_EQ(second.error, "A sign-in is already in progress.");
  EXPECT_EQ(status_line(curl(callback_url("code=first&nonce=" + kNonce))), "HTTP/1.1 200 OK");
  ASSERT_TRUE(wait_idle());
  ASSERT_TRUE(open().ok);
  // The attempt just opened is live, so its fields are read under the lock.
  std::lock_guard lock(oauth.active_mutex);
  EXPECT_EQ(oauth.active->generation, 2u) << "the refused attempt used up a number";
}

TEST_F(SignIn, AFailedBindOrBrowserEndsTheAttemptAndSaysWhy) {
  // The test takes the port itself to make the bind fail. The descriptor comes back bare, so it
  // must be closed by hand before the second half can bind.
  auto taken = bind_callback_listener(port);
  ASSERT_TRUE(taken);
  auto answer = open();
  EXPECT_EQ(answer.error, "Could not start the sign-in callback. Check the local port.");
  EXPECT_TRUE(idle());
  ::close(*taken);

  // This detail stays out of the answer, which is a fixed text in the chosen language.
  browser_failure = "xdg-open: no handler";
  language = UiLanguage::Spanish;
  answer = open();
  EXPECT_EQ(answer.error, "No se pudo abrir el acceso en el navegador.");
  EXPECT_TRUE(idle());
  // The listener is bound before the browser is asked, so a browser failure has to undo the bind
  // or the next attempt would find its port taken.
  auto rebound = bind_callback_listener(port);
  EXPECT_TRUE(rebound) << "the listener of the failed attempt let the port go";
  if (rebound) ::close(*rebound);

  // Each failure leaves an event and then a report with the same reason.
  EXPECT_EQ(telemetry_seen(), (std::vector<std::string>{"event oauth_step reason=bind_failed",
                                                         "report oauth_failed area=auth reason=bind_failed",
                                                         "event oauth_step reason=browser_failed",
                                                         "report oauth_failed area=auth reason=browser_failed"}));
}

TEST_F(SignIn, RefusedLinksChangeNothing) {
  nlohmann::json not_text = 5;
  EXPECT_EQ(oauth_open(oauth, &not_text).error, "Invalid sign-in link.");
  EXPECT_EQ(oauth_open(oauth, nullptr).error, "Invalid sign-in link.");
  // The right length, but six of its hex digits are upper case.
  nlohmann::json wrong = link("ABCDEF0123456789abcdef0123456789");
  EXPECT_EQ(oauth_open(oauth, &wrong).error, "Invalid sign-in link.");
  // With no provider configured there is nothing to compare the link with, so even a good link is
  // refused.
  oauth.host.provider_base = [] { return std::optional<std::string>(); };
  EXPECT_EQ(open().error, "Invalid sign-in link.");
  // Links are checked before an attempt gets its number, so a refused one leaves the counter at
  // zero and opens no browser.
  EXPECT_EQ(oauth.next_generation.load(), 0u);
  EXPECT_TRUE(opened.empty());
}

TEST_F(SignIn, AResultWithoutAMainWindowIsReportedButNotKept) {
  ASSERT_TRUE(open().ok);
  // The window goes away after the attempt has started, so its absence must be noticed when the
  // result is delivered.
  main_window = false;
  // The browser still hears success, since its callback was valid; that the result has nowhere to
  // go is not its concern.
  EXPECT_EQ(status_line(curl(callback_url("code=x&nonce=" + kNonce))), "HTTP/1.1 200 OK");
  ASSERT_TRUE(wait_idle());
  EXPECT_TRUE(events().empty());
  // Dropped for good: a window opened later will not find this result waiting.
  EXPECT_TRUE(oauth_pending(oauth).value.is_null());
  EXPECT_EQ(telemetry_seen(), (std::vector<std::string>{"event oauth_step reason=success"}));
}

TEST_F(SignIn, ANewAttemptForgetsAnUnacknowledgedResult) {
  ASSERT_TRUE(open().ok);
  curl(callback_url("code=x&nonce=" + kNonce));
  ASSERT_TRUE(wait_idle());
  // Makes sure that there is a result to forget; without this the last check could pass for the
  // wrong reason.
  ASSERT_FALSE(oauth_pending(oauth).value.is_null());
  ASSERT_TRUE(open().ok);
  // Opening clears the old result straight away, so the page cannot mistake it for the outcome of
  // the new attempt.
  EXPECT_TRUE(oauth_pending(oauth).value.is_null());
}

}  // namespace
}  // namespace vh
