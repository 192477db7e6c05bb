// `kavel status` and `kavel brief` run as the built program in temporary git
// repositories, some with a bare repository as their remote.
#include <gtest/gtest.h>

#include "kavel_fixture.hpp"
#include "tool_calls.hpp"

namespace {

constexpr std::string_view kScope =
    "**Concrete change:** a\n**Main surface:** b\n**Proof of done:** c\n**Out of scope:** d\n";

std::string line_with(const std::string& text, std::string_view start) {
  const size_t at = text.find(std::string("\n  ") + std::string(start));
  if (at == std::string::npos) return {};
  const size_t end = text.find('\n', at + 1);
  return text.substr(at + 3, end == std::string::npos ? std::string::npos : end - at - 3);
}

struct StoreRepo : KavelRepo {
  StoreRepo() {
    EXPECT_EQ(kavel({"init"}).code, 0);
    write("scope.md", std::string(kScope));
  }
  void file_issue(const std::string& title, const std::string& labels = "feat,mid") const {
    auto run = kavel({"new", title, "--plan", "new:\"" + title + "\"", "--decisions", "none", "--depends-on", "none",
                      "--description-file", "scope.md", "--labels", labels});
    EXPECT_EQ(run.code, 0) << run.err;
  }
};

TEST(StatusCommand, FreshRepositoryPrintsTheWholeCard) {
  StoreRepo repo;
  const std::string refs = repo.git("for-each-ref");
  auto run = repo.kavel({"status"});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_TRUE(run.out.starts_with("KAVEL STATUS\n\nWorkspace\n  root: " +
                                  std::filesystem::canonical(repo.root).string() + "\n  store: ok\n  owner: running "
                                  "(mutations: 0, full loads: 0)\n  binary: "))
      << run.out;
  EXPECT_EQ(line_with(run.out, "history: "),
            "history: Not backed up — Full history is saved on this computer, so you can undo and see what changed. "
            "Nothing is copied anywhere else — if this drive fails, the project is gone. Add a remote to copy it off "
            "this computer: git remote add origin <url>");
  EXPECT_EQ(line_with(run.out, "plan: "), "plan: Backlog");
  EXPECT_TRUE(run.out.ends_with("\n\nCurrent Focus\n  issue: none\n\nRecommended Next Command\n  kavel plan next\n"))
      << run.out;
  // A look commits nothing.
  EXPECT_EQ(repo.git("for-each-ref"), refs);
}

TEST(StatusCommand, IssuesGiveAFocusAndTheNextCommand) {
  StoreRepo repo;
  repo.file_issue("Fix login", "fix,urgent");
  repo.file_issue("Later thing");
  auto run = repo.kavel({"status"});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.out.find("\n  plan: Later thing\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\n\nUrgent Review\n  ready: 1   blocked: 0\n  top ready: ISS-01\n  Review urgent work first: 1 "
                         "urgent issue(s) ready."),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("\n\nCurrent Focus\n  issue: ISS-02\n  title: Later thing\n  status: BACKLOG\n  worktree: none\n\n"
                         "Contracts\n  scope: complete\n  resolution: incomplete (What changed, Why, Verification, "
                         "Handoff)\n\nRecommended Next Command\n  kavel start "),
            std::string::npos)
      << run.out;
}

TEST(StatusCommand, PublishLinesFollowTheBareRemote) {
  StoreRepo repo;
  repo.file_issue("Fix login");
  const auto remote = repo.base / "remote.git";
  repo.git("init -q --bare " + remote.string());
  repo.git("remote add origin " + remote.string());
  repo.git("push -q origin main refs/kavel/store:refs/kavel/store");
  repo.git("fetch -q origin +refs/heads/main:refs/remotes/origin/main "
           "+refs/kavel/store:refs/kavel/remotes/origin/store");

  // The status asks origin before it calls anything synced.
  auto synced = repo.kavel({"status"});
  ASSERT_EQ(synced.code, 0) << synced.err;
  EXPECT_EQ(line_with(synced.out, "publish main"), "publish main: synced");
  EXPECT_EQ(line_with(synced.out, "publish store"), "publish store: synced");
  EXPECT_TRUE(line_with(synced.out, "history: ").starts_with("history: Backed up — ")) << synced.out;

  // Filing with a remote publishes at once, and the card says when.
  repo.file_issue("Second");
  auto published = repo.kavel({"status"});
  EXPECT_EQ(line_with(published.out, "publish store"), "publish store: synced, last pushed just now") << published.out;
  EXPECT_TRUE(line_with(published.out, "history: ").starts_with("history: Backed up — ")) << published.out;

  // Two store commits made here and not pushed, while origin cannot be
  // reached: ahead of the remote. Once it can, the status publishes them.
  repo.git("update-ref refs/kavel/store $(git commit-tree -p refs/kavel/store -m a refs/kavel/store^{tree})");
  repo.git("update-ref refs/kavel/store $(git commit-tree -p refs/kavel/store -m b refs/kavel/store^{tree})");
  repo.git("remote set-url origin " + (repo.base / "unreachable.git").string());
  auto ahead = repo.kavel({"status"});
  EXPECT_TRUE(line_with(ahead.out, "publish store").starts_with("publish store: AHEAD by 2 (unpublished)"))
      << ahead.out;
  repo.git("remote set-url origin " + remote.string());
  auto caught_up = repo.kavel({"status"});
  EXPECT_EQ(line_with(caught_up.out, "publish store"), "publish store: synced, last pushed just now")
      << caught_up.out;
  EXPECT_EQ(repo.git("rev-parse refs/kavel/store"), repo.git("-C " + remote.string() + " rev-parse refs/kavel/store"));

  // The local store ref falls behind the remote: the status brings it up
  // to origin's tip.
  repo.git("update-ref refs/kavel/store refs/kavel/store~2");
  auto behind = repo.kavel({"status"});
  EXPECT_EQ(behind.code, 0) << behind.err;
  EXPECT_TRUE(line_with(behind.out, "publish store").starts_with("publish store: synced")) << behind.out;
  EXPECT_EQ(repo.git("rev-parse refs/kavel/store"), repo.git("-C " + remote.string() + " rev-parse refs/kavel/store"));
}

