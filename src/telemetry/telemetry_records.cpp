/*
 * Maps moments in the program's life to telemetry: failures become error reports, and most moments
 * also or instead become analytics events through capture_event.
 */
#include "telemetry/telemetry_records.hpp"

#include "telemetry/analytics.hpp"
#include "telemetry/error_reports.hpp"
#include "telemetry/telemetry.hpp"

namespace vh {

void record_first_launch(Telemetry& t) {
  // Taking the claim uses it up, so calling this again in the same run captures nothing.
  if (t.take_first_launch()) capture_event(t, "first_launch");
}

void record_app_ready(Telemetry& t) { capture_event(t, "app_ready"); }

void record_startup_failed(Telemetry& t, const std::string& stage) {
  report_error_event(t, "startup_failed", {{"area", "desktop"}, {"stage", stage}});
  capture_event(t, "app_startup_failed", {{"stage", stage}});
}

void record_backend_spawn_failed(Telemetry& t) { report_error_event(t, "backend_spawn_failed", {{"area", "backend"}}); }

void record_backend_exited(Telemetry& t, const std::string& reason) {
  // A "clean" exit is captured as an event only; another reason, such as "crashed", also sends an
  // error report.
  if (reason != "clean") report_error_event(t, "backend_exited", {{"area", "backend"}, {"reason", reason}});
  capture_event(t, "backend_exited", {{"reason", reason}});
}

}  // namespace vh
