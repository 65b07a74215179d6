/*
 * Drives read_backend_output over a plain pipe, so that the test decides which bytes arrive, in
 * what pieces, and when the stream ends. The reader runs on its own thread and reports through a
 * shared ReadinessSignal, on which the tests wait. A separate test sorts raw wait statuses into
 * clean, error and signal exits.
 */
#include "backend/output_reader.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "backend/runtime.hpp"
#include "demo_service_fixture.hpp"

namespace vh {
namespace {

using namespace std::chrono_literals;

// Runs the reader over a pipe the test writes to, with no service in the runtime.
struct PipeReader {
  Runtime runtime;
  test::RecordedTelemetry telemetry;
  std::shared_ptr<ReadinessSignal> readiness = std::make_shared<ReadinessSignal>();
  UniqueFd write_end;
  // Declared last, so it is destroyed first: it requests a stop and joins while the runtime and
  // telemetry that the reader points to still exist.
  std::jthread thread;

  explicit PipeReader(std::uint16_t port) {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    write_end.reset(fds[1]);
    OutputReaderJob job{UniqueFd(fds[0]), readiness, 4242, port, &runtime, telemetry.hooks()};
    thread = std::jthread([job = std::move(job)](std::stop_token stop) mutable { read_backend_output(stop, std::move(job)); });
  }
  void write(std::string_view bytes) { ASSERT_EQ(::write(write_end.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }
};

TEST(OutputReader, SignalsEachAnnouncementAndReadsOnPastBrokenLines) {
  PipeReader reader(18787);
  reader.write("starting\n\xC3\x28 not utf-8\r\n");
  reader.write("Control server on http://127.0.0.1:18");
  // The announcement has been cut after "18" and no line feed has come, so nothing may be
  // signalled yet.
  EXPECT_EQ(reader.readiness->wait_for(50ms), ReadinessSignal::Outcome::TimedOut);
  reader.write("787\r\nnoise\nControl server on http://127.0.0.1:018787");
  EXPECT_EQ(reader.readiness->wait_for(test::kPatience), ReadinessSignal::Outcome::Signalled);
  reader.write_end.reset();  // the last line ends with the stream
  EXPECT_EQ(reader.readiness->wait_for(test::kPatience), ReadinessSignal::Outcome::Signalled);
  EXPECT_EQ(reader.readiness->wait_for(test::kPatience), ReadinessSignal::Outcome::Closed);
  reader.thread.join();
  EXPECT_TRUE(reader.telemetry.snapshot().empty()) << "no service of this reader in the runtime";
}

// The write end stays open, so the stream never ends and only the stop request can lead to Closed.
TEST(OutputReader, StopRequestEndsAReaderWhoseOutputNeverEnds) {
  PipeReader reader(18787);
  reader.thread.request_stop();
  EXPECT_EQ(reader.readiness->wait_for(test::kPatience), ReadinessSignal::Outcome::Closed);
}

// A raw status holds the exit code in its second byte and the signal in its low seven bits: 1 << 8
// is exit code 1, while a bare SIGKILL is a death by signal.
TEST(ExitClassification, RawStatuses) {
  EXPECT_EQ(classify_exit(0), ExitReason::Clean);
  EXPECT_EQ(classify_exit(1 << 8), ExitReason::Error);
  EXPECT_EQ(classify_exit(SIGKILL), ExitReason::Signal);
  EXPECT_EQ(classify_exit(SIGSEGV | 0x80), ExitReason::Signal);  // with a core dump
}

}  // namespace
}  // namespace vh
