# The desktop window on a 10,000-issue store against an empty one: launch to
# the dashboard on screen, and a click to its patch. Needs a display (run it
# under xvfb-run with DBUS_SESSION_BUS_ADDRESS=disabled:).
if(TARGET kavel_ui_window)
  kavel_add_benchmark(desktop_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/desktop_bench.cpp
                      DEPS kavel_ui_window kavel_ui_app kavel_model kavel_git)
endif()
