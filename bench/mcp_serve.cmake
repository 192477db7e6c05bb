# kavel's MCP surfaces as agents reach them: tools/call round trips through
# `kavel mcp` and its resident owner (p50 and p99 of 1,000 calls of
# kavel_show) and `kavel serve` throughput with 16 concurrent clients, each
# as a ratio to a trivial tool on the same transport (the library's test
# server as front, owner and hub), and the round trips of kavel_show and
# kavel_new through `kavel mcp` on a store of 10,000 issues.
if(TARGET kavel AND TARGET mcp_dravel_test_server AND TARGET kavel_mcp_serve)
  kavel_add_benchmark(mcp_serve_bench
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/mcp_serve_bench.cpp ${PROJECT_SOURCE_DIR}/mcp-dravel/tests/process.cpp
    DEPS kavel_mcp_serve kavel_model mcp_dravel platform core Threads::Threads)
  target_include_directories(mcp_serve_bench PRIVATE ${PROJECT_SOURCE_DIR}/mcp-dravel/tests)
  target_compile_definitions(mcp_serve_bench PRIVATE KAVEL_BINARY="$<TARGET_FILE:kavel>"
                             MCP_DRAVEL_TEST_SERVER="$<TARGET_FILE:mcp_dravel_test_server>")
  add_dependencies(mcp_serve_bench kavel mcp_dravel_test_server)
endif()
