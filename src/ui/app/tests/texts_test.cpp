/*
 * Pins the wording and selection rules of the texts the dashboard shows, comparing whole strings,
 * tallies and path lists. Most tests build their records in memory and pass them straight to one
 * function; the project title test also creates real folders, because its result depends on a
 * repository being found on disk. No test leaves state for another, so they can run in any order.
 */
#include "ui/app/texts.hpp"

#include <gtest/gtest.h>

#include "testkit/testkit.hpp"
#include "ui/app/dashboard_state.hpp"

namespace ui::app {
namespace {

namespace fs = std::filesystem;

// Fields without a parameter here keep the record's defaults; a test that needs a title, owner or
// comment sets it on the returned issue.
model::records::WorkspaceIssue issue(std::string id, std::vector<std::string> labels = {},
                            model::records::IssueStatus status = model::records::IssueStatus::Backlog) {
  model::records::WorkspaceIssue i;
  i.id = std::move(id);
  i.labels = std::move(labels);
  i.status = status;
  return i;
}

TEST(ProjectTitle, FolderNamesAreTitleCasedWordByWordWithShortWordsAsAcronyms) {
  testkit::TempDir dir("kavel-title");
  // Words of up to two letters go to upper case and longer ones are title-cased: "my_app" becomes
  // "MY App", since "app" has three letters. Hyphens stay, underscores become blanks, and "a__b"
  // keeps both blanks. Later capitals are lowered, as in "Myrepo", while the bytes of a non-ASCII
  // letter pass through unchanged.
  const struct {
    std::string folder;
    std::string title;
  } cases[] = {
      {"issue-tracker", "Issue-Tracker Issues"},
      {"my_app", "MY App Issues"},
      {"web ui", "Web UI Issues"},
      {"MyRepo", "Myrepo Issues"},
      {"a__b", "A  B Issues"},
      {"x", "X Issues"},
      {"caf\xc3\xa9-ok", "Caf\xc3\xa9-OK Issues"},
  };
  for (const auto& c : cases) {
    fs::path repo = dir.path() / c.folder;
    // An empty `.git` folder is enough to mark the repository. Without it the title would come
    // from the root's own name, "issues", in every case.
    fs::create_directories(repo / ".git");
    fs::create_directories(repo / "docs" / "issues");
    // A root inside the repository takes the repository folder's name.
    EXPECT_EQ(project_issues_title(repo / "docs" / "issues", nullptr), c.title) << c.folder;
  }
  // Outside any repository the root's own name; a drive root is "Project".
  fs::create_directories(dir.path() / "plain" / "loose_notes");
  // The repositories made by the loop are siblings of "plain", not parents of it, so they lend
  // this root no name.
  EXPECT_EQ(project_issues_title(dir.path() / "plain" / "loose_notes", nullptr), "Loose Notes Issues");
  EXPECT_EQ(project_issues_title("/", nullptr), "Project Issues");
  LinkedProjectView linked;
  // A linked project's label wins over the folder and is used as written: "core" stays in lower
  // case although folder words are title-cased.
  linked.label = "Engine core";
  EXPECT_EQ(project_issues_title(dir.path() / "my_app", &linked), "Engine core Issues");
}

TEST(ContractFields, TheValueRunsToTheNextBoldLineAndNeedsTheColonInsideTheBold) {
  // "Proof of done" has extra blanks on both sides, so the value must come back trimmed. "Out of
  // scope" is last and has no bold line after it, so its value runs to the end of the text.
  const std::string text =
      "**Concrete change:** add it\n**Main surface:** the cli\n**Proof of done:**  tests pass \n"
      "**Out of scope:** x";
  EXPECT_EQ(contract_field_text(text, "Proof of done"), "tests pass");
  EXPECT_EQ(contract_field_text(text, "Out of scope"), "x");
  // A colon outside the bold gives the same empty string as a field that is absent, so a caller
  // cannot tell the two apart.
  EXPECT_EQ(contract_field_text("**Proof of done**: tests pass", "Proof of done"), "");
  EXPECT_EQ(contract_field_text("**Main surface:** line one\nline two\n**Next:** y", "Main surface"),
            "line one\nline two");
  EXPECT_EQ(contract_field_text(text, "Missing"), "");
}

TEST(IssueFieldDisplay, TrackedFieldsAndAnythingElse) {
  model::records::WorkspaceIssue i = issue("ABC-1", {"ux", "core"}, model::records::IssueStatus::Done);
  i.title = "Login";
  i.depends_on = {"ABC-2", "ABC-3"};
  // Field names are matched by exact case: "title" shows the value, but "Title" falls through to
  // the "(changed: ...)" text. An unset milestone or owner is still a known field and shows as
  // empty, not as that fallback.
  const std::pair<std::string, std::string> cases[] = {
      {"title", "Login"},   {"status", "DONE"},        {"labels", "ux, core"}, {"depends_on", "ABC-2, ABC-3"},
      {"comments", "0 comment(s)"}, {"milestone", ""}, {"owner_id", ""},       {"Title", "(changed: Title)"},
  };
  for (const auto& [field, shown] : cases) EXPECT_EQ(issue_field_display(i, field), shown) << field;
  // The same issue is changed only after the table has run, because the table expects no comments
  // and no owner.
  i.comments.push_back({"ann", "2026-01-01T00:00:00Z", "hi"});
  i.owner_id = "ann";
  EXPECT_EQ(issue_field_display(i, "comments"), "1 comment(s)");
  EXPECT_EQ(issue_field_display(i, "owner_id"), "ann");
}

TEST(LabelTallies, CountPerSpellingInsensitiveKeyWithinStatusCategoriesAndAllowedKeys) {
  std::vector<model::records::WorkspaceIssue> issues = {
      issue("FIX-1", {"UX", "core"}), issue("fix-2", {"ux"}), issue("DOC-1", {"ux", "docs"}),
      issue("PLAIN", {"core"}, model::records::IssueStatus::Done)};
  using Tallies = std::vector<std::pair<std::string, std::size_t>>;
  // "UX" counts 3, from FIX-1, fix-2 and DOC-1, and is shown as FIX-1 spells it. Empty lists and
  // no status mean no filter, so the Done issue's "core" counts too.
  EXPECT_EQ(label_tallies(issues, {}, std::nullopt, {}), (Tallies{{"UX", 3}, {"core", 2}, {"docs", 1}}));
  // The allowed key is in lower case, yet the label still appears as "UX": keys are compared
  // without case and the shown spelling is kept.
  EXPECT_EQ(label_tallies(issues, {}, std::nullopt, {"ux"}), (Tallies{{"UX", 3}}));
  EXPECT_EQ(label_tallies(issues, {"fix"}, std::nullopt, {}), (Tallies{{"UX", 2}, {"core", 1}}));
  // An id without a hyphen is its own category, so "plain" selects PLAIN.
  EXPECT_EQ(label_tallies(issues, {"plain"}, std::nullopt, {}), (Tallies{{"core", 1}}));
  EXPECT_EQ(label_tallies(issues, {}, model::records::IssueStatus::Done, {}), (Tallies{{"core", 1}}));
}

TEST(CategoryPrefixes, UpperCasedByUseThenByBytes) {
  std::vector<model::records::WorkspaceIssue> issues = {issue("doc-1"), issue("FIX-1"), issue("fix-2"), issue("-odd"),
                                               issue("ABC-1")};
  // FIX leads with two uses, from FIX-1 and fix-2. ABC and DOC have one each, so byte order
  // decides between them, not the order of the issues. "-odd" has nothing before its hyphen and
  // adds no entry.
  EXPECT_EQ(category_prefixes_by_use(issues), (std::vector<std::string>{"FIX", "ABC", "DOC"}));
  EXPECT_EQ(category_prefix("NOHYPHEN"), "NOHYPHEN");
}

TEST(WatchPaths, IgnoredPathsAreDropped) {
  std::vector<fs::path> none;
  drop_ignored_watch_paths(none);
  EXPECT_TRUE(none.empty());
  // Three kinds of path go: anything under `.git`, the window state file and a lock file. The two
  // that remain must keep their order.
  std::vector<fs::path> paths = {"/r/.git/index", "/r/a.rec", "/r/.kavel/window.local.toml", "/r/x.lock", "/r/b"};
  drop_ignored_watch_paths(paths);
  EXPECT_EQ(paths, (std::vector<fs::path>{"/r/a.rec", "/r/b"}));
  // A list made up only of ignored paths ends empty; a name ending in ".tmp2" is dropped as well.
  std::vector<fs::path> all = {"/r/.git/x", "/r/y.tmp2"};
  drop_ignored_watch_paths(all);
  EXPECT_TRUE(all.empty());
}

TEST(HoverHelp, ChipTextsFollowTheirState) {
  EXPECT_EQ(status_chip_help("Active", true), "Active is active. Click to clear it.");
  EXPECT_EQ(status_chip_help("Done", false), "Filter the issue list to Done items.");
  // The active category matches without regard to case, but the text repeats the spelling passed
  // in, "fix".
  EXPECT_EQ(category_chip_help("fix", {"FIX"}), "Category fix is active. Click to clear it.");
  EXPECT_EQ(category_chip_help("DOC", {"FIX"}), "Filter the issue list to category DOC.");
  EXPECT_EQ(label_chip_help("ux", false), "Filter the issue list to label ux.");
  // Here the flag stands for multi-label mode, not for an active chip as in `status_chip_help`; it
  // switches the wording from filtering to adding or removing.
  EXPECT_EQ(label_chip_help("ux", true), "Add or remove label ux from the multi-label filter.");
  EXPECT_EQ(multi_select_help(false), "Allow selecting more than one label at a time.");
  EXPECT_EQ(multi_select_help(true), "Multiple label selection is on. Click to return to single-label filtering.");
  EXPECT_EQ(std::string(kDefaultHelpText).size(), 42u);
}

TEST(SummaryLine, ConcreteChangeWinsThenTheFirstPlainLine) {
  // A filled "Concrete change" wins even when a plain line comes first. When it is empty, as in
  // the seventh case, the search falls back to the first line that is no heading, rule or bold
  // field, here "plain after". A bullet mark is stripped from the value. With nothing usable the
  // result is `nullopt`, not an empty string.
  const struct {
    std::string description;
    std::optional<std::string> summary;
  } cases[] = {
      {"**Concrete change:** Add the login form\n**Main surface:** ui", "Add the login form"},
      {"# Heading\n\nA plain sentence.\nAnother.", "A plain sentence."},
      {"# Only\n---\n===\n___", std::nullopt},
      {"**Concrete change:**\n- the bullet text\n**Main surface:** x", "the bullet text"},
      {"**Main surface:** the cli\n**Out of scope:** y", std::nullopt},
      {"Intro line\n**Concrete change:** later value", "later value"},
      {"**Concrete change:**\n**Main surface:** x\nplain after", "plain after"},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(issue_summary_line(c.description), c.summary) << c.description;
}

TEST(BackgroundTexts, SetupReportsTheFirstMatchingCase) {
  // The summaries are filled by position, so reordering the fields of `SetupSummary` would change
  // what these cases test. Both servers carry "refused" in the last list, which selects the "did
  // not start" text; the reason itself is not shown.
  SetupSummary both_down{false, 2, {{"kavel", 0}, {"lorvex", 0}}, {{"kavel", "refused"}, {"lorvex", "refused"}}};
  EXPECT_EQ(setup_result_text(both_down),
            "Setup did not finish: kavel and lorvex did not start, so your agent cannot reach it yet.");
  SetupSummary unregistered{false, 0, {{"kavel", 1}, {"lorvex", 0}}, {{"kavel", {}}, {"lorvex", {}}}};
  EXPECT_EQ(setup_result_text(unregistered),
            "Your servers are running, but your agent tools were not told about them. Open Settings to see what failed.");
  // Only lorvex has a nonzero value in the third list, so only lorvex gets the restart warning
  // while kavel is reported ready.
  SetupSummary unsupervised{false, 3, {{"kavel", 0}, {"lorvex", 2}}, {{"kavel", {}}, {"lorvex", {}}}};
  EXPECT_EQ(setup_result_text(unsupervised), "Kavel is ready to use now, but lorvex may not start again after a restart.");
  // An empty last list reads as no failure, just like entries that hold no reason.
  SetupSummary fine{false, 3, {{"kavel", 0}, {"lorvex", 0}}, {}};
  EXPECT_EQ(setup_result_text(fine), "Setup finished. Kavel and LORVEX are running, and your agent tools can reach them.");
}

TEST(BackgroundTexts, BackupSaysWhetherTheBundleIsComplete) {
  model::store::BackupReport report;
  report.path = "/backups/app-2026-01-02.bundle";
  report.includes_store = true;
  report.verified = true;
  EXPECT_EQ(backup_result_text(report),
            "Backed up to /backups/app-2026-01-02.bundle \xe2\x80\x94 code history and issues, in one file.");
  // Only `verified` changes, and that alone withdraws the claim of a complete backup, although the
  // store is still included.
  report.verified = false;
  EXPECT_EQ(backup_result_text(report),
            "/backups/app-2026-01-02.bundle was written, but it is NOT a complete backup of this project.");
  // A failed result carries its own sentence, which must reach the user word for word.
  core::Result<model::store::BackupReport> refused =
      core::fail("This project is not a git repository yet, so there is no history to back up.");
  EXPECT_EQ(backup_result_text(refused), "This project is not a git repository yet, so there is no history to back up.");
}

}  // namespace
}  // namespace ui::app
