#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "../src/record_cache.hpp"
#include "git/store_snapshot.hpp"
#include "model/store/sharded_store.hpp"
#include "model/store/store_files.hpp"
#include "model/store/store_io.hpp"
#include "model/store/cache_hold.hpp"
#include "store_fixture.hpp"
#include "testkit/testkit.hpp"

namespace {
using namespace store_test;
using model::records::ProjectStore;
using model::store::detail::RecordCache;

// The records of every run count as settled while a test holds this: the
// scan clock is moved on past the files it has just written.
struct SettledClock {
  static constexpr std::int64_t kAhead = 10'000'000'000;
  SettledClock() { RecordCache::move_clock_for_test(kAhead); }
  ~SettledClock() { RecordCache::move_clock_for_test(-kAhead); }
};

struct CachedStore {
  TempDir tmp;
  fs::path ws = tmp.path();
  fs::path dir = tmp.path() / ".kavel";
  fs::path issues = dir / "records" / "issues";
  fs::path cache = RecordCache::folder_for(dir, "issues");
  SettledClock clock;

  CachedStore() {
    auto store = sample_store(ws, {"ISS-1", "ISS-2", "ISS-3"});
    store.issues.entries[1].title = "two";
    auto written = model::store::write_store(store, ws);
    EXPECT_TRUE(written) << written.error().message;
  }
  // Loads in one process that keeps no decoded records, instead of fresh
  // processes.
  bool one_process = false;

