#include "capture/report_screenshot.hpp"

#include <gtest/gtest.h>

#include "capture/base64.hpp"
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
};

TEST_F(ReportScreenshot, AnswersThePngAsADataUrlTakenAtTheRulesWidth) {
  struct Case {
    platform::WebViewGeometry view;
    int width;
  } cases[] = {{{1400, 880, 2}, 716}, {{600, 400, 1}, 600}, {{600, 400, 2}, 600}, {{1400, 880, 1}, 1400}};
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
    if (*c.error) {
      EXPECT_EQ(answer.error, c.error);
    } else {
      ASSERT_TRUE(answer.ok);
      EXPECT_EQ(answer.value.get_ref<const std::string&>().size(), 22 + 4 * ((kMaxScreenshotBytes + 2) / 3));
    }
  }
  shell.set_ui_language("es");
  EXPECT_EQ(take().error, "No se pudo capturar la pantalla.");
  snapshots.result = platform::SnapshotPng{std::string(kMaxScreenshotBytes + 1, 'p')};
  EXPECT_EQ(take().error, "La captura supera los 5 MB.");
}

TEST_F(ReportScreenshot, APageThatLeftTheServiceWhileThePictureWasTakenGetsNoPicture) {
  snapshots.hold = true;
  auto answer = call("report_screenshot");
  ASSERT_TRUE(test::wait_until([&] { return snapshots.held; }, [&] { loop.run_pending(); }));
  windows.navigate("main", "http://127.0.0.1:18788/");
  snapshots.held(platform::SnapshotPng{"png"});
  ASSERT_TRUE(wait(answer));
  EXPECT_EQ(answer->result.error, "Unauthorized origin.");
}

TEST_F(ReportScreenshot, NoMainWindowOrAPictureThatNeverComes) {
  windows.close("main");
  EXPECT_EQ(take_report_screenshot("main", UiLanguage::English, [] { return true; }, std::chrono::seconds(5)).error,
            "Unauthorized origin.");
  EXPECT_TRUE(snapshots.widths.empty());

  open("main", test::kMainUrl);
  // WebKit drops the request without answering: the slot goes away unused.
  snapshots.hold = true;
  auto dropped = call("report_screenshot");
  ASSERT_TRUE(test::wait_until([&] { return snapshots.held; }, [&] { loop.run_pending(); }));
  snapshots.held = nullptr;
  ASSERT_TRUE(wait(dropped));
  EXPECT_EQ(dropped->result.error, "Could not capture the screen.");
}

TEST_F(ReportScreenshot, AWaitThatRunsOutFailsAndALateAnswerIsDiscarded) {
  snapshots.hold = true;
  CommandResult answer;
  std::atomic<bool> done{false};
  std::thread task([&] {
    answer = take_report_screenshot("main", UiLanguage::English, [] { return true; }, std::chrono::milliseconds(200));
    done = true;
  });
  // The main-thread steps, the origin check after the wait included.
  test::wait_until([&] { return done.load(); }, [&] { loop.run_pending(); });
  task.join();
  EXPECT_EQ(answer.error, "Could not capture the screen.");
  ASSERT_TRUE(snapshots.held);
  snapshots.held(platform::SnapshotPng{"late"});  // nobody waits any more; nothing breaks
}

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
  std::thread([slot] { request_webview_snapshot(slot); }).join();
  EXPECT_EQ(failure, "not on main thread");
  EXPECT_TRUE(snapshots.widths.empty());
}

}  // namespace
}  // namespace vh
