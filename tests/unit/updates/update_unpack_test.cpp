// The unpacker on its own: the modes of what it makes whatever the umask, the
// bounds on names and link texts, the kernel's count of links, and failures
// of memory inside it. This program replaces the global allocation functions
// (see `failing_allocation`), so it holds only these tests.
#include "updates/update_unpack.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "unit/updates/updates_fixture.hpp"

namespace {

// How many more allocations of this thread succeed before one fails; negative:
// all succeed. One failure only, so that the code that handles it can allocate.
thread_local long allocations_before_failure = -1;

void* allocate(std::size_t size) {
  if (allocations_before_failure == 0) {
    allocations_before_failure = -1;
    throw std::bad_alloc();
  }
  if (allocations_before_failure > 0) --allocations_before_failure;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace vh {
namespace {

using namespace vh::test;

class Unpack : public ::testing::Test {
 public:
  // Unpacks a package made of `entries` into a fresh folder below the test's.
  std::optional<std::string> unpack(const std::vector<std::string>& entries, const UnpackLimits& limits = {}) {
    const auto package = work.path() / ("package-" + std::to_string(++made) + ".tar.gz");
    make_archive(package, entries);
    into = work.path() / ("into-" + std::to_string(made));
    fs::create_directory(into);
    std::string top;
    return unpack_update_package(read_file(package), into, limits, top);
  }

  TempDir work;
  fs::path into;
  int made = 0;
};

std::string repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

std::string octal(unsigned mode) {
  char text[16];
  std::snprintf(text, sizeof text, "%o", mode);
  return text;
}

// The path the kernel opens when it follows every link on the way, kept below
// `top`; -1 with errno when it cannot.
int open_beneath(const fs::path& top, const std::string& relative) {
  const int top_fd = ::open(top.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  open_how how{};
  how.flags = O_PATH | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH;
  const long fd = ::syscall(SYS_openat2, top_fd, relative.c_str(), &how, sizeof how);
  const int saved = errno;
  ::close(top_fd);
  if (fd >= 0) ::close(static_cast<int>(fd));
  errno = saved;
  return static_cast<int>(fd);
}

// A desktop session's umask is usually 002: folders made without a mode of
// their own would let the group change the program.
TEST_F(Unpack, NothingUnpackedIsWritableByOthersWhateverTheUmask) {
  const std::vector<std::string> entries = {
      "dir:V.app", "file:V.app/Contents/MacOS/V:x", "mode:V.app/Contents/Resources/shared:666",
      "mode:V.app/Contents/Resources/setid:6775", "mode:V.app/Contents/Frameworks/F/Versions/A/:777",
      "file:V.app/Contents/Frameworks/F/Versions/A/lib:y",
      // Listed after what it holds, so made on the way first.
      "dir:V.app/Contents"};
  const std::vector<const char*> made_on_the_way = {"V.app/Contents/MacOS",
                                                    "V.app/Contents/Resources",
                                                    "V.app/Contents/Frameworks",
                                                    "V.app/Contents/Frameworks/F",
                                                    "V.app/Contents/Frameworks/F/Versions",
                                                    "V.app/Contents"};
  for (mode_t mask : {0000, 0002, 0022, 0077}) {
    SCOPED_TRACE("umask " + octal(mask));
    const mode_t before = ::umask(mask);
    auto error = unpack(entries);
    ::umask(before);
    ASSERT_EQ(error, std::nullopt) << *error;
    int seen = 0;
    for (const auto& entry : fs::recursive_directory_iterator(into)) {
      struct stat st {};
      ASSERT_EQ(::lstat(entry.path().c_str(), &st), 0);
      EXPECT_EQ(octal(st.st_mode & (S_IWGRP | S_IWOTH | S_ISUID | S_ISGID)), "0") << entry.path();
      ++seen;
    }
    EXPECT_EQ(seen, 12);
    // Folders the package does not list are readable by everyone, as a bundle's are.
    for (const char* folder : made_on_the_way)
      EXPECT_EQ(octal(static_cast<unsigned>(fs::status(into / folder).permissions())), "755") << folder;
  }
}

TEST_F(Unpack, NamesAndLinkTextsAreBounded) {
  const std::string part200(200, 'p');
  struct Case {
    const char* name;
    std::vector<std::string> extra;
    bool unpacks;
  };
  const Case cases[] = {
      {"256 parts deep", {"file:V.app/" + repeat("d/", 254) + "f:x"}, true},
      {"257 parts deep", {"file:V.app/" + repeat("d/", 255) + "f:x"}, false},
      // Stored in 223 bytes; its prefixes once took half a gigabyte.
      {"20,000 folders deep", {"file:V.app/" + repeat("d/", 20000) + "f:x"}, false},
      {"a name of 4,097 bytes",
       {"file:V.app/" + repeat(part200 + "/", 20) + std::string(4097 - 6 - 20 * 201, 'f') + ":x"},
       false},
      {"a link text 257 parts deep", {"link:V.app/l:" + repeat("d/", 129) + repeat("../", 128)}, false},
      {"a link text of 4,097 bytes", {"link:V.app/l:" + repeat("./", 2048) + "x"}, false},
      {"a link text of 256 parts", {"dir:V.app/d", "link:V.app/l:" + repeat("d/../", 128)}, true},
      {"a hard link named by 4,097 bytes",
       {"file:V.app/f:x", "hardlink:V.app/h:V.app/" + repeat("./", 2045) + "f"},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> entries = {"dir:V.app"};
    entries.insert(entries.end(), c.extra.begin(), c.extra.end());
    auto error = unpack(entries);
    EXPECT_EQ(!error, c.unpacks) << error.value_or("");
    if (!c.unpacks && error) {
      EXPECT_NE(error->find("too long or too deep"), std::string::npos) << *error;
    }
  }
}

// The kernel gives up after following 40 links in one lookup; a package is
// judged by the same count, the first link included.
TEST_F(Unpack, LinksAreFollowedAsFarAsTheKernelFollowsThem) {
  // V.app/l1 -> l2 -> ... -> lN -> d
  auto chain = [](int links, const std::string& end) {
    std::vector<std::string> entries = {"dir:V.app", "dir:V.app/d", "dir:V.app/a", "dir:V.app/a/b"};
    for (int i = 1; i < links; ++i)
      entries.push_back("link:V.app/l" + std::to_string(i) + ":l" + std::to_string(i + 1));
    entries.push_back("link:V.app/l" + std::to_string(links) + ":" + end);
    return entries;
  };
  auto error = unpack(chain(40, "d"));
  ASSERT_EQ(error, std::nullopt) << *error;
  EXPECT_GE(open_beneath(into / "V.app", "l1"), 0) << std::strerror(errno);
  EXPECT_NE(unpack(chain(41, "d")), std::nullopt);
  // The chain's end settles where 300 other links lead, each through the chain.
  struct Case {
    const char* name;
    std::string end, through;
    bool unpacks;
  };
  const Case cases[] = {
      {"into a folder", "a/b", "l1/../..", true},
      {"out of the top folder", "a/b", "l1/../../..", false},
      {"out, from the chain's end", "..", "l1", false},
      {"round in a circle", "l1", "l1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto entries = chain(39, c.end);
    entries.push_back("dir:V.app/many");
    for (int i = 0; i < 300; ++i) entries.push_back("link:V.app/many/m" + std::to_string(i) + ":../" + c.through);
    error = unpack(entries);
    EXPECT_EQ(!error, c.unpacks) << error.value_or("");
    if (c.unpacks) {
      EXPECT_GE(open_beneath(into / "V.app", "many/m299"), 0) << std::strerror(errno);
    }
  }
}

// An allocation that fails anywhere in the unpacker refuses the package with
// a text; it never leaves the unpacker as an exception.
TEST_F(Unpack, AFailedAllocationIsARefusal) {
  const auto package = work.path() / "package.tar.gz";
  make_archive(package, {"dir:V.app", "file:V.app/Contents/MacOS/V:x", "link:V.app/Contents/lib:MacOS/V",
                         "link:V.app/current:Contents/lib", "hardlink:V.app/Contents/twin:V.app/Contents/MacOS/V"});
  const std::string bytes = read_file(package);
  long failed = 0;
  for (long n = 0;; ++n) {
    ASSERT_LT(n, 100'000) << "the unpacker never finished";
    const auto folder = work.path() / ("into-" + std::to_string(n));
    fs::create_directory(folder);
    std::string top;
    std::optional<std::string> error;
    allocations_before_failure = n;
    try {
      error = unpack_update_package(bytes, folder, {}, top);
    } catch (const std::exception& e) {
      allocations_before_failure = -1;
      FAIL() << "allocation " << n << " escaped as " << e.what();
    }
    const bool reached = allocations_before_failure == -1;
    allocations_before_failure = -1;
    fs::remove_all(folder);
    if (!reached) {
      // Every allocation succeeded: the package is fine.
      EXPECT_EQ(error, std::nullopt) << *error;
      break;
    }
    ++failed;
    ASSERT_TRUE(error.has_value()) << "allocation " << n << " failed and the package was still accepted";
    EXPECT_NE(error->find("could not be unpacked"), std::string::npos) << *error;
  }
  EXPECT_GT(failed, 10);
}

}  // namespace
}  // namespace vh
