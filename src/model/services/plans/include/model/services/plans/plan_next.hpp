// What a plan's entries stand for: the issues they reference with their
// execution state, the order a plan is worked in (dependencies first), and
// the one item `plan next` offers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "model/records/workspace_issue.hpp"
#include "model/services/plans/plan_state.hpp"

namespace model::workspace {
struct Workspace;
}

namespace model::services::plans {

enum class ExecutionState : unsigned char { Open, Ready, Blocked, Landed, Missing };
[[nodiscard]] std::string_view execution_state_name(ExecutionState state);
// The state as people read it in a queue or on a chip: "OPEN", "READY",
// "BLOCKED", "Done" (landed) or "MISSING".
[[nodiscard]] std::string_view execution_state_word(ExecutionState state);

// An issue the index shares rather than copies (thousands of whole issues
// are costly to copy for the few a plan looks at).
using SharedIssue = std::shared_ptr<const records::WorkspaceIssue>;
// (project key, issue id) -> issue; both parts compared byte for byte.
using PlanIssueIndex = std::map<std::pair<std::string, std::string>, SharedIssue, std::less<>>;
using LocalIssueTable = std::unordered_map<std::string, SharedIssue>;

struct PlanIssueSummary {
  std::string title;
  std::vector<std::string> blocked_by;
  std::vector<std::string> labels;
  bool done = false;
  records::IssueStatus status = records::IssueStatus::Backlog;
  ExecutionState execution_state = ExecutionState::Open;
};

struct PlanRowModel {
  std::string project_key;
  std::string issue_id;
  std::string title;
  records::IssueStatus status = records::IssueStatus::Active;
  ExecutionState execution_state = ExecutionState::Missing;
  std::vector<std::string> blocked_by;
};

struct PlanNextItem {
  std::string project_key;
  std::string issue_id;
  std::string title;
  records::IssueStatus status = records::IssueStatus::Backlog;
  ExecutionState execution_state = ExecutionState::Open;
  bool from_fallback = false;
  std::optional<std::string> tier;
  std::string source_plan;
  bool cross_plan = false;
  std::optional<std::string> urgent_via;
};

struct PlanView {
  std::string active_plan;
  std::vector<PlanRowModel> items;
  std::optional<PlanNextItem> next;
};

// Local issues under "local"; a store that cannot be opened adds none.
// Linked projects' stores are opened read-only.
[[nodiscard]] PlanIssueIndex build_plan_issue_index(const std::filesystem::path& root);
// The same with the workspace's own issues as already read: the index
// refers to `local_issues`, which must outlive it.
[[nodiscard]] PlanIssueIndex build_plan_issue_index(const std::filesystem::path& root,
                                                    const std::vector<records::WorkspaceIssue>& local_issues);
// The local issues alone: referring to `local_issues` (which must outlive
// the index), or holding them when handed over.
[[nodiscard]] PlanIssueIndex index_from_issues(const std::vector<records::WorkspaceIssue>& local_issues);
[[nodiscard]] PlanIssueIndex index_from_issues(std::vector<records::WorkspaceIssue>&& local_issues);
[[nodiscard]] LocalIssueTable local_issue_table(const PlanIssueIndex& index);

[[nodiscard]] std::pair<std::string, std::string> qualify_issue_ref(std::string_view default_key,
                                                                    std::string_view ref);
[[nodiscard]] std::optional<PlanIssueSummary> lookup_plan_issue(const PlanIssueIndex& index,
                                                                std::string_view project_key,
                                                                std::string_view issue_id);
[[nodiscard]] std::vector<PlanEntry> resolve_plan_entries(const LocalIssueTable& table,
                                                          const std::vector<PlanEntry>& entries);
[[nodiscard]] std::vector<PlanEntry> plan_entry_order(std::string_view project_key,
                                                      const std::vector<records::WorkspaceIssue>& issues);
[[nodiscard]] PlanRowModel plan_row_model(const PlanIssueIndex& index, const PlanEntry& row);
[[nodiscard]] bool issue_has_all_labels(const std::vector<std::string>& requested,
                                        const records::WorkspaceIssue& issue);

// 0 urgent, 1 important, 2 mid, 3 unlabelled, 4 later; lower is more pressing.
[[nodiscard]] int priority_rank(const std::vector<std::string>& labels);
[[nodiscard]] bool has_priority_label(const std::vector<std::string>& labels);

struct PlanSource {
  std::string name;
  const std::vector<PlanEntry>* entries = nullptr;
};

[[nodiscard]] std::optional<std::pair<PlanEntry, PlanIssueSummary>> first_ready_entry(
    const std::vector<PlanEntry>& entries, const PlanIssueIndex& index, const LocalIssueTable& table);
[[nodiscard]] std::optional<PlanNextItem> next_from_plan_or_backlog(const std::vector<PlanEntry>& entries,
                                                                    std::string_view name,
                                                                    const std::optional<PlanSource>& fallback,
                                                                    const PlanIssueIndex& index,
                                                                    const LocalIssueTable& table);
// The rules of `plan next` over a loaded state and an index; never writes.
[[nodiscard]] std::optional<PlanNextItem> plan_next_in(const PlanState& state, const PlanIssueIndex& index);
// The same with the index's table of local issues already made.
[[nodiscard]] std::optional<PlanNextItem> plan_next_in(const PlanState& state, const PlanIssueIndex& index,
                                                       const LocalIssueTable& table);
[[nodiscard]] std::optional<PlanNextItem> plan_next(const std::filesystem::path& root);
[[nodiscard]] std::optional<PlanNextItem> plan_next(const std::filesystem::path& root,
                                                    const std::vector<records::WorkspaceIssue>& local_issues);
// The same over a store that is shared and never changed while anyone holds
// it (the store owner's): the index of its issues is made once for that
// store and used again by every later call on it.
[[nodiscard]] std::optional<PlanNextItem> plan_next(const std::filesystem::path& root,
                                                    const std::shared_ptr<const workspace::Workspace>& kept);
[[nodiscard]] PlanView plan_listing_rows_in(const PlanIssueIndex& index, std::string name,
                                            const std::vector<PlanEntry>& entries);
[[nodiscard]] PlanView plan_listing_rows(const std::filesystem::path& root, std::string name,
                                         const std::vector<PlanEntry>& entries);

// The view of the active plan (the Backlog when no named plan is active),
// and of a named plan found by name ignoring ASCII case ("backlog" in any
// case being the Backlog): "No plan named '<name>'." otherwise.
[[nodiscard]] PlanView plan_show(const std::filesystem::path& root);
[[nodiscard]] core::Result<PlanView> plan_show_named(const std::filesystem::path& root, std::string_view name);
// The same over local issues the caller has read already.
[[nodiscard]] PlanView plan_show(const std::filesystem::path& root, const std::vector<records::WorkspaceIssue>& local_issues);
[[nodiscard]] core::Result<PlanView> plan_show_named(const std::filesystem::path& root, std::string_view name,
                                                     const std::vector<records::WorkspaceIssue>& local_issues);

[[nodiscard]] core::Json plan_next_item_json(const PlanNextItem& item);
[[nodiscard]] core::Json plan_row_json(const PlanRowModel& row);
[[nodiscard]] core::Json plan_view_json(const PlanView& view);

}  // namespace model::services::plans
