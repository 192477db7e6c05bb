/*
 * Exercises the workspace operations that take a store root, change issues, plan entries or
 * decisions, and save the result in one call. Tests that need a store start from a seeded
 * temporary one, run an operation, then reopen the store to compare what was returned with what
 * reached the disk. Edits made from an older copy, lists that carry only part of a workspace, and
 * exports of damaged stores are covered as well. The last test needs no store, since it checks
 * only the wording of messages.
 */
#include "model/workspace/workspace_ops.hpp"

#include <gtest/gtest.h>

#include "model/store/store_io.hpp"
#include "workspace_fixture.hpp"

namespace {
using namespace workspace_test;

model::workspace::Decision decision(std::string id, std::string title) {
  model::workspace::Decision d;
  d.decision_id = std::move(id);
  d.title = std::move(title);
  return d;
}

// A store holding ISS-01 and ISS-02.
struct Seeded {
  TempDir tmp;
  // The checks here are EXPECT ones because the ASSERT macros return from the enclosing function
  // and do not compile in a constructor.
  Seeded() {
    make_store(tmp.path());
    auto ws = model::workspace::open_workspace(tmp.path(), model::workspace::OpenOptions::as_stored());
    EXPECT_TRUE(ws.has_value());
    ws->issues = {backlog_issue("ISS-01", "one"), backlog_issue("ISS-02", "two")};
    EXPECT_TRUE(model::workspace::save_workspace(*ws).has_value());
  }
  [[nodiscard]] const fs::path& root() const { return tmp.path(); }
  // Opens the store again on each call, so the ids are those on disk and not those of a list some
  // operation returned.
  [[nodiscard]] std::vector<std::string> ids() const {
    std::vector<std::string> out;
    const auto ws = model::workspace::open_workspace(root(), model::workspace::OpenOptions::as_stored());
    for (const auto& i : ws->issues) out.push_back(i.id);
    return out;
  }
};

TEST(WorkspaceOps, IssueListPlacement) {
  Seeded s;
  // Updating an id the store does not hold inserts the issue at the front instead of failing:
  // ISS-09 ahead of ISS-01 and ISS-02 makes three.
  auto updated = model::workspace::update_issue_in_workspace(s.root(), backlog_issue("ISS-09", "front"));
  ASSERT_TRUE(updated.has_value()) << updated.error().text();
  ASSERT_EQ(updated->size(), 3u);
  EXPECT_EQ(updated->front().id, "ISS-09");
  EXPECT_EQ(s.ids().size(), 3u);

  auto added = model::workspace::add_issue_to_workspace_plan(s.root(), backlog_issue("ISS-10", "back"));
  ASSERT_TRUE(added.has_value()) << added.error().text();
  // The result pairs the issue list with the plan state. The new issue goes to the back of the
  // first and gets one entry in the second.
  EXPECT_EQ(added->first.back().id, "ISS-10");
  EXPECT_EQ(s.ids().size(), 4u);
  ASSERT_EQ(added->second.entries.size(), 1u);
  EXPECT_EQ(added->second.entries[0].project_key, "local");
  EXPECT_EQ(model::workspace::load_plan_state(s.root()).entries.size(), 1u);

  // The title differs but the id is taken, so adding is refused, whereas an update would have
  // replaced the record.
  auto twice = model::workspace::add_issue_to_workspace_plan(s.root(), backlog_issue("ISS-10", "again"));
  ASSERT_FALSE(twice.has_value());
  EXPECT_EQ(twice.error().text(), "Issue ISS-10 already exists");

  auto removed = model::workspace::delete_issue_from_workspace_plan(s.root(), "ISS-10");
  ASSERT_TRUE(removed.has_value()) << removed.error().text();
  // Deleting an issue has to take its plan entry along, or the plan would point at an issue that
  // no longer exists.
  EXPECT_TRUE(model::workspace::load_plan_state(s.root()).entries.empty());
  auto gone = model::workspace::delete_issue_from_workspace_plan(s.root(), "ISS-10");
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().text(), "Issue ISS-10 not found");

  // Unlike the update above, a status change never creates the issue: an unknown id is an error.
  auto status = model::workspace::set_issue_status_in_workspace(s.root(), backlog_issue("ISS-77", "x"), model::workspace::WorkspacePlan{});
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().text(), "Issue ISS-77 not found");
}

TEST(WorkspaceOps, PlanEntriesOfOtherProjectsAndCasesStay) {
  std::vector<model::records::PlanEntryStore> entries;
  // Three appends of ISS-01 under different project keys leave a single entry, so an issue already
  // in the plan is not added again under another key.
  model::workspace::append_to_plan(entries, "LOCAL", "ISS-01");
  model::workspace::append_to_plan(entries, "local", "ISS-01");
  model::workspace::append_to_plan(entries, "ops", "ISS-01");
  ASSERT_EQ(entries.size(), 1u);
  // Pushed straight into the vector, because append_to_plan would skip it as already planned. The
  // removal then has two entries for ISS-01 to tell apart, and the one under LOCAL must remain.
  entries.push_back(model::records::PlanEntryStore{"", "LOCAL", "ISS-01", 1});
  model::workspace::remove_plan_entry(entries, "local", "ISS-01");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].project_key, "LOCAL");
}

