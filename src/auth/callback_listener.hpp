#pragma once
// The loopback listener of one sign-in attempt.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace vh {

struct OAuth;
class ListeningSocket;

inline constexpr std::chrono::seconds kCallbackHeadLimit{5};
inline constexpr std::size_t kCallbackReadBytes = 2048;
inline constexpr std::size_t kCallbackHeadBytes = 16384;
// Connections read at the same time; more wait in the backlog.
inline constexpr std::size_t kCallbackConnections = 32;

struct ListenerJob {
  std::shared_ptr<ListeningSocket> socket;
  std::string nonce;
  std::shared_ptr<std::atomic<bool>> cancel;
  std::uint64_t generation = 0;
  OAuth* oauth = nullptr;
};

// Bound to 127.0.0.1 at the port with address reuse, backlog 128, non-blocking.
std::optional<int> bind_callback_listener(std::uint16_t port);

// The thread body. Connections are read side by side, each with one deadline
// for its whole request head, so an idle or slow client delays nobody else.
void run_callback_listener(std::stop_token stop, ListenerJob job);

}  // namespace vh
