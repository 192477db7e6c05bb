/*
 * Mounts the roadmap view in a view host on a fake executor and drives it as a user would, by
 * clicks and typed text. The Harness finds elements by class in the host's current tree, reads the
 * handler id from their attributes and dispatches an event to it; the tests then check class
 * names, texts and row counts. Most tests start from the plans and issues that sample() builds.
 * Steps within a test depend on one another, because each event changes the state that later
 * expectations read.
 */
#include "ui/roadmap/roadmap_view.hpp"

#include <gtest/gtest.h>

#include "store_project.hpp"
#include "ui/view/host.hpp"

namespace ui::roadmap {
namespace {

using ui_store_test::ui_event;

using model::records::IssueStatus;
using model::records::WorkspaceIssue;
using view::Event;
using view::find_by_class;
using view::text_content;

WorkspaceIssue issue(std::string id, IssueStatus status, std::vector<std::string> labels = {}) {
  WorkspaceIssue i;
  i.id = std::move(id);
  i.title = "Title of " + i.id;
  i.status = status;
  i.labels = std::move(labels);
  return i;
}

// One mounted roadmap and the clicks and inputs a user makes on it.
class Harness {
 public:
  // Members are initialised in the order they are declared, which matters here: the scope needs
  // the executor, and the host needs the scope and a render closure that reads props_ through
  // `this`. Patches are dropped because the tests read the host's tree directly.
  explicit Harness(RoadmapProps props)
      : props_(std::move(props)),
        root_(view::Scope::root(executor_)),
        host_(root_, [this] { return roadmap_view(props_); }, [](const view::Patch&) {}) {}
  // The body runs before any member is destroyed, so the scope is disposed while the host, the
  // executor and the props its closures use still exist.
  ~Harness() { root_.dispose(); }

  [[nodiscard]] std::vector<const view::Element*> all(std::string_view cls) const {
    return find_by_class(host_.tree(), cls);
  }
  // `n` counts from zero over the whole tree, and an index past the end gives null. The pointer
  // goes into the current tree, so look the element up again after firing an event.
  [[nodiscard]] const view::Element* one(std::string_view cls, std::size_t n = 0) const {
    auto found = all(cls);
    return n < found.size() ? found[n] : nullptr;
  }
  // Returns the whole class attribute, so comparing it also proves that no state class such as
  // is-open or on is present when a test expects the bare name.
  [[nodiscard]] std::string cls_of(std::string_view cls, std::size_t n = 0) const {
    const auto* e = one(cls, n);
    return e && e->find_attr("class") ? *e->find_attr("class") : "<none>";
  }
  [[nodiscard]] std::string text(std::string_view cls, std::size_t n = 0) const {
    const auto* e = one(cls, n);
    return e ? text_content(*e) : "<none>";
  }
  // A failed ASSERT leaves only this function, not the calling test, so the test goes on with the
  // event never sent. An element without a handler for `type` counts as a failure, as does a
  // dispatch that returns false.
  void fire(const view::Element* e, const std::string& type, std::string value = {}) {
    ASSERT_NE(e, nullptr);
    const std::string* id = e->find_attr("data-on-" + type);
    ASSERT_NE(id, nullptr) << "no " << type << " handler";
    std::string handler = *id;  // the tree changes under the dispatch
    EXPECT_TRUE(host_.dispatch(handler, ui_event(type, std::move(value))));
  }
  void click(std::string_view cls, std::size_t n = 0) { fire(one(cls, n), "click"); }
  // The n-th element of class `cls` whose text is `label`.
  void click_text(std::string_view cls, std::string_view label) {
    // The text must equal `label` as a whole, and the first match wins. Returning at once also
    // matters because the click may change the tree that the remaining pointers refer to.
    for (const auto* e : all(cls))
      if (text_content(*e) == label) return fire(e, "click");
    ADD_FAILURE() << "no " << cls << " reading " << label;
  }
  void type(std::string_view cls, std::string value) { fire(one(cls), "input", std::move(value)); }
  // The search box of the n-th popover panel.
  void type_in_popover(std::size_t n, std::string value) {
    // The search box is taken to be the first child of each list; std::get throws if that child is
    // not an element. The size check keeps `n` within the lists now in the tree.
    auto lists = all("rmap-facet-list");
    ASSERT_LT(n, lists.size());
    const auto& input = std::get<view::Element>(lists[n]->children[0]);
    fire(&input, "input", std::move(value));
  }

