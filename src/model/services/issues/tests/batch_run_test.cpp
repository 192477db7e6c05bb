// `kavel batch` runs on a real store: reading, both validation passes, the
// rejection listing, dry runs, the apply lines and the single write.
#include "model/services/issues/batch_run.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "model/services/plans/plan_state.hpp"
#include "service_fixture.hpp"

namespace model::services::issues {

using namespace records;

namespace {

namespace fs = std::filesystem;
using Texts = std::vector<std::string>;

// The doubled backslash leaves `\n` for the TOML parser, which turns it into the line breaks
// between the four contract fields. The real newline at the end lets further keys follow.
const std::string kScopeToml =
    "description = \"**Concrete change:** x\\n**Main surface:** y\\n**Proof of done:** z\\n**Out of scope:** w\"\n";

// `extra` is pasted in as raw TOML after the fixed keys. It must consist of whole lines ending in
// a newline, because the next `[[command]]` is appended straight after it, and it must not repeat
// a key already set here, which TOML forbids. The "fix" category gives the new issues their FIX-
// ids.
std::string new_cmd(std::string_view title, std::string_view extra = "") {
  return "[[command]]\nop = \"new\"\ntitle = \"" + std::string(title) + "\"\ncategory = \"fix\"\n" + kScopeToml +
         std::string(extra);
}

struct BatchOutput {
  core::Status status;
  std::string out;
  std::string err;
};

// Every test gets its own store with three seeded issues and an empty plan, so the next id a batch
// hands out is FIX-04.
class BatchRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // FIX-01 active, FIX-02 backlog, FIX-03 done.
    auto seeded = run("version = 1\n" + new_cmd("Alpha", "status = \"active\"\n") + new_cmd("Beta") +
                      new_cmd("Gamma"));
    ASSERT_TRUE(seeded.status) << seeded.status.error().message << seeded.err;
    auto ws = temp.open();
    // Guards the index below: with fewer than three issues, `issues[2]` would read past the end.
    ASSERT_EQ(ws.issues.size(), 3u);
    ASSERT_EQ(ws.issues[2].id, "FIX-03");
    // The status is changed directly on the workspace because batches refuse it: `new` does not
    // accept done, and `set` points to `kavel land`.
    ws.issues[2].status = IssueStatus::Done;
    ASSERT_TRUE(save_workspace(ws));
  }

  BatchOutput run(const std::string& text, bool dry_run = false) {
    const fs::path file = temp.root() / "batch.toml";
    // The stream is a temporary, so it is closed and flushed at the end of this statement, before
    // `run_file` reads the file back.
    std::ofstream(file, std::ios::binary) << text;
    return run_file(file, dry_run);
  }

  // Without a path, or with "-", the batch is read from `input`. In the other calls `input` stays
  // empty and the file supplies the text.
  BatchOutput run_file(const std::optional<fs::path>& file, bool dry_run = false, const std::string& input = "") {
    // Each run opens the store afresh and drops its workspace on return, so tests that reopen the
    // store see what was written to disk and not what was changed in memory.
    auto ws = temp.open();
    std::istringstream in(input);
    std::ostringstream out, err;
    auto status = run_batch(ws, file, dry_run, in, out, err);
    return {status, out.str(), err.str()};
  }

  // A snapshot read from disk, taken before and after a run to show whether anything was saved. A
  // changed id, title, status or order shows up; other fields do not.
  Texts ids_and_titles() {
    Texts out;
    for (const auto& i : temp.open().issues)
      out.push_back(i.id + " " + i.title + " " + std::string(status_word_upper(i.status)));
    return out;
  }

  service_test::TempWorkspace temp;
};

