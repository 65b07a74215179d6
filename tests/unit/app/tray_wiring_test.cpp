#include "app/tray_wiring.hpp"

#include <gtest/gtest.h>

#include <deque>

#include "commands/ui_language_command.hpp"
#include "core/registry.hpp"
#include "core/shell_state.hpp"
#include "core/ui_language.hpp"
#include "platform/autostart.hpp"
#include "support/fake_platform.hpp"
#include "support/temp_dir.hpp"

namespace vh {
namespace {

class TrayWiringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registry().clear();
    set_preferred_languages_source([] { return std::vector<std::string>{"en-US"}; });
    auto shell = std::make_shared<Shell>();
    shell->data_dir = data.path();
    shell->ui_language = "en";
    registry().manage(shell);
    TrayHooks hooks = app_tray_hooks(&autostart);
    hooks.start_thread = [this](std::function<void()> work) { threads.push_back(std::move(work)); };
    tray = std::make_shared<Tray>(hooks);
    registry().manage(tray);
    ASSERT_EQ(build_tray_icon(tray, icon), std::nullopt);
  }
  void TearDown() override {
    registry().clear();
    set_preferred_languages_source(nullptr);
  }
  void run_threads() {
    while (!threads.empty()) {
      auto work = std::move(threads.front());
      threads.pop_front();
      work();
    }
  }

  test::FakeMainLoop loop;
  test::FakeTray icon;
  test::TempDir data, config;
  platform::Autostart autostart{config.path(), "/opt/Vocalith/Vocalith", "vocalith"};
  std::shared_ptr<Tray> tray;
  std::deque<std::function<void()>> threads;
};

TEST_F(TrayWiringTest, TheInterfacesLanguageChangeRebuildsTheTrayInSpanish) {
  poll_service_status(*tray);  // no service runs: the idle menu
  ASSERT_EQ(icon.menus.size(), 1u);
  EXPECT_EQ(icon.menus.back().back().text, "Quit Vocalith");

  apply_ui_language("es", {rebuild_tray_for_language});
  run_threads();
  ASSERT_EQ(icon.menus.size(), 2u);
  EXPECT_EQ(icon.menus.back().front().text, "Comenzar la reunión");
  EXPECT_EQ(icon.menus.back().back().text, "Salir de Vocalith");
}

TEST_F(TrayWiringTest, OpenAtLoginWritesAndRemovesTheAutostartEntry) {
  poll_service_status(*tray);
  icon.choose("tray-autostart");
  run_threads();
  EXPECT_TRUE(std::filesystem::exists(autostart.entry_path()));
  EXPECT_TRUE(icon.menus.back()[4].checked);
  icon.choose("tray-autostart");
  run_threads();
  EXPECT_FALSE(std::filesystem::exists(autostart.entry_path()));
  EXPECT_FALSE(icon.menus.back()[4].checked);
}

TEST_F(TrayWiringTest, RequestsBeforeTheServiceStateExistFail) {
  EXPECT_EQ(tray->hooks.request("GET", "/api/status", std::nullopt, std::chrono::seconds(1)), std::nullopt);
}

}  // namespace
}  // namespace vh
