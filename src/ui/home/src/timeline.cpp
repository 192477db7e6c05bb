/*
 * Turns a list of feed events plus the current filter state into the full timeline screen.
 * timeline_view reads kind, search text and row limit from the state and passes them to
 * timeline_page, which picks and counts the matching events without building elements. The view
 * draws the count line, the rows and a button for the remainder from that result. Its handlers
 * write back to the same state, whose new values the next run of timeline_view reads.
 */
#include "ui/home/timeline.hpp"

#include "core/text.hpp"
#include "core/utf8.hpp"
#include "model/records/service_text.hpp"
#include "ui/view/host.hpp"

namespace ui::home {

using view::el;
using view::Event;

std::string timeline_query(std::string_view search_text) {
  return model::records::unicode_lower_text(core::trim_unicode_whitespace(search_text));
}

// The query must already have gone through timeline_query: ref and title are lowered here but the
// query is not, so a raw "FIX" would match nothing. An empty query matches every event.
bool timeline_event_matches(std::string_view query, const FeedItem& event) {
  if (query.empty()) return true;
  if (model::records::unicode_lower_text(event.ref).find(query) != std::string::npos) return true;
  return model::records::unicode_lower_text(event.title).find(query) != std::string::npos;
}

// The pointers in shown refer to elements of events, so that vector must outlive the page and must
// not be resized while the page is in use.
TimelinePage timeline_page(const std::vector<FeedItem>& events, std::optional<FeedKind> kind,
                           std::string_view search_text, std::size_t row_limit) {
  TimelinePage page;
  const std::string query = timeline_query(search_text);
  std::size_t landed = 0, cleared = 0;
  for (const auto& e : events) {
    if (kind && e.kind != *kind) continue;
    if (!timeline_event_matches(query, e)) continue;
    // Counting goes on past row_limit, so the totals cover the matches that are not drawn: 150
    // matches with a limit of 60 give passing 150, shown 60 and hidden 90.
    ++page.passing;
    if (e.kind == FeedKind::Land) ++landed;
    if (e.verified) ++cleared;
    if (page.shown.size() < row_limit) page.shown.push_back(&e);
  }
  page.hidden = page.passing - page.shown.size();
  page.count_line = std::to_string(page.passing) + " events";
  if (landed > 0) {
    page.count_line += " \xc2\xb7 " + std::to_string(landed) + " landed \xc2\xb7 ";
    page.count_line += landed == cleared ? std::string("all pellisk-cleared") : std::to_string(cleared) + " pellisk-cleared";
  }
  if (events.empty())
    page.empty_text = "Nothing recorded yet.";
  else if (page.passing == 0)
    page.empty_text = "No events match this filter.";
  return page;
}

view::Element timeline_view(const std::vector<FeedItem>& events, const TimelineState& s, const OpenHandler& on_open,
                            const VoidHandler& on_back) {
  const auto kind = s.kind_filter.get();
  const auto& text = s.search_text.get();
  const auto page = timeline_page(events, kind, text, s.row_limit.get());
  auto root = el("div").cls("fhome ftl");
  auto head = el("div").cls("ftl-head");
  auto back = el("button").cls("ftl-back").text("\xe2\x86\x90 Home");
  view::on(back, "click", [on_back](const Event&) { on_back(); });
  head.child(std::move(back));
  head.child(el("span").cls("lbl").text("Full timeline"));
  head.child(el("span").cls("grow"));
  auto search = el("input")
                    .cls("ftl-search")
                    .attr("type", "text")
                    .attr("autofocus", "")
                    .attr("data-autofocus", "1")
                    .attr("placeholder", "Search id or title")
                    .attr("value", text);
  // The state is captured by value because the handler runs after timeline_view has returned. A
  // new search also drops the limit back to one page, so rows revealed under the old text do not
  // carry over.
  view::on(search, "input", [s](const Event& e) {
    view::batch([&] {
      s.search_text.set(e.value);
      s.row_limit.set(kTimelinePage);
    });
  });
  head.child(std::move(search));
  root.child(std::move(head));
  auto filters = el("div").cls("feed-filters");
  auto chip = [&](std::optional<FeedKind> chip_kind, const char* label) {
    auto c = el("span").cls(chip_kind == kind ? "fchip on" : "fchip").text(label);
    view::on(c, "click", [s, chip_kind](const Event&) {
      view::batch([&] {
        s.kind_filter.set(chip_kind);
        s.row_limit.set(kTimelinePage);
      });
    });
    filters.child(std::move(c));
  };
  chip(std::nullopt, "all");
  chip(FeedKind::Start, "started");
  chip(FeedKind::Land, "landed");
  chip(FeedKind::Release, "releases");
  chip(FeedKind::Split, "splits");
  chip(FeedKind::File, "filed");
  chip(FeedKind::Plan, "plans");
  chip(FeedKind::Decision, "decisions");
  root.child(std::move(filters));
  root.child(el("div").cls("feed-honest").text(page.count_line));
  // empty_text is set exactly when no event passed, so this early return skips only an empty feed
  // and a button that hidden == 0 would leave out anyway.
  if (page.empty_text) {
    root.child(el("div").cls("feed-empty").text(*page.empty_text));
    return root;
  }
  auto feed = el("div").cls("feed");
  for (const auto* item : page.shown) feed.child(feed_row(*item, on_open, std::nullopt));
  root.child(std::move(feed));
  if (page.hidden > 0) {
    auto more = el("div").cls("ftl-more");
    auto button = el("button").cls("ftl-more-btn").text("Show " + std::to_string(std::min(page.hidden, kTimelinePage)) + " more");
    auto limit = s.row_limit;
    // The limit is read at click time, not taken from this render. It may pass the number of
    // matches: 120 + 60 = 180 simply shows all 150 rows.
    view::on(button, "click", [limit](const Event&) { limit.set(limit.peek() + kTimelinePage); });
    more.child(std::move(button));
    more.child(el("span").cls("ftl-more-meta").text(std::to_string(page.hidden) + " older"));
    root.child(std::move(more));
  }
  return root;
}

}  // namespace ui::home
