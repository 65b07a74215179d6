#pragma once
// The event loop runs on the process's main thread; every window, web-view,
// menu, tray and dialog call happens there. Other threads hand work to it.
#include <functional>
#include <future>
#include <optional>
#include <type_traits>

namespace vh::platform {

class MainLoop {
 public:
  virtual ~MainLoop() = default;
  // Queues work for the main thread; false when the loop no longer runs it.
  virtual bool post(std::function<void()> work) = 0;
  virtual bool is_main_thread() const = 0;
  // Ends the loop; run() then returns this code.
  virtual void quit(int exit_code) = 0;
};

void set_main_loop(MainLoop* loop);
MainLoop& main_loop();
// The installed loop, or null before start-up has built it.
MainLoop* current_main_loop();

// False when no loop runs the work (not built yet, or already ended).
inline bool run_on_main(std::function<void()> work) {
  MainLoop* loop = current_main_loop();
  return loop && loop->post(std::move(work));
}

// Runs the work at once when the caller is the main thread, so that it is done
// before the caller goes on; otherwise queues it there like run_on_main.
inline bool run_on_main_now_or_queued(std::function<void()> work) {
  MainLoop* loop = current_main_loop();
  if (loop && loop->is_main_thread()) {
    work();
    return true;
  }
  return loop && loop->post(std::move(work));
}

// Runs the work on the main thread and waits for its result; inline when the
// caller already is the main thread, so a synchronous caller never deadlocks.
// Answers nothing when the loop no longer runs work.
template <class F, class R = std::invoke_result_t<F>>
  requires(!std::is_void_v<R>)
std::optional<R> run_on_main_sync(F&& work) {
  MainLoop* loop = current_main_loop();
  if (!loop) return std::nullopt;
  if (loop->is_main_thread()) return work();
  auto promise = std::make_shared<std::promise<R>>();
  auto future = promise->get_future();
  if (!loop->post([promise, w = std::forward<F>(work)]() mutable { promise->set_value(w()); })) return std::nullopt;
  try {
    return future.get();
  } catch (const std::future_error&) {
    return std::nullopt;  // the loop ended and dropped the work unrun
  }
}

}  // namespace vh::platform
