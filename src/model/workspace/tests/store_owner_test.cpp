// One owner per store: shared by every path of the store, counting and
// broadcasting writes, reconciling before it writes, and fingerprinting the
// store's files for its cache.
#include <gtest/gtest.h>

#include "core/fs.hpp"
#include "git/tests/store_fixture.hpp"
#include "git/store_snapshot.hpp"
#include "model/store/store_files.hpp"
#include "model/store/store_io.hpp"
#include "model/store/store_lock.hpp"
#include "model/workspace/store_owner.hpp"
#include "model/workspace/workspace_owner.hpp"
#include "model/workspace/store_init.hpp"
#include "model/workspace/workspace.hpp"
#include "workspace_fixture.hpp"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <latch>
#include <thread>
#include <utility>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

TEST(StoreOwner, PathsOfOneStoreShareOneOwner) {
  StoreWorld w;
  auto a = w.clone("a", false);
  w.write(a, ".kavel/store.meta", "meta\n");
  fs::create_directories(a / "src/deep");
  w.sh("git worktree add -q .kavel/worktrees/ISS-1 -b kavel/ISS-1", a);
  auto first = model::workspace::store_owner_for(a / "src/deep").value();
  auto second = model::workspace::store_owner_for(a).value();
  auto third = model::workspace::store_owner_for(a / ".kavel/worktrees/ISS-1").value();
  EXPECT_EQ(first.get(), second.get());
  EXPECT_EQ(first.get(), third.get());
  EXPECT_EQ(first->store_root, a);

  auto elsewhere = w.top / "plain";
  fs::create_directories(elsewhere);
  auto lone = model::workspace::store_owner_for(elsewhere).value();
  EXPECT_NE(lone.get(), first.get());
  EXPECT_EQ(lone->store_root, elsewhere);
}

TEST(StoreOwner, WritesAreCountedAndBroadcast) {
  StoreWorld w;
  auto a = w.clone("a", false);
  w.write(a, ".kavel/store.meta", "meta\n");
  auto owner = model::workspace::store_owner_for(a).value();
  ASSERT_TRUE(model::workspace::owner_announce_store_change(a));  // nobody listening: fine
  auto one = owner->events.subscribe();
  auto two = owner->events.subscribe();
  ASSERT_TRUE(model::workspace::owner_write(a, [] { return core::Status{}; }));
  EXPECT_EQ(one->next(100ms), (model::workspace::StoreOwnerEvent{a, 2}));
  EXPECT_EQ(two->next(100ms), (model::workspace::StoreOwnerEvent{a, 2}));

  // A failed mutation neither counts nor broadcasts.
  auto failed = model::workspace::owner_write(a, [] { return core::Status{core::fail("disk full")}; });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "disk full");
  EXPECT_EQ(owner->write_generation.load(), 2u);
  EXPECT_FALSE(one->next(10ms));
  auto status = model::workspace::store_owner_status(a).value();
  EXPECT_EQ(status.write_generation, 2u);
  EXPECT_EQ(status.store_root, a);
}

// migrate-stores and the resident owner's change callback write through
// the owner: each raises the generation and broadcasts, also when nothing
// needed converting.
TEST(StoreOwner, MigrationAndTheChangeCallbackGoThroughTheOwner) {
  StoreWorld w;
  auto a = w.clone("a", false);
  ASSERT_TRUE(model::workspace::init_store(a));
  auto owner = model::workspace::store_owner_for(a).value();
  auto events = owner->events.subscribe();
  const auto before = owner->write_generation.load();
  auto migrated = model::workspace::owner_write_migrate_store(a);
  ASSERT_TRUE(migrated) << migrated.error().message;
  EXPECT_TRUE(*migrated);
  EXPECT_EQ(events->next(100ms), (model::workspace::StoreOwnerEvent{a, before + 1}));
  auto again = model::workspace::owner_write_migrate_store(a);
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
  EXPECT_EQ(events->next(100ms), (model::workspace::StoreOwnerEvent{a, before + 2}));
  auto announce = model::workspace::store_owner_change_callback(a);
  announce();
  announce();
  EXPECT_EQ(events->next(100ms), (model::workspace::StoreOwnerEvent{a, before + 3}));
  EXPECT_EQ(events->next(100ms), (model::workspace::StoreOwnerEvent{a, before + 4}));
  EXPECT_FALSE(model::workspace::owner_write_migrate_store(w.top / "no-store"));
}

