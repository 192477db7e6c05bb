// The issue views mounted in the dashboard: the issue dialog of the board
// layout, and, in the Home page's slots, the inspector, the issue form, the
// people panel and page and the "Who are you?" picker, each wired to the
// dashboard's handlers. Internal to the shell.
#pragma once

#include <optional>
#include <string>

#include "dashboard_view.hpp"
#include "ui/view/element.hpp"

namespace ui::app::detail {

// The dialog of the selected issue (nothing when none is selected or it is
// not among the rows shown).
[[nodiscard]] view::Node issue_modal_slot(DashboardUi& u);

// The Home page's slots: whether the inspector can show an id, the landing
// of an issue, the inspector of an id, the rail's people panel and the
// people page and issue form over the page.
[[nodiscard]] bool home_can_inspect(const Dashboard& d, const std::string& id);
[[nodiscard]] std::optional<home::LandingIdentity> home_landing(const Dashboard& d, const std::string& id);
[[nodiscard]] view::Node home_inspector(DashboardUi& u, const std::string& id, const std::optional<std::string>& restorable,
                                        const home::OpenItem& open);
[[nodiscard]] view::Node home_people_panel(DashboardUi& u);
[[nodiscard]] view::Node home_overlays(DashboardUi& u);
// The identity picker while a start waits for it.
[[nodiscard]] view::Node identity_picker_slot(DashboardUi& u);

}  // namespace ui::app::detail
