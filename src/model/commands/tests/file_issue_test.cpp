// Filing and decomposing on real stores: the one check order, the first or
// every violation, the enrolment, the replay and the withdrawal.
#include "model/commands/file_issue.hpp"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "git/runner.hpp"
#include "model/workspace/store_init.hpp"
#include "model/workspace/store_owner.hpp"
#include "model/workspace/workspace.hpp"
#include "model/workspace/workspace_owner.hpp"

namespace model::commands {

using namespace records;

namespace {

namespace fs = std::filesystem;
using Texts = std::vector<std::string>;

// All four scope contract fields are filled in, so a filing that uses it passes the contract
// check.
const std::string kContract =
    "**Concrete change:** a\n\n**Main surface:** b\n\n**Proof of done:** c\n\n**Out of scope:** d";

// A temporary git repository and store holding one backlog issue, ISS-01, and one accepted
// decision, DEC-01. These are the valid blocker and decision for the tests. As the store starts
// with one issue, a later count of one means that nothing was filed.
class TempStore {
 public:
  TempStore() {
    std::string pattern = (fs::temp_directory_path() / "kavel-filing-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    EXPECT_TRUE(git::git_run(root_.string(), {"init", "-q"}));
    EXPECT_TRUE(workspace::init_store(root_));
    auto ws = workspace::open_workspace(root_, workspace::OpenOptions::as_stored());
    EXPECT_TRUE(ws);
    WorkspaceIssue parent;
    parent.id = "ISS-01";
    parent.title = "Parent";
    parent.status = IssueStatus::Backlog;
    ws->issues = {parent};
    workspace::Decision accepted;
    accepted.decision_id = "DEC-01";
    accepted.status = DecisionStatus::Accepted;
    ws->decisions = {accepted};
    EXPECT_TRUE(workspace::save_workspace(*ws));
  }
  ~TempStore() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  [[nodiscard]] const fs::path& root() const { return root_; }
  [[nodiscard]] workspace::Workspace load() const {
    return *workspace::open_workspace(root_, workspace::OpenOptions::as_stored());
  }

  // The options of a front that loads the whole store each attempt.
  FileIssueOptions options() {
    FileIssueOptions options;
    // The callback captures `this` and returns a reference into opened_, so the TempStore has to
    // outlive the options. Each call replaces the workspace the previous call handed out.
    options.open = [this](const store::IssueSelection&)
        -> core::Result<std::reference_wrapper<workspace::Workspace>> {
      CORE_TRY_ASSIGN(loaded, workspace::open_workspace(root_, workspace::OpenOptions::as_stored()));
      opened_ = std::move(loaded);
      return std::ref(*opened_);
    };
    return options;
  }

 private:
  fs::path root_;
  std::optional<workspace::Workspace> opened_;
};

// A filing that is valid by default; each test then changes just the fields it is about.
IssueFiling filing(std::string title) {
  IssueFiling f;
  f.title = std::move(title);
  f.category = "bug";
  f.description = kContract;
  return f;
}

// Keeps the order of the violations and their repeats, so a comparison covers the check order as
// well as which checks failed.
std::vector<FilingCheck> checks_of(const FilingRefusal& refusal) {
  std::vector<FilingCheck> checks;
  for (const auto& v : refusal.violations) checks.push_back(v.check);
  return checks;
}

// Files each faulty input twice, once stopping at the first violation and once collecting them,
// and expects nothing to be stored either way.
TEST(FileIssue, ChecksRunInOneOrderAndStopAtTheFirstUnlessEveryOneIsAsked) {
  struct Case {
    const char* name;
    Texts labels;
    std::string description;
    std::string plan;
    Texts decisions, blockers;
    // The expected checks when the filing stops at the first violation, and when every one is
    // asked for.
    std::vector<FilingCheck> first, every;
  };
  // Asking for every violation doesn't always give a longer list. A label or contract fault ends
  // the checks before the store is consulted, so DEC-09 in the first case goes unreported. With
  // plan "nowhere" and a broken contract, the plan is reported in the first mode but the contract
  // in the second. Plan, decision and blocker faults are collected together, one entry per bad
  // reference: ISS-77 and ISS-78 give two.
  const std::vector<Case> cases = {
      {"contract before the store", {}, "**Concrete change:** a", "new:P", {"DEC-09"}, {}, {FilingCheck::IncompleteContract},
       {FilingCheck::IncompleteContract}},
      {"empty contract", {}, "  ", "new:P", {}, {}, {FilingCheck::EmptyContract}, {FilingCheck::EmptyContract}},
      {"the plan first unless a replay", {}, "**Concrete change:** a", "nowhere", {}, {}, {FilingCheck::PlanTarget},
       {FilingCheck::IncompleteContract}},
      {"labels before the contract", {"a", "b", "c", "d", "e", "f"}, "  ", "new:P", {}, {}, {FilingCheck::Labels},
       {FilingCheck::Labels}},
      {"plan, decisions, blockers", {}, kContract, "nowhere", {"DEC-09"}, {"ISS-77"}, {FilingCheck::PlanTarget},
       {FilingCheck::PlanTarget, FilingCheck::DecisionRef, FilingCheck::BlockerRef}},
      {"decisions then blockers", {}, kContract, "new:P", {"DEC-01", "DEC-09"}, {"ISS-77", "ISS-78"},
       {FilingCheck::DecisionRef}, {FilingCheck::DecisionRef, FilingCheck::BlockerRef, FilingCheck::BlockerRef}},
  };
  for (const auto& c : cases) {
    for (bool every : {false, true}) {
      // A new store for each run, so the issue count below speaks for this run alone.
      TempStore store;
      IssueFiling f = filing("Thing");
      f.labels = c.labels;
      f.description = c.description;
      f.decision_refs = c.decisions;
      f.depends_on = c.blockers;
      // The first violation for a front that never replays; every one for a
      // front whose filing can be a replay (none is here).
      auto options = store.options();
      options.every_violation = every;
      if (every)
        options.replay = [](const workspace::Workspace&) -> std::optional<services::issues::CreatedIssue> {
          // No earlier issue matches, so the filing goes on to its checks as a new one.
          return std::nullopt;
        };
      auto filed = file_issue(store.root(), f, c.plan, options);
      ASSERT_FALSE(filed) << c.name;
      // Refused is the failure for violated checks; a failed save has its own value, tested
      // further down.
      EXPECT_EQ(filed.error().failure, FilingFailure::Refused) << c.name;
      EXPECT_EQ(checks_of(filed.error()), every ? c.every : c.first) << c.name << (every ? " (every)" : "");
      EXPECT_EQ(store.load().issues.size(), 1u) << c.name;
    }
  }
}

TEST(FileIssue, AnIncompleteContractNamesItsMissingFieldsAndUnknownLabelsAreStripped) {
  TempStore store;
  IssueFiling f = filing("Thing");
  f.labels = {"urgent", "no-such-label"};
  // Two of the four fields are present. The other two must be named in the refusal.
  f.description = "**Concrete change:** a\n\n**Proof of done:** c";
  auto filed = file_issue(store.root(), f, "new:P", store.options());
  ASSERT_FALSE(filed);
  EXPECT_EQ(filed.error().violations.front().missing_fields, (Texts{"Main surface", "Out of scope"}));
  // An unknown label doesn't cause the refusal. It is removed and reported, even though the filing
  // fails for another reason.
  EXPECT_EQ(filed.error().stripped, Texts{"no-such-label"});
}

// Follows one filing through the store and the plan state, then withdraws it and expects both to
// be as before.
TEST(FileIssue, FilesEnrolsAndAnnotatesInOneSaveAndTakesItBackOnRequest) {
  TempStore store;
  IssueFiling f = filing("Thing");
  f.labels = {"urgent", "no-such-label"};
  f.decision_refs = {"DEC-01"};
  f.depends_on = {"ISS-01"};
  // The callback changes the issue before it is saved: the reloaded issue has the file.
  f.annotate = [](WorkspaceIssue& issue) { issue.files = {"src/a.cpp"}; };
  auto filed = file_issue(store.root(), f, "new:Launch", store.options());
  ASSERT_TRUE(filed) << filed.error().error.text();
  EXPECT_EQ(filed->labels, Texts{"urgent"});
  EXPECT_EQ(filed->stripped, Texts{"no-such-label"});
  // Loaded from disk again, because the result alone wouldn't prove that anything was saved.
  const auto ws = store.load();
  const WorkspaceIssue* issue = find_issue(ws.issues, filed->created.id);
  ASSERT_NE(issue, nullptr);
  EXPECT_EQ(issue->files, Texts{"src/a.cpp"});
  // Plan enrolment is read through its own loader, not from the workspace.
  const auto plans = services::plans::load_plan_state(store.root());
  ASSERT_EQ(plans.named_plans.size(), 1u);
  EXPECT_EQ(plans.named_plans.front().name, "Launch");
  EXPECT_EQ(filed->record.created, Texts{filed->created.id});

  // The record returned by the filing tells the withdrawal what to take back: the issue goes, and
  // so does the plan "Launch" that this filing created.
  ASSERT_TRUE(withdraw_filing(store.root(), filed->record));
  EXPECT_EQ(find_issue(store.load().issues, filed->created.id), nullptr);
  EXPECT_TRUE(services::plans::load_plan_state(store.root()).named_plans.empty());
}

// A save that fails once the new issue's record is written and store.meta is
// left unreadable: the filing finds the record by its shard alone and names
// it kept (its withdrawal cannot read the store either), never "not filed".
TEST(FileIssue, ARecordAFailedSaveWroteIsFoundWhileStoreMetaCannotBeRead) {
  TempStore store;
  // Installs a replacement store writer for this test. The destructor puts the empty writer back
  // even when an ASSERT leaves the test early, so later tests don't inherit the failure.
  struct WriterOnlyHere {
    WriterOnlyHere() {
      workspace::set_store_owner_writer(
          [](const fs::path& root, const ProjectStore& base, const ProjectStore& next) -> core::Status {
            // The order matters: the real write puts the issue's record on disk first, then
            // store.meta is overwritten, and only then is the failure returned.
            CORE_TRY(workspace::owner_write_store_with_base(root, base, next));
            std::ofstream(root / ".kavel" / "store.meta", std::ios::trunc) << "not a store\n";
            return core::fail("the disk gave out");
          });
    }
    ~WriterOnlyHere() { workspace::set_store_owner_writer({}); }
  } failing;
  auto filed = file_issue(store.root(), filing("Thing"), "new:Launch", store.options());
  ASSERT_FALSE(filed);
  EXPECT_EQ(filed.error().failure, FilingFailure::SaveFailed);
  EXPECT_EQ(filed.error().error.message, "the disk gave out");
  // The issue is named as kept, and its record file exists under exactly that id.
  ASSERT_EQ(filed.error().kept.size(), 1u);
  EXPECT_TRUE(fs::exists(store.root() / ".kavel" / "records" / "issues" / (filed.error().kept.front().id + ".rec")));
  // The withdrawal was tried and failed as well, which is why the record is still there.
  EXPECT_TRUE(filed.error().withdraw_error);
}

// Files an active issue with only a title into the active plan, then shows that the store still
// refuses a bad blocker and an oversized description.
TEST(FileIssue, IntoTheActivePlanATitleAloneIsFiledAndAtMostOneIssueStaysActive) {
  TempStore store;
  auto ws = store.load();
  // ISS-01 starts out active, so that filing a second active issue has something to displace.
  ws.issues.front().status = IssueStatus::Active;
  ASSERT_TRUE(workspace::save_workspace(ws));
  auto options = store.options();
  // Without this the empty description below would be refused as an empty contract.
  options.scope_contract_required = false;
  options.into_active_plan = true;
  IssueFiling f = filing("Quick one");
  f.description.clear();
  f.status = IssueStatus::Active;
  // No plan is named; into_active_plan makes the filing valid without one.
  auto filed = file_issue(store.root(), f, std::nullopt, options);
  ASSERT_TRUE(filed) << filed.error().error.text();
  const auto stored = store.load();
  // The earlier active issue was moved back to the backlog by the same filing.
  EXPECT_EQ(find_issue(stored.issues, "ISS-01")->status, IssueStatus::Backlog);
  EXPECT_EQ(find_issue(stored.issues, filed->created.id)->status, IssueStatus::Active);
  const auto plans = services::plans::load_plan_state(store.root());
  // The issue is enrolled as a direct entry and no named plan is created for it.
  EXPECT_TRUE(plans.named_plans.empty());
  ASSERT_EQ(plans.entries.size(), 1u);
  EXPECT_EQ(plans.entries.front().issue_id, filed->created.id);

  // The store's own checks still hold: a blocker it lacks, a contract over
  // its size limit.
  f.depends_on = {"ISS-77"};
  auto blocked = file_issue(store.root(), f, std::nullopt, options);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(checks_of(blocked.error()), std::vector<FilingCheck>{FilingCheck::BlockerRef});
  f.depends_on.clear();
  // The field is well formed and only its size is wrong. The failure is therefore NotFiled, not
  // Refused with a list of checks.
  f.description = "**Concrete change:** " + std::string(100000, 'x');
  auto oversized = file_issue(store.root(), f, std::nullopt, options);
  ASSERT_FALSE(oversized);
  EXPECT_EQ(oversized.error().failure, FilingFailure::NotFiled);
  // ISS-01 and the first filing; neither failed attempt added an issue.
  EXPECT_EQ(store.load().issues.size(), 2u);
}

// Files the same thing twice and expects the second call to return the first issue instead of
// making another.
TEST(FileIssue, AReplayAnswersWithTheEarlierIssueAndEnrolsItAfterTheSave) {
  TempStore store;
  auto options = store.options();
  // The plan is updated in a separate step after the issue is saved, the only way a replay can
  // enrol, since it saves no new issue.
  options.enrol_in_save = false;
  auto first = file_issue(store.root(), filing("Thing"), "new:Launch", options);
  ASSERT_TRUE(first) << first.error().error.text();
  EXPECT_FALSE(first->replayed);
  ASSERT_EQ(services::plans::load_plan_state(store.root()).named_plans.size(), 1u);

  const std::string id = first->created.id;
  // Recognizes the earlier filing by looking for its id in the workspace just opened. `id` is
  // captured by reference, so it has to live as long as the options.
  options.replay = [&](const workspace::Workspace& ws) -> std::optional<services::issues::CreatedIssue> {
    if (find_issue(ws.issues, id) == nullptr) return std::nullopt;
    return services::issues::CreatedIssue{id, "Thing", IssueStatus::Backlog, {}};
  };
  // The request still says "new:Launch", but the first call already created that plan. This
  // redirects the enrolment to the existing one.
  options.enrol_target = [](const services::plans::PlanState&, const std::optional<services::plans::PlanTarget>&)
      -> core::Result<services::plans::PlanTarget> {
    return services::plans::PlanTarget{services::plans::ExistingPlanTarget{"Launch"}};
  };
  auto again = file_issue(store.root(), filing("Thing"), "new:Launch", options);
  ASSERT_TRUE(again) << again.error().error.text();
  EXPECT_TRUE(again->replayed);
  EXPECT_EQ(again->created.id, id);
  // ISS-01 and the first filing, with nothing added by the replay.
  EXPECT_EQ(store.load().issues.size(), 2u);
}

// Splits ISS-01 into two children, first with a faulty second child and then with both valid.
TEST(DecomposeIssue, ChildrenAreCheckedInTheSameOrderAndTheFirstViolationNamesItsChild) {
  TempStore store;
  DecomposeOptions options;
  // Owns the workspace that the callback returns by reference, so it is declared outside the
  // callback and outlives each call.
  std::optional<workspace::Workspace> opened;
  options.open = [&]() -> core::Result<std::reference_wrapper<workspace::Workspace>> {
    CORE_TRY_ASSIGN(loaded, workspace::open_workspace(store.root(), workspace::OpenOptions::as_stored()));
    opened = std::move(loaded);
    return std::ref(*opened);
  };
  DecomposeRequest request;
  request.parent = "ISS-01";
  request.children = {filing("Good child"), filing("Bad child")};
  // The second child has two faults, an unknown decision and an incomplete contract. Only the
  // contract is reported, as it is checked first.
  request.children[1].decision_refs = {"DEC-09"};
  request.children[1].description = "**Concrete change:** a";
  auto refused = decompose_issue(store.root(), request, options);
  ASSERT_FALSE(refused);
  EXPECT_EQ(checks_of(refused.error()), std::vector<FilingCheck>{FilingCheck::IncompleteContract});
  // Children are counted from zero, so 1 is "Bad child".
  EXPECT_EQ(refused.error().child, 1u);
  // The valid first child isn't stored either: a decomposition is refused as a whole.
  EXPECT_EQ(store.load().issues.size(), 1u);

  request.children[1].description = kContract;
  request.children[1].decision_refs = {"DEC-01"};
  request.children[1].labels = {"no-such-label"};
  auto done = decompose_issue(store.root(), request, options);
  ASSERT_TRUE(done) << done.error().error.text();
  ASSERT_TRUE(done->decomposed);
  EXPECT_EQ(done->decomposed->children.size(), 2u);
  // Stripped labels of the children are gathered in the overall result.
  EXPECT_EQ(done->stripped, Texts{"no-such-label"});
  EXPECT_EQ(done->record.created.size(), 2u);
  // The parent stays and two children join it: 1 + 2 = 3.
  EXPECT_EQ(store.load().issues.size(), 3u);
}

}  // namespace

}  // namespace model::commands
