/*
 * Checks the activity feed and the timeline built on it, from records to rendered rows. The model
 * tests turn issues, decisions, plans and versions into FeedItem lists through one helper with a
 * fixed clock, then compare order, wording and facts. The row tests mount hand-made items in a
 * harness, read classes and text, and fire clicks to see which callback runs. The timeline test
 * covers filtering on plain data first and then drives one mounted view through paging, search and
 * kind filter, so its later steps depend on the state left by earlier ones.
 */
#include "ui/home/feed.hpp"

#include <gtest/gtest.h>

#include "home_harness.hpp"
#include "model/services/issues/service_labels.hpp"
#include "ui/home/timeline.hpp"

namespace {

using namespace ui::home;
using model::records::IssueStatus;
using model::records::WorkspaceIssue;

// The age texts expected below are measured back from this instant, so moving it changes them.
constexpr std::string_view kNow = "2026-03-10T12:00:00Z";

WorkspaceIssue issue(std::string id, IssueStatus status, std::optional<std::string> recorded) {
  WorkspaceIssue i;
  i.id = std::move(id);
  i.title = "Title of " + i.id;
  i.status = status;
  i.recorded_at = std::move(recorded);
  return i;
}

// Lets a test name only the record lists it cares about. The limit argument is size_t(-1), the
// largest value of its type, and kNow replaces the real clock, so results do not depend on the day
// of the run.
std::vector<FeedItem> feed(const std::vector<WorkspaceIssue>& issues,
                           const std::vector<model::workspace::Decision>& decisions = {},
                           const std::vector<NamedPlanSummary>& plans = {},
                           const std::vector<model::records::VersionHistoryEntry>& versions = {}) {
  return build_activity_feed(issues, decisions, plans, versions, std::size_t(-1), kNow);
}

// The cases sit on both sides of each unit change, because ages round down: 59 seconds is still
// "now", 60 seconds is "1m", and 59 minutes 59 seconds is "59m". A time in the future also reads
// "now", blanks around the text are ignored, and text that is no time gives an empty string.
TEST(FeedAges, RelativeAgeAndElapsedBetween) {
  struct Case {
    std::string_view at;
    std::string age;
  } ages[] = {{"2026-03-10T11:59:01Z", "now"}, {"2026-03-10T11:59:00Z", "1m"}, {"2026-03-10T11:00:01Z", "59m"},
              {"2026-03-10T11:00:00Z", "1h"},  {"2026-03-09T12:00:01Z", "23h"}, {"2026-03-09T12:00:00Z", "1d"},
              {"2026-03-11T00:00:00Z", "now"}, {"  2026-03-10T11:00:00Z ", "1h"}, {"yesterday", ""}};
  for (const auto& c : ages) EXPECT_EQ(relative_age(c.at, kNow), c.age) << c.at;
  // Unlike an age, a span shows seconds, and an end before the start or an unreadable end gives no
  // value at all rather than "now" or an empty string.
  struct Span {
    std::string_view end;
    std::optional<std::string> text;
  } spans[] = {{"2026-03-10T12:00:59Z", "59s"}, {"2026-03-10T12:01:00Z", "1m"}, {"2026-03-10T13:00:00Z", "1h"},
               {"2026-03-11T12:00:00Z", "1d"},  {"2026-03-10T11:59:59Z", std::nullopt}, {"x", std::nullopt}};
  for (const auto& c : spans) EXPECT_EQ(elapsed_between(kNow, c.end), c.text) << c.end;
}

TEST(FeedModel, FileSplitStartAndLandEvents) {
  EXPECT_TRUE(feed({}).empty());

  auto parent = issue("P-1", IssueStatus::Backlog, "2026-03-01T00:00:00Z");
  // Only C-1 is passed to the feed. The other two ids still count towards "into 3 children", and a
  // child that is not loaded is listed as "backlog".
  parent.decomposed_into = {"C-1", "C-2", "GONE-9"};
  auto child = issue("C-1", IssueStatus::Done, "2026-03-02T00:00:00Z");
  child.decomposed_from = "P-1";
  child.closed_at = "";  // present but blank: no landing, no fallback
  // The named parent is not loaded, so this issue keeps its own File event, whereas C-1, whose
  // parent is present, is represented by the Split alone.
  auto orphan = issue("C-3", IssueStatus::Backlog, "2026-03-03T00:00:00Z");
  orphan.decomposed_from = "NOT-LOADED";
  auto items = feed({parent, child, orphan});
  // P-1 File, P-1 Split (at C-1's time), C-3 File; no File for C-1.
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].ref, "C-3");
  EXPECT_EQ(items[1].kind, FeedKind::Split);
  EXPECT_EQ(items[1].detail, "into 3 children");
  ASSERT_EQ(items[1].children.size(), 3u);
  EXPECT_EQ(items[1].children[0], (SplitChild{"C-1", "done"}));
  EXPECT_EQ(items[1].children[2], (SplitChild{"GONE-9", "backlog"}));
  EXPECT_EQ(items[2].detail, "filed");

  // With no child loaded there is no child time to use, so the Split takes the parent's own
  // recorded time. From March 1 at midnight to March 10 at noon is nine and a half days, which
  // rounds down to "9d".
  auto one = issue("S-1", IssueStatus::Backlog, "2026-03-01T00:00:00Z");
  one.decomposed_into = {"NOPE"};
  auto split = feed({one});
  ASSERT_EQ(split.size(), 2u);  // its File, then its Split at the same time
  EXPECT_EQ(split[1].detail, "into 1 child");
  EXPECT_EQ(split[1].age, "9d");

  // These three issues have no recorded time and so produce no File event, which leaves one Start
  // each. Only the active one names its owner and a running time: 11:58:30 to 12:00:00 is 90
  // seconds, shown as "1m".
  auto running = issue("A-1", IssueStatus::Active, std::nullopt);
  running.started_at = "2026-03-10T11:58:30Z";
  running.owner_id = "alice";
  auto parked = issue("B-1", IssueStatus::Backlog, std::nullopt);
  parked.started_at = "2026-03-10T10:00:00Z";
  auto done_unclosed = issue("D-1", IssueStatus::Done, std::nullopt);
  // A closing time of blanks counts as present but unusable, so this done issue gets no Land event
  // and its Start stays visible.
  done_unclosed.closed_at = " ";
  done_unclosed.started_at = "2026-03-09T10:00:00Z";
  auto starts = feed({running, parked, done_unclosed});
  ASSERT_EQ(starts.size(), 3u);
  EXPECT_EQ(starts[0].detail, "alice \xc2\xb7 running 1m");
  EXPECT_EQ(starts[0].age, "1m");
  EXPECT_EQ(starts[1].detail, "started");
  EXPECT_EQ(starts[2].kind, FeedKind::Start);
}

