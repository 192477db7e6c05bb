// Two clones of one repository that share a bare remote and write their
// issue stores at the same time, through the built program: changes to
// different records come together, same-record conflicts are named and
// settled by `resolve-store`, and nothing acknowledged is lost.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kavel_fixture.hpp"
#include "platform/command.hpp"
#include "testkit/testkit.hpp"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kConflictAdvice =
    "same-record store conflicts between this clone and origin on .kavel/records/issues/ISS-01.rec; see them with "
    "`kavel resolve-store` and settle them with `kavel resolve-store keep-mine`, `take-remote` or `newest`";

struct Clones {
  testkit::TempDir folder{"kavel-e2e-sync"};
  fs::path base = folder.path(), remote = base / "remote.git", a = base / "a", b = base / "b";

  // Without `store_refspec`, clone A is as `kavel init` leaves it: a plain
  // `git fetch` there does not bring origin's store.
  explicit Clones(bool store_refspec = true) {
    sh(base, "git init -q --bare remote.git && git --git-dir=remote.git symbolic-ref HEAD refs/heads/main");
    fs::create_directories(a);
    sh(a, "git init -q -b main && echo hi > README.md && git add README.md && git commit -qm init && "
          "git remote add origin ../remote.git && git push -q origin main");
    if (store_refspec) sh(a, "git config --add remote.origin.fetch +refs/kavel/store:refs/kavel/remotes/origin/store");
    std::ofstream(base / "scope.md") << "Concrete change: x\nMain surface: y\nProof of done: z\nOut of scope: w\n";
    fs::create_directories(base / "home");
    EXPECT_EQ(kavel(a, {"init"}).code, 0);
  }

  // Clone B after A has filed its first issues; its first command obtains
  // the store.
  void clone_b() {
    sh(base, "git clone -q remote.git b");
    EXPECT_EQ(kavel(b, {"list"}).code, 0);
  }

  std::string sh(const fs::path& dir, const std::string& command) const {
    platform::CommandSpec spec;
    spec.program = "sh";
    spec.args = {"-c", command};
    spec.cwd = dir;
    spec.env = identity();
    spec.timeout = std::chrono::seconds(60);
    auto run = platform::run_command(spec);
    EXPECT_TRUE(run.succeeded()) << command << ": " << run.err;
    return run.out;
  }

  std::vector<std::pair<std::string, std::optional<std::string>>> identity() const {
    return {{"GIT_AUTHOR_NAME", "t"},          {"GIT_AUTHOR_EMAIL", "t@example.com"},
            {"GIT_COMMITTER_NAME", "t"},       {"GIT_COMMITTER_EMAIL", "t@example.com"},
            {"GIT_CONFIG_GLOBAL", "/dev/null"}, {"GIT_CONFIG_NOSYSTEM", "1"}};
  }

  // Without `commit_identity` the store commit after a change fails (no
  // git identity anywhere), so the change stays in the working store only.
  KavelRun kavel(const fs::path& dir, std::vector<std::string> args, bool commit_identity = true,
                 const std::vector<std::pair<std::string, std::string>>& with = {}) const {
    platform::CommandSpec spec;
    spec.program = KAVEL_BINARY;
    spec.args = std::move(args);
    spec.cwd = dir;
    spec.env = identity();
    for (const auto& [name, value] : with) spec.env.emplace_back(name, value);
    if (!commit_identity) {
      for (auto& [name, value] : spec.env)
        if (name.starts_with("GIT_AUTHOR_") || name.starts_with("GIT_COMMITTER_")) value = std::nullopt;
      spec.env.emplace_back("HOME", (base / "home").string());
    }
    spec.env.emplace_back("KAVEL_DATA_DIR", (base / "data").string());
    spec.env.emplace_back("XDG_CONFIG_HOME", (base / "config").string());
    spec.env.emplace_back("XDG_DATA_HOME", (base / "share").string());
    spec.env.emplace_back("XDG_CACHE_HOME", (base / "cache").string());
    spec.input = std::string();
    spec.timeout = std::chrono::seconds(120);
    auto run = platform::run_command(spec);
    EXPECT_TRUE(run.completed()) << run.spawn_error;
    return {run.exit_code, run.out, run.err};
  }

  KavelRun file(const fs::path& dir, const std::string& title) const {
    return kavel(dir, {"new", title, "--plan", "p", "--decisions", "none", "--depends-on", "none",
                       "--description-file", (base / "scope.md").string()});
  }

  std::string store_tree(const fs::path& dir) const { return sh(dir, "git rev-parse 'refs/kavel/store^{tree}'"); }
  std::string remote_tree() const { return sh(remote, "git rev-parse 'refs/kavel/store^{tree}'"); }

  // Every file of the working store except machine-local ones, by path.
  std::map<std::string, std::string> working_records(const fs::path& dir) const {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(dir / ".kavel")) {
      auto relative = entry.path().lexically_relative(dir / ".kavel").generic_string();
      if (!entry.is_regular_file() || relative.starts_with("cache/") || relative.ends_with(".local.toml")) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::ostringstream bytes;
      bytes << in.rdbuf();
      out[relative] = bytes.str();
    }
    return out;
  }
};

// "[ISS-01] title" lines of `list`, by id.
std::map<std::string, std::string> listed(const KavelRun& run) {
  static const std::regex line(R"(^\s+\[([A-Z]+-[0-9]+)\] (.*)$)");
  std::map<std::string, std::string> out;
  std::istringstream in(run.out);
  for (std::string text; std::getline(in, text);)
    if (std::smatch m; std::regex_match(text, m, line)) out[m[1]] = m[2];
  return out;
}

const std::string kHealthy =
    "doctor: store healthy \xe2\x80\x94 no tracked .kavel paths, no dangling plan refs, nothing unpublished.\n";

// A files "One" and "Two" into the plan "p", then B clones.
void file_two_and_clone(Clones& c) {
  EXPECT_EQ(c.kavel(c.a, {"new", "One", "--plan", "new:\"p\"", "--decisions", "none", "--depends-on", "none",
                          "--description-file", (c.base / "scope.md").string()})
                .code,
            0);
  EXPECT_EQ(c.file(c.a, "Two").code, 0);
  c.clone_b();
}

struct TwoClones : ::testing::Test {
  Clones c;
  void SetUp() override { file_two_and_clone(c); }
};

