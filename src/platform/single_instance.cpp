/*
 * Lets one process at a time be the primary, and has later launches pass it their arguments and
 * working folder over a Unix socket. acquire() tries a file lock: a loser connects, sends one JSON
 * message and waits for "ok", while the winner binds the socket and starts a thread running
 * serve(). That thread gathers each connection's bytes until the peer's end, parses them, answers
 * and passes the launch to the callback. The folder descriptor must stay open while the socket's
 * address is in use, and release() takes things down in reverse order.
 */
#include "platform/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <list>
#include <nlohmann/json.hpp>
#include <thread>

namespace vh::platform {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kMaxMessage = 64 * 1024;
constexpr auto kHandOverLimit = std::chrono::seconds(5);
// Each connection has this long to say what it has to say; others are served meanwhile.
constexpr auto kConnectionLimit = std::chrono::seconds(2);
// Beyond this many connections at once, the oldest is let go for the newest.
constexpr size_t kMaxConnections = 32;

// The socket is named through the runtime folder's descriptor, so its address
// stays short however long the folder's own path is (an address holds 107 bytes).
bool fill_address(int folder_fd, const std::string& name, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  const std::string text = "/proc/self/fd/" + std::to_string(folder_fd) + "/" + name;
  // One byte is needed for the closing zero. Descriptor 7 and "app.sock" give 14 + 1 + 1 + 8 = 24
  // bytes.
  if (text.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return true;
}

bool wait_fd(int fd, short events, int timeout_ms) {
  pollfd p{fd, events, 0};
  int r;
  do r = ::poll(&p, 1, timeout_ms);
  while (r < 0 && errno == EINTR);
  return r > 0 && (p.revents & events);
}

bool send_all(int fd, const std::string& data) {
  size_t sent = 0;
  while (sent < data.size()) {
    if (!wait_fd(fd, POLLOUT, 2000)) return false;
    ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// Reads up to the peer's end of writing, within the limit and deadline.
std::optional<std::string> read_message(int fd, int timeout_ms) {
  std::string data;
  char buffer[4096];
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // The time left is worked out afresh each round, so a peer that trickles bytes cannot stretch
    // the limit.
    if (left.count() <= 0 || !wait_fd(fd, POLLIN, static_cast<int>(left.count()))) return std::nullopt;
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return data;
    data.append(buffer, static_cast<size_t>(n));
    if (data.size() > kMaxMessage) return std::nullopt;
  }
}

bool same_user(int fd) {
  ucred cred{};
  socklen_t length = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) == 0 && cred.uid == ::getuid();
}

}  // namespace

std::optional<SecondLaunch> parse_second_launch(const std::string& text) {
  // With exceptions off, malformed text gives a discarded value, which is not an object and fails
  // the next test.
  auto message = nlohmann::json::parse(text, nullptr, false);
  if (!message.is_object()) return std::nullopt;
  auto args = message.find("args");
  auto cwd = message.find("cwd");
  if (args == message.end() || !args->is_array() || cwd == message.end() || !cwd->is_string()) return std::nullopt;
  SecondLaunch launch;
  for (const auto& a : *args)
    if (a.is_string()) launch.args.push_back(a.get<std::string>());
  launch.cwd = cwd->get<std::string>();
  return launch;
}

std::string second_launch_message(const SecondLaunch& launch) {
  // Arguments and paths may hold bytes that are not UTF-8; dump() would throw on them by default,
  // so they are replaced.
  return nlohmann::json{{"args", launch.args}, {"cwd", launch.cwd}}.dump(-1, ' ', false,
                                                                      nlohmann::json::error_handler_t::replace);
}

namespace {

// One connection being read, without blocking the others.
struct Connection {
  int fd = -1;
  std::string data;
  Clock::time_point deadline;
};

void serve(std::stop_token stop, int listen_fd, const std::function<void(SecondLaunch)>& on_second) {
  std::list<Connection> connections;
  auto close_connection = [&](std::list<Connection>::iterator it) {
    ::close(it->fd);
    return connections.erase(it);
  };
  while (!stop.stop_requested()) {
    std::vector<pollfd> fds;
    fds.push_back({listen_fd, POLLIN, 0});
    // A stop request does not wake poll, so the wait is kept to 200 ms at most.
    auto wait = std::chrono::milliseconds(200);
    const auto now = Clock::now();
    for (const auto& c : connections) {
      fds.push_back({c.fd, POLLIN, 0});
      // The cast drops fractions: 0.4 ms left becomes 0, and the added 1 ms keeps the loop from
      // spinning until the deadline passes.
      wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(c.deadline - now) +
                                std::chrono::milliseconds(1));
    }
    // A negative timeout would make poll wait without end.
    const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(std::max<long>(wait.count(), 0)));
    if (ready < 0 && errno != EINTR) break;

