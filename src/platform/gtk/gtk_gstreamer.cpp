/*
 * Runs gst_init_check() a single time under call_once and keeps the outcome, so that later callers
 * on any thread get the same failure text, or nullopt after a success.
 */
#include "platform/gtk/gtk_gstreamer.hpp"

#include <gst/gst.h>

#include <mutex>

namespace vh::platform::gtk {

std::optional<std::string> ensure_gstreamer() {
  static std::once_flag once;
  static std::optional<std::string> failure;
  std::call_once(once, [] {
    GError* error = nullptr;
    if (!gst_init_check(nullptr, nullptr, &error)) {
      failure = error ? error->message : "GStreamer could not be initialised";
      if (error) g_error_free(error);
    }
  });
  return failure;
}

}  // namespace vh::platform::gtk