constexpr std::string_view kUncommitted =
    "Error: the change is saved in the working store but not committed to refs/kavel/store: Committing the store "
    "mutation failed: ";

TEST_F(TwoClones, ChangesToDifferentRecordsAreMergedAndPublishedByTheNextCommand) {
  EXPECT_EQ(c.kavel(c.a, {"edit", "ISS-01", "--title", "One A"}).code, 0);
  // B's push is refused: its command fetches, merges and publishes.
  auto edited = c.kavel(c.b, {"edit", "ISS-02", "--title", "Two B"});
  EXPECT_EQ(edited.code, 0) << edited.err;
  EXPECT_EQ(edited.err, "");
  c.sh(c.b, "git fetch -q");
  auto again = c.kavel(c.b, {"edit", "ISS-02", "--title", "Two B2"});
  EXPECT_EQ(again.code, 0) << again.err;
  EXPECT_EQ(again.err, "");
  EXPECT_EQ(listed(c.kavel(c.b, {"list"})),
            (std::map<std::string, std::string>{{"ISS-01", "One A"}, {"ISS-02", "Two B2"}}));
  EXPECT_EQ(c.kavel(c.b, {"resolve-store"}).out, "No same-record store conflicts to resolve.\n");
  auto doctor = c.kavel(c.b, {"doctor", "--fix"});
  EXPECT_EQ(doctor.code, 0);
  EXPECT_EQ(doctor.out, kHealthy);
  auto status = c.kavel(c.b, {"status"});
  EXPECT_NE(status.out.find("publish store: synced"), std::string::npos) << status.out;
  EXPECT_EQ(status.out.find("AHEAD"), std::string::npos) << status.out;

  c.sh(c.a, "git fetch -q");
  EXPECT_EQ(listed(c.kavel(c.a, {"list"})),
            (std::map<std::string, std::string>{{"ISS-01", "One A"}, {"ISS-02", "Two B2"}}));
  EXPECT_EQ(c.store_tree(c.a), c.remote_tree());
  EXPECT_EQ(c.store_tree(c.b), c.remote_tree());
  EXPECT_EQ(c.kavel(c.a, {"doctor"}).out, kHealthy);
}

TEST_F(TwoClones, SameRecordConflictIsNamedRefusesWritesAndIsResolvedBySide) {
  EXPECT_EQ(c.kavel(c.a, {"edit", "ISS-01", "--title", "One A"}).code, 0);
  auto edited = c.kavel(c.b, {"edit", "ISS-01", "--title", "One B"});
  EXPECT_EQ(edited.code, 0);
  EXPECT_EQ(edited.out, "Edited [ISS-01]\n");
  EXPECT_EQ(edited.err, "Warning: saved here but not published: " + std::string(kConflictAdvice) + ".\n");

  // Nothing further is written until the conflict is settled, and the
  // refused command leaves the working store as it was.
  const auto before = c.working_records(c.b);
  auto refused = c.kavel(c.b, {"edit", "ISS-02", "--title", "Two B"});
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.err, "Error: Refusing store write until it is reconciled with refs/kavel/store: " +
                             std::string(kConflictAdvice) + ".\n");
  EXPECT_EQ(c.working_records(c.b), before);
  auto heal = c.kavel(c.b, {"doctor", "--fix"});
  EXPECT_EQ(heal.code, 1);
  EXPECT_EQ(heal.out.find("heal complete"), std::string::npos) << heal.out;
  EXPECT_EQ(c.working_records(c.b), before);
  // Status and doctor agree that the store is not published.
  auto status = c.kavel(c.b, {"status"});
  EXPECT_NE(status.out.find("  history: Backed up except the latest store changes — History is saved on this "
                            "computer and copied to origin, except 1 store commit(s) not published yet.\n"),
            std::string::npos)
      << status.out;
  EXPECT_NE(status.out.find("publish store: AHEAD by 1 (unpublished)"), std::string::npos) << status.out;
  auto doctor = c.kavel(c.b, {"doctor"});
  EXPECT_EQ(doctor.code, 1);
  EXPECT_NE(doctor.out.find("  unpublished: refs/kavel/store is AHEAD of refs/kavel/remotes/origin/store by 1 "
                            "commit(s)\n"),
            std::string::npos)
      << doctor.out;

  // The preview says what each side would lose: the field both changed.
  auto preview = c.kavel(c.b, {"resolve-store"});
  EXPECT_EQ(preview.code, 0);
  EXPECT_TRUE(preview.out.starts_with("Same-record store conflicts (1):\n  .kavel/records/issues/ISS-01.rec\n"
                                      "    title: mine \"One B\", remote \"One A\"\n\n"))
      << preview.out;
  auto resolved = c.kavel(c.b, {"resolve-store", "take-remote"});
  EXPECT_EQ(resolved.code, 0) << resolved.err;
  EXPECT_TRUE(resolved.out.starts_with(
      "Store reconciled (take-remote): Pushed\n  conflict .kavel/records/issues/ISS-01.rec -> kept remote\n"
      "  backup: refs/kavel/backup/local-"))
      << resolved.out;
  // The working store equals the resolved ref.
  EXPECT_EQ(listed(c.kavel(c.b, {"list"})), (std::map<std::string, std::string>{{"ISS-01", "One A"}, {"ISS-02", "Two"}}));
  EXPECT_EQ(c.kavel(c.b, {"doctor"}).out, kHealthy);
  EXPECT_EQ(c.store_tree(c.b), c.remote_tree());
  EXPECT_EQ(c.kavel(c.b, {"edit", "ISS-02", "--title", "Two B"}).code, 0);
}

