// LORVEX_TIMINGS=1 times each stage of a generate or a refresh: one line a
// stage, gathered here for the command to print on standard error.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace lorvex::pipeline {

struct StageClock {
  bool on = std::getenv("LORVEX_TIMINGS") != nullptr;
  std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
  std::string lines;  // "  <stage> <ms> ms\n" for each stage marked so far
  void mark(const char* stage) {
    if (!on) return;
    auto now = std::chrono::steady_clock::now();
    char line[96];
    const int n = std::snprintf(line, sizeof line, "  %-12s %7.1f ms\n", stage,
                                std::chrono::duration<double, std::milli>(now - last).count());
    if (n > 0) lines.append(line, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof line - 1));
    last = now;
  }
  // A line of what a stage did, among the times.
  void note(const std::string& text) {
    if (on) lines += "  " + text + "\n";
  }
};

}  // namespace lorvex::pipeline