TEST(StoreOwner, SlowSubscribersLoseTheOldestEvents) {
  model::workspace::StoreEventChannel channel(2);
  auto sub = channel.subscribe();
  for (std::uint64_t g = 1; g <= 3; ++g) channel.send({"/s", g});
  EXPECT_EQ(sub->lagged(), 1u);
  EXPECT_EQ(sub->next()->generation, 2u);
  EXPECT_EQ(sub->next()->generation, 3u);
  EXPECT_FALSE(sub->next());
}

TEST(StoreOwner, WritesWaitForTheStoreToBeReconciled) {
  StoreWorld w;
  auto a = w.clone("a", false);
  w.write(a, ".kavel/store.meta", "one\n");
  ASSERT_TRUE(git::snapshot_store_to_ref_default(a, "1"));
  std::string first = w.ref(a, "refs/kavel/store");
  w.write(a, ".kavel/store.meta", "two\n");
  ASSERT_TRUE(git::snapshot_store_to_ref_default(a, "2"));
  // An older process's view of the store: the gate brings it up first.
  w.write(a, ".kavel/store.meta", "one\n");
  w.write(a, ".kavel/cache/store-base", first);
  std::string seen;
  ASSERT_TRUE(model::workspace::owner_write(a, [&] {
    seen = StoreWorld::read(a, ".kavel/store.meta");
    return core::Status{};
  }));
  EXPECT_EQ(seen, "two\n");

  // A name git refuses (".git") no longer stops the gate: it is left out of
  // the ref with a warning, so the write goes on. (A gate that finds the
  // clones in conflict still refuses; the sync tests cover that.)
  w.write(a, ".kavel/records/.git", "x");
  bool ran = false;
  ASSERT_TRUE(model::workspace::owner_write(a, [&] {
    ran = true;
    return core::Status{};
  }));
  EXPECT_TRUE(ran);
}

TEST(StoreOwner, FingerprintFollowsRecordsOnly) {
  StoreWorld w;
  auto a = w.clone("a", false);
  w.write(a, ".kavel/store.meta", "meta\n");
  w.write(a, ".kavel/records/issues/ISS-1.rec", "1");
  auto base = model::workspace::store_fingerprint(a);
  EXPECT_EQ(model::workspace::store_fingerprint(a / ".kavel"), base);
  w.write(a, ".kavel/records/issues/ISS-1.rec.tmp.42", "x");
  w.write(a, ".kavel/records/issues/.ISS-1.rec.42.0.tmp", "x");
  w.write(a, ".kavel/records/issues/x.lock", "x");
  w.write(a, ".kavel/records/issues/y.bak", "x");
  w.write(a, ".kavel/cache/anything", "x");
  fs::create_symlink("ISS-1.rec", a / ".kavel/records/issues/link.rec");
  EXPECT_EQ(model::workspace::store_fingerprint(a), base);
  auto mtime = fs::last_write_time(a / ".kavel/records/issues/ISS-1.rec");
  w.write(a, ".kavel/records/issues/ISS-1.rec", "2");  // same size
  fs::last_write_time(a / ".kavel/records/issues/ISS-1.rec", mtime);
  EXPECT_EQ(model::workspace::store_fingerprint(a), base);
  w.write(a, ".kavel/records/issues/ISS-1.rec", "22");
  EXPECT_NE(model::workspace::store_fingerprint(a), base);
  auto grown = model::workspace::store_fingerprint(a);
  w.write(a, ".kavel/avatars/ana.png", "png");
  EXPECT_NE(model::workspace::store_fingerprint(a), grown);
}

TEST(StoreOwner, HealthMessages) {
  EXPECT_FALSE(model::workspace::served_store_owner_status());
  EXPECT_EQ(model::workspace::owner_registry_poisoned_error({model::workspace::ServedStoreProblem::Kind::WriteQueuePoisoned, "/w"}),
            "the serial write queue for /w is poisoned, so every store mutation is refused until this process is "
            "replaced");
  EXPECT_EQ(model::workspace::owner_registry_poisoned_error({model::workspace::ServedStoreProblem::Kind::CachePoisoned, "/w"}),
            "the resident store cache for /w is poisoned, so every store read is refused until this process is "
            "replaced");
  StoreWorld w;
  auto a = w.clone("a", false);
  auto owner = model::workspace::store_owner_for(a).value();
  // The process keeps every owner it made, and a poisoned one stays so for
  // good: this one is put right again on the way out, however the test
  // ends, so that it leaves the process as it found it (a test run again
  // in the same process finds no problem to start with).
  struct Unpoison {
    model::workspace::StoreOwner& owner;
    ~Unpoison() { owner.write_queue_poisoned = false; }
  } unpoison{*owner};
  auto thrown = model::workspace::owner_write(a, []() -> core::Status { throw std::runtime_error("boom"); });
  ASSERT_FALSE(thrown);
  auto problem = model::workspace::served_store_owner_status();
  ASSERT_TRUE(problem);
  EXPECT_EQ(problem->kind, model::workspace::ServedStoreProblem::Kind::WriteQueuePoisoned);
  EXPECT_EQ(model::workspace::owner_write(a, [] { return core::Status{}; }).error().message,
            "store owner write queue poisoned for " + a.string());
}

}  // namespace

