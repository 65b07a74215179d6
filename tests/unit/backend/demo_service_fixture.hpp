#pragma once
// A resources folder for one test: the demo service copied into backend/, the
// system Python linked as the bundle's python3.12, a data folder, and a Shell
// pointing at free loopback ports.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "backend/backend_hooks.hpp"
#include "backend/runtime.hpp"
#include "backend/service_stop.hpp"
#include "core/shell_state.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace vh::test {

// A port nobody holds right now (bound to 0, read back, released).
inline std::uint16_t free_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t length = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
  ::close(fd);
  return ntohs(addr.sin_port);
}

inline std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// What the telemetry hooks received, in order.
struct RecordedTelemetry {
  struct Entry {
    std::string kind;  // "report" or "event"
    std::string name;
    EventProperties properties;
    bool operator==(const Entry&) const = default;
  };
  std::mutex mutex;
  std::vector<Entry> entries;

  BackendHooks hooks() {
    BackendHooks h;
    h.report_error_event = [this](const std::string& name, const EventProperties& tags) {
      std::lock_guard lock(mutex);
      entries.push_back({"report", name, tags});
    };
    h.capture_event = [this](const std::string& name, const EventProperties& properties) {
      std::lock_guard lock(mutex);
      entries.push_back({"event", name, properties});
    };
    return h;
  }
  std::vector<Entry> snapshot() {
    std::lock_guard lock(mutex);
    return entries;
  }
  // Waits up to the limit for at least n entries.
  std::vector<Entry> wait_for(std::size_t n, std::chrono::milliseconds limit = kPatience) {
    wait_until([&] { return snapshot().size() >= n; }, limit);
    return snapshot();
  }
};

class DemoServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* source = std::getenv("VH_SOURCE_DIR");
    ASSERT_NE(source, nullptr) << "VH_SOURCE_DIR names the source tree";
    resources_ = dir_.path() / "Resources";
    std::filesystem::create_directories(resources_ / "python/bin");
    std::filesystem::create_symlink("/usr/bin/python3", resources_ / "python/bin/python3.12");
    std::filesystem::copy(std::filesystem::path(source) / "demo/backend", resources_ / "backend",
                          std::filesystem::copy_options::recursive);
    std::filesystem::create_directories(dir_.path() / "data");

    shell_.backend_dir = resources_ / "backend";
    shell_.python = resources_ / "python/bin/python3.12";
    shell_.data_dir = dir_.path() / "data";
    shell_.root_data_dir = dir_.path() / "data";
    shell_.service_port = free_loopback_port();
    shell_.ws_port = free_loopback_port();
    shell_.instance_id = "3f0c8a52-8d0e-4f4e-9a57-0c1f6b1b2f10";
    shell_.app_version = "0.3.3";
    shell_.set_ui_language("en");
  }

  void control(const nlohmann::json& value) {
    std::ofstream(shell_.backend_dir / "demo-control.json") << value.dump();
  }
  std::filesystem::path work(const std::string& name) const { return shell_.backend_dir / name; }

  // Every output reader has handled the end of its service's output: from here
  // on, what it did not record it never will.
  void wait_for_readers() {
    ASSERT_TRUE(wait_until([&] { return runtime_.readers_finished(); })) << "an output reader never ended";
  }

  // Whatever a test left running is killed and reaped, not left to the machine.
  void TearDown() override {
    std::optional<ServiceChild> child = runtime_.take_service_child();
    if (child) kill_child_and_close(*child);
  }

  TempDir dir_;
  std::filesystem::path resources_;
  Shell shell_;
  RecordedTelemetry telemetry_;
  Runtime runtime_;  // last: its output readers are joined before the rest goes
};

}  // namespace vh::test
