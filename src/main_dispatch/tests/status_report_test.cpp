// The status report builder, its sections and the agent brief over real
// temporary workspaces, git repositories and source repositories.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "git/repo.hpp"
#include "git/runner.hpp"
#include "main_dispatch/agent_brief.hpp"
#include "main_dispatch/status_report.hpp"
#include "model/services/decisions/charter_service.hpp"
#include "model/services/people/current_person.hpp"
#include "model/services/plans/plan_state.hpp"
#include "model/records/project_identity.hpp"
#include "model/workspace/store_init.hpp"
#include "model/store/store_io.hpp"
#include "model/workspace/store_owner.hpp"
#include "platform/command.hpp"

namespace {
namespace fs = std::filesystem;
namespace md = main_dispatch;
using model::records::IssueStatus;
using model::records::WorkspaceIssue;

// Carries the four scope headings, each with a filler letter, which is enough for the contract to
// count as complete. With an empty description the blocked reason lists all four as missing.
const std::string kScope = "**Concrete change:** a\n**Main surface:** b\n**Proof of done:** c\n**Out of scope:** d\n";
// The resolution counterpart. A text that holds just its first line is reported as missing Why,
// Verification and Handoff.
const std::string kResolution = "**What changed:** a\n**Why:** b\n**Verification:** c\n**Handoff:** d\n";

// Runs a whole shell line, so callers can use pipes, && and $(...). A failing command marks the
// test as failed but does not stop it: the output so far is still returned, since a fatal
// assertion cannot be used in a function that returns a value.
std::string sh(const fs::path& dir, const std::string& command) {
  platform::CommandSpec spec;
  spec.program = "sh";
  spec.args = {"-c", command};
  spec.cwd = dir;
  // Commits need an author and a committer, so both are given here and the tests do not depend on
  // the git configuration of the machine.
  spec.env = {{"GIT_AUTHOR_NAME", "t"},     {"GIT_AUTHOR_EMAIL", "t@example.com"},
              {"GIT_COMMITTER_NAME", "t"},  {"GIT_COMMITTER_EMAIL", "t@example.com"}};
  auto run = platform::run_command(spec);
  EXPECT_TRUE(run.succeeded()) << command << ": " << run.err;
  while (!run.out.empty() && (run.out.back() == '\n' || run.out.back() == ' ')) run.out.pop_back();
  // Trailing newlines and spaces have been stripped, so a hash can be compared directly or spliced
  // into the next command.
  return run.out;
}

// Keeps the repository one level below the owned folder, so a test can put a bare remote or a home
// folder beside it in `base`, outside the repository, and still have everything removed together.
struct Temp {
  fs::path base;
  fs::path root;
  explicit Temp(bool with_git = true, bool with_store = true) {
    // mkdtemp writes the unique name over the six X characters in place, so the pattern has to be
    // a mutable string.
    std::string pattern = (fs::temp_directory_path() / "kavel-status-XXXXXX").string();
    base = ::mkdtemp(pattern.data());
    root = base / "repo";
    fs::create_directories(root);
    // The branch name is fixed because some tests address main directly. The empty commit gives it
    // a tip, without which HEAD and HEAD^{tree} would not resolve.
    if (with_git) sh(root, "git init -q -b main && git commit -q --allow-empty -m init");
    if (with_store) {
      EXPECT_TRUE(model::workspace::init_store(root));
    }
  }
  ~Temp() {
    std::error_code ec;
    // The error_code overload reports a failed removal through `ec`; an exception leaving the
    // destructor would end the test program.
    fs::remove_all(base, ec);
  }
  // Loads from disk on each call, so the result reflects what earlier helpers saved. On failure
  // the test is marked and an empty workspace is returned, which lets the caller go on.
  model::workspace::Workspace open() const {
    auto ws = model::workspace::open_workspace(
        root, model::workspace::OpenOptions::as_stored(model::workspace::LoadMode::ReadOnly));
    EXPECT_TRUE(ws) << (ws ? "" : ws.error().text());
    return ws ? std::move(*ws) : model::workspace::Workspace{};
  }
  // One load, append and save per issue, so the order of the calls is the order of the issues,
  // which matters where the first live issue is expected as focus. A failed assertion leaves only
  // this helper, not the calling test.
  void add(WorkspaceIssue issue) const {
    auto ws = open();
    // issue() sets no title, so one is derived from the id, such as "Title FIX-01". This has to
    // happen before the issue is moved into the workspace.
    if (issue.title.empty()) issue.title = "Title " + issue.id;
    ws.issues.push_back(std::move(issue));
    ASSERT_TRUE(model::workspace::save_workspace(ws));
  }
  md::StatusCard card() const { return md::status_report(root, open()); }
  void set_focus(const std::string& id) const {
    auto store = model::store::load_store(root);
    ASSERT_TRUE(store);
    // The change goes into a copy because the save takes both the store as loaded, as the base,
    // and the changed one.
    auto next = *store;
    model::records::set_focus_issue(next.metadata, id);
    ASSERT_TRUE(model::store::save_store_with_base(root, *store, next));
    // Reads the id back, so a later wrong focus on the card cannot come from a focus that was
    // never stored.
    ASSERT_EQ(model::services::people::load_focus_issue_id(root), id);
  }
  // Replaces plans, active id and backlog together; leaving out the backlog empties it. The state
  // is loaded first so that its other fields are carried over.
  void set_plans(const std::vector<model::services::plans::NamedPlan>& plans, std::optional<std::string> active,
                 std::vector<model::services::plans::PlanEntry> backlog = {}) const {
    auto state = model::services::plans::load_plan_state(root);
    state.named_plans = plans;
    state.active_plan_id = std::move(active);
    state.entries = std::move(backlog);
    auto saved = model::services::plans::save_plan_state(state, root);
    ASSERT_TRUE(saved) << saved.error().text();
  }
};

WorkspaceIssue issue(std::string id, IssueStatus status, std::vector<std::string> labels = {}) {
  WorkspaceIssue i;
  i.id = std::move(id);
  i.status = status;
  i.labels = std::move(labels);
  return i;
}

TEST(StatusReport, OutsideGitTheCardIsWholeWithLocalWords) {
  Temp t(false);
  auto active = issue("FIX-01", IssueStatus::Active);
  active.description = kScope;
  t.add(active);
  const md::StatusCard card = t.card();
  // The temporary folder may be reached through a symbolic link, so the expected root is resolved
  // before comparing.
  EXPECT_EQ(card.root, fs::canonical(t.root).string());
  EXPECT_TRUE(card.store_ok);
  EXPECT_EQ(card.durability.state, md::DurabilityState::NoRepository);
  EXPECT_FALSE(card.durability.on);
  EXPECT_EQ(card.store_sync.state, "no_remote");
  EXPECT_EQ(card.store_sync.attention, "synced");
  EXPECT_EQ(card.store_sync.currency, "local_only");
  EXPECT_TRUE(card.publish.empty());
  EXPECT_EQ(card.publish_health.kind, md::PublishHealth::Kind::None);
  EXPECT_EQ(card.code_branch.agent_action, "none");
  EXPECT_TRUE(card.leaked_worktrees.empty());
  ASSERT_TRUE(card.focus);
  EXPECT_EQ(card.focus->id, "FIX-01");
  EXPECT_TRUE(std::holds_alternative<md::WorktreeNotGitRepo>(card.focus->worktree));
  // An active issue with a full scope and no worktree raises "unstarted_focus" inside git, as the
  // lifecycle test shows. Outside git the worktree state is a different one and no alert follows.
  EXPECT_FALSE(card.lifecycle_alert);
  EXPECT_EQ(card.owner.state, "running");
  EXPECT_EQ(card.active_plan, "Backlog");
}

TEST(StatusReport, StatusLeavesTheStoreUntouched) {
  Temp t;
  t.add(issue("FIX-01", IssueStatus::Active));
  // The save's background embedding writes its own files: it ends first.
  model::workspace::shutdown_store_owner_registry();
  // .kavel/cache is machine-local and may be rewritten by any read (a shard
  // that settles past the change-time rule gets its cache entry then): only
  // the store's own files must stay as they were.
  const char* store_files = "find .kavel -path .kavel/cache -prune -o -type f -exec sha1sum {} + | sort";
  // Each line holds a hash and a path, so a changed, added or removed file alters the text.
  // Sorting is needed because find promises no order.
  const std::string before = sh(t.root, store_files);
  // Refs are compared separately because they live under .git, which the file hashes do not cover.
  const std::string refs_before = sh(t.root, "git for-each-ref");
  (void)t.card();
  EXPECT_EQ(sh(t.root, store_files), before);
  EXPECT_EQ(sh(t.root, "git for-each-ref"), refs_before);
}

TEST(StatusReport, ActivePlanAndFocusFallBack) {
  using model::services::plans::NamedPlan;
  struct Case {
    const char* name;
    std::vector<NamedPlan> plans;
    std::optional<std::string> active;
    std::string plan_name;
    std::string focus;
  };
  // Two ways to be finished: OLD-01 has status Done, while OLD-02 is superseded. The second entry
  // also writes LOCAL in capitals, so the first case passes only if that entry counts as finished
  // too.
  const std::vector<model::services::plans::PlanEntry> done_only{{"local", "OLD-01"}, {"LOCAL", "OLD-02"}};
  const Case cases[] = {
      {"every entry finished", {{"p1", "Sprint", done_only, {}, false}}, "p1", "Backlog", "FIX-03"},
      {"empty plan stays", {{"p1", "Sprint", {}, {}, false}}, "p1", "Sprint", "FIX-01"},
      {"live entry", {{"p1", "Sprint", {{"local", "FIX-02"}}, {}, false}}, "p1", "Sprint", "FIX-02"},
      {"unknown id", {{"p1", "Sprint", {{"local", "FIX-02"}}, {}, false}}, "p9", "Backlog", "FIX-03"},
      {"archived", {{"p1", "Sprint", {{"local", "FIX-02"}}, {}, true}}, "p1", "Backlog", "FIX-03"},
  };
  for (const auto& c : cases) {
    Temp t;
    t.add(issue("FIX-01", IssueStatus::Backlog));
    t.add(issue("FIX-02", IssueStatus::Backlog));
    t.add(issue("FIX-03", IssueStatus::Backlog));
    t.add(issue("OLD-01", IssueStatus::Done));
    // The status stays Backlog, so `superseded_by` alone has to take this issue out of the live
    // ones.
    auto superseded = issue("OLD-02", IssueStatus::Backlog);
    superseded.superseded_by = "FIX-01";
    t.add(superseded);
    // The expected focus shows which source was used: FIX-01 is the first live issue, FIX-02 comes
    // from the plan and FIX-03 from the backlog. The backlog opens with the finished OLD-01, so
    // picking its first entry blindly would fail.
    t.set_plans(c.plans, c.active, {{"local", "OLD-01"}, {"local", "FIX-03"}});
    const md::StatusCard card = t.card();
    EXPECT_EQ(card.active_plan, c.plan_name) << c.name;
    ASSERT_TRUE(card.focus) << c.name;
    EXPECT_EQ(card.focus->id, c.focus) << c.name;
  }
}

TEST(StatusReport, StoredFocusCountsOnlyWhileLive) {
  Temp t;
  t.add(issue("FIX-01", IssueStatus::Backlog));
  t.add(issue("FIX-02", IssueStatus::Done));
  t.add(issue("FIX-03", IssueStatus::Backlog));
  // FIX-03 is not the first live issue, so the fallback could not produce it by chance.
  t.set_focus("FIX-03");
  EXPECT_EQ(t.card().focus->id, "FIX-03");
  // The finished id really is stored, yet the card passes over it and falls back to FIX-01.
  t.set_focus("FIX-02");
  EXPECT_EQ(t.card().focus->id, "FIX-01");
}

TEST(StatusReport, NoLiveIssueMeansNoFocusAndAllAcceptedDecisions) {
  Temp t;
  t.add(issue("FIX-01", IssueStatus::Done));
  auto ws = t.open();
  model::workspace::Decision accepted;
  accepted.decision_id = "DEC-1";
  accepted.title = "Flock";
  // The run of spaces and the line break must each become one space in the card, giving "Use flock
  // for locks."
  accepted.decision = "Use   flock\nfor locks.";
  accepted.status = model::records::DecisionStatus::Accepted;
  // Still Accepted, so only `superseded_by` can exclude it.
  model::workspace::Decision replaced = accepted;
  replaced.decision_id = "DEC-2";
  replaced.superseded_by = "DEC-3";
  // Copied from `accepted` and not from `replaced`, so it has no successor and its status is the
  // sole reason to leave it out.
  model::workspace::Decision proposed = accepted;
  proposed.decision_id = "DEC-4";
  proposed.status = model::records::DecisionStatus::Proposed;
  ws.decisions = {accepted, replaced, proposed};
  // The decisions exist only in this in-memory workspace. t.card() would reopen the store from
  // disk and miss them.
  const md::StatusCard card = md::status_report(t.root, ws);
  EXPECT_FALSE(card.focus);
  EXPECT_FALSE(card.blocked);
  EXPECT_EQ(card.recommended_next, "kavel plan next");
  EXPECT_EQ(card.governing_decisions, (std::vector<model::services::decisions::GoverningDecision>{{"DEC-1", "Use flock for locks."}}));
}

TEST(StatusReport, FocusLifecycleDecidesNextAndBlockedCommand) {
  struct Case {
    const char* name;
    std::string description;
    std::string resolution;
    bool worktree;
    std::optional<std::string> alert;
    std::string next;
    std::optional<std::string> blocked_reason;
  };
  // The worktree separates an alert from a block: without one the first two rows give an alert,
  // with one the incomplete rows give a blocked reason. In the row where both texts are empty only
  // the scope is reported, so scope is checked ahead of resolution.
  const Case cases[] = {
      {"unstarted", kScope, "", false, "unstarted_focus", "kavel start FIX-01", std::nullopt},
      {"stranded", kScope, kResolution, false, "stranded_resolved", "kavel done FIX-01", std::nullopt},
      {"started, both incomplete", "", "", true, std::nullopt, "kavel edit FIX-01 --description-file <file>",
       "scope contract incomplete: missing Concrete change, Main surface, Proof of done, Out of scope"},
      {"started, resolution incomplete", kScope, "**What changed:** a\n", true, std::nullopt, "kavel show FIX-01",
       "resolution contract incomplete: missing Why, Verification, Handoff"},
      {"started, complete", kScope, kResolution, true, std::nullopt, "kavel done FIX-01", std::nullopt},
  };
  for (const auto& c : cases) {
    Temp t;
    auto focus = issue("FIX-01", IssueStatus::Active);
    focus.description = c.description;
    focus.resolution = c.resolution;
    t.add(focus);
    t.set_plans({}, std::nullopt, {{"local", "FIX-01"}});
    // A plain directory at this path is enough to count as a present worktree; no git worktree is
    // created.
    if (c.worktree) fs::create_directories(t.root / ".kavel" / "worktrees" / "FIX-01");
    const md::StatusCard card = t.card();
    ASSERT_TRUE(card.focus) << c.name;
    EXPECT_EQ(card.focus->status_label, "ACTIVE");
    const md::WorktreeState worktree =
        c.worktree ? md::WorktreeState(md::WorktreePresent{(t.root / ".kavel" / "worktrees" / "FIX-01").string()})
                   : md::WorktreeState(md::WorktreeNone{});
    EXPECT_EQ(card.focus->worktree, worktree) << c.name;
    // Mapping the alert to an optional string lets one comparison cover both its absence and its
    // value.
    EXPECT_EQ(card.lifecycle_alert ? std::optional(card.lifecycle_alert->state) : std::nullopt, c.alert) << c.name;
    EXPECT_EQ(card.recommended_next, c.next) << c.name;
    EXPECT_EQ(card.blocked ? std::optional(card.blocked->reason) : std::nullopt, c.blocked_reason) << c.name;
    if (card.blocked) {
      // The blocked command is the closing one in both incomplete rows, while `recommended_next`
      // names the step to take now, such as the edit of the description.
      EXPECT_EQ(card.blocked->commands, std::vector<std::string>{"kavel done FIX-01"});
    }
  }
}

TEST(StatusReport, UmbrellaReadyOnlyWhenEveryChildIsDone) {
  struct Case {
    std::vector<std::string> children;
    bool ready;
  };
  // An issue without children is not ready, although "all done" would hold trivially. KID-09 does
  // not exist and KID-03 is declined, and neither counts as done.
  const Case cases[] = {{{}, false}, {{"KID-01", "KID-02"}, true}, {{"KID-01", "KID-09"}, false},
                        {{"KID-01", "KID-03"}, false}};
  for (const auto& c : cases) {
    Temp t;
    auto parent = issue("FIX-01", IssueStatus::Backlog);
    parent.decomposed_into = c.children;
    // The parent is the only live issue, so it becomes the focus without a plan or a stored id.
    t.add(parent);
    t.add(issue("KID-01", IssueStatus::Done));
    t.add(issue("KID-02", IssueStatus::Done));
    t.add(issue("KID-03", IssueStatus::Declined));
    const md::StatusCard card = t.card();
    ASSERT_TRUE(card.focus);
    EXPECT_EQ(card.focus->umbrella_ready, c.ready) << testing::PrintToString(c.children);
  }
}

TEST(StatusReport, LeakedWorktreesAreThoseOfNoLiveIssue) {
  Temp t;
  t.add(issue("FIX-01", IssueStatus::Active));
  t.add(issue("FIX-02", IssueStatus::Done));
  // One folder for a live issue, one for a finished issue and one for an id with no issue; the
  // last two are leaked. The comparison also fixes their order.
  for (const char* name : {"FIX-01", "FIX-02", "GONE-01"}) fs::create_directories(t.root / ".kavel" / "worktrees" / name);
  EXPECT_EQ(t.card().leaked_worktrees, (std::vector<std::string>{"FIX-02", "GONE-01"}));
}

TEST(UrgentReview, CountsSortsAndGuides) {
  auto urgent = [](std::string id, std::optional<std::string> recorded = std::nullopt) {
    auto i = issue(std::move(id), IssueStatus::Backlog, {"urgent"});
    i.recorded_at = std::move(recorded);
    return i;
  };
  std::vector<WorkspaceIssue> issues;
  // Starting at 10 keeps every number at two digits, so the times are well formed and sort as text
  // in numeric order. The loop gives 15 issues, U-10 to U-24.
  for (int n = 10; n < 25; ++n) issues.push_back(urgent("U-" + std::to_string(n), "2026-01-01T00:00:" + std::to_string(n) + "Z"));
  auto review = md::urgent_review(issues);
  EXPECT_EQ(review.ready_count, 15u);
  EXPECT_EQ(review.guidance, "Review urgent work first: 15 urgent issue(s) ready. `plan next` recommends urgent "
                             "interrupts ahead of ordinary work (DEC-90).");
  issues.push_back(urgent("U-09"));  // no time sorts first
  review = md::urgent_review(issues);
  // One more issue switches the guidance: 15 still gets the "review first" text, 16 the "too many"
  // text. The list of top issues stops at five in spite of the higher count.
  EXPECT_EQ(review.ready_count, 16u);
  EXPECT_EQ(review.top_ready, (std::vector<std::string>{"U-09", "U-10", "U-11", "U-12", "U-13"}));
  EXPECT_TRUE(review.guidance->starts_with("16 urgent issues are ready — too many to eyeball.")) << *review.guidance;

  // The shelved label keeps an urgent issue out of both counts, ready and blocked.
  auto shelved = issue("S-01", IssueStatus::Backlog, {"urgent", "shelved"});
  // A dependency on an id that no issue has blocks the issue.
  auto waits_missing = urgent("B-01");
  waits_missing.depends_on = {"NOPE-01"};
  // Declined is not done, so this dependency does not release the issue either.
  auto waits_declined = urgent("B-02");
  waits_declined.depends_on = {"D-01"};
  auto waits_done_elsewhere = urgent("R-01");
  // The id carries a prefix, while the list holds a plain D-02 that is done. The issue comes out
  // as ready.
  waits_done_elsewhere.depends_on = {"other:D-02"};
  std::vector<WorkspaceIssue> mixed{shelved, waits_missing, waits_declined, issue("D-01", IssueStatus::Declined),
                                    issue("D-02", IssueStatus::Done), issue("X-01", IssueStatus::Done, {"urgent"})};
  review = md::urgent_review(mixed);
  // Zero ready and two blocked, B-01 and B-02. The shelved issue and the finished X-01 appear in
  // neither number, and the guidance turns to the blockers.
  EXPECT_EQ(review, (md::UrgentReview{0, 2, {}, "2 urgent issue(s) are blocked; `plan next` surfaces their ready "
                                                "blockers as urgent-derived work (URGE-03)."}));
  mixed.push_back(waits_done_elsewhere);
  EXPECT_EQ(md::urgent_review(mixed).top_ready, std::vector<std::string>{"R-01"});
  EXPECT_EQ(md::urgent_review({}), md::UrgentReview{});
}

TEST(HotfixUsage, LooksAtTheNewestFinishedWork) {
  auto done = [](std::string id, std::string closed, bool hotfix) {
    auto i = issue(std::move(id), IssueStatus::Done, hotfix ? std::vector<std::string>{"hotfix"} : std::vector<std::string>{});
    i.closed_at = std::move(closed);
    return i;
  };
  struct Case {
    const char* name;
    std::vector<WorkspaceIssue> issues;
    std::vector<md::NagKind> expected;
  };
  // The newest finished issue decides whether there is any nag. Two hotfixes in a row give
  // Consecutive but are too few for Frequency. In the spread row the second newest is ordinary,
  // which breaks the run, yet three of four are hotfixes, so only Frequency is left.
  const Case cases[] = {
      {"none done", {issue("A-01", IssueStatus::Active, {"hotfix"})}, {}},
      {"newest not hotfix", {done("A-01", "2026-01-02", false), done("A-02", "2026-01-01", true)}, {}},
      {"two in a row", {done("A-01", "2026-01-02", true), done("A-02", "2026-01-01", true)}, {md::NagKind::Consecutive}},
      {"three spread",
       {done("A-01", "2026-01-05", true), done("A-02", "2026-01-04", false), done("A-03", "2026-01-03", true),
        done("A-04", "2026-01-02", true)},
       {md::NagKind::Frequency}},
      {"both",
       {done("A-01", "2026-01-05", true), done("A-02", "2026-01-04", true), done("A-03", "2026-01-03", true)},
       {md::NagKind::Consecutive, md::NagKind::Frequency}},
  };
  for (const auto& c : cases) EXPECT_EQ(md::hotfix_commit_usage(c.issues), c.expected) << c.name;
}

TEST(BinaryCurrency, ComparesTheBuildWithTheSourceMainTip) {
  // Only the git history matters here, so no store is created.
  Temp src(true, false);
  const fs::path exe = "/opt/tools/kavel";
  const std::string first = sh(src.root, "git rev-parse HEAD");
  // Three commits on top of `first` are the distance of 3 expected below for a build made from it.
  sh(src.root, "git commit -q --allow-empty -m a && git commit -q --allow-empty -m b && git commit -q --allow-empty -m c");
  const std::string tip = sh(src.root, "git rev-parse HEAD");

  auto current = md::binary_currency_of(tip, src.root, exe);
  EXPECT_EQ(current, (md::BinaryCurrency{"current", tip, tip, 0, std::nullopt, std::nullopt, exe.string()}));

  auto behind = md::binary_currency_of(first, src.root, exe);
  EXPECT_EQ(behind, (md::BinaryCurrency{"behind", first, tip, 3,
                                        "replace /opt/tools/kavel with a build of the current source", std::nullopt,
                                        exe.string()}));

  // The orphan branch starts a history without parents and main is then moved onto it. Checking
  // out `other` first is required, as git refuses to force-move the branch that is checked out.
  // The old commit still exists as an object, so what fails is the ancestry.
  sh(src.root, "git checkout -q --orphan other && git commit -q --allow-empty -m x && git branch -f main other");
  const std::string rewritten = sh(src.root, "git rev-parse main");
  auto stray = md::binary_currency_of(first, src.root, std::nullopt);
  // Main could be read, so its tip is reported even though the distance is unknown. The rows below
  // have no tip to report.
  EXPECT_EQ(stray, md::unknown_binary_currency(first, std::nullopt,
                                               "the build commit is not an ancestor of the source main tip", rewritten));

  const fs::path missing = src.base / "nowhere";
  struct Case {
    std::string commit;
    fs::path source;
    std::string reason;
  };
  // An empty commit and the word "unknown" give the same reason. `src.base` exists but is only the
  // parent of the repository, and git searches upwards, not down, so it is a different failure
  // from the missing path.
  const Case cases[] = {
      {"", src.root, "the source commit was not available when this binary was built"},
      {"unknown", src.root, "the source commit was not available when this binary was built"},
      {first, missing, "build source path is unreachable: " + missing.string()},
      {first, src.base, "build source path is not a readable git repository with a main branch: " + src.base.string()},
  };
  for (const auto& c : cases)
    EXPECT_EQ(md::binary_currency_of(c.commit, c.source, exe),
              md::unknown_binary_currency(c.commit, exe.string(), c.reason, std::nullopt))
        << c.reason;
}

TEST(StoreSections, RemoteStoreTipDecidesPublishHealth) {
  Temp t;
  t.add(issue("FIX-01", IssueStatus::Backlog));
  const fs::path bare = t.base / "remote.git";
  sh(t.base, "git init -q --bare remote.git");
  sh(t.root, "git remote add origin " + bare.string());
  // commit-tree makes a commit without touching a branch or the working tree, so the store ref can
  // be placed by hand at a known point.
  sh(t.root, "git update-ref refs/kavel/store $(git commit-tree -m s HEAD^{tree})");
  const std::string local = sh(t.root, "git rev-parse refs/kavel/store");
  const std::string ahead = sh(t.root, "git commit-tree -p " + local + " -m next HEAD^{tree}");
  // It has no parent and so shares no history with `local`. The different message also keeps its
  // hash distinct, since tree and identity are the same and the time may be too.
  const std::string sibling = sh(t.root, "git commit-tree -m other HEAD^{tree}");
  const auto now = std::chrono::system_clock::now();
  struct Case {
    const char* name;
    std::optional<std::string> tracked;
    md::PublishHealth::Kind kind;
    std::string reason_start;
  };
  const Case cases[] = {
      {"no tracked tip", std::nullopt, md::PublishHealth::Kind::None, ""},
      {"in sync", local, md::PublishHealth::Kind::None, ""},
      {"behind", ahead, md::PublishHealth::Kind::Deferred, "local refs/kavel/store is behind the last-fetched remote tip"},
      {"diverged", sibling, md::PublishHealth::Kind::Deferred, "local refs/kavel/store and the remote tip have diverged"},
  };
  // All rows share one repository, so each must set or delete the tracking ref itself. The `||
  // true` keeps the deletion from failing the test where no ref exists.
  for (const auto& c : cases) {
    if (c.tracked) sh(t.root, "git update-ref refs/kavel/remotes/origin/store " + *c.tracked);
    else sh(t.root, "git update-ref -d refs/kavel/remotes/origin/store || true");
    const md::StoreSections s = md::store_sections(git::find_git_root(t.root).value(), now);
    EXPECT_EQ(s.publish_health.kind, c.kind) << c.name;
    // An empty start matches any text, so for the rows of kind None this checks nothing beyond the
    // kind.
    EXPECT_TRUE(s.publish_health.reason.starts_with(c.reason_start)) << c.name << ": " << s.publish_health.reason;
    if (c.kind == md::PublishHealth::Kind::Deferred) {
      EXPECT_TRUE(s.publish_health.escalated);
      // The deferral comes from comparing the two tips and not from failed publishing, hence an
      // escalation with no failures counted.
      EXPECT_EQ(s.publish_health.consecutive_failures, 0u);
    }
    // The tracking ref was written by hand and the remote never contacted, so even the "in sync"
    // row stays not reached and unverified.
    EXPECT_EQ(s.durability.state, md::DurabilityState::RemoteNotReached) << c.name;
    EXPECT_TRUE(s.durability.on);
    EXPECT_EQ(s.durability.remote, "origin");
    EXPECT_EQ(s.store_sync.currency, "unverified") << c.name;
  }
}

TEST(StoreSections, RepositoryWithoutOriginIsLocalOnly) {
  Temp t;
  const md::StoreSections s = md::store_sections(git::find_git_root(t.root).value(), std::chrono::system_clock::now());
  EXPECT_EQ(s.durability.state, md::DurabilityState::LocalOnly);
  EXPECT_FALSE(s.durability.on);
  EXPECT_EQ(s.durability.summary, md::backup_status_text(md::DurabilityState::LocalOnly, "origin"));
  EXPECT_EQ(s.store_sync.state, "no_remote");
  EXPECT_EQ(s.store_sync.system_action, "none");
  EXPECT_TRUE(s.store_sync.remote_unknown);
  // Without a remote there is nothing to act on, so attention reads "synced" even while the remote
  // counts as unknown; `currency` is what tells the two situations apart.
  EXPECT_EQ(s.store_sync.attention, "synced");
  EXPECT_EQ(s.store_sync.currency, "local_only");
}

// The brief depends on the process environment, which all tests in the program share, so each test
// has to leave it as found.
class AgentBrief : public testing::Test {
 protected:
  void SetUp() override {
    // The values are copied into strings because a later setenv may invalidate the pointer from
    // getenv. A variable that is not set is not recorded.
    for (const char* name : {"HOME", "USERPROFILE"})
      if (const char* value = std::getenv(name)) saved_.emplace_back(name, value);
  }
  void TearDown() override {
    ::unsetenv("HOME");
    ::unsetenv("USERPROFILE");
    // Both names were unset first, so a variable that was absent before the test is absent again
    // and not left with a test value.
    for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
  }
  std::vector<std::pair<std::string, std::string>> saved_;
};

TEST_F(AgentBrief, OverrideAndCharterFollowTheHomeFolder) {
  Temp t;
  const fs::path home = t.base / "home";
  const fs::path other = t.base / "profile";
  fs::create_directories(home / ".kavel");
  fs::create_directories(other / ".kavel");
  // Written without a final newline, unlike the profile file, to show that the text is returned
  // unchanged. The temporary stream closes at the end of the statement, so the content is on disk
  // before it is read.
  std::ofstream(home / ".kavel" / "brief.md") << "my own protocol";
  std::ofstream(other / ".kavel" / "brief.md") << "profile protocol\n";
  const std::string builtin(md::builtin_agent_protocol());
  EXPECT_TRUE(builtin.starts_with("# Agent Protocol\n\nYou are in a Kavel-managed repo. Tools are source of truth:\n\n"
                                  "**LORVEX orients. Kavel controls work. You verify in-shell.**\n"));
  struct Case {
    const char* name;
    std::optional<std::string> home;
    std::optional<std::string> profile;
    std::string expected;
  };
  // USERPROFILE is used only when HOME is not set at all. A HOME set to the empty string still
  // wins and means no override, though the profile folder holds one.
  const Case cases[] = {
      {"override", home.string(), std::nullopt, "my own protocol"},
      {"profile when no HOME", std::nullopt, other.string(), "profile protocol\n"},
      {"empty HOME means none", "", other.string(), builtin},
      {"no override file", other.string() + "/missing", std::nullopt, builtin},
  };
  for (const auto& c : cases) {
    ::unsetenv("HOME");
    ::unsetenv("USERPROFILE");
    // An absent value leaves the variable unset, which the rows treat differently from an empty
    // one.
    if (c.home) ::setenv("HOME", c.home->c_str(), 1);
    if (c.profile) ::setenv("USERPROFILE", c.profile->c_str(), 1);
    EXPECT_EQ(md::agent_brief(t.root), c.expected) << c.name;
  }

  // Set after the loop, since a stored charter is appended to the brief and would change every
  // expected text above. The two fields left empty print no line.
  ASSERT_TRUE(model::services::decisions::charter_set(t.root, {"Track work", "agents", std::nullopt, std::nullopt}));
  ::setenv("HOME", home.c_str(), 1);
  // The override lacks a final newline, so one is added before the blank line and the rule.
  EXPECT_EQ(md::agent_brief(t.root), "my own protocol\n\n---\n\n## Project Charter\n\n**Purpose:** Track work\n**For:** agents\n");
  ::setenv("HOME", "", 1);
  EXPECT_EQ(md::agent_brief(t.root), builtin + "\n---\n\n## Project Charter\n\n**Purpose:** Track work\n**For:** agents\n");
}

TEST_F(AgentBrief, BuiltInProtocolHasEverySection) {
  const std::string text(md::builtin_agent_protocol());
  size_t last = 0;
  for (const char* heading :
       {"\n## Start\n", "\n## Kavel\n", "\n## Picking the next work (charter→lens→sequence)\n", "\n## Scope Contract\n",
        "\n## Done and Scope Gate\n", "\n## Implementation\n", "\n## Verification\n", "\n## Resolution Contract\n",
        "\n## Final report\n"}) {
    const size_t at = text.find(heading);
    // This has to stop the test first: npos is the largest size_t, so a missing heading would pass
    // the order check below.
    ASSERT_NE(at, std::string::npos) << heading;
    // Each heading must come after the one before, so the list fixes the order of the sections and
    // not just their presence.
    EXPECT_GT(at, last) << heading;
    last = at;
  }
  for (const char* line : {"**Concrete change:**", "**Main surface:**", "**Proof of done:**", "**Out of scope:**",
                           "**What changed:**", "**Why:**", "**Verification:**", "**Handoff:**"})
    EXPECT_NE(text.find(std::string("\n") + line), std::string::npos) << line;
}

}  // namespace
