/*
 * Manages a workspace's named plans and picks the plan that a new issue joins. The plan_ commands
 * share one path: load the PlanState for a root, check the request, change the state in memory,
 * then save it, so a failed check leaves the stored state as it was. Issue creation takes two
 * steps: check_new_issue_plan turns the raw target into a PlanTarget, and enrol_new_issue later
 * reloads the state and applies it. Names compare without regard to ASCII case, while the active
 * plan is tracked by id.
 */
#include "model/services/plans/plan_service.hpp"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <chrono>

#include "core/text.hpp"
#include "core/utf8.hpp"
#include "model/store/store_io.hpp"
#include "model/workspace/workspace.hpp"

namespace model::services::plans {

using namespace store;

namespace fs = std::filesystem;

namespace {

// Decides which code points plan_slug keeps. ASCII is settled by plain ranges, so those answers
// need no locale.
bool unicode_alnum(std::uint32_t cp) {
  if (cp < 0x80) return (cp >= '0' && cp <= '9') || (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
  // glibc's C.UTF-8 classifies every code point; the process locale may be "C".
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  // If the locale cannot be created, non-ASCII code points all count as alphanumeric, so a name in
  // another script keeps its letters instead of turning into dashes.
  if (utf8 == static_cast<locale_t>(nullptr)) return true;
  return iswalnum_l(static_cast<wint_t>(cp), utf8) != 0;
}

// Archived plans count too, so archiving a plan does not free its name.
bool name_taken(const PlanState& state, std::string_view name) {
  return std::ranges::any_of(state.named_plans, [&](const NamedPlan& p) { return core::ascii_iequals(p.name, name); });
}

// An empty optional never equals a string, so this does nothing when no plan is active.
void clear_active_if(PlanState& state, const std::string& plan_id) {
  if (state.active_plan_id == plan_id) state.active_plan_id.reset();
}

std::string accepted_forms(std::string_view first_line, const std::vector<NamedPlan>& plans) {
  return std::string(first_line) +
         "\n\nAccepted forms (DEC-55 — a named plan is required):\n--plan <existing-plan-name>\n--plan "
         "new:\"<name>\"\n\nExisting plans: " +
         existing_plan_names(plans);
}

}  // namespace

// Builds the readable part of a plan id: ASCII letters are lowered, other alphanumerics keep their
// bytes, and the rest become dashes. Runs of dashes are kept and only the ends are trimmed, so "A
// & B!" becomes "a---b-" and then "a---b".
std::string plan_slug(std::string_view name) {
  std::string slug;
  for (std::size_t i = 0; i < name.size();) {
    std::size_t len = 1;
    auto cp = core::decode_utf8(name, i, len);
    if (!cp) {
      // A byte that does not decode costs one dash and one step forward, so the loop still ends
      // and can pick up again at the next valid sequence.
      slug += '-';
      i += 1;
      continue;
    }
    if (unicode_alnum(*cp)) {
      if (*cp < 0x80)
        slug += core::ascii_lower(static_cast<char>(*cp));
      else
        slug.append(name.substr(i, len));
    } else {
      slug += '-';
    }
    i += len;
  }
  auto first = slug.find_first_not_of('-');
  // A name with no usable character, such as "!!!" or an empty one, still needs a slug, so a fixed
  // word stands in.
  if (first == std::string::npos) return "plan";
  auto last = slug.find_last_not_of('-');
  return slug.substr(first, last - first + 1);
}

// Returns the first plan in list order whose id matches exactly or whose name matches without
// ASCII case; archived plans are found as well. The pointer goes into named_plans, so adding or
// erasing plans can invalidate it.
NamedPlan* find_plan(PlanState& state, std::string_view arg) {
  for (auto& plan : state.named_plans)
    if (plan.plan_id == arg || core::ascii_iequals(plan.name, arg)) return &plan;
  return nullptr;
}

// The cast is sound because the other overload only reads the state, and the result is const again
// on return.
const NamedPlan* find_plan(const PlanState& state, std::string_view arg) {
  return find_plan(const_cast<PlanState&>(state), arg);
}

// Milliseconds since the clock's epoch. A clock set before it gives a negative count, which
// becomes 0 rather than a huge unsigned value.
std::uint64_t now_millis() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  return ms.count() < 0 ? 0 : static_cast<std::uint64_t>(ms.count());
}

// Changes the state in memory only; the caller must save it. The id joins slug and time, so "Big
// Plan" at 1000 becomes "plan-big-plan-1000". The new plan starts with no entries and becomes the
// active one.
core::Result<std::string> create_named_plan(PlanState& state, std::string_view name, std::uint64_t now_ms) {
  if (name_taken(state, name)) return core::fail("A plan named '" + std::string(name) + "' already exists.");
  auto id = "plan-" + plan_slug(name) + "-" + std::to_string(now_ms);
  state.named_plans.push_back(NamedPlan{id, std::string(name), {}, std::nullopt, false});
  state.active_plan_id = id;
  return id;
}

core::Result<std::string> plan_new(const fs::path& root, std::string_view name_in) {
  // As `--plan new:"<name>"` and `plan rename` take a name: trimmed, never blank.
  const auto name = core::trim_unicode_whitespace(name_in);
  if (name.empty()) return core::fail("Plan name must not be empty.");
  auto state = load_plan_state(root);
  CORE_TRY_ASSIGN(id, create_named_plan(state, name, now_millis()));
  CORE_TRY(save_plan_state(state, root));
  return id;
}

// Accepts a plan id or a name, and stores the id so that a later rename does not break the link.
core::Status plan_use(const fs::path& root, std::string_view arg) {
  auto state = load_plan_state(root);
  auto* plan = find_plan(state, arg);
  if (!plan)
    return core::fail("No plan named '" + std::string(arg) + "'. Use `kavel plan list-plans` to see available plans.");
  // An archived plan is never the active one (the plan state drops it), so
  // switching to it would change nothing while saying it did.
  if (plan->archived)
    return core::fail("Plan '" + plan->name + "' is archived, so it cannot be the active plan.");
  state.active_plan_id = plan->plan_id;
  return save_plan_state(state, root);
}

core::Status plan_deactivate(const fs::path& root) {
  auto state = load_plan_state(root);
  state.active_plan_id.reset();
  return save_plan_state(state, root);
}

// Works on the active plan and changes its name alone. The plan_id stays, slug of the old name
// included, so references by id keep working.
core::Status plan_rename(const fs::path& root, std::string_view new_name) {
  auto name = core::trim_unicode_whitespace(new_name);
  if (name.empty()) return core::fail("Plan name must not be empty.");
  auto state = load_plan_state(root);
  if (!state.active_plan_id) return core::fail("No active plan to rename. Use `kavel plan use <name>` first.");
  // The active plan is skipped in the duplicate check, so a change of case such as "alpha" to
  // "Alpha" is allowed.
  for (const auto& plan : state.named_plans)
    if (plan.plan_id != *state.active_plan_id && core::ascii_iequals(plan.name, name))
      return core::fail("A plan named '" + std::string(name) + "' already exists.");
  auto it = std::ranges::find(state.named_plans, *state.active_plan_id, &NamedPlan::plan_id);
  // Reached when active_plan_id names a plan that is not in the list.
  if (it == state.named_plans.end()) return core::fail("Active plan not found.");
  it->name = std::string(name);
  return save_plan_state(state, root);
}

// The plan keeps its entries and stays in the list; it just stops being active if it was.
// Archiving it again changes nothing further.
core::Status plan_archive(const fs::path& root, std::string_view arg) {
  auto state = load_plan_state(root);
  auto* plan = find_plan(state, arg);
  if (!plan) return core::fail("No plan named '" + std::string(arg) + "'.");
  plan->archived = true;
  clear_active_if(state, plan->plan_id);
  return save_plan_state(state, root);
}

// Removes a plan only while it has no entries; plan_drop does the same without that condition.
core::Status plan_delete(const fs::path& root, std::string_view arg) {
  auto state = load_plan_state(root);
  auto* plan = find_plan(state, arg);
  if (!plan) return core::fail("No plan named '" + std::string(arg) + "'.");
  if (auto n = plan->entries.size(); n > 0)
    return core::fail("Plan '" + plan->name + "' has " + std::to_string(n) + (n == 1 ? " entry" : " entries") +
                      " and cannot be deleted — completed and non-empty plans are permanent thematic history "
                      "(DEC-26). Use `kavel plan archive " +
                      plan->name + "` to retire it instead.");
  // Copied before the erase: afterwards the plan pointer no longer refers to this plan, yet
  // clear_active_if still needs its id.
  auto id = plan->plan_id;
  // Matching by address removes exactly the plan that find_plan chose, whichever of id or name led
  // to it.
  std::erase_if(state.named_plans, [&](const NamedPlan& p) { return &p == plan; });
  clear_active_if(state, id);
  return save_plan_state(state, root);
}

// Removes the plan together with its entries, however many there are. As in plan_delete, the id is
// copied first because the erase invalidates the pointer.
core::Status plan_drop(const fs::path& root, std::string_view arg) {
  auto state = load_plan_state(root);
  auto* plan = find_plan(state, arg);
  if (!plan) return core::fail("No plan named '" + std::string(arg) + "'.");
  auto id = plan->plan_id;
  std::erase_if(state.named_plans, [&](const NamedPlan& p) { return &p == plan; });
  clear_active_if(state, id);
  return save_plan_state(state, root);
}

// Links a plan to a milestone, or removes the link when milestone_id is empty. The project store
// is opened only to prove that a given milestone exists, so removing a link works without it.
core::Status plan_milestone(const fs::path& root, std::string_view arg, const std::optional<std::string>& milestone_id) {
  if (milestone_id) {
    records::ProjectStore store;
    if (auto opened = workspace::open_workspace(root, workspace::OpenOptions::unsettled(&store)); !opened)
      return core::fail("Failed to load project store: " + opened.error().message);
    const auto& list = store.milestones.entries;
    if (std::ranges::none_of(list, [&](const auto& m) { return m.milestone_id == *milestone_id; }))
      return core::fail("Milestone '" + *milestone_id + "' not found");
  }
  auto state = load_plan_state(root);
  auto* plan = find_plan(state, core::trim_unicode_whitespace(arg));
  if (!plan) return core::fail("Plan '" + std::string(arg) + "' not found");
  plan->milestone_id = milestone_id;
  return save_plan_state(state, root);
}

// Gives the list shown in error texts, for example "Alpha, Beta (archived)", in stored order.
std::string existing_plan_names(const std::vector<NamedPlan>& plans) {
  if (plans.empty()) return "(none yet — create one with new:\"<name>\")";
  std::string out;
  for (const auto& plan : plans) {
    if (!out.empty()) out += ", ";
    out += plan.name;
    if (plan.archived) out += " (archived)";
  }
  return out;
}

// Tells three cases apart: nullopt means the text lacks the "new:" prefix, an empty view means the
// prefix came without a name, and otherwise the view is the name. It points into the caller's
// text, which must outlive it. For example, NEW: " Big Plan " gives Big Plan.
std::optional<std::string_view> new_plan_target_name(std::string_view target) {
  std::string_view text = core::trim_unicode_whitespace(target);
  if (text.size() < 4 || !core::ascii_iequals(text.substr(0, 4), "new:")) return std::nullopt;
  std::string_view name = core::trim_unicode_whitespace(text.substr(4));
  // One matching pair of quotes is removed. The length test keeps a lone quote from serving as
  // both ends, which would make size() - 2 wrap around.
  if (name.size() >= 2 && (name.front() == '"' || name.front() == '\'') && name.back() == name.front())
    name = name.substr(1, name.size() - 2);
  return core::trim_unicode_whitespace(name);
}

// Changes nothing in the state. The order of checks matters: "backlog" and the "new:" prefix are
// tested before the lookup, so a plan with such a name cannot be reached by that name here, only
// by its id.
core::Result<PlanTarget> validate_plan_target(const PlanState& state, const std::optional<std::string>& target) {
  auto text = target ? core::trim_unicode_whitespace(*target) : std::string_view{};
  if (text.empty())
    return core::fail(accepted_forms("Error: issue creation requires an explicit plan target.", state.named_plans));
  if (core::ascii_iequals(text, "backlog"))
    return core::fail(std::string(
        "Error: 'backlog' is a status, not a plan target (DEC-55).\n\nEvery new issue must declare a named plan "
        "home — choose an existing plan or create one:\n--plan <existing-plan-name>\n--plan "
        "new:\"<name>\"\n\nTo set the issue's status, use --status backlog (separate from --plan).\nExisting plans: ") +
        existing_plan_names(state.named_plans));
  auto not_found = [&] {
    return core::fail(accepted_forms("Error: unknown plan target '" + std::string(text) + "'.", state.named_plans));
  };
  if (auto name = new_plan_target_name(text)) {
    if (name->empty()) return not_found();
    if (name_taken(state, *name)) return core::fail("Error: A plan named '" + std::string(*name) + "' already exists.");
    return PlanTarget{NewPlanTarget{std::string(*name)}};
  }
  // The text is kept, not the plan's id, so resolve_new_issue_plan looks the plan up again in the
  // state it is given.
  if (find_plan(state, text)) return PlanTarget{ExistingPlanTarget{std::string(text)}};
  return not_found();
}

// Applies a validated target to the state without saving. A new target also makes its plan active
// through create_named_plan, while an existing target leaves the active plan alone.
core::Status resolve_new_issue_plan(PlanState& state, const PlanTarget& target, std::string_view issue_id,
                                    std::uint64_t now_ms) {
  if (const auto* fresh = std::get_if<NewPlanTarget>(&target)) {
    CORE_TRY_ASSIGN(id, create_named_plan(state, fresh->name, now_ms));
    // create_named_plan returns an id rather than a pointer, so the plan it added is looked up
    // before the issue is appended.
    auto it = std::ranges::find(state.named_plans, id, &NamedPlan::plan_id);
    append_to_plan(it->entries, "local", std::string(issue_id));
    return {};
  }
  const auto& existing = std::get<ExistingPlanTarget>(target);
  auto* plan = find_plan(state, existing.text);
  if (!plan) return core::fail("No plan named '" + existing.text + "'.");
  append_to_plan(plan->entries, "local", std::string(issue_id));
  return {};
}

core::Result<PlanTarget> check_new_issue_plan(const fs::path& root, const std::optional<std::string>& target) {
  return validate_plan_target(load_plan_state(root), target);
}

// Returns nullopt on success and otherwise a message for the user. The state is loaded afresh, so
// a plan removed or a name taken since the check shows up here as an error.
std::optional<std::string> enrol_new_issue(const fs::path& root, const PlanTarget& target, std::string_view issue_id) {
  auto state = load_plan_state(root);
  if (auto r = resolve_new_issue_plan(state, target, issue_id, now_millis()); !r) return "Error: " + r.error().message;
  // The issue already exists at this point, so a failed save is reported as a warning about the
  // enrollment alone.
  if (auto saved = save_plan_state(state, root); !saved)
    return "Warning: issue created but plan enrollment failed: " + saved.error().message;
  return std::nullopt;
}

}  // namespace model::services::plans
