// The hero card at the top of the Home rail (what is happening and what to
// do next) and the rail switcher under it (plan, backup, people tiles).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/time.hpp"
#include "model/records/workspace_issue.hpp"
#include "ui/view/element.hpp"

namespace ui::home {

struct PlanRailModel;

struct HeroModel {
  std::uint64_t completed_recently = 0;
  std::uint64_t window_days = 7;
  std::uint64_t plan_task_count = 0;
  bool viewing_active_plan = true;
  friend bool operator==(const HeroModel&, const HeroModel&) = default;
};

// Issues whose trimmed closed_at reads and lies at or after `since`.
[[nodiscard]] std::uint64_t count_closed_since(const std::vector<model::records::WorkspaceIssue>& issues,
                                               core::Timestamp since);
[[nodiscard]] HeroModel build_hero_state(const std::vector<model::records::WorkspaceIssue>& issues,
                                         const PlanRailModel& plan, std::string_view now, std::uint64_t window_days);

// The shell activity states: calm, active, checking, syncing, waiting, ready, attention.
enum class ActivityState : std::uint8_t { Calm, Active, Checking, Syncing, Waiting, Ready, Attention };
struct HeroTexts {
  std::string title;
  std::string guidance;
  friend bool operator==(const HeroTexts&, const HeroTexts&) = default;
};
[[nodiscard]] HeroTexts hero_texts(std::uint8_t state, const HeroModel& model);

struct HeroProps {
  HeroModel model;
  std::optional<std::string> next_task_id;
  std::optional<std::string> next_task_title;
  std::optional<std::string> focus_task_id;
  std::optional<std::string> focus_task_title;
  std::uint8_t activity_state = 0;
};
[[nodiscard]] view::Element hero(const HeroProps& props, const std::function<void(const std::string&)>& on_open_task,
                                 const std::function<void()>& on_view_plan);

// 0 plan rail, 1 activity rail, 2 people panel.
[[nodiscard]] view::Element rail_switcher(std::uint8_t selected, const std::optional<std::string>& plan_label,
                                          const std::string& backup_label, std::uint64_t people_count,
                                          const std::function<void(std::uint8_t)>& on_select);

}  // namespace ui::home
