#pragma once
// Work that waits on the system opener runs on a lane of its own, never on the
// command pools: an opener that takes its full wait, or a burst of openings,
// holds only this lane's threads while every other task command answers.
#include <asio/thread_pool.hpp>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/dispatcher.hpp"

namespace vh {

class OpenerLane {
 public:
  static constexpr std::size_t kThreads = 4;
  // Told the outcome of an opening: nothing once the handler took the URL,
  // else the failure's own text.
  using Opened = std::function<void(const std::optional<std::string>& error)>;

  explicit OpenerLane(std::size_t threads = kThreads) : lane_(threads) {}
  // Waits for the work already started; what is still queued is dropped.
  ~OpenerLane();
  OpenerLane(const OpenerLane&) = delete;
  OpenerLane& operator=(const OpenerLane&) = delete;

  // A command's whole work, run on the lane; its result is the answer. A throw
  // answers "Internal error." and is reported, as on the pools.
  HandlerOutcome answer_on_lane(std::string_view command, std::function<CommandResult()> work);

  // Opens `url` with the system opener and tells `done`. A call made while the
  // same URL is being opened gets that opening's outcome and opens nothing.
  void open(const std::string& url, Opened done);

 private:
  std::mutex mutex_;
  std::map<std::string, std::vector<Opened>, std::less<>> waiting_;  // by URL being opened
  asio::thread_pool lane_;
};

// The one lane of the commands that open URLs. Their handlers hold it, so it
// lives while any of them does and ends (waiting for its openings) with them.
std::shared_ptr<OpenerLane> shared_opener_lane();

}  // namespace vh