TEST(FeedModel, LandFactsInTheirOrder) {
  auto landed = issue("L-1", IssueStatus::Done, "2026-03-01T00:00:00Z");
  landed.labels = {"ui", "fix"};
  // The span of two and a half hours rounds down to "took 2h". Since the issue has landed, its
  // start appears only as this fact and not as a separate Start event: the two items are Land and
  // File.
  landed.started_at = "2026-03-09T10:00:00Z";
  landed.closed_at = "2026-03-09T12:30:00Z";
  model::services::issues::set_land_field(landed, "files", "1");
  model::services::issues::set_land_field(landed, "scope", "BLOCK");
  // The singular is chosen by comparing text, not numbers: "1" gives "1 file", while "01" keeps
  // its zero and the plural "01 tests".
  model::services::issues::set_land_field(landed, "tests", "01");
  landed.version_impact = model::records::VersionImpactAssessment{model::records::VersionImpact::Minor, {}};
  auto items = feed({landed});
  ASSERT_EQ(items.size(), 2u);
  const auto& land = items[0];
  EXPECT_EQ(land.kind, FeedKind::Land);
  EXPECT_EQ(land.detail, "ui \xc2\xb7 fix");
  std::vector<FeedFact> expected = {{"took 2h", FeedFactTone::Plain},
                                    {"1 file", FeedFactTone::Plain},
                                    {"scope block", FeedFactTone::Bad},
                                    {"01 tests", FeedFactTone::Plain},
                                    {"minor version", FeedFactTone::Plain}};
  EXPECT_EQ(land.facts, expected);
  EXPECT_FALSE(land.verified);

  // Only the exact upper-case "PASS" is left out of the facts. Other values are shown in lower
  // case, so "pass" does produce "scope pass". Tone depends on the value too: "BLOCK" above is
  // Bad, while these are Plain.
  struct Scope {
    std::string value;
    std::optional<FeedFact> fact;
  } scopes[] = {{"PASS", std::nullopt}, {"Partial", FeedFact{"scope partial", FeedFactTone::Plain}},
                {"pass", FeedFact{"scope pass", FeedFactTone::Plain}}};
  for (const auto& c : scopes) {
    // No closed_at is set here, so the landing falls back to the recorded time. The blank
    // closed_at values in the previous test suppress that fallback.
    auto i = issue("L-2", IssueStatus::Done, "2026-03-01T00:00:00Z");
    model::services::issues::set_land_field(i, "scope", c.value);
    auto facts = feed({i})[1].facts;  // after its File at the same time
    if (c.fact)
      EXPECT_EQ(facts, std::vector<FeedFact>{*c.fact});
    else
      EXPECT_TRUE(facts.empty());
  }
  // Evidence that cannot be parsed still yields one Plain fact, but must not mark the event as
  // verified.
  auto garbled = issue("L-3", IssueStatus::Done, "2026-03-01T00:00:00Z");
  model::services::issues::set_land_field(garbled, "pellisk_verification", "{not json");
  auto evidence = feed({garbled})[1];
  ASSERT_EQ(evidence.facts.size(), 1u);
  EXPECT_EQ(evidence.facts[0].tone, FeedFactTone::Plain);
  EXPECT_FALSE(evidence.verified);
}