  // A load by a fresh process: nothing is remembered in memory (or, in one
  // process, only what identifies each shard).
  ProjectStore load() {
    if (!one_process) model::store::forget_decoded_shards();
    auto s = model::store::load_store(ws);
    EXPECT_TRUE(s) << s.error().message;
    return s ? *s : ProjectStore{};
  }
  [[nodiscard]] fs::path shard(const std::string& id) const {
    return model::store::shard_record_path(dir, model::store::RecordKind::Issues, id);
  }
  [[nodiscard]] std::size_t cache_files() const {
    std::size_t n = 0;
    std::error_code ec;
    for (fs::directory_iterator it(cache, ec), end; !ec && it != end; it.increment(ec)) ++n;
    return n;
  }
};

std::string title_of(const ProjectStore& s, const std::string& id) {
  for (const auto& issue : s.issues.entries)
    if (issue.issue_id == id) return issue.title;
  return "<absent>";
}

// The bytes of ISS-2's shard with another title of the same length.
std::string retitled_shard(const std::string& title) {
  TempDir other;
  auto store = sample_store(other.path(), {"ISS-2"});
  store.issues.entries[0].title = title;
  EXPECT_TRUE(model::store::write_store(store, other.path()));
  return slurp(model::store::shard_record_path(other.path() / ".kavel", model::store::RecordKind::Issues, "ISS-2"));
}

std::string title_of_shard(const std::string& bytes) {
  TempDir tmp;
  spit(tmp.path() / "ISS-2.rec", bytes);
  auto record = model::store::read_issue_shard_envelope(tmp.path() / "ISS-2.rec");
  return record ? record->title : "<unreadable>";
}

// Writes `bytes` into the file itself (same inode), then puts its
// modification time back exactly as it was.
void overwrite_in_place(const fs::path& file, const std::string& bytes) {
  struct stat before{};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  const int fd = ::open(file.c_str(), O_WRONLY | O_TRUNC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

// Another valid shard of ISS-2 with the size of the one CachedStore writes
// (empty when no title gives one).
std::string same_size_shard() {
  const std::size_t size = fs::file_size(CachedStore().shard("ISS-2"));
  for (const char* title : {"TWO", "twp", "owt", "Two", "tWo", "xyz", "abc", "t w"})
    if (std::string bytes = retitled_shard(title); bytes.size() == size) return bytes;
  return {};
}

TEST(RecordCache, EveryShardChangedBehindTheCacheIsStillSeen) {
  struct Case {
    const char* name;
    std::function<void(CachedStore&)> change;
    std::function<void(const ProjectStore&)> check;
  };
  const std::string valid = same_size_shard();
  ASSERT_FALSE(valid.empty());
  const std::string valid_title = title_of_shard(valid);
  const Case cases[] = {
      {"rewritten in place, same size, modification time put back",
       [&](CachedStore& s) {
         ASSERT_EQ(valid.size(), fs::file_size(s.shard("ISS-2")));
         overwrite_in_place(s.shard("ISS-2"), valid);
       },
       [&](const ProjectStore& got) { EXPECT_EQ(title_of(got, "ISS-2"), valid_title); }},
      {"damaged in place, same size, modification time put back",
       [](CachedStore& s) {
         std::string bytes = slurp(s.shard("ISS-2"));
         bytes[bytes.size() / 2] ^= 0x5a;
         overwrite_in_place(s.shard("ISS-2"), bytes);
       },
       [](const ProjectStore& got) {
         ASSERT_EQ(got.unreadable_records.size(), 1u);
         EXPECT_EQ(got.unreadable_records[0].path, "records/issues/ISS-2.rec");
         EXPECT_EQ(title_of(got, "ISS-2"), "<absent>");
       }},
      {"replaced by another file of the same size",
       [&](CachedStore& s) {
         spit(s.shard("ISS-2").string() + ".new", valid);
         fs::rename(s.shard("ISS-2").string() + ".new", s.shard("ISS-2"));
       },
       [&](const ProjectStore& got) { EXPECT_EQ(title_of(got, "ISS-2"), valid_title); }},
      {"removed", [](CachedStore& s) { fs::remove(s.shard("ISS-2")); },
       [](const ProjectStore& got) {
         EXPECT_EQ(title_of(got, "ISS-2"), "<absent>");
         EXPECT_EQ(got.issues.entries.size(), 2u);
       }},
      {"added",
       [&](CachedStore& s) {
         fs::copy_file(s.shard("ISS-2"), s.issues / "ISS-9.rec");
         fs::remove(s.shard("ISS-2"));
       },
       [](const ProjectStore& got) {
         // The copy holds ISS-2 under another file name.
         EXPECT_EQ(title_of(got, "ISS-2"), "two");
         EXPECT_EQ(got.issues.entries.size(), 3u);
       }},
      {"made unreadable", [](CachedStore& s) { ::chmod(s.shard("ISS-2").c_str(), 0); },
       [](const ProjectStore& got) {
         if (::geteuid() == 0) return;  // root reads it anyway
         ASSERT_EQ(got.unreadable_records.size(), 1u);
         EXPECT_EQ(got.unreadable_records[0].path, "records/issues/ISS-2.rec");
       }},
  };
  struct KeepRecordsAgain {
    ~KeepRecordsAgain() { model::store::keep_decoded_records(true); }
  } keep_again;
  for (const bool one_process : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (one_process ? ", loads in one process keeping no records" : ""));
      model::store::keep_decoded_records(!one_process);
      CachedStore s;
      s.one_process = one_process;
      const ProjectStore first = s.load();
      ASSERT_EQ(title_of(first, "ISS-2"), "two");
      ASSERT_GT(s.cache_files(), 0u);
      // Read from the cache, the store is what decoding gives.
      EXPECT_EQ(s.load().issues.entries, first.issues.entries);
      // The moved clock lets files count as settled at once; a real one
      // remembers only files older than the scan by a whole tick (a test
      // below), so the change comes a tick later, within the same second.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      c.change(s);
      c.check(s.load());
      // And the cache, written again, agrees on the next run.
      c.check(s.load());
    }
  }
}

TEST(RecordCache, ADamagedOrForeignCacheFileIsOnlyAMiss) {
  CachedStore s;
  const ProjectStore first = s.load();
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(s.cache)) files.push_back(entry.path());
  ASSERT_FALSE(files.empty());
  const std::string good = slurp(files[0]);
  std::string flipped = good;
  flipped[flipped.size() - 2] ^= 1;
  std::string foreign = good;
  foreign.replace(foreign.find(' ', 20) + 1, 1, "X");
  const std::string damaged[] = {flipped, good.substr(0, good.size() - 1), good + "x", "", "junk\n", foreign};
  for (const auto& bad : damaged) {
    for (const auto& file : files) spit(file, bad);
    EXPECT_EQ(s.load().issues.entries, first.issues.entries);
  }
  // A cache that cannot be written at all leaves loads as they are.
  fs::remove_all(s.cache);
  spit(s.cache, "not a folder");
  EXPECT_EQ(s.load().issues.entries, first.issues.entries);
}

