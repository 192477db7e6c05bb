// The screens around the work, mounted without a browser: the label
// filters and their topics overlay, the new-issue and re-initialise
// dialogs, the settings dialog with its export, the welcome and set-up
// screens (a whole set-up of a new folder among them) and the library.
#include <gtest/gtest.h>

#include <deque>
#include <fstream>

#include "git/store_snapshot.hpp"
#include "testkit/temp_machine.hpp"
#include "model/workspace/project_library.hpp"
#include "ui/app/label_filters.hpp"
#include "ui/app/modals.hpp"
#include "ui/app/pre_project.hpp"
#include "ui/app/texts.hpp"

#include "shell_harness.hpp"

namespace ui::app {
namespace {

using Strings = std::vector<std::string>;
using view::el;

// The first element under `root` whose whole text is `text`.
const Element* by_text(const view::Node& root, std::string_view text) {
  // Nodes that are not elements end the search on their branch.
  const auto* e = std::get_if<Element>(&root);
  if (!e) return nullptr;
  // Checked before the children, so when a wrapper and its child have the same whole text, the
  // wrapper is returned.
  if (text_content(root) == text) return e;
  for (const auto& child : e->children)
    if (const auto* found = by_text(child, text)) return found;
  return nullptr;
}

// Takes the first exact match in the order given. Null when there is none, so a test can also use
// it to wait for a button to appear.
const Element* with_text(const std::vector<const Element*>& among, std::string_view text) {
  for (const auto* e : among)
    if (text_content(*e) == text) return e;
  return nullptr;
}

// A view mounted on its own host, with the executor and scope it runs in.
struct Mounted {
  // The order matters: the scope is built on the executor and the host on the scope.
  view::FakeExecutor executor;
  view::Scope scope = view::Scope::root(executor);
  std::unique_ptr<view::ViewHost> host;
  explicit Mounted(std::function<view::Node()> view) {
    host = std::make_unique<view::ViewHost>(scope, std::move(view), nullptr);
  }
  ~Mounted() {
    // The view goes first, while the scope it was mounted on is still alive.
    host.reset();
    scope.dispose();
  }
  [[nodiscard]] std::vector<const Element*> all(std::string_view cls) const { return find_by_class(host->tree(), cls); }
  [[nodiscard]] const Element& one(std::string_view cls) const { return only(host->tree(), cls); }
  bool fire(const Element& e, std::string_view type, std::string value = {}, std::string key = {}) {
    // A handler shows in the tree as an attribute such as data-on-click, whose value is the id
    // that dispatch expects. Without that attribute nothing is sent and the result is false.
    const std::string* id = e.find_attr("data-on-" + std::string(type));
    if (!id) return false;
    bool ok = host->dispatch(*id, view::Event{std::string(type), std::move(value), std::move(key), false});
    // Runs the updates the handler caused, so the next check sees the new tree. Look elements up
    // again after this instead of using pointers from before.
    executor.run_ready();
    return ok;
  }
  // The member hides the free function of the same name, hence the full qualification in the call.
  [[nodiscard]] const Element* with_text(std::string_view cls, std::string_view text) const {
    return ui::app::with_text(all(cls), text);
  }
  // The generous limit is for set-up and export, which do real git and file work.
  bool pump_until(const std::function<bool()>& done) { return ui_test::pump_until(executor, done, std::chrono::seconds(60)); }
};

// Counts fall as the number rises: three topics give topic0 with 3, topic1 with 2 and topic2 with
// 1. Order by frequency and order by number are thus the same.
std::vector<screens::TopicCount> numbered_topics(std::size_t n) {
  std::vector<screens::TopicCount> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back({"topic" + std::to_string(i), n - i});
  return out;
}

// The view reads the three signal members, so they stand before `m`: they exist when it mounts and
// outlive it. The props are a signal too, which lets a test change them after mounting.
struct FilterFixture {
  FilterSignals f;
  Signal<std::string> help{std::string(kDefaultHelpText)};
  Signal<LabelFilterProps> props;
  Mounted m;
  explicit FilterFixture(LabelFilterProps initial)
      : props(std::move(initial)), m([this] { return label_filters("filters", props.get(), f, help); }) {}
};

TEST(LabelFilters, PillsChipsAndTheirCountersFollowTheProps) {
  // Seven topics against a row of six: six pills, and the button counts the one left over.
  FilterFixture x({{"FIX", "DOC", "UX"}, numbered_topics(7), 5});
  EXPECT_EQ(text_content(x.m.one("meta")), "6 tags");
  EXPECT_EQ(x.m.all("topic-pill").size(), 6u);
  EXPECT_EQ(text_content(x.m.one("topic-more")), "\xe2\x86\x93 1 more");
  // Six fit exactly, so the button must go instead of showing zero.
  x.props.set({{}, numbered_topics(6), 0});
  x.m.executor.run_ready();
  EXPECT_TRUE(x.m.all("topic-more").empty());
  EXPECT_TRUE(x.m.all("cat-pill").empty()) << "no categories: no work section";
  EXPECT_EQ(x.m.all("tabs").size(), 1u);
  // The row chip carries the tone of its label.
  x.props.set({{"FIX"}, {{"feat", 3}}, 0});
  x.m.executor.run_ready();
  EXPECT_EQ(*x.m.one("topic-pill").find_attr("style"), "--swatch:var(--blue);--topic-tone:var(--blue);");
}

TEST(LabelFilters, StatusCategoryAndTopicClicksWriteTheSharedSignals) {
  FilterFixture x({{"FIX", "DOC"}, {{"ux", 3}, {"api", 2}}, 2});
  // A topic is selected beforehand to show that choosing a status drops it.
  x.f.label_filter.set({"ux"});
  x.m.executor.run_ready();
  x.m.fire(*x.m.with_text("cat-pill", "ACTIVE"), "click");
  EXPECT_EQ(x.f.status_filter.peek(), model::records::IssueStatus::Active);
  EXPECT_TRUE(x.f.label_filter.peek().empty());
  x.m.fire(*x.m.with_text("cat-pill", "DONE"), "click");
  EXPECT_EQ(x.f.status_filter.peek(), model::records::IssueStatus::Done);
  // A second click on the chosen status takes it off again.
  x.m.fire(*x.m.with_text("cat-pill", "DONE"), "click");
  EXPECT_FALSE(x.f.status_filter.peek());
  x.m.fire(*x.m.with_text("cat-pill", "FIX"), "click");
  x.m.fire(*x.m.with_text("cat-pill", "DOC"), "click");
  // Categories add up without the multi-select mode, which concerns topics alone.
  EXPECT_EQ(x.f.category_filter.peek(), (Strings{"FIX", "DOC"}));
  // Single mode replaces; multi adds; turning multi off empties.
  x.m.fire(*x.m.all("topic-pill")[0], "click");
  x.m.fire(*x.m.all("topic-pill")[1], "click");
  EXPECT_EQ(x.f.label_filter.peek(), (Strings{"api"}));
  x.m.fire(x.m.one("tabs-btn"), "click");
  x.m.fire(*x.m.all("topic-pill")[0], "click");
  // Turning the mode on keeps the topic already chosen, and new ones are appended in click order:
  // api first, then ux.
  EXPECT_EQ(x.f.label_filter.peek(), (Strings{"api", "ux"}));
  EXPECT_EQ(text_content(x.m.one("multi-select-count")), "2 matches");
  x.m.fire(x.m.one("tabs-btn"), "click");
  EXPECT_TRUE(x.f.label_filter.peek().empty());
  // Clear resets status, categories and topics, not the multi-select mode.
  x.m.fire(x.m.one("tabs-btn"), "click");
  x.m.fire(*x.m.all("topic-pill")[0], "click");
  // Hovering first puts the button's own hint in the help line, which the click below has to clean
  // up.
  x.m.fire(x.m.one("filter-clear-inline"), "mouseenter");
  EXPECT_EQ(x.help.peek(), kClearFiltersHelp);
  x.m.fire(x.m.one("filter-clear-inline"), "click");
  // The click removes the button, so no mouseleave will follow; the click itself must restore the
  // default text.
  EXPECT_EQ(x.help.peek(), kDefaultHelpText) << "the help of a button no longer there";
  EXPECT_TRUE(x.f.category_filter.peek().empty());
  EXPECT_TRUE(x.f.label_filter.peek().empty());
  EXPECT_TRUE(x.f.multi_select.peek());
  EXPECT_TRUE(x.m.all("filter-clear-inline").empty());
}

TEST(LabelFilters, HoverHintsAndStarsLeaveTheSelectionAlone) {
  FilterFixture x({{"FIX"}, {{"ux", 3}, {"api", 2}}, 0});
  x.m.fire(*x.m.with_text("cat-pill", "ACTIVE"), "mouseenter");
  EXPECT_EQ(x.help.peek(), "Filter the issue list to Active items.");
  x.m.fire(*x.m.with_text("cat-pill", "ACTIVE"), "mouseleave");
  EXPECT_EQ(x.help.peek(), kDefaultHelpText);
  x.m.fire(*x.m.with_text("cat-pill", "FIX"), "mouseenter");
  EXPECT_EQ(x.help.peek(), "Filter the issue list to category FIX.");
  // The star of "api" pins it to the front; the selection is untouched.
  const Element* api_star = x.m.all("topic-star")[1];
  // The star sits inside its pill, and this attribute keeps a click on it from selecting the topic
  // as well. It is checked by itself because fire() addresses the star's own handler by id.
  EXPECT_TRUE(api_star->find_attr("data-stop-click"));
  x.m.fire(*api_star, "click");
  EXPECT_TRUE(x.f.label_filter.peek().empty());
  // Pinned, api with 2 uses now stands before ux with 3.
  EXPECT_EQ(*x.m.all("topic-pill")[0]->find_attr("class"), "topic-pill topic-chip pinned");
  // The literal is split because a hex escape takes in all hex digits that follow: unsplit, the
  // "a" of "api" would become part of it.
  EXPECT_EQ(text_content(*x.m.all("topic-pill")[0]), "\xe2\x98\x85" "api");
  // Clearing the stars in the starred view returns to frequency.
  x.m.fire(*x.m.with_text("star", "\xe2\x98\x85"), "click");
  // The starred view lists pinned topics alone, so ux is gone.
  EXPECT_EQ(x.m.all("topic-pill").size(), 1u);
  const Element* clear = by_text(x.m.host->tree(), "CLR \xe2\x98\x85");
  ASSERT_TRUE(clear);
  x.m.fire(*clear, "click");
  EXPECT_EQ(x.m.all("topic-pill").size(), 2u);
  // With the last star the view itself is left, or the user would face an empty list with no way
  // to fill it.
  EXPECT_FALSE(by_text(x.m.host->tree(), "CLR \xe2\x98\x85")) << "no stars: no clear button";
}

TEST(TopicsOverlay, PagesOfFiftyEscapeAndTheBackdropClose) {
  // One topic more than a page holds, so the second page has exactly one chip.
  FilterFixture x({{}, numbered_topics(51), 0});
  x.m.fire(x.m.one("topic-more"), "click");
  ASSERT_EQ(x.m.all("topics-overlay-panel").size(), 1u);
  EXPECT_EQ(text_content(x.m.one("topics-overlay-meta")), "51 topics");
  EXPECT_EQ(text_content(x.m.one("topics-pg-num")), "1 / 2");
  auto pager = x.m.all("topics-pg-btn");
  // The first button goes back and the second forward; each is disabled at its end of the range.
  EXPECT_TRUE(pager[0]->find_attr("disabled"));
  EXPECT_EQ(x.m.all("topic-chip-label").size(), 50u);
  x.m.fire(*pager[1], "click");
  EXPECT_EQ(text_content(x.m.one("topics-pg-num")), "2 / 2");
  EXPECT_TRUE(x.m.all("topics-pg-btn")[1]->find_attr("disabled"));
  ASSERT_EQ(x.m.all("topic-chip-label").size(), 1u);
  // A chip selects and the overlay stays; its row twin shows it too.
  x.m.fire(*std::get_if<Element>(&x.m.one("topics-overlay-grid").children[0]), "click");
  // The last topic by number and, with a count of 1, the least frequent one, so it is alone on
  // page two.
  EXPECT_EQ(x.f.label_filter.peek(), (Strings{"topic50"}));
  EXPECT_EQ(x.m.all("topics-overlay-panel").size(), 1u);
  // The columns switch, other keys do nothing, Escape closes.
  x.m.fire(*x.m.with_text("sort-pill", "\xe2\xa0\x87 Cols"), "click");
  EXPECT_EQ(*x.m.one("topics-overlay-grid").find_attr("class"), "topics-overlay-grid topics-overlay-grid--cols");
  x.m.fire(x.m.one("topics-overlay-panel"), "keydown", {}, "Enter");
  // Read from the signal, so this also shows that the open state lives in the shared filters and
  // not inside the overlay.
  EXPECT_TRUE(x.f.topics_overlay_open.peek());
  x.m.fire(x.m.one("topics-overlay-panel"), "keydown", {}, "Escape");
  EXPECT_FALSE(x.f.topics_overlay_open.peek());
  // Each opening starts on the first page; the backdrop closes.
  x.m.fire(x.m.one("topic-more"), "click");
  // It was closed on page two, so the page number must be reset on opening.
  EXPECT_EQ(text_content(x.m.one("topics-pg-num")), "1 / 2");
  // Without it a click inside the panel would reach the backdrop and close the overlay.
  EXPECT_TRUE(x.m.one("topics-overlay-panel").find_attr("data-stop-click"));
  x.m.fire(x.m.one("topics-overlay-backdrop"), "click");
  EXPECT_TRUE(x.m.all("topics-overlay-panel").empty());
}

// ---- dialogs on the dashboard ---------------------------------------------------------

const Element* field(Harness& h, std::string_view label) {
  // A form group holds its label as the first child and its input as the second. The label must
  // match in full; null if no group has it.
  for (const auto* group : h.all("fgroup"))
    if (text_content(*std::get_if<Element>(&group->children[0])) == label)
      return std::get_if<Element>(&group->children[1]);
  return nullptr;
}

// The board layout files issues through this dialog.
TEST(NewIssueDialog, StartsAfreshClosesOnlyOnceWrittenAndKeepsTextOnRefusal) {
  // Declared before the harness, so the project's folder outlives the shell that has it open.
  ui_test::TempProject project;
  testkit::ScopedEnv legacy("KAVEL_LEGACY", "1");
  Harness h(project.root());
  // The variable above must be set before the harness is built, as it decides which layout is
  // mounted; this button belongs to the board layout.
  ASSERT_TRUE(h.pump_until([&] { return !h.all("new-issue-open").empty(); }));
  h.fire(h.one("new-issue-open"), "click");
  ASSERT_EQ(h.all("modal").size(), 1u);
  EXPECT_EQ(*field(h, "Title")->find_attr("value"), "");
  EXPECT_EQ(*field(h, "Category")->find_attr("value"), "ISS");
  EXPECT_EQ(*field(h, "Source File")->find_attr("value"), "issues-active.md");
  EXPECT_EQ(*h.one("sel").find_attr("value"), "ACTIVE");
  EXPECT_TRUE(h.one("btn-primary").find_attr("disabled"));
  // Spaces and tabs do not count as a title.
  h.fire(*field(h, "Title"), "input", " \t ");
  EXPECT_TRUE(h.one("btn-primary").find_attr("disabled"));
  // Cancel and open again: the typed text is gone.
  h.fire(*field(h, "Title"), "input", "Draft");
  h.fire(h.one("btn-secondary"), "click");
  EXPECT_TRUE(h.all("modal").empty());
  h.fire(h.one("new-issue-open"), "click");
  // Checked on the second opening, as the first would be empty in any case.
  EXPECT_EQ(*field(h, "Title")->find_attr("value"), "");

  h.fire(*field(h, "Title"), "input", "  Fix the login  ");
  // Blank parts are dropped and the rest trimmed, which leaves core, frontend and ux.
  h.fire(*field(h, "Labels"), "input", "core, , frontend ,ux,");
  h.fire(h.one("sel"), "change", "DONE");
  // The one invalid value: title, labels and status are fine, so the refusal can be traced to this
  // field.
  h.fire(*field(h, "Source File"), "input", "");
  h.fire(h.one("btn-primary"), "click");
  // Refused: the dialog stays with every text as typed.
  EXPECT_EQ(h.toasts(), (Strings{"Failed: Document target cannot be empty"}));
  ASSERT_EQ(h.all("modal").size(), 1u);
  // Still with its outer spaces: trimming is for the stored record and must not alter what the
  // user sees.
  EXPECT_EQ(*field(h, "Title")->find_attr("value"), "  Fix the login  ");
  EXPECT_EQ(*field(h, "Labels")->find_attr("value"), "core, , frontend ,ux,");
  EXPECT_EQ(*h.one("sel").find_attr("value"), "DONE");

  h.fire(*field(h, "Source File"), "input", "issues-active.md");
  h.fire(h.one("btn-primary"), "click");
  EXPECT_TRUE(h.all("modal").empty());
  auto stored = project.open().issues;
  ASSERT_EQ(stored.size(), 1u);
  // Just one issue is stored, so the refused attempt before it left nothing behind.
  EXPECT_EQ(stored[0].title, "Fix the login");
  // Labels the registry lacks are stripped, as filing strips them anywhere.
  EXPECT_EQ(stored[0].labels, (Strings{"ux"}));
  EXPECT_EQ(stored[0].status, model::records::IssueStatus::Done);
  // The refusal's toast may still be listed, so the two newest are looked at from the end.
  ASSERT_GE(h.toasts().size(), 2u);
  // A prefix check, so that the list of valid labels can grow without breaking the test.
  EXPECT_EQ(h.toasts().end()[-2].rfind("Note: unknown label(s) stripped: core, frontend. Valid: agent, ", 0), 0u)
      << h.toasts().end()[-2];
  EXPECT_EQ(h.toasts().back(), "Created #" + stored[0].id + " Fix the login");
}

TEST(NewIssueDialog, AWriteWhoseCommitFailsStillClosesAndListsTheIssue) {
  ui_test::TempProject project;
  testkit::ScopedEnv legacy("KAVEL_LEGACY", "1");
  Harness h(project.root());
  ASSERT_TRUE(h.pump_until([&] { return !h.all("new-issue-open").empty(); }));
  // The store ref cannot move while its lock file is held.
  fs::path lock = project.root() / ".git" / "refs" / "kavel" / "store.lock";
  // The folder for the store ref may not exist yet, and without it the lock file could not be
  // created.
  fs::create_directories(lock.parent_path());
  // The temporary stream is closed at the end of this statement, so the file is on disk before the
  // click.
  std::ofstream(lock) << "held";
  h.fire(h.one("new-issue-open"), "click");
  h.fire(*field(h, "Title"), "input", "Saved but not committed");
  h.fire(h.one("btn-primary"), "click");
  fs::remove(lock);
  EXPECT_TRUE(h.all("modal").empty()) << "the issue is in the store: the dialog must not invite a second filing";
  ASSERT_EQ(project.open().issues.size(), 1u);
  // The dashboard lists the issue as well, since the write went through and just the commit did
  // not.
  EXPECT_EQ(h.all("issue-row").size(), 1u);
  ASSERT_FALSE(h.toasts().empty());
  EXPECT_TRUE(h.toasts().back().starts_with("Store commit failed: ")) << h.toasts().back();
}

// Case and outer blanks are forgiven, while a doubled space inside or an accented letter is not:
// "erase  my issues" stays refused.
TEST(ReinitDialog, ThePhraseGatesTheButtonAndAnOpenStoreIsNeverErased) {
  const std::pair<std::string, bool> phrases[] = {
      {"", false}, {"erase my issue", false}, {"erase  my issues", false}, {"ERASE MY ISSUES", true},
      {"\terase my issues ", true}, {"Erase My Issues", true}, {"\xc3\xa9rase my issues", false}};
  for (const auto& [typed, want] : phrases) EXPECT_EQ(reinit_confirmed(typed), want) << "[" << typed << "]";

  ui_test::TempProject project;
  project.write_issue(ui_test::make_issue("ABC-1", "Keep me"));
  Harness h(project.root());
  ASSERT_TRUE(h.pump_until([&] { return h.feed_refs().size() == 1; }));
  // Set directly, so the test does not depend on which button leads to the dialog.
  h.dashboard->forms.reinit_open.set(true);
  h.executor.run_ready();
  ASSERT_EQ(h.all("modal-danger").size(), 1u);
  EXPECT_TRUE(h.one("btn-danger").find_attr("disabled"));
  // The outer blanks are there to see that the phrase is accepted and yet kept as typed.
  h.fire(h.one("modal-input"), "input", " erase my issues ");
  EXPECT_FALSE(h.one("btn-danger").find_attr("disabled"));
  h.fire(h.one("btn-danger"), "click");
  // The phrase enables the button but gives no right to overwrite: with a store in place the
  // action is refused.
  EXPECT_EQ(h.toasts(), (Strings{"Failed: Project store already exists at " +
                                 (project.root() / ".kavel").string()}));
  EXPECT_EQ(h.all("modal-danger").size(), 1u);
  // After the refusal the dialog keeps its text, as the new-issue dialog does.
  EXPECT_EQ(*h.one("modal-input").find_attr("value"), " erase my issues ");
  EXPECT_EQ(project.open().issues.size(), 1u);
  EXPECT_EQ(h.feed_refs().size(), 1u);
  h.fire(h.one("m-close"), "click");
  EXPECT_TRUE(h.all("modal-danger").empty());
}

TEST(ConflictDialog, NamesTheWriterAndShowsTheChangedFieldsSideBySide) {
  ui_test::TempProject project;
  auto issue = ui_test::make_issue("FIX-1", "Login");
  project.write_issue(issue);
  Harness h(project.root());
  ASSERT_TRUE(h.pump_until([&] { return h.feed_refs().size() == 1; }));
  auto theirs = issue;
  theirs.title = "Login form";
  theirs.labels = {"ux"};
  // The description differs too, but is not in the list of changed fields below. The dialog
  // follows that list and does not compare the records itself, so two rows are expected.
  theirs.description = "line one\n  line two";
  // The issue as the user has it comes before the stored one, and the dialog shows them in the
  // same order.
  h.dashboard->s.pending_conflict.set(IssueConflict{"FIX-1", {"title", "labels"}, issue, theirs, std::nullopt});
  h.executor.run_ready();
  EXPECT_EQ(text_content(h.one("m-title")), "\xe2\x9a\xa0\xef\xb8\x8f FIX-1 changed since you opened it");
  EXPECT_TRUE(text_content(h.one("warning-text")).starts_with("Another writer edited FIX-1 on disk"));
  auto rows = h.all("flbl");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(text_content(*rows[0]), "title");
  EXPECT_EQ(text_content(*rows[1]), "labels");
  auto values = h.all("conflict-val");
  // Two values per row, so the first pair belongs to the title: the user's, then the other
  // writer's.
  EXPECT_EQ(text_content(*values[0]), "Login");
  EXPECT_EQ(text_content(*values[1]), "Login form");
  // "Review later" writes nothing and closes.
  h.fire(*h.all("conflict-later")[0], "click");
  EXPECT_TRUE(h.all("conflict-cmp").empty());
  // The other version existed in the signal alone, so the store must still hold the first title.
  EXPECT_EQ(project.open().issues[0].title, "Login");
}

// ---- settings and its export ----------------------------------------------------------

class ScriptedDialogs final : public FileDialogs {
 public:
  // Taken from the front, one per dialog; an empty queue answers as if the user had cancelled.
  std::deque<std::optional<fs::path>> answers;
  // One line per dialog in the order opened, with the texts it was given.
  Strings asked;
  void pick_folder(std::optional<std::string> title, DialogAnswer answer) override {
    asked.push_back("folder:" + title.value_or(""));
    next(std::move(answer));
  }
  void save_file(std::string title, std::string proposed, std::string filter, std::string ext,
                 DialogAnswer answer) override {
    asked.push_back("save:" + title + ":" + proposed + ":" + filter + ":" + ext);
    next(std::move(answer));
  }

