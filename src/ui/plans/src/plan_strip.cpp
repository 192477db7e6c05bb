/*
 * Draws the plan strip: the plan's name and menu, a page of cards, the pager and the modals for
 * adding, populating, creating and dropping. plan_strip picks the plan with shown_plan, turns its
 * entries into rows with build_plan_rows and shows the slice that fits the width. What is open,
 * typed or paged lives in signals kept under the strip's key, and handlers change those signals or
 * call a plan action. Actions that ran end in finish, which reloads and then reports any message,
 * so the strip does not edit its own copy of the plan. The helpers for paging, progress text and
 * the picker work on their arguments alone.
 */
#include "ui/plans/plan_strip.hpp"

#include <algorithm>
#include <memory>
#include <unordered_map>

#include "core/text.hpp"
#include "core/utf8.hpp"
#include "model/services/plans/plan_state.hpp"
#include "ui/view/host.hpp"

namespace ui::plans {

using model::records::IssueStatus;
using model::records::PlanEntryStore;
using model::records::WorkspaceIssue;
using view::el;
using view::Element;
using view::Event;
using view::Node;
using view::Scope;
using view::Signal;
using view::ViewHost;

ShownPlan shown_plan(const model::workspace::WorkspacePlan& plan, const std::vector<WorkspaceIssue>& issues) {
  const auto& named = plan.named_plans;
  // A named active plan wins outright. An active id that matches no plan falls through to the
  // default list.
  if (named.active_plan_id)
    for (const auto& p : named.plans)
      if (p.plan_id == *named.active_plan_id) return {p.plan_id, p.name, p.entries};
  ShownPlan root{std::nullopt, "Default", plan.entries};
  std::unordered_map<std::string_view, const WorkspaceIssue*> by_id;
  for (const auto& issue : issues) by_id.try_emplace(issue.id, &issue);
  // Only local issues that are Done count here. A linked entry, an unknown id or a declined issue
  // gives null and so keeps the default plan on show.
  auto landed_local = [&](const PlanEntryStore& e) -> const WorkspaceIssue* {
    if (!core::ascii_iequals(e.project_key, "local")) return nullptr;
    auto it = by_id.find(e.issue_id);
    return it != by_id.end() && it->second->status == IssueStatus::Done ? it->second : nullptr;
  };
  // An empty default list passes this test as well, so it too can give way to a named plan with
  // finished work.
  if (!std::ranges::all_of(plan.entries, [&](const PlanEntryStore& e) { return landed_local(e) != nullptr; }))
    return root;
  // The plan that finished a local issue last (the earliest plan on a tie).
  const model::records::NamedPlanRecord* best = nullptr;
  std::string_view best_time;
  for (const auto& p : named.plans) {
    if (p.archived) continue;
    for (const auto& e : p.entries) {
      const WorkspaceIssue* issue = landed_local(e);
      if (!issue) continue;
      auto trimmed = [](const std::optional<std::string>& t) {
        return t ? core::trim_unicode_whitespace(*t) : std::string_view();
      };
      std::string_view time = trimmed(issue->closed_at);
      // closed_at is preferred, and recorded_at stands in when it is absent or blank. An issue
      // with neither cannot make its plan the best one. Times are compared as text, and the strict
      // comparison is what lets the earlier plan keep a tie.
      if (time.empty()) time = trimmed(issue->recorded_at);
      if (!time.empty() && (!best || time > best_time)) {
        best = &p;
        best_time = time;
      }
    }
  }
  if (best) return {best->plan_id, best->name, best->entries};
  return root;
}

// Broader than Done: declined and superseded issues count as finished too. If an id occurs twice
// the later issue decides, because the assignment overwrites.
IssueFinishedMap issue_finished_map(const std::vector<WorkspaceIssue>& issues) {
  IssueFinishedMap out;
  out.reserve(issues.size());
  for (const auto& issue : issues)
    out[issue.id] = issue.status == IssueStatus::Done || issue.status == IssueStatus::Declined ||
                    issue.superseded_by.has_value();
  return out;
}

bool plan_is_complete(const std::vector<PlanEntryStore>& entries, const IssueFinishedMap& finished) {
  // An empty plan is not called complete, although all_of would accept it. A single linked entry
  // also keeps a plan incomplete, since the map holds local issues only.
  if (entries.empty() || finished.empty()) return false;
  return std::ranges::all_of(entries, [&](const PlanEntryStore& e) {
    if (!core::ascii_iequals(e.project_key, "local")) return false;
    auto it = finished.find(e.issue_id);
    return it != finished.end() && it->second;
  });
}

std::size_t plan_columns(double width) {
  // Written as a negated test so that NaN also gets the default of 5, along with zero and negative
  // widths.
  if (!(width > 0)) return 5;
  // For a width of 1280 the room is 876, and 896 / 138 rounds down to 6 columns. The floor of 276
  // gives 296 / 138, so narrow strips still get 2 columns, and the cap is 20. The result is never
  // zero, which the page arithmetic below divides by.
  const double room = std::max(width - 404, 276.0);
  return std::min<std::size_t>(static_cast<std::size_t>((room + 20) / 138), 20);
}

std::size_t plan_page_count(std::size_t rows, std::size_t columns) {
  // Rounds up: 13 rows in 6 columns give 18 / 6 = 3 pages. No rows still count as one page, so
  // callers can subtract 1 from the result without wrapping.
  return (std::max<std::size_t>(rows, 1) + columns - 1) / columns;
}

// Skips the landed rows at the front and opens the page of the first other row: with 7 landed and
// 6 columns that is page 1, counted from 0. Landed rows further back do not matter, and a lane
// with nothing else starts at page 0.
std::size_t initial_plan_page(const std::vector<PlanStripRow>& rows, std::size_t columns) {
  std::size_t landed = 0;
  while (landed < rows.size() && rows[landed].state == PlanRowState::Landed) ++landed;
  return landed == rows.size() ? 0 : landed / columns;
}

namespace {

// Pads 7 to "07" and leaves 123 as it is.
std::string two_digits(std::size_t n) {
  std::string text = std::to_string(n);
  return text.size() < 2 ? "0" + text : text;
}

}  // namespace

// Shows the place in the stored plan, not the row's position: index 0 reads "01", landed or not.
// An injected blocker has no index and gets a dash.
std::string plan_card_number(const std::optional<std::size_t>& index) {
  if (!index) return "\xe2\x80\x94";
  return two_digits(*index + 1);
}

// Counts by status, so a declined issue is not done here even though its card is drawn as landed.
// Injected blockers are included on both sides, so the total can be larger than the plan's entry
// count.
std::string plan_progress_text(const std::vector<PlanStripRow>& rows) {
  const auto done = std::ranges::count_if(rows, [](const PlanStripRow& r) { return r.status == IssueStatus::Done; });
  return two_digits(static_cast<std::size_t>(done)) + " / " + two_digits(rows.size());
}

// Declined issues are offered too, and the plan's present entries are not filtered out.
std::vector<PlanPickerCandidate> plan_picker_candidates(const std::vector<WorkspaceIssue>& issues) {
  std::vector<PlanPickerCandidate> out;
  for (const auto& issue : issues)
    if (issue.status != IssueStatus::Done) out.push_back({"local", "Local", issue.id, issue.title});
  return out;
}

// The query must already be in lower case, because only the candidate's texts are lowered here.
// One matching field is enough.
bool picker_candidate_matches(const PlanPickerCandidate& c, std::string_view query) {
  if (query.empty()) return true;
  for (const std::string* text : {&c.project_key, &c.project_label, &c.issue_id, &c.title})
    if (core::ascii_lower(*text).find(query) != std::string::npos) return true;
  return false;
}

std::vector<PlanPickerCandidate> filter_picker_candidates(const std::vector<PlanPickerCandidate>& candidates,
                                                          std::string_view query) {
  // The limit applies to matches, not to candidates examined, so a late match is still found when
  // fewer than 40 came before it. An empty query shows the first 40.
  constexpr std::size_t kShown = 40;
  const std::string lowered = core::ascii_lower(query);
  std::vector<PlanPickerCandidate> out;
  for (const auto& c : candidates) {
    if (out.size() == kShown) break;
    if (picker_candidate_matches(c, lowered)) out.push_back(c);
  }
  return out;
}

namespace {

// Interface state of one strip, looked up by its key at each render. Handlers capture copies of
// the single signals they need, not a reference to this struct.
struct StripState {
  Signal<bool> menu_open{false};
  Signal<bool> new_plan_open{false};
  Signal<std::string> new_plan_name;
  Signal<bool> populate_confirm_open{false};
  // Set at the first render (the page of the first open row), then moved
  // by the pager; a populate goes back to the first page.
  Signal<std::optional<std::size_t>> page_index;
  // The plan whose drop waits for a confirmation, and its entry count.
  Signal<std::optional<std::pair<std::string, std::size_t>>> drop_pending;
  // The "Add To Plan" picker; its search survives closing it.
  Signal<bool> picker_open{false};
  Signal<std::string> picker_query;
};

// Kept per card under its project key and issue id, so an open menu belongs to the issue and not
// to a place in the lane.
struct CardState {
  Signal<bool> menu_open{false};
};

// Every action ends the same way: the strip shows what the store holds.
void finish(const PlanStripProps& props, const PlanActionResult& result) {
  // The reload also runs after a refusal, since a refused move often means the strip was drawn
  // from an older plan. Both callbacks are optional, and an empty message is not reported.
  if (props.reload) props.reload();
  if (auto message = plan_action_message(result); !message.empty() && props.report) props.report(message, true);
}

// For parts that lie inside something clickable: the modal box within an overlay that closes on
// click, or the menu button within a card that opens its issue. Buttons add their real click
// handler after this call.
Element stop(Element e) {
  e.attr("data-stop-click", "");
  view::on(e, "click", [](const Event&) {});
  return e;
}

Element modal(const std::string& title, const std::function<void()>& close, Element body,
              const std::string& box_class = "plan-modal") {
  auto overlay = el("div").cls("modal-overlay open");
  view::on(overlay, "click", [close](const Event&) { close(); });
  auto x = el("button").cls("m-close").text("\xc3\x97");
  view::on(x, "click", [close](const Event&) { close(); });
  auto box = stop(el("div").cls("modal " + box_class));
  box.child(el("div").cls("m-head").child(el("div").cls("m-title").text(title)).child(std::move(x)));
  box.child(el("div").cls("m-divider"));
  const std::string* own = body.find_attr("class");
  // The joined class text is built before cls is called on the body, so the body's own class is
  // read first and kept beside "m-body".
  const std::string body_class = own ? "m-body " + *own : "m-body";
  box.child(body.cls(body_class));
  overlay.child(std::move(box));
  return overlay;
}

using PropsPtr = std::shared_ptr<const PlanStripProps>;

Element svg_path(std::string_view cls, std::string_view d) {
  return el("path").cls(std::string(cls)).attr("d", std::string(d));
}

// The card's disc: a tint inside while blocked, the ring, and the glyph of
// its state (a check when landed, half filled while in progress, a cross
// when blocked or missing).
Element status_ring(const PlanStripRow& row) {
  auto svg = el("svg").attr("viewBox", "0 0 44 44");
  auto circle = [](std::string_view cls, std::string_view r) {
    return el("circle").cls(std::string(cls)).attr("cx", "22").attr("cy", "22").attr("r", std::string(r));
  };
  const bool open = row.state == PlanRowState::Open || row.state == PlanRowState::Ready;
  if (row.state == PlanRowState::Blocked) svg.child(circle("inner-tint", "17"));
  svg.child(circle("fill", "18"));
  if (row.state == PlanRowState::Landed) svg.child(svg_path("check", "M14 22.5l5.5 5.5L31 16.5"));
  else if (row.state == PlanRowState::Blocked || row.state == PlanRowState::Missing)
    svg.child(svg_path("x", "M16 16l12 12M28 16L16 28"));
  else if (open && row.status == IssueStatus::Active) svg.child(svg_path("half", "M22 4 a18 18 0 0 1 0 36 z"));
  return el("div").cls("status-ring plan-card-upper").child(el("div").cls("ring").child(std::move(svg)));
}

// The arrow between two cards of the lane.
Element lane_step(const std::string& key) {
  // The "step:" prefix keeps the arrow's key apart from that of the card it follows, which is made
  // from the same project key and issue id.
  return el("div")
      .cls("lane-step")
      .key("step:" + key)
      .attr("aria-hidden", "true")
      .child(el("svg").attr("viewBox", "0 0 14 14").attr("fill", "none").child(
          el("path")
              .attr("d", "M5 3l4 4-4 4")
              .attr("stroke", "currentColor")
              .attr("stroke-width", "1.4")
              .attr("stroke-linecap", "round")
              .attr("stroke-linejoin", "round")));
}

// Handlers share one copy of the props (the issue list is large).
Node card(const PropsPtr& props, const std::shared_ptr<const ShownPlan>& shown, const PlanStripRow& row,
          std::size_t entry_count) {
  const std::string key = row.project_key + "-" + row.issue_id;
  auto& st = view::local_state<CardState>("plan-card:" + key);
  const bool menu_open = st.menu_open.get();
  const std::string state_class(plan_row_state_class(row.state, row.status));
  auto c = el("div")
               .cls("card " + state_class + (row.injected ? " plan-card plan-card-injected" : " plan-card"))
               .key(key)
               .attr("data-id", row.issue_id)
               .attr("title", row.issue_id + " \xe2\x80\x93 " + row.title);
  auto menu_flag = st.menu_open;
  view::on(c, "click", [props, row, menu_flag](const Event&) {
    // While the card's menu is open, a click on the card only closes the menu; the next click
    // opens the issue.
    if (menu_flag.peek()) {
      menu_flag.set(false);
      return;
    }
    if (props->on_open_item) props->on_open_item(row.project_key, row.issue_id);
  });
  c.child(el("div").cls("num plan-card-seq").text(plan_card_number(row.plan_index)));
  c.child(status_ring(row));
  c.child(el("div").cls("id plan-card-id-label").text(row.issue_id));
  c.child(el("div").cls("state-label").text(std::string(plan_row_state_label(row.state, row.status))));
  // Injected blockers have no plan_index and so no menu: there is no stored entry to move or
  // remove.
  if (row.plan_index) {
    auto wrap = el("div").cls("plan-card-menu-wrap");
    auto more = stop(el("button").cls("plan-card-more").text("\xe2\x8b\xaf"));
    view::on(more, "click", [menu_flag](const Event&) { menu_flag.set(!menu_flag.peek()); });
    wrap.child(std::move(more));
    if (menu_open) {
      // Index and entry are captured as drawn in this render. The move action compares them with
      // the stored list, so a click on an outdated card is refused instead of moving another
      // issue.
      const std::size_t index = *row.plan_index;
      const PlanEntry entry{row.project_key, row.issue_id};
      auto menu = stop(el("div").cls("plan-card-menu"));
      auto move_button = [&](bool earlier) {
        auto b = stop(el("button").cls("plan-card-menu-item").text(earlier ? "\xe2\x86\x90 Earlier" : "Later \xe2\x86\x92"));
        // Uses the same bounds as the move action, against the number of stored entries and not of
        // rows. The action tests them again on the list it loads, which may have changed since
        // this render.
        if (earlier ? index == 0 : index + 1 >= entry_count) b.attr("disabled", "disabled");
        view::on(b, "click", [props, shown, index, entry, earlier, menu_flag](const Event&) {
          menu_flag.set(false);
          finish(*props, move_plan_entry_from_strip(props->root, shown->plan_id, index, entry, earlier));
        });
        return b;
      };
      menu.child(move_button(true));
      menu.child(move_button(false));
      auto remove = stop(el("button").cls("plan-card-menu-item plan-card-menu-remove").text("Remove"));
      view::on(remove, "click", [props, shown, entry, menu_flag](const Event&) {
        menu_flag.set(false);
        finish(*props, remove_plan_entry_from_strip(props->root, shown->plan_id, entry));
      });
      menu.child(std::move(remove));
      wrap.child(std::move(menu));
    }
    c.child(std::move(wrap));
  }
  return c;
}

// The "Add To Plan" picker: a search over this project's issues that are
// not done; a click appends the issue to the shown plan.
Element add_to_plan_modal(const PropsPtr& props, const std::shared_ptr<const ShownPlan>& shown, StripState& st) {
  // Signals are copied out of the state for the handlers below. Closing only lowers the open flag,
  // so the search text is still there when the picker opens again; only a pick clears it.
  auto open = st.picker_open;
  auto query = st.picker_query;
  auto close = [open] { open.set(false); };
  auto body = el("div").cls("Plan-modal-body");
  auto input = el("input")
                   .cls("modal-input")
                   .attr("placeholder", "Search local issues...")
                   .attr("value", query.get());
  view::on(input, "input", [query](const Event& e) { query.set(e.value); });
  body.child(std::move(input));
  auto list = el("div").cls("Plan-picker-list Plan-modal-list");
  const auto lines = filter_picker_candidates(plan_picker_candidates(props->issues), query.get());
  if (lines.empty()) list.child(el("div").cls("Plan-picker-empty").text("No matching issues."));
  for (const auto& line : lines) {
    auto item = el("button").cls("Plan-picker-item").key("pick:" + line.issue_id).attr("data-id", line.issue_id);
    const PlanEntry entry{line.project_key, line.issue_id};
    view::on(item, "click", [props, shown, entry, open, query](const Event&) {
      // Clearing the search and closing the picker are batched so that they take effect as one
      // change, before the action runs and reloads.
      view::batch([&] {
        query.set("");
        open.set(false);
      });
      finish(*props, add_plan_entry_from_strip(props->root, shown->plan_id, entry));
    });
    item.child(el("span").cls("Plan-proj-badge").text(line.project_label));
    item.child(el("span").cls("Plan-issue-id").text(line.issue_id));
    item.child(el("span").cls("Plan-issue-title").text(line.title));
    list.child(std::move(item));
  }
  body.child(std::move(list));
  return modal("Add To Plan", close, std::move(body), "Plan-modal");
}

// The stroke of the small menu glyphs.
Element glyph(std::string_view d, bool join) {
  // The round join is asked for by the arrow glyph, which has a corner; the menu's three separate
  // lines have none.
  auto path = el("path")
                  .attr("d", std::string(d))
                  .attr("stroke", "currentColor")
                  .attr("stroke-width", "1.2")
                  .attr("stroke-linecap", "round");
  if (join) path.attr("stroke-linejoin", "round");
  return el("svg").attr("viewBox", "0 0 10 10").attr("fill", "none").child(std::move(path));
}

// Returns the row itself so that a caller can append a further button, as the drop modal does.
Element action_row(Element cancel, Element confirm) {
  return el("div").cls("m-actions Plan-confirm-actions").child(std::move(cancel)).child(std::move(confirm));
}

}  // namespace

// One render of the strip. Props and shown plan are put into shared constant copies because the
// handlers outlive this call and the given reference.
Node plan_strip(const PlanStripProps& given, const std::string& key) {
  auto& st = view::local_state<StripState>(key);
  const auto props = std::make_shared<const PlanStripProps>(given);
  const auto shown = std::make_shared<const ShownPlan>(shown_plan(given.plan, given.issues));
  const auto rows = build_plan_rows(shown->entries, given.issues, given.linked, given.root);
  const auto finished = issue_finished_map(given.issues);
  const std::size_t columns = plan_columns(given.width);
  const std::size_t page_count = plan_page_count(rows.size(), columns);
  // Runs only while no page has been chosen, so later renders keep the user's page. It sits in
  // untrack because it writes a signal that this same render reads on the next line.
  if (!st.page_index.peek()) view::untrack([&] { st.page_index.set(initial_plan_page(rows, columns)); });
  // The stored page can lie past the end once rows are removed or the strip gets wider. With 3
  // pages a stored 5 is shown as page 2, counted from 0; the signal itself is not corrected.
  const std::size_t page = std::min(st.page_index.get().value_or(0), page_count - 1);
  auto page_signal = st.page_index;
  const std::size_t entry_count = shown->entries.size();

  auto strip = el("section").cls("plan-block plan-shell");
  auto head = el("div").cls("plan-head");
  head.child(el("span").cls("plan-section-title").text("Plan"));
  auto current = el("span").cls("plan-current contrast-surface");
  current.child(el("span").cls("pdot"));
  current.child(el("span").cls("plan-name-text").text(shown->name));
  // Only a named plan can carry the badge; the default list has no plan id and is skipped.
  if (shown->plan_id)
    for (const auto& plan : props->plan.named_plans.plans)
      if (plan.plan_id == *shown->plan_id && plan_is_complete(plan.entries, finished)) {
        current.child(el("span").cls("plan-complete-badge").text("\xe2\x9c\x93 complete"));
        break;
      }
  head.child(std::move(current));
  head.child(el("div").cls("head-spacer"));
  auto menu_flag = st.menu_open;
  auto menu_wrap = el("div").cls("plan-menu-wrap").attr("style", "position: relative;");
  auto plans_button = el("button").cls("all-plans");
  plans_button.child(glyph("M1 2h8M1 5h8M1 8h8", false)).text(" ALL PLANS ").child(glyph("M2 4l3 3 3-3", true));
  view::on(plans_button, "click", [menu_flag](const Event&) { menu_flag.set(!menu_flag.peek()); });
  menu_wrap.child(std::move(plans_button));

  if (st.menu_open.get()) {
    auto menu = el("div").cls("plan-menu open");
    for (const auto& plan : props->plan.named_plans.plans) {
      if (plan.archived) continue;
      // Marks the plan on show, which may be one that shown_plan chose for its finished work and
      // not the stored active plan.
      const bool active = shown->plan_id && *shown->plan_id == plan.plan_id;
      auto item = el("div").cls(active ? "opt active" : "opt").key(plan.plan_id).attr("data-plan-id", plan.plan_id);
      std::string id = plan.plan_id;
      view::on(item, "click", [props, id, menu_flag](const Event&) {
        menu_flag.set(false);
        finish(*props, use_plan_from_strip(props->root, id));
      });
      item.child(el("span").cls("check").text("\xe2\x9c\x93"));
      item.text(plan.name);
      item.child(el("span").cls("meta").text(std::to_string(plan.entries.size()) + " issues"));
      if (plan_is_complete(plan.entries, finished)) item.child(el("span").cls("plan-complete-badge").text("\xe2\x9c\x93"));
      auto drop = stop(el("span")
                           .cls("plan-name-del")
                           .attr("style", "margin-left: 6px; color: var(--ink3); cursor: pointer; padding: 0 4px;")
                           .text("\xc3\x97"));
      auto pending = st.drop_pending;
      view::on(drop, "click", [props, id, pending](const Event&) {
        // The first click asks without confirmation. If entries remain, the store is unchanged, so
        // the handler only fills drop_pending, which opens the modal, and skips finish. An empty
        // plan is dropped here and a failure is reported as usual.
        auto result = drop_plan_from_strip(props->root, id, false);
        if (result.needs_confirmation) {
          pending.set(std::pair{id, result.entry_count});
          return;
        }
        finish(*props, result);
      });
      item.child(std::move(drop));
      menu.child(std::move(item));
    }
    menu.child(el("div").cls("sep"));
    auto fresh = el("div").cls("opt new");
    fresh.child(el("span").cls("check").text("+")).text("New plan\xe2\x80\xa6");
    auto new_flag = st.new_plan_open;
    view::on(fresh, "click", [menu_flag, new_flag](const Event&) {
      // The menu closes as the name modal opens, so the two are not shown together.
      menu_flag.set(false);
      new_flag.set(true);
    });
    menu.child(std::move(fresh));
    menu_wrap.child(std::move(menu));
  }
  head.child(std::move(menu_wrap));
  strip.child(std::move(head));

  auto meta = el("div").cls("plan-meta");
  meta.child(el("span").cls("count").text(std::to_string(entry_count) + " ISSUES"));
  meta.child(el("span").cls("dot-sep"));
  meta.child(el("span").text("local order with linked blockers"));
  strip.child(std::move(meta));

  auto lane = el("div")
                  .cls("lane plan-strip")
                  .attr("id", "plan-strip-list")
                  .attr("style", "--plan-cols:" + std::to_string(columns) + ";");
  // On page 1 with 6 columns and 8 rows this gives 6 to 8, which leaves room. With no rows both
  // ends are 0 and the lane holds the ghost card alone. The clamped page keeps first from passing
  // last, so the subtraction below cannot wrap.
  const std::size_t first = page * columns, last = std::min(rows.size(), (page + 1) * columns);
  // A page with room ends in the ghost card that opens the picker.
  const bool page_has_room = last - first < columns;
  for (std::size_t n = first; n < last; ++n) {
    lane.child(card(props, shown, rows[n], entry_count));
    // An arrow follows each card that has something after it, be it another card or the ghost. The
    // last card of a full page gets none.
    if (n + 1 < last || page_has_room) lane.child(lane_step(rows[n].project_key + "-" + rows[n].issue_id));
  }
  auto picker_flag = st.picker_open;
  if (page_has_room) {
    auto ghost = el("button").cls("card add plan-card plan-card-ghost").key("plan-card-ghost");
    view::on(ghost, "click", [picker_flag](const Event&) { picker_flag.set(true); });
    ghost.child(el("div").cls("status-ring plan-card-ghost-plus").text("+"));
    ghost.child(el("div").cls("add-label plan-card-ghost-label").text("ADD ISSUE"));
    lane.child(std::move(ghost));
  }
  strip.child(std::move(lane));
  auto progress = el("div").cls("lane-progress");
  progress.child(el("span").cls("pos").text(plan_progress_text(rows)));
  auto pager = el("div").cls("lane-pager");
  auto prev = el("button").cls("plan-pg-btn").attr("data-page-step", "prev").text("\xe2\x80\xb9 Prev");
  if (page == 0) prev.attr("disabled", "disabled");
  // Steps from the page shown in this render, not from the stored index, so after a clamp from 5
  // to 2 Prev leads to 1 at once.
  view::on(prev, "click", [page_signal, page](const Event&) {
    if (page > 0) page_signal.set(page - 1);
  });
  auto next = el("button").cls("plan-pg-btn").attr("data-page-step", "next").text("Next \xe2\x80\xba");
  if (page + 1 >= page_count) next.attr("disabled", "disabled");
  view::on(next, "click", [page_signal, page, page_count](const Event&) {
    if (page + 1 < page_count) page_signal.set(page + 1);
  });
  pager.child(std::move(prev))
      .child(el("span").cls("page plan-pg-num").text(std::to_string(page + 1) + " / " + std::to_string(page_count)))
      .child(std::move(next));
  progress.child(std::move(pager));
  strip.child(std::move(progress));

  auto confirm_flag = st.populate_confirm_open;
  if (given.show_populate) {
    auto populate = el("button").cls("plan-pg-btn plan-populate-btn").text("Populate Plan");
    if (given.populate_entries.empty()) populate.attr("disabled", "disabled");
    const bool has_entries = entry_count > 0;
    view::on(populate, "click", [props, shown, confirm_flag, has_entries, page_signal](const Event&) {
      // Repeats the condition that disables the button, so the handler does nothing on an empty
      // list even if it is called.
      if (props->populate_entries.empty()) return;
      // A plan with entries asks first through the modal; an empty one has no order to disturb and
      // is filled at once.
      if (has_entries) {
        confirm_flag.set(true);
        return;
      }
      finish(*props, populate_plan_from_strip(props->root, shown->plan_id, props->populate_entries));
      page_signal.set(0);
    });
    strip.child(el("div").attr("style", "margin-top: 12px;").child(std::move(populate)));
  }

  if (st.picker_open.get()) strip.child(add_to_plan_modal(props, shown, st));

  if (st.populate_confirm_open.get()) {
    auto close = [confirm_flag] { confirm_flag.set(false); };
    auto body = el("div").cls("Plan-modal-body");
    body.child(el("p").cls("Plan-confirm-copy").text("Populate Plan will prepend " +
                                                     std::to_string(props->populate_entries.size()) +
                                                     " live filtered issue(s) to the front of the planned sequence "
                                                     "and keep the existing plan behind them."));
    auto cancel = el("button").cls("m-edit-btn").text("Cancel");
    view::on(cancel, "click", [close](const Event&) { close(); });
    auto prepend = el("button").cls("m-edit-btn active").text("Prepend");
    view::on(prepend, "click", [props, shown, close, page_signal](const Event&) {
      // Page and modal are set before finish, so the reload it triggers finds the strip on its
      // first page with the modal closed. A refusal closes the modal too and is then reported.
      auto result = populate_plan_from_strip(props->root, shown->plan_id, props->populate_entries);
      page_signal.set(0);
      close();
      finish(*props, result);
    });
    body.child(action_row(std::move(cancel), std::move(prepend)));
    strip.child(modal("Prepend Plan?", close, std::move(body), "Plan-modal Plan-confirm-modal"));
  }

  if (st.new_plan_open.get()) {
    auto new_flag = st.new_plan_open;
    auto name_signal = st.new_plan_name;
    // Unlike the picker's search, the typed name is cleared by every way out, so the next new plan
    // starts with an empty field.
    auto close = [new_flag, name_signal] {
      new_flag.set(false);
      name_signal.set("");
    };
    auto body = el("div").cls("Plan-modal-body");
    auto input = el("input").cls("modal-input").attr("placeholder", "Plan name...").attr("value", name_signal.get());
    view::on(input, "input", [name_signal](const Event& e) { name_signal.set(e.value); });
    body.child(std::move(input));
    auto cancel = el("button").cls("m-edit-btn").text("Cancel");
    view::on(cancel, "click", [close](const Event&) { close(); });
    auto create = el("button").cls("m-edit-btn active").text("Create");
    // The name is read in the render, so the button follows the text as it is typed. The handler
    // tests the current value again.
    if (core::trim_unicode_whitespace(name_signal.get()).empty()) create.attr("disabled", "disabled");
    view::on(create, "click", [props, name_signal, close](const Event&) {
      if (core::trim_unicode_whitespace(name_signal.peek()).empty()) return;  // the modal stays open
      // The name has to be used before close, which empties the signal it is read from.
      auto result = create_plan_from_strip(props->root, name_signal.peek());
      close();
      finish(*props, result);
    });
    body.child(action_row(std::move(cancel), std::move(create)));
    strip.child(modal("New Plan", close, std::move(body), "Plan-modal"));
  }

  // A plan that still has entries is dropped only on a second answer.
  if (const auto& pending = st.drop_pending.get()) {
    // Id and count are copied out of the signal, because both answers call close first, which
    // clears it, and then still need the id.
    const auto [id, count] = *pending;
    // The id serves as the name if the plan is no longer among the loaded ones.
    std::string name = id;
    for (const auto& plan : props->plan.named_plans.plans)
      if (plan.plan_id == id) name = plan.name;
    auto pending_signal = st.drop_pending;
    auto close = [pending_signal] { pending_signal.set(std::nullopt); };
    auto body = el("div").cls("Plan-modal-body");
    body.child(el("p").cls("Plan-confirm-copy plan-drop-text")
                   .text("Plan '" + name + "' still has " + std::to_string(count) +
                         (count == 1 ? " entry" : " entries") +
                         ". Archive it to keep it as history, or drop it for good."));
    auto cancel = el("button").cls("m-edit-btn").text("Cancel");
    view::on(cancel, "click", [close](const Event&) { close(); });
    auto archive = el("button").cls("m-edit-btn plan-drop-archive").text("Archive");
    view::on(archive, "click", [props, id, close](const Event&) {
      close();
      // Archiving takes no confirmation flag: this modal has already offered the choice.
      finish(*props, archive_plan_from_strip(props->root, id));
    });
    auto drop = el("button").cls("m-edit-btn active plan-drop-confirm").text("Drop");
    view::on(drop, "click", [props, id, close](const Event&) {
      close();
      // Passing true skips the entry check that led here, so the plan goes even if its entry count
      // has changed since the question was asked.
      finish(*props, drop_plan_from_strip(props->root, id, true));
    });
    body.child(action_row(std::move(cancel), std::move(archive)).child(std::move(drop)));
    strip.child(modal("Drop Plan?", close, std::move(body), "Plan-modal Plan-confirm-modal"));
  }
  return strip;
}

}  // namespace ui::plans
