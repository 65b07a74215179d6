#pragma once
// The handle of one background delivery: tells whether it has finished and asks
// it to stop. A stopped delivery sends nothing further and reports nothing.
#include <atomic>
#include <memory>

namespace vh {

class DeliveryTask {
 public:
  void request_cancel() { cancel_.store(true, std::memory_order_release); }
  bool cancel_requested() const { return cancel_.load(std::memory_order_acquire); }
  const std::atomic<bool>* cancel_flag() const { return &cancel_; }

  void mark_finished() { finished_.store(true, std::memory_order_release); }
  bool finished() const { return finished_.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> cancel_{false};
  std::atomic<bool> finished_{false};
};

using DeliveryHandle = std::shared_ptr<DeliveryTask>;

}  // namespace vh
