#include "core/atomic_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"

namespace vh {
namespace {

std::string read(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_mode & 07777;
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
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(AtomicWrite, AFolderThatCannotBeFlushedStillMeansWritten) {
  // A folder that can be written and searched but not opened for reading.
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not hold for root";
  test::TempDir dir;
  const auto folder = dir.path() / "write-only";
  std::filesystem::create_directory(folder);
  ::chmod(folder.c_str(), 0300);
  testing::internal::CaptureStderr();
  const auto ec = write_file_atomically(folder / "telemetry.json", "new");
  const std::string log = testing::internal::GetCapturedStderr();
  ::chmod(folder.c_str(), 0700);
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_EQ(read(folder / "telemetry.json"), "new");
  EXPECT_NE(log.find("[desktop] could not flush the folder"), std::string::npos) << log;
}

TEST(AtomicWrite, MissingFolderFailsAndCreatesNothing) {
  test::TempDir dir;
  auto ec = write_file_atomically(dir.path() / "no" / "file.json", "x");
  EXPECT_TRUE(ec);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "no"));
}

TEST(AtomicWrite, FailedRenameKeepsTheTargetAndRemovesTheTemporary) {
  test::TempDir dir;
  auto target = dir.path() / "taken";
  std::filesystem::create_directory(target);
  std::ofstream(target / "inside") << "x";
  EXPECT_TRUE(write_file_atomically(target, "data"));
  EXPECT_TRUE(std::filesystem::is_directory(target));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(AtomicWrite, StaleTemporaryNeverDecidesTheMode) {
  test::TempDir dir;
  auto target = dir.path() / "ui-language.json";
  std::ofstream(dir.path() / "ui-language.json.tmp") << "stale";
  ::chmod((dir.path() / "ui-language.json.tmp").c_str(), 0666);
  ASSERT_FALSE(write_file_atomically(target, "\"es\""));
  EXPECT_EQ(mode_of(target), 0600u);
}

TEST(AtomicWrite, RacingWritersNeverLeaveAMixedFile) {
  test::TempDir dir;
  auto target = dir.path() / "auth.v2.enc";
  const std::string a(64 * 1024, 'a'), b(64 * 1024, 'b');
  std::vector<std::jthread> writers;
  for (int w = 0; w < 4; ++w)
    writers.emplace_back([&, w] {
      for (int i = 0; i < 50; ++i) ASSERT_FALSE(write_file_atomically(target, w % 2 ? a : b));
    });
  std::jthread reader([&] {
    for (int i = 0; i < 200; ++i) {
      auto content = read(target);
      if (!content.empty()) {
        ASSERT_TRUE(content == a || content == b);
      }
    }
  });
  writers.clear();
  reader.join();
  auto final_content = read(target);
  EXPECT_TRUE(final_content == a || final_content == b);
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

}  // namespace vh
