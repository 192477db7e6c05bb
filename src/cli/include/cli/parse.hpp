// Turns process arguments into a typed `Cli`. Pure: nothing is printed and
// the process is never ended here; on help, version or a usage error the
// caller receives the text to print, the stream and the exit code.
#pragma once

#include <expected>
#include <span>
#include <string>

#include "cli/records.hpp"

namespace cli {

struct CliExit {
  std::string text;     // printed as is; ends with a line break
  int exit_code = 0;    // 0 for help and version, 2 for usage errors
  bool to_stderr = false;
  friend bool operator==(const CliExit&, const CliExit&) = default;
};

// `args` starts with the program name, as the OS delivers it.
[[nodiscard]] std::expected<Cli, CliExit> parse_cli(std::span<const std::string> args);
[[nodiscard]] std::expected<Cli, CliExit> parse_cli(int argc, const char* const* argv);

}  // namespace cli
