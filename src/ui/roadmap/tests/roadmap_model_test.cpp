/*
 * Checks the roadmap model without drawing anything: how plans split and sort, how header numbers
 * and texts come out, how issues are indexed, and how filters narrow plans. Small builders make
 * issues, plans and filters in memory, and most tests then run a table of cases, passing the
 * case's name or text along so that a failure tells which row broke. The filter tests share one
 * fixture, so a change to its issues or plans shifts the expected results of both.
 */
#include "ui/roadmap/roadmap_model.hpp"

#include <gtest/gtest.h>

namespace ui::roadmap {
namespace {

using model::records::IssueStatus;
using model::records::NamedPlanRecord;
using model::records::NamedPlansStore;
using model::records::PlanEntryStore;
using model::records::WorkspaceIssue;

// An empty title is replaced by one made from the id, such as "Title of A-1", so no issue here has
// a blank title.
WorkspaceIssue issue(std::string id, IssueStatus status, std::vector<std::string> labels = {},
                     std::optional<std::string> closed_at = std::nullopt, std::string title = "") {
  WorkspaceIssue i;
  i.id = std::move(id);
  i.title = title.empty() ? "Title of " + i.id : std::move(title);
  i.status = status;
  i.labels = std::move(labels);
  i.closed_at = std::move(closed_at);
  return i;
}

RoadmapFilter filt(std::string search, std::string status, std::string tier, std::optional<std::string> id_prefix,
                   std::optional<std::string> label) {
  RoadmapFilter f;
  f.search = std::move(search);
  f.status = std::move(status);
  f.tier = std::move(tier);
  f.id_prefix = std::move(id_prefix);
  f.label = std::move(label);
  return f;
}

// Entries are pairs of project key and issue id; the first part decides whether the entry counts
// as local.
NamedPlanRecord plan(std::string id, std::vector<std::pair<std::string, std::string>> entries, bool archived = false) {
  NamedPlanRecord p;
  p.plan_id = id;
  p.name = "Plan " + id;
  p.archived = archived;
  for (auto& [key, issue_id] : entries) p.entries.push_back(PlanEntryStore{"", key, issue_id, 0});
  return p;
}

// Keeps list order, so one comparison checks both which plans are present and how they are sorted.
std::vector<std::string> ids(const std::vector<RoadmapPlanItem>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.plan_id);
  return out;
}

// Each plan stands for a rule. Having no entries (empty), a foreign entry (linked) or an unknown
// issue (open) keeps a plan live. Archiving hides an unfinished plan (archived-open) but not a
// finished one (march), and the project key LOCAL counts as local (april).
TEST(RoadmapModel, PlansSplitIntoLiveAndCompletedNewestCompletionFirst) {
  model::workspace::Workspace ws;
  // A-2 has a blank closing date, so march is dated by A-1 alone. A-3 and A-6 share one date, and
  // A-4 has none.
  ws.issues = {issue("A-1", IssueStatus::Done, {}, "2025-03-01T10:00:00Z"),
               issue("A-2", IssueStatus::Declined, {}, "  "),
               issue("A-3", IssueStatus::Done, {}, "2025-04-01T09:00:00Z"),
               issue("A-4", IssueStatus::Done),
               issue("A-5", IssueStatus::Active),
               issue("A-6", IssueStatus::Done, {}, "2025-04-01T09:00:00Z")};
  NamedPlansStore plans;
  plans.plans = {plan("empty", {}),
                 plan("march", {{"local", "A-1"}, {"local", "A-2"}}, true),
                 plan("april", {{"LOCAL", "A-3"}}),
                 plan("undated", {{"local", "A-4"}}),
                 plan("linked", {{"local", "A-6"}, {"other", "X-1"}}),
                 plan("open", {{"local", "A-5"}, {"local", "GONE-1"}}),
                 plan("archived-open", {{"local", "A-5"}}, true),
                 plan("april-too", {{"local", "A-6"}})};
  const RoadmapModel m = build_roadmap_model(ws, plans);
  EXPECT_EQ(ids(m.live_plans), (std::vector<std::string>{"empty", "linked", "open"}));
  // april and april-too tie on date and keep store order; undated has an empty date and comes
  // last.
  EXPECT_EQ(ids(m.completed_plans), (std::vector<std::string>{"april", "april-too", "march", "undated"}));

  struct Row {
    std::string id;
    std::vector<std::string> issue_ids;
    std::uint64_t done, declined, total;
  };
  // linked keeps only its local id yet has a total of 2. open lists GONE-1 but counts it as
  // neither done nor declined. march counts A-1 as done and A-2 as declined, which together fill
  // its total.
  const std::vector<Row> rows = {{"empty", {}, 0, 0, 0},
                                 {"linked", {"A-6"}, 1, 0, 2},
                                 {"open", {"A-5", "GONE-1"}, 0, 0, 2},
                                 {"march", {"A-1", "A-2"}, 1, 1, 2}};
  std::vector<RoadmapPlanItem> all = m.live_plans;
  all.insert(all.end(), m.completed_plans.begin(), m.completed_plans.end());
  for (const auto& row : rows) {
    auto found = std::ranges::find(all, row.id, &RoadmapPlanItem::plan_id);
    ASSERT_NE(found, all.end()) << row.id;
    EXPECT_EQ(found->issue_ids, row.issue_ids) << row.id;
    EXPECT_EQ(found->done, row.done) << row.id;
    EXPECT_EQ(found->declined, row.declined) << row.id;
    EXPECT_EQ(found->total, row.total) << row.id;
  }
  // This workspace has no version_config, so the version fields keep their empty defaults.
  EXPECT_TRUE(m.current_version.empty());
  EXPECT_TRUE(m.version_source.empty());
}

// The root is a directory expected not to exist, so loading the version gives nothing, while the
// source name is copied straight from the config and stays.
TEST(RoadmapModel, AMissingVersionSourceKeepsItsNameAndNoVersion) {
  model::workspace::Workspace ws;
  ws.root = std::filesystem::temp_directory_path() / "kavel-no-such-project";
  ws.version_config = model::records::VersionConfig{"Cargo.toml", model::records::VersionSourceKind::Cargo};
  const RoadmapModel m = build_roadmap_model(ws, {});
  EXPECT_EQ(m.version_source, "Cargo.toml");
  EXPECT_TRUE(m.current_version.empty());
}

// Opening the workspace fails first, so neither the issue nor the plan passed in reaches the
// result.
TEST(RoadmapModel, AStoreThatCannotBeReadGivesTheEmptyModel) {
  NamedPlansStore plans;
  plans.plans = {plan("p", {})};
  EXPECT_EQ(roadmap_for_window(std::filesystem::temp_directory_path() / "kavel-no-such-project",
                               {issue("A-1", IssueStatus::Active)}, plans),
            RoadmapModel{});
}

TEST(RoadmapHeader, PercentagesAndCountTexts) {
  struct Case {
    std::uint64_t done, declined, total;
    bool completed;
    unsigned fill, retired;
    std::string text;
  };
  // The rows pin the rounding: 2 done of 3 is 66.7 and fills 67, while 1 retired of 3 is 33.3 and
  // gives 33. A total of 0 must give 0 rather than divide. The numbers 3, 1, 4 appear twice
  // because completed changes the text but not the percentages.
  const std::vector<Case> cases = {
      {0, 0, 0, false, 0, 0, "0/0 done"},
      {3, 1, 4, false, 75, 25, "3/4 done \xc2\xb7 1 retired"},
      {3, 1, 4, true, 75, 25, "3 done \xc2\xb7 1 retired"},
      {1, 0, 3, false, 33, 0, "1/3 done"},
      {2, 0, 3, true, 67, 0, "2/3 done"},
      {0, 1, 3, false, 0, 33, "0/3 done \xc2\xb7 1 retired"},
  };
  for (const auto& c : cases) {
    RoadmapPlanItem item{"p", "P", {}, c.done, c.declined, c.total};
    EXPECT_EQ(done_percent(item), c.fill) << c.text;
    EXPECT_EQ(retired_percent(item), c.retired) << c.text;
    EXPECT_EQ(plan_count_text(item, c.completed), c.text);
  }
}

TEST(RoadmapIssueIndex, PrefixesStatusLooksAndLookups) {
  // The status is plain Declined; the set superseded_by is what turns the label into Superseded.
  auto superseded = issue("fix-9", IssueStatus::Declined);
  superseded.superseded_by = "FIX-10";
  const auto index = build_home_issue_index(
      {issue("fix-01", IssueStatus::Active), issue("NOHYPHEN", IssueStatus::Backlog), superseded,
       issue("UI-2", IssueStatus::Declined), issue("UI-3", IssueStatus::Done)});
  struct Case {
    std::string id, prefix, label, glyph;
    bool retired;
  };
  // fix-01 is stored in lower case but its prefix is FIX, and an id without a hyphen is its own
  // prefix. fix-9 and UI-2 are both retired and differ only in label.
  const std::vector<Case> cases = {{"fix-01", "FIX", "Active", "\xe2\x97\x8b", false},
                                   {"NOHYPHEN", "NOHYPHEN", "Backlog", "", false},
                                   {"fix-9", "FIX", "Superseded", "", true},
                                   {"UI-2", "UI", "Declined", "", true},
                                   {"UI-3", "UI", "Done", "\xe2\x9c\x93", false}};
  for (const auto& c : cases) {
    const HomeIssueEntry* e = home_issue_lookup(index, c.id);
    ASSERT_NE(e, nullptr) << c.id;
    EXPECT_EQ(e->id_prefix, c.prefix);
    auto look = issue_status_look(*e);
    EXPECT_EQ(look.label, c.label) << c.id;
    EXPECT_EQ(look.glyph, c.glyph) << c.id;
    EXPECT_EQ(look.retired, c.retired) << c.id;
  }
  EXPECT_EQ(home_issue_lookup(index, "FIX-01"), nullptr);  // ids compare exactly
  // A default index holds no list, and the lookup must answer null rather than read through it.
  EXPECT_EQ(home_issue_lookup(HomeIssueIndex{}, "fix-01"), nullptr);
}

class RoadmapFilterTest : public ::testing::Test {
 protected:
  // UI-3 has no labels, which serves the tier none case, and letters outside ASCII in its title,
  // which serve the case-folding ones. FIX-01 and UI-2 are the two with a tier label.
  HomeIssueIndex index = build_home_issue_index({
      issue("FIX-01", IssueStatus::Active, {"urgent", "store"}, std::nullopt, "Login timeout"),
      issue("FIX-02", IssueStatus::Done, {"store"}, std::nullopt, "Profile page"),
      issue("UI-1", IssueStatus::Backlog, {"ui"}, std::nullopt, "Dark theme"),
      issue("UI-2", IssueStatus::Declined, {"mid"}, std::nullopt, "Old menu"),
      issue("UI-3", IssueStatus::Backlog, {}, std::nullopt, "Übersicht für ÉCRAN"),
  });
  // GONE-1 has no entry in the index, and p3 has no issues, so p3 can match only through its name.
  // The counts are fixed numbers, not worked out from the issues.
  std::vector<RoadmapPlanItem> items = {
      {"p1", "Fixes", {"FIX-01", "FIX-02", "GONE-1"}, 1, 0, 3},
      {"p2", "Interface", {"UI-1", "UI-2", "UI-3"}, 0, 1, 3},
      {"p3", "Fix-0 follow-ups", {}, 0, 0, 0},
  };
};

TEST_F(RoadmapFilterTest, EachFacetAndTheSearchNarrowThePlans) {
  struct Case {
    std::string name;
    RoadmapFilter filter;
    std::vector<std::pair<std::string, std::vector<std::string>>> expect;
  };
  // The search fix-0 finds FIX-01 and FIX-02 by id, as the plan name Fixes does not contain it;
  // GONE-1 drops out for want of an entry, and p3 stays through its name. Adding the status active
  // leaves only FIX-01 and removes p3, because a facet needs a matching issue.
  const std::vector<Case> cases = {
      {"no filter keeps everything, unknown ids included",
       {},
       {{"p1", {"FIX-01", "FIX-02", "GONE-1"}}, {"p2", {"UI-1", "UI-2", "UI-3"}}, {"p3", {}}}},
      {"search is trimmed and case-blind; a matching plan name keeps its known issues",
       filt("  FIX-0 ", "", "", std::nullopt, std::nullopt),
       {{"p1", {"FIX-01", "FIX-02"}}, {"p3", {}}}},
      {"search on a title", filt("theme", "", "", std::nullopt, std::nullopt), {{"p2", {"UI-1"}}}},
      {"letters beyond ASCII fold too", filt(" übersicht FÜR écran", "", "", std::nullopt, std::nullopt),
       {{"p2", {"UI-3"}}}},
      {"and in the search", filt("ÜBERSICHT", "", "", std::nullopt, std::nullopt), {{"p2", {"UI-3"}}}},
      {"a plan whose name matches but has no issue goes once a facet is set",
       filt("fix-0", "active", "", std::nullopt, std::nullopt),
       {{"p1", {"FIX-01"}}}},
      {"Retired is declined", filt("", "declined", "", std::nullopt, std::nullopt), {{"p2", {"UI-2"}}}},
      {"tier none keeps issues without a tier label", filt("", "", "none", std::nullopt, std::nullopt), {{"p1", {"FIX-02"}}, {"p2", {"UI-1", "UI-3"}}}},
      {"a tier", filt("", "", "mid", std::nullopt, std::nullopt), {{"p2", {"UI-2"}}}},
      {"id prefix", filt("", "", "", std::optional<std::string>("UI"), std::nullopt), {{"p2", {"UI-1", "UI-2", "UI-3"}}}},
      {"label", filt("", "", "", std::nullopt, std::optional<std::string>("store")), {{"p1", {"FIX-01", "FIX-02"}}}},
      {"facets combine", filt("", "done", "", std::nullopt, std::optional<std::string>("store")), {{"p1", {"FIX-02"}}}},
      {"nothing matches", filt("zzz", "", "", std::nullopt, std::nullopt), {}},
  };
  for (const auto& c : cases) {
    auto shown = filter_plan_items(items, c.filter, index);
    std::vector<std::pair<std::string, std::vector<std::string>>> got;
    for (const auto& item : shown) {
      got.emplace_back(item.plan_id, item.issue_ids);
      // Shown plans are copies of those in items, so the source with the same id exists and its
      // counts can be compared.
      auto original = std::ranges::find(items, item.plan_id, &RoadmapPlanItem::plan_id);
      EXPECT_EQ(item.total, original->total) << c.name;  // counts stay whole
      EXPECT_EQ(item.done, original->done) << c.name;
    }
    EXPECT_EQ(got, c.expect) << c.name;
  }
}

TEST_F(RoadmapFilterTest, FacetCountsSignatureAndOptions) {
  struct Case {
    RoadmapFilter filter;
    unsigned facets;
    bool filtering;
    std::string signature;
  };
  // Two spaces are neither a facet nor a query, yet the signature keeps them because it joins raw
  // fields. Unset optionals give empty parts, so an empty filter is just four bars.
  const std::vector<Case> cases = {
      {{}, 0, false, "||||"},
      {filt("  ", "", "", std::nullopt, std::nullopt), 0, false, "  ||||"},
      {filt("a", "", "", std::nullopt, std::nullopt), 0, true, "a||||"},
      {filt("", "active", "", std::nullopt, std::optional<std::string>("ui")), 2, true, "|active|||ui"},
      {filt("x", "done", "none", std::optional<std::string>("FIX"), std::optional<std::string>("l")), 4, true,
       "x|done|none|FIX|l"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(active_facet_count(c.filter), c.facets) << c.signature;
    EXPECT_EQ(filtering(c.filter), c.filtering) << c.signature;
    EXPECT_EQ(filter_signature(c.filter), c.signature);
  }
  RoadmapModel model;
  model.live_plans = {items[0], items[1]};
  model.completed_plans = {{"p4", "Again", {"FIX-01", "UI-1"}, 0, 0, 2}};  // counted once each
  // p4 repeats FIX-01 and UI-1 without raising a count, and GONE-1 adds nothing, which leaves
  // three UI and two FIX issues. store comes from FIX-01 and FIX-02 and ui from UI-1, while urgent
  // and mid are skipped.
  const FacetOptions options = facet_options(model, index);
  EXPECT_EQ(options.id_prefixes, (std::vector<FacetCount>{{"UI", 3}, {"FIX", 2}}));  // most used first
  EXPECT_EQ(options.labels, (std::vector<FacetCount>{{"store", 2}, {"ui", 1}}));  // tiers never offered
}

}  // namespace
}  // namespace ui::roadmap
