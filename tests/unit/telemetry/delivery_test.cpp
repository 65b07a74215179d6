// Deliveries end to end: the real client against loopback HTTPS sinks.
#include <gtest/gtest.h>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <chrono>
#include <future>

#include "telemetry/analytics.hpp"
#include "telemetry/consent_commands.hpp"
#include "telemetry/error_reports.hpp"
#include "telemetry/telemetry.hpp"
#include "telemetry/telemetry_records.hpp"
#include "unit/telemetry/https_sink.hpp"

namespace vh {
namespace {

using namespace std::chrono_literals;
using test::HttpsSink;
using test::SinkRequest;

constexpr const char* kId = "0f8fad5b-d9cb-469f-a165-70867728950e";
// Captures and error reports often go to one sink, and tests tell them apart by these path
// prefixes. The shorter "/api/" is used where no error report of any kind may arrive.
constexpr const char* kCapturePath = "/i/v0/e/";
constexpr const char* kEnvelopePath = "/api/42/envelope/";

struct Target {
  std::string posthog_host;
  std::string dsn;
  std::string posthog_key = "phc_test";
};

// Points analytics and error reports at the same sink. Tests that need to watch them apart replace
// posthog_host afterwards.
Target targets_on(const HttpsSink& sink) {
  return {sink.base_url(), "https://pub@127.0.0.1:" + std::to_string(sink.port()) + "/42"};
}

nlohmann::json body_json(const SinkRequest& r) { return nlohmann::json::parse(r.body); }

// The event inside an error-report envelope, read with the error service's own SDK.
nlohmann::json envelope_event(const SinkRequest& r) {
  auto parsed = test::parse_envelope_externally(r.body);
  return parsed["items"].at(0)["json"];
}

// The longest flush_telemetry waits for deliveries still running.
constexpr std::chrono::seconds kFlushLimit{2};

// Each test gets its own folder and pool. Most tests join the pool before reading the sink's log,
// because the join returns only after the queued deliveries have run.
struct DeliveryFixture : ::testing::Test {
  test::TempDir dir;
  asio::thread_pool pool{4};

  std::shared_ptr<Telemetry> make(const Target& target, TelemetryConsent consent = {true, true, kId, std::nullopt},
                                  const std::string& app_version = "1.2.3", bool created = false) {
    return make_on(pool.get_executor(), target, std::move(consent), app_version, created);
  }

