// Finding a program on the search path, as a shell would before running it,
// with the few rules some callers add.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace platform {

// What a search does beyond a shell's.
struct ProgramSearch {
  // Only folders named by an absolute path are looked in (a relative entry
  // would depend on where the command happens to run).
  bool absolute_folders_only = false;
  // A folder passed over however PATH spells it (a trailing slash, "//", a
  // link to it): one holding a stand-in for the program.
  std::optional<std::filesystem::path> skipped_folder;
  // Any regular file of the name is taken, whether this process may run it
  // or not.
  bool any_regular_file = false;
  // The file found with every link resolved (as found when that fails).
  bool resolve_links = false;
  // Searched instead when PATH is unset or empty.
  std::optional<std::string_view> fallback_path;
  // An empty entry names the current folder, as an old shell takes it
  // (otherwise it is passed over).
  bool empty_entry_is_current_folder = false;
};

// The first folder of `path_value` (a PATH value; empty entries are passed
// over) holding a regular file named `name` that this process may run. A
// name holding a slash is not searched for: it is taken as it is, when it
// is such a file. None for an unset PATH or an empty name.
[[nodiscard]] std::optional<std::filesystem::path> find_program_in(std::optional<std::string_view> path_value,
                                                                   std::string_view name,
                                                                   const ProgramSearch& rules = {});

// The same on this process's PATH.
[[nodiscard]] std::optional<std::filesystem::path> find_program(std::string_view name, const ProgramSearch& rules = {});

}  // namespace platform