// Pins both halves of a rejection: the returned status holds only a count such as "1 of 2", while
// the reason for each failed command goes to standard error, tagged with its zero-based index.
TEST_F(BatchRun, RefusedBatches) {
  struct Case {
    std::string name;
    std::string commands;  // after "version = 1"
    std::string error;
    std::string err;  // the listing on standard error
  };
  // Bare table header for commands other than `new`, whose fields are then written out in each
  // case.
  const std::string cmd = "[[command]]\n";
  // An unknown op fails the first pass, and then the second pass is not reported: with " set"
  // followed by a `set` of the absent FIX-99, the listing names command 0 alone and the count is 1
  // of 2. Once the first pass is clean, all second-pass failures are listed together, six of six
  // in the third case. Ops are matched exactly, so "Set" and " set" are unknown, whereas status
  // "Done" is recognised. Label limits count repeats: "ux,ux,api,fix,docs,perf" has five distinct
  // names but is refused as 6.
  const std::vector<Case> cases = {
      {"op in capitals", cmd + "op = \"Set\"\n", "Batch rejected: 1 of 1 command(s) failed validation",
       "[FAIL] command[0]: unknown op 'Set'; valid ops: new, edit, set, plan_clear, plan_set, plan_add, "
       "plan_remove\n"},
      {"first pass failure hides second pass checks",
       cmd + "op = \" set\"\n" + cmd + "op = \"set\"\nid = \"FIX-99\"\n",
       "Batch rejected: 1 of 2 command(s) failed validation",
       "[FAIL] command[0]: unknown op ' set'; valid ops: new, edit, set, plan_clear, plan_set, plan_add, "
       "plan_remove\n"},
      {"every second pass failure is listed",
       cmd + "op = \"set\"\nid = \"FIX-01\"\n" + cmd + "op = \"set\"\nid = \"FIX-02\"\nstatus = \"done\"\n" + cmd +
           "op = \"set\"\nid = \"@a\"\nstatus = \"active\"\n" + cmd + "op = \"set\"\nid = \"FIX-99\"\n" + cmd +
           "op = \"set\"\nstatus = \"active\"\n" + cmd + "op = \"set\"\nid = \"FIX-01\"\nstatus = \"later\"\n",
       "Batch rejected: 6 of 6 command(s) failed validation",
       "[FAIL] command[0]: op=set: missing required field 'status'\n"
       "[FAIL] command[1]: op=set: use 'kavel land FIX-02' to mark an issue done\n"
       "[FAIL] command[2]: op=set: malformed id '@a'\n"
       "[FAIL] command[3]: op=set: issue 'FIX-99' not found\n"
       "[FAIL] command[4]: op=set: missing required field 'id'\n"
       "[FAIL] command[5]: op=set: Invalid status 'later': expected active, backlog, or done\n"},
      {"edit checks",
       cmd + "op = \"edit\"\nid = \"FIX-01\"\nstatus = \"Done\"\n" + cmd + "op = \"edit\"\nid = \"FIX-01\"\n" + cmd +
           "op = \"edit\"\nid = \"FIX-02\"\nlinks = \"FIX-77\"\n" + cmd +
           "op = \"edit\"\nid = \"FIX-02\"\ndepends_on = \"@nobody\"\n",
       "Batch rejected: 4 of 4 command(s) failed validation",
       "[FAIL] command[0]: op=edit: use op=land (or 'kavel land') to mark done\n"
       "[FAIL] command[1]: op=edit 'FIX-01': no fields to update; provide at least one field\n"
       "[FAIL] command[2]: op=edit 'FIX-02': Invalid links ref 'FIX-77': local issue not found\n"
       "[FAIL] command[3]: depends_on: unknown symbolic ref '@nobody'\n"},
      {"edit labels beyond five", cmd + "op = \"edit\"\nid = \"FIX-02\"\nlabels = \"ux,ux,api,fix,docs,perf\"\n",
       "Batch rejected: 1 of 1 command(s) failed validation",
       "[FAIL] command[0]: op=edit 'FIX-02': too many labels: 6 given, max is 5\n"},
      {"plan ref checks",
       cmd + "op = \"plan_add\"\nrefs = \" , ,\"\n" + cmd + "op = \"plan_set\"\n" + cmd +
           "op = \"plan_add\"\nrefs = \"other/FIX-01\"\n" + cmd + "op = \"plan_add\"\nrefs = \"LOCAL/FIX-01\"\n" +
           cmd + "op = \"plan_add\"\nrefs = \"FIX 01\"\n" + cmd + "op = \"plan_remove\"\nid = \"FIX-03\"\n" + cmd +
           "op = \"plan_add\"\nrefs = \"FIX-98\"\n" + cmd + "op = \"plan_add\"\nrefs = \"b.d/FIX-01\"\n" + cmd +
           "op = \"plan_add\"\nrefs = \"@\"\n",
       "Batch rejected: 9 of 9 command(s) failed validation",
       "[FAIL] command[0]: op=plan_add: 'refs' must not be empty\n"
       "[FAIL] command[1]: op=plan_set: provide 'refs' or 'id' with at least one plan ref\n"
       "[FAIL] command[2]: op=plan_add: cannot add other/FIX-01 to plan: plan ownership is local\n"
       "[FAIL] command[3]: op=plan_add: cannot add LOCAL/FIX-01 to plan: plan ownership is local\n"
       "[FAIL] command[4]: op=plan_add: invalid plan ref 'local/FIX 01': issue id is malformed\n"
       "[FAIL] command[5]: op=plan_remove: cannot remove local/FIX-03 from plan: done issues do not belong "
       "in the live sequence\n"
       "[FAIL] command[6]: op=plan_add: cannot add local/FIX-98 to plan: local issue not found\n"
       "[FAIL] command[7]: op=plan_add: invalid plan ref 'b.d/FIX-01': project key is malformed\n"
       "[FAIL] command[8]: plan_add: invalid symbolic ref '@'\n"},
      {"batch keys",
       new_cmd("One", "key = \"k\"\n") + new_cmd("Two", "key = \"k\"\n") + new_cmd("Three", "key = \"@x\"\n") +
           new_cmd("Four", "key = \"a b\"\n"),
       "Batch rejected: 3 of 4 command(s) failed validation",
       "[FAIL] command[1]: op=new 'Two': duplicate batch key 'k' already maps to FIX-04\n"
       "[FAIL] command[2]: op=new 'Three': batch key must be declared without the @ prefix\n"
       "[FAIL] command[3]: op=new 'Four': invalid batch key 'a b'; use letters, digits, hyphens, or "
       "underscores\n"},
      {"a new issue cannot start done", new_cmd("Finished", "status = \"done\"\n"),
       "Batch rejected: 1 of 1 command(s) failed validation",
       "[FAIL] command[0]: op=new 'Finished': status done is not accepted for a new issue; file it, then "
       "use `kavel land <id>` once it is accepted into the main branch\n"},
      {"symbolic refs of new commands",
       new_cmd("One", "depends_on = \"@\"\n") + new_cmd("Two", "links = \"@a.b\"\n") +
           new_cmd("Three", "depends_on = \"@ghost\"\n"),
       "Batch rejected: 3 of 3 command(s) failed validation",
       "[FAIL] command[0]: depends_on: invalid symbolic ref '@'\n"
       "[FAIL] command[1]: links: invalid symbolic ref '@a.b'\n"
       "[FAIL] command[2]: depends_on: unknown symbolic ref '@ghost'\n"},
  };
  // One snapshot serves all the cases, because none of them may write. A case that did would also
  // shift the ids the later ones expect.
  const Texts before = ids_and_titles();
  for (const auto& c : cases) {
    auto r = run("version = 1\n" + c.commands);
    ASSERT_FALSE(r.status) << c.name;
    EXPECT_EQ(r.status.error().message, c.error) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
    // Standard output stays empty on a rejection, so no preview or apply line can be mistaken for
    // work done.
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(ids_and_titles(), before) << c.name;
  }
}

