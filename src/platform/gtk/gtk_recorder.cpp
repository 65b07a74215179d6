/*
 * Records one X window into an MP4 through a GStreamer pipeline and lets the caller wait on its
 * progress. start() builds the pipeline, attaches a bus handler and a pad probe, and returns a
 * GstRecording once the first frame has passed. After that stop_capture() sends end of stream at
 * the source, and finish_file() waits until it has gone through encoder and muxer to the file, so
 * they belong in that order. GStreamer's threads report through PipelineEvents, whose mutex guards
 * the flags and the error text.
 */
#include "platform/gtk/gtk_recorder.hpp"

#include <gdk/gdkx.h>
#include <gst/gst.h>
#include <gtk/gtk.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "platform/gtk/gtk_gstreamer.hpp"
#include "platform/gtk/gtk_windows.hpp"

namespace vh::platform::gtk {
namespace {

// Limits the wait for the first frame and for the end of the capture; finish_file() gets its limit
// from the caller.
constexpr std::chrono::seconds kWaitLimit{30};

// What the pipeline's threads tell the thread that waits on it.
struct PipelineEvents {
  std::mutex mutex;
  std::condition_variable changed;
  bool first_frame = false;    // a frame left the capture
  bool capture_ended = false;  // end of stream left the capture
  bool file_done = false;      // end of stream reached the file
  std::optional<std::string> error;

  // False on a time-out or an error.
  template <class Predicate>
  bool wait(std::chrono::milliseconds limit, Predicate done) {
    // The predicate runs with the mutex held, so it must read the flags directly and not lock
    // again. An error ends the wait early and outweighs a flag that is already set.
    std::unique_lock lock(mutex);
    changed.wait_for(lock, limit, [&] { return done() || error.has_value(); });
    return done() && !error;
  }
  void update(const std::function<void()>& change) {
    {
      std::lock_guard lock(mutex);
      change();
    }
    changed.notify_all();
  }
  std::optional<std::string> error_text() {
    std::lock_guard lock(mutex);
    return error;
  }
};

// Runs on whichever thread posts the message, hence the locking in update(). A pipeline posts end
// of stream once its sinks have received it; the filesink is the one sink here, so this marks the
// end of the file and not of the capture.
GstBusSyncReply on_bus_message(GstBus*, GstMessage* message, gpointer data) {
  auto* events = static_cast<PipelineEvents*>(data);
  switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ERROR: {
      GError* error = nullptr;
      gst_message_parse_error(message, &error, nullptr);
      std::string text = error && error->message ? error->message : "unknown error";
      if (error) g_error_free(error);
      events->update([&] {
        if (!events->error) events->error = text;
      });
      break;
    }
    case GST_MESSAGE_EOS:
      events->update([&] { events->file_done = true; });
      break;
    default:
      break;
  }
  // Nothing reads the bus asynchronously: keeping messages would only pile them up.
  return GST_BUS_DROP;
}

GstPadProbeReturn on_capture_output(GstPad*, GstPadProbeInfo* info, gpointer data) {
  auto* events = static_cast<PipelineEvents*>(data);
  if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER) {
    bool first = false;
    {
      // This runs for each frame, but the waiting thread is woken for the first one alone.
      std::lock_guard lock(events->mutex);
      first = !events->first_frame;
      events->first_frame = true;
    }
    if (first) events->changed.notify_all();
  } else if (auto* event = GST_PAD_PROBE_INFO_EVENT(info); event && GST_EVENT_TYPE(event) == GST_EVENT_EOS) {
    events->update([&] { events->capture_ended = true; });
  }
  return GST_PAD_PROBE_OK;
}

class GstRecording : public ScreenRecording {
 public:
  GstRecording(GstElement* pipeline, GstElement* source, std::unique_ptr<PipelineEvents> events)
      : pipeline_(pipeline), source_(source), events_(std::move(events)) {}