TEST_F(TwoClones, OneIdFiledOnTwoClonesKeepsBothAndRenumbersTheLaterOne) {
  EXPECT_EQ(c.file(c.a, "A three").out, "Created [ISS-03] A three\n");
  auto filed = c.file(c.b, "B three");
  EXPECT_EQ(filed.code, 0);
  // Standard output names the id the filing ended with.
  EXPECT_EQ(filed.out, "Created [ISS-04] B three\n");
  EXPECT_NE(filed.err.find("Note: ISS-03 was filed on two clones; the later one, \"B three\" (this clone's), is now "
                           "ISS-04.\n"),
            std::string::npos)
      << filed.err;
  const std::map<std::string, std::string> both{
      {"ISS-01", "One"}, {"ISS-02", "Two"}, {"ISS-03", "A three"}, {"ISS-04", "B three"}};
  EXPECT_EQ(listed(c.kavel(c.b, {"list"})), both);
  c.sh(c.a, "git fetch -q");
  EXPECT_EQ(listed(c.kavel(c.a, {"list"})), both);

  // Through a resolution: a same-record conflict and two filings under
  // one id; the resolution keeps both filings.
  EXPECT_EQ(c.kavel(c.a, {"edit", "ISS-01", "--title", "One A"}).code, 0);
  EXPECT_EQ(c.file(c.a, "A five").code, 0);
  EXPECT_EQ(c.kavel(c.b, {"edit", "ISS-01", "--title", "One B"}).code, 0);
  auto refused = c.file(c.b, "B five");
  EXPECT_EQ(refused.code, 1) << refused.out;
  auto resolved = c.kavel(c.b, {"resolve-store", "keep-mine"});
  EXPECT_EQ(resolved.code, 0) << resolved.err;
  EXPECT_EQ(c.file(c.b, "B five").code, 0);
  auto mine = listed(c.kavel(c.b, {"list"}));
  EXPECT_EQ(mine.at("ISS-01"), "One B");
  std::multiset<std::string> titles;
  for (const auto& [id, title] : mine) titles.insert(title);
  EXPECT_EQ(titles.count("A five"), 1u);
  EXPECT_EQ(titles.count("B five"), 1u);
  EXPECT_EQ(c.store_tree(c.b), c.remote_tree());
}

// The same met by the gate: B's filing could not be published (origin was
// out of reach), and after a plain `git fetch` the next command merges both
// filings and says which one moved.
TEST_F(TwoClones, OneIdMetAfterAPlainFetchIsRenumberedByTheNextCommandWithANote) {
  EXPECT_EQ(c.file(c.a, "A three").out, "Created [ISS-03] A three\n");
  const fs::path away = c.base / "away.git";
  fs::rename(c.remote, away);
  auto filed = c.file(c.b, "B three");
  fs::rename(away, c.remote);
  EXPECT_EQ(filed.code, 0) << filed.err;
  EXPECT_EQ(filed.out, "Created [ISS-03] B three\n");
  EXPECT_NE(filed.err.find("Note: store change saved, publish deferred: "), std::string::npos) << filed.err;
  c.sh(c.b, "git fetch -q");
  auto listed_b = c.kavel(c.b, {"list"});
  EXPECT_EQ(listed_b.code, 0) << listed_b.err;
  EXPECT_EQ(listed_b.err,
            "Note: ISS-03 was filed on two clones; the later one, \"B three\" (this clone's), is now ISS-04.\n");
  const std::map<std::string, std::string> both{
      {"ISS-01", "One"}, {"ISS-02", "Two"}, {"ISS-03", "A three"}, {"ISS-04", "B three"}};
  EXPECT_EQ(listed(listed_b), both);
  // The read published the merge it made.
  EXPECT_EQ(c.store_tree(c.b), c.remote_tree());
  EXPECT_EQ(c.kavel(c.b, {"doctor"}).out, kHealthy);
  // Said once.
  EXPECT_EQ(c.kavel(c.b, {"comment", "add", "ISS-04", "merged"}).err, "");
  c.sh(c.a, "git fetch -q");
  EXPECT_EQ(listed(c.kavel(c.a, {"list"})), both);
  EXPECT_EQ(c.store_tree(c.b), c.remote_tree());
}

// A change whose commit failed stays in the working store, made on a ref
// commit that a later `git fetch` leaves behind. Status and doctor both call
// it unpublished; the next command merges it with what origin holds and
// publishes the merge, though it only reads.
TEST_F(TwoClones, WorkingEditsOnAnOlderRefCommitAreMergedAndPublishedByTheNextCommand) {
  auto uncommitted = c.kavel(c.b, {"edit", "ISS-02", "--title", "Two B"}, false);
  EXPECT_EQ(uncommitted.code, 1);
  EXPECT_EQ(uncommitted.out, "Edited [ISS-02]\n");
  EXPECT_TRUE(uncommitted.err.starts_with(kUncommitted)) << uncommitted.err;
  auto status = c.kavel(c.b, {"status"});
  EXPECT_NE(status.out.find("  history: Backed up except the latest store changes — History is saved on this "
                            "computer and copied to origin, except store changes not yet recorded on "
                            "refs/kavel/store.\n"),
            std::string::npos)
      << status.out;
  EXPECT_NE(status.out.find("  publish store: the store holds changes not yet recorded on refs/kavel/store "
                            "(unpublished; `kavel doctor --fix` records them)"),
            std::string::npos)
      << status.out;
  EXPECT_EQ(status.out.find("publish store: synced"), std::string::npos) << status.out;
  auto doctor = c.kavel(c.b, {"doctor"});
  EXPECT_EQ(doctor.code, 1);
  EXPECT_NE(doctor.out.find("  store drift: working .kavel holds un-snapshotted/diverged content not in "
                            "refs/kavel/store"),
            std::string::npos)
      << doctor.out;

  EXPECT_EQ(c.kavel(c.a, {"edit", "ISS-01", "--title", "One A"}).code, 0);
  c.sh(c.b, "git fetch -q");
  auto read = c.kavel(c.b, {"list"});
  EXPECT_EQ(read.code, 0) << read.err;
  EXPECT_EQ(read.err, "");
  const std::map<std::string, std::string> both{{"ISS-01", "One A"}, {"ISS-02", "Two B"}};
  EXPECT_EQ(listed(read), both);
  EXPECT_EQ(c.store_tree(c.b), c.remote_tree());
  EXPECT_EQ(c.kavel(c.b, {"doctor"}).out, kHealthy);
  c.sh(c.a, "git fetch -q");
  EXPECT_EQ(listed(c.kavel(c.a, {"list"})), both);
}

