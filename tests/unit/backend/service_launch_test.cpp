/*
 * Starts the demo service through spawn_local_service and checks what the child process receives,
 * which announcements and probe answers count as ready, and what is recorded when the service
 * ends. A test scripts the service with control(), starts it, then compares the service's own JSON
 * record, the state in runtime_ and the recorded telemetry with what it expects. The script has to
 * be in place before start(), because the start does not return until the service is ready or has
 * failed. The slot runtime_.service_child is shared with the output reader, so the tests hold
 * service_child_mutex while they look inside it.
 */
#include "backend/service_launch.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <filesystem>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "backend/local_http.hpp"
#include "backend/port_probe.hpp"
#include "backend/service_liveness.hpp"
#include "backend/service_stop.hpp"
#include "demo_service_fixture.hpp"
#include "support/wait.hpp"

extern char** environ;

namespace vh {
namespace {

using namespace std::chrono_literals;
using test::RecordedTelemetry;

// Adds the steps shared by the launch tests to the demo fixture. The parameterised suites further
// down derive from it, so they use the same start() and the same checks on processes.
class ServiceLaunch : public test::DemoServiceTest {
 protected:
  // Gives the failure text shown to the user, or nullopt on success, which is why the tests
  // compare the result with std::nullopt. Without an account the service is started signed out.
  std::optional<std::string> start(const SpawnOptions& options = {},
                                   const std::optional<std::string>& account = std::nullopt) {
    return spawn_local_service(shell_, runtime_, telemetry_.hooks(), account, options);
  }
  // Needs a control() with record_env set to process.json and a service that got as far as writing
  // it; the parser throws on text that is not complete JSON.
  nlohmann::json process_record() { return nlohmann::json::parse(test::read_text(work("process.json"))); }
  // Signal 0 delivers nothing and just looks the pid up. A zombie still has its pid, so this turns
  // true once the process has been reaped, not merely once it has ended.
  static bool gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }
  // Empties the slot: the caller holds the child from here on and has to end it or put it back.
  std::optional<ServiceChild> take_child() {
    return runtime_.take_service_child();
  }
  // Processes this test process started, on any of its threads, and has not reaped.
  static std::vector<pid_t> unreaped_children() {
    // The kernel lists a child under the thread that created it, so the lists of the separate
    // threads are joined. An error on opening the task folder leaves the result empty.
    std::vector<pid_t> out;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
      std::istringstream in(test::read_text(task.path() / "children"));
      for (pid_t pid; in >> pid;) out.push_back(pid);
    }
    return out;
  }
};

