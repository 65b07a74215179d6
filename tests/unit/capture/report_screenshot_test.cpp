/*
 * Checks the screenshot command, which asks the web view for a picture of limited width and
 * answers it as a base64 data URL. The request is made on the main thread, so tests run its loop
 * while they wait. With `hold` set the fake keeps the callback in `held`, and the test decides
 * when, or whether, the picture arrives. The calling page is checked before the picture is asked
 * for and again when it comes, and fake timers bring on the time limit.
 */
#include "capture/report_screenshot.hpp"

#include <gtest/gtest.h>

#include "capture/base64.hpp"
#include "capture/platform_wait.hpp"
#include "capture_fixture.hpp"
#include "support/wait.hpp"

namespace vh {
namespace {

class ReportScreenshot : public test::CaptureFixture {
 protected:
  ReportScreenshot() {
    install_report_screenshot_command(*dispatcher, [this] { return service_running.load(); });
  }
  CommandResult take() { return call_and_wait("report_screenshot")->result; }
  // Runs the main thread's queue until the fake holds a snapshot request.
  bool wait_until_held() {
    // `held` is empty until the fake has stored a callback, so its truth value tells that the
    // request has arrived.
    return test::wait_until([&] { return static_cast<bool>(snapshots.held); }, [&] { loop.run_pending(); });
  }
};

TEST_F(ReportScreenshot, AnswersThePngAsADataUrlTakenAtTheRulesWidth) {
  // The width is in points: 1400 x 880 at scale 2 is limited by its height, 900 / 1760 * 1400 =
  // 715.9, so 716. At scale 1 the same view fits and keeps its 1400.
  struct Case {
    platform::WebViewGeometry view;
    int width;
  } cases[] = {{{1400, 880, 2}, 716}, {{600, 400, 1}, 600}, {{600, 400, 2}, 600}, {{1400, 880, 1}, 1400}};
  // The length is given because the data contains a zero byte, which would otherwise cut it short.
  const std::string png("\x89PNG\r\n\x1a\n\x00\xff", 10);
  snapshots.result = platform::SnapshotPng{png};
  for (const auto& c : cases) {
    snapshots.view = c.view;
    auto answer = take();
    ASSERT_TRUE(answer.ok) << answer.error;
    EXPECT_EQ(answer.value, "data:image/png;base64," + base64_encode(png));
    EXPECT_EQ(snapshots.widths.back(), c.width);
  }
  EXPECT_EQ(snapshots.widths.size(), 4u);
}

TEST_F(ReportScreenshot, PicturesOverFiveMebibytesEmptyOrFailedAreRefused) {
  struct Case {
    platform::SnapshotResult result;
    const char* error;  // empty: answered
  } cases[] = {
      {platform::SnapshotPng{std::string(kMaxScreenshotBytes, 'p')}, ""},
      {platform::SnapshotPng{std::string(kMaxScreenshotBytes + 1, 'p')}, "The screenshot exceeds 5 MB."},
      {platform::SnapshotPng{""}, "Could not capture the screen."},
      {platform::SnapshotFailure{"WebKit said no"}, "Could not capture the screen."},
  };
  for (const auto& c : cases) {
    snapshots.result = c.result;
    auto answer = take();
    // The first character is zero for an empty string, which marks the case that must succeed.
    if (*c.error) {
      EXPECT_EQ(answer.error, c.error);
    } else {
      ASSERT_TRUE(answer.ok);
      // 22 is the length of "data:image/png;base64,", and the rest is four characters for every
      // three bytes begun. The limit applies to the picture, not to the longer text.
      EXPECT_EQ(answer.value.get_ref<const std::string&>().size(), 22 + 4 * ((kMaxScreenshotBytes + 2) / 3));
    }
  }
  // The failed result of the last case is still set, so this checks its translation.
  shell.set_ui_language("es");
  EXPECT_EQ(take().error, "No se pudo capturar la pantalla.");
  snapshots.result = platform::SnapshotPng{std::string(kMaxScreenshotBytes + 1, 'p')};
  EXPECT_EQ(take().error, "La captura supera los 5 MB.");
}

TEST_F(ReportScreenshot, APageThatLeftTheServiceWhileThePictureWasTakenGetsNoPicture) {
  snapshots.hold = true;
  auto answer = call("report_screenshot");
  ASSERT_TRUE(wait_until_held());
  // The page moves away between the request and the picture. The picture itself is good, yet it
  // must not reach a page that is no longer allowed.
  windows.navigate("main", "http://127.0.0.1:18788/");
  snapshots.held(platform::SnapshotPng{"png"});
  ASSERT_TRUE(wait(answer));
  EXPECT_EQ(answer->result.error, "Unauthorized origin.");
}

TEST_F(ReportScreenshot, NoMainWindowOrAPictureThatNeverComes) {
  windows.close("main");
  EXPECT_EQ(take().error, "Unauthorized origin.");
  // With no window the command is refused before a snapshot is asked for.
  EXPECT_TRUE(snapshots.widths.empty());

  open("main", test::kMainUrl);
  // WebKit drops the request without answering: the slot goes away unused.
  snapshots.hold = true;
  auto dropped = call("report_screenshot");
  ASSERT_TRUE(wait_until_held());
  // The timers do not move in this test, so the answer can only come from the slot being
  // destroyed, not from the time limit.
  snapshots.held = nullptr;
  ASSERT_TRUE(wait(dropped));
  EXPECT_EQ(dropped->result.error, "Could not capture the screen.");
}

TEST_F(ReportScreenshot, AWaitThatRunsOutFailsAndALateAnswerIsDiscarded) {
  snapshots.hold = true;
  auto answer = call("report_screenshot");
  ASSERT_TRUE(wait_until_held());
  // One millisecond short of the limit the call must still be waiting; the next millisecond ends
  // it.
  timers.advance(kPlatformWaitLimit - std::chrono::milliseconds(1));
  loop.run_pending();
  EXPECT_FALSE(answer->done);
  timers.advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(wait(answer));
  EXPECT_EQ(answer->result.error, "Could not capture the screen.");
  snapshots.held(platform::SnapshotPng{"late"});  // nobody waits any more; nothing breaks
  loop.run_pending();
  // The late picture must not answer the call a second time.
  EXPECT_EQ(answer->times, 1);
}

TEST_F(ReportScreenshot, PicturesBeingTakenHoldNoTaskThread) {
  // More pictures under way than the task pool has threads; another task still answers.
  snapshots.hold = true;
  std::vector<std::shared_ptr<test::Answer>> pictures;
  for (int i = 0; i < 6; ++i) pictures.push_back(call("report_screenshot"));
  // The fake notes a width for each request, so six widths mean that all six pictures are under
  // way.
  test::wait_until([&] { return snapshots.widths.size() >= pictures.size(); }, [&] { loop.run_pending(); });
  ASSERT_EQ(snapshots.widths.size(), pictures.size());
  dispatcher->set_handler("billing_open", [](const CommandRequest&) { return CommandResult::success("opened"); });
  EXPECT_EQ(call_and_wait("billing_open")->result.value, "opened");
  for (auto& picture : pictures) EXPECT_FALSE(picture->done);
  // One step of the clock ends all the waits, since each had begun before it.
  timers.advance(kPlatformWaitLimit);
  for (auto& picture : pictures) {
    ASSERT_TRUE(wait(picture));
    EXPECT_EQ(picture->result.error, "Could not capture the screen.");
  }
}

// A picture, a failure and a timeout can compete for one slot, so whatever comes after the first
// is ignored, even a good picture after a failure.
TEST(SnapshotSlotTest, OnlyTheFirstDeliveryIsPassedOn) {
  std::vector<std::string> seen;
  SnapshotSlot slot([&](platform::SnapshotResult r) {
    seen.push_back(std::holds_alternative<platform::SnapshotPng>(r) ? std::get<platform::SnapshotPng>(r).bytes
                                                                    : std::get<platform::SnapshotFailure>(r).text);
  });
  slot.deliver(platform::SnapshotFailure{"first"});
  slot.deliver(platform::SnapshotPng{"second"});
  EXPECT_EQ(seen, std::vector<std::string>{"first"});
}

TEST_F(ReportScreenshot, TheRequestRefusesToRunOffTheMainThread) {
  std::optional<std::string> failure;
  auto slot = std::make_shared<SnapshotSlot>([&](platform::SnapshotResult r) {
    if (auto* f = std::get_if<platform::SnapshotFailure>(&r)) failure = f->text;
  });
  // The thread is joined before `failure` is read, so the variable needs no lock. The refusal
  // arrives through the slot, like any other failure, and the web view is not touched.
  std::thread([slot] { request_webview_snapshot(slot); }).join();
  EXPECT_EQ(failure, "not on main thread");
  EXPECT_TRUE(snapshots.widths.empty());
}

}  // namespace
}  // namespace vh