TEST(RecordCache, FilesNotSettledAreNotRemembered) {
  CachedStore s;
  // A clock behind the files' times: they have not settled, wherever the
  // two-second windows fall (on the real clock a write just before a window
  // ends has settled once it has begun).
  constexpr std::int64_t kBehind = 10'000'000'000;
  RecordCache::move_clock_for_test(-SettledClock::kAhead - kBehind);
  (void)s.load();
  EXPECT_EQ(s.cache_files(), 0u);
  RecordCache::move_clock_for_test(SettledClock::kAhead + kBehind);
  (void)s.load();
  EXPECT_GT(s.cache_files(), 0u);
}

// A load under a hold (a read-only report's) writes no cache file, however
// settled the records are; the next load without one keeps them as before.
TEST(RecordCache, ALoadUnderAHoldWritesNothing) {
  CachedStore s;
  {
    const model::store::CacheWritesHeld held;
    (void)s.load();
    EXPECT_EQ(s.cache_files(), 0u);
  }
  (void)s.load();
  EXPECT_GT(s.cache_files(), 0u);
}

TEST(RecordCache, ValueTreesReadBackAndDamageIsRefused) {
  toml::Value tree = toml::Value::make_sorted_table();
  tree.insert("a", toml::Value::make_string("text"));
  tree.insert("b", toml::Value::make_integer(-7));
  tree.insert("c", toml::Value::make_float(2.5));
  tree.insert("d", toml::Value::make_boolean(true));
  tree.insert("e", toml::Value::make_datetime("2026-01-02T03:04:05Z"));
  toml::Value list = toml::Value::make_array();
  list.items.push_back(toml::Value::make_sorted_table());
  list.items.back().insert("x", toml::Value::make_integer(1));
  tree.insert("f", std::move(list));
  std::string bytes;
  model::store::detail::append_value_tree(bytes, tree);
  auto back = model::store::detail::read_value_tree(bytes);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, tree);
  for (std::size_t cut = 0; cut < bytes.size(); ++cut)
    EXPECT_FALSE(model::store::detail::read_value_tree(std::string_view(bytes).substr(0, cut)).has_value()) << cut;
  EXPECT_FALSE(model::store::detail::read_value_tree(bytes + "x").has_value());
  std::string bad_kind = bytes;
  bad_kind[0] = 0x7f;
  EXPECT_FALSE(model::store::detail::read_value_tree(bad_kind).has_value());
}

}  // namespace

// The issues a look at ISS-2 reads, by id, with their titles.
std::map<std::string, std::string> looked_at(const CachedStore& s, const char* id = "ISS-2") {
  auto got = model::store::read_sharded_store_around_issue(s.dir, id);
  EXPECT_TRUE(got) << got.error().message;
  std::map<std::string, std::string> out;
  if (!got || !*got) return {{"<none>", ""}};
  for (const auto& issue : (*got)->issues.entries) out[issue.issue_id] = issue.title;
  for (const auto& record : (*got)->unreadable_records) out["unreadable " + record.path] = record.reason.empty() ? "" : "!";
  return out;
}

