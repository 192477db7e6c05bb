/*
 * Builds the panel that filters issues by status, category and topic, together with the paged
 * topics overlay that opens from it. The filter choices live in the FilterSignals handed in by the
 * caller, while sort order, stars, layout and page sit in a PanelState that the view host keeps
 * under the caller's key. A build reads signals with get(), and the handlers it attaches copy the
 * signal handles, so a click writes a signal and the next build shows the result. Handlers that
 * write several signals do it in one batch. Picking a status or a category empties the topic
 * selection, while picking a topic leaves the other two filters alone.
 */
#include "ui/app/label_filters.hpp"

#include <set>

#include "core/text.hpp"
#include "ui/app/texts.hpp"
#include "ui/view/host.hpp"

namespace ui::app {

using model::records::IssueStatus;
using screens::TopicCount;
using screens::TopicSortMode;
using view::el;
using view::Element;
using view::Event;
using view::Node;

namespace {

// View choices that change how topics are listed but not which issues match. The fields are signal
// handles: a copy of this struct shares its values with the original, which is why handlers can
// capture it by value.
struct PanelState {
  Signal<TopicSortMode> sort_mode{TopicSortMode::Frequency};
  Signal<std::set<std::string>> starred;
  Signal<bool> column_layout{false};
  Signal<bool> categories_expanded{false};
  // Counts from zero. The topic list can shrink after a page was stored, so the overlay passes
  // this through shown_topic_page instead of using it directly.
  Signal<std::size_t> page{0};
};

// Serves as the factory for the host's instance. The effect is registered here and not in
// label_filters, which runs again for each build and would add one more effect each time.
PanelState make_panel(const FilterSignals& f) {
  PanelState p;
  auto open = f.topics_overlay_open;
  auto page = p.page;
  // Each opening of the overlay starts on its first page.
  view::effect([open, page] {
    // The effect also runs when the overlay closes; the test leaves the page alone then.
    if (open.get()) page.set(0);
  });
  return p;
}

// The label has two uses: upper-cased it is the pill's text, and as written it goes into the hover
// help.
struct StatusChoice {
  const char* label;
  IssueStatus status;
};
// The tag count in the section title adds 3 for these rows, so a row added or removed here needs
// that number changed as well.
constexpr StatusChoice kStatusChoices[] = {
    {"Active", IssueStatus::Active}, {"Backlog", IssueStatus::Backlog}, {"Done", IssueStatus::Done}};

// Changes ASCII letters only: 'd' (100) becomes 100 - 97 + 65 = 68, 'D'. The bytes of a multi-byte
// UTF-8 character lie outside a to z and pass through unchanged, so accented letters keep their
// case.
std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return out;
}

// Mouse enter writes the hint (computed as the mouse enters), leave restores.
void hover(Element& e, const Signal<std::string>& help, std::function<std::string()> hint) {
  // The hint runs long after the function that built the element has returned, so it must capture
  // signals or copies and no references to locals.
  view::on(e, "mouseenter", [help, hint = std::move(hint)](const Event&) { help.set(hint()); });
  view::on(e, "mouseleave", [help](const Event&) { help.set(kDefaultHelpText); });
}

// Empties the stars and leaves the Starred order if it was in use, since that order has no stars
// left to work with. Alphabetical stays Alphabetical; Starred becomes Frequency. The page returns
// to the first because the order may have changed.
void clear_starred(const PanelState& p) {
  view::batch([&] {
    p.starred.set({});
    if (p.sort_mode.peek() == TopicSortMode::Starred) p.sort_mode.set(TopicSortMode::Frequency);
    p.page.set(0);
  });
}

// Switching multi-select off also empties the topic selection, so several labels picked together
// do not linger in single mode: {core, ux} becomes {}. Switching it on keeps what is selected, so
// {core} stays as the start of a larger selection.
void toggle_multi(const FilterSignals& f) {
  view::batch([&] {
    if (f.multi_select.peek()) {
      f.multi_select.set(false);
      f.label_filter.set({});
    } else {
      f.multi_select.set(true);
    }
  });
}

// Resets the three filters that has_filter tests. Multi-select, sort order and stars are not
// filters and keep their values.
void clear_filters(const FilterSignals& f) {
  view::batch([&] {
    f.status_filter.set(std::nullopt);
    f.category_filter.set({});
    f.label_filter.set({});
  });
}

// Uses get(), so a build that calls it follows the filters and the clear buttons come and go with
// them.
bool has_filter(const FilterSignals& f) {
  return !f.category_filter.get().empty() || !f.label_filter.get().empty() || f.status_filter.get().has_value();
}

// The star of a chip: its click stops before the chip's own.
Node star_span(const char* cls, const PanelState& p, const std::string& label) {
  // The star sits inside the chip's button; without this mark, starring a label would also toggle
  // it as a filter.
  auto star = el("span").cls(cls).attr("data-stop-click", "1");
  auto starred = p.starred;
  // The label is captured by value because the caller's reference points into a sorted list that
  // lasts only for the build.
  view::on(star, "click", [starred, label](const Event&) {
    starred.update([&](std::set<std::string>& s) { screens::toggle_star(s, label); });
  });
  star.child(el("span").cls("topic-dot-inner"));
  star.child(el("span").cls("topic-star-glyph").text("\xe2\x98\x85"));
  return star;
}

// The two marks are independent, so a label can be both selected and starred: "topic-chip" then
// becomes "topic-chip active pinned". The base is taken by value because it is extended in place.
std::string chip_class(std::string base, const FilterSignals& f, const PanelState& p, const std::string& label) {
  if (screens::selection_holds(f.label_filter.get(), label)) base += " active";
  if (screens::is_starred(p.starred.get(), label)) base += " pinned";
  return base;
}

// Shared by the chips of the row and of the overlay. Selection and multi-select flag are read at
// the click, not at the build, so the toggle starts from the current selection.
void select_topic_on_click(Element& chip, const FilterSignals& f, const std::string& label) {
  view::on(chip, "click", [f, label](const Event&) {
    f.label_filter.set(screens::toggle_topic_selection(f.label_filter.peek(), label, f.multi_select.peek()));
  });
}

// Used for the row's tabs and the overlay's pills, which write the same signals and so stay in
// step. The page goes back to zero in the same batch, as a page number means nothing in a new
// order: from the third page by frequency, A–Z opens at its first page.
Node sort_button(const char* text, const char* cls, const char* active_cls, TopicSortMode mode, const PanelState& p) {
  auto b = el("button").attr("class", p.sort_mode.get() == mode ? active_cls : cls).text(text);
  auto sort = p.sort_mode;
  auto page = p.page;
  view::on(b, "click", [sort, page, mode](const Event&) {
    view::batch([&] {
      sort.set(mode);
      page.set(0);
    });
  });
  return b;
}

// Two siblings at the end of the panel: the backdrop and the panel.
void overlay(Element& wrap, const LabelFilterProps& props, const FilterSignals& f, const PanelState& p,
             const std::vector<TopicCount>& sorted) {
  auto open = f.topics_overlay_open;
  auto backdrop = el("div").cls("topics-overlay-backdrop");
  view::on(backdrop, "click", [open](const Event&) { open.set(false); });
  wrap.child(std::move(backdrop));

  // A plain div cannot take focus; the tabindex of -1 makes that possible from code without adding
  // a tab stop. Key events go to the focused element, so the Escape handler below depends on it.
  auto panel = el("div").attr("id", "topics-overlay-panel").cls("topics-overlay-panel").attr("tabindex", "-1");
  panel.attr("data-autofocus", "1").attr("data-stop-click", "1");
  view::on(panel, "keydown", [open](const Event& e) {
    if (e.key == "Escape") open.set(false);
  });
  view::on(panel, "click", [](const Event&) {});

  const std::size_t pages = screens::topic_page_count(sorted.size());
  // From here on the pager and the grid use this value and not the stored page, so the buttons
  // step from the page that is really on screen.
  const std::size_t current = screens::shown_topic_page(p.page.get(), sorted.size());
  auto head = el("div").cls("topics-overlay-head");
  head.child(el("span").cls("mod-label").text("Filter by Topic"));
  head.child(el("span").cls("topics-overlay-meta").text(std::to_string(props.topics.size()) + " topics"));
  auto pills = el("div").cls("sort-pills");
  pills.child(sort_button("Freq", "sort-pill", "sort-pill active", TopicSortMode::Frequency, p));
  pills.child(sort_button("A\xe2\x80\x93Z", "sort-pill", "sort-pill active", TopicSortMode::Alphabetical, p));
  pills.child(sort_button("\xe2\x98\x85", "sort-pill", "sort-pill active", TopicSortMode::Starred, p));
  // Reading the stars here makes the button appear with the first star and vanish with the last.
  if (!p.starred.get().empty()) {
    auto clr = el("button").cls("sort-pill").attr("title", "Clear all starred labels").text("Clear \xe2\x98\x85");
    view::on(clr, "click", [p](const Event&) { clear_starred(p); });
    pills.child(std::move(clr));
  }
  auto cols = el("button").attr("class", p.column_layout.get() ? "sort-pill active" : "sort-pill");
  cols.attr("title", "Toggle column layout").text("\xe2\xa0\x87 Cols");
  auto layout = p.column_layout;
  view::on(cols, "click", [layout](const Event&) { layout.set(!layout.peek()); });
  pills.child(std::move(cols));
  head.child(std::move(pills));
  if (pages >= 2) {
    auto pager = el("div").cls("topics-overlay-pager");
    auto page = p.page;
    auto prev = el("button").cls("topics-pg-btn").text("\xe2\x80\xb9");
    if (current == 0) prev.attr("disabled", "");
    view::on(prev, "click", [page, current](const Event&) {
      // The index is unsigned, so stepping back from 0 would wrap to a huge number; the test holds
      // even if a click arrives despite the disabled mark.
      if (current > 0) page.set(current - 1);
    });
    auto next = el("button").cls("topics-pg-btn").text("\xe2\x80\xba");
    // With 3 pages the last index is 2, and 2 + 1 >= 3 disables the button.
    if (current + 1 >= pages) next.attr("disabled", "");
    view::on(next, "click", [page, current, pages](const Event&) {
      if (current + 1 < pages) page.set(current + 1);
    });
    pager.child(std::move(prev));
    // The index counts from zero and the text from one: index 0 of 3 pages reads "1 / 3".
    pager.child(el("span").cls("topics-pg-num").text(std::to_string(current + 1) + " / " + std::to_string(pages)));
    pager.child(std::move(next));
    head.child(std::move(pager));
  }
  auto close = el("button").cls("topics-overlay-close").attr("title", "Close (Esc)").text("\xc3\x97");
  view::on(close, "click", [open](const Event&) { open.set(false); });
  head.child(std::move(close));
  panel.child(std::move(head));

  auto body = el("div").cls("topics-overlay-body");
  auto controls = el("div").cls("topics-overlay-controls");
  auto multi = el("button").attr("class", f.multi_select.get() ? "select-mult active" : "select-mult").text("Select Multiple");
  view::on(multi, "click", [f](const Event&) { toggle_multi(f); });
  controls.child(std::move(multi));
  if (f.multi_select.get()) controls.child(el("span").cls("multi-select-count").text(screens::match_text(props.match_count)));
  if (has_filter(f)) {
    auto clear = el("button").cls("topic-overflow filter-clear-inline").text("Clear filters");
    view::on(clear, "click", [f](const Event&) { clear_filters(f); });
    controls.child(std::move(clear));
  }
  body.child(std::move(controls));
  auto grid = el("div").attr("class", p.column_layout.get() ? "topics-overlay-grid topics-overlay-grid--cols"
                                                             : "topics-overlay-grid");
  // The last page may be short, so the end is capped at the list's size. If a page held 10 topics
  // and there were 23, index 2 would run from 20 to min(23, 30) = 23.
  const std::size_t end = std::min(sorted.size(), current * screens::kOverlayPage + screens::kOverlayPage);
  for (std::size_t i = current * screens::kOverlayPage; i < end; ++i) {
    const std::string& label = sorted[i].label;
    auto chip = el("button").attr("class", chip_class("topic-chip", f, p, label));
    chip.attr("style", "--topic-tone:" + std::string(screens::label_swatch_color(label)) + ";");
    select_topic_on_click(chip, f, label);
    chip.child(star_span("topic-star", p, label));
    chip.child(el("span").cls("topic-chip-label").text(label));
    grid.child(std::move(chip));
  }
  body.child(std::move(grid));
  panel.child(std::move(body));
  wrap.child(std::move(panel));
}

}  // namespace