TEST(FeedModel, PlansDecisionsReleasesAndTheOrderOfEqualTimes) {
  // A plan has no time field; its time comes from the milliseconds at the end of its id.
  // 1773144000000 is 2026-03-10T12:00:00Z, equal to the issue's and the decision's time, which is
  // what puts the tie order to the test. An id ending in "soon" has no time, so Beta is dropped.
  std::vector<NamedPlanSummary> plans = {{"plan-alpha-1773144000000", "Alpha", 1},
                                         {"plan-beta-soon", "Beta", 4},
                                         {"plan-gamma-+1773057600000", "Gamma", 3}};
  model::workspace::Decision decision;
  decision.decision_id = "ADR-1";
  decision.title = "Use shards";
  decision.status = model::records::DecisionStatus::Accepted;
  decision.tags = {"store", "git"};
  decision.recorded_at = "2026-03-10T12:00:00Z";
  // Entries run from newest to oldest, and a release counts the issues closed since the one before
  // it. X-1 (March 2) and X-2 (March 4) fall between 1.0.0 and 1.1.0, giving 2 landings; the
  // declined X-2 counts as well. The trigger is shown by its ref, or by its title when the ref is
  // empty, as with "First".
  std::vector<model::records::VersionHistoryEntry> versions = {
      {"1.1.0", "issue", "REL-2", "Second", "2026-03-05T00:00:00Z"},
      {"1.0.0", "issue", "", "First", "2026-03-01T00:00:00Z"},
      {"0.9.0", "issue", "REL-0", "Broken", "not a time"},
  };
  auto a = issue("X-1", IssueStatus::Done, "2026-03-10T12:00:00Z");
  a.closed_at = "2026-03-02T00:00:00Z";
  auto b = issue("X-2", IssueStatus::Declined, "2026-02-01T00:00:00Z");
  b.closed_at = "2026-03-04T00:00:00Z";
  auto items = feed({a, b}, {decision}, plans, versions);
  // Same time text "2026-03-10T12:00:00Z": issue File, then the plan, then the decision.
  ASSERT_GE(items.size(), 3u);
  EXPECT_EQ(items[0].kind, FeedKind::File);
  EXPECT_EQ(items[1].kind, FeedKind::Plan);
  EXPECT_EQ(items[1].ref, "Alpha");
  EXPECT_EQ(items[1].title, "1 item");
  EXPECT_EQ(items[1].detail, "plan filed");
  EXPECT_EQ(items[2].kind, FeedKind::Decision);
  EXPECT_EQ(items[2].detail, "accepted \xc2\xb7 store \xc2\xb7 git");
  std::vector<std::string> releases;
  bool beta = false;
  for (const auto& i : items) {
    if (i.kind == FeedKind::Release) releases.push_back(i.title);
    if (i.ref == "Beta") beta = true;
  }
  EXPECT_FALSE(beta);
  // "not a time" sorts last and yields nothing, yet serves as the previous of none.
  ASSERT_EQ(releases.size(), 2u);
  EXPECT_EQ(releases[0], "v1.1.0 \xc2\xb7 2 landings since v1.0.0 \xc2\xb7 triggered by REL-2");
  EXPECT_EQ(releases[1], "v1.0.0 \xc2\xb7 triggered by First");
}

