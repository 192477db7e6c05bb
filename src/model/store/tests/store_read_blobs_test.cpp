// The store loader hands the drift check the blob ids of what it read, and
// an owned load still brings a store that is behind its ref up to it.
#include <gtest/gtest.h>

#include <string>

#include "model/store/store_read_blobs.hpp"
#include "../src/verified_records.hpp"
#include "git/store_snapshot.hpp"
#include "model/store/store_files.hpp"
#include "model/store/sharded_store.hpp"
#include "model/store/store_io.hpp"
#include "model/workspace/workspace.hpp"
#include "workspace_fixture.hpp"

namespace {
using namespace workspace_test;

// Calls the fixture's git under another name, because a bare `git` here could also mean the ::git
// namespace.
std::string run_git(const fs::path& dir, const std::string& args) { return workspace_test::git(dir, args); }

// Writes the high half of each byte first, as git prints ids: 0xa5 gives index 10, then 5, so
// "a5".
std::string hex_of(const ::git::RawOid& oid) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char byte : oid) {
    out.push_back(kDigits[byte >> 4]);
    out.push_back(kDigits[byte & 0xf]);
  }
  return out;
}

// Git ends its output with a newline, which would make an id differ from the same id in hex.
std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// Retitles the issue if the id exists, otherwise appends it, then saves the whole workspace. It
// makes no snapshot, so a test that wants the store ref to move must take one itself. A failed
// ASSERT leaves only this helper, not the calling test.
void add_issue(const fs::path& root, const std::string& id, const std::string& title) {
  auto ws = model::workspace::open_workspace(root, model::workspace::OpenOptions::as_stored());
  ASSERT_TRUE(ws.has_value()) << ws.error().text();
  bool found = false;
  for (auto& issue : ws->issues)
    if (issue.id == id) {
      issue.title = title;
      found = true;
    }
  if (!found) {
    model::records::WorkspaceIssue issue;
    issue.id = id;
    issue.title = title;
    issue.source_file = "issues-backlog.md";
    issue.recorded_at = "2026-01-01T00:00:00Z";
    ws->issues.push_back(std::move(issue));
  }
  auto saved = model::workspace::save_workspace(*ws);
  ASSERT_TRUE(saved.has_value()) << saved.error().text();
}

TEST(StoreReadBlobs, EveryFileTheStoreIsBuiltFromHasItsGitBlobId) {
  TempDir tmp;
  const fs::path root = tmp.path();
  make_repo(root);
  make_store(root);
  for (const char* id : {"ISS-01", "ISS-02", "ISS-03"}) add_issue(root, id, std::string("issue ") + id);
  // Bytes that do not decode still have an id; the record is unreadable.
  const fs::path broken = model::store::shard_record_path(root / ".kavel", model::store::RecordKind::Issues, "ISS-99");
  spit(broken, "not a record");

  // The second load takes what this process already decoded.
  for (int pass = 0; pass < 2; ++pass) {
    ::git::ReadBlobs read;
    auto store = model::store::load_store(root, &read);
    ASSERT_TRUE(store.has_value()) << store.error().text();
    EXPECT_EQ(read.store_dir, root / ".kavel");
    // One unreadable record does not fail the load; it is listed and the rest is still returned.
    ASSERT_EQ(store->unreadable_records.size(), 1u);
    // Folders are keyed by their path below store_dir, so the empty key is the store folder
    // itself.
    ASSERT_TRUE(read.folders.contains(""));
    EXPECT_EQ(hex_of(read.folders[""].at("store.meta")), trimmed(run_git(root, "hash-object .kavel/store.meta")));
    const auto& issues = read.folders["records/issues"];
    std::size_t shards = 0;
    for (const auto& entry : fs::directory_iterator(broken.parent_path())) {
      const std::string name = entry.path().filename().string();
      ++shards;
      ASSERT_TRUE(issues.contains(name)) << name;
      // hash-object computes the id from the file on disk, independently of the loader.
      EXPECT_EQ(hex_of(issues.at(name)), trimmed(run_git(root, "hash-object " + entry.path().string()))) << name;
    }
    // Three issues from add_issue and the broken file. The equal count below then rules out ids
    // for files that are not in the folder.
    EXPECT_EQ(shards, 4u);
    EXPECT_EQ(issues.size(), shards);
    // The ids describe the tree git would build from the same files.
    auto with_ids = ::git::store_tree_id(root, &read);
    auto from_disk = ::git::store_tree_id(root);
    ASSERT_TRUE(with_ids && from_disk);
    EXPECT_EQ(*with_ids, *from_disk);
  }
}

