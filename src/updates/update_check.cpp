/*
 * Runs the updater's check from schedule to prepared package. One schedule waits for the interface
 * and then begins checks at an interval; each check fetches a manifest, downloads the offered
 * package, verifies it and stores it for installation. The shared Updates object carries the
 * visible state under `state_mutex` and the package under `prepared_mutex`. The state moves from
 * "checking" to "current", or through "downloading" to "ready", and failures go through
 * `fail_step`.
 */
#include "updates/update_check.hpp"

#include <cstdio>
#include <limits>

#include "core/url.hpp"
#include "updates/https_fetch.hpp"
#include "updates/minisign.hpp"
#include "updates/release_notes.hpp"

namespace vh {
namespace {

constexpr std::string_view kOverrideVariable = "VOCALITH_UPDATE_URL";

bool is_blank(const std::string& text) { return text.find_first_not_of(" \t\r\n\f\v") == std::string::npos; }

std::string user_agent(const UpdaterEnvironment& env) {
  return "Vocalith-Updater/" + env.current_version.to_string();
}

// Nothing offered, an offer, or an error text.
struct CheckOutcome {
  // With both fields empty the check succeeded and there is nothing to offer.
  std::optional<ReleaseManifest> offer;
  std::optional<std::string> error;
};

// Asks the endpoints in order until one gives a readable manifest. That one decides, even when its
// version is not offered; a failed fetch, a refused status or an unreadable manifest moves on to
// the next. If none succeeds, the last endpoint's error is reported.
CheckOutcome fetch_manifest(const UpdaterEnvironment& env) {
  auto endpoints = update_endpoints(env);
  if (auto* error = std::get_if<std::string>(&endpoints)) return {std::nullopt, *error};
  FetchSettings settings;
  settings.user_agent = user_agent(env);
  settings.accept = "application/json";
  settings.ca_file = env.ca_file;
  settings.total_limit = std::chrono::seconds(30);
  settings.max_bytes = kMaxManifestBytes;

  std::string last_error = "no update endpoint is configured";
  for (const auto& endpoint : std::get<std::vector<std::string>>(endpoints)) {
    std::string body;
    auto result = https_get(
        endpoint, settings, [](const FetchHead& head) { return head.status >= 200 && head.status <= 299; },
        [&body](std::string_view chunk, std::string& error) {
          // Counts the bytes that really arrive, before they are stored; a body of exactly the
          // limit is accepted.
          if (body.size() + chunk.size() > kMaxManifestBytes) {
            error = "the update manifest is too large";
            return false;
          }
          body.append(chunk);
          return true;
        });
    if (!result.error.empty()) {
      last_error = "the update manifest could not be fetched: " + result.error;
      continue;
    }
    // No error and no full transfer means the head handler turned the answer down, so the status
    // is the reason to give.
    if (!result.transferred) {
      last_error = "the update manifest could not be fetched: status " + std::to_string(result.head.status);
      continue;
    }
    auto manifest = read_release_manifest(body);
    if (auto* error = std::get_if<std::string>(&manifest)) {
      last_error = *error;
      continue;
    }
    auto& release = std::get<ReleaseManifest>(manifest);
    if (!is_offered_version(release.version, env.current_version, env.allow_downgrades)) return {};
    return {std::move(release), std::nullopt};
  }
  return {std::nullopt, last_error};
}

void fail_step(Updates& updates, std::string_view stage, const std::string& error) {
  std::fprintf(stderr, "[updater] %s\n", error.c_str());
  report_update_step(updates, stage, "failed");
  // A version in the state means there is something to fetch by hand, so the state becomes
  // "manual" and keeps it. Since begin_update_check clears `next`, a check that fails before an
  // offer normally ends in "failed".
  auto next = updates.snapshot().next;
  if (next) {
    report_update_step(updates, "manual", "failed");
    set_update_state(updates, "manual", next, 0);
  } else {
    set_update_state(updates, "failed", std::nullopt, 0);
  }
}

// Downloads the package into one buffer (sized once when the length is known)
// and verifies it; the package or the error text.
std::variant<std::string, std::string> download_and_verify(Updates& updates, const ReleaseManifest& release,
                                                           const std::string& offered) {
  const auto& env = updates.env;
  // Key and signature are parsed before any request, so a malformed one costs no download.
  auto key = read_encoded_public_key(env.pubkey);
  // Package and error have the same type, so the index alone tells them apart: 0 is the package, 1
  // the error. Construction and access have to go by index, as access by type would not compile.
  if (auto* error = std::get_if<std::string>(&key)) return std::variant<std::string, std::string>(std::in_place_index<1>, *error);
  auto signature = read_encoded_signature(release.signature);
  if (auto* error = std::get_if<std::string>(&signature))
    return std::variant<std::string, std::string>(std::in_place_index<1>, *error);

  FetchSettings settings;
  settings.user_agent = user_agent(env);
  settings.accept = "application/octet-stream";
  settings.ca_file = env.ca_file;
  settings.stall_limit = env.stall_limit;
  settings.max_bytes = env.max_package_bytes;

  // A pre-hashed signature's hash grows with the download, so the check at the end is instant.
  MinisignVerifier verifier(std::get<MinisignPublicKey>(key), std::get<MinisignSignature>(signature));
  std::string package;
  std::optional<std::uint64_t> total;
  std::uint64_t downloaded = 0;
  // A head handler that answers false leaves no error in the result, so its reason is kept here
  // and looked at first after the transfer.
  std::string status_error;
  auto result = https_get(
      release.url, settings,
      [&](const FetchHead& head) {
        if (head.status < 200 || head.status > 299) {
          status_error = "Download request failed with status: " + std::to_string(head.status) +
                         (head.reason.empty() ? "" : " " + head.reason);
          return false;
        }
        total = head.total;
        // Refuses a declared length that is too large before anything is reserved. The chunk
        // handler counts again, because the length may be absent.
        if (total && *total > env.max_package_bytes) {
          status_error = "the update package is larger than allowed";
          return false;
        }
        if (total) package.reserve(*total);
        return true;
      },
      [&](std::string_view chunk, std::string& error) {
        if (package.size() + chunk.size() > env.max_package_bytes) {
          error = "the update package is larger than allowed";
          return false;
        }
        package.append(chunk);
        verifier.update(chunk);
        downloaded += chunk.size();
        // Without a known length there is no percentage to compute, so the state stays at the
        // progress set before the download.
        if (total && *total != 0) set_update_state(updates, "downloading", offered, download_percent(downloaded, *total));
        return true;
      });
  if (!status_error.empty()) return std::variant<std::string, std::string>(std::in_place_index<1>, status_error);
  if (!result.error.empty())
    return std::variant<std::string, std::string>(std::in_place_index<1>, "the update package could not be downloaded: " + result.error);
  // The package leaves this function only after this check; `package` is passed whole for the
  // legacy signature form.
  if (auto error = verifier.finish(package))
    return std::variant<std::string, std::string>(std::in_place_index<1>, *error);
  return std::variant<std::string, std::string>(std::in_place_index<0>, std::move(package));
}

}  // namespace

// A non-empty override replaces the whole configured list. When it is unusable the answer is an
// error, not a return to the configured endpoints, so a mistyped address shows up.
std::variant<std::vector<std::string>, std::string> update_endpoints(const UpdaterEnvironment& env) {
  // data() can serve as a C string here because the view covers a whole string literal, which ends
  // in a null.
  std::optional<std::string> override_url = env.env ? env.env(kOverrideVariable.data()) : std::nullopt;
  if (!override_url || override_url->empty()) return env.endpoints;
  auto parsed = parse_url(*override_url);
  if (!parsed) return std::string("the update address in VOCALITH_UPDATE_URL is not a URL");
  if (parsed->scheme != "https") return std::string("the update address in VOCALITH_UPDATE_URL must use https");
  return std::vector<std::string>{parsed->href};
}

// Rounds to the nearest percent by adding half the total: 2 of 3 gives (200 + 1) / 3 = 67. More
// than the total is capped, so 300 of 200 gives 100 instead of 150.
std::uint8_t download_percent(std::uint64_t downloaded, std::uint64_t total) {
  if (total == 0) return 0;
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  // Above this bound downloaded * 100 + total / 2 would not fit in 64 bits and would wrap to a
  // small number.
  if (downloaded > (kMax - total / 2) / 100) return 100;
  const std::uint64_t percent = (downloaded * 100 + total / 2) / total;
  return static_cast<std::uint8_t>(percent > 100 ? 100 : percent);
}

// Without a public key nothing could be verified, so no schedule starts, and `checks_started`
// stays unset, which keeps begin_update_check idle too. The exchange lets one caller through,
// however many arrive. The schedule holds a reference to `updates`, which must outlive it.
void start_update_checks(Updates& updates) {
  if (is_blank(updates.env.pubkey)) return;
  if (updates.checks_started.exchange(true)) return;
  updates.start_schedule([&updates](std::stop_token stop) {
    // Looks every 100 ms until the interface is ready; with no `ui_ready` function set it waits
    // until stopped. A false from sleep_for ends the schedule.
    while (!(updates.env.ui_ready && updates.env.ui_ready()))
      if (!updates.sleep_for(stop, std::chrono::milliseconds(100))) return;
    if (!updates.sleep_for(stop, updates.env.first_check_delay)) return;
    do begin_update_check(updates);
    while (updates.sleep_for(stop, updates.env.check_interval));
  });
}

// Does nothing until the schedule has been started. The test of the state and the change to
// "checking" share one lock, so of two simultaneous calls the second finds "checking" and returns.
// "ready" also blocks a new check, while "failed", "manual" and "current" allow one.
void begin_update_check(Updates& updates) {
  if (!updates.checks_started.load()) return;
  UpdateState copy;
  {
    std::lock_guard lock(updates.state_mutex);
    auto& s = updates.state;
    if (s.state == "ready" || s.state == "downloading" || s.state == "checking") return;
    s.state = "checking";
    s.next.reset();
    s.progress = 0;
    copy = clone_update_state(s);
  }
  // Announced from a copy after the lock is released, so the announcement does not run with
  // `state_mutex` held.
  announce_update_state(updates, copy);
  updates.spawn_check([&updates] { check_for_updates(updates); });
}

// The steps of one check, in order; each failure reports its stage through `fail_step` and ends
// the check.
void check_for_updates(Updates& updates) {
  auto outcome = fetch_manifest(updates.env);
  if (outcome.error) {
    fail_step(updates, "check", *outcome.error);
    return;
  }
  if (!outcome.offer) {
    set_update_state(updates, "current", std::nullopt, 0);
    report_update_step(updates, "check", "up_to_date");
    return;
  }
  const ReleaseManifest& release = *outcome.offer;
  // The version as parsed, so that no raw text of the feed reaches a link or a page.
  const std::string offered = release.version.to_string();
  report_update_step(updates, "check", "available");
  // Missing notes are read as empty text, which parses to nothing and so clears the notes of an
  // earlier offer.
  auto notes = parse_release_notes(release.notes.value_or(""));
  {
    std::lock_guard lock(updates.state_mutex);
    updates.state.notes = std::move(notes);
  }
  set_update_state(updates, "downloading", offered, 0);

  auto package = download_and_verify(updates, release, offered);
  if (package.index() == 1) {
    fail_step(updates, "download", std::get<1>(package));
    return;
  }
  {
    // Stored before the state says "ready", so whoever sees that state finds the package in place.
    // The bytes are moved, which avoids a second copy of a large package.
    std::lock_guard lock(updates.prepared_mutex);
    updates.prepared = PreparedUpdate{release.version, release.url, release.signature, std::move(std::get<0>(package))};
  }
  set_update_state(updates, "ready", offered, 0);
  report_update_step(updates, "download", "ready");
}

}  // namespace vh
