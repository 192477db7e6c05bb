/*
 * Answers whether a display is X11, or false when GDK lacks the X11 backend.
 */
#include "x11_check.hpp"

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace ui::window {

bool display_is_x11(GdkDisplay* display) {
#ifdef GDK_WINDOWING_X11
  return GDK_IS_X11_DISPLAY(display);
#else
  (void)display;
  return false;
#endif
}

}  // namespace ui::window
