#pragma once

#include "cli/records.hpp"
#include "reader.hpp"

namespace cli::engine {

// Reads the top-level command chosen under the root node held by `r`.
[[nodiscard]] CliCommand read_command(Reader& r);

}  // namespace cli::engine
