// LORVEX_TIMINGS=1 prints the wall time of each stage of a generate or a
// refresh on standard error, one line a stage.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace lorvex::pipeline {

struct StageClock {
  bool on = std::getenv("LORVEX_TIMINGS") != nullptr;
  std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
  void mark(const char* stage) {
    if (!on) return;
    auto now = std::chrono::steady_clock::now();
    std::fprintf(stderr, "  %-12s %7.1f ms\n", stage, std::chrono::duration<double, std::milli>(now - last).count());
    last = now;
  }
};

}  // namespace lorvex::pipeline
