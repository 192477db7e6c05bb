/*
 * Builds small stores in temporary folders, edits or damages their files directly, then checks
 * what the load, listing, write and merge calls return and what is left on disk. Most write tests
 * follow one path: load a base, copy it, change the copy and save it against the base, so that the
 * difference between the two tells the writer what the caller changed. Refusals are checked twice
 * over, by message and by files that stayed as they were. Some state belongs to the whole process
 * and outlives a single test: the shifted clock of RecordCache, the count of lock requests and the
 * sweep tied to a process's first write.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "../src/record_cache.hpp"
#include "model/store/sharded_store.hpp"
#include "model/store/store_lock.hpp"
#include "model/store/store_io.hpp"
#include "store_fixture.hpp"

namespace {
using namespace store_test;
using model::records::ProjectStore;

// Members are initialised in the order they are declared, and the paths are built from earlier
// members. So tmp has to stay first, and dir has to stay ahead of meta and issues.
struct Store {
  TempDir tmp;
  fs::path ws = tmp.path();
  fs::path dir = tmp.path() / ".kavel";
  fs::path meta = dir / "store.meta";
  fs::path issues = dir / "records" / "issues";

  // gtest's fatal assertions only compile in functions that return void, so a failed write is
  // recorded here with EXPECT_TRUE and the test goes on.
  explicit Store(std::vector<std::string> ids = {"ISS-1", "ISS-2"}) {
    auto written = model::store::write_store(sample_store(ws, std::move(ids)), ws);
    EXPECT_TRUE(written) << written.error().message;
  }
  // A failed load records a test failure and hands back an empty ProjectStore, as ASSERT_TRUE
  // cannot be used in a function that returns a value. Callers that index the entries rely on the
  // load having worked.
  ProjectStore load() {
    auto s = model::store::load_store(ws);
    EXPECT_TRUE(s) << s.error().message;
    return s ? *s : ProjectStore{};
  }
  // Rewrites store.meta through `change`, keeping it valid.
  template <class F>
  void edit_meta(F change) {
    auto m = model::store::read_store_meta_envelope(meta);
    // This leaves edit_meta only, not the calling test: the caller goes on with the file unedited.
    ASSERT_TRUE(m);
    change(*m);
    // Encoding the edited value afresh makes the file decode again, so a test reaches the check it
    // is after and not a checksum error.
    spit(meta, *model::store::encode_store_meta_file(meta, *m));
  }
};

// Keeps the order of the entries, so comparing the result with a list checks the order of the load
// as well as its content.
std::vector<std::string> issue_ids(const ProjectStore& s) {
  std::vector<std::string> ids;
  for (const auto& i : s.issues.entries) ids.push_back(i.issue_id);
  return ids;
}

// The loaded generation comes first, the one on disk second: stale(1, 2) is the refusal for a
// caller who loaded generation 1 after someone else wrote generation 2.
std::string stale(std::uint64_t loaded, std::uint64_t disk) {
  return "stale store write: store changed on disk since it was loaded (loaded generation " + std::to_string(loaded) +
         ", on-disk generation " + std::to_string(disk) + "); reload the store and reapply the change";
}

TEST(ShardedRead, OrderSelectionAndUnreadableShards) {
  // These ids tell text order from number order: as text, ISSUE-10 comes before ISSUE-2 because
  // '1' sorts before '2'.
  Store s({"ISSUE-10", "ISSUE-2", "ISSUE-9"});
  // None of these names may count as a shard: an upper-case ending, nothing before the ending, a
  // temporary file, another ending and a lock file. If one were read, its junk would raise the
  // count of unreadable records below.
  for (const char* ignored : {"ISSUE-1.REC", ".rec", "ISSUE-1.rec.tmp.4242", "notes.txt", "ISS-1.lock"})
    spit(s.issues / ignored, "junk");
  // The name ends in .rec, so it is a shard in spite of the .tmp in its middle.
  fs::copy_file(s.issues / "ISSUE-9.rec", s.issues / "ISSUE-3.tmp.rec");
  // A folder with a shard's name is still listed. It fails when it is read, which gives the "Is a
  // directory" entry below.
  fs::create_directory(s.issues / "old.rec");
  // A person shard that fails too: issue entries are listed first.
  spit(s.dir / "records" / "people" / "bad.rec", "");
  // ISSUE-3.tmp.rec holds ISSUE-9 again, so the id check refuses the load.
  auto dup = model::store::load_store(s.ws);
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().message, "Store invariant violated for " + s.dir.string() + ": duplicate issue_id 'ISSUE-9'");

  fs::remove(s.issues / "ISSUE-3.tmp.rec");
  // Takes the store folder itself, where load_store takes the workspace that contains it.
  auto read = model::store::read_sharded_store(s.dir);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(issue_ids(*read), (std::vector<std::string>{"ISSUE-10", "ISSUE-2", "ISSUE-9"}));
  // The two are old.rec and bad.rec. A shard that cannot be read is set aside in this list and
  // does not fail the read, so the three good issues still arrive.
  ASSERT_EQ(read->unreadable_records.size(), 2u);
  // The path is relative to the store folder, while the message carries the full path.
  EXPECT_EQ(read->unreadable_records[0],
            (model::records::UnreadableRecord{"issues", "records/issues/old.rec",
                                     "Failed to read record " + (s.issues / "old.rec").string() + ": Is a directory"}));
  EXPECT_EQ(read->unreadable_records[1].kind, "people");
  EXPECT_EQ(read->unreadable_records[1].path, "records/people/bad.rec");
}

// While held, every folder's times count as settled for the listings
// taken, as if the clock had moved on by a few seconds.
struct SettledClock {
  // Four seconds in nanoseconds. The product, 4,000,000,000, is too large for a 32-bit int, so the
  // first factor is made 64 bits wide before multiplying.
  static constexpr std::int64_t kAhead = std::int64_t{4} * 1'000'000'000;
  SettledClock() { model::store::detail::RecordCache::move_clock_for_test(kAhead); }
  // The shift is relative and shared by the process, so the same amount is taken off again.
  // Without this, later tests would run with the clock four seconds ahead.
  ~SettledClock() { model::store::detail::RecordCache::move_clock_for_test(-kAhead); }
  // A copy would take the shift back a second time when destroyed, leaving the clock four seconds
  // behind.
  SettledClock(const SettledClock&) = delete;
  SettledClock& operator=(const SettledClock&) = delete;
};

// A folder this process listed is taken from its listing only while nobody
// changed it: a shard added, removed or renamed by anyone since is seen,
// also in the very clock tick of the listing, and also when the listing
// itself was taken in the tick of the folder's last change.
// Changes to the issue folder of a Store of ISS-1 and ISS-2, each with the
// names the folder holds after it.
struct FolderChange {
  const char* name;
  // A plain function pointer, so the lambdas in the table cannot capture anything and have to work
  // through the Store they are given.
  void (*change)(Store&);
  // In name order, since the tests compare it with the listing element by element.
  std::vector<std::string> expected;
};
// Used both by the test of fresh listings and by the one of heard names, so a case added here has
// to hold for both. Each change expects a Store as its constructor leaves it.
std::vector<FolderChange> issue_folder_changes() {
  return {
      {"a shard renamed in", [](Store& s) {
         // The temporary name is no shard, so ISS-3.rec joins the names with the rename and not
         // with this write.
         spit(s.issues / "ISS-3.rec.tmp.1", slurp(s.issues / "ISS-1.rec"));
         fs::rename(s.issues / "ISS-3.rec.tmp.1", s.issues / "ISS-3.rec");
       }, {"ISS-1.rec", "ISS-2.rec", "ISS-3.rec"}},
      {"a shard created in place", [](Store& s) { spit(s.issues / "ISS-4.rec", "x"); },
       {"ISS-1.rec", "ISS-2.rec", "ISS-4.rec"}},
      {"a shard removed", [](Store& s) { fs::remove(s.issues / "ISS-1.rec"); }, {"ISS-2.rec"}},
      {"a shard renamed", [](Store& s) { fs::rename(s.issues / "ISS-2.rec", s.issues / "ISS-5.rec"); },
       {"ISS-1.rec", "ISS-5.rec"}},
      {"the folder replaced", [](Store& s) {
         // The path stays the same but now leads to another directory. A listing remembered by
         // path alone would still name ISS-1.rec, which exists only in the folder moved aside.
         fs::rename(s.issues, s.dir / "records" / "old");
         fs::create_directory(s.issues);
         fs::copy_file(s.dir / "records" / "old" / "ISS-2.rec", s.issues / "ISS-2.rec");
       }, {"ISS-2.rec"}},
  };
}

TEST(ShardedRead, AFolderChangedSinceItWasListedIsListedAgain) {
  const std::vector<FolderChange> cases = issue_folder_changes();
  for (bool settled : {true, false}) {
    for (const auto& c : cases) {
      Store s;
      // Made inside the loop, so the clock is back to normal before the next case builds its
      // Store. It is optional because the unsettled round has to run on the unshifted clock.
      std::optional<SettledClock> clock;
      if (settled) clock.emplace();
      // This first listing gives the process something to remember. Without it the second call
      // could not return an outdated answer, and the test would prove nothing.
      auto first = model::store::list_shard_names(s.dir, model::store::RecordKind::Issues);
      ASSERT_TRUE(first) << first.error().message;
      EXPECT_EQ(*first, (std::vector<std::string>{"ISS-1.rec", "ISS-2.rec"})) << c.name;
      c.change(s);
      auto again = model::store::list_shard_names(s.dir, model::store::RecordKind::Issues);
      ASSERT_TRUE(again) << again.error().message;
      EXPECT_EQ(*again, c.expected) << c.name << (settled ? "" : ", listed in the tick of the last change");
    }
  }
  // The folder gone: nothing is listed, whatever was remembered.
  Store s;
  // With the times settled, the listing below may be remembered, which is the harder case for a
  // folder that then disappears.
  const SettledClock clock;
  ASSERT_TRUE(model::store::list_shard_names(s.dir, model::store::RecordKind::Issues));
  fs::remove_all(s.issues);
  auto gone = model::store::list_shard_names(s.dir, model::store::RecordKind::Issues);
  // A missing folder is an empty listing and not an error.
  ASSERT_TRUE(gone);
  EXPECT_TRUE(gone->empty());
}

// Where the process hears the issue folder's names (as the resident owner
// does), each change shows in the next names it hands out, and a list it
// handed out before stays as it was for whoever still holds it.
TEST(ShardedRead, HeardIssueNamesFollowEveryChangeAndLeaveAListHandedOutAlone) {
  for (const auto& c : issue_folder_changes()) {
    SCOPED_TRACE(c.name);
    Store s;
    // Has to come before the first request for names, and is needed for each Store anew because
    // each one has its own folder.
    model::store::hear_issue_names_between_writes(s.dir);
    auto first = model::store::issue_shard_names(s.dir);
    ASSERT_TRUE(first) << first.error().message;
    // Written out and not copied from the first result, so that the later check compares against
    // something the store code cannot reach.
    const std::vector<std::string> before{"ISS-1.rec", "ISS-2.rec"};
    // The first star opens the result, the second follows the pointer to the list itself.
    EXPECT_EQ(**first, before);
    c.change(s);
    auto again = model::store::issue_shard_names(s.dir);
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(**again, c.expected);
    // Fails if the second call had edited the list in place instead of making a new one.
    EXPECT_EQ(**first, before);
    // Nothing changed since: the same names again.
    auto unchanged = model::store::issue_shard_names(s.dir);
    ASSERT_TRUE(unchanged) << unchanged.error().message;
    EXPECT_EQ(**unchanged, c.expected);
  }
}

TEST(ShardedRead, MissingKindsAreEmptyAndStoreMetaFaultsFailTheRead) {
  Store s;
  // Removes the folders of all kinds at once. Each missing kind reads as having no records, so
  // neither an error nor an unreadable entry may come of it.
  fs::remove_all(s.dir / "records");
  auto bare = model::store::read_sharded_store(s.dir);
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->issues.entries.empty() && bare->people.entries.empty() && bare->unreadable_records.empty());

  const std::string text = text_of(s.meta);
  // Swaps the checksum for zeros and leaves the rest alone. The text checksum = " is 12 characters
  // long and 16 digits follow, so the copy stops at offset 12 and resumes at 12 + 16 = 28.
  put_text(s.meta, text.substr(0, text.find("checksum = \"") + 12) + "0000000000000000" +
                       text.substr(text.find("checksum = \"") + 28));
  // Unlike a bad record shard, which is set aside, a bad store.meta fails the whole read.
  auto bad = model::store::read_sharded_store(s.dir);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "Malformed record " + s.meta.string() + ": checksum mismatch (tampered or corrupt)");
}

TEST(ShardedRead, ReaderSchemaGates) {
  // The reader requirement is judged before the schema version. {5, 2} is refused over reader
  // version 2 and its message does not mention 5, while {2, 1} passes that first check and is
  // refused over its schema. An empty message marks a row that has to load, as two zeros do.
  const struct {
    std::uint32_t schema, reader;
    std::string message;  // after "Store at <dir> "
  } cases[] = {
      {2, 2, "requires reader schema version 2, but this Kavel supports 1. Upgrade Kavel to read this store."},
      {5, 2, "requires reader schema version 2, but this Kavel supports 1. Upgrade Kavel to read this store."},
      {2, 1, "uses schema version 2, but this Kavel supports up to 1. Upgrade Kavel to read this store."},
      {0, 0, ""},
  };
  for (const auto& c : cases) {
    Store s;
    s.edit_meta([&](model::store::StoreMeta& m) {
      m.schema.schema_version = c.schema;
      m.schema.min_supported_reader_version = c.reader;
    });
    auto full = model::store::load_store(s.ws);
    // Loading store.meta alone goes through the same gates, and below it has to give the same
    // message as the full load.
    auto meta_only = model::store::load_store_meta(s.ws);
    if (c.message.empty()) {
      EXPECT_TRUE(full.has_value() && meta_only.has_value());
      continue;
    }
    ASSERT_FALSE(full);
    ASSERT_FALSE(meta_only);
    EXPECT_EQ(full.error().message, "Store at " + s.dir.string() + " " + c.message);
    EXPECT_EQ(meta_only.error().message, full.error().message);
  }
}

TEST(Quarantine, AnUnreadableShardBlocksEveryWrite) {
  Store s;
  ProjectStore base = s.load();
  const fs::path bad = s.issues / "ISS-2.rec";
  const std::string text = text_of(bad);
  // Puts "changed" in place of "a title". Both are seven characters long, hence the + 7, and the
  // stored checksum is left as it was, so it no longer matches the text.
  put_text(bad, text.substr(0, text.find("a title")) + "changed" + text.substr(text.find("a title") + 7));
  ProjectStore partial = s.load();
  ASSERT_EQ(partial.unreadable_records.size(), 1u);
  EXPECT_EQ(partial.unreadable_records[0],
            (model::records::UnreadableRecord{"issues", "records/issues/ISS-2.rec",
                                     "Malformed record " + bad.string() + ": checksum mismatch (tampered or corrupt)"}));
  EXPECT_EQ(issue_ids(partial), std::vector<std::string>{"ISS-1"});
  const std::string refused =
      "STORE_QUARANTINED: refusing to mutate a partially loaded store; unreadable records: records/issues/ISS-2.rec "
      "(issues). Run `kavel doctor` to inspect and recover them.";
  // Writing this partial store whole would amount to deleting ISS-2, since a whole-store write
  // removes shards that the given store does not hold.
  auto whole = model::store::write_store(partial, s.ws);
  ASSERT_FALSE(whole);
  EXPECT_EQ(whole.error().message, refused);
  // The caller's own store is complete, but the disk decides.
  ProjectStore changed = base;
  // ISS-1 is the healthy shard, so the refusal does not depend on the write touching the damaged
  // one.
  changed.issues.entries[0].title = "new";
  auto saved = model::store::save_store_with_base(s.ws, base, changed);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message, refused);
  // Migration rewrites shards as well, so it is held to the same rule.
  auto migrated = model::store::migrate_store_wire_format(s.ws);
  ASSERT_FALSE(migrated);
  EXPECT_EQ(migrated.error().message, refused);
  // Still the old title: none of the three refused calls got as far as writing ISS-1.
  EXPECT_EQ(model::store::read_issue_shard_envelope(s.issues / "ISS-1.rec")->title, "a title");
}

// A write against a base looks at fewer shards than a load, but never
// past one it would overwrite, or one that appeared since the load.
TEST(Quarantine, AWriteSeesDamageToWhatItChangesAndShardsAddedSinceTheLoad) {
  struct Case {
    const char* name;
    void (*damage)(Store&);
    std::string refusal;  // a prefix of the message
  };
  // The write below edits ISS-2, drops ISS-3 and leaves ISS-1 alone. The cases damage the edited
  // shard, damage the dropped one, add an unreadable newcomer, and add ISS-7.rec, which holds the
  // id ISS-1 a second time.
  const std::vector<Case> cases = {
      {"the edited shard garbled", [](Store& s) { spit(s.issues / "ISS-2.rec", "garbled"); }, "STORE_QUARANTINED"},
      {"a removed shard garbled", [](Store& s) { spit(s.issues / "ISS-3.rec", "garbled"); }, "STORE_QUARANTINED"},
      {"an unreadable shard added", [](Store& s) { spit(s.issues / "ISS-9.rec", ""); }, "STORE_QUARANTINED"},
      {"a second shard of one id added",
       [](Store& s) { fs::copy_file(s.issues / "ISS-1.rec", s.issues / "ISS-7.rec"); },
       "Store invariant violated"},
  };
  for (const auto& c : cases) {
    Store s({"ISS-1", "ISS-2", "ISS-3"});
    ProjectStore base = s.load();
    // Comes after the load, so the base knows nothing of the damage and the writer has to find it
    // on disk.
    c.damage(s);
    ProjectStore changed = base;
    changed.issues.entries[1].title = "changed";
    changed.issues.entries.pop_back();
    auto saved = model::store::save_store_with_base(s.ws, base, changed);
    ASSERT_FALSE(saved) << c.name;
    EXPECT_TRUE(saved.error().message.starts_with(c.refusal)) << c.name << ": " << saved.error().message;
    EXPECT_NE(model::store::read_issue_shard_envelope(s.issues / "ISS-1.rec")->title, "changed") << c.name;
  }
  // A shard unreadable at the load still blocks a write that leaves it alone.
  Store s({"ISS-1", "ISS-2"});
  spit(s.issues / "ISS-2.rec", "garbled");
  ProjectStore base = s.load();
  ProjectStore changed = base;
  // Entry 0 is ISS-1, the only issue that loaded; ISS-2 is in the base as an unreadable record
  // only.
  changed.issues.entries[0].title = "changed";
  auto saved = model::store::save_store_with_base(s.ws, base, changed);
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().message.starts_with("STORE_QUARANTINED")) << saved.error().message;
}

TEST(WriteWithBase, OnlyChangedAddedAndRemovedShardsAreTouched) {
  Store s({"ISS-1", "ISS-2", "ISS-3"});
  ProjectStore base = s.load();
  const std::string meta_bytes = slurp(s.meta);
  // Replacing a file by renaming another over it gives the path a new inode. An equal inode
  // therefore shows that the shard was not written at all, which equal bytes could not show.
  const auto untouched = inode(s.issues / "ISS-1.rec");
  ProjectStore changed = base;
  changed.issues.entries[1].title = "renamed";
  changed.issues.entries.erase(changed.issues.entries.begin() + 2);
  // The list now holds ISS-1, the renamed ISS-2 and ISS-4, which makes one untouched, one changed,
  // one removed and one added shard against the base.
  changed.issues.entries.push_back(issue("ISS-4"));
  ASSERT_TRUE(model::store::save_store_with_base(s.ws, base, changed));
  EXPECT_EQ(inode(s.issues / "ISS-1.rec"), untouched);
  EXPECT_EQ(slurp(s.meta), meta_bytes);
  EXPECT_FALSE(fs::exists(s.issues / "ISS-3.rec"));
  ProjectStore after = s.load();
  EXPECT_EQ(issue_ids(after), (std::vector<std::string>{"ISS-1", "ISS-2", "ISS-4"}));
  EXPECT_EQ(after.issues.entries[1].title, "renamed");
  // Record changes alone leave store.meta as it is, so the generation stays at 1.
  EXPECT_EQ(after.metadata.generation, 1u);

  // A removal of a shard already gone succeeds; one that fails is reported.
  ProjectStore fewer = after;
  fewer.issues.entries.erase(fewer.issues.entries.begin());
  // The file goes before the save that is to remove it, so the writer finds nothing there and has
  // to accept that as done.
  fs::remove(s.issues / "ISS-1.rec");
  EXPECT_TRUE(model::store::save_store_with_base(s.ws, after, fewer));
  ProjectStore none = fewer;
  none.issues.entries.erase(none.issues.entries.begin());
  fs::remove(s.issues / "ISS-2.rec");
  // A folder with something in it cannot be unlinked like a file, so the removal of ISS-2 is bound
  // to fail.
  fs::create_directories(s.issues / "ISS-2.rec" / "inside");
  auto refused = model::store::write_store_guarded(s.dir, &fewer, none);
  ASSERT_FALSE(refused);
  // Finding the text at position 0 makes this a check of the beginning only; the rest is the
  // system's reason, which is left open.
  EXPECT_EQ(refused.error().message.rfind("Failed to remove " + (s.issues / "ISS-2.rec").string() + ": ", 0), 0u);
}

// A command that committed its store skips committing again at its end
// only while this count stands: each way a write changes a store file must
// move it, including writes that change one record or store.meta only.
TEST(WriteWithBase, EveryWriteOfAStoreFileMovesTheLockCount) {
  Store s({"ISS-1", "ISS-2"});
  using Change = void (*)(ProjectStore&);
  // The cases run one after another on the same store, each starting from what the one before
  // left. The removal, for example, takes out the ISS-9 that the second case added.
  const std::pair<const char*, Change> cases[] = {
      {"a changed record", [](ProjectStore& p) { p.issues.entries[0].title = "renamed"; }},
      {"an added record", [](ProjectStore& p) { p.issues.entries.push_back(issue("ISS-9")); }},
      {"a removed record", [](ProjectStore& p) { p.issues.entries.pop_back(); }},
      {"store.meta alone", [](ProjectStore& p) { p.metadata.current_focus_issue_id = "ISS-1"; }},
  };
  for (const auto& [what, change] : cases) {
    ProjectStore base = s.load();
    ProjectStore changed = base;
    change(changed);
    // Read after the load, so that requests made by loading cannot pass for those of the write.
    const std::uint64_t before = model::store::store_lock_requests();
    ASSERT_TRUE(model::store::save_store_with_base(s.ws, base, changed)) << what;
    EXPECT_GT(model::store::store_lock_requests(), before) << what;
  }
  // A whole-store write without a base has to move the count too.
  const std::uint64_t before = model::store::store_lock_requests();
  ASSERT_TRUE(model::store::write_store(sample_store(s.ws, {"ISS-1"}), s.ws));
  EXPECT_GT(model::store::store_lock_requests(), before);
}

TEST(WriteWithBase, GenerationCheckAndPlanMerge) {
  Store s;
  // Two loads of the same generation stand in for two writers, A and B, who both start from
  // generation 1.
  ProjectStore a = s.load();
  ProjectStore b = s.load();
  ASSERT_EQ(a.metadata.generation, 1u);

  ProjectStore a2 = a;
  // Labels are kept in store.meta, so saving this one takes the generation from 1 to 2 behind B's
  // back.
  a2.labels.entries.push_back({"extra", "Extra", false});
  ASSERT_TRUE(model::store::save_store_with_base(s.ws, a, a2));

  // B changes a store-wide field other than the plan: refused, nothing written.
  const std::string meta_bytes = slurp(s.meta);
  ProjectStore b2 = b;
  b2.project.title = "other";
  // An issue edit, which would be allowed alone, rides along with the refused title. It shows that
  // the generation is checked before any shard is written.
  b2.issues.entries[0].title = "not written";
  auto refused = model::store::save_store_with_base(s.ws, b, b2);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, stale(1, 2));
  EXPECT_EQ(slurp(s.meta), meta_bytes);
  EXPECT_EQ(s.load().issues.entries[0].title, "a title");

  // B changes only the plan entries: merged over the disk's meta.
  ProjectStore b3 = b;
  b3.plan.entries.push_back({"p", "local", "ISS-1", 0});
  ASSERT_TRUE(model::store::save_store_with_base(s.ws, b, b3));
  ProjectStore merged = s.load();
  // Two writes of store.meta so far: A's label made it 2 and B's merged plan made it 3.
  EXPECT_EQ(merged.metadata.generation, 3u);
  EXPECT_EQ(merged.plan.entries, b3.plan.entries);
  // B's copy never had this label. It survives because the merge starts from the disk's meta and
  // not from B's.
  EXPECT_EQ(merged.labels.entries.back().key, "extra");

  // Both sides added an entry: both are kept, in the disk's order first.
  ProjectStore b4 = b;
  b4.plan.entries.push_back({"p", "local", "ISS-2", 0});
  ASSERT_TRUE(model::store::save_store_with_base(s.ws, b, b4));
  // B asked for position 0, which ISS-1 already holds on disk, so ISS-2 is placed after it and
  // renumbered to 1.
  const std::vector<model::records::PlanEntryStore> two{{"p", "local", "ISS-1", 0}, {"p", "local", "ISS-2", 1}};
  EXPECT_EQ(s.load().plan.entries, two);

  // Both sides reordered the entries they kept, differently: stale.
  ProjectStore c = s.load();
  c.plan.entries.push_back({"p", "local", "ISS-3", 2});
  ASSERT_TRUE(model::store::save_store_with_base(s.ws, s.load(), c));
  ProjectStore c1 = s.load(), c2 = c1, c3 = c1;
  // From the common order 1, 2, 3, this side goes to 2, 1, 3 and the other to 1, 3, 2. No single
  // order honours both moves.
  c2.plan.entries = {{"p", "local", "ISS-2", 0}, {"p", "local", "ISS-1", 1}, {"p", "local", "ISS-3", 2}};
  c3.plan.entries = {{"p", "local", "ISS-1", 0}, {"p", "local", "ISS-3", 1}, {"p", "local", "ISS-2", 2}};
  ASSERT_TRUE(model::store::save_store_with_base(s.ws, c1, c2));
  auto both = model::store::save_store_with_base(s.ws, c1, c3);
  ASSERT_FALSE(both);
  // Saving c2 raised the generation by one, so c3 meets a disk one ahead of its base.
  EXPECT_EQ(both.error().message, stale(c1.metadata.generation, c1.metadata.generation + 1));
}

TEST(WriteWithBase, MissingStoreMetaAndSaturatedGeneration) {
  TempDir tmp;
  const fs::path dir = tmp.path() / ".kavel";
  ProjectStore store = sample_store(tmp.path());
  ProjectStore base = store;
  // No store has been written in this folder yet. A missing store.meta counts as generation 0, so
  // a base that claims 4 is stale.
  base.metadata.generation = 4;
  ProjectStore changed = base;
  changed.project.title = "t";
  auto refused = model::store::write_store_guarded(dir, &base, changed);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, stale(4, 0));
  // The refusal comes before any folder for records is made.
  EXPECT_FALSE(fs::exists(dir / "records"));

  // A base of generation 0 agrees with the missing file, so the same write now goes through and
  // counts from 0 to 1.
  base.metadata.generation = 0;
  changed.metadata.generation = 0;
  ASSERT_TRUE(model::store::write_store_guarded(dir, &base, changed));
  EXPECT_EQ(model::store::read_store_meta_envelope(dir / "store.meta")->metadata.generation, 1u);

  // The largest generation TOML can hold is written back unchanged.
  constexpr std::uint64_t top = std::numeric_limits<std::int64_t>::max();
  // The new generation is counted from the disk: 9 becomes 10. The second pair is the signed
  // 64-bit maximum, where adding one would leave the range, so the value stays put.
  for (const auto& [disk, written] : {std::pair<std::uint64_t, std::uint64_t>{9, 10}, {top, top}}) {
    auto m = *model::store::read_store_meta_envelope(dir / "store.meta");
    m.metadata.generation = disk;
    spit(dir / "store.meta", *model::store::encode_store_meta_file(dir / "store.meta", m));
    ASSERT_TRUE(model::store::write_store(store, tmp.path()));
    EXPECT_EQ(model::store::read_store_meta_envelope(dir / "store.meta")->metadata.generation, written);
  }
}

// store.meta read again after another writer replaced it (its times set
// back to what they were) or damaged it reads as it is now, under any
// spelling of its path: nothing read earlier stands in for it.
TEST(StoreMetaRead, ReadsWhatTheFileHoldsNow) {
  TempDir tmp;
  const fs::path dir = tmp.path() / ".kavel";
  ASSERT_TRUE(model::store::write_store(sample_store(tmp.path()), tmp.path()));
  const fs::path meta = dir / "store.meta";
  // The same file by a longer path. Going through records/.. works only while the records folder
  // exists, which the write above saw to.
  const fs::path other_spelling = dir / "records" / ".." / "store.meta";
  auto first = *model::store::read_store_meta_envelope(meta);
  struct stat before{};
  ASSERT_EQ(::stat(meta.c_str(), &before), 0);
  for (const char* title : {"A", "B"}) {
    auto m = first;
    m.project.title = title;
    spit(meta, *model::store::encode_store_meta_file(meta, m));
    // With the old modification time back in place, a reader that went by that time alone would
    // take the file as unchanged. The file's change time cannot be set by this call.
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, meta.c_str(), times, 0), 0);
    EXPECT_EQ(model::store::read_store_meta_envelope(meta)->project.title, title);
    EXPECT_EQ(model::store::read_store_meta_envelope(other_spelling)->project.title, title);
  }
  spit(meta, "not a record");
  EXPECT_FALSE(model::store::read_store_meta_envelope(meta));
  EXPECT_FALSE(model::store::read_store_meta_envelope(other_spelling));
}

// A record shard that cannot be written fails the write before store.meta
// takes its new bytes, and leaves no temporary file of store.meta behind.
TEST(WriteWithBase, AFailedRecordWriteLeavesStoreMetaAsItWas) {
  Store s;
  const ProjectStore base = s.load();
  ProjectStore changed = base;
  changed.project.title = "changed";
  // Both a store.meta field and a record change, so the write has both files to deal with and the
  // order between them matters.
  changed.issues.entries[0].title = "changed";
  const fs::path shard = s.issues / "ISS-1.rec";
  const std::string meta_bytes = slurp(s.meta);
  fs::remove(shard);
  // A folder that is not empty now sits where the shard belongs, so the new record cannot be put
  // in place.
  fs::create_directories(shard / "in the way");
  auto written = model::store::write_store_guarded(s.dir, &base, changed);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message, shard.string() + " is not a regular file");
  EXPECT_EQ(slurp(s.meta), meta_bytes);
  EXPECT_FALSE(fs::exists(model::store::atomic_temp_path(s.meta)));
}

TEST(WriteWithBase, ARecordLargerThanTheReaderTakesIsRefusedBeforeAnyFileChanges) {
  Store s;
  const ProjectStore base = s.load();
  ProjectStore changed = base;
  // This edit is fine by itself. That ISS-1 keeps its old bytes below shows that all sizes are
  // checked before the first shard is written.
  changed.issues.entries[0].title = "changed";
  // The description alone takes up the whole limit, so the other fields of the record push it
  // over.
  changed.issues.entries[1].description_md = std::string(model::store::kMaxRecordTextBytes, 'x');
  const std::string first = slurp(s.issues / "ISS-1.rec");
  const std::string second = slurp(s.issues / "ISS-2.rec");
  auto written = model::store::write_store_guarded(s.dir, &base, changed);
  ASSERT_FALSE(written);
  // Only the beginning and the end are compared, as the record's size stands between them.
  EXPECT_TRUE(written.error().message.starts_with("Refusing to write " + (s.issues / "ISS-2.rec").string() +
                                                  ": the record would be "))
      << written.error().message;
  EXPECT_TRUE(written.error().message.ends_with("past the limit of 67108864 bytes (64 MiB) a store file may hold; "
                                                "nothing was changed"))
      << written.error().message;
  EXPECT_EQ(slurp(s.issues / "ISS-1.rec"), first);
  EXPECT_EQ(slurp(s.issues / "ISS-2.rec"), second);
  // The extension is what follows the last dot, so a leftover such as ISS-1.rec.tmp.1 would show
  // up here as .1.
  for (const auto& entry : fs::directory_iterator(s.issues))
    EXPECT_EQ(entry.path().extension(), ".rec") << entry.path();
}

// The first write of a process removes the temporary files writers that
// died left in the store folder and the kind folders; a live writer's stay.
TEST(FirstWrite, SweepsTheTemporaryFilesOfDeadWritersOnly) {
  TempDir tmp;
  const fs::path dir = tmp.path() / ".kavel";
  const fs::path issues = dir / "records" / "issues";
  fs::create_directories(issues);
  // Supplies the id of a process that is certainly gone. The waitpid matters: until it is
  // collected, an exited child still occupies its process id and could pass for alive.
  const pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ASSERT_GT(dead, 0);
  ::waitpid(dead, nullptr, 0);
  const std::string gone = ".tmp." + std::to_string(dead);
  spit(issues / ("ISS-2.rec" + gone), "torn");
  spit(dir / ("store.rec" + gone), "torn");
  // The number after .tmp. names the writing process, and process 1 is running for as long as the
  // system is.
  spit(issues / "ISS-3.rec.tmp.1", "a live writer's");
  ASSERT_TRUE(model::store::write_store(sample_store(tmp.path(), {"ISS-1"}), tmp.path()));
  EXPECT_FALSE(fs::exists(issues / ("ISS-2.rec" + gone)));
  EXPECT_FALSE(fs::exists(dir / ("store.rec" + gone)));
  EXPECT_TRUE(fs::exists(issues / "ISS-3.rec.tmp.1"));
}

// A leftover of a dead writer that the load's listing saw is swept by the
// process's first write even though the folder has not changed since,
// whether or not the folder's times have settled.
TEST(FirstWrite, SweepsALeftoverTheLoadListedInAnUnchangedFolder) {
  for (const bool settled : {true, false}) {
    SCOPED_TRACE(settled ? "settled" : "not settled");
    TempDir tmp;
    const fs::path issues = tmp.path() / ".kavel" / "records" / "issues";
    // Made by a process of its own: this one's first write comes below.
    const pid_t maker = ::fork();
    ASSERT_GE(maker, 0);
    // The child reports through its exit code, 0 or 2, and leaves with _exit so that it does not
    // run the test program's own shutdown.
    if (maker == 0) ::_exit(model::store::write_store(sample_store(tmp.path(), {"ISS-1"}), tmp.path()) ? 0 : 2);
    int status = 0;
    ASSERT_EQ(::waitpid(maker, &status, 0), maker);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Named after the maker, which has been waited for and so counts as a dead writer.
    const fs::path leftover = issues / ("ISS-2.rec.tmp." + std::to_string(maker));
    spit(leftover, "torn");
    std::optional<SettledClock> clock;
    // Shifted before the load, because it is the load's listing that has to be taken with settled
    // times.
    if (settled) clock.emplace();
    auto base = model::store::load_store(tmp.path());
    ASSERT_TRUE(base) << base.error().message;
    ProjectStore changed = *base;
    changed.issues.entries[0].title = "changed";
    ASSERT_TRUE(model::store::save_store_with_base(tmp.path(), *base, changed));
    EXPECT_FALSE(fs::exists(leftover));
  }
}

TEST(WriteWithoutBase, SweepsForeignShardsOnlyAndRefusesWithoutStoreMeta) {
  Store s({"ISS-1"});
  // No part of the store written next, so it has to go. That it is unreadable does not stop this
  // write, which has no base to compare with.
  spit(s.issues / "ISS-9.rec", "old");
  spit(s.issues / "ISS-1.rec.tmp.1", "tmp");  // a live writer's (pid 1 never exits)
  spit(s.issues / "ISS-5.lock", "1");
  ASSERT_TRUE(model::store::write_store(sample_store(s.ws, {"ISS-1"}), s.ws));
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(s.issues)) left.push_back(e.path().filename().string());
  // Directory iteration has no fixed order, so the names are sorted before comparing.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"ISS-1.rec", "ISS-1.rec.tmp.1", "ISS-5.lock"}));

  // store.meta gone while shards remain: a whole-store write would sweep
  // records it does not know, so it is refused.
  fs::remove(s.meta);
  auto refused = model::store::write_store(sample_store(s.ws, {}), s.ws);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Refusing to write the store at " + s.dir.string() +
                                         ": store.meta is missing but record shards exist under " +
                                         (s.dir / "records").string() +
                                         "; run `kavel doctor` to inspect them before writing a whole store");
  EXPECT_TRUE(fs::exists(s.issues / "ISS-1.rec"));

  // A store.meta that does not decode stops the write before any file.
  spit(s.meta, "junk");
  auto undecodable = model::store::write_store(sample_store(s.ws, {"ISS-7"}), s.ws);
  ASSERT_FALSE(undecodable);
  EXPECT_EQ(undecodable.error().message.rfind("Failed to decompress record " + s.meta.string(), 0), 0u);
  // The new shard was not written, so store.meta is decoded before any record goes out.
  EXPECT_FALSE(fs::exists(s.issues / "ISS-7.rec"));
}

// Fixes the remaining fields, so two plans made here differ in id and name only.
model::records::NamedPlanRecord plan(std::string id, std::string name) {
  return model::records::NamedPlanRecord{std::move(id), std::move(name), {}, false, std::nullopt};
}

TEST(MetaMerge, NamedPlansMergeRecordByRecord) {
  using Plans = std::vector<model::records::NamedPlanRecord>;
  const auto p1 = plan("p1", "one"), p1c = plan("p1", "one-c"), p1d = plan("p1", "one-d");
  const auto p2 = plan("p2", "two"), p3 = plan("p3", "three");
  // b is the common base, c the caller's version and d the disk's; nullopt means the merge is
  // refused. Per plan, a side that equals the base gives way to the other, and equal changes
  // agree. So c = p1 with d = p1d gives p1d, while p1c against p1d is refused. Deleting a plan
  // counts as a change like any other.
  const struct {
    const char* name;
    Plans b, c, d;
    std::optional<Plans> merged;
  } cases[] = {
      {"kept as on disk", {p1}, {p1}, {p1d}, Plans{p1d}},
      {"deleted on disk", {p1}, {p1}, {}, Plans{}},
      {"changed here", {p1}, {p1c}, {p1}, Plans{p1c}},
      {"same change both sides", {p1}, {p1c}, {p1c}, Plans{p1c}},
      {"changed differently", {p1}, {p1c}, {p1d}, std::nullopt},
      {"changed here, deleted on disk", {p1}, {p1c}, {}, std::nullopt},
      {"deleted here", {p1}, {}, {p1}, Plans{}},
      {"deleted here, changed on disk", {p1}, {}, {p1d}, std::nullopt},
      {"added on both sides, disk first", {}, {p2}, {p3}, Plans{p3, p2}},
      {"added alike", {}, {p2}, {p2}, Plans{p2}},
      {"added differently", {}, {plan("p2", "x")}, {plan("p2", "y")}, std::nullopt},
  };
  for (const auto& c : cases) {
    model::store::StoreMeta b, cur, d;
    b.named_plans.plans = c.b;
    cur.named_plans.plans = c.c;
    d.named_plans.plans = c.d;
    // The generations differ in every row, so this also shows that a different generation alone
    // does not refuse a merge.
    d.metadata.generation = 7;
    auto merged = model::store::merge_store_meta(b, cur, d);
    ASSERT_EQ(merged.has_value(), c.merged.has_value()) << c.name;
    if (merged) {
      EXPECT_EQ(merged->named_plans.plans, *c.merged) << c.name;
    }
  }
  // Active plan id merges as one value; any other field refuses.
  model::store::StoreMeta b, cur, d;
  cur.named_plans.active_plan_id = "p1";
  EXPECT_EQ(model::store::merge_store_meta(b, cur, d)->named_plans.active_plan_id, "p1");
  // Now both sides moved away from the base, to p1 and to p2, and one value cannot hold both.
  d.named_plans.active_plan_id = "p2";
  EXPECT_FALSE(model::store::merge_store_meta(b, cur, d));
  model::store::StoreMeta other = b;
  // The disk's p2 would merge by itself, as this side left the active plan alone. It is the
  // changed notes that cause the refusal.
  other.metadata.notes = "n";
  EXPECT_FALSE(model::store::merge_store_meta(b, other, d));
}

TEST(EntryPoints, NoStoreLabelsIssueShardAndWireFormat) {
  TempDir tmp;
  const std::string none = "Failed to read project store: no store found under " + (tmp.path() / ".kavel").string();
  EXPECT_FALSE(model::store::store_exists(tmp.path()));
  EXPECT_EQ(model::store::load_store(tmp.path()).error().message, none);
  EXPECT_EQ(model::store::load_store_meta(tmp.path()).error().message, none);
  EXPECT_EQ(model::store::load_store_guarded(tmp.path()).error().message, none);
  // A shard that does not exist is no error: the result succeeds and holds an empty optional, even
  // with no store at all.
  EXPECT_FALSE(model::store::read_issue_shard(tmp.path(), "ISS-1")->has_value());

  ProjectStore store = sample_store(tmp.path());
  store.labels.entries = {{"feat", "mine", true}};
  ASSERT_TRUE(model::store::write_store(store, tmp.path()));
  EXPECT_TRUE(model::store::store_exists(tmp.path()));
  ProjectStore loaded = *model::store::load_store(tmp.path());
  // One label was written and 28 come back. The written feat keeps its own name and comes first,
  // and the next entry is fix, not a second feat.
  ASSERT_EQ(loaded.labels.entries.size(), 28u);
  EXPECT_EQ(loaded.labels.entries[0], (model::records::LabelEntry{"feat", "mine", true}));
  EXPECT_EQ(loaded.labels.entries[1].key, "fix");
  const auto urgent = std::find_if(loaded.labels.entries.begin(), loaded.labels.entries.end(),
                                   [](const auto& e) { return e.key == "urgent"; });
  ASSERT_NE(urgent, loaded.labels.entries.end());
  EXPECT_EQ(urgent->display_name, "Interrupt work \u2014 selected first, across plans (DEC-90)");
  EXPECT_EQ(model::store::read_issue_shard(tmp.path(), "ISS-2")->value().issue_id, "ISS-2");
  EXPECT_FALSE(model::store::read_issue_shard(tmp.path(), "ISS-3")->has_value());

  const fs::path shard = tmp.path() / ".kavel" / "records" / "issues" / "ISS-1.rec";
  // A store is first written in format 2; the migration below moves shards and store.meta to 3.
  EXPECT_NE(text_of(shard).find("format_version = 2"), std::string::npos);
  EXPECT_EQ(model::store::migrate_store_wire_format(tmp.path()), true);
  EXPECT_NE(text_of(shard).find("format_version = 3"), std::string::npos);
  EXPECT_NE(text_of(tmp.path() / ".kavel" / "store.meta").find("format_version = 3"), std::string::npos);
  // False means there was nothing left to convert, so migrating twice does no harm.
  EXPECT_EQ(model::store::migrate_store_wire_format(tmp.path()), false);
  EXPECT_EQ(model::store::load_store(tmp.path())->issues.entries.size(), 2u);

  ProjectStore dup = loaded;
  // Here the repeated id is in the store handed to the writer and not on disk; the same check
  // refuses both.
  dup.issues.entries.push_back(issue("ISS-1"));
  EXPECT_EQ(model::store::write_store(dup, tmp.path()).error().message,
            "Store invariant violated for " + (tmp.path() / ".kavel").string() + ": duplicate issue_id 'ISS-1'");
}

}  // namespace
