#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <thread>

#include "git/git_auth.hpp"
#include "git/linked_cache.hpp"
#include "git/repo.hpp"
#include "git/remote_probe.hpp"
#include "git/store_doctor.hpp"
#include "git/store_snapshot.hpp"
#include "git/sync_choices.hpp"
#include "store_fixture.hpp"

namespace fs = std::filesystem;

namespace {

TEST(RemoteCache, SanitisedNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"git@github.com:team/app.git", "github_com_team_app"},
      {"https://github.com/team/app", "github_com_team_app"},
      {"ssh://git@github.com/team/app", "git_github_com_team_app"},
      {"http://h.example/a\\b", "h_example_a_b"},
  };
  for (auto [url, want] : cases) EXPECT_EQ(git::sanitize_remote_url_for_path(url), want) << url;
}

TEST(RemoteCache, OnlyHttpsAndSshWithoutPasswords) {
  struct Case {
    const char* url;
    std::string want;  // the checked URL, or the error
  };
  const Case cases[] = {
      {"https://github.com/team/app.git", "https://github.com/team/app.git"},
      {"https://bob:s3cret@github.com/team/app.git", "https://github.com/team/app.git"},
      {"ssh://bob:s3cret@host.example/srv/app", "ssh://bob@host.example/srv/app"},
      {"git@github.com:team/app.git", "git@github.com:team/app.git"},
      {"file:///tmp/app", "Linked project remote file:///tmp/app is not an https or ssh URL."},
      {"/tmp/app", "Linked project remote /tmp/app is not an https or ssh URL."},
      {"ext::sh -c touch% /tmp/pwned", "Linked project remote ext::sh -c touch% /tmp/pwned holds white space or control characters."},
      {"ext::sh", "Linked project remote ext::sh is not an https or ssh URL."},
      {"--upload-pack=touch /tmp/x", "Linked project remote --upload-pack=touch /tmp/x is not an https or ssh URL."},
      {"http://github.com/team/app", "Linked project remote http://github.com/team/app is not an https or ssh URL."},
      {"https://bob:pw@/", "Linked project remote https://***@/ names no host."},
      {"ssh://-oProxyCommand=x/a", "Linked project remote ssh://-oProxyCommand=x/a names no host."},
      {"https://.../", "Linked project remote https://.../ gives no usable cache folder name."},
  };
  for (const auto& c : cases) {
    auto got = git::checked_remote_cache_url(c.url);
    EXPECT_EQ(got ? *got : got.error().message, c.want) << c.url;
  }
}

// An ssh command that serves the request from the local file system, so a
// real ssh:// clone can run without a network.
struct LocalSsh {
  explicit LocalSsh(const StoreWorld& w) {
    StoreWorld::write(w.top, "local-ssh.sh", "#!/bin/sh\nfor last; do :; done\nexec sh -c \"$last\"\n");
    fs::permissions(w.top / "local-ssh.sh", fs::perms::owner_all);
    ::setenv("GIT_SSH_COMMAND", (w.top / "local-ssh.sh").c_str(), 1);
  }
  ~LocalSsh() { ::unsetenv("GIT_SSH_COMMAND"); }
};

