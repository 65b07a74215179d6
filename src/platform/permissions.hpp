#pragma once
// Access to the screen and the microphone, as the system allows it.
#include <string>

namespace vh::platform {

enum class MicrophoneAccess { NotDetermined, Restricted, Denied, Granted, Unknown };

class Permissions {
 public:
  virtual ~Permissions() = default;
  // Never waits on the person.
  virtual bool screen_capture_allowed() = 0;
  // Asks for screen capture (may show the system's question); does not wait
  // for an answer.
  virtual void request_screen_capture() = 0;
  virtual MicrophoneAccess microphone_access() = 0;
  // Asks for the microphone and returns once the person has decided.
  virtual void request_microphone_access() = 0;
};

}  // namespace vh::platform
