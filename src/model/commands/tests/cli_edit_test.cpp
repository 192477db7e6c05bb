// The field edit core on real workspaces.
#include "model/commands/cli_edit.hpp"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "git/runner.hpp"
#include "model/workspace/store_init.hpp"
#include "model/workspace/workspace.hpp"

namespace model::commands {

using namespace records;
using namespace workspace;

namespace {

namespace fs = std::filesystem;
using Texts = std::vector<std::string>;

// A git repository with an initialized store in a temporary folder, removed again on destruction.
// It holds two issues, three decisions and one person, which the tests' expected messages refer to
// by id.
class TempWorkspace {
 public:
  TempWorkspace() {
    // mkdtemp writes the final name over the X's in place, so it needs a writable buffer that
    // outlives the call.
    std::string pattern = (fs::temp_directory_path() / "kavel-edit-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    EXPECT_TRUE(git::git_run(root_.string(), {"init", "-q"}));
    EXPECT_TRUE(init_store(root_));
    auto ws = open_workspace(root_, OpenOptions::as_stored());
    EXPECT_TRUE(ws);
    WorkspaceIssue a;
    a.id = "FIX-01";
    a.title = "One";
    // One accepted and one superseded link. An edit that replaces the list drops both, and the
    // warning test expects only the accepted DEC-01 to be named.
    a.decision_refs = {"DEC-01", "DEC-02"};
    WorkspaceIssue b;
    b.id = "FIX-02";
    b.title = "Two";
    ws->issues = {a, b};
    Decision d1, d2, d3;
    d1.decision_id = "DEC-01";
    d1.status = DecisionStatus::Accepted;
    d2.decision_id = "DEC-02";
    d2.status = DecisionStatus::Superseded;
    d3.decision_id = "DEC-03";
    d3.status = DecisionStatus::Accepted;
    ws->decisions = {d1, d2, d3};
    // The id is "ana" and the display name "Ana"; owner edits have to give the id.
    ws->people = {PersonRecord{"ana", "Ana", {}, {}, {}}};
    EXPECT_TRUE(save_workspace(*ws));
  }
  ~TempWorkspace() {
    // With an error_code, remove_all reports a filesystem failure there instead of throwing out of
    // the destructor.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  // Reads the store from disk on each call, so a comparison against it sees what was saved and not
  // what a test holds in memory.
  [[nodiscard]] Workspace open() const { return *open_workspace(root_, OpenOptions::as_stored()); }
  [[nodiscard]] const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

// Every case must be refused with its message and leave the issues unchanged, both in the
// workspace passed in and in the store on disk.
TEST(CliEdit, RefusalsSaveNothing) {
  TempWorkspace temp;
  const fs::path file = temp.root() / "title.txt";
  std::ofstream(file) << "From file";
  struct Case {
    std::string name;
    std::string id;
    EditOptions options;
    EditSurface surface = EditSurface::CommandLine;
    // Left empty for the unreadable file, where only the start of the message is checked.
    std::string error;
  };
  std::vector<Case> cases;
  cases.push_back({"no options", "FIX-01", {}, EditSurface::CommandLine,
                   "edit requires explicit field options; markdown editor mode has been removed"});
  {
    EditOptions o;
    o.title = "x";
    // The file doesn't exist, yet the expected error is the conflict: the two forms are compared
    // before anything is read.
    o.title_file = temp.root() / "missing.txt";
    cases.push_back({"both title forms", "FIX-01", o, EditSurface::CommandLine,
                     "Use either --title or --title-file, not both (got " + (temp.root() / "missing.txt").string() + ")"});
  }
  {
    EditOptions o;
    o.description_file = temp.root() / "missing.txt";
    cases.push_back({"unreadable file", "FIX-01", o, EditSurface::CommandLine, ""});
  }
  {
    EditOptions o;
    // This file exists and can be read, so the agent surface alone causes the refusal.
    o.title_file = file;
    cases.push_back({"agent tools never read files", "FIX-01", o, EditSurface::AgentTool,
                     "title_file is not accepted from agent tools; pass the title text inline"});
  }
  // Surrounding blanks and letter case don't matter: all three spellings get the same pointer to
  // `kavel land`.
  for (const std::string status : {"done", " DONE ", "Done"}) {
    EditOptions o;
    o.status = status;
    cases.push_back({"done " + status, "FIX-01", o, EditSurface::CommandLine,
                     "Use `kavel land FIX-01` to mark an issue done once it is accepted into the main branch"});
  }
  {
    EditOptions o;
    o.status = "archived";
    cases.push_back({"bad status", "FIX-01", o, EditSurface::CommandLine,
                     "Invalid status 'archived': expected active, backlog, or done"});
  }
  {
    EditOptions o;
    // Nothing stands before the colon, so the reference is malformed and the message gives no
    // further reason. "ops:FIX-3" below is well formed and fails on the project instead.
    o.depends_on = ":FIX-3";
    cases.push_back({"colon-first blocker", "FIX-01", o, EditSurface::CommandLine, "Invalid depends_on ref ':FIX-3'"});
  }
  {
    EditOptions o;
    o.depends_on = "ops:FIX-3";
    cases.push_back({"unregistered project", "FIX-01", o, EditSurface::CommandLine,
                     "Invalid depends_on ref 'ops:FIX-3': linked project 'ops' is not registered"});
  }
  {
    EditOptions o;
    o.links = "FIX-77";
    cases.push_back({"missing local", "FIX-01", o, EditSurface::CommandLine,
                     "Invalid links ref 'FIX-77': local issue not found"});
  }
  {
    EditOptions o;
    o.decisions = "DEC-7";
    cases.push_back({"decision not found", "FIX-01", o, EditSurface::CommandLine,
                     "Invalid decision ref 'DEC-7': decision not found"});
  }
  {
    EditOptions o;
    // FIX-01 already links DEC-02, but restating it is still refused: an existing link gives no
    // exemption.
    o.decisions = "DEC-02";
    cases.push_back({"superseded decision", "FIX-01", o, EditSurface::CommandLine,
                     "Invalid decision ref 'DEC-02': superseded decisions cannot be referenced"});
  }
  {
    EditOptions o;
    // A valid title goes with an owner that fails, which shows that an edit is applied as a whole
    // or not at all. "Ana" fails because it is the display name, not the id.
    o.title = "New";
    o.owner = "Ana";
    cases.push_back({"unregistered owner", "FIX-01", o, EditSurface::CommandLine,
                     "Person 'Ana' not found \u2014 register with `kavel people add` first"});
  }
  {
    EditOptions o;
    o.title = "New";
    cases.push_back({"unknown issue", "FIX-09", o, EditSurface::CommandLine, "Issue FIX-09 not found"});
  }
  for (const auto& c : cases) {
    // A newly opened workspace per case keeps one case from influencing the next.
    Workspace ws = temp.open();
    const auto before = ws.issues;
    std::ostringstream warn;
    const auto r = cli_edit(ws, c.id, c.options, c.surface, warn);
    ASSERT_FALSE(r) << c.name;
    if (!c.error.empty()) {
      EXPECT_EQ(r.error().message, c.error) << c.name;
    } else {
      EXPECT_TRUE(r.error().message.starts_with("Failed to read description from ")) << r.error().message;
    }
    EXPECT_EQ(ws.issues, before) << c.name;
    EXPECT_EQ(temp.open().issues, before) << c.name;
  }
}

TEST(CliEdit, AppliesSavesAndWarns) {
  TempWorkspace temp;
  Workspace ws = temp.open();
  const fs::path file = temp.root() / "title.txt";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the edit reads it.
  std::ofstream(file) << "From file";
  EditOptions o;
  o.title_file = file;
  // In C++ source this is a backslash followed by the letter n, not a newline. The edit stores it
  // as it stands and only warns.
  o.description = "first\\nsecond";
  // Blank entries between commas are dropped and the order is kept. The issue's link to itself,
  // FIX-01, stays.
  o.links = "FIX-02, ,FIX-01,";
  o.labels = "ux,,fix";
  o.decisions = "DEC-03";
  o.owner = "ana";
  // The stored document name gets forward slashes and an ".md" ending: notes/triage.md.
  o.file = "notes\\triage";
  std::ostringstream warn;
  const auto r = cli_edit(ws, "FIX-01", o, EditSurface::CommandLine, warn);
  ASSERT_TRUE(r) << r.error().message;
  // Warnings take two routes: the dropped decision is part of the result, the backslash-n hint
  // goes to the stream.
  EXPECT_EQ(r->warnings, (Texts{"edit drops decision link DEC-01, which is still accepted. --decisions replaces the "
                                "whole list; restate DEC-01 in --decisions if the link should remain."}));
  EXPECT_EQ(warn.str(),
            "Warning: --description contains literal '\\n' (backslash-n). If you intended newlines, use "
            "--description-file to pass text from a file instead.\n");
  EXPECT_EQ(core::to_compact_json(edit_result_json(*r)),
            "{\"id\":\"FIX-01\",\"tier_invalidated\":false,\"warnings\":[\"edit drops decision link DEC-01, which is "
            "still accepted. --decisions replaces the whole list; restate DEC-01 in --decisions if the link should "
            "remain.\"]}");
  const Workspace saved = temp.open();
  const auto& i = saved.issues[0];
  EXPECT_EQ(i.title, "From file");
  EXPECT_EQ(i.description, "first\\nsecond");
  EXPECT_EQ(i.links, (Texts{"FIX-02", "FIX-01"}));
  EXPECT_EQ(i.labels, (Texts{"ux", "fix"}));
  EXPECT_EQ(i.owner_id, "ana");
  EXPECT_EQ(i.source_file, "notes/triage.md");

  EditOptions clear;
  // An empty string is a given value and clears the owner; an unset option would count as no edit
  // at all.
  clear.owner = "";
  Workspace again = temp.open();
  ASSERT_TRUE(cli_edit(again, "FIX-01", clear, EditSurface::AgentTool, warn));
  EXPECT_EQ(temp.open().issues[0].owner_id, std::nullopt);
  // With no warnings the "warnings" key is left out of the JSON instead of being written as an
  // empty array.
  EXPECT_EQ(core::to_compact_json(edit_result_json({"FIX-01", {}, true, {}})), "{\"id\":\"FIX-01\",\"tier_invalidated\":true}");
}

}  // namespace
}  // namespace model::commands
