# `kavel list` and `kavel show` as a user runs them (process start included)
# on a 10,000-issue store.
if(TARGET kavel)
  kavel_add_benchmark(kavel_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/kavel_bench.cpp DEPS kavel_model platform core)
  target_compile_definitions(kavel_bench PRIVATE KAVEL_BINARY="$<TARGET_FILE:kavel>")
  add_dependencies(kavel_bench kavel)
endif()