  ~GstRecording() override {
    // Must come first: it ends the threads that call the probe and the bus handler with a pointer
    // to events_, which is freed after this body.
    gst_element_set_state(pipeline_, GST_STATE_NULL);  // joins the streaming threads
    GstBus* bus = gst_element_get_bus(pipeline_);
    gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
    gst_object_unref(bus);
    gst_object_unref(source_);
    gst_object_unref(pipeline_);
  }

  std::optional<std::string> stop_capture() override {
    if (auto error = events_->error_text()) return *error;
    // The source reacts by pushing end of stream behind its last frame, and the probe on its pad
    // sets capture_ended as it passes. Earlier frames may still be on their way through the
    // encoder then.
    gst_element_send_event(source_, gst_event_new_eos());
    if (events_->wait(kWaitLimit, [this] { return events_->capture_ended; })) return std::nullopt;
    // wait() returns false for an error and for a time-out alike; the error text tells them apart.
    if (auto error = events_->error_text()) return *error;
    return "the capture did not stop in time";
  }

  // Every captured frame goes on to the file: the encoder neither drops nor reorders.
  bool has_frames() const override {
    std::lock_guard lock(events_->mutex);
    return events_->first_frame;
  }

  std::optional<std::string> finish_file(std::chrono::milliseconds limit) override {
    if (events_->wait(limit, [this] { return events_->file_done; })) {
      // Going to NULL makes the filesink close the file before the caller goes on to use it.
      gst_element_set_state(pipeline_, GST_STATE_NULL);
      return std::nullopt;
    }
    return events_->error_text().value_or("unknown error");
  }

 private:
  GstElement* pipeline_;
  GstElement* source_;
  std::unique_ptr<PipelineEvents> events_;
};

// Returns null when the element cannot be made and records the first such name, which start()
// checks once after trying them all. The bin takes over the floating reference, so releasing the
// pipeline frees its elements too.
GstElement* make(const char* factory, GstElement* pipeline, std::string& missing) {
  GstElement* element = gst_element_factory_make(factory, nullptr);
  if (!element) {
    if (missing.empty()) missing = factory;
    return nullptr;
  }
  gst_bin_add(GST_BIN(pipeline), element);
  return element;
}

// Takes ownership of caps: the property holds its own reference, so this one is dropped whether or
// not the filter exists.
GstElement* caps_filter(GstElement* pipeline, std::string& missing, GstCaps* caps) {
  GstElement* filter = make("capsfilter", pipeline, missing);
  if (filter) g_object_set(filter, "caps", caps, nullptr);
  gst_caps_unref(caps);
  return filter;
}

}  // namespace

std::optional<CaptureWindow> GstScreenRecorder::capture_window(const std::string& label) {
  GtkWidget* toplevel = windows_.toplevel(label);
  // An unrealised window has no X window yet, and under Wayland there is none to capture.
  if (!toplevel || !gtk_widget_get_realized(toplevel)) return std::nullopt;
  GdkWindow* window = gtk_widget_get_window(toplevel);
  if (!window || !GDK_IS_X11_WINDOW(window)) return std::nullopt;
  return CaptureWindow{static_cast<std::uint64_t>(gdk_x11_window_get_xid(window)),
                       static_cast<double>(gdk_window_get_width(window)),
                       static_cast<double>(gdk_window_get_height(window))};
}