TEST(RecordCache, ALookAtOneIssueSeesEveryShardChangedBehindTheCache) {
  const std::string valid = same_size_shard();
  ASSERT_FALSE(valid.empty());
  const std::string valid_title = title_of_shard(valid);
  using Seen = std::map<std::string, std::string>;
  struct Case {
    const char* name;
    std::function<void(CachedStore&)> change;
    Seen seen;
  };
  const Case cases[] = {
      {"nothing changed", [](CachedStore&) {}, {{"ISS-2", "two"}}},
      {"rewritten in place, same size, modification time put back",
       [&](CachedStore& s) { overwrite_in_place(s.shard("ISS-2"), valid); }, {{"ISS-2", valid_title}}},
      {"damaged in place, same size, modification time put back",
       [](CachedStore& s) {
         std::string bytes = slurp(s.shard("ISS-2"));
         bytes[bytes.size() / 2] ^= 0x5a;
         overwrite_in_place(s.shard("ISS-2"), bytes);
       },
       {{"unreadable records/issues/ISS-2.rec", "!"}}},
      {"another shard damaged in place",
       [](CachedStore& s) {
         std::string bytes = slurp(s.shard("ISS-3"));
         bytes[bytes.size() / 2] ^= 0x5a;
         overwrite_in_place(s.shard("ISS-3"), bytes);
       },
       {{"ISS-2", "two"}, {"unreadable records/issues/ISS-3.rec", "!"}}},
      {"replaced by another file of the same size",
       [&](CachedStore& s) {
         spit(s.shard("ISS-2").string() + ".new", valid);
         fs::rename(s.shard("ISS-2").string() + ".new", s.shard("ISS-2"));
       },
       {{"ISS-2", valid_title}}},
      {"removed", [](CachedStore& s) { fs::remove(s.shard("ISS-2")); }, {}},
      {"moved to another file name",
       [&](CachedStore& s) {
         fs::copy_file(s.shard("ISS-2"), s.issues / "ISS-9.rec");
         fs::remove(s.shard("ISS-2"));
       },
       {{"ISS-2", "two"}}},
      // A whole read refuses two shards of one id; the look leaves that to it.
      {"copied under another file name", [](CachedStore& s) { fs::copy_file(s.shard("ISS-3"), s.issues / "ISS-9.rec"); },
       {{"<none>", ""}}},
      {"copied under another file name, folder modification time put back",
       [](CachedStore& s) {
         struct stat before{};
         ASSERT_EQ(::stat(s.issues.c_str(), &before), 0);
         fs::copy_file(s.shard("ISS-3"), s.issues / "ISS-9.rec");
         const struct timespec times[2] = {before.st_atim, before.st_mtim};
         ASSERT_EQ(::utimensat(AT_FDCWD, s.issues.c_str(), times, 0), 0);
       },
       {{"<none>", ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CachedStore s;
    (void)s.load();
    ASSERT_GT(s.cache_files(), 0u);
    // A look first, which keeps the folder's listing.
    EXPECT_EQ(looked_at(s), (std::map<std::string, std::string>{{"ISS-2", "two"}}));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    c.change(s);
    EXPECT_EQ(looked_at(s), c.seen);
    // And again once the look has kept what it decoded.
    EXPECT_EQ(looked_at(s), c.seen);
  }
}

TEST(RecordCache, ALookAtOneIssueTakesTheIssuesNamingItAndItsChildren) {
  TempDir tmp;
  auto store = sample_store(tmp.path(), {"ISS-1", "ISS-2", "ISS-3", "ISS-4", "ISS-5", "ISS-20"});
  auto& issues = store.issues.entries;
  issues[0].superseded_by = model::records::IssueRef::local("ISS-2");
  issues[1].decomposed_into = {model::records::IssueRef::local("ISS-3"), model::records::IssueRef::local("ISS-5")};
  issues[3].links = {model::records::IssueRef::local("ISS-20")};
  for (auto& issue : issues) issue.title = "title of " + issue.issue_id;
  ASSERT_TRUE(model::store::write_store(store, tmp.path()));
  SettledClock clock;
  const fs::path dir = tmp.path() / ".kavel";
  for (int run = 0; run < 2; ++run) {  // cold, then from the kept cache
    SCOPED_TRACE(run);
    auto got = model::store::read_sharded_store_around_issue(dir, "ISS-2");
    ASSERT_TRUE(got && *got);
    if (run == 0) continue;  // a cold look decodes and keeps every shard
    // ISS-1 is superseded by it, ISS-3 and ISS-5 are its children; each as
    // the store holds it, in store order.
    std::vector<std::string> ids;
    for (const auto& issue : (*got)->issues.entries) {
      ids.push_back(issue.issue_id);
      const auto same = std::ranges::find(issues, issue.issue_id, &model::records::IssueRecord::issue_id);
      ASSERT_NE(same, issues.end());
      EXPECT_EQ(same->title, issue.title);
      EXPECT_EQ(same->superseded_by, issue.superseded_by);
    }
    std::erase_if(ids, [](const std::string& id) { return id == "ISS-4" || id == "ISS-20"; });
    EXPECT_EQ(ids, (std::vector<std::string>{"ISS-1", "ISS-2", "ISS-3", "ISS-5"}));
    EXPECT_EQ((*got)->people.entries.size(), 1u);
  }
  // A project-keyed id is left to a whole read.
  auto keyed = model::store::read_sharded_store_around_issue(dir, "other:ISS-2");
  ASSERT_TRUE(keyed);
  EXPECT_FALSE(keyed->has_value());
}

TEST(RecordCache, ValueTreeTextReadsATopLevelStringOnly) {
  toml::Value table = toml::Value::make_table();
  table.insert("nested", toml::Value::make_table());
  table.insert("issue_id", toml::Value::make_string("ISS-7"));
  table.insert("count", toml::Value::make_integer(3));
  std::string bytes;
  model::store::detail::append_value_tree(bytes, table);
  EXPECT_EQ(model::store::detail::value_tree_text(bytes, "issue_id"), "ISS-7");
  EXPECT_EQ(model::store::detail::value_tree_text(bytes, "count"), std::nullopt);
  EXPECT_EQ(model::store::detail::value_tree_text(bytes, "missing"), std::nullopt);
  // Cut short anywhere before the value ends, the bytes give nothing.
  const std::size_t end = bytes.find("ISS-7") + 5;
  for (std::size_t cut = 0; cut < end; ++cut)
    EXPECT_EQ(model::store::detail::value_tree_text(std::string_view(bytes).substr(0, cut), "issue_id"), std::nullopt)
        << cut;
}

TEST(RecordCache, ValueTreeIntegerReadsATopLevelIntegerOnly) {
  toml::Value table = toml::Value::make_table();
  table.insert("issue_id", toml::Value::make_string("ISS-7"));
  table.insert("sort_order", toml::Value::make_integer(42));
  std::string bytes;
  model::store::detail::append_value_tree(bytes, table);
  EXPECT_EQ(model::store::detail::value_tree_integer(bytes, "sort_order"), 42);
  EXPECT_EQ(model::store::detail::value_tree_integer(bytes, "issue_id"), std::nullopt);
  EXPECT_EQ(model::store::detail::value_tree_integer(bytes, "missing"), std::nullopt);
  for (std::size_t cut = 0; cut < bytes.size(); ++cut)
    EXPECT_EQ(model::store::detail::value_tree_integer(std::string_view(bytes).substr(0, cut), "sort_order"),
              std::nullopt)
        << cut;
}

namespace {

// A store whose issues differ in what a write's read selects them by:
// ISS-2 declined, ISS-3 active, ISS-5 numbered last, ISS-6 stored under a
// file name other than its id.
struct SelectionStore {
  TempDir tmp;
  fs::path dir = tmp.path() / ".kavel";
  SelectionStore() {
    auto store = sample_store(tmp.path(), {"ISS-1", "ISS-2", "ISS-3", "ISS-4", "ISS-5", "ISS-6"});
    auto& issues = store.issues.entries;
    for (std::size_t i = 0; i < issues.size(); ++i) issues[i].sort_order = static_cast<std::uint32_t>(i);
    issues[1].status = model::records::IssueStatus::Declined;
    issues[2].status = model::records::IssueStatus::Active;
    issues[4].sort_order = 50;
    EXPECT_TRUE(model::store::write_store(store, tmp.path()));
    const fs::path shards = dir / "records" / "issues";
    fs::rename(shards / "ISS-6.rec", shards / "zz.rec");
  }
  [[nodiscard]] fs::path shard(const std::string& name) const { return dir / "records" / "issues" / (name + ".rec"); }
  // The ids the read for a write keeps, in store order.
  std::vector<std::string> read(const model::store::IssueSelection& selection) const {
    auto got = model::store::read_sharded_store_for_write(dir, selection);
    EXPECT_TRUE(got) << got.error().message;
    if (!got || !*got) return {"<none>"};
    std::vector<std::string> ids;
    for (const auto& issue : (*got)->issues.entries) ids.push_back(issue.issue_id);
    for (const auto& record : (*got)->unreadable_records) ids.push_back("unreadable " + record.path);
    return ids;
  }
};

}  // namespace

TEST(RecordCache, AWriteReadKeepsWhatItSelectsAndEveryShardNotNamedByItsId) {
  using model::records::IssueStatus;
  SelectionStore s;
  SettledClock clock;
  struct Case {
    const char* name;
    model::store::IssueSelection selection;
    std::vector<std::string> ids;
  };
  const Case cases[] = {
      {"by id", {{"ISS-1", "ISS-9"}, {}, false}, {"ISS-1", "ISS-6"}},
      {"declined, and the one numbered last", {{}, {IssueStatus::Declined}, true}, {"ISS-2", "ISS-5", "ISS-6"}},
      {"active", {{}, {IssueStatus::Active}, false}, {"ISS-3", "ISS-6"}},
  };
  for (int run = 0; run < 2; ++run)  // cold (every shard decoded), then from the kept cache
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (run == 0 ? ", cold" : ", kept"));
      model::store::forget_decoded_shards();
      EXPECT_EQ(s.read(c.selection), c.ids);
    }
}

// What a write's read of ISS-2 by a fresh process gets; none when it
// fails or leaves the read to a whole load.
std::optional<ProjectStore> read_for_write_of_iss2(const CachedStore& s) {
  model::store::forget_decoded_shards();
  model::store::IssueSelection selection;
  selection.ids = {"ISS-2"};
  auto got = model::store::read_sharded_store_for_write(s.dir, selection);
  EXPECT_TRUE(got) << got.error().message;
  if (!got || !*got) return std::nullopt;
  return std::move(**got);
}

// A change that flips a byte in the middle of the shard of `id`, in place,
// keeping its size and modification time.
std::function<void(CachedStore&)> damaged_in_place(const std::string& id) {
  return [id](CachedStore& s) {
    std::string bytes = slurp(s.shard(id));
    bytes[bytes.size() / 2] ^= 0x5a;
    overwrite_in_place(s.shard(id), bytes);
  };
}

TEST(RecordCache, AWriteAfterANarrowReadStillSeesEveryShardChangedSince) {
  SettledClock clock;
  const std::string valid = same_size_shard();
  ASSERT_FALSE(valid.empty());
  struct Case {
    const char* name;
    std::function<void(CachedStore&)> change;
    bool before_read;  // else after it, before the write
    std::vector<std::string> unreadable;
  };
  const Case cases[] = {
      {"nothing changed", [](CachedStore&) {}, false, {}},
      {"another shard damaged in place before the read", damaged_in_place("ISS-3"), true, {"records/issues/ISS-3.rec"}},
      // As after a whole load: a shard read without fault that the write
      // leaves alone is the next load's to judge.
      {"another shard damaged in place after the read", damaged_in_place("ISS-3"), false, {}},
      {"the written shard damaged in place, same size, modification time put back", damaged_in_place("ISS-2"), false,
       {"records/issues/ISS-2.rec"}},
      {"the written shard rewritten validly in place", [&](CachedStore& s) { overwrite_in_place(s.shard("ISS-2"), valid); },
       false, {}},
      {"a damaged shard added", [](CachedStore& s) { spit(s.issues / "ISS-8.rec", "junk"); }, false,
       {"records/issues/ISS-8.rec"}},
  };
  // Also with the folder prelisted for the write's commit before anything
  // changed: the read and the check then take it from there.
  for (const bool prelisted : {false, true})
  for (int run = 0; run < 2; ++run)  // cold, then from the kept cache
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (run == 0 ? ", cold" : ", kept") + (prelisted ? ", prelisted" : ""));
      CachedStore s;
      if (run == 1) (void)s.load();
      if (prelisted) {
        testkit::git(s.ws, {"init", "-q"});
        git::prelist_store_records(s.ws);
        ASSERT_TRUE(git::prelisted_records(s.issues, git::PrelistedParts::Names));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (c.before_read) c.change(s);
      auto got = read_for_write_of_iss2(s);
      ASSERT_TRUE(got);
      ASSERT_EQ(got->issues.entries.size(), 1u);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (!c.before_read) c.change(s);
      // The write changes ISS-2's title and nothing else.
      ProjectStore base = *got;
      ProjectStore changed = base;
      changed.issues.entries[0].title = "TWO";
      auto unreadable = model::store::scan_unreadable_records_for_write(s.dir, base, changed);
      ASSERT_TRUE(unreadable) << unreadable.error().message;
      std::vector<std::string> paths;
      for (const auto& record : *unreadable) paths.push_back(record.path);
      EXPECT_EQ(paths, c.unreadable);
    }
}

