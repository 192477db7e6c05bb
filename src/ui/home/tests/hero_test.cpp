/*
 * Checks the home screen's hero card, from counting recent completions to the text and buttons
 * shown, and the three-tile switcher. The model and title tests call plain functions. The card and
 * switcher tests mount the elements in a harness, read text by class name and record callbacks
 * from fired clicks. Expected results are mostly tables keyed by a numeric state.
 */
#include "ui/home/hero.hpp"

#include <gtest/gtest.h>

#include "home_harness.hpp"
#include "ui/home/plan_rail.hpp"

namespace {

using namespace ui::home;
using model::records::IssueStatus;

TEST(HeroModel, CountsIssuesClosedInTheWindow) {
  std::vector<model::records::WorkspaceIssue> issues(5);
  // The window includes its start: seven days before March 10 at noon is March 3 at noon, so this
  // issue counts and the one a second earlier does not. There is no upper bound and status is not
  // consulted, so the future, Backlog issue counts too, making 3. An unreadable "now" makes the
  // count 0.
  issues[0].closed_at = "2026-03-03T12:00:00Z";    // exactly seven days back
  issues[1].closed_at = " 2026-03-09T00:00:00Z ";  // trimmed
  issues[2].closed_at = "2026-04-01T00:00:00Z";    // future
  issues[2].status = IssueStatus::Backlog;
  issues[3].closed_at = "2026-03-03T11:59:59Z";  // just outside
  issues[4].closed_at = "soon";
  PlanRailModel plan;
  plan.total_count = 4;
  plan.shown_plan_id = "p";
  auto m = build_hero_state(issues, plan, "2026-03-10T12:00:00Z", 7);
  EXPECT_EQ(m, (HeroModel{3, 7, 4, false}));
  EXPECT_EQ(build_hero_state(issues, plan, "garbage", 7).completed_recently, 0u);
}

TEST(HeroTexts, TitleAndGuidanceByState) {
  // Only state 0 has several titles, chosen by the task total and the flag after it. The other
  // states are given an empty model because their titles follow from the state alone.
  struct Case {
    std::uint8_t state;
    HeroModel model;
    std::string title;
  } cases[] = {
      {0, {0, 7, 0, true}, "Start with your idea"},   {0, {0, 7, 3, true}, "Your next step"},
      {0, {0, 7, 3, false}, "Exploring a plan"},      {1, {}, "Work in progress"},
      {2, {}, "Checking"},                            {3, {}, "Saving updates"},
      {4, {}, "Work is waiting"},                     {5, {}, "Ready to hand over"},
      {6, {}, "Needs your attention"},
  };
  for (const auto& c : cases) EXPECT_EQ(hero_texts(c.state, c.model).title, c.title);
  EXPECT_NE(hero_texts(0, {0, 7, 3, false}).guidance.find("project\xe2\x80\x99s"), std::string::npos);
}

TEST(HeroCard, TheTaskShownByState) {
  // State 0 offers the next task, labelled by the model's flag, and falls back to the id when
  // there is no title. State 6 shows the focus task instead. State 5 shows neither, though both
  // are given, and offers the plan. With no tasks in the plan and none named, the start block
  // appears.
  struct Case {
    HeroProps props;
    std::optional<std::string> label;  // none: no task block
    std::string name;
    bool plan_button;
    bool start_block;
  } cases[] = {
      {{{0, 7, 2, true}, "N-1", std::nullopt, "F-1", "Focus", 0}, "NEXT IN YOUR PLAN", "N-1", false, false},
      {{{0, 7, 2, false}, "N-1", "Next", "F-1", "Focus", 0}, "NEXT IN THIS PREVIEW", "Next", false, false},
      {{{0, 7, 2, true}, "N-1", "Next", "F-1", "Focus", 6}, "TASK IN FOCUS", "Focus", false, false},
      {{{0, 7, 2, true}, "N-1", "Next", "F-1", "Focus", 5}, std::nullopt, "", true, false},
      {{{0, 7, 2, true}, "N-1", "Next", "F-1", std::nullopt, 3}, std::nullopt, "", true, false},
      {{{0, 7, 0, true}, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 3}, std::nullopt, "", false, true},
      {{{0, 7, 0, true}, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0}, std::nullopt, "", false, true},
  };
  for (const auto& c : cases) {
    home_test::Host h;
    std::vector<std::string> opened;
    int plans = 0;
    h.mount([&] { return hero(c.props, [&](const std::string& id) { opened.push_back(id); }, [&] { ++plans; }); });
    if (c.label) {
      EXPECT_EQ(h.text("beginner-task-label"), *c.label);
      EXPECT_EQ(h.text("beginner-task-name"), c.name);
      // The task block and the plan link share this class, so which callback fires tells them
      // apart.
      h.click("beginner-open");
      ASSERT_EQ(opened.size(), 1u);
    } else {
      EXPECT_TRUE(h.all("beginner-task").empty());
    }
    EXPECT_EQ(!h.all("beginner-start").empty(), c.start_block) << h.text("beginner-title");
    if (c.plan_button) {
      EXPECT_EQ(h.text("beginner-open"), "View your plan \xe2\x86\x92");
      h.click("beginner-open");
      EXPECT_EQ(plans, 1);
    }
    EXPECT_EQ(h.text("hero-label"), "ONE STEP AT A TIME");
  }
  home_test::Host h;
  h.mount([&] { return hero({{1, 7, 0, true}, {}, {}, {}, {}, 0}, [](const std::string&) {}, [] {}); });
  // The two texts run together because they are joined without a separator.
  EXPECT_EQ(h.text("beginner-record"), "1 tasks completed in 7 daysAll plans");
}

TEST(RailSwitcher, TilesValuesAndSelection) {
  home_test::Host h;
  std::vector<int> picked;
  std::uint8_t selected = 2;
  // The handler records picks but leaves selected at 2, so the picks show that clicking the tile
  // already selected still reports it, twice here.
  h.mount([&] {
    return rail_switcher(selected, std::nullopt, "pending", 0, [&](std::uint8_t v) { picked.push_back(v); });
  });
  auto tiles = h.all("hero-tile");
  ASSERT_EQ(tiles.size(), 3u);
  EXPECT_EQ(h.cls_of(*tiles[0]), "hero-tile");
  EXPECT_EQ(h.cls_of(*tiles[2]), "hero-tile on");
  EXPECT_EQ(*tiles[1]->find_attr("title"), "Show sync activity");
  // A missing plan value is drawn as a dash, whereas the people count of 0 is a real value and
  // shown as such.
  EXPECT_EQ(ui::view::text_content(*tiles[0]), "Your plan\xe2\x80\x94");
  EXPECT_EQ(ui::view::text_content(*tiles[1]), "Backuppending");
  EXPECT_EQ(ui::view::text_content(*tiles[2]), "0People");
  h.fire(*tiles[2], "click");
  h.fire(*h.all("hero-tile")[2], "click");
  h.fire(*h.all("hero-tile")[0], "click");
  EXPECT_EQ(picked, (std::vector<int>{2, 2, 0}));
}

}  // namespace