 private:
  void next(DialogAnswer answer) {
    auto a = answers.empty() ? std::nullopt : answers.front();
    // Removed before the callback runs, so a dialog opened from inside it gets the next answer and
    // not this one again.
    if (!answers.empty()) answers.pop_front();
    answer(std::move(a));
  }
};

TEST(SettingsDialog, CardsRowsAndTheExportStatusLine) {
  ui_test::TempProject project;
  project.write_issue(ui_test::make_issue("ABC-1", "Exported"));
  fs::path out = project.scratch("out");
  fs::create_directories(out);
  ScriptedDialogs dialogs;
  Signal<bool> open{true};
  Signal<SettingsProps> props{SettingsProps{{}, std::nullopt, {}, 0, screens::StorePublishState::Local, project.root()}};
  int manage = 0;
  Mounted m([&]() -> view::Node {
    // settings_modal gives a list of nodes while a view returns a single one, hence the box around
    // them.
    auto box = el("div");
    // Read inside the view, so closing the dialog renders an empty box.
    if (open.get())
      for (auto& n : settings_modal("settings", props.get(), open, [&] { ++manage; }, &dialogs)) box.child(std::move(n));
    return box;
  });
  // No person is set in the props, yet a store kept on this computer just shows "You".
  EXPECT_EQ(text_content(m.one("settingsm-person-name")), "You");
  EXPECT_EQ(text_content(m.one("settingsm-manage")), "Manage identity");
  auto labels = m.all("settingsm-status-label");
  EXPECT_EQ(text_content(*labels[0]), "Stored on this computer");
  EXPECT_EQ(text_content(*labels[1]), "Ownership transitions: Available on this computer");
  EXPECT_EQ(*m.all("settingsm-dot")[0]->find_attr("class"), "settingsm-dot local");
  // Once the store is shared, the same missing person matters, and the dialog asks for a choice.
  props.update([](SettingsProps& p) { p.store_publish_state = screens::StorePublishState::Synced; });
  m.executor.run_ready();
  // The text of a heading and its paragraph is joined without a space, hence "areSelect".
  EXPECT_EQ(text_content(m.one("settingsm-empty")), "Choose who you areSelect an existing shared person or create one before starting work.");
  EXPECT_EQ(text_content(m.one("settingsm-manage")), "Select, create, or link a person");
  m.fire(m.one("settingsm-manage"), "click");
  EXPECT_EQ(manage, 1);

  // Folder export twice into one folder, then a cancel, then inside the project.
  auto exports = m.all("settingsm-export");
  // In the order used here: everything as a ZIP, everything as a folder, the issues as one
  // Markdown file. The fourth is counted but not clicked.
  ASSERT_EQ(exports.size(), 4u);
  // One answer per click below, in this order; the same folder twice makes the second export meet
  // the first one's result.
  dialogs.answers = {out, out, std::nullopt, project.root() / "inside.zip"};
  m.fire(*exports[1], "click");
  // The export runs on the pool, so its line appears some time after the click.
  ASSERT_TRUE(m.pump_until([&] { return !m.all("settingsm-export-status").empty(); }));
  EXPECT_EQ(text_content(m.one("settingsm-export-status")), "Exported everything to " + (out / "kavel-export").string());
  EXPECT_TRUE(fs::exists(out / "kavel-export" / "issues.md"));
  m.fire(*m.all("settingsm-export")[1], "click");
  // Waits for the error class, since the line of the first export is already there and its mere
  // presence would prove nothing.
  ASSERT_TRUE(m.pump_until([&] { return m.one("settingsm-export-status").find_attr("class")->ends_with("error"); }));
  EXPECT_EQ(text_content(m.one("settingsm-export-status")),
            (out / "kavel-export").string() + " already exists. Choose a new name so nothing is overwritten.");
  m.fire(*m.all("settingsm-export")[2], "click");
  // No pumping needed: a cancelled dialog starts no work, so the line is gone when fire() returns.
  EXPECT_TRUE(m.all("settingsm-export-status").empty()) << "a cancelled dialog clears the line";
  m.fire(*m.all("settingsm-export")[0], "click");
  ASSERT_TRUE(m.pump_until([&] { return !m.all("settingsm-export-status").empty(); }));
  EXPECT_EQ(text_content(m.one("settingsm-export-status")),
            "Choose a destination outside this project so the export cannot change project files.");
  // The refusal comes before anything is written.
  EXPECT_FALSE(fs::exists(project.root() / "inside.zip"));
  // The dialogs' texts in click order. The two folder exports ask the same question, and the save
  // dialogs propose a name with the matching extension.
  EXPECT_EQ(dialogs.asked, (Strings{"folder:Choose where to create the Kavel export folder",
                                    "folder:Choose where to create the Kavel export folder",
                                    "save:Export all issues as readable Markdown:kavel-issues.md:Markdown:md",
                                    "save:Export everything as readable Markdown:kavel-export.zip:ZIP archive:zip"}));
  m.fire(m.one("syncm-scrim"), "click");
  EXPECT_FALSE(open.peek());
}

// ---- before a project is open ----------------------------------------------------------

using EmptyMachine = testkit::TempMachine;

TEST(SetupScreen, ANewFolderBecomesAProjectWithItsShownFirstCommitAndAgentFiles) {
  EmptyMachine machine;
  fs::path folder = machine.path() / "notes";
  fs::create_directories(folder / "src");
  std::ofstream(folder / "README.md") << "notes\n";
  std::ofstream(folder / "src" / "main.c") << "int main(void) { return 0; }\n";
  std::ofstream(folder / ".env") << "TOKEN=secret\n";
  // Keeps .env out of the commit; the test looks for its absence both in the list shown and in the
  // commit made.
  std::ofstream(folder / ".gitignore") << ".env\n";
  std::optional<fs::path> opened;
  int cancelled = 0;
  Mounted m([&] {
    return project_setup_screen("setup", folder, false, [&](const fs::path& p) { opened = p; }, [&] { ++cancelled; });
  });
  // Shown in canonical form, which can differ from the path passed in when the temporary folder
  // lies behind a symbolic link.
  EXPECT_EQ(text_content(m.one("welcome-path")), fs::canonical(folder).string());
  // Kept now, because this text is gone once set-up starts; it is compared at the end with what
  // was really written.
  const std::string agreed = text_content(m.one("welcome-desc"));
  m.fire(*m.with_text("btn-primary", "Set up project"), "click");
  ASSERT_TRUE(m.pump_until([&] { return m.host->html().find("This folder has no history yet") != std::string::npos; }));
  EXPECT_FALSE(fs::exists(folder / ".git")) << "nothing is written before the choice";
  EXPECT_TRUE(m.all("setup-commit-list").empty()) << "the checkbox starts off";
  // The change event carries the checked state.
  const std::string* id = std::get_if<Element>(&m.one("setup-choice").children[0])->find_attr("data-on-change");
  ASSERT_TRUE(id);
  // Sent by hand because fire() passes false for the checked state.
  m.host->dispatch(*id, view::Event{"change", "on", {}, true});
  m.executor.run_ready();
  Strings listed;
  for (const auto& child : m.one("setup-commit-list").children) listed.push_back(text_content(child));
  // Sorted, with the file in src/ given by its path inside the project.
  EXPECT_EQ(listed, (Strings{".gitignore", "README.md", "src/main.c"})) << "ignored files are never offered";
  // A file that appears after the list was shown is not committed.
  std::ofstream(folder / "later.txt") << "not shown\n";
  m.fire(*m.with_text("btn-primary", "Create a repository and set up"), "click");
  // Result lines alone are not enough: set-up has finished when the spinner is gone as well.
  ASSERT_TRUE(m.pump_until([&] { return !m.all("setup-lines").empty() && m.all("welcome-spinner").empty(); }));
  EXPECT_EQ(text_content(m.one("welcome-card").children[0]), "Project is set up") << m.host->html();
  // The empty format drops the commit header and leaves the bare file names. later.txt is missing
  // from them, as the commit takes the agreed list and not the folder as it is now.
  const std::string committed = testkit::git(folder, {"show", "--name-only", "--format=", "HEAD"});
  EXPECT_EQ(committed, ".gitignore\nREADME.md\nsrc/main.c\n");
  const std::string subject = testkit::git(folder, {"log", "-1", "--format=%s"});
  EXPECT_EQ(subject, "Initial commit\n");
  auto lines = m.one("setup-lines").children;
  const std::string hash = testkit::git(folder, {"rev-parse", "--short", "HEAD"});
  // Git ends its output with a newline, so the last character of the hash is cut off before
  // comparing.
  EXPECT_EQ(text_content(lines[0]), "History: this folder is now a git repository, with .kavel/ ignored, and everything "
                                    "in it saved as the first commit (" + hash.substr(0, hash.size() - 1) + ").");
  EXPECT_TRUE(fs::exists(folder / ".kavel" / "store.meta"));
  EXPECT_TRUE(fs::exists(folder / "CLAUDE.md"));
  EXPECT_TRUE(fs::exists(folder / "AGENTS.md"));
  EXPECT_TRUE(fs::exists(folder / ".mcp.json"));
  // The confirmation named every file outside the project that set-up wrote.
  for (const fs::path& user_file : {machine.home() / ".claude.json", machine.home() / ".codex" / "config.toml"}) {
    EXPECT_TRUE(fs::exists(user_file)) << user_file;
    // Ties the promise to the result: a file written in the user's home must have been named on
    // the screen where they agreed.
    EXPECT_NE(agreed.find(user_file.string()), std::string::npos) << agreed;
  }
  for (const char* named : {"CLAUDE.md", "AGENTS.md", ".mcp.json", "access token"})
    EXPECT_NE(agreed.find(named), std::string::npos) << named;
  EXPECT_EQ(text_content(lines.back()), "Your projects: this folder is saved in your Library.");
  m.fire(*m.with_text("btn-primary", "Open project"), "click");
  ASSERT_TRUE(opened);
  EXPECT_EQ(fs::canonical(*opened), fs::canonical(folder));
  m.fire(*m.with_text("btn-secondary", "Back to your projects"), "click");
  // Leaving after a finished set-up goes through the same callback as cancelling one.
  EXPECT_EQ(cancelled, 1);
}

TEST(SetupScreen, WithoutHistoryWritesNoAgentFilesAndCancelLeavesThePhase) {
  EmptyMachine machine;
  fs::path folder = machine.path() / "plain";
  fs::create_directories(folder);
  int cancelled = 0;
  Mounted m([&] { return project_setup_screen("setup", folder, false, [](const fs::path&) {}, [&] { ++cancelled; }); });
  m.fire(*m.with_text("btn-secondary", "Cancel"), "click");
  EXPECT_EQ(cancelled, 1);
  // The screen reports the cancel and stays as it is; going elsewhere is up to the owner of the
  // callback.
  EXPECT_NE(m.host->html().find("Set up this folder"), std::string::npos);
  m.fire(*m.with_text("btn-primary", "Set up project"), "click");
  ASSERT_TRUE(m.pump_until([&] { return m.with_text("btn-secondary", "Set up without history") != nullptr; }));
  m.fire(*m.with_text("btn-secondary", "Set up without history"), "click");
  ASSERT_TRUE(m.pump_until([&] { return !m.all("setup-lines").empty(); }));
  auto lines = m.one("setup-lines").children;
  // Exactly four lines, so skipped steps are reported too and not left out.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_TRUE(text_content(lines[0]).starts_with("History: none."));
  EXPECT_TRUE(text_content(lines[1]).starts_with("Agent tool files: not written."));
  EXPECT_EQ(text_content(lines[2]), "Issue store: created " + (fs::canonical(folder) / ".kavel").string() + ".");
  // The store was created all the same: it needs no repository, while the agent files depend on
  // history being kept.
  EXPECT_FALSE(fs::exists(folder / ".git"));
  EXPECT_FALSE(fs::exists(folder / "CLAUDE.md"));
}

TEST(WelcomeScreen, AnEmptyFolderIsWelcomedAndSetUpFromHere) {
  EmptyMachine machine;
  fs::path folder = machine.path() / "empty";
  fs::create_directories(folder);
  int ready = 0;
  Mounted m([&] { return first_run_screen("first", folder, [&] { ++ready; }); });
  // The check of the folder has not been pumped yet, so the waiting text is what the first render
  // shows.
  EXPECT_NE(m.host->html().find("Opening your project"), std::string::npos);
  ASSERT_TRUE(m.pump_until([&] { return m.host->html().find("Welcome to Kavel") != std::string::npos; }));
  const Element* svg = std::get_if<Element>(&m.one("welcome-icon").children[0]);
  ASSERT_TRUE(svg);
  EXPECT_EQ(*svg->find_attr("viewBox"), "0 0 24 24");
  m.fire(*m.with_text("btn-primary", "Set up project"), "click");
  EXPECT_NE(m.host->html().find("Set up this folder"), std::string::npos);
  // Cancel goes back through a fresh check (seen before its answer is taken).
  const std::string* cancel = m.with_text("btn-secondary", "Cancel")->find_attr("data-on-click");
  ASSERT_TRUE(cancel);
  // Dispatched without fire(), which would run the executor and could skip past the waiting text
  // checked next.
  m.host->dispatch(*cancel, view::Event{"click", {}, {}, false});
  EXPECT_NE(m.host->html().find("Opening your project"), std::string::npos);
  ASSERT_TRUE(m.pump_until([&] { return m.host->html().find("Welcome to Kavel") != std::string::npos; }));
  // An empty folder, even after going back and forth, must not be reported as ready.
  EXPECT_EQ(ready, 0);
}

TEST(WelcomeScreen, AStoreOnTheRemoteIsBroughtInAndAnUnreachableOneOffersRetry) {
  EmptyMachine machine;
  // A project whose store lives on its remote.
  testkit::TempRepo origin_work;
  // The store is created first, then stored under its ref, and then pushed with that ref named,
  // since pushing main alone would not carry it.
  ASSERT_TRUE(model::workspace::init_store(origin_work.path()));
  ASSERT_TRUE(git::snapshot_store_to_ref_default(origin_work.path(), "first store"));
  fs::path bare = origin_work.add_bare_remote();
  origin_work.git({"push", "-q", "origin", "main", "refs/kavel/store:refs/kavel/store"});
  fs::path clone = machine.path() / "clone";
  // A plain clone fetches branches and tags, not refs/kavel/store, so the clone starts without a
  // store.
  testkit::git(machine.path(), {"clone", "-q", bare.string(), clone.string()});
  int ready = 0;
  {
    Mounted m([&] { return first_run_screen("first", clone, [&] { ++ready; }); });
    // Ready is reported with no click at all, and the view still shows the waiting text: the
    // welcome screen was not needed.
    ASSERT_TRUE(m.pump_until([&] { return ready == 1; }));
    EXPECT_NE(m.host->html().find("Opening your project"), std::string::npos);
  }
  EXPECT_TRUE(fs::exists(clone / ".kavel" / "store.meta"));
  // The same clone once its remote is gone, its store not yet here.
  fs::path far = machine.path() / "far";
  testkit::git(machine.path(), {"clone", "-q", bare.string(), far.string()});
  // Removed after cloning, so the clone knows a remote that no longer answers.
  fs::remove_all(bare);
  Mounted m([&] { return first_run_screen("first", far, [] {}); });
  ASSERT_TRUE(m.pump_until([&] { return !m.all("welcome-error").empty(); }));
  // The failure must not look like an empty folder, since a new store set up here would ignore the
  // one on the remote.
  EXPECT_TRUE(by_text(m.host->tree(), "Couldn't reach this project's store"));
  EXPECT_NE(text_content(m.one("welcome-error")).find("could not be obtained from origin"), std::string::npos)
      << text_content(m.one("welcome-error"));
  EXPECT_FALSE(fs::exists(far / ".kavel" / "store.meta")) << "nothing is written";
  // Going on without the remote stays possible, but takes a click of its own.
  m.fire(*m.with_text("btn-secondary", "Set up as a new project anyway"), "click");
  EXPECT_NE(m.host->html().find("Set up this folder"), std::string::npos);
}

TEST(Library, ListsOpensForgetsAndAddsFolders) {
  EmptyMachine machine;
  ui_test::TempProject project;
  fs::path loose = machine.path() / "loose";
  fs::create_directories(loose);
  ScriptedDialogs dialogs;
  // The hook hands the scripted dialogs to the shell's environment, so adding a folder below takes
  // its answers from them.
  Harness h(project.root(), [&](ShellEnv& env) { env.dialogs = &dialogs; });
  // Both conditions: the shell is mounted and its loading screen has gone.
  ASSERT_TRUE(h.pump_until([&] { return !h.all("v3shell").empty() && h.all("launchload").empty(); }));
  ASSERT_TRUE(model::workspace::record_recent_project(project.root()));
  h.fire(h.one("projsw"), "click");
  h.fire(h.one("projsw-all"), "click");
  ASSERT_EQ(h.all("library-item").size(), 1u) << h.host->html();
  EXPECT_EQ(text_content(h.one("library-item-path")), fs::canonical(project.root()).string());
  EXPECT_EQ(h.all("projects-btn").size(), 1u);
  // The buttons lie in the bar that moves the window; this keeps a press on one of them from
  // starting a move.
  EXPECT_TRUE(h.one("winctrls").find_attr("data-stop-mousedown"));
  h.fire(h.one("top"), "mousedown");
  EXPECT_EQ(h.window.calls.back(), "move");
  h.fire(*with_text(h.all("winbtn"), "\xe2\x88\x92"), "click");
  EXPECT_EQ(h.window.calls.back(), "minimize");
  // Forget: the row goes, the project's files stay.
  EXPECT_TRUE(h.one("library-item-forget").find_attr("data-stop-click"));
  h.fire(h.one("library-item-forget"), "click");
  EXPECT_TRUE(h.all("library-item").empty());
  EXPECT_EQ(h.all("library-empty").size(), 1u);
  // Forgetting concerns the list, not the disk.
  EXPECT_TRUE(fs::exists(project.root() / ".kavel" / "store.meta"));
  // A folder without a store goes to the set-up screen; Cancel comes back.
  dialogs.answers = {loose, project.root()};
  // Takes the first answer, the folder without a store; the project is left for the second click.
  h.fire(h.one("library-add"), "click");
  EXPECT_NE(h.host->html().find("Set up this folder"), std::string::npos);
  EXPECT_TRUE(h.all("library-head").empty());
  // Cancel leads back to the library, where set-up was started, and not to the project open
  // before.
  h.fire(*with_text(h.all("btn-secondary"), "Cancel"), "click");
  EXPECT_EQ(h.all("library-head").size(), 1u);
  // A folder with a store opens at once.
  h.fire(h.one("library-add"), "click");
  // No set-up this time: the shell loads the chosen project and replaces the library.
  ASSERT_TRUE(h.pump_until([&] { return !h.all("v3shell").empty() && h.all("launchload").empty(); }));
}

// The window has no frame: every screen before a project opens carries the
// bar that moves, minimizes and closes it.
TEST(PreProjectScreens, EachHasTheWindowBar) {
  auto check_bar = [](Harness& h, const char* screen) {
    // Adds the screen's name to failures, which would otherwise all point into this shared helper.
    SCOPED_TRACE(screen);
    ASSERT_EQ(h.all("screen-top").size(), 1u) << h.host->html();
    EXPECT_TRUE(h.one("winctrls").find_attr("data-stop-mousedown"));
    h.fire(h.one("screen-top"), "mousedown");
    EXPECT_EQ(h.window.calls.back(), "move");
    h.fire(*with_text(h.all("winbtn"), "\xe2\x88\x92"), "click");
    EXPECT_EQ(h.window.calls.back(), "minimize");
    // The fake window just records the close, so the screen stays usable for the steps that
    // follow.
    h.fire(*with_text(h.all("winbtn"), "\xc3\x97"), "click");
    EXPECT_EQ(h.window.calls.back(), "close");
  };
  {
    // A repository without a store leads to the first-run screen, and from there one click leads
    // to set-up.
    testkit::TempRepo fresh;
    Harness h(fresh.path());
    ASSERT_TRUE(h.pump_until([&] { return h.host->html().find("Welcome to Kavel") != std::string::npos; }));
    check_bar(h, "first run");
    h.fire(*with_text(h.all("btn-primary"), "Set up project"), "click");
    ASSERT_NE(h.host->html().find("Set up this folder"), std::string::npos);
    check_bar(h, "set-up");
  }
  ui_test::TempProject broken;
  // The text replaces the whole file and is not valid, so the store is present but cannot be read,
  // which gives the load error instead of the welcome.
  std::ofstream(broken.root() / ".kavel" / "store.meta", std::ios::trunc) << "not [a store\n";
  Harness h(broken.root());
  ASSERT_TRUE(h.pump_until([&] { return !h.all("welcome-error").empty(); })) << h.host->html();
  check_bar(h, "load error");
}

}  // namespace
}  // namespace ui::app
