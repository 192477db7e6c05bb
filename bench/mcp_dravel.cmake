# Round-trip latency of a trivial tools/call over standard input/output and
# over loopback HTTP, and HTTP throughput with 16 concurrent clients.
find_package(PkgConfig REQUIRED)
pkg_check_modules(MCP_DRAVEL_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
kavel_add_benchmark(mcp_dravel_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/mcp_dravel_bench.cpp
                    DEPS mcp_dravel core PkgConfig::MCP_DRAVEL_HTTPLIB Threads::Threads)