// Status names the command that records a change left in the working store,
// and that command records and publishes it.
TEST_F(TwoClones, StatusNamesTheCommandThatRecordsWorkingStoreChanges) {
  EXPECT_EQ(c.kavel(c.b, {"edit", "ISS-02", "--title", "Two B"}, false).code, 1);
  const std::string advice = "  publish store: the store holds changes not yet recorded on refs/kavel/store "
                             "(unpublished; `kavel doctor --fix` records them)";
  EXPECT_NE(c.kavel(c.b, {"status"}).out.find(advice), std::string::npos);
  auto fixed = c.kavel(c.b, {"doctor", "--fix"});
  EXPECT_EQ(fixed.code, 0) << fixed.out << fixed.err;
  auto status = c.kavel(c.b, {"status"});
  EXPECT_NE(status.out.find("  publish store: synced"), std::string::npos) << status.out;
  EXPECT_EQ(status.out.find("not yet recorded"), std::string::npos) << status.out;
  EXPECT_EQ(c.store_tree(c.b), c.remote_tree());
  c.sh(c.a, "git fetch -q");
  EXPECT_EQ(listed(c.kavel(c.a, {"list"})), (std::map<std::string, std::string>{{"ISS-01", "One"}, {"ISS-02", "Two B"}}));
}

// The same, when B's uncommitted change is a filing and A files the same id
// meanwhile: both filings stay, the later one (A's) takes the next id.
TEST_F(TwoClones, AnIdFiledInUncommittedWorkingEditsAndOnOriginKeepsBothFilings) {
  std::ofstream(c.base / "b3.toml") << "version = 1\n[[command]]\nop = \"new\"\ntitle = \"B three\"\n"
                                       "labels = \"feat\"\ndescription = \"Concrete change: x\\nMain surface: y\\n"
                                       "Proof of done: z\\nOut of scope: w\"\n";
  auto uncommitted = c.kavel(c.b, {"batch", (c.base / "b3.toml").string()}, false);
  EXPECT_EQ(uncommitted.code, 1);
  EXPECT_TRUE(uncommitted.err.starts_with(kUncommitted)) << uncommitted.err;
  EXPECT_EQ(c.file(c.a, "A three").out, "Created [ISS-03] A three\n");
  c.sh(c.b, "git fetch -q");
  auto read = c.kavel(c.b, {"list"});
  EXPECT_EQ(read.code, 0) << read.err;
  EXPECT_EQ(read.err,
            "Note: ISS-03 was filed on two clones; the later one, \"A three\" (origin's), is now ISS-04.\n");
  const std::map<std::string, std::string> both{
      {"ISS-01", "One"}, {"ISS-02", "Two"}, {"ISS-03", "B three"}, {"ISS-04", "A three"}};
  EXPECT_EQ(listed(read), both);
  EXPECT_EQ(c.store_tree(c.b), c.remote_tree());
  c.sh(c.a, "git fetch -q");
  EXPECT_EQ(listed(c.kavel(c.a, {"list"})), both);
  EXPECT_EQ(c.kavel(c.a, {"doctor"}).out, kHealthy);
}

// An uncommitted edit of the record origin changed too is a same-record
// conflict: writes wait, and a side settles it with both versions backed up.
TEST_F(TwoClones, AConflictOfUncommittedWorkingEditsIsSettledBySideWithBothVersionsBackedUp) {
  EXPECT_EQ(c.kavel(c.b, {"edit", "ISS-01", "--title", "One B"}, false).code, 1);
  EXPECT_EQ(c.kavel(c.a, {"edit", "ISS-01", "--title", "One A"}).code, 0);
  const std::string theirs = c.sh(c.remote, "git rev-parse refs/kavel/store:.kavel/records/issues/ISS-01.rec");
  c.sh(c.b, "git fetch -q");
  const auto before = c.working_records(c.b);
  auto refused = c.kavel(c.b, {"edit", "ISS-02", "--title", "Two B"});
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.err, "Error: Refusing store write until it is reconciled with refs/kavel/store: " +
                             std::string(kConflictAdvice) + ".\n");
  EXPECT_EQ(c.working_records(c.b), before);
  EXPECT_TRUE(c.kavel(c.b, {"resolve-store"})
                  .out.starts_with("Same-record store conflicts (1):\n  .kavel/records/issues/ISS-01.rec\n"
                                   "    title: mine \"One B\", remote \"One A\"\n\n"));

  auto resolved = c.kavel(c.b, {"resolve-store", "keep-mine"});
  EXPECT_EQ(resolved.code, 0) << resolved.err;
  static const std::regex settled(
      "Store reconciled \\(keep-mine\\): Pushed\n"
      "  conflict \\.kavel/records/issues/ISS-01\\.rec -> kept mine\n"
      "  backup: refs/kavel/backup/local-([0-9]+(-[0-9]+)?)\n"
      "  backup: refs/kavel/backup/remote-\\1\n");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(resolved.out, m, settled)) << resolved.out;
  // The version the side dropped is in the remote backup.
  EXPECT_EQ(c.sh(c.b, "git rev-parse refs/kavel/backup/remote-" + m[1].str() + ":.kavel/records/issues/ISS-01.rec"),
            theirs);
  EXPECT_EQ(listed(c.kavel(c.b, {"list"})),
            (std::map<std::string, std::string>{{"ISS-01", "One B"}, {"ISS-02", "Two"}}));
  EXPECT_EQ(c.store_tree(c.b), c.remote_tree());
  EXPECT_EQ(c.kavel(c.b, {"doctor"}).out, kHealthy);
  EXPECT_EQ(c.kavel(c.b, {"edit", "ISS-02", "--title", "Two B"}).code, 0);
}

// Clone A ran `kavel init` itself and has no fetch refspec for the store; B
// was set up by kavel when it first obtained the store. A same-record
// conflict found by A's own sync pass holds A's writes back all the same.
TEST(TwoClonesSetUpByKavel, ASameRecordConflictRefusesWritesInTheCloneThatRanInit) {
  Clones c(false);
  file_two_and_clone(c);
  EXPECT_EQ(c.kavel(c.b, {"edit", "ISS-01", "--title", "One B"}).code, 0);
  auto edited = c.kavel(c.a, {"edit", "ISS-01", "--title", "One A"});
  EXPECT_EQ(edited.code, 0);
  EXPECT_EQ(edited.err, "Warning: saved here but not published: " + std::string(kConflictAdvice) + ".\n");
  const auto before = c.working_records(c.a);
  auto refused = c.kavel(c.a, {"edit", "ISS-02", "--title", "Two A"});
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.err, "Error: Refusing store write until it is reconciled with refs/kavel/store: " +
                             std::string(kConflictAdvice) + ".\n");
  EXPECT_EQ(c.working_records(c.a), before);
  auto resolved = c.kavel(c.a, {"resolve-store", "take-remote"});
  EXPECT_EQ(resolved.code, 0) << resolved.err;
  EXPECT_TRUE(resolved.out.starts_with(
      "Store reconciled (take-remote): Pushed\n  conflict .kavel/records/issues/ISS-01.rec -> kept remote\n"))
      << resolved.out;
  EXPECT_EQ(c.kavel(c.a, {"edit", "ISS-02", "--title", "Two A"}).code, 0);
  c.sh(c.b, "git fetch -q");
  EXPECT_EQ(listed(c.kavel(c.b, {"list"})),
            (std::map<std::string, std::string>{{"ISS-01", "One B"}, {"ISS-02", "Two A"}}));
  EXPECT_EQ(c.store_tree(c.a), c.remote_tree());
  EXPECT_EQ(c.store_tree(c.b), c.remote_tree());
}

