/*
 * Checks the JSON shown for issues. A stored record is first joined with a document registry,
 * which supplies the source file and section title, and the resulting view is then serialized
 * alone, in a list, or reduced to status counts. Expected output is compared as whole strings, so
 * member order, null against omission, and the clean-up of references are all fixed. The helpers
 * build a new record and registry on each call, so a test may change its copy freely.
 */
#include "model/records/workspace_issue.hpp"

#include <vector>

#include <gtest/gtest.h>

#include "model/records/documents.hpp"

namespace {

using namespace model::records;

// Its document_id is not in the registry below, so the view falls back to the id itself as source
// file and derives the section "Doc 1" from it.
IssueRecord bare_record() {
  IssueRecord r;
  r.issue_id = "FIX-01";
  r.title = "Bare";
  r.status = IssueStatus::Backlog;
  r.document_id = "doc-1";
  return r;
}

// Four entries for four lookups: a plain one, a name with mixed separators, a path that contains
// docs/issues/ but does not start with it, and a second entry for doc-done that must lose to the
// first.
std::vector<DocumentEntry> registry() {
  DocumentEntry done;
  done.document_id = "doc-done";
  done.export_path = "docs/issues/issues-done.md";
  DocumentEntry notes;
  notes.document_id = "doc-notes";
  notes.export_path = "docs/issues/release_notes-final.md";
  DocumentEntry outside;
  outside.document_id = "doc-out";
  outside.export_path = "plans/docs/issues/x.md";
  DocumentEntry shadowed;
  shadowed.document_id = "doc-done";
  shadowed.export_path = "docs/issues/second.md";
  return {done, notes, outside, shadowed};
}

// Runs the full path from record to view to compact text, so a change in either step reaches the
// string comparisons.
std::string json_of(const IssueRecord& r) {
  return core::to_compact_json(serialize_issue_json(workspace_issue_from_record(r, registry())).value());
}

// A title is made by splitting the name at hyphens, underscores and white space, including Unicode
// spaces, and raising the first letter of each word when it is ASCII. A name with no words left,
// such as "_-_.md", becomes "Issues".
TEST(DocumentTitle, FromFileName) {
  struct Case {
    const char* name;
    const char* title;
  };
  // Matching is case-sensitive: "issues-done.md" gives "Done", but a capital in the prefix or in
  // the extension keeps the word "Issues" in the title. One .md ending is removed, so "x.md.md"
  // gives "X.md".
  const Case cases[] = {
      {"issues-active.md", "Active"},
      {"issues-backlog.md", "Backlog"},
      {"issues-done.md", "Done"},
      {"Issues-done.md", "Issues Done"},
      {"issues-done.MD", "Issues Done.MD"},
      {"release_notes-final.md", "Release Notes Final"},
      {"  spaced  out\twords ", "Spaced Out Words"},
      {"already Upper-case", "Already Upper Case"},
      {"éclair-x.md", "éclair X"},
      {"9lives.md", "9lives"},
      {"doc-1", "Doc 1"},
      {".md", "Issues"},
      {"", "Issues"},
      {"_-_.md", "Issues"},
      {"x.md.md", "X.md"},
      {"no\u00a0break\u3000ideo", "No Break Ideo"},
      {"\u2003only-em\u2003", "Only Em"},
      {"a\u00e9b", "A\u00e9b"},
  };
  for (const auto& c : cases) EXPECT_EQ(document_title_from_path(c.name), c.title) << c.name;
}

// These fifteen members are present even when there is nothing to say. Empty lists are written as
// [], and closed_at and recorded_at as null.
TEST(IssueJson, BareIssueHasExactlyFifteenMembers) {
  EXPECT_EQ(json_of(bare_record()),
            R"({"closed_at":null,"decision_refs":[],"depends_on":[],"description":"","files":[],"id":"FIX-01",)"
            R"("labels":[],"links":[],"ownership_epoch":0,"recorded_at":null,"resolution":"","section":"Doc 1",)"
            R"("source_file":"doc-1","status":"Backlog","title":"Bare"})");
  EXPECT_EQ(serialize_issue_json(workspace_issue_from_record(bare_record(), registry())).value().size(), 15u);
}

// Fills the optional parts too, so the expected string shows where each one falls in the sorted
// member order. The sort_order of 9 has no member of its own in the result.
TEST(IssueJson, FullIssueShowsEveryMemberInKeyOrder) {
  IssueRecord r = bare_record();
  r.status = IssueStatus::Declined;
  r.description_md = "d";
  r.resolution_md = "r";
  r.label_keys = {"bug"};
  r.file_paths = {"a.cpp", "b.cpp"};
  // Local references are split at commas, trimmed and kept once. These four give OPS:FIX-01,
  // FIX-01 and FIX-02: the repeated FIX-02 and the blank " , " add nothing, while the OPS prefix
  // keeps the project reference distinct from the local FIX-01.
  r.links = {IssueRef::project("p-ops", "OPS", "FIX-01"), IssueRef::local("FIX-01, FIX-02"), IssueRef::local("FIX-02"),
             IssueRef::local(" , ")};
  r.depends_on = {IssueRef::local("DEP-1")};
  r.decomposed_from = IssueRef::project("", "LIB", "A-1");
  r.decomposed_into = {IssueRef::local("C-1,C-2"), IssueRef::local("C-1")};
  // The same clean-up applies to plain strings, with Unicode spaces trimmed as well, so four
  // entries come down to three ids.
  r.decision_refs = {"DEC-1, DEC-2", "DEC-1", "", "\u00a0DEC-3\u3000"};
  // Shape facts have no member of their own. They appear as extra_fields pairs ahead of the stored
  // ones, and the two axes left unset produce no pair.
  r.shape_facts.execution = ExecutionShape::Reasoning;
  r.shape_facts.risk = RiskShape::Protected;
  r.document_id = "doc-notes";
  r.sort_order = 9;
  r.recorded_at = "2026-01-01T00:00:00Z";
  r.closed_at = "2026-01-03T00:00:00Z";
  r.started_at = "2026-01-02T00:00:00Z";
  r.extra_fields = {{"kavel:mcp:mutation_id", "m-1"}};
  r.milestone_id = "M1";
  r.owner_id = "p2";
  r.ownership_epoch = 1;
  r.ownership_history = {{OwnershipTransitionKind::Start, "p2", std::nullopt, "p2", 1, "t", std::nullopt}};
  r.completed_by = "p2";
  r.base_commit = "abc";
  // A single space counts as text and is written as it is; an empty reason is left out, as the
  // next test shows.
  r.retire_reason = " ";
  r.superseded_by = IssueRef::local("NEW-1");
  r.comments = {{"p2", "t", "hello"}};
  r.version_impact = VersionImpactAssessment{VersionImpact::Patch, {"fix"}};
  EXPECT_EQ(json_of(r),
            R"({"base_commit":"abc","closed_at":"2026-01-03T00:00:00Z",)"
            R"("comments":[{"at":"t","author":"p2","text":"hello"}],"completed_by":"p2",)"
            R"("decision_refs":["DEC-1","DEC-2","DEC-3"],"decomposed_from":"LIB:A-1","decomposed_into":["C-1","C-2"],)"
            R"("depends_on":["DEP-1"],"description":"d",)"
            R"("extra_fields":[["kavel:shape:execution","reasoning"],["kavel:shape:risk","protected"],)"
            R"(["kavel:mcp:mutation_id","m-1"]],"files":["a.cpp","b.cpp"],"id":"FIX-01","labels":["bug"],)"
            R"("links":["OPS:FIX-01","FIX-01","FIX-02"],"milestone":"M1","owner_id":"p2","ownership_epoch":1,)"
            R"("ownership_history":[{"actor_id":"p2","kind":"start","owner_id":"p2","ownership_epoch":1,)"
            R"("previous_owner_id":null,"recorded_at":"t"}],"recorded_at":"2026-01-01T00:00:00Z","resolution":"r",)"
            R"("retire_reason":" ","section":"Release Notes Final","source_file":"release_notes-final.md",)"
            R"("started_at":"2026-01-02T00:00:00Z","status":"Declined","superseded_by":"NEW-1","title":"Bare",)"
            R"("version_impact":{"facts":["fix"],"impact":"patch"}})");
}

// Absence takes three forms here: started_at is omitted, closed_at is null, and an empty
// depends_on is still an array although an empty decomposed_into disappears.
TEST(IssueJson, OmissionAndNullRules) {
  IssueRecord r = bare_record();
  r.retire_reason = "";
  r.decomposed_into = {};
  const auto view = serialize_issue_json(workspace_issue_from_record(r, registry())).value();
  EXPECT_FALSE(view.contains("retire_reason"));
  EXPECT_FALSE(view.contains("decomposed_into"));
  EXPECT_FALSE(view.contains("started_at"));
  EXPECT_FALSE(view.contains("extra_fields"));
  EXPECT_TRUE(view.at("closed_at").is_null());
  EXPECT_EQ(view.at("depends_on"), core::Json::array());

  // One shape fact is enough to bring extra_fields back, even though the record stores no extra
  // fields itself.
  r.shape_facts.risk = RiskShape::Protected;
  EXPECT_EQ(serialize_issue_json(workspace_issue_from_record(r, registry())).value().at("extra_fields").dump(),
            R"([["kavel:shape:risk","protected"]])");
  // Status words are capitalized in an issue, unlike the lower-case keys used for the counts.
  for (const auto& [status, word] : {std::pair{IssueStatus::Active, "Active"}, {IssueStatus::Backlog, "Backlog"},
                                    {IssueStatus::Done, "Done"}, {IssueStatus::Declined, "Declined"}}) {
    r.status = status;
    EXPECT_EQ(serialize_issue_json(workspace_issue_from_record(r, registry())).value().at("status"), word);
  }
}

TEST(IssueJson, SourceFileAndSection) {
  struct Case {
    const char* document_id;
    const char* source_file;
    const char* section;
  };
  // The docs/issues/ prefix is cut when it starts the path, so the plans/ path stays whole. For
  // the section, both slash kinds separate folders and a trailing slash is ignored, which makes
  // "dir/" into "Dir"; a lone "/" is kept as its own title.
  const Case cases[] = {
      {"doc-done", "issues-done.md", "Done"},  // the first entry with the id wins
      {"doc-notes", "release_notes-final.md", "Release Notes Final"},
      {"doc-out", "plans/docs/issues/x.md", "X"},
      {"missing-doc", "missing-doc", "Missing Doc"},
      {"a\\b\\issues-active.md", "a\\b\\issues-active.md", "Active"},
      {"dir/", "dir/", "Dir"},
      {"/", "/", "/"},
  };
  for (const auto& c : cases) {
    IssueRecord r = bare_record();
    r.document_id = c.document_id;
    const auto issue = workspace_issue_from_record(r, registry());
    EXPECT_EQ(issue.source_file, c.source_file) << c.document_id;
    EXPECT_EQ(issue.section, c.section) << c.document_id;
  }
}

TEST(IssueJson, CountsCoverEveryIssueGiven) {
  EXPECT_EQ(core::to_compact_json(serialize_status_counts_json(count_issue_statuses({})).value()),
            R"({"active":0,"backlog":0,"declined":0,"done":0,"total":0})");
  std::vector<WorkspaceIssue> issues;
  for (const auto status : {IssueStatus::Done, IssueStatus::Active, IssueStatus::Done, IssueStatus::Declined,
                            IssueStatus::Backlog, IssueStatus::Done}) {
    IssueRecord r = bare_record();
    r.status = status;
    issues.push_back(workspace_issue_from_record(r, registry()));
  }
  const auto counts = count_issue_statuses(issues);
  // Three of the six issues are done and the other statuses have one each, so the total of 6 is
  // the sum of the four counts.
  EXPECT_EQ(counts, (IssueStatusCounts{1, 1, 3, 1, 6}));
  EXPECT_EQ(core::to_compact_json(serialize_status_counts_json(counts).value()),
            R"({"active":1,"backlog":1,"declined":1,"done":3,"total":6})");
}

// The counts are handed in separately from the issues, so the list serializer reports them as
// given and does not recount what it shows.
TEST(IssueJson, ListCarriesIssueObjectsAndWholeWorkspaceCounts) {
  std::vector<WorkspaceIssue> all;
  for (const auto status : {IssueStatus::Done, IssueStatus::Active, IssueStatus::Backlog}) {
    IssueRecord r = bare_record();
    // The size is read before the push, so the ids run from FIX-01 to FIX-03 and all[1] is the
    // active FIX-02.
    r.issue_id = "FIX-0" + std::to_string(all.size() + 1);
    r.status = status;
    all.push_back(workspace_issue_from_record(r, registry()));
  }
  const auto counts = count_issue_statuses(all);
  // A filter that keeps only the active issue still reports every issue.
  const std::vector<WorkspaceIssue> shown = {all[1]};
  const auto list = serialize_issue_list_json(shown, counts).value();
  EXPECT_EQ(core::to_compact_json(list),
            R"({"issues":[{"closed_at":null,"decision_refs":[],"depends_on":[],"description":"","files":[],)"
            R"("id":"FIX-02","labels":[],"links":[],"ownership_epoch":0,"recorded_at":null,"resolution":"",)"
            R"("section":"Doc 1","source_file":"doc-1","status":"Active","title":"Bare"}],)"
            R"("stats":{"active":1,"backlog":1,"declined":0,"done":1,"total":3}})");
  // An issue inside a list must have the same shape as one serialized alone.
  EXPECT_EQ(list.at("issues").at(0), serialize_issue_json(all[1]).value());
  EXPECT_EQ(core::to_compact_json(serialize_issue_list_json({}, count_issue_statuses({})).value()),
            R"({"issues":[],"stats":{"active":0,"backlog":0,"declined":0,"done":0,"total":0}})");
}

// Changes the record after the view was built, and changes a copy of the view. The first view must
// notice neither, so it may not share storage with them.
TEST(IssueJson, ViewIsADeepCopyOfTheRecord) {
  IssueRecord r = bare_record();
  r.file_paths = {"a"};
  r.comments = {{"p", "t", "x"}};
  const WorkspaceIssue issue = workspace_issue_from_record(r, registry());
  WorkspaceIssue copy = issue;
  r.file_paths[0] = "changed";
  r.comments[0].text = "changed";
  copy.files.push_back("b");
  EXPECT_EQ(issue.files, std::vector<std::string>{"a"});
  EXPECT_EQ(issue.comments[0].text, "x");
}

}  // namespace
