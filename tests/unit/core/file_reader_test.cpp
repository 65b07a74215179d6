/*
 * Checks that read_small_file returns the whole text of a small regular file and, for the other
 * kinds tried here, no text and a specific errno value. The refusals run from one table, each case
 * building its own file at the same path.
 */
#include "core/file_reader.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <vector>

#include "support/odd_files.hpp"
#include "support/temp_dir.hpp"

namespace vh {
namespace {

void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

TEST(FileReader, ReadsARegularFileWhole) {
  test::TempDir dir;
  write_text(dir.path() / "a.json", "\"es\"");
  auto read = read_small_file(dir.path() / "a.json", 64);
  ASSERT_TRUE(read.text);
  EXPECT_EQ(*read.text, "\"es\"");
}

TEST(FileReader, WhatIsNotASmallRegularFileIsUnreadable) {
  test::TempDir dir;
  const auto target = dir.path() / "doc.json";
  // make builds the file at target, links is the policy passed to the read, and error is the errno
  // value expected back.
  struct Case {
    const char* name;
    std::function<void()> make;
    LinkPolicy links;
    int error;
  };
  // The size case writes 65 bytes against a cap of 64, one byte too many. The last case links to a
  // readable regular file, so only the NoFollow policy can be the reason for its refusal.
  const std::vector<Case> cases = {
      {"missing", [] {}, LinkPolicy::NoFollow, ENOENT},
      // Opening a pipe with no writer must not wait for one.
      {"named pipe", [&] { ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0); }, LinkPolicy::Follow, EINVAL},
      {"link to /dev/zero", [&] { std::filesystem::create_symlink("/dev/zero", target); }, LinkPolicy::Follow, EINVAL},
      {"folder", [&] { std::filesystem::create_directory(target); }, LinkPolicy::Follow, EISDIR},
      {"over the cap", [&] { write_text(target, std::string(65, 'x')); }, LinkPolicy::Follow, EFBIG},
      {"link where links are refused",
       [&] {
         write_text(dir.path() / "real.json", "{}");
         std::filesystem::create_symlink(dir.path() / "real.json", target);
       },
       LinkPolicy::NoFollow, EINVAL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case uses the same path, so what the previous one made must go first, or mkfifo,
    // create_symlink and create_directory would meet an existing entry.
    std::filesystem::remove_all(target);
    std::filesystem::remove(dir.path() / "real.json");
    c.make();
    // The lambda holds copies of the path and the policy, so it does not depend on the loop's
    // variables. An empty result means that the read did not come back.
    auto read = test::finished_read([target, links = c.links] { return read_small_file(target, 64, links); });
    ASSERT_TRUE(read) << "the read never returned";
    EXPECT_FALSE(read->text);
    EXPECT_EQ(read->error, c.error);
  }
}

TEST(FileReader, FollowsALinkToARegularFileWhenAllowed) {
  test::TempDir dir;
  write_text(dir.path() / "real.json", "{}");
  std::filesystem::create_symlink(dir.path() / "real.json", dir.path() / "link.json");
  auto read = read_small_file(dir.path() / "link.json", 64, LinkPolicy::Follow);
  ASSERT_TRUE(read.text);
  EXPECT_EQ(*read.text, "{}");
}

}  // namespace
}  // namespace vh
