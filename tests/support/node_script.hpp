#pragma once
// Runs one of the tests' node scripts over a JSON input and reads its JSON answer.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/temp_dir.hpp"

extern char** environ;

namespace vh::test {

inline std::string read_whole_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// `node script FILE`, FILE holding `input`: what the script wrote on standard
// output, parsed. Null, after a test failure that names `what` and quotes the
// script's standard error, when node cannot be started or the script fails.
inline nlohmann::json run_node_script(std::string node, std::string script, const nlohmann::json& input,
                                      std::string_view what) {
  TempDir dir;
  const auto input_path = dir.path() / "input.json", output = dir.path() / "out.json", errors = dir.path() / "err.txt";
  std::ofstream(input_path) << input.dump();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::string input_arg = input_path.string();
  std::vector<char*> argv{node.data(), script.data(), input_arg.data(), nullptr};
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, node.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    ADD_FAILURE() << "node could not be started";
    return nullptr;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    ADD_FAILURE() << what << " failed:\n" << read_whole_file(errors);
    return nullptr;
  }
  return nlohmann::json::parse(read_whole_file(output));
}

}  // namespace vh::test
