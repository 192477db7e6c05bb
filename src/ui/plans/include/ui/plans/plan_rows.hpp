// The rows of the plan strip: one per entry of the shown plan, in entry
// order, and in front of an entry one row for each still-open dependency it
// has in a linked project. Pure computation over the values the window
// holds; reads no file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/records/plan_records.hpp"
#include "model/records/workspace_issue.hpp"

namespace ui::plans {

enum class PlanRowState : std::uint8_t { Open, Ready, Blocked, Landed, Missing };
[[nodiscard]] std::string_view plan_row_state_label(PlanRowState state, model::records::IssueStatus status);
[[nodiscard]] std::string_view plan_row_state_class(PlanRowState state, model::records::IssueStatus status);

// A linked project whose issues are loaded here.
struct LinkedPlanSource {
  std::string key;
  std::string label;
  std::vector<model::records::WorkspaceIssue> issues;
  std::optional<std::filesystem::path> root;
  friend bool operator==(const LinkedPlanSource&, const LinkedPlanSource&) = default;
};

struct PlanStripRow {
  std::optional<std::size_t> plan_index;  // place in the shown plan's entries; none when injected
  std::optional<std::size_t> position;    // running number among the rows not landed
  std::string project_key;
  std::string project_label;
  std::string issue_id;
  std::string title;
  model::records::IssueStatus status = model::records::IssueStatus::Backlog;
  PlanRowState state = PlanRowState::Missing;
  std::vector<std::string> blocked_by;  // open dependency refs, as written
  // "{key}/{id}" of each linked issue waiting only for this one.
  std::vector<std::string> unblocks;
  bool injected = false;  // a linked blocker put in front of the entry it blocks
  bool resolved = false;  // the issue was found
  friend bool operator==(const PlanStripRow&, const PlanStripRow&) = default;
};

// Landed when done or declined; Blocked while a dependency is not done (a
// declined one, or one that cannot be found, still blocks); Ready once a
// resolution is written; else Open. `own_key` and `own_issues` are the
// project holding `issue`.
[[nodiscard]] PlanRowState plan_row_state(std::string_view own_key,
                                          const std::vector<model::records::WorkspaceIssue>& own_issues,
                                          const model::records::WorkspaceIssue& issue,
                                          const std::vector<model::records::WorkspaceIssue>& local_issues,
                                          const std::vector<LinkedPlanSource>& linked,
                                          std::vector<std::string>* blocked_by = nullptr);

// The row states of many issues against one set of projects, whose issues
// are indexed once (the lists must outlive it). Same rules as
// `plan_row_state`; an issue of a project among these is looked up there,
// else among `own_issues`.
class PlanRowStates {
 public:
  PlanRowStates(const std::vector<model::records::WorkspaceIssue>& local_issues,
                const std::vector<LinkedPlanSource>& linked);
  ~PlanRowStates();
  PlanRowStates(const PlanRowStates&) = delete;
  PlanRowStates& operator=(const PlanRowStates&) = delete;

  [[nodiscard]] PlanRowState state(std::string_view own_key,
                                   const std::vector<model::records::WorkspaceIssue>& own_issues,
                                   const model::records::WorkspaceIssue& issue) const;

 private:
  struct Index;
  std::unique_ptr<Index> index_;
};

// The slug this workspace goes by in other projects' references: its
// folder's name (the project's name for a docs or issues folder),
// lower-cased, spaces and underscores as hyphens.
[[nodiscard]] std::string project_folder_slug(const std::filesystem::path& root);
[[nodiscard]] std::string slugify_project_name(std::string_view name);

// Entries of this project are found among `issues`; entries of a linked
// project among its loaded issues. An entry whose issue is not found, or
// whose project is not loaded, is Missing: its state is unknown here.
[[nodiscard]] std::vector<PlanStripRow> build_plan_rows(const std::vector<model::records::PlanEntryStore>& entries,
                                                        const std::vector<model::records::WorkspaceIssue>& issues,
                                                        const std::vector<LinkedPlanSource>& linked = {},
                                                        const std::filesystem::path& root = {});

}  // namespace ui::plans
