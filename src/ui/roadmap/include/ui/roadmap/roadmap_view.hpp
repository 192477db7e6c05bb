// The Home page's "Plans & Issues" pane: a search box, the Filters dialog
// (status and tier chips, the id prefix and label popovers), the live plans
// and the collapsible completed plans, each plan an accordion of its local
// issues. Called inside a ViewHost render: the filter and the open/closed
// states are keyed instances of the host. Nothing here writes the store;
// the two callbacks go back to the Home page.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ui/roadmap/roadmap_model.hpp"
#include "ui/view/element.hpp"

namespace ui::roadmap {

using OpenCallback = std::function<void(const std::string&)>;

struct RoadmapProps {
  RoadmapModel model;
  HomeIssueIndex issue_index;
  OpenCallback on_open_plan;
  OpenCallback on_open_issue;
};

// `key` names the instance (one per mounted roadmap).
[[nodiscard]] view::Node roadmap_view(const RoadmapProps& props, const std::string& key = "roadmap");

[[nodiscard]] view::Node plan_accordion(const std::string& key, const RoadmapPlanItem& plan,
                                        const HomeIssueIndex& index, bool completed, bool filtering,
                                        const OpenCallback& on_open_plan, const OpenCallback& on_open_issue);

[[nodiscard]] view::Node filter_popover(const std::string& key, const std::string& label,
                                        const std::vector<FacetCount>& options,
                                        const std::optional<std::string>& selected,
                                        const std::function<void(std::optional<std::string>)>& on_select);

}  // namespace ui::roadmap
