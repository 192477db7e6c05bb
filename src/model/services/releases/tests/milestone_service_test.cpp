// Milestones, their readiness report with version guidance, and epics.
#include "model/services/releases/milestone_service.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "service_fixture.hpp"

namespace {
using namespace model::records;
using namespace model::workspace;
using namespace model::services::releases;

// The title is fixed at "Beta", and the expected texts in the tests below spell it out. Without a
// second argument the milestone has no target version.
MilestoneRecord ms(std::string id, std::optional<std::string> target = std::nullopt) {
  MilestoneRecord m;
  m.milestone_id = std::move(id);
  m.title = "Beta";
  m.target_version = std::move(target);
  return m;
}

// The id is copied rather than moved because the title is built from it as well: "FIX-01" gives
// the title "T FIX-01", which the rendered lists are checked against.
WorkspaceIssue issue(std::string id, IssueStatus status, std::optional<std::string> milestone) {
  WorkspaceIssue i;
  i.id = id;
  i.title = "T " + id;
  i.status = status;
  i.milestone = std::move(milestone);
  return i;
}

TEST(Milestones, NumbersAndNew) {
  struct N { std::vector<std::string> ids; std::uint32_t next; };
  // The next number is the highest one in use plus one, not the count or the first gap: MS-01 and
  // MS-05 give 6. "MS-7" shows that zero padding is not required, while the lowercase "ms-9" and
  // the foreign "REL-9" are ignored.
  for (const auto& n : std::vector<N>{{{}, 1}, {{"MS-01", "MS-02"}, 3}, {{"MS-7"}, 8}, {{"ms-9"}, 1}, {{"MS-01", "MS-05", "REL-9"}, 6}}) {
    std::vector<MilestoneRecord> list;
    for (const auto& id : n.ids) list.push_back(ms(id));
    EXPECT_EQ(next_milestone_number(list), n.next);
  }
  Workspace ws;
  ws.milestones = {ms("MS-99")};
  // The title is trimmed but the target version is stored exactly as given, spaces included. The
  // number after 99 simply grows to three digits.
  auto m = milestone_new(ws, "  Beta ", " 1.0 ", "2026-01-01T00:00:00Z");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->milestone_id, "MS-100");
  EXPECT_EQ(m->title, "Beta");
  EXPECT_EQ(m->target_version, " 1.0 ");
  EXPECT_EQ(milestone_new(ws, "  ", std::nullopt, "x").error().message, "Milestone title must not be empty");
  // Closing changes the record in place. The second attempt fails and must leave the first
  // timestamp, "t1", untouched.
  ASSERT_TRUE(milestone_close(ws.milestones, "MS-99", "t1"));
  EXPECT_EQ(milestone_close(ws.milestones, "MS-99", "t2").error().message, "Milestone MS-99 is already closed");
  EXPECT_EQ(ws.milestones[0].closed_at, "t1");
  // MS-100 is absent from the list because milestone_new hands back the new record without adding
  // it to the workspace.
  EXPECT_EQ(milestone_list_text(ws.milestones), "[MS-99] Beta [CLOSED]\n");
}

TEST(Milestones, CheckShowAndLink) {
  service_test::TempWorkspace tmp;
  auto ws = tmp.open();
  ws.milestones = {ms("MS-01", "1.3"), ms("MS-02")};
  ws.issues = {issue("FIX-01", IssueStatus::Done, "MS-01"), issue("FIX-02", IssueStatus::Declined, "MS-01"),
               issue("FIX-03", IssueStatus::Active, std::nullopt)};
  // Neither id exists here, yet the error names the milestone, so the milestone is looked up
  // before the issue. The next call has a known milestone and therefore gets as far as the issue.
  EXPECT_EQ(milestone_link_issue(ws, "FIX-09", "MS-09").error().message, "Milestone MS-09 not found");
  EXPECT_EQ(milestone_link_issue(ws, "FIX-09", "MS-01").error().message, "Issue FIX-09 not found");
  // FIX-01 is done and FIX-03 belongs to no milestone, which leaves FIX-02 as the one blocker.
  EXPECT_EQ(milestone_check(ws, "MS-01").error().message, "Milestone MS-01 (Beta) has 1 open issue(s): FIX-02");
  // Both linked issues are listed and counted, but the release notes draft takes up only the done
  // one.
  EXPECT_EQ(*milestone_show(ws, "MS-01"),
            "## Milestone MS-01: Beta\n\n**Status:** Open\n**Target version:** 1.3\n\n**Issues:** 1/2 done\n\n### "
            "Issues\n\n- [FIX-01] T FIX-01 (DONE)\n- [FIX-02] T FIX-02 (DECLINED)\n\nRelease notes draft\n- FIX-01: T "
            "FIX-01\n");
  // An issue holds a single milestone, so linking FIX-02 to MS-02 also takes it away from MS-01.
  // That is why MS-01 passes its check below with one issue left.
  ASSERT_TRUE(milestone_link_issue(ws, "FIX-02", "MS-02"));
  EXPECT_EQ(milestone_check(ws, "MS-02").error().message, "Milestone MS-02 (Beta) has 1 open issue(s): FIX-02")
      << "a declined issue counts as open";
  EXPECT_EQ(*milestone_check(ws, "MS-01"),
            "Milestone [MS-01] is release-ready: all 1 issue(s) done.\n\nVersion guidance\n- Target version: 1.3\n- No "
            "version source configured. Run `kavel version set-source <file> --kind <cargo|npm|plaintext>`.\n\nRelease "
            "notes draft\n- FIX-01: T FIX-01\n");
}

