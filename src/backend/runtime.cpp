#include "backend/runtime.hpp"

#include <algorithm>

namespace vh {

std::optional<ServiceChild> Runtime::replace_service_child_locked(std::optional<ServiceChild> child) {
  std::optional<ServiceChild> before = std::move(service_child);
  service_child = std::move(child);
  service_pid.store(service_child ? service_child->pid : 0, std::memory_order_release);
  return before;
}

void Runtime::record_service_child(ServiceChild child) {
  std::lock_guard lock(service_child_mutex);
  // A record still there is dropped: its pipes close, its process is not signalled.
  replace_service_child_locked(std::move(child));
}

std::optional<ServiceChild> Runtime::take_service_child() {
  std::lock_guard lock(service_child_mutex);
  return replace_service_child_locked(std::nullopt);
}

void Runtime::adopt_reader(std::jthread reader, std::shared_ptr<std::atomic<bool>> finished) {
  std::list<Reader> done;
  {
    std::lock_guard lock(readers_mutex_);
    // Readers of earlier starts that have ended are joined here, outside the lock.
    for (auto it = readers_.begin(); it != readers_.end();) {
      auto next = std::next(it);
      if (it->finished->load(std::memory_order_acquire)) done.splice(done.end(), readers_, it);
      it = next;
    }
    readers_.push_back(Reader{std::move(reader), std::move(finished)});
  }
}

bool Runtime::readers_finished() {
  std::lock_guard lock(readers_mutex_);
  return std::ranges::all_of(readers_, [](const Reader& r) { return r.finished->load(std::memory_order_acquire); });
}

}  // namespace vh
