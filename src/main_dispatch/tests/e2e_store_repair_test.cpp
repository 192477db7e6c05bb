// The built program over a store left as crashes, hand edits and other
// processes leave it: a write killed among its files, a ref lock a killed
// commit left, a shard renamed by hand, a lock another process holds, a
// record too large to read back. Nothing is lost, nothing is reported done
// that was not, and the doctor names and heals what it finds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "kavel_fixture.hpp"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kScope =
    "**Concrete change:** a\n**Main surface:** b\n**Proof of done:** c\n**Out of scope:** d\n";

// A repository with a store and the issues ISS-01, ISS-02 and ISS-03 in the
// plan "alpha".
struct StoreRepo : KavelRepo {
  StoreRepo() {
    EXPECT_EQ(kavel({"init"}).code, 0);
    write("scope.md", std::string(kScope));
    for (const char* title : {"First", "Second", "Third"}) {
      auto run = file(title, title == std::string("First") ? "new:\"alpha\"" : "alpha");
      EXPECT_EQ(run.code, 0) << run.err;
    }
  }
  KavelRun file(const std::string& title, const std::string& plan = "alpha") const {
    return kavel({"new", title, "--plan", plan, "--decisions", "none", "--depends-on", "none", "--description-file",
                  "scope.md", "--labels", "feat,mid"});
  }
  fs::path shard(const std::string& name) const { return root / ".kavel" / "records" / "issues" / (name + ".rec"); }
  // The ids `kavel list` shows under ACTIVE.
  std::vector<std::string> active() const {
    std::vector<std::string> ids;
    std::istringstream lines(kavel({"list"}).out);
    bool in_active = false;
    for (std::string line; std::getline(lines, line);) {
      if (line == "ACTIVE") {
        in_active = true;
      } else if (!line.starts_with("  [")) {
        in_active = false;
      } else if (in_active) {
        ids.push_back(line.substr(3, line.find(']') - 3));
      }
    }
    return ids;
  }
  // The issue `kavel status` names as the current focus.
  std::string focus() const {
    const std::string status = kavel({"status"}).out;
    const std::string head = "Current Focus\n  issue: ";
    const auto at = status.find(head);
    if (at == std::string::npos) return "";
    const auto from = at + head.size();
    return status.substr(from, status.find('\n', from) - from);
  }
};

bool contains(const std::string& text, std::string_view needle) { return text.find(needle) != std::string::npos; }

}  // namespace

TEST(MissingStore, AtTheRepositoryRootTheHintIsPlainInit) {
  KavelRepo repo;
  repo.write(".mcp.json", R"({"mcpServers": {"kavel": {}}})");
  repo.write("AGENTS.md", "Use kavel for issues.\n");
  auto run = repo.kavel({"list"});
  EXPECT_EQ(run.code, 1);
  EXPECT_TRUE(contains(run.err, "Run `kavel init`.")) << run.err;
  EXPECT_FALSE(contains(run.err, "mkdir")) << run.err;
}

TEST(Display, PlanCommandsShowStoredTitlesEscaped) {
  StoreRepo repo;
  // A title as a remote may carry it: a window-title escape, a clipboard
  // write and a cursor move.
  ASSERT_EQ(repo.file("t\x1b]0;owned\x07 \x1b]52;c;aGk=\x07 \x1b[2J").code, 0);
  for (const std::vector<std::string>& command : {std::vector<std::string>{"plan", "show"},
                                                  std::vector<std::string>{"plan", "next"}}) {
    auto run = repo.kavel(command);
    ASSERT_EQ(run.code, 0) << command[1] << ": " << run.err;
    EXPECT_EQ(run.out.find('\x1b'), std::string::npos) << command[1] << ": " << run.out;
    EXPECT_EQ(run.out.find('\x07'), std::string::npos) << command[1] << ": " << run.out;
  }
  EXPECT_TRUE(contains(repo.kavel({"plan", "show"}).out, "\\u{1b}]0;owned")) << repo.kavel({"plan", "show"}).out;
}

