#pragma once
// The reader of the service's standard output: recognises the readiness line
// while the service starts and records how the service ended.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>

#include "backend/backend_hooks.hpp"
#include "backend/unique_fd.hpp"

namespace vh {

struct Runtime;

// An unbounded one-way channel of empty messages: one per readiness line.
class ReadinessSignal {
 public:
  void send();
  void close();
  enum class Outcome { Signalled, Closed, TimedOut };
  // Takes one message; messages sent before the wait are kept.
  Outcome wait_for(std::chrono::milliseconds limit);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t pending_ = 0;
  bool closed_ = false;
};

enum class ExitReason { Clean, Signal, Error };
ExitReason classify_exit(int raw_wait_status);
const char* exit_reason_word(ExitReason reason);

inline constexpr std::size_t kOutputBufferSize = 8192;
inline constexpr std::chrono::seconds kExitWaitLimit{2};

struct OutputReaderJob {
  UniqueFd output;
  std::shared_ptr<ReadinessSignal> readiness;
  pid_t pid = -1;
  std::uint16_t expected_port = 0;
  Runtime* runtime = nullptr;
  BackendHooks hooks;
};

// The reader thread's body. Reads to the end of the stream (lines that are not
// UTF-8 are skipped), then classifies and reports the exit unless the shell
// itself is stopping the service. A stop request ends it early, silently.
void read_backend_output(std::stop_token stop, OutputReaderJob job);

}  // namespace vh