// A process that writes the store again and again (the resident owner)
// remembers the shards it wrote as it wrote them: its next write's check
// still sees each of them changed behind its back since.
TEST(RecordCache, AShardThisProcessWroteIsStillSeenChangedByItsNextWrite) {
  SettledClock clock;
  struct Case {
    const char* name;
    std::function<void(CachedStore&)> change;  // after the first write
    std::string next;                          // the issue the next write changes
    std::vector<std::string> unreadable;
  };
  const Case cases[] = {
      {"nothing changed", [](CachedStore&) {}, "ISS-2", {}},
      {"the written shard damaged in place, same size, modification time put back", damaged_in_place("ISS-2"), "ISS-2",
       {"records/issues/ISS-2.rec"}},
      {"the filed shard damaged in place", damaged_in_place("ISS-4"), "ISS-4", {"records/issues/ISS-4.rec"}},
      {"the filed shard replaced by junk", [](CachedStore& s) { spit(s.shard("ISS-4"), "junk"); }, "ISS-4",
       {"records/issues/ISS-4.rec"}},
      // As for a shard read without fault: the write that leaves it alone
      // leaves it to the next load.
      {"the written shard damaged, the next write changing another", damaged_in_place("ISS-2"), "ISS-3", {}},
  };
  for (const bool whole_load : {false, true})
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (whole_load ? ", after a whole load" : ", after a write's read"));
      CachedStore s;
      ProjectStore base;
      if (whole_load) {
        model::store::forget_decoded_shards();
        auto loaded = model::store::load_store(s.ws);
        ASSERT_TRUE(loaded) << loaded.error().message;
        base = std::move(*loaded);
      } else {
        model::store::forget_decoded_shards();
        model::store::IssueSelection selection;
        selection.ids = {"ISS-2", "ISS-3"};
        auto got = model::store::read_sharded_store_for_write(s.dir, selection);
        ASSERT_TRUE(got && *got);
        base = std::move(**got);
      }
      // The first write changes ISS-2 and files ISS-4.
      ProjectStore first = base;
      for (auto& issue : first.issues.entries)
        if (issue.issue_id == "ISS-2") issue.title = "TWO";
      first.issues.entries.push_back(issue("ISS-4"));
      ASSERT_TRUE(model::store::save_store_with_base(s.ws, base, first));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      c.change(s);
      ProjectStore second = first;
      bool found = false;
      for (auto& issue : second.issues.entries)
        if (issue.issue_id == c.next) {
          issue.title = "changed again";
          found = true;
        }
      ASSERT_TRUE(found);
      auto unreadable = model::store::scan_unreadable_records_for_write(s.dir, first, second);
      ASSERT_TRUE(unreadable) << unreadable.error().message;
      std::vector<std::string> paths;
      for (const auto& record : *unreadable) paths.push_back(record.path);
      EXPECT_EQ(paths, c.unreadable);
    }
}

