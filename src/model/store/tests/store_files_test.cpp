#include <fcntl.h>

#include <string>

#include <gtest/gtest.h>

#include "model/store/store_files.hpp"
#include "model/store/store_lock.hpp"
#include "store_fixture.hpp"

namespace {
using namespace store_test;
using model::store::RecordKind;

TEST(ShardNames, StemsKeepSafeIdsAndHashTheRest) {
  const struct {
    std::string id;
    std::string stem;
  } cases[] = {
      {"ISS-12", "ISS-12"},
      {"a b", "a_b-e63f991904833892"},
      {"a/b", "a_b-e620c3190468cf61"},
      {"a_b", "a_b"},
      {"\xc3\xbc", "_-0ac20a07b71807ea"},
      {"", "-cbf29ce484222325"},
      {".", "."},
      {"x.y", "x.y"},
      {"..", ".."},
  };
  for (const auto& c : cases) EXPECT_EQ(model::store::shard_file_stem(c.id), c.stem) << c.id;
}

TEST(ShardNames, ANameComparesWithAnIdsShardNameAsWithTheNameItself) {
  const struct {
    std::string name;
    std::string id;
  } cases[] = {
      {"ISS-10001.rec", "ISS-1000"},  // the id a prefix of the name
      {"ISS-1000.rec", "ISS-10001"},  // the name's suffix against the id's digits
      {"ISS-1.rec", "ISS-1"},         // the same name
      {"ISS-1.re", "ISS-1"},          // a prefix of the id's name
      {"ISS-1.rec0", "ISS-1"},        // past it
      {"ISS-1-", "ISS-1"},
      {"ISS", "ISS-1"},               // shorter than the id
      {"", "ISS-1"},
      {"a_b-0.rec", "a b"},           // ids whose stem is not the id
      {"a_b-f.rec", "a b"},
      {"-cbf29ce484222325.rec", ""},
      {"-cbf29ce484222326.rec", ""},
      {"\xc3", "\xc3\xbc"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(model::store::shard_file_name_before(c.name, c.id),
              c.name < model::store::shard_file_stem(c.id) + ".rec")
        << c.name << " / " << c.id;
}

TEST(ShardNames, PathsTempNamesAndLockNames) {
  const fs::path dir = "/s/.kavel";
  EXPECT_EQ(model::store::shard_record_path(dir, RecordKind::Issues, "ISS-12"), "/s/.kavel/records/issues/ISS-12.rec");
  EXPECT_EQ(model::store::shard_record_path(dir, RecordKind::People, "../x"), "/s/.kavel/records/people/.._x-" +
                                                                          model::store::shard_file_stem("../x").substr(5) + ".rec");
  const std::string pid = std::to_string(::getpid());
  EXPECT_EQ(model::store::atomic_temp_path(dir / "store.meta"), "/s/.kavel/store.rec.tmp." + pid);
  EXPECT_EQ(model::store::atomic_temp_path(dir / "records/issues/a.b.rec"), "/s/.kavel/records/issues/a.b.rec.tmp." + pid);
  // Paths inside the store are named relative to it; a name that starts
  // with ".." is still inside.
  EXPECT_EQ(model::store::store_relative_path(dir, dir / "records/issues/ISS-1.rec"), "records/issues/ISS-1.rec");
  EXPECT_EQ(model::store::store_relative_path(dir, dir / "..x.rec"), "..x.rec");
  EXPECT_EQ(model::store::store_relative_path(dir, "/s/other/x.rec"), "/s/other/x.rec");
  EXPECT_EQ(model::store::lock_file_path(dir / "snapshot.guard"), "/s/.kavel/snapshot.lock");
  EXPECT_EQ(model::store::lock_file_path(dir / "store.meta"), "/s/.kavel/store.lock");
  EXPECT_EQ(model::store::lock_file_path(dir / "records/issues/a.b.rec"), "/s/.kavel/records/issues/a.b.lock");
  std::vector<model::records::IssueRecord> records{issue("ISS-1"), issue("a b")};
  EXPECT_EQ(model::store::shard_file_names(records), (std::vector<std::string>{"ISS-1.rec", "a_b-e63f991904833892.rec"}));
}

TEST(AtomicWrite, ReplacesWholeAndReportsAFailedRename) {
  TempDir tmp;
  const fs::path target = tmp.path() / "x.rec";
  ASSERT_TRUE(model::store::write_file_atomically(target, "one"));
  ASSERT_TRUE(model::store::write_file_atomically(target, "two"));
  EXPECT_EQ(slurp(target), "two");
  EXPECT_FALSE(fs::exists(model::store::atomic_temp_path(target)));

  // A folder in the target's place is refused by name and left as it is.
  const fs::path blocked = tmp.path() / "blocked.rec";
  fs::create_directories(blocked / "inside");
  auto written = model::store::write_file_atomically(blocked, "new");
  ASSERT_FALSE(written);
  const fs::path temp = model::store::atomic_temp_path(blocked);
  EXPECT_EQ(written.error().message, blocked.string() + " is not a regular file");
  EXPECT_TRUE(fs::is_directory(blocked / "inside"));
  EXPECT_FALSE(fs::exists(temp));  // a failed write leaves no temporary behind

  auto missing = model::store::write_file_atomically(tmp.path() / "no-such-dir" / "x.rec", "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message.rfind("Failed to create temp file ", 0), 0u);
}

TEST(AtomicWrite, StoreMetaExistsForAnythingAtThePath) {
  TempDir tmp;
  EXPECT_FALSE(model::store::store_meta_exists(tmp.path()));
  spit(tmp.path() / "store.meta", "");
  EXPECT_TRUE(model::store::store_meta_exists(tmp.path()));
  fs::remove(tmp.path() / "store.meta");
  fs::create_directory(tmp.path() / "store.meta");
  EXPECT_TRUE(model::store::store_meta_exists(tmp.path()));
}

TEST(Zstd, DecompressionIsCappedAndChecked) {
  const std::string big(1 << 20, 'a');
  auto packed = model::store::zstd_compress(big);
  ASSERT_TRUE(packed);
  EXPECT_LT(packed->size(), 1000u);
  auto capped = model::store::zstd_decompress(*packed, 4096);
  ASSERT_FALSE(capped);
  EXPECT_EQ(capped.error().message, "decompressed size exceeds the limit of 4096 bytes");
  auto whole = model::store::zstd_decompress(*packed);
  ASSERT_TRUE(whole);
  EXPECT_EQ(*whole, big);
  // Two frames read as one text.
  auto two = model::store::zstd_decompress(*model::store::zstd_compress("ab") + *model::store::zstd_compress("cd"));
  ASSERT_TRUE(two);
  EXPECT_EQ(*two, "abcd");
  auto truncated = model::store::zstd_decompress(packed->substr(0, packed->size() - 3));
  EXPECT_FALSE(truncated);
}

// A valid issue shard's text at format 2 and 3.
std::string shard_text(std::uint32_t wire) {
  TempDir tmp;
  const fs::path path = tmp.path() / "ISS-1.rec";
  EXPECT_TRUE(model::store::write_issue_shard(path, issue("ISS-1", "Fix it"), wire));
  return text_of(path);
}

std::string replace(std::string text, std::string_view from, std::string_view to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(Decoder, RefusesDamagedFilesWithExactMessages) {
  TempDir tmp;
  const fs::path p = tmp.path() / "ISS-1.rec";
  const std::string v2 = shard_text(2);
  const std::string v3 = shard_text(3);
  const std::string sum2 = v2.substr(v2.find("checksum = \"") + 12, 16);
  std::string upper = sum2;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string P = p.string();
  const struct {
    const char* name;
    std::string text;
    std::string message;  // empty: decodes
  } cases[] = {
      {"format 2 as written", v2, ""},
      {"format 3 as written", v3, ""},
      {"tampered value", replace(v2, "Fix it", "Fix that"),
       "Malformed record " + P + ": checksum mismatch (tampered or corrupt)"},
      {"tampered header", replace(v2, "checksum = \"" + sum2, "checksum = \"0000000000000000"),
       "Malformed record " + P + ": checksum mismatch (tampered or corrupt)"},
      {"upper-case checksum", replace(v2, sum2, upper),
       "Malformed record " + P + ": checksum mismatch (tampered or corrupt)"},
      {"longer magic", replace(v2, "\"kavel-record\"", "\"kavel-recordx\""),
       "Malformed record " + P + ": invalid magic 'kavel-recordx'"},
      {"magic in capitals", replace(v2, "\"kavel-record\"", "\"KAVEL-RECORD\""),
       "Malformed record " + P + ": invalid magic 'KAVEL-RECORD'"},
      {"empty magic", replace(v2, "\"kavel-record\"", "\"\""), "Malformed record " + P + ": invalid magic ''"},
      {"format 1", replace(v2, "format_version = 2", "format_version = 1"),
       "Record " + P + " uses format version 1, but this Kavel supports 2..=3"},
      {"format 4", replace(v3, "format_version = 3", "format_version = 4"),
       "Record " + P + " uses format version 4, but this Kavel supports 2..=3"},
      // Keys in another order and other indentation still verify.
      {"reordered and indented", replace(v2, "issue_id = \"ISS-1\"\n", "") + "  issue_id = \"ISS-1\"\n", ""},
  };
  for (const auto& c : cases) {
    put_text(p, c.text);
    auto read = model::store::read_issue_shard_envelope(p);
    if (c.message.empty()) {
      ASSERT_TRUE(read) << c.name << ": " << read.error().message;
      EXPECT_EQ(read->title, "Fix it") << c.name;
    } else {
      ASSERT_FALSE(read) << c.name;
      EXPECT_EQ(read.error().message, c.message) << c.name;
    }
  }
}

TEST(Decoder, ExtraKeysVerifyUnderFormat3OnlyWhenCovered) {
  TempDir tmp;
  const fs::path p = tmp.path() / "ISS-1.rec";
  // A newer writer's key, covered by its checksum: format 3 keeps it in the
  // checksum and verifies; format 2 re-renders without it and does not.
  toml::Value record = *model::records::issue_record_to_toml_table(issue("ISS-1", "Fix it"));
  record.insert("zz_future", toml::Value::make_string("x"));
  for (std::uint32_t wire : {2u, 3u}) {
    auto text = model::store::encode_shard_record(record, wire, p.string());
    ASSERT_TRUE(text);
    put_text(p, *text);
    auto read = model::store::read_issue_shard_envelope(p);
    if (wire == 3) {
      EXPECT_TRUE(read) << read.error().message;
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().message, "Malformed record " + p.string() + ": checksum mismatch (tampered or corrupt)");
    }
  }
}

TEST(Decoder, ReadDecompressAndUtf8StepsComeFirst) {
  TempDir tmp;
  const fs::path p = tmp.path() / "ISS-1.rec";
  const std::string P = p.string();
  auto missing = model::store::read_issue_shard_envelope(p);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "Failed to read record " + P + ": No such file or directory");

  spit(p, "");
  auto empty = model::store::read_issue_shard_envelope(p);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message, "Failed to decompress record " + P + ": it is not a compressed record (the file is empty)");

  spit(p, "[header]\nmagic = \"kavel-record\"\n");
  auto plain = model::store::read_issue_shard_envelope(p);
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().message,
            "Failed to decompress record " + P + ": it is not a compressed record (it does not begin with a zstd frame)");

  put_text(p, "a = \"\xff\"\n");
  auto latin = model::store::read_issue_shard_envelope(p);
  ASSERT_FALSE(latin);
  EXPECT_EQ(latin.error().message, "Record " + P + " is not valid UTF-8: invalid utf-8 sequence starting at byte 5");

  put_text(p, "[header]\nmagic = \"kavel-record\"\n");
  auto shape = model::store::read_issue_shard_envelope(p);
  ASSERT_FALSE(shape);
  EXPECT_EQ(shape.error().message.rfind("Malformed record " + P + ": ", 0), 0u);
}

TEST(Writers, FormatFollowsTheWireVersionAndBytesAreStable) {
  TempDir tmp;
  const fs::path p = tmp.path() / "records" / "issues" / "ISS-1.rec";
  for (std::uint32_t wire : {0u, 1u, 2u, 3u, 4u}) {
    ASSERT_TRUE(model::store::write_issue_shard(p, issue("ISS-1"), wire));
    const std::string text = text_of(p);
    EXPECT_NE(text.find(wire < 3 ? "format_version = 2" : "format_version = 3"), std::string::npos) << wire;
    EXPECT_EQ(text.rfind("[header]\n", 0), 0u);
    const std::string first = slurp(p);
    ASSERT_TRUE(model::store::write_issue_shard(p, issue("ISS-1"), wire));
    EXPECT_EQ(slurp(p), first) << wire;
  }
  // No lock or temp file is left behind.
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(p.parent_path())) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"ISS-1.rec"});
}

}  // namespace
