/*
 * Builds and draws a strip of plan cards that shows at most kPlanRailSlots at a time, with a plan
 * picker above it. fill_plan_cards turns rows into ordered cards and counts, and plan_rail draws
 * the slice that begins at window_start. Wheel events go through plan_rail_wheel to
 * step_plan_rail, which moves the window by one card and records which slot to mark. Rendering and
 * handlers share one PlanRailState, and window_start is clamped wherever it is used, because the
 * number of cards may have changed since it was set.
 */
#include "ui/home/plan_rail.hpp"

#include <algorithm>

#include "ui/view/host.hpp"

namespace ui::home {

using model::records::IssueStatus;
using view::el;
using view::Event;

namespace {

// Indexed by PlanNodeState, so the order must match the enum.
constexpr std::string_view kNodeClasses[] = {"pnode done", "pnode retired", "pnode active",
                                             "pnode open", "pnode blocked", "pnode unknown"};

// Retired counts as finished for the order of cards and the choice of focus, though not in
// done_count.
bool finished(PlanNodeState s) { return s == PlanNodeState::Done || s == PlanNodeState::Retired; }

}  // namespace

std::string_view plan_node_class(PlanNodeState state) { return kNodeClasses[unsigned(state)]; }

// Rebuilds cards and counts from nothing, so it can be called again on the same model.
void fill_plan_cards(PlanRailModel& model, const std::vector<PlanRailRow>& rows) {
  model.cards.clear();
  for (const auto& row : rows) {
    PlanNodeState state;
    if (!row.project_loaded) {
      // Nothing here says whether that issue is open, active or done.
      state = PlanNodeState::Unknown;
    } else if (!row.status) {
      // The project is loaded but has no status for this issue, so the row gets no card and enters
      // no count.
      continue;
    } else if (row.state == PlanExecState::Blocked) {
      // Tested before the issue's own status, so an active issue that is blocked shows as blocked.
      state = PlanNodeState::Blocked;
    } else if (row.state == PlanExecState::Landed) {
      // A declined issue can also be in the landed state; it is kept apart so that it does not
      // raise the done count.
      state = *row.status == IssueStatus::Declined ? PlanNodeState::Retired : PlanNodeState::Done;
    } else if (row.state == PlanExecState::Missing) {
      state = PlanNodeState::Unknown;
    } else {
      state = *row.status == IssueStatus::Active ? PlanNodeState::Active : PlanNodeState::Open;
    }
    model.cards.push_back({row.issue_id, state});
  }
  // Moves finished cards to the front and otherwise keeps the plan's order: open A, done B, active
  // C, done D becomes B, D, A, C.
  std::stable_sort(model.cards.begin(), model.cards.end(), [](const PlanRailCard& a, const PlanRailCard& b) {
    return finished(a.state) && !finished(b.state);
  });
  model.done_count = model.active_count = model.blocked_count = model.to_go_count = 0;
  for (const auto& c : model.cards) {
    if (c.state == PlanNodeState::Done) ++model.done_count;
    if (c.state == PlanNodeState::Active) ++model.active_count;
    if (c.state == PlanNodeState::Blocked) ++model.blocked_count;
    if (c.state == PlanNodeState::Open) ++model.to_go_count;
  }
  // Retired and Unknown cards are in the strip but in no count. Two done, one open and one retired
  // card therefore read "2/3 done".
  model.total_count = model.done_count + model.active_count + model.blocked_count + model.to_go_count;
}

// The last start that still fills the window. The comparison guards the unsigned subtraction,
// which would wrap for a short list.
std::size_t plan_max_start(std::size_t cards) { return cards > kPlanRailSlots ? cards - kPlanRailSlots : 0; }

// The focus is the first active card, else the first unfinished one, else the last card. The
// window starts three cards earlier to leave some context in view: focus 7 asks for start 4 and
// focus 2 for start 0, and the result is then limited to the last full window.
std::size_t plan_initial_start(const std::vector<PlanRailCard>& cards) {
  const std::size_t n = cards.size();
  std::optional<std::size_t> focus;
  for (std::size_t i = 0; i < n && !focus; ++i)
    if (cards[i].state == PlanNodeState::Active) focus = i;
  for (std::size_t i = 0; i < n && !focus; ++i)
    if (!finished(cards[i].state)) focus = i;
  const std::size_t f = focus.value_or(n == 0 ? 0 : n - 1);
  return std::min(plan_max_start(n), f < 3 ? 0 : f - 3);
}

PlanRailState make_plan_rail_state(const std::vector<PlanRailCard>& cards) {
  PlanRailState state;
  // The window is placed here and `placed` is then marked, so plan_rail does not place it a second
  // time.
  state.window_start.set(plan_initial_start(cards));
  *state.placed = true;
  return state;
}

// Moves the window by one card, or changes nothing at either end. `s` can be const because its
// members act as handles: set changes the shared value behind them.
void step_plan_rail(const PlanRailState& s, int direction, std::size_t max_start, std::size_t visible,
                    std::chrono::steady_clock::time_point now) {
  const std::size_t start = s.window_start.peek();
  // After the list has shrunk, the stored start can lie past the end. A step back then counts from
  // the clamped place: start 9 with a maximum of 5 goes to 4.
  const std::size_t cur = std::min(start, max_start);
  std::size_t next;
  if (direction > 0) {
    if (start >= max_start) return;
    next = cur + 1;
  } else {
    if (cur == 0) return;
    next = cur - 1;
  }
  std::uint8_t speed = 1;
  if (const auto& last = s.last_step_at.peek()) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - *last).count();
    // Quick steps get a higher number, which plan_rail puts in the class name: 80 ms after the
    // last step gives 3, 200 ms gives 2, and 240 ms or more gives 1.
    speed = ms < 90 ? 3 : ms < 240 ? 2 : 1;
  }
  // These values describe one step and are written as a group, so that a drawing does not combine
  // the new window with the old slot.
  view::batch([&] {
    s.window_start.set(next);
    s.last_step_at.set(now);
    s.pop_speed.set(speed);
    // Marks the card that has just come into view: the last visible slot when going forward, slot
    // 0 when going back.
    s.pop_slot.set(direction > 0 ? (visible == 0 ? 0 : visible - 1) : 0);
    // Changes on each step, so the marked node gets a new key even when the same slot is marked
    // twice in a row.
    s.pop_generation.set(s.pop_generation.peek() + 1);
  });
}

