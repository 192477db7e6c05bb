/*
 * Runs the decision saves against a real project store, with a second writer changing it between a
 * read and a save. A save gives back a result that tells whether the record was stored, why it was
 * refused or not committed, and what the store now holds; a separate function turns that into the
 * text for the person. A refusal, a store failure and a failed commit are kept apart throughout.
 * Most checks read the store again instead of relying on the result. The last test covers
 * exporting decisions to markdown files.
 */
#include "ui/decisions/decision_saves.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "core/text.hpp"
#include "git/runner.hpp"
#include "model/services/decisions/decision_service.hpp"
#include "model/workspace/workspace_ops.hpp"
#include "store_project.hpp"

namespace ui::decisions {
namespace {

namespace fs = std::filesystem;

// A project with a fresh store, and another writer (an agent) beside the
// desktop.
class DecisionSaves : public ::testing::Test {
 protected:
  // The least a new decision needs to be accepted. With an empty title the same draft is refused.
  DecisionDraft draft(std::string title) {
    DecisionDraft d = new_decision_draft();
    d.title = std::move(title);
    d.decision = "Use flock.";
    return d;
  }
  // What an agent files through its own surface.
  std::string agent_files(std::string title) {
    std::string id;
    // Writes through the workspace directly, not through the functions under test, so the page's
    // side gets no word of the change.
    auto written = model::workspace::change_workspace(root_, [&](model::workspace::Workspace& ws) -> core::Status {
      model::services::decisions::NewDecision input;
      input.title = std::move(title);
      input.decision = "Agent decision.";
      CORE_TRY_ASSIGN(made, model::services::decisions::decision_new(ws, input, "2026-02-02T00:00:00Z"));
      // The id has to be taken before the record is moved into the list.
      id = made.decision_id;
      ws.decisions.push_back(std::move(made));
      return {};
    });
    // EXPECT and not ASSERT, since ASSERT can't be used in a function that returns a value. If the
    // write fails, the id returned is empty.
    EXPECT_TRUE(written) << (written ? "" : written.error().text());
    return id;
  }
  std::vector<Decision> stored() const { return project.decisions(); }
  // The pointer leads into the list passed in. With a temporary, as in *find(stored(), id), the
  // record must be used or copied within the same statement. It is null when the id is absent.
  const Decision* find(const std::vector<Decision>& list, const std::string& id) {
    for (const auto& d : list)
      if (d.decision_id == id) return &d;
    return nullptr;
  }
  void lock_store_ref() const { project.lock_store_ref(); }
  void unlock_store_ref() const { project.unlock_store_ref(); }
  // The subject line of the newest commit on the store's ref, without its line break, or an empty
  // string when git fails.
  std::string last_store_commit() {
    auto out = git::git_output_bounded(root_.string(), {"log", "-1", "--format=%s", "refs/kavel/store"});
    return out ? std::string(core::trim(*out)) : "";
  }

