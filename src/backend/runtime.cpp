#include "backend/runtime.hpp"

namespace vh {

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

}  // namespace vh
