// The ownership rule book: whether a transition is applied, refused or
// changes nothing, and the audit entry it leaves. In memory only; publishing
// the change is the workspace save's business.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/error.hpp"
#include "model/records/workspace_issue.hpp"

namespace model::services::people {

struct OwnershipApplied {
  records::OwnershipAudit entry;
  std::optional<std::string> owner_id;
  std::optional<std::string> completed_by;
  std::uint64_t ownership_epoch = 0;
  friend bool operator==(const OwnershipApplied&, const OwnershipApplied&) = default;
};

struct OwnershipRefused {
  std::optional<std::string> owner_id;
  std::uint64_t ownership_epoch = 0;
  friend bool operator==(const OwnershipRefused&, const OwnershipRefused&) = default;
};

struct OwnershipUnchanged {
  friend bool operator==(const OwnershipUnchanged&, const OwnershipUnchanged&) = default;
};

using OwnershipTransitionOutcome = std::variant<OwnershipApplied, OwnershipRefused, OwnershipUnchanged>;

// Errors (blank actor, handoff without target, takeover without reason) are
// reported before the owner is looked at; only Applied changes the issue.
[[nodiscard]] core::Result<OwnershipTransitionOutcome> record_ownership_transition(
    records::WorkspaceIssue& issue, records::OwnershipTransitionKind kind, std::string_view actor,
    const std::optional<std::string>& target, const std::optional<std::string>& reason, std::string_view recorded_at);

// Sets (handoff) or clears (stop) the owner outside the rule book, with the
// reason "direct owner assignment". Returns whether anything changed.
bool assign_owner_directly(records::WorkspaceIssue& issue, const std::optional<std::string>& new_owner,
                           std::string_view actor, std::string_view recorded_at);

}  // namespace model::services::people
