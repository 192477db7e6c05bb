/*
 * Mounts the decision page and the home decision list without a window and checks them from
 * outside: by the elements found under a CSS class, the toasts reported and the records the
 * project holds. An event reaches the view through the handler id in an element's data-on-*
 * attribute. A save then runs against the store and hands back the new list, which goes into a
 * signal that the render function reads, so the next lookup sees the new tree. Elements are picked
 * by class and position, so adding a button or field of the same class shifts the numbers used
 * here.
 */
#include "ui/decisions/decision_page.hpp"

#include <gtest/gtest.h>

#include "ui/decisions/decision_saves.hpp"
#include "store_project.hpp"
#include "ui/view/host.hpp"

namespace ui::decisions {
namespace {

using ui_store_test::ui_event;

namespace fs = std::filesystem;
using view::find_by_class;
using view::text_content;

// Builds a record in memory without writing it to the store, which is enough for tests that don't
// save. The timestamp is the same for each record, so an expected order can't come from dates,
// just from the ids or the order of the list.
Decision record(std::string id, std::string title, DecisionStatus status = DecisionStatus::Proposed) {
  Decision d;
  d.decision_id = std::move(id);
  d.title = std::move(title);
  d.decision = "Use **flock** ([why](https://example.org)).";
  d.problem = "None.";
  d.status = status;
  d.recorded_at = "2026-01-02T10:00:00Z";
  return d;
}

// The page mounted on a real project; the window's decision list takes
// what each save hands back, as the shell does.
class DecisionPage : public ::testing::Test {
 protected:
  // The host goes before the scope it was built on, and both go while the signal and the toast
  // list still exist, because the page's callbacks reach those through this.
  ~DecisionPage() override {
    host.reset();
    scope.dispose();
  }
  // The signal is set before the host is built, so the first render already sees the initial list.
  // That matters because the page picks its opening selection from it. The width is captured by
  // value since the render function runs again after mount has returned.
  void mount(std::vector<Decision> initial, double width = 1200) {
    decisions.set(std::move(initial));
    host.emplace(
        scope,
        [this, width] {
          DecisionPageProps props;
          props.root = root_;
          // Reading the signal inside the render function is what ties the page to it: a later
          // decisions.set() shows in the tree with no further call.
          props.decisions = decisions.get();
          props.width = width;
          props.on_stored = [this](std::vector<Decision> list, bool) { decisions.set(std::move(list)); };
          props.report = [this](const std::string& text, bool error) { toasts.emplace_back(text, error); };
          return decision_page(props);
        },
        [](const view::Patch&) {});
  }
  // Gives the nth match, counted from zero, or null when there are too few. The pointer leads into
  // the host's tree, so look the element up again after an event instead of keeping it.
  const view::Element* one(std::string_view cls, std::size_t n = 0) {
    auto found = find_by_class(host->tree(), cls);
    return n < found.size() ? found[n] : nullptr;
  }
  std::string text(std::string_view cls, std::size_t n = 0) {
    const auto* e = one(cls, n);
    return e ? text_content(*e) : "<none>";
  }
  // Sends an event as the browser side would. The ASSERTs need a void function and leave just this
  // helper when they fail; the calling test carries on.
  void fire(std::string_view cls, const std::string& type, std::string value = {}, std::size_t n = 0) {
    const auto* e = one(cls, n);
    ASSERT_NE(e, nullptr) << cls;
    const std::string* id = e->find_attr("data-on-" + type);
    ASSERT_NE(id, nullptr) << cls << " has no " << type;
    // Copied because dispatching can render again and replace the element that owns the attribute.
    std::string handler = *id;
    EXPECT_TRUE(host->dispatch(handler, ui_event(type, std::move(value))));
  }

