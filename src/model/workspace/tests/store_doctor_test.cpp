/*
 * Runs the project health probe and the doctor command against real stores and real git
 * repositories built in temporary folders. Tests first write a good store, then damage it on disk
 * or in its git state, and compare exit codes, exact messages and the resulting files or refs.
 * Shell git calls set up a scene and inspect it afterwards, so the code under test is checked by
 * something other than its own git runner. Order matters in the git scenes: what is committed,
 * staged or snapshotted before the damage decides what the doctor reports.
 */
#include <cstdlib>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "git/store_doctor.hpp"
#include "model/workspace/store_doctor.hpp"
#include "model/store/store_io.hpp"
#include "store_fixture.hpp"
#include "testkit/testkit.hpp"
#include "toml/emitter.hpp"

namespace {
using namespace store_test;

// The heal commits through kavel's own git runner, which inherits this
// process's environment: give it the kit's fixed identity, so the tests do
// not depend on the machine having a global one.
class GitIdentity : public ::testing::Environment {
 public:
  void SetUp() override {
    for (const auto& [name, value] : testkit::git_environment()) env_.set(name, value);
  }

 private:
  // Held as a member rather than a local of SetUp, so its lifetime is that of this object, which
  // GoogleTest keeps until the whole run is over.
  testkit::ScopedEnv env_;
};
// Registered by a namespace-scope initializer, so it is in place before the tests run. GoogleTest
// takes ownership of the object; the pointer exists only to make the call happen, hence
// maybe_unused.
[[maybe_unused]] ::testing::Environment* const git_identity =
    ::testing::AddGlobalTestEnvironment(new GitIdentity);

// Returns git's standard output without its trailing line ends, so a result such as a commit id
// compares directly with a literal. `args` is spliced into a shell command as it stands, so one
// string can carry several arguments, while standard error is thrown away.
std::string sh(const fs::path& dir, const std::string& args) {
  const std::string command =
      "git -C '" + dir.string() + "' -c user.name=t -c user.email=t@e " + args + " 2>/dev/null";
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
    // The exit status is checked here, so a git command that is meant to fail cannot go through
    // this helper: it would fail the test. The failure is non-fatal and the output read so far is
    // still returned.
    EXPECT_EQ(::pclose(pipe), 0) << command;
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// A repository on main with one commit.
fs::path make_repo(const fs::path& root) {
  fs::create_directories(root);
  // The branch is named explicitly because git's default is configurable, and later tests rely on
  // HEAD being on 'main'.
  sh(root, "init -q -b main");
  spit(root / "README", "hello\n");
  sh(root, "add README");
  // Without a first commit HEAD would resolve to nothing, and the tests that read, detach or
  // extend it could not work.
  sh(root, "commit -q -m first");
  return root;
}

TEST(RepairStatus, EachHealthWithItsRecovery) {
  TempDir tmp;
  const fs::path ready = tmp.path() / "ready";
  const fs::path bare = tmp.path() / "bare";
  const fs::path broken = tmp.path() / "broken";
  const fs::path quarantined = tmp.path() / "quarantined";
  fs::create_directories(bare);
  model::records::ProjectStore store = sample_store(ready);
  ASSERT_TRUE(model::store::write_store(store, ready));
  ASSERT_TRUE(model::store::write_store(sample_store(broken), broken));
  // Overwrites the metadata of a store that was valid a moment ago, so the only fault is bytes
  // that do not decompress.
  spit(broken / ".kavel" / "store.meta", "junk");
  ASSERT_TRUE(model::store::write_store(sample_store(quarantined), quarantined));
  // An empty record leaves store.meta intact, which reaches a different message from the junk
  // metadata above: STORE_QUARANTINED instead of a decompress failure.
  spit(quarantined / ".kavel" / "records" / "issues" / "ISS-1.rec", "");
  const auto status = [](const fs::path& p) { return model::workspace::project_repair_status({p, "app", 42}); };

  auto missing = status(tmp.path() / "gone");
  // The whole struct is compared here, which also shows that the name, the path and the 42 passed
  // in come back unchanged. The later cases check only the fields that differ.
  EXPECT_EQ(missing, (model::workspace::KnownProjectHealth{"app", (tmp.path() / "gone").string(), std::nullopt, "missing", 42,
                                                "The saved project path is missing; relink or reopen the project on "
                                                "this machine."}));
  auto unmanaged = status(bare);
  EXPECT_EQ(unmanaged.health, "unmanaged");
  EXPECT_EQ(unmanaged.recovery, "Initialize Kavel in '" + bare.string() + "' before targeting it.");
  auto ok = status(ready);
  EXPECT_EQ(ok.health, "ready");
  EXPECT_EQ(ok.project_id, store.project.project_id);
  EXPECT_FALSE(ok.recovery.has_value());
  auto bad = status(broken);
  EXPECT_EQ(bad.health, "unreadable");
  // rfind with position 0 can match only at the start, so this is a prefix test; the rest of the
  // message is left open.
  EXPECT_EQ(bad.recovery->rfind("Repair this project's Kavel store: Failed to decompress record ", 0), 0u);
  // Unreadable records make a store unreadable, never ready.
  auto partial = status(quarantined);
  EXPECT_EQ(partial.health, "unreadable");
  EXPECT_EQ(partial.recovery->rfind("Repair this project's Kavel store: STORE_QUARANTINED: ", 0), 0u);
}

TEST(RepairStatus, ALegacyStoreIsReadInPlaceNotConverted) {
  TempDir tmp;
  // A legacy file made from a converted store's backup.
  const fs::path ws = tmp.path() / "legacy";
  fs::create_directories(ws / ".kavel");
  model::records::ProjectStore store = sample_store(ws);
  // The single-file form is assembled by hand from the sample held in memory: a header table
  // beside a snapshot table, emitted as TOML and then compressed.
  toml::Value header = toml::Value::make_table();
  header.insert("magic", toml::Value::make_string("kavel-project-store"));
  header.insert("format_version", toml::Value::make_integer(1));
  header.insert("schema_version", toml::Value::make_integer(store.schema.schema_version));
  // Computed from the same store object that becomes the snapshot below, so the two agree. A
  // change to the store between these lines would break that.
  header.insert("snapshot_checksum", toml::Value::make_string(*model::records::project_store_checksum(store)));
  toml::Value root = toml::Value::make_table();
  root.insert("header", std::move(header));
  root.insert("snapshot", toml::to_value(store));
  spit(ws / ".kavel" / "project.kavel", *model::store::zstd_compress(toml::emit_document(root, toml::Layout::Pretty)));
  auto health = model::workspace::project_repair_status({ws, "legacy", 0});
  EXPECT_EQ(health.health, "ready");
  EXPECT_TRUE(fs::exists(ws / ".kavel" / "project.kavel"));
  // The absence of store.meta is what proves the probe only read: a conversion would have left the
  // new layout behind.
  EXPECT_FALSE(fs::exists(ws / ".kavel" / "store.meta"));
}

TEST(Doctor, HealthyOutsideGitAndDanglingPlanRefs) {
  TempDir tmp;
  model::records::ProjectStore store = sample_store(tmp.path());
  ASSERT_TRUE(model::store::write_store(store, tmp.path()));
  std::ostringstream out, err;
  // The flag asks for a fix, yet with nothing wrong the command exits 0 with the healthy line,
  // even though this folder was never made a git repository.
  EXPECT_EQ(model::workspace::run_doctor_command(tmp.path(), true, out, err), 0);
  EXPECT_EQ(out.str(), "doctor: store healthy \u2014 no tracked .kavel paths, no dangling plan refs, nothing unpublished.\n");

  // Only two of the references in this test are expected back. 'LOCAL' with ISS-9 is reported, so
  // the source is matched without regard to case; ISS-1 has a record; ISS-8 belongs to 'other' and
  // is passed over.
  store.plan.entries = {{"p", "LOCAL", "ISS-9", 0}, {"p", "local", "ISS-1", 1}, {"p", "other", "ISS-8", 2}};
  // The named plan's entry is reported under its title 'Sprint', while entries of the store's own
  // plan appear as 'Backlog'.
  model::records::NamedPlanRecord named{"n1", "Sprint", {{"p", "local", "ISS-7", 0}}, true, std::nullopt};
  store.named_plans.plans.push_back(named);
  ASSERT_TRUE(model::store::write_store(store, tmp.path()));
  auto report = model::workspace::doctor_report(tmp.path());
  ASSERT_TRUE(report) << report.error().message;
  EXPECT_EQ(report->dangling_plan_refs,
            (std::vector<model::workspace::DanglingPlanRef>{{"Backlog", "ISS-9"}, {"Sprint", "ISS-7"}}));
  std::ostringstream out2, err2;
  // Without the fix flag the faults are listed on the output stream and the exit code is 1.
  EXPECT_EQ(model::workspace::run_doctor_command(tmp.path(), false, out2, err2), 1);
  EXPECT_EQ(out2.str(),
            "doctor: found store durability faults:\n"
            "  dangling plan ref: plan 'Backlog' lists 'ISS-9' but no record exists\n"
            "  dangling plan ref: plan 'Sprint' lists 'ISS-7' but no record exists\n"
            "\nRun `kavel doctor --fix` to untrack legacy paths, reconcile/re-snapshot the store, and publish.\n");
}

TEST(Doctor, UntracksAnInTreeStoreKeepingStagedWork) {
  TempDir tmp;
  const fs::path repo = make_repo(tmp.path() / "app");
  ASSERT_TRUE(model::store::write_store(sample_store(repo), repo));
  sh(repo, "add .kavel");
  sh(repo, "commit -q -m store-in-tree");
  // Staged after the store was committed, so the index differs from HEAD when the doctor makes its
  // own commit. That commit must neither include this file nor unstage it.
  spit(repo / "staged.txt", "work\n");
  sh(repo, "add staged.txt");
  const std::string head_before = sh(repo, "rev-parse HEAD");

  // Taken before the heal, because the number of tracked paths is needed to check the message
  // printed afterwards.
  auto report = model::workspace::doctor_report(repo);
  ASSERT_TRUE(report) << report.error().message;
  ASSERT_FALSE(report->tracked_store_paths.empty());
  EXPECT_EQ(report->tracked_store_paths.front().rfind(".kavel/", 0), 0u);

  std::ostringstream out, err;
  const int status = model::workspace::run_doctor_command(repo, true, out, err);
  EXPECT_EQ(status, 0) << out.str() << err.str();
  EXPECT_NE(out.str().find("  untracked " + std::to_string(report->tracked_store_paths.size()) +
                           " legacy .kavel path(s) (working files preserved)\n"),
            std::string::npos)
      << out.str();
  EXPECT_NE(out.str().find("  re-snapshotted store to refs/kavel/store\n  publish: NoRemote\ndoctor: heal complete.\n"),
            std::string::npos)
      << out.str();
  EXPECT_EQ(sh(repo, "log -1 --format=%s"), "chore(kavel): doctor untrack in-tree .kavel store (DURA-05)");
  // The old head being the direct parent shows that the heal added exactly one commit and rewrote
  // nothing.
  EXPECT_EQ(sh(repo, "rev-parse HEAD~1"), head_before);
  // Neither the store nor staged.txt is in the new commit; the next check finds staged.txt still
  // waiting in the index.
  EXPECT_EQ(sh(repo, "ls-tree -r --name-only HEAD"), "README");
  EXPECT_EQ(sh(repo, "diff --cached --name-only"), "staged.txt");
  EXPECT_TRUE(fs::exists(repo / ".kavel" / "store.meta"));
  EXPECT_FALSE(sh(repo, "rev-parse --verify --quiet refs/kavel/store").empty());
}

TEST(Doctor, GitProbes) {
  TempDir tmp;
  const fs::path repo = make_repo(tmp.path() / "app");
  EXPECT_EQ(model::workspace::git_stdout_in(repo, {"symbolic-ref", "--short", "HEAD"}), "main");
  // A git command that fails yields nullopt rather than an empty string, so callers can tell a
  // missing ref from empty output.
  EXPECT_EQ(model::workspace::git_stdout_in(repo, {"rev-parse", "--verify", "--quiet", "refs/kavel/store"}), std::nullopt);
  EXPECT_TRUE(model::workspace::doctor_rev_parse(repo, "refs/heads/main"));
  EXPECT_FALSE(model::workspace::doctor_rev_parse(repo, "refs/kavel/store"));
  auto bad = model::workspace::git_with_private_index(repo, {"read-tree", "no-such-rev"}, tmp.path() / "idx");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message.rfind("git read-tree failed: fatal: ", 0), 0u) << bad.error().message;
  // Reuses the index path of the failed call, then checks that the file exists there, which shows
  // git was pointed at the private index.
  EXPECT_TRUE(model::workspace::git_with_private_index(repo, {"read-tree", "HEAD"}, tmp.path() / "idx"));
  EXPECT_TRUE(fs::exists(tmp.path() / "idx"));
}

// No store is written in this repository, so both refusals come from where HEAD stands and not
// from what is tracked.
TEST(Doctor, UntrackRefusesADetachedHead) {
  TempDir tmp;
  const fs::path repo = make_repo(tmp.path() / "app");
  sh(repo, "checkout -q --detach");
  auto refused = model::workspace::doctor_untrack_store(repo);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "doctor --fix refuses to untrack .kavel from a detached HEAD");
  sh(repo, "checkout -q -b topic");
  auto other = model::workspace::doctor_untrack_store(repo);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message,
            "doctor --fix refuses to untrack .kavel while HEAD is on 'topic'; switch the main worktree to 'main' and retry");
}

