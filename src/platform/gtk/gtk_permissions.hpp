#pragma once
#include <mutex>
#include <optional>
#include <string>

#include "platform/permissions.hpp"

namespace vh::platform::gtk {

// X11 has no permission prompts: the screen counts as allowed when the X
// display can be read, the microphone when an audio input of GStreamer
// (PulseAudio, else ALSA) can be opened.
//
// On top of that the layer keeps a recorded state, which tests set through
// VH_PERMISSION_STATE, comma-separated key=value pairs:
//   screen=granted|denied
//   microphone=not-determined|restricted|denied|granted|unknown
//   microphone-answer=granted|denied   what a request answers for a microphone
//                                      that was never asked (default: the system's answer)
// A state given there replaces what the system would answer.
class SystemPermissions : public Permissions {
 public:
  explicit SystemPermissions(const char* recorded_state);

  bool screen_capture_allowed() override;
  void request_screen_capture() override;
  MicrophoneAccess microphone_access() override;
  void request_microphone_access() override;

 private:
  std::mutex mutex_;
  std::optional<bool> screen_;
  std::optional<MicrophoneAccess> microphone_;
  std::optional<MicrophoneAccess> microphone_answer_;
};

}  // namespace vh::platform::gtk