TEST(Milestones, VersionGuidance) {
  service_test::TempWorkspace tmp;
  auto ws = tmp.open();
  // The configured cases read their current version from this file, so each target is compared
  // with 1.2.3.
  std::ofstream(tmp.root() / "VERSION") << "1.2.3\n";
  // A milestone without issues counts as ready, with a total of 0.
  const std::string head = "Milestone [MS-01] is release-ready: all 0 issue(s) done.\n\nVersion guidance\n";
  const std::string tail = "\nRelease notes draft\n- No completed milestone issues.\n";
  struct G { std::string target; bool configured; std::string guidance; };
  // Targets are compared as numbers. The leading "v" and the "-beta" suffix are ignored, so both
  // of those match 1.2.3. Missing parts count as zero: 1.3 is 1.3.0 and calls for a bump, while
  // 1.2 is 1.2.0 and lies behind the current version. "1.x" has no numeric form and gets the
  // manual advice.
  std::vector<G> cases = {
      {"1.3", false, "- Target version: 1.3\n- No version source configured. Run `kavel version set-source <file> --kind <cargo|npm|plaintext>`.\n"},
      {"v1.2.3", true, "- Target version: v1.2.3\n- Current version: 1.2.3 (VERSION)\n- Version source already matches the milestone target.\n"},
      {"1.2.3-beta", true, "- Target version: 1.2.3-beta\n- Current version: 1.2.3 (VERSION)\n- Version source already matches the milestone target.\n"},
      {"1.3", true, "- Target version: 1.3\n- Current version: 1.2.3 (VERSION)\n- Version bump suggested: `kavel version bump 1.3 --dry-run`, then `kavel version bump 1.3`.\n"},
      {"1.2", true, "- Target version: 1.2\n- Current version: 1.2.3 (VERSION)\n- Current version is ahead of the milestone target; confirm the milestone target before release.\n"},
      {"1.x", true, "- Target version: 1.x\n- Current version: 1.2.3 (VERSION)\n- Version formats are not comparable; confirm manually or run `kavel version bump 1.x --dry-run`.\n"},
  };
  for (const auto& c : cases) {
    ws.milestones = {ms("MS-01", c.target)};
    // Assigned on every pass, so no case inherits the configuration of the one before it.
    ws.version_config = c.configured ? std::optional(VersionConfig{"VERSION", VersionSourceKind::PlainText}) : std::nullopt;
    EXPECT_EQ(*milestone_check(ws, "MS-01"), head + c.guidance + tail) << c.target;
  }
}

TEST(Epics, SelectionAndNew) {
  // Membership needs the prefix followed by a hyphen, which rules out FIXER-01, FIX01 and the bare
  // FIX. What follows the hyphen need not be a number, so FIX-1a belongs.
  std::vector<WorkspaceIssue> issues = {issue("FIX-01", IssueStatus::Active, {}), issue("FIX-1a", IssueStatus::Active, {}),
                                        issue("FIXER-01", IssueStatus::Active, {}), issue("FIX01", IssueStatus::Active, {}),
                                        issue("FIX", IssueStatus::Active, {})};
  std::vector<std::string> got;
  for (const auto* i : issues_in_epic(issues, "FIX")) got.push_back(i->id);
  EXPECT_EQ(got, (std::vector<std::string>{"FIX-01", "FIX-1a"}));

  Workspace ws;
  ws.epics = {EpicRecord{"FEAT", "Features", {}, {}}};
  struct E { std::string prefix, name; std::optional<std::string> milestone; std::string expected; };
  // Prefixes are reduced to at most four uppercase letters: "feature" becomes "FEAT" and collides
  // with the existing epic, and "12" has no letters and falls back to "ISS".
  for (const auto& e : std::vector<E>{{" ", "x", {}, "Epic prefix must not be empty"},
                                      {"fix", " ", {}, "Epic name must not be empty"},
                                      {"feature", "x", {}, "Epic with prefix 'FEAT' already exists"},
                                      {"fix", "x", "MS-01", "Milestone 'MS-01' not found"},
                                      {"fix", " Fixes ", {}, "FIX Fixes"},
                                      {"12", "Misc", {}, "ISS Misc"}}) {
    auto r = epic_new(ws, e.prefix, e.name, std::nullopt, e.milestone);
    EXPECT_EQ(r ? r->prefix + " " + r->name : r.error().message, e.expected);
  }
  EXPECT_EQ(epic_list_text({}), "No epics declared. Use `kavel epic new <PREFIX> <name>`.\n");
  // The list function receives only epics, so it prints the milestone's id and has no title to
  // show.
  EXPECT_EQ(epic_list_text({EpicRecord{"FIX", "Fixes", {}, "MS-01"}}), "[FIX] Fixes → MS-01\n");
}

}  // namespace
