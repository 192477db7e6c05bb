// Routing of `lorvex architecture <sub>` and `lorvex chapters` to their
// operations, for the start-up's dispatcher.
#pragma once

#include <optional>

#include "cli/command_line.hpp"
#include "core/error.hpp"
#include "output/output.hpp"

namespace lorvex::architecture {

// None when the command is not one of these; the answer goes to `out`. A value is the exit code the
// process should end with (0, or 3 and 4 from check) or the error to report.
[[nodiscard]] std::optional<core::Result<int>> dispatch_architecture(const cli::ParsedCommand& command,
                                                                       Output& out);

}  // namespace lorvex::architecture