namespace {

TEST(StoreOwner, WorkspaceSavesGoThroughTheOwnerOnceInstalled) {
  StoreWorld w;
  auto a = w.clone("a", false);
  auto base = model::records::new_project_store(a.string(), "2026-01-02T03:04:05Z");
  ASSERT_TRUE(model::store::write_store(base, a));
  base = model::store::load_store(a).value();
  auto owner = model::workspace::store_owner_for(a).value();
  auto before = owner->write_generation.load();
  auto next = base;
  model::records::IssueRecord r;
  r.issue_id = "ISS-1";
  r.title = "one";
  r.document_id = "issues";
  next.issues.entries.push_back(r);
  ASSERT_TRUE(model::workspace::owner_write_store_with_base(a, base, next));
  EXPECT_EQ(owner->write_generation.load(), before + 1);
  EXPECT_EQ(model::store::load_store(a)->issues.entries.size(), 1u);

  model::workspace::install_store_owner_writer();
  auto again = next;
  again.issues.entries[0].title = "retitled";
  ASSERT_TRUE(model::workspace::workspace_write_with_base(a, next, again));
  model::workspace::set_store_owner_writer({});
  EXPECT_EQ(owner->write_generation.load(), before + 2);
  EXPECT_EQ(model::store::load_store(a)->issues.entries[0].title, "retitled");
}

model::workspace::Workspace copy_of_kept(const fs::path& root) {
  auto shared = model::workspace::shared_store_for(root);
  EXPECT_TRUE(shared && *shared);
  return shared && *shared ? model::workspace::Workspace(**shared) : model::workspace::Workspace{};
}

void save(const model::workspace::Workspace& ws, const model::workspace::SaveOptions& options = {}) {
  auto saved = model::workspace::save_workspace(ws, options);
  ASSERT_TRUE(saved) << saved.error().text();
}

// A new store at `root` holding a backlog issue for each id (its title the
// id), saved as a workspace saves it.
void save_backlog(const fs::path& root, std::initializer_list<const char*> ids) {
  auto store = model::records::new_project_store(root.string(), "2026-01-02T03:04:05Z");
  ASSERT_TRUE(model::store::write_store(store, root));
  auto ws = model::workspace::open_workspace(root);
  ASSERT_TRUE(ws) << ws.error().text();
  for (const char* id : ids) ws->issues.push_back(workspace_test::backlog_issue(id, id));
  ASSERT_NO_FATAL_FAILURE(save(*ws));
}

void retitle(model::workspace::Workspace& ws, const std::string& id, const std::string& title) {
  std::ranges::find(ws.issues, id, &model::records::WorkspaceIssue::id)->title = title;
}

// Saves through the owner of copies of its kept store, the last of which
// another save went ahead of: the kept store takes each one without being
// read again (it is fresh at once, and no whole load was made) and holds
// what a whole load of the store holds.
TEST(StoreOwner, SavesOfCopiesThatAnotherSaveWentAheadOfAreKeptAsALoadReadsThem) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> saves;
  };
  const std::vector<Case> cases = {
      // A filing into the plan as it was read before another filing into
      // it: its store.meta is merged with the one the other filing wrote.
      {"a filing with a plan read before another filing",
       [](const fs::path& root) {
         model::workspace::WorkspacePlan plan = model::workspace::load_plan_state(root);
         auto other = copy_of_kept(root);
         other.issues.push_back(workspace_test::backlog_issue("ISS-03", "filed first"));
         model::workspace::WorkspacePlan its_plan = model::workspace::load_plan_state(root);
         model::workspace::append_to_plan(model::workspace::active_plan_entries(its_plan), "local", "ISS-03");
         ASSERT_NO_FATAL_FAILURE(save(other, model::workspace::SaveOptions::with_plan(its_plan)));
         ASSERT_NE(model::workspace::load_plan_state(root).generation, plan.generation);
         auto filing = copy_of_kept(root);
         filing.issues.push_back(workspace_test::backlog_issue("ISS-02", "filed second"));
         model::workspace::append_to_plan(model::workspace::active_plan_entries(plan), "local", "ISS-02");
         ASSERT_NO_FATAL_FAILURE(save(filing, model::workspace::SaveOptions::with_plan(plan)));
       }},
      // An edit of an issue from a copy taken before another issue was
      // edited: the kept store's record of the copy's issue is then another
      // one holding the same.
      {"an edit from a copy taken before an edit of another issue",
       [](const fs::path& root) {
         auto before = copy_of_kept(root);
         retitle(before, "ISS-01", "edited before the copy");
         ASSERT_NO_FATAL_FAILURE(save(before));
         auto edit = copy_of_kept(root);
         auto other = copy_of_kept(root);
         retitle(other, "ISS-04", "edited first");
         ASSERT_NO_FATAL_FAILURE(save(other));
         retitle(edit, "ISS-01", "edited by the copy");
         ASSERT_NO_FATAL_FAILURE(save(edit));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StoreWorld w;
    auto a = w.clone("a", false);
    auto store = model::records::new_project_store(a.string(), "2026-01-02T03:04:05Z");
    ASSERT_TRUE(model::store::write_store(store, a));
    {
      auto ws = model::workspace::open_workspace(a);
      ASSERT_TRUE(ws) << ws.error().text();
      ws->issues.push_back(workspace_test::backlog_issue("ISS-01", "one"));
      ws->issues.push_back(workspace_test::backlog_issue("ISS-04", "four"));
      ASSERT_NO_FATAL_FAILURE(save(*ws));
    }
    model::workspace::install_store_owner_writer();
    auto owner = model::workspace::store_owner_for(a).value();
    (void)copy_of_kept(a);
    const auto loads = owner->reloads.load();
    c.saves(a);
    model::workspace::set_store_owner_writer({});
    auto fresh = model::workspace::owner_shared_store_if_valid(*owner, owner->store_root);
    ASSERT_TRUE(fresh);
    ASSERT_TRUE(*fresh) << "the kept store took the saves";
    EXPECT_EQ(owner->reloads.load(), loads);
    auto loaded = model::workspace::open_workspace(a);
    ASSERT_TRUE(loaded) << loaded.error().text();
    const model::workspace::Workspace& kept = **fresh;
    EXPECT_EQ(kept.issues, loaded->issues);
    EXPECT_EQ(kept.base_issues(), loaded->base.issues);
    EXPECT_EQ(kept.version_config, loaded->version_config);
    EXPECT_EQ(kept.version_history, loaded->version_history);
    EXPECT_EQ(kept.roadmap, loaded->roadmap);
    for (const auto& issue : loaded->issues) {
      const auto* held = kept.base.issue_records->find(issue.id);
      ASSERT_NE(held, nullptr) << issue.id;
      EXPECT_EQ(*held, *loaded->base.issue_records->find(issue.id)) << issue.id;
    }
  }
}

// A write under way in the store (the temporary a file is written to and
// then renamed over it) is no change the kept store has to take in: one
// given up leaves the kept store fresh, and a shard another writer put in
// place that way is read in as that shard alone. Neither makes a whole
// load; a change beside them that only a whole load takes in still does.
TEST(StoreOwner, AnAtomicWritesTemporaryInTheStoreMakesNoWholeLoad) {
  StoreWorld w;
  auto a = w.clone("a", false);
  ASSERT_NO_FATAL_FAILURE(save_backlog(a, {"ISS-01", "ISS-02", "ISS-03", "ISS-04", "ISS-05"}));
  const fs::path issues = a / ".kavel/records/issues";
  const fs::path shard = issues / "ISS-02.rec";
  // The shard's bytes with another title, then the store as it was.
  const std::string first = *core::read_file(shard);
  {
    auto ws = model::workspace::open_workspace(a);
    ASSERT_TRUE(ws) << ws.error().text();
    retitle(*ws, "ISS-02", "retitled beside the owner");
    ASSERT_NO_FATAL_FAILURE(save(*ws));
  }
  const std::string retitled = *core::read_file(shard);
  ASSERT_NE(retitled, first);
  ASSERT_TRUE(core::write_file_atomic(shard, first));
  auto owner = model::workspace::store_owner_for(a).value();
  (void)copy_of_kept(a);
  const auto loads = owner->reloads.load();

  {
    auto abandoned = core::AtomicFile::create(issues / "ISS-06.rec");
    ASSERT_TRUE(abandoned);
    ASSERT_TRUE(abandoned->write("never committed"));
  }
  auto fresh = model::workspace::owner_shared_store_if_valid(*owner, owner->store_root);
  ASSERT_TRUE(fresh);
  EXPECT_TRUE(*fresh) << "a write given up changed nothing of the store";

  ASSERT_TRUE(core::write_file_atomic(shard, retitled));
  const auto kept = copy_of_kept(a);
  EXPECT_EQ(owner->reloads.load(), loads) << "no whole load";
  auto loaded = model::workspace::open_workspace(a);
  ASSERT_TRUE(loaded) << loaded.error().text();
  EXPECT_EQ(kept.issues, loaded->issues);
  EXPECT_EQ(std::ranges::find(kept.issues, "ISS-02", &model::records::WorkspaceIssue::id)->title,
            "retitled beside the owner");

  ASSERT_TRUE(core::write_file_atomic(issues / "beside", "x"));
  (void)copy_of_kept(a);
  EXPECT_EQ(owner->reloads.load(), loads + 1) << "a file beside the shards is read in a whole load";
}

// Saves through the owner while other threads read its store all along:
// a read that finds the files of a save under way changed waits for the
// save, which takes them into the kept store itself, so every save is kept
// (each is adopted, none is read from the disk again, no whole load is
// made) and the kept store holds what a whole load holds.
TEST(StoreOwner, SavesMadeWhileOthersReadAreEachKept) {
  StoreWorld w;
  auto a = w.clone("a", false);
  ASSERT_NO_FATAL_FAILURE(save_backlog(a, {"ISS-01", "ISS-02", "ISS-03", "ISS-04"}));
  model::workspace::install_store_owner_writer();
  auto owner = model::workspace::store_owner_for(a).value();
  (void)copy_of_kept(a);
  const auto loads = owner->reloads.load();
  std::atomic<bool> done{false};
  std::atomic<int> failed_reads{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r)
    readers.emplace_back([&] {
      while (!done) {
        auto shared = model::workspace::shared_store_for(a);
        if (!shared || !*shared) ++failed_reads;
      }
    });
  constexpr int kSaves = 40;
  int kept = 0;
  for (int i = 0; i < kSaves; ++i) {
    auto ws = copy_of_kept(a);
    retitle(ws, "ISS-0" + std::to_string(1 + i % 4), "save " + std::to_string(i));
    auto saved = model::workspace::save_workspace(ws);
    EXPECT_TRUE(saved) << saved.error().text();
    if (ws.kept_version != 0) ++kept;
  }
  done = true;
  for (auto& reader : readers) reader.join();
  model::workspace::set_store_owner_writer({});
  EXPECT_EQ(failed_reads.load(), 0);
  // A read may wait for the owner's writes only so often: under load one
  // that still finds a write under way reads its files itself, which is
  // right but leaves that one write unkept. Every other save is kept.
  const auto past = static_cast<int>(owner->reads_past_own_writes.load());
  EXPECT_GE(kept + past, kSaves) << "saves the kept store took: " << kept << ", reads that stopped waiting: " << past;
  EXPECT_EQ(owner->reloads.load(), loads);
  auto fresh = model::workspace::owner_shared_store_if_valid(*owner, owner->store_root);
  ASSERT_TRUE(fresh);
  ASSERT_TRUE(*fresh) << "the kept store took the last save";
  auto loaded = model::workspace::open_workspace(a);
  ASSERT_TRUE(loaded) << loaded.error().text();
  EXPECT_EQ((*fresh)->issues, loaded->issues);
  EXPECT_EQ((*fresh)->base_issues(), loaded->base.issues);
}

// Readers that find no kept store at once (the first calls, and the
// owner's own warm-up as it starts) share one whole load: each is given the
// store that load kept, as a load of the store reads it.
TEST(StoreOwner, ReadersThatFindNoKeptStoreAtOnceShareOneWholeLoad) {
  StoreWorld w;
  auto a = w.clone("a", false);
  ASSERT_NO_FATAL_FAILURE(save_backlog(a, {"ISS-01", "ISS-02", "ISS-03"}));
  auto owner = model::workspace::store_owner_for(a).value();
  const auto loads = owner->reloads.load();
  constexpr int kReaders = 8;
  std::latch start(kReaders);
  std::vector<std::shared_ptr<const model::workspace::Workspace>> read(kReaders);
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r)
    readers.emplace_back([&, r] {
      start.arrive_and_wait();
      if (auto shared = model::workspace::shared_store_for(a)) read[r] = *shared;
    });
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(owner->reloads.load(), loads + 1);
  auto loaded = model::workspace::open_workspace(a);
  ASSERT_TRUE(loaded) << loaded.error().text();
  for (int r = 0; r < kReaders; ++r) {
    ASSERT_TRUE(read[r]) << r;
    EXPECT_EQ(read[r].get(), read[0].get()) << r;
    EXPECT_EQ(read[r]->issues, loaded->issues) << r;
  }
}

