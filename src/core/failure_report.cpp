/*
 * Keeps one process-wide reporter in an atomic pointer, so it can be swapped while other threads
 * report. Exceptions it throws are swallowed.
 */
#include "core/failure_report.hpp"

#include <atomic>

namespace vh {
namespace {
std::atomic<FailureReporter> g_reporter{nullptr};
}

void set_failure_reporter(FailureReporter reporter) { g_reporter.store(reporter, std::memory_order_release); }

void report_failure(std::string_view what) noexcept {
  if (auto reporter = g_reporter.load(std::memory_order_acquire)) {
    try {
      reporter(what);
    } catch (...) {
      // A report is best effort.
    }
  }
}

}  // namespace vh
