/*
 * Tests reading the legacy single-file project store, whose header and snapshot share one TOML
 * document. Texts are either written out by hand, for the rules on keys and types, or built from a
 * real store by legacy_text, for the checks that need a matching checksum.
 * parse_project_store_file turns text into a typed file, then verify_legacy_store takes that file
 * over, checks it in a fixed order and raises a schema version 0 store to version 1. Files that
 * name the plan `agenda` must load as the same store.
 */
#include "model/store/legacy_store.hpp"

#include <gtest/gtest.h>

#include "core/fnv.hpp"

namespace {

// Holds what a snapshot needs to be accepted, with no plan section at all. The malformed-snapshot
// test counts lines through this text, so adding or removing a line here shifts the position
// expected there.
const std::string kSnapshot =
    "[snapshot.schema]\nstore_kind = \"project.kavel\"\nschema_version = 1\nmin_supported_reader_version = 1\n"
    "created_by = \"kavel\"\n\n[snapshot.project]\nproject_id = \"p\"\nkey = \"k\"\ntitle = \"K\"\ncreated_at = \"c\"\n"
    "updated_at = \"u\"\ndefault_issue_category = \"ISS\"\n\n[snapshot.documents]\nentries = []\n";

// Covers only the document's shape; magic, versions and checksum are not judged here, which is why
// an empty magic and version 0 give "ok".
std::string file_outcome(std::string_view text) {
  auto doc = toml::parse_document(text);
  if (!doc) return "parse: " + doc.error().message;
  auto r = model::store::deserialize_project_store_file(*doc);
  return r ? "ok" : r.error().message;
}

TEST(LegacyStoreFileRead, HeaderAndRootRules) {
  const std::string header =
      "[header]\nmagic = \"kavel-project-store\"\nformat_version = 1\nschema_version = 1\nsnapshot_checksum = \"c\"\n";
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  // Where the text is joined decides which table a key belongs to: `extra` comes before [header]
  // and is a root key, `more` follows the header's last key and is a header key. Both are ignored.
  // The version -1 case also lacks later header fields, but the bad value is reported first. The
  // last case has an empty schema table, so the error comes from inside it, before the other
  // missing sections.
  const Case cases[] = {
      {"complete", header + kSnapshot, "ok"},
      {"extra keys", "extra = 1\n" + header + "more = true\n" + kSnapshot + "[other]\n", "ok"},
      {"no snapshot_checksum",
       "[header]\nmagic = \"m\"\nformat_version = 1\nschema_version = 1\n" + kSnapshot, "missing field `snapshot_checksum`"},
      {"format version -1", "[header]\nmagic = \"m\"\nformat_version = -1\n" + kSnapshot,
       "invalid value: integer `-1`, expected u32"},
      {"schema version above u32", "[header]\nmagic = \"m\"\nschema_version = 4294967296\n" + kSnapshot,
       "invalid value: integer `4294967296`, expected u32"},
      {"format version 0", "[header]\nmagic = \"m\"\nformat_version = 0\nschema_version = 0\nsnapshot_checksum = \"c\"\n" + kSnapshot, "ok"},
      {"any magic", "[header]\nmagic = \"\"\nformat_version = 1\nschema_version = 1\nsnapshot_checksum = \"c\"\n" + kSnapshot, "ok"},
      {"inline header", "header = { magic = \"m\", format_version = 1, schema_version = 1, snapshot_checksum = \"c\" }\n" + kSnapshot, "ok"},
      {"array header", "header = [\"m\", 1, 1, \"c\", \"extra\"]\n" + kSnapshot, "ok"},
      {"array of three", "header = [\"m\", 1, 1]\n" + kSnapshot, "invalid length 3, expected struct StoreFileHeader with 4 elements"},
      {"date-time header", "header = 1979-05-27T07:32:00Z\n" + kSnapshot, "missing field `magic`"},
      {"text header", "header = \"h\"\n" + kSnapshot, "invalid type: string \"h\", expected struct StoreFileHeader"},
      {"no header", kSnapshot, "missing field `header`"},
      {"no snapshot", header, "missing field `snapshot`"},
      {"nothing", "", "missing field `header`"},
      {"snapshot missing documents", header + "[snapshot.schema]\n", "missing field `store_kind`"},
  };
  for (const auto& c : cases) EXPECT_EQ(file_outcome(c.text), c.expected) << c.name;
}

// A legacy file holding `store` with the given header values; the checksum
// defaults to the one the store's own text gives.
std::string legacy_text(const model::records::ProjectStore& store, std::string magic, std::int64_t format, std::int64_t schema,
                        std::optional<std::string> checksum = std::nullopt, bool agenda_key = false) {
  toml::Value header = toml::Value::make_table();
  header.insert("magic", toml::Value::make_string(std::move(magic)));
  header.insert("format_version", toml::Value::make_integer(format));
  header.insert("schema_version", toml::Value::make_integer(schema));
  // The argument of value_or is evaluated even when a checksum is given, so the store must be one
  // whose checksum can be computed in every case.
  header.insert("snapshot_checksum", toml::Value::make_string(checksum.value_or(*model::records::project_store_checksum(store))));
  toml::Value snapshot = toml::to_value(store);
  // Renames the key where it stands, so the section keeps its place in the snapshot. The caller
  // has to pass the checksum from project_store_agenda_checksum along with it, as the default is
  // the one for the `plan` form.
  if (agenda_key)
    for (auto& e : snapshot.entries)
      if (e.key == "plan") e.key = "agenda";
  toml::Value root = toml::Value::make_table();
  root.insert("header", std::move(header));
  root.insert("snapshot", std::move(snapshot));
  return toml::emit_document(root, toml::Layout::Pretty);
}

// The title contains `[plan]` so that any handling of the older key name that also touched text
// inside values would make the comparison with the store fail.
model::records::ProjectStore sample_store() {
  auto store = model::records::new_project_store("/w/app", "2026-04-01T12:00:00Z");
  store.plan.entries.push_back({store.project.project_id, "local", "ISS-01", 0});
  store.issues.entries.resize(1);
  store.issues.entries[0].issue_id = "ISS-01";
  store.issues.entries[0].title = "Keep [plan] text as it is";
  return store;
}

// Runs both steps as a loader would and returns whichever message comes first. The hint ends up in
// the malformed-file messages of the verify step, but not in those about unsupported versions.
std::string verify(const std::string& text, std::string_view hint = " (no backup available)") {
  auto file = model::store::parse_project_store_file(text, "/w/.kavel/project.kavel");
  if (!file) return file.error().message;
  auto verified = model::store::verify_legacy_store(std::move(*file), "/w/.kavel/project.kavel", hint, "2026-05-01T00:00:00Z");
  return verified ? "ok" : verified.error().message;
}

// Most failing cases carry a second fault that would be caught later, so the expected message
// proves the order: magic, header against snapshot schema version, checksum, format version,
// reader version, schema version. The wrong-magic text, for instance, also has format 0, schema 9
// and checksum "x", yet only the magic is reported.
TEST(LegacyStoreVerify, ChecksInLoaderOrder) {
  const auto store = sample_store();
  auto v0 = store;
  v0.schema.schema_version = 0;
  v0.schema.min_supported_reader_version = 0;
  // Needs reader version 2 and has schema version 5, both above what is supported; the reader
  // version is the one reported. Its header is also given 5, since a different number would stop
  // at the header/schema comparison.
  auto reader2 = store;
  reader2.schema.min_supported_reader_version = 2;
  reader2.schema.schema_version = 5;
  auto schema2 = store;
  schema2.schema.schema_version = 2;
  const std::string path = "/w/.kavel/project.kavel";
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"current file", legacy_text(store, "kavel-project-store", 1, 1), "ok"},
      {"agenda-era file", legacy_text(store, "kavel-project-store", 1, 1, *model::records::project_store_agenda_checksum(store), true), "ok"},
      {"schema-version-0 file", legacy_text(v0, "kavel-project-store", 1, 0), "ok"},
      {"wrong magic", legacy_text(store, "kavel-record", 0, 9, "x"),
       "Malformed project store " + path + ": invalid magic 'kavel-record' (no backup available)"},
      {"header and schema disagree", legacy_text(store, "kavel-project-store", 0, 2, "x"),
       "Malformed project store " + path + ": header/schema version mismatch (no backup available)"},
      {"checksum mismatch", legacy_text(store, "kavel-project-store", 0, 1, "0000000000000000"),
       "Malformed project store " + path + ": snapshot checksum mismatch (no backup available)"},
      {"upper-case checksum", legacy_text(store, "kavel-project-store", 1, 1, [&] {
         // Same digits, other case: the checksum is compared as text, so this counts as a
         // mismatch.
         std::string s = *model::records::project_store_checksum(store);
         for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         return s;
       }()),
       "Malformed project store " + path + ": snapshot checksum mismatch (no backup available)"},
      {"format 0", legacy_text(store, "kavel-project-store", 0, 1),
       "Project store " + path + " uses older format version 0. Run a store migration before loading it with this Kavel."},
      {"format 2", legacy_text(store, "kavel-project-store", 2, 1),
       "Project store " + path + " uses format version 2, but this Kavel only supports up to 1. Upgrade Kavel to read this store."},
      {"reader version 2", legacy_text(reader2, "kavel-project-store", 1, 5),
       "Project store " + path + " requires reader schema version 2, but this Kavel supports 1. Upgrade Kavel to read this store."},
      {"schema version 2", legacy_text(schema2, "kavel-project-store", 1, 2),
       "Project store " + path + " uses schema version 2, but this Kavel supports up to 1. Upgrade Kavel or run a compatible migration tool."},
      {"not TOML", "[header", "Malformed project store " + path + ": TOML parse error at line 1, column 8\n  |\n1 | [header\n  |        ^\n"},
  };
  for (const auto& c : cases) {
    const std::string got = verify(c.text);
    // Only the start is compared, as the parser's own explanation follows it. `[header` is 7
    // characters long, so the error sits at column 8, just past the end.
    if (std::string_view(c.name) == "not TOML")
      EXPECT_TRUE(got.starts_with(c.expected)) << got;
    else
      EXPECT_EQ(got, c.expected) << c.name;
  }
}