TEST(RecordCache, AKeptTreeDamagedBehindItsIndexIsReadFromItsShard) {
  // The title sits only in the tree, after the index that stays whole.
  const std::string title = "a title kept only in the tree";
  struct Case {
    const char* name;
    std::function<void(std::string&, std::size_t)> damage;
  };
  const Case cases[] = {
      {"a byte of the tree flipped", [](std::string& bytes, std::size_t at) { bytes[at] ^= 0x20; }},
      {"the file cut short inside the tree", [](std::string& bytes, std::size_t at) { bytes.resize(at); }},
      {"an older layout", [](std::string& bytes, std::size_t) { bytes.replace(bytes.find(' ') + 1, 1, "1"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CachedStore s;
    {
      auto store = s.load();
      for (auto& issue : store.issues.entries)
        if (issue.issue_id == "ISS-2") issue.title = title;
      ASSERT_TRUE(model::store::write_store(store, s.ws));
    }
    (void)s.load();  // keeps the new shard
    fs::path file;
    std::string bytes;
    for (const auto& entry : fs::directory_iterator(s.cache))
      if (std::string b = slurp(entry.path()); b.find(title) != std::string::npos) {
        file = entry.path();
        bytes = std::move(b);
      }
    ASSERT_FALSE(file.empty());
    c.damage(bytes, bytes.find(title) + 2);
    spit(file, bytes);
    model::store::forget_decoded_shards();
    EXPECT_EQ(looked_at(s), (std::map<std::string, std::string>{{"ISS-2", title}}));
    auto got = read_for_write_of_iss2(s);
    ASSERT_TRUE(got);
    ASSERT_EQ(got->issues.entries.size(), 1u);
    EXPECT_EQ(got->issues.entries[0].title, title);
    EXPECT_EQ(s.load().issues.entries.size(), 3u);
    EXPECT_EQ(title_of(s.load(), "ISS-2"), title);
  }
}
