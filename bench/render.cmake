# The Markdown projection, its drift check and the readable issues export
# over 10,000 in-memory issues.
if(TARGET kavel_model)
  kavel_add_benchmark(render_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/render_bench.cpp DEPS kavel_model)
endif()
