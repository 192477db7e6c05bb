// Kept apart: the X11 headers define macros (None, Status, Bool) that
// collide with ordinary names elsewhere.
#pragma once

#include <gdk/gdk.h>

namespace ui::window {
// Only an X11 display reports and restores window positions.
[[nodiscard]] bool display_is_x11(GdkDisplay* display);
}  // namespace ui::window
