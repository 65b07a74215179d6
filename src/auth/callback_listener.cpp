#include "auth/callback_listener.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "auth/oauth.hpp"
#include "backend/unique_fd.hpp"

namespace vh {
namespace {

using Clock = std::chrono::steady_clock;

// How long an answered connection is read on, so that a request that was cut
// off at the head limit is taken in whole and the browser sees the answer
// rather than the reset that closing on unread bytes sends.
constexpr std::chrono::seconds kDrainLimit{2};

struct Connection {
  UniqueFd fd;
  std::string held;
  Clock::time_point deadline;  // of the request head, then of the draining
  bool answered = false;       // every connection gets one reply, never two
  std::size_t drained = 0;
  bool done = false;  // drained: it may be closed
};

void write_loopback_response(int fd, const std::string& reply) {
  std::size_t sent = 0;
  while (sent < reply.size()) {
    const ssize_t n = ::send(fd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // write errors are ignored; the connection is closed anyway
    sent += static_cast<std::size_t>(n);
  }
}

// Reads what is waiting without blocking; false once the peer has closed, the
// read failed or the drain limit is reached.
bool drain_waiting(Connection& c) {
  char buffer[kCallbackReadBytes];
  while (c.drained < kCallbackHeadBytes) {
    const ssize_t n = ::recv(c.fd.get(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) {
      c.drained += static_cast<std::size_t>(n);
      continue;
    }
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
  }
  return false;
}

bool head_complete(const std::string& held) {
  return held.size() >= kCallbackHeadBytes || (held.size() >= 4 && held.find("\r\n\r\n") != std::string::npos);
}

bool attempt_is_current(OAuth& oauth, std::uint64_t generation) {
  std::lock_guard lock(oauth.active_mutex);
  return oauth.active && oauth.active->generation == generation;
}

class Listener {
 public:
  Listener(std::stop_token stop, ListenerJob job) : stop_(std::move(stop)), job_(std::move(job)) {}

  void run() {
    if (cancelled()) return;
    const auto started = Clock::now();
    while (!cancelled()) {
      // From the 300th second on (more than 299 whole seconds) the attempt is over.
      if (Clock::now() - started >= job_.oauth->time_limit) {
        finish_oauth_attempt(*job_.oauth, true, job_.generation, OAuthError{"timeout"}, had_bad_callback_);
        break;
      }
      if (!wait_and_serve()) break;
    }
    // Whoever is still waiting for an answer learns that the attempt is over.
    for (auto& c : connections_) {
      if (!c.answered) answer(c, expired_response());
      drain_waiting(c);
    }
  }

 private:
  bool cancelled() const { return stop_.stop_requested() || job_.cancel->load(std::memory_order_acquire); }

  // One round: wait up to 50 ms for a connection or bytes, then handle what came.
  // False when the listener must stop.
  bool wait_and_serve() {
    std::vector<pollfd> fds;
    const bool can_accept = connections_.size() < kCallbackConnections;
    fds.push_back({can_accept ? job_.socket->fd() : -1, POLLIN, 0});
    for (auto& c : connections_) fds.push_back({c.fd.get(), POLLIN, 0});
    int ready = ::poll(fds.data(), fds.size(), 50);
    if (ready < 0 && errno != EINTR) ready = 0;

    if (can_accept && ready > 0 && (fds[0].revents & (POLLIN | POLLERR | POLLHUP | POLLNVAL)) != 0) {
      if (!accept_waiting()) return false;
    }
    for (std::size_t i = 1; i < fds.size() && ready > 0; ++i) {
      if (fds[i].revents == 0) continue;
      Connection& c = connections_[i - 1];
      if (c.answered) {
        c.done = !drain_waiting(c);
      } else {
        read_some(c);
      }
    }
    const auto now = Clock::now();
    for (auto& c : connections_) {
      if (c.answered) {
        c.done = c.done || now >= c.deadline;
        continue;
      }
      if (!head_complete(c.held) && now < c.deadline) continue;
      if (!judge(c)) return false;
    }
    std::erase_if(connections_, [](const Connection& c) { return c.done; });
    return true;
  }

  // The one reply of a connection; then only reading goes on, until the peer
  // closes or the drain ends.
  void answer(Connection& c, const std::string& reply) {
    write_loopback_response(c.fd.get(), reply);
    ::shutdown(c.fd.get(), SHUT_WR);
    c.answered = true;
    c.deadline = Clock::now() + kDrainLimit;
  }

  bool accept_waiting() {
    while (connections_.size() < kCallbackConnections) {
      const int fd = ::accept4(job_.socket->fd(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd >= 0) {
        connections_.push_back({UniqueFd(fd), {}, Clock::now() + kCallbackHeadLimit});
        job_.socket->count_accepted();
        continue;
      }
      if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
      if (cancelled()) return false;  // the attempt ended and the socket stopped listening
      finish_oauth_attempt(*job_.oauth, true, job_.generation, OAuthError{"listener_failed"}, had_bad_callback_);
      return false;
    }
    return true;
  }

  void read_some(Connection& c) {
    char buffer[kCallbackReadBytes];
    const ssize_t n = ::recv(c.fd.get(), buffer, sizeof buffer, 0);
    if (n > 0) {
      c.held.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
      // The end of the stream or a read error ends the reading; what came is judged.
      c.deadline = Clock::now();
    }
  }

  // Answers one request; false when the listener must stop.
  bool judge(Connection& c) {
    if (!attempt_is_current(*job_.oauth, job_.generation)) {
      answer(c, expired_response());
      return false;
    }
    const std::string head = request_head_text(c.held);
    const CallbackJudgement judgement = judge_callback_request(head, job_.oauth->callback_port, job_.nonce);
    if (auto* reply = std::get_if<CallbackReply>(&judgement)) {
      if (*reply == CallbackReply::BadCallback) {
        had_bad_callback_ = true;
        answer(c, bad_callback_response());
      } else {
        answer(c, not_found_response());
      }
      return true;
    }
    const OAuthOutcome outcome = std::holds_alternative<OAuthCode>(judgement)
                                     ? OAuthOutcome(std::get<OAuthCode>(judgement))
                                     : OAuthOutcome(std::get<OAuthError>(judgement));
    // The browser hears "done" only once the result has been handed over.
    if (finish_oauth_attempt(*job_.oauth, true, job_.generation, outcome, false)) {
      const UiLanguage language = job_.oauth->host.language ? job_.oauth->host.language() : UiLanguage::English;
      answer(c, success_response(language));
    } else {
      answer(c, expired_response());
    }
    return false;
  }

  std::stop_token stop_;
  ListenerJob job_;
  std::vector<Connection> connections_;
  bool had_bad_callback_ = false;
};

}  // namespace

std::optional<int> bind_callback_listener(std::uint16_t port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.valid()) return std::nullopt;
  const int on = 1;
  if (::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) return std::nullopt;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return std::nullopt;
  if (::listen(fd.get(), 128) != 0) return std::nullopt;
  return fd.release();
}

void run_callback_listener(std::stop_token stop, ListenerJob job) {
  auto socket = job.socket;
  Listener(std::move(stop), std::move(job)).run();
  socket->close();
}

}  // namespace vh
