// The pure parts of the issue views: initials, picture types, which avatars
// are shown as pictures, the chip explanations, the form's checks, the
// labelled sections of a contract and the open dependencies.
#include <gtest/gtest.h>

#include "ui/issues/inspector.hpp"
#include "ui/issues/issue_form.hpp"
#include "ui/issues/issue_modal.hpp"
#include "ui/issues/people.hpp"

namespace ui::issues {
namespace {

using Texts = std::vector<std::string>;

// Covers the edges of each rule: a hyphenated name is one word, middle words are skipped, blank
// names give "?", a script without capitals passes unchanged, and a sharp s grows to SS, so two
// characters become three letters. The last name is parted by a space outside ASCII.
TEST(PeopleTexts, InitialsMimeTypesAndShownPictures) {
  const std::pair<const char*, const char*> initials[] = {
      {"Orla Venn", "OV"}, {"Tam-Rue Kessik", "TK"}, {"Mira Del Vasto", "MV"}, {"bosk", "BO"},
      {"  x  ", "X"},      {"", "?"},                {"   ", "?"},            {"\xe6\x9c\x88", "\xe6\x9c\x88"},
      {"\xc3\x9f" "a", "SSA"}, {" orla \xe2\x80\x83 venn ", "OV"}};
  for (auto [name, want] : initials) EXPECT_EQ(person_initials(name), want) << name;

  // "README" has no dot and "dot." has nothing after it; both end at the PNG default, as does the
  // unlisted "bmp".
  const std::pair<const char*, const char*> mimes[] = {
      {"Photo.JPG", "image/jpeg"}, {"me.jpeg", "image/jpeg"},    {"a.WebP", "image/webp"}, {"anim.gif", "image/gif"},
      {"archive.tar.gif", "image/gif"}, {"scan.bmp", "image/png"}, {"README", "image/png"}, {"dot.", "image/png"}};
  for (auto [file, want] : mimes) EXPECT_EQ(avatar_mime_type(file), want) << file;

  // Only data pictures and the window's own scheme are pictures; an outside
  // address is never loaded.
  const std::pair<const char*, bool> shown[] = {{"  data:image/png;base64,AA", true},
                                                {"kavel://app/avatar.png", true},
                                                {"Data:image/png;base64,AA", false},
                                                {"https://tracker.example/p.png", false},
                                                {"http://x/p.png", false},
                                                {"file:///home/u/.ssh/id_rsa", false},
                                                {"\xf0\x9f\xa6\x8a", false}};
  for (auto [text, want] : shown) EXPECT_EQ(avatar_shows_image(text), want) << text;
  // The bytes "abc" are no JPEG, which shows that the type is taken from the name alone.
  EXPECT_EQ(photo_data_address({"Photo.JPG", "abc"}), "data:image/jpeg;base64,YWJj");
}

// Landed reads as "done" in all its texts. The singular is used for exactly one blocker, and
// references to other projects are listed with their prefix.
TEST(ModalTexts, ChipsAndTheirExplanations) {
  EXPECT_EQ(execution_chip_text(ExecutionState::Landed), "Done");
  EXPECT_EQ(execution_word(ExecutionState::Landed), "done");
  EXPECT_EQ(execution_explanation(ExecutionState::Landed),
            "Execution state: done. This reflects the plan workflow rather than the issue's saved status.");
  EXPECT_EQ(plan_position_explanation(3), "Plan position #3. This is the issue's current spot in the actionable plan.");
  EXPECT_EQ(blockers_explanation({"X-1"}), "Blocked by 1 unresolved dependency: X-1.");
  EXPECT_EQ(blockers_explanation({"X-1", "lib:Y-2"}), "Blocked by 2 unresolved dependencies: X-1, lib:Y-2.");
  EXPECT_EQ(blockers_chip_text(1), "1 blocker");
  EXPECT_EQ(blockers_chip_text(2), "2 blockers");
  // What counts is a name before the colon: ":FIX-01" has none and is local, while "lib:" names a
  // project although no id follows.
  const std::pair<const char*, bool> refs[] = {{"FIX-01", false}, {"lib:FIX-01", true}, {":FIX-01", false}, {"lib:", true}};
  for (auto [ref, cross] : refs) EXPECT_EQ(is_cross_project_reference(ref), cross) << ref;
}

// Each case changes a copy of one complete form, so its error comes from that change. Blanking
// title, category and main surface together reports the title, which fixes that check as the
// first.
TEST(IssueFormChecks, FirstFailingCheckWinsAndTheRecordIsTrimmed) {
  // Passes every check yet carries stray spaces, empty labels and newlines, so the last part of
  // the test can show what trimming does. It has no id and therefore counts as a new issue.
  IssueFormState full;
  full.title = "  Fix login ";
  full.category = " ui ";
  full.status = "declined";
  full.owner = "  ";
  full.labels_text = " ux, ,fix ,, important, ux";
  full.decisions = {"DEC-2", "DEC-1"};
  full.concrete_change = "  the form\n";
  full.main_surface = "login";
  full.proof_of_done = "a test";
  full.out_of_scope = "\n\nsign-up  ";
  struct Case {
    const char* name;
    std::function<void(IssueFormState&)> change;
    const char* error;
  };
  const Case cases[] = {
      {"blank title wins over everything", [](auto& v) { v.title = "   "; v.category = ""; v.main_surface = ""; },
       "Title is required."},
      {"new issue without a category", [](auto& v) { v.category = " "; }, "Category (id prefix) is required."},
      {"an edit needs no category", [](auto& v) { v.id = "UI-3"; v.category = ""; }, ""},
      {"a blank contract field", [](auto& v) { v.proof_of_done = " \n "; }, "All four scope-contract fields are required."},
      {"no decision", [](auto& v) { v.decisions.clear(); }, "Link at least one governing decision."},
      {"everything filled", [](auto&) {}, ""},
  };
  for (const auto& c : cases) {
    IssueFormState v = full;
    c.change(v);
    auto [submit, error] = check_issue_form(v);
    EXPECT_EQ(error, c.error) << c.name;
    // A record comes back exactly when there is no error, so callers can test either one.
    EXPECT_EQ(submit.has_value(), std::string(c.error).empty()) << c.name;
  }
  auto [submit, error] = check_issue_form(full);
  ASSERT_TRUE(submit);
  EXPECT_EQ(submit->title, "Fix login");
  EXPECT_EQ(submit->category, "ui");
  EXPECT_EQ(submit->status, "declined");
  // An owner of spaces alone becomes no owner, not an empty name.
  EXPECT_EQ(submit->owner, std::nullopt);
  // Labels are split at commas and trimmed, and blank ones are dropped; order and repeats are
  // kept, so "ux" appears twice.
  EXPECT_EQ(submit->labels, (Texts{"ux", "fix", "important", "ux"}));
  EXPECT_EQ(submit->decisions, (Texts{"DEC-2", "DEC-1"}));
  // The four contract fields become one labelled line each. These are the same labels that
  // split_labelled_sections is tested with below.
  EXPECT_EQ(submit->description,
            "**Concrete change:** the form\n**Main surface:** login\n**Proof of done:** a test\n**Out of scope:** sign-up");
  EXPECT_EQ(form_labels(""), Texts{});

  // A is added, removed and added again while B stays, which leaves B, A.
  Texts picked;
  for (const char* id : {"B", "A", "A", "A"}) toggle_decision(picked, id);
  EXPECT_EQ(picked, (Texts{"B", "A"}));
}

// Text before the first marker is the preamble, and each section runs to the next marker that
// counts. A label used once already is not a marker any more: the second "Main surface" stays
// inside the text of "Concrete change".
TEST(InspectorTexts, LabelledSectionsFollowTheOrderWritten) {
  // Listed in another order than in the second case, whose sections come out as written: "Main
  // surface" first.
  const Texts labels{"Concrete change", "Main surface", "Proof of done", "Out of scope"};
  struct Case {
    const char* text;
    std::string preamble;
    std::vector<std::pair<std::string, std::string>> sections;
  };
  const Case cases[] = {
      {"  just context \n", "just context", {}},
      {"Intro\n**Main surface:** b\n**Concrete change:** a **Main surface:** again",
       "Intro",
       {{"Main surface", "b"}, {"Concrete change", "a **Main surface:** again"}}},
      {"**Concrete change:****Main surface:** x", "", {{"Concrete change", ""}, {"Main surface", "x"}}},
      // A marker starting inside the one before it leaves that one empty.
      {"**Proof of done:**Out of scope:** y", "", {{"Proof of done", ""}, {"Out of scope", "y"}}},
  };
  for (const auto& c : cases) {
    auto got = split_labelled_sections(c.text, labels);
    EXPECT_EQ(got.preamble, c.preamble) << c.text;
    EXPECT_EQ(got.sections, c.sections) << c.text;
  }
}

// Sets just the id and status; the tests fill in whatever else they need.
model::records::WorkspaceIssue issue(std::string id, model::records::IssueStatus status) {
  model::records::WorkspaceIssue i;
  i.id = std::move(id);
  i.status = status;
  return i;
}

// A dependency counts as closed when its issue is found and done. Active, backlog and declined
// ones stay open, and so does an id that is not found, such as A-9.
TEST(InspectorTexts, OpenDependenciesLookInTheNamedProjectOnly) {
  using S = model::records::IssueStatus;
  const std::vector<model::records::WorkspaceIssue> local{issue("A-1", S::Done), issue("A-2", S::Active),
                                                          issue("A-3", S::Declined)};
  const std::vector<model::records::WorkspaceIssue> lib{issue("L-1", S::Done), issue("L-2", S::Backlog)};
  // Two linked projects differ only in case, and "LIB" points at the local issues, so a lookup in
  // the wrong project would change the result.
  DependencyContext context{{"local", &local}, &local, {{"lib", &lib}, {"LIB", &local}}};
  const Texts refs{"A-1", "A-2", "A-3", "A-9", "lib:L-1", "lib:L-2", "LOCAL:A-1", "Lib:L-1", "A-2"};
  // "LOCAL:A-1" is found in spite of its capitals and is done, so it drops out. "Lib:L-1" equals
  // neither linked name and stays open, though L-1 is done in lib. The result keeps the order and
  // the spelling of the refs, and A-2 is listed twice because it was given twice.
  EXPECT_EQ(open_dependency_refs(refs, "local", context), (Texts{"A-2", "A-3", "A-9", "lib:L-2", "Lib:L-1", "A-2"}));
  // An issue of a linked project: its own refs name that project.
  DependencyContext shown_lib{{"lib", &lib}, &local, {}};
  // Refs without a prefix are now looked up in lib, where L-1 is done and L-2 is not; "local:A-1"
  // still reaches the local issues and is done.
  EXPECT_EQ(open_dependency_refs({"L-1", "L-2", "local:A-1"}, "lib", shown_lib), (Texts{"L-2"}));
  EXPECT_EQ(open_dependency_refs({}, "local", context), Texts{});
}

TEST(InspectorTexts, ItemOfAnIssueCarriesOwnershipPlansAndChildren) {
  using S = model::records::IssueStatus;
  auto parent = issue("UI-1", S::Backlog);
  parent.owner_id = "orla";
  parent.recorded_at = "2026-01-02T10:00:00Z";
  // UI-9 is not in the list of issues, so it shows how a missing child is reported: as "backlog".
  parent.decomposed_into = {"UI-2", "UI-9"};
  parent.ownership_epoch = 4;
  std::vector<model::records::WorkspaceIssue> all{parent, issue("UI-2", S::Done)};
  std::vector<model::records::PersonRecord> people{{"orla", "Orla Venn Kessik", {}, {}, {}}};
  model::workspace::WorkspacePlan plans;
  // Both plans hold UI-1, but the second names project lib, so just Alpha belongs to the local
  // issue. The capitals in "LOCAL" do not prevent the match.
  plans.named_plans.plans.push_back({"plan-a", "Alpha", {{"", "LOCAL", "UI-1", 0}}, true, {}});
  plans.named_plans.plans.push_back({"plan-b", "Beta", {{"", "lib", "UI-1", 0}}, false, {}});
  auto item = inspector_item_for_issue(parent, all, people, std::string("orla"), plans);
  // The recorded time is cut to its date.
  EXPECT_EQ(item.recorded_at, "2026-01-02");
  // Taken from the first two words of "Orla Venn Kessik"; person_initials would use the first and
  // last and give OK.
  EXPECT_EQ(item.owner_initials, "OV");
  ASSERT_TRUE(item.ownership);
  EXPECT_EQ(item.ownership->state, "mine");
  // The key joins the id and the ownership epoch, so a new epoch gives a new key.
  EXPECT_EQ(inspector_key(item), "UI-1:4");
  ASSERT_TRUE(item.issue);
  EXPECT_EQ(item.issue->plans, (std::vector<InspectorPlanRef>{{"plan-a", "Alpha", true}}));
  EXPECT_EQ(item.issue->children, (std::vector<InspectorChildRef>{{"UI-2", "done"}, {"UI-9", "backlog"}}));

  auto declined = issue("UI-3", S::Declined);
  // With a successor set, a declined issue is labelled as superseded.
  declined.superseded_by = "UI-4";
  EXPECT_EQ(inspector_item_for_issue(declined, all, people, std::nullopt, plans).status_label, "SUPERSEDED");
  // The same issue seen as part of project lib with no current person: it gets neither ownership
  // nor initials, although its owner is set and in the list.
  auto linked = inspector_item_for_issue(parent, all, people, std::nullopt, plans, std::string("lib"));
  EXPECT_FALSE(linked.ownership);
  EXPECT_FALSE(linked.owner_initials);
}

}  // namespace
}  // namespace ui::issues
