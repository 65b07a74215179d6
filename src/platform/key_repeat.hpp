#pragma once
// Tells the first press of a held key from the presses the keyboard repeats.
// X11 repeats a held key as further presses with no release between them, and
// GTK 3 does not pass on which presses are repeats.
#include <cstdint>

namespace vh::platform {

class KeyRepeatFilter {
 public:
  // `longest_gap_ms`: the most time between two presses of a held key (the
  // keyboard's repeat delay, with room to spare).
  explicit KeyRepeatFilter(std::uint32_t longest_gap_ms) : longest_gap_ms_(longest_gap_ms) {}

  // A press of `key` at `time_ms` on the display server's clock: true for a
  // first press, false for a repeat. A press that comes later than a repeat
  // could is a new one: the release went to another program's window.
  bool first_press(unsigned key, std::uint32_t time_ms) {
    // Unsigned: the server's clock wraps after 49 days.
    const bool repeat = holding_ && held_ == key && std::uint32_t(time_ms - last_press_ms_) <= longest_gap_ms_;
    holding_ = true;
    held_ = key;
    last_press_ms_ = time_ms;
    return !repeat;
  }

  void released(unsigned key) {
    if (held_ == key) holding_ = false;
  }

 private:
  std::uint32_t longest_gap_ms_;
  bool holding_ = false;
  unsigned held_ = 0;
  std::uint32_t last_press_ms_ = 0;
};

}  // namespace vh::platform
