// Which .lorvex folder a reader uses. A root normally has its own index; a
// linked git worktree usually has none (the index is regenerated, never
// committed), so readers then borrow the main worktree's index while still
// reading sources from the worktree at hand. Nothing here keeps state or
// reports an error: every failure is the quiet answer (no borrowing, no
// entry, no subsystem).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lorvex_index/records.hpp"

namespace lorvex {

// True when <root>/.lorvex/project.json is a regular file (or a link to one).
[[nodiscard]] bool has_local_index(const std::filesystem::path& root);

// The main worktree's root when the index must be borrowed from it: the root
// has no index, `git -C <root> worktree list --porcelain` names a main
// worktree that is an existing folder other than the root, and that folder
// holds an index. Runs git only when the root has no index.
[[nodiscard]] std::optional<std::filesystem::path> borrowed_index_root(const std::filesystem::path& root);

// <root>/.lorvex when it holds an index, else the borrowed one, else
// <root>/.lorvex (which then holds none; the caller reports that).
[[nodiscard]] std::filesystem::path index_dir(const std::filesystem::path& root);

// Every backslash turned into a forward slash.
[[nodiscard]] std::string normalize_separators(std::string_view text);

// Two paths naming the same place component by component (either separator,
// repeated separators ignored; no case folding, no link resolution).
[[nodiscard]] bool same_path_components(std::string_view a, std::string_view b);

// The entry whose path equals the query (separators normalised), else the
// single entry whose path ends with "/<query>"; none when absent or ambiguous.
[[nodiscard]] const FileEntry* find_file_entry(std::string_view query, const std::vector<FileEntry>& entries);

// The name (trimmed) of the first subsystem of subsystems.json whose file list
// holds the indexed path of `file`; none when the index, the entry or a
// listing subsystem is missing, or when that name is blank. Unreadable index
// files count as empty lists.
[[nodiscard]] std::optional<std::string> lookup_file_subsystem(const std::filesystem::path& root,
                                                               std::string_view file);

}  // namespace lorvex
