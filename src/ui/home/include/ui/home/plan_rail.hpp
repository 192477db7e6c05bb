// The plan rail: one plan at a time as a track of seven equal slots that the
// mouse wheel steps along, a picker to view any plan, "Set active" for a
// viewed plan that is not the active one, and the counts of the plan.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/records/workspace_issue.hpp"
#include "ui/view/element.hpp"
#include "ui/view/reactive.hpp"

namespace ui::home {

// The order indexes the class table and the counters. Unknown: an entry of a
// linked project whose issues are not loaded here, so its state is not known.
enum class PlanNodeState : std::uint8_t { Done, Retired, Active, Open, Blocked, Unknown };
[[nodiscard]] std::string_view plan_node_class(PlanNodeState state);  // "pnode done"

// A resolved plan row as the rail reads it.
enum class PlanExecState : std::uint8_t { Open, Ready, Blocked, Landed, Missing };
struct PlanRailRow {
  std::string issue_id;
  std::optional<model::records::IssueStatus> status;  // none: not resolved
  PlanExecState state = PlanExecState::Missing;
  bool project_loaded = true;  // false: a linked project whose store is not here
};

struct PlanRailCard {
  std::string issue_id;
  PlanNodeState state = PlanNodeState::Open;
  friend bool operator==(const PlanRailCard&, const PlanRailCard&) = default;
};
struct PlanRailOption {
  std::string plan_id;  // "" for the root sequence
  std::string name;
  bool complete = false;
  friend bool operator==(const PlanRailOption&, const PlanRailOption&) = default;
};

struct PlanRailModel {
  std::vector<PlanRailCard> cards;
  std::string plan_name;
  std::string shown_plan_id;
  std::string active_plan_id;
  std::vector<PlanRailOption> plan_options;
  std::size_t done_count = 0, active_count = 0, blocked_count = 0, to_go_count = 0, total_count = 0;
  std::optional<std::string> next_task_id;
  std::optional<std::string> next_task_title;
  friend bool operator==(const PlanRailModel&, const PlanRailModel&) = default;
};

// Cards from rows (unresolved rows of loaded projects dropped), finished
// cards first, with the counts filled in.
void fill_plan_cards(PlanRailModel& model, const std::vector<PlanRailRow>& rows);

inline constexpr std::size_t kPlanRailSlots = 7;
[[nodiscard]] std::size_t plan_max_start(std::size_t cards);
// The first window start of a mounted rail: around the first active card,
// else the first unfinished one, else the last card.
[[nodiscard]] std::size_t plan_initial_start(const std::vector<PlanRailCard>& cards);

struct PlanRailState {
  view::Signal<bool> menu_open{false};
  view::Signal<std::size_t> window_start{0};
  view::Signal<double> wheel_accumulator{0.0};
  view::Signal<std::uint8_t> pop_speed{1};
  view::Signal<std::optional<std::chrono::steady_clock::time_point>> last_step_at;
  view::Signal<std::optional<std::size_t>> pop_slot;
  view::Signal<std::uint64_t> pop_generation{0};
  // Set once the first render placed the window around the focus.
  std::shared_ptr<bool> placed = std::make_shared<bool>(false);
};
[[nodiscard]] PlanRailState make_plan_rail_state(const std::vector<PlanRailCard>& cards);

// Moves the window by one card (+1 or -1) and records the pop.
void step_plan_rail(const PlanRailState& state, int direction, std::size_t max_start, std::size_t visible,
                    std::chrono::steady_clock::time_point now);
// One wheel event of (dx, dy) on a track of n cards; false when the rail
// leaves the event alone (it keeps its default action).
bool plan_rail_wheel(const PlanRailState& state, std::size_t n, double dx, double dy,
                     std::chrono::steady_clock::time_point now);

struct PlanRailHandlers {
  std::function<void(const std::string&)> on_select_plan;
  std::function<void(const std::string&)> on_set_active;
  std::function<void(const std::string&)> on_open_issue;
};
// A state that was not placed yet (a rail just mounted) gets its window
// around the focus of these cards first.
[[nodiscard]] view::Element plan_rail(const PlanRailModel& model, const PlanRailState& state,
                                      const PlanRailHandlers& handlers);

}  // namespace ui::home