  // Members are built in the order declared, so project must stay above root_, which is read from
  // it, and executor above scope.
  ui_store_test::StoreProject project;
  const fs::path root_ = project.root();
  view::FakeExecutor executor;
  view::Scope scope = view::Scope::root(executor);
  view::Signal<std::vector<Decision>> decisions;
  // The text of each toast and its error flag, in the order reported. Tests check the size first,
  // so an extra or missing toast is noticed before its text is compared.
  std::vector<std::pair<std::string, bool>> toasts;
  // Empty until mount() fills it; the lookup helpers must not be called before that.
  std::optional<view::ViewHost> host;
};

TEST_F(DecisionPage, EmptyRegisterShowsTheBriefingAndCounters) {
  mount({});
  EXPECT_EQ(text("decision-empty-history"), "No decision records yet.");
  EXPECT_EQ(one("decision-history-pager"), nullptr);
  for (std::size_t n = 0; n < 3; ++n) EXPECT_EQ(text("decision-metric-value", n), "0");
  EXPECT_EQ(text("focus-briefing-kicker"), "Decision Record");
  EXPECT_EQ(text("focus-briefing-note"), "Select a decision from the history strip or start a new one.");
  ASSERT_NE(one("decision-empty-shell"), nullptr);
  // The accent has its own colour while nothing is selected. The round-trip test below sees
  // var(--green) for an accepted decision.
  EXPECT_EQ(*one("focus-briefing-accent")->find_attr("style"), "background-color:var(--ink4)");
  EXPECT_NE(one("focus-briefing-body"), nullptr);
}

TEST_F(DecisionPage, HistoryIsInIdOrderPagedAndTheNewestIsOpen) {
  std::vector<Decision> list;
  // Filled backwards, so list[0] is DEC-10 and the page has to sort. The order must be by number:
  // as plain text DEC-10 would come right after DEC-1, and DEC-9 would be last and open instead.
  for (int n = 10; n >= 1; --n) list.push_back(record("DEC-" + std::to_string(n), "D" + std::to_string(n)));
  list[0].status = DecisionStatus::Accepted;
  mount(list, 1200);
  // At a width of 1200 the strip has five columns, and a page holds one row of them: ten decisions
  // make two pages.
  EXPECT_EQ(*one("decision-history-list")->find_attr("style"), "--plan-cols:5;");
  EXPECT_EQ(find_by_class(host->tree(), "decision-history-card").size(), 5u);
  EXPECT_EQ(text("plan-pg-num"), "1 / 2");
  ASSERT_NE(one("decision-history-head"), nullptr);
  EXPECT_EQ(find_by_class(*one("decision-history-head"), "decision-history-pager").size(), 1u);  // in the head
  EXPECT_NE(one("plan-pg-btn", 2)->find_attr("disabled"), nullptr);  // Prev
  EXPECT_EQ(text("decision-metric-value"), "1");
  EXPECT_EQ(text("decision-metric-value", 1), "9");
  // DEC-10 sorts last and is shown, though on the second page.
  EXPECT_EQ(text("focus-briefing-id"), "DEC-10");
  // Compares the whole class string because other elements can carry "active" too. The order of
  // the class names therefore matters here. The result is the data-key of each matching card.
  auto active_cards = [&] {
    std::vector<std::string> out;
    for (const auto* card : find_by_class(host->tree(), "active"))
      if (*card->find_attr("class") == "plan-card decision-history-card active") out.push_back(*card->find_attr("data-key"));
    return out;
  };
  // The first page holds DEC-1 to DEC-5, so the open DEC-10 has no card to mark. Selecting a
  // decision at opening does not turn the page to it.
  EXPECT_TRUE(active_cards().empty());
  fire("plan-pg-btn", "click", {}, 3);  // Next
  EXPECT_EQ(text("plan-pg-num"), "2 / 2");
  EXPECT_NE(one("plan-pg-btn", 3)->find_attr("disabled"), nullptr);
  EXPECT_EQ(active_cards(), std::vector<std::string>{"DEC-10"});
  // The second page holds DEC-6 to DEC-10, and positions count within the page shown, so card 0 is
  // DEC-6.
  fire("decision-history-card", "click", {}, 0);  // DEC-6
  EXPECT_EQ(text("focus-briefing-id"), "DEC-6");
  EXPECT_EQ(active_cards(), std::vector<std::string>{"DEC-6"});
}

TEST_F(DecisionPage, TheSelectionStaysOnAListedDecision) {
  // Sorted, the cards are DEC-1, DEC-2, DEC-10, which makes card 1 below DEC-2 and DEC-10 the
  // newest.
  mount({record("DEC-2", "Two"), record("DEC-10", "Ten"), record("DEC-1", "One")});
  // Opening selects the newest and fills the form from it.
  EXPECT_EQ(text("focus-briefing-id"), "DEC-10");
  fire("decision-action", "click", {}, 1);  // Edit
  EXPECT_EQ(*one("decision-input")->find_attr("value"), "Ten");
  fire("decision-action", "click");  // Reading
  fire("decision-history-card", "click", {}, 1);  // DEC-2
  // The list changes: the selection stays while its decision is listed...
  decisions.set({record("DEC-2", "Two"), record("DEC-10", "Ten"), record("DEC-11", "Eleven")});
  // DEC-11 is now the newest but does not take over: the newest is chosen at opening, not each
  // time the list changes.
  EXPECT_EQ(text("focus-briefing-id"), "DEC-2");
  // ...and shows the briefing, no card active, once it is not.
  decisions.set({record("DEC-10", "Ten"), record("DEC-11", "Eleven")});
  EXPECT_EQ(text("focus-briefing-kicker"), "Decision Record");
  for (const auto* card : find_by_class(host->tree(), "decision-history-card"))
    EXPECT_EQ(*card->find_attr("class"), "plan-card decision-history-card");
  // New Decision clears the selection; a card click brings one back.
  fire("decision-history-action", "click", {}, 1);  // New Decision
  // A decision being created has no id from the store yet, so the briefing shows this placeholder.
  EXPECT_EQ(text("focus-briefing-id"), "DEC-NEW");
  fire("decision-history-card", "click", {}, 0);  // DEC-10
  EXPECT_EQ(text("focus-briefing-id"), "DEC-10");
}

// The opening choice is made once. With an empty list there was nothing to choose, and a decision
// that arrives later waits for a click instead of opening by itself.
TEST_F(DecisionPage, AListFilledAfterOpeningKeepsTheBriefing) {
  mount({});
  decisions.set({record("DEC-1", "One")});
  EXPECT_EQ(find_by_class(host->tree(), "decision-history-card").size(), 1u);
  EXPECT_EQ(text("focus-briefing-kicker"), "Decision Record");
  fire("decision-history-card", "click");
  EXPECT_EQ(text("focus-briefing-id"), "DEC-1");
}

TEST_F(DecisionPage, ReadingRendersSectionsAndAnEditRoundTripSaves) {
  // This record goes through the store, unlike those from record(), because the edit further down
  // is saved and needs a stored version to change.
  auto created = create_decision_from_form(root_, [] {
    DecisionDraft d = new_decision_draft();
    d.title = "Use flock";
    d.decision = "Use **flock** ([why](https://example.org), [bad](javascript:alert(1))).";
    return d;
  }());
  ASSERT_TRUE(created.saved());
  mount(*created.stored);
  EXPECT_EQ(text("focus-briefing-title"), "Use flock");
  const auto* md = one("decision-rendered-markdown");
  ASSERT_NE(md, nullptr);
  // The https link becomes an anchor with rel and target set. The javascript: link loses its
  // address and leaves just its text, "bad".
  EXPECT_EQ(view::render_html(*md),
            "<div class=\"md decision-rendered-markdown\"><p>Use <strong>flock</strong> (<a "
            "href=\"https://example.org\" rel=\"noopener noreferrer\" target=\"_blank\">why</a>, bad).</p></div>");
  EXPECT_EQ(text("decision-empty-copy"), "None.");  // Problem: "None."
  EXPECT_EQ(one("decision-empty-copy")->tag, "p");
  EXPECT_EQ(text("focus-briefing-note"),
            "Readable mode renders the ADR as a full historical brief. Switch to edit mode when you need to change "
            "canonical fields.");
  EXPECT_EQ(one("focus-briefing-title")->tag, "h2");
  // The links panel: empty lists and the supersession read "None.".
  ASSERT_NE(one("decision-focus-meta"), nullptr);
  EXPECT_EQ(text_content(*one("decision-focus-meta")),
            "LinksRelated IssuesNone.Related FilesNone.TagsNone.SupersessionNone.");
  // A blank supporting note has no section; the history card reads the
  // decision's first line.
  for (const auto* label : find_by_class(host->tree(), "focus-briefing-section-label"))
    EXPECT_NE(text_content(*label), "Supporting Note");
  // The card shows the markdown source, asterisks and brackets included, where the reading view
  // above shows it rendered.
  EXPECT_EQ(text("decision-history-note"), created.stored->front().decision);
  const auto* chips = one("decision-focus-chips");
  ASSERT_NE(chips, nullptr);
  // The pointers in pills lead into the node that was searched. This named copy keeps that node
  // alive for the checks below; a temporary would be gone once the call returned.
  const view::Node chip_row = *chips;
  const auto pills = find_by_class(chip_row, "decision-meta-pill");
  ASSERT_EQ(pills.size(), 1u);  // no supersession yet
  // text_content joins label and value without a space. The value is the first ten characters of
  // the timestamp, the date: 2026-01-02T10:00:00Z would read "Recorded2026-01-02".
  EXPECT_EQ(text_content(*pills[0]), "Recorded" + created.stored->front().recorded_at.substr(0, 10));

  EXPECT_EQ(text("decision-action", 1), "Edit");
  EXPECT_EQ(text("decision-action", 2), "Accept Now");  // proposed
  fire("decision-action", "click", {}, 1);  // Edit
  ASSERT_NE(one("decision-edit-body"), nullptr);
  EXPECT_EQ(*one("decision-input")->find_attr("value"), "Use flock");
  EXPECT_EQ(*one("decision-input")->find_attr("placeholder"), "What policy or architectural choice is being recorded?");
  EXPECT_EQ(text("decision-inline-label"), "Supersede Older Decision");
  EXPECT_EQ(*one("decision-inline-input", 1)->find_attr("placeholder"), "Why (required)");
  EXPECT_EQ(text("decision-field-label", 1), "Status");
  EXPECT_EQ(text("decision-field-label", 5), "Decision");  // the first text area
  // The two trailing spaces are trimmed by the save, as the title check after it shows.
  fire("decision-input", "input", "Use flock everywhere  ");
  // Blank entries are dropped: "store, ,ui," gives store and ui, so the pill at position 1 is ui.
  fire("decision-input", "input", "store, ,ui,", 1);  // Tags
  fire("decision-select", "change", "accepted");
  // The accent follows the status in the draft, before anything is saved.
  EXPECT_EQ(*one("focus-briefing-accent")->find_attr("style"), "background-color:var(--green)");
  fire("decision-primary", "click");
  ASSERT_EQ(toasts.size(), 1u);
  EXPECT_EQ(toasts[0], std::make_pair("Updated [" + created.id + "]", false));
  EXPECT_EQ(one("decision-edit-body"), nullptr);  // back to reading
  EXPECT_EQ(text("focus-briefing-title"), "Use flock everywhere");
  EXPECT_EQ(text("decision-status-chip"), "ACCEPTED");
  EXPECT_EQ(text("decision-tag-pill", 1), "ui");
  // Read back from the project, so the check does not rest on what the page displays.
  const auto stored = project.decisions();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].title, "Use flock everywhere");
  EXPECT_EQ(stored[0].status, DecisionStatus::Accepted);
}

