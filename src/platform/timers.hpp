#pragma once
// Main-loop timers: a tick runs on the main thread every interval until it
// answers false or the timer is cancelled. Main thread only.
#include <chrono>
#include <functional>

namespace vh::platform {

using TimerId = unsigned long;

class Timers {
 public:
  virtual ~Timers() = default;
  virtual TimerId start(std::chrono::milliseconds interval, std::function<bool()> tick) = 0;
  // Harmless for a timer that has already ended.
  virtual void cancel(TimerId id) = 0;
};

}  // namespace vh::platform