TEST_F(ServiceLaunch, StartsWithExactlyTheEnvironmentOfTheTable) {
  control({{"record_env", "process.json"}, {"record_requests", "requests.jsonl"}});
  SpawnOptions options;
  // Covers the different treatments: HOME passes through, TMPDIR loses its trailing slashes, PATH
  // and LANG are replaced by fixed values, PYTHONPATH and LD_PRELOAD are dropped, and the stale
  // token gives way to a new one. SUPABASE_URL is present but empty, so the VITE_ variable has to
  // fill it.
  options.environment = EnvMap{{"HOME", "/home/ana"},
                               {"TMPDIR", "/var/tmp/ana//"},
                               {"PATH", "/opt/evil/bin:/usr/bin"},
                               {"PYTHONPATH", "/opt/evil"},
                               {"LD_PRELOAD", "/opt/evil.so"},
                               {"LANG", "es_ES.UTF-8"},
                               {"SUPABASE_URL", ""},
                               {"VITE_SUPABASE_URL", "https://auth.example"},
                               {"VITE_SUPABASE_PUBLISHABLE_KEY", "pk-env"},
                               {"VOCALITH_MODEL_BASE_URL", "https://models.example"},
                               {"VH_LOCAL_TOKEN", "stale"}};
  // Both values differ from those in the environment. The expected table holds the environment's,
  // so the file must lose when both are there.
  std::ofstream(shell_.backend_dir / "cloud-config.json") << R"({"url":"https://file","publishableKey":"pk-file"})";
  BackendHooks hooks = telemetry_.hooks();
  // The four values come back in the expected table as the telemetry config path, the DSN, the key
  // and the host.
  hooks.telemetry_settings = [&] {
    return ServiceTelemetrySettings{shell_.data_dir / "telemetry.json", "https://k@sentry.example/1", "phc_key",
                                    "https://eu.posthog.example"};
  };

  ASSERT_EQ(spawn_local_service(shell_, runtime_, hooks, std::string("acct-7"), options), std::nullopt);

  // The token is made during the start, so it can be read back only now, before the expected table
  // is built.
  const std::string token = get_local_token(runtime_);
  const std::string data = (dir_.path() / "data").string();
  // The whole map is compared, so one variable too many fails the test just as a missing one does.
  // With the model base URL set, as here, it has 30 entries.
  const EnvMap expected{
      {"PATH", "/usr/bin:/bin:/usr/sbin:/sbin"},
      {"HOME", "/home/ana"},
      {"TMPDIR", "/var/tmp/ana"},
      {"LANG", "en_US.UTF-8"},
      {"NATIVE_AUDIO_HELPER", (shell_.backend_dir / "bin/system-audio-capture").string()},
      {"TRANSLATE_BACKEND", "opus"},
      {"ROOM_AUDIO_BACKEND", "native"},
      {"OPUS_MODEL_DIR", data + "/models/opus"},
      {"VOCALITH_MODEL_BASE_URL", "https://models.example"},
      {"HF_HOME", data + "/model-cache"},
      {"HF_HUB_OFFLINE", "1"},
      {"TOKENIZERS_PARALLELISM", "false"},
      {"PYTHONNOUSERSITE", "1"},
      {"PYTHONDONTWRITEBYTECODE", "1"},
      {"VOCALITH_ROOT_DATA_DIR", data},
      {"VOCALITH_DATA_DIR", data},
      {"VOCALITH_USER_ID", "acct-7"},
      {"VOCALITH_SIGNED_OUT", "0"},
      {"VOCALITH_INSTANCE", shell_.instance_id},
      {"VOCALITH_TELEMETRY_CONFIG", data + "/telemetry.json"},
      {"VOCALITH_APP_VERSION", "0.3.3"},
      {"VOCALITH_APP_ENV", "production"},
      {"VOCALITH_SENTRY_DSN", "https://k@sentry.example/1"},
      {"VOCALITH_POSTHOG_KEY", "phc_key"},
      {"VOCALITH_POSTHOG_HOST", "https://eu.posthog.example"},
      {"VH_LOCAL_TOKEN", token},
      {"CONTROL_PORT", std::to_string(shell_.service_port)},
      {"WS_PORT", std::to_string(shell_.ws_port)},
      {"SUPABASE_URL", "https://auth.example"},
      {"SUPABASE_PUBLISHABLE_KEY", "pk-env"}};

  const auto process = process_record();
  EXPECT_EQ(process["environ"].get<EnvMap>(), expected);
  EXPECT_EQ(token.size(), 64u);
  EXPECT_EQ(std::filesystem::path(process["cwd"].get<std::string>()), shell_.backend_dir);
  EXPECT_EQ(process["argv"], nlohmann::json::array({"server.py"}));
  // A pipe's link under /proc reads "pipe:[inode]", so the prefix is all that can be compared.
  EXPECT_TRUE(process["stdin"].get<std::string>().starts_with("pipe:"));
  EXPECT_TRUE(process["stdout"].get<std::string>().starts_with("pipe:"));
  EXPECT_EQ(process["stderr"], "/dev/null");
  EXPECT_EQ(process["pgid"], ::getpgid(0));  // no group of its own
  // The service has to be a direct child, since waitpid works on a process's own children only.
  EXPECT_EQ(process["ppid"], ::getpid());

  {
    std::lock_guard lock(runtime_.service_child_mutex);
    ASSERT_TRUE(runtime_.service_child);
    EXPECT_EQ(runtime_.service_child->pid, process["pid"]);
    EXPECT_TRUE(runtime_.service_child->stdin_pipe.valid());
  }
  // The probe asked for this run's status with this run's token.
  const auto probe = nlohmann::json::parse(test::read_text(work("requests.jsonl")));
  // The parser accepts a single JSON value, so reading the record whole also shows that the start
  // sent exactly one request.
  EXPECT_EQ(probe["method"], "GET");
  EXPECT_EQ(probe["path"], "/api/status");
  EXPECT_EQ(probe["headers"][1], nlohmann::json::array({"X-VH-Token", token}));
}

