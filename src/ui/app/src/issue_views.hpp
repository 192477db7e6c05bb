// The issue views mounted in the dashboard: the issue dialog of the board
// layout, and, beside the Home layout's issue list, the inspector, the
// issue form, the people page and the "Who are you?" picker, each wired to
// the dashboard's handlers. Internal to the shell.
#pragma once

#include <optional>
#include <string>

#include "dashboard_view.hpp"
#include "ui/view/element.hpp"

namespace ui::app::detail {

// The dialog of the selected issue (nothing when none is selected or it is
// not among the rows shown).
[[nodiscard]] view::Node issue_modal_slot(DashboardUi& u);

// What stands beside the Home list: the issue form while it is open, else
// the people page while it is open, else the inspector of the selected issue.
[[nodiscard]] std::optional<view::Node> home_side_panel(DashboardUi& u);
// "People" and "New issue" buttons of the Home header.
[[nodiscard]] view::Node home_issue_buttons(DashboardUi& u);
// The identity picker while a start waits for it.
[[nodiscard]] view::Node identity_picker_slot(DashboardUi& u);

}  // namespace ui::app::detail
