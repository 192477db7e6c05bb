// The one way a fuzz entry point reports a broken property: a message on
// standard error and abort(), which libFuzzer (and the replay program's
// test) take as a crash.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace fuzz {

[[noreturn]] inline void fail(const char* where, const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "%s: property broken: %s", where, what);
  if (!detail.empty()) std::fprintf(stderr, " (%.*s)", static_cast<int>(std::min<std::size_t>(detail.size(), 400)), detail.data());
  std::fprintf(stderr, "\n");
  std::abort();
}

}  // namespace fuzz

#define FUZZ_STRINGIFY_(x) #x
#define FUZZ_STRINGIFY(x) FUZZ_STRINGIFY_(x)
// FUZZ_REQUIRE(condition) or FUZZ_REQUIRE(condition, detail text).
#define FUZZ_REQUIRE(condition, ...)                                                          \
  do {                                                                                        \
    if (!(condition)) ::fuzz::fail(__FILE__ ":" FUZZ_STRINGIFY(__LINE__), #condition __VA_OPT__(, ) __VA_ARGS__); \
  } while (0)
