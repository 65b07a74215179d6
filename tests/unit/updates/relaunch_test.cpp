#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "core/registry.hpp"
#include "support/temp_dir.hpp"
#include "updates/updates_wiring.hpp"

namespace vh {
namespace {

// Runs relaunch_after_update in a child process (it replaces the process) and
// answers the child's exit code.
int relaunch_in_child(const std::filesystem::path& bundle, bool requested) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    UpdaterEnvironment env;
    env.bundle_dir = bundle;
    auto updates = std::make_shared<Updates>(std::move(env), "0.3.3-staging.25");
    updates->relaunch_requested = requested;
    registry().manage(updates);
    relaunch_after_update({"/where/the/old/program/was", "--autostart"});
    ::_exit(7);  // not relaunched
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Relaunch, RunsTheExecutableAtTheInstalledPathWithTheSameArguments) {
  test::TempDir dir;
  const auto bundle = dir.path() / "Vocalith.app";
  const auto marker = dir.path() / "ran";
  std::filesystem::create_directories(bundle / "Contents/MacOS");
  const auto exe = bundle / "Contents/MacOS/Vocalith";
  std::ofstream(exe) << "#!/bin/sh\necho \"$0 $*\" > '" << marker.string() << "'\n";
  ::chmod(exe.c_str(), 0755);

  EXPECT_EQ(relaunch_in_child(bundle, /*requested=*/false), 7);
  EXPECT_FALSE(std::filesystem::exists(marker));

  EXPECT_EQ(relaunch_in_child(bundle, /*requested=*/true), 0);
  std::ifstream in(marker);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), exe.string() + " --autostart\n");
}

}  // namespace
}  // namespace vh
