/*
 * Runs opener work on a separate thread pool and merges simultaneous openings of one URL.
 * `waiting_` holds an entry from the first request until its outcome is taken, and `mutex_` guards
 * it between callers and lane threads.
 */
#include "commands/opener_lane.hpp"

#include <asio/post.hpp>

#include "platform/opener.hpp"
#include "platform/services.hpp"

namespace vh {

OpenerLane::~OpenerLane() {
  // join alone would first run everything still queued.
  lane_.stop();
  lane_.join();
}

HandlerOutcome OpenerLane::answer_on_lane(std::string_view command, std::function<CommandResult()> work) {
  return HandlerOutcome::answered_later(
      [this, command = std::string(command), work = std::move(work)](LaterAnswer answer) {
        asio::post(lane_, [command, work, answer] { answer(run_command_work(command, work)); });
      });
}

void OpenerLane::open(const std::string& url, Opened done) {
  {
    std::lock_guard lock(mutex_);
    auto& waiting = waiting_[url];
    waiting.push_back(std::move(done));
    // The first caller makes the size 1 and posts the opening; a second makes it 2 and just waits.
    if (waiting.size() > 1) return;
  }
  asio::post(lane_, [this, url] {
    std::optional<std::string> error;
    try {
      error = platform::opener().open(url);
    } catch (const std::exception& e) {
      error = e.what();
    }
    std::vector<Opened> waited;
    {
      // Taking the list and erasing the entry under one lock means a later call starts a new
      // opening. The callbacks run unlocked, so they may call open again.
      std::lock_guard lock(mutex_);
      auto it = waiting_.find(url);
      waited.swap(it->second);
      waiting_.erase(it);
    }
    // A caller's own step that throws is reported; the others are still told.
    for (auto& told : waited)
      run_command_work("opening a link", [&] {
        told(error);
        return CommandResult::success();
      });
  });
}

std::shared_ptr<OpenerLane> shared_opener_lane() {
  static std::mutex mutex;
  // Weak, so this static does not itself keep the lane alive.
  static std::weak_ptr<OpenerLane> current;
  std::lock_guard lock(mutex);
  auto lane = current.lock();
  if (!lane) {
    lane = std::make_shared<OpenerLane>();
    current = lane;
  }
  return lane;
}

}  // namespace vh