TEST(RemoteCache, ClonesThenFastForwards) {
  StoreWorld w;
  auto linked = w.clone("linked");
  w.write(linked, "issues.txt", "one\n");
  w.sh("git add issues.txt && git commit -qm one && git push -q origin main", linked);
  auto ws = w.clone("ws", false);
  LocalSsh ssh(w);
  std::string url = "ssh://bob:pw@localhost" + w.remote.string();

  auto offline = git::remote_cache_clone(ws, url);
  ASSERT_FALSE(offline);
  std::string name = git::sanitize_remote_url_for_path("ssh://bob@localhost" + w.remote.string());
  EXPECT_EQ(offline.error().message, "remote cache is not available for " + name);

  auto cloned = git::refresh_remote_cache_clone(ws, url);
  ASSERT_TRUE(cloned) << cloned.error().message;
  EXPECT_EQ(cloned->warning, "");
  const fs::path* dir = &cloned->dir;
  EXPECT_EQ(*dir, ws / ".kavel/cache" / name);
  EXPECT_EQ(w.read(*dir, "issues.txt"), "one\n");
  // The password never reaches the clone's configuration (temporary folder
  // names are random, so look for the whole user:password part).
  EXPECT_EQ(w.line("git remote get-url origin", *dir).find(":pw@"), std::string::npos);

  w.write(linked, "issues.txt", "two\n");
  w.sh("git commit -qam two && git push -q origin main", linked);
  ASSERT_TRUE(git::refresh_remote_cache_clone(ws, url));
  EXPECT_EQ(w.read(*dir, "issues.txt"), "two\n");
  EXPECT_EQ(git::remote_cache_clone(ws, url).value(), *dir);

  // A pull that fails keeps the clone and hands its warning back; nothing is
  // printed by the library.
  w.sh("git -C " + dir->string() + " reset -q --hard HEAD~1 && git -C " + dir->string() +
           " -c user.name=Test -c user.email=test@example.com commit -q --allow-empty -m local", linked);
  testing::internal::CaptureStderr();
  auto diverged = git::refresh_remote_cache_clone(ws, url);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(diverged) << diverged.error().message;
  EXPECT_EQ(diverged->dir, *dir);
  EXPECT_TRUE(diverged->warning.starts_with("git pull warning for " + name + ": ")) << diverged->warning;
}

TEST(GitAuth, GitHubOriginForms) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"git@github.com:team/app.git", "https://github.com/team/app.git"},
      {"ssh://git@github.com/team/app", "https://github.com/team/app.git"},
      {"https://github.com/team/app.git/", "https://github.com/team/app.git"},
      {"http://github.com/team/app?x=1", "https://github.com/team/app.git"},
      {"https://github.com/team/app#frag", "https://github.com/team/app.git"},
      {"https://github.com/team/app/extra", std::nullopt},
      {"https://github.com/team", std::nullopt},
      {"https://gitlab.com/team/app", std::nullopt},
      {"https://github.com/te$am/app", std::nullopt},
  };
  for (const auto& [origin, want] : cases) EXPECT_EQ(git::github_https_origin(origin), want) << origin;
}

TEST(GitAuth, RefusalsAndConfiguration) {
  StoreWorld w;
  EXPECT_EQ(git::enable_git_https_auth(w.top).error().message,
            "not inside a git repository; run from the repo to auth");
  auto a = w.clone("a");
  EXPECT_EQ(git::enable_git_https_auth(a).error().message,
            "origin is not a GitHub remote Kavel can convert to HTTPS: " + w.remote.string());
  w.sh("git remote set-url origin git@github.com:team/app.git", a);
  EXPECT_EQ(git::enable_git_https_auth(a, (w.top / "no-gh").string()).error().message,
            "GitHub CLI `gh` is required for device-flow auth: No such file or directory");

  // The GitHub program cannot sign in here; a stand-in that reports an
  // existing login and a successful helper set-up lets the configuration
  // steps run for real.
  w.write(w.top, "gh", "#!/bin/sh\nexit 0\n");
  fs::permissions(w.top / "gh", fs::perms::owner_all);
  auto setup = git::enable_git_https_auth(a / "sub", (w.top / "gh").string());
  ASSERT_TRUE(setup) << setup.error().message;
  EXPECT_FALSE(setup->login_ran);
  EXPECT_EQ(setup->https_origin, "https://github.com/team/app.git");
  EXPECT_EQ(w.line("git config --local --get remote.origin.url", a), "https://github.com/team/app.git");
  EXPECT_EQ(w.line("git config --local --get credential.https://github.com.helper", a), "!gh auth git-credential");
  EXPECT_EQ(w.line("git config --local --get kavel.githubHttpsAuth", a), "true");
  git::GitCommand c = git::git_command();
  git::apply_git_auth_env(a.string(), c);
  EXPECT_EQ(c.env.back(), (std::pair<std::string, std::optional<std::string>>{"SSH_AUTH_SOCK", std::nullopt}));
}

