/*
 * Builds an AppContext and a Shell, passes both to create_updates and checks what came out: the
 * feed address, the download root, the staging flag, the shown version and the identity of the
 * running executable. The context is altered before create_updates receives it, and
 * start_update_checks comes last because its effect is read from checks_started.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "core/shell_state.hpp"
#include "updates/update_check.hpp"
#include "updates/updates_wiring.hpp"

namespace vh {
namespace {

// The schedule starts only for a key that is a string with something besides white space.
TEST(UpdatesWiring, ChecksStartOnlyWithAPublicKey) {
  struct Case {
    const char* name;
    nlohmann::json pubkey;
    bool starts;
  };
  const Case cases[] = {
      {"empty", "", false},
      {"white space", " \t\n", false},
      {"not a string", 152, false},
      {"missing", nullptr, false},
      {"a key", "dW50cnVzdGVkIGNvbW1lbnQ6", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppContext context = generated_context(UpdaterSettings{"updates.example", ""});
    auto& updater = context.config.plugins.at("updater");
    // A null case means the member is absent, so it is erased instead of being stored as JSON
    // null.
    if (c.pubkey.is_null())
      updater.erase("pubkey");
    else
      updater["pubkey"] = c.pubkey;
    Shell shell;
    shell.app_version = "0.3.3-staging.25";
    shell.staging = true;
    auto updates = create_updates(context, shell);
    EXPECT_EQ(updates->env.endpoints, std::vector<std::string>{"https://updates.example/staging/latest.json"});
    EXPECT_EQ(updates->env.download_root, "https://updates.example/download/");
    EXPECT_TRUE(updates->env.staging);
    EXPECT_EQ(updates->snapshot().version, "0.3.3-staging.25");
    start_update_checks(*updates);
    EXPECT_EQ(updates->checks_started.load(), c.starts);
  }
}

// The install replaces a bundle only when its executable is the running one,
// so the shell has to know which file that is.
TEST(UpdatesWiring, KnowsTheFileTheProgramRunsFrom) {
  AppContext context = generated_context(UpdaterSettings{"updates.example", "dW50cnVzdGVkIGNvbW1lbnQ6"});
  Shell shell;
  shell.app_version = "0.3.3";
  auto updates = create_updates(context, shell);
  const auto program = std::filesystem::read_symlink("/proc/self/exe");
  // Device and inode name the file itself, so the comparison does not depend on how its path is
  // spelled.
  struct stat self {};
  ASSERT_EQ(::stat(program.c_str(), &self), 0);
  EXPECT_EQ(updates->env.running_executable, (FileIdentity{self.st_dev, self.st_ino}));
  // Three parents up: a program at /a/b/c/prog would give /a as the bundle.
  EXPECT_EQ(updates->env.bundle_dir, program.parent_path().parent_path().parent_path());
}

TEST(UpdatesWiring, DownloadRootIsOnTheFeedsHttpsOrigin) {
  // Scheme, host and port survive while path and query are replaced; a feed without https gives an
  // empty root.
  EXPECT_EQ(download_root_for("https://h.example:8443/staging/latest.json?x=1"), "https://h.example:8443/download/");
  EXPECT_EQ(download_root_for("http://h.example/staging/latest.json"), "");
  EXPECT_EQ(download_root_for("not a url"), "");
}

}  // namespace
}  // namespace vh
