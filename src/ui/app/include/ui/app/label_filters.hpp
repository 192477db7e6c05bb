// The top bar's label filters: status and category pills, the row of the
// six leading topics with stars, sort tabs and multi-select, and the topics
// overlay with every topic in pages of 50. The choices live in the
// dashboard's filter signals; sort mode, stars, the overlay's column layout
// and page are the panel's own while it is mounted (nothing goes to disk).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "ui/app/dashboard_state.hpp"
#include "ui/screens/labels.hpp"
#include "ui/view/element.hpp"

namespace ui::app {

struct LabelFilterProps {
  std::vector<std::string> categories;
  std::vector<screens::TopicCount> topics;
  std::size_t match_count = 0;
};

// Renders inside a ViewHost render; `key` names the panel's local state.
// Hover hints write `help_text`.
[[nodiscard]] view::Node label_filters(const std::string& key, const LabelFilterProps& props,
                                       const FilterSignals& filters, const Signal<std::string>& help_text);

}  // namespace ui::app
