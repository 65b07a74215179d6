/*
 * Checks the application menu at three levels: the model made for a language and build, the
 * parsing of accelerator text, and the building and use of the menu on fake platform services. The
 * first two compare plain results with tables of cases. The fixture tests act through the
 * application's functions and then read what the fakes recorded. Work posted to the fake main loop
 * waits until a test runs it, so these tests drain the loop themselves where a result depends on
 * it.
 */
#include "app/app_menu.hpp"

#include <gtest/gtest.h>

#include "../commands/command_fixture.hpp"
#include "commands/ui_language_command.hpp"
#include "windows/overlay_control.hpp"
#include "support/wait.hpp"

namespace vh {
namespace {

using platform::MenuEntry;
using platform::StandardItem;

// One line per entry: "std:<title>", "item:<id>:<title>" or "---".
std::vector<std::string> lines(const platform::Submenu& menu) {
  // Flattens a submenu so that a whole menu can be compared at once, order and separators
  // included. A standard entry's role is not part of its line, which is why some roles are checked
  // separately.
  std::vector<std::string> out;
  for (const auto& e : menu.entries) {
    if (e.kind == MenuEntry::Kind::Separator) out.push_back("---");
    if (e.kind == MenuEntry::Kind::Standard) out.push_back("std:" + e.text);
    if (e.kind == MenuEntry::Kind::Item) out.push_back("item:" + e.id + ":" + e.text);
  }
  return out;
}

TEST(AppMenuModel, BarInEachLanguageAndBuild) {
  using L = std::vector<std::string>;
  struct Case {
    UiLanguage language;
    bool staging;
    L titles;
    L application, edit, overlay, window;
  };
  const Case cases[] = {
      {UiLanguage::Spanish, false, {"Vocalith", "Editar", "Overlay", "Ventana"},
       {"std:Acerca de Vocalith", "---", "std:Servicios", "---", "std:Ocultar Vocalith", "std:Ocultar otros",
        "std:Mostrar todo", "---", "std:Salir de Vocalith"},
       {"std:Deshacer", "std:Rehacer", "---", "std:Cortar", "std:Copiar", "std:Pegar", "std:Seleccionar todo"},
       {"item:overlay-toggle:Mostrar u ocultar overlay"},
       {"std:Minimizar", "std:Zoom", "---", "std:Traer todo al frente"}},
      {UiLanguage::English, false, {"Vocalith", "Edit", "Overlay", "Window"},
       {"std:About Vocalith", "---", "std:Services", "---", "std:Hide Vocalith", "std:Hide Others", "std:Show All",
        "---", "std:Quit Vocalith"},
       {"std:Undo", "std:Redo", "---", "std:Cut", "std:Copy", "std:Paste", "std:Select All"},
       {"item:overlay-toggle:Show or hide overlay"},
       {"std:Minimize", "std:Zoom", "---", "std:Bring All to Front"}},
      // The staging build names itself in the first menu, in both languages.
      {UiLanguage::Spanish, true, {"Vocalith Staging", "Editar", "Overlay", "Ventana"},
       {"std:Acerca de Vocalith Staging", "---", "std:Servicios", "---", "std:Ocultar Vocalith Staging",
        "std:Ocultar otros", "std:Mostrar todo", "---", "std:Salir de Vocalith Staging"},
       {"std:Deshacer", "std:Rehacer", "---", "std:Cortar", "std:Copiar", "std:Pegar", "std:Seleccionar todo"},
       {"item:overlay-toggle:Mostrar u ocultar overlay"},
       {"std:Minimizar", "std:Zoom", "---", "std:Traer todo al frente"}},
      {UiLanguage::English, true, {"Vocalith Staging", "Edit", "Overlay", "Window"},
       {"std:About Vocalith Staging", "---", "std:Services", "---", "std:Hide Vocalith Staging", "std:Hide Others",
        "std:Show All", "---", "std:Quit Vocalith Staging"},
       {"std:Undo", "std:Redo", "---", "std:Cut", "std:Copy", "std:Paste", "std:Select All"},
       {"item:overlay-toggle:Show or hide overlay"},
       {"std:Minimize", "std:Zoom", "---", "std:Bring All to Front"}},
  };
  for (const auto& c : cases) {
    // Names the failing case in the output, such as "en staging".
    SCOPED_TRACE(std::string(c.language == UiLanguage::English ? "en" : "es") + (c.staging ? " staging" : ""));
    auto bar = app_menu_model(c.language, c.staging, "1.2.3");
    // An assertion that stops the test, because the lines below index menus 0 to 3.
    ASSERT_EQ(bar.menus.size(), 4u);
    L titles;
    for (const auto& m : bar.menus) titles.push_back(m.title);
    EXPECT_EQ(titles, c.titles);
    EXPECT_EQ(lines(bar.menus[0]), c.application);
    EXPECT_EQ(lines(bar.menus[1]), c.edit);
    EXPECT_EQ(lines(bar.menus[2]), c.overlay);
    EXPECT_EQ(lines(bar.menus[3]), c.window);
    // The product name must equal the first menu's title, so both carry the staging suffix or
    // neither does.
    EXPECT_EQ(bar.product_name, c.titles[0]);
    EXPECT_EQ(bar.version, "1.2.3");
    const auto& toggle = bar.menus[2].entries[0];
    EXPECT_TRUE(toggle.enabled);
    // The fields are command or control, shift, alt and then the key in lower case, so this is
    // CmdOrCtrl+Shift+O.
    EXPECT_EQ(toggle.accelerator, (platform::Accelerator{true, true, false, "o"}));
  }
  // The standard entries are the platform's own, marked as such.
  auto bar = app_menu_model(UiLanguage::English, false, "1.2.3");
  EXPECT_EQ(bar.menus[0].entries.back().standard, StandardItem::Quit);
  // Separators count in the index: Undo, Redo, separator, Cut, Copy and Paste take 0 to 5, which
  // puts Select All at 6.
  EXPECT_EQ(bar.menus[1].entries[6].standard, StandardItem::SelectAll);
  EXPECT_EQ(bar.menus[3].entries[3].standard, StandardItem::BringAllToFront);
}

TEST(AppMenuAccelerator, ParsesModifiersThenOneKey) {
  using A = platform::Accelerator;
  struct Case {
    const char* text;
    std::optional<A> expected;
  };
  // Names match in any case, and "Ctrl" sets the same field as "CmdOrCtrl". Text with no key, two
  // keys or an unknown modifier gives nothing. F0 and F25 are refused where F5 and F12 pass, so
  // the number after F has limits.
  const Case cases[] = {
      {"CmdOrCtrl+Shift+O", A{true, true, false, "o"}},
      {"commandorcontrol+shift+o", A{true, true, false, "o"}},
      {"Ctrl+Alt+F5", A{true, false, true, "f5"}},
      {"Shift+F12", A{false, true, false, "f12"}},
      {"O", A{false, false, false, "o"}},
      {"CmdOrCtrl+7", A{true, false, false, "7"}},
      // Not accelerators: the item is then made without one.
      {"", std::nullopt},
      {"CmdOrCtrl+", std::nullopt},
      {"CmdOrCtrl+Shift", std::nullopt},
      {"Hyper+O", std::nullopt},
      {"CmdOrCtrl+O+P", std::nullopt},
      {"CmdOrCtrl+F25", std::nullopt},
      {"CmdOrCtrl+F0", std::nullopt},
      {"CmdOrCtrl+Space Bar", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_accelerator(c.text), c.expected) << c.text;
}

class AppMenuBuild : public test::CommandFixture {
 protected:
  // Runs after the members below are constructed, so the addresses handed over are those of live
  // fakes; `windows` comes from the base fixture.
  AppMenuBuild() { platform::set_services({.windows = &windows, .app_menu = &menu, .screen = &screen, .timers = &timers}); }
  test::FakeAppMenu menu;
  test::FakeScreen screen;  // the overlay's place comes from the monitors
  test::FakeTimers timers;
};

TEST_F(AppMenuBuild, FollowsTheInterfaceLanguageAtOnce) {
  // Set before the first build, so that the later switch to English is a visible change.
  shell.set_ui_language("es");
  build_app_menu();
  ASSERT_EQ(menu.bars.size(), 1u);
  EXPECT_EQ(menu.bars[0].menus[1].title, "Editar");

  // The command's rebuild hook is build_app_menu, as the application installs it.
  EXPECT_TRUE(test::is_null_success(apply_ui_language("en", {build_app_menu})));
  ASSERT_EQ(menu.bars.size(), 2u);
  EXPECT_EQ(menu.bars[1], app_menu_model(UiLanguage::English, shell.staging, shell.app_version));

  // A failing platform keeps its previous bar, and nothing is shown.
  menu.fail = "no menu bar";
  // The command still answers success when the menu cannot be set. The fake returns its failure
  // before recording the bar, so the count stays at 2.
  EXPECT_TRUE(test::is_null_success(apply_ui_language("es", {build_app_menu})));
  EXPECT_EQ(menu.bars.size(), 2u);
}

TEST_F(AppMenuBuild, BuiltOffTheMainThreadIsSetOnIt) {
  // Joined before the check, so an empty list means the bar was left for the main loop and not
  // that the thread was late.
  std::thread([] { build_app_menu(); }).join();
  EXPECT_TRUE(menu.bars.empty());
  loop.run_pending();
  EXPECT_EQ(menu.bars.size(), 1u);
}

TEST_F(AppMenuBuild, TheOverlayItemTogglesTheOverlayAndOtherIdsDoNothing) {
  // Starts with no overlay window, so that the first toggle has to open one.
  windows.close("overlay");
  // Runs the loop's pending work before each look, as the toggle may need it to finish. The answer
  // is a last look at the condition, whether or not the wait ran out.
  auto settle = [this](auto done, std::chrono::milliseconds limit = test::kPatience) {
    test::wait_until(done, [&] { loop.run_pending(); }, limit);
    return done();
  };
  // Near misses: another item's id, a bare prefix, the right id in other case, and an empty one.
  // The id has to match exactly.
  for (const char* id : {"tray-start", "overlay", "Overlay-Toggle", ""}) {
    on_menu_event(id);
    loop.run_pending();
  }
  // That nothing happens can only be seen by waiting, so the limit is 300 ms; the default would
  // hold up each passing run for 60 seconds.
  EXPECT_FALSE(settle([this] { return windows.exists("overlay"); }, std::chrono::milliseconds(300)));

  on_menu_event("overlay-toggle");
  // Must stop the test on failure, since operator[] below would add an empty window under a
  // missing label.
  ASSERT_TRUE(settle([this] { return windows.exists("overlay"); }));
  EXPECT_EQ(windows.windows["overlay"].options.url, "http://127.0.0.1:18787/overlay.html");
  // The same id now closes the overlay, as it is open.
  on_menu_event("overlay-toggle");
  EXPECT_TRUE(settle([this] { return !windows.exists("overlay"); }));
}

}  // namespace
}  // namespace vh
