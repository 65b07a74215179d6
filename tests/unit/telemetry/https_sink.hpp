#pragma once
// Loopback sinks for telemetry deliveries, with a certificate authority made by
// the tests, so that no test ever reaches a real analytics or error service.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/temp_dir.hpp"
#include "unit/telemetry/child_process.hpp"

namespace vh::test {

// Debian's interpreter, which carries the error service's SDK.
inline constexpr const char* kSystemPython = "/usr/bin/python3";

struct TestCertificates {
  std::filesystem::path ca_cert, server_cert, server_key;
};
// Made once per test program with the openssl command.
const TestCertificates& test_certificates();

struct SinkRequest {
  std::string path;
  nlohmann::json headers;  // names in lower case
  std::string body;        // the bytes as received
};

class HttpsSink {
 public:
  // rules: "PATH_PREFIX=ACTION" (status number, "hang", "redirect:URL"); tls=false for a plain HTTP sink.
  explicit HttpsSink(std::vector<std::string> rules = {}, bool tls = true);
  std::uint16_t port() const { return port_; }
  std::string base_url() const;  // scheme://127.0.0.1:port
  std::vector<SinkRequest> requests() const;
  std::vector<SinkRequest> requests_to(const std::string& path_prefix) const;
  // Waits until at least `count` requests have arrived under the prefix.
  bool wait_for(const std::string& path_prefix, std::size_t count,
                std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

 private:
  TempDir dir_;
  std::filesystem::path log_;
  bool tls_;
  std::unique_ptr<ChildProcess> child_;
  std::uint16_t port_ = 0;
};

// The envelope as the error service's SDK reads it: {"headers", "items": [{"headers", "json"}]}.
nlohmann::json parse_envelope_externally(const std::string& body);

}  // namespace vh::test
