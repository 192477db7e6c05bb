if(TARGET lorvex_core)
  kavel_add_benchmark(lorvex_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/lorvex_bench.cpp DEPS lorvex_core varn_ast core)
endif()