TEST_F(ServiceLaunch, ProcessEnvironmentDoesNotLeakAndCloudValuesMayBeEmpty) {
  ::setenv("VH_LEAK_CANARY", "1", 1);
  ::unsetenv("SUPABASE_URL");
  ::unsetenv("VITE_SUPABASE_URL");
  ::unsetenv("SUPABASE_PUBLISHABLE_KEY");
  ::unsetenv("VITE_SUPABASE_PUBLISHABLE_KEY");
  // This start passes no environment table, so the changes above are made to the real environment
  // of the test process.
  control({{"record_env", "process.json"}});
  ASSERT_EQ(start(), std::nullopt);
  const auto env = process_record()["environ"].get<EnvMap>();
  EXPECT_EQ(env.count("VH_LEAK_CANARY"), 0u);
  EXPECT_EQ(env.at("SUPABASE_URL"), "");
  EXPECT_EQ(env.at("SUPABASE_PUBLISHABLE_KEY"), "");
  // Signed out, the user id is still set, with nothing in it; at() would throw if the variable
  // were missing.
  EXPECT_EQ(env.at("VOCALITH_SIGNED_OUT"), "1");
  EXPECT_EQ(env.at("VOCALITH_USER_ID"), "");
  EXPECT_EQ(env.at("VOCALITH_TELEMETRY_CONFIG"), "");
  // 29 is the 30 entries of the full table less VOCALITH_MODEL_BASE_URL, which counts only if it
  // reached the child.
  EXPECT_EQ(env.size(), 29u + (env.count("VOCALITH_MODEL_BASE_URL") ? 1u : 0u));
}

TEST_F(ServiceLaunch, ChildGetsDefaultSigintAndEmptyMaskWhateverTheShellHas) {
  control({{"record_env", "process.json"}});
  // An ignored signal stays ignored across exec and a blocked one stays blocked. Unless the start
  // resets both, the service would inherit them and the interrupt used to stop it would have no
  // effect.
  struct sigaction ignore {}, previous{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGINT, &ignore, &previous);
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGINT);
  sigaddset(&block, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &block, &old);
  // Kept rather than asserted on the spot: an ASSERT returns from the test, and SIGINT would then
  // stay ignored and blocked for the tests that follow in this process.
  const auto failure = start();
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::sigaction(SIGINT, &previous, nullptr);
  ASSERT_EQ(failure, std::nullopt);

  const auto process = process_record();
  EXPECT_EQ(process["sigint"], "default");
  // The mask is in hex with signal n at bit n-1. If SIGINT (2) and SIGTERM (15) were still blocked
  // it would read 4002.
  EXPECT_EQ(std::stoull(process["sig_blocked"].get<std::string>(), nullptr, 16), 0u);
  auto child = take_child();
  ASSERT_TRUE(child);
  // Shows the effect as well as the settings: the interrupt arrives, and the service exits with
  // code 0 instead of being killed by it.
  EXPECT_TRUE(interrupt_and_wait(*child, kStopGracePeriod));
  EXPECT_TRUE(WIFEXITED(child->wait_status) && WEXITSTATUS(child->wait_status) == 0);
}

