# Snapshot and push of refs/kavel/store for a 10,000-issue store after one
# edit.
if(TARGET kavel_model)
  kavel_add_benchmark(store_sync_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/store_sync_bench.cpp DEPS kavel_model)
endif()
