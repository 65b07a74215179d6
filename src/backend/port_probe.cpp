/*
 * Decides whether a loopback TCP port is free by two tests in order: a non-blocking connect that
 * looks for a listener, then a trial bind and listen. Each test closes its own socket on return,
 * so the answer describes the moment of the probe and does not hold the port.
 */
#include "backend/port_probe.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "backend/unique_fd.hpp"

namespace vh {
namespace {

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

bool something_answers(std::uint16_t port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.valid()) return false;
  const auto addr = loopback(port);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return true;
  if (errno != EINPROGRESS) return false;
  const auto deadline = std::chrono::steady_clock::now() + kPortProbeConnectLimit;
  for (;;) {
    // The remaining time is recomputed after each interrupted poll, so signals cannot stretch the
    // limit. Rounding up turns 0.4 ms left into a 1 ms wait instead of an early end.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd.get(), POLLOUT, 0};
    const int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    int error = 0;
    socklen_t length = sizeof error;
    // Writable only means that the connect has finished; SO_ERROR tells success (0) from a
    // refusal.
    return ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
  }
}

bool can_listen(std::uint16_t port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return false;
  // Lets the bind pass over old connections in TIME_WAIT, which would otherwise make a port
  // without a listener look taken.
  const int on = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  const auto addr = loopback(port);
  return ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd.get(), 1) == 0;
}

}  // namespace

bool probe_port_free(std::uint16_t port) { return !something_answers(port) && can_listen(port); }

}  // namespace vh
