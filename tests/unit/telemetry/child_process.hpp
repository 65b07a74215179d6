#pragma once
// Running helper programs from the telemetry tests: the HTTPS sink, openssl, the
// envelope parser and the crash helper.
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace vh::test {

struct ProcessResult {
  int exit_code = -1;    // when it exited
  int term_signal = 0;   // when a signal ended it
  std::string out, err;
};

// Runs the program to its end, feeding `input` to its standard input.
ProcessResult run_process(const std::vector<std::string>& argv, const std::string& input = {});

// A long-running child whose standard output the test reads line by line; ended
// (SIGTERM, then reaped) when the object goes away.
class ChildProcess {
 public:
  explicit ChildProcess(const std::vector<std::string>& argv);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  std::optional<std::string> read_line(std::chrono::milliseconds timeout);

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
  std::string buffer_;
};

}  // namespace vh::test
