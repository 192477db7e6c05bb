/*
 * Carries out the plan changes a user makes from the strip and reports each outcome as one
 * PlanActionResult. Edits to a plan's entries go through change_entries, which loads the stored
 * state, changes the target list in memory and saves it; use, drop, archive and create call the
 * plan services directly. After a successful write both routes end in committed, which commits the
 * store. A failure before or during the write ends in refused, so no commit is attempted, and
 * plan_action_message turns the result into text for the user.
 */
#include "ui/plans/plan_actions.hpp"

#include <algorithm>
#include <utility>

#include "core/utf8.hpp"
#include "model/store/store_sync.hpp"
#include "model/services/plans/plan_service.hpp"
#include "model/services/plans/plan_service_entries.hpp"

namespace ui::plans {

namespace plans = model::services::plans;
namespace fs = std::filesystem;

namespace {

PlanActionResult refused(std::string message) {
  PlanActionResult r;
  r.error = std::move(message);
  return r;
}

// The common tail: the store was written, so it is committed.
PlanActionResult committed(const fs::path& root) {
  // The write has already succeeded here, so a failed commit goes into commit_error and leaves
  // saved true; error is kept for changes that were refused.
  PlanActionResult r;
  r.saved = true;
  auto c = model::store::commit_after_mutation(root, kPlanCommitMessage, model::store::PublishMode::Foreground);
  if (!c) r.commit_error = c.error().text();
  else r.publish_note = model::store::unpublished_reason(*c);
  return r;
}

PlanActionResult after(const fs::path& root, const core::Status& written) {
  if (!written) return refused(written.error().text());
  return committed(root);
}

std::string entry_text(const PlanEntry& e) { return e.project_key + ":" + e.issue_id; }

// Loads the plan as stored, changes the target list, saves against the load.
template <class Change>
PlanActionResult change_entries(const fs::path& root, const std::optional<std::string>& shown, Change change) {
  auto state = plans::load_plan_state_checked(root);
  if (!state) return refused(state.error().text());
  // The change works on the loaded copy, so when it fails the function returns before the save and
  // the store keeps what it had.
  if (auto checked = change(target_entries(*state, shown)); !checked) return refused(checked.error().text());
  return after(root, plans::save_plan_state(*state, root));
}

}  // namespace

// Only the first text that applies is returned, a refusal before a failed commit before a missing
// publish. An empty string means there is nothing to report: a plain success, an empty populate or
// a result that only asks for confirmation.
std::string plan_action_message(const PlanActionResult& result) {
  if (result.error) return "Plan change refused: " + *result.error;
  if (result.commit_error) return "Plan saved locally, not committed: " + *result.commit_error;
  if (result.publish_note) return "Plan saved here, not published: " + *result.publish_note;
  return {};
}

// The reference points into the given state, so that state must outlive it. Without a plan id it
// is the root list.
std::vector<PlanEntry>& target_entries(plans::PlanState& state, const std::optional<std::string>& shown_plan_id) {
  if (shown_plan_id)
    for (auto& plan : state.named_plans)
      if (plan.plan_id == *shown_plan_id) return plan.entries;
  return state.entries;
}

PlanActionResult move_plan_entry_from_strip(const fs::path& root, const std::optional<std::string>& shown_plan_id,
                                            std::size_t index, const PlanEntry& expected, bool earlier) {
  return change_entries(root, shown_plan_id, [&](std::vector<PlanEntry>& list) -> core::Status {
    // The card was drawn from an earlier read: its place must still hold it
    // and the neighbour must exist in the list as it is now.
    if (index >= list.size() || list[index] != expected)
      return core::fail("The plan changed since it was shown: " + entry_text(expected) +
                        " is no longer at position " + std::to_string(index + 1) + ".");
    // With three entries, index 2 cannot go later because 2 + 1 >= 3, and index 0 cannot go
    // earlier. The swap below relies on this to stay inside the list.
    if (earlier ? index == 0 : index + 1 >= list.size())
      return core::fail(entry_text(expected) + " is already " + (earlier ? "first" : "last") + " in the plan.");
    std::swap(list[index], list[earlier ? index - 1 : index + 1]);
    return {};
  });
}

PlanActionResult remove_plan_entry_from_strip(const fs::path& root, const std::optional<std::string>& shown_plan_id,
                                              const PlanEntry& entry) {
  // The entry is named by project key and issue id, not by position, so unlike a move this needs
  // no comparison with the list the user saw.
  return change_entries(root, shown_plan_id, [&](std::vector<PlanEntry>& list) -> core::Status {
    plans::remove_plan_entry(list, entry.project_key, entry.issue_id);
    return {};
  });
}

PlanActionResult add_plan_entry_from_strip(const fs::path& root, const std::optional<std::string>& shown_plan_id,
                                           const PlanEntry& entry) {
  return change_entries(root, shown_plan_id, [&](std::vector<PlanEntry>& list) -> core::Status {
    plans::append_to_plan(list, entry.project_key, entry.issue_id);
    return {};
  });
}

std::vector<PlanEntry> populated_entries(const std::vector<PlanEntry>& current, const std::vector<PlanEntry>& fresh) {
  std::vector<PlanEntry> out = current;
  if (fresh.empty()) return out;
  // Each distinct linked entry of the current plan is collected once, in first-seen order, and
  // goes behind everything else at the end.
  std::vector<PlanEntry> linked;
  for (const auto& e : current)
    if (!plans::is_local_key(e.project_key) && std::ranges::find(linked, e) == linked.end()) linked.push_back(e);
  plans::prepend_plan_entries(out, fresh);
  out.insert(out.end(), linked.begin(), linked.end());
  return out;
}

PlanActionResult populate_plan_from_strip(const fs::path& root, const std::optional<std::string>& shown_plan_id,
                                          const std::vector<PlanEntry>& fresh) {
  // Nothing to add means no load, no save and no commit; the default result also gives an empty
  // message.
  if (fresh.empty()) return {};
  return change_entries(root, shown_plan_id, [&](std::vector<PlanEntry>& list) -> core::Status {
    list = populated_entries(list, fresh);
    return {};
  });
}

PlanActionResult use_plan_from_strip(const fs::path& root, const std::string& plan_id) {
  return after(root, plans::plan_use(root, plan_id));
}

PlanActionResult drop_plan_from_strip(const fs::path& root, const std::string& plan_id, bool confirmed) {
  // Without confirmation, a plan that still has entries is left untouched and the caller gets the
  // entry count to ask with. An empty plan falls through and is dropped at once, and a confirmed
  // call skips this check.
  if (!confirmed) {
    auto state = plans::load_plan_state_checked(root);
    if (!state) return refused(state.error().text());
    const auto* plan = plans::find_plan(*state, plan_id);
    if (!plan) return refused("No plan named '" + plan_id + "'.");
    if (!plan->entries.empty()) {
      PlanActionResult r;
      r.needs_confirmation = true;
      r.entry_count = plan->entries.size();
      return r;
    }
  }
  return after(root, plans::plan_drop(root, plan_id));
}

PlanActionResult archive_plan_from_strip(const fs::path& root, const std::string& plan_id) {
  return after(root, plans::plan_archive(root, plan_id));
}

PlanActionResult create_plan_from_strip(const fs::path& root, std::string_view name) {
  // The trimmed name is both tested and stored, so a name of blanks alone is refused and outer
  // blanks never reach the plan.
  const auto trimmed = core::trim_unicode_whitespace(name);
  if (trimmed.empty()) return refused("A plan needs a name.");
  auto created = plans::plan_new(root, trimmed);
  if (!created) return refused(created.error().text());
  return committed(root);
}

}  // namespace ui::plans
