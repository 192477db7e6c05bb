// Batch `new`: both validation passes, dry run and all-or-nothing apply.
#include "model/services/issues/batch_new.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "service_fixture.hpp"

namespace model::services::issues {

using namespace records;

namespace {

using Texts = std::vector<std::string>;

// Starts from an entry that passes the first validation pass, with the complete Scope Contract as
// its description, so a test can spoil one field and know which check answers.
BatchCommandEntry cmd(std::string title, std::optional<std::string> key = {}) {
  BatchCommandEntry e;
  e.op = "new";
  e.title = std::move(title);
  e.description = service_test::kScope;
  e.key = std::move(key);
  return e;
}

// Each case breaks a valid entry and pins the exact refusal text. Where an entry breaks several
// rules at once, the expected text also pins which check runs first.
TEST(BatchNew, FirstPassRefusals) {
  service_test::TempWorkspace temp;
  struct Case {
    std::string name;
    BatchCommandEntry entry;
    std::string error;
  };
  std::vector<Case> cases;
  {
    // Title, description and status are all bad here, yet only the title is reported, so the title
    // check must stay ahead of the other two.
    auto e = cmd("  ");
    e.description = "";
    e.status = "closed";
    cases.push_back({"missing title first", e, "command[0] op=new: missing required field 'title'"});
  }
  {
    auto e = cmd("T");
    // The label registry is empty in this test, so none of the six names is known. The refusal
    // still says 6 given: the limit applies to the labels as typed, before unknown ones are
    // stripped.
    e.labels = "a,b,c,d,e,f";
    cases.push_back({"too many labels", e, "command[0] op=new 'T': too many labels: 6 given, max is 5"});
  }
  {
    auto e = cmd("T");
    e.description = "  ";
    cases.push_back({"blank description", e, "command[0] op=new 'T': 'description' is required for batch new commands"});
  }
  {
    auto e = cmd("T");
    // One of the four contract fields is present, and the message must list the other three in
    // contract order.
    e.description = "**Concrete change:** x";
    cases.push_back({"incomplete contract", e,
                     "command[0] op=new 'T': incomplete Scope Contract. Missing fields:\n  - Main surface\n  - Proof of "
                     "done\n  - Out of scope"});
  }
  {
    auto e = cmd("T");
    e.status = "closed";
    // Unlike the neighbouring refusals, this one carries no quoted title after `op=new`.
    cases.push_back({"bad status", e, "command[0] op=new: Invalid status 'closed': expected active, backlog, or done"});
  }
  {
    auto e = cmd("T");
    // Capitals are still read as the done status, so the entry gets the specific refusal for done
    // and not the "Invalid status" one.
    e.status = "DONE";
    cases.push_back({"done refused", e,
                     "command[0] op=new 'T': status done is not accepted for a new issue; file it, then use `kavel "
                     "land <id>` once it is accepted into the main branch"});
  }
  {
    auto e = cmd("T");
    e.owner = "ghost";
    cases.push_back({"unknown owner", e,
                     "command[0] op=new 'T': Person 'ghost' not found \u2014 register with `kavel people add` first"});
  }
  {
    auto e = cmd("T");
    e.file = "../x";
    cases.push_back({"bad document", e,
                     "command[0] op=new 'T': Illegal document target '../x': parent-directory segments are not "
                     "allowed"});
  }
  {
    // An outside value of any size is quoted shortened, never whole.
    auto e = cmd(std::string(10 << 20, 'T'));
    e.description = "  ";
    // The title is 10 << 20 = 10485760 bytes. The message keeps its first 300 and then gives the
    // full size. The blank description is what makes the entry fail, at a check that quotes the
    // title.
    cases.push_back({"huge title", e,
                     "command[0] op=new '" + std::string(300, 'T') +
                         "... (10485760 bytes)': 'description' is required for batch new commands"});
  }
  cases.push_back({"at key", cmd("T", "@api"), "command[0] op=new 'T': batch key must be declared without the @ prefix"});
  cases.push_back({"bad key", cmd("T", "a.b"),
                   "command[0] op=new 'T': invalid batch key 'a.b'; use letters, digits, hyphens, or underscores"});
  for (const auto& c : cases) {
    // A fresh validation state for each case keeps an issue or key filed by one case from changing
    // the answer of the next.
    BatchValidation v{temp.open(), {}, {}};
    std::ostringstream notes;
    const auto r = check_batch_new(v, 0, c.entry, notes);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message, c.error) << c.name;
    // A refused entry must leave nothing in the validation copy, or later commands would be
    // checked against an issue that was never accepted.
    EXPECT_TRUE(v.workspace.issues.empty()) << c.name;
  }
}

TEST(BatchNew, FirstPassFilesIntoTheValidationCopy) {
  service_test::TempWorkspace temp;
  BatchValidation v{temp.open(), {}, {}};
  // Only "urgent" is registered, so "foo" in the entry below has to be stripped and named in a
  // note, without failing the command.
  v.labels.entries = {{"urgent", "Urgent", false}};
  v.workspace.people = {PersonRecord{"ana", "Ana", {}, {}, {}}};
  auto e = cmd("First", "api");
  e.labels = "urgent, foo";
  e.owner = "  ";
  // The word "none" is treated differently per field: in `files` it stays as a literal entry,
  // while in `depends_on` it means an empty list, whatever its case and surrounding spaces.
  e.files = "none";
  e.depends_on = " NONE ";
  std::ostringstream notes;
  const auto first = check_batch_new(v, 3, e, notes);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(notes.str(), "Note: command[3] op=new 'First': unknown label(s) stripped: foo\n");
  EXPECT_EQ(first->issue.labels, Texts{"urgent"});
  EXPECT_EQ(first->issue.source_file, "issues-active.md");
  EXPECT_EQ(first->files, Texts{"none"});
  EXPECT_TRUE(first->depends_on.empty());
  EXPECT_EQ(first->owner, std::nullopt);
  EXPECT_EQ(v.keys.at("api"), first->issue.id);
  // Reuses the same validation state, where the first command has already bound "api" to its id.
  // The refusal must name that id.
  const auto dup = check_batch_new(v, 4, cmd("Second", "api"), notes);
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().message,
            "command[4] op=new 'Second': duplicate batch key 'api' already maps to " + first->issue.id);
}

