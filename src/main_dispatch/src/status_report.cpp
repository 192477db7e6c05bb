// The status card builder: one pass over the store, the plans, the git
// repository around the workspace and the publisher state. Nothing here
// writes; a source that fails fills its own section with a fallback.
#include <algorithm>
#include <memory>
#include <string_view>
#include <system_error>
#include <unordered_set>

#include "core/join.hpp"
#include "core/worker_pool.hpp"
#include "git/repo.hpp"
#include "main_dispatch/status_report.hpp"
#include "model/services/issues/service_status_words.hpp"
#include "model/services/issues/contract.hpp"
#include "model/services/people/current_person.hpp"
#include "model/services/plans/plan_next.hpp"
#include "model/enable/adapters.hpp"
#include "model/workspace/store_owner.hpp"
#include "model/workspace/workspace.hpp"

namespace fs = std::filesystem;

namespace main_dispatch {

namespace {

using model::records::IssueStatus;
using model::records::WorkspaceIssue;

// Completeness is derived from the list and never set apart from it, so the two cannot disagree: a
// missing list of two fields gives complete = false, an empty one gives true.
ContractState contract_state(std::vector<std::string> missing) {
  ContractState state;
  // Must come before the move on the next line, which leaves `missing` with unspecified contents.
  state.complete = missing.empty();
  state.missing = std::move(missing);
  return state;
}

// A failed query does not reach the caller as an error: it becomes the state "unavailable" with
// the error's text and the root that was asked about. On success the root shown is the one the
// owner itself reports.
OwnerStatus owner_status(const fs::path& root) {
  OwnerStatus owner;
  auto status = model::workspace::store_owner_status(root);
  if (!status) {
    owner.state = "unavailable";
    owner.workspace_root = root.string();
    owner.error = status.error().text();
    return owner;
  }
  owner.state = "running";
  owner.workspace_root = status->store_root.string();
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(status->created_at.time_since_epoch()).count();
  // A creation time before 1970 gives a negative count, which the unsigned cast would turn into a
  // huge number; the field is left empty instead.
  if (seconds >= 0) owner.started_at_unix_secs = static_cast<std::uint64_t>(seconds);
  owner.completed_mutations = status->write_generation;
  owner.full_loads = status->reloads;
  return owner;
}

// The plan entries the focus is looked for in: the active named plan's, else
// the Backlog's.
std::vector<model::records::PlanEntryStore> focus_entries(const model::services::plans::PlanState& state) {
  // Starts at the Backlog and is redirected only on a match, so an active id that names an
  // archived plan, or no plan at all, falls back to the Backlog too.
  const std::vector<model::services::plans::PlanEntry>* entries = &state.entries;
  if (state.active_plan_id)
    for (const auto& plan : state.named_plans)
      if (plan.plan_id == *state.active_plan_id && !plan.archived) {
        entries = &plan.entries;
        break;
      }
  std::vector<model::records::PlanEntryStore> rows;
  for (const auto& entry : *entries) rows.push_back({{}, entry.project_key, entry.issue_id, 0});
  return rows;
}

// `kept`, when given, is the store owner's shared store `issues` are of.
std::string plan_next_command(const fs::path& root, const std::vector<WorkspaceIssue>& issues,
                              const std::shared_ptr<const model::workspace::Workspace>* kept) {
  // `kept` picks the overload: the owner's shared store itself when there is one, otherwise the
  // plain issue list.
  auto item = kept != nullptr ? model::services::plans::plan_next(root, *kept)
                              : model::services::plans::plan_next(root, issues);
  // With no next item, or a failure to find one, the card still offers a command: the one that
  // asks the planner directly.
  if (!item) return "kavel plan next";
  // Local issues go by their bare id, others carry the project key: id "A-7" gives "kavel start
  // A-7" under "local" and "kavel start web/A-7" under "web".
  if (item->project_key == "local") return "kavel start " + item->issue_id;
  return "kavel start " + item->project_key + "/" + item->issue_id;
}

// Fills the parts of the card that depend on the focus issue `f`. The steps build on each other:
// the worktree state and the two contracts decide the lifecycle alert, and the alert in turn
// decides the recommended command, so the order must stay.
void fill_focus(StatusCard& card, const fs::path& root, const std::optional<fs::path>& repository,
                const model::workspace::Workspace& workspace, const WorkspaceIssue& f,
                const std::shared_ptr<const model::workspace::Workspace>* kept) {
  card.governing_decisions = model::services::decisions::governing_decisions_for(workspace.decisions, f);

  // Three outcomes are kept apart: no repository, a repository without a worktree for this issue,
  // and one with it. The alert below applies to the second alone.
  WorktreeState worktree = WorktreeNotGitRepo{};
  if (repository) {
    const fs::path path = *repository / ".kavel" / "worktrees" / f.id;
    // The error_code form does not throw; a path that cannot be examined counts as having no
    // worktree.
    std::error_code ec;
    const auto status = fs::status(path, ec);
    if (!ec && fs::exists(status)) worktree = WorktreePresent{path.string()};
    else worktree = WorktreeNone{};
  }

  FocusStatus focus;
  focus.id = f.id;
  focus.title = f.title;
  focus.status_label = model::services::issues::status_word_upper(f.status);
  focus.worktree = worktree;
  focus.scope = contract_state(model::services::issues::missing_scope_fields(f.description));
  focus.resolution = contract_state(model::services::issues::missing_resolution_fields(f.resolution));
  // The emptiness test is needed because all_of is true for an empty list, which would make an
  // issue without children look ready. A child id not found in the store counts as unfinished.
  focus.umbrella_ready =
      f.status != IssueStatus::Done && !f.decomposed_into.empty() &&
      std::ranges::all_of(f.decomposed_into, [&](const std::string& child) {
        return std::ranges::any_of(workspace.issues, [&](const WorkspaceIssue& issue) {
          return issue.id == child && issue.status == IssueStatus::Done;
        });
      });

  // False outside a repository as well, so a workspace without git raises no alert about missing
  // worktrees.
  const bool no_worktree = std::holds_alternative<WorktreeNone>(worktree);
  // An active issue without a worktree is either not begun or was finished outside the lifecycle;
  // the Resolution Contract tells which, and the recovery command is `start` or `done`
  // accordingly.
  if (f.status == IssueStatus::Active && no_worktree) {
    if (!focus.resolution.complete)
      card.lifecycle_alert = LifecycleAlert{
          f.id, "unstarted_focus",
          f.id + " is the ACTIVE focus but execution has not begun — no execution worktree. Begin through the "
                 "lifecycle, never with raw git (DEC-107).",
          "kavel start " + f.id};
    else
      card.lifecycle_alert = LifecycleAlert{
          f.id, "stranded_resolved",
          f.id + " is ACTIVE with a complete Resolution Contract but no execution worktree — work was completed "
                 "outside the start→done lifecycle (DEC-107). Reconcile it; do not leave it ACTIVE or repeat the "
                 "bypass.",
          "kavel done " + f.id};
  }

  const bool present = std::holds_alternative<WorktreePresent>(worktree);
  // The first match wins. A finished focus comes before all else, then the stranded one, which has
  // no worktree and would otherwise reach the last branch. With a worktree, scope is asked for
  // before resolution, so an issue missing both is first sent to `edit`.
  if (f.status == IssueStatus::Done) {
    card.recommended_next = "kavel plan next";
  } else if (card.lifecycle_alert && card.lifecycle_alert->state == "stranded_resolved") {
    card.recommended_next = "kavel done " + f.id;
  } else if (present && !focus.scope.complete) {
    card.recommended_next = "kavel edit " + f.id + " --description-file <file>";
    // A blocked step names the command that cannot be run yet and why. With missing fields "a" and
    // "b" the reason ends in "missing a, b".
    card.blocked = BlockedStep{{"kavel done " + f.id},
                               "scope contract incomplete: missing " + core::join(focus.scope.missing, ", ")};
  } else if (present && !focus.resolution.complete) {
    card.recommended_next = "kavel show " + f.id;
    card.blocked = BlockedStep{{"kavel done " + f.id},
                               "resolution contract incomplete: missing " + core::join(focus.resolution.missing, ", ")};
  } else if (present) {
    // The worktree's work lands through `done`; `land` never uses a worktree.
    card.recommended_next = "kavel done " + f.id;
  } else {
    // No worktree and not stranded: the planner chooses, even when the alert above suggests
    // starting this issue, so the two commands can differ.
    card.recommended_next = plan_next_command(root, workspace.issues, kept);
  }
  // Moved last, since the branches above still read the contracts held in `focus`.
  card.focus = std::move(focus);
}

// Whether each issue the active named plan lists is finished, as far as the
// store knows it: all an emptied active plan is judged by.
model::services::plans::FinishedMap active_plan_finished(const model::services::plans::PlanState& plan,
                                                         const std::vector<WorkspaceIssue>& issues) {
  // Only issues that are both listed in the active plan and present in the store get an entry; a
  // listed issue the store lacks stays out of the map and is not marked unfinished. A superseded
  // issue counts as finished whatever its status.
  model::services::plans::FinishedMap finished;
  if (!plan.active_plan_id) return finished;
  // Views into the plan's own strings, so `plan` must stay unchanged while the set is in use.
  std::unordered_set<std::string_view> listed;
  for (const auto& named : plan.named_plans)
    if (named.plan_id == *plan.active_plan_id)
      for (const auto& entry : named.entries) listed.insert(entry.issue_id);
  if (listed.empty()) return finished;
  for (const auto& issue : issues)
    if (listed.contains(issue.id))
      finished[issue.id] = model::records::is_finished(issue.status) || issue.superseded_by.has_value();
  return finished;
}

// Declared ahead because the public overloads call it before its definition; the second unnamed
// namespace below is the same one, so this is one function.
StatusCard card_of(const fs::path& root, const model::workspace::Workspace& workspace,
                   const std::shared_ptr<const model::workspace::Workspace>* kept,
                   const std::optional<StoreFacts>& store, CheckoutQuestions* asked, CardForm form);

}  // namespace

// Alters the state it is given. card_of passes its own loaded copy, so a finished plan disappears
// from the card's view of it.
bool clear_finished_active_plan(model::services::plans::PlanState& state,
                                const model::services::plans::FinishedMap& finished) {
  return model::services::plans::clear_completed_active_plan(state, finished);
}

// Shared between the task and the accessors with no lock: the task fills `owner` and
// `code_branch`, and they are read after wait() alone. It sits behind a pointer so that its
// address holds while the task runs.
struct CheckoutQuestions::State {
  OwnerStatus owner;
  CodeBranchStatus code_branch;
  std::optional<core::Beside> asking;
};

CheckoutQuestions::CheckoutQuestions(const fs::path& root) : state_(std::make_unique<State>()) {
  // The root is captured by copy, so the caller's path need not outlive the constructor. The task
  // gets a plain pointer to the state, which is why the destructor has to wait.
  state_->asking.emplace([state = state_.get(), root] {
    std::optional<fs::path> repository;
    if (auto found = git::find_git_root(root)) repository = *found;
    state->code_branch = git::sync_conflict_choices(repository);
    state->owner = owner_status(root);
  });
}

// Without this wait the task could still be writing into the state while it is freed.
CheckoutQuestions::~CheckoutQuestions() { state_->asking->wait(); }

// Returns a copy once the task is done. Both accessors and the destructor wait, so wait() has to
// bear repeated calls.
OwnerStatus CheckoutQuestions::owner() {
  state_->asking->wait();
  return state_->owner;
}

CodeBranchStatus CheckoutQuestions::code_branch() {
  state_->asking->wait();
  return state_->code_branch;
}

StatusCard status_report(const fs::path& root, model::workspace::Workspace workspace, CheckoutQuestions* asked) {
  std::optional<CheckoutQuestions> own;
  // Questions made here start before the store is opened, and `&checkout` is passed on so that
  // card_of does not ask a second time.
  CheckoutQuestions& checkout = asked != nullptr ? *asked : own.emplace(root);
  // Read in place: a legacy single-file store is not converted by a look.
  std::optional<model::workspace::LookFacts> looked;
  // Stays empty when the store cannot be opened or yields no facts; the card is then built without
  // quarantined records or a stored focus id.
  std::optional<StoreFacts> facts;
  if (model::workspace::open_workspace(root, model::workspace::OpenOptions::facts(&looked)) && looked)
    facts = StoreFacts{std::move(looked->unreadable), std::move(looked->focus_issue_id)};
  return status_report(root, workspace, facts, &checkout);
}

// Passes no shared store, so the next step is worked out from the issue list alone.
StatusCard status_report(const fs::path& root, const model::workspace::Workspace& workspace,
                         const std::optional<StoreFacts>& store, CheckoutQuestions* asked, CardForm form) {
  return card_of(root, workspace, nullptr, store, asked, form);
}

// `kept` must not be null, as it is dereferenced at once. Its address is passed down, which is
// fine because it is used within this call only.
StatusCard status_report(const fs::path& root, const std::shared_ptr<const model::workspace::Workspace>& kept,
                         const std::optional<StoreFacts>& store, CheckoutQuestions* asked, CardForm form) {
  return card_of(root, *kept, &kept, store, asked, form);
}

namespace {

// Order matters in three places: the plan is tidied before its name and entries are read, the
// store sections start early and are joined near the end, and the checkout answers come last,
// where waiting for them costs least.
StatusCard card_of(const fs::path& root, const model::workspace::Workspace& workspace,
                   const std::shared_ptr<const model::workspace::Workspace>* kept,
                   const std::optional<StoreFacts>& store, CheckoutQuestions* asked, CardForm form) {
  std::optional<CheckoutQuestions> own;
  CheckoutQuestions& checkout = asked != nullptr ? *asked : own.emplace(root);
  StatusCard card;
  // One clock reading serves all store sections, so their ages are measured against the same
  // instant.
  const auto now = std::chrono::system_clock::now();

  card.binary_currency = current_binary_currency();

  // An active plan whose work is finished is cleared first; otherwise its name would be shown and
  // its entries searched for a focus.
  model::services::plans::PlanState plan = model::services::plans::load_plan_state(root);
  (void)clear_finished_active_plan(plan, active_plan_finished(plan, workspace.issues));

  std::error_code ec;
  const fs::path canonical = fs::canonical(root, ec);
  // When the path cannot be resolved the root is shown as it was given.
  card.root = ec ? root.string() : canonical.string();
  card.active_plan = model::services::plans::active_plan_name(plan);

  std::optional<std::string> focus_id;
  if (store) {
    card.quarantined_records = store->unreadable;
    focus_id = store->focus_issue_id;
  }
  card.store_ok = true;

  std::optional<fs::path> repository;
  if (auto found = git::find_git_root(root)) repository = *found;

  // The store's sections (the text's drift check walks the working store)
  // are read beside the rest of the card, the focus and its next step above all.
  StoreSections sections;
  core::Beside reading_sections(
      [&] { sections = store_sections(repository, now, store ? store->read : nullptr, form); });

  // The worktrees are judged against the card's own copy of the store when
  // the store lives at the repository's top.
  if (repository) {
    // Compares the directories themselves and not their spelling. A workspace in a subfolder of
    // the repository, or a failed comparison, passes null, and leaked_worktrees then reads the
    // repository's own store.
    std::error_code same_ec;
    const bool same_root = fs::equivalent(*repository, root, same_ec);
    card.leaked_worktrees = leaked_worktrees(*repository, same_root ? &workspace : nullptr);
  }
  // Agent hosts are registered for a repository: outside one there is
  // nothing to report.
  if (repository) card.host_readiness = model::enable::agent_setup_status(root);
  card.urgent_review = urgent_review(workspace.issues);
  card.nag = hotfix_commit_usage(workspace.issues);

  auto focus =
      model::services::people::focus_or_first_local_plan_issue(focus_id, workspace.issues, focus_entries(plan));
  // Without a focus the card lists the headlines of all active accepted decisions, not those tied
  // to one issue.
  if (!focus) {
    card.recommended_next = "kavel plan next";
    for (const auto* decision : model::services::decisions::active_accepted_decisions(workspace.decisions))
      card.governing_decisions.push_back(model::services::decisions::governing_headline(*decision));
  } else {
    auto it = std::ranges::find_if(workspace.issues, [&](const WorkspaceIssue& issue) { return issue.id == *focus; });
    fill_focus(card, root, repository, workspace, *it, kept);
  }

  // From here on `sections` belongs to this thread again and its parts can be moved out.
  reading_sections.wait();
  card.durability = std::move(sections.durability);
  card.publish = std::move(sections.publish);
  card.publish_health = std::move(sections.publish_health);
  card.store_sync = std::move(sections.store_sync);
  card.store_uncommitted = sections.store_uncommitted;
  // Both calls wait for the same task, so whichever runs first takes any delay.
  card.owner = checkout.owner();
  card.code_branch = checkout.code_branch();
  return card;
}

}  // namespace

}  // namespace main_dispatch
