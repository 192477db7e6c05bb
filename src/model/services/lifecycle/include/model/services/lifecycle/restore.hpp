// Restoring a landed issue without rewriting history: one new commit on top
// of HEAD whose tree is the issue's landing commit's tree, fast-forwarded
// onto the checked-out branch; the issues whose landings it undoes reopen.
// The preview changes nothing and lists every reason not to restore; the
// apply repeats it and also refuses when HEAD moved since the preview.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "git/restore.hpp"
#include "model/records/workspace_issue.hpp"

namespace model::workspace {
struct Workspace;
}  // namespace model::workspace

namespace model::services::lifecycle {

struct RestoreRefusal {
  std::string kind;  // issue_not_landed, missing_identity, unverified_identity, non_ancestor_target,
                     // nothing_to_restore, dirty_tree, untracked_collision, diverged, stale_expected_head,
                     // core_refused
  std::string detail;
  friend bool operator==(const RestoreRefusal&, const RestoreRefusal&) = default;
};

struct RestoreAssessment {
  std::string status;  // OK or REFUSED
  std::string issue_id;
  std::optional<std::string> target_commit;
  std::optional<std::string> target_tree;
  std::optional<std::string> expected_head;
  std::vector<std::string> changed_paths;
  std::vector<std::string> reopen_issue_ids;
  std::vector<RestoreRefusal> refusals;
};

struct RestoreResult {
  std::string status;  // RESTORED or REFUSED
  std::string issue_id;
  std::optional<std::string> target_commit;
  std::optional<std::string> previous_head;
  std::optional<std::string> new_commit;
  std::vector<std::string> reopened;
  std::vector<RestoreRefusal> refusals;
  std::optional<std::string> publish;
};

[[nodiscard]] core::Json to_json(const RestoreAssessment& assessment);
[[nodiscard]] core::Json to_json(const RestoreResult& result);

[[nodiscard]] core::Result<RestoreAssessment> restore_preview(const std::vector<records::WorkspaceIssue>& issues,
                                                              const std::filesystem::path& root, std::string_view id);
[[nodiscard]] core::Result<RestoreResult> restore_apply(const std::filesystem::path& root, std::string_view id,
                                                        std::string_view expected_head);

// The reopening after a restore commit, as every surface does it: each done
// issue among the undone ids goes back to the backlog, without its closing
// time and its completer, with one comment naming the restore commit. Gives
// the reopened ids, in order.
[[nodiscard]] std::vector<std::string> reopen_restored_issues(workspace::Workspace& workspace,
                                                              const git::RestoreCommit& restore);

}  // namespace model::services::lifecycle