TEST_F(DecisionPage, CreatingFromTheFormSelectsTheNewDecision) {
  mount({});
  fire("decision-history-action", "click", {}, 1);  // New Decision
  EXPECT_EQ(text("focus-briefing-id"), "DEC-NEW");
  EXPECT_EQ(text("focus-briefing-title"), "New Canonical Decision");
  ASSERT_EQ(find_by_class(host->tree(), "decision-action").size(), 1u);  // no Reading, no Accept Now
  EXPECT_EQ(text("decision-action"), "Edit");
  fire("decision-primary", "click");  // no title yet: refused, the form stays
  ASSERT_EQ(toasts.size(), 1u);
  EXPECT_TRUE(toasts[0].second);
  // The "Save failed: " prefix is kept for trouble with the store. A refused form gives its reason
  // without it.
  EXPECT_FALSE(toasts[0].first.starts_with("Save failed: ")) << toasts[0].first;  // a refusal says why
  EXPECT_NE(one("decision-edit-body"), nullptr);
  fire("decision-input", "input", "Brand new");
  // The heading stays fixed while the title is typed; it changes to "Brand new" once the record
  // exists.
  EXPECT_EQ(text("focus-briefing-title"), "New Canonical Decision");  // while creating
  fire("decision-primary", "click");
  ASSERT_EQ(toasts.size(), 2u);
  EXPECT_FALSE(toasts[1].second) << toasts[1].first;
  EXPECT_EQ(one("decision-edit-body"), nullptr);
  EXPECT_EQ(text("focus-briefing-title"), "Brand new");
  // One card, not two: the refused first attempt stored nothing.
  EXPECT_EQ(find_by_class(host->tree(), "decision-history-card").size(), 1u);
}

