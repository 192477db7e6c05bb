// The plan strip, the Home roadmap and decisions list, and the decision
// page, mounted over the dashboard's signals: their saves report through
// toasts and the window then shows what the store holds. Internal to the
// shell.
#pragma once

#include "ui/app/dashboard_state.hpp"
#include "ui/view/element.hpp"

namespace ui::app::detail {

struct DashboardUi;

[[nodiscard]] view::Node plan_strip_for(const Dashboard& d, const std::vector<model::records::WorkspaceIssue>& filtered);
[[nodiscard]] view::Node decision_page_for(const DashboardSignals& s);
// A switch over the Home content: the issues pane given, the plans &
// issues roadmap, or the decisions.
[[nodiscard]] view::Node home_panes(DashboardUi& u, view::Node issues_pane);

}  // namespace ui::app::detail
