# embed_texts on a generated model of the real sentence model's size (hidden
# 384, 6 layers, 12 heads, 30,522-token vocabulary, random weights) for 1 and
# 32 texts of about 60 tokens.
if(TARGET kavel_model)
  kavel_add_benchmark(issue_search_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/issue_search_bench.cpp DEPS kavel_model)
  target_include_directories(issue_search_bench PRIVATE ${CMAKE_SOURCE_DIR}/src/model/tests)
endif()
