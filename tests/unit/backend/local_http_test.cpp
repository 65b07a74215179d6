/*
 * Checks the exact bytes the local HTTP client sends, how it reads raw response text, and what it
 * makes of time limits, oversized answers and a port with no listener. Most requests travel over
 * real loopback sockets to a LoopbackServer, which gives one canned answer and records what
 * arrived for the test to compare. Building a request and parsing a response are also tested as
 * plain text, without a socket. The last tests go one level up, to the instance probe and to the
 * calls that take port and token from a Shell and a Runtime.
 */
#include "backend/local_http.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "backend/runtime.hpp"
#include "core/shell_state.hpp"
#include "demo_service_fixture.hpp"
#include "support/wait.hpp"
#include "unit/backend/loopback_server.hpp"

namespace vh {
namespace {

using namespace std::chrono_literals;
using test::LoopbackServer;

// The head carries no Content-Length, so only the closing of the connection marks the end of the
// body. The same answer therefore succeeds when the server closes and fails when it keeps the
// connection open.
const std::string kOk = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n{\"ok\":true}";

TEST(LocalRequestBytes, WithoutBodyThreeHeadersAndNoLength) {
  LoopbackServer server({kOk});
  const auto response = send_local_request(server.port(), "tok", "GET", "/api/status", std::nullopt, 2s);
  ASSERT_TRUE(response);
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0], "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                                      "\r\nX-VH-Token: tok\r\nConnection: close\r\n\r\n");
}

TEST(LocalRequestBytes, BodyIsCompactJsonWithItsTwoHeaders) {
  LoopbackServer server({kOk});
  const nlohmann::json body = {{"metadata", {{"translationEnabled", true}, {"note", "añ \"q\""}}}};
  ASSERT_TRUE(send_local_request(server.port(), "", "POST", "/api/sessions", body, 2s));
  // The JSON library sorts object keys, so "note" comes before "translationEnabled" although the
  // test adds them the other way round. The length is counted in bytes, not characters: "ñ" counts
  // as two.
  const std::string payload = R"({"metadata":{"note":"añ \"q\"","translationEnabled":true}})";
  EXPECT_EQ(server.requests().at(0), "POST /api/sessions HTTP/1.1\r\nHost: 127.0.0.1:" +
                                         std::to_string(server.port()) +
                                         "\r\nX-VH-Token: \r\nConnection: close\r\n"
                                         "Content-Type: application/json\r\nContent-Length: " +
                                         std::to_string(payload.size()) + "\r\n\r\n" + payload);
}

// A JSON null inside the optional differs from std::nullopt. It is sent as the four bytes "null"
// with both content headers, while std::nullopt sends neither headers nor body.
TEST(LocalRequestBytes, NullBodyIsStillABody) {
  EXPECT_EQ(build_local_request(80, "t", "POST", "/x", nlohmann::json(nullptr)),
            "POST /x HTTP/1.1\r\nHost: 127.0.0.1:80\r\nX-VH-Token: t\r\nConnection: close\r\n"
            "Content-Type: application/json\r\nContent-Length: 4\r\n\r\nnull");
}

struct ResponseCase {
  // Becomes the suffix of the generated test name, so it must be unique in the table and use only
  // letters, digits and underscores.
  std::string name;
  std::string raw;
  std::optional<std::uint16_t> status;  // empty: the request fails
  nlohmann::json body;
};

class ResponseParsing : public ::testing::TestWithParam<ResponseCase> {};

TEST_P(ResponseParsing, StatusFromTheSecondWordAndBodyAsJsonOrNull) {
  const auto& c = GetParam();
  const auto parsed = parse_local_response(c.raw);
  ASSERT_EQ(parsed.has_value(), c.status.has_value());
  // An expected failure ends here, as there is no parsed value to look into; the body given in
  // such a row is not compared.
  if (!parsed) return;
  EXPECT_EQ(parsed->status, *c.status);
  EXPECT_EQ(parsed->body, c.body);
}

// Two kinds of defect are kept apart. A body that is not exactly one JSON value only turns into
// null and the status survives: "{} {}" and the undecoded chunk framing both give 200 with null. A
// missing blank line, a status that is no number or a body that is not UTF-8 fails the whole
// response. The status may have a plus sign or leading zeros, so "+409" is 409 and "00200" is 200,
// but 65536 is one more than 16 bits can hold.
INSTANTIATE_TEST_SUITE_P(
    Table, ResponseParsing,
    ::testing::Values(
        ResponseCase{"json", "HTTP/1.1 201 Created\r\nX: y\r\n\r\n {\"id\":\"a\"}\n", 201, {{"id", "a"}}},
        ResponseCase{"empty204", "HTTP/1.1 204 No Content\r\n\r\n", 204, nullptr},
        ResponseCase{"notJson", "HTTP/1.1 500 Oops\r\n\r\n<html>", 500, nullptr},
        ResponseCase{"trailingGarbage", "HTTP/1.1 200 OK\r\n\r\n{} {}", 200, nullptr},
        ResponseCase{"chunkedIsNotDecoded", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n",
                     200, nullptr},
        ResponseCase{"plusStatus", "HTTP/1.1 +409 Conflict\r\n\r\n[1]", 409, {1}},
        ResponseCase{"leadingZeros", "HTTP/1.0 00200\r\n\r\ntrue", 200, true},
        ResponseCase{"tabSeparated", "HTTP/1.1\t200\r\n\r\n", 200, nullptr},
        ResponseCase{"onlyVersion", "HTTP/1.1\r\n\r\n{}", std::nullopt, nullptr},
        ResponseCase{"versionThenHeader", "HTTP/1.1\r\nServer: x\r\n\r\n{}", std::nullopt, nullptr},
        ResponseCase{"nonNumeric", "HTTP/1.1 OK\r\n\r\n{}", std::nullopt, nullptr},
        ResponseCase{"tooLarge", "HTTP/1.1 65536 X\r\n\r\n", std::nullopt, nullptr},
        ResponseCase{"noSeparator", "HTTP/1.1 200 OK\r\n{}", std::nullopt, nullptr},
        ResponseCase{"bareLf", "HTTP/1.1 200 OK\n\n{}", std::nullopt, nullptr},
        ResponseCase{"notUtf8Body", "HTTP/1.1 200 OK\r\n\r\n\"\xFF\"", std::nullopt, nullptr},
        ResponseCase{"empty", "", std::nullopt, nullptr}),
    [](const auto& case_info) { return case_info.param.name; });

