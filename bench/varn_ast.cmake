# Syntax-facts throughput: files per second over a real source tree, on one
# thread and on 16. Roots default to the tree-sitter runtime sources, the
# project's own C++ and the JavaScript under node_modules; set
# VARN_BENCH_ROOTS (colon-separated) to measure another tree.
if(TARGET varn_ast)
  kavel_add_benchmark(varn_ast_bench
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/varn_ast_bench.cpp
    DEPS varn_ast Threads::Threads)
  target_compile_definitions(varn_ast_bench PRIVATE
    VARN_BENCH_DEFAULT_ROOT="${CMAKE_CURRENT_SOURCE_DIR}/..")
endif()
