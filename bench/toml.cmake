kavel_add_benchmark(toml_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/toml_bench.cpp DEPS toml_engine)