TEST(LocalRequest, AnAnswerOnAConnectionKeptOpenFailsAtTheLimit) {
  // Stored last by the client thread. Once the test reads true here, the plain variables answered
  // and took are complete and can be read without a lock.
  std::atomic<bool> done{false};
  // Starts as true, so the check below passes only if the call really returned and reported a
  // failure.
  bool answered = true;
  std::chrono::steady_clock::duration took{};
  std::jthread client;  // declared first, so that the server goes first and lets a stuck request go
  LoopbackServer server({kOk, /*keep_open=*/true});
  client = std::jthread([&] {
    const auto began = std::chrono::steady_clock::now();
    answered = send_local_request(server.port(), "t", "GET", "/", std::nullopt, 400ms).has_value();
    took = std::chrono::steady_clock::now() - began;
    done = true;
  });
  ASSERT_TRUE(test::wait_until([&] { return done.load(); })) << "the request waited past its limit for the close";
  EXPECT_FALSE(answered);
  // Shows that the call used up its limit instead of failing early; the 20 ms below 400 ms are
  // tolerance.
  EXPECT_GE(took, 380ms);
}

TEST(LocalRequest, ResponsesAboveTheCapFail) {
  std::string big = "HTTP/1.1 200 OK\r\n\r\n\"";
  // With its two quotes the body alone is kMaxResponseBytes + 2 bytes, so it exceeds the cap
  // whether or not the head is counted.
  big.append(kMaxResponseBytes, 'a');
  big.append("\"");
  LoopbackServer server({big});
  EXPECT_FALSE(send_local_request(server.port(), "t", "GET", "/", std::nullopt, 5s));
}

TEST(LocalRequest, NothingListeningFails) {
  EXPECT_FALSE(send_local_request(test::free_loopback_port(), "t", "GET", "/", std::nullopt, 1s));
}

TEST(LocalRequest, ProbeNeedsStatus200AndTheSameInstance) {
  {
    LoopbackServer server({"HTTP/1.1 200 OK\r\n\r\n{\"instance\":\"abc\",\"active\":false}"});
    EXPECT_TRUE(probe_local_service(server.port(), "t", "abc"));
    EXPECT_FALSE(probe_local_service(server.port(), "t", "abd"));
  }
  {
    LoopbackServer server({"HTTP/1.1 503 Busy\r\n\r\n{\"instance\":\"abc\"}"});
    EXPECT_FALSE(probe_local_service(server.port(), "t", "abc"));
  }
  {
    // A null instance must not pass for an empty string, or it would match the empty instance
    // expected here.
    LoopbackServer server({"HTTP/1.1 200 OK\r\n\r\n{\"instance\":null}"});
    EXPECT_FALSE(probe_local_service(server.port(), "t", ""));
  }
}

TEST(LocalRequest, ServiceRequestsCarryTheCurrentTokenAndPort) {
  LoopbackServer server({"HTTP/1.1 200 OK\r\n\r\n{\"id\":\"m1\"}"});
  Shell shell;
  shell.service_port = server.port();
  Runtime runtime;
  // Before the first start the header is sent with an empty value.
  ASSERT_TRUE(request_local_service(shell, runtime, "GET", "/api/status", std::nullopt, 2s));
  {
    // The token changes between two requests on the same Runtime, which shows that it is read for
    // each request and not remembered from the first. Access to it goes through token_mutex.
    std::lock_guard lock(runtime.token_mutex);
    runtime.token = "second";
  }
  const auto stopped = stop_current_session(shell, runtime);
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->body["id"], "m1");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  // The line breaks on both sides pin the whole header, so a token of any length would make the
  // search fail.
  EXPECT_NE(requests[0].find("\r\nX-VH-Token: \r\n"), std::string::npos);
  EXPECT_TRUE(requests[1].starts_with("POST /api/sessions/current/stop HTTP/1.1\r\n"));
  EXPECT_NE(requests[1].find("\r\nX-VH-Token: second\r\n"), std::string::npos);

  const auto credential = local_credential(runtime);
  EXPECT_TRUE(credential.ok);
  EXPECT_EQ(credential.value, "second");
  EXPECT_EQ(format_ui_origin(shell), "http://127.0.0.1:" + std::to_string(server.port()));
}

}  // namespace
}  // namespace vh
