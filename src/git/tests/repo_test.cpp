#include "git/repo.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <optional>
#include <vector>

#include "../src/refs_in_process.hpp"
#include "git/store_remote.hpp"
#include "git/sync_choices.hpp"
#include "git_fixture.hpp"
#include "testkit/testkit.hpp"

using namespace git;
namespace fs = std::filesystem;

TEST(GitRepo, FindsRootsOfCheckoutsAndWorktrees) {
  TempRepo tmp;
  tmp.init_with_commit();
  fs::create_directories(tmp.root / "a" / "b");
  EXPECT_EQ(*find_git_root(tmp.root / "a" / "b"), tmp.root);
  tmp.git("worktree add -q .kavel/worktrees/FIX-01 -b kavel/FIX-01");
  auto wt = tmp.root / ".kavel" / "worktrees" / "FIX-01";
  EXPECT_EQ(*find_git_root(wt), wt);
  EXPECT_EQ(resolve_store_root(wt), tmp.root);
  // Refs read in a linked worktree: HEAD its own, the others shared.
  tmp.git("commit -q --allow-empty -m second", wt);
  for (const std::string ref : {"HEAD", "refs/heads/main", "refs/heads/kavel/FIX-01", "refs/heads/none"}) {
    const std::string said = trimmed(tmp.git("rev-parse --verify --quiet " + ref + " || true", wt));
    EXPECT_EQ(rev_parse_verify_git(wt.string(), ref), said.empty() ? std::nullopt : std::optional(said)) << ref;
  }
  EXPECT_EQ(resolve_store_root(tmp.root / "a"), tmp.root);
  EXPECT_EQ(resolve_store_root("/nonexistent/x"), fs::path("/nonexistent/x"));
  // Reached through a symbolic link, the work tree is named as it is.
  fs::create_directory_symlink(tmp.root, tmp.root.parent_path() / (tmp.root.filename().string() + "-link"));
  EXPECT_EQ(resolve_store_root(tmp.root.parent_path() / (tmp.root.filename().string() + "-link")),
            fs::canonical(tmp.root));
  fs::remove(tmp.root.parent_path() / (tmp.root.filename().string() + "-link"));
  // A configuration that moves the work tree is followed.
  TempRepo moved;
  moved.init_with_commit();
  fs::create_directories(moved.root / "elsewhere");
  moved.git("config core.worktree " + (moved.root / "elsewhere").string());
  EXPECT_EQ(resolve_store_root(moved.root), moved.root / "elsewhere");

  TempRepo plain;
  fs::create_directories(plain.root / ".git");  // no HEAD: not a repository
  auto r = find_git_root(plain.root);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Not inside a git repository");
}

TEST(GitRepo, AbsolutizeKeepsDotDot) {
  EXPECT_EQ(*absolutize_path("/a/./b//c/../d"), fs::path("/a/b/c/../d"));
  EXPECT_TRUE(is_kavel_cache_path("/r/.kavel/cache/proj"));
  EXPECT_FALSE(is_kavel_cache_path("/r/.kavel/worktrees/cache"));
}

TEST(GitRepo, InitRefusesNestedRepositories) {
  TempRepo tmp;
  fs::create_directories(tmp.root / "new");
  ASSERT_TRUE(git_init_repo(tmp.root / "new"));
  EXPECT_TRUE(fs::exists(tmp.root / "new" / ".git" / "HEAD"));
  fs::create_directories(tmp.root / "new" / "sub");
  auto r = git_init_repo(tmp.root / "new" / "sub");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message,
            (tmp.root / "new" / "sub").string() + " is already inside the git repository at " + (tmp.root / "new").string());
  EXPECT_FALSE(fs::exists(tmp.root / "new" / "sub" / ".git"));
}