TEST(Locks, AWriteBlockedByAnotherProcessWaitsOneBoundThenFails) {
  StoreRepo repo;
  // Another process holds the store for longer than one bound (60 s) but
  // less than two: a write that waited twice would get through.
  const fs::path lock = repo.root / ".kavel" / "snapshot.lock";
  const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  std::thread holder([fd] {
    std::this_thread::sleep_for(std::chrono::seconds(75));
    ::close(fd);
  });
  auto run = repo.kavel({"comment", "add", "ISS-01", "blocked"}, std::nullopt, {}, std::chrono::seconds(150));
  holder.join();
  EXPECT_EQ(run.code, 1) << run.out;
  EXPECT_TRUE(contains(run.err, "Could not acquire write lock")) << run.err;
  EXPECT_FALSE(contains(repo.kavel({"comment", "list", "ISS-01"}).out, "blocked"));
}

TEST(RefLock, ALockAKilledCommitLeftIsTakenOverOrRemovedByTheDoctor) {
  // A commit killed while it holds the ref's lock leaves it fresh: the next
  // write takes it over at once. One an unknown program left is taken once
  // it is older than any live writer holds one.
  for (const bool killed_commit : {true, false})
    for (const bool by_doctor : {false, true}) {
      StoreRepo repo;
      const fs::path lock = repo.root / ".git" / "refs" / "kavel" / "store.lock";
      const std::string tip = repo.git("rev-parse refs/kavel/store");
      if (killed_commit) {
        auto killed = repo.kavel({"comment", "add", "ISS-01", "killed"}, std::nullopt,
                                 {{"KAVEL_DEBUG_KILL_IN_REF_MOVE", "1"}});
        ASSERT_EQ(killed.code, -1) << "the commit was not stopped: " << killed.out << killed.err;
        ASSERT_TRUE(fs::exists(lock));
      } else {
        repo.write(".git/refs/kavel/store.lock", tip);
        const struct utimbuf old{std::time(nullptr) - 60, std::time(nullptr) - 60};
        ASSERT_EQ(::utime(lock.c_str(), &old), 0);
      }
      const std::string what = std::string(killed_commit ? "killed commit" : "old lock") +
                               (by_doctor ? ", by the doctor" : ", by the next write");
      auto doctor = repo.kavel({"doctor"});
      EXPECT_EQ(doctor.code, 1) << what;
      EXPECT_TRUE(contains(doctor.out, "stale lock: " + lock.string())) << what << ": " << doctor.out;
      if (by_doctor) {
        auto fixed = repo.kavel({"doctor", "--fix"});
        EXPECT_EQ(fixed.code, 0) << what << ": " << fixed.out << fixed.err;
        EXPECT_TRUE(contains(fixed.out, "removed stale lock " + lock.string())) << what << ": " << fixed.out;
        EXPECT_FALSE(fs::exists(lock)) << what;
      }
      auto edit = repo.kavel({"edit", "ISS-01", "--title", "Renamed"});
      EXPECT_EQ(edit.code, 0) << what << ": " << edit.err;
      EXPECT_NE(repo.git("rev-parse refs/kavel/store"), tip) << what;
      EXPECT_FALSE(fs::exists(lock)) << what;
      EXPECT_EQ(repo.kavel({"doctor"}).code, 0) << what << ": " << repo.kavel({"doctor"}).out;
      // What the killed command had written went into the next commit.
      if (killed_commit) {
        EXPECT_TRUE(contains(repo.kavel({"comment", "list", "ISS-01"}).out, "killed")) << what;
      }
    }
}

TEST(InterruptedWrite, ASetActiveKilledAmongItsFilesIsFinishedWholeByTheNextCommand) {
  // set ISS-02 active writes ISS-01 (set back), ISS-02 and store.meta (the
  // focus) in one write: killed after each of the first two.
  for (const char* renames : {"1", "2"}) {
    StoreRepo repo;
    ASSERT_EQ(repo.kavel({"set", "ISS-01", "active"}).code, 0);
    auto killed = repo.kavel({"set", "ISS-02", "active"}, std::nullopt, {{"KAVEL_DEBUG_KILL_AFTER_RENAMES", renames}});
    ASSERT_EQ(killed.code, -1) << renames << ": the write was not stopped: " << killed.out;
    // Lint tells of the interrupted write rather than passing.
    auto lint = repo.kavel({"lint"});
    EXPECT_TRUE(contains(lint.out, "interrupted")) << renames << ": " << lint.out;
    auto doctor = repo.kavel({"doctor"});
    EXPECT_TRUE(contains(doctor.out, "interrupted write")) << renames << ": " << doctor.out;
    // The next command finishes the write before it reads or commits.
    ASSERT_EQ(repo.kavel({"comment", "add", "ISS-03", "after"}).code, 0);
    EXPECT_EQ(repo.active(), std::vector<std::string>{"ISS-02"}) << renames << ": " << repo.kavel({"list"}).out;
    EXPECT_EQ(repo.focus(), "ISS-02") << renames;
    EXPECT_EQ(repo.kavel({"lint"}).out, "Lint passed: no issues found.\n") << renames;
    EXPECT_EQ(repo.kavel({"doctor"}).code, 0) << renames << ": " << repo.kavel({"doctor"}).out;
    EXPECT_FALSE(contains(repo.git("ls-tree -r --name-only refs/kavel/store"), "tmp")) << renames;
  }
}

