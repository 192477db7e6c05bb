// The Markdown projection: document paths and titles, grouping, and the
// exact text of generated files.
#include "model/render/projection.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace model::render {

using namespace records;

namespace {

using Texts = std::vector<std::string>;

WorkspaceIssue issue(std::string id, std::string source_file = "issues-active.md") {
  WorkspaceIssue i;
  i.id = std::move(id);
  // Reads i.id because id has been moved from. The default document puts an issue in the active
  // group unless a test names another.
  i.title = "T " + i.id;
  i.status = IssueStatus::Active;
  i.source_file = std::move(source_file);
  return i;
}

TEST(Projection, HeaderIsOneLineOf149Bytes) {
  // The size counts UTF-8 bytes, so the dash checked below adds three to the 149.
  EXPECT_EQ(kProjectionHeader.size(), 149u);
  // The header carries no line break of its own. The renderer adds the one that follows it.
  EXPECT_EQ(kProjectionHeader.find('\n'), std::string_view::npos);
  // The space after \x94 ends the escape. A hex digit straight after it, such as the "e" of
  // "export", would be read as part of the number.
  EXPECT_NE(kProjectionHeader.find("edit \xE2\x80\x94 export"), std::string_view::npos);
}

TEST(Projection, DocumentExportPath) {
  // A blank target, a no-break space included, falls back to the active document. Backslashes
  // become slashes, and ".md" is added unless the name already ends in exactly that, so "notes.MD"
  // becomes "notes.MD.md".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "issues-active.md"},
      {" \t\u00a0", "issues-active.md"},
      {" issues-backlog ", "issues-backlog.md"},
      {"docs\\issues\\x.md", "docs/issues/x.md"},
      {"notes.MD", "notes.MD.md"},
      {"a.md", "a.md"},
      {"Mixed Case", "Mixed Case.md"},
  };
  for (const auto& [target, path] : cases) EXPECT_EQ(document_export_path(target), path) << target;
}

TEST(Projection, DocumentDisplayTitle) {
  // The title loses outer white space, a leading "issues-" and the ending ".md"; dashes and
  // underscores become spaces. "issues" has no dash and so stays whole. Upper-casing touches ASCII
  // letters alone, which leaves the accented ones as they are.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"issues-active.md", "ACTIVE"},
      {"my_work-items.md", "MY WORK ITEMS"},
      {"issues-.md", ""},
      {"issues", "ISSUES"},
      {"  issues-done.md  ", "DONE"},
      {"\u00e9t\u00e9.md", "\u00e9T\u00e9"},
  };
  for (const auto& [target, title] : cases) EXPECT_EQ(document_display_title(target), title) << target;
}

TEST(Projection, DocumentTitleFromPath) {
  // Unlike the display title, this one drops "issues-" for backlog but keeps it for urgent, and a
  // folder in front also keeps it. A capital comes at the start and after a dash or underscore,
  // not after a slash, hence "Archive/issues Done". A path with no words left, such as "--.md",
  // becomes "Issues".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"issues-backlog.md", "Backlog"},
      {"release_notes.md", "Release Notes"},
      {"archive/issues-done.md", "Archive/issues Done"},
      {".md", "Issues"},
      {"--.md", "Issues"},
      {"issues-active.MD", "Issues Active.MD"},
      {"\u00e9migr\u00e9_list.md", "\u00e9migr\u00e9 List"},
      {"issues-urgent.md", "Issues Urgent"},
  };
  for (const auto& [path, title] : cases) EXPECT_EQ(document_title_from_path(path), title) << path;
}

TEST(Projection, GroupingAndFileNames) {
  struct Case {
    std::string name;
    std::vector<WorkspaceIssue> issues;
    std::vector<std::pair<std::string, Texts>> groups;  // key -> ids
    Texts files;
  };
  // Issues are keyed by their export path, so "", "issues-active" and " issues-active.md " share
  // one group and keep their input order in it. Keys sort by bytes: "zz.md" comes before a name
  // starting with an accented letter, whose first UTF-8 byte is 0xC3, above "z" at 0x7A. No issues
  // means no groups, yet still one file name.
  const std::vector<Case> cases = {
      {"no issues", {}, {}, {"issues-active.md"}},
      {"default document spellings",
       {issue("A-1", ""), issue("A-2", "issues-active"), issue("A-3", " issues-active.md ")},
       {{"issues-active.md", {"A-1", "A-2", "A-3"}}},
       {"issues-active.md"}},
      {"byte order of keys",
       {issue("D-1", "issues-done.md"), issue("A-1", "issues-active.md"), issue("R-1", "archive/issues-done.md"),
        issue("D-2", "issues-done")},
       {{"archive/issues-done.md", {"R-1"}}, {"issues-active.md", {"A-1"}}, {"issues-done.md", {"D-1", "D-2"}}},
       {"archive/issues-done.md", "issues-active.md", "issues-done.md"}},
      {"non-ASCII sorts after ASCII", {issue("E-1", "\u00e9t\u00e9"), issue("Z-1", "zz")},
       {{"zz.md", {"Z-1"}}, {"\u00e9t\u00e9.md", {"E-1"}}},
       {"zz.md", "\u00e9t\u00e9.md"}},
  };
  for (const auto& c : cases) {
    // The groups hold pointers to issues, so the issue list has to outlive the grouping.
    const auto grouping = projection_targets(c.issues);
    std::vector<std::pair<std::string, Texts>> groups;
    for (const auto& [key, members] : grouping) {
      Texts ids;
      for (const auto* m : members) ids.push_back(m->id);
      groups.emplace_back(key, ids);
    }
    EXPECT_EQ(groups, c.groups) << c.name;
    EXPECT_EQ(projection_file_names(grouping), c.files) << c.name;
  }
}

