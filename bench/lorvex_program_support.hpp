// Running the built lorvex program as an operator would, for the benchmarks
// that time it as a whole process.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/command.hpp"

namespace bench_lorvex {

inline platform::CommandRun lorvex(const std::filesystem::path& root, std::vector<std::string> args) {
  platform::CommandSpec spec;
  spec.program = LORVEX_BINARY;
  spec.args = std::move(args);
  spec.cwd = root;
  spec.env = {{"LORVEX_CLI", "1"}};
  return platform::run_command(spec);
}

}  // namespace bench_lorvex
