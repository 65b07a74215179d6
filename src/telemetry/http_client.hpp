#pragma once
// The one HTTPS client of every telemetry delivery: built once, shared by all.
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vh {

struct HttpClientSettings {
  // Certificate authorities to trust in place of the system's store. Empty in the
  // shipped program; tests point it at the authority they made.
  std::string ca_file;
  long timeout_ms = 5000;  // one limit for the whole request, redirects included
};

struct HttpPostResult {
  enum class Kind { Response, TransportError, Cancelled, InvalidRequest };
  Kind kind = Kind::TransportError;
  long status = 0;    // with Response
  std::string error;  // with TransportError / InvalidRequest, for diagnostics
};

class TelemetryHttpClient {
 public:
  // None when the library or its shared state cannot be set up.
  static std::shared_ptr<TelemetryHttpClient> build(const HttpClientSettings& settings);
  ~TelemetryHttpClient();
  TelemetryHttpClient(const TelemetryHttpClient&) = delete;
  TelemetryHttpClient& operator=(const TelemetryHttpClient&) = delete;

  // POSTs the body and answers how the request ended; the response body is never
  // read. TLS from the system's store, the environment's proxy settings, redirects
  // followed only to https. A raised cancel flag ends the request at once.
  HttpPostResult post(const std::string& url, const std::vector<std::string>& headers, const std::string& body,
                      const std::atomic<bool>* cancel = nullptr) const;

  const HttpClientSettings& settings() const { return settings_; }

 private:
  struct Shared;
  explicit TelemetryHttpClient(HttpClientSettings settings, std::unique_ptr<Shared> shared);
  HttpClientSettings settings_;
  std::unique_ptr<Shared> shared_;
};

}  // namespace vh
