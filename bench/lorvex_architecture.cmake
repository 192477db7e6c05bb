if(TARGET lorvex)
  kavel_add_benchmark(lorvex_architecture_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/lorvex_architecture_bench.cpp
                      DEPS platform core)
  if(TARGET lorvex_architecture_bench)
    add_dependencies(lorvex_architecture_bench lorvex)
    target_compile_definitions(lorvex_architecture_bench PRIVATE LORVEX_BINARY="$<TARGET_FILE:lorvex>")
  endif()
endif()
