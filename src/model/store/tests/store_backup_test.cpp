/*
 * Checks two kinds of backup against real files and real git repositories: private copies of
 * configuration files taken before they are overwritten, and git bundles that carry a project's
 * history and, where there is one, its issue store. The copy tests pass in a fixed time, so that
 * folder names are known in advance. The bundle tests build a repository with make_repo, bundle
 * it, restore the bundle elsewhere and load the store from the restored folder. The printed
 * reports are compared as well, because their return values tell a complete backup from one
 * without issues.
 */
#include <sys/stat.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "model/store/store_backup.hpp"
#include "model/store/store_io.hpp"
#include "store_fixture.hpp"

namespace {
using namespace store_test;
using model::store::ConfigBackupOutcome;

unsigned mode_of(const fs::path& p) {
  struct stat st{};
  ::stat(p.c_str(), &st);
  // Keeps the permission bits and drops the file type. For a missing file the zeroed struct gives
  // 0, which matches none of the expected modes.
  return st.st_mode & 0777;
}

TEST(ConfigBackup, StampsFollowTheClock) {
  using namespace std::chrono;
  const auto at = sys_days{2026y / 1 / 31} + 9h + 5min + 7s;
  EXPECT_EQ(model::store::config_backup_stamp(at), "2026-01-31T09-05-07Z");
  // Fractions of a second lose their trailing zeros, so 250 ms becomes .25, while 1 ns needs all
  // nine digits. A whole second has no fraction at all.
  EXPECT_EQ(model::store::config_backup_stamp(at + 250ms), "2026-01-31T09-05-07.25Z");
  EXPECT_EQ(model::store::config_backup_stamp(at + 1ns), "2026-01-31T09-05-07.000000001Z");
}

TEST(ConfigBackup, CopiesPrivatelyWithAManifest) {
  TempDir tmp;
  const fs::path base = tmp.path() / "home" / ".kavel" / "backups";
  fs::create_directories(tmp.path() / ".codex");
  fs::create_directories(tmp.path() / "other" / ".codex");
  spit(tmp.path() / ".codex" / "config.toml", "token = \"secret\"\n");
  spit(tmp.path() / "other" / ".codex" / "config.toml", "");
  // The first and last source have the same parent folder name and file name. Copies are named
  // from those two parts, so both want .codex__config.toml and the later one gets .2 added.
  const std::vector<fs::path> sources{tmp.path() / ".codex" / "config.toml", tmp.path() / "missing.json",
                                      tmp.path() / "other" / ".codex" / "config.toml"};
  const auto now = std::chrono::sys_days{std::chrono::year{2026} / 2 / 3};
  auto run = model::store::backup_files_before_write_at(base, sources, now);
  EXPECT_EQ(run.folder, base / "2026-02-03T00-00-00Z");
  ASSERT_EQ(run.entries.size(), 3u);
  EXPECT_EQ(run.entries[0].outcome, ConfigBackupOutcome::Copied);
  EXPECT_EQ(run.entries[0].copy, run.folder / ".codex__config.toml");
  // A missing source keeps its place in the entries, so they line up with the sources by index.
  EXPECT_EQ(run.entries[1].outcome, ConfigBackupOutcome::NotPresent);
  EXPECT_EQ(run.entries[2].copy, run.folder / ".codex__config.toml.2");
  EXPECT_EQ(slurp(run.entries[0].copy), "token = \"secret\"\n");
  EXPECT_EQ(slurp(run.entries[2].copy), "");
  // Copies may hold tokens: only the user can read them.
  EXPECT_EQ(mode_of(run.folder), 0700u);
  EXPECT_EQ(mode_of(run.entries[0].copy), 0600u);
  EXPECT_EQ(mode_of(run.folder / "MANIFEST.txt"), 0600u);
  // Lists the two copies with their full origin, which the shortened names no longer tell apart.
  // The missing file is not mentioned.
  EXPECT_EQ(slurp(run.folder / "MANIFEST.txt"),
            std::string(model::store::kConfigBackupManifestHeader) + ".codex__config.toml\n  came from  " +
                sources[0].string() + "\n.codex__config.toml.2\n  came from  " + sources[2].string() + "\n");
  EXPECT_EQ(model::store::kConfigBackupManifestHeader.size(), 150u);

  // A second run in the same second numbers past the copies on disk.
  auto again = model::store::backup_files_before_write_at(base, {sources[0]}, now);
  EXPECT_EQ(again.entries[0].copy, run.folder / ".codex__config.toml.3");
}

TEST(ConfigBackup, NothingToKeepLeavesNoFolder) {
  TempDir tmp;
  auto run = model::store::backup_files_before_write(tmp.path() / "b", {tmp.path() / "a", tmp.path() / "b.json"});
  for (const auto& e : run.entries) EXPECT_EQ(e.outcome, ConfigBackupOutcome::NotPresent);
  // The backup folder is made only when there is something to put in it.
  EXPECT_FALSE(fs::exists(tmp.path() / "b"));
  // A folder cannot be read as a file.
  fs::create_directories(tmp.path() / "dir.toml");
  auto failed = model::store::backup_files_before_write(tmp.path() / "c", {tmp.path() / "dir.toml"});
  // Present but unreadable is kept apart from not present, so that a copy which should have been
  // made is not passed over silently.
  EXPECT_EQ(failed.entries[0].outcome, ConfigBackupOutcome::Failed);
  EXPECT_EQ(failed.entries[0].message, "cannot read it: Is a directory");
  EXPECT_FALSE(fs::exists(failed.folder / "MANIFEST.txt"));
}

// A real repository with one commit and, optionally, a store ref.
void git(const fs::path& dir, const std::string& args) {
  // The identity is given on the command line, so commits work on a machine where git has no user
  // set up.
  const std::string command = "git -C '" + dir.string() + "' -c user.name=t -c user.email=t@e " + args + " >/dev/null 2>&1";
  // Leaves this helper only. A failed command marks the test as failed, but make_repo carries on.
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

fs::path make_repo(const fs::path& root, bool with_store_ref) {
  const fs::path repo = root / "app";
  fs::create_directories(repo);
  git(repo, "init -q -b main");
  spit(repo / "README", "hello\n");
  git(repo, "add README");
  git(repo, "commit -q -m first");
  if (with_store_ref) {
    // The store ref's root tree holds the single entry .kavel, as a snapshot writes it.
    const fs::path side = root / "side";
    EXPECT_TRUE(model::store::write_store(sample_store(side), side));
    // Takes the files from the side folder while the index and history stay those of repo, so the
    // store gets committed without ever lying in the repository's own folder.
    git(repo, "--work-tree='" + side.string() + "' add -A .kavel");
    git(repo, "--work-tree='" + side.string() + "' commit -q -m store");
    // The ref has to be set before the reset. Once main has gone back to the first commit, it is
    // what still holds the store commit.
    git(repo, "update-ref refs/kavel/store HEAD");
    git(repo, "reset -q --hard HEAD~1");
  }
  return repo;
}

TEST(BackupBundle, CreatesNumberedBundlesAndRestoresTheStore) {
  TempDir tmp;
  const fs::path repo = make_repo(tmp.path(), true);
  auto first = model::store::create_backup_bundle(repo, tmp.path() / "out");
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_TRUE(first->verified) << first->verify_detail;
  EXPECT_TRUE(first->includes_store);
  EXPECT_GT(first->size, 0u);
  EXPECT_EQ(first->path.filename().string().rfind("app-", 0), 0u);
  auto second = model::store::create_backup_bundle(repo, tmp.path() / "out");
  ASSERT_TRUE(second);
  // Cuts the seven characters of .bundle off the first path and adds -2.bundle, so a taken name is
  // numbered and not overwritten.
  EXPECT_EQ(second->path.string(), first->path.string().substr(0, first->path.string().size() - 7) + "-2.bundle");

  std::ostringstream out, err;
  EXPECT_EQ(model::store::print_backup_created(*first, out, err), 0);
  EXPECT_EQ(out.str(), "Backed up to " + first->path.string() + "\n  size:   " + std::to_string(first->size) +
                           " bytes\n  refs:   " + std::to_string(first->heads.size()) +
                           "\n  issues: included (the issue store is in this file)\n  verify: passed\n\nKeep this "
                           "file anywhere you like, including a cloud folder \u2014 it is inert.\nRestore it with: "
                           "kavel backup restore \"" +
                           first->path.string() + "\" --into <new folder>\n");
  EXPECT_EQ(err.str(), "");

  auto restored = model::store::restore_backup_bundle(first->path, tmp.path() / "restored");
  ASSERT_TRUE(restored) << restored.error().message;
  std::ostringstream restored_out;
  EXPECT_EQ(model::store::print_backup_restored(*restored, restored_out), 0);
  EXPECT_EQ(restored_out.str(), "Restored " + (tmp.path() / "restored").string() + "\n  code:   at " +
                                    *restored->head + "\n  issues: restored and readable\n");
  EXPECT_TRUE(restored->store_ref_present);
  EXPECT_TRUE(restored->store_readable);
  EXPECT_TRUE(restored->head.has_value());
  // Goes further than the report: the restored folder has to work as a store for the normal load.
  auto loaded = model::store::load_store(tmp.path() / "restored");
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_EQ(loaded->issues.entries.size(), 2u);
}

TEST(BackupBundle, RefusalsAndAStorelessRepository) {
  TempDir tmp;
  fs::create_directories(tmp.path() / "plain");
  const struct {
    const char* name;
    core::Result<model::store::BackupReport> result;
    std::string message;
  } creates[] = {
      {"no repository", model::store::create_backup_bundle(tmp.path() / "plain", tmp.path() / "out"),
       "This project is not a git repository yet, so there is no history to back up."},
  };
  for (const auto& c : creates) {
    ASSERT_FALSE(c.result) << c.name;
    EXPECT_EQ(c.result.error().message, c.message) << c.name;
  }
  // A repository without the store ref can still be backed up; the bundle then holds code alone.
  const fs::path repo = make_repo(tmp.path(), false);
  auto bundle = model::store::create_backup_bundle(repo, tmp.path() / "out");
  ASSERT_TRUE(bundle);
  EXPECT_FALSE(bundle->includes_store);
  std::ostringstream out, err;
  // The bundle was made, yet the result is 1 and a warning goes to the error stream, so a script
  // does not take it for a full backup.
  EXPECT_EQ(model::store::print_backup_created(*bundle, out, err), 1);
  EXPECT_NE(out.str().find("  issues: NOT INCLUDED\n"), std::string::npos);
  EXPECT_EQ(err.str().rfind("\nThis file is not a complete backup of the project. ", 0), 0u);

  fs::create_directories(tmp.path() / "full");
  // A single hidden file is enough for the folder to count as occupied. The last row below uses
  // this file itself as the target, which is refused in the same words.
  spit(tmp.path() / "full" / ".hidden", "x");
  const struct {
    fs::path bundle, into;
    std::string message;
  } restores[] = {
      {tmp.path() / "nothing.bundle", tmp.path() / "r1", "No backup file at " + (tmp.path() / "nothing.bundle").string()},
      {bundle->path, tmp.path() / "full",
       (tmp.path() / "full").string() + " already has something in it. Restore into a new, empty folder."},
      {bundle->path, tmp.path() / "full" / ".hidden",
       (tmp.path() / "full" / ".hidden").string() + " already has something in it. Restore into a new, empty folder."},
  };
  for (const auto& r : restores) {
    auto result = model::store::restore_backup_bundle(r.bundle, r.into);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, r.message);
  }
  fs::create_directories(tmp.path() / "empty");
  // The target may exist already, as long as it is empty.
  auto code_only = model::store::restore_backup_bundle(bundle->path, tmp.path() / "empty");
  ASSERT_TRUE(code_only) << code_only.error().message;
  EXPECT_FALSE(code_only->store_ref_present);
  EXPECT_FALSE(code_only->store_readable);
  std::ostringstream restored_out;
  // As with creating, 1 reports the missing issues even though the code itself was restored, as
  // the README below shows.
  EXPECT_EQ(model::store::print_backup_restored(*code_only, restored_out), 1);
  EXPECT_NE(restored_out.str().find("  issues: NOT in this backup\n"), std::string::npos);
  EXPECT_TRUE(fs::exists(tmp.path() / "empty" / "README"));
}

}  // namespace
