/*
 * Hands work from any thread to the GTK loop and ends that loop with an exit code. quit() stores
 * the code before it stops the loop, directly on the main thread and through post() elsewhere;
 * run() returns the code, and from then on post() refuses work.
 */
#include "platform/gtk/gtk_main_loop.hpp"

#include <gtk/gtk.h>

namespace vh::platform::gtk {
namespace {

gboolean run_once(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void destroy_work(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

GtkMainLoop::GtkMainLoop() : main_(std::this_thread::get_id()) {}

bool GtkMainLoop::post(std::function<void()> work) {
  if (!accepting_.load(std::memory_order_acquire)) return false;
  g_idle_add_full(G_PRIORITY_DEFAULT, run_once, new std::function<void()>(std::move(work)), destroy_work);
  return true;
}

bool GtkMainLoop::is_main_thread() const { return std::this_thread::get_id() == main_; }

void GtkMainLoop::quit(int exit_code) {
  exit_code_.store(exit_code);
  if (is_main_thread()) {
    // gtk_main_quit() needs a running loop, hence the level check.
    if (gtk_main_level() > 0) gtk_main_quit();
    return;
  }
  post([] {
    if (gtk_main_level() > 0) gtk_main_quit();
  });
}

int GtkMainLoop::run() {
  gtk_main();
  accepting_.store(false, std::memory_order_release);
  return exit_code_.load();
}

}  // namespace vh::platform::gtk
