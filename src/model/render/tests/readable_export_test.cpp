// The readable export: exact texts of the four files, the destination
// rules, and the four jobs on real project folders.
#include "model/render/readable_export.hpp"

#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/fs.hpp"
#include "git/runner.hpp"
#include "model/services/decisions/adr.hpp"
#include "service_fixture.hpp"

namespace model::render {

using namespace records;
using namespace workspace;
using namespace services::decisions;

namespace {

namespace fs = std::filesystem;
using Texts = std::vector<std::string>;

// A std::string, so that the expected texts below can be put together with +.
const std::string H(kReadableExportHeader);

// A scratch folder beside (never inside) the project folders.
struct Scratch {
  Scratch() {
    // mkdtemp fills in the X characters in place, which is why the pattern is a local string and
    // not a literal.
    std::string pattern = (fs::temp_directory_path() / "kavel-export-XXXXXX").string();
    dir = ::mkdtemp(pattern.data());
  }
  ~Scratch() {
    // The error_code form does not throw on a file system error. An exception leaving a destructor
    // would end the whole test program.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  fs::path dir;
};

// A file that cannot be read gives "<missing>", so a comparison fails with a clear text instead of
// the test reading an empty result.
std::string slurp(const fs::path& p) { return core::read_file(p).value_or("<missing>"); }

TEST(ReadableExport, HeaderAndLineOperations) {
  EXPECT_EQ(kReadableExportHeader.size(), 72u);
  struct Case {
    std::string name;
    // A plain function pointer is enough because the lambdas below capture nothing.
    std::string (*run)();
    std::string expected;
  };
  // Values are trimmed before they are written, and a blank one writes nothing at all, neither
  // label nor heading. The ideographic space U+3000 counts as white space here.
  const std::vector<Case> cases = {
      {"field line", [] { std::string o; export_field_line(o, "Status", "  DONE \n"); return o; }, "- **Status:** DONE\n"},
      {"blank field line", [] { std::string o; export_field_line(o, "Status", " \t\u3000"); return o; }, ""},
      {"section", [] { std::string o; export_section(o, "Description", "\n body \n"); return o; },
       "\n### Description\n\nbody\n\n"},
      {"blank section", [] { std::string o; export_section(o, "Description", "  "); return o; }, ""},
      {"no entries", [] { std::string o; plan_entry_lines(o, {}); return o; }, "No entries.\n\n"},
      {"entries", [] {
         std::string o;
         // The project name "local" is left out of the line, but the match is exact: "Local" is
         // treated like any other project and stays as a prefix.
         plan_entry_lines(o, {{"p", "local", "FIX-01", 0}, {"p", "Local", "FIX-02", 1}, {"p", "web", "W-1", 2}});
         return o;
       },
       "- FIX-01\n- Local:FIX-02\n- web:W-1\n\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.run(), c.expected) << c.name;
}

TEST(ReadableExport, IssuesText) {
  // A workspace without issues still gives a complete document, with a sentence in place of the
  // list.
  Workspace ws;
  EXPECT_EQ(render_issues_export(ws), H + "\n# Issues\n\nNo issues were recorded.\n");

  // This issue fills nearly every field, so the expected text below fixes the order of all the
  // lines and sections.
  WorkspaceIssue full;
  full.id = "FIX-01";
  full.title = "Fix login";
  full.status = IssueStatus::Done;
  full.source_file = "issues-done.md";
  full.section = "Done";
  full.recorded_at = "2025-01-01T00:00:00Z";
  full.started_at = "2025-01-02T00:00:00Z";
  full.closed_at = "2025-01-03T00:00:00Z";
  full.milestone = "M-1";
  full.owner_id = "ann";
  full.ownership_epoch = 3;
  full.completed_by = "ann";
  full.base_commit = "abc123";
  full.decomposed_from = "FIX-00";
  full.superseded_by = "FIX-09";
  // Padded on purpose, as are the Risk field and the description: the export trims all three. This
  // differs from the Markdown projection, which writes the stored text.
  full.retire_reason = " replaced ";
  full.files = {"a.rs", "b.rs"};
  full.labels = {"ui"};
  full.links = {"FIX-02"};
  full.depends_on = {"core:C-1"};
  full.decision_refs = {"DEC-1"};
  full.decomposed_into = {"FIX-03", "FIX-04"};
  // An extra field with a blank value gets no line, so "Empty" does not appear in the expected
  // text.
  full.extra_fields = {{"Risk", " high "}, {"Empty", "  "}};
  full.description = "  Broken.  ";
  full.resolution = "Fixed.";
  // A blank author is shown as "Unknown". The comment text is not trimmed, so the line break at
  // the end of "first" leaves one more blank line than "second" has.
  full.comments = {{"  ", "2025-01-02T10:00:00Z", "first\n"}, {"bob", "2025-01-02T11:00:00Z", "second"}};
  // The three names are the actor, the previous owner and the new owner, in that order, while the
  // output puts the owner before the previous one. A missing name is printed as "none", and the
  // last value, when present, follows after a dash.
  full.ownership_history = {
      {OwnershipTransitionKind::Start, "ann", std::nullopt, "ann", 1, "2025-01-02T00:00:00Z", std::nullopt},
      {OwnershipTransitionKind::Handoff, "ann", "ann", std::nullopt, 2, "2025-01-02T12:00:00Z", "lunch"},
  };
  full.version_impact = VersionImpactAssessment{VersionImpact::Minor, {"new flag", "docs"}};

  WorkspaceIssue bare;
  bare.id = "FIX-02";
  bare.title = "Bare";
  bare.status = IssueStatus::Backlog;
  // Blank strings must behave like absent values. Document, section and retirement reason all
  // vanish from the second issue, leaving the status and the ownership epoch, which is written
  // even when it is 0.
  bare.source_file = "   ";
  bare.section = "";
  bare.retire_reason = " ";
  ws.issues = {full, bare};
  EXPECT_EQ(render_issues_export(ws),
            H + "\n# Issues\n\n"
                "## [FIX-01] Fix login\n\n"
                "- **Status:** DONE\n- **Document:** issues-done.md\n- **Section:** Done\n"
                "- **Recorded:** 2025-01-01T00:00:00Z\n- **Started:** 2025-01-02T00:00:00Z\n"
                "- **Closed:** 2025-01-03T00:00:00Z\n- **Milestone:** M-1\n- **Owner:** ann\n"
                "- **Ownership epoch:** 3\n- **Completed by:** ann\n- **Base commit:** abc123\n"
                "- **Decomposed from:** FIX-00\n- **Superseded by:** FIX-09\n- **Retirement reason:** replaced\n"
                "- **Files:** a.rs, b.rs\n- **Labels:** ui\n- **Links:** FIX-02\n- **Depends on:** core:C-1\n"
                "- **Decisions:** DEC-1\n- **Decomposed into:** FIX-03, FIX-04\n- **Risk:** high\n"
                "\n### Description\n\nBroken.\n\n"
                "\n### Resolution\n\nFixed.\n\n"
                "### Discussion\n\n"
                "#### Unknown \u2014 2025-01-02T10:00:00Z\n\nfirst\n\n\n"
                "#### bob \u2014 2025-01-02T11:00:00Z\n\nsecond\n\n"
                "### Ownership history\n\n"
                "- **2025-01-02T00:00:00Z \u2014 Start:** actor `ann`, owner `ann`, previous `none`, epoch 1\n"
                "- **2025-01-02T12:00:00Z \u2014 Handoff:** actor `ann`, owner `none`, previous `ann`, epoch 2 "
                "\u2014 lunch\n\n"
                "### Version impact\n\n- **Impact:** minor\n- **Facts:** new flag, docs\n"
                "\n---\n\n"
                "## [FIX-02] Bare\n\n- **Status:** BACKLOG\n- **Ownership epoch:** 0\n\n---\n\n");
}

TEST(ReadableExport, ProjectDetailsText) {
  Workspace ws;
  ProjectStore store;
  // Each part keeps its heading and says that nothing was recorded. Without an active plan id the
  // active plan is Backlog, and the Backlog plan is listed although no named plan exists.
  const std::string empty_case = H +
                                 "\n# Project details\n\n"
                                 "## Charter\n\nNo charter was recorded.\n\n"
                                 "## Plans\n\n- **Active plan:** Backlog\n"
                                 "\n### Backlog\n\nNo entries.\n\n"
                                 "## Milestones\n\nNo milestones were recorded.\n\n"
                                 "## Roadmap\n\nNo roadmap entries were recorded.\n\n"
                                 "## Version\n\nNo managed version source was recorded.\n\n"
                                 "### Version history\n\nNo version history was recorded.\n\n\n"
                                 "## People\n\nNo people were recorded.\n\n"
                                 "## Epics\n\nNo epics were recorded.\n";
  EXPECT_EQ(render_project_details_export(ws, store), empty_case);

  // The blank second value of the charter gets no line, so Purpose is followed directly by
  // Success.
  store.charter = Charter{"Ship it", "", "Users happy", "No GUI", "2025-01-01T00:00:00Z", "2025-01-02T00:00:00Z"};
  store.plan.entries = {{"p", "local", "FIX-01", 0}};
  // No plan has this id. The export must report it as unknown and show the id, not fall back to
  // Backlog.
  store.named_plans.active_plan_id = "plan-x";
  // The first plan has an entry and a milestone, the second has neither. The second therefore
  // shows "No entries." and no milestone line, but still says whether it is archived.
  store.named_plans.plans = {{"plan-1", "Sprint", {{"p", "Local", "FIX-02", 0}}, true, "M-1"},
                             {"plan-2", "Later", {}, false, std::nullopt}};
  ws.milestones = {{"M-1", "First", MilestoneStatus::Closed, "1.0.0", "2025-01-01T00:00:00Z", "2025-02-01T00:00:00Z"}};
  ws.roadmap = {"FIX", "WEB"};
  // The optional has to hold a value before its members can be set through the arrow below.
  ws.version_config = VersionConfig{};
  ws.version_config->source_file = "Cargo.toml";
  ws.version_config->source_kind = VersionSourceKind::Cargo;
  VersionHistoryEntry v;
  v.version = "1.0.0";
  v.subject_kind = "milestone";
  v.subject_id = "M-1";
  v.subject_name = "First";
  v.recorded_at = "2025-02-01T00:00:00Z";
  ws.version_history = {v};
  PersonRecord p;
  p.user_id = "ann";
  p.name = "Ann";
  p.title = "Lead";
  ws.people = {p};
  ws.epics = {{"FIX", "Fixes", "Small fixes", std::nullopt}};
  EXPECT_EQ(render_project_details_export(ws, store),
            H + "\n# Project details\n\n"
                "## Charter\n\n- **Purpose:** Ship it\n- **Success:** Users happy\n- **Non-goals:** No GUI\n"
                "- **Created:** 2025-01-01T00:00:00Z\n- **Updated:** 2025-01-02T00:00:00Z\n"
                "## Plans\n\n- **Active plan:** Unknown named plan (`plan-x`)\n"
                "\n### Backlog\n\n- FIX-01\n\n"
                "### Sprint\n\n- **Plan ID:** plan-1\n- **Archived:** yes\n- **Milestone:** M-1\n- Local:FIX-02\n\n"
                "### Later\n\n- **Plan ID:** plan-2\n- **Archived:** no\nNo entries.\n\n"
                "## Milestones\n\n### M-1 \u2014 First\n\n- **Status:** Closed\n- **Target version:** 1.0.0\n"
                "- **Recorded:** 2025-01-01T00:00:00Z\n- **Closed:** 2025-02-01T00:00:00Z\n"
                "## Roadmap\n\n- FIX\n- WEB\n\n"
                "## Version\n\n- **Source file:** Cargo.toml\n- **Source kind:** Cargo\n"
                "### Version history\n\n- **1.0.0** \u2014 milestone M-1 (First) \u2014 2025-02-01T00:00:00Z\n\n"
                "## People\n\n### Ann\n\n- **User ID:** ann\n- **Title:** Lead\n"
                "## Epics\n\n### FIX \u2014 Fixes\n\n- **Description:** Small fixes\n");
  // Now the id belongs to a plan, so the line gives the plan's name followed by the id.
  store.named_plans.active_plan_id = "plan-2";
  EXPECT_NE(render_project_details_export(ws, store).find("- **Active plan:** Later (`plan-2`)\n"), std::string::npos);
}

TEST(ReadableExport, AdrsText) {
  Workspace ws;
  EXPECT_EQ(render_adrs_export(ws), H + "\n# Decisions and ADRs\n\nNo decisions or ADRs were recorded.\n");
  Decision d;
  d.decision_id = "DEC-1";
  d.title = "Use flock";
  d.decision = "Use flock.";
  d.recorded_at = "2025-01-01T00:00:00Z";
  d.closed_at = "2025-01-05T00:00:00Z";
  ws.decisions = {d};
  // The decision text comes from decision_adr_markdown itself, so this check covers what the
  // export adds around it: the title, the full timestamps and the closing rule.
  EXPECT_EQ(render_adrs_export(ws), H + "\n# Decisions and ADRs\n\n" + decision_adr_markdown(d) +
                                        "\n### Complete timestamps\n\n- **Recorded:** 2025-01-01T00:00:00Z\n"
                                        "- **Closed:** 2025-01-05T00:00:00Z\n\n\n---\n\n");
}

TEST(ReadableExport, DestinationMustLieOutsideTheProject) {
  Scratch top;
  const fs::path proj = top.dir / "proj";
  // The subfolder is the target of the link made further down. The deeper folders used in the
  // cases are left uncreated, so the check has to work for paths that do not exist yet.
  fs::create_directories(proj / "sub");
  ASSERT_TRUE(git::git_run(proj.string(), {"init", "-q", "-b", "main"}));
  // The empty commit gives the worktree something to check out. The identity is passed with -c for
  // this one command, so no git settings are needed on the machine.
  ASSERT_TRUE(git::git_run(proj.string(), {"-c", "user.name=B", "-c", "user.email=b@example.invalid", "commit", "-q",
                                           "--allow-empty", "-m", "init"}));
  // The worktree lies beside the project but belongs to the same repository, which is why the
  // primary checkout counts as part of the project too.
  ASSERT_TRUE(git::git_run(proj.string(), {"worktree", "add", "-q", (top.dir / "wt").string()}));
  // The link itself lies outside the project and leads into it. Comparing the paths as written
  // would miss that, so the check has to follow links.
  fs::create_directory_symlink(proj / "sub", top.dir / "link-into-proj");
  const std::string refused = "Choose a destination outside this project so the export cannot change project files.";
  struct Case {
    std::string name;
    fs::path project;
    fs::path destination;
    std::string error;  // empty: accepted
  };
  // The sibling "proj-export" begins with the same letters as "proj" and must still be accepted,
  // so paths are compared by whole folder names and not as text. Missing parents outside the
  // project pass this check; creating the file there is a separate matter.
  const std::vector<Case> cases = {
      {"inside", proj, proj / "out.zip", refused},
      {"the folder itself", proj, proj, refused},
      {"deep, not yet existing", proj, proj / "sub" / "a" / "b" / "out", refused},
      {"through a link", proj, top.dir / "link-into-proj" / "out.zip", refused},
      {"sibling sharing the name prefix", proj, top.dir / "proj-export", ""},
      {"missing parents outside", proj, top.dir / "x" / "y" / "out.zip", ""},
      {"worktree: into the primary checkout", top.dir / "wt", proj / "out.zip", refused},
      {"worktree: into itself", top.dir / "wt", top.dir / "wt" / "o.md", refused},
      {"worktree: beside both", top.dir / "wt", top.dir / "o.md", ""},
  };
  for (const auto& c : cases) {
    const auto checked = check_export_outside_project(c.project, c.destination);
    // An accepted destination is turned into an empty string, so one comparison covers both
    // outcomes.
    EXPECT_EQ(checked ? std::string() : checked.error().message, c.error) << c.name;
  }
  // A project folder that does not exist is an error of its own. It must not be taken as a project
  // that contains nothing.
  const auto gone = check_export_outside_project(top.dir / "nope", top.dir / "o.md");
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().message.starts_with("Could not locate the project folder: ")) << gone.error().message;
}

// A project with one issue, one decision and a charter-less store.
class ExportJobs : public ::testing::Test {
 protected:
  void SetUp() override {
    Workspace ws = project.open();
    WorkspaceIssue i;
    i.id = "FIX-01";
    i.title = "Fix login";
    i.status = IssueStatus::Active;
    i.source_file = "issues-active.md";
    ws.issues = {i};
    Decision d;
    d.decision_id = "DEC-1";
    d.title = "Use flock";
    d.decision = "Use flock.";
    d.recorded_at = "2025-01-01T00:00:00Z";
    ws.decisions = {d};
    // The workspace goes to disk first, because the renderer and the export jobs are given a
    // folder and not this object. A fatal failure in SetUp keeps the test body from running.
    ASSERT_TRUE(save_workspace(ws));
    auto files = render_project_export(project.root());
    ASSERT_TRUE(files) << files.error().message;
    // The later tests compare the written files with this rendering. Its own contents are checked
    // in RenderedFilesInOrder.
    expected = *files;
  }
  service_test::TempWorkspace project;
  // The destinations need a folder of their own, since one inside the project would be refused.
  Scratch out;
  std::vector<ExportFile> expected;
};

TEST_F(ExportJobs, RenderedFilesInOrder) {
  // Fatal, because the checks below index into the list.
  ASSERT_EQ(expected.size(), 4u);
  Texts names;
  for (const auto& f : expected) names.push_back(f.name);
  EXPECT_EQ(names, (Texts{"README.md", "issues.md", "adrs.md", "project.md"}));
  EXPECT_EQ(expected[0].content,
            H + "\n# Kavel project export\n\nThis folder is a readable, portable copy of your project work.\n\n"
                "Editing these files does not change Kavel. Kavel's restorable backup is a separate feature.\n\n"
                "- `issues.md` \u2014 every issue, including its recorded discussion and history\n"
                "- `adrs.md` \u2014 every decision / ADR\n"
                "- `project.md` \u2014 charter, plans, milestones, roadmap, versions, people, and epics\n");
  EXPECT_NE(expected[1].content.find("## [FIX-01] Fix login\n"), std::string::npos);
  EXPECT_NE(expected[2].content.find("## DEC-1: Use flock\n"), std::string::npos);
  // The header opens each of the four files, so a copy taken out of the folder still carries it.
  for (const auto& f : expected) EXPECT_TRUE(f.content.starts_with(H + "\n")) << f.name;
}

TEST_F(ExportJobs, FolderAndSingleFiles) {
  const fs::path folder = out.dir / "export";
  // The job creates the export folder itself; only its parent exists beforehand.
  ASSERT_TRUE(run_export(ExportKind::Folder, project.root(), folder));
  for (const auto& f : expected) EXPECT_EQ(slurp(folder / f.name), f.content) << f.name;

  ASSERT_TRUE(run_export(ExportKind::IssuesFile, project.root(), out.dir / "issues.md"));
  EXPECT_EQ(slurp(out.dir / "issues.md"), expected[1].content);
  ASSERT_TRUE(run_export(ExportKind::AdrFile, project.root(), out.dir / "adrs.md"));
  EXPECT_EQ(slurp(out.dir / "adrs.md"), expected[2].content);
  // Nothing but the destinations was created beside them.
  Texts left;
  // The directory is listed in no fixed order, so the names are sorted before the comparison. A
  // leftover working file would show up here as an extra name.
  for (const auto& e : fs::directory_iterator(out.dir)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (Texts{"adrs.md", "export", "issues.md"}));
}

TEST_F(ExportJobs, ExistingDestinationsAreNeverOverwritten) {
  // Both destinations hold text that is not from an export, so that any overwriting can be seen
  // afterwards.
  std::ofstream(out.dir / "taken.md") << "mine";
  fs::create_directory(out.dir / "taken-dir");
  std::ofstream(out.dir / "taken-dir" / "README.md") << "mine";
  struct Case {
    ExportKind kind;
    fs::path destination;
  };
  // The refusal depends on the name being taken, not on its kind: a folder export is refused over
  // a file as well as over a folder.
  const std::vector<Case> cases = {{ExportKind::IssuesFile, out.dir / "taken.md"},
                                   {ExportKind::AdrFile, out.dir / "taken.md"},
                                   {ExportKind::Zip, out.dir / "taken.md"},
                                   {ExportKind::Folder, out.dir / "taken-dir"},
                                   {ExportKind::Folder, out.dir / "taken.md"}};
  for (const auto& c : cases) {
    const auto result = run_export(c.kind, project.root(), c.destination);
    ASSERT_FALSE(result) << c.destination;
    EXPECT_EQ(result.error().message,
              c.destination.string() + " already exists. Choose a new name so nothing is overwritten.");
  }
  EXPECT_EQ(slurp(out.dir / "taken.md"), "mine");
  EXPECT_EQ(slurp(out.dir / "taken-dir" / "README.md"), "mine");
  // Still the two entries made above, so the refused jobs left no working files beside them.
  EXPECT_EQ(std::distance(fs::directory_iterator(out.dir), fs::directory_iterator()), 2);
}

TEST_F(ExportJobs, MissingParentsFailWithoutCreatingThem) {
  for (const auto kind : {ExportKind::Folder, ExportKind::IssuesFile, ExportKind::Zip}) {
    // Two parent levels are missing. The destination lies outside the project and passes that
    // check, so the failure comes from creating it.
    const auto result = run_export(kind, project.root(), out.dir / "no" / "such" / "dest");
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().message.starts_with("Could not create ")) << result.error().message;
  }
  // Tests the topmost missing folder, which shows that no part of the path was made.
  EXPECT_FALSE(fs::exists(out.dir / "no"));
}

TEST_F(ExportJobs, ZipEntries) {
  const fs::path zip_path = out.dir / "project.zip";
  ASSERT_TRUE(export_zip(project.root(), zip_path));
  int error = 0;
  // ZIP_CHECKCONS makes libzip run stricter consistency checks on opening, so a damaged archive
  // fails here with an error number.
  zip_t* archive = zip_open(zip_path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
  ASSERT_NE(archive, nullptr) << error;
  ASSERT_EQ(zip_get_num_entries(archive, 0), 4);
  for (zip_uint64_t n = 0; n < 4; ++n) {
    zip_stat_t st;
    zip_stat_init(&st);
    ASSERT_EQ(zip_stat_index(archive, n, 0, &st), 0);
    // Entries have to stand in the same order as the rendered files, since both are read with the
    // same index.
    EXPECT_EQ(std::string(st.name), expected[n].name);
    EXPECT_EQ(st.comp_method, ZIP_CM_DEFLATE) << st.name;
    // Each text has to come out smaller than it went in, which shows that deflate was really
    // applied.
    EXPECT_LT(st.comp_size, st.size) << st.name;
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    ASSERT_EQ(zip_file_get_external_attributes(archive, n, 0, &opsys, &attributes), 0);
    // For Unix entries the upper 16 bits hold the file mode. Octal 100644 is a regular file that
    // its owner can write and everyone can read.
    EXPECT_EQ(attributes >> 16, 0100644u) << st.name;
    // ZIP stores a local time without a zone and libzip converts it with the local zone, so
    // localtime gives the stored date back on any machine. tm_year counts from 1900 and tm_mon
    // from 0, so 80, 0 and 1 mean 1 January 1980, the earliest date the format can hold.
    std::tm local = *std::localtime(&st.mtime);
    EXPECT_EQ(local.tm_year, 80) << st.name;
    EXPECT_EQ(local.tm_mon, 0) << st.name;
    EXPECT_EQ(local.tm_mday, 1) << st.name;
    // The buffer has the full unpacked size, so a short read shows both in the returned count and
    // in the content.
    std::string content(st.size, '\0');
    zip_file_t* file = zip_fopen_index(archive, n, 0);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(zip_fread(file, content.data(), st.size), static_cast<zip_int64_t>(st.size));
    zip_fclose(file);
    EXPECT_EQ(content, expected[n].content) << st.name;
  }
  zip_close(archive);

  // No ZIP64 extra block (id 1) in any local header.
  const std::string raw = slurp(zip_path);
  // ZIP numbers are little-endian: the bytes 14 00 read as 0x0014, which is 20. The casts through
  // unsigned char keep bytes above 127 from turning negative.
  const auto u16 = [&](std::size_t at) {
    return static_cast<unsigned>(static_cast<unsigned char>(raw[at])) |
           static_cast<unsigned>(static_cast<unsigned char>(raw[at + 1])) << 8;
  };
  std::size_t headers = 0;
  // Walks through the raw bytes by the local header signature, because the libzip calls above do
  // not show how the extra blocks are laid out.
  for (std::size_t at = raw.find("PK\x03\x04"); at != std::string::npos; at = raw.find("PK\x03\x04", at + 4)) {
    // The fixed part of a local header is 30 bytes long. A signature closer to the end than that
    // cannot start a whole header.
    if (at + 30 > raw.size()) break;
    ++headers;
    // The two lengths close the fixed part, and the name comes right after it. For README.md, 9
    // bytes long, the extra data starts at offset 39 from the signature.
    const std::size_t name_length = u16(at + 26), extra_length = u16(at + 28);
    // Each extra block is a two-byte id, a two-byte size and then its data, so a block with 9 data
    // bytes moves the position on by 13.
    for (std::size_t e = at + 30 + name_length; e + 4 <= at + 30 + name_length + extra_length; e += 4 + u16(e + 2))
      EXPECT_NE(u16(e), 1u) << "ZIP64 extra field in local header " << headers;
  }
  // At least four and not exactly four, because the signature bytes can also turn up by chance
  // inside compressed data. The check also proves that the loop above looked at something.
  EXPECT_GE(headers, 4u);
}

TEST_F(ExportJobs, UnreadableRecordStopsTheExport) {
  fs::path shard;
  // The record is found by the issue id in its path, so the test does not depend on the folder
  // layout under .kavel.
  for (const auto& e : fs::recursive_directory_iterator(project.root() / ".kavel"))
    if (e.is_regular_file() && e.path().string().find("FIX-01") != std::string::npos) shard = e.path();
  // Without a match the next line would open an empty path and the export would succeed for the
  // wrong reason.
  ASSERT_FALSE(shard.empty());
  std::ofstream(shard, std::ios::trunc) << "this is = = not toml [[[";
  // One unreadable record stops the whole job, so an incomplete export cannot pass for a full
  // copy. The message counts the records, here 1.
  const auto result = export_folder(project.root(), out.dir / "export");
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().message.starts_with("Export stopped because 1 project record(s) could not be read: "))
      << result.error().message;
  // The failure must leave no destination behind, not even an empty folder.
  EXPECT_FALSE(fs::exists(out.dir / "export"));
}

TEST(ReadableExport, BackupsFolderUnderHome) {
  const char* before = std::getenv("HOME");
  // The value is copied because setenv may make the pointer returned by getenv invalid.
  const std::string saved = before ? before : "";
  ::setenv("HOME", "/home/someone", 1);
  const auto dir = backups_dir();
  // A HOME that was set goes back before the checks, since a failing ASSERT leaves the test at
  // once and later tests would run with the made-up folder.
  if (before) ::setenv("HOME", saved.c_str(), 1);
  ASSERT_TRUE(dir);
  EXPECT_EQ(*dir, fs::path("/home/someone/.kavel/backups"));
}

}  // namespace
}  // namespace model::render