// A supersession and an acceptance made from an open edit form change the
// record under the draft; the save that follows keeps both and still
// writes what the person typed.
TEST_F(DecisionPage, ActionsUnderAnOpenDraftSurviveTheSave) {
  std::vector<Decision> stored;
  // Each save hands back the full list, so after the loop stored holds both records, whatever ids
  // the store gave them.
  for (const char* title : {"Older", "Newer"}) {
    auto made = create_decision_from_form(root_, [&] {
      DecisionDraft d = new_decision_draft();
      d.title = title;
      d.supporting_note = "Context.";
      return d;
    }());
    ASSERT_TRUE(made.saved()) << decision_save_message(made, "");
    stored = *made.stored;
  }
  mount(stored);
  // The page opens on the newest decision, so its id tells which of the two is the newer; the
  // other is the older.
  const std::string newer = text("focus-briefing-id");
  const std::string older = newer == stored[0].decision_id ? stored[1].decision_id : stored[0].decision_id;
  // Finds the button by its label, since the set of action buttons differs between states and
  // positions would shift. FAIL ends just this lambda, so a missing label marks the test failed
  // but the lines after it still run.
  auto click_action = [&](std::string_view label) {
    const auto actions = find_by_class(host->tree(), "decision-action");
    for (std::size_t n = 0; n < actions.size(); ++n)
      if (text_content(*actions[n]) == label) return fire("decision-action", "click", {}, n);
    FAIL() << "no action " << label;
  };
  click_action("Edit");
  fire("decision-inline-input", "input", older);
  fire("decision-inline-input", "input", "Replaced by the newer one", 1);
  click_action("Link Supersession");
  ASSERT_EQ(toasts.size(), 1u);
  EXPECT_EQ(toasts[0], std::make_pair("Superseded [" + older + "] with [" + newer + "]", false));
  // Linking must leave the form open, or the person would lose the draft.
  ASSERT_NE(one("decision-edit-body"), nullptr);
  click_action("Accept Now");
  ASSERT_EQ(toasts.size(), 2u);
  EXPECT_FALSE(toasts[1].second) << toasts[1].first;
  // The title is the one form field typed into. Note, link and status all changed in the record
  // after the form was opened, so the save has to take those from the record and not from the
  // draft's older values.
  fire("decision-input", "input", "Newer, renamed");
  fire("decision-primary", "click");
  ASSERT_EQ(toasts.size(), 3u);
  EXPECT_EQ(toasts[2], std::make_pair("Updated [" + newer + "]", false));
  for (const auto& d : project.decisions()) {
    if (d.decision_id != newer) continue;
    EXPECT_EQ(d.title, "Newer, renamed");
    // The link added its line to the existing note after a blank line. The draft still held plain
    // "Context."; writing that back would have erased the line.
    EXPECT_EQ(d.supporting_note, "Context.\n\n**Supersession:** Supersedes " + older + ": Replaced by the newer one");
    EXPECT_EQ(d.supersedes, older);
    EXPECT_EQ(d.status, DecisionStatus::Accepted);
  }
}

