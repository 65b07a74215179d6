#pragma once
// The two thread pools commands run on: tasks, and the long-blocking steps of
// seven of them, kept apart so that a blocked step never starves the tasks.
#include <cstddef>
#include <functional>
#include <memory>

namespace vh {

class CommandRuntime {
 public:
  static std::size_t default_task_threads();
  static constexpr std::size_t kDefaultBlockingThreads = 8;

  explicit CommandRuntime(std::size_t task_threads = default_task_threads(),
                          std::size_t blocking_threads = kDefaultBlockingThreads);
  // Lets running work finish, drops work not started yet.
  ~CommandRuntime();
  CommandRuntime(const CommandRuntime&) = delete;
  CommandRuntime& operator=(const CommandRuntime&) = delete;

  // Starts the work detached; nothing waits for it.
  void spawn(std::function<void()> task);
  void spawn_blocking(std::function<void()> step);

 private:
  struct Pools;
  std::unique_ptr<Pools> pools_;
};

}  // namespace vh
