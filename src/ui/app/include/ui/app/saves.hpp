// The one road from a desktop edit to the store: each helper writes one
// record through the workspace services (which go through the store owner
// and compare against the version the edit started from), commits the
// store ref with "chore(kavel): commit UI store mutation", then updates the
// dashboard's lists and reports the outcome in a toast. A refused save
// changes no signal, so whatever the user typed stays where it was.
// UI thread only.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/commands/file_issue.hpp"
#include "ui/app/dashboard_state.hpp"

namespace ui::app {

inline constexpr const char* kUiCommitMessage = "chore(kavel): commit UI store mutation";

// The toast for a change committed here that origin does not hold yet.
[[nodiscard]] std::string unpublished_toast(const std::string& reason);

// The issue as it stands in `issues`, saved against `base` (the version the
// edit started from; none: no check). A newer stored version sets
// pending_conflict and writes nothing.
[[nodiscard]] bool save_issue_with_conflict_check(const DashboardSignals& s, const std::string& issue_id,
                                                  std::optional<model::records::WorkspaceIssue> base,
                                                  const std::string& success_text);
// Comment edits and the like: the issue as listed, checked against the
// version the change started from.
[[nodiscard]] bool save_issue_and_commit(const DashboardSignals& s, const std::string& issue_id,
                                         std::optional<model::records::WorkspaceIssue> base,
                                         const std::string& success_text);
// The two answers to a pending conflict.
void keep_local_version(const DashboardSignals& s);
void take_remote_version(const DashboardSignals& s);
// Labels typed for an issue of the store at `root`, held to the rule
// filing and every edit follow (model::services::issues::settle_issue_labels):
// the kept ones, with a toast naming those stripped as unknown; none, with
// "Save failed: " and the reason, when they are refused.
[[nodiscard]] std::optional<std::vector<std::string>> settle_typed_labels(const DashboardSignals& s,
                                                                          const std::filesystem::path& root,
                                                                          const std::vector<std::string>& typed);
// What a filing from a desktop form came to.
struct DesktopFiling {
  std::optional<std::string> id;  // the new issue, when the store holds it
  bool committed = false;
};
// Files the issue the way every front does (model::commands::file_issue):
// into the active plan, with its description held to the Scope Contract's
// size limits only (the quick dialog files a title alone) and its labels
// held to the label rule (a toast names those stripped); then commits the
// store and takes the lists. A refusal of
// the filing itself is toasted as `refused` followed by its reason, a store
// that could not be read or written as "Save failed: " and the error; a
// success as "Created #<id> <title>". A commit that fails leaves the new
// issue in the store and listed.
[[nodiscard]] DesktopFiling create_issue_and_commit(const DashboardSignals& s,
                                                    model::commands::IssueFiling filing,
                                                    std::string_view refused, std::string_view title);
[[nodiscard]] bool delete_issue_and_commit(const DashboardSignals& s, const std::string& issue_id,
                                           const std::string& success_text);
// The confirmed delete: the issue leaves the list only once the store
// delete succeeded (a refused delete leaves it listed, with the toast that
// says why), and the revision moves once the delete is also committed. A
// delete written but not committed still takes the issue off the list: the
// store no longer holds it, and the next commit carries the delete.
void delete_issue_confirmed(const DashboardSignals& s, const std::string& issue_id);

}  // namespace ui::app
