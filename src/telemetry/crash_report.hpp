#pragma once
// The crash path: whatever ends the program through std::terminate (an uncaught
// exception, or vh::fatal for an error the program cannot go on from) writes the
// standard message, sends one crash report when the errors consent allows it, and
// then hands over to the terminate handler that was installed before.
#include <memory>
#include <cstdint>
#if __has_include(<source_location>)
#include <source_location>
#endif
#include <string>
#include <string_view>

#include "telemetry/error_reports.hpp"

namespace vh {

class Telemetry;

// Installs the process-wide crash hook, keeping the handler installed before.
// Installing again only replaces the Telemetry it reports through.
void install_crash_report_hook(std::shared_ptr<Telemetry> telemetry);

// The caller's source position. std::source_location where the standard library
// offers it; clang 14 on libstdc++ 12 does not, but has the column builtin.
struct SourcePosition {
  const char* file = "";
  std::uint32_t line = 0;
  std::uint32_t column = 0;
#if defined(__cpp_lib_source_location)
  static constexpr SourcePosition current(std::source_location here = std::source_location::current()) {
    return {here.file_name(), here.line(), here.column()};
  }
#else
  static constexpr SourcePosition current(const char* file = __builtin_FILE(), int line = __builtin_LINE(),
                                          int column = __builtin_COLUMN()) {
    return {file, static_cast<std::uint32_t>(line), static_cast<std::uint32_t>(column)};
  }
#endif
};

// Ends the program for an unrecoverable programming error found at run time.
[[noreturn]] void fatal(std::string_view message, SourcePosition where = SourcePosition::current());

// "thread '<name>' panicked at <file>:<line>:<column>:\n<message>\n"
std::string standard_panic_message(std::string_view thread_name, const PanicLocation& where, std::string_view message);

// Sends the crash report for a failure at `where` from a thread of its own and
// waits for it. Only tries the consent lock; answers whether a report was sent.
bool send_crash_report(Telemetry& t, const PanicLocation& where);

// The body of the crash-report thread.
void run_crash_report_thread(const SentryEnvelope& envelope);

}  // namespace vh