TEST(StoreReadBlobs, OwnedLoadBringsABehindStoreUpToItsRef) {
  TempDir tmp;
  const fs::path root = tmp.path();
  make_repo(root);
  make_store(root);
  add_issue(root, "ISS-01", "one");
  ASSERT_TRUE(::git::snapshot_store_to_ref_default(root, "1"));
  const std::string first = trimmed(run_git(root, "rev-parse refs/kavel/store"));
  add_issue(root, "ISS-01", "one, renamed");
  add_issue(root, "ISS-02", "two");
  ASSERT_TRUE(::git::snapshot_store_to_ref_default(root, "2"));
  const std::string second = trimmed(run_git(root, "rev-parse refs/kavel/store"));

  // The working store as an older process left it: the first snapshot.
  run_git(root, "read-tree --index-output=\"$PWD/../old.index\" " + first + " && GIT_INDEX_FILE=\"$PWD/../old.index\" " +
                    "git checkout-index -a -f && rm \"$PWD/../old.index\"");
  // checkout-index overwrites the files of the first snapshot but deletes none, so the shard added
  // by the second one has to be removed by hand.
  fs::remove(model::store::shard_record_path(root / ".kavel", model::store::RecordKind::Issues, "ISS-02"));
  // The marker names the snapshot the working store is based on. With it at the first and the ref
  // at the second, the store counts as behind.
  spit(root / ".kavel/cache/store-base", first);

  auto ws = model::workspace::open_workspace(root, model::workspace::OpenOptions::as_stored());
  ASSERT_TRUE(ws.has_value()) << ws.error().text();
  ASSERT_EQ(ws->issues.size(), 2u);
  EXPECT_EQ(ws->issues[0].title, "one, renamed");
  EXPECT_EQ(ws->issues[1].title, "two");
  EXPECT_EQ(trimmed(slurp(root / ".kavel/cache/store-base")), second);
  EXPECT_EQ(::git::store_drift(root).value(), ::git::StoreDrift::InSync);

  // Edits that were never snapshotted are what the load shows, and stay.
  spit(root / ".kavel/cache/store-base", first);
  // add_issue opens the workspace before it saves, so that load already meets the marker set back
  // above. The new issue is saved but not snapshotted.
  add_issue(root, "ISS-03", "three");
  ws = model::workspace::open_workspace(root, model::workspace::OpenOptions::as_stored());
  ASSERT_TRUE(ws.has_value()) << ws.error().text();
  EXPECT_EQ(ws->issues.size(), 3u);
  // The working store now holds an issue the ref lacks, and loading it did not drop the issue.
  EXPECT_EQ(::git::store_drift(root).value(), ::git::StoreDrift::Ahead);
}

using model::store::detail::VerifiedRecords;

git::RawOid id_of(const std::string& text) { return ::git::blob_id_of(text); }

