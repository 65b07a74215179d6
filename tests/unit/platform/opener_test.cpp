#include "platform/opener.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "support/temp_dir.hpp"

namespace vh::platform {
namespace {

// A stand-in xdg-open first on PATH that records its arguments, one a line.
class StandInOpener {
 public:
  explicit StandInOpener(const std::string& body) {
    const auto script = dir_.path() / "xdg-open";
    // The record's path goes into the script between single quotes, so it must not contain one
    // itself. The stream is a temporary and closes at the end of the statement, so the script is
    // complete before anything runs it.
    std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" << record().string()
                          << "'; done\n"
                          << body << "\n";
    ::chmod(script.c_str(), 0755);
    const char* old = std::getenv("PATH");
    saved_path_ = old ? old : "";
    ::setenv("PATH", (dir_.path().string() + ":" + saved_path_).c_str(), 1);
  }
  ~StandInOpener() { ::setenv("PATH", saved_path_.c_str(), 1); }
  std::filesystem::path record() const { return dir_.path() / "opened.txt"; }
  std::string recorded() const {
    std::ifstream in(record());
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  test::TempDir dir_;
  std::string saved_path_;
};

TEST(XdgOpener, HandsTheUrlOverAsOneArgument) {
  StandInOpener stand_in("exit 0");
  // Shell syntax in a URL stays text: no shell ever sees it.
  const std::string url = "https://billing.example/a?b=1&c=$(touch /tmp/x);d";
  EXPECT_EQ(XdgOpener().open(url), std::nullopt);
  EXPECT_EQ(stand_in.recorded(), url + "\n");
}

TEST(XdgOpener, AFailingHandlerGivesItsOwnText) {
  StandInOpener stand_in("exit 4");
  auto error = XdgOpener().open("https://example.org/");
  ASSERT_TRUE(error);
  EXPECT_NE(error->find("exit status 4"), std::string::npos) << *error;
}

TEST(XdgOpener, AHandlerThatStaysCountsAsOpened) {
  StandInOpener stand_in("sleep 5");
  // The handler sleeps for five seconds but the opener waits only 200 ms, so success is reported
  // while the script still runs. Its arguments are on record by then because they are written
  // before the sleep.
  EXPECT_EQ(XdgOpener(std::chrono::milliseconds(200)).open("https://example.org/"), std::nullopt);
  EXPECT_EQ(stand_in.recorded(), "https://example.org/\n");
}

TEST(XdgOpener, NoHandlerOnPathIsAFailure) {
  test::TempDir empty;
  EXPECT_EQ(find_on_path("xdg-open", empty.path().c_str()), std::nullopt);
  EXPECT_EQ(find_on_path("xdg-open", nullptr), std::nullopt);
}

}  // namespace
}  // namespace vh::platform
