# Two clones writing their stores at once for a fixed time, then brought
# together by one status each (a program of its own, not a Google
# Benchmark: it prints what each clone did and whether they converged).
if(TARGET kavel)
  add_executable(store_convergence_bench ${CMAKE_CURRENT_SOURCE_DIR}/store_convergence_bench.cpp)
  add_dependencies(store_convergence_bench kavel)
  target_link_libraries(store_convergence_bench PRIVATE platform)
  target_compile_definitions(store_convergence_bench PRIVATE KAVEL_BINARY="$<TARGET_FILE:kavel>")
endif()
