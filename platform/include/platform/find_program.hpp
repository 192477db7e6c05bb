// Finding a program on the search path, as a shell would before running it.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace platform {

// The first folder of `path_value` (a PATH value; empty entries are passed
// over) holding a regular file named `name` that this process may run. A
// name holding a slash is not searched for: it is taken as it is, when it
// is such a file. None for an unset PATH or an empty name.
[[nodiscard]] std::optional<std::filesystem::path> find_program_in(std::optional<std::string_view> path_value,
                                                                   std::string_view name);

// The same on this process's PATH.
[[nodiscard]] std::optional<std::filesystem::path> find_program(std::string_view name);

}  // namespace platform
