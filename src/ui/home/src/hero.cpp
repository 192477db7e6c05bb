/*
 * Builds the home page's lead card, which suggests what to do next, and a row of three tiles that
 * select a panel. build_hero_state reduces the issues and the plan rail's model to a few values,
 * hero_texts turns an activity state and those values into wording, and hero joins both with the
 * task ids from its props. Nothing is kept between calls, and clicks leave through the callbacks
 * passed in.
 */
#include "ui/home/hero.hpp"

#include <chrono>

#include "core/text.hpp"
#include "ui/home/plan_rail.hpp"
#include "ui/view/host.hpp"

namespace ui::home {

using view::el;
using view::Element;
using view::Event;

// Goes by closing time alone, whatever the status. The bound is inclusive, there is no upper
// bound, and an issue whose closing time is absent or unreadable is not counted.
std::uint64_t count_closed_since(const std::vector<model::records::WorkspaceIssue>& issues, core::Timestamp since) {
  std::uint64_t n = 0;
  for (const auto& issue : issues) {
    if (!issue.closed_at) continue;
    auto at = core::parse_rfc3339(core::trim(*issue.closed_at));
    if (at && *at >= since) ++n;
  }
  return n;
}

HeroModel build_hero_state(const std::vector<model::records::WorkspaceIssue>& issues, const PlanRailModel& plan,
                           std::string_view now, std::uint64_t window_days) {
  HeroModel m;
  m.plan_task_count = plan.total_count;
  // Chooses between the "Your next step" and "Exploring a plan" texts, and between the two labels
  // hero gives to a next task.
  m.viewing_active_plan = plan.shown_plan_id == plan.active_plan_id;
  m.window_days = window_days;
  auto at = core::parse_rfc3339(core::trim(now));
  // The plan values are set before this point, so they hold even if `now` cannot be read;
  // completed_recently then keeps the value HeroModel starts with.
  if (!at) return m;
  // A rolling window, not calendar days: with `now` at noon on the 10th and 7 days, it starts at
  // noon on the 3rd.
  m.completed_recently = count_closed_since(issues, *at - std::chrono::days(window_days));
  return m;
}

// The state arrives as a plain number and is cast to the enum. Only Calm looks at the model; the
// other states have fixed wording.
HeroTexts hero_texts(std::uint8_t state, const HeroModel& model) {
  switch (ActivityState(state)) {
    case ActivityState::Calm:
      // Tested before the active plan flag, so a plan without tasks gives the advice to start one,
      // whichever plan is shown.
      if (model.plan_task_count == 0)
        return {"Start with your idea", "Ask your connected coding agent to help you make a small plan."};
      if (model.viewing_active_plan)
        return {"Your next step",
                "Keep the conversation with your agent. Kavel keeps the plan and the record of your work here."};
      return {"Exploring a plan",
              "You are viewing another plan. Viewing it does not change the project\xe2\x80\x99s active plan."};
    case ActivityState::Active:
      return {"Work in progress", "Continue the conversation with your agent, or review the task in focus."};
    case ActivityState::Checking:
      return {"Checking", "A check is in progress. Its result will appear when it is recorded."};
    case ActivityState::Syncing:
      return {"Saving updates", "Kavel is sharing recorded updates. Open Backup below for the details."};
    case ActivityState::Waiting:
      return {"Work is waiting", "Open the task or Backup details to understand what is holding things up."};
    case ActivityState::Ready:
      return {"Ready to hand over",
              "Your agent is ready to hand over. Return to the conversation to review its response."};
    case ActivityState::Attention:
      return {"Needs your attention", "Open the current task to see what needs your decision."};
  }
  // Reached when the number matches no case above. The value 0 must stay a listed state, or this
  // call would never end.
  return hero_texts(0, model);
}

// The frame of the card is fixed and its middle part varies: a task with a button, else a button
// to the plan if it has tasks, else instructions for starting. The callbacks are copied into the
// click handlers, which run after this call has returned.
Element hero(const HeroProps& p, const std::function<void(const std::string&)>& on_open_task,
             const std::function<void()>& on_view_plan) {
  const auto texts = hero_texts(p.activity_state, p.model);
  auto card = el("section").cls("instr beginner-hero");
  card.child(el("div").cls("hero-label").text("ONE STEP AT A TIME"));
  card.child(el("h1").cls("beginner-title").text(texts.title));
  card.child(el("p").cls("beginner-guidance").text(texts.guidance));
  const auto state = ActivityState(p.activity_state);
  // `name` falls back to the id, so it holds a value whenever `id` does. The *name further down
  // relies on that.
  std::optional<std::string> id, name;
  bool focus = false;
  if (state == ActivityState::Calm) {
    id = p.next_task_id;
    name = p.next_task_title ? p.next_task_title : p.next_task_id;
  } else if (state != ActivityState::Syncing && state != ActivityState::Ready) {
    // These states speak of work in hand, so they use the focus task. Syncing and Ready leave `id`
    // empty and therefore show the plan button or the starting text, even when a focus task is
    // set.
    focus = true;
    id = p.focus_task_id;
    name = p.focus_task_title ? p.focus_task_title : p.focus_task_id;
  }
  if (id) {
    auto task = el("div").cls("beginner-task");
    // The label has to agree with where the id came from. Only a next task depends on which plan
    // is shown; a focus task is labelled the same in both cases.
    task.child(el("span").cls("beginner-task-label")
                   .text(focus                       ? "TASK IN FOCUS"
                         : p.model.viewing_active_plan ? "NEXT IN YOUR PLAN"
                                                       : "NEXT IN THIS PREVIEW"));
    task.child(el("p").cls("beginner-task-name").text(*name));
    auto open = el("button").cls("beginner-open").text("View task").child(el("span").text(" \xe2\x86\x92"));
    // Captures the id as a plain string, because the local optional is gone by the time of a
    // click.
    view::on(open, "click", [on_open_task, id = *id](const Event&) { on_open_task(id); });
    task.child(std::move(open));
    card.child(std::move(task));
  } else if (p.model.plan_task_count > 0) {
    // There are tasks but none to open directly, so the button leads to the plan as a whole.
    auto open = el("button").cls("beginner-open").text("View your plan \xe2\x86\x92");
    view::on(open, "click", [on_view_plan](const Event&) { on_view_plan(); });
    card.child(std::move(open));
  } else {
    card.child(el("div")
                   .cls("beginner-start")
                   .child(el("p").text("Start with an idea. Tell your connected coding agent:"))
                   .child(el("blockquote")
                              .text("Use Kavel to make a small plan for my project. Ask me what I want to create."))
                   .child(el("p").cls("beginner-hint").text("Your agent creates the tasks. You review the plan.")));
  }
  // Added in all states, so "All plans" can be reached even when the middle part shows only
  // instructions.
  auto record = el("div").cls("beginner-record");
  record.child(el("span").text(std::to_string(p.model.completed_recently) + " tasks completed in " +
                               std::to_string(p.model.window_days) + " days"));
  auto plans = el("button").cls("beginner-plan-link").text("All plans");
  view::on(plans, "click", [on_view_plan](const Event&) { on_view_plan(); });
  record.child(std::move(plans));
  card.child(std::move(record));
  return card;
}

namespace {

// Common frame for the tile icons, on a 24 by 24 grid. Strokes use currentColor, so an icon
// follows the text colour of its button; callers add the shapes as children.
Element icon() {
  return el("svg")
      .attr("viewBox", "0 0 24 24")
      .attr("fill", "none")
      .attr("stroke", "currentColor")
      .attr("stroke-width", "2")
      .attr("stroke-linecap", "round")
      .attr("stroke-linejoin", "round");
}
Element line(const char* x1, const char* y1, const char* x2, const char* y2) {
  return el("line").attr("x1", x1).attr("y1", y1).attr("x2", x2).attr("y2", y2);
}
Element path(const char* d) { return el("path").attr("d", d); }

}  // namespace

// Marks the tile whose panel number equals `selected`; a number other than 0, 1 or 2 marks none.
// The marking does not change on a click by itself: on_select must lead to a new call with the new
// number.
Element rail_switcher(std::uint8_t selected, const std::optional<std::string>& plan_label,
                      const std::string& backup_label, std::uint64_t people_count,
                      const std::function<void(std::uint8_t)>& on_select) {
  auto tiles = el("div").cls("hero-tiles");
  auto plan_icon = icon()
                       .child(el("rect").attr("x", "3").attr("y", "4").attr("width", "18").attr("height", "18").attr("rx", "2"))
                       .child(line("16", "2", "16", "6"))
                       .child(line("8", "2", "8", "6"))
                       .child(line("3", "10", "21", "10"))
                       .child(path("m9 16 2 2 4-4"));
  auto cloud = icon().child(path("M18 10h-1.26A8 8 0 1 0 9 20h9a5 5 0 0 0 0-10z"));
  auto people = icon()
                    .child(path("M17 21v-2a4 4 0 0 0-4-4H5a4 4 0 0 0-4 4v2"))
                    .child(el("circle").attr("cx", "9").attr("cy", "7").attr("r", "4"))
                    .child(path("M23 21v-2a4 4 0 0 0-3-3.87"))
                    .child(path("M16 3.13a4 4 0 0 1 0 7.75"));
  struct Tile {
    // Both compared with `selected` and handed to on_select, so it must agree with the caller's
    // numbering of panels.
    std::uint8_t panel;
    const char* title;
    const char* label;
    std::string value;
    Element icon;
  };
  // The icons are moved into the array, so the three locals must not be used after this. A missing
  // plan label is replaced by a placeholder.
  Tile list[] = {{0, "Show the plan", "Your plan", plan_label.value_or("\xe2\x80\x94"), std::move(plan_icon)},
                 {1, "Show sync activity", "Backup", backup_label, std::move(cloud)},
                 {2, "Show people", "People", std::to_string(people_count), std::move(people)}};
  // Taken by non-const reference so that the icon can be moved out of the tile.
  for (auto& t : list) {
    auto b = el("button").cls(selected == t.panel ? "hero-tile on" : "hero-tile").attr("title", t.title);
    view::on(b, "click", [on_select, panel = t.panel](const Event&) { on_select(panel); });
    b.child(el("span").cls("hero-chip").child(std::move(t.icon)));
    auto label = el("div").cls("hero-tile-label").text(t.label);
    auto value = el("div").cls("hero-tile-value").text(t.value);
    auto meta = el("div").cls("hero-meta");
    // People shows its number above or before the label, as in "3 People", while the other two
    // tiles put the label first.
    if (t.panel == 2)
      meta.child(std::move(value)).child(std::move(label));
    else
      meta.child(std::move(label)).child(std::move(value));
    b.child(std::move(meta));
    tiles.child(std::move(b));
  }
  return tiles;
}

}  // namespace ui::home