TEST(Invariant, TwoActiveIssuesAreReportedByLintAndDoctorAndRepairedByTheDoctor) {
  StoreRepo repo;
  ASSERT_EQ(repo.kavel({"set", "ISS-02", "active"}).code, 0);
  const std::string active_two = repo.read(repo.shard("ISS-02"));
  ASSERT_EQ(repo.kavel({"set", "ISS-01", "active"}).code, 0);
  // A copy of ISS-02's shard from while it was active, put back by hand.
  repo.write(".kavel/records/issues/ISS-02.rec", active_two);
  auto lint = repo.kavel({"lint"});
  EXPECT_TRUE(contains(lint.out, "2 issues are active (ISS-01, ISS-02); at most one may be")) << lint.out;
  auto doctor = repo.kavel({"doctor"});
  EXPECT_EQ(doctor.code, 1);
  EXPECT_TRUE(contains(doctor.out, "broken invariant: 2 issues are active")) << doctor.out;
  auto fixed = repo.kavel({"doctor", "--fix"});
  EXPECT_EQ(fixed.code, 0) << fixed.out << fixed.err;
  EXPECT_TRUE(contains(fixed.out, "kept ISS-01 active and set ISS-02 to backlog")) << fixed.out;
  EXPECT_EQ(repo.active(), std::vector<std::string>{"ISS-01"});
  EXPECT_EQ(repo.kavel({"lint"}).out, "Lint passed: no issues found.\n");
  EXPECT_EQ(repo.kavel({"doctor"}).code, 0) << repo.kavel({"doctor"}).out;
}

TEST(Invariant, AnActiveIssueTheFocusIsNotOnIsReportedByLintAndDoctorAndRepairedByTheDoctor) {
  StoreRepo repo;
  ASSERT_EQ(repo.kavel({"set", "ISS-01", "active"}).code, 0);
  // store.meta cannot be written while its lock file is a dangling link:
  // ISS-02 is made active all the same, and the focus stays on ISS-01.
  const fs::path lock = repo.root / ".kavel" / "store.lock";
  fs::create_symlink(repo.root / "nowhere", lock);
  auto set = repo.kavel({"set", "ISS-02", "active"});
  fs::remove(lock);
  ASSERT_EQ(set.code, 0) << set.err;
  EXPECT_TRUE(contains(set.err, "Warning: set active succeeded but could not set current focus: ")) << set.err;
  ASSERT_EQ(repo.active(), std::vector<std::string>{"ISS-02"});
  ASSERT_EQ(repo.focus(), "ISS-01");
  const std::string fault = "active issue is not the focus (ISS-02 is active, the focus names ISS-01)";
  auto lint = repo.kavel({"lint"});
  EXPECT_TRUE(contains(lint.out, "broken invariant: " + fault)) << lint.out;
  auto doctor = repo.kavel({"doctor"});
  EXPECT_EQ(doctor.code, 1);
  EXPECT_TRUE(contains(doctor.out, "broken invariant: " + fault)) << doctor.out;
  auto fixed = repo.kavel({"doctor", "--fix"});
  EXPECT_EQ(fixed.code, 0) << fixed.out << fixed.err;
  EXPECT_TRUE(contains(fixed.out, "moved the focus to ISS-02, the active issue")) << fixed.out;
  EXPECT_EQ(repo.focus(), "ISS-02");
  EXPECT_EQ(repo.kavel({"lint"}).out, "Lint passed: no issues found.\n");
  EXPECT_EQ(repo.kavel({"doctor"}).code, 0) << repo.kavel({"doctor"}).out;
}

