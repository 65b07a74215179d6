#pragma once
// Waiting for something a test expects to happen. The limit is generous: on a
// loaded machine a right program may take many times its usual time, and only
// a wrong one never gets there.
#include <chrono>
#include <concepts>
#include <thread>

namespace vh::test {

inline constexpr std::chrono::seconds kPatience{60};

// Polls `condition` until it holds or `limit` has passed; calls `between`
// (for example a fake main loop's pending work) before each look.
// Answers whether the condition held.
template <class Condition, std::invocable Between>
bool wait_until(Condition condition, Between between, std::chrono::milliseconds limit = kPatience) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    between();
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

template <class Condition>
bool wait_until(Condition condition, std::chrono::milliseconds limit = kPatience) {
  return wait_until(condition, [] {}, limit);
}

}  // namespace vh::test