TEST(Projection, WorkedExampleFile) {
  WorkspaceIssue i = issue("FIX-01");
  i.title = "Fix login";
  i.files = {"a.rs", "b.rs"};
  i.labels = {"ui"};
  i.recorded_at = "2025-01-02T03:04:05Z";
  i.links = {"FIX-02"};
  i.description = "Broken.";
  // The list is a named variable because the grouping points at issues and is read again while the
  // files are rendered.
  const std::vector<WorkspaceIssue> issues{i};
  const auto grouping = projection_targets(issues);
  const auto files = render_projection_files(projection_file_names(grouping), grouping);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].name, "issues-active.md");
  // The issue block ends with the resolution line, printed even when there is no resolution. Two
  // blank lines and a rule then close it.
  EXPECT_EQ(files[0].text, std::string(kProjectionHeader) +
                               "\n# Active\n\n---\n\n## [FIX-01] Fix login\n**Status:** ACTIVE\n**Files:** `a.rs`, "
                               "`b.rs`\n**Labels:** ui\n**Recorded:** 2025-01-02T03:04:05Z\n**Links:** [FIX-02]\n\n"
                               "Broken.\n\n**Resolution:** \n\n\n---\n");
}

TEST(Projection, EmptyWorkspaceFileAndMissingGroups) {
  const ProjectionGrouping none;
  const auto files = render_projection_files(projection_file_names(none), none);
  // An empty grouping still yields the active document with its header, title and rule.
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].text, std::string(kProjectionHeader) + "\n# Active\n\n---\n");
  // A file name without a group is rendered as an empty document, titled from its path, instead of
  // failing.
  const Texts names{"release_notes.md"};
  EXPECT_EQ(render_projection_files(names, none)[0].text, std::string(kProjectionHeader) + "\n# Release Notes\n\n---\n");
}

TEST(Projection, HeaderChoices) {
  const std::vector<const WorkspaceIssue*> none;
  // No header and an empty header differ: nullopt starts directly with the title, while "" still
  // writes the line break that follows a header.
  EXPECT_EQ(render_projection_file("x.md", none, std::nullopt), "# X\n\n---\n");
  EXPECT_EQ(render_projection_file("x.md", none, ""), "\n# X\n\n---\n");
  EXPECT_EQ(render_projection_file("x.md", none, "<!-- h -->"), "<!-- h -->\n# X\n\n---\n");
}

TEST(Projection, IssueBlocks) {
  struct Case {
    std::string name;
    WorkspaceIssue issue;
    std::string text;
  };
  std::vector<Case> cases;
  {
    // With nothing set, the heading keeps its empty brackets and the status and resolution lines
    // remain. The optional lines disappear.
    WorkspaceIssue i;
    i.status = IssueStatus::Backlog;
    cases.push_back({"everything absent", i, "## [] \n**Status:** BACKLOG\n\n**Resolution:** \n"});
  }
  {
    WorkspaceIssue i = issue("X-1");
    i.status = IssueStatus::Declined;
    // Extra fields are written in stored order, and an empty value still gets its line.
    i.extra_fields = {{"Risk", ""}, {"Owner note", "keep"}};
    // One space is not an empty description, so it is written as a paragraph of its own without
    // trimming.
    i.description = " ";
    cases.push_back({"empty extra value and a one-space description", i,
                     "## [X-1] T X-1\n**Status:** DECLINED\n**Risk:** \n**Owner note:** keep\n\n \n\n**Resolution:** \n"});
  }
  {
    WorkspaceIssue i = issue("X-2");
    i.status = IssueStatus::Done;
    // The test for the line is whether the time is present, not whether it has text: an empty
    // string prints "**Recorded:** " while an absent time prints nothing.
    i.recorded_at = "";
    i.closed_at = "2025-02-01T00:00:00Z";
    i.depends_on = {"X-1", "core:C-1"};
    // The resolution goes out as stored, outer spaces and Markdown signs included.
    i.resolution = "  as *stored*  ";
    cases.push_back({"present empty time, dependencies, resolution as stored", i,
                     "## [X-2] T X-2\n**Status:** DONE\n**Recorded:** \n**Closed:** 2025-02-01T00:00:00Z\n"
                     "**Depends on:** [X-1], [core:C-1]\n\n**Resolution:**   as *stored*  \n"});
  }
  for (const auto& c : cases) EXPECT_EQ(render_projection_issue(c.issue), c.text) << c.name;
}

}  // namespace
}  // namespace model::render