// The clone that ran `kavel init` sets up the store's fetch refspec with its
// first publish, so a plain `git fetch` there brings what other clones
// published; and `status` asks origin before it calls the store synced.
TEST(TwoClonesSetUpByKavel, TheCloneThatRanInitTakesUpOtherClonesChanges) {
  Clones c(false);
  file_two_and_clone(c);
  EXPECT_EQ(c.sh(c.a, "git config --get-all remote.origin.fetch"),
            "+refs/heads/*:refs/remotes/origin/*\n+refs/kavel/store:refs/kavel/remotes/origin/store\n");
  EXPECT_EQ(c.file(c.b, "B three").out, "Created [ISS-03] B three\n");
  c.sh(c.a, "git fetch -q");
  EXPECT_EQ(listed(c.kavel(c.a, {"list"})).count("ISS-03"), 1u);

  // Without a fetch: status finds origin ahead and brings this clone up to it.
  EXPECT_EQ(c.file(c.b, "B four").out, "Created [ISS-04] B four\n");
  auto status = c.kavel(c.a, {"status"});
  EXPECT_EQ(status.code, 0) << status.err;
  EXPECT_NE(status.out.find("publish store: synced"), std::string::npos) << status.out;
  EXPECT_EQ(listed(c.kavel(c.a, {"list"})).count("ISS-04"), 1u);
  EXPECT_EQ(c.store_tree(c.a), c.remote_tree());

  // Origin out of reach: status does not claim the store is synced.
  const fs::path away = c.base / "away.git";
  fs::rename(c.remote, away);
  auto unreachable = c.kavel(c.a, {"status"});
  fs::rename(away, c.remote);
  EXPECT_EQ(unreachable.out.find("publish store: synced"), std::string::npos) << unreachable.out;
  EXPECT_NE(unreachable.out.find("publish store: not confirmed with origin ("), std::string::npos) << unreachable.out;
}

// Two clones change different fields of one issue: both changes stand on
// both clones and on origin, and nothing waits for a person.
TEST_F(TwoClones, DifferentFieldsOfOneIssueChangedOnTwoClonesBothSurvive) {
  EXPECT_EQ(c.kavel(c.a, {"edit", "ISS-01", "--title", "One A"}).code, 0);
  auto labelled = c.kavel(c.b, {"edit", "ISS-01", "--labels", "mid,urgent"});
  EXPECT_EQ(labelled.code, 0) << labelled.err;
  EXPECT_EQ(labelled.err, "");
  c.sh(c.a, "git fetch -q");
  for (const auto& dir : {c.a, c.b}) {
    auto shown = c.kavel(dir, {"show", "ISS-01"});
    EXPECT_TRUE(shown.out.starts_with("[ISS-01] One A\n")) << shown.out;
    EXPECT_NE(shown.out.find("Labels: mid, urgent\n"), std::string::npos) << shown.out;
  }
  EXPECT_EQ(c.store_tree(c.a), c.remote_tree());
  EXPECT_EQ(c.store_tree(c.b), c.remote_tree());
}

// Five comments on each clone on one issue, all at once: every command
// succeeds, and every comment reaches both clones and origin.
TEST_F(TwoClones, CommentsAddedAtOnceOnBothClonesAllArriveEverywhere) {
  std::vector<std::thread> runs;
  std::mutex guard;
  std::vector<KavelRun> results;
  for (int k = 0; k < 5; ++k)
    for (const auto& [dir, who] : {std::pair{c.a, "A"}, std::pair{c.b, "B"}})
      runs.emplace_back([&, dir, who, k] {
        KavelRun run = c.kavel(dir, {"comment", "add", "ISS-01", std::string("from ") + who + " " + std::to_string(k)});
        std::lock_guard hold(guard);
        results.push_back(std::move(run));
      });
  for (auto& run : runs) run.join();
  for (const auto& run : results) EXPECT_EQ(run.code, 0) << run.out << run.err;
  for (const auto& dir : {c.a, c.b}) EXPECT_EQ(c.kavel(dir, {"status"}).code, 0);
  for (const auto& dir : {c.a, c.b}) {
    const std::string comments = c.kavel(dir, {"comment", "list", "ISS-01"}).out;
    for (int k = 0; k < 5; ++k)
      for (const char* who : {"A", "B"})
        EXPECT_NE(comments.find(std::string("from ") + who + " " + std::to_string(k)), std::string::npos)
            << dir << ": " << comments;
  }
  EXPECT_EQ(c.store_tree(c.a), c.remote_tree());
  EXPECT_EQ(c.store_tree(c.b), c.remote_tree());
}

