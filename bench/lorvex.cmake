if(TARGET lorvex_core)
  kavel_add_benchmark(lorvex_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/lorvex_bench.cpp DEPS lorvex_core varn_ast core)
  # The allocator of the lorvex program, for generate and the plain parse alike.
  find_package(mimalloc REQUIRED)
  target_sources(lorvex_bench PRIVATE ${CMAKE_SOURCE_DIR}/lorvex/src/allocator_tuning.cpp)
  target_link_libraries(lorvex_bench PRIVATE mimalloc)
endif()