TEST(FeedRows, ClassesTiersHeadersAndChips) {
  home_test::Host h;
  std::vector<FeedItem> items(6);
  for (std::size_t i = 0; i < items.size(); ++i) {
    items[i].kind = FeedKind::File;
    items[i].ref = "F-" + std::to_string(i);
    items[i].title = "t";
  }
  items[1].kind = FeedKind::Release;
  items[1].title = "v2 \xc2\xb7 triggered by F";
  items[2].kind = FeedKind::Land;
  items[2].detail = "done";
  items[2].facts = {{"took 1h", FeedFactTone::Plain}, {"2 checks passed", FeedFactTone::Ok},
                    {"scope block", FeedFactTone::Bad}};
  items[3].kind = FeedKind::Split;
  items[3].children = {{"C-1", "done"}, {"C-2", "active"}};
  std::vector<std::string> opened;
  bool timeline = false;
  h.mount([&] {
    return activity_feed(items, [&](const std::string& id) { opened.push_back(id); }, [&] { timeline = true; });
  });
  auto rows = h.all("ev");
  ASSERT_EQ(rows.size(), 6u);
  std::vector<std::string> classes;
  for (const auto* r : rows) classes.push_back(h.cls_of(*r));
  // Rows 0, 4 and 5 are all plain File events, yet the first is t3 and the others t0, so the tier
  // depends on position as well as kind.
  EXPECT_EQ(classes, (std::vector<std::string>{"ev k-file t3", "ev k-release t2", "ev k-land t1", "ev k-split t1",
                                               "ev k-file t0", "ev k-file t0"}));
  EXPECT_EQ(ui::view::text_content(*ui::view::find_by_class(*rows[1], "eh")[0]), "Release v2 \xc2\xb7 triggered by F");
  EXPECT_TRUE(ui::view::find_by_class(*rows[1], "ref").empty());
  EXPECT_EQ(ui::view::text_content(*ui::view::find_by_class(*rows[0], "eh")[0]), "Filed F-0 \xe2\x80\x94 t");
  // The literal is split before the 2 because a hex escape takes in every hex digit that follows;
  // joined up, \xb72 would be read as one escape. The text has no spaces around the dots since it
  // is the bare content of neighbouring elements.
  EXPECT_EQ(ui::view::text_content(*ui::view::find_by_class(*rows[2], "ed")[0]),
            "done\xc2\xb7took 1h\xc2\xb7" "2 checks passed\xc2\xb7scope block");
  EXPECT_EQ(h.cls_of(*ui::view::find_by_class(*rows[2], "ok")[0]), "efact ok");
  auto chips = h.all("child");
  ASSERT_EQ(chips.size(), 2u);
  EXPECT_TRUE(chips[0]->find_attr("data-stop-click"));
  EXPECT_EQ(h.cls_of(*ui::view::find_by_class(*chips[1], "sdot")[0]), "sdot active");
  // Comparing the whole vector shows that the chip click opened the child alone and did not also
  // open its row, F-3.
  h.fire(*chips[1], "click");
  EXPECT_EQ(opened, std::vector<std::string>{"C-2"});
  h.fire(*rows[3], "click");
  EXPECT_EQ(opened.back(), "F-3");
  EXPECT_EQ(*rows[0]->find_attr("data-key"), "eglyph file|F-0|t");
  h.click("feed-tl-open");
  EXPECT_TRUE(timeline);

  home_test::Host empty;
  empty.mount([&] { return activity_feed({}, [](const std::string&) {}, [] {}); });
  EXPECT_EQ(empty.text("feed-empty"),
            "Your project starts here. Ask your connected agent to make a plan; its tasks and results will appear here.");
  EXPECT_EQ(empty.text("tl-label"), "Full history");
}

// Makes n File events whose refs count from 1 and whose titles count from 0, so index 11 is
// "FIX-12" and "row 11". The word "needle" is put in detail alone, so that a search for it shows
// that detail is not searched.
std::vector<FeedItem> numbered(std::size_t n) {
  std::vector<FeedItem> items(n);
  for (std::size_t i = 0; i < n; ++i) {
    items[i].kind = FeedKind::File;
    char ref[16];
    std::snprintf(ref, sizeof ref, "FIX-%02zu", i + 1);
    items[i].ref = ref;
    items[i].title = "row " + std::to_string(i);
    items[i].detail = "needle";
  }
  return items;
}

