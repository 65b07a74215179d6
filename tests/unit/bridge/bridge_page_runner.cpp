/*
 * Runs all the given page scenarios in a single node process and returns one result for each, in a
 * shape that tests can index without checking first. run_pages sends both scripts and the
 * scenarios as one JSON input, turns errors into test failures and fills the gaps.
 */
#include "bridge_page_runner.hpp"

#include <unistd.h>

#include "bridge/page_bridge_script.hpp"
#include "commands/ipc_runtime_script.hpp"
#include "support/node_script.hpp"

namespace vh::test {

// An empty path means that no node was configured; otherwise the file must be executable by this
// user.
bool node_available() { return VH_NODE_PATH[0] != '\0' && ::access(VH_NODE_PATH, X_OK) == 0; }

std::vector<nlohmann::json> run_pages(const std::vector<PageScenario>& scenarios) {
  nlohmann::json input{{"bridge", page_bridge_script()}, {"runtime", ipc_runtime_script(kTestIpcKey)}};
  auto& list = input["scenarios"] = nlohmann::json::array();
  for (const auto& s : scenarios) {
    list.push_back({{"name", s.name},
                    {"path", s.path},
                    {"code", s.code},
                    {"before", s.before},
                    {"ipc", s.ipc},
                    {"runtime", s.real_runtime}});
  }

  std::vector<nlohmann::json> results;
  const auto output = run_node_script(VH_NODE_PATH, VH_BRIDGE_HARNESS, input, "the harness");
  // Null output leaves the list empty, and the filling below still makes up the full count. With
  // three scenarios the caller gets three results, each with six empty lists.
  if (!output.is_null()) {
    results.assign(output.begin(), output.end());
    EXPECT_EQ(results.size(), scenarios.size());
  }
  for (const auto& r : results) {
    if (r.contains("error")) ADD_FAILURE() << "scenario '" << r["name"].get<std::string>() << "': " << r["error"];
  }
  // Every result has every field, so that a failed run fails checks instead of
  // reading what is not there.
  results.resize(scenarios.size(), nlohmann::json::object());
  for (auto& r : results) {
    for (const char* field : {"calls", "notes", "uncaught", "unhandled", "styles", "unregistered"}) {
      if (!r.contains(field)) r[field] = nlohmann::json::array();
    }
  }
  return results;
}

std::vector<std::string> commands_of(const nlohmann::json& result) {
  std::vector<std::string> names;
  // Makes a result without calls give an empty list.
  if (result.contains("calls"))
    for (const auto& c : result["calls"]) names.push_back(c["cmd"].get<std::string>());
  return names;
}

}  // namespace vh::test
