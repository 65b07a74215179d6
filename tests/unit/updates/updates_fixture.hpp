/*
 * Gives updater tests real inputs and a place to observe results. Keys, signatures and archives
 * come from external programs run through must_run, which turns a non-zero exit into an exception,
 * so a test stops at the setup step that failed. UpdateFeed instead keeps its server running as a
 * child process and serves what a test puts below root(). recording_environment fills an
 * UpdaterEnvironment with lambdas that write into a Seen under its mutex; tests read the records
 * back through copy().
 */
#pragma once
// What the updater tests share: minisign keys made with the tool, packages
// built as archives, a loopback HTTPS feed with a test authority, and an
// Updates state whose hooks record what the rest of the shell would have seen.
#include <sodium.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"
#include "unit/telemetry/child_process.hpp"
#include "unit/telemetry/https_sink.hpp"
#include "updates/update_state.hpp"

namespace vh::test {

namespace fs = std::filesystem;

// Copies the stream buffer whole, so zero bytes and line ends in archives survive. A file that
// cannot be opened gives an empty string, not an error.
inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

inline std::string base64(const std::string& bytes) {
  // The length sodium reports counts the terminating zero: 3 bytes need 4 characters, so 5 are
  // reserved and the resize below leaves 4. Empty input reserves 1 and ends as an empty string.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating zero
  return out;
}

inline void must_run(const std::vector<std::string>& argv) {
  auto result = run_process(argv);
  if (result.exit_code != 0) throw std::runtime_error(argv[0] + " failed: " + result.err + result.out);
}

inline fs::path test_file(const char* name) { return fs::path(VH_UPDATES_TEST_DIR) / name; }

// A key pair made by Debian's minisign, without a password.
struct SigningKey {
  fs::path public_file, secret_file;
  std::string encoded_public() const { return base64(read_file(public_file)); }

  explicit SigningKey(const fs::path& dir) : public_file(dir / "key.pub"), secret_file(dir / "key.sec") {
    fs::create_directories(dir);
    // -f overwrites a key pair already there, so a second SigningKey on the same folder replaces
    // the first one's files.
    must_run({"/usr/bin/minisign", "-G", "-W", "-f", "-p", public_file.string(), "-s", secret_file.string()});
  }

  // Base64 of the whole signature file, as a manifest carries it.
  std::string sign(const fs::path& file, bool legacy = false) const {
    // The signature lands beside the signed file, and signing that file again replaces it.
    const fs::path sig = file.string() + ".minisig";
    std::vector<std::string> argv = {"/usr/bin/minisign", "-S", "-s", secret_file.string(), "-m", file.string(),
                                     "-x", sig.string(), "-t", "vocalith test package"};
    // Asks minisign for its older format, which signs the file's content directly instead of a
    // hash of it.
    if (legacy) argv.push_back("-l");
    must_run(argv);
    return base64(read_file(sig));
  }
};

// Entries reach the script unchanged and in the given order, which matters to tests that list a
// folder after what it holds.
inline void make_archive(const fs::path& out, const std::vector<std::string>& entries) {
  std::vector<std::string> argv = {kSystemPython, test_file("make_archive.py").string(), out.string()};
  argv.insert(argv.end(), entries.begin(), entries.end());
  must_run(argv);
}

// A package whose bundle carries an executable saying which version it is.
inline void make_bundle_package(const fs::path& out, const std::string& marker,
                                const std::string& top = "Vocalith.app") {
  // With marker "2" and the default top, the last entry is
  // "file:Vocalith.app/Contents/MacOS/Vocalith:2".
  make_archive(out, {"dir:" + top, "dir:" + top + "/Contents", "dir:" + top + "/Contents/MacOS",
                     "file:" + top + "/Contents/MacOS/Vocalith:" + marker});
}

// The loopback HTTPS feed serving a folder.
class UpdateFeed {
 public:
  explicit UpdateFeed(std::vector<std::string> rules = {}) : log_(dir_.path() / "requests.log") {
    fs::create_directories(root());
    const auto& certs = test_certificates();
    std::vector<std::string> argv = {kSystemPython,  test_file("update_feed.py").string(), "--root",
                                     root().string(), "--log", log_.string(), "--cert", certs.server_cert.string(),
                                     "--key", certs.server_key.string()};
    // Each rule gets its own flag: rules a and b become --rule a --rule b.
    for (auto& rule : rules) argv.insert(argv.end(), {"--rule", rule});
    child_ = std::make_unique<ChildProcess>(argv);
    // The child's first line of output is its port number. Waiting for it means url() is usable
    // once the constructor returns; silence for 10 seconds throws.
    auto line = child_->read_line(std::chrono::seconds(10));
    if (!line) throw std::runtime_error("the feed did not start");
    port_ = std::stoi(*line);
  }
  fs::path root() const { return dir_.path() / "root"; }
  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }
  // One line per request: path, Accept, User-Agent.
  std::vector<std::string> requests() const {
    std::vector<std::string> out;
    std::ifstream in(log_);
    std::string line;
    while (std::getline(in, line))
      if (!line.empty()) out.push_back(line);
    return out;
  }

