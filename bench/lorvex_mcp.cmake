if(TARGET lorvex_core)
  kavel_add_benchmark(lorvex_mcp_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/lorvex_mcp_bench.cpp
                      DEPS lorvex_core mcp_dravel core)
endif()