// The result says whether the strip can scroll at all, not whether it moved: it is true at the
// ends too, and while the distance is still adding up.
bool plan_rail_wheel(const PlanRailState& s, std::size_t n, double dx, double dy,
                     std::chrono::steady_clock::time_point now) {
  if (n <= kPlanRailSlots) return false;
  const std::size_t max_start = plan_max_start(n);
  const std::size_t start = std::min(s.window_start.peek(), max_start);
  const std::size_t visible = std::min(n, start + kPlanRailSlots) - start;
  // The larger axis wins, so a vertical wheel moves this horizontal strip as well.
  const double d = std::abs(dx) > std::abs(dy) ? dx : dy;
  const double sum = s.wheel_accumulator.peek() + d;
  // Small movements add up until they reach 120: deltas of 50, 50 and 30 make one step at the
  // third event. The excess is dropped, so one event moves the window by at most one card.
  if (sum >= 120) {
    s.wheel_accumulator.set(0);
    step_plan_rail(s, +1, max_start, visible, now);
  } else if (sum <= -120) {
    s.wheel_accumulator.set(0);
    step_plan_rail(s, -1, max_start, visible, now);
  } else {
    s.wheel_accumulator.set(sum);
  }
  return true;
}

view::Element plan_rail(const PlanRailModel& m, const PlanRailState& s, const PlanRailHandlers& h) {
  auto panel = el("div").cls("panel");
  auto head = el("div").cls("phead");
  head.child(el("span").cls("lbl").text("Plan"));
  head.child(el("span").cls("meta").text(std::to_string(m.done_count) + "/" + std::to_string(m.total_count) + " done"));
  head.child(el("span").cls("grow"));
  if (m.shown_plan_id != m.active_plan_id) {
    auto activate = el("button").cls("planactivate").text("Set active");
    view::on(activate, "click", [h, id = m.shown_plan_id](const Event&) { h.on_set_active(id); });
    head.child(std::move(activate));
  }
  auto wrap = el("div").cls("planpickwrap");
  auto pick = el("button").cls("planpick");
  pick.child(el("span").text(m.plan_name));
  pick.child(el("span").cls("car").text("\xe2\x96\xbe"));
  auto menu_open = s.menu_open;
  view::on(pick, "click", [menu_open](const Event&) { menu_open.set(!menu_open.peek()); });
  wrap.child(std::move(pick));
  if (s.menu_open.get()) {
    // A click on the scrim closes the menu without choosing a plan.
    auto scrim = el("div").cls("menu-scrim");
    view::on(scrim, "click", [menu_open](const Event&) { menu_open.set(false); });
    wrap.child(std::move(scrim));
    auto menu = el("div").cls("planmenu");
    for (const auto& option : m.plan_options) {
      // Being shown takes precedence over being complete. The active mark below is separate, since
      // the active plan need not be the one shown.
      const char* cls = option.plan_id == m.shown_plan_id ? "planopt on" : option.complete ? "planopt complete" : "planopt";
      auto b = el("button").cls(cls);
      b.child(el("span").cls("planopt-name").text(option.name));
      if (option.plan_id == m.active_plan_id) b.child(el("span").cls("planopt-active").text(" \xe2\x97\x8f active"));
      view::on(b, "click", [h, menu_open, id = option.plan_id](const Event&) {
        h.on_select_plan(id);
        menu_open.set(false);
      });
      menu.child(std::move(b));
    }
    wrap.child(std::move(menu));
  }
  head.child(std::move(wrap));
  panel.child(std::move(head));

  // Places the window once for a state that was not placed beforehand; later calls leave the
  // user's position alone. It must come before window_start is read below, so that the first
  // drawing already starts near the focus card.
  if (!*s.placed) {
    *s.placed = true;
    view::untrack([&] { s.window_start.set(plan_initial_start(m.cards)); });
  }
  const std::size_t n = m.cards.size();
  const std::size_t max_start = plan_max_start(n);
  const std::size_t start = std::min(s.window_start.get(), max_start);
  const std::size_t end = std::min(n, start + kPlanRailSlots);
  const auto pop = s.pop_slot.get();
  const auto speed = s.pop_speed.get();
  const auto generation = s.pop_generation.get();
  auto track = el("div").cls("plantrack");
  for (std::size_t i = 0; start + i < end; ++i) {
    const auto& card = m.cards[start + i];
    std::string cls(plan_node_class(card.state));
    const bool popped = pop && *pop == i;
    if (popped) cls += " pop-" + std::to_string(speed);
    // Keys follow the slot, not the issue, so nodes stay put while the window moves over the
    // cards. The marked node also carries the generation: "s4-7" becomes "s4-8" on the next step,
    // so it counts as a new node and its effect can start again.
    auto node = el("div").cls(std::move(cls)).key("s" + std::to_string(i) + "-" + std::to_string(popped ? generation : 0));
    node.attr("title", card.issue_id);
    node.child(el("span").cls("pdot"));
    node.child(el("span").cls("plabel").text(card.issue_id));
    view::on(node, "click", [h, id = card.issue_id](const Event&) { h.on_open_issue(id); });
    track.child(std::move(node));
  }
  auto trackwrap = el("div").cls("trackwrap");
  // A strip that fits completely gets no wheel handler, which leaves the wheel to the page.
  if (n > kPlanRailSlots) {
    // The page prevents the wheel's default action only where this is set.
    trackwrap.attr("data-prevent-wheel", "1");
    view::on(trackwrap, "wheel", [s, n](const Event& e) {
      (void)plan_rail_wheel(s, n, e.delta_x, e.delta_y, std::chrono::steady_clock::now());
    });
  }
  trackwrap.child(std::move(track));
  panel.child(std::move(trackwrap));
  auto count = [](const char* cls, std::size_t value, const char* word) {
    return el("div").cls(cls).child(el("span").cls("d")).child(el("b").text(std::to_string(value))).text(word);
  };
  panel.child(el("div")
                  .cls("plancount")
                  .child(count("pc done", m.done_count, " done"))
                  .child(count("pc active", m.active_count, " active"))
                  .child(count("pc blocked", m.blocked_count, " blocked"))
                  .child(count("pc togo", m.to_go_count, " to go")));
  return panel;
}

}  // namespace ui::home
