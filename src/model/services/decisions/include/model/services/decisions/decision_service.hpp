// Building, editing and superseding decision records over a workspace's
// decision list. Nothing here touches the disk; the caller saves.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "model/services/issues/contract.hpp"
#include "model/workspace/workspace.hpp"

namespace model::services::decisions {

struct NewDecision {
  std::string title;
  std::string decision;
  std::string problem;
  std::string scope;
  std::string rule;
  std::string consequences;
  std::string alternatives_rejected;
  std::string operational_impact;
  std::string supporting_note;
  std::vector<std::string> related_issues;
  std::vector<std::string> related_files;
  std::vector<std::string> tags;
  records::DecisionStatus status = records::DecisionStatus::Proposed;
};

struct DecisionEdit {
  std::optional<std::string> title;
  std::optional<std::string> decision;
  std::optional<std::string> problem;
  std::optional<std::string> scope;
  std::optional<std::string> rule;
  std::optional<std::string> consequences;
  std::optional<std::string> alternatives_rejected;
  std::optional<std::string> operational_impact;
  std::optional<std::string> supporting_note;
  std::optional<std::vector<std::string>> related_issues;
  std::optional<std::vector<std::string>> related_files;
  std::optional<std::vector<std::string>> tags;
};

inline constexpr std::array<std::string_view, 13> kDecisionLabels = {
    "store", "durability", "git",    "land-gate", "scope",  "plan",   "workflow",
    "agent-surface", "ui", "product", "safety",   "people", "tooling"};
inline constexpr std::size_t kMaxDecisionLabels = 5;

// The stored form of a compact section: trimmed, "None." when empty.
[[nodiscard]] std::string trim_section_text(std::string_view text);
[[nodiscard]] bool is_none_text(std::string_view text);
[[nodiscard]] std::optional<issues::ValidationViolation> check_adr_field_length(std::string_view key,
                                                                                std::string_view title,
                                                                                std::string_view text,
                                                                                std::size_t limit);
[[nodiscard]] std::vector<issues::ValidationViolation> check_decision_new_sizes(const NewDecision& input);
[[nodiscard]] std::vector<issues::ValidationViolation> check_decision_edit_sizes(const DecisionEdit& edit);
// (known, unknown) in the given order; more than five tags is an error.
[[nodiscard]] core::Result<std::pair<std::vector<std::string>, std::vector<std::string>>> check_decision_labels(
    std::vector<std::string> tags);
[[nodiscard]] std::string decision_label_list();

// A decision id usable as a file name and a reference: [A-Za-z0-9_-]+.
[[nodiscard]] core::Status check_decision_id(std::string_view id);

[[nodiscard]] core::Result<workspace::Decision> decision_new(const workspace::Workspace& workspace,
                                                             const NewDecision& input, std::string recorded_at);
[[nodiscard]] core::Status decision_edit(std::vector<workspace::Decision>& decisions, std::string_view id,
                                         const DecisionEdit& edit);
// A decision never supersedes itself: it would name itself as successor.
[[nodiscard]] core::Status supersede_decision(std::vector<workspace::Decision>& decisions, std::string_view replaced,
                                              std::string_view replacement);
// supersede_decision, then the reason recorded in both decisions'
// supporting notes ("**Supersession:** Superseded by <new>: <reason>" and
// "... Supersedes <old>: <reason>"). A blank reason is refused first.
[[nodiscard]] core::Status supersede_decision_with_reason(std::vector<workspace::Decision>& decisions,
                                                          std::string_view replaced, std::string_view replacement,
                                                          std::string_view reason);
// Proposed or accepted -> accepted; a superseded decision is refused.
[[nodiscard]] core::Status accept_decision(std::vector<workspace::Decision>& decisions, std::string_view id);

}  // namespace model::services::decisions
