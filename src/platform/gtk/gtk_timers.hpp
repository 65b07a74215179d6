#pragma once
#include <map>

#include "platform/timers.hpp"

namespace vh::platform::gtk {

// GLib timeouts on the default main context.
class GtkTimers : public Timers {
 public:
  ~GtkTimers() override;
  TimerId start(std::chrono::milliseconds interval, std::function<bool()> tick) override;
  void cancel(TimerId id) override;

  // The live timers and their GLib sources: a source id is never removed twice,
  // since GLib may hand the same id to a later source.
  std::map<TimerId, unsigned> live;

 private:
  TimerId next_ = 1;
};

}  // namespace vh::platform::gtk
