/*
 * Covers how the content area turns signals and records into what is shown: the header banner, the
 * decision pane, the cards for linked blockers and the sorted issue list. The header is rendered
 * through a live host because its hover handlers write to a shared help text; the other parts are
 * called as functions and their results compared. Both the list of views and the Home index order
 * issues by recording time, with undated ones last.
 */
#include "ui/app/content.hpp"

#include <gtest/gtest.h>

#include "model/records/issue_parts.hpp"
#include "model/services/issues/service_labels.hpp"
#include "ui/view/host.hpp"

namespace ui::app {
namespace {

using view::find_by_class;
using view::text_content;

// Sets the id and title alone; a case that needs an undated issue resets recorded_at itself.
model::records::WorkspaceIssue issue(std::string id, std::string title) {
  model::records::WorkspaceIssue i;
  i.id = std::move(id);
  i.title = std::move(title);
  return i;
}

// The header rendered in a host, so its hover handlers can be fired.
struct Header {
  view::FakeExecutor executor;
  view::Scope scope = view::Scope::root(executor);
  DashboardSignals s;
  FilterSignals filters;
  std::vector<std::string> prefixes;
  std::vector<std::pair<std::string, std::size_t>> tallies;
  std::unique_ptr<view::ViewHost> host;
  Header() {
    host = std::make_unique<view::ViewHost>(
        scope, [this] { return render_content_header(filters, prefixes, tallies, 0, s); }, nullptr);
  }
  ~Header() {
    // The host renders within the scope, so it is torn down first, while the scope still exists.
    host.reset();
    scope.dispose();
  }
  void fire(std::string_view cls, std::string_view type) {
    auto found = find_by_class(host->tree(), cls);
    ASSERT_EQ(found.size(), 1u);
    // The attribute, such as data-on-mouseenter, holds the handler's id, which is what dispatch
    // needs. It is dereferenced unchecked, so the element must have a handler for that event type.
    host->dispatch(*found[0]->find_attr("data-on-" + std::string(type)), view::Event{std::string(type), {}, {}, false});
  }
};

TEST(ContentHeader, TheBannerSaysWhetherTheLinkedProjectCameThroughGit) {
  Header h;
  EXPECT_TRUE(find_by_class(h.host->tree(), "active-project-banner").empty());
  // With no prefixes there is no filter row, and with no linked view no banner, yet the sticky
  // header itself is present.
  EXPECT_TRUE(find_by_class(h.host->tree(), "label-filters").empty());
  EXPECT_EQ(find_by_class(h.host->tree(), "sticky-header").size(), 1u);

  // Setting the signal is enough: the host's tree already reflects it on the next line, with no
  // explicit render call.
  h.s.linked_view.set(LinkedProjectView{"ENG", "Engine", {}, {}, std::filesystem::path("/src/engine"), true});
  EXPECT_EQ(text_content(*find_by_class(h.host->tree(), "active-project-badge")[0]), "Engine");
  EXPECT_EQ(text_content(*find_by_class(h.host->tree(), "active-project-hint")[0]),
            " \xe2\x80\x94 viewing linked project");
  h.fire("active-project-banner", "mouseenter");
  EXPECT_EQ(h.s.help_text.peek(), "You are viewing a linked local project. Use Home in the sidebar to return.");
  h.fire("active-project-banner", "mouseleave");
  EXPECT_EQ(h.s.help_text.peek(), kDefaultHelpText);

  // The path alone makes the difference: a root under .kavel/cache counts as synced through git,
  // while /src/engine above counts as a plain local project.
  h.s.linked_view.set(LinkedProjectView{"ENG", "Engine", {}, {}, std::filesystem::path("/w/.kavel/cache/eng"), true});
  EXPECT_EQ(text_content(*find_by_class(h.host->tree(), "active-project-hint")[0]),
            " \xe2\x80\x94 viewing linked project (synced via git)");
  h.fire("active-project-banner", "mouseenter");
  EXPECT_EQ(h.s.help_text.peek(), "You are viewing a linked project synced from git. Use Home in the sidebar to return.");
  // A view without a root path has nothing to judge by and counts as not synced.
  EXPECT_FALSE(linked_project_synced(LinkedProjectView{"X", "X", {}, {}, std::nullopt, true}));
}

TEST(ContentPane, HoldsTheDecisionPageOnlyWhileTheBoardIsHidden) {
  DashboardSignals s;
  // While the board is shown the pane renders to an empty string, not to an empty container.
  EXPECT_EQ(view::render_html(content_pane(true, s)), "");
  auto pane = content_pane(false, s);
  EXPECT_EQ(find_by_class(pane, "content").size(), 1u);
  EXPECT_EQ(find_by_class(pane, "decision-view").size(), 1u);
}

TEST(LinkedBlockers, FoundIssuesCarryTheirContentAndMissingOnesAPlaceholder) {
  auto found = issue("FIX-1", "Parser");
  found.recorded_at = "2025-03-04T10:00:00Z";
  found.description = "the description";
  found.labels = {"core"};
  LinkedProjectView eng{"ENG", "Engine", {found}, {}, std::nullopt, true};
  // Each row holds project key, project label, issue id, title, a blocker flag and a status. Four
  // rows give three views, since the first is not a blocker.
  std::vector<PlanStripRow> rows = {
      {"local", "Local", "A-1", "Not a blocker", false, model::records::IssueStatus::Active},
      {"ENG", "Engine", "FIX-1", "", true, model::records::IssueStatus::Done},
      {"ENG", "Engine", "FIX-2", "Deleted there", true, model::records::IssueStatus::Active},
      {"GONE", "Gone", "G-1", "", true, model::records::IssueStatus::Active},
  };
  auto views = collect_linked_blocker_views(rows, {eng});
  ASSERT_EQ(views.size(), 3u);
  // The linked issue is titled "Parser", yet the view shows "FIX-1": the title is taken from the
  // row, and an empty one falls back to the id. The status, DONE, is the row's as well; date,
  // description and labels come from the issue found.
  EXPECT_EQ(views[0].title, "FIX-1");
  EXPECT_EQ(views[0].status_label, "DONE");
  EXPECT_EQ(views[0].status_key, "done");
  EXPECT_EQ(views[0].date, "2025-03-04");
  EXPECT_EQ(views[0].description, "the description");
  EXPECT_EQ(views[0].labels, (std::vector<std::string>{"core"}));
  EXPECT_EQ(views[0].project_label, "Engine");
  // ENG is known but has no FIX-2, so the row's own title is kept and the placeholder replaces the
  // description.
  EXPECT_EQ(views[1].title, "Deleted there");
  EXPECT_EQ(views[1].description, kMissingBlockerText);
  // Here the whole project is absent from the list. The blocker still gets a view, built from the
  // row, with labels and date left empty.
  EXPECT_EQ(views[2].id, "G-1");
  EXPECT_EQ(views[2].title, "G-1");
  EXPECT_EQ(views[2].status_label, "ACTIVE");
  EXPECT_TRUE(views[2].labels.empty());
  EXPECT_TRUE(views[2].date.empty());
  EXPECT_TRUE(collect_linked_blocker_views({rows[0]}, {eng}).empty());
}

TEST(SortedIssueViews, OldestRecordedFirstUndatedLastWithOwnerAndLanding) {
  auto first = issue("A-1", "First");
  first.recorded_at = "2026-01-02T09:00:00Z";
  first.owner_id = "orla";
  model::services::issues::set_land_field(first, model::records::kLandCommitKey, "abc123");
  model::services::issues::set_land_field(first, model::records::kLandTreeKey, "def456");
  auto second = issue("A-2", "Second");
  second.recorded_at = "2025-12-31T23:00:00Z";
  auto third = issue("A-3", "Third");
  third.recorded_at.reset();
  auto fourth = issue("A-4", "Fourth");
  fourth.recorded_at.reset();
  std::vector<model::render::IssueRow> rows;
  // The rows are deliberately out of order, and A-3 stands before A-4. Both lack a date and keep
  // that relative order at the end of the result.
  for (const auto& i : {third, first, fourth, second}) rows.push_back({i, {}, {}});
  const std::vector<model::records::PersonRecord> people = {{"orla", "Orla Venn", {}, {}, {}}};
  // The last argument is the person working here. It equals the owner of A-1, hence "You are
  // working on this"; A-2 has no owner and reads "Available".
  auto views = build_sorted_issue_views(rows, people, std::string("orla"));
  std::vector<std::string> ids;
  for (const auto& v : views) ids.push_back(v.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"A-2", "A-1", "A-3", "A-4"}));
  EXPECT_EQ(views[1].date, "2026-01-02");
  EXPECT_EQ(views[1].status_label, "BACKLOG");
  EXPECT_EQ(views[1].owner_name, "Orla Venn");
  EXPECT_EQ(views[1].ownership, "You are working on this");
  EXPECT_EQ(views[1].land_commit, "abc123");
  EXPECT_EQ(views[1].land_tree, "def456");
  // These issues belong to the shown project itself, so no project label is set, unlike in the
  // blocker views.
  EXPECT_EQ(views[1].project_label, std::nullopt);
  EXPECT_EQ(views[0].owner_name, std::nullopt);
  EXPECT_EQ(views[0].ownership, "Available");
  EXPECT_EQ(views[0].land_commit, std::nullopt);
  EXPECT_TRUE(views[2].date.empty());
  EXPECT_TRUE(build_sorted_issue_views({}, people, std::nullopt).empty());
}

