// The one check of whether a path stays inside a folder, for paths that come
// from users, records or other programs. Both forms hand back the reason a
// path is refused, which callers word into their own messages.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace core {

// Why `text`, a path written relative to some folder, could name a place
// outside it; nullopt when it cannot. '/' and '\' both separate components.
//   "is empty", "holds a NUL byte",
//   "is absolute" (a leading separator, or a drive letter and ':'),
//   "climbs out of its folder" (a ".." component; "..x" is an ordinary name).
// The text is not resolved: "." components and symbolic links are left to
// the caller.
[[nodiscard]] std::optional<std::string_view> relative_path_problem(std::string_view text);

// `path` relative to `base` when it lies inside `base` or is `base` itself
// ("."), both made lexically normal first (a relative `path` is taken
// against `base`); no symbolic link is followed. Else the reason:
// "is outside <base>".
[[nodiscard]] std::expected<std::filesystem::path, std::string> relative_inside(const std::filesystem::path& base,
                                                                              const std::filesystem::path& path);

// A path as it is shown to the user: without the verbatim prefix of a
// Windows long path ("\\?\C:\x" -> "C:\x", "\\?\UNC\s\p" -> "\\s\p").
[[nodiscard]] std::string display_path(const std::filesystem::path& path);

}  // namespace core
