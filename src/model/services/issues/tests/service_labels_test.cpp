// Labels, status markers, land fields, retirement and supersession notes.
#include "model/services/issues/service_labels.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/workspace/workspace.hpp"

namespace model::services::issues {

using namespace records;

namespace {

using Texts = std::vector<std::string>;

// The key fills the first two fields of an entry, so these tests cannot tell which of the two a
// lookup or listing reads. The bool marks the entry archived.
LabelRegistry registry(std::vector<std::pair<std::string, bool>> keys) {
  LabelRegistry r;
  for (auto& [k, archived] : keys) r.entries.push_back({k, k, archived});
  return r;
}

// The count is checked before the registry, so six labels are refused even when the registry is
// empty. An empty registry accepts every label, while one holding just an archived entry accepts
// none: the archived "foo" still makes "bar" unknown. Matching is exact in case and spaces, and
// both sides keep input order and duplicates.
TEST(Labels, CheckLabelsTable) {
  struct Case {
    LabelRegistry reg;
    Texts labels;
    std::string expected;  // "registered|unknown" or the error
  };
  // A comma follows each label, so an empty side prints as nothing and a label's own trailing
  // space stays visible, as in "|Fix,fix ,".
  const auto show = [](const core::Result<LabelSplit>& r) {
    if (!r) return r.error().message;
    std::string s;
    for (const auto& l : r->registered) s += l + ",";
    s += "|";
    for (const auto& l : r->unknown) s += l + ",";
    return s;
  };
  const std::vector<Case> cases{
      {registry({{"a", false}}), {"a", "b", "c", "d", "e", "f"}, "too many labels: 6 given, max is 5"},
      {{}, {"a", "b", "c", "d", "e", "f"}, "too many labels: 6 given, max is 5"},
      {{}, {"foo", "bar"}, "foo,bar,|"},
      {registry({{"foo", true}}), {"foo", "bar"}, "|foo,bar,"},
      {registry({{"fix", false}, {"ux", true}}), {"fix", "ux", "fix"}, "fix,fix,|ux,"},
      {registry({{"fix", false}}), {"Fix", "fix "}, "|Fix,fix ,"},
      {registry({{"a", false}}), {"a", "a", "a", "a", "a"}, "a,a,a,a,a,|"},
  };
  for (const auto& c : cases) EXPECT_EQ(show(check_labels(c.reg, c.labels)), c.expected);
  // Archived keys are left out and the rest are sorted by byte value, which puts "Zed" before
  // "bug" because capitals precede small letters.
  EXPECT_EQ(join_label_keys(registry({{"ux", false}, {"bug", false}, {"old", true}, {"Zed", false}})), "Zed, bug, ux");
}

// Settling trims the labels, drops blanks, applies the limit of five and removes duplicates. The
// limit counts what is left after blanks but before duplicates: seven entries with two blanks pass
// as five, while six copies of "fix" are refused as 6.
TEST(Labels, SettleIssueLabelsTable) {
  const LabelRegistry reg = registry({{"fix", false}, {"ux", false}, {"old", true}});
  const std::vector<std::pair<Texts, std::string>> cases{
      {{" fix ", "", "ux", "fix", "  "}, "fix,ux,|"},
      {{"bogus", "fix", "bogus", "old"}, "fix,|bogus,old,"},
      {{"fix", "fix", "fix", "fix", "fix", "fix"}, "too many labels: 6 given, max is 5"},
      {{"a", "", " ", "b", "c", "d", "e"}, "|a,b,c,d,e,"},
      {{}, "|"},
  };
  for (const auto& [labels, expected] : cases) {
    const auto r = settle_issue_labels(reg, labels);
    std::string s;
    if (!r) {
      s = r.error().message;
    } else {
      for (const auto& l : r->registered) s += l + ",";
      s += "|";
      for (const auto& l : r->unknown) s += l + ",";
    }
    EXPECT_EQ(s, expected);
  }
  // The valid list leaves out the archived "old", which is why the same key can appear as
  // stripped.
  EXPECT_EQ(stripped_labels_note(reg, {"bogus", "old"}), "unknown label(s) stripped: bogus, old. Valid: fix, ux");
}

// A marker is found inside longer text, whatever its case. Text holding both DONE and BACKLOG
// gives Done, and text with no known marker, empty text included, falls back to Active.
TEST(Labels, StatusMarkers) {
  const std::vector<std::pair<std::string, IssueStatus>> cases{
      {"  backlog ", IssueStatus::Backlog},   {"Declined (duplicate)", IssueStatus::Declined},
      {"DONE then BACKLOG", IssueStatus::Done}, {"", IssueStatus::Active},
      {"Descoped", IssueStatus::Done},          {"[done]", IssueStatus::Done},
      {"superseded by FIX-3", IssueStatus::Declined}, {"in progress", IssueStatus::Active},
  };
  for (const auto& [text, status] : cases) EXPECT_EQ(status_from_marker(text), status) << text;
}

// Setting a field again replaces its value in place, so the vector keeps its order and the
// unrelated "other" entry. The prefix is added even to a name that already carries it, and lookup
// does the same, so the doubled key is still found by the name it was set with.
TEST(Labels, LandFields) {
  WorkspaceIssue issue;
  issue.extra_fields = {{"other", "1"}};
  set_land_field(issue, "scope", "first");
  set_land_field(issue, "scope", "second");
  set_land_field(issue, "kavel:land:commit", "abc");
  EXPECT_EQ(issue.extra_fields, (std::vector<std::pair<std::string, std::string>>{
                                    {"other", "1"}, {"kavel:land:scope", "second"}, {"kavel:land:kavel:land:commit", "abc"}}));
  EXPECT_EQ(land_field(issue, "scope"), "second");
  EXPECT_EQ(land_field(issue, "kavel:land:commit"), "abc");
  EXPECT_EQ(land_field(issue, "files"), std::nullopt);
}

// A retirement must finish its checks before it writes to the issue, since a refused call has to
// leave the caller's copy equal to the original.
TEST(Retirement, RefusalsLeaveTheIssueUnchanged) {
  WorkspaceIssue base;
  base.id = "FIX-01";
  // The capital S is deliberate input for the label case: "Shelved" does not satisfy the check for
  // "shelved".
  base.labels = {"Shelved"};
  // Set beforehand so that an operation which cleared or replaced the link before refusing would
  // fail the equality check.
  base.superseded_by = "FIX-09";
  struct Case {
    std::string name;
    std::function<core::Status(WorkspaceIssue&)> op;
    std::string error;
  };
  // The cases also fix the order of checks. A blank shelve reason is reported although the label
  // is missing too, and a blank replacement id is reported before a blank reason.
  const std::vector<Case> cases{
      {"shelve blank reason", [](auto& i) { return apply_shelve(i, "   "); },
       "shelving an issue requires a non-empty reason"},
      {"shelve without label", [](auto& i) { return apply_shelve(i, "later"); },
       "shelve requires the 'shelved' label on FIX-01 \u2014 add it (kavel edit FIX-01 --labels shelved) or use "
       "decline to retire a non-shelved issue"},
      {"decline blank", [](auto& i) { return apply_decline(i, "\n"); },
       "declining an issue requires a non-empty reason"},
      {"supersede both blank", [](auto& i) { return apply_supersede(i, " ", " "); },
       "superseding an issue requires a replacement issue id"},
      {"supersede blank reason", [](auto& i) { return apply_supersede(i, "FIX-02", ""); },
       "superseding an issue requires a non-empty reason"},
  };
  for (const auto& c : cases) {
    WorkspaceIssue issue = base;
    const auto r = c.op(issue);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message, c.error) << c.name;
    EXPECT_EQ(issue, base) << c.name;
  }
}

// All three retirements start from an issue that already names a replacement. Shelve and decline
// clear that link, while supersede overwrites it with the trimmed new id; the status becomes
// Declined for both shelve and supersede.
TEST(Retirement, AppliedForms) {
  WorkspaceIssue base;
  base.id = "FIX-01";
  base.labels = {"shelved"};
  base.superseded_by = "FIX-09";
  base.owner_id = "ana";
  WorkspaceIssue shelved = base;
  ASSERT_TRUE(apply_shelve(shelved, "  keep for later "));
  EXPECT_EQ(shelved.status, IssueStatus::Declined);
  EXPECT_EQ(shelved.retire_reason, "keep for later");
  EXPECT_EQ(shelved.superseded_by, std::nullopt);
  EXPECT_EQ(shelved.owner_id, "ana");
  WorkspaceIssue declined = base;
  ASSERT_TRUE(apply_decline(declined, "no"));
  EXPECT_EQ(declined.superseded_by, std::nullopt);
  WorkspaceIssue superseded = base;
  ASSERT_TRUE(apply_supersede(superseded, " FIX-02 ", " dup "));
  EXPECT_EQ(superseded.status, IssueStatus::Declined);
  EXPECT_EQ(superseded.superseded_by, "FIX-02");
  EXPECT_EQ(superseded.retire_reason, "dup");
  EXPECT_EQ(superseded.labels, Texts{"shelved"});
  // Each retirement leaves the issue with settled timestamps, its closing
  // time among them; a closing time already kept stays.
  for (const WorkspaceIssue* retired : {&shelved, &declined, &superseded}) {
    // The presence test comes first because reading through an empty optional would be undefined.
    EXPECT_TRUE(retired->closed_at && !retired->closed_at->empty()) << retired->retire_reason;
    EXPECT_TRUE(model::workspace::issue_timestamps_normal(*retired)) << retired->retire_reason;
  }
  // With both times already filled in, declining must keep them; overwriting the closing time
  // would lose when the issue first closed.
  WorkspaceIssue closed = base;
  closed.recorded_at = "2026-01-01T00:00:00Z";
  closed.closed_at = "2026-02-02T00:00:00Z";
  ASSERT_TRUE(apply_decline(closed, "no"));
  EXPECT_EQ(closed.closed_at, "2026-02-02T00:00:00Z");
  EXPECT_EQ(closed.recorded_at, "2026-01-01T00:00:00Z");
}

// The note depends on which side of the pair the decision is: the old one says "Superseded by",
// the new one "Supersedes", and a third decision is untouched. A blank note or "None." is
// replaced, while real text is trimmed and kept above the added paragraph.
TEST(Retirement, SupersessionNotes) {
  struct Case {
    std::string id;
    std::string note;
    std::string expected;
  };
  const std::vector<Case> cases{
      {"DEC-01", "None.", "**Supersession:** Superseded by DEC-02: replaced"},
      {"DEC-01", "  ", "**Supersession:** Superseded by DEC-02: replaced"},
      {"DEC-02", " Context. ", "Context.\n\n**Supersession:** Supersedes DEC-01: replaced"},
      {"DEC-03", "untouched", "untouched"},
  };
  for (const auto& c : cases) {
    DecisionRecord d;
    d.decision_id = c.id;
    d.supporting_note = c.note;
    add_supersession_note(d, "DEC-01", "DEC-02", "  replaced ");
    // The repeat must add nothing. Its reason differs from the first in outer spaces alone, so the
    // texts have to match after trimming.
    add_supersession_note(d, "DEC-01", "DEC-02", "replaced");
    EXPECT_EQ(d.supporting_note, c.expected);
  }
}

}  // namespace
}  // namespace model::services::issues