TEST(Timeline, FiltersCountsAndPaging) {
  auto events = numbered(12);
  for (std::size_t i = 0; i < 5; ++i) {
    events[i].kind = FeedKind::Land;
    events[i].verified = i < 3;
  }
  // The first five events are landings and three of those are verified. "  fix-0 " is trimmed and
  // matches FIX-01 to FIX-09, hence 9 with all five landings among them. With the File filter no
  // landing passes, so the line ends after the event count.
  struct Case {
    std::optional<FeedKind> kind;
    std::string search;
    std::size_t shown;
    std::string line;
  } cases[] = {
      {std::nullopt, "", 12, "12 events \xc2\xb7 5 landed \xc2\xb7 3 pellisk-cleared"},
      {FeedKind::Land, "", 5, "5 events \xc2\xb7 5 landed \xc2\xb7 3 pellisk-cleared"},
      {FeedKind::File, "", 7, "7 events"},
      {std::nullopt, "  fix-0 ", 9, "9 events \xc2\xb7 5 landed \xc2\xb7 3 pellisk-cleared"},
      {std::nullopt, "ROW 11", 1, "1 events"},
      {std::nullopt, "needle", 0, "0 events"},
  };
  for (const auto& c : cases) {
    auto page = timeline_page(events, c.kind, c.search, kTimelinePage);
    EXPECT_EQ(page.shown.size(), c.shown) << c.search;
    EXPECT_EQ(page.count_line, c.line) << c.search;
  }
  // Now the verified events are exactly the five landings, and equal totals switch the wording
  // from a number to "all".
  for (auto& e : events) e.verified = e.kind == FeedKind::Land;
  EXPECT_EQ(timeline_page(events, std::nullopt, "", 60).count_line,
            "12 events \xc2\xb7 5 landed \xc2\xb7 all pellisk-cleared");
  EXPECT_EQ(timeline_page({}, std::nullopt, "", 60).empty_text, "Nothing recorded yet.");
  EXPECT_EQ(timeline_page(events, std::nullopt, "zzz", 60).empty_text, "No events match this filter.");

  home_test::Host h;
  auto many = numbered(150);
  TimelineState state;
  bool back = false;
  // The 150 events are shown as 60, then 120, then 150. After the first click 30 remain, fewer
  // than a page, so the button offers 30; after the second nothing is hidden and it disappears.
  h.mount([&] { return timeline_view(many, state, [](const std::string&) {}, [&] { back = true; }); });
  EXPECT_EQ(h.all("ev").size(), 60u);
  EXPECT_EQ(h.text("ftl-more-btn"), "Show 60 more");
  EXPECT_EQ(h.text("ftl-more-meta"), "90 older");
  h.click("ftl-more-btn");
  EXPECT_EQ(h.all("ev").size(), 120u);
  EXPECT_EQ(h.text("ftl-more-btn"), "Show 30 more");
  h.click("ftl-more-btn");
  EXPECT_EQ(h.all("ev").size(), 150u);
  EXPECT_TRUE(h.all("ftl-more").empty());
  ui::view::Event typed;
  // The limit stood at 180 after two clicks and must return to one page. "row 1" also matches rows
  // 10 to 19 and 100 to 149, 61 in all, so the reset still matters for this search.
  typed.value = "row 1";
  h.fire(h.one("ftl-search"), "input", typed);
  EXPECT_EQ(state.row_limit.peek(), kTimelinePage);
  EXPECT_EQ(*h.one("ftl-search").find_attr("value"), "row 1");
  auto chips = h.all("fchip");
  ASSERT_EQ(chips.size(), 8u);
  EXPECT_EQ(h.cls_of(*chips[0]), "fchip on");
  // All 150 events are File, so this filter leaves none. The search text has to survive the change
  // of kind, and the chips are fetched again because timeline_view builds new elements on each
  // run.
  h.fire(*chips[2], "click");  // landed
  EXPECT_EQ(state.search_text.peek(), "row 1");
  EXPECT_EQ(h.cls_of(*h.all("fchip")[2]), "fchip on");
  EXPECT_EQ(h.cls_of(*h.all("fchip")[0]), "fchip");
  EXPECT_EQ(h.text("feed-empty"), "No events match this filter.");
  EXPECT_TRUE(h.all("ev").empty() || !h.all("ev")[0]->find_attr("class")->ends_with("t0"));
  h.click("ftl-back");
  EXPECT_TRUE(back);
}

}  // namespace
