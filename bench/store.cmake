# Loading and saving a 10,000-issue sharded store.
if(TARGET kavel_model)
  kavel_add_benchmark(store_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/store_bench.cpp DEPS kavel_model)
endif()
