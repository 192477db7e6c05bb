/*
 * Checks the plan rail from its data upwards: rows become cards and counts, a seven-card window is
 * placed on them, wheel travel moves that window, and the mounted view shows the result. The model
 * and step functions are called without a view, on a state whose signals are read with peek, and
 * time is passed in as an argument, so speeds need no waiting. The view test then joins the parts,
 * with handlers that log the ids they are given.
 */
#include "ui/home/plan_rail.hpp"

#include <gtest/gtest.h>

#include "home_harness.hpp"

namespace {

using namespace ui::home;
using model::records::IssueStatus;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::vector<PlanRailCard> cards_of(std::initializer_list<PlanNodeState> states) {
  std::vector<PlanRailCard> out;
  for (auto s : states) out.push_back({"I-" + std::to_string(out.size()), s});
  return out;
}
// Cards before first_open are done and the rest open, so first_open equal to n gives a finished
// plan.
std::vector<PlanRailCard> many(std::size_t n, std::size_t first_open) {
  std::vector<PlanRailCard> out;
  for (std::size_t i = 0; i < n; ++i)
    out.push_back({"I-" + std::to_string(i), i < first_open ? PlanNodeState::Done : PlanNodeState::Open});
  return out;
}

TEST(PlanRailModel, CardsFromRowsAndTheirCounts) {
  PlanRailModel m;
  std::vector<PlanRailRow> rows = {
      {"OPEN-1", IssueStatus::Backlog, PlanExecState::Ready, true},
      {"ACT-1", IssueStatus::Active, PlanExecState::Open, true},
      {"GONE-1", std::nullopt, PlanExecState::Missing, true},  // a local entry whose issue is gone: dropped
      {"BLK-1", IssueStatus::Backlog, PlanExecState::Blocked, true},
      {"RET-1", IssueStatus::Declined, PlanExecState::Landed, true},
      {"DONE-1", IssueStatus::Done, PlanExecState::Landed, true},
      // A linked project whose store is not loaded: its state is not known
      // here, so it is never shown as open or active.
      {"FAR-1", std::nullopt, PlanExecState::Missing, false},
      {"FAR-2", IssueStatus::Active, PlanExecState::Open, false},
  };
  // Landed rows, declined or done, come first, and the rest keep their given order behind them;
  // GONE-1 gets no card.
  fill_plan_cards(m, rows);
  std::vector<PlanRailCard> expected = {{"RET-1", PlanNodeState::Retired}, {"DONE-1", PlanNodeState::Done},
                                        {"OPEN-1", PlanNodeState::Open},   {"ACT-1", PlanNodeState::Active},
                                        {"BLK-1", PlanNodeState::Blocked}, {"FAR-1", PlanNodeState::Unknown},
                                        {"FAR-2", PlanNodeState::Unknown}};
  EXPECT_EQ(m.cards, expected);
  // Retired and unknown cards stay out of the counts, so seven cards give a total of 1 + 1 + 1 + 1
  // = 4.
  EXPECT_EQ((std::array{m.done_count, m.active_count, m.blocked_count, m.to_go_count, m.total_count}),
            (std::array<std::size_t, 5>{1, 1, 1, 1, 4}));
  EXPECT_EQ(plan_node_class(PlanNodeState::Unknown), "pnode unknown");
  EXPECT_EQ(plan_node_class(PlanNodeState::Retired), "pnode retired");
}

TEST(PlanRailWindow, TheFirstStartFollowsTheFocus) {
  using S = PlanNodeState;
  // The focus is the active card, else the first open one, and the window starts three before it,
  // kept between 0 and n - 7. For many(8, 5) that is 5 - 3 = 2, cut to 1. In the last case the
  // active card at 5 wins over the open one at 1: 5 - 3 = 2. With nothing open the window sits at
  // the end, 20 - 7 = 13.
  struct Case {
    std::vector<PlanRailCard> cards;
    std::size_t start;
  } cases[] = {
      {{}, 0},
      {cards_of({S::Done, S::Done, S::Active, S::Open, S::Open, S::Open, S::Open, S::Open, S::Open, S::Open}), 0},
      {many(20, 15), 12},
      {many(20, 20), 13},
      {many(8, 5), 1},
      {cards_of({S::Done, S::Open, S::Open, S::Open, S::Open, S::Active, S::Open, S::Open, S::Open}), 2},
  };
  for (const auto& c : cases) EXPECT_EQ(plan_initial_start(c.cards), c.start) << c.cards.size();
  EXPECT_EQ(plan_max_start(7), 0u);
  EXPECT_EQ(plan_max_start(8), 1u);
}

TEST(PlanRailWheel, AccumulatesToOneStepPerEventWithinTheTrack) {
  const auto t0 = Clock::now();
  // A step takes 120 of travel, and an event makes one step at most: 250 gives one step and the
  // rest is thrown away. The axis with the larger move counts, y on a tie, so (80, -80) leaves
  // -80. Travel against either end is cleared but still taken, while seven cards, which all fit,
  // take nothing.
  struct Case {
    std::size_t n;
    std::vector<std::pair<double, double>> deltas;  // (x, y) per event
    std::size_t start;
    double accumulator;
    bool taken;
  } cases[] = {
      {7, {{0, 500}}, 0, 0, false},
      {20, {{0, 60}, {0, 60}}, 1, 0, true},
      {20, {{0, 250}}, 1, 0, true},
      {20, {{0, -119}, {0, 119}}, 0, 0, true},
      {20, {{150, 40}}, 1, 0, true},
      {20, {{80, -80}}, 0, -80, true},
      {8, {{0, 120}, {0, 120}, {0, 120}}, 1, 0, true},
      {20, {{0, -130}}, 0, 0, true},
  };
  for (const auto& c : cases) {
    PlanRailState s;
    bool taken = true;
    for (auto [x, y] : c.deltas) taken = plan_rail_wheel(s, c.n, x, y, t0);
    EXPECT_EQ(taken, c.taken) << c.n;
    EXPECT_EQ(s.window_start.peek(), c.start) << c.n << " " << c.deltas.size();
    EXPECT_EQ(s.wheel_accumulator.peek(), c.accumulator) << c.n;
  }
  // Stepping back at the start clears the travel but records no pop.
  PlanRailState s;
  plan_rail_wheel(s, 20, 0, -200, t0);
  EXPECT_EQ(s.pop_generation.peek(), 0u);
  EXPECT_EQ(s.pop_slot.peek(), std::nullopt);
}

TEST(PlanRailStep, ThePopIsHarderTheFasterTheWheelTurns) {
  const auto t0 = Clock::now();
  struct Case {
    std::chrono::milliseconds gap;
    std::uint8_t speed;
  } cases[] = {{50ms, 3}, {150ms, 2}, {300ms, 1}};
  for (const auto& c : cases) {
    PlanRailState s;
    // The gap is measured from the step before, so a first step has speed 1.
    step_plan_rail(s, +1, 13, 7, t0);
    EXPECT_EQ(s.pop_speed.peek(), 1);
    step_plan_rail(s, +1, 13, 7, t0 + c.gap);
    EXPECT_EQ(s.pop_speed.peek(), c.speed) << c.gap.count();
    // A forward step brings in the last of the seven slots, a backward one the first, and that
    // slot gets the pop.
    EXPECT_EQ(s.pop_slot.peek(), 6u);
    EXPECT_EQ(s.pop_generation.peek(), 2u);
  }
  PlanRailState back;
  back.window_start.set(5);
  step_plan_rail(back, -1, 13, 7, t0);
  EXPECT_EQ(back.window_start.peek(), 4u);
  EXPECT_EQ(back.pop_slot.peek(), 0u);
}

TEST(PlanRailView, NodesKeysPickerAndCounts) {
  home_test::Host h;
  PlanRailModel m;
  m.cards = many(12, 3);
  m.cards[3].state = PlanNodeState::Active;
  m.plan_name = "Alpha";
  m.shown_plan_id = "plan-a-1";
  m.active_plan_id = "";
  m.plan_options = {{"", "Default", true}, {"plan-a-1", "Alpha", true}, {"plan-b-2", "Beta", true}, {"plan-c-3", "Gamma", false}};
  m.done_count = 3;
  m.active_count = 1;
  m.to_go_count = 8;
  m.total_count = 12;
  auto state = make_plan_rail_state(m.cards);
  std::vector<std::string> calls;
  PlanRailHandlers handlers{[&](const std::string& id) { calls.push_back("view " + id); },
                            [&](const std::string& id) { calls.push_back("activate " + id); },
                            [&](const std::string& id) { calls.push_back("open " + id); }};
  h.mount([&] { return plan_rail(m, state, handlers); });
  EXPECT_EQ(h.text("meta"), "3/12 done");
  EXPECT_EQ(h.text("plancount"), "3 done1 active0 blocked8 to go");
  auto nodes = h.all("pnode");
  ASSERT_EQ(nodes.size(), 7u);
  EXPECT_EQ(ui::view::text_content(*nodes[0]), "I-0");
  EXPECT_EQ(h.cls_of(*nodes[3]), "pnode active");
  EXPECT_TRUE(h.one("trackwrap").find_attr("data-prevent-wheel"));
  ui::view::Event wheel;
  wheel.delta_y = 120;
  h.fire(h.one("trackwrap"), "wheel", wheel);
  nodes = h.all("pnode");
  std::vector<std::string> keys;
  for (const auto* n : nodes) keys.push_back(*n->find_attr("data-key"));
  // A key joins the slot and its pop generation. Only slot 6 took part in the pop and carries a 1,
  // so it counts as a new node while the other six are kept.
  EXPECT_EQ(keys, (std::vector<std::string>{"s0-0", "s1-0", "s2-0", "s3-0", "s4-0", "s5-0", "s6-1"}));
  EXPECT_EQ(h.cls_of(*nodes[6]), "pnode open pop-1");
  EXPECT_EQ(h.cls_of(*nodes[5]), "pnode open");
  EXPECT_EQ(ui::view::text_content(*nodes[0]), "I-1");
  // The window now starts at 1, so the third node is card 3.
  h.fire(*nodes[2], "click");
  EXPECT_EQ(calls.back(), "open I-3");

  h.click("planactivate");
  EXPECT_EQ(calls.back(), "activate plan-a-1");
  EXPECT_TRUE(h.all("planmenu").empty());
  h.click("planpick");
  auto options = h.all("planopt");
  ASSERT_EQ(options.size(), 4u);
  // A true flag gives complete, but the shown plan gets on instead. The active mark follows
  // active_plan_id, here the empty id of Default.
  EXPECT_EQ(h.cls_of(*options[0]), "planopt complete");
  EXPECT_EQ(h.cls_of(*options[1]), "planopt on");
  EXPECT_EQ(h.cls_of(*options[3]), "planopt");
  EXPECT_EQ(ui::view::text_content(*options[0]), "Default \xe2\x97\x8f active");
  h.fire(*options[0], "click");
  EXPECT_EQ(calls.back(), "view ");
  EXPECT_TRUE(h.all("planmenu").empty());
  h.click("planpick");
  h.click("menu-scrim");
  EXPECT_TRUE(h.all("planmenu").empty());

  // A short plan leaves the wheel to the page, and an empty one shows no node.
  home_test::Host small;
  PlanRailModel none;
  PlanRailState fresh;
  small.mount([&] { return plan_rail(none, fresh, handlers); });
  EXPECT_TRUE(small.all("pnode").empty());
  EXPECT_EQ(small.text("meta"), "0/0 done");
  EXPECT_FALSE(small.one("trackwrap").find_attr("data-prevent-wheel"));
  EXPECT_FALSE(small.one("trackwrap").find_attr("data-on-wheel"));
  EXPECT_TRUE(small.all("planactivate").empty());
}

}  // namespace