TEST(LegacyStoreVerify, BootstrapAndAgendaSnapshot) {
  auto v0 = sample_store();
  v0.schema.schema_version = 0;
  v0.schema.min_supported_reader_version = 0;
  auto file = model::store::parse_project_store_file(legacy_text(v0, "kavel-project-store", 1, 0), "f");
  ASSERT_TRUE(file) << file.error().message;
  // The file is moved into the call, so everything after this has to look at the returned value.
  auto verified = model::store::verify_legacy_store(std::move(*file), "f", "", "2026-05-01T00:00:00Z");
  ASSERT_TRUE(verified) << verified.error().message;
  // The header is raised together with the snapshot; otherwise the two versions would disagree,
  // which the verify step itself refuses. The single history entry carries the time passed in, not
  // the clock's.
  EXPECT_EQ(verified->header.schema_version, 1u);
  EXPECT_EQ(verified->snapshot.schema.schema_version, 1u);
  EXPECT_EQ(verified->snapshot.schema.migrated_from, "schema-v0");
  ASSERT_EQ(verified->snapshot.schema.migration_history.size(), 1u);
  EXPECT_EQ(verified->snapshot.schema.migration_history[0].applied_at, "2026-05-01T00:00:00Z");

  // The snapshot read under `agenda` is the store's plan, and equals the
  // store it was written from.
  const auto store = sample_store();
  auto agenda = model::store::parse_project_store_file(
      legacy_text(store, "kavel-project-store", 1, 1, *model::records::project_store_agenda_checksum(store), true), "f");
  ASSERT_TRUE(agenda);
  EXPECT_EQ(agenda->snapshot, store);
  // Writing the store again uses the `plan` name only. The search for "agenda" covers the whole
  // text, so the sample store must not contain that word in any value.
  auto rewritten = model::records::serialize_project_store(agenda->snapshot);
  ASSERT_TRUE(rewritten);
  EXPECT_NE(rewritten->find("[[plan.entries]]"), std::string::npos);
  EXPECT_EQ(rewritten->find("agenda"), std::string::npos);
}

TEST(LegacyStoreVerify, MalformedSnapshotNamesTheFile) {
  const std::string text =
      "[header]\nmagic = \"kavel-project-store\"\nformat_version = 1\nschema_version = 1\nsnapshot_checksum = \"c\"\n" +
      kSnapshot + "[snapshot.plan]\n[snapshot.agenda]\n";
  auto file = model::store::parse_project_store_file(text, "/w/.kavel/project.kavel");
  ASSERT_FALSE(file);
  EXPECT_TRUE(file.error().message.starts_with("Malformed project store /w/.kavel/project.kavel: TOML parse error at line 23, column 11"))
      << file.error().message;
  EXPECT_TRUE(file.error().message.ends_with("duplicate field `plan`")) << file.error().message;
}

}  // namespace