TEST(StoreDoctor, ZeroByteRegressions) {
  StoreWorld w;
  auto a = w.clone("a", false);
  EXPECT_EQ(git::check_zero_byte_regression(a).value(), std::vector<git::ZeroByteRegression>{});
  w.write(a, ".kavel/records/b/two.rec", "22");
  w.write(a, ".kavel/records/a/one.rec", "1");
  w.write(a, ".kavel/records/a/empty.rec", "");
  ASSERT_TRUE(git::doctor_snapshot_store(a, std::string(git::kDoctorSnapshotMessage)));
  std::string tip = w.ref(a, "refs/kavel/store");
  w.write(a, ".kavel/records/b/two.rec", "");
  w.write(a, ".kavel/records/a/one.rec", "");
  w.write(a, ".kavel/records/a/new.rec", "");
  w.write(a, ".kavel/records/a/notes.toml", "");
  auto findings = git::check_zero_byte_regression(a);
  ASSERT_TRUE(findings) << findings.error().message;
  ASSERT_EQ(findings->size(), 2u);
  EXPECT_EQ((*findings)[0].path, ".kavel/records/a/one.rec");
  EXPECT_EQ((*findings)[1].predecessor_size, 2u);
  auto refused = git::doctor_snapshot_store(a, std::string(git::kDoctorSnapshotMessage));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "DOCTOR_ZERO_BYTE_REGRESSION: refusing to snapshot zero-byte record(s) over non-empty refs/kavel/store "
            "predecessors: " +
                git::to_string((*findings)[0]) + ", " + git::to_string((*findings)[1]));
  EXPECT_EQ(git::to_string((*findings)[0]), ".kavel/records/a/one.rec (predecessor 1 bytes, blob " +
                                                (*findings)[0].blob + ", commit " + tip + ")");
  EXPECT_EQ(w.ref(a, "refs/kavel/store"), tip);
  EXPECT_EQ(git::read_store_ref_for_doctor(a).value(), git::StoreDrift::Ahead);
  EXPECT_EQ(git::read_store_ref_for_doctor(w.top).value(), git::StoreDrift::NoRef);
}

TEST(IssueFileCommit, CommitsOnlyTheStoreAndPushes) {
  StoreWorld w;
  auto linked = w.clone("linked");
  w.sh("git rm -q --cached .gitignore && rm .gitignore && git commit -qm 'track store' && git push -q origin main",
       linked);
  w.write(linked, "src/main.c", "int main;\n");
  w.sh("git add src/main.c && git commit -qm code && git push -q -u origin main", linked);
  w.write(linked, "src/main.c", "int main(void);\n");  // the user's own work in progress
  w.write(linked, ".kavel/issues/ISS-1.toml", "title = \"x\"\n");
  auto saved = git::commit_and_push_issue_files(linked / ".kavel");
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_EQ(w.line("git log -1 --format=%s --name-only main", w.remote), "Update issues via kavel\n\n.kavel/issues/ISS-1.toml");
  EXPECT_EQ(w.line("git status --porcelain", linked), " M src/main.c");

  // Nothing new: success, no commit, no push.
  std::string head = w.ref(linked, "HEAD");
  ASSERT_TRUE(git::commit_and_push_issue_files(linked));
  EXPECT_EQ(w.ref(linked, "HEAD"), head);

  // An unreachable remote: the commit stays, the error names the push.
  w.sh("git remote set-url origin " + (w.top / "gone.git").string(), linked);
  w.write(linked, ".kavel/issues/ISS-2.toml", "title = \"y\"\n");
  auto failed = git::commit_and_push_issue_files(linked);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message.rfind("git push failed: ", 0), 0u) << failed.error().message;
  EXPECT_NE(w.ref(linked, "HEAD"), head);
  EXPECT_EQ(git::commit_and_push_issue_files(w.top).error().message, "No .git directory found above workspace path");
}

