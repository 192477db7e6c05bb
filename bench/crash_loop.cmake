# kavel killed with SIGKILL at random moments a thousand times over, then
# every command checked (a program of its own, not a Google Benchmark:
# it prints its figures and fails when anything did not hold).
if(TARGET kavel)
  add_executable(kavel_crash_loop ${CMAKE_CURRENT_SOURCE_DIR}/crash_loop.cpp)
  add_dependencies(kavel_crash_loop kavel)
  target_compile_definitions(kavel_crash_loop PRIVATE KAVEL_BINARY="$<TARGET_FILE:kavel>")
endif()
