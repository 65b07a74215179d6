#include "backend/port_probe.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "backend/unique_fd.hpp"
#include "demo_service_fixture.hpp"

namespace vh {
namespace {

UniqueFd bound_socket(std::uint16_t port, bool listening, bool reuse) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const int on = 1;
  if (reuse) ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  if (listening) {
    EXPECT_EQ(::listen(fd.get(), 4), 0);
  }
  return fd;
}

TEST(PortProbe, FreePortIsFreeAndStaysFree) {
  const auto port = test::free_loopback_port();
  EXPECT_TRUE(probe_port_free(port));
  // Nothing of the probe stays bound: an ordinary listener can take the port at once.
  auto listener = bound_socket(port, true, false);
  EXPECT_FALSE(probe_port_free(port));
}

TEST(PortProbe, ListenerMakesItTakenQuickly) {
  const auto port = test::free_loopback_port();
  auto listener = bound_socket(port, true, true);
  // A probe that waited out its connect limit would answer the same, through the
  // failed bind: only the time tells them apart. The quickest of a few tries is
  // taken, so that one stall of a busy machine does not count as the probe's.
  auto quickest = std::chrono::steady_clock::duration::max();
  for (int i = 0; i < 3; ++i) {
    const auto began = std::chrono::steady_clock::now();
    EXPECT_FALSE(probe_port_free(port));
    quickest = std::min(quickest, std::chrono::steady_clock::now() - began);
  }
  EXPECT_LT(quickest, kPortProbeConnectLimit);
}

TEST(PortProbe, BoundButNotListeningIsTaken) {
  const auto port = test::free_loopback_port();
  auto holder = bound_socket(port, false, false);
  EXPECT_FALSE(probe_port_free(port));
}

}  // namespace
}  // namespace vh
