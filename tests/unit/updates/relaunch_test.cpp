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

namespace fs = std::filesystem;

struct RelaunchCase {
  bool requested;
  bool installed;
};

// Runs relaunch_after_update in a child process (it replaces the process) and
// answers the child's exit code.
int relaunch_in_child(const fs::path& bundle, const fs::path& running_program, RelaunchCase c) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    UpdaterEnvironment env;
    env.bundle_dir = bundle;
    env.running_program = running_program;
    auto updates = std::make_shared<Updates>(std::move(env), "0.3.3-staging.25");
    updates->relaunch_requested = c.requested;
    updates->installed = c.installed;
    registry().manage(updates);
    relaunch_after_update({"/where/the/old/program/was", "--autostart"});
    ::_exit(7);  // not relaunched
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A program that writes how it was started into `marker`.
void write_program(const fs::path& path, const fs::path& marker) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "#!/bin/sh\necho \"$0 $*\" > '" << marker.string() << "'\n";
  ::chmod(path.c_str(), 0755);
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(Relaunch, RunsTheInstalledExecutableOrTheUnchangedProgramWithTheSameArguments) {
  test::TempDir dir;
  const auto bundle = dir.path() / "Vocalith.app";
  const auto installed = bundle / "Contents/MacOS/Vocalith";
  // The program runs from outside any bundle: a refused install must not
  // leave it trying to start a bundle's executable that was never there.
  const auto running = dir.path() / "bin/vocalith";
  const auto marker = dir.path() / "ran";
  write_program(installed, marker);
  write_program(running, marker);

  const struct {
    const char* name;
    RelaunchCase c;
    int exit_code;
    std::string started;  // "" when nothing ran
  } cases[] = {
      {"no restart asked for", {false, true}, 7, ""},
      {"installed: the new program at the bundle's path", {true, true}, 0, installed.string() + " --autostart\n"},
      {"nothing installed: the program that ran", {true, false}, 0, running.string() + " --autostart\n"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    fs::remove(marker);
    EXPECT_EQ(relaunch_in_child(bundle, running, row.c), row.exit_code);
    EXPECT_EQ(fs::exists(marker) ? read_text(marker) : "", row.started);
  }
}

}  // namespace
}  // namespace vh