// The kept store holds its issues once (its base issues are its issues),
// however a new one takes its place: a save of a copy while a reader holds
// the kept store or while none does, another writer's change read in by a
// refresh. What an earlier reader holds stays as it read it, copies of
// either hold their base issues themselves, and a copy of the new one
// saves and is kept in turn.
TEST(StoreOwner, KeptStoresHoldTheirIssuesOnceAndEveryCopyItsOwnBase) {
  struct Case {
    const char* name;
    bool reader_holds;
    std::function<void(const fs::path&)> change;
  };
  const std::vector<Case> cases = {
      {"a save while a reader holds the kept store", true,
       [](const fs::path& root) {
         auto ws = copy_of_kept(root);
         retitle(ws, "ISS-02", "saved while read");
         ASSERT_NO_FATAL_FAILURE(save(ws));
         EXPECT_NE(ws.kept_version, 0u) << "the kept store took the save";
       }},
      {"a save while no reader holds it", false,
       [](const fs::path& root) {
         auto ws = copy_of_kept(root);
         ws.issues.push_back(workspace_test::backlog_issue("ISS-09", "filed alone"));
         ASSERT_NO_FATAL_FAILURE(save(ws));
         EXPECT_NE(ws.kept_version, 0u) << "the kept store took the save";
       }},
      {"another writer's change read in while a reader holds it", true,
       [](const fs::path& root) {
         model::workspace::set_store_owner_writer({});
         auto ws = model::workspace::open_workspace(root);
         ASSERT_TRUE(ws) << ws.error().text();
         retitle(*ws, "ISS-05", "written beside the owner");
         ASSERT_NO_FATAL_FAILURE(save(*ws));
         model::workspace::install_store_owner_writer();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StoreWorld w;
    auto a = w.clone("a", false);
    auto store = model::records::new_project_store(a.string(), "2026-01-02T03:04:05Z");
    ASSERT_TRUE(model::store::write_store(store, a));
    {
      auto ws = model::workspace::open_workspace(a);
      ASSERT_TRUE(ws) << ws.error().text();
      for (const char* id : {"ISS-01", "ISS-02", "ISS-03", "ISS-04", "ISS-05", "ISS-06", "ISS-07", "ISS-08"})
        ws->issues.push_back(workspace_test::backlog_issue(id, id));
      ASSERT_NO_FATAL_FAILURE(save(*ws));
    }
    model::workspace::install_store_owner_writer();
    auto owner = model::workspace::store_owner_for(a).value();
    auto first = model::workspace::shared_store_for(a);
    ASSERT_TRUE(first && *first);
    std::shared_ptr<const model::workspace::Workspace> before = *first;
    EXPECT_TRUE(before->base_issues_are_current);
    EXPECT_TRUE(before->base.issues.empty());
    const std::vector<model::records::WorkspaceIssue> read_before = before->issues;
    const auto loads = owner->reloads.load();
    if (!c.reader_holds) before.reset();
    first->reset();
    ASSERT_NO_FATAL_FAILURE(c.change(a));
    auto after = model::workspace::shared_store_for(a);
    ASSERT_TRUE(after && *after);
    EXPECT_EQ(owner->reloads.load(), loads) << "no whole load";
    auto loaded = model::workspace::open_workspace(a);
    ASSERT_TRUE(loaded) << loaded.error().text();
    const model::workspace::Workspace& kept = **after;
    EXPECT_TRUE(kept.base_issues_are_current);
    EXPECT_TRUE(kept.base.issues.empty());
    EXPECT_EQ(kept.issues, loaded->issues);
    EXPECT_EQ(kept.base_issues(), loaded->base.issues);
    if (before) {
      EXPECT_NE(before.get(), after->get());
      EXPECT_EQ(before->issues, read_before);
      EXPECT_EQ(before->base_issues(), read_before);
      const model::workspace::Workspace old_copy(*before);
      EXPECT_FALSE(old_copy.base_issues_are_current);
      EXPECT_EQ(old_copy.base.issues, read_before);
    }
    model::workspace::Workspace copy(kept);
    EXPECT_FALSE(copy.base_issues_are_current);
    EXPECT_EQ(copy.base.issues, loaded->base.issues);
    model::workspace::Workspace assigned;
    assigned = kept;
    EXPECT_EQ(assigned.base.issues, loaded->base.issues);
    // The kept store itself is never saved: readers share it.
    EXPECT_FALSE(model::workspace::save_workspace(kept));
    retitle(copy, "ISS-01", "saved from a copy of the new one");
    ASSERT_NO_FATAL_FAILURE(save(copy));
    EXPECT_NE(copy.kept_version, 0u) << "the kept store took the save";
    if (before) {
      EXPECT_EQ(before->issues, read_before);
    }
    auto last = model::workspace::owner_shared_store_if_valid(*owner, owner->store_root);
    ASSERT_TRUE(last && *last);
    auto reloaded = model::workspace::open_workspace(a);
    ASSERT_TRUE(reloaded) << reloaded.error().text();
    EXPECT_EQ((*last)->issues, reloaded->issues);
    EXPECT_EQ((*last)->base_issues(), reloaded->base.issues);
    EXPECT_EQ(copy.base.issues, reloaded->base.issues) << "the saved copy's base is what it wrote";
    model::workspace::set_store_owner_writer({});
  }
}


// A resident owner writes again and again without listing the issue folder
// before each write's check: whatever another process does to the folder
// between two of its writes is still found by the next one, as a write
// from the command line finds it. A file dropped in unreadable, or holding
// another issue's record, refuses the write; a record removed is no fault.
TEST(StoreOwner, AResidentOwnersWritesFindWhatAnotherProcessDidToTheIssueFolder) {
  namespace ms = model::store;
  struct Case {
    const char* name;
    std::function<void(const fs::path& store_dir)> behind;
    const char* refused;  // a part of the refusal's text; none where the write goes through
  };
  const auto shard = [](const fs::path& store_dir, const char* id) {
    return ms::shard_record_path(store_dir, ms::RecordKind::Issues, id);
  };
  const auto put = [](const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
  };
  const std::vector<Case> cases = {
      {"an unreadable file dropped in",
       [&](const fs::path& dir) { put(shard(dir, "ISS-09"), "not a record\n"); }, "ISS-09.rec"},
      {"another issue's record dropped in under a name of its own",
       [&](const fs::path& dir) { fs::copy_file(shard(dir, "ISS-02"), shard(dir, "ISS-07")); }, "ISS-02"},
      {"a record removed", [&](const fs::path& dir) { fs::remove(shard(dir, "ISS-02")); }, nullptr},
      {"a record the write changes overwritten in place, same size, same second",
       [&](const fs::path& dir) {
         const fs::path path = shard(dir, "ISS-01");
         const auto size = fs::file_size(path);
         const auto time = fs::last_write_time(path);
         std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
         out << std::string(size, 'x');
         out.close();
         fs::last_write_time(path, time);
       },
       "ISS-01.rec"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StoreWorld w;
    auto a = w.clone("a", false);
    auto store = model::records::new_project_store(a.string(), "2026-01-02T03:04:05Z");
    for (const char* id : {"ISS-01", "ISS-02"}) {
      model::records::IssueRecord r;
      r.issue_id = id;
      r.title = id;
      r.document_id = "issues";
      store.issues.entries.push_back(r);
    }
    ASSERT_TRUE(ms::write_store(store, a));
    auto base = ms::load_store(a).value();
    ASSERT_TRUE(model::workspace::mark_store_owner_resident(a));
    const fs::path store_dir = ms::store_dir_for(a);
    // Two writes through the owner: the first lists the folder, the second
    // goes by what it heard since.
    auto retitled = [&](const model::records::ProjectStore& from, const std::string& title) {
      auto next = from;
      next.issues.entries[0].title = title;
      return next;
    };
    for (const char* title : {"first", "second"}) {
      auto next = retitled(base, title);
      auto wrote = model::workspace::owner_write_store_with_base(a, base, next);
      ASSERT_TRUE(wrote) << wrote.error().text();
      base = std::move(next);
    }
    c.behind(store_dir);
    auto next = retitled(base, "third");
    auto wrote = model::workspace::owner_write_store_with_base(a, base, next);
    if (c.refused == nullptr) {
      ASSERT_TRUE(wrote) << wrote.error().text();
      auto loaded = ms::load_store(a);
      ASSERT_TRUE(loaded) << loaded.error().text();
      ASSERT_EQ(loaded->issues.entries.size(), 1u);
      EXPECT_EQ(loaded->issues.entries[0].title, "third");
    } else {
      ASSERT_FALSE(wrote) << "the write went through";
      EXPECT_NE(wrote.error().text().find(c.refused), std::string::npos) << wrote.error().text();
      // With the copy taken away again the store loads as the write found it.
      fs::remove(shard(store_dir, "ISS-07"));
      auto loaded = ms::load_store(a);
      ASSERT_TRUE(loaded) << loaded.error().text();
      EXPECT_NE(loaded->issues.entries[0].title, "third");
    }
  }
}

// An owner that follows its kept store's changes on a thread of its own
// takes in what another writer changed as soon as it is heard of, before
// any read asks (the kept store is fresh without one), as a whole load
// reads it and without one; a change made while another writer holds the
// whole store is taken once that hold ends. The owner's own saves are
// still kept by the saves themselves.
TEST(StoreOwner, AFollowedKeptStoreTakesInAnotherWritersChangesBeforeAnyRead) {
  namespace ms = model::store;
  using model::workspace::Workspace;
  const auto beside_the_owner = [](const fs::path& root, const std::function<void(Workspace&)>& edit) {
    auto ws = model::workspace::open_workspace(root);
    ASSERT_TRUE(ws) << ws.error().text();
    edit(*ws);
    ASSERT_NO_FATAL_FAILURE(save(*ws));
  };
  struct Case {
    const char* name;
    std::function<void(const fs::path& root)> change;
    const char* id;
    const char* title;
  };
  const std::vector<Case> cases = {
      {"an issue filed beside the owner",
       [&](const fs::path& root) {
         beside_the_owner(root, [](Workspace& ws) { ws.issues.push_back(workspace_test::backlog_issue("ISS-09", "filed beside")); });
       },
       "ISS-09", "filed beside"},
      {"an issue retitled beside the owner",
       [&](const fs::path& root) { beside_the_owner(root, [](Workspace& ws) { retitle(ws, "ISS-02", "retitled beside"); }); },
       "ISS-02", "retitled beside"},
      {"an issue written while another writer holds the whole store",
       [](const fs::path& root) {
         const fs::path store_dir = ms::store_dir_for(root);
         auto record = ms::read_issue_shard(root, "ISS-01");
         ASSERT_TRUE(record && *record);
         auto copy = **record;
         copy.issue_id = "ISS-07";
         copy.title = "written under a hold";
         const auto format = ms::load_store_meta(root).value().schema.wire_format_version;
         auto hold = ms::acquire_store_lock_file(ms::whole_store_guard_key(store_dir), 1);
         ASSERT_TRUE(hold) << hold.error().text();
         auto wrote = ms::write_issue_shard(ms::shard_record_path(store_dir, ms::RecordKind::Issues, "ISS-07"), copy, format);
         ASSERT_TRUE(wrote) << wrote.error().text();
         hold->release();
       },
       "ISS-07", "written under a hold"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StoreWorld w;
    auto a = w.clone("a", false);
    auto store = model::records::new_project_store(a.string(), "2026-01-02T03:04:05Z");
    ASSERT_TRUE(ms::write_store(store, a));
    beside_the_owner(a, [](Workspace& ws) {
      for (const char* id : {"ISS-01", "ISS-02", "ISS-03", "ISS-04", "ISS-05", "ISS-06"})
        ws.issues.push_back(workspace_test::backlog_issue(id, id));
    });
    model::workspace::follow_kept_store_changes(a);
    auto owner = model::workspace::store_owner_for(a).value();
    ASSERT_TRUE(model::workspace::shared_store_for(a));
    const auto loads = owner->reloads.load();
    ASSERT_NO_FATAL_FAILURE(c.change(a));
    // Looked at without asking whether it is fresh: that look would read
    // the changes the thread waits for.
    const auto kept_holds_change = [&] {
      std::lock_guard lock(owner->cache_mutex);
      const auto& kept = owner->cached_workspace;
      if (!kept) return false;
      auto issue = std::ranges::find(kept->issues, std::string(c.id), &model::records::WorkspaceIssue::id);
      return issue != kept->issues.end() && issue->title == c.title;
    };
    for (int i = 0; i < 3000 && !kept_holds_change(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(kept_holds_change()) << "the kept store never took the change in";
    EXPECT_EQ(owner->reloads.load(), loads) << "no whole load";
    auto followed = model::workspace::owner_shared_store_if_valid(*owner, owner->store_root);
    ASSERT_TRUE(followed && *followed) << "the kept store is fresh without a read";
    auto loaded = model::workspace::open_workspace(a);
    ASSERT_TRUE(loaded) << loaded.error().text();
    EXPECT_EQ((*followed)->issues, loaded->issues);
    followed->reset();
    model::workspace::install_store_owner_writer();
    auto own = copy_of_kept(a);
    retitle(own, "ISS-01", "saved through the owner");
    ASSERT_NO_FATAL_FAILURE(save(own));
    EXPECT_NE(own.kept_version, 0u) << "the owner's save is kept by the save";
    model::workspace::set_store_owner_writer({});
    auto kept = model::workspace::owner_shared_store_if_valid(*owner, owner->store_root);
    ASSERT_TRUE(kept && *kept);
    auto reloaded = model::workspace::open_workspace(a);
    ASSERT_TRUE(reloaded) << reloaded.error().text();
    EXPECT_EQ((*kept)->issues, reloaded->issues);
    EXPECT_EQ(owner->reloads.load(), loads) << "no whole load";
    // Ends the thread (and the store's other workers) before the folder goes.
    model::workspace::shutdown_store_owner_registry();
  }
}

}  // namespace
