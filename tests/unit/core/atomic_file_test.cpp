/*
 * Checks what write_file_atomically leaves on disk: the content, mode 0600, and a folder with no
 * extra entry. Each test works in a TempDir of its own and looks at the result through read and
 * mode_of rather than through the writer. An empty error code means success, so ASSERT_FALSE and
 * EXPECT_FALSE on the result stand for a write that worked. One test depends on folder
 * permissions, which root passes by; it starts the test program again as another user and judges
 * that process by its exit status and output.
 */
#include "core/atomic_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"

namespace vh {
namespace {

// A file that cannot be opened gives an empty string, the same as an empty file; the racing test
// below counts on this.
std::string read(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The mask 07777 drops the file type bits but keeps set-user-id, set-group-id and sticky, so a
// comparison with 0600 also fails if one of those is set.
mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_mode & 07777;
}

// Reads until read returns 0, which for a pipe happens once every write end is closed, or until it
// fails. An open write end kept by the caller would make this wait for ever.
std::string read_all(int fd) {
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
  return out;
}

// Runs the current test again in a process of the unprivileged user nobody
// (setpriv), in a temporary folder of its own, and fails unless it ran and passed.
void run_this_test_as_nobody() {
  const passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  test::TempDir temp;
  // The folder was made by root, so it must change hands before the other user can create files in
  // it.
  ASSERT_EQ(::chown(temp.path().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  const auto* info = testing::UnitTest::GetInstance()->current_test_info();
  const std::string name = std::string(info->test_suite_name()) + "." + info->name();
  // The link /proc/self/exe is resolved here, in this process; followed after the launch it would
  // name setpriv or env instead of the test program.
  const std::vector<std::string> argv = {"setpriv",
                                         "--reuid=" + std::to_string(nobody->pw_uid),
                                         "--regid=" + std::to_string(nobody->pw_gid),
                                         "--clear-groups",
                                         "--",
                                         "env",
                                         "TMPDIR=" + temp.path().string(),
                                         std::filesystem::read_symlink("/proc/self/exe").string(),
                                         "--gtest_filter=" + name};
  // These pointers reach into the strings of argv, which must stay unchanged until the spawn is
  // done. The list ends with a null pointer, as exec requires.
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  int out[2];
  // O_CLOEXEC closes the child's two original descriptors at exec. The copies made by dup2 on 1
  // and 2 do not carry the flag, so they stay open as its output.
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, "setpriv", &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  // The output is read before waitpid: a child that filled the pipe with no reader would block and
  // never exit. It works only because the parent's own write end is closed first.
  const std::string output = spawned == 0 ? read_all(out[0]) : "";
  ::close(out[0]);
  ASSERT_EQ(spawned, 0) << "setpriv could not be run";
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  // Status 0 is not enough, since a filter that matches no test, or a skipped test, also exits
  // with 0. The OK line proves that this test ran.
  EXPECT_NE(output.find("[       OK ] " + name), std::string::npos) << "it did not run as nobody:\n" << output;
}

}  // namespace

TEST(AtomicWrite, ReplacesTheFileWithMode0600AndLeavesNoTemporary) {
  test::TempDir dir;
  auto target = dir.path() / "telemetry.json";
  std::ofstream(target) << "old";
  ::chmod(target.c_str(), 0644);
  ASSERT_FALSE(write_file_atomically(target, "new content"));
  EXPECT_EQ(read(target), "new content");
  EXPECT_EQ(mode_of(target), 0600u);
  // One entry in the folder means the target alone; a temporary left behind would make it two.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// The second process has a user id other than 0, so it passes the first branch and does not start
// a third.
TEST(AtomicWrite, AFolderThatCannotBeFlushedStillMeansWritten) {
  // Folder permissions do not bind root (as CI runs): there this test runs again as nobody.
  if (::geteuid() == 0) return run_this_test_as_nobody();
  // A folder that can be written and searched but not opened for reading.
  test::TempDir dir;
  const auto folder = dir.path() / "write-only";
  std::filesystem::create_directory(folder);
  ::chmod(folder.c_str(), 0300);
  testing::internal::CaptureStderr();
  const auto ec = write_file_atomically(folder / "telemetry.json", "new");
  const std::string log = testing::internal::GetCapturedStderr();
  ::chmod(folder.c_str(), 0700);
  // The folder's read permission is needed only to open it for the flush, so the new content is
  // already in place and the failure is logged, not returned.
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_EQ(read(folder / "telemetry.json"), "new");
  EXPECT_NE(log.find("[desktop] could not flush the folder"), std::string::npos) << log;
}

TEST(AtomicWrite, MissingFolderFailsAndCreatesNothing) {
  test::TempDir dir;
  auto ec = write_file_atomically(dir.path() / "no" / "file.json", "x");
  EXPECT_TRUE(ec);
  // An error alone would not show whether the parent folder had been created on the way.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "no"));
}

TEST(AtomicWrite, FailedRenameKeepsTheTargetAndRemovesTheTemporary) {
  test::TempDir dir;
  auto target = dir.path() / "taken";
  // A file cannot be renamed onto a folder, so the write gets as far as its last step and fails
  // there.
  std::filesystem::create_directory(target);
  std::ofstream(target / "inside") << "x";
  EXPECT_TRUE(write_file_atomically(target, "data"));
  EXPECT_TRUE(std::filesystem::is_directory(target));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(AtomicWrite, StaleTemporaryNeverDecidesTheMode) {
  test::TempDir dir;
  auto target = dir.path() / "ui-language.json";
  // The leftover has the target's name plus .tmp and is open to everyone. Reusing it with its mode
  // would give the target 0666.
  std::ofstream(dir.path() / "ui-language.json.tmp") << "stale";
  ::chmod((dir.path() / "ui-language.json.tmp").c_str(), 0666);
  ASSERT_FALSE(write_file_atomically(target, "\"es\""));
  EXPECT_EQ(mode_of(target), 0600u);
}

TEST(AtomicWrite, RacingWritersNeverLeaveAMixedFile) {
  test::TempDir dir;
  auto target = dir.path() / "auth.v2.enc";
  // Both texts have the same length and hold one letter each, so any blend of the two differs from
  // both.
  const std::string a(64 * 1024, 'a'), b(64 * 1024, 'b');
  std::vector<std::jthread> writers;
  for (int w = 0; w < 4; ++w)
    writers.emplace_back([&, w] {
      for (int i = 0; i < 50; ++i) ASSERT_FALSE(write_file_atomically(target, w % 2 ? a : b));
    });
  std::jthread reader([&] {
    for (int i = 0; i < 200; ++i) {
      auto content = read(target);
      // Until the first write lands there is no target and read gives an empty string, so empty
      // content is passed over.
      if (!content.empty()) {
        ASSERT_TRUE(content == a || content == b);
      }
    }
  });
  // Destroying a jthread joins it, so all 200 writes are over before the final content is read.
  writers.clear();
  reader.join();
  auto final_content = read(target);
  EXPECT_TRUE(final_content == a || final_content == b);
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

}  // namespace vh