  ui_store_test::StoreProject project;
  const fs::path root_ = project.root();
};

TEST_F(DecisionSaves, ANewDecisionTakesItsIdFromTheStoreAtTheWrite) {
  auto first = create_decision_from_form(root_, draft("First"));
  ASSERT_TRUE(first.saved()) << *first.error;
  // An agent files a decision after the page last read the list.
  const std::string agent = agent_files("From an agent");
  // The call takes no list from the page, so the new id can only come from the store, where the
  // agent's decision already counts.
  auto second = create_decision_from_form(root_, draft("Second"));
  ASSERT_TRUE(second.saved()) << *second.error;
  EXPECT_NE(second.id, agent);
  EXPECT_NE(second.id, first.id);
  ASSERT_TRUE(second.stored);
  // First, the agent's decision and Second.
  EXPECT_EQ(second.stored->size(), 3u);
  EXPECT_EQ(find(*second.stored, agent)->title, "From an agent");  // the agent's decision stays
  EXPECT_EQ(last_store_commit(), kDecisionCommitMessage);
  EXPECT_EQ(decision_save_message(second, "Created [" + second.id + "]"), "Created [" + second.id + "]");

  auto refused = create_decision_from_form(root_, [&] {
    auto d = draft("Bad");
    d.status = "maybe";
    return d;
  }());
  // The success text "x" is passed in but not used, because a refusal brings its own message.
  EXPECT_EQ(decision_save_message(refused, "x"), "Unknown decision status 'maybe'; expected: proposed, accepted, superseded");
  EXPECT_EQ(stored().size(), 3u);
}

TEST_F(DecisionSaves, RefusalsSayWhyAndOnlyAStoreFailureIsASaveFailure) {
  const std::string id = create_decision_from_form(root_, draft("Locks")).id;
  const testkit::TempDir elsewhere("kavel-no-store");  // a folder with no store in or above it
  const fs::path no_store = elsewhere.path();
  // A refused save and the text expected for it. An empty message means the exact wording is not
  // checked, just that it lacks the failure prefix. The saves run while the table is built, before
  // the first check.
  struct Case {
    const char* name;
    DecisionSaveResult result;
    std::string message;
  };
  for (const auto& c : std::vector<Case>{
           {"no title", create_decision_from_form(root_, draft("")), ""},
           {"accept unknown", accept_decision_from_ui(root_, "DEC-99"), "Decision DEC-99 not found"},
           {"supersede unknown", supersede_decision_from_ui(root_, id, [&] {
              auto d = draft("x");
              d.supersede_id = "DEC-98";
              d.supersede_reason = "why";
              return d;
            }()), "Decision DEC-98 not found"},
       }) {
    ASSERT_FALSE(c.result.saved()) << c.name;
    const std::string message = decision_save_message(c.result, "ok");
    EXPECT_FALSE(message.starts_with("Save failed: ")) << c.name << ": " << message;
    if (!c.message.empty()) {
      EXPECT_EQ(message, c.message) << c.name;
    }
  }
  // The decision exists, but there is no store at this path. That is a failure of the save and not
  // a refusal, so the prefix appears.
  auto failed = accept_decision_from_ui(no_store, id);
  ASSERT_FALSE(failed.saved());
  EXPECT_TRUE(decision_save_message(failed, "ok").starts_with("Save failed: ")) << decision_save_message(failed, "ok");
}

TEST_F(DecisionSaves, AnEditIsCheckedAgainstTheVersionItStartedFrom) {
  const std::string id = create_decision_from_form(root_, draft("Locks")).id;
  // A copy of the record as the form saw it when opened. The save compares the store against it.
  const Decision base = *find(stored(), id);
  DecisionDraft edit = decision_draft_from_record(base);
  edit.title = "Locks, revised";
  edit.tags = "store, ,ui,";

  // Another writer changes it first: the page's save must not undo that.
  auto other = model::workspace::change_workspace(root_, [&](model::workspace::Workspace& ws) {
    model::services::decisions::DecisionEdit e;
    e.rule = "Agents hold the lock.";
    return model::services::decisions::decision_edit(ws.decisions, id, e);
  });
  ASSERT_TRUE(other);
  // The other writer changed the rule, and this edit changes title and tags. No field overlaps,
  // yet the save is refused, because base is no longer what the store holds.
  auto conflict = save_decision_edit(root_, base, edit);
  ASSERT_FALSE(conflict.saved());
  EXPECT_NE(conflict.error->find("was changed elsewhere"), std::string::npos) << *conflict.error;
  // A refused save can still carry the stored list, which lets the page show the other writer's
  // change at once.
  ASSERT_TRUE(conflict.stored);
  EXPECT_EQ(find(*conflict.stored, id)->rule, "Agents hold the lock.");  // the page refreshes to it

  // Reopened on the stored version, the same edit goes through.
  const Decision fresh = *find(stored(), id);
  edit = decision_draft_from_record(fresh);
  edit.title = "Locks, revised";
  edit.tags = "store, ,ui,";
  auto saved = save_decision_edit(root_, fresh, edit);
  ASSERT_TRUE(saved.saved()) << *saved.error;
  const Decision after = *find(stored(), id);
  EXPECT_EQ(after.title, "Locks, revised");
  EXPECT_EQ(after.tags, (std::vector<std::string>{"store", "ui"}));
  // The draft was built from the fresh record, so it carries the agent's rule along instead of the
  // older one.
  EXPECT_EQ(after.rule, "Agents hold the lock.");
}

TEST_F(DecisionSaves, SupersededOnlyWithItsReplacement) {
  const std::string older = create_decision_from_form(root_, draft("Old way")).id;
  const std::string newer = create_decision_from_form(root_, draft("New way")).id;
  DecisionDraft edit = decision_draft_from_record(*find(stored(), older));
  edit.status = "superseded";
  // The status alone is not enough: a superseded decision must name what replaced it, and this one
  // has no superseded_by yet.
  auto refused = save_decision_edit(root_, *find(stored(), older), edit);
  ASSERT_FALSE(refused.saved());
  EXPECT_NE(refused.error->find("without its replacement"), std::string::npos);
  EXPECT_EQ(find(stored(), older)->status, DecisionStatus::Proposed);

  struct Case {
    std::string older, reason, error;
  };
  // Entries of spaces alone count as empty. Each case leaves out one of the two values, so each
  // message is tested by itself.
  for (const auto& c : std::vector<Case>{{"  ", "why", "Enter the older decision ID to supersede."},
                                         {older, " ", "Enter a reason for the supersession (why the older decision is replaced)."}}) {
    DecisionDraft d = decision_draft_from_record(*find(stored(), newer));
    d.supersede_id = c.older;
    d.supersede_reason = c.reason;
    EXPECT_EQ(supersede_decision_from_ui(root_, newer, d).error, c.error);
  }
  DecisionDraft link = decision_draft_from_record(*find(stored(), newer));
  // Spaces around the id are trimmed before it is looked up.
  link.supersede_id = " " + older + " ";
  link.supersede_reason = "the new way is simpler";
  ASSERT_TRUE(supersede_decision_from_ui(root_, newer, link).saved());
  // One call writes both ends of the link, the older record's superseded_by and the newer one's
  // supersedes.
  EXPECT_EQ(find(stored(), older)->superseded_by, newer);
  EXPECT_EQ(find(stored(), newer)->supersedes, older);
  // Now the superseded status may be saved with an edit.
  DecisionDraft again = decision_draft_from_record(*find(stored(), older));
  EXPECT_EQ(again.status, "superseded");
  // The same status that was refused above now passes, since the link has filled in the
  // replacement.
  EXPECT_TRUE(save_decision_edit(root_, *find(stored(), older), again).saved());

  EXPECT_TRUE(accept_decision_from_ui(root_, newer).saved());
  EXPECT_EQ(find(stored(), newer)->status, DecisionStatus::Accepted);
  EXPECT_TRUE(accept_decision_from_ui(root_, newer).saved());  // again: unchanged
  // Accepting can't bring a superseded decision back.
  EXPECT_FALSE(accept_decision_from_ui(root_, older).saved());
  EXPECT_FALSE(accept_decision_from_ui(root_, "DEC-404").saved());
}

TEST_F(DecisionSaves, ASaveWhoseCommitFailsSaysSoAndShowsTheStore) {
  // With the ref locked the record can still be written, but the commit fails. The lock is lifted
  // before the first check, so an ASSERT that ends the test early does not leave it in place.
  lock_store_ref();
  auto result = create_decision_from_form(root_, draft("Uncommitted"));
  unlock_store_ref();
  // saved() speaks of the record and not of the commit, so it is true here although commit_error
  // is set.
  EXPECT_TRUE(result.saved());
  ASSERT_TRUE(result.commit_error);
  const std::string message = decision_save_message(result, "Created [" + result.id + "]");
  EXPECT_TRUE(message.starts_with("Created [" + result.id + "] \xe2\x80\x94 saved locally, not committed: ")) << message;
  ASSERT_TRUE(result.stored);
  EXPECT_NE(find(*result.stored, result.id), nullptr);
}

TEST_F(DecisionSaves, ExportsNeverOverwriteAChangedFileAndSlugsStayPlain) {
  struct Slug {
    std::string title, slug;
  };
  // Letters become lower case, and a run of other characters becomes one dash, with none at either
  // end: "Use C++ -- fast!" gives use-c-fast. A title with no plain letters or digits leaves
  // nothing, and "decision" stands in.
  for (const auto& s : std::vector<Slug>{{"Use flock", "use-flock"},
                                         {"Use C++ -- fast!", "use-c-fast"},
                                         {"\xe6\x97\xa5\xe6\x9c\xac", "decision"},
                                         {"--Leading and trailing--", "leading-and-trailing"}})
    EXPECT_EQ(export_slug(s.title), s.slug) << s.title;

  ASSERT_TRUE(create_decision_from_form(root_, draft("Use flock")).saved());
  ASSERT_TRUE(create_decision_from_form(root_, draft("Second one")).saved());
  const auto decisions = stored();
  const fs::path folder = root_ / "docs" / "decisions";
  auto first = export_decisions(root_, decisions);
  ASSERT_FALSE(first.error);
  EXPECT_EQ(first.written.size(), 2u);
  EXPECT_TRUE(first.kept.empty());
  auto again = export_decisions(root_, decisions);  // same content: rewritten quietly
  EXPECT_EQ(again.written.size(), 2u);

  const fs::path edited = first.written[0];
  // The stream is a temporary, closed at the end of this statement, so the text is on disk before
  // the next export looks at the file.
  std::ofstream(edited) << "my own notes\n";
  auto third = export_decisions(root_, decisions);
  // Just the changed file is left alone; the other is written as before. One edited file does not
  // stop the export or count as an error.
  ASSERT_EQ(third.kept.size(), 1u);
  EXPECT_EQ(third.kept[0], edited);
  EXPECT_EQ(third.written.size(), 1u);
  std::ifstream in(edited);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "my own notes");
  // The message gives the folder in full but names the kept file without its path.
  EXPECT_EQ(export_message(third, folder),
            "Exported ADR markdown to " + folder.string() + "; not overwritten (changed on disk): " +
                edited.filename().string());
}

}  // namespace
}  // namespace ui::decisions
