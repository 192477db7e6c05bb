if(TARGET lorvex_index)
  kavel_add_benchmark(lorvex_index_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/lorvex_index_bench.cpp DEPS lorvex_index core)
endif()