TEST_F(ServiceLaunch, ChildGetsExactlyTheStandardStreams) {
  control({{"record_env", "process.json"}});
  // Descriptors the shell holds without close-on-exec (libraries open such).
  const int leaky = ::open("/dev/urandom", O_RDONLY);
  // F_DUPFD picks the lowest free descriptor from 200 up and leaves close-on-exec off. The start
  // is thus tested with one low and one high descriptor, so closing just the first few would not
  // pass.
  const int leaky_high = ::fcntl(leaky, F_DUPFD, 200);
  // Covers a failed open too, since duplicating -1 also gives -1.
  ASSERT_GE(leaky_high, 0);
  const auto failure = start();
  ::close(leaky);
  ::close(leaky_high);
  ASSERT_EQ(failure, std::nullopt);
  const auto fds = process_record()["fds"];
  EXPECT_EQ(fds.size(), 3u) << fds.dump();
  for (const char* fd : {"0", "1", "2"}) EXPECT_TRUE(fds.contains(fd)) << fds.dump();
}

TEST_F(ServiceLaunch, ServiceEndsWithTheShellHoweverTheShellEnds) {
  // With the end of its input and SIGINT both ignored, neither of the gentle ways can end the
  // service. What remains is the signal the kernel sends when the parent dies.
  control({{"record_env", "process.json"}, {"ignore_input_end", true}, {"ignore_sigint", true}});
  // A stand-in shell that starts the service and is then killed: no exit path runs.
  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  // The order is that of the helper's arguments: the program itself, then five values. The helper
  // exits with 2 for any other count.
  const std::vector<std::string> args = {VH_SERVICE_PARENT_HELPER,        shell_.backend_dir.string(),
                                         shell_.python.string(),          shell_.data_dir.string(),
                                         std::to_string(shell_.service_port), std::to_string(shell_.ws_port)};
  // The pointers lead into the strings of args, which must stay unchanged until the spawn. The
  // closing nullptr marks the end of the list for posix_spawn.
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t shell = -1;
  ASSERT_EQ(::posix_spawn(&shell, argv[0], &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  // The test's own write end is closed by now; otherwise a helper that died without printing would
  // leave the read below waiting forever instead of giving end of file.
  std::string line;
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(out[0]);
  // No output and the helper's own -1 both end up as -1 and fail the next check.
  const pid_t service = line.empty() ? -1 : std::stoi(line);
  ASSERT_GT(service, 0) << line;
  EXPECT_EQ(process_record()["pdeathsig"], SIGKILL);
  EXPECT_FALSE(gone(service));
  ::kill(shell, SIGKILL);
  ::waitpid(shell, nullptr, 0);
  // Reparented on the stand-in's death; its new parent may be slow to reap it, so a zombie counts as ended.
  auto ended = [&] {
    if (gone(service)) return true;
    // The state follows the name in brackets, as in "1234 (python3) Z 1". Empty text means that
    // the process went away after the check above.
    const auto stat = test::read_text("/proc/" + std::to_string(service) + "/stat");
    return stat.empty() || stat.find(") Z ") != std::string::npos;
  };
  EXPECT_TRUE(test::wait_until(ended)) << "the service outlived the shell that started it";
}

TEST_F(ServiceLaunch, QuittingWhileTheServiceStartsStopsItAndFailsTheStart) {
  // Ignoring the end of input makes sure that it is the interrupt which ends the service, not the
  // closing of its stdin.
  control({{"record_env", "process.json"},
           {"record_signals", (dir_.path() / "signals.txt").string()},
           {"ready_delay", 60.0},  // never within the start's wait
           {"ignore_input_end", true}});
  // Written by the starter thread and read after join(), which makes the value visible here
  // without a lock.
  std::optional<std::string> failure;
  // start() blocks until the service is ready, so it needs its own thread for the stop to arrive
  // in the middle of it.
  std::jthread starter([&] { failure = start(); });
  // It sets its signal handlers before it listens.
  ASSERT_TRUE(test::wait_until([&] { return !probe_port_free(shell_.service_port); }));
  // The start has not returned yet, so the pid is taken from the service's own record.
  const pid_t pid = process_record()["pid"].get<pid_t>();

  const auto began = std::chrono::steady_clock::now();
  stop_local_service(runtime_);
  starter.join();
  // Ended by the interrupt: neither the readiness wait nor a forced kill was waited out.
  EXPECT_LT(std::chrono::steady_clock::now() - began, kStopGracePeriod);
  EXPECT_EQ(failure, std::string(kServiceDidNotStart.en));
  EXPECT_TRUE(gone(pid));
  EXPECT_EQ(test::read_text(dir_.path() / "signals.txt"), "SIGINT\n");
  EXPECT_FALSE(runtime_.take_service_child());
  EXPECT_FALSE(verified_service_running(runtime_));

  // Nothing starts once the exit path has begun.
  std::filesystem::remove(work("process.json"));
  EXPECT_EQ(start(), std::string(kServiceDidNotStart.en));
  EXPECT_FALSE(std::filesystem::exists(work("process.json")));
}

TEST_F(ServiceLaunch, GuardChecksAreNeverRefusedWhileTheServiceRuns) {
  ASSERT_EQ(start(), std::nullopt);
  std::atomic<int> refused{0};
  {
    // Held the way the output reader and the account switch hold it, for seconds.
    std::lock_guard busy(runtime_.service_child_mutex);
    // Declared after the lock, so destroyed before it: the four threads are joined while the mutex
    // is still held. A check that waited for the mutex would hang here, and one that gave up on a
    // busy mutex would show among the 80,000 counted calls.
    std::vector<std::jthread> checkers;
    for (int t = 0; t < 4; ++t)
      checkers.emplace_back([&] {
        for (int i = 0; i < 20000; ++i)
          if (!verified_service_running(runtime_)) refused.fetch_add(1);
      });
  }
  EXPECT_EQ(refused.load(), 0);

  auto child = runtime_.take_service_child();
  ASSERT_TRUE(child);
  EXPECT_FALSE(verified_service_running(runtime_)) << "a service taken out is no longer ours";
  // Putting the child back also restores the pid that the next line signals.
  runtime_.record_service_child(std::move(*child));
  ::kill(runtime_.service_pid.load(), SIGKILL);
  // The kill takes effect a little later. The result of the wait is not needed, since the next
  // line makes the same check with a message.
  test::wait_until([&] { return !verified_service_running(runtime_); });
  EXPECT_FALSE(verified_service_running(runtime_)) << "a dead service is not trusted";
}

// Builds the long line of the readiness table: "41" repeated 30,000 times is 30,000 bytes in hex.
// Zero or fewer times gives an empty string.
std::string repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// One row of the readiness table: how the service is scripted and whether the start must succeed
// with it.
struct ReadyCase {
  // Becomes part of the test's name, so it has to be unique in the table and free of spaces and
  // punctuation.
  std::string name;
  nlohmann::json control;
  bool starts;
  // Shortened only where nothing could announce readiness in time anyway.
  std::chrono::milliseconds readiness_limit = kReadinessLimit;
};

// Lines that must not count are followed by the end of the output a while
// later: the start then fails at once, and only if no line was taken for the
// announcement, which would have had the probe answered well before the end.
nlohmann::json then_output_ends(nlohmann::json control) {
  // Three seconds leave ample time for a wrongly accepted line to be probed and the start to
  // succeed, which the case would then report.
  control["exit_after_ready"] = {{"delay", 3.0}, {"code", 0}};
  return control;
}

class ReadinessFromTheService : public ServiceLaunch, public ::testing::WithParamInterface<ReadyCase> {};

TEST_P(ReadinessFromTheService, StartsOnlyOnTheAnnouncementThenTheProbe) {
  control(GetParam().control);
  SpawnOptions options;
  options.readiness_limit = GetParam().readiness_limit;
  const auto failure = start(options);
  // A success needs no more checks here; the rest is about what a failed start leaves behind.
  if (GetParam().starts) {
    EXPECT_EQ(failure, std::nullopt);
    return;
  }
  EXPECT_EQ(failure, std::string(kServiceDidNotStart.en));
  std::lock_guard lock(runtime_.service_child_mutex);
  // A failed start must empty the slot as well, or a later stop would act on a child that is
  // already gone.
  EXPECT_FALSE(runtime_.service_child);
  // Whether or not the service got as far as recording itself.
  EXPECT_EQ(unreaped_children(), std::vector<pid_t>{}) << "the child was killed and reaped";
}

// The rows up to "twice" must start: a plus sign, leading zeros and trailing blanks around the
// port are accepted, and a broken or very long line before the announcement does no harm. From
// "slash" to "secondWord" the line is nearly right and must not count. "never" and "tooLate" run
// into the shortened limit of 1.5 s, the latter because it announces after 3 s. In the last three
// the announcement is good but the probe's answer is not: another instance, a status of 201, or a
// reply held back for 2.5 s.
INSTANTIATE_TEST_SUITE_P(
    Table, ReadinessFromTheService,
    ::testing::Values(
        ReadyCase{"plain", nlohmann::json::object(), true},
        ReadyCase{"crlfPlusZerosSpaces",
                  {{"ready_lines", {"Control server on http://127.0.0.1:+000{port}  \r"}}}, true},
        ReadyCase{"afterABrokenLineAndALongOne",
                  {{"raw_lines_hex", {"ff fe 0a", repeat("41", 30000) + "0d0a"}}}, true},
        ReadyCase{"twice", {{"ready_lines", {"Control server on http://127.0.0.1:{port}",
                                              "Control server on http://127.0.0.1:{port}"}}}, true},
        ReadyCase{"slash", then_output_ends({{"ready_lines", {"Control server on http://127.0.0.1:{port}/"}}}), false},
        ReadyCase{"otherPort", then_output_ends({{"ready_lines", {"Control server on http://127.0.0.1:1"}}}), false},
        ReadyCase{"secondWord", then_output_ends({{"ready_lines", {"Control server on http://127.0.0.1:{port} ok"}}}),
                  false},
        ReadyCase{"never", {{"ready", false}}, false, 1500ms},
        ReadyCase{"tooLate", {{"ready_delay", 3.0}}, false, 1500ms},
        ReadyCase{"wrongInstance", {{"instance", "someone-else"}}, false},
        ReadyCase{"statusNot200", {{"status_code", 201}}, false},
        ReadyCase{"slowStatus", {{"status_delay", 2.5}}, false}),
    [](const auto& case_info) { return case_info.param.name; });

TEST_F(ServiceLaunch, CrashAtOnceFailsWithoutWaitingAndRecordsNothing) {
  control({{"exit_at_start", 3}});
  // A language other than English shows that the message follows the setting of the shell.
  shell_.set_ui_language("es");
  const auto began = std::chrono::steady_clock::now();
  SpawnOptions options;  // the full wait; the end of the output must cut it short
  EXPECT_EQ(start(options), std::string(kServiceDidNotStart.es));
  EXPECT_LT(std::chrono::steady_clock::now() - began, kReadinessLimit);
  // The readers have to finish first, or an entry recorded late would be missed by the check for
  // silence.
  ASSERT_NO_FATAL_FAILURE(wait_for_readers());
  EXPECT_TRUE(telemetry_.snapshot().empty());
}

TEST_F(ServiceLaunch, MissingProgramReportsSpawnFailure) {
  // The path does not exist, so no process is made at all. Unlike a service that crashes at once,
  // this is reported.
  shell_.python = dir_.path() / "nowhere/python3.12";
  EXPECT_EQ(start(), std::string(kServiceDidNotStart.en));
  EXPECT_EQ(telemetry_.snapshot(),
            (std::vector<RecordedTelemetry::Entry>{{"report", "backend_spawn_failed", {{"area", "backend"}}}}));
  EXPECT_EQ(get_local_token(runtime_).size(), 64u);  // stored before the spawn
}

TEST_F(ServiceLaunch, BrokenCloudConfigStartsNothing) {
  control({{"record_env", "process.json"}});
  std::ofstream(shell_.backend_dir / "cloud-config.json") << "{oops";
  const auto failure = start();
  ASSERT_TRUE(failure);
  // The parser's own message is passed on here, not the general one about the service not
  // starting.
  EXPECT_NE(failure->find("parse error"), std::string::npos);
  // No token was stored, so the config is read before that step. In the test of the missing
  // program the token is already there.
  EXPECT_EQ(get_local_token(runtime_), "");
  EXPECT_FALSE(std::filesystem::exists(work("process.json")));
}

TEST_F(ServiceLaunch, EachStartHasItsOwnToken) {
  control({{"record_requests", "requests.jsonl"}});
  ASSERT_EQ(start(), std::nullopt);
  const std::string first = get_local_token(runtime_);
  auto child = take_child();
  // The first service must be gone before the second start, since both use the same port.
  ASSERT_TRUE(child && interrupt_and_wait(*child, kStopGracePeriod));
  ASSERT_EQ(start(), std::nullopt);
  const std::string second = get_local_token(runtime_);
  EXPECT_NE(first, second);
  // Goes through the token now in runtime_, so an answer of 200 shows that the second service
  // knows the second token.
  const auto answer = request_local_service(shell_, runtime_, "GET", "/api/status", std::nullopt, 2s);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body["instance"], shell_.instance_id);
}

// One way for a running service to end, with the telemetry entries it must leave, in order.
struct ExitCase {
  std::string name;
  std::optional<int> exit_code;  // empty: killed from outside
  std::vector<RecordedTelemetry::Entry> expected;
};

class ServiceExit : public ServiceLaunch, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(ServiceExit, IsClassifiedAndRecorded) {
  const auto& c = GetParam();
  // The 0.6 s give the start time to return and the check below time to see the service alive.
  // Without an exit code the service gets no script and runs until it is killed.
  if (c.exit_code) control({{"exit_after_ready", {{"delay", 0.6}, {"code", *c.exit_code}}}});
  ASSERT_EQ(start(), std::nullopt);
  EXPECT_TRUE(verified_service_running(runtime_));
  if (!c.exit_code) {
    // With the lock held, the slot cannot be emptied between reading the pid and sending the
    // signal.
    std::lock_guard lock(runtime_.service_child_mutex);
    ::kill(runtime_.service_child->pid, SIGKILL);
  }
  EXPECT_EQ(telemetry_.wait_for(c.expected.size()), c.expected);
  EXPECT_FALSE(verified_service_running(runtime_));
  // The process is still dead at this point; the flag alone turns the answer to true.
  runtime_.restarting = true;
  EXPECT_TRUE(verified_service_running(runtime_)) << "a restart by the shell itself keeps the pages trusted";
  runtime_.restarting = false;
  std::lock_guard lock(runtime_.service_child_mutex);
  ASSERT_TRUE(runtime_.service_child) << "a finished service stays in its slot";
  EXPECT_TRUE(runtime_.service_child->reaped);
}

// A clean end leaves just an event. An exit code of 1 and a death by signal leave a report as
// well, and the report comes first.
INSTANTIATE_TEST_SUITE_P(
    Reasons, ServiceExit,
    ::testing::Values(
        ExitCase{"clean", 0, {{"event", "backend_exited", {{"reason", "clean"}}}}},
        ExitCase{"error", 1,
                 {{"report", "backend_exited", {{"area", "backend"}, {"reason", "error"}}},
                  {"event", "backend_exited", {{"reason", "error"}}}}},
        ExitCase{"signal", std::nullopt,
                 {{"report", "backend_exited", {{"area", "backend"}, {"reason", "signal"}}},
                  {"event", "backend_exited", {{"reason", "signal"}}}}}),
    [](const auto& case_info) { return case_info.param.name; });

TEST_F(ServiceLaunch, OutputClosedWhileRunningIsGivenUpSilently) {
  // The reader sees the end of the output although the process lives on, so the end of the output
  // alone must not be taken for an exit.
  control({{"close_stdout_after_ready", true}});
  ASSERT_EQ(start(), std::nullopt);
  ASSERT_NO_FATAL_FAILURE(wait_for_readers());  // its exit wait has run out
  EXPECT_TRUE(telemetry_.snapshot().empty());
  std::lock_guard lock(runtime_.service_child_mutex);
  ASSERT_TRUE(runtime_.service_child);
  // Still unreaped and in its slot, so a later stop can find it and end it.
  EXPECT_FALSE(runtime_.service_child->reaped);
}

}  // namespace
}  // namespace vh
