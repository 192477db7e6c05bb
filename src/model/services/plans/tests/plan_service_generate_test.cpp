// Proposed refiling scripts, read back through the script reader.
#include "model/services/plans/plan_service_generate.hpp"

#include <gtest/gtest.h>

namespace {
using namespace model::records;
using namespace model::workspace;
using namespace model::services::plans;

WorkspaceIssue issue(std::string id, IssueStatus status, std::string doc) {
  WorkspaceIssue i;
  i.id = id;
  i.status = status;
  i.source_file = doc;
  return i;
}

// Reads the script text back and prints one line per action: type, destination ("-" if none), then
// ids, document and statuses of its match. A script that cannot be parsed yields the reader's
// message, so the failing comparison shows why.
std::string summary(const std::string& text) {
  auto plan = plan_script::deserialize_plan_script(text);
  if (!plan) return "unreadable: " + plan.error().message;
  std::string out;
  for (const auto& a : plan->action) {
    out += a.type + ">" + a.to.value_or("-");
    if (a.match) {
      for (const auto& id : a.match->ids) out += " id:" + id;
      if (a.match->doc) out += " doc:" + *a.match->doc;
      for (const auto& s : a.match->statuses) out += " st:" + s;
    }
    out += "\n";
  }
  return out;
}

TEST(PlanGenerate, ArchiveAndRebalance) {
  Workspace ws;
  // One document is wholly done, one is mixed, two lie under an archive name in different letter
  // case while holding unarchived statuses or a declined issue, and one is pure backlog.
  ws.issues = {issue("A-01", IssueStatus::Done, "issues-done.md"), issue("A-02", IssueStatus::Done, "issues-done.md"),
               issue("B-01", IssueStatus::Done, "issues-active.md"), issue("B-02", IssueStatus::Active, "issues-active.md"),
               issue("C-01", IssueStatus::Backlog, "Archive.md"), issue("C-02", IssueStatus::Declined, "archive/old.md"),
               issue("D-01", IssueStatus::Backlog, "later.md")};
  // The wholly done document moves as a unit; from the mixed one only the done issues are moved.
  // Neither archive document is touched.
  EXPECT_EQ(summary(*plan_generate(ws, GenerateKind::Archive)),
            "archive-doc>archive/issues-done.md doc:issues-done.md\n"
            "move>archive/issues-active.md doc:issues-active.md st:done\n");
  // Documents with open issues are kept for active and backlog. Issues in the archive documents
  // are moved out by id, the backlog one to the roadmap and the declined one to the workbench;
  // issues-done.md gets no action.
  EXPECT_EQ(summary(*plan_generate(ws, GenerateKind::Rebalance)),
            "keep-doc>issues-active.md doc:issues-active.md st:active st:backlog\n"
            "keep-doc>later.md doc:later.md st:active st:backlog\n"
            "move>roadmap.md id:C-01\nmove>workbench.md id:C-02\n");
  struct K { const char* word; const char* expected; };
  // The word is trimmed and lowercased before the lookup, so the refusal quotes "prune" and not "
  // Prune".
  for (auto k : std::vector<K>{{" ARCHIVE ", "ok"}, {"Rebalance", "ok"}, {" Prune", "Unsupported plan kind: prune"}}) {
    auto r = parse_plan_generate_kind(k.word);
    EXPECT_EQ(r ? "ok" : r.error().message, k.expected);
  }
}

}  // namespace