// Home looks issues up through an index in that order: of two records of
// one id, the one recorded later is found, wherever the list holds it.
TEST(SortedIssueViews, TheHomeIssueIndexTakesTheirOrder) {
  auto later = issue("A-1", "Kept copy");
  later.recorded_at = "2026-03-01T09:00:00Z";
  later.superseded_by = "A-3";
  auto first = issue("A-1", "First");
  first.recorded_at = "2026-01-02T09:00:00Z";
  auto second = issue("A-2", "Second");
  second.recorded_at = "2025-12-31T23:00:00Z";
  auto undated = issue("A-3", "Undated");
  undated.recorded_at.reset();
  Dashboard d;
  d.root = "/nonexistent/kavel-project";
  // The later A-1 stands before the earlier one in this list, so a lookup that followed list order
  // and took the last match would return "First".
  d.s.issues.set({undated, later, first, second});
  const auto index = home_issue_index(d);
  ASSERT_TRUE(index.list);
  std::vector<std::string> titles;
  for (const auto& entry : *index.list) titles.push_back(entry.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"Second", "First", "Kept copy", "Undated"}));
  // Sorted by time, "Kept copy" follows "First", and the lookup gives the last entry for an id.
  // Its superseded_by comes along, so a reader is led on to A-3.
  const auto* found = ui::roadmap::home_issue_lookup(index, "A-1");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->title, "Kept copy");
  EXPECT_EQ(found->superseded_by, "A-3");
  // The prefix is the part before the hyphen: "A-1" gives "A".
  EXPECT_EQ(found->id_prefix, "A");
}

}  // namespace
}  // namespace ui::app
