// Named plans (create, select, rename, archive, remove, link to a milestone)
// and the plan a new issue must name. Each root-taking operation loads the
// plan state, changes it and saves it against what it loaded.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/error.hpp"
#include "model/services/plans/plan_state.hpp"

namespace model::services::plans {

// Unicode letters and digits kept (A-Z lower-cased), anything else "-",
// outer dashes stripped; "plan" when nothing is left.
[[nodiscard]] std::string plan_slug(std::string_view name);

// The first plan whose id equals `arg` exactly or whose name equals it
// ignoring ASCII case; archived plans included.
[[nodiscard]] NamedPlan* find_plan(PlanState& state, std::string_view arg);
[[nodiscard]] const NamedPlan* find_plan(const PlanState& state, std::string_view arg);

// Appends a new, active plan. `now_ms` is the creation time in milliseconds.
[[nodiscard]] core::Result<std::string> create_named_plan(PlanState& state, std::string_view name,
                                                          std::uint64_t now_ms);
[[nodiscard]] std::uint64_t now_millis();

[[nodiscard]] core::Result<std::string> plan_new(const std::filesystem::path& root, std::string_view name);
[[nodiscard]] core::Status plan_use(const std::filesystem::path& root, std::string_view arg);
[[nodiscard]] core::Status plan_deactivate(const std::filesystem::path& root);
[[nodiscard]] core::Status plan_rename(const std::filesystem::path& root, std::string_view new_name);
[[nodiscard]] core::Status plan_archive(const std::filesystem::path& root, std::string_view arg);
[[nodiscard]] core::Status plan_delete(const std::filesystem::path& root, std::string_view arg);
[[nodiscard]] core::Status plan_drop(const std::filesystem::path& root, std::string_view arg);
[[nodiscard]] core::Status plan_milestone(const std::filesystem::path& root, std::string_view arg,
                                          const std::optional<std::string>& milestone_id);

// ---- the plan of a new issue ----------------------------------------------------

struct ExistingPlanTarget {
  std::string text;  // as typed, trimmed
  friend bool operator==(const ExistingPlanTarget&, const ExistingPlanTarget&) = default;
};
struct NewPlanTarget {
  std::string name;
  friend bool operator==(const NewPlanTarget&, const NewPlanTarget&) = default;
};
using PlanTarget = std::variant<ExistingPlanTarget, NewPlanTarget>;

// The plan name of a `new:` target: the text after "new:" (any case),
// trimmed, less one pair of matching double or single quotes around it, and
// trimmed again; none when the target is not of that form.
[[nodiscard]] std::optional<std::string_view> new_plan_target_name(std::string_view target);

// Checked before the issue is created; the error message is the complete,
// ready-to-print refusal.
[[nodiscard]] core::Result<PlanTarget> validate_plan_target(const PlanState& state,
                                                            const std::optional<std::string>& target);
// After the issue exists: enrol it (creating the plan for a new target).
// The caller saves the state.
[[nodiscard]] core::Status resolve_new_issue_plan(PlanState& state, const PlanTarget& target,
                                                  std::string_view issue_id, std::uint64_t now_ms);
[[nodiscard]] std::string existing_plan_names(const std::vector<NamedPlan>& plans);

// For the `new` command: the target checked against the stored plans before
// anything is created (the error is the complete refusal to print), and,
// once the issue is saved, its enrolment against the plans as they are then.
// The enrolment answers the line to print on standard error when it fails:
// "Error: ..." when the plan cannot take it, "Warning: issue created but plan
// enrollment failed: ..." when the save fails; the issue stays either way.
[[nodiscard]] core::Result<PlanTarget> check_new_issue_plan(const std::filesystem::path& root,
                                                            const std::optional<std::string>& target);
[[nodiscard]] std::optional<std::string> enrol_new_issue(const std::filesystem::path& root, const PlanTarget& target,
                                                         std::string_view issue_id);

}  // namespace model::services::plans
