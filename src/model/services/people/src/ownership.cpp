/*
 * Changes who owns an issue, either through the rules for a transition or by direct assignment.
 * Both paths work on the issue in memory and, when they change it, append one audit entry and
 * raise the ownership epoch by one, so the newest entry carries the issue's current epoch. A
 * refused or unchanged outcome leaves the issue as it was.
 */
#include "model/services/people/ownership.hpp"

#include "model/records/service_text.hpp"

namespace model::services::people {

using namespace records;

namespace {

enum class Verdict { Apply, Refuse, Same };

}  // namespace

core::Result<OwnershipTransitionOutcome> record_ownership_transition(WorkspaceIssue& issue,
                                                                     OwnershipTransitionKind kind,
                                                                     std::string_view actor_in,
                                                                     const std::optional<std::string>& target,
                                                                     const std::optional<std::string>& reason,
                                                                     std::string_view recorded_at) {
  const std::string actor(trim_text(actor_in));
  if (actor.empty()) return core::fail("ownership transition requires a non-empty actor person id");
  std::string target_id = target ? std::string(trim_text(*target)) : std::string();
  if (kind == OwnershipTransitionKind::Handoff && target_id.empty())
    return core::fail("handoff requires a target person id");
  if (kind == OwnershipTransitionKind::Takeover && (!reason || is_blank(*reason)))
    return core::fail("takeover requires a non-empty reason recorded in the audit");

  // This is a reference into the issue, so it reads as the new owner once issue.owner_id is
  // assigned below. The verdict and the audit's previous owner must be taken before that.
  const auto& owner = issue.owner_id;
  const bool unowned = !owner.has_value();
  const bool mine = owner && *owner == actor;
  // `new_owner` stays empty unless a case sets it, which is how Stop and Done clear the owner.
  Verdict verdict = Verdict::Refuse;
  std::optional<std::string> new_owner;
  switch (kind) {
    case OwnershipTransitionKind::Start:
      verdict = unowned ? Verdict::Apply : mine ? Verdict::Same : Verdict::Refuse;
      new_owner = actor;
      break;
    case OwnershipTransitionKind::Stop:
      // Stopping an unowned issue is refused, not treated as unchanged.
      verdict = mine ? Verdict::Apply : Verdict::Refuse;
      break;
    case OwnershipTransitionKind::Handoff:
      // `*owner` is read only when `mine` holds, which implies that an owner exists.
      verdict = mine ? (target_id == *owner ? Verdict::Same : Verdict::Apply) : Verdict::Refuse;
      new_owner = target_id;
      break;
    case OwnershipTransitionKind::Takeover:
      // An unowned issue can be taken over too, and the reason is still required.
      verdict = mine ? Verdict::Same : Verdict::Apply;
      new_owner = actor;
      break;
    case OwnershipTransitionKind::Done:
      verdict = (unowned || mine) ? Verdict::Apply : Verdict::Refuse;
      break;
  }
  if (verdict == Verdict::Refuse) return OwnershipRefused{owner, issue.ownership_epoch};
  if (verdict == Verdict::Same) return OwnershipUnchanged{};

  OwnershipAudit entry;
  entry.kind = kind;
  entry.actor_id = actor;
  entry.previous_owner_id = owner;
  entry.owner_id = new_owner;
  // With the issue at epoch 4, the entry is stamped 5 and the issue then moves to 5.
  entry.ownership_epoch = issue.ownership_epoch + 1;
  entry.recorded_at = std::string(recorded_at);
  if (reason && !is_blank(*reason)) entry.reason = std::string(trim_text(*reason));
  issue.ownership_history.push_back(entry);
  issue.owner_id = new_owner;
  issue.ownership_epoch = entry.ownership_epoch;
  std::optional<std::string> completed_by;
  if (kind == OwnershipTransitionKind::Done) {
    issue.completed_by = actor;
    completed_by = actor;
  }
  return OwnershipApplied{std::move(entry), new_owner, std::move(completed_by), issue.ownership_epoch};
}

bool assign_owner_directly(WorkspaceIssue& issue, const std::optional<std::string>& new_owner_in,
                           std::string_view actor_in, std::string_view recorded_at) {
  std::optional<std::string> new_owner;
  if (new_owner_in && !is_blank(*new_owner_in)) new_owner = std::string(trim_text(*new_owner_in));
  // Clearing an unowned issue or naming the present owner leaves no audit entry and keeps the
  // epoch.
  if (!new_owner && !issue.owner_id) return false;
  if (new_owner && issue.owner_id == new_owner) return false;
  std::string actor(trim_text(actor_in));
  // Without an actor the change is credited to the new owner; when the owner is being cleared
  // there is nobody to credit, so the fixed unattributed id is used.
  if (actor.empty()) actor = new_owner ? *new_owner : std::string(kUnattributedActor);
  OwnershipAudit entry;
  entry.kind = new_owner ? OwnershipTransitionKind::Handoff : OwnershipTransitionKind::Stop;
  entry.actor_id = std::move(actor);
  entry.previous_owner_id = issue.owner_id;
  entry.owner_id = new_owner;
  entry.ownership_epoch = issue.ownership_epoch + 1;
  entry.recorded_at = std::string(recorded_at);
  entry.reason = std::string(kDirectOwnerAssignmentReason);
  issue.ownership_history.push_back(std::move(entry));
  // The audit entry has already copied `new_owner`, so it can be moved from here.
  issue.owner_id = std::move(new_owner);
  issue.ownership_epoch += 1;
  return true;
}

}  // namespace model::services::people