// Another command of the same clone fetches origin's store while this one
// does, and moves a tracking ref between this fetch's reading it and its
// taking it ("cannot lock ref ... is at X but expected Y"): the fetch is made
// again and the comment is published by its own command. A `git` first on
// the command's PATH plays the other command once, through a hook of the
// real fetch that moves the other tracking ref as soon as the first is taken.
TEST_F(TwoClones, AFetchThatLosesATrackingRefToAnotherCommandOfTheCloneIsMadeAgain) {
  const fs::path bin = c.base / "racing-git", hooks = c.base / "racing-hooks";
  fs::create_directories(bin);
  fs::create_directories(hooks);
  const std::string real_git = c.sh(c.base, "command -v git");
  std::ofstream(hooks / "reference-transaction")
      << "#!/bin/sh\n"
         "[ \"$1\" = committed ] || exit 0\n"
         "read old new ref\n"
         "case \"$ref\" in\n"
         "  refs/kavel/remotes/sync/store) other=refs/kavel/remotes/origin/store ;;\n"
         "  refs/kavel/remotes/origin/store) other=refs/kavel/remotes/sync/store ;;\n"
         "  *) exit 0 ;;\n"
         "esac\n"
         "exec git -c core.hooksPath= update-ref \"$other\" \"$new\"\n";
  std::ofstream(bin / "git") << "#!/bin/sh\n"
                                "marker=" << (c.base / "raced").string() << "\n"
                                "case \" $* \" in *\" fetch origin +refs/kavel/store:\"*)\n"
                                "  if [ ! -e \"$marker\" ]; then\n"
                                "    : > \"$marker\"\n"
                                "    for arg do\n"
                                "      shift\n"
                                "      [ \"$arg\" = core.hooksPath= ] && arg=core.hooksPath=" << hooks.string() << "\n"
                                "      set -- \"$@\" \"$arg\"\n"
                                "    done\n"
                                "  fi ;;\n"
                                "esac\n"
                                "exec " << real_git.substr(0, real_git.find_last_not_of("\n") + 1) << " \"$@\"\n";
  fs::permissions(bin / "git", fs::perms::owner_all);
  fs::permissions(hooks / "reference-transaction", fs::perms::owner_all);

  EXPECT_EQ(c.kavel(c.a, {"comment", "add", "ISS-01", "from A"}).code, 0);
  const char* path = std::getenv("PATH");
  auto added = c.kavel(c.b, {"comment", "add", "ISS-01", "from B"}, true,
                       {{"PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin")}});
  EXPECT_EQ(added.code, 0) << added.err;
  EXPECT_TRUE(fs::exists(c.base / "raced")) << "the other command's fetch was never played";
  EXPECT_EQ(added.err.find("publish deferred"), std::string::npos) << added.err;
  EXPECT_EQ(c.store_tree(c.b), c.remote_tree());
  const std::string on_b = c.kavel(c.b, {"comment", "list", "ISS-01"}).out;
  EXPECT_NE(on_b.find("from A"), std::string::npos) << on_b;
  EXPECT_NE(on_b.find("from B"), std::string::npos) << on_b;
}

// Two people on two clones each move the focus (start on B, set active on
// A): nobody is locked out, and the later move stands on both clones.
TEST_F(TwoClones, FocusMovedOnBothClonesKeepsTheLaterMoveAndLocksNobodyOut) {
  EXPECT_EQ(c.kavel(c.b, {"people", "add", "user-b", "User B"}).code, 0);
  EXPECT_EQ(c.kavel(c.b, {"people", "use", "user-b"}).code, 0);
  EXPECT_EQ(c.kavel(c.b, {"set", "ISS-02", "active"}).code, 0);
  auto started = c.kavel(c.b, {"start", "ISS-02"});
  EXPECT_EQ(started.code, 0) << started.out << started.err;
  c.sh(c.a, "git fetch -q");
  EXPECT_EQ(c.kavel(c.a, {"list"}).code, 0);
  auto set = c.kavel(c.a, {"set", "ISS-01", "active"});
  EXPECT_EQ(set.code, 0) << set.err;
  EXPECT_EQ(set.err.find("conflict"), std::string::npos) << set.err;
  EXPECT_EQ(c.kavel(c.a, {"edit", "ISS-01", "--title", "One A"}).code, 0);
  c.sh(c.b, "git fetch -q");
  for (const auto& dir : {c.a, c.b})
    EXPECT_NE(c.kavel(dir, {"status"}).out.find("  issue: ISS-01\n"), std::string::npos) << dir;
  EXPECT_EQ(c.store_tree(c.a), c.remote_tree());
  EXPECT_EQ(c.store_tree(c.b), c.remote_tree());
}

// Another clone's push lands on origin between origin's answer to this push
// and its taking the ref ("cannot lock ref ... but expected"): the command
// takes that as a race lost, merges and publishes within itself.
TEST_F(TwoClones, APushRaceLostOnOriginIsMergedAndPublishedWithinTheSameCommand) {
  // Origin's hook plays the other clone, once: a store commit on top of the
  // tip, made while this push waits to take the ref.
  c.sh(c.remote, "cat > hooks/pre-receive <<'EOF'\n"
                 "#!/bin/sh\n"
                 "[ -e raced ] && exit 0\n"
                 "touch raced\n"
                 "tip=$(git rev-parse refs/kavel/store)\n"
                 "(unset GIT_QUARANTINE_PATH GIT_OBJECT_DIRECTORY GIT_ALTERNATE_OBJECT_DIRECTORIES;\n"
                 " other=$(git commit-tree \"$tip^{tree}\" -p \"$tip\" -m 'another clone') &&\n"
                 " git update-ref refs/kavel/store \"$other\" \"$tip\")\n"
                 "EOF\n"
                 "chmod +x hooks/pre-receive");
  auto edited = c.kavel(c.a, {"edit", "ISS-01", "--title", "One A"});
  EXPECT_EQ(edited.code, 0) << edited.err;
  EXPECT_EQ(edited.err, "");
  EXPECT_TRUE(fs::exists(c.remote / "raced"));
  EXPECT_EQ(c.sh(c.remote, "git log -1 --format=%s refs/kavel/store"), "chore(kavel): merge store ref (GIT-11)\n");
  EXPECT_EQ(c.store_tree(c.a), c.remote_tree());
  EXPECT_EQ(c.sh(c.a, "git rev-parse refs/kavel/store"), c.sh(c.remote, "git rev-parse refs/kavel/store"));
  c.sh(c.b, "git fetch -q");
  EXPECT_EQ(listed(c.kavel(c.b, {"list"})).at("ISS-01"), "One A");
}

