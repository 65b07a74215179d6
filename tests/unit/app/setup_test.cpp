/*
 * Runs setup_app against fake platform services and temporary folders, then checks what it leaves
 * in the registry, in the fakes and on disk. The fixture installs the fakes as the platform's
 * services and passes folders, arguments and an executor through SetupInputs. The two callbacks
 * there only count their calls, so a test sees that a thread would have started without running
 * it. The registry outlives a single setup, so a test that sets up twice clears it, and the
 * recorded windows, in between. Work posted to the main thread runs when the fake loop is told to
 * run it.
 */
#include "app/setup.hpp"

#include "app/app_menu.hpp"
#include "app/links.hpp"
#include "app/splash_window.hpp"

#include <gtest/gtest.h>

#include <asio/thread_pool.hpp>
#include <fstream>

#include "config/app_config.hpp"
#include "core/registry.hpp"
#include "core/shell_state.hpp"
#include "core/ui_language.hpp"
#include "platform/activation_policy.hpp"
#include "platform/autostart.hpp"
#include "platform/services.hpp"
#include "telemetry/telemetry.hpp"
#include "tray/tray.hpp"
#include "support/fake_platform.hpp"
#include "support/temp_dir.hpp"

namespace vh {
namespace {

class SetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registry().clear();
    platform::set_services(
        {.windows = &windows, .dialogs = &dialogs, .app_menu = &app_menu, .tray = &tray, .timers = &timers});
    // The lambda reads the member when it is called, so a test can still assign the list after
    // SetUp and before run().
    set_preferred_languages_source([this] { return preferred; });
    std::filesystem::create_directories(resources.path() / "backend");
    // The policy outlasts a test: the autostart case leaves it at Accessory, and TearDown does not
    // put it back.
    platform::set_activation_policy(platform::ActivationPolicy::Regular);
  }
  // Order matters: posted work and pool tasks finish while the registry and the fakes are still in
  // place, and only then are those taken away. The services and the language source refer to
  // members of this fixture, so both are reset before it is destroyed.
  void TearDown() override {
    loop.run_pending();
    pool.join();
    registry().clear();
    platform::set_services({});
    set_preferred_languages_source(nullptr);
  }

  // Gives nullopt when setup ran to its end and a value when it had to stop. A splash that cannot
  // be created still gives nullopt, because that failure is raised through a dialog.
  std::optional<std::string> run(std::vector<std::string> args = {"Vocalith"}) {
    return setup_app(context, inputs(std::move(args)));
  }

  SetupInputs inputs(std::vector<std::string> args) {
    return SetupInputs{resources.path(), data.path(), std::move(args), &autostart, pool.get_executor(),
                       [this] { ++startup_threads; }, [this](const std::shared_ptr<Tray>&) { ++tray_threads; }};
  }

  test::FakeMainLoop loop;
  test::FakeWindows windows;
  test::FakeDialogs dialogs;
  test::FakeAppMenu app_menu;
  test::FakeTray tray;
  test::FakeTimers timers;
  test::TempDir resources, data;
  std::vector<std::string> preferred;
  AppContext context = generated_context({"updates.example.test", ""});
  test::TempDir config;
  // Built from config.path(), so it must stay declared after config; members are initialised in
  // declaration order.
  platform::Autostart autostart{config.path(), "/new/place/Vocalith", "vocalith"};
  int startup_threads = 0;
  int tray_threads = 0;
  // Declared last, so it is destroyed first, and its destructor joins the worker while the other
  // members still exist.
  asio::thread_pool pool{1};
};

