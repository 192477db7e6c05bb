# The Home page without a display: the activity feed memo over 10,000
# issues, renders of the page (Home feed, activity rail, full timeline)
# and the read of a durability log of 5,000 events that feeds the rail.
if(TARGET kavel_ui_home)
  kavel_add_benchmark(home_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/home_bench.cpp
                      DEPS kavel_ui_home kavel_ui_view kavel_git kavel_issues)
endif()
