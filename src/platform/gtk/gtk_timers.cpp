/*
 * Runs repeating callbacks as GLib timeouts, with live as the record of the ids that still count.
 * A timer ends when its work returns false or when cancel() or the destructor removes its source;
 * GLib then has the Tick deleted.
 */
#include "platform/gtk/gtk_timers.hpp"

#include <glib.h>

namespace vh::platform::gtk {
namespace {

struct Tick {
  GtkTimers* owner;
  TimerId id;
  std::function<bool()> work;
};

gboolean on_tick(gpointer data) {
  auto* tick = static_cast<Tick*>(data);
  if (!tick->owner->live.count(tick->id)) return G_SOURCE_REMOVE;
  const bool again = tick->work();
  if (!again) tick->owner->live.erase(tick->id);
  // Looked up again because the work may have cancelled its own timer.
  return again && tick->owner->live.count(tick->id) ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

}  // namespace

GtkTimers::~GtkTimers() {
  for (auto& [id, source] : live) g_source_remove(source);
}

TimerId GtkTimers::start(std::chrono::milliseconds interval, std::function<bool()> work) {
  const TimerId id = next_++;
  auto* tick = new Tick{this, id, std::move(work)};
  live[id] = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(interval.count()), on_tick, tick,
                                [](gpointer data) { delete static_cast<Tick*>(data); });
  return id;
}

void GtkTimers::cancel(TimerId id) {
  auto it = live.find(id);
  if (it == live.end()) return;
  const unsigned source = it->second;
  // Erased first, since removing the source can destroy what the work holds, and a destructor
  // there might call cancel() again.
  live.erase(it);
  g_source_remove(source);
}

}  // namespace vh::platform::gtk
