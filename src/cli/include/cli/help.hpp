// Help texts rendered from the command tree, for the program's own `help`
// command. Both functions rebuild nothing and touch no workspace.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace cli {

// The root's long help without a word; with a word, the long help of the
// top-level command named by it or by one of its aliases (exact,
// case-sensitive; hidden commands are found too). An unknown word fails with
// "Unknown help topic: <word>".
[[nodiscard]] core::Result<std::string> render_help(std::optional<std::string_view> command);

// The root's long help followed by one "\n=== <name> ===\n\n<help>" section
// per visible top-level command, in tree order.
[[nodiscard]] core::Result<std::string> render_help_all();

}  // namespace cli