TEST(VerifiedRecords, OnlyAnIntactFileOfThisExecutableCounts) {
  const std::string exe = "1:2:3:4";
  // The ids go in with a repeat, which must collapse: three in, two out.
  const std::string text = VerifiedRecords::encode({id_of("b"), id_of("a"), id_of("b")}, exe);
  const auto back = VerifiedRecords::decode(text, exe);
  EXPECT_EQ(back.ids().size(), 2u);
  EXPECT_TRUE(back.contains(id_of("a")));
  EXPECT_TRUE(back.contains(id_of("b")));
  EXPECT_FALSE(back.contains(id_of("c")));
  EXPECT_TRUE(back.same_as({id_of("b"), id_of("a")}));
  EXPECT_FALSE(back.same_as({id_of("a")}));

  // One changed bit keeps the length the same, so a size check alone would not notice it.
  std::string flipped = text;
  flipped[flipped.size() - 3] ^= 1;
  // Every damaged text gives an empty set rather than an error. In the last one the name is 22
  // characters long, so the search from 23 skips the space after it and finds the one behind the
  // number; the header then says 2 and the rest stays.
  const std::string damaged[] = {flipped, text.substr(0, text.size() - 1), text + "x", text.substr(text.find('\n') + 1),
                                 "", "kavel-verified-records 2" + text.substr(text.find(' ', 23))};
  for (const auto& bad : damaged) EXPECT_TRUE(VerifiedRecords::decode(bad, exe).ids().empty());
  // A key that differs only in its last part is refused too.
  EXPECT_TRUE(VerifiedRecords::decode(text, "1:2:3:5").ids().empty());
  EXPECT_TRUE(VerifiedRecords::decode(text, "").ids().empty());
}

TEST(VerifiedRecords, TamperedBytesAreStillCheckedAfterAVerifiedLoad) {
  TempDir tmp;
  const fs::path root = tmp.path();
  make_repo(root);
  make_store(root);
  add_issue(root, "ISS-01", "one");
  add_issue(root, "ISS-02", "two");
  const fs::path shard = model::store::shard_record_path(root / ".kavel", model::store::RecordKind::Issues, "ISS-02");
  const fs::path file = VerifiedRecords::path_for(root / ".kavel");
  // Drops what this process decoded while saving, so the load has to read the shards from disk.
  model::store::forget_decoded_shards();
  ::git::ReadBlobs read;
  ASSERT_TRUE(model::store::load_store(root, &read).has_value());
  // Every record the load read without fault is remembered.
  const auto known = VerifiedRecords::load(file, VerifiedRecords::executable_key());
  ASSERT_EQ(known.ids().size(), 2u);
  EXPECT_TRUE(known.contains(read.folders["records/issues"].at(shard.filename().string())));

  // Same size, other bytes, the old checksum kept.
  auto text = model::store::read_record_text(shard);
  ASSERT_TRUE(text.has_value());
  const auto at = text->find("title = \"two\"");
  // Replacing at npos would throw, so the test stops here if the title is not found.
  ASSERT_NE(at, std::string::npos);
  // Both strings are 13 characters, so the text keeps its length and its checksum line stays
  // untouched.
  text->replace(at, 13, "title = \"TWO\"");
  // Packed again so that the shard still decompresses and the checksum is what fails.
  auto packed = model::store::zstd_compress(*text);
  ASSERT_TRUE(packed.has_value());
  spit(shard, *packed);

  // Without this the load could use the record decoded earlier and miss the changed file.
  model::store::forget_decoded_shards();
  ::git::ReadBlobs again;
  auto store = model::store::load_store(root, &again);
  ASSERT_TRUE(store.has_value()) << store.error().text();
  ASSERT_EQ(store->unreadable_records.size(), 1u);
  EXPECT_NE(store->unreadable_records[0].reason.find("checksum mismatch"), std::string::npos)
      << store->unreadable_records[0].reason;
  EXPECT_EQ(store->issues.entries.size(), 1u);
  // The remembered set follows what read without fault.
  EXPECT_EQ(VerifiedRecords::load(file, VerifiedRecords::executable_key()).ids().size(), 1u);
  // And a remembered record reads back exactly as a checked one.
  model::store::forget_decoded_shards();
  // This load passes no ReadBlobs and the one below does; decoded shards are dropped before both,
  // so neither can lean on the other.
  auto checked = model::store::load_store(root);
  ASSERT_TRUE(checked.has_value());
  model::store::forget_decoded_shards();
  auto remembered = model::store::load_store(root, &again);
  ASSERT_TRUE(remembered.has_value());
  EXPECT_EQ(checked->issues.entries, remembered->issues.entries);
}

}  // namespace
