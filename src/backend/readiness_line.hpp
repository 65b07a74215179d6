#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vh {

inline constexpr std::string_view kReadinessPrefix = "Control server on http://127.0.0.1:";

// True when the line (already without its line end) announces the control
// server on the expected port: the prefix first, then "+"? digits with a 16-bit
// value, then only trailing white space. Lines that are not UTF-8 never match.
bool is_readiness_line(std::string_view line, std::uint16_t expected_port);

// Splits a byte stream into lines: "\n" ends a line, one "\r" before it is
// dropped, and what remains at the end of the stream is a last line. Lines
// longer than the cap are dropped whole: no announcement is that long, and a
// service writing without line ends must not exhaust the shell's memory.
class LineSplitter {
 public:
  static constexpr std::size_t kMaxLine = 1 << 20;
  using Sink = std::function<void(std::string_view line)>;
  explicit LineSplitter(Sink sink) : sink_(std::move(sink)) {}

  void feed(std::string_view bytes);
  void finish();

 private:
  void emit();
  Sink sink_;
  std::string line_;
  bool overlong_ = false;
};

}  // namespace vh