std::variant<std::unique_ptr<ScreenRecording>, ClipRecorderError> GstScreenRecorder::start(
    const CaptureWindow& window, const ClipEncoding& encoding, const std::filesystem::path& path) {
  using Kind = ClipRecorderError::Kind;
  if (auto failure = ensure_gstreamer()) return ClipRecorderError{Kind::Capture, *failure};

  GstElement* pipeline = gst_pipeline_new("window-clip");
  std::string missing;
  GstElement* source = make("ximagesrc", pipeline, missing);
  GstElement* rate = caps_filter(pipeline, missing,
                                 gst_caps_new_simple("video/x-raw", "framerate", GST_TYPE_FRACTION,
                                                     encoding.max_frame_rate, 1, nullptr));
  GstElement* convert = make("videoconvert", pipeline, missing);
  GstElement* scale = make("videoscale", pipeline, missing);
  // Square pixels are fixed along with the size, so that videoscale cannot meet the size by
  // changing the pixel shape.
  GstElement* raw = caps_filter(
      pipeline, missing,
      gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420", "width", G_TYPE_INT,
                          static_cast<int>(encoding.width), "height", G_TYPE_INT, static_cast<int>(encoding.height),
                          "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1, nullptr));
  GstElement* encoder = make("x264enc", pipeline, missing);
  GstElement* profile = caps_filter(pipeline, missing,
                                    gst_caps_new_simple("video/x-h264", "profile", G_TYPE_STRING, "high", nullptr));
  GstElement* muxer = make("mp4mux", pipeline, missing);
  GstElement* sink = make("filesink", pipeline, missing);
  if (!missing.empty()) {
    gst_object_unref(pipeline);
    return ClipRecorderError{Kind::VideoWriter, "the GStreamer element " + missing + " is not installed"};
  }

  g_object_set(source, "xid", static_cast<guint64>(window.native_id), "use-damage", FALSE, "show-pointer", TRUE,
               nullptr);
  gst_util_set_object_arg(G_OBJECT(encoder), "tune", "zerolatency");
  gst_util_set_object_arg(G_OBJECT(encoder), "speed-preset", "veryfast");
  // x264enc counts in kbit/s, so 2500000 becomes 2500. The casts matter because g_object_set() is
  // variadic and reads each value with the property's own type.
  g_object_set(encoder, "bitrate", static_cast<guint>(encoding.average_bitrate / 1000), "key-int-max",
               static_cast<guint>(encoding.max_keyframe_interval), nullptr);
  // The muxer's scratch file sits beside the clip, so that the clean-up of the
  // clips folder covers it too.
  const std::string scratch = path.string() + ".part";
  g_object_set(muxer, "faststart", TRUE, "faststart-file", scratch.c_str(), nullptr);
  g_object_set(sink, "location", path.c_str(), nullptr);

  if (!gst_element_link_many(source, rate, convert, scale, raw, encoder, profile, muxer, sink, nullptr)) {
    gst_object_unref(pipeline);
    return ClipRecorderError{Kind::VideoWriter, "the clip pipeline could not be linked"};
  }

  // Allocated on its own, so that the address given to the bus and the probe stays valid when
  // ownership moves into the recording. Both are attached before the pipeline starts, so that no
  // early error or frame is missed.
  auto events = std::make_unique<PipelineEvents>();
  GstBus* bus = gst_element_get_bus(pipeline);
  gst_bus_set_sync_handler(bus, on_bus_message, events.get(), nullptr);
  gst_object_unref(bus);
  GstPad* captured = gst_element_get_static_pad(source, "src");
  gst_pad_add_probe(captured, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                    on_capture_output, events.get(), nullptr);
  gst_object_unref(captured);

  PipelineEvents& watch = *events;
  // The pipeline owns the source; this extra reference belongs to the recording, whose destructor
  // releases it.
  gst_object_ref(source);
  auto recording = std::make_unique<GstRecording>(pipeline, source, std::move(events));
  // Started once the first frame has been captured; dropping the recording
  // on failure stops whatever did start.
  if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    // Copied out before the return destroys the recording, and with it the events that watch
    // refers to.
    auto error = watch.error_text();
    return ClipRecorderError{Kind::Capture, error.value_or("the capture could not start")};
  }
  if (!watch.wait(kWaitLimit, [&watch] { return watch.first_frame; })) {
    auto error = watch.error_text();
    return ClipRecorderError{Kind::Capture, error.value_or("no frame was captured in time")};
  }
  return std::unique_ptr<ScreenRecording>(std::move(recording));
}

}  // namespace vh::platform::gtk