    // Connections first, in the order of the descriptors just polled.
    std::vector<SecondLaunch> launches;
    // Slot 0 is the listening socket. The index moves on for each connection, closed or kept, so
    // it stays in step with the list; new connections join only after this loop.
    size_t index = 1;
    for (auto it = connections.begin(); it != connections.end(); ++index) {
      if (ready <= 0 || index >= fds.size() || fds[index].revents == 0) {
        it = Clock::now() >= it->deadline ? close_connection(it) : std::next(it);
        continue;
      }
      char buffer[4096];
      const ssize_t n = ::recv(it->fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
        ++it;
        continue;
      }
      if (n > 0) {
        it->data.append(buffer, static_cast<size_t>(n));
        it = it->data.size() > kMaxMessage ? close_connection(it) : std::next(it);
        continue;
      }
      // The peer has said all it had to say (n == 0), or the connection failed.
      if (n == 0) {
        // Text that does not parse gets no answer: the sender sees the close without "ok" and
        // tries again.
        if (auto launch = parse_second_launch(it->data)) {
          // Two bytes on a fresh connection: this never waits.
          [[maybe_unused]] auto sent = ::send(it->fd, "ok", 2, MSG_NOSIGNAL | MSG_DONTWAIT);
          launches.push_back(std::move(*launch));
        }
      }
      it = close_connection(it);
    }

    if (ready > 0 && (fds[0].revents & POLLIN)) {
      for (;;) {
        const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) break;
        if (!same_user(fd)) {
          ::close(fd);
          continue;
        }
        // New connections go to the back, so the front is the oldest: a 33rd arrival closes it.
        if (connections.size() >= kMaxConnections) close_connection(connections.begin());
        connections.push_back({fd, {}, Clock::now() + kConnectionLimit});
      }
    }

    // Runs on this thread after the answers went out: a slow callback delays other connections,
    // not the senders already answered.
    if (on_second)
      for (auto& launch : launches) on_second(std::move(launch));
  }
  for (auto it = connections.begin(); it != connections.end();) it = close_connection(it);
}

}  // namespace

struct SingleInstance::Listener {
  int fd = -1;
  std::jthread thread;
};

SingleInstance::SingleInstance(std::filesystem::path runtime_dir, std::string name)
    : runtime_dir_(std::move(runtime_dir)), socket_name_(name + ".sock"), lock_path_(runtime_dir_ / (name + ".lock")) {}

SingleInstance::~SingleInstance() { release(); }

std::filesystem::path SingleInstance::default_runtime_dir() {
  if (const char* dir = std::getenv("XDG_RUNTIME_DIR"); dir && *dir == '/') return dir;
  return std::filesystem::temp_directory_path();
}

SingleInstance::Role SingleInstance::acquire(const SecondLaunch& self, std::function<void(SecondLaunch)> on_second) {
  folder_fd_ = ::open(runtime_dir_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  sockaddr_un address;
  if (folder_fd_ < 0 || !fill_address(folder_fd_, socket_name_, address)) return Role::Failed;
  auto started = Clock::now();
  while (true) {
    lock_fd_ = ::open(lock_path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock_fd_ < 0) return Role::Failed;
    // The kernel drops the lock when its holder ends, even by a crash, so a leftover lock file
    // does not matter. Holding it also means that a socket file still there is a leftover, which
    // must go because bind fails on an existing name.
    if (::flock(lock_fd_, LOCK_EX | LOCK_NB) == 0) break;
    ::close(lock_fd_);
    lock_fd_ = -1;

    // Another instance holds the lock: hand this launch over to it.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && same_user(fd)) {
      // Ending the writing side makes the receiver's recv return 0, its cue to parse; the other
      // direction stays open for the answer.
      bool ok = send_all(fd, second_launch_message(self)) &&
                ::shutdown(fd, SHUT_WR) == 0;
      auto ack = ok ? read_message(fd, 5000) : std::nullopt;
      ::close(fd);
      if (ack && *ack == "ok") return Role::HandedOver;
    } else if (fd >= 0) {
      ::close(fd);
    }
    // The running instance may not be listening yet; try again for a while.
    if (Clock::now() - started > kHandOverLimit) return Role::Unreachable;
    // Each new try starts with the lock again, so this launch becomes the primary if the other
    // instance has ended meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }

  ::unlinkat(folder_fd_, socket_name_.c_str(), 0);
  auto listener = std::make_unique<Listener>();
  listener->fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  // The mode is set before listen, since connections are refused until then.
  if (listener->fd < 0 || ::bind(listener->fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::fchmodat(folder_fd_, socket_name_.c_str(), 0600, 0) != 0 || ::listen(listener->fd, 16) != 0) {
    if (listener->fd >= 0) ::close(listener->fd);
    return Role::Failed;
  }
  listener->thread = std::jthread([listen_fd = listener->fd, on_second = std::move(on_second)](std::stop_token stop) {
    serve(stop, listen_fd, on_second);
  });
  listener_ = std::move(listener);
  return Role::Primary;
}

void SingleInstance::release() {
  if (listener_) {
    // The thread must have ended before the descriptor is closed, because serve() polls that
    // number and a later open could reuse it.
    listener_->thread.request_stop();
    if (listener_->thread.joinable()) listener_->thread.join();
    ::close(listener_->fd);
    ::unlinkat(folder_fd_, socket_name_.c_str(), 0);
    listener_.reset();
  }
  // The lock goes after the socket's name: otherwise a new primary could bind in between and have
  // its own socket file removed here.
  if (lock_fd_ >= 0) {
    ::close(lock_fd_);
    lock_fd_ = -1;
  }
  if (folder_fd_ >= 0) {
    ::close(folder_fd_);
    folder_fd_ = -1;
  }
}

}  // namespace vh::platform
