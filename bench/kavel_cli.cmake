# kavel's single-record commands as whole processes beside Taskwarrior's at
# 1,000, 10,000 and 20,000 issues (a program of its own, not a Google
# Benchmark: it prints one table per size and a summary with the targets).
if(TARGET kavel)
  add_executable(kavel_cli_bench ${CMAKE_CURRENT_SOURCE_DIR}/kavel_cli_bench.cpp)
  add_dependencies(kavel_cli_bench kavel)
  target_compile_definitions(kavel_cli_bench PRIVATE KAVEL_BINARY="$<TARGET_FILE:kavel>"
    KAVEL_CLI_SETUP="${CMAKE_CURRENT_SOURCE_DIR}/kavel_cli/setup")
endif()