TEST(WorkspaceOps, DecisionsReplaceInPlaceOrAppend) {
  Seeded s;
  auto first = model::workspace::mutate_decisions(s.root(), {decision("DEC-01", "a"), decision("DEC-02", "b")});
  ASSERT_TRUE(first.has_value()) << first.error().text();
  // DEC-01 is replaced at index 0 and DEC-03 is appended at index 2. The second DEC-03 of the same
  // batch then replaces the one just appended, which gives three decisions and the title c2.
  auto second = model::workspace::mutate_decisions(s.root(), {decision("DEC-01", "a2"), decision("DEC-03", "c"),
                                                    decision("DEC-03", "c2")});
  ASSERT_TRUE(second.has_value());
  ASSERT_EQ(second->size(), 3u);
  EXPECT_EQ((*second)[0].title, "a2");
  EXPECT_EQ((*second)[2].title, "c2");

  auto ws = model::workspace::open_workspace(s.root(), model::workspace::OpenOptions::as_stored());
  // The deletion saves by itself: the reopened store holds two decisions without a separate save
  // call. Repeating it through the same ws then reports the id as not found.
  auto removed = model::workspace::delete_decision(*ws, "DEC-02");
  ASSERT_TRUE(removed.has_value());
  EXPECT_EQ(model::workspace::open_workspace(s.root(), model::workspace::OpenOptions::as_stored())->decisions.size(),
            2u);
  auto missing = model::workspace::delete_decision(*ws, "DEC-02");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text(), "Decision DEC-02 not found");
}

TEST(WorkspaceOps, EditsFromAStaleCopyAreConflicts) {
  // The interfering writer is a plain function pointer, so the lambdas capture nothing and get the
  // root as their argument.
  struct Case {
    const char* name;
    void (*meanwhile)(const fs::path&);
    std::vector<std::string> changed;  // empty: saved
  };
  const std::vector<Case> cases = {
      {"base equal to stored", [](const fs::path&) {}, {}},
      {"title changed meanwhile",
       [](const fs::path& root) {
         auto i = backlog_issue("ISS-01", "theirs");
         (void)model::workspace::update_issue_in_workspace(root, i);
       },
       {"title"}},
      {"owner and labels changed meanwhile",
       [](const fs::path& root) {
         // The title is the seeded one on purpose, so that owner and labels are the only
         // differences. The field names are compared as an ordered vector, with labels before
         // owner_id.
         auto i = backlog_issue("ISS-01", "one");
         i.owner_id = "ana";
         i.labels = {"fix"};
         (void)model::workspace::update_issue_in_workspace(root, i);
       },
       {"labels", "owner_id"}},
      {"deleted meanwhile",
       [](const fs::path& root) { (void)model::workspace::delete_issue_from_workspace_plan(root, "ISS-01"); },
       {"deleted"}},
  };
  for (const auto& c : cases) {
    Seeded s;
    // The base must be read before the other writer runs, since it stands for what the editor saw
    // when the edit began.
    const auto base = model::workspace::open_workspace(s.root(), model::workspace::OpenOptions::as_stored())->issues[0];
    c.meanwhile(s.root());
    auto edited = base;
    // No other writer touches the description, yet their changes still conflict: a stored record
    // that differs from the base refuses the edit, and fields are not merged.
    edited.description = "mine";
    auto outcome = model::workspace::save_issue_edit_in_workspace(s.root(), edited, base);
    // A conflict is reported inside a successful outcome. The error side is for failures of the
    // operation itself, so callers have to look at both.
    ASSERT_TRUE(outcome.has_value()) << c.name << ": " << outcome.error().text();
    if (c.changed.empty()) {
      EXPECT_FALSE(outcome->conflict.has_value()) << c.name;
      EXPECT_EQ(
          model::workspace::open_workspace(s.root(), model::workspace::OpenOptions::as_stored())->issues[0].description,
          "mine")
          << c.name;
    } else {
      ASSERT_TRUE(outcome->conflict.has_value()) << c.name;
      EXPECT_EQ(outcome->conflict->changed_fields, c.changed) << c.name;
      EXPECT_EQ(outcome->conflict->issue_id, "ISS-01");
      const auto after = model::workspace::open_workspace(s.root(), model::workspace::OpenOptions::as_stored());
      // A refused edit leaves no trace. For the deleted case this also catches a save that would
      // bring ISS-01 back with the new description.
      for (const auto& i : after->issues) EXPECT_NE(i.description, "mine") << c.name;
    }
  }
  // Without a base copy the edit always saves.
  Seeded s;
  auto edited = backlog_issue("ISS-01", "forced");
  auto outcome = model::workspace::save_issue_edit_in_workspace(s.root(), edited, std::nullopt);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_FALSE(outcome->conflict.has_value());
}

