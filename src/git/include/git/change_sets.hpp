// Which source files an issue's branch really changed: the base to diff
// from, the files changed since (committed, or in the work tree with the
// untracked files), with test files and test-only edits of Rust files left
// out. All calls are plain read-only git; a failing call is an empty answer.
//
// What counts as a source or a test path is the record layer's business, so
// the callers pass those two predicates in.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace git {

using PathPredicate = std::function<bool(std::string_view)>;

struct SourcePathRules {
  PathPredicate is_source;
  PathPredicate is_test;
};

// The merge base of the default branch and HEAD when it is newer than
// `fallback` (and not HEAD itself), else `fallback`.
[[nodiscard]] std::string merge_base_with_default(const std::filesystem::path& root, const std::string& fallback);
[[nodiscard]] std::vector<std::string> diff_and_untracked_files(const std::filesystem::path& root,
                                                                const std::string& base,
                                                                const std::optional<std::string>& head,
                                                                const SourcePathRules& rules);
// Every path a change holds, sorted: between `base` and `head` (a commit or a
// tree), or, without `head`, between `base` and the work tree with the
// untracked files git does not ignore. Both sides of a rename are listed;
// what a done-commit never carries (see never_committed_pathspecs) is not.
[[nodiscard]] std::vector<std::string> changed_paths(const std::filesystem::path& root, const std::string& base,
                                                     const std::optional<std::string>& head);
// Whether the path stays in the change set (see diff_and_untracked_files).
[[nodiscard]] bool changed_source_hunks(const std::filesystem::path& root, const std::string& base,
                                        const std::optional<std::string>& head, const std::string& path,
                                        const SourcePathRules& rules);
// 1-based inclusive line ranges of the items under #[cfg(test)].
[[nodiscard]] std::vector<std::pair<std::size_t, std::size_t>> cfg_test_line_ranges(std::string_view text);
[[nodiscard]] bool diff_is_whitespace_only(const std::filesystem::path& root, const std::string& base,
                                           const std::string& head, const std::string& path);
[[nodiscard]] std::vector<std::string> whitespace_only_changed_sources(const std::filesystem::path& root,
                                                                       const std::string& base,
                                                                       const std::string& head,
                                                                       const std::vector<std::string>& leave_out,
                                                                       const PathPredicate& is_source);

}  // namespace git