TEST(MisnamedShard, IsNeverChangedOrDeletedWhereItIsNotAndTheDoctorRenamesIt) {
  StoreRepo repo;
  fs::rename(repo.shard("ISS-02"), repo.shard("ZZZ"));
  const std::string misnamed = ".kavel/records/issues/ZZZ.rec";
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"edit", "ISS-02", "--title", "Changed"}, std::vector<std::string>{"decline", "ISS-02", "--reason", "no"},
        std::vector<std::string>{"delete", "ISS-02", "--force"}}) {
    auto run = repo.kavel(command);
    EXPECT_EQ(run.code, 1) << command[0] << ": " << run.out;
    EXPECT_TRUE(contains(run.err, "is stored in " + misnamed)) << command[0] << ": " << run.err;
    EXPECT_FALSE(contains(run.out, "Deleted")) << command[0] << ": " << run.out;
  }
  EXPECT_TRUE(contains(repo.kavel({"show", "ISS-02"}).out, "Second"));
  auto doctor = repo.kavel({"doctor"});
  EXPECT_EQ(doctor.code, 1);
  EXPECT_TRUE(contains(doctor.out, "misnamed shard: .kavel/records/issues/ZZZ.rec holds ISS-02")) << doctor.out;
  auto fixed = repo.kavel({"doctor", "--fix"});
  EXPECT_EQ(fixed.code, 0) << fixed.out << fixed.err;
  EXPECT_TRUE(fs::exists(repo.shard("ISS-02")));
  ASSERT_EQ(repo.kavel({"delete", "ISS-02", "--force"}).code, 0);
  EXPECT_FALSE(contains(repo.kavel({"list"}).out, "ISS-02"));
  EXPECT_FALSE(fs::exists(repo.shard("ISS-02")));
}

TEST(InputLimits, ACommentPastItsLimitAndAMultiLineTitleAreRefusedWithOneSentence) {
  StoreRepo repo;
  auto comment = repo.kavel({"comment", "add", "ISS-01", std::string(20001, 'x')});
  EXPECT_EQ(comment.code, 1);
  EXPECT_TRUE(contains(comment.err, "comment is 20001 chars; limit is 20000 (over by 1)")) << comment.err;
  EXPECT_EQ(repo.kavel({"comment", "add", "ISS-01", std::string(20000, 'x')}).code, 0);
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"new", "two\nlines", "--plan", "alpha", "--decisions", "none", "--depends-on", "none",
                                 "--description-file", "scope.md", "--labels", "feat,mid"},
        std::vector<std::string>{"edit", "ISS-01", "--title", "two\r\nlines"}}) {
    auto run = repo.kavel(command);
    EXPECT_EQ(run.code, 1) << command[0];
    EXPECT_TRUE(contains(run.err, "Issue title must be a single line")) << command[0] << ": " << run.err;
  }
  EXPECT_FALSE(contains(repo.kavel({"list"}).out, "two"));
}

TEST(DoctorFix, UntrackingTheStorePushesTheMainBranchItMovedWithTheStore) {
  StoreRepo repo;
  const fs::path remote = repo.base / "remote.git";
  repo.git("init -q --bare " + remote.string());
  repo.git("remote add origin " + remote.string());
  // The store as an older version kept it: in the tree of main, on origin.
  repo.git("add -f .kavel/store.meta .kavel/records");
  repo.git("commit -qm 'in-tree store'");
  repo.git("push -q origin main");
  auto doctor = repo.kavel({"doctor"});
  EXPECT_TRUE(contains(doctor.out, "legacy in-tree store")) << doctor.out;
  auto fixed = repo.kavel({"doctor", "--fix"});
  EXPECT_EQ(fixed.code, 0) << fixed.out << fixed.err;
  EXPECT_TRUE(contains(fixed.out, "legacy .kavel path(s) (working files preserved)")) << fixed.out;
  EXPECT_TRUE(contains(fixed.out, "store already on refs/kavel/store: nothing to re-snapshot")) << fixed.out;
  // Origin's main is the branch the untrack moved, without the store.
  const std::string on_origin = repo.git("--git-dir=" + remote.string() + " rev-parse main");
  EXPECT_EQ(on_origin, repo.git("rev-parse main"));
  EXPECT_FALSE(contains(repo.git("--git-dir=" + remote.string() + " ls-tree -r --name-only main"), ".kavel/"));
  EXPECT_EQ(repo.git("--git-dir=" + remote.string() + " rev-parse refs/kavel/store"),
            repo.git("rev-parse refs/kavel/store"));
  EXPECT_TRUE(fs::exists(repo.shard("ISS-01")));
  EXPECT_EQ(repo.kavel({"doctor"}).code, 0) << repo.kavel({"doctor"}).out;
}