// A symbolic link under .kavel stops no clone: the writer's snapshot leaves
// it out, naming it, and a link an older writer committed is skipped by the
// other clone with a warning while everything else is read and written.
TEST_F(TwoClones, ASymbolicLinkUnderTheStoreStopsNoClone) {
  fs::create_symlink("store.meta", c.a / ".kavel/alias");
  auto edited = c.kavel(c.a, {"edit", "ISS-01", "--title", "One A"});
  EXPECT_EQ(edited.code, 0) << edited.err;
  EXPECT_NE(edited.err.find("Warning: .kavel/alias is left out of refs/kavel/store: the store holds no symbolic "
                            "links; move or remove it\n"),
            std::string::npos)
      << edited.err;
  EXPECT_EQ(c.sh(c.a, "git ls-tree -r --name-only refs/kavel/store").find("alias"), std::string::npos);
  EXPECT_TRUE(fs::is_symlink(c.a / ".kavel/alias"));

  // An older writer committed one and published it.
  c.sh(c.a, "export GIT_INDEX_FILE=\"$PWD/../older.index\" && git read-tree refs/kavel/store && "
            "git update-index --add --cacheinfo 120000,$(printf store.meta | git hash-object -w --stdin),.kavel/alias && "
            "tree=$(git write-tree) && rm -f \"$GIT_INDEX_FILE\" && "
            "git update-ref refs/kavel/store $(git commit-tree $tree -p refs/kavel/store -m 'an older writer') && "
            "git push -q origin refs/kavel/store");
  c.sh(c.b, "git fetch -q");
  auto read = c.kavel(c.b, {"list"});
  EXPECT_EQ(read.code, 0) << read.err;
  EXPECT_EQ(listed(read).at("ISS-01"), "One A");
  EXPECT_NE(read.err.find("Warning: refs/kavel/store holds \".kavel/alias\", which is not written to the working "
                          "store: it has mode 120000 (a symbolic link) and only regular files (100644) are written\n"),
            std::string::npos)
      << read.err;
  EXPECT_FALSE(fs::exists(fs::symlink_status(c.b / ".kavel/alias")));
  auto written = c.kavel(c.b, {"edit", "ISS-02", "--title", "Two B"});
  EXPECT_EQ(written.code, 0) << written.err;
  // B's commit holds the store without the link, and A goes on too.
  EXPECT_EQ(c.sh(c.remote, "git ls-tree -r --name-only refs/kavel/store").find("alias"), std::string::npos);
  c.sh(c.a, "git fetch -q");
  EXPECT_EQ(listed(c.kavel(c.a, {"list"})).at("ISS-02"), "Two B");
  EXPECT_EQ(c.kavel(c.a, {"edit", "ISS-01", "--title", "One A2"}).code, 0);
  EXPECT_EQ(c.store_tree(c.a), c.remote_tree());
}

// A publish that had to wait is made by `doctor --fix`, which has nothing
// to snapshot, says so, and claims no snapshot.
TEST_F(TwoClones, DoctorFixPublishesAWaitingChangeWithoutClaimingASnapshot) {
  const fs::path away = c.base / "away.git";
  fs::rename(c.remote, away);
  EXPECT_EQ(c.kavel(c.a, {"edit", "ISS-01", "--title", "One A"}).code, 0);
  fs::rename(away, c.remote);
  auto fixed = c.kavel(c.a, {"doctor", "--fix"});
  EXPECT_EQ(fixed.code, 0) << fixed.err;
  EXPECT_EQ(fixed.out,
            "doctor: found store durability faults:\n"
            "  unpublished: refs/kavel/store is AHEAD of refs/kavel/remotes/origin/store by 1 commit(s)\n\n"
            "doctor --fix: applying bounded heal\xe2\x80\xa6\n"
            "  store already on refs/kavel/store: nothing to re-snapshot\n"
            "  publish: Pushed\n"
            "doctor: heal complete.\n");
  EXPECT_EQ(c.store_tree(c.a), c.remote_tree());
}

// A healthy clone that origin is ahead of is brought up to it by
// `doctor --fix`, with its own unpublished change merged and published.
TEST_F(TwoClones, DoctorFixBringsAHealthyCloneUpToOrigin) {
  EXPECT_EQ(c.kavel(c.b, {"edit", "ISS-02", "--title", "Two B"}).code, 0);
  const fs::path away = c.base / "away.git";
  fs::rename(c.remote, away);
  EXPECT_EQ(c.kavel(c.a, {"edit", "ISS-01", "--title", "One A"}).code, 0);
  fs::rename(away, c.remote);
  // Once for A's own change (the heal's publish merges B's), once healthy.
  EXPECT_EQ(c.kavel(c.a, {"doctor", "--fix"}).code, 0);
  EXPECT_EQ(c.kavel(c.b, {"edit", "ISS-02", "--title", "Two B2"}).code, 0);
  auto fixed = c.kavel(c.a, {"doctor", "--fix"});
  EXPECT_EQ(fixed.code, 0) << fixed.err;
  EXPECT_NE(fixed.out.find("doctor --fix: brought the store together with origin's: Pulled\n"), std::string::npos)
      << fixed.out;
  const auto titles = listed(c.kavel(c.a, {"list"}));
  EXPECT_EQ(titles, (std::map<std::string, std::string>{{"ISS-01", "One A"}, {"ISS-02", "Two B2"}}));
  EXPECT_EQ(c.store_tree(c.a), c.remote_tree());
}

