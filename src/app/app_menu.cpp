#include "app/app_menu.hpp"

#include <vector>

#include "core/registry.hpp"
#include "core/shell_state.hpp"
#include "core/ui_language.hpp"
#include "platform/main_loop.hpp"
#include "platform/services.hpp"
#include "windows/overlay_control.hpp"

namespace vh {
namespace {

using platform::MenuEntry;
using platform::StandardItem;

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool is_key_name(const std::string& key) {
  if (key.size() == 1) return (key[0] >= 'a' && key[0] <= 'z') || (key[0] >= '0' && key[0] <= '9');
  if (key.size() >= 2 && key.size() <= 3 && key[0] == 'f') {
    int number = 0;
    for (std::size_t i = 1; i < key.size(); ++i) {
      if (key[i] < '0' || key[i] > '9') return false;
      number = number * 10 + (key[i] - '0');
    }
    return number >= 1 && number <= 24 && key[1] != '0';
  }
  return false;
}

// Titles of the standard entries; {} marks the product name.
struct StandardTitle {
  StandardItem item;
  LocalizedText text;
};
constexpr StandardTitle kStandardTitles[] = {
    {StandardItem::About, {"Acerca de {}", "About {}"}},
    {StandardItem::Services, {"Servicios", "Services"}},
    {StandardItem::Hide, {"Ocultar {}", "Hide {}"}},
    {StandardItem::HideOthers, {"Ocultar otros", "Hide Others"}},
    {StandardItem::ShowAll, {"Mostrar todo", "Show All"}},
    {StandardItem::Quit, {"Salir de {}", "Quit {}"}},
    {StandardItem::Undo, {"Deshacer", "Undo"}},
    {StandardItem::Redo, {"Rehacer", "Redo"}},
    {StandardItem::Cut, {"Cortar", "Cut"}},
    {StandardItem::Copy, {"Copiar", "Copy"}},
    {StandardItem::Paste, {"Pegar", "Paste"}},
    {StandardItem::SelectAll, {"Seleccionar todo", "Select All"}},
    {StandardItem::Minimize, {"Minimizar", "Minimize"}},
    {StandardItem::Zoom, {"Zoom", "Zoom"}},
    {StandardItem::BringAllToFront, {"Traer todo al frente", "Bring All to Front"}},
};

constexpr LocalizedText kEditTitle{"Editar", "Edit"};
constexpr LocalizedText kWindowTitle{"Ventana", "Window"};
constexpr LocalizedText kOverlayToggleText{"Mostrar u ocultar overlay", "Show or hide overlay"};

MenuEntry standard(StandardItem item, UiLanguage language, const std::string& product) {
  MenuEntry entry;
  entry.kind = MenuEntry::Kind::Standard;
  entry.standard = item;
  for (const auto& title : kStandardTitles) {
    if (title.item != item) continue;
    entry.text = std::string(title.text.in(language));
    if (auto at = entry.text.find("{}"); at != std::string::npos) entry.text.replace(at, 2, product);
  }
  return entry;
}

MenuEntry separator() { return MenuEntry{}; }

}  // namespace

std::optional<platform::Accelerator> parse_accelerator(std::string_view text) {
  platform::Accelerator accelerator;
  std::vector<std::string> tokens;
  for (std::size_t start = 0;;) {
    const auto plus = text.find('+', start);
    tokens.push_back(lower_ascii(text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start)));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    const auto& m = tokens[i];
    if (m == "cmdorctrl" || m == "commandorcontrol" || m == "ctrl" || m == "control" || m == "cmd" || m == "command")
      accelerator.primary = true;
    else if (m == "shift")
      accelerator.shift = true;
    else if (m == "alt" || m == "option")
      accelerator.alt = true;
    else
      return std::nullopt;
  }
  if (!is_key_name(tokens.back())) return std::nullopt;
  accelerator.key = tokens.back();
  return accelerator;
}

platform::MenuBar app_menu_model(UiLanguage language, bool staging, const std::string& version) {
  const std::string product = staging ? "Vocalith Staging" : "Vocalith";
  auto s = [&](StandardItem item) { return standard(item, language, product); };

  platform::Submenu edit{std::string(kEditTitle.in(language)),
                         {s(StandardItem::Undo), s(StandardItem::Redo), separator(), s(StandardItem::Cut),
                          s(StandardItem::Copy), s(StandardItem::Paste), s(StandardItem::SelectAll)}};

  MenuEntry toggle;
  toggle.kind = MenuEntry::Kind::Item;
  toggle.id = kOverlayToggleItem;
  toggle.text = std::string(kOverlayToggleText.in(language));
  toggle.accelerator = parse_accelerator(kOverlayToggleAccelerator);
  platform::Submenu overlay{"Overlay", {toggle}};

  platform::Submenu window{std::string(kWindowTitle.in(language)),
                           {s(StandardItem::Minimize), s(StandardItem::Zoom), separator(),
                            s(StandardItem::BringAllToFront)}};

  platform::Submenu application{product,
                                {s(StandardItem::About), separator(), s(StandardItem::Services), separator(),
                                 s(StandardItem::Hide), s(StandardItem::HideOthers), s(StandardItem::ShowAll),
                                 separator(), s(StandardItem::Quit)}};

  platform::MenuBar bar;
  bar.menus = {application, edit, overlay, window};
  bar.product_name = product;
  bar.version = version;
  return bar;
}

void build_app_menu() {
  const Shell& shell = require_shell_state();
  // One language for the whole build.
  auto bar = app_menu_model(choose_ui_language(shell), shell.staging, shell.app_version);
  auto apply = [bar = std::move(bar)] {
    if (auto* menu = platform::app_menu()) (void)menu->set_menu(bar);
  };
  platform::run_on_main_now_or_queued(std::move(apply));
}

void on_menu_event(const std::string& id) {
  if (id == kOverlayToggleItem) toggle_overlay_window();
}

}  // namespace vh
