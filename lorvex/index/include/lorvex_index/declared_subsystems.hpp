// Subsystems the authors declare in <root>/lorvex.toml ([subsystem.<name>]
// tables with `files` patterns, `purpose`, `interface` and
// `non_responsibility`). Read by the code-map generator, where a declaration
// replaces automatic detection, and by kavel, which points a change at the
// architecture pages of the declared subsystems it touches.
//
// Reading prints nothing: what a human should hear about the file comes back
// as warning lines, and each caller decides whether to show them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lorvex_index/records.hpp"

namespace lorvex {

// Whether any of the "/"-separated patterns matches the path: "**" spans any
// number of whole segments, "*" any run of characters within one.
[[nodiscard]] bool subsystem_name_match(const std::vector<std::string>& patterns, std::string_view path);

struct DeclaredSubsystems {
  // The declared subsystems sorted by name, each with the given paths its
  // patterns match (sorted); none when the file is missing, unusable or
  // declares no subsystem. A declaration that does not read still yields
  // its subsystem, with no files.
  std::optional<std::vector<SubsystemIndex>> subsystems;
  // One line each, without the line break, in the order they arose: why the
  // file or a declaration could not be used, and declarations that matched
  // no path.
  std::vector<std::string> warnings;
};

// `paths` are repository-relative, "/"-separated.
[[nodiscard]] DeclaredSubsystems resolve_declared_subsystems(const std::filesystem::path& root,
                                                             const std::vector<std::string>& paths);

}  // namespace lorvex