// Builds the whole panel from the current signals. The key picks the PanelState, so two panels
// with different keys under one host keep separate sorting, stars and pages.
Node label_filters(const std::string& key, const LabelFilterProps& props, const FilterSignals& f,
                   const Signal<std::string>& help) {
  auto* host = view::ViewHost::current();
  // Without a current host there is nowhere to keep state per key, so such calls share this one,
  // whatever their key. It has no effect attached, as make_panel did not create it.
  static PanelState detached;
  PanelState& p = host ? host->instance<PanelState>(key, [&](view::Scope) { return make_panel(f); }) : detached;
  // One sorted list feeds both the row and the overlay, so their order agrees. Stars and sort mode
  // are read with get(), which lets a click on either reorder the list.
  const auto sorted = screens::sorted_topics(props.topics, p.sort_mode.get(), p.starred.get());
  auto shell = el("div").cls("label-filter-shell");

  // Without categories the whole group goes, status pills included. A status filter that is still
  // set can then be lifted with the clear button in the topic section.
  if (!props.categories.empty()) {
    auto group = el("section").cls("filter-group mod");
    group.child(screens::section_title("Filter by work", std::to_string(props.categories.size() + 3) + " tags"));
    // All pills are built in both states; expanding changes only the class, and the stylesheet
    // decides how much shows.
    auto row = el("div").attr("class", p.categories_expanded.get() ? "pills cat-row expanded" : "pills cat-row");
    for (const auto& choice : kStatusChoices) {
      // An empty optional equals no status, so without a filter none of the pills is active.
      const bool active = f.status_filter.get() == choice.status;
      auto pill = el("button").attr("class", active ? "cat-pill active" : "cat-pill").text(upper(choice.label));
      const IssueStatus status = choice.status;
      const std::string label = choice.label;
      auto sf = f.status_filter;
      hover(pill, help, [sf, status, label] { return status_chip_help(label, sf.peek() == status); });
      view::on(pill, "click", [f, status](const Event&) {
        view::batch([&] {
          // Holds one status at most. Clicking the pill that is already active clears it; clicking
          // Done while Active is set replaces Active with Done.
          f.status_filter.set(f.status_filter.peek() == status ? std::nullopt : std::optional(status));
          f.label_filter.set({});
        });
      });
      row.child(std::move(pill));
    }
    for (const auto& category : props.categories) {
      const bool active = screens::selection_holds(f.category_filter.get(), category);
      auto pill = el("button").attr("class", active ? "cat-pill active" : "cat-pill").text(upper(category));
      auto cf = f.category_filter;
      hover(pill, help, [cf, category] { return category_chip_help(category, cf.peek()); });
      view::on(pill, "click", [f, category](const Event&) {
        view::batch([&] {
          // The status filter is left as it is, so a status and categories can apply together.
          f.category_filter.set(screens::toggle_category_selection(f.category_filter.peek(), category));
          f.label_filter.set({});
        });
      });
      row.child(std::move(pill));
    }
    auto expanded = p.categories_expanded;
    auto all = el("button").cls("view-all").text(expanded.get() ? "Collapse \xe2\x96\xb4" : "View all \xe2\x96\xbe");
    view::on(all, "click", [expanded](const Event&) { expanded.set(!expanded.peek()); });
    group.child(el("div").cls("pills-wrap mod-head").child(std::move(row)).child(std::move(all)));
    shell.child(std::move(group));
  }

  auto topics = el("section").cls("filter-group mod");
  auto tabs = el("div").cls("tabs");
  tabs.child(sort_button("FREQ", "", "active", TopicSortMode::Frequency, p));
  tabs.child(sort_button("A\xe2\x80\x93Z", "", "active", TopicSortMode::Alphabetical, p));
  tabs.child(sort_button("\xe2\x98\x85", "star", "star active", TopicSortMode::Starred, p));
  if (!p.starred.get().empty()) {
    auto clr = el("button").attr("title", "Clear all starred labels").text("CLR \xe2\x98\x85");
    view::on(clr, "click", [p](const Event&) { clear_starred(p); });
    tabs.child(std::move(clr));
  }
  auto multi = el("button").attr("class", f.multi_select.get() ? "tabs-btn active" : "tabs-btn");
  multi.attr("style",
             "background:none;border:none;cursor:pointer;font-family:var(--mono);font-size:10.5px;letter-spacing:var("
             "--tracking-label);text-transform:uppercase;color:var(--ink3);");
  multi.text("Select multiple");
  auto ms = f.multi_select;
  hover(multi, help, [ms] { return std::string(multi_select_help(ms.peek())); });
  view::on(multi, "click", [f](const Event&) { toggle_multi(f); });
  std::vector<Node> title_children;
  title_children.push_back(std::move(tabs));
  title_children.push_back(el("span").cls("right").child(std::move(multi)));
  topics.child(screens::section_title("Filter by topic", std::nullopt, std::move(title_children)));

  auto row = el("div").cls("topic-pills topics-row");
  // Shows only the head of the sorted list. A selected label further down has no chip here but
  // still filters; it is reached through the overlay or another sort order.
  for (std::size_t i = 0; i < sorted.size() && i < screens::kRowTopics; ++i) {
    const std::string& label = sorted[i].label;
    auto chip = el("button").attr("class", chip_class("topic-pill topic-chip", f, p, label));
    const std::string swatch(screens::label_swatch_color(label));
    chip.attr("style", "--swatch:" + swatch + ";--topic-tone:" + swatch + ";");
    hover(chip, help, [ms, label] { return label_chip_help(label, ms.peek()); });
    select_topic_on_click(chip, f, label);
    chip.child(star_span("swatch topic-star", p, label));
    chip.text(label);
    row.child(std::move(chip));
  }
  if (f.multi_select.get()) row.child(el("span").cls("multi-select-count").text(screens::match_text(props.match_count)));
  if (has_filter(f)) {
    auto clear = el("button").cls("topic-overflow filter-clear-inline").text("Clear");
    hover(clear, help, [] { return std::string(kClearFiltersHelp); });
    // The button goes with the filters, under the pointer: no leave event
    // follows to take its help away.
    view::on(clear, "click", [f, help](const Event&) {
      view::batch([&] {
        clear_filters(f);
        help.set(kDefaultHelpText);
      });
    });
    row.child(std::move(clear));
  }
  // The test also protects the unsigned subtraction below, which would wrap if there were fewer
  // topics than the row holds. Four topics beyond the limit read "4 more".
  if (props.topics.size() > screens::kRowTopics) {
    auto more = el("span").cls("topic-more topic-overflow")
                    .text("\xe2\x86\x93 " + std::to_string(props.topics.size() - screens::kRowTopics) + " more");
    hover(more, help, [] { return std::string(kTopicsHelp); });
    auto open = f.topics_overlay_open;
    view::on(more, "click", [open](const Event&) { open.set(true); });
    row.child(std::move(more));
  }
  topics.child(std::move(row));
  shell.child(std::move(topics));
  // Built last, from the same state and order as the row, and only while the signal is set.
  if (f.topics_overlay_open.get()) overlay(shell, props, f, p, sorted);
  return shell;
}

}  // namespace ui::app