 private:
  // Declared first because log_ is built from its path, and destroyed last, after the child that
  // serves from it.
  TempDir dir_;
  fs::path log_;
  std::unique_ptr<ChildProcess> child_;
  int port_ = 0;
};

// What the hooks saw, in order.
struct Seen {
  std::mutex mutex;
  std::vector<std::string> events;                         // updates-state payloads
  std::vector<std::pair<std::string, std::string>> steps;  // update_step (stage, reason)
  std::vector<std::string> error_stages;                   // update_failed reports
  std::vector<std::string> calls;                          // stop, flush, restart, open
  std::vector<std::string> opened;
  std::optional<std::string> open_failure;

  // Leaves open_failure alone: it is an answer the test sets, not a record.
  void clear() {
    std::lock_guard lock(mutex);
    events.clear();
    steps.clear();
    error_stages.clear();
    calls.clear();
    opened.clear();
  }

  // The field is passed by reference and copied only once the lock is held, so pass a member of
  // this same object. The mutex is not recursive: a caller already holding it must not call this.
  template <class T>
  T copy(const T& field) {
    std::lock_guard lock(mutex);
    return field;
  }
};

// The hooks hold a reference to `seen`, which must outlive the returned environment and its
// copies.
inline UpdaterEnvironment recording_environment(Seen& seen) {
  UpdaterEnvironment env;
  env.current_version = *parse_semver("0.3.3-staging.25");
  env.ca_file = test_certificates().ca_cert.string();
  env.download_root = "https://downloads.example/download/";
  env.env = [](const char*) { return std::optional<std::string>(); };
  env.send_event = [&seen](const std::string& payload) {
    std::lock_guard lock(seen.mutex);
    seen.events.push_back(payload);
  };
  env.capture_event = [&seen](std::string_view name, const EventProperties& p) {
    std::lock_guard lock(seen.mutex);
    // Stage and reason are taken by position, so the order of the properties matters; other events
    // are dropped.
    if (name == "update_step" && p.size() == 2) seen.steps.emplace_back(p[0].second, p[1].second);
  };
  env.report_error = [&seen](std::string_view name, const EventProperties& p) {
    std::lock_guard lock(seen.mutex);
    if (name == "update_failed" && p.size() == 2 && p[0] == std::pair<std::string, std::string>{"area", "updates"})
      seen.error_stages.push_back(p[1].second);
  };
  env.ui_ready = [] { return true; };
  // Builds a hook that appends its fixed word to calls, so a test can check the order of stop,
  // flush, restart and open in one list.
  auto note = [&seen](const char* what) {
    return [&seen, what] {
      std::lock_guard lock(seen.mutex);
      seen.calls.push_back(what);
    };
  };
  env.stop_service = note("stop");
  env.flush_telemetry = note("flush");
  env.restart = note("restart");
  env.open_url = [&seen](const std::string& url) {
    std::lock_guard lock(seen.mutex);
    // The attempt is recorded even when open_failure makes the hook report an error.
    seen.calls.push_back("open");
    seen.opened.push_back(url);
    return seen.open_failure;
  };
  return env;
}

}  // namespace vh::test
