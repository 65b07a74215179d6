/*
 * Shows a modal error box with an OK button and returns at once, without waiting for the answer.
 * The caller's callback is moved to the heap and travels as the signal's closure data:
 * on_response() takes it out, destroys the dialog and then calls it, while free_dismiss() deletes
 * the holder.
 */
#include "platform/gtk/gtk_dialogs.hpp"

#include <gtk/gtk.h>

namespace vh::platform::gtk {
namespace {

void on_response(GtkDialog* dialog, gint, gpointer data) {
  // Destroying the dialog frees the closure data, so take the callback first.
  auto dismiss = std::move(*static_cast<std::function<void()>*>(data));
  gtk_widget_destroy(GTK_WIDGET(dialog));
  if (dismiss) dismiss();
}

void free_dismiss(gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void GtkDialogs::show_message(const std::string& title, const std::string& text, std::function<void()> on_dismiss) {
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s", title.c_str());
  // The "%s" format keeps percent signs in the text from being read as directives.
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  g_signal_connect_data(dialog, "response", G_CALLBACK(on_response), new std::function<void()>(std::move(on_dismiss)),
                        free_dismiss, GConnectFlags(0));
  gtk_widget_show_all(dialog);
  gtk_window_present(GTK_WINDOW(dialog));
}

}  // namespace vh::platform::gtk