TEST(HostileRemote, TakeRemoteRefusesAStoreThisCloneCouldNotWriteBack) {
  // Origin's store moved on by a push that no snapshot makes: the records
  // folder a symbolic link, a file outside the store, a record that does
  // not decode. Taking it would empty the store here.
  struct Case {
    const char* what;
    std::string change;  // run with the hostile commit's index as GIT_INDEX_FILE
    std::string named;
  } cases[] = {
      {"a symbolic link", "git rm --cached -r -q .kavel/records/issues && "
                          "git update-index --add --cacheinfo 120000,$(printf /tmp | git hash-object -w --stdin),"
                          ".kavel/records/issues",
       "\".kavel/records/issues\": it has mode 120000 (a symbolic link)"},
      {"a path outside the store", "git update-index --add --cacheinfo 100644,$(printf x | git hash-object -w --stdin),"
                                   "escape.txt",
       "\"escape.txt\": it lies outside .kavel/"},
      {"a record that does not decode",
       "git update-index --add --cacheinfo 100644,$(printf 'not a record' | git hash-object -w --stdin),"
       ".kavel/records/issues/ISS-01.rec",
       "\".kavel/records/issues/ISS-01.rec\" cannot be read"},
  };
  for (const auto& c : cases) {
    StoreRepo repo;
    const fs::path remote = repo.base / "remote.git";
    repo.git("init -q --bare " + remote.string());
    repo.git("remote add origin " + remote.string());
    repo.git("push -q origin main");
    repo.git("push -q origin refs/kavel/store:refs/kavel/store");
    const std::string good = repo.git("rev-parse refs/kavel/store");
    ASSERT_EQ(repo.git("--git-dir=" + remote.string() + " rev-parse refs/kavel/store"), good) << c.what;
    const std::string shard = repo.read(repo.shard("ISS-01"));
    // The hostile commit, made on the good one and pushed as a fast-forward.
    const std::string index = (repo.base / "hostile.index").string();
    repo.git("--version >/dev/null && export GIT_INDEX_FILE=" + index + " && git read-tree refs/kavel/store && " +
             c.change + " && git push -q origin $(git commit-tree $(git write-tree) -p refs/kavel/store -m hostile)" +
             ":refs/kavel/store");
    const std::string hostile = repo.git("--git-dir=" + remote.string() + " rev-parse refs/kavel/store");
    ASSERT_NE(hostile, good) << c.what;
    auto taken = repo.kavel({"resolve-store", "take-remote"});
    EXPECT_EQ(taken.code, 1) << c.what << ": " << taken.out;
    EXPECT_TRUE(contains(taken.err, "Refusing to resolve against origin's store " + hostile.substr(0, 12) +
                                        ": it holds " + c.named))
        << c.what << ": " << taken.err;
    // The store here is as it was, and origin was not written over.
    EXPECT_EQ(repo.git("rev-parse refs/kavel/store"), good) << c.what;
    EXPECT_EQ(repo.read(repo.shard("ISS-01")), shard) << c.what;
    for (const char* id : {"ISS-01", "ISS-02", "ISS-03"}) EXPECT_TRUE(fs::exists(repo.shard(id))) << c.what << id;
    EXPECT_EQ(repo.git("--git-dir=" + remote.string() + " rev-parse refs/kavel/store"), hostile) << c.what;
    // A fetch that moves the tracking ref onto it (as a clone set up with
    // origin does) costs no record here either at the next command.
    repo.git("fetch -q origin +refs/kavel/store:refs/kavel/remotes/origin/store");
    auto listed = repo.kavel({"list"});
    EXPECT_EQ(listed.code, 0) << c.what << ": " << listed.err;
    for (const char* id : {"ISS-01", "ISS-02", "ISS-03"}) {
      EXPECT_TRUE(contains(listed.out, id)) << c.what << ": " << listed.out;
      EXPECT_TRUE(fs::exists(repo.shard(id))) << c.what << id;
    }
    EXPECT_EQ(repo.read(repo.shard("ISS-01")), shard) << c.what;
    // A link standing where the records are, or a record of ours replaced
    // by one that does not read, is not taken at all, and the command says
    // why.
    const std::string_view what = c.what;
    if (what == "a symbolic link") {
      EXPECT_TRUE(contains(listed.err, "Warning: origin's store " + hostile.substr(0, 12) +
                                           " is not taken: it holds \".kavel/records/issues\" where this store "
                                           "holds \".kavel/records/issues/ISS-01.rec\""))
          << listed.err;
    }
    if (what == "a record that does not decode") {
      EXPECT_TRUE(contains(listed.err, "Warning: origin's store " + hostile.substr(0, 12) +
                                           " is not taken: it holds \".kavel/records/issues/ISS-01.rec\", which "
                                           "cannot be read"))
          << listed.err;
    }
    if (what != "a path outside the store") {
      EXPECT_EQ(repo.git("rev-parse refs/kavel/store"), good) << c.what;
      // The doctor publishes the good store over the refused one, which
      // origin keeps under a backup ref, and the warning ends.
      auto fixed = repo.kavel({"doctor", "--fix"});
      EXPECT_EQ(fixed.code, 0) << c.what << ": " << fixed.out << fixed.err;
      EXPECT_TRUE(contains(fixed.out, "published the last good store commit " + good.substr(0, 12) +
                                          " over origin's refused " + hostile.substr(0, 12)))
          << c.what << ": " << fixed.out;
      const std::string origin = "--git-dir=" + remote.string() + " rev-parse ";
      EXPECT_EQ(repo.git(origin + "refs/kavel/store"), good) << c.what;
      EXPECT_EQ(repo.git(origin + "refs/kavel/refused/" + hostile.substr(0, 12)), hostile) << c.what;
      auto after = repo.kavel({"list"});
      EXPECT_EQ(after.code, 0) << c.what << ": " << after.err;
      EXPECT_FALSE(contains(after.err, "is not taken")) << c.what << ": " << after.err;
      EXPECT_TRUE(contains(after.out, "ISS-01")) << c.what << ": " << after.out;
    }
  }
}

