#pragma once
// Waits on the platform are bounded: a main thread that never gets to the
// work, or a platform call that never completes, must not hold a command
// (and the locks it holds) forever.
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <type_traits>

#include "platform/main_loop.hpp"

namespace vh {

inline constexpr std::chrono::seconds kPlatformWaitLimit{30};

// Runs the work on the main thread (inline when already there) and waits at
// most `limit` for its result; nothing when the loop refused the work, dropped
// it or did not get to it in time.
template <class F, class R = std::invoke_result_t<F>>
std::optional<R> run_on_main_within(std::chrono::milliseconds limit, F&& work) {
  platform::MainLoop* loop = platform::current_main_loop();
  if (!loop) return std::nullopt;
  if (loop->is_main_thread()) return work();
  auto promise = std::make_shared<std::promise<R>>();
  auto future = promise->get_future();
  if (!loop->post([promise, w = std::forward<F>(work)]() mutable { promise->set_value(w()); })) return std::nullopt;
  if (future.wait_for(limit) != std::future_status::ready) return std::nullopt;
  try {
    return future.get();
  } catch (const std::future_error&) {
    return std::nullopt;
  }
}

}  // namespace vh
