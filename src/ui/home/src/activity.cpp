/*
 * Turns a flat list of durability events into finished display strings and draws them as a panel.
 * activity_cycles cuts the list into runs of one cycle id, folds a step's later state over its
 * started row, and gives each row its tone, glyph, label, detail and age. activity_rail only lays
 * those strings out and does no time arithmetic, so the ages it shows stand still until the cycles
 * are built again with a newer `now`. No state is kept between calls.
 */
#include "ui/home/activity.hpp"

#include <chrono>

#include "core/text.hpp"
#include "core/time.hpp"
#include "ui/view/host.hpp"

namespace ui::home {

using git::DurabilityState;
using view::el;
using view::Event;

namespace {

// Indexed by the numeric value of DurabilityState, like kGlyphs and the columns of kLabels, so all
// three must follow the enum's order. The word also ends the row's "actrow-" style class.
constexpr std::string_view kTones[] = {"run", "ok", "skip", "held", "fail"};
constexpr std::string_view kGlyphs[] = {"\xe2\x9f\xb3", "\xe2\x9c\x93", "\xe2\x80\x93", "\xe2\x96\xa0",
                                        "\xe2\x9c\x95"};
// Rows follow the numeric value of DurabilityStep, columns that of DurabilityState.
constexpr std::string_view kLabels[4][5] = {
    {"Checking the remote", "Checked the remote", "Remote check skipped", "Remote check held",
     "Couldn't reach the remote"},
    {"Updating project files", "Project files updated", "Project files already current",
     "Project files held for safety", "Project files update failed"},
    {"Updating issue records", "Issue records updated", "Issue records already current",
     "Issue records held for safety", "Issue records update failed"},
    {"Backing up to the remote", "Backed up to the remote", "Nothing new to back up", "Backup held for safety",
     "Backup failed"}};

std::string short_sha(const std::string& sha) { return sha.size() > 7 ? sha.substr(0, 7) : sha; }

}  // namespace

// Units round down: 59 s is "now", 119 s is "1m", 7199 s is "1h" and 86400 s is "1d".
std::string compact_elapsed(std::string_view from, std::string_view to) {
  auto a = core::parse_rfc3339(core::trim(from));
  auto b = core::parse_rfc3339(core::trim(to));
  if (!a || !b) return {};
  auto s = std::chrono::duration_cast<std::chrono::seconds>(*b - *a).count();
  if (s < 0) s = 0;
  if (s < 60) return "now";
  if (s < 3600) return std::to_string(s / 60) + "m";
  if (s < 86400) return std::to_string(s / 3600) + "h";
  return std::to_string(s / 86400) + "d";
}

std::string_view activity_label(git::DurabilityStep step, DurabilityState state) {
  return kLabels[unsigned(step)][unsigned(state)];
}

// Joins ref, movement and free text, leaving out what is absent: ref main from 1111111aaa to
// 2222222bbb with detail "ok" gives "main 1111111 → 2222222 · ok". Equality is tested on the full
// ids, so two commits that share seven characters still show an arrow.
std::string activity_detail(const git::DurabilityEvent& e) {
  std::string movement;
  if (e.from_sha && e.to_sha)
    movement = *e.from_sha == *e.to_sha ? "at " + short_sha(*e.from_sha)
                                        : short_sha(*e.from_sha) + " \xe2\x86\x92 " + short_sha(*e.to_sha);
  else if (e.to_sha)
    movement = "\xe2\x86\x92 " + short_sha(*e.to_sha);
  else if (e.from_sha)
    movement = "from " + short_sha(*e.from_sha);
  std::vector<std::string> parts;
  if (e.ref_name)
    parts.push_back(movement.empty() ? *e.ref_name : *e.ref_name + " " + movement);
  else if (!movement.empty())
    parts.push_back(movement);
  if (e.detail && !e.detail->empty()) parts.push_back(*e.detail);
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : " \xc2\xb7 ") + p;
  return out;
}

