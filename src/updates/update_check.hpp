#pragma once
// Finding, fetching and verifying updates: the schedule, the on-demand check
// and the check-and-download task.
#include <optional>
#include <string>
#include <variant>

#include "updates/manifest.hpp"
#include "updates/update_state.hpp"

namespace vh {

// Starts the schedule once, and only when a public key is configured.
void start_update_checks(Updates& updates);
// Starts a check unless checks are off or one runs or an update waits.
void begin_update_check(Updates& updates);
// The check-and-download task.
void check_for_updates(Updates& updates);

// The manifest URLs of this check: the override variable when set, else the
// configured endpoints. An override that is not an https URL is an error.
std::variant<std::vector<std::string>, std::string> update_endpoints(const UpdaterEnvironment& env);

// Percentage of a download, nearest integer with halves up, at most 100.
std::uint8_t download_percent(std::uint64_t downloaded, std::uint64_t total);

}  // namespace vh
