#include "commands/ui_language_command.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "command_fixture.hpp"

namespace vh {
namespace {

using test::is_null_success;

class UiLanguageChanged : public test::CommandFixture {
 protected:
  UiLanguageChanged() {
    shell.set_ui_language("system");
    install_ui_language_command(*dispatcher, {[this] { rebuilt.push_back("menu"); },
                                              [this] { rebuilt.push_back("tray"); }});
  }
  std::filesystem::path file() const { return shell.data_dir / "ui-language.json"; }
  std::string file_content() const {
    std::ifstream in(file(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::vector<std::string> rebuilt;
};

TEST_F(UiLanguageChanged, StoresTheLanguageAndRebuildsOnlyOnAChange) {
  EXPECT_TRUE(is_null_success(call("ui_language_changed", {{"language", "en"}})->result));
  EXPECT_EQ(shell.ui_language_value(), "en");
  EXPECT_EQ(file_content(), "\"en\"");
  EXPECT_EQ(std::filesystem::status(file()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(rebuilt, (std::vector<std::string>{"menu", "tray"}));

  std::filesystem::remove(file());
  EXPECT_TRUE(is_null_success(call("ui_language_changed", {{"language", "en"}})->result));
  EXPECT_FALSE(std::filesystem::exists(file()));  // nothing written
  EXPECT_EQ(rebuilt.size(), 2u);                   // nothing rebuilt

  EXPECT_TRUE(is_null_success(call("ui_language_changed", {{"language", "system"}})->result));
  EXPECT_EQ(file_content(), "\"system\"");
  EXPECT_EQ(load_ui_language(shell.data_dir), "system");
  EXPECT_EQ(rebuilt.size(), 4u);
}

TEST_F(UiLanguageChanged, InvalidValuesAndRefusedCallersChangeNothing) {
  for (const auto& payload : {nlohmann::json{{"language", "ES"}}, nlohmann::json{{"language", "fr"}},
                              nlohmann::json{{"language", 2}}, nlohmann::json{{"language", " es"}},
                              nlohmann::json::object(), nlohmann::json()})
    EXPECT_TRUE(is_null_success(call("ui_language_changed", payload)->result)) << payload.dump();
  EXPECT_EQ(running_checks, 0);  // the guard never ran
  EXPECT_TRUE(is_null_success(call("ui_language_changed", {{"language", "es"}}, "overlay")->result));
  EXPECT_TRUE(is_null_success(call("ui_language_changed", {{"language", "es"}}, "splash")->result));
  windows.navigate("main", test::kOverlayUrl);
  EXPECT_TRUE(is_null_success(call("ui_language_changed", {{"language", "es"}})->result));
  EXPECT_EQ(shell.ui_language_value(), "system");
  EXPECT_FALSE(std::filesystem::exists(file()));
  EXPECT_TRUE(rebuilt.empty());
}

TEST_F(UiLanguageChanged, CreatesTheDataFolder) {
  shell.data_dir = data.path() / "a" / "b" / "data";
  call("ui_language_changed", {{"language", "es"}});
  EXPECT_EQ(file_content(), "\"es\"");
}

TEST_F(UiLanguageChanged, AnUnwritableFolderStillSwitchesThisRun) {
  std::ofstream(data.path() / "plain-file") << "x";
  shell.data_dir = data.path() / "plain-file" / "data";
  EXPECT_TRUE(is_null_success(call("ui_language_changed", {{"language", "es"}})->result));
  EXPECT_EQ(shell.ui_language_value(), "es");
  EXPECT_EQ(rebuilt, (std::vector<std::string>{"menu", "tray"}));
  // Every later text follows it.
  EXPECT_EQ(call("oauth_pending", nullptr, "overlay")->result.error, "Origen no autorizado.");
}

TEST_F(UiLanguageChanged, LaterRefusalsAreWordedInTheNewLanguage) {
  EXPECT_EQ(call("updates_get", nullptr, "overlay")->result.error, "Unauthorized origin.");
  call("ui_language_changed", {{"language", "es"}});
  EXPECT_EQ(call("updates_get", nullptr, "overlay")->result.error, "Origen no autorizado.");
  call("ui_language_changed", {{"language", "en"}});
  EXPECT_EQ(call("updates_get", nullptr, "overlay")->result.error, "Unauthorized origin.");
}

}  // namespace
}  // namespace vh
