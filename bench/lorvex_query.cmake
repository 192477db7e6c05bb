if(TARGET lorvex_core AND TARGET lorvex)
  kavel_add_benchmark(lorvex_query_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/lorvex_query_bench.cpp
                      DEPS lorvex_core platform core)
  if(TARGET lorvex_query_bench)
    add_dependencies(lorvex_query_bench lorvex)
    target_compile_definitions(lorvex_query_bench PRIVATE LORVEX_BINARY="$<TARGET_FILE:lorvex>")
  endif()
endif()
