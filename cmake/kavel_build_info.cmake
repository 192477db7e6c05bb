# Writes the build facts the running program reports about itself: the source
# commit it was built from and the folder of that source tree. Run as a
# script (cmake -DSOURCE_DIR=... -DOUTPUT=... -P) before every build; the
# header is rewritten only when a fact changed, so an unchanged tree
# recompiles nothing.
find_package(Git QUIET)
set(commit "")
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} -C "${SOURCE_DIR}" rev-parse --verify --quiet HEAD
                  OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    set(commit "")
  endif()
endif()
set(text "// Generated at build time.\n#pragma once\n#define KAVEL_BUILD_COMMIT \"${commit}\"\n#define KAVEL_BUILD_SOURCE_DIR \"${SOURCE_DIR}\"\n")
set(old "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUTPUT}" "${text}")
endif()