// A random interleaving of edits, comments, creations and fetches from both
// clones; conflicts are settled by a random side as they are reported.
// KAVEL_SYNC_SEED replays a run; the seed is printed.
TEST(TwoClonesRandom, InterleavedWritesKeepEveryChangeOrNameTheConflict) {
  std::uint64_t seed = std::random_device{}();
  if (const char* fixed = std::getenv("KAVEL_SYNC_SEED")) seed = std::stoull(fixed);
  std::cout << "KAVEL_SYNC_SEED=" << seed << "\n";
  SCOPED_TRACE("KAVEL_SYNC_SEED=" + std::to_string(seed));
  std::mt19937_64 rng(seed);
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };

  Clones c;
  EXPECT_EQ(c.kavel(c.a, {"new", "C0", "--plan", "new:\"p\"", "--decisions", "none", "--depends-on", "none",
                          "--description-file", (c.base / "scope.md").string()})
                .code,
            0);
  for (int k = 1; k < 6; ++k) EXPECT_EQ(c.file(c.a, "C" + std::to_string(k)).code, 0);
  c.clone_b();

  // What was acknowledged, by creation token (the first word of a title).
  std::map<std::string, std::string> title;               // token -> last acknowledged title
  std::map<std::string, std::vector<std::string>> notes;  // token -> acknowledged comments
  std::set<std::string> conflicted;                       // tokens whose record was in a conflict
  for (int k = 0; k < 6; ++k) title["C" + std::to_string(k)] = "C" + std::to_string(k);
  int next_token = 6, next_text = 0;

  const fs::path clones[2] = {c.a, c.b};
  std::map<std::string, std::string> ids[2];  // per clone: id -> token
  auto refresh = [&](int who) {
    ids[who].clear();
    for (const auto& [id, text] : listed(c.kavel(clones[who], {"list"})))
      ids[who][id] = text.substr(0, text.find(' '));
  };
  refresh(0);
  refresh(1);
  static const std::regex record(R"(\.kavel/records/issues/([A-Z]+-[0-9]+)\.rec)");
  auto note_conflicts = [&](const std::string& text) {
    for (auto it = std::sregex_iterator(text.begin(), text.end(), record); it != std::sregex_iterator(); ++it)
      for (const auto& map : ids)
        if (auto found = map.find((*it)[1]); found != map.end()) conflicted.insert(found->second);
  };
  const char* sides[] = {"keep-mine", "take-remote", "newest"};
  auto settle = [&](int who) {
    auto run = c.kavel(clones[who], {"resolve-store", sides[pick(3)]});
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    note_conflicts(run.out);
  };

  for (int op = 0; op < 200; ++op) {
    const int who = static_cast<int>(pick(2));
    const fs::path& dir = clones[who];
    const std::size_t kind = pick(20);
    if (kind < 3) {
      c.sh(dir, "git fetch -q");
      refresh(who);
      continue;
    }
    std::vector<std::string> known;
    for (const auto& [id, token] : ids[who]) known.push_back(id);
    const std::string id = known[pick(known.size())];
    const std::string token = ids[who][id];
    KavelRun run;
    std::function<void()> acknowledge;
    if (kind < 11) {
      std::string text = token + " e" + std::to_string(next_text++);
      run = c.kavel(dir, {"edit", id, "--title", text});
      acknowledge = [&, token, text] { title[token] = text; };
    } else if (kind < 16) {
      std::string text = "note " + std::to_string(next_text++);
      run = c.kavel(dir, {"comment", "add", id, text});
      acknowledge = [&, token, text] { notes[token].push_back(text); };
    } else {
      std::string fresh = "C" + std::to_string(next_token++);
      run = c.file(dir, fresh);
      acknowledge = [&, fresh] { title[fresh] = fresh; };
    }
    SCOPED_TRACE("op " + std::to_string(op) + " on " + (who ? "B" : "A") + ": " + run.out + run.err);
    const bool conflict = run.err.find("same-record store conflicts") != std::string::npos;
    if (run.code == 0) acknowledge();
    else ASSERT_TRUE(conflict) << "unexpected failure";
    if (conflict) {
      note_conflicts(run.err);
      settle(who);
    }
    refresh(who);
  }

  // Bring both clones and the remote together.
  for (int round = 0; round < 2; ++round)
    for (int who = 0; who < 2; ++who) settle(who);
  for (const auto& dir : clones) c.sh(dir, "git fetch -q");
  auto final_a = c.kavel(c.a, {"list"}), final_b = c.kavel(c.b, {"list"});
  EXPECT_EQ(final_a.out, final_b.out);
  EXPECT_EQ(c.store_tree(c.a), c.remote_tree());
  EXPECT_EQ(c.store_tree(c.b), c.remote_tree());
  for (const auto& dir : clones) EXPECT_EQ(c.kavel(dir, {"doctor"}).out, kHealthy);

  std::map<std::string, std::vector<std::string>> by_token;  // token -> ids holding it
  std::map<std::string, std::string> final_title;
  for (const auto& [id, text] : listed(final_b)) {
    const std::string token = text.substr(0, text.find(' '));
    by_token[token].push_back(id);
    final_title[token] = text;
  }
  for (const auto& [token, expected] : title) {
    ASSERT_EQ(by_token[token].size(), 1u) << token << " is held by " << by_token[token].size() << " records";
    if (conflicted.contains(token)) continue;
    EXPECT_EQ(final_title[token], expected) << token;
    const std::string id = by_token[token].front();
    auto comments = c.kavel(c.b, {"comment", "list", id}).out;
    for (const auto& text : notes[token]) EXPECT_NE(comments.find(text), std::string::npos) << token << ": " << text;
  }
  std::cout << "conflicted records: " << conflicted.size() << " of " << title.size() << "\n";
}

}  // namespace

TEST_F(TwoClones, AMergeWhileTmpdirNamesNoFolderIsPublishedAndAnsweredAsDone) {
  EXPECT_EQ(c.kavel(c.a, {"edit", "ISS-01", "--title", "One A"}).code, 0);
  // B's push is refused, so its command merges origin's store in scratch
  // files of its own: a TMPDIR naming a removed folder must not fail it.
  auto commented = c.kavel(c.b, {"comment", "add", "ISS-02", "merged while TMPDIR names nothing"}, true,
                           {{"TMPDIR", (c.base / "no-such-folder").string()}});
  EXPECT_EQ(commented.code, 0) << commented.err;
  EXPECT_EQ(commented.err, "");
  c.sh(c.a, "git fetch -q");
  EXPECT_EQ(listed(c.kavel(c.a, {"list"})),
            (std::map<std::string, std::string>{{"ISS-01", "One A"}, {"ISS-02", "Two"}}));
  EXPECT_NE(c.kavel(c.a, {"comment", "list", "ISS-02"}).out.find("merged while TMPDIR names nothing"),
            std::string::npos);
  EXPECT_EQ(c.store_tree(c.b), c.remote_tree());
}

TEST(FreshClone, AFilingAsItsFirstCommandTakesTheRemotesStoreAndPlans) {
  Clones c;
  EXPECT_EQ(c.kavel(c.a, {"new", "One", "--plan", "new:\"p\"", "--decisions", "none", "--depends-on", "none",
                          "--description-file", (c.base / "scope.md").string()})
                .code,
            0);
  c.sh(c.base, "git clone -q remote.git b");
  // No command has run in B yet: the plan "p" is the remote's.
  auto filed = c.file(c.b, "Two");
  EXPECT_EQ(filed.code, 0) << filed.err;
  EXPECT_EQ(listed(c.kavel(c.b, {"list"})), (std::map<std::string, std::string>{{"ISS-01", "One"}, {"ISS-02", "Two"}}));
  EXPECT_EQ(c.kavel(c.b, {"doctor"}).out, kHealthy);
  c.sh(c.a, "git fetch -q");
  EXPECT_EQ(listed(c.kavel(c.a, {"list"})), (std::map<std::string, std::string>{{"ISS-01", "One"}, {"ISS-02", "Two"}}));
  EXPECT_EQ(c.store_tree(c.b), c.remote_tree());
}
