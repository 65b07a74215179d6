/*
 * Takes a picture of the visible part of a web view and delivers it as PNG bytes at a requested
 * width. snapshot() packs the width, the scale and the callback into a PendingSnapshot, which
 * travels through WebKit's asynchronous call to on_snapshot_ready(); there scaled_png() resizes
 * and encodes the picture, and done gets the result. With no web view under the label, done gets
 * its failure before snapshot() returns.
 */
#include "platform/gtk/gtk_snapshot.hpp"

#include <cairo.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cmath>

#include "platform/gtk/gtk_windows.hpp"

namespace vh::platform::gtk {
namespace {

struct PendingSnapshot {
  int width = 1;  // points
  int scale = 1;
  std::function<void(SnapshotResult)> done;
};

// cairo delivers the PNG in pieces, so each call adds to the string.
cairo_status_t append_png(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// The picture at `width` points x `scale`, its aspect kept, as PNG bytes.
SnapshotResult scaled_png(cairo_surface_t* picture, int width, int scale) {
  double source_width = 0, source_height = 0;
  // Dividing by the device scale gives the size in cairo's drawing units: 2400 pixels at device
  // scale 2 are 1200 units. Other surface types leave the size at 0 and end as an empty picture.
  if (cairo_surface_get_type(picture) == CAIRO_SURFACE_TYPE_IMAGE) {
    double sx = 1, sy = 1;
    cairo_surface_get_device_scale(picture, &sx, &sy);
    source_width = cairo_image_surface_get_width(picture) / (sx > 0 ? sx : 1);
    source_height = cairo_image_surface_get_height(picture) / (sy > 0 ? sy : 1);
  }
  if (!(source_width >= 1) || !(source_height >= 1)) return SnapshotFailure{"empty picture"};
  // Width 300 at scale 2 gives 600 pixels; a source of 1200 by 800 units then gets a height of 600
  // * 800 / 1200 = 400. The lower bound of 1 keeps a very flat picture from rounding to no height.
  const int target_width = std::max(1, width * std::max(1, scale));
  const int target_height = std::max(1, static_cast<int>(std::lround(target_width * source_height / source_width)));

  cairo_surface_t* target = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, target_width, target_height);
  cairo_t* cr = cairo_create(target);
  cairo_scale(cr, target_width / source_width, target_height / source_height);
  cairo_set_source_surface(cr, picture, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  cairo_paint(cr);
  cairo_destroy(cr);
  std::string png;
  // A target that could not be created carries its error status into this call, so one check
  // covers both.
  const cairo_status_t status = cairo_surface_write_to_png_stream(target, append_png, &png);
  cairo_surface_destroy(target);
  if (status != CAIRO_STATUS_SUCCESS) return SnapshotFailure{"no png"};
  return SnapshotPng{std::move(png)};
}

void on_snapshot_ready(GObject* view, GAsyncResult* result, gpointer data) {
  // Owns the request from here on, so that it is freed on the failing and the successful way out.
  std::unique_ptr<PendingSnapshot> pending(static_cast<PendingSnapshot*>(data));
  GError* error = nullptr;
  cairo_surface_t* picture = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (!picture) {
    std::string text = error && error->message ? error->message : "snapshot failed";
    if (error) g_error_free(error);
    return pending->done(SnapshotFailure{text});
  }
  auto png = scaled_png(picture, pending->width, pending->scale);
  cairo_surface_destroy(picture);
  pending->done(std::move(png));
}

}  // namespace

std::optional<WebViewGeometry> GtkWebSnapshots::geometry(const std::string& label) {
  WebKitWebView* view = windows_.web_view(label);
  if (!view) return std::nullopt;
  GtkAllocation allocation{};
  gtk_widget_get_allocation(GTK_WIDGET(view), &allocation);
  // A view that is not realised has no GdkWindow; its scale then counts as 1.
  const bool in_window = gtk_widget_get_window(GTK_WIDGET(view)) != nullptr;
  return WebViewGeometry{double(allocation.width), double(allocation.height),
                         in_window ? double(gtk_widget_get_scale_factor(GTK_WIDGET(view))) : 1.0};
}

void GtkWebSnapshots::snapshot(const std::string& label, int width, std::function<void(SnapshotResult)> done) {
  WebKitWebView* view = windows_.web_view(label);
  if (!view) return done(SnapshotFailure{"no web view"});
  const bool in_window = gtk_widget_get_window(GTK_WIDGET(view)) != nullptr;
  auto* pending = new PendingSnapshot{width, in_window ? gtk_widget_get_scale_factor(GTK_WIDGET(view)) : 1,
                                      std::move(done)};
  webkit_web_view_get_snapshot(view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                               on_snapshot_ready, pending);
}

}  // namespace vh::platform::gtk