// A field the person edited that changed in the record as well is not
// written over: the save is refused as stale and the text stays in the form.
TEST_F(DecisionPage, AnEditedFieldChangedUnderTheDraftRefusesTheSave) {
  std::vector<Decision> stored;
  for (const char* title : {"Older", "Newer"}) {
    auto made = create_decision_from_form(root_, [&] {
      DecisionDraft d = new_decision_draft();
      d.title = title;
      return d;
    }());
    ASSERT_TRUE(made.saved());
    stored = *made.stored;
  }
  mount(stored);
  const std::string newer = text("focus-briefing-id");
  const std::string older = newer == stored[0].decision_id ? stored[1].decision_id : stored[0].decision_id;
  fire("decision-action", "click", {}, 1);  // Edit
  // Linking writes to the supporting note as well, so typing here first sets up the clash.
  fire("decision-textarea", "input", "My own note", 7);  // Supporting Note
  fire("decision-inline-input", "input", older);
  fire("decision-inline-input", "input", "Replaced", 1);
  const auto link = find_by_class(host->tree(), "decision-action");
  // Link Supersession is the last of the action buttons while the form is open, hence size - 1.
  fire("decision-action", "click", {}, link.size() - 1);  // Link Supersession
  ASSERT_EQ(toasts.size(), 1u);
  // The link itself succeeds: it does not touch the typed note, which is still just in the draft.
  EXPECT_FALSE(toasts[0].second) << toasts[0].first;
  fire("decision-primary", "click");
  ASSERT_EQ(toasts.size(), 2u);
  // The note now differs from its starting text on both sides, so the save can't keep one without
  // losing the other and is refused with an error toast.
  EXPECT_TRUE(toasts[1].second) << toasts[1].first;
  EXPECT_NE(one("decision-edit-body"), nullptr);
  EXPECT_EQ(*one("decision-textarea", 7)->find_attr("value"), "My own note");
  for (const auto& d : project.decisions()) {
    if (d.decision_id != newer) continue;
    // These drafts had no supporting note, so the stored text is the supersession line alone,
    // without the blank line before it.
    EXPECT_EQ(d.supporting_note, "**Supersession:** Supersedes " + older + ": Replaced");
  }
}

