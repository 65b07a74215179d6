/*
 * Runs the clip commands against the capture fakes and checks their answers, the files left in the
 * clips folder and the shared `Clip` state. A start empties the folder, names a new file and hands
 * it to the recorder; a stop turns the file into base64 and a cancel drops it, and either way the
 * file goes. The `Clip` is one object for the whole test process, so each test depends on the
 * fixture cancelling whatever the one before left running. The folder cleanup and the base64
 * encoder are tested directly at the end.
 */
#include "capture/clip_commands.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "capture/base64.hpp"
#include "capture_fixture.hpp"
#include "core/uuid.hpp"
#include "support/lock_waiters.hpp"
#include "support/wait.hpp"

namespace vh {
namespace {

namespace fs = std::filesystem;
using test::is_null_success;

class ClipCommands : public test::CaptureFixture {
 protected:
  ClipCommands() {
    // Only the path is set here. Nothing is created, so a start has to make the folder and its
    // parents itself.
    clips = data.path() / "cache" / "org.example" / "clips";
    // The folder is asked for through a callback, not fixed at installation, so a test can move it
    // or take it away later. An empty optional stands for having no cache folder.
    install_clip_commands(*dispatcher, [this]() -> std::optional<fs::path> { return clips_available ? std::optional(clips) : std::nullopt; });
  }

  // With the error code, a missing folder gives an empty list instead of an exception, so an empty
  // result means either no files or no folder.
  std::vector<std::string> files_in_clips() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(clips, ec)) names.push_back(entry.path().filename().string());
    return names;
  }

  CommandResult run(const std::string& command, const std::string& label = "main") {
    return call_and_wait(command, nullptr, label)->result;
  }

  fs::path clips;
  bool clips_available = true;
};

