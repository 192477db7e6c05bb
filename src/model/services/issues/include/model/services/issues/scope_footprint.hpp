// How big an issue's change is: which source files it touches and across
// how many subsystems, graded against the limits of the project's work
// style; and the public definitions the change adds without a doc comment.
//
// Everything here only computes. Landing, hotfix and preflight decide what
// to block or warn about and how to say it. Nothing fails: a change set that
// cannot be read is empty, an unreadable file contributes nothing.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/records/work_style.hpp"

namespace model::services::issues {

// warn_subsystems, warn_files, block_subsystems, block_files; a count
// reaches a limit when it is greater than or equal to it.
using ScopeThresholds = records::ScopeLimits;
// pass, warn, block.
using ScopeVerdict = records::ScopeCheck;

// The limits of a work style; no style (or an unreadable store) is balanced.
[[nodiscard]] inline ScopeThresholds scope_thresholds(std::optional<records::WorkStyle> style) {
  return records::scope_limits(style);
}

struct ScopeFootprint {
  std::vector<std::string> subsystems;  // distinct, byte order
  std::vector<std::string> files;       // as received
  std::size_t file_count = 0;
  std::size_t subsystem_count = 0;
  ScopeVerdict verdict = ScopeVerdict::Pass;
  friend bool operator==(const ScopeFootprint&, const ScopeFootprint&) = default;
};

// The subsystem a repository-relative path belongs to: the code map's
// subsystem when its index knows the file, else a name derived from the
// leading folders ("root" for a file at the top).
[[nodiscard]] std::string subsystem_of_path(const std::filesystem::path& root, std::string_view path);

[[nodiscard]] ScopeFootprint scope_footprint(const std::filesystem::path& root, std::vector<std::string> files,
                                             const ScopeThresholds& thresholds);

// The committed changes of the current branch since its base: the merge base
// with the default branch when that is newer than `fallback_base` (the
// issue's recorded base commit), else `fallback_base`; up to HEAD.
[[nodiscard]] ScopeFootprint branch_changed_files(const std::filesystem::path& root, const std::string& fallback_base,
                                                  const ScopeThresholds& thresholds);
// The same up to `head` instead of HEAD.
[[nodiscard]] ScopeFootprint branch_changed_files_at(const std::filesystem::path& root,
                                                     const std::string& fallback_base, const std::string& head,
                                                     const ScopeThresholds& thresholds);
// A worktree's commits since the base plus its uncommitted and untracked
// changes.
[[nodiscard]] ScopeFootprint branch_changed_files_preflight(const std::filesystem::path& root,
                                                            const std::string& fallback_base,
                                                            const ScopeThresholds& thresholds);

// The store's work style; balanced when the store cannot be read or sets none.
[[nodiscard]] records::WorkStyle store_work_style(const std::filesystem::path& root);

// The subsystems declared in lorvex.toml whose architecture page
// (docs/architecture/<name>.md) the change since `base` should be reviewed
// against: those with a tracked member file in the change set (up to `head`,
// or the working tree when there is none) and a page on disk. Sorted by
// byte order; empty when there is no docs/architecture folder, no change, no
// usable declaration file, or no such page.
[[nodiscard]] std::vector<std::string> architecture_pages_to_review(const std::filesystem::path& root,
                                                                    const std::string& base,
                                                                    const std::optional<std::string>& head);

// Public definitions without a doc comment that the change since `base`
// introduced, as (file, name) sorted by file then name: in the files of the
// change set at `head`, or on disk when there is no head. Names that were
// already public at the base are not new. Empty when nothing can be read.
[[nodiscard]] std::vector<std::pair<std::string, std::string>> new_undocumented_public_symbols(
    const std::filesystem::path& root, const std::string& base, const std::optional<std::string>& head);

}  // namespace model::services::issues