TEST(HomeDecisions, LabelsAndMatchingFollowTheListRules) {
  auto tagged = [](std::string id, DecisionStatus status, std::vector<std::string> tags) {
    Decision d = record(std::move(id), "Title of " + id, status);
    d.tags = std::move(tags);
    return d;
  };
  const std::vector<Decision> list = {tagged("DEC-1", DecisionStatus::Accepted, {"store", " ui "}),
                                      tagged("DEC-2", DecisionStatus::Proposed, {"Store", "  "}),
                                      tagged("DEC-3", DecisionStatus::Superseded, {"store"})};
  // Labels are trimmed and blank ones dropped, and "store" from DEC-1 and DEC-3 appears once. Case
  // is kept, so "Store" is a label of its own and sorts first, capitals coming before small
  // letters.
  EXPECT_EQ(home_decision_labels(list), (std::vector<std::string>{"Store", "store", "ui"}));
  Decision d = list[0];
  d.rule = "Locks are flock(2).";
  d.related_files = {"src/only-here.cpp"};
  // One filter setting and whether the decision passes it. A label of nullopt means no label
  // filter, and an empty needle matches everything.
  struct Case {
    std::string status;
    std::optional<std::string> label;
    std::string needle;
    bool listed;
  };
  // The decision is DEC-1, accepted, tagged store and ui. Label and needle both ignore case:
  // "STORE" finds the tag store, and "dec-" finds the id. Related files are not searched, which is
  // why "only-here" finds nothing although a path contains it.
  for (const auto& c : std::vector<Case>{{"accepted", std::nullopt, "", true},
                                         {"superseded", std::nullopt, "", false},
                                         {"all", "STORE", "", true},
                                         {"all", "db", "", false},
                                         {"all", std::nullopt, "accepted", true},  // its status word
                                         {"all", std::nullopt, "dec-", true},
                                         {"all", std::nullopt, "flock(2)", true},
                                         {"all", std::nullopt, "ui", true},    // through a tag
                                         {"all", std::nullopt, "only-here", false}})
    EXPECT_EQ(home_decision_matches(d, c.status, c.label, c.needle), c.listed) << c.status << "/" << c.needle;
}

