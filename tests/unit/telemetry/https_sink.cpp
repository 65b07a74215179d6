/*
 * Runs a Python server as a child process and reads back what it received. The constructor starts
 * the child, with certificates made once per test program if TLS is on, and learns the port from
 * the child's first output line. From then on the log file is the link between the two: every
 * query parses it afresh, and wait_for polls it. Envelopes are checked by a separate Python
 * script, so the code under test does not judge its own format.
 */
#include "unit/telemetry/https_sink.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace vh::test {
namespace {

std::filesystem::path source_file(const char* name) { return std::filesystem::path(VH_TELEMETRY_TEST_DIR) / name; }

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Throws instead of using a test assertion, because it runs while a static is being initialized. A
// failed initialization is tried again at the next call.
void check_run(const std::vector<std::string>& argv) {
  auto result = run_process(argv);
  if (result.exit_code != 0) throw std::runtime_error(argv[0] + " failed: " + result.err);
}

// Loopback requests of the tests must never go through a proxy of the machine.
const bool kNoProxyForLoopback = [] {
  ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);
  ::setenv("no_proxy", "127.0.0.1,localhost", 1);
  // The value carries no information; initializing the constant is what runs the two setenv calls.
  return true;
}();

}  // namespace

// The folder is declared before the certificates and both are static, so the files are made on
// first use and stay until the program ends. Sinks and clients then share one authority.
const TestCertificates& test_certificates() {
  static TempDir dir;
  static const TestCertificates certs = [] {
    (void)kNoProxyForLoopback;
    TestCertificates c{dir.path() / "ca.pem", dir.path() / "server.pem", dir.path() / "server.key"};
    const auto ca_key = dir.path() / "ca.key", csr = dir.path() / "server.csr", ext = dir.path() / "server.ext";
    check_run({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
               "-nodes", "-keyout", ca_key.string(), "-out", c.ca_cert.string(), "-days", "2", "-subj",
               "/CN=telemetry test authority"});
    check_run({"/usr/bin/openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
               "-keyout", c.server_key.string(), "-out", csr.string(), "-subj", "/CN=127.0.0.1"});
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before openssl reads it. Clients connect by address, hence the IP entry.
    std::ofstream(ext) << "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n";
    check_run({"/usr/bin/openssl", "x509", "-req", "-in", csr.string(), "-CA", c.ca_cert.string(), "-CAkey",
               ca_key.string(), "-CAcreateserial", "-out", c.server_cert.string(), "-days", "2", "-extfile",
               ext.string()});
    return c;
  }();
  return certs;
}

HttpsSink::HttpsSink(std::vector<std::string> rules, bool tls) : log_(dir_.path() / "requests.log"), tls_(tls) {
  std::vector<std::string> argv = {kSystemPython, source_file("https_sink.py").string(), "--log", log_.string()};
  if (tls) {
    const auto& certs = test_certificates();
    argv.insert(argv.end(), {"--cert", certs.server_cert.string(), "--key", certs.server_key.string()});
  }
  for (auto& rule : rules) argv.insert(argv.end(), {"--rule", rule});
  child_ = std::make_unique<ChildProcess>(argv);
  // Waiting for this line also keeps tests from using the sink before it has a port.
  auto line = child_->read_line(std::chrono::seconds(10));
  if (!line) throw std::runtime_error("the sink did not start");
  port_ = static_cast<std::uint16_t>(std::stoi(*line));
}

std::string HttpsSink::base_url() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

std::vector<SinkRequest> HttpsSink::requests() const {
  std::vector<SinkRequest> out;
  std::ifstream in(log_);
  std::string line;
  // A request's body lies in a file of its own, named by the log record, so bytes that do not fit
  // into JSON survive unchanged.
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    auto record = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (record.is_discarded()) continue;  // a line still being written
    out.push_back({record["path"], record["headers"], read_all(record["body_file"].get<std::string>())});
  }
  return out;
}

std::vector<SinkRequest> HttpsSink::requests_to(const std::string& path_prefix) const {
  std::vector<SinkRequest> out;
  // requests() returns a fresh vector that lives as long as the loop, so its elements can be moved
  // out.
  for (auto& r : requests())
    if (r.path.starts_with(path_prefix)) out.push_back(std::move(r));
  return out;
}

bool HttpsSink::wait_for(const std::string& path_prefix, std::size_t count, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The count is a minimum and is checked before the deadline, so requests already logged succeed
  // even with a timeout of zero.
  while (requests_to(path_prefix).size() < count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

nlohmann::json parse_envelope_externally(const std::string& body) {
  auto result = run_process({kSystemPython, source_file("parse_envelope.py").string()}, body);
  if (result.exit_code != 0) throw std::runtime_error("the envelope parser refused the envelope: " + result.err);
  return nlohmann::json::parse(result.out);
}

}  // namespace vh::test
