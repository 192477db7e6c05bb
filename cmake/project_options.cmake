# Warning set and sanitizer switch shared by every target of the tree.
add_compile_options(
  $<$<COMPILE_LANGUAGE:CXX>:-Wall>
  $<$<COMPILE_LANGUAGE:CXX>:-Wextra>
)
# The project's own code builds without warnings; scripts/test (and so CI)
# turns them into errors. Third-party sources (the tree-sitter grammars) are
# compiled with warnings off.
option(KAVEL_WARNINGS_AS_ERRORS "Treat warnings in the project's own code as errors" OFF)
if(KAVEL_WARNINGS_AS_ERRORS)
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Werror>)
endif()
# GCC 12 reports -Wrestrict inside libstdc++'s std::string code at -O3 where
# no overlap can occur (GCC bug 105329); only the Release configuration
# builds at -O3.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
   AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  add_compile_options($<$<AND:$<COMPILE_LANGUAGE:CXX>,$<CONFIG:Release>>:-Wno-restrict>)
endif()

# Every test binary links the grammars statically; compressed line tables
# keep a sanitizer tree at a few gigabytes instead of fifteen.
add_link_options(-Wl,--compress-debug-sections=zlib)

# UBSan's null, alignment and pointer-overflow checks put a descriptor and a
# relocation beside nearly every load: they made each sanitizer test binary
# two to three times larger, and the tree outgrew a CI machine's disk. A null
# dereference still stops the program under AddressSanitizer with its stack.
# Packed relative relocations and dropped unused sections shrink it further.
if(KAVEL_SANITIZE OR KAVEL_FUZZ)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize=null,alignment,pointer-overflow
                      -fno-omit-frame-pointer -fno-sanitize-recover=undefined
                      -ffunction-sections -fdata-sections)
  add_link_options(-fsanitize=address,undefined -Wl,-z,pack-relative-relocs -Wl,--gc-sections)
endif()
# Every block reports to the fuzzer's counters (fuzz/coverage_shim.cpp) and
# every comparison to its value hints. Only the fuzz programs link the
# hooks, so the fuzz tree builds nothing else.
if(KAVEL_FUZZ)
  add_compile_options(-fsanitize-coverage=trace-pc,trace-cmp)
endif()

# kavel_add_library(<name> [DEPS <targets>...] [PUBLIC_DEPS <targets>...])
# A library whose sources are src/*.cpp (recursively) and whose public headers
# live under include/. Dependencies are PRIVATE unless named in PUBLIC_DEPS,
# so a wrong arrow between layers fails the build.
function(kavel_add_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;PUBLIC_DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/src/*.c)
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                     PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} PUBLIC ${ARG_PUBLIC_DEPS})
endfunction()

# kavel_add_test(<name> SOURCES <files>... [DEPS <targets>...] [LABELS <labels>...])
# One GoogleTest binary registered as one CTest test. Tests labelled "unit"
# also run in the sanitizer build.
function(kavel_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  # Every test may use the shared test kit (temporary folders, repositories,
  # scoped environment, case tables, seeds).
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} testkit GTest::gtest GTest::gtest_main Threads::Threads)
  # __FILE__ is relative under ccache's base-dir rewriting: tests find their
  # fixtures through this absolute folder instead.
  target_compile_definitions(${name} PRIVATE KAVEL_TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
  add_test(NAME ${name} COMMAND ${name})
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}"
                       WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
endfunction()

# kavel_add_build_info(<target>)
# Gives the target a generated kavel_build_info.hpp (KAVEL_BUILD_COMMIT, the
# commit the tree was built from, and KAVEL_BUILD_SOURCE_DIR), refreshed
# before every build of the target.
function(kavel_add_build_info target)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/generated)
  add_custom_target(${target}_build_info
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DOUTPUT=${dir}/kavel_build_info.hpp
            -P ${PROJECT_SOURCE_DIR}/cmake/kavel_build_info.cmake
    BYPRODUCTS ${dir}/kavel_build_info.hpp)
  add_dependencies(${target} ${target}_build_info)
  target_include_directories(${target} PRIVATE ${dir})
endfunction()

# kavel_self_contained(<program>)
# A program started for every command links the C++ runtime and ICU from
# their archives as well (see cmake/static_dependencies.cmake), so it
# loads no shared library but the C library's: the loader then has almost
# no symbol to look up. Its tens of thousands of relocations of its own
# addresses are packed (where the linker and the C library's loader know
# the packed form): the loader reads a few kilobytes for them instead of
# most of a megabyte. The sanitizer and fuzz trees keep the shared ones
# (the sanitizer's allocator replaces the runtime's).
include(CheckLinkerFlag)
check_linker_flag(CXX "LINKER:-z,pack-relative-relocs" KAVEL_LINKER_PACKS_RELOCATIONS)
function(kavel_self_contained program)
  if(KAVEL_SANITIZE OR KAVEL_FUZZ)
    return()
  endif()
  set_target_properties(${program} PROPERTIES KAVEL_SELF_CONTAINED ON)
  target_link_options(${program} PRIVATE -static-libstdc++ -static-libgcc LINKER:--exclude-libs,libstdc++.a)
  if(KAVEL_LINKER_PACKS_RELOCATIONS)
    target_link_options(${program} PRIVATE LINKER:-z,pack-relative-relocs)
  endif()
endfunction()

# kavel_add_service_host(<program>)
# A program's hub service runs stavik from the program's own folder, so the
# build puts a copy of it beside the program (kept current whenever stavik
# is rebuilt).
function(kavel_add_service_host program)
  add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/stavik
                     COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:stavik> ${CMAKE_CURRENT_BINARY_DIR}/stavik
                     DEPENDS stavik
                     COMMENT "Copying stavik beside ${program}")
  add_custom_target(${program}_service_host ALL DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/stavik)
  add_dependencies(${program} ${program}_service_host)
endfunction()
