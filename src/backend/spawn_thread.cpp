/*
 * Runs jobs one at a time, in the order queued, on a single detached thread that never leaves its
 * loop. A caller queues its task under the mutex, wakes the thread and blocks on the task's
 * future. Work must therefore not call run_on_spawn_thread itself: the thread would wait for
 * itself.
 */
#include "backend/spawn_thread.hpp"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

namespace vh {
namespace {

class SpawnThread {
 public:
  SpawnThread() {
    std::thread([this] { serve(); }).detach();
  }

  void run(const std::function<void()>& work) {
    std::packaged_task<void()> task(work);
    auto done = task.get_future();
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(task));
    }
    changed_.notify_one();
    // Also rethrows in the caller whatever the work threw.
    done.get();
  }

 private:
  void serve() {
    pthread_setname_np(pthread_self(), "vh-spawn");
    for (;;) {
      std::packaged_task<void()> task;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !jobs_.empty(); });
        task = std::move(jobs_.front());
        jobs_.pop_front();
      }
      // Run with the mutex released, so that other callers can queue meanwhile.
      task();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::packaged_task<void()>> jobs_;
};

}  // namespace

void run_on_spawn_thread(const std::function<void()>& work) {
  // Never destroyed: the thread must outlast every child, up to the process's end.
  static SpawnThread* const thread = new SpawnThread();
  thread->run(work);
}

}  // namespace vh
