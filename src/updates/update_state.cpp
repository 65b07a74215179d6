/*
 * Keeps the updater's record and carries its changes outward. A change is made and copied under
 * state_mutex; the copy then goes, with the lock released, to standard error and, as JSON, to the
 * send_event hook if one is set. Checks queue on a one-thread pool while the schedule has its own
 * thread, and the destructor ends both.
 */
#include "updates/update_state.hpp"

#include <asio/post.hpp>

#include <cstdio>

namespace vh {

std::string write_update_state(const UpdateState& s) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["version"] = s.version;
  out["state"] = s.state;
  out["next"] = s.next ? nlohmann::ordered_json(*s.next) : nlohmann::ordered_json(nullptr);
  out["progress"] = s.progress;
  // The notes keep nlohmann's sorted object keys: "en" before "es", "body", "kind", "title".
  out["notes"] = s.notes ? nlohmann::ordered_json::parse(s.notes->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))
                          : nlohmann::ordered_json(nullptr);
  // Bytes that are not valid UTF-8 become the replacement character; the default handler would
  // throw.
  return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Updates::Updates(UpdaterEnvironment environment, std::string running_version) : env(std::move(environment)) {
  state.version = std::move(running_version);
}

Updates::~Updates() {
  // The schedule ends first, so its body can post no further check once the pool is being joined.
  if (schedule_.joinable()) {
    schedule_.request_stop();
    sleep_cv_.notify_all();
    schedule_.join();
  }
  // Waits for checks already queued, so a slow one holds up destruction.
  check_pool_.join();
}

UpdateState Updates::snapshot() {
  std::lock_guard lock(state_mutex);
  return clone_update_state(state);
}

std::optional<PreparedUpdate> Updates::take_prepared() {
  std::lock_guard lock(prepared_mutex);
  std::optional<PreparedUpdate> out = std::move(prepared);
  // A moved-from optional still holds a value; without the reset a second caller would get a
  // hollow update.
  prepared.reset();
  return out;
}

void Updates::spawn_check(std::function<void()> task) { asio::post(check_pool_, std::move(task)); }

void Updates::start_schedule(std::function<void(std::stop_token)> body) { schedule_ = std::jthread(std::move(body)); }

bool Updates::sleep_for(std::stop_token stop, std::chrono::milliseconds duration) {
  // The predicate is never true, so a stray wake-up resumes the wait.
  std::unique_lock lock(sleep_mutex_);
  (void)sleep_cv_.wait_for(lock, stop, duration, [] { return false; });
  return !stop.stop_requested();
}

void announce_update_state(Updates& updates, const UpdateState& copy) {
  std::string line = "[updater] state: " + copy.state;
  if (copy.next) line += " " + *copy.next;
  if (copy.state == "downloading") line += " " + std::to_string(copy.progress) + "%";
  std::fprintf(stderr, "%s\n", line.c_str());
  if (updates.env.send_event) updates.env.send_event(write_update_state(copy));
}

void set_update_state(Updates& updates, std::string_view name, std::optional<std::string> next,
                      std::uint8_t progress) {
  UpdateState copy;
  {
    std::lock_guard lock(updates.state_mutex);
    UpdateState& s = updates.state;
    if (s.state == "ready") return;
    // The version is not compared: "downloading" at 40 twice is dropped even when next differs.
    if (s.state == name && s.progress == progress) return;
    s.state = std::string(name);
    s.next = std::move(next);
    s.progress = progress;
    if (name == "current") s.notes.reset();
    copy = clone_update_state(s);
  }
  announce_update_state(updates, copy);
}

void report_update_step(Updates& updates, std::string_view stage, std::string_view reason) {
  const std::string stage_text(stage), reason_text(reason);
  if (updates.env.capture_event) updates.env.capture_event("update_step", {{"stage", stage_text}, {"reason", reason_text}});
  // A failed "install" thus reaches both hooks, a successful one only capture_event.
  if (reason == "failed" && stage != "manual" && updates.env.report_error)
    updates.env.report_error("update_failed", {{"area", "updates"}, {"stage", stage_text}});
}

}  // namespace vh