// With kavel's own ignore rules in place (.kavel/ and its machine-local
// files): the store's records are committed, the machine-local files are not.
TEST(IssueFileCommit, StagesTheStoreDespiteItsIgnoreRules) {
  StoreWorld w;
  auto linked = w.clone("linked");
  w.write(linked, ".gitignore", ".kavel/\n**/.kavel/*.local.toml\n**/.kavel/cache/\n**/.kavel/worktrees/\n");
  w.sh("git add .gitignore && git commit -qm rules && git push -q -u origin main", linked);
  w.write(linked, ".kavel/records/issues/ISS-1.rec", "x");
  w.write(linked, ".kavel/store.meta", "m");
  w.write(linked, ".kavel/cache/store-base", "c");
  w.write(linked, ".kavel/current-person.local.toml", "p");
  auto saved = git::commit_and_push_issue_files(linked);
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_EQ(w.line("git log -1 --format=%s --name-only main", w.remote),
            "Update issues via kavel\n\n.kavel/records/issues/ISS-1.rec\n.kavel/store.meta");
  // A removed record is committed as removed.
  std::filesystem::remove(linked / ".kavel/records/issues/ISS-1.rec");
  ASSERT_TRUE(git::commit_and_push_issue_files(linked));
  EXPECT_EQ(w.line("git ls-tree -r --name-only main", w.remote), ".gitignore\n.kavel/store.meta");
}

}  // namespace

namespace {

TEST(SyncChoices, ActionsByBranchState) {
  StoreWorld w;
  auto a = w.clone("a");
  w.sh("git push -q -u origin main", a);
  auto other = w.clone("other");
  auto advance = [&](int n) {
    for (int i = 0; i < n; ++i) {
      StoreWorld::write(other, "shared.txt", std::to_string(i) + w.line("git rev-parse HEAD", other));
      w.sh("git add shared.txt && git commit -qm shared && git push -q origin main", other);
    }
    w.sh("git fetch -q origin", a);
  };
  struct Step {
    std::string name;
    std::function<void()> setup;
    std::string action;
    std::optional<std::uint32_t> ahead, behind;
    std::optional<std::string> recommended;
  };
  std::vector<Step> steps = {
      {"in step", [] {}, "none", 0u, 0u, std::nullopt},
      {"only store files changed", [&] { StoreWorld::write(a, ".kavel/store.meta", "x"); }, "none", 0u, 0u, std::nullopt},
      {"behind by 3, clean", [&] { advance(3); }, "fast_forward", 0u, 3u, std::nullopt},
      {"behind and dirty", [&] { StoreWorld::write(a, "notes.txt", "mine"); }, "ask_human", 0u, 3u,
       "stash_pull_reapply"},
      {"diverged and dirty",
       [&] {
         StoreWorld::write(a, "mine.txt", "m");
         w.sh("git add mine.txt && git commit -qm mine", a);
       },
       "ask_human", 1u, 3u, "leave_as_is"},
  };
  for (const auto& s : steps) {
    s.setup();
    auto got = git::sync_conflict_choices(a);
    EXPECT_EQ(got.agent_action, s.action) << s.name;
    EXPECT_EQ(got.ahead_by, s.ahead) << s.name;
    EXPECT_EQ(got.behind_by, s.behind) << s.name;
    EXPECT_EQ(got.branch, "main") << s.name;
    EXPECT_EQ(got.upstream, "origin/main") << s.name;
    EXPECT_EQ(got.decision ? std::optional(got.decision->recommended) : std::nullopt, s.recommended) << s.name;
  }
  auto diverged = git::sync_conflict_choices(a);
  EXPECT_TRUE(diverged.diverged);
  ASSERT_EQ(diverged.decision->options.size(), 2u);
  EXPECT_EQ(diverged.decision->options[0].git_steps,
            (std::vector<std::string>{"git stash push -u", "git merge @{u}", "git stash pop"}));
  EXPECT_TRUE(diverged.decision->options[1].git_steps.empty());

  auto none = git::sync_conflict_choices(std::nullopt);
  EXPECT_EQ(none.agent_action, "none");
  EXPECT_TRUE(none.clean);
  w.sh("git checkout -q --detach", a);
  EXPECT_FALSE(git::sync_conflict_choices(a).branch);
}

}  // namespace

