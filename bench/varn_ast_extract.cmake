# Symbol extraction alone: the function, type, static, call and field walks
# and the export walk, per file, over the extractor fixtures of varn-ast
# (one real service file per language), each parsed once up front.
if(TARGET varn_ast)
  kavel_add_benchmark(varn_ast_extract_bench
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/varn_ast_extract_bench.cpp
    DEPS varn_ast)
  target_compile_definitions(varn_ast_extract_bench PRIVATE
    VARN_EXTRACT_FIXTURES="${CMAKE_CURRENT_SOURCE_DIR}/../varn-ast/tests/fixtures/extract")
endif()
