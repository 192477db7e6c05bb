/*
 * Checks how a project store kept in one compressed TOML file is read and turned into a folder of
 * records. legacy_file builds such a file from a store in memory and lets a caller spoil single
 * header fields. Two tests go through load_store, which converts on the way; the others hand a
 * file to read_legacy_store_file and look at the store or the error it returns. Messages are
 * compared in full, so new wording in the reader has to be repeated here.
 */
#include <string>

#include <gtest/gtest.h>

#include "model/store/store_io.hpp"
#include "model/store/store_migrate.hpp"
#include "store_fixture.hpp"
#include "toml/emitter.hpp"

namespace {
using namespace store_test;

// The compressed legacy file holding `store`.
std::string legacy_file(const model::records::ProjectStore& store, std::string magic = "kavel-project-store",
                        std::int64_t format = 1, std::optional<std::int64_t> schema = std::nullopt,
                        std::optional<std::string> checksum = std::nullopt) {
  toml::Value header = toml::Value::make_table();
  header.insert("magic", toml::Value::make_string(std::move(magic)));
  header.insert("format_version", toml::Value::make_integer(format));
  // Taken from the store unless overridden, so header and snapshot agree by default.
  header.insert("schema_version", toml::Value::make_integer(schema.value_or(store.schema.schema_version)));
  // value_or evaluates its argument even when a checksum was passed in, so the real one is
  // computed on each call.
  header.insert("snapshot_checksum",
                toml::Value::make_string(checksum.value_or(*model::records::project_store_checksum(store))));
  toml::Value root = toml::Value::make_table();
  root.insert("header", std::move(header));
  root.insert("snapshot", toml::to_value(store));
  return *model::store::zstd_compress(toml::emit_document(root, toml::Layout::Pretty));
}

model::records::ProjectStore legacy_store(const fs::path& ws) {
  model::records::ProjectStore store = sample_store(ws, {"ISS-1", "ISS-2"});
  // A set number lets the test see whether conversion resets or raises the generation.
  store.metadata.generation = 5;
  return store;
}

TEST(LegacyConversion, ConvertsOnceAndKeepsTheFileAsBackup) {
  TempDir tmp;
  const fs::path dir = tmp.path() / ".kavel";
  fs::create_directories(dir);
  const model::records::ProjectStore store = legacy_store(tmp.path());
  spit(dir / "project.kavel", legacy_file(store));
  // Already occupies the backup name, so the conversion has to replace it rather than stop or keep
  // it.
  spit(dir / "project.kavel.bak", "older backup");
  EXPECT_TRUE(model::store::store_exists(tmp.path()));
  // The outer result succeeds and the inner one is empty: a missing shard is not an error.
  EXPECT_FALSE(model::store::read_issue_shard(tmp.path(), "ISS-1")->has_value());

  // The guarded load reads in place and converts nothing.
  auto guarded = model::store::load_store_guarded(tmp.path());
  ASSERT_TRUE(guarded) << guarded.error().message;
  EXPECT_FALSE(fs::exists(dir / "store.meta"));

  auto loaded = model::store::load_store(tmp.path());
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_EQ(loaded->issues, store.issues);
  EXPECT_EQ(loaded->people, store.people);
  EXPECT_EQ(loaded->metadata.generation, 5u);
  EXPECT_EQ(*loaded, *guarded);
  EXPECT_FALSE(fs::exists(dir / "project.kavel"));
  EXPECT_NE(slurp(dir / "project.kavel.bak"), "older backup");
  EXPECT_TRUE(fs::exists(dir / "records" / "issues" / "ISS-2.rec"));
  EXPECT_TRUE(fs::exists(dir / "records" / "people" / "ana.rec"));
  EXPECT_NE(text_of(dir / "records" / "issues" / "ISS-1.rec").find("format_version = 2"), std::string::npos);
  // With project.kavel moved away nothing is left to convert, which is reported as false and not
  // as an error.
  EXPECT_EQ(model::store::migrate_legacy_store(dir), false);
}

TEST(LegacyConversion, AFailedConversionLeavesTheLegacyFileInCharge) {
  TempDir tmp;
  const fs::path dir = tmp.path() / ".kavel";
  // A folder with something in it stands where the ISS-2 shard belongs, so the conversion fails at
  // that record.
  fs::create_directories(dir / "records" / "issues" / "ISS-2.rec" / "blocked");
  spit(dir / "project.kavel", legacy_file(legacy_store(tmp.path())));
  auto failed = model::store::load_store(tmp.path());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, (dir / "records" / "issues" / "ISS-2.rec").string() + " is not a regular file");
  // store.meta comes last, so the half-written shards are never a store.
  EXPECT_FALSE(fs::exists(dir / "store.meta"));
  EXPECT_TRUE(fs::exists(dir / "project.kavel"));
  // Clearing the obstacle is enough: the next load converts from the legacy file, whatever the
  // failed try left in records.
  fs::remove_all(dir / "records" / "issues" / "ISS-2.rec");
  auto loaded = model::store::load_store(tmp.path());
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_EQ(loaded->issues.entries.size(), 2u);
}