namespace {

TEST(RemoteProbe, SshRemotesAndFileAtRevision) {
  const std::pair<const char*, bool> cases[] = {
      {"ssh://host/repo", true},     {"git@github.com:team/app.git", true}, {"host:repo", true},
      {"1:path", true},              {"https://host/repo", false},          {"file:///tmp/r", false},
      {"SSH://host/repo", false},    {"C:\\repo", false},                   {"c:/repo", false},
      {"./a:b", false},              {"/abs/a:b", false},                   {":repo", false},
      {"host:", false},              {"plain", false},
  };
  for (auto [url, ssh] : cases) EXPECT_EQ(git::remote_url_uses_ssh(url), ssh) << url;

  StoreWorld w;
  auto a = w.clone("a");
  EXPECT_EQ(git::git_show_file(a, "HEAD", ".gitignore"), ".kavel/\n");
  EXPECT_FALSE(git::git_show_file(a, "HEAD", "missing"));
  EXPECT_EQ(git::remote_push_url_for_hub(a), w.remote.string());
  EXPECT_FALSE(git::any_known_project_uses_ssh_remote({a}));
  auto solo = w.clone("solo", false);
  EXPECT_FALSE(git::remote_push_url_for_hub(solo));
  w.sh("git remote set-url --push origin git@github.com:team/app.git", a);
  EXPECT_TRUE(git::any_known_project_uses_ssh_remote({solo, a}));
  EXPECT_FALSE(git::any_known_project_uses_ssh_remote({}));
}

// Writing the ref back into the working store replaces each file in one
// rename: a reader that opens a record meanwhile finds it, whole, in its
// old or its new form; a record the two commits hold alike keeps its file.
TEST(Materialise, AReaderNeverSeesARecordMissingOrHalfWritten) {
  StoreWorld w;
  const fs::path a = w.clone("a", false);
  const std::string record = ".kavel/records/issues/ISS-1.rec";
  const std::string older(1 << 20, 'a'), newer(1 << 20, 'b');
  w.write(a, ".kavel/store.meta", "meta");
  w.write(a, ".kavel/records/issues/ISS-2.rec", "unchanged");
  w.write(a, record, older);
  ASSERT_TRUE(git::snapshot_store_to_ref_default(a, "older"));
  const std::string first = w.ref(a, "refs/kavel/store");
  w.write(a, record, newer);
  ASSERT_TRUE(git::snapshot_store_to_ref_default(a, "newer"));
  const std::string second = w.ref(a, "refs/kavel/store");
  struct stat unchanged{};
  ASSERT_EQ(::stat((a / ".kavel/records/issues/ISS-2.rec").c_str(), &unchanged), 0);

  std::atomic<bool> done{false};
  std::atomic<int> missing{0}, torn{0}, reads{0};
  std::thread reader([&] {
    std::string bytes(older.size() + 1, '\0');
    while (!done) {
      const int fd = ::open((a / record).c_str(), O_RDONLY);
      if (fd < 0) {
        if (errno == ENOENT) ++missing;
        continue;
      }
      std::size_t got = 0;
      for (ssize_t n; (n = ::read(fd, bytes.data() + got, bytes.size() - got)) > 0;) got += static_cast<std::size_t>(n);
      ::close(fd);
      const std::string_view seen(bytes.data(), got);
      if (seen != older && seen != newer) ++torn;
      ++reads;
    }
  });
  for (int round = 0; round < 40; ++round) {
    w.sh("git update-ref refs/kavel/store " + (round % 2 == 0 ? first : second), a);
    ASSERT_TRUE(git::materialize_store_ref(a));
  }
  done = true;
  reader.join();
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(missing.load(), 0);
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(w.read(a, record), newer);
  struct stat after{};
  ASSERT_EQ(::stat((a / ".kavel/records/issues/ISS-2.rec").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, unchanged.st_ino);
  EXPECT_FALSE(fs::exists(a / ".kavel/cache" / ("materialising-" + std::to_string(::getpid()))));
}

}  // namespace