TEST_F(BatchRun, FileLevelAnswers) {
  struct Case {
    std::string name;
    std::string text;
    bool ok;
    std::string message;  // error, or standard output on success
  };
  // The version is checked before the command list: version 2 with no commands is refused as
  // unsupported, while version 1 with no commands succeeds and says there is nothing to do.
  const std::vector<Case> cases = {
      {"only a version", "version = 1\n", true, "Batch is empty \u2014 nothing to do.\n"},
      {"version 2 without commands", "version = 2\n", false,
       "Unsupported batch version 2; only version 1 is supported"},
  };
  for (const auto& c : cases) {
    auto r = run(c.text);
    ASSERT_EQ(static_cast<bool>(r.status), c.ok) << c.name;
    // The conditional evaluates one side only, so `error()` is not called on a successful status.
    EXPECT_EQ(c.ok ? r.out : r.status.error().message, c.message) << c.name;
  }
  auto no_version = run("[[command]]\nop = \"plan_clear\"\n");
  ASSERT_FALSE(no_version.status);
  // Only the start and the end of the message are compared; whatever the parser puts between them,
  // such as a position, is free to change.
  EXPECT_TRUE(no_version.status.error().message.starts_with("Invalid batch TOML: ")) << no_version.status.error().message;
  EXPECT_TRUE(no_version.status.error().message.ends_with("missing field `version`")) << no_version.status.error().message;
  // This is well-formed TOML, but `labels` takes one comma-separated string. An array is therefore
  // refused while the file is read, before any command is validated.
  auto list_as_array = run("version = 1\n[[command]]\nop = \"edit\"\nid = \"FIX-01\"\nlabels = [\"ui\"]\n");
  ASSERT_FALSE(list_as_array.status);
  EXPECT_TRUE(list_as_array.status.error().message.starts_with("Invalid batch TOML: ")) << list_as_array.status.error().message;

  auto missing = run_file(temp.root() / "absent.toml");
  ASSERT_FALSE(missing.status);
  EXPECT_EQ(missing.status.error().message,
            "Failed to read " + (temp.root() / "absent.toml").string() + ": No such file or directory");
}