 private:
  RoadmapProps props_;
  view::FakeExecutor executor_;
  view::Scope root_;
  view::ViewHost host_;
};

// Builds FIX-01 to FIX-09, where the first is active, the rest are backlog and the second has the
// label store, plus UI-1 (done) and UI-2 (declined). Either recorder may be null. A given vector
// must outlive the returned props, since the callbacks keep a bare pointer to it.
RoadmapProps sample(std::vector<std::string>* opened_plans = nullptr, std::vector<std::string>* opened_issues = nullptr) {
  std::vector<WorkspaceIssue> issues;
  std::vector<std::string> many;
  for (int n = 1; n <= 9; ++n) {
    issues.push_back(issue("FIX-0" + std::to_string(n), n == 1 ? IssueStatus::Active : IssueStatus::Backlog,
                           n == 2 ? std::vector<std::string>{"store"} : std::vector<std::string>{}));
    many.push_back(issues.back().id);
  }
  issues.push_back(issue("UI-1", IssueStatus::Done, {"ui"}));
  issues.push_back(issue("UI-2", IssueStatus::Declined, {"ui"}));
  RoadmapProps props;
  props.issue_index = build_home_issue_index(issues);
  props.model.live_plans = {{"p-fix", "Fixes", {"GONE-1", "GONE-2", "GONE-3", "GONE-4", "GONE-5", "GONE-6", "GONE-7", "GONE-8"}, 0, 0, 8},
                            {"p-many", "Many", many, 0, 0, 9}};
  // p-fix ends up with 17 ids, the eight GONE ones ahead of the nine known. As the unknown ids
  // fill the first eight places, a row limit applied before they are dropped would leave no rows
  // to show.
  props.model.live_plans[0].issue_ids.insert(props.model.live_plans[0].issue_ids.end(), many.begin(), many.end());
  props.model.completed_plans = {{"p-ui", "Interface", {"UI-1", "UI-2"}, 1, 1, 2}};
  props.on_open_plan = [opened_plans](const std::string& id) {
    if (opened_plans) opened_plans->push_back(id);
  };
  props.on_open_issue = [opened_issues](const std::string& id) {
    if (opened_issues) opened_issues->push_back(id);
  };
  return props;
}

TEST(RoadmapView, EmptyRoadmapShowsItsEmptyStates) {
  Harness h(RoadmapProps{});
  EXPECT_EQ(h.text("rmap-empty"), "No live plans match.");
  EXPECT_EQ(h.all("rmap-empty").size(), 1u);  // the completed section is collapsed
  EXPECT_EQ(h.text("rmap-completed-count"), "0");
  EXPECT_EQ(h.cls_of("rmap-completed-toggle"), "rmap-completed-toggle");
  // Opening the completed section adds a second rmap-empty element after the live one, hence index
  // 1 below.
  h.click("rmap-completed-toggle");
  EXPECT_EQ(h.text("rmap-empty", 1), "No completed plans match.");
}

TEST(RoadmapView, AccordionsOpenShowEightRowsAndViewAllSkipsUnknownIds) {
  std::vector<std::string> plans;
  std::vector<std::string> issues;
  Harness h(sample(&plans, &issues));
  EXPECT_TRUE(h.all("rmap-issues").empty());  // collapsed: no rows built
  h.click("rmap-up");                         // "Fixes": eight unknown ids, then nine known
  // Opening a live plan also reports its id through on_open_plan, unlike the completed plan in the
  // filter test.
  EXPECT_EQ(plans, std::vector<std::string>{"p-fix"});
  EXPECT_EQ(h.cls_of("rmap-up-wrap"), "rmap-up-wrap is-expanded");
  EXPECT_EQ(h.all("rmap-issue").size(), 8u);
  // The total counts only ids found in the index: 17 listed less 8 unknown gives 9.
  EXPECT_EQ(h.text("rmap-view-all"), "View all 9 issues");
  h.click("rmap-view-all");
  EXPECT_EQ(h.all("rmap-issue").size(), 9u);
  EXPECT_EQ(h.text("rmap-view-all"), "Show first 8 issues");
  // Index 1 is the second row. It gives FIX-02, so rows keep the order of the plan's ids once the
  // unknown ones are skipped.
  h.click("rmap-issue", 1);
  EXPECT_EQ(issues, std::vector<std::string>{"FIX-02"});
  h.click("rmap-up");  // collapse, which also forgets "view all"
  h.click("rmap-up");
  EXPECT_EQ(h.all("rmap-issue").size(), 8u);
}

TEST(RoadmapView, FiltersDialogBadgeChipsAndTheCompletedSection) {
  std::vector<std::string> plans;
  Harness h(sample(&plans));
  // Lower-case "ui-" has to match UI-1 and UI-2, so the search ignores case. No live plan holds
  // either issue, which leaves the completed plan's header as the first rmap-up in the tree.
  h.type("rmap-search", "ui-");
  EXPECT_EQ(h.cls_of("rmap-filter-button"), "rmap-filter-button");  // a search is no facet
  EXPECT_EQ(h.one("rmap-filter-count"), nullptr);
  // The search matches only completed issues: the section opens by itself.
  EXPECT_EQ(h.cls_of("rmap-completed-toggle"), "rmap-completed-toggle is-open");
  EXPECT_EQ(h.text("rmap-empty"), "No live plans match.");
  EXPECT_EQ(h.all("rmap-issue").size(), 2u);  // filtering opens the accordions
  h.click("rmap-up");                         // a completed plan's header only toggles it
  EXPECT_TRUE(plans.empty());
  EXPECT_TRUE(h.all("rmap-issue").empty());
  // The accordion was collapsed by the click above. Going from "ui-" to "ui-2" opens it again with
  // only UI-2 left, and that issue's declined status gives its title the retired class.
  h.type("rmap-search", "ui-2");  // a new filter mounts fresh accordions
  EXPECT_EQ(h.all("rmap-issue").size(), 1u);
  EXPECT_EQ(h.cls_of("rmap-issue-title"), "rmap-issue-title retired");

  h.click("rmap-filter-button");
  ASSERT_NE(h.one("rmap-modal"), nullptr);
  // No facet is chosen yet, so the open dialog alone turns the button on. Clear is already enabled
  // because the search text counts as something to clear.
  EXPECT_EQ(h.cls_of("rmap-filter-button"), "rmap-filter-button on");
  EXPECT_EQ(h.one("rmap-clear")->find_attr("disabled"), nullptr);
  h.click_text("rmap-filter-chip", "Retired");
  h.click_text("rmap-filter-chip", "Retired");  // a chip that is on stays on
  h.click_text("rmap-filter-chip", "Mid");
  // Three clicks give a count of 2: the repeated click on Retired neither adds to the count nor
  // switches the chip off.
  EXPECT_EQ(h.text("rmap-filter-count"), "2");
  EXPECT_EQ(h.cls_of("rmap-filter-chip", 4), "rmap-filter-chip on");
  h.click("rmap-clear");
  EXPECT_NE(h.one("rmap-modal"), nullptr);  // clearing keeps the dialog open
  // Clearing drops the search text along with the facets, which leaves nothing to clear and so
  // disables the button.
  EXPECT_EQ(*h.one("rmap-search")->find_attr("value"), "");
  EXPECT_NE(h.one("rmap-clear")->find_attr("disabled"), nullptr);
  EXPECT_EQ(h.cls_of("rmap-completed-toggle"), "rmap-completed-toggle");  // collapses again
  h.click("rmap-modal-done");
  EXPECT_EQ(h.one("rmap-modal"), nullptr);
  // The dialog is opened a second time to check the other way of closing it, a click on the scrim.
  h.click("rmap-filter-button");
  h.click("rmap-modal-scrim");
  EXPECT_EQ(h.one("rmap-modal"), nullptr);
}

// A click on the section opened by the filter keeps it open once the
// filter goes; the next click closes it.
TEST(RoadmapView, TheCompletedSectionOpenedByAFilterStaysOpenWhenClicked) {
  Harness h(sample());
  h.type("rmap-search", "ui-");
  EXPECT_EQ(h.cls_of("rmap-completed-toggle"), "rmap-completed-toggle is-open");
  h.click("rmap-completed-toggle");
  EXPECT_EQ(h.cls_of("rmap-completed-toggle"), "rmap-completed-toggle is-open");
  // The click above changed nothing visible, but it made the open state the user's own. Without
  // it, removing the filter would collapse the section, as the previous test shows after clearing.
  h.type("rmap-search", "");
  EXPECT_EQ(h.cls_of("rmap-completed-toggle"), "rmap-completed-toggle is-open");
  h.click("rmap-completed-toggle");
  EXPECT_EQ(h.cls_of("rmap-completed-toggle"), "rmap-completed-toggle");
}

TEST(RoadmapView, PopoverChoosesSearchesAndKeepsItsSearch) {
  Harness h(sample());
  h.click("rmap-filter-button");
  EXPECT_EQ(h.text("rmap-facet-button"), "ID prefix\xe2\x96\xbe");
  h.click("rmap-facet-button");
  EXPECT_EQ(h.cls_of("rmap-facet"), "rmap-facet is-open");
  EXPECT_EQ(*std::get<view::Element>(h.one("rmap-facet-list")->children[0]).find_attr("placeholder"),
            "Find id prefix\xe2\x80\xa6");
  EXPECT_EQ(h.cls_of("rmap-facet-option"), "rmap-facet-option on");  // "All"
  // An option's text is the prefix followed directly by its issue count: nine FIX issues and two
  // UI ones. The GONE ids in the plan add no option between them.
  EXPECT_EQ(h.text("rmap-facet-option", 1), "FIX9");
  EXPECT_EQ(h.text("rmap-facet-option", 2), "UI2");
  // The spaces around the text and its case are ignored, so "  u " keeps UI and drops FIX. "All"
  // stays first, which moves UI from index 2 to index 1.
  h.type_in_popover(0, "  u ");
  EXPECT_EQ(h.all("rmap-facet-option").size(), 2u);  // "All" and UI
  h.click("rmap-facet-option", 1);
  EXPECT_EQ(h.cls_of("rmap-facet"), "rmap-facet");  // a choice closes the panel
  EXPECT_EQ(h.text("rmap-facet-button"), "UI\xe2\x96\xbe");
  EXPECT_EQ(h.cls_of("rmap-facet-button"), "rmap-facet-button on");
  EXPECT_EQ(h.text("rmap-filter-count"), "1");
  h.click("rmap-facet-button");
  EXPECT_EQ(h.all("rmap-facet-option").size(), 2u);  // the search is kept
  EXPECT_EQ(h.cls_of("rmap-facet-option", 1), "rmap-facet-option on");
  h.type_in_popover(0, "zz");
  EXPECT_EQ(h.all("rmap-facet-option").size(), 1u);  // only "All"
  // "All" stays on offer even when the search matches nothing, so a choice can always be undone;
  // picking it removes the facet and with it the count badge.
  h.click("rmap-facet-option");
  EXPECT_EQ(h.one("rmap-filter-count"), nullptr);
  // The label popover never offers a tier label.
  h.click("rmap-facet-button", 1);
  for (const auto* option : h.all("rmap-facet-option")) EXPECT_EQ(text_content(*option).find("mid"), std::string::npos);
}

}  // namespace
}  // namespace ui::roadmap
