if(TARGET lorvex_core AND TARGET lorvex)
  kavel_add_benchmark(lorvex_grep_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/lorvex_grep_bench.cpp
                      DEPS lorvex_core platform core)
  if(TARGET lorvex_grep_bench)
    add_dependencies(lorvex_grep_bench lorvex)
    target_compile_definitions(lorvex_grep_bench PRIVATE LORVEX_BINARY="$<TARGET_FILE:lorvex>")
  endif()
endif()
