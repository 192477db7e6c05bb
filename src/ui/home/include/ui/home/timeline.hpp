// The full timeline of the Home tab: every event of the feed with kind
// chips, a search over ids and titles, and paging in steps of 60 rows.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/home/feed.hpp"
#include "ui/view/reactive.hpp"

namespace ui::home {

inline constexpr std::size_t kTimelinePage = 60;

// The search text trimmed and lower-cased.
[[nodiscard]] std::string timeline_query(std::string_view search_text);
// Empty query, or the lower-cased ref (tried first) or title holds it.
[[nodiscard]] bool timeline_event_matches(std::string_view query, const FeedItem& event);

struct TimelinePage {
  std::vector<const FeedItem*> shown;
  std::size_t passing = 0;
  std::size_t hidden = 0;
  std::string count_line;
  std::optional<std::string> empty_text;  // "Nothing recorded yet." / "No events match this filter."
};
[[nodiscard]] TimelinePage timeline_page(const std::vector<FeedItem>& events, std::optional<FeedKind> kind,
                                         std::string_view search_text, std::size_t row_limit);

struct TimelineState {
  view::Signal<std::optional<FeedKind>> kind_filter;
  view::Signal<std::string> search_text;
  view::Signal<std::size_t> row_limit{kTimelinePage};
};
[[nodiscard]] view::Element timeline_view(const std::vector<FeedItem>& events, const TimelineState& state,
                                          const OpenHandler& on_open, const VoidHandler& on_back);

}  // namespace ui::home
