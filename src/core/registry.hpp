#pragma once
// Type-keyed registry of the shared states. Each type is placed once; a second
// placement of the same type keeps the first value.
#include <memory>
#include <mutex>
#include <stdexcept>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace vh {

class Registry {
 public:
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    auto [it, inserted] = states_.try_emplace(std::type_index(typeid(T)), std::move(value));
    if (inserted) order_.push_back(std::type_index(typeid(T)));
    return inserted;
  }

  template <class T, class... Args>
  bool emplace(Args&&... args) {
    return manage(std::make_shared<T>(std::forward<Args>(args)...));
  }

  template <class T>
  std::shared_ptr<T> try_get() const {
    std::lock_guard lock(mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

  // A missing state is a programming error (the state is read before setup placed it).
  template <class T>
  T& get() const {
    auto p = try_get<T>();
    if (!p) throw std::logic_error(std::string("state not registered: ") + typeid(T).name());
    return *p;
  }

  // Forgets every state; only tests that run setup more than once need it.
  void clear() {
    std::lock_guard lock(mutex_);
    states_.clear();
    order_.clear();
  }

  std::vector<std::type_index> order() const {
    std::lock_guard lock(mutex_);
    return order_;
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
  std::vector<std::type_index> order_;
};

// The process-wide registry of this run.
Registry& registry();

}  // namespace vh
