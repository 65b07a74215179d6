#include "platform/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>
#include <thread>

namespace vh::platform {
namespace {

constexpr size_t kMaxMessage = 64 * 1024;
constexpr auto kHandOverLimit = std::chrono::seconds(5);

bool fill_address(const std::filesystem::path& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  const auto& text = path.native();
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
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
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

struct SingleInstance::Listener {
  int fd = -1;
  std::jthread thread;
};

SingleInstance::SingleInstance(std::filesystem::path runtime_dir, std::string name)
    : socket_path_(runtime_dir / (name + ".sock")), lock_path_(runtime_dir / (name + ".lock")) {}

SingleInstance::~SingleInstance() { release(); }

std::filesystem::path SingleInstance::default_runtime_dir() {
  if (const char* dir = std::getenv("XDG_RUNTIME_DIR"); dir && *dir == '/') return dir;
  return std::filesystem::temp_directory_path();
}

SingleInstance::Role SingleInstance::acquire(const SecondLaunch& self, std::function<void(SecondLaunch)> on_second) {
  sockaddr_un address;
  if (!fill_address(socket_path_, address)) return Role::Failed;
  auto started = std::chrono::steady_clock::now();
  while (true) {
    lock_fd_ = ::open(lock_path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock_fd_ < 0) return Role::Failed;
    if (::flock(lock_fd_, LOCK_EX | LOCK_NB) == 0) break;
    ::close(lock_fd_);
    lock_fd_ = -1;

    // Another instance holds the lock: hand this launch over to it.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && same_user(fd)) {
      nlohmann::json message = {{"args", self.args}, {"cwd", self.cwd}};
      bool ok = send_all(fd, message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)) &&
                ::shutdown(fd, SHUT_WR) == 0;
      auto ack = ok ? read_message(fd, 5000) : std::nullopt;
      ::close(fd);
      if (ack && *ack == "ok") return Role::HandedOver;
    } else if (fd >= 0) {
      ::close(fd);
    }
    // The running instance may not be listening yet; try again for a while.
    if (std::chrono::steady_clock::now() - started > kHandOverLimit) return Role::Failed;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }

  ::unlink(socket_path_.c_str());
  auto listener = std::make_unique<Listener>();
  listener->fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listener->fd < 0 || ::bind(listener->fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::chmod(socket_path_.c_str(), 0600) != 0 || ::listen(listener->fd, 8) != 0) {
    if (listener->fd >= 0) ::close(listener->fd);
    return Role::Failed;
  }
  int listen_fd = listener->fd;
  listener->thread = std::jthread([listen_fd, on_second = std::move(on_second)](std::stop_token stop) {
    while (!stop.stop_requested()) {
      if (!wait_fd(listen_fd, POLLIN, 200)) continue;
      int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::optional<std::string> text;
      if (same_user(fd)) text = read_message(fd, 2000);
      auto message = text ? nlohmann::json::parse(*text, nullptr, false) : nlohmann::json();
      SecondLaunch launch;
      bool valid = message.is_object() && message.contains("args") && message["args"].is_array() &&
                   message.contains("cwd") && message["cwd"].is_string();
      if (valid) {
        for (const auto& a : message["args"])
          if (a.is_string()) launch.args.push_back(a.get<std::string>());
        launch.cwd = message["cwd"].get<std::string>();
        send_all(fd, "ok");
      }
      ::close(fd);
      if (valid && on_second) on_second(std::move(launch));
    }
  });
  listener_ = std::move(listener);
  return Role::Primary;
}

void SingleInstance::release() {
  if (listener_) {
    listener_->thread.request_stop();
    if (listener_->thread.joinable()) listener_->thread.join();
    ::close(listener_->fd);
    ::unlink(socket_path_.c_str());
    listener_.reset();
  }
  if (lock_fd_ >= 0) {
    ::close(lock_fd_);
    lock_fd_ = -1;
  }
}

}  // namespace vh::platform