TEST(GitRepo, StoreRefMovesOnlyFromTheExpectedValue) {
  TempRepo tmp;
  tmp.init_with_commit();
  std::string root = tmp.root.string();
  std::string first = trimmed(tmp.git("rev-parse HEAD"));
  tmp.git("commit -q --allow-empty -m second");
  std::string second = trimmed(tmp.git("rev-parse HEAD"));

  ASSERT_TRUE(update_store_ref(root, first, ""));
  EXPECT_EQ(rev_parse_verify_git(root, "refs/kavel/store"), first);
  auto again = update_store_ref(root, second, "");  // must not exist yet
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message.rfind("git update-ref for store sync failed: ", 0), 0u) << again.error().message;
  auto stale = update_store_ref(root, second, second);
  ASSERT_FALSE(stale);
  EXPECT_EQ(rev_parse_verify_git(root, "refs/kavel/store"), first);
  ASSERT_TRUE(update_store_ref(root, second, first));
  EXPECT_EQ(rev_parse_verify_git(root, "refs/kavel/store"), second);

  auto missing = git_rev_parse_verify(root, "refs/kavel/none", "read store ref");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->has_value());
  auto blob = git_rev_parse_verify_quiet(root, "HEAD", "README.md");
  ASSERT_TRUE(blob && blob->has_value());
  EXPECT_TRUE(git_is_ancestor(root, first, second));
  EXPECT_FALSE(git_is_ancestor(root, second, first));
  EXPECT_FALSE(git_is_ancestor(root, "nonsense", first));
  EXPECT_EQ(git_head_commit(root), second);
}

TEST(GitRepo, CommitAllReportsACleanTree) {
  TempRepo tmp;
  tmp.init_with_commit();
  tmp.git("config user.name t && git config user.email t@example.com");
  tmp.write("new.txt", "x\n");
  auto head = commit_all_and_short_head(tmp.root, "add new");
  ASSERT_TRUE(head) << head.error().message;
  EXPECT_GE(head->size(), 7u);
  auto clean = commit_all_and_short_head(tmp.root, "nothing");
  ASSERT_FALSE(clean);
  EXPECT_EQ(clean.error().message.rfind("git commit failed: ", 0), 0u);
  EXPECT_NE(clean.error().message.find("nothing to commit"), std::string::npos) << clean.error().message;
}

TEST(GitRepo, DirtyTreeIgnoresStoreCodeMapAndUntrackedFiles) {
  TempRepo tmp;
  tmp.init_with_commit();
  tmp.write(".kavel/store.meta", "x");
  tmp.write("LORVEX.md", "map");
  tmp.write(".lorvex/files.json", "{}");
  tmp.git("add -A && git -c user.name=t -c user.email=t@e commit -qm tracked");
  std::string root = tmp.root.string();
  EXPECT_FALSE(dirty_tracked_files(root));
  tmp.write(".kavel/store.meta", "changed");
  tmp.write("LORVEX.md", "changed");
  tmp.write(".lorvex/files.json", "[]");
  tmp.write("untracked.txt", "u");
  EXPECT_FALSE(dirty_tracked_files(root));
  EXPECT_EQ(changed_code_map_outputs(root), (std::vector<std::string>{".lorvex/files.json", "LORVEX.md"}));
  tmp.write("README.md", "edited\n");
  EXPECT_TRUE(dirty_tracked_files(root));
  tmp.git("checkout -q README.md && git mv README.md MOVED.md");
  EXPECT_TRUE(dirty_tracked_files(root));
  EXPECT_FALSE(dirty_tracked_files("/nonexistent"));
}

