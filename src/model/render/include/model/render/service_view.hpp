// Read-only views of one issue: ownership summary, the issue view behind
// `show`, and the preflight readiness report behind `preflight`. None of
// them writes the store, the current-person file or the repository.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "model/services/decisions/adr.hpp"
#include "model/records/workspace_issue.hpp"
#include "model/records/people_record.hpp"
#include "model/services/issues/scope_footprint.hpp"

namespace model::workspace {
struct Workspace;
}  // namespace model::workspace

namespace model::render {

struct OwnershipView {
  std::string state;  // available, mine, other, done
  std::string label;
  std::optional<std::string> person_id;
  std::uint64_t ownership_epoch = 0;
  std::vector<std::string> allowed_actions;
  friend bool operator==(const OwnershipView&, const OwnershipView&) = default;
};

[[nodiscard]] OwnershipView ownership_line(const records::WorkspaceIssue& issue,
                                           const std::vector<records::PersonRecord>& people,
                                           const std::optional<std::string>& current_person);
[[nodiscard]] core::Json ownership_view_json(const OwnershipView& view);

struct IssueView {
  records::WorkspaceIssue issue;
  OwnershipView ownership;
  std::vector<std::string> supersedes;
  bool scope_complete = false;
  std::vector<std::string> scope_missing;
  bool resolution_complete = false;
  std::vector<std::string> resolution_missing;
  bool umbrella_ready = false;
};

// Children all done, issue itself not done, at least one child.
[[nodiscard]] bool umbrella_ready(const std::vector<records::WorkspaceIssue>& issues,
                                  const records::WorkspaceIssue& issue);
[[nodiscard]] std::optional<IssueView> issue_view(const workspace::Workspace& workspace, std::string_view id);
[[nodiscard]] core::Result<core::Json> issue_view_json(const IssueView& view);

struct ScopePreview {
  std::uint64_t files = 0;
  std::uint64_t subsystems = 0;
  std::string verdict;
  friend bool operator==(const ScopePreview&, const ScopePreview&) = default;
};

struct BlockedCommands {
  std::vector<std::string> commands;
  std::string reason;
  friend bool operator==(const BlockedCommands&, const BlockedCommands&) = default;
};

struct PreflightReport {
  std::string id;
  std::string status;
  bool scope_complete = false;
  bool resolution_complete = false;
  bool worktree_present = false;
  std::optional<std::string> base_commit;
  std::optional<ScopePreview> scope_preview;
  // Every path the change holds so far (the worktree with its untracked
  // files, or the checkout's commits since the base), sorted; not only the
  // source files the scope preview counts.
  std::optional<std::vector<std::string>> candidate_paths;
  bool quorl_report_present = false;
  std::vector<std::string> new_undocumented_public_symbols;
  std::vector<std::string> blockers;
  std::vector<std::string> not_evaluated;
  std::string readiness;
  std::string recommended_next;
  std::optional<BlockedCommands> blocked;
  bool umbrella_ready = false;
};

[[nodiscard]] core::Result<PreflightReport> preflight(const std::filesystem::path& path, std::string_view id);
[[nodiscard]] core::Json preflight_report_json(const PreflightReport& report);

// {"decision_id", "headline"}.
[[nodiscard]] core::Json governing_decision_headline_json(const services::decisions::GoverningDecision& decision);

// The version-impact blocker sentence for an issue id.
[[nodiscard]] std::string version_impact_blocker(std::string_view id);

}  // namespace model::render
