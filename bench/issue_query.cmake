# Keyword fallback ranking and cosine ranking over 10,000 issues (vectors of
# the real model's length, 384), and candidate gathering on a stored
# workspace of 2,000 issues.
if(TARGET kavel_model)
  kavel_add_benchmark(issue_query_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/issue_query_bench.cpp DEPS kavel_model)
  target_include_directories(issue_query_bench PRIVATE ${CMAKE_SOURCE_DIR}/src/model/tests)
endif()