  // Takes the executor as a parameter, so that a test can run deliveries on a gated pool or on one
  // of its own. The DSN is set twice, as text and as the target derived from it, so both must come
  // from the same string.
  std::shared_ptr<Telemetry> make_on(asio::any_io_executor executor, const Target& target, TelemetryConsent consent,
                                     const std::string& app_version = "1.2.3", bool created = false) {
    TelemetryInit init;
    init.consent_path = dir.path() / kConsentFileName;
    init.settings.posthog_key = target.posthog_key;
    init.settings.posthog_host = target.posthog_host;
    init.settings.sentry_dsn = target.dsn;
    init.settings.crash_target = derive_crash_target(target.dsn);
    init.app_version = app_version;
    init.environment = "production";
    init.consent = {std::move(consent), true, created};
    init.executor = std::move(executor);
    init.http.ca_file = test::test_certificates().ca_cert.string();
    return std::make_shared<Telemetry>(std::move(init));
  }
};

// Holds the only thread of a pool until released, so that deliveries queue up behind it.
struct GatedPool {
  // The pool must be declared before the gate. If a test ends early without a release, the gate is
  // destroyed first; a promise destroyed unfulfilled makes its future ready, the waiting task
  // returns, and the pool's destructor can then join its thread. In the other order that join
  // would hang.
  asio::thread_pool pool{1};
  std::promise<void> gate;
  // Posting the wait here puts it ahead of any delivery, since a test can hand out the executor
  // only once the constructor is done. With one thread, nothing behind it can start.
  GatedPool() {
    asio::post(pool, [f = gate.get_future().share()] { f.wait(); });
  }
  // May be called once: a second set_value on the same promise throws. After the join, whatever
  // was still going to be sent has been sent, so the log is final.
  void release_and_join() {
    gate.set_value();
    pool.join();
  }
};

TEST_F(DeliveryFixture, CaptureReachesTheSinkInTheCaptureFormat) {
  HttpsSink sink;
  auto t = make(targets_on(sink));
  // Feeds the property filter pairs that must not get through: "Reason" and "email" are not
  // accepted names, and "not-determined" has a hyphen in its value. Of the two "action" pairs the
  // later one wins, so the body carries "stop".
  capture_event(*t, "tray_action",
                {{"action", "start"}, {"Reason", "x"}, {"stage", "not-determined"}, {"outcome", "overlay"},
                 {"action", "stop"}, {"email", "someone"}});
  pool.join();
  auto captures = sink.requests_to(kCapturePath);
  ASSERT_EQ(captures.size(), 1u);
  const auto& r = captures[0];
  EXPECT_EQ(r.path, kCapturePath);
  EXPECT_EQ(r.headers.value("content-type", ""), "application/json");
  // Re-writing the parsed body sorts every object and drops all spaces: an equal
  // text means the body was already compact with keys in byte order at every level.
  EXPECT_EQ(r.body, compact_json(body_json(r)));
  EXPECT_EQ(body_json(r), nlohmann::json::parse(std::string(R"({"api_key":"phc_test","distinct_id":")") + kId +
                                                R"(","event":"tray_action","properties":{"$geoip_disable":true,)"
                                                R"("$process_person_profile":false,"action":"stop",)"
                                                R"("app_version":"1.2.3","area":"desktop",)"
                                                R"("environment":"production","outcome":"overlay","platform":"darwin"}})"));
  EXPECT_TRUE(sink.requests_to("/api/").empty());
}

// Each case lacks one thing: usage consent, then the anonymous id, then the analytics key.
TEST_F(DeliveryFixture, NothingIsSentWithoutConsentIdOrKey) {
  HttpsSink sink;
  struct Case {
    TelemetryConsent consent;
    std::string key;
  } cases[] = {
      {{false, false, kId, std::nullopt}, "phc_test"},
      {{true, true, "", std::nullopt}, "phc_test"},
      {{true, false, kId, std::nullopt}, ""},
  };
  // Keeps the instances alive past the join, so that an empty log cannot be owed to one of them
  // being destroyed early.
  std::vector<std::shared_ptr<Telemetry>> made;
  for (const auto& c : cases) {
    auto target = targets_on(sink);
    target.posthog_key = c.key;
    auto t = make(target, c.consent);
    capture_event(*t, "app_ready");
    // The second case has errors consent on, so a report there is not covered by this test and is
    // skipped. Only the first and third cases make one, and consent must stop it.
    if (!c.consent.errors) report_error_event(*t, "update_failed", {{"area", "updates"}});
    EXPECT_EQ(t->pending_count(), 0u);
    made.push_back(t);
  }
  pool.join();
  EXPECT_TRUE(sink.requests().empty());
}

// Two sinks keep the channels apart: analytics points at a plain HTTP server, error reports at a
// TLS one. The empty plain log shows that the host was refused before a request went out, which is
// why the reason is "config" and not "network".
TEST_F(DeliveryFixture, PlainHttpAnalyticsHostRecordsAConfigFailure) {
  HttpsSink errors;
  HttpsSink plain({}, /*tls=*/false);
  auto target = targets_on(errors);
  target.posthog_host = plain.base_url();
  auto t = make(target);
  capture_event(*t, "app_ready");
  pool.join();
  EXPECT_TRUE(plain.requests().empty());
  auto reports = errors.requests_to(kEnvelopePath);
  ASSERT_EQ(reports.size(), 1u);
  auto event = envelope_event(reports[0]);
  EXPECT_EQ(event["message"], "vh_analytics_delivery_failed");
  EXPECT_EQ(event["tags"], (nlohmann::json{{"area", "desktop"}, {"reason", "config"}}));
  EXPECT_TRUE(errors.requests_to(kCapturePath).empty());
}

TEST_F(DeliveryFixture, ServerErrorIsReportedOnceAndNeverRetried) {
  // Both endpoints fail: the capture gives one "http" report, whose own failure gives nothing.
  HttpsSink sink({std::string(kCapturePath) + "=500", "/api/=500"});
  auto t = make(targets_on(sink));
  capture_event(*t, "app_ready");
  ASSERT_TRUE(sink.wait_for(kEnvelopePath, 1));
  pool.join();
  // One capture in the log shows that the 500 answer was not retried.
  EXPECT_EQ(sink.requests_to(kCapturePath).size(), 1u);
  auto reports = sink.requests_to(kEnvelopePath);
  ASSERT_EQ(reports.size(), 1u);
  auto event = envelope_event(reports[0]);
  EXPECT_EQ(event["message"], "vh_analytics_delivery_failed");
  EXPECT_EQ(event["tags"], (nlohmann::json{{"area", "desktop"}, {"reason", "http"}}));
}

// The first host speaks plain HTTP behind an https address, so the TLS handshake cannot succeed.
// The second answers properly over TLS but redirects to http. Both must end as "network", and the
// plain sink must not log a request from either.
TEST_F(DeliveryFixture, TransportFailuresAndRedirectsToPlainHttpAreNetworkFailures) {
  HttpsSink errors;
  HttpsSink plain({}, /*tls=*/false);
  HttpsSink redirecting({std::string(kCapturePath) + "=redirect:" + plain.base_url() + kCapturePath});
  struct Case {
    const char* what;
    std::string host;
  } cases[] = {
      {"TLS refused by a plain server", "https://127.0.0.1:" + std::to_string(plain.port())},
      {"redirect to http", redirecting.base_url()},
  };
  for (const auto& c : cases) {
    // A joined pool runs no further work, so each case needs its own in order to join inside the
    // loop.
    asio::thread_pool own(2);
    auto target = targets_on(errors);
    target.posthog_host = c.host;
    auto t = make_on(own.get_executor(), target, {true, true, kId, std::nullopt});
    // The error sink is shared by both cases and its log keeps growing, from 0 to 1 to 2 reports.
    // Each case therefore compares with the count before it and reads the last entry.
    const auto before = errors.requests_to(kEnvelopePath).size();
    capture_event(*t, "app_ready");
    own.join();
    auto reports = errors.requests_to(kEnvelopePath);
    ASSERT_EQ(reports.size(), before + 1) << c.what;
    EXPECT_EQ(envelope_event(reports.back())["tags"], (nlohmann::json{{"area", "desktop"}, {"reason", "network"}}))
        << c.what;
  }
  EXPECT_TRUE(plain.requests().empty());
}

// The final sink is also the error target, so a redirect treated as a failure would show up there
// under "/api/".
TEST_F(DeliveryFixture, RedirectsToHttpsAreFollowed) {
  HttpsSink final_sink;
  HttpsSink redirecting({std::string(kCapturePath) + "=redirect:" + final_sink.base_url() + kCapturePath});
  auto target = targets_on(final_sink);
  target.posthog_host = redirecting.base_url();
  auto t = make(target);
  capture_event(*t, "app_ready");
  pool.join();
  auto arrived = final_sink.requests_to(kCapturePath);
  ASSERT_EQ(arrived.size(), 1u);
  EXPECT_EQ(body_json(arrived[0])["event"], "app_ready");
  EXPECT_TRUE(final_sink.requests_to("/api/").empty());
}

TEST_F(DeliveryFixture, WithdrawnConsentStopsQueuedDeliveries) {
  HttpsSink sink;
  GatedPool gated;
  auto t = make_on(gated.pool.get_executor(), targets_on(sink), {true, true, kId, std::nullopt});
  capture_event(*t, "app_ready");
  capture_event(*t, "overlay_opened");
  report_error_event(*t, "update_failed", {{"area", "updates"}});
  EXPECT_EQ(t->pending_count(), 3u);
  // The gate is still closed, so none of the three deliveries has begun. The pending count must
  // drop from 3 to 0 at the withdrawal itself, not later when the pool reaches them.
  ASSERT_TRUE(telemetry_set_consent(*t, {{"usage", false}, {"errors", false}}, UiLanguage::English).ok);
  EXPECT_EQ(t->pending_count(), 0u);
  gated.release_and_join();
  EXPECT_TRUE(sink.requests().empty());
}

// Both captures wait behind the gate, with the account change between them. The first was made
// under the old identity and must be dropped. The second must arrive with the id that the consent
// snapshot now holds, so the check compares with the snapshot and not with kId.
TEST_F(DeliveryFixture, AnAccountChangeStopsCapturesMadeUnderTheOldIdentity) {
  HttpsSink sink;
  GatedPool gated;
  auto t = make_on(gated.pool.get_executor(), targets_on(sink), {true, false, kId, std::nullopt});
  capture_event(*t, "app_ready");
  ASSERT_FALSE(bind_telemetry_account(*t, std::string("7d444840-9dc0-11d1-b245-5ffdce74fad2")));
  capture_event(*t, "overlay_opened");
  gated.release_and_join();
  auto captures = sink.requests_to(kCapturePath);
  ASSERT_EQ(captures.size(), 1u);
  EXPECT_EQ(body_json(captures[0])["event"], "overlay_opened");
  EXPECT_EQ(body_json(captures[0])["distinct_id"], t->snapshot_consent().anonymousId);
}

// The counterpart of the full withdrawal: usage stays on and the id is unchanged, so a consent
// change alone must not discard the waiting capture.
TEST_F(DeliveryFixture, TurningErrorsOffUnderTheSameIdKeepsQueuedCaptures) {
  HttpsSink sink;
  GatedPool gated;
  auto t = make_on(gated.pool.get_executor(), targets_on(sink), {true, true, kId, std::nullopt});
  capture_event(*t, "app_ready");
  report_error_event(*t, "update_failed", {{"area", "updates"}});
  ASSERT_TRUE(telemetry_set_consent(*t, {{"usage", true}, {"errors", false}}, UiLanguage::English).ok);
  gated.release_and_join();
  EXPECT_EQ(sink.requests_to(kCapturePath).size(), 1u);
  // The queued report finds the errors consent off when its turn comes.
  EXPECT_TRUE(sink.requests_to("/api/").empty());
}

TEST_F(DeliveryFixture, WithdrawnConsentEndsARequestInFlightAtOnceAndReportsNothing) {
  HttpsSink sink({std::string(kCapturePath) + "=hang"});
  auto t = make(targets_on(sink));
  // Taken before the capture, so the measured time can only be longer than the request's real one.
  // A result below the client's limit then proves that the limit did not end the request.
  const auto sent = std::chrono::steady_clock::now();
  capture_event(*t, "app_ready");
  // The request must have reached the sink before consent is withdrawn; otherwise this would only
  // test the dropping of a queued delivery.
  ASSERT_TRUE(sink.wait_for(kCapturePath, 1));
  // Errors stay on, so a failure report would show up if the stop produced one.
  ASSERT_TRUE(telemetry_set_consent(*t, {{"usage", false}, {"errors", true}}, UiLanguage::English).ok);
  pool.join();
  // Left alone, the request would hold its worker until the client's own limit
  // ran out, counted from a moment after `sent`.
  EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(HttpClientSettings{}.timeout_ms));
  EXPECT_TRUE(sink.requests_to("/api/").empty());
}

TEST_F(DeliveryFixture, FlushWaitsForPendingDeliveriesAtMostTwoSeconds) {
  HttpsSink sink({std::string(kCapturePath) + "=hang"});
  auto t = make(targets_on(sink));
  auto start = std::chrono::steady_clock::now();
  flush_telemetry(*t);
  EXPECT_LT(std::chrono::steady_clock::now() - start, kFlushLimit) << "nothing pending, yet it waited it out";

  capture_event(*t, "app_ready");
  ASSERT_TRUE(sink.wait_for(kCapturePath, 1));
  start = std::chrono::steady_clock::now();
  flush_telemetry(*t);
  const auto waited = std::chrono::steady_clock::now() - start;
  // The bounds surround the two-second limit: 100 ms of slack below for timer differences, and 1.5
  // s above for a busy machine.
  EXPECT_GE(waited, 1900ms);
  EXPECT_LT(waited, 3500ms);
  // Withdrawing consent ends the hanging request. Without this the fixture's pool would have to
  // wait for the client's own timeout when it is destroyed.
  ASSERT_TRUE(telemetry_set_consent(*t, {{"usage", false}, {"errors", false}}, UiLanguage::English).ok);
}

TEST_F(DeliveryFixture, EnvelopesRoundTripThroughTheSdkParserWithANonAsciiRelease) {
  HttpsSink sink;
  // The literal is split after \xb1 because a hex escape takes in every hex digit that follows,
  // and the "a" of "and" is one.
  const std::string release = "0.3.3-\xc3\xb1" "and\xc3\xba-\xe6\x97\xa5";  // "0.3.3-ñandú-日"
  auto t = make(targets_on(sink), {false, true, kId, std::nullopt}, release);
  report_error_event(*t, "backend_exited", {{"reason", "signal"}, {"area", "backend"}});
  pool.join();
  auto reports = sink.requests_to(kEnvelopePath);
  ASSERT_EQ(reports.size(), 1u);
  const auto& r = reports[0];
  EXPECT_EQ(r.headers.value("content-type", ""), "application/x-sentry-envelope");
  EXPECT_EQ(r.headers.value("x-sentry-auth", ""),
            "Sentry sentry_version=7, sentry_key=pub, sentry_client=vocalith-desktop/" + release);

  auto parsed = test::parse_envelope_externally(r.body);
  // The envelope is three lines: envelope header, item header, event. The inner find locates the
  // first newline, the outer one the second, and the text after that is the event. Its trailing
  // newline is whitespace to the JSON parser.
  const auto sent_event = nlohmann::json::parse(r.body.substr(r.body.find('\n', r.body.find('\n') + 1) + 1));
  EXPECT_EQ(parsed["headers"], (nlohmann::json{{"dsn", targets_on(sink).dsn}, {"event_id", sent_event["event_id"]}}));
  ASSERT_EQ(parsed["items"].size(), 1u);
  EXPECT_EQ(parsed["items"][0]["headers"]["type"], "event");
  EXPECT_EQ(parsed["items"][0]["json"], sent_event);
  EXPECT_EQ(parsed["items"][0]["json"]["release"], release);
  EXPECT_EQ(parsed["items"][0]["json"]["message"], "vh_backend_exited");
  EXPECT_EQ(parsed["items"][0]["json"]["tags"], (nlohmann::json{{"area", "backend"}, {"reason", "signal"}}));
}

TEST_F(DeliveryFixture, RecordHelpersSendWhatEachSubsystemRecords) {
  HttpsSink sink;
  auto t = make(targets_on(sink), {true, true, kId, std::nullopt}, "1.2.3", /*created=*/true);
  record_first_launch(*t);
  record_first_launch(*t);  // once per run
  record_app_ready(*t);
  record_startup_failed(*t, "python");
  record_backend_spawn_failed(*t);
  record_backend_exited(*t, "clean");
  // Both exits are captured, but only the "signal" one also becomes an error report; "clean"
  // appears in the captures alone. Billing behaves the same way with "rejected" and "opened".
  record_backend_exited(*t, "signal");
  EXPECT_TRUE(telemetry_overlay_error(*t).ok);
  report_billing_open(*t, "opened");
  report_billing_open(*t, "rejected");
  pool.join();

  // Four pool threads deliver in no fixed order, so the lines are compared as multisets. Unlike
  // sets, these would still reveal a duplicate, such as a second first_launch.
  std::multiset<std::string> captures, reports;
  for (const auto& r : sink.requests_to(kCapturePath)) {
    auto body = body_json(r);
    auto props = body["properties"];
    std::string line = body["event"].get<std::string>();
    // The key order is fixed here so that each line has one spelling. For the reports below, the
    // JSON object already iterates its tags in sorted order.
    for (const char* key : {"area", "stage", "reason"})
      if (props.contains(key)) line += std::string(" ") + key + "=" + props[key].get<std::string>();
    captures.insert(line);
  }
  for (const auto& r : sink.requests_to(kEnvelopePath)) {
    auto event = envelope_event(r);
    std::string line = event["message"].get<std::string>();
    for (const auto& [key, value] : event["tags"].items()) line += " " + key + "=" + value.get<std::string>();
    reports.insert(line);
  }
  EXPECT_EQ(captures, (std::multiset<std::string>{
                          "first_launch area=desktop",
                          "app_ready area=desktop",
                          "app_startup_failed area=desktop stage=python",
                          "backend_exited area=desktop reason=clean",
                          "backend_exited area=desktop reason=signal",
                          "billing_opened area=desktop reason=opened",
                          "billing_opened area=desktop reason=rejected",
                      }));
  EXPECT_EQ(reports, (std::multiset<std::string>{
                         "vh_startup_failed area=desktop stage=python",
                         "vh_backend_spawn_failed area=backend",
                         "vh_backend_exited area=backend reason=signal",
                         "vh_overlay_script_error area=overlay",
                         "vh_billing_open_failed area=billing reason=rejected",
                     }));
}

}  // namespace
}  // namespace vh