TEST_F(BatchRun, StandardInput) {
  // No path at all and the path "-" must behave alike. Both rounds are dry runs, so the second
  // starts from the same store as the first.
  for (const std::optional<fs::path>& file : {std::optional<fs::path>(), std::optional<fs::path>("-")}) {
    auto r = run_file(file, true, "version = 1\n[[command]]\nop = \"set\"\nid = \"FIX-02\"\nstatus = \"active\"\n");
    ASSERT_TRUE(r.status) << r.status.error().message;
    EXPECT_EQ(r.out,
              "Dry run: 1 command(s) validated, no changes written.\n"
              "[DRY]  command[0] op=set id=FIX-02 status=ACTIVE\n");
  }
}

TEST_F(BatchRun, DryRunWritesNothing) {
  const Texts before = ids_and_titles();
  const auto plan_before = plans::load_plan_entries(temp.root());
  // The first command declares key "d", which the third resolves to FIX-04, the id the issue would
  // get. "@d, FIX-01, @d" previews as local/FIX-04,local/FIX-01: the repeat is dropped and
  // first-seen order is kept. The empty `decisions` shows as "-".
  auto r = run("version = 1\n" + new_cmd("Delta", "key = \"d\"\nlabels = \"fix, nosuchlabel\"\n") +
                   "[[command]]\nop = \"edit\"\nid = \"FIX-02\"\ndecisions = \"\"\n"
                   "[[command]]\nop = \"plan_add\"\nrefs = \"@d, FIX-01, @d\"\n"
                   "[[command]]\nop = \"plan_clear\"\n",
               true);
  ASSERT_TRUE(r.status) << r.status.error().message;
  EXPECT_EQ(r.out,
            "Dry run: 4 command(s) validated, no changes written.\n"
            "[DRY]  command[0] op=new \u2192 FIX-04 title=\"Delta\" status=BACKLOG document=issues-active.md "
            "labels=fix files=- links=- depends_on=- decisions=- owner=- key=d\n"
            "[DRY]  command[1] op=edit id=FIX-02 decisions=-\n"
            "[DRY]  command[2] op=plan_add refs=local/FIX-04,local/FIX-01\n"
            "[DRY]  command[3] op=plan_clear\n");
  // Notes go to standard error in a dry run too, which keeps the preview on standard output free
  // of them.
  EXPECT_EQ(r.err, "Note: command[0] op=new 'Delta': unknown label(s) stripped: nosuchlabel\n");
  EXPECT_EQ(ids_and_titles(), before);
  // The plan is stored apart from the issues, so it needs its own comparison; `ids_and_titles`
  // would not notice a change to it.
  EXPECT_EQ(plans::load_plan_entries(temp.root()), plan_before);

  // A dry run of an invalid batch is refused exactly like a real run.
  auto refused = run("version = 1\n[[command]]\nop = \"set\"\nid = \"FIX-01\"\n", true);
  ASSERT_FALSE(refused.status);
  EXPECT_EQ(refused.status.error().message, "Batch rejected: 1 of 1 command(s) failed validation");
  EXPECT_EQ(refused.err, "[FAIL] command[0]: op=set: missing required field 'status'\n");
  EXPECT_EQ(refused.out, "");
}

