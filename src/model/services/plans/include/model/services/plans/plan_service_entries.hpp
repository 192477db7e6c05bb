// Editing the entries of the active plan list: add (optionally next to an
// anchor), move, remove, replace, clear and populate. Each loads the plan
// state, changes the active list and saves it against what it loaded.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "model/services/plans/plan_state.hpp"

namespace model::services::plans {

enum class AnchorSide : unsigned char { After, Before };

// "local/<id>" for a bare id; a text with "/" is kept (trimmed).
[[nodiscard]] std::string plan_ref_text(std::string_view text);
[[nodiscard]] std::optional<PlanEntry> parse_plan_ref(std::string_view text);
// Whether the issue may enter the live sequence; closed issues only with
// `allow_closed`.
[[nodiscard]] core::Status check_plan_ref(const std::filesystem::path& root, std::string_view key,
                                          std::string_view id, bool allow_closed);
[[nodiscard]] core::Result<bool> insert_plan_entry(std::vector<PlanEntry>& list, std::string_view key,
                                                   std::string_view id, const PlanEntry& anchor, AnchorSide side);
[[nodiscard]] core::Status move_plan_entry(std::vector<PlanEntry>& list, const PlanEntry& entry,
                                           const PlanEntry& anchor, AnchorSide side);
void prepend_plan_entries(std::vector<PlanEntry>& list, const std::vector<PlanEntry>& fresh);

struct PlanEditResult {
  PlanEntry entry;
  std::string plan_name;
  bool changed = true;  // inserted / removed
};

struct PlanAnchor {
  std::string ref;
  AnchorSide side = AnchorSide::After;
};

[[nodiscard]] core::Result<PlanEditResult> plan_add(const std::filesystem::path& root, std::string_view ref,
                                                    const std::optional<PlanAnchor>& anchor);
[[nodiscard]] core::Result<PlanEditResult> plan_move(const std::filesystem::path& root, std::string_view ref,
                                                     const PlanAnchor& anchor);
[[nodiscard]] core::Result<PlanEditResult> plan_remove(const std::filesystem::path& root, std::string_view ref);
struct PlanSetResult {
  std::string plan_name;
  bool replaced_all = false;
};
[[nodiscard]] core::Result<PlanSetResult> plan_set(const std::filesystem::path& root,
                                                   const std::vector<std::string>& refs);
// The active list's name; a failed save is an error.
[[nodiscard]] core::Result<std::string> plan_clear(const std::filesystem::path& root);
// Live issues carrying every label, dependencies first, put at the head of
// the active list; the count of issues put there.
[[nodiscard]] core::Result<std::pair<std::string, std::size_t>> plan_populate(
    const std::filesystem::path& root, const std::optional<std::string>& labels);

}  // namespace model::services::plans
