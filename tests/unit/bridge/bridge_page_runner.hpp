#pragma once
// Runs the page bridge with node in stand-in pages (page_bridge_harness.mjs)
// and hands back what each page sent and saw.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

namespace vh::test {

struct PageScenario {
  PageScenario(std::string name_, std::string path_ = "/", std::string code_ = "", std::string before_ = "",
               bool ipc_ = true)
      : name(std::move(name_)), path(std::move(path_)), code(std::move(code_)), before(std::move(before_)), ipc(ipc_) {}

  std::string name;
  std::string path;
  std::string code;           // runs after the bridge; sees `host`
  std::string before;         // runs before the bridge
  bool ipc;                   // whether the page has the IPC runtime at all
  bool real_runtime = false;  // the real IPC runtime over a stand-in message handler
};

// The IPC key the real runtime carries in these pages.
inline constexpr const char* kTestIpcKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

bool node_available();

// One result per scenario, in order: `calls` ({cmd, args?, key?}), `notes`,
// `uncaught`, `unhandled`, `styles`, `unregistered`; a scenario that threw
// fails the test.
std::vector<nlohmann::json> run_pages(const std::vector<PageScenario>& scenarios);

// The commands of a result, in the order sent.
std::vector<std::string> commands_of(const nlohmann::json& result);

class BridgePageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!node_available()) GTEST_SKIP() << "node is not installed; the page bridge cannot run";
  }
};

}  // namespace vh::test