std::vector<ActivityCycle> activity_cycles(const std::vector<git::DurabilityEvent>& events, std::string_view now) {
  // Only neighbouring events join: ids 4, 4, 5, 4 give [0,2), [2,3) and [3,4), so an id that comes
  // back later starts a cycle of its own.
  std::vector<std::pair<std::size_t, std::size_t>> groups;  // [begin, end)
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (groups.empty() || events[groups.back().first].cycle_id != events[i].cycle_id)
      groups.push_back({i, i + 1});
    else
      groups.back().second = i + 1;
  }
  std::vector<ActivityCycle> out;
  out.reserve(groups.size());
  // Newest first relies on `events` being in oldest-first order. Only the runs are reversed; rows
  // inside a run keep their order.
  for (auto g = groups.rbegin(); g != groups.rend(); ++g) {
    // Points into `events`, which outlives this list; the strings are built below before it goes.
    std::vector<const git::DurabilityEvent*> rows;
    for (std::size_t i = g->first; i < g->second; ++i) {
      const auto& e = events[i];
      bool replaced = false;
      // A later state takes over the slot of the first row of its step that is still Started, so
      // the row keeps its place. With no such row, it is appended.
      if (e.state != DurabilityState::Started)
        for (auto*& row : rows)
          if (row->step == e.step && row->state == DurabilityState::Started) {
            row = &e;
            replaced = true;
            break;
          }
      if (!replaced) rows.push_back(&e);
    }
    ActivityCycle cycle;
    cycle.cycle_id = events[g->first].cycle_id;
    // A run holds at least one event, so front() exists. If its first row was replaced, the age
    // counts from the replacing event.
    cycle.when = compact_elapsed(rows.front()->at, now);
    for (const auto* e : rows)
      cycle.rows.push_back({std::string(kTones[unsigned(e->state)]), std::string(kGlyphs[unsigned(e->state)]),
                            std::string(activity_label(e->step, e->state)), activity_detail(*e),
                            compact_elapsed(e->at, now)});
    out.push_back(std::move(cycle));
  }
  return out;
}

view::Element activity_rail(const std::vector<ActivityCycle>& cycles, bool updating,
                            const std::function<void()>& on_update) {
  auto panel = el("div").cls("railpanel actpanel");
  auto head = el("div").cls("railpanel-h").child(el("span").text("Activity"));
  auto button = el("button")
                    .cls("railpanel-manage")
                    .attr("title",
                          "Update this project \xe2\x80\x94 bring in changes from other computers and publish yours")
                    .text(updating ? "Updating project\xe2\x80\xa6" : "\xe2\x9f\xb3 Update project");
  if (updating) button.attr("disabled", "");
  // Captures a copy of the callback, since the handler runs after this call has returned.
  view::on(button, "click", [on_update](const Event&) { on_update(); });
  head.child(std::move(button));
  panel.child(std::move(head));
  if (cycles.empty())
    panel.child(el("div").cls("railpanel-empty").text("No project updates recorded on this computer yet."));
  for (const auto& cycle : cycles) {
    const std::string id = std::to_string(cycle.cycle_id);
    auto c = el("div").cls("actcycle").key(id);
    c.child(el("div")
                .cls("actcycle-h")
                .child(el("span").cls("actcycle-title").text("Update"))
                .child(el("span").cls("actcycle-when").text(cycle.when)));
    for (std::size_t i = 0; i < cycle.rows.size(); ++i) {
      const auto& row = cycle.rows[i];
      // The index works as a key because a finishing step keeps its row's position.
      auto r = el("div").cls("actrow").key(id + "-" + std::to_string(i));
      r.child(el("span").cls("actrow-glyph actrow-" + row.tone).text(row.glyph));
      auto main = el("div").cls("actrow-main").child(el("div").cls("actrow-label").text(row.label));
      if (!row.detail.empty()) main.child(el("div").cls("actrow-detail").text(row.detail));
      r.child(std::move(main));
      r.child(el("span").cls("actrow-when").text(row.when));
      c.child(std::move(r));
    }
    panel.child(std::move(c));
  }
  return panel;
}

}  // namespace ui::home