TEST(WorkspaceOps, AssembledListsKeepWhatTheyDoNotCarry) {
  Seeded s;
  ASSERT_TRUE(model::workspace::mutate_decisions(s.root(), {decision("DEC-01", "kept")}).has_value());
  {
    auto ws = model::workspace::open_workspace(s.root(), model::workspace::OpenOptions::as_stored());
    model::records::MilestoneRecord m;
    m.milestone_id = "M1";
    ws->milestones.push_back(m);
    ws->version_history.push_back(model::records::VersionHistoryEntry{"1.0.0", "issue", "ISS-01", "one", "2026-01-01"});
    ASSERT_TRUE(model::workspace::save_workspace(*ws).has_value());
  }
  // Only the issue list is filled in. Decisions, milestones and version history are not carried,
  // so assembling has to take them from the store, or the save below would delete them.
  model::workspace::HeldLists lists;
  lists.issues = model::workspace::open_workspace(s.root(), model::workspace::OpenOptions::as_stored())->issues;
  lists.issues[0].title = "renamed";
  auto ws = model::workspace::assemble_workspace_from_lists(s.root(), lists);
  ASSERT_TRUE(model::workspace::save_workspace(ws).has_value());
  const auto after = model::workspace::open_workspace(s.root(), model::workspace::OpenOptions::as_stored());
  EXPECT_EQ(after->issues[0].title, "renamed");
  EXPECT_EQ(after->decisions.size(), 1u);
  EXPECT_EQ(after->milestones.size(), 1u);
  EXPECT_EQ(after->version_history.size(), 1u);
}

TEST(WorkspaceOps, ExportAndSingleIssueLoaders) {
  Seeded s;
  // The result has two layers: the outer one tells whether the store could be worked on, the inner
  // one whether the issue exists. ISS-99 is therefore a success that holds nothing.
  auto touched = model::workspace::touch_issue_timestamps(s.root(), "ISS-02");
  ASSERT_TRUE(touched.has_value());
  ASSERT_TRUE(touched->has_value());
  EXPECT_EQ((*touched)->title, "two");
  auto none = model::workspace::touch_issue_timestamps(s.root(), "ISS-99");
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());

  // The one-issue open reads that issue's shard and nothing else.
  auto one = model::workspace::open_workspace(s.root(), model::workspace::OpenOptions::one_issue("ISS-02"));
  ASSERT_TRUE(one.has_value()) << one.error().text();
  ASSERT_EQ(one->issues.size(), 1u);
  EXPECT_EQ(one->issues[0].title, "two");
  EXPECT_TRUE(one->decisions.empty());
  // An unknown id opens successfully with an empty issue list, so callers must check the list and
  // not just the result.
  auto gone = model::workspace::open_workspace(s.root(), model::workspace::OpenOptions::one_issue("ISS-99"));
  ASSERT_TRUE(gone.has_value()) << gone.error().text();
  EXPECT_TRUE(gone->issues.empty());

  model::records::ProjectStore stored;
  // The export open returns the workspace and also fills the caller's store records through the
  // pointer. The later call without a pointer shows that this part is optional.
  auto exported = model::workspace::open_workspace(s.root(), model::workspace::OpenOptions::for_export(&stored));
  ASSERT_TRUE(exported.has_value()) << exported.error().text();
  EXPECT_EQ(exported->issues.size(), 2u);
  EXPECT_EQ(stored.issues.entries.size(), 2u);

  // One unreadable record stops the whole export, so an incomplete copy is never passed off as the
  // full store.
  spit(s.root() / ".kavel/records/issues/ISS-02.rec", "not a shard");
  auto refused = model::workspace::open_workspace(s.root(), model::workspace::OpenOptions::for_export());
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().text().starts_with("Export stopped because 1 project record(s) could not be read: "))
      << refused.error().text();
}

TEST(WorkspaceOps, Texts) {
  EXPECT_FALSE(model::workspace::worktree_work_refusal_text(std::nullopt, "ISS-01").has_value());
  const std::string tail = " that no commit contains. Try `kavel finish ISS-01` (MCP: `kavel_stop`), which commits "
                           "uncommitted work onto the execution branch, or commit/move it yourself. Worktree: /w";
  // At most three names are listed. Five files give a, b, c and an ellipsis, while exactly three
  // give no ellipsis.
  EXPECT_EQ(model::workspace::worktree_work_refusal_text(model::workspace::WorktreeWork{"/w", {"a", "b", "c", "d", "e"}}, "ISS-01"),
            "refusing to delete the ISS-01 worktree: git reports it still holds 5 file(s) of work (a, b, c, …)" + tail);
  EXPECT_EQ(model::workspace::worktree_work_refusal_text(model::workspace::WorktreeWork{"/w", {"a", "b", "c"}}, "ISS-01"),
            "refusing to delete the ISS-01 worktree: git reports it still holds 3 file(s) of work (a, b, c)" + tail);
  // With no file names known the text drops the count, instead of claiming that 0 files hold work.
  EXPECT_EQ(model::workspace::worktree_work_refusal_text(model::workspace::WorktreeWork{"/w", {}}, "ISS-01"),
            "refusing to delete the ISS-01 worktree: git reports it still holds work" + tail);
  EXPECT_EQ(model::workspace::batch_edit_error_text(2, "title", "bad"), "command[2] op=edit 'title': bad");
}

}  // namespace
