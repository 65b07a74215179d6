#pragma once
// The Telemetry state: settings fixed at start, the consent record behind its
// lock and the pending deliveries behind theirs. Lock order: consent, then
// pending; nothing takes them the other way round.
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <asio/any_io_executor.hpp>

#include "telemetry/consent_record.hpp"
#include "telemetry/delivery_task.hpp"
#include "telemetry/http_client.hpp"
#include "telemetry/telemetry_settings.hpp"

namespace vh {

struct TelemetryInit {
  std::filesystem::path consent_path;
  TelemetrySettings settings;
  std::string app_version;
  std::string environment;  // "staging" or "production"
  ConsentLoad consent;
  // Where deliveries run: the program's shared pool in the shell, a test pool in tests.
  asio::any_io_executor executor;
  HttpClientSettings http;
};

class Telemetry : public std::enable_shared_from_this<Telemetry> {
 public:
  explicit Telemetry(TelemetryInit init);
  Telemetry(const Telemetry&) = delete;
  Telemetry& operator=(const Telemetry&) = delete;

  // Fixed at creation; read without locking.
  const std::filesystem::path consent_path;
  const std::string sentry_dsn;
  const std::string posthog_key;
  const std::string posthog_host;
  const std::string app_version;
  const std::string environment;
  const std::optional<CrashReportTarget> crash_target;
  const bool first_launch;

  TelemetryConsent snapshot_consent() const;
  bool consent_on_disk() const;
  // Saves, cancels the pending deliveries unless usage stays on under the same id,
  // then replaces the record. On a failed save nothing changes.
  std::error_code store_consent(const TelemetryConsent& consent);

  // The errors consent when the consent lock is free at this instant; none when
  // any thread holds it (the failing thread itself included). Never waits.
  std::optional<bool> try_errors_consent() const;

  // Built on first use, at most once; none for the whole run when building failed.
  std::shared_ptr<TelemetryHttpClient> http_client();

  void track_delivery(DeliveryHandle handle);
  bool all_deliveries_finished() const;
  std::size_t pending_count() const;

  const asio::any_io_executor& executor() const { return executor_; }

  // Claims the first-launch record; true only for the first call in the run that created the file.
  bool take_first_launch();

 private:
  void lock_consent() const;
  void unlock_consent() const;
  struct ConsentLock;

  mutable std::mutex consent_mutex_;
  mutable std::atomic<std::thread::id> consent_owner_{};
  TelemetryConsent consent_;
  bool consent_on_disk_;

  mutable std::mutex pending_mutex_;
  std::vector<DeliveryHandle> pending_;

  std::once_flag client_once_;
  std::shared_ptr<TelemetryHttpClient> client_;
  const HttpClientSettings http_settings_;
  const asio::any_io_executor executor_;
  std::atomic<bool> first_launch_unclaimed_;
};

// Everything setup does for telemetry: settings, environment name, consent record, core.
struct TelemetrySetup {
  std::filesystem::path backend_dir;
  std::filesystem::path data_dir;
  bool staging = false;
  std::string app_version;
  asio::any_io_executor executor;
  HttpClientSettings http;
  EnvironmentLookup env = process_environment;
  AnalyticsVendor vendor;
};
std::shared_ptr<Telemetry> create_telemetry(const TelemetrySetup& setup);

// The operations other subsystems call by these names.
inline TelemetryConsent snapshot_consent(const Telemetry& t) { return t.snapshot_consent(); }
inline std::error_code store_telemetry_consent(Telemetry& t, const TelemetryConsent& c) { return t.store_consent(c); }
inline std::shared_ptr<TelemetryHttpClient> get_http_client(Telemetry& t) { return t.http_client(); }
inline void track_delivery_task(Telemetry& t, DeliveryHandle handle) { t.track_delivery(std::move(handle)); }

// Binds the record to the signed-in account (none when signed out); a change of
// account renews the anonymous id, which cancels every pending delivery.
std::error_code bind_telemetry_account(Telemetry& t, const std::optional<std::string>& account);

// Waits at most 2 s, looking every 20 ms, for the pending deliveries to finish.
void flush_telemetry(const Telemetry& t);

}  // namespace vh
