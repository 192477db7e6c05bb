// The plan of one workspace as the plan operations edit it: the Backlog,
// the named plans and the active plan id, each with the value it was loaded
// as, so a save writes only what this operation changed and never a
// concurrent writer's change away.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "model/services/plans/plan_file.hpp"
#include "model/records/plan_records.hpp"
#include "model/records/project_store.hpp"
#include "model/workspace/workspace.hpp"

namespace model::services::plans {

struct NamedPlan {
  std::string plan_id;
  std::string name;
  std::vector<PlanEntry> entries;
  std::optional<std::string> milestone_id;
  bool archived = false;

  friend bool operator==(const NamedPlan&, const NamedPlan&) = default;
};

struct PlanState {
  std::vector<PlanEntry> entries;  // the Backlog
  std::vector<NamedPlan> named_plans;
  std::vector<PlanEntry> base_entries;
  std::vector<NamedPlan> base_named_plans;
  std::optional<std::string> active_plan_id;
  std::optional<std::string> base_active_plan_id;
  std::uint64_t base_generation = 0;
};

inline constexpr std::string_view kBacklogName = "Backlog";

// Keeps entries whose key is "local" in any ASCII case (rewritten "local"),
// first of repeated pairs.
[[nodiscard]] std::vector<PlanEntry> local_filter(std::vector<PlanEntry> entries);

[[nodiscard]] std::string normalize_plan_project_key(const records::PlanEntryStore& row,
                                                     const records::ProjectStore& store);
[[nodiscard]] std::string project_key_for_ref(const records::ProjectStore& store, std::string_view key);
[[nodiscard]] std::vector<PlanEntry> plan_entries_from_store(const std::vector<records::PlanEntryStore>& rows,
                                                             const records::ProjectStore& store);
[[nodiscard]] std::vector<records::PlanEntryStore> plan_entries_to_store(const std::vector<PlanEntry>& entries,
                                                                         const records::ProjectStore& store);

// Never fails: a store that cannot be read gives the legacy file's Backlog.
[[nodiscard]] PlanState load_plan_state(const std::filesystem::path& root);
// Like load_plan_state, but a store that cannot be read is an error, so a
// listing can say so instead of showing an empty plan.
[[nodiscard]] core::Result<PlanState> load_plan_state_checked(const std::filesystem::path& root);
// Writes against the loaded base: a change made on disk since the load is
// refused, never overwritten.
[[nodiscard]] core::Status save_plan_state(const PlanState& state, const std::filesystem::path& root);
// save_workspace and save_plan_state as one store write (see
// workspace::SaveOptions::with_plan_change): the records first, then store.meta
// with the plan, once.
[[nodiscard]] core::Status save_workspace_and_plan_state(const workspace::Workspace& workspace,
                                                         const PlanState& state);

[[nodiscard]] std::vector<PlanEntry> load_plan_entries(const std::filesystem::path& root);
// Writes the Backlog only, against the store as read now: named plans and
// the active plan id stay as they are.
[[nodiscard]] core::Status save_plan_entries(const std::vector<PlanEntry>& entries,
                                             const std::filesystem::path& root);
[[nodiscard]] std::vector<PlanEntry> read_legacy_plan_file(const std::filesystem::path& root);
void remove_legacy_plan_file(const std::filesystem::path& root);

// The effective active named plan (not archived), or null for the Backlog.
[[nodiscard]] const NamedPlan* active_named_plan(const PlanState& state);
[[nodiscard]] std::string active_plan_name(const PlanState& state);
[[nodiscard]] std::vector<PlanEntry>& active_plan_entries(PlanState& state);
void remove_from_other_plans(PlanState& state, std::string_view project_key, std::string_view issue_id);

// Issue id -> finished (done, declined or superseded).
using FinishedMap = std::map<std::string, bool, std::less<>>;
enum class EntryFinished : unsigned char { Finished, NotFinished, Unknown };
[[nodiscard]] EntryFinished plan_entry_finished(const FinishedMap& finished, std::string_view project_key,
                                                std::string_view issue_id);
[[nodiscard]] bool clear_completed_active_plan(PlanState& state, const FinishedMap& finished);

void append_to_plan(std::vector<PlanEntry>& entries, std::string project_key, std::string issue_id);
void remove_plan_entry(std::vector<PlanEntry>& entries, std::string_view project_key, std::string_view issue_id);
// Inserts ("local", id) right behind the last local entry whose issue is
// done (at the end when none is), so finished work stays in the order it
// was finished. False, and nothing changes, for another project's key or an
// issue the list holds already.
[[nodiscard]] bool enrol_after_done(std::vector<PlanEntry>& entries, std::string_view project_key,
                                    std::string_view issue_id, const std::vector<records::WorkspaceIssue>& issues);
// Whether the Backlog or any named plan (archived ones too) lists the issue.
[[nodiscard]] bool planned_anywhere(const PlanState& state, std::string_view issue_id);

[[nodiscard]] bool is_local_key(std::string_view key);

}  // namespace model::services::plans