TEST(InputFiles, ACharterFileThatCannotBeReadOrIsNotUtf8IsNamed) {
  StoreRepo repo;
  repo.write("purpose.txt", "caf\xe9\n");
  auto run = repo.kavel({"charter", "set", "--purpose-file", "purpose.txt"});
  EXPECT_EQ(run.code, 1);
  EXPECT_TRUE(contains(run.err, "purpose.txt is not valid UTF-8")) << run.err;
  EXPECT_FALSE(contains(run.err, "store.meta")) << run.err;
  // A file that cannot be opened is named with the system's reason.
  auto missing = repo.kavel({"charter", "set", "--audience-file", "missing.txt", "--purpose", "p"});
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.err, "Error: Failed to read --audience-file missing.txt: No such file or directory\n");
}

TEST(MigrateStores, AProjectListedUnderTwoSpellingsIsMigratedOnce) {
  StoreRepo repo;
  fs::create_directories(repo.data);
  fs::create_symlink(repo.root, repo.base / "alias");
  repo.write("../data/projects.toml", "[[projects]]\npath = \"" + repo.root.string() + "\"\nname = \"repo\"\n" +
                                          "last_opened = 2\n\n[[projects]]\npath = \"" + (repo.base / "alias").string() +
                                          "/\"\nname = \"alias\"\nlast_opened = 1\n");
  auto preview = repo.kavel({"migrate-stores", "--all"});
  EXPECT_TRUE(contains(preview.out, "1 project(s) would be converted")) << preview.out;
  auto run = repo.kavel({"migrate-stores", "--all", "--yes"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_TRUE(contains(run.out, "migrate-stores: 1 migrated, 0 already v3, 0 failed.")) << run.out;
}
