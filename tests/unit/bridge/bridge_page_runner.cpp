#include "bridge_page_runner.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "bridge/page_bridge_script.hpp"
#include "commands/ipc_runtime_script.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace vh::test {
namespace {

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace

bool node_available() { return VH_NODE_PATH[0] != '\0' && ::access(VH_NODE_PATH, X_OK) == 0; }

std::vector<nlohmann::json> run_pages(const std::vector<PageScenario>& scenarios) {
  TempDir dir;
  const auto input_path = dir.path() / "input.json";
  const auto out_path = dir.path() / "out.json";
  const auto err_path = dir.path() / "err.txt";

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
  std::ofstream(input_path) << input.dump();

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::string node = VH_NODE_PATH, harness = VH_BRIDGE_HARNESS, input_arg = input_path.string();
  std::vector<char*> argv{node.data(), harness.data(), input_arg.data(), nullptr};
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, node.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  std::vector<nlohmann::json> results;
  int status = 0;
  if (spawned != 0) {
    ADD_FAILURE() << "node could not be started";
  } else {
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      ADD_FAILURE() << "the harness failed:\n" << read_all(err_path);
    } else {
      auto output = nlohmann::json::parse(read_all(out_path));
      results.assign(output.begin(), output.end());
      EXPECT_EQ(results.size(), scenarios.size());
    }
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
  if (result.contains("calls"))
    for (const auto& c : result["calls"]) names.push_back(c["cmd"].get<std::string>());
  return names;
}

}  // namespace vh::test