TEST_F(ClipCommands, ARecordingIsHandedOverAsBase64AndItsFileRemoved) {
  fs::create_directories(clips);
  // This file must be gone after the start; the folder listing further down would show it
  // otherwise.
  std::ofstream(clips / "left-over.mp4") << "old";
  EXPECT_TRUE(is_null_success(run("clip_start")));

  ASSERT_EQ(recorder.starts.size(), 1u);
  const auto& start = recorder.starts[0];
  EXPECT_TRUE(recorder.looked_up_on_main);
  EXPECT_EQ(recorder.window_lookups, std::vector<std::string>{"main"});
  EXPECT_EQ(start.window.native_id, 0x3a00007u);
  // A window of 1400 x 880 points doubles to 2800 x 1760 pixels. Fitting 1760 into 900 scales the
  // width to 1431.8, which rounds to 1432.
  EXPECT_EQ(start.encoding.width, 1432u);
  EXPECT_EQ(start.encoding.height, 900u);
  EXPECT_EQ(start.encoding.max_frame_rate, 30);
  EXPECT_EQ(start.encoding.average_bitrate, 1'500'000);
  EXPECT_EQ(start.encoding.max_keyframe_interval, 60);
  EXPECT_EQ(start.path.parent_path(), clips);
  const std::string name = start.path.filename().string();
  // 36 characters of UUID text plus the 4 of ".mp4". Index 14 is the UUID's version digit, and 4
  // means a random one.
  ASSERT_EQ(name.size(), 40u);
  EXPECT_TRUE(is_uuid_text(name.substr(0, 36))) << name;
  EXPECT_EQ(name.substr(14, 1), "4");
  EXPECT_EQ(name.substr(36), ".mp4");
  // The folder was emptied and made again, private to the user.
  EXPECT_EQ(files_in_clips(), std::vector<std::string>{name});
  // The mask leaves out the file type bits, so only the permissions are compared.
  struct stat st {};
  ASSERT_EQ(::stat(clips.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // The length is given because the first byte is zero, and a plain literal would end there.
  recorder.finished_bytes = std::string("\x00\x01\xfe\xff mp4", 8);
  auto stopped = run("clip_stop");
  ASSERT_TRUE(stopped.ok) << stopped.error;
  // Eight bytes make two full groups of three, "AAH+" and "/yBt", and two bytes over, "cDQ=" with
  // one padding sign.
  EXPECT_EQ(stopped.value, (nlohmann::json{{"bytes", "AAH+/yBtcDQ="}, {"type", "video/mp4"}}));
  EXPECT_EQ(stopped.value.dump(), R"({"bytes":"AAH+/yBtcDQ=","type":"video/mp4"})");
  EXPECT_EQ(recorder.stops, 1);
  EXPECT_EQ(recorder.finishes, 1);
  EXPECT_TRUE(files_in_clips().empty());
  EXPECT_FALSE(clip.recording);
  // The first stop took the recording out of the state, so a second one has nothing to stop.
  EXPECT_EQ(run("clip_stop").error, "No recording is in progress.");
}

// The refusal must come before any side effect: no folder emptied, no recorder started, none
// dropped. The final stop shows that the first recording is still usable.
TEST_F(ClipCommands, ASecondStartAnswersBusyAndLeavesTheRunningRecordingAlone) {
  ASSERT_TRUE(is_null_success(run("clip_start")));
  const fs::path running = recorder.starts.at(0).path;
  std::ofstream(clips / "marker") << "x";  // emptying the folder would remove it

  EXPECT_EQ(run("clip_start").error, "A recording is already in progress.");
  // The message is chosen when the command answers, so a language change between two calls shows
  // in the second.
  shell.set_ui_language("es");
  EXPECT_EQ(run("clip_start").error, "Ya hay una grabación en curso.");
  EXPECT_EQ(recorder.starts.size(), 1u);
  EXPECT_TRUE(fs::exists(running));
  EXPECT_TRUE(fs::exists(clips / "marker"));
  EXPECT_EQ(recorder.drops, 0);

  EXPECT_TRUE(run("clip_stop").ok);
}

TEST_F(ClipCommands, CancelDropsTheRecordingAndDeletesItsFile) {
  // A cancel with no recording is a success, so a caller need not know whether one is running.
  EXPECT_TRUE(is_null_success(run("clip_cancel")));  // nothing to cancel
  ASSERT_TRUE(is_null_success(run("clip_start")));
  EXPECT_TRUE(is_null_success(run("clip_cancel")));
  // A cancelled recording is dropped and never finished, since nobody will read the video.
  EXPECT_EQ(recorder.drops, 1);
  EXPECT_EQ(recorder.finishes, 0);
  EXPECT_TRUE(files_in_clips().empty());
  EXPECT_FALSE(clip.recording);
  EXPECT_EQ(run("clip_stop").error, "No recording is in progress.");
  shell.set_ui_language("es");
  EXPECT_EQ(run("clip_stop").error, "No hay ninguna grabación en curso.");
}

// Each case starts a good recording and breaks it only afterwards, so the failure belongs to the
// stop. The caller gets one general message while the detail goes to standard error, with "unknown
// error" in place of an empty text.
TEST_F(ClipCommands, AFailedStopDeletesTheFileAndSaysWhyOnStandardError) {
  struct Case {
    const char* name;
    std::function<void(test::FakeScreenRecorder&)> arrange;
    const char* stderr_line;
  } cases[] = {
      {"no frame", [](auto& r) { r.frames = false; }, "[clip] no frames were recorded\n"},
      {"capture stop", [](auto& r) { r.fail_stop = "stream gone"; }, "[clip] capture failed: stream gone\n"},
      {"finish", [](auto& r) { r.fail_finish = "muxer stalled"; }, "[clip] video writer failed: muxer stalled\n"},
      {"finish without text", [](auto& r) { r.fail_finish = ""; }, "[clip] video writer failed: unknown error\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one recorder, so the faults of the previous round are cleared before the
    // next start.
    recorder.frames = true;
    recorder.fail_stop.reset();
    recorder.fail_finish.reset();
    ASSERT_TRUE(is_null_success(run("clip_start")));
    c.arrange(recorder);
    testing::internal::CaptureStderr();
    auto stopped = run("clip_stop");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.stderr_line);
    EXPECT_EQ(stopped.error, "Could not prepare the video.");
    EXPECT_TRUE(files_in_clips().empty());
    EXPECT_FALSE(clip.recording);
  }
  // The last case's failing finish is still set, so this stop fails as well and gives the
  // translated message.
  shell.set_ui_language("es");
  ASSERT_TRUE(is_null_success(run("clip_start")));
  testing::internal::CaptureStderr();
  EXPECT_EQ(run("clip_stop").error, "No se pudo preparar el video.");
  testing::internal::GetCapturedStderr();
}

// The cap itself is allowed and one byte more is refused. An empty file is refused too, but with
// the general message, because it is not a matter of size.
TEST_F(ClipCommands, TheSizeCapIsTwentyFiveMebibytesAndNoFileIsLeftEitherWay) {
  struct Case {
    std::size_t size;
    bool handed_over;
  } cases[] = {{kMaxClipBytes, true}, {kMaxClipBytes + 1, false}, {0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    recorder.finished_bytes.assign(c.size, 'v');
    ASSERT_TRUE(is_null_success(run("clip_start")));
    auto stopped = run("clip_stop");
    if (c.handed_over) {
      ASSERT_TRUE(stopped.ok) << stopped.error;
      // Base64 writes four characters for every three bytes begun: 8 bytes give 4 * (10 / 3) = 12
      // with integer division.
      EXPECT_EQ(stopped.value["bytes"].get_ref<const std::string&>().size(), 4 * ((c.size + 2) / 3));
    } else {
      EXPECT_EQ(stopped.error, c.size ? "The video exceeded 25 MB. Record a shorter clip." : "Could not prepare the video.");
    }
    EXPECT_TRUE(files_in_clips().empty());
  }
}

// Each case breaks one thing a start needs. The second uses 0x1'0000'0000, one more than 32 bits
// can hold, which must be refused rather than cut down to 0. Only the recorder's own errors are
// written to standard error.
TEST_F(ClipCommands, AStartThatCannotRecordAnswersSoAndLeavesNothing) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    const char* stderr_text;
  } cases[] = {
      {"no main window", [this] { recorder.window.reset(); }, ""},
      {"window number out of range", [this] { recorder.window->native_id = 0x1'0000'0000ull; }, ""},
      {"no cache folder", [this] { clips_available = false; }, ""},
      {"clips folder blocked",
       [this] {
         // A plain file takes the folder's place and `clips` then points below it, so no folder
         // can be made there.
         fs::create_directories(clips.parent_path());
         std::ofstream(clips) << "a file in the folder's place";
         clips = clips / "inner";
       },
       ""},
      {"recorder failed",
       [this] { recorder.fail_start = platform::ClipRecorderError{platform::ClipRecorderError::Kind::WindowNotFound, {}}; },
       "[clip] window not found\n"},
      {"capture failed",
       [this] { recorder.fail_start = platform::ClipRecorderError{platform::ClipRecorderError::Kind::Capture, "BadWindow"}; },
       "[clip] capture failed: BadWindow\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    testing::internal::CaptureStderr();
    EXPECT_EQ(run("clip_start").error, "Could not record the window.");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.stderr_text);
    EXPECT_FALSE(clip.recording);
    EXPECT_TRUE(files_in_clips().empty());
    // Everything a case may have changed is put back, since all cases share the fixture. Removing
    // the cache tree also clears the blocking file, which lies at the restored path.
    recorder.window = platform::CaptureWindow{0x3a00007, 1400, 880};
    recorder.fail_start.reset();
    clips_available = true;
    clips = data.path() / "cache" / "org.example" / "clips";
    fs::remove_all(data.path() / "cache");
  }
}

TEST_F(ClipCommands, OnlyTheMainWindowMayRecord) {
  EXPECT_EQ(run("clip_start", "overlay").error, "Unauthorized origin.");
  // The label alone is not enough: the page shown is checked too, so `main` itself is refused once
  // it has moved elsewhere.
  windows.navigate("main", "http://127.0.0.1:18787.evil/");
  EXPECT_EQ(run("clip_start").error, "Unauthorized origin.");
  EXPECT_TRUE(recorder.starts.empty());
}

TEST_F(ClipCommands, TheExitPathDropsARecordingUnlessACommandHoldsTheLock) {
  ASSERT_TRUE(is_null_success(run("clip_start")));
  const fs::path running = recorder.starts.at(0).path;
  {
    // The lock is held here and the exit path runs on another thread, because a thread must not
    // try a plain mutex it already holds. If the exit path waited for the lock, the join would
    // never return.
    std::lock_guard busy(clip.mutex);  // as a clip command under way would
    std::thread exit_path([this] { drop_clip_at_exit(clip); });
    exit_path.join();  // returns without waiting for the lock
  }
  EXPECT_TRUE(clip.recording);
  EXPECT_TRUE(fs::exists(running));

  // With the lock free the same call does drop the recording and delete its file.
  drop_clip_at_exit(clip);
  EXPECT_FALSE(clip.recording);
  EXPECT_EQ(recorder.drops, 1);
  EXPECT_FALSE(fs::exists(running));
}

TEST_F(ClipCommands, AStopDuringAStartWaitsAndStopsTheNewRecording) {
  std::atomic<bool> in_start{false}, release{false};
  // The hook keeps the start inside the recorder, with the clip lock held, until the test lets it
  // go.
  recorder.during_start = [&] {
    in_start = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  auto started = call("clip_start");
  // The main loop is run while waiting because the start looks up its window on the main thread.
  ASSERT_TRUE(test::wait_until([&] { return in_start.load(); }, [&] { loop.run_pending(); }));
  auto stopped = call("clip_stop");
  // A stop that failed to wait would set `done`, which ends this wait at once and lets the next
  // check report it.
  ASSERT_TRUE(test::wait_until([&] { return test::a_thread_waits_on(&clip.mutex) || stopped->done; },
                               [&] { loop.run_pending(); }));
  EXPECT_FALSE(stopped->done);  // waiting for the start to let go of the lock
  release = true;
  ASSERT_TRUE(wait(started));
  ASSERT_TRUE(wait(stopped));
  EXPECT_TRUE(is_null_success(started->result));
  EXPECT_TRUE(stopped->result.ok) << stopped->result.error;
  EXPECT_TRUE(files_in_clips().empty());
}

// The whole tree goes, not just finished videos: a nested folder and a partial file are removed as
// well.
TEST(LeftoverClips, AreRemovedWithTheirFolder) {
  test::TempDir dir;
  const auto clips = dir.path() / "clips";
  fs::create_directories(clips / "nested");
  std::ofstream(clips / "0b7c.mp4") << "x";
  std::ofstream(clips / "0b7c.mp4.part") << "x";
  remove_leftover_clips(clips);
  EXPECT_FALSE(fs::exists(clips));
  remove_leftover_clips(std::nullopt);  // no cache folder: nothing to do
}

TEST(Base64, StandardAlphabetWithPadding) {
  EXPECT_EQ(base64_encode(""), "");
  EXPECT_EQ(base64_encode("f"), "Zg==");
  EXPECT_EQ(base64_encode("fo"), "Zm8=");
  EXPECT_EQ(base64_encode("foo"), "Zm9v");
  // These three bytes split into the six-bit values 62, 63, 62, 63, the two places where the
  // standard alphabet has "+" and "/".
  EXPECT_EQ(base64_encode(std::string("\xfb\xff\xbf", 3)), "+/+/");
}

}  // namespace
}  // namespace vh
