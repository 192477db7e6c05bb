// Every change the plan strip makes to plans. Each action loads the plan
// as the store holds it now, changes that (never an older copy the window
// drew from), saves it against what it loaded, and commits the store ref
// like any other desktop change. The caller then reloads the plan from the
// store, whatever the outcome, so the strip shows what is stored.
// UI thread; blocks for the save and the commit.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/services/plans/plan_state.hpp"

namespace ui::plans {

using model::services::plans::PlanEntry;

inline constexpr const char* kPlanCommitMessage = "chore(kavel): commit UI store mutation";

struct PlanActionResult {
  // The store holds a change.
  bool saved = false;
  // Refused or failed: nothing was written.
  std::optional<std::string> error;
  // Written but the store ref was not committed.
  std::optional<std::string> commit_error;
  // Committed here but not on origin yet: why.
  std::optional<std::string> publish_note;
  // Dropping a plan that still has entries waits for a confirmation.
  bool needs_confirmation = false;
  std::size_t entry_count = 0;
};

// The line the strip shows for an outcome; empty when all went well.
[[nodiscard]] std::string plan_action_message(const PlanActionResult& result);

// The entries an entry action changes: the named plan the strip shows, or
// the root plan when it shows that one or the plan is gone.
[[nodiscard]] std::vector<PlanEntry>& target_entries(model::services::plans::PlanState& state,
                                                     const std::optional<std::string>& shown_plan_id);

// Swaps the entry at `index` with its neighbour, when the current list
// still holds `expected` there and the neighbour exists.
[[nodiscard]] PlanActionResult move_plan_entry_from_strip(const std::filesystem::path& root,
                                                          const std::optional<std::string>& shown_plan_id,
                                                          std::size_t index, const PlanEntry& expected, bool earlier);
[[nodiscard]] PlanActionResult remove_plan_entry_from_strip(const std::filesystem::path& root,
                                                            const std::optional<std::string>& shown_plan_id,
                                                            const PlanEntry& entry);
[[nodiscard]] PlanActionResult add_plan_entry_from_strip(const std::filesystem::path& root,
                                                         const std::optional<std::string>& shown_plan_id,
                                                         const PlanEntry& entry);
// The local issues of `fresh` at the head in their order, the plan's other
// local entries after them, and its entries of linked projects kept last.
[[nodiscard]] std::vector<PlanEntry> populated_entries(const std::vector<PlanEntry>& current,
                                                       const std::vector<PlanEntry>& fresh);
[[nodiscard]] PlanActionResult populate_plan_from_strip(const std::filesystem::path& root,
                                                        const std::optional<std::string>& shown_plan_id,
                                                        const std::vector<PlanEntry>& fresh);
[[nodiscard]] PlanActionResult use_plan_from_strip(const std::filesystem::path& root, const std::string& plan_id);
// A plan with entries is dropped only `confirmed`; else needs_confirmation.
[[nodiscard]] PlanActionResult drop_plan_from_strip(const std::filesystem::path& root, const std::string& plan_id,
                                                    bool confirmed);
// The other answer to that confirmation: the plan is kept, archived.
[[nodiscard]] PlanActionResult archive_plan_from_strip(const std::filesystem::path& root, const std::string& plan_id);
// A blank name (after trimming) is refused.
[[nodiscard]] PlanActionResult create_plan_from_strip(const std::filesystem::path& root, std::string_view name);

}  // namespace ui::plans
