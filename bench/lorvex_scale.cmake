if(TARGET lorvex_core AND TARGET lorvex)
  # The floor: the same files parsed once with the same runtime, grammars
  # and allocator as the lorvex program.
  find_package(mimalloc REQUIRED)
  add_executable(lorvex_raw_parse ${CMAKE_CURRENT_SOURCE_DIR}/lorvex_raw_parse.cpp
                                  ${CMAKE_SOURCE_DIR}/lorvex/src/allocator_tuning.cpp)
  target_link_libraries(lorvex_raw_parse PRIVATE lorvex_core lorvex_index varn_ast core mimalloc)
  add_executable(lorvex_scale_bench ${CMAKE_CURRENT_SOURCE_DIR}/lorvex_scale_bench.cpp)
  target_link_libraries(lorvex_scale_bench PRIVATE lorvex_core core)
  add_dependencies(lorvex_scale_bench lorvex lorvex_raw_parse)
  target_compile_definitions(lorvex_scale_bench PRIVATE
    LORVEX_BINARY="$<TARGET_FILE:lorvex>" LORVEX_RAW_PARSE="$<TARGET_FILE:lorvex_raw_parse>"
    LORVEX_SCALE_SETUP="${CMAKE_CURRENT_SOURCE_DIR}/lorvex_scale/setup")
endif()