TEST_F(BatchRun, AppliesIssuesAndPlanInOneWrite) {
  // The opening `plan_add` uses "@later", a key declared three commands further down, so keys are
  // resolved for the whole batch before anything is applied. The plan then becomes FIX-04 and
  // FIX-02, the repeated FIX-02 being dropped, and the final `plan_remove` leaves FIX-04 alone.
  auto r = run("version = 1\n"
               "[[command]]\nop = \"plan_add\"\nrefs = \"@later, FIX-02, FIX-02\"\n"
               "[[command]]\nop = \"set\"\nid = \"FIX-02\"\nstatus = \"Active\"\n"
               "[[command]]\nop = \"edit\"\nid = \"FIX-01\"\ntitle = \"Alpha renamed\"\ndepends_on = \"@later\"\n" +
               new_cmd("Later", "key = \"later\"\n") +
               "[[command]]\nop = \"plan_remove\"\nrefs = \"FIX-02\"\n");
  ASSERT_TRUE(r.status) << r.status.error().message << r.err;
  // Apply lines follow file order. The `set` line echoes the status as it was typed, "Active",
  // where a dry run prints the upper-case form.
  EXPECT_EQ(r.out,
            "[OK]   plan_add  2 entries\n"
            "[OK]   set      FIX-02 \u2192 Active\n"
            "[OK]   edit     FIX-01\n"
            "[OK]   new      \u2192 FIX-04 title=\"Later\" status=BACKLOG document=issues-active.md labels=- files=- "
            "links=- depends_on=- decisions=- owner=- key=later\n"
            "[OK]   plan_remove 1 entries\n"
            "Batch applied: 5 command(s) committed.\n");
  // FIX-01 is seeded active and is expected in BACKLOG after this batch, although its own command
  // gives a title and a dependency but no status.
  EXPECT_EQ(ids_and_titles(), (Texts{"FIX-01 Alpha renamed BACKLOG", "FIX-02 Beta ACTIVE", "FIX-03 Gamma DONE",
                                     "FIX-04 Later BACKLOG"}));
  // The stored dependency is the real id. "@later" has a meaning only inside the batch and must
  // not reach the store.
  EXPECT_EQ(temp.open().issues[0].depends_on, Texts{"FIX-04"});
  EXPECT_EQ(plans::load_plan_entries(temp.root()), (std::vector<plans::PlanEntry>{{"local", "FIX-04"}}));
}

// An edit's labels follow the rule filing follows: trimmed, a repeat
// dropped, a label the store's registry lacks stripped with a note.
TEST_F(BatchRun, AnEditsLabelsFollowTheFilingRule) {
  // The blank piece between the two commas is skipped without a note; only "bogus" is reported.
  // The surviving labels keep the order in which they were typed.
  auto r = run("version = 1\n[[command]]\nop = \"edit\"\nid = \"FIX-02\"\nlabels = \" ux, ux ,bogus,, api\"\n");
  ASSERT_TRUE(r.status) << r.status.error().message << r.err;
  EXPECT_EQ(r.err, "Note: command[0] op=edit 'FIX-02': unknown label(s) stripped: bogus\n");
  EXPECT_EQ(temp.open().issues[1].labels, (Texts{"ux", "api"}));
}

TEST_F(BatchRun, ApplyFailureWritesNothing) {
  const Texts before = ids_and_titles();
  // The blank title of the edit gets through both validation passes and is refused only when the
  // edit is applied. That makes it a way to reach a failure after the `new` before it has already
  // succeeded.
  auto r = run("version = 1\n" + new_cmd("Epsilon") +
               "[[command]]\nop = \"edit\"\nid = \"FIX-02\"\ntitle = \"  \"\n"
               "[[command]]\nop = \"set\"\nid = \"FIX-01\"\nstatus = \"backlog\"\n"
               "[[command]]\nop = \"plan_set\"\nid = \"FIX-01\"\n");
  ASSERT_FALSE(r.status);
  EXPECT_EQ(r.status.error().message, "1 command(s) failed during apply");
  // Commands after the failed one still run and print their own lines. An [OK] here means the
  // command worked in memory, not that it was saved; the closing "Batch applied" line is absent.
  EXPECT_EQ(r.out,
            "[OK]   new      \u2192 FIX-04 title=\"Epsilon\" status=BACKLOG document=issues-active.md labels=- files=- "
            "links=- depends_on=- decisions=- owner=-\n"
            "[FAIL] edit     FIX-02: Issue title cannot be empty\n"
            "[OK]   set      FIX-01 \u2192 backlog\n"
            "[OK]   plan_set  1 entries\n");
  // The new FIX-04 and the changed status of FIX-01 must both be gone, since one failure discards
  // the whole batch.
  EXPECT_EQ(ids_and_titles(), before);
  EXPECT_TRUE(plans::load_plan_entries(temp.root()).empty());
}

}  // namespace
}  // namespace model::services::issues
