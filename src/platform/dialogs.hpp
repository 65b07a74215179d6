#pragma once
#include <functional>
#include <string>

namespace vh::platform {

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // A native message dialog with one button; on_dismiss runs on the main thread.
  virtual void show_message(const std::string& title, const std::string& text, std::function<void()> on_dismiss) = 0;
};

}  // namespace vh::platform
