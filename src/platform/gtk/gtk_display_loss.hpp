#pragma once
// Losing the X display (the server goes away, the session ends) would end the
// process inside GDK without the program's exit path. This routes it there.

namespace vh::platform::gtk {

// After gtk_init: when the connection to the display is lost, `on_lost` runs
// on the thread that noticed (the main thread) and the process then ends with
// code 1. `on_lost` must not use the display.
void on_display_lost(void (*on_lost)());

}  // namespace vh::platform::gtk
