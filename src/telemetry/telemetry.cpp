/*
 * Keeps the consent record and the pending deliveries of a run, and lets a consent change stop
 * deliveries already queued. Handles come in through track_delivery; store_consent raises their
 * cancel flags, and flush_telemetry polls the same list until they are finished. create_telemetry
 * loads settings and consent before constructing the object, so the constant fields need no lock.
 */
#include "telemetry/telemetry.hpp"

#include <algorithm>
#include <chrono>

#include "core/uuid.hpp"

namespace vh {

// Holds the consent lock for a scope and keeps the noted owner in step with it, which a plain
// lock_guard on the mutex would not. The mutex is not recursive: calling snapshot_consent while
// holding this would deadlock.
struct Telemetry::ConsentLock {
  explicit ConsentLock(const Telemetry& t) : owner(t) { owner.lock_consent(); }
  ~ConsentLock() { owner.unlock_consent(); }
  ConsentLock(const ConsentLock&) = delete;
  ConsentLock& operator=(const ConsentLock&) = delete;
  const Telemetry& owner;
};

Telemetry::Telemetry(TelemetryInit init)
    : consent_path(std::move(init.consent_path)),
      sentry_dsn(std::move(init.settings.sentry_dsn)),
      posthog_key(std::move(init.settings.posthog_key)),
      posthog_host(std::move(init.settings.posthog_host)),
      app_version(std::move(init.app_version)),
      environment(std::move(init.environment)),
      crash_target(std::move(init.settings.crash_target)),
      first_launch(init.consent.created),
      consent_(std::move(init.consent.consent)),
      consent_on_disk_(init.consent.on_disk),
      http_settings_(std::move(init.http)),
      executor_(std::move(init.executor)),
      first_launch_unclaimed_(init.consent.created) {}

// The owner is noted so that the crash path, which may run on a thread that
// holds this lock, can tell without touching the mutex.
void Telemetry::lock_consent() const {
  consent_mutex_.lock();
  consent_owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
}

void Telemetry::unlock_consent() const {
  // Cleared before unlocking; the other way round could wipe the id that the next owner has just
  // written.
  consent_owner_.store(std::thread::id(), std::memory_order_relaxed);
  consent_mutex_.unlock();
}

TelemetryConsent Telemetry::snapshot_consent() const {
  ConsentLock lock(*this);
  return consent_;
}

bool Telemetry::consent_on_disk() const {
  ConsentLock lock(*this);
  return consent_on_disk_;
}

std::optional<bool> Telemetry::try_errors_consent() const {
  // try_lock on a std::mutex the thread already owns is undefined, so ownership is ruled out
  // first. Relaxed order is enough, since a thread sees its own writes and no other thread stores
  // its id.
  if (consent_owner_.load(std::memory_order_relaxed) == std::this_thread::get_id()) return std::nullopt;
  if (!consent_mutex_.try_lock()) return std::nullopt;
  const bool errors = consent_.errors;
  consent_mutex_.unlock();
  return errors;
}

std::error_code Telemetry::store_consent(const TelemetryConsent& consent) {
  ConsentLock lock(*this);
  // Saving under the lock keeps file and memory in the same order when two threads store at once.
  if (auto ec = save_consent_file(consent_path, consent)) return ec;
  // Keeping usage on with the same id cancels nothing, even if errors is switched off; a queued
  // error report reads the consent again before it sends.
  if (!(consent.usage && consent.anonymousId == consent_.anonymousId)) {
    std::lock_guard pending_lock(pending_mutex_);
    for (auto& handle : pending_) handle->request_cancel();
    pending_.clear();
  }
  consent_ = consent;
  consent_on_disk_ = true;
  return {};
}

std::shared_ptr<TelemetryHttpClient> Telemetry::http_client() {
  std::call_once(client_once_, [this] {
    // Caught inside the call, because an exception leaving call_once would make the next caller
    // build again.
    try {
      client_ = TelemetryHttpClient::build(http_settings_);
    } catch (...) {
      client_.reset();
    }
  });
  return client_;
}

void Telemetry::track_delivery(DeliveryHandle handle) {
  std::lock_guard lock(pending_mutex_);
  // Dropping finished handles here keeps the list from growing all run; until the next call
  // pending_count still includes them.
  std::erase_if(pending_, [](const DeliveryHandle& h) { return h->finished(); });
  pending_.push_back(std::move(handle));
}

bool Telemetry::all_deliveries_finished() const {
  std::lock_guard lock(pending_mutex_);
  return std::all_of(pending_.begin(), pending_.end(), [](const DeliveryHandle& h) { return h->finished(); });
}

std::size_t Telemetry::pending_count() const {
  std::lock_guard lock(pending_mutex_);
  return pending_.size();
}

// The exchange hands the old value to one caller, so of two racing threads just one gets true.
bool Telemetry::take_first_launch() { return first_launch_unclaimed_.exchange(false); }

std::shared_ptr<Telemetry> create_telemetry(const TelemetrySetup& setup) {
  TelemetryInit init;
  init.settings = load_telemetry_settings(setup.backend_dir, setup.env, setup.vendor);
  init.environment = telemetry_environment_name(setup.staging);
  init.consent_path = setup.data_dir / kConsentFileName;
  init.consent = load_consent_record(init.consent_path);
  init.app_version = setup.app_version;
  init.executor = setup.executor;
  init.http = setup.http;
  return std::make_shared<Telemetry>(std::move(init));
}

std::error_code bind_telemetry_account(Telemetry& t, const std::optional<std::string>& account) {
  auto current = t.snapshot_consent();
  // The same account with an id in place needs no save, so its pending deliveries go on.
  if (current.account == account && !current.anonymousId.empty()) return {};
  current.anonymousId = new_uuid_v4();
  current.account = account;
  return t.store_consent(current);
}

void flush_telemetry(const Telemetry& t) {
  using namespace std::chrono_literals;
  // A steady clock keeps the limit right when the system time is changed.
  const auto deadline = std::chrono::steady_clock::now() + 2s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (t.all_deliveries_finished()) return;
    std::this_thread::sleep_for(20ms);
  }
}

}  // namespace vh
