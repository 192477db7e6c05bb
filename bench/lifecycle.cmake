# `kavel start`, `kavel finish` and `kavel done` as a user runs them (process start, the
# remote authority's confirmation and the worktree included) on a
# 10,000-issue store whose remote is a local bare repository.
if(TARGET kavel)
  kavel_add_benchmark(lifecycle_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/lifecycle_bench.cpp DEPS kavel_model platform core)
  target_compile_definitions(lifecycle_bench PRIVATE KAVEL_BINARY="$<TARGET_FILE:kavel>")
  add_dependencies(lifecycle_bench kavel)
endif()
