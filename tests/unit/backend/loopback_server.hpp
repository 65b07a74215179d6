/*
 * All traffic is handled on one background thread, which the constructor starts once the socket is
 * listening, so a client can connect as soon as the object exists. For each connection the thread
 * reads until the request is complete, stores it under the mutex, answers, and then closes or
 * holds the connection. Its waits are bounded so that it notices stop_, which the destructor sets
 * before joining.
 */
#pragma once
// A one-connection-at-a-time loopback server for client tests: it records the
// raw bytes of each request and answers with a canned response.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vh::test {

class LoopbackServer {
 public:
  struct Behaviour {
    std::string response;
    bool keep_open = false;  // answer, then hold the connection until the client goes
  };

  explicit LoopbackServer(Behaviour behaviour) : behaviour_(std::move(behaviour)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener_, 64);
    socklen_t length = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &length);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackServer() {
    // The listener is closed only after the join, because the thread polls it until it sees the
    // flag.
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }

  std::uint16_t port() const { return port_; }
  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  // Without a Content-Length in the head, the blank line ends the request. Otherwise the body must
  // be there too: with the blank line at offset 60 and a length of 4, 60 + 4 + 4 = 68 bytes are
  // needed. The 16 skips "Content-Length: ".
  static bool complete(const std::string& data) {
    const auto end = data.find("\r\n\r\n");
    if (end == std::string::npos) return false;
    const auto at = data.find("Content-Length: ");
    if (at == std::string::npos || at > end) return true;
    return data.size() >= end + 4 + std::stoul(data.substr(at + 16));
  }

  void serve() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::string data;
      char buffer[4096];
      while (!complete(data)) {
        pollfd c{fd, POLLIN, 0};
        // A client that stays silent for two seconds ends the reading; what came so far is still
        // recorded and answered.
        if (::poll(&c, 1, 2000) <= 0) break;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        data.append(buffer, static_cast<std::size_t>(n));
      }
      {
        // Recorded before the answer is sent, so a client that has its answer finds its request in
        // requests().
        std::lock_guard lock(mutex_);
        requests_.push_back(data);
      }
      ::send(fd, behaviour_.response.data(), behaviour_.response.size(), MSG_NOSIGNAL);
      if (behaviour_.keep_open) {
        // Held until the client closes its end (a read of 0) or the server stops.
        while (!stop_) {
          pollfd c{fd, POLLIN, 0};
          if (::poll(&c, 1, 20) > 0 && ::recv(fd, buffer, sizeof buffer, 0) <= 0) break;
        }
      }
      ::close(fd);
    }
  }

  Behaviour behaviour_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

}  // namespace vh::test
