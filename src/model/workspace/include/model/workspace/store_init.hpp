// Finding the workspace that holds a store from any path, creating a new
// store, and the git ignore/attribute rules that keep the store out of the
// code branch.
//
// Paths are used exactly as given: nothing is made absolute or canonical,
// and "parent" is always the lexical parent.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "model/records/project_store.hpp"

namespace model::workspace {

// `<dir>/.kavel/store.meta` or `<dir>/.kavel/project.kavel` exists.
[[nodiscard]] bool store_root_has_store(const std::filesystem::path& dir);
// An existing directory that holds a store.
[[nodiscard]] bool store_root_has_store_for_backup(const std::filesystem::path& dir);

// The workspace root for `path`: the path itself, the nearest of
// path, path/docs/issues, parent, parent/docs/issues, ... that holds a store,
// else one of the conventional sub-folders; `path` when nothing holds one.
// When several conventional sub-folders hold a store the first is used.
[[nodiscard]] std::filesystem::path resolve_issue_root(const std::filesystem::path& path);

// The same choice, with the warning a person should see when it was
// ambiguous ("Warning: multiple issue roots found; ..." and one line per
// candidate); the warning is empty otherwise.
struct IssueRootChoice {
  std::filesystem::path root;
  std::string warning;
};
[[nodiscard]] IssueRootChoice choose_issue_root(const std::filesystem::path& path);

// Where the Markdown projection of a workspace lives.
[[nodiscard]] std::filesystem::path markdown_projection_dir(const std::filesystem::path& root);

// The store a new project named `name` starts from, created at `now` (the
// current time when absent): key and project id from the slug of the name,
// the title trimmed.
[[nodiscard]] records::ProjectStore new_named_project_store(std::string_view name, std::string_view title,
                                                            std::optional<std::string_view> now = std::nullopt);

// The project name init derives from a workspace path: its last component
// with every character other than an ASCII letter or digit turned into '-',
// then '-' trimmed; "project" when the path has no usable last component.
[[nodiscard]] std::string init_project_name(const std::filesystem::path& path);

// Creates the store of a new workspace. Refuses with "Project store already
// exists at <path>/.kavel" when there is one.
[[nodiscard]] core::Status init_store(const std::filesystem::path& path);
// The .kavel folder init_store creates for `path`: `path`/.kavel, or, for a
// folder inside a repository, the repository's store folder (the store is
// the repository's, where every command looks for it).
[[nodiscard]] std::filesystem::path init_store_dir(const std::filesystem::path& path);

inline constexpr std::array<std::string_view, 4> kStoreIgnoreRules{".kavel/", "**/.kavel/*.local.toml",
                                                                   "**/.kavel/cache/", "**/.kavel/worktrees/"};
inline constexpr std::array<std::string_view, 2> kStoreAttributeRules{"*.kavel binary", ".kavel/** binary"};

// The text of a rules file with every missing rule appended; none when the
// text already has them all.
[[nodiscard]] std::optional<std::string> with_ignore_rules(std::string_view text);
[[nodiscard]] std::optional<std::string> with_attribute_rules(std::string_view text);

// Brings .gitignore and .gitattributes of the repository containing `path`
// up to date. Never fails; a file that is not UTF-8 is left untouched
// rather than rewritten lossily.
void ensure_store_ignore_rules(const std::filesystem::path& path);

}  // namespace model::workspace
