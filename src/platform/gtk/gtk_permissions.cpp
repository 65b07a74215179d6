/*
 * Answers whether the screen and the microphone can be used, by a trial read or a trial opening,
 * unless a state parsed at construction takes precedence. With
 * "microphone=not-determined,microphone-answer=denied" the microphone reads NotDetermined until
 * request_microphone_access() turns it into Denied. mutex_ guards the recorded values, since a
 * request rewrites microphone_.
 */
#include "platform/gtk/gtk_permissions.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gst/gst.h>

#include <sstream>

#include "platform/gtk/gtk_gstreamer.hpp"

namespace vh::platform::gtk {
namespace {

// A word outside this list gives nullopt, which counts as no recorded state, so that the system is
// asked instead.
std::optional<MicrophoneAccess> microphone_word(const std::string& word) {
  if (word == "not-determined") return MicrophoneAccess::NotDetermined;
  if (word == "restricted") return MicrophoneAccess::Restricted;
  if (word == "denied") return MicrophoneAccess::Denied;
  if (word == "granted") return MicrophoneAccess::Granted;
  if (word == "unknown") return MicrophoneAccess::Unknown;
  return std::nullopt;
}

// A connection of our own, so that this runs on any thread.
bool x_display_readable() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  // One pixel of the root window is enough to tell whether its contents can be read.
  XImage* image = XGetImage(display, DefaultRootWindow(display), 0, 0, 1, 1, AllPlanes, ZPixmap);
  const bool readable = image != nullptr;
  if (image) XDestroyImage(image);
  XCloseDisplay(display);
  return readable;
}

// Tries PulseAudio first, then ALSA, and stops at the first source that opens. Denied means that
// at least one of the elements exists but none opened; Unknown means that GStreamer failed to
// start or neither element could be made.
MicrophoneAccess system_microphone_access() {
  if (ensure_gstreamer()) return MicrophoneAccess::Unknown;
  bool any_source = false;
  for (const char* factory : {"pulsesrc", "alsasrc"}) {
    GstElement* source = gst_element_factory_make(factory, nullptr);
    if (!source) continue;
    any_source = true;
    gst_object_ref_sink(source);
    // Opening the device (or the sound server's connection) happens on the way to READY.
    const bool opened = gst_element_set_state(source, GST_STATE_READY) == GST_STATE_CHANGE_SUCCESS;
    // An element must be back in NULL before its last reference goes.
    gst_element_set_state(source, GST_STATE_NULL);
    gst_object_unref(source);
    if (opened) return MicrophoneAccess::Granted;
  }
  return any_source ? MicrophoneAccess::Denied : MicrophoneAccess::Unknown;
}

}  // namespace

SystemPermissions::SystemPermissions(const char* recorded_state) {
  std::istringstream pairs(recorded_state ? recorded_state : "");
  std::string pair;
  while (std::getline(pairs, pair, ',')) {
    const auto equals = pair.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = pair.substr(0, equals), value = pair.substr(equals + 1);
    if (key == "screen" && (value == "granted" || value == "denied")) screen_ = value == "granted";
    if (key == "microphone") microphone_ = microphone_word(value);
    if (key == "microphone-answer") microphone_answer_ = microphone_word(value);
  }
}

bool SystemPermissions::screen_capture_allowed() {
  {
    std::lock_guard lock(mutex_);
    if (screen_) return *screen_;
  }
  return x_display_readable();
}

void SystemPermissions::request_screen_capture() {
  // Nothing to ask on X11: what the display allows is the answer.
}

MicrophoneAccess SystemPermissions::microphone_access() {
  {
    std::lock_guard lock(mutex_);
    if (microphone_) return *microphone_;
  }
  // The lock is released by now, so a slow device does not block other callers.
  return system_microphone_access();
}

// Without a recorded state microphone_ is empty, which compares unequal to NotDetermined, so the
// request changes nothing.
void SystemPermissions::request_microphone_access() {
  std::lock_guard lock(mutex_);
  // Only a microphone never asked for has a question to answer; the answer stays.
  if (microphone_ != MicrophoneAccess::NotDetermined) return;
  microphone_ = microphone_answer_ ? *microphone_answer_ : system_microphone_access();
}

}  // namespace vh::platform::gtk
