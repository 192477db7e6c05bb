// The fixed texts of the desktop shell and the small pure steps that build
// them: the project title, fields read out of a contract, the display text
// of an issue field, label and category counts, hover help, the one-line
// summary of a description and the sentences that report background work.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "model/records/workspace_issue.hpp"
#include "model/store/store_backup.hpp"

namespace ui::app {

struct LinkedProjectView;

// ---- project title ----

// Appends the title-cased form of one word of a folder name. A word shorter
// than 3 bytes is taken as an acronym and upper-cased ("my" -> "MY"); a
// longer one gets an upper-case first letter and lower-case other ASCII
// letters ("MyRepo" -> "Myrepo"). Bytes outside ASCII are copied as they are.
void title_case_word(std::string& title, std::string_view word);
// "{name} Issues": the linked project's name while one is shown, else the
// name of the repository folder above `root` (the folder itself when none,
// "Project" when it has no usable name), each word title-cased, spaces and
// underscores written as spaces, hyphens kept.
[[nodiscard]] std::string project_issues_title(const std::filesystem::path& root, const LinkedProjectView* linked);

// The value after "**{label}:**" up to the next line break followed by
// "**", trimmed; empty when the label does not occur.
[[nodiscard]] std::string contract_field_text(std::string_view text, std::string_view label);

// ---- issue fields, labels and categories ----

// The text an issue field shows in the save-conflict dialog; "(changed: {})"
// for a name that is not one of the thirteen tracked fields.
[[nodiscard]] std::string issue_field_display(const model::records::WorkspaceIssue& issue, std::string_view field);

// The part of an id before its first "-" (the whole id without one).
[[nodiscard]] std::string_view category_prefix(std::string_view issue_id);

// (label, count) of the labels in use, the most used first, equal counts by
// label; a label counts once per spelling-insensitive key, shown as first met.
// Issues outside the status or categories are skipped, and labels whose key
// is not among `allowed_keys` (when it is not empty).
[[nodiscard]] std::vector<std::pair<std::string, std::size_t>> label_tallies(
    const std::vector<model::records::WorkspaceIssue>& issues, const std::vector<std::string>& categories,
    std::optional<model::records::IssueStatus> status, const std::vector<std::string>& allowed_keys);
// The upper-cased id prefixes in use, the most used first, equal counts in
// byte order.
[[nodiscard]] std::vector<std::string> category_prefixes_by_use(
    const std::vector<model::records::WorkspaceIssue>& issues);

// Removes the paths the records watcher ignores, keeping the others in order.
void drop_ignored_watch_paths(std::vector<std::filesystem::path>& paths);

// ---- hover help ----

[[nodiscard]] std::string status_chip_help(std::string_view label, bool active);
[[nodiscard]] std::string category_chip_help(std::string_view prefix, const std::vector<std::string>& selected);
[[nodiscard]] std::string label_chip_help(std::string_view label, bool multi_select);
[[nodiscard]] std::string_view multi_select_help(bool on);
inline constexpr std::string_view kClearFiltersHelp = "Clear all active status, category, and label filters.";
inline constexpr std::string_view kTopicsHelp = "Expand to browse all topics.";
[[nodiscard]] std::string_view linked_banner_help(bool synced);

// ---- descriptions ----

// The one line that sums up a description: the value of its Concrete change
// field (or the first plain line after an empty one), else its first plain
// line that is not a bold field; none for headings and rules only.
[[nodiscard]] std::optional<std::string> issue_summary_line(std::string_view description);

// ---- background work ----

// What the machine set-up reports, as the sentence reads it.
struct SetupSummary {
  struct HubService {
    std::string name;  // "kavel" or "lorvex"
    int status = 0;    // 0 supervised, 1 installed but not supervised, 2 the supervisor step failed
  };
  struct HubProbe {
    std::string name;
    std::optional<std::string> error;  // the hub did not start
  };
  bool registration_failed = false;
  std::size_t registrations = 0;
  std::vector<HubService> services;
  std::vector<HubProbe> probes;
};
[[nodiscard]] std::string setup_result_text(const SetupSummary& summary);
[[nodiscard]] std::string backup_result_text(const core::Result<model::store::BackupReport>& result);

}  // namespace ui::app