TEST_F(SetupTest, FillsTheShellRecordForTheStagingBuild) {
  // The folder is made before setup runs so that it finds files of an earlier installation: the
  // language file is read, and auth.enc is expected to be gone afterwards.
  std::filesystem::create_directories(data.path() / "Vocalith Staging");
  std::ofstream(data.path() / "Vocalith Staging" / "auth.enc") << "legacy";
  std::ofstream(data.path() / "Vocalith Staging" / "ui-language.json") << "\"en\"";
  ASSERT_EQ(run(), std::nullopt);

  auto& shell = require_shell_state();
  EXPECT_EQ(shell.data_dir, data.path() / "Vocalith Staging");
  EXPECT_EQ(shell.root_data_dir, shell.data_dir);
  EXPECT_EQ(shell.backend_dir, resources.path() / "backend");
  EXPECT_EQ(shell.python, resources.path() / "python/bin/python3.12");
  EXPECT_TRUE(shell.staging);
  EXPECT_EQ(shell.service_port, 18787);
  EXPECT_EQ(shell.ws_port, 18765);
  EXPECT_EQ(shell.callback_port, 18788);
  EXPECT_EQ(shell.app_version, "0.3.3-staging.25");
  EXPECT_EQ(shell.ui_language_value(), "en");
  EXPECT_FALSE(shell.launched_at_login);
  // Setup alone does not mark the interface as ready.
  EXPECT_FALSE(shell.ui_ready.load());
  EXPECT_FALSE(std::filesystem::exists(shell.data_dir / "auth.enc"));
  EXPECT_FALSE(context.access.check("main", "http://127.0.0.1:18787/", false, "auth_read"));
  EXPECT_TRUE(context.access.check("splash", "vocalith://localhost/index.html", true, "startup_ready"));
  EXPECT_EQ(startup_threads, 1);
  // A new user gets a consent record with both consents on.
  auto consent = nlohmann::json::parse(std::ifstream(shell.data_dir / "telemetry.json"));
  EXPECT_EQ(consent["usage"], true);
  EXPECT_EQ(consent["errors"], true);
  ASSERT_NE(registry().try_get<Telemetry>(), nullptr);
  EXPECT_EQ(registry().get<Telemetry>().environment, "staging");
}

TEST_F(SetupTest, OtherIdentifiersUseTheProductionFolder) {
  // Only the identifier differs from the staging test, yet both the data folder and the staging
  // flag change with it.
  context.config.identifier = "org.vocalith.desktop";
  ASSERT_EQ(run(), std::nullopt);
  EXPECT_EQ(require_shell_state().data_dir, data.path() / "Vocalith");
  EXPECT_FALSE(require_shell_state().staging);
}

TEST_F(SetupTest, EachRunGetsItsOwnInstanceId) {
  ASSERT_EQ(run(), std::nullopt);
  // A copy, not a reference, because clearing the registry drops the record it comes from.
  auto first = require_shell_state().instance_id;
  registry().clear();
  windows.windows.clear();
  AppContext again = generated_context({"", ""});
  ASSERT_EQ(setup_app(again, inputs({"Vocalith"})), std::nullopt);
  EXPECT_NE(first, require_shell_state().instance_id);
}

TEST_F(SetupTest, OpensTheSplashInTheChosenLanguage) {
  // No language file is stored here, so the preferred list decides, and the regional tag es-ES
  // selects Spanish.
  preferred = {"es-ES"};
  ASSERT_EQ(run(), std::nullopt);
  ASSERT_TRUE(windows.windows.count("splash"));
  const auto& options = windows.windows["splash"].options;
  EXPECT_EQ(options.url, "vocalith://localhost/index.html");
  EXPECT_EQ(options.width, 860);
  EXPECT_EQ(options.height, 590);
  // Both offsets match a splash centred in an area of 1440 by 900: (1440 - 860) / 2 = 290 and (900
  // - 590) / 2 = 155.
  EXPECT_EQ(*options.x, 290);
  EXPECT_EQ(*options.y, 155);
  EXPECT_FALSE(options.decorations);
  EXPECT_FALSE(options.resizable);
  EXPECT_EQ(options.background.r, 18);
  EXPECT_FALSE(options.allow_new_windows);
  EXPECT_FALSE(options.gpu_drawing);
  ASSERT_EQ(options.init_scripts.size(), 1u);
  EXPECT_NE(options.init_scripts[0].find("\"Cada voz, \""), std::string::npos);
  // The splash may go to its own page but not to a web site, nor to the local service's address,
  // which belongs to the main window.
  EXPECT_TRUE(options.allow_navigation("vocalith://localhost/index.html"));
  EXPECT_FALSE(options.allow_navigation("https://example.com/"));
  EXPECT_FALSE(options.allow_navigation("http://127.0.0.1:18787/"));
}