TEST(GitRepo, StatusLineFilter) {
  struct Case {
    const char* line;
    std::optional<std::string> path;
  } cases[] = {{" M LORVEX.md", "LORVEX.md"},
               {"?? .lorvex/edges.json", ".lorvex/edges.json"},
               {"R  a -> LORVEX.md", std::nullopt},
               {" M \"LORVEX.md\"", "\"LORVEX.md\""},
               {" M src/main.cpp", std::nullopt},
               {"?? ", std::nullopt},
               {"??", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(lorvex_output_path_in_status(c.line), c.path) << c.line;
}

TEST(GitRepo, HttpsAuthSwitchDropsGlobalConfigAndAgent) {
  TempRepo tmp;
  tmp.init_with_commit();
  GitCommand fetch = git_command();
  apply_git_auth_env(tmp.root.string(), fetch);
  EXPECT_EQ(fetch.env.size(), 2u);  // LANG and LC_ALL only
  tmp.git("config --local kavel.githubHttpsAuth true");
  apply_git_auth_env(tmp.root.string(), fetch);
  ASSERT_EQ(fetch.env.size(), 4u);
  EXPECT_EQ(fetch.env[2], (std::pair<std::string, std::optional<std::string>>{"GIT_CONFIG_GLOBAL", "/dev/null"}));
  EXPECT_EQ(fetch.env[3], (std::pair<std::string, std::optional<std::string>>{"SSH_AUTH_SOCK", std::nullopt}));
}

// Ref and remote queries are answered in the process; each answer must be
// the one git gives for the same repository and environment, whatever form
// the ref is stored in and wherever the remote is configured.
TEST(GitRepo, RefAndRemoteAnswersAreGitsOwn) {
  testkit::TempRepo repo;
  const fs::path root = repo.path();
  const fs::path home = repo.dir().path() / "home";
  fs::create_directories(home);
  testkit::ScopedEnv env;
  env.set("HOME", home.string());
  env.unset("XDG_CONFIG_HOME");
  env.unset("GIT_CONFIG_GLOBAL");
  env.set("GIT_CONFIG_NOSYSTEM", "1");
  auto git_says = [&](std::vector<std::string> args) {
    platform::CommandSpec spec;
    spec.program = "git";
    spec.args = {"-C", root.string()};
    spec.args.insert(spec.args.end(), args.begin(), args.end());
    return platform::run_command(spec);
  };
  const std::string extra = (repo.dir().path() / "extra.gitconfig").string();
  struct Case {
    const char* name;
    std::function<void()> setup;
  };
  const Case cases[] = {
      {"nothing yet", [] {}},
      {"loose store ref", [&] { repo.git({"update-ref", "refs/kavel/store", "HEAD"}); }},
      {"symbolic ref", [&] { repo.git({"symbolic-ref", "refs/kavel/alias", "refs/kavel/store"}); }},
      {"packed refs", [&] { repo.git({"pack-refs", "--all"}); }},
      {"loose ref over its packed one",
       [&] {
         repo.git({"commit", "-q", "--allow-empty", "-m", "second"});
         repo.git({"update-ref", "refs/kavel/store", "HEAD"});
       }},
      {"detached HEAD", [&] { repo.git({"checkout", "-q", "--detach"}); }},
      {"unborn branch", [&] { repo.git({"symbolic-ref", "HEAD", "refs/heads/unborn"}); }},
      {"symbolic ref to nowhere", [&] { repo.git({"symbolic-ref", "refs/kavel/alias", "refs/kavel/gone"}); }},
      {"origin in the user's file", [&] { std::ofstream(home / ".gitconfig") << "[remote \"origin\"]\n\turl = /x\n"; }},
      {"global file named by the environment", [&] { env.set("GIT_CONFIG_GLOBAL", extra); }},
      {"origin there", [&] { std::ofstream(extra) << "[remote \"origin\"]\n\turl = /y\n"; }},
      {"global file emptied", [&] { env.set("GIT_CONFIG_GLOBAL", "/dev/null"); }},
      {"origin through an include with a fetch line only",
       [&] {
         std::ofstream(repo.dir().path() / "inc.gitconfig") << "[remote \"origin\"]\n\tfetch = +refs/*:refs/*\n";
         repo.git({"config", "include.path", (repo.dir().path() / "inc.gitconfig").string()});
       }},
      {"another remote only",
       [&] {
         repo.git({"config", "--unset", "include.path"});
         repo.git({"remote", "add", "upstream", "/z"});
       }},
      {"origin in the repository", [&] { repo.git({"remote", "add", "origin", "/w"}); }},
  };
  testkit::for_each_case(cases, [&](const Case& c) {
    c.setup();
    auto listed = git_says({"remote"});
    ASSERT_TRUE(listed.succeeded()) << listed.err;
    EXPECT_EQ(has_origin_remote(root.string()), ("\n" + listed.out).find("\norigin\n") != std::string::npos)
        << listed.out;
    for (const std::string ref : {"refs/kavel/store", "refs/kavel/alias", "refs/kavel/missing", "HEAD"}) {
      auto parsed = git_says({"rev-parse", "--verify", "--quiet", ref});
      std::optional<std::string> expected;
      if (parsed.succeeded()) expected = trimmed(parsed.out);
      auto ours = git_rev_parse_verify(root.string(), ref, "read " + ref);
      ASSERT_TRUE(ours) << ours.error().text();
      EXPECT_EQ(*ours, expected) << ref;
      EXPECT_EQ(rev_parse_verify_git(root.string(), ref), expected) << ref;
    }
  });
}

namespace {

// What git says, trimmed; none when it fails.
std::optional<std::string> git_answer(const fs::path& dir, const std::vector<std::string>& args) {
  platform::CommandSpec spec;
  spec.program = "git";
  spec.args = {"-C", dir.string()};
  spec.args.insert(spec.args.end(), args.begin(), args.end());
  auto run = platform::run_command(spec);
  if (!run.succeeded()) return std::nullopt;
  std::string out = run.out;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// The branch HEAD names and its upstream, read in the process, are what
// `git rev-parse --abbrev-ref` says, in every checkout of the table; where
// git would shorten a name otherwise, or reads what this reader does not,
// there is no answer and git is asked.
TEST(InProcessRefs, HeadBranchAndUpstreamAreWhatGitSays) {
  struct Case {
    const char* name;
    // Run in `work`, a clone of a repository with one commit on main;
    // gives the folder to look at.
    std::function<fs::path(const TempRepo&, const fs::path& work)> setup;
    bool answered;
  };
  const auto in = [](const TempRepo& r, const fs::path& work, const std::string& args) {
    r.git(args, work);
    return work;
  };
  const std::vector<Case> cases = {
      {"a clone on its main branch", [](const TempRepo&, const fs::path& work) { return work; }, true},
      {"a branch with no upstream", [&](const TempRepo& r, const fs::path& w) { return in(r, w, "checkout -q -b topic"); },
       true},
      {"a detached HEAD", [&](const TempRepo& r, const fs::path& w) { return in(r, w, "checkout -q --detach"); }, true},
      {"a branch with no commit yet", [&](const TempRepo& r, const fs::path& w) { return in(r, w, "checkout -q --orphan fresh"); },
       true},
      {"an upstream whose remote-tracking ref is gone",
       [&](const TempRepo& r, const fs::path& w) { return in(r, w, "update-ref -d refs/remotes/origin/main"); }, true},
      {"a merge branch without a remote",
       [&](const TempRepo& r, const fs::path& w) { return in(r, w, "config --unset branch.main.remote"); }, true},
      {"a branch in a folder tracking one",
       [&](const TempRepo& r, const fs::path& w) {
         return in(r, w, "push -q origin HEAD:refs/heads/feature/x && git fetch -q && git checkout -q -b feature/x --track origin/feature/x");
       },
       true},
      {"remote-tracking refs under another name",
       [&](const TempRepo& r, const fs::path& w) {
         return in(r, w, "config remote.origin.fetch '+refs/heads/*:refs/remotes/mirror/*' && git fetch -q");
       },
       true},
      {"a linked worktree on its own branch",
       [&](const TempRepo& r, const fs::path& w) {
         r.git("worktree add -q ../side -b side", w);
         return w.parent_path() / "side";
       },
       true},
      {"a tag named as the branch", [&](const TempRepo& r, const fs::path& w) { return in(r, w, "tag main"); }, false},
      {"a local branch named as the upstream",
       [&](const TempRepo& r, const fs::path& w) { return in(r, w, "branch origin/main"); }, false},
      {"a local branch as the upstream",
       [&](const TempRepo& r, const fs::path& w) { return in(r, w, "checkout -q -b topic --track main"); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempRepo r;
    r.git("init -q -b main up");
    r.write("up/README.md", "hello\n");
    r.git("add -A && git -c user.name=t -c user.email=t@example.com commit -qm init", r.root / "up");
    r.git("clone -q up work");
    const fs::path dir = c.setup(r, r.root / "work");
    const auto branch = git::in_process::head_branch(dir.string());
    const auto upstream = git::in_process::head_upstream(dir.string());
    if (c.answered) {
      EXPECT_TRUE(branch.has_value());
      EXPECT_TRUE(upstream.has_value());
    }
    if (branch) {
      EXPECT_EQ(*branch, git_answer(dir, {"rev-parse", "--abbrev-ref", "HEAD"}));
    }
    if (upstream) {
      EXPECT_EQ(*upstream, git_answer(dir, {"rev-parse", "--abbrev-ref", "--symbolic-full-name", "@{u}"}));
    }
    // The card's branch section gives git's answers either way.
    const auto sync = git::sync_conflict_choices(dir);
    const auto named = git_answer(dir, {"rev-parse", "--abbrev-ref", "HEAD"});
    EXPECT_EQ(sync.branch, named && *named != "HEAD" ? named : std::nullopt);
    EXPECT_EQ(sync.upstream, git_answer(dir, {"rev-parse", "--abbrev-ref", "--symbolic-full-name", "@{u}"}));
  }
}

}  // namespace
