/*
 * Declares the GTK message dialog behind the Dialogs interface; show_message() returns before the
 * user answers.
 */
#pragma once
#include "platform/dialogs.hpp"

namespace vh::platform::gtk {

class GtkDialogs : public Dialogs {
 public:
  void show_message(const std::string& title, const std::string& text, std::function<void()> on_dismiss) override;
};

}  // namespace vh::platform::gtk