// The main window's web work waits for the splash page's first load, which
// ends with the load, failed or not, or at the limit when the page never loads.
TEST_F(SetupTest, TheSplashLoadEndsWithThePageOrAtTheLimit) {
  struct Case {
    const char* name;
    std::function<void()> act;
    bool ended;
  };
  // The actions run after setup in the loop below, so they find that round's splash and timers.
  // The two limit cases lie one millisecond apart and pin the exact moment at which waiting ends.
  const Case cases[] = {
      {"page loaded", [this] { windows.windows["splash"].options.on_load_finished(true); }, true},
      {"page failed", [this] { windows.windows["splash"].options.on_load_finished(false); }, true},
      {"just before the limit", [this] { timers.advance(kSplashLoadLimit - std::chrono::milliseconds(1)); }, false},
      {"at the limit", [this] { timers.advance(kSplashLoadLimit); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    registry().clear();
    windows.windows.clear();
    // Drops the timers of the previous round, so that advancing the clock acts on this round's
    // limit alone.
    timers.live.clear();
    ASSERT_EQ(run(), std::nullopt);
    auto load = registry().try_get<SplashLoad>();
    ASSERT_NE(load, nullptr);
    bool ran = false;
    load->then([&] { ran = true; });
    // A zero wait only polls: the load must still be open here, or the check after the action
    // would prove nothing.
    EXPECT_FALSE(load->wait_for(std::chrono::milliseconds(0)));
    c.act();
    // The loop has not been run since the action, so the callback must have been called directly
    // by whatever ended the load.
    EXPECT_EQ(ran, c.ended);
    EXPECT_EQ(load->wait_for(std::chrono::milliseconds(0)), c.ended);
  }
}

TEST_F(SetupTest, BuildsTheMenuInTheStoredLanguageAndReadsTheLinkSettings) {
  std::filesystem::create_directories(data.path() / "Vocalith Staging");
  std::ofstream(data.path() / "Vocalith Staging" / "ui-language.json") << "\"es\"";
  // The link settings come from the resource folder, whereas the language choice above comes from
  // the user's data folder.
  std::ofstream(resources.path() / "links-config.json")
      << R"({"billingDomain": "pay.example", "legalSite": "https://maker.example"})";
  ASSERT_EQ(run(), std::nullopt);
  ASSERT_EQ(app_menu.bars.size(), 1u);
  EXPECT_EQ(app_menu.bars[0], app_menu_model(UiLanguage::Spanish, true, "0.3.3-staging.25"));
  auto links = registry().try_get<LinkSettings>();
  ASSERT_NE(links, nullptr);
  EXPECT_EQ(links->billing_domain, "pay.example");
  EXPECT_EQ(links->legal_site, "https://maker.example");
}

TEST_F(SetupTest, AutostartArgumentMeansNoSplashAndAccessoryPolicy) {
  // The same argument has three effects: the login flag is set, no splash or SplashLoad is made,
  // and the policy moves from Regular to Accessory.
  ASSERT_EQ(run({"Vocalith", "--autostart"}), std::nullopt);
  EXPECT_TRUE(require_shell_state().launched_at_login);
  EXPECT_FALSE(windows.windows.count("splash"));
  EXPECT_EQ(registry().try_get<SplashLoad>(), nullptr);  // the start-up waits for no splash
  EXPECT_EQ(platform::activation_policy(), platform::ActivationPolicy::Accessory);
}

// The position among the arguments does not matter, but the text must be equal: a value suffix,
// other letter case or a leading space makes it a different argument.
TEST(AutostartArgument, MatchesOnlyTheExactArgument) {
  struct Case { std::vector<std::string> args; bool expected; };
  const Case cases[] = {
      {{"Vocalith", "--autostart"}, true},   {{"Vocalith", "-x", "--autostart", "y"}, true},
      {{"Vocalith", "--autostart=1"}, false}, {{"Vocalith", "--AUTOSTART"}, false},
      {{"Vocalith", " --autostart"}, false},  {{"Vocalith"}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(has_autostart_argument(c.args), c.expected);
}

TEST_F(SetupTest, SplashThatCannotBeBuiltRaisesTheFatalError) {
  windows.fail_create = "no display";
  testing::internal::CaptureStderr();
  ASSERT_EQ(run(), std::nullopt);
  // The dialog is shown by work posted to the main thread, so the loop must run before the dialog
  // is examined and before the captured output is collected.
  loop.run_pending();
  auto err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "[desktop] splash: Vocalith cannot start: no display\n");
  ASSERT_EQ(dialogs.shown.size(), 1u);
  EXPECT_EQ(dialogs.shown[0].title, "Vocalith cannot start");
  // Dismissing the dialog is what ends the program, with exit code 1; the start-up thread was not
  // begun at all.
  dialogs.shown[0].on_dismiss();
  EXPECT_EQ(loop.exit_code(), 1);
  EXPECT_EQ(startup_threads, 0);
}

TEST_F(SetupTest, BuildsTheTrayIconAndStartsItsStatusThread) {
  ASSERT_EQ(run(), std::nullopt);
  auto placed = registry().try_get<Tray>();
  ASSERT_NE(placed, nullptr);
  EXPECT_EQ(placed->icon.load(), &tray);
  ASSERT_TRUE(tray.created);
  EXPECT_EQ(tray.created->id, "tray");
  EXPECT_EQ(tray.created->tooltip, "Vocalith");
  EXPECT_EQ(tray.created->image.name, "no-session");
  // Setup places the icon without giving it a menu, and the kNeverBuilt marker below records the
  // same.
  EXPECT_TRUE(tray.menus.empty());
  EXPECT_EQ(tray_threads, 1);
  EXPECT_EQ(placed->session.status, TrayStatus::NoSession);
  EXPECT_EQ(placed->built.minutes_state, TrayBuilt::kNeverBuilt);
}

// Unlike a failed splash, a failed tray is not fatal: one line goes to standard error and the
// start-up thread still begins. The Tray record stays in the registry with a null icon, so code
// that loads the icon must expect null.
TEST_F(SetupTest, ATrayThatCannotBeBuiltLeavesTheProgramRunningWithoutItsPoll) {
  tray.fail_create = "no status notifier";
  testing::internal::CaptureStderr();
  ASSERT_EQ(run(), std::nullopt);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[desktop] tray: no status notifier\n");
  EXPECT_EQ(tray_threads, 0);
  EXPECT_EQ(startup_threads, 1);
  ASSERT_NE(registry().try_get<Tray>(), nullptr);
  EXPECT_EQ(registry().get<Tray>().icon.load(), nullptr);
}

TEST_F(SetupTest, LaunchAtLoginIsRegisteredAgainOnlyWhenOn) {
  ASSERT_EQ(run(), std::nullopt);
  // With no entry on disk, setup must not create one, as that would turn launch at login on by
  // itself.
  EXPECT_FALSE(autostart.is_enabled());

  registry().clear();
  windows.windows.clear();
  std::filesystem::create_directories(autostart.entry_path().parent_path());
  // An entry left by a copy of the program at another path. Setup must rewrite it with the path
  // given to the fixture's Autostart, /new/place/Vocalith.
  std::ofstream(autostart.entry_path()) << "[Desktop Entry]\nExec=\"/old/place/Vocalith\" --autostart\n";
  AppContext again = generated_context({"", ""});
  ASSERT_EQ(setup_app(again, inputs({"Vocalith"})), std::nullopt);
  std::ifstream in(autostart.entry_path());
  std::string content((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(content.find("/new/place/Vocalith"), std::string::npos);
}

// Each folder is removed on its own while the other stays valid, so either one missing is enough
// to stop setup. It stops before a Shell is registered or the start-up thread begins.
TEST_F(SetupTest, UnresolvableFoldersEndSetup) {
  auto no_resources = inputs({});
  no_resources.resource_dir.reset();
  EXPECT_TRUE(setup_app(context, no_resources));
  auto no_data = inputs({});
  no_data.user_data_dir.reset();
  EXPECT_TRUE(setup_app(context, no_data));
  EXPECT_EQ(startup_threads, 0);
  EXPECT_EQ(registry().try_get<Shell>(), nullptr);
}

}  // namespace
}  // namespace vh