TEST(HomeDecisions, AcceptedFirstThenAllPagedByForty) {
  view::FakeExecutor executor;
  view::Scope scope = view::Scope::root(executor);
  std::vector<std::string> opened;
  std::vector<Decision> list;
  // 41 is one more than a page holds, so the second page has exactly one row. list[4] below is
  // DEC-5, the single accepted one.
  for (int n = 1; n <= 41; ++n) list.push_back(record("DEC-" + std::to_string(n), "D" + std::to_string(n)));
  list[4].status = DecisionStatus::Accepted;
  list[4].recorded_at = "2026-03-04T05:06:07Z";
  {
    // The inner block ends the host before scope.dispose() runs. The list and opened are captured
    // by reference, so they are declared outside it.
    view::ViewHost host(
        scope, [&] { return home_decisions_list({list, [&](const std::string& id) { opened.push_back(id); }}); },
        [](const view::Patch&) {});
    auto ids = [&] {
      std::vector<std::string> out;
      for (const auto* e : find_by_class(host.tree(), "ad")) out.push_back(text_content(*e));
      return out;
    };
    // The position is not checked, so the element must exist. The lookup is repeated for each
    // click because the tree may have changed since the last one.
    auto click = [&](std::string_view cls, std::size_t n) {
      EXPECT_TRUE(host.dispatch(*find_by_class(host.tree(), cls)[n]->find_attr("data-on-click"), ui_event("click")));
    };
    auto foot = [&] { return text_content(*find_by_class(host.tree(), "bfoot")[0]); };
    EXPECT_EQ(ids(), std::vector<std::string>{"DEC-5"});  // accepted only at first
    EXPECT_EQ(text_content(*find_by_class(host.tree(), "aa")[0]), "2026-03-04");
    EXPECT_EQ(*find_by_class(host.tree(), "astatus")[0]->find_attr("class"), "astatus accepted");
    EXPECT_EQ(foot(), "showing 1-1 of 1 \xc2\xb7 1 accepted");
    click("fchip", 1);  // Superseded
    EXPECT_EQ(text_content(*find_by_class(host.tree(), "ilist-empty")[0]), "No decisions match.");
    // The accepted count covers the whole list, not the filtered rows: it stays 1 while no row is
    // shown.
    EXPECT_EQ(foot(), "showing 0 \xc2\xb7 1 accepted");
    click("fchip", 2);  // All: 41 rows in the given order, two pages
    EXPECT_EQ(ids().size(), 40u);
    EXPECT_EQ(ids().front(), "DEC-1");
    // The text of the footer and its buttons runs together, so "Prev", "page 1/2" and "Next"
    // follow without spaces.
    EXPECT_EQ(foot(), "showing 1-40 of 41 \xc2\xb7 1 acceptedPrevpage 1/2Next");
    const auto* pager = find_by_class(host.tree(), "pagerbuttons")[0];
    // The pager's children are Prev, the page text and Next, in that order.
    const auto& next = std::get<view::Element>(pager->children[2]);
    EXPECT_TRUE(host.dispatch(*next.find_attr("data-on-click"), ui_event("click")));
    EXPECT_EQ(ids(), std::vector<std::string>{"DEC-41"});
    EXPECT_EQ(foot(), "showing 41-41 of 41 \xc2\xb7 1 acceptedPrevpage 2/2Next");
    click("arow", 0);
    EXPECT_EQ(opened, std::vector<std::string>{"DEC-41"});
    // Typing goes back to the first page.
    EXPECT_TRUE(host.dispatch(*find_by_class(host.tree(), "adr-search")[0]->find_attr("data-on-input"),
                              ui_event("input", " DEC-4 ")));
    // The needle is trimmed and matches inside an id, so DEC-40 and DEC-41 come along with DEC-4.
    // Three rows fit on one page; staying on page 2 would show none of them.
    EXPECT_EQ(ids(), (std::vector<std::string>{"DEC-4", "DEC-40", "DEC-41"}));
  }
  scope.dispose();
}

}  // namespace
}  // namespace ui::decisions
