/*
 * Posts detached work to two asio thread pools, which sit behind a pointer so that users of the
 * header need no asio.
 */
#include "commands/command_runtime.hpp"

#include <algorithm>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <thread>

namespace vh {

struct CommandRuntime::Pools {
  Pools(std::size_t task_threads, std::size_t blocking_threads) : tasks(task_threads), blocking(blocking_threads) {}
  asio::thread_pool tasks;
  asio::thread_pool blocking;
};

std::size_t CommandRuntime::default_task_threads() {
  // hardware_concurrency() may return 0 when unknown, which becomes 2 here; 16 becomes 8.
  return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 8);
}

CommandRuntime::CommandRuntime(std::size_t task_threads, std::size_t blocking_threads)
    : pools_(std::make_unique<Pools>(std::max<std::size_t>(task_threads, 1),
                                     std::max<std::size_t>(blocking_threads, 1))) {}

CommandRuntime::~CommandRuntime() {
  // Both pools are stopped before either is joined, or the blocking pool would keep starting
  // queued steps while the tasks finish.
  pools_->tasks.stop();
  pools_->blocking.stop();
  pools_->tasks.join();
  pools_->blocking.join();
}

void CommandRuntime::spawn(std::function<void()> task) { asio::post(pools_->tasks, std::move(task)); }

void CommandRuntime::spawn_blocking(std::function<void()> step) { asio::post(pools_->blocking, std::move(step)); }

}  // namespace vh