TEST(LegacyConversion, DamagedFilesAreRefusedWithTheirHint) {
  TempDir tmp;
  const fs::path file = tmp.path() / "project.kavel";
  const std::string F = file.string();
  const model::records::ProjectStore store = legacy_store(tmp.path());
  model::records::ProjectStore dup = store;
  // legacy_file computes the checksum with the duplicate included, so header and checksum match
  // and the invariant check is what refuses the file.
  dup.issues.entries.push_back(issue("ISS-1"));
  model::records::ProjectStore reader2 = store;
  reader2.schema.min_supported_reader_version = 2;
  const std::string no_backup = " (no backup available; the store cannot be recovered automatically)";
  // In the UTF-8 row 0xC3 opens a two-byte sequence that '(' cannot continue, so the error is at
  // byte 0. Formats 0 and 2 sit on either side of the accepted 1. The schema row puts 0 in the
  // header alone, which then disagrees with the snapshot.
  const struct {
    const char* name;
    std::string bytes;
    std::string message;
  } cases[] = {
      {"not zstd", "plain text", "Failed to decompress project store " + F + ": Unknown frame descriptor" + no_backup},
      {"not UTF-8", *model::store::zstd_compress("\xc3("),
       "Decompressed store is not valid UTF-8 " + F + ": invalid utf-8 sequence starting at byte 0"},
      {"wrong magic", legacy_file(store, "kavel"), "Malformed project store " + F + ": invalid magic 'kavel'" + no_backup},
      {"schema mismatch", legacy_file(store, "kavel-project-store", 1, 0),
       "Malformed project store " + F + ": header/schema version mismatch" + no_backup},
      {"checksum", legacy_file(store, "kavel-project-store", 1, std::nullopt, "0000000000000000"),
       "Malformed project store " + F + ": snapshot checksum mismatch" + no_backup},
      {"format 0", legacy_file(store, "kavel-project-store", 0),
       "Project store " + F + " uses older format version 0. Run a store migration before loading it with this Kavel."},
      {"format 2", legacy_file(store, "kavel-project-store", 2),
       "Project store " + F + " uses format version 2, but this Kavel only supports up to 1. Upgrade Kavel to read "
                              "this store."},
      {"reader 2", legacy_file(reader2),
       "Project store " + F + " requires reader schema version 2, but this Kavel supports 1. Upgrade Kavel to read "
                              "this store."},
      {"duplicate ids", legacy_file(dup), "Store invariant violated for " + F + ": duplicate issue_id 'ISS-1'"},
  };
  for (const auto& c : cases) {
    spit(file, c.bytes);
    auto read = model::store::read_legacy_store_file(file);
    ASSERT_FALSE(read) << c.name;
    EXPECT_EQ(read.error().message, c.message) << c.name;
  }
  // Written only after the loop, because the messages above expect no backup beside the file.
  spit(tmp.path() / "project.kavel.bak", "x");
  EXPECT_EQ(model::store::legacy_store_recovery_hint(file),
            "\n (backup: " + (tmp.path() / "project.kavel.bak").string() + "; copy it over " + F + " to recover)");
  auto missing = model::store::read_legacy_store_file(tmp.path() / "nothing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message,
            "Failed to read project store " + (tmp.path() / "nothing").string() + ": No such file or directory");
}

TEST(LegacyConversion, SchemaZeroIsLiftedOnRead) {
  TempDir tmp;
  model::records::ProjectStore store = legacy_store(tmp.path());
  // Set before legacy_file runs, so the header copies the 0 and agrees with the snapshot; such a
  // file is upgraded, not refused as a mismatch.
  store.schema.schema_version = 0;
  store.schema.min_supported_reader_version = 0;
  spit(tmp.path() / "project.kavel", legacy_file(store));
  auto read = model::store::read_legacy_store_file(tmp.path() / "project.kavel");
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(read->schema.schema_version, 1u);
  EXPECT_EQ(read->schema.min_supported_reader_version, 1u);
  EXPECT_EQ(read->schema.migrated_from, "schema-v0");
  ASSERT_EQ(read->schema.migration_history.size(), 1u);
  EXPECT_EQ(read->schema.migration_history[0].notes, "Bootstrap migration into explicit reader-versioned schema.");
}

}  // namespace
