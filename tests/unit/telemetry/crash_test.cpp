// The crash path of a real program: a helper that fails on purpose.
#include <gtest/gtest.h>
#include <signal.h>

#include "support/temp_dir.hpp"
#include "unit/telemetry/https_sink.hpp"

namespace vh {
namespace {

// Held by value, so the result outlives the sink and the temporary folder, which are both
// destroyed when run_helper returns.
struct CrashRun {
  test::ProcessResult process;
  std::vector<test::SinkRequest> reports;
};

// Builds the DSN around the sink's own port, so the helper's reports land on loopback. The
// arguments must keep the order that the helper's main reads them in: mode, data folder, DSN, CA
// file. With any other count the helper exits with 2 before it does anything.
CrashRun run_helper(const std::string& mode) {
  test::HttpsSink sink;
  test::TempDir data;
  const std::string dsn = "https://pub@127.0.0.1:" + std::to_string(sink.port()) + "/42";
  CrashRun run;
  run.process = test::run_process(
      {VH_CRASH_HELPER, mode, data.path().string(), dsn, test::test_certificates().ca_cert.string()});
  // The failing thread waited for the report, and the sink records a request
  // before answering it, so everything sent is in the log by now.
  run.reports = sink.requests_to("/api/42/envelope/");
  return run;
}

// EXPECT lets the test go on after a wrong count, while at() throws on a missing key or index. A
// malformed event therefore ends the test with an exception instead of an out-of-range read.
nlohmann::json only_frame(const nlohmann::json& event) {
  const auto& values = event.at("exception").at("values");
  EXPECT_EQ(values.size(), 1u);
  const auto& frames = values.at(0).at("stacktrace").at("frames");
  EXPECT_EQ(frames.size(), 1u);
  EXPECT_EQ(values.at(0).at("type"), "Error");
  EXPECT_EQ(values.at(0).at("value"), "Unhandled desktop panic");
  return frames.at(0);
}

TEST(CrashReport, FatalErrorSendsOneEnvelopeThenChainsToThePreviousHandler) {
  auto run = run_helper("fatal");
  EXPECT_EQ(run.process.term_signal, SIGABRT);
  // The helper prints __LINE__ + 2 from its printf line; fflush follows on the next line and
  // vh::fatal on the one after, so the number is the line of the fatal call. Adding a line between
  // them in the helper breaks this match.
  const int line = std::stoi(run.process.out);
  const std::string location_suffix = "crash_helper.cpp:" + std::to_string(line) + ":";
  const auto message_at = run.process.err.find("thread 'main' panicked at ");
  ASSERT_NE(message_at, std::string::npos) << run.process.err;
  EXPECT_NE(run.process.err.find(location_suffix, message_at), std::string::npos) << run.process.err;
  EXPECT_NE(run.process.err.find(":\ndeliberate failure for the crash report\n"), std::string::npos);
  const auto chained_at = run.process.err.find("previous handler ran");
  ASSERT_NE(chained_at, std::string::npos);
  EXPECT_GT(chained_at, message_at);

  ASSERT_EQ(run.reports.size(), 1u);
  auto parsed = test::parse_envelope_externally(run.reports[0].body);
  const auto& event = parsed["items"].at(0)["json"];
  EXPECT_EQ(event["message"], "vh_main_exception");
  EXPECT_EQ(event["tags"], nlohmann::json::object());
  EXPECT_EQ(event["release"], "1.0.0");
  auto frame = only_frame(event);
  EXPECT_EQ(frame["filename"], "crash_helper.cpp");  // the base name only, never the folder
  EXPECT_EQ(frame["lineno"], line);
  EXPECT_GT(frame["colno"].get<int>(), 0);
  EXPECT_EQ(frame["function"], "unknown");
}

TEST(CrashReport, UncaughtExceptionOnAWorkerIsReportedWithoutALocation) {
  auto run = run_helper("uncaught");
  EXPECT_EQ(run.process.term_signal, SIGABRT);
  EXPECT_NE(run.process.err.find("uncaught exception: boom from a worker"), std::string::npos) << run.process.err;
  EXPECT_NE(run.process.err.find("previous handler ran"), std::string::npos);
  ASSERT_EQ(run.reports.size(), 1u);
  auto frame = only_frame(test::parse_envelope_externally(run.reports[0].body)["items"].at(0)["json"]);
  EXPECT_EQ(frame["filename"], "unknown");
  EXPECT_EQ(frame["lineno"], 0);
}

TEST(CrashReport, AFailureTheProgramSurvivesIsReportedAndTheProgramGoesOn) {
  auto run = run_helper("recovered");
  EXPECT_EQ(run.process.term_signal, 0);
  EXPECT_EQ(run.process.exit_code, 0);
  EXPECT_EQ(run.process.out, "went on\n");
  ASSERT_EQ(run.reports.size(), 1u);
  const auto event = test::parse_envelope_externally(run.reports[0].body)["items"].at(0)["json"];
  EXPECT_EQ(event["message"], "vh_main_exception");
  EXPECT_EQ(only_frame(event)["filename"], "unknown");
}

// The helper saves a consent file with errors off before it creates its telemetry. The message and
// the previous handler's output must still appear, so consent cuts off the sending and nothing
// else.
TEST(CrashReport, ErrorsConsentOffWritesTheMessageAndSendsNothing) {
  auto run = run_helper("errors_off");
  EXPECT_EQ(run.process.term_signal, SIGABRT);
  EXPECT_NE(run.process.err.find("deliberate failure for the crash report"), std::string::npos);
  EXPECT_NE(run.process.err.find("previous handler ran"), std::string::npos);
  EXPECT_TRUE(run.reports.empty());
}

}  // namespace
}  // namespace vh
