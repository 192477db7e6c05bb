# Opening a 10,000-issue workspace and saving one edit through it.
if(TARGET kavel_model)
  kavel_add_benchmark(workspace_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/workspace_bench.cpp DEPS kavel_model)
endif()