TEST(BatchNew, SecondPassResolvesKeys) {
  service_test::TempWorkspace temp;
  BatchValidation v{temp.open(), {}, {}};
  std::ostringstream notes;
  auto later = cmd("Depends");
  // Command 0 points at a key that only command 1 declares. This works because both commands go
  // through the first pass, which records keys, before any reference is resolved.
  later.depends_on = "@api";
  later.links = "@api";
  const auto p0 = check_batch_new(v, 0, later, notes);
  const auto p1 = check_batch_new(v, 1, cmd("Api", "api"), notes);
  ASSERT_TRUE(p0 && p1);
  const auto op = check_batch_refs(v, 0, later, *p0);
  ASSERT_TRUE(op) << op.error().message;
  EXPECT_EQ(op->depends_on, Texts{p1->issue.id});
  EXPECT_EQ(op->issue.links, Texts{p1->issue.id});

  const std::vector<std::pair<std::string, std::string>> refusals{
      {"@", "command[0] depends_on: invalid symbolic ref '@'"},
      {"@nope", "command[0] depends_on: unknown symbolic ref '@nope'"},
      {"FIX-99", "command[0] op=new 'Depends': Invalid depends_on ref 'FIX-99': local issue not found"},
  };
  for (const auto& [dep, error] : refusals) {
    auto bad = later;
    // Clearing the links leaves `depends_on` as the only field that can fail. The raw entry and
    // its first-pass result both carry the references, so both are changed together.
    bad.links.reset();
    bad.depends_on = dep;
    auto pending = *p0;
    pending.links.clear();
    pending.depends_on = {dep};
    const auto r = check_batch_refs(v, 0, bad, pending);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, error);
  }
}

TEST(BatchNew, ApplyRefusesATakenId) {
  std::vector<WorkspaceIssue> issues(1);
  issues[0].id = "ISS-01";
  BatchNewOp op;
  op.issue.id = "ISS-01";
  // Apply checks the id again on its own. It reports a clash through the returned line and leaves
  // the list at one issue.
  const auto line = apply_batch_new(issues, op);
  EXPECT_FALSE(line.applied);
  EXPECT_EQ(line.line, "[FAIL] new     : issue id ISS-01 already exists");
  EXPECT_EQ(issues.size(), 1u);
}

}  // namespace
}  // namespace model::services::issues
