/*
 * Draws the plans page: a search field, live and completed plans as accordions, and a filter
 * panel. roadmap_view reads the filter from local state, narrows both plan lists with it and hands
 * each remaining plan to plan_accordion. Clicks and typing never touch the drawn nodes; they write
 * signals, and the next drawing starts from those. The filter is one value in one signal, so the
 * handlers change it through edit_filter, which keeps the other fields. Open flags are stored by
 * key, which makes the choice of keys part of the behaviour.
 */
#include "ui/roadmap/roadmap_view.hpp"

#include <array>
#include <span>
#include <utility>

#include "core/text.hpp"
#include "core/utf8.hpp"
#include "model/records/service_text.hpp"
#include "ui/view/host.hpp"

namespace ui::roadmap {

using view::el;
using view::Element;
using view::Event;
using view::Node;
using view::Scope;
using view::Signal;
using view::ViewHost;

namespace {

// value is compared with the filter field and written into it, while label is only shown. An empty
// value is the All chip and clears the field.
struct Choice {
  const char* value;
  const char* label;
};
// The values must equal the status texts held in HomeIssueEntry, because entry_passes compares
// them exactly; the chip shown as Retired therefore carries declined.
constexpr std::array<Choice, 5> kStatusChips = {
    {{"", "All"}, {"active", "Active"}, {"backlog", "Backlog"}, {"done", "Done"}, {"declined", "Retired"}}};
// Next to the kTierLabels names stands none, which entry_passes treats as a rule of its own: no
// tier label at all.
constexpr std::array<Choice, 7> kTierChips = {{{"", "All"},
                                               {"urgent", "Urgent"},
                                               {"important", "Important"},
                                               {"mid", "Mid"},
                                               {"later", "Later"},
                                               {"shelved", "Shelved"},
                                               {"none", "None"}}};

struct RoadmapState {
  Signal<RoadmapFilter> filter;
  Signal<bool> filters_open{false};
  Signal<bool> completed_open{false};
};

// Two flags are needed because a filter opens accordions by itself: expanded_by_user opens one
// without a filter, and collapsed_by_user keeps one shut despite it. Both start false, meaning no
// choice yet, and a click sets them to opposite values.
struct AccordionState {
  Signal<bool> expanded_by_user{false};
  Signal<bool> collapsed_by_user{false};
  Signal<bool> show_all_issues{false};
};

struct PopoverState {
  Signal<bool> open{false};
  Signal<std::string> search;
};

// Changes one field of the filter and writes the whole value back.
void edit_filter(const Signal<RoadmapFilter>& filter, const std::function<void(RoadmapFilter&)>& change) {
  RoadmapFilter next = filter.peek();
  change(next);
  filter.set(std::move(next));
}

// status picks the field this row reads and writes: status when true, tier when false. The other
// fields stay as they are, so facets combine.
Node chip_row(const Signal<RoadmapFilter>& filter, std::span<const Choice> chips, bool status) {
  auto row = el("div").cls("rmap-filter-chips");
  const RoadmapFilter& now = filter.get();
  const std::string& current = status ? now.status : now.tier;
  for (const auto& chip : chips) {
    auto button = el("button").cls(current == chip.value ? "rmap-filter-chip on" : "rmap-filter-chip").text(chip.label);
    std::string value = chip.value;
    view::on(button, "click", [filter, value, status](const Event&) {
      edit_filter(filter, [&](RoadmapFilter& f) { (status ? f.status : f.tier) = value; });
    });
    row.child(std::move(button));
  }
  return row;
}

Node issue_row(const HomeIssueEntry& entry, const OpenCallback& on_open_issue) {
  const IssueStatusLook look = issue_status_look(entry);
  auto row = el("button").cls("rmap-issue").attr("title", "Open " + entry.issue_id);
  row.child(el("span").cls("sdot " + entry.status));
  row.child(el("span").cls("rmap-issue-id").text(entry.issue_id));
  row.child(el("span").cls(look.retired ? "rmap-issue-title retired" : "rmap-issue-title").text(entry.title));
  row.child(el("span")
                .cls("rmap-issue-status " + entry.status)
                .text(look.label)
                .child(el("span").cls("rmap-issue-glyph").text(look.glyph)));
  // The handler owns its id, since it runs after this call has returned and entry is only
  // borrowed.
  std::string id = entry.issue_id;
  view::on(row, "click", [on_open_issue, id](const Event&) {
    if (on_open_issue) on_open_issue(id);
  });
  return row;
}

}  // namespace

// The caller owns the selection: it comes in as selected and goes out through on_select, with
// nullopt for All. Only the open flag and the search text live here, stored under key, so two
// popovers need different keys.
Node filter_popover(const std::string& key, const std::string& label, const std::vector<FacetCount>& options,
                    const std::optional<std::string>& selected,
                    const std::function<void(std::optional<std::string>)>& on_select) {
  auto& st = view::local_state<PopoverState>(key);
  const bool open = st.open.get();
  auto box = el("div").cls(open ? "rmap-facet is-open" : "rmap-facet").key(key);
  auto button = el("button")
                    .cls(selected ? "rmap-facet-button on" : "rmap-facet-button")
                    .text(selected ? *selected : label)
                    .child(el("span").text(open ? "\xe2\x96\xb4" : "\xe2\x96\xbe"));
  auto open_signal = st.open;
  view::on(button, "click", [open_signal](const Event&) { open_signal.set(!open_signal.peek()); });
  box.child(std::move(button));
  if (!open) return box;

  auto list = el("div").cls("rmap-facet-list");
  auto search_signal = st.search;
  auto search = el("input")
                    .attr("type", "search")
                    .attr("placeholder", "Find " + core::ascii_lower(label) + "\xe2\x80\xa6")
                    .attr("value", search_signal.get());
  view::on(search, "input", [search_signal](const Event& e) { search_signal.set(e.value); });
  list.child(std::move(search));
  auto all = el("button").cls(selected ? "rmap-facet-option" : "rmap-facet-option on").child(el("span").text("All"));
  view::on(all, "click", [on_select, open_signal](const Event&) {
    if (on_select) on_select(std::nullopt);
    open_signal.set(false);
  });
  list.child(std::move(all));
  // Folded the same way as the page search, so case and outer spaces do not matter. The All button
  // is added before this loop and is never filtered out.
  const std::string query = model::records::unicode_lower_text(core::trim_unicode_whitespace(search_signal.get()));
  for (const auto& option : options) {
    if (!query.empty() && model::records::unicode_lower_text(option.value).find(query) == std::string::npos) continue;
    auto entry = el("button")
                     .cls(selected && *selected == option.value ? "rmap-facet-option on" : "rmap-facet-option")
                     .child(el("span").text(option.value))
                     .child(el("span").text(std::to_string(option.count)));
    // Copied because options belongs to the caller and may be gone when the click arrives.
    // Choosing closes the list but leaves the search text as typed.
    std::string value = option.value;
    view::on(entry, "click", [on_select, open_signal, value](const Event&) {
      if (on_select) on_select(value);
      open_signal.set(false);
    });
    list.child(std::move(entry));
  }
  box.child(std::move(list));
  return box;
}

Node plan_accordion(const std::string& key, const RoadmapPlanItem& plan, const HomeIssueIndex& index, bool completed,
                    bool filtering, const OpenCallback& on_open_plan, const OpenCallback& on_open_issue) {
  auto& st = view::local_state<AccordionState>("rmap-plan:" + key);
  // Without a filter, only a user's click opens the plan. With one, it is open until
  // collapsed_by_user is set, so a click can still close it.
  const bool expanded = st.expanded_by_user.get() || (filtering && !st.collapsed_by_user.get());
  const bool show_all = st.show_all_issues.get();

  auto wrap = el("div").cls(expanded ? "rmap-up-wrap is-expanded" : "rmap-up-wrap").key(key);
  auto header = el("button")
                    .cls(expanded ? "rmap-up is-expanded" : completed ? "rmap-up is-completed" : "rmap-up")
                    .attr("title", expanded ? "Collapse plan issues" : "Expand plan issues")
                    .attr("aria-expanded", expanded ? "true" : "false");
  header.child(el("span").cls(completed ? "rmap-up-dot is-done" : "rmap-up-dot"));
  header.child(el("span").cls("rmap-chevron").text(expanded ? "\xe2\x8c\x84" : "\xe2\x80\xba"));
  header.child(el("span").cls("rmap-up-name").text(plan.name));
  // Widths are percentages of all plan entries. For 3 done and 1 declined of 4 the parts are 75%
  // and 25%; with nothing declined the second part is left out.
  auto bar = el("span").cls("rmap-bar").child(
      el("span").cls("rmap-bar-fill").attr("style", "width:" + std::to_string(done_percent(plan)) + "%;"));
  if (plan.declined > 0)
    bar.child(el("span").cls("rmap-bar-retired").attr("style", "width:" + std::to_string(retired_percent(plan)) + "%;"));
  header.child(std::move(bar));
  header.child(el("span").cls("rmap-up-count").text(plan_count_text(plan, completed)));
  header.child(el("span")
                   .cls(completed ? "rmap-up-caret is-done" : "rmap-up-caret")
                   .text(completed ? "\xe2\x9c\x93" : expanded ? "\xe2\x8c\x83" : "\xe2\x80\xba"));
  std::string plan_id = plan.plan_id;
  // Clicking a live plan also reports it through on_open_plan, on closing as well as on opening; a
  // completed plan only folds. expanded is captured from this drawing, so the click reverses what
  // the user saw.
  view::on(header, "click", [st, plan_id, completed, expanded, on_open_plan](const Event&) {
    if (!completed && on_open_plan) on_open_plan(plan_id);
    // The flags make sense only as a set, so they are written in one batch. Closing also resets
    // show_all_issues, so the next opening starts with the short list.
    view::batch([&] {
      if (expanded) {
        st.show_all_issues.set(false);
        st.expanded_by_user.set(false);
        st.collapsed_by_user.set(true);
      } else {
        st.expanded_by_user.set(true);
        st.collapsed_by_user.set(false);
      }
    });
  });
  wrap.child(std::move(header));
  if (!expanded) return wrap;

  // Counts only ids found in the index, as the row loop does, so that the number on the "View all"
  // button equals the rows it brings up.
  std::size_t local_count = 0;
  for (const auto& id : plan.issue_ids)
    if (home_issue_lookup(index, id)) ++local_count;
  const bool unlimited = show_all || filtering;
  auto issues = el("div").cls("rmap-issues");
  std::size_t shown = 0;
  for (const auto& id : plan.issue_ids) {
    // Checks rows drawn, not ids visited, so unknown ids use up no place: the loop runs until
    // kCollapsedIssueRows rows exist or the ids end.
    if (!unlimited && shown == kCollapsedIssueRows) break;
    const HomeIssueEntry* entry = home_issue_lookup(index, id);
    if (!entry) continue;
    issues.child(issue_row(*entry, on_open_issue));
    ++shown;
  }
  if (shown == 0) issues.child(el("div").cls("rmap-issues-empty").text("No local issues in this plan."));
  // No button while filtering, because the row limit is already lifted then. One label spells out
  // 8 while the cut uses kCollapsedIssueRows, so the two must change together.
  if (local_count > kCollapsedIssueRows && !filtering) {
    auto all = el("button")
                   .cls("rmap-view-all")
                   .text(show_all ? std::string("Show first 8 issues")
                                  : "View all " + std::to_string(local_count) + " issues");
    auto flag = st.show_all_issues;
    view::on(all, "click", [flag](const Event&) { flag.set(!flag.peek()); });
    issues.child(std::move(all));
  }
  wrap.child(std::move(issues));
  return wrap;
}

Node roadmap_view(const RoadmapProps& props, const std::string& key) {
  auto& st = view::local_state<RoadmapState>(key);
  // The page is drawn from this copy of the filter. Handlers go back to the signal instead, so an
  // edit builds on the value current at that moment.
  const RoadmapFilter filter = st.filter.get();
  const bool is_filtering = filtering(filter);
  const unsigned facets = active_facet_count(filter);
  const bool filters_open = st.filters_open.get();
  const auto live = filter_plan_items(props.model.live_plans, filter, props.issue_index);
  const auto completed = filter_plan_items(props.model.completed_plans, filter, props.issue_index);
  // A filter opens the section by itself when it finds completed plans, whatever the stored flag
  // says; with no match the flag alone decides.
  const bool expanded = st.completed_open.get() || (is_filtering && !completed.empty());
  // Goes into each accordion's key and so into its state key: choices to open or close a plan
  // under one filter do not carry over to another.
  const std::string signature = filter_signature(filter);

  auto root = el("div").cls("rmap");
  auto head = el("header").cls("rmap-head");
  head.child(el("h1").text("Plans & Issues"));
  auto search = el("input")
                    .cls("rmap-search")
                    .attr("type", "search")
                    .attr("placeholder", "Search plan or issue id or title\xe2\x80\xa6")
                    .attr("value", filter.search);
  auto filter_signal = st.filter;
  view::on(search, "input", [filter_signal](const Event& e) {
    edit_filter(filter_signal, [&](RoadmapFilter& f) { f.search = e.value; });
  });
  head.child(std::move(search));
  auto toggle = el("button")
                    .cls(facets > 0 || filters_open ? "rmap-filter-button on" : "rmap-filter-button")
                    .attr("title", "Filter the plan list")
                    .child(el("span").cls("rmap-filter-glyph").text("\xe2\x98\xb7"))
                    .text("Filters");
  if (facets > 0) toggle.child(el("span").cls("rmap-filter-count").text(std::to_string(facets)));
  auto open_signal = st.filters_open;
  view::on(toggle, "click", [open_signal](const Event&) { open_signal.set(!open_signal.peek()); });
  head.child(std::move(toggle));
  root.child(std::move(head));

  auto live_section = el("section").cls("rmap-section");
  if (live.empty()) live_section.child(el("div").cls("rmap-empty").text("No live plans match."));
  for (const auto& plan : live)
    live_section.child(plan_accordion(plan.plan_id + ":" + signature, plan, props.issue_index, false, is_filtering,
                                      props.on_open_plan, props.on_open_issue));
  root.child(std::move(live_section));

  auto done_section = el("section").cls("rmap-section rmap-completed");
  auto done_toggle = el("button")
                         .cls(expanded ? "rmap-completed-toggle is-open" : "rmap-completed-toggle")
                         .attr("aria-expanded", expanded ? "true" : "false")
                         .child(el("span").cls("rmap-chevron").text(expanded ? "\xe2\x8c\x84" : "\xe2\x80\xba"))
                         .child(el("span").text("Completed plans"))
                         .child(el("span").cls("rmap-completed-count").text(std::to_string(completed.size())));
  auto completed_signal = st.completed_open;
  view::on(done_toggle, "click", [completed_signal](const Event&) { completed_signal.set(!completed_signal.peek()); });
  done_section.child(std::move(done_toggle));
  if (expanded) {
    // Reached only when the user's flag is set, since a filter opens the section by itself just
    // for a non-empty list.
    if (completed.empty()) done_section.child(el("div").cls("rmap-empty").text("No completed plans match."));
    for (const auto& plan : completed)
      done_section.child(plan_accordion(plan.plan_id + ":" + signature, plan, props.issue_index, true, is_filtering,
                                        props.on_open_plan, props.on_open_issue));
  }
  root.child(std::move(done_section));

  // The panel is built only while open, and facets are counted only then. Scrim, cross and Done
  // just close it; filter edits have already taken effect with each click.
  if (filters_open) {
    auto scrim = el("div").cls("rmap-modal-scrim");
    view::on(scrim, "click", [open_signal](const Event&) { open_signal.set(false); });
    root.child(std::move(scrim));
    auto modal = el("div").cls("rmap-modal");
    auto close = el("button").cls("rmap-modal-x").attr("title", "Close filters").text("\xc3\x97");
    view::on(close, "click", [open_signal](const Event&) { open_signal.set(false); });
    modal.child(el("div")
                    .cls("rmap-modal-head")
                    .child(el("span").cls("rmap-modal-title").text("Filters"))
                    .child(std::move(close)));
    modal.child(el("div")
                    .cls("rmap-filter-group")
                    .child(el("span").cls("rmap-filter-label").text("Status"))
                    .child(chip_row(filter_signal, kStatusChips, true)));
    modal.child(el("div")
                    .cls("rmap-filter-group")
                    .child(el("span").cls("rmap-filter-label").text("Tier"))
                    .child(chip_row(filter_signal, kTierChips, false)));
    // Counted over the full model, not the narrowed lists, so picking one prefix does not remove
    // the others from the choice.
    const FacetOptions options = facet_options(props.model, props.issue_index);
    auto facets_box = el("div").cls("rmap-filter-facets");
    // The suffixes keep the open flags and search texts of the two popovers apart.
    facets_box.child(filter_popover(key + ":prefix", "ID prefix", options.id_prefixes, filter.id_prefix,
                                    [filter_signal](std::optional<std::string> v) {
                                      edit_filter(filter_signal, [&](RoadmapFilter& f) { f.id_prefix = std::move(v); });
                                    }));
    facets_box.child(filter_popover(key + ":label", "Label", options.labels, filter.label,
                                    [filter_signal](std::optional<std::string> v) {
                                      edit_filter(filter_signal, [&](RoadmapFilter& f) { f.label = std::move(v); });
                                    }));
    modal.child(el("div")
                    .cls("rmap-filter-group")
                    .child(el("span").cls("rmap-filter-label").text("Id prefix and label"))
                    .child(std::move(facets_box)));
    auto clear = el("button").cls("rmap-clear").text("Clear all");
    // is_filtering ignores a search of only spaces, so such text leaves the button disabled. A
    // click resets the search along with the facets.
    if (!is_filtering) clear.attr("disabled", "disabled");
    view::on(clear, "click", [filter_signal](const Event&) { filter_signal.set(RoadmapFilter{}); });
    auto done = el("button").cls("rmap-modal-done").text("Done");
    view::on(done, "click", [open_signal](const Event&) { open_signal.set(false); });
    modal.child(el("div").cls("rmap-modal-foot").child(std::move(clear)).child(std::move(done)));
    root.child(std::move(modal));
  }
  return root;
}

}  // namespace ui::roadmap