TEST(StatusCommand, UnreadableRecordIsShownNotFatal) {
  StoreRepo repo;
  repo.file_issue("Fix login");
  repo.write(".kavel/records/issues/BAD-01.rec", "garbage\n");
  auto run = repo.kavel({"status"});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.out.find("\n\nStore Quarantine\n  records/issues/BAD-01.rec [issues] — "), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("\n  issue: ISS-01\n"), std::string::npos) << run.out;
  EXPECT_EQ(repo.read(".kavel/records/issues/BAD-01.rec"), "garbage\n");
}

TEST(StatusCommand, FolderWithoutStoreIsAnError) {
  KavelRepo repo;
  // Repeated: status sets libgit2 up on a thread of its own, and an early
  // error ends the process while that set-up may still be running.
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE(round);
    auto run = repo.kavel({"status"});
    ASSERT_EQ(run.code, 1) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(run.err.starts_with("Error: ")) << run.err;
  }
}

TEST(BriefCommand, ProtocolThenCharter) {
  StoreRepo repo;
  const std::vector<std::pair<std::string, std::optional<std::string>>> env{{"HOME", (repo.base / "home").string()}};
  auto plain = repo.kavel({"brief"}, std::nullopt, env);
  ASSERT_EQ(plain.code, 0) << plain.err;
  EXPECT_TRUE(plain.out.starts_with("# Agent Protocol\n")) << plain.out;
  EXPECT_EQ(plain.out.find("\n---\n\n## Project Charter"), std::string::npos);

  ASSERT_EQ(repo.kavel({"charter", "set", "--purpose", "Track the work"}).code, 0);
  auto with_charter = repo.kavel({"brief"}, std::nullopt, env);
  EXPECT_EQ(with_charter.out, plain.out + "\n---\n\n## Project Charter\n\n**Purpose:** Track the work\n");

  repo.write("../home/.kavel/brief.md", "house rules");
  auto own = repo.kavel({"brief"}, std::nullopt, env);
  EXPECT_EQ(own.out, "house rules\n\n---\n\n## Project Charter\n\n**Purpose:** Track the work\n");
}

}  // namespace

// The status an agent reads over the tools: execution worktree folders of
// no live issue, never the build settings or sibling links beside them,
// and a code branch whose one changed file has a one-letter name is dirty.
TEST(StatusTool, LeakedWorktreesAndADirtyCodeBranchAsTheyAre) {
  StoreRepo repo;
  repo.write("x", "one\n");
  repo.git("add x && git -c user.name=t -c user.email=t@example.com commit -qm x");
  repo.write("x", "two\n");
  const std::filesystem::path worktrees = repo.root / ".kavel" / "worktrees";
  std::filesystem::create_directories(worktrees / "ISS-09");
  std::filesystem::create_directories(worktrees / ".cargo");
  std::filesystem::create_directory_symlink(repo.base, worktrees / "sibling");
  const auto answers = tool_calls(repo, {{"kavel_status", core::Json::object()}});
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0]["leaked_worktrees"], core::Json::array({"ISS-09"})) << answers[0];
  EXPECT_EQ(answers[0]["code_branch"]["dirty"], true) << answers[0]["code_branch"];
  EXPECT_EQ(answers[0]["code_branch"]["clean"], false) << answers[0]["code_branch"];
}

// Outside any git repository there is no repository for agent hosts to be
// set up in: the card has no Host Readiness section.
TEST(StatusCommand, OutsideAGitRepositoryThereIsNoHostReadiness) {
  KavelRepo folder(false);
  ASSERT_EQ(folder.kavel({"init"}).code, 0);
  auto run = folder.kavel({"status"});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out.find("Host Readiness"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Current Focus"), std::string::npos) << run.out;
}
