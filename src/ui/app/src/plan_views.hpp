// The plan strip, the Home roadmap and decisions list, and the decision
// page, mounted over the dashboard's signals: their saves report through
// toasts and the window then shows what the store holds. Internal to the
// shell.
#pragma once

#include <functional>
#include <string>
#include <utility>

#include "ui/app/dashboard_state.hpp"
#include "ui/view/element.hpp"

namespace ui::app::detail {

struct DashboardUi;

[[nodiscard]] view::Node plan_strip_for(const Dashboard& d, const std::vector<model::records::WorkspaceIssue>& filtered);
[[nodiscard]] view::Node decision_page_for(const DashboardSignals& s);
// The Home page's "Your plan" roadmap, opening what is clicked through the
// callbacks given; and the project's version with the file it is read from
// (empty texts when it has none).
[[nodiscard]] view::Node home_roadmap(const Dashboard& d, const std::function<void(const std::string&)>& open_plan,
                                      const std::function<void(const std::string&)>& open_issue);
[[nodiscard]] std::pair<std::string, std::string> home_version(const Dashboard& d);

}  // namespace ui::app::detail