TEST(Doctor, AZeroByteRegressionRefusesTheHealAndFails) {
  TempDir tmp;
  const fs::path repo = make_repo(tmp.path() / "app");
  ASSERT_TRUE(model::store::write_store(sample_store(repo), repo));
  // The snapshot must be taken while the record still has content. The file emptied next then
  // counts as a regression.
  ASSERT_TRUE(git::doctor_snapshot_store(repo, "snapshot"));
  spit(repo / ".kavel" / "records" / "issues" / "ISS-1.rec", "");
  auto report = model::workspace::doctor_report(repo);
  ASSERT_TRUE(report) << report.error().message;
  ASSERT_EQ(report->zero_byte_regressions.size(), 1u);
  std::ostringstream out, err;
  EXPECT_EQ(model::workspace::run_doctor_command(repo, true, out, err), 1);
  EXPECT_NE(out.str().find("  publish: not attempted: zero-byte store regression refused\n"), std::string::npos)
      << out.str();
  EXPECT_EQ(out.str().find("heal complete"), std::string::npos);
  EXPECT_EQ(err.str().rfind("Error: heal refused: ", 0), 0u) << err.str();
  // The refused heal leaves the empty file as it is: it is not refilled from the snapshot.
  EXPECT_EQ(slurp(repo / ".kavel" / "records" / "issues" / "ISS-1.rec"), "");
}

}  // namespace
