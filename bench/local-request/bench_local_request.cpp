// Requests per second and median latency of the shell's local HTTP client
// against a loopback HTTP server, side by side with the curl command line
// against the same server in the same run. Every request is one connection.
//
//   bench_local_request [requests=2000] [curl_requests=300]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "backend/local_http.hpp"

// A background thread serves a loopback port while three timing loops run one after another on the
// main thread, so they don't compete for the server. Each loop collects latencies in milliseconds
// and a wall-clock total, which summarise() reduces to one table row. The in-process client is
// timed around the call, separate curl processes around spawn and wait, and the single curl
// process reports its own transfer times through a temporary file. The server must outlive all
// three, and main() keeps it on its stack for that.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

const std::string kResponse =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 58\r\nConnection: close\r\n\r\n"
    "{\"instance\":\"bench\",\"active\":false,\"started_at\":null,\"x\":1}";

// Answers every connection with the same status document and closes it, like the service.
class Server {
 public:
  Server() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // The port stays zero, so the kernel picks a free one at bind().
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 512) != 0) {
      std::perror("listen");
      std::exit(1);
    }
    // Reads back the port the kernel chose, which port() then hands to the clients.
    socklen_t length = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &length);
    port_ = ntohs(addr.sin_port);
    // Started last, because run() uses listener_; clients connecting before its first accept wait
    // in the listen backlog.
    thread_ = std::thread([this] { run(); });
  }
  ~Server() {
    // Joining before the close keeps run() from polling a closed descriptor. An idle thread sees
    // the flag within one 50 ms poll.
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }
  std::uint16_t port() const { return port_; }

 private:
  void run() {
    char buffer[4096];
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      // The timeout brings the loop back to check stop_ even when nobody connects.
      if (::poll(&p, 1, 50) <= 0) continue;
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::string head;
      // The blank line ending the request head may be split between two reads, so the search runs
      // over everything gathered so far.
      while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        // A client that hangs up early is still sent the answer; MSG_NOSIGNAL makes that an error
        // return instead of a SIGPIPE that would end the process.
        if (n <= 0) break;
        head.append(buffer, static_cast<std::size_t>(n));
      }
      ::send(fd, kResponse.data(), kResponse.size(), MSG_NOSIGNAL);
      ::close(fd);
    }
  }
  int listener_ = -1;
  std::uint16_t port_ = 0;
  // Atomic because the destructor sets it on one thread while run() reads it on another.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct Result {
  double per_second;
  double median_ms;
  int failures;
};

Result summarise(std::vector<double> latencies_ms, double total_s, int failures) {
  std::sort(latencies_ms.begin(), latencies_ms.end());
  // For an even count this is the upper of the two middle values: with 300 samples, index 150, the
  // 151st smallest.
  const double median = latencies_ms.empty() ? 0 : latencies_ms[latencies_ms.size() / 2];
  return {static_cast<double>(latencies_ms.size()) / total_s, median, failures};
}

Result bench_client(std::uint16_t port, int requests) {
  std::vector<double> latencies;
  int failures = 0;
  const auto began = Clock::now();
  for (int i = 0; i < requests; ++i) {
    const auto t0 = Clock::now();
    const auto response =
        vh::send_local_request(port, "bench-token", "GET", "/api/status", std::nullopt, std::chrono::seconds(5));
    const auto t1 = Clock::now();
    // A failed request still adds its latency below, so it counts in the rate and the median too.
    if (!response || response->status != 200) ++failures;
    latencies.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  return summarise(latencies, std::chrono::duration<double>(Clock::now() - began).count(), failures);
}

// Returns the exit code, or -1 if the spawn failed or a signal ended the child. The argv pointers
// refer to the strings in args, which live until the child has been waited for.
int run_process(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// One curl process per request: what a shell script calling curl would pay.
Result bench_curl_per_process(std::uint16_t port, int requests) {
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/api/status";
  std::vector<double> latencies;
  int failures = 0;
  const auto began = Clock::now();
  for (int i = 0; i < requests; ++i) {
    const auto t0 = Clock::now();
    // With -f curl exits nonzero on an HTTP error status, so that counts as a failure as well.
    if (run_process({"curl", "-s", "-f", "-o", "/dev/null", "-H", "X-VH-Token: bench-token", url}) != 0) ++failures;
    latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  return summarise(latencies, std::chrono::duration<double>(Clock::now() - began).count(), failures);
}

// One curl process for all requests; the server closes every connection, so
// each URL still costs a new connection. This isolates curl's HTTP work.
Result bench_curl_one_process(std::uint16_t port, int requests) {
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/api/status";
  char config_path[] = "/tmp/vh-bench-curl-XXXXXX";
  const int fd = ::mkstemp(config_path);
  std::string config;
  // Each url line is paired with its own output line, so two requests give four lines and no body
  // reaches the timings on standard output.
  for (int i = 0; i < requests; ++i) config += "url = \"" + url + "\"\noutput = \"/dev/null\"\n";
  [[maybe_unused]] auto written = ::write(fd, config.data(), config.size());
  ::close(fd);
  char timing_path[] = "/tmp/vh-bench-curl-times-XXXXXX";
  ::close(::mkstemp(timing_path));

  // The doubled backslash leaves \n for curl to expand, giving one time in seconds per transfer;
  // 0.0005 is read back as 0.5 ms.
  const std::string command = std::string("curl -s -H 'X-VH-Token: bench-token' -w '%{time_total}\\n' -K ") +
                              config_path + " > " + timing_path;
  const auto began = Clock::now();
  const int rc = std::system(command.c_str());
  // Includes starting the shell and curl, which the per-transfer times leave out.
  const double total = std::chrono::duration<double>(Clock::now() - began).count();
  std::vector<double> latencies;
  if (FILE* f = std::fopen(timing_path, "r")) {
    double seconds;
    while (std::fscanf(f, "%lf", &seconds) == 1) latencies.push_back(seconds * 1000.0);
    std::fclose(f);
  }
  ::unlink(config_path);
  ::unlink(timing_path);
  // After a clean exit each missing timing line is a failure: 1990 lines for 2000 requests gives
  // 10. Any other exit marks every request failed.
  return summarise(latencies, total, rc == 0 ? requests - static_cast<int>(latencies.size()) : requests);
}

void print(const char* name, int requests, const Result& r) {
  // The column widths match the header row in main().
  std::printf("%-34s %8d %12.0f %12.3f %9d\n", name, requests, r.per_second, r.median_ms, r.failures);
}

}  // namespace

int main(int argc, char** argv) {
  const int requests = argc > 1 ? std::atoi(argv[1]) : 2000;
  const int curl_requests = argc > 2 ? std::atoi(argv[2]) : 300;
  Server server;
  bench_client(server.port(), 50);  // warm-up
  std::printf("%-34s %8s %12s %12s %9s\n", "client", "requests", "requests/s", "median ms", "failures");
  print("send_local_request", requests, bench_client(server.port(), requests));
  print("curl, one process per request", curl_requests, bench_curl_per_process(server.port(), curl_requests));
  print("curl, one process, many URLs", requests, bench_curl_one_process(server.port(), requests));
  return 0;
}
