#pragma once
// Failures the program survives but that would have ended it had they not been
// caught (an exception out of a command handler, a setup step that fails): they
// are reported the way a crash is, through whatever reporter telemetry installs.
#include <string_view>

namespace vh {

using FailureReporter = void (*)(std::string_view what);

// Installed by the crash hook; null removes it.
void set_failure_reporter(FailureReporter reporter);

// Hands the failure to the reporter, when there is one; returns when the report
// has been sent or dropped. Never throws.
void report_failure(std::string_view what) noexcept;

}  // namespace vh
