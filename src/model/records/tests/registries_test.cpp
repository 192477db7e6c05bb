// Reading and writing rules of the store-wide sub-records: store schema and
// migration history, project identity, store metadata, labels, charter,
// documents and shared linked projects.
#include <gtest/gtest.h>

#include "model/records/charter.hpp"
#include "model/records/documents.hpp"
#include "model/records/labels.hpp"
#include "model/records/project_identity.hpp"
#include "model/records/shared_linked_projects.hpp"
#include "model/records/store_schema.hpp"
#include "record_test_support.hpp"

namespace {

using model_test::outcome;
using model_test::read_ok;
using model_test::written;
using toml::Path;

constexpr auto Doc = Path::Document;
constexpr auto Val = Path::ValueTree;

struct Case {
  const char* name;
  std::string text;  // a document whose key `v` holds the record
  std::string document;  // outcome on the document path
  std::string value;     // outcome on the value path
};

template <class T, std::size_t N>
void check_cases(const Case (&cases)[N]) {
  for (const auto& c : cases) {
    EXPECT_EQ(outcome<T>(c.text, Doc), c.document) << c.name << " (document path)";
    EXPECT_EQ(outcome<T>(c.text, Val), c.value) << c.name << " (value path)";
  }
}

// Reads on both paths and writes back; both paths must agree.
template <class T>
std::string rewrite(std::string_view text) {
  const T doc = read_ok<T>(text, Doc);
  const T val = read_ok<T>(text, Val);
  EXPECT_EQ(written(doc), written(val)) << text;
  return written(doc);
}

// ---- store schema ---------------------------------------------------------

const std::string kSchemaKeys =
    "store_kind = \"project.kavel\"\nschema_version = 1\nmin_supported_reader_version = 1\ncreated_by = \"kavel\"\n";

TEST(StoreSchemaRecord, ReadRules) {
  const Case cases[] = {
      {"four keys", "[v]\n" + kSchemaKeys, "ok", "ok"},
      {"missing schema_version and created_by",
       "[v]\nstore_kind = \"k\"\nmin_supported_reader_version = 1\n", "missing field `schema_version`",
       "missing field `schema_version`"},
      {"negative version", "[v]\n" + kSchemaKeys.substr(0, 29) + "schema_version = -1\n",
       "invalid value: integer `-1`, expected u32", "invalid value: integer `-1`, expected u32"},
      {"version above u32", "[v]\nschema_version = 4294967296\n", "invalid value: integer `4294967296`, expected u32",
       "invalid value: integer `4294967296`, expected u32"},
      {"version at u32 max",
       "[v]\nstore_kind = \"k\"\nschema_version = 4294967295\nmin_supported_reader_version = 1\ncreated_by = \"c\"\n",
       "ok", "ok"},
      {"version as text", "[v]\nschema_version = \"1\"\n", "invalid type: string \"1\", expected u32",
       "invalid type: string \"1\", expected u32"},
      {"history as table", "[v]\n" + kSchemaKeys + "migration_history = { a = 1 }\n",
       "invalid type: map, expected a sequence", "invalid type: map, expected a sequence"},
      {"history element missing tool_version",
       "[v]\n" + kSchemaKeys + "[[v.migration_history]]\nfrom_version = 0\nto_version = 1\napplied_at = \"t\"\n",
       "missing field `tool_version`", "missing field `tool_version`"},
      {"history element as text", "[v]\n" + kSchemaKeys + "migration_history = [\"x\"]\n",
       "invalid type: string \"x\", expected struct MigrationRecord",
       "invalid type: string \"x\", expected struct MigrationRecord"},
      {"unquoted applied_at",
       "[v]\n" + kSchemaKeys +
           "[[v.migration_history]]\nfrom_version = 0\nto_version = 1\napplied_at = 2026-04-01T12:00:00Z\ntool_version = \"0.8.0\"\n",
       "invalid type: map, expected a string", "ok"},
      {"schema as text", "v = \"s\"\n", "invalid type: string \"s\", expected struct StoreSchema",
       "invalid type: string \"s\", expected struct StoreSchema"},
      {"five elements", "v = [\"k\", 1, 1, \"kavel\", \"schema-v0\"]\n", "ok", "ok"},
      {"four elements", "v = [\"k\", 1, 1, \"kavel\"]\n", "invalid length 4, expected struct StoreSchema with 7 elements",
       "invalid length 4, expected struct StoreSchema with 7 elements"},
      {"eight elements", "v = [\"k\", 1, 1, \"kavel\", \"m\", [], 2, 9]\n", "ok",
       "invalid length 8, expected fewer elements in array"},
      {"migration record of four", "[v]\n" + kSchemaKeys + "migration_history = [[0, 1, \"t\", \"0.8.0\"]]\n",
       "invalid length 4, expected struct MigrationRecord with 5 elements",
       "invalid length 4, expected struct MigrationRecord with 5 elements"},
  };
  check_cases<model::records::StoreSchema>(cases);
}

TEST(StoreSchemaRecord, DefaultsAndOmissions) {
  struct W {
    const char* name;
    std::string text;
    std::string expected;
  };
  const W cases[] = {
      {"four keys write four keys", "[v]\n" + kSchemaKeys + "unknown = { deep = 1 }\n", kSchemaKeys},
      {"explicit wire format 2 left out", "[v]\n" + kSchemaKeys + "wire_format_version = 2\n", kSchemaKeys},
      {"wire format 3 kept", "[v]\n" + kSchemaKeys + "wire_format_version = 3\n",
       kSchemaKeys + "wire_format_version = 3\n"},
      {"empty history left out", "[v]\n" + kSchemaKeys + "migration_history = []\n", kSchemaKeys},
      {"history with and without notes",
       "[v]\n" + kSchemaKeys +
           "migrated_from = \"schema-v0\"\nmigration_history = [{ from_version = 0, to_version = 1, applied_at = \"t\", "
           "tool_version = \"v\", extra = true }, { notes = \"n\", from_version = 1, to_version = 1, applied_at = \"u\", "
           "tool_version = \"w\" }]\n",
       kSchemaKeys +
           "migrated_from = \"schema-v0\"\n\n[[migration_history]]\nfrom_version = 0\nto_version = 1\napplied_at = "
           "\"t\"\ntool_version = \"v\"\n\n[[migration_history]]\nfrom_version = 1\nto_version = 1\napplied_at = "
           "\"u\"\ntool_version = \"w\"\nnotes = \"n\"\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(rewrite<model::records::StoreSchema>(c.text), c.expected) << c.name;
  const auto five = read_ok<model::records::StoreSchema>("v = [\"k\", 1, 1, \"kavel\", \"m\"]\n", Val);
  EXPECT_TRUE(five.migration_history.empty());
  EXPECT_EQ(five.wire_format_version, 2u);
  EXPECT_EQ(five.migrated_from, "m");
}

TEST(StoreSchemaRecord, NewStoreAndBootstrap) {
  EXPECT_EQ(written(model::records::new_store_schema()), kSchemaKeys);

  struct B {
    const char* name;
    std::uint32_t version;
    std::optional<std::string> migrated_from;
    bool applied;
    std::optional<std::string> expected_from;
  };
  const B cases[] = {
      {"v0 without origin", 0, std::nullopt, true, "schema-v0"},
      {"v0 keeps its origin", 0, "legacy-x", true, "legacy-x"},
      {"v1 untouched", 1, std::nullopt, false, std::nullopt},
  };
  for (const auto& c : cases) {
    model::records::StoreSchema schema{"project.kavel", c.version, c.version, "kavel", c.migrated_from, {}, 2};
    EXPECT_EQ(model::records::apply_bootstrap_migration(schema, "2026-04-01T12:00:00Z"), c.applied) << c.name;
    EXPECT_EQ(schema.migrated_from, c.expected_from) << c.name;
    EXPECT_EQ(schema.schema_version, 1u) << c.name;
    EXPECT_EQ(schema.min_supported_reader_version, 1u) << c.name;
    if (c.applied) {
      ASSERT_EQ(schema.migration_history.size(), 1u) << c.name;
      EXPECT_EQ(schema.migration_history[0],
                (model::records::MigrationRecord{0, 1, "2026-04-01T12:00:00Z", "0.8.0",
                                        "Bootstrap migration into explicit reader-versioned schema."}));
      EXPECT_FALSE(model::records::apply_bootstrap_migration(schema, "later")) << "applies once";
    } else {
      EXPECT_TRUE(schema.migration_history.empty()) << c.name;
    }
  }
}

TEST(StoreSchemaRecord, VersionGatesAndWireFormat) {
  struct G {
    std::uint32_t reader;
    std::uint32_t schema;
    std::string meta;
    std::string legacy;
  };
  const G cases[] = {
      {1, 1, "ok", "ok"},
      {2, 5,
       "Store at /w/.kavel requires reader schema version 2, but this Kavel supports 1. Upgrade Kavel to read this store.",
       "Project store /w/.kavel/project.kavel requires reader schema version 2, but this Kavel supports 1. Upgrade "
       "Kavel to read this store."},
      {1, 3,
       "Store at /w/.kavel uses schema version 3, but this Kavel supports up to 1. Upgrade Kavel to read this store.",
       "Project store /w/.kavel/project.kavel uses schema version 3, but this Kavel supports up to 1. Upgrade Kavel "
       "or run a compatible migration tool."},
  };
  for (const auto& c : cases) {
    model::records::StoreSchema schema = model::records::new_store_schema();
    schema.min_supported_reader_version = c.reader;
    schema.schema_version = c.schema;
    auto meta = model::records::check_store_meta_versions(schema, "/w/.kavel");
    auto legacy = model::records::check_legacy_snapshot_versions(schema, "/w/.kavel/project.kavel");
    EXPECT_EQ(meta ? "ok" : meta.error().message, c.meta);
    EXPECT_EQ(legacy ? "ok" : legacy.error().message, c.legacy);
  }
  model::records::StoreSchema schema = model::records::new_store_schema();
  EXPECT_TRUE(model::records::raise_wire_format(schema));
  EXPECT_EQ(schema.wire_format_version, 3u);
  EXPECT_FALSE(model::records::raise_wire_format(schema)) << "a second run reports the store as converted";
  EXPECT_EQ(written(schema), kSchemaKeys + "wire_format_version = 3\n");
}

// ---- project identity and store metadata ------------------------------------

const std::string kIdentity =
    "project_id = \"p\"\nkey = \"k\"\ntitle = \"T\"\ncreated_at = \"c\"\nupdated_at = \"u\"\ndefault_issue_category = "
    "\"ISS\"\n";

TEST(ProjectIdentityRecord, ReadRules) {
  const Case cases[] = {
      {"complete", "[v]\n" + kIdentity, "ok", "ok"},
      {"no default_issue_category", "[v]\nproject_id = \"p\"\nkey = \"k\"\ntitle = \"T\"\ncreated_at = \"c\"\nupdated_at = \"u\"\n",
       "missing field `default_issue_category`", "missing field `default_issue_category`"},
      {"no key and no title", "[v]\nproject_id = \"p\"\n", "missing field `key`", "missing field `key`"},
      {"empty created_at", "[v]\nproject_id = \"p\"\nkey = \"k\"\ntitle = \"T\"\ncreated_at = \"\"\nupdated_at = \"u\"\ndefault_issue_category = \"X\"\n",
       "ok", "ok"},
      {"unquoted created_at",
       "[v]\nproject_id = \"p\"\nkey = \"k\"\ntitle = \"T\"\ncreated_at = 1979-05-27T07:32:00Z\nupdated_at = \"u\"\n"
       "default_issue_category = \"ISS\"\n",
       "invalid type: map, expected a string", "ok"},
      {"five texts", "v = [\"a\", \"b\", \"c\", \"d\", \"e\"]\n",
       "invalid length 5, expected struct ProjectIdentity with 6 elements",
       "invalid length 5, expected struct ProjectIdentity with 6 elements"},
      {"seven texts", "v = [\"a\", \"b\", \"c\", \"d\", \"e\", \"f\", \"g\"]\n", "ok",
       "invalid length 7, expected fewer elements in array"},
      {"integer", "v = 3\n", "invalid type: integer `3`, expected struct ProjectIdentity",
       "invalid type: integer `3`, expected struct ProjectIdentity"},
  };
  check_cases<model::records::ProjectIdentity>(cases);
  EXPECT_EQ(rewrite<model::records::ProjectIdentity>("[v]\nextra = 1\n" + kIdentity), kIdentity);
}

TEST(StoreMetadataRecord, ReadRules) {
  const Case cases[] = {
      {"empty table", "[v]\n", "ok", "ok"},
      {"negative generation", "[v]\ngeneration = -1\n", "invalid value: integer `-1`, expected u64",
       "invalid value: integer `-1`, expected u64"},
      {"generation as text", "[v]\ngeneration = \"5\"\n", "invalid type: string \"5\", expected u64",
       "invalid type: string \"5\", expected u64"},
      {"notes as integer", "[v]\nnotes = 5\n", "invalid type: integer `5`, expected a string",
       "invalid type: integer `5`, expected a string"},
      {"empty array", "v = []\n", "invalid length 1, expected struct StoreMetadata with 8 elements",
       "invalid length 1, expected struct StoreMetadata with 8 elements"},
      {"generation and two texts", "v = [3, \"a\", \"b\"]\n",
       "invalid length 3, expected struct StoreMetadata with 8 elements",
       "invalid length 3, expected struct StoreMetadata with 8 elements"},
      {"full array", "v = [3, \"a\", \"b\", \"c\", \"d\", \"e\"]\n", "ok", "ok"},
      {"boolean", "v = true\n", "invalid type: boolean `true`, expected struct StoreMetadata",
       "invalid type: boolean `true`, expected struct StoreMetadata"},
  };
  check_cases<model::records::StoreMetadata>(cases);
  const auto full = read_ok<model::records::StoreMetadata>("v = [3, \"a\", \"b\", \"c\", \"d\", \"e\"]\n", Val);
  EXPECT_EQ(full, (model::records::StoreMetadata{3, "a", "b", "c", "d", "e", std::nullopt, {}}));
}

TEST(StoreMetadataRecord, WriteOmissionsAndGenerationCeiling) {
  struct W {
    const char* name;
    std::string text;
    std::string expected;
  };
  const W cases[] = {
      {"empty table writes no keys", "[v]\nunknown = 1\n", ""},
      {"generation 0 left out", "[v]\ngeneration = 0\n", ""},
      {"generation 5 written", "[v]\ngeneration = 5\n", "generation = 5\n"},
      {"empty notes kept", "[v]\nnotes = \"\"\n", "notes = \"\"\n"},
      {"field order", "[v]\nnotes = \"n\"\ncurrent_focus_issue_id = \"FIX-01\"\ngeneration = 2\ncontent_hash = \"h\"\n",
       "generation = 2\ncontent_hash = \"h\"\ncurrent_focus_issue_id = \"FIX-01\"\nnotes = \"n\"\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(rewrite<model::records::StoreMetadata>(c.text), c.expected) << c.name;

  // A generation past the largest TOML integer is written at that integer,
  // and the next write stays there instead of failing.
  model::records::StoreMetadata top;
  top.generation = 18446744073709551615ULL;
  EXPECT_EQ(written(top), "generation = 9223372036854775807\n");
  EXPECT_EQ(model::records::next_generation(9223372036854775806ULL), 9223372036854775807ULL);
  EXPECT_EQ(model::records::next_generation(9223372036854775807ULL), 9223372036854775807ULL);
  EXPECT_EQ(model::records::next_generation(18446744073709551615ULL), 9223372036854775807ULL);
  EXPECT_EQ(model::records::next_generation(0), 1u);
  EXPECT_EQ(outcome<model::records::StoreMetadata>("[v]\ngeneration = 9223372036854775807\n", Val), "ok");
}

TEST(StoreMetadataRecord, FocusIssue) {
  model::records::StoreMetadata metadata;
  model::records::set_focus_issue(metadata, "  FIX-01\t");
  EXPECT_EQ(metadata.current_focus_issue_id, "FIX-01");
  model::records::clear_focus_issue(metadata, "FIX-02");
  EXPECT_EQ(metadata.current_focus_issue_id, "FIX-01");
  model::records::clear_focus_issue(metadata, "FIX-01");
  EXPECT_EQ(metadata.current_focus_issue_id, std::nullopt);
}

TEST(ProjectIdentityRecord, NewStoreIdentityFromWorkspacePath) {
  struct P {
    std::string path;
    std::string key;
    std::string title;
  };
  const P cases[] = {
      {"/home/u/My App", "my-app", "My-App"},
      {"/home/u/My App/", "my-app", "My-App"},
      {".", "project", "project"},
      {"/", "project", "project"},
      {"..", "project", "project"},
      {"/x/--Kavel_Store 2--", "kavel-store-2", "Kavel-Store-2"},
      {"/x/caf\xC3\xA9 bar", "caf--bar", "caf--bar"},
      {"/x/bad\xFFname", "project", "project"},
      {"/x/___", "project", "project"},
      {"relative", "relative", "relative"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(model::records::project_key_for_path(c.path), c.key) << c.path;
    EXPECT_EQ(model::records::project_title_for_path(c.path), c.title) << c.path;
  }
  const auto identity = model::records::new_project_identity("/home/u/My App", "2026-04-01T12:00:00Z");
  EXPECT_EQ(identity, (model::records::ProjectIdentity{"project-my-app-20260401t120000z", "my-app", "My-App",
                                              "2026-04-01T12:00:00Z", "2026-04-01T12:00:00Z", "ISS"}));
}

// ---- labels -----------------------------------------------------------------

TEST(LabelRecords, ReadRules) {
  const Case cases[] = {
      {"registry without entries", "[v]\nother = 1\n", "ok", "ok"},
      {"entry without key and name", "[[v.entries]]\narchived = true\n", "missing field `key`", "missing field `key`"},
      {"entry without name", "[[v.entries]]\nkey = \"fix\"\n", "missing field `display_name`",
       "missing field `display_name`"},
      {"archived as text", "[[v.entries]]\nkey = \"fix\"\ndisplay_name = \"d\"\narchived = \"no\"\n",
       "invalid type: string \"no\", expected a boolean", "invalid type: string \"no\", expected a boolean"},
      {"key as number", "[[v.entries]]\nkey = 1\ndisplay_name = \"d\"\n", "invalid type: integer `1`, expected a string",
       "invalid type: integer `1`, expected a string"},
      {"positional pair", "[v]\nentries = [[\"fix\", \"Bug fix\"]]\n", "ok", "ok"},
      {"positional one", "[v]\nentries = [[\"fix\"]]\n", "invalid length 1, expected struct LabelEntry with 3 elements",
       "invalid length 1, expected struct LabelEntry with 3 elements"},
      {"positional none", "[v]\nentries = [[]]\n", "invalid length 0, expected struct LabelEntry with 3 elements",
       "invalid length 0, expected struct LabelEntry with 3 elements"},
      {"positional four", "[v]\nentries = [[\"fix\", \"d\", false, 1]]\n", "ok",
       "invalid length 4, expected fewer elements in array"},
      {"registry as empty array", "v = []\n", "ok", "ok"},
      {"registry array of two", "v = [[], 1]\n", "ok", "invalid length 2, expected fewer elements in array"},
      {"registry as text", "v = \"x\"\n", "invalid type: string \"x\", expected struct LabelRegistry",
       "invalid type: string \"x\", expected struct LabelRegistry"},
      {"registry as date-time", "v = 1979-05-27T07:32:00Z\n", "ok",
       "invalid type: string \"1979-05-27T07:32:00Z\", expected struct LabelRegistry"},
      {"entry as date-time", "[v]\nentries = [1979-05-27T07:32:00Z]\n", "missing field `key`",
       "invalid type: string \"1979-05-27T07:32:00Z\", expected struct LabelEntry"},
  };
  check_cases<model::records::LabelRegistry>(cases);
  const auto pair = read_ok<model::records::LabelRegistry>("[v]\nentries = [[\"fix\", \"Bug fix\"]]\n", Doc);
  EXPECT_EQ(pair, (model::records::LabelRegistry{{{"fix", "Bug fix", false}}}));
}

TEST(LabelRecords, WriteRules) {
  EXPECT_EQ(rewrite<model::records::LabelRegistry>("[v]\n"), "");
  EXPECT_EQ(rewrite<model::records::LabelRegistry>("[[v.entries]]\nkey = \"b\"\ndisplay_name = \"B\"\ncolor = 1\n"
                                          "[[v.entries]]\ndisplay_name = \"A\"\nkey = \"b\"\narchived = true\n"),
            "[[entries]]\nkey = \"b\"\ndisplay_name = \"B\"\narchived = false\n\n[[entries]]\nkey = \"b\"\n"
            "display_name = \"A\"\narchived = true\n");
}

TEST(LabelRecords, CatalogueAndMerge) {
  const auto catalog = model::records::label_catalog();
  ASSERT_EQ(catalog.size(), 28u);
  EXPECT_EQ(catalog.front().key, "feat");
  EXPECT_EQ(catalog[21].key, "routine");
  EXPECT_EQ(catalog[23].description, "Interrupt work \xE2\x80\x94 selected first, across plans (DEC-90)");
  EXPECT_EQ(catalog.back().key, "shelved");
  const auto registry = model::records::catalog_label_registry();
  ASSERT_EQ(registry.entries.size(), 28u);
  EXPECT_EQ(registry.entries[1], (model::records::LabelEntry{"fix", "Bug fix", false}));

  model::records::LabelRegistry partial{{{"custom", "Mine", false}, {"fix", "Renamed", true}}};
  EXPECT_EQ(model::records::append_missing_catalog_labels(partial), 27u);
  ASSERT_EQ(partial.entries.size(), 29u);
  EXPECT_EQ(partial.entries[1], (model::records::LabelEntry{"fix", "Renamed", true})) << "archived entries count as present";
  EXPECT_EQ(partial.entries[2].key, "feat");
  EXPECT_EQ(partial.entries[3].key, "refactor");
  EXPECT_EQ(model::records::append_missing_catalog_labels(partial), 0u);

  EXPECT_FALSE(model::records::is_registered_label(partial, "fix"));
  EXPECT_TRUE(model::records::is_registered_label(partial, "custom"));
  EXPECT_FALSE(model::records::is_registered_label(partial, "unknown"));
  EXPECT_TRUE(model::records::is_registered_label(model::records::LabelRegistry{}, "anything"));
}

// ---- charter ----------------------------------------------------------------

TEST(CharterRecord, ReadRules) {
  const Case cases[] = {
      {"three keys", "[v]\npurpose = \"p\"\ncreated_at = \"c\"\nupdated_at = \"u\"\n", "ok", "ok"},
      {"no purpose and no created_at", "[v]\nupdated_at = \"u\"\n", "missing field `purpose`", "missing field `purpose`"},
      {"no updated_at", "[v]\npurpose = \"p\"\ncreated_at = \"c\"\n", "missing field `updated_at`",
       "missing field `updated_at`"},
      {"six texts", "v = [\"p\", \"a\", \"s\", \"n\", \"c\", \"u\"]\n", "ok", "ok"},
      {"four texts", "v = [\"p\", \"a\", \"s\", \"n\"]\n", "invalid length 4, expected struct Charter with 6 elements",
       "invalid length 4, expected struct Charter with 6 elements"},
      {"one text", "v = [\"p\"]\n", "invalid length 4, expected struct Charter with 6 elements",
       "invalid length 4, expected struct Charter with 6 elements"},
      {"five texts", "v = [\"p\", \"a\", \"s\", \"n\", \"c\"]\n",
       "invalid length 5, expected struct Charter with 6 elements",
       "invalid length 5, expected struct Charter with 6 elements"},
      {"empty array", "v = []\n", "invalid length 0, expected struct Charter with 6 elements",
       "invalid length 0, expected struct Charter with 6 elements"},
      {"seven texts", "v = [\"p\", \"a\", \"s\", \"n\", \"c\", \"u\", \"x\"]\n", "ok",
       "invalid length 7, expected fewer elements in array"},
      {"date-time charter", "v = 1979-05-27T07:32:00Z\n", "missing field `purpose`",
       "invalid type: string \"1979-05-27T07:32:00Z\", expected struct Charter"},
      {"unquoted created_at", "[v]\npurpose = \"p\"\ncreated_at = 1979-05-27T07:32:00Z\nupdated_at = \"u\"\n",
       "invalid type: map, expected a string", "ok"},
      {"number audience", "[v]\npurpose = \"p\"\naudience = 1\n", "invalid type: integer `1`, expected a string",
       "invalid type: integer `1`, expected a string"},
      {"boolean charter", "v = false\n", "invalid type: boolean `false`, expected struct Charter",
       "invalid type: boolean `false`, expected struct Charter"},
  };
  check_cases<model::records::Charter>(cases);
}

TEST(CharterRecord, WriteRules) {
  EXPECT_EQ(rewrite<model::records::Charter>("[v]\nupdated_at = \"u\"\naudience = \"\"\npurpose = \"p\"\ncreated_at = \"c\"\nx = 1\n"),
            "purpose = \"p\"\ncreated_at = \"c\"\nupdated_at = \"u\"\n");
  EXPECT_EQ(rewrite<model::records::Charter>("v = [\"p\", \"a\", \"s\", \"n\", \"c\", \"u\"]\n"),
            "purpose = \"p\"\naudience = \"a\"\nsuccess = \"s\"\nnon_goals = \"n\"\ncreated_at = \"c\"\nupdated_at = \"u\"\n");
}

// ---- documents --------------------------------------------------------------

const std::string kEntry =
    "document_id = \"doc-0\"\nkey = \"issues-active\"\nexport_path = \"docs/issues/issues-active.md\"\ntitle = "
    "\"Active\"\nsort_order = 0\n";

TEST(DocumentRecords, ReadRules) {
  const Case cases[] = {
      {"no entries", "[v]\n", "missing field `entries`", "missing field `entries`"},
      {"empty entries", "[v]\nentries = []\n", "ok", "ok"},
      {"entry", "[[v.entries]]\n" + kEntry, "ok", "ok"},
      {"sort_order at u32 max", "[[v.entries]]\n" + kEntry.substr(0, kEntry.size() - 2) + "4294967295\n", "ok", "ok"},
      {"sort_order above u32", "[[v.entries]]\n" + kEntry.substr(0, kEntry.size() - 2) + "4294967296\n",
       "invalid value: integer `4294967296`, expected u32", "invalid value: integer `4294967296`, expected u32"},
      {"negative sort_order", "[[v.entries]]\n" + kEntry.substr(0, kEntry.size() - 2) + "-1\n",
       "invalid value: integer `-1`, expected u32", "invalid value: integer `-1`, expected u32"},
      {"sort_order as text", "[[v.entries]]\n" + kEntry.substr(0, kEntry.size() - 2) + "\"1\"\n",
       "invalid type: string \"1\", expected u32", "invalid type: string \"1\", expected u32"},
      {"capital Title", "[[v.entries]]\ndocument_id = \"d\"\nkey = \"k\"\nexport_path = \"e\"\nTitle = \"T\"\nsort_order = 1\n",
       "missing field `title`", "missing field `title`"},
      {"no key and no title", "[[v.entries]]\ndocument_id = \"d\"\n", "missing field `key`", "missing field `key`"},
      {"five values", "[v]\nentries = [[\"d\", \"k\", \"e\", \"t\", 1]]\n",
       "invalid length 5, expected struct DocumentEntry with 6 elements",
       "invalid length 5, expected struct DocumentEntry with 6 elements"},
      {"six values", "[v]\nentries = [[\"d\", \"k\", \"e\", \"t\", 1, \"active\"]]\n", "ok", "ok"},
      {"registry as empty array", "v = []\n", "invalid length 0, expected struct DocumentRegistry with 1 element",
       "invalid length 0, expected struct DocumentRegistry with 1 element"},
      {"registry as array", "v = [[]]\n", "ok", "ok"},
      {"entry as text", "[v]\nentries = [\"x\"]\n", "invalid type: string \"x\", expected struct DocumentEntry",
       "invalid type: string \"x\", expected struct DocumentEntry"},
  };
  check_cases<model::records::DocumentRegistry>(cases);
}

TEST(DocumentRecords, WriteRulesAndBuiltins) {
  EXPECT_EQ(rewrite<model::records::DocumentRegistry>("[v]\nentries = []\n"), "entries = []\n");
  EXPECT_EQ(rewrite<model::records::DocumentRegistry>("[[v.entries]]\ncolor = \"red\"\n" + kEntry),
            "[[entries]]\n" + kEntry);
  EXPECT_EQ(rewrite<model::records::DocumentRegistry>("[[v.entries]]\n" + kEntry + "status_hint = \"\"\n"),
            "[[entries]]\n" + kEntry + "status_hint = \"\"\n");

  const auto builtin = model::records::builtin_document_registry();
  EXPECT_EQ(written(builtin),
            "[[entries]]\n" + kEntry +
                "status_hint = \"active\"\n\n[[entries]]\ndocument_id = \"doc-1\"\nkey = \"issues-backlog\"\nexport_path "
                "= \"docs/issues/issues-backlog.md\"\ntitle = \"Backlog\"\nsort_order = 1\nstatus_hint = "
                "\"backlog\"\n\n[[entries]]\ndocument_id = \"doc-2\"\nkey = \"issues-done\"\nexport_path = "
                "\"docs/issues/issues-done.md\"\ntitle = \"Done\"\nsort_order = 2\nstatus_hint = \"done\"\n");
}

TEST(DocumentRecords, TargetsResolveBothWays) {
  auto registry = model::records::builtin_document_registry();
  EXPECT_EQ(model::records::document_id_for_target(registry, "issues-backlog.md"), "doc-1");
  EXPECT_EQ(model::records::document_id_for_target(registry, "archive/issues-old_2025.md"), "archive/issues-old_2025.md");
  ASSERT_EQ(registry.entries.size(), 4u);
  EXPECT_EQ(registry.entries[3], (model::records::DocumentEntry{"archive/issues-old_2025.md", "archive-issues-old_2025",
                                                       "docs/issues/archive/issues-old_2025.md",
                                                       "ARCHIVE/ISSUES OLD 2025", 3, std::nullopt}));
  EXPECT_EQ(model::records::document_id_for_target(registry, "archive/issues-old_2025.md"), "archive/issues-old_2025.md");
  EXPECT_EQ(registry.entries.size(), 4u) << "a known target is not appended twice";
  EXPECT_EQ(model::records::document_target_title("issues-in_review.md"), "IN REVIEW");
  EXPECT_EQ(model::records::document_target_for_id(registry, "doc-2"), "issues-done.md");
  EXPECT_EQ(model::records::document_target_for_id(registry, "doc-9"), "doc-9");
}

TEST(DocumentRecords, ExportPathStaysInsideWorkspace) {
  struct P {
    std::string export_path;
    std::string expected;
  };
  const P cases[] = {
      {"docs/issues/issues-active.md", "/w/docs/issues/issues-active.md"},
      {"docs/issues/..hidden.md", "/w/docs/issues/..hidden.md"},
      {"", "Document export path \"\" is empty."},
      {"/etc/passwd", "Document export path \"/etc/passwd\" must be relative to the workspace."},
      {"C:\\Users\\x.md", "Document export path \"C:\\Users\\x.md\" must be relative to the workspace."},
      {"docs/../../outside.md", "Document export path \"docs/../../outside.md\" must stay inside the workspace."},
      {"docs\\..\\x.md", "Document export path \"docs\\..\\x.md\" must stay inside the workspace."},
      {"..", "Document export path \"..\" must stay inside the workspace."},
      {std::string("a\0b", 3), std::string("Document export path \"a\0b\" holds a NUL byte.", 44)},
  };
  for (const auto& c : cases) {
    auto r = model::records::resolve_export_path("/w", c.export_path);
    EXPECT_EQ(r ? r->string() : r.error().message, c.expected) << c.export_path;
  }
}

// ---- shared linked projects ---------------------------------------------------

TEST(LinkedProjectRecords, ReadRules) {
  const Case cases[] = {
      {"no entries", "[v]\n", "ok", "ok"},
      {"three keys", "[[v.entries]]\nproject_id = \"p\"\nkey = \"k\"\nlabel = \"L\"\n", "ok", "ok"},
      {"no key and no label", "[[v.entries]]\nproject_id = \"p\"\n", "missing field `key`", "missing field `key`"},
      {"nothing required", "[[v.entries]]\nrepo_url = \"u\"\n", "missing field `project_id`",
       "missing field `project_id`"},
      {"optional as integer", "[[v.entries]]\nproject_id = \"p\"\nkey = \"k\"\nlabel = \"L\"\nrepo_url = 1\n",
       "invalid type: integer `1`, expected a string", "invalid type: integer `1`, expected a string"},
      {"entries as table", "[v]\nentries = { a = 1 }\n", "invalid type: map, expected a sequence",
       "invalid type: map, expected a sequence"},
      {"six texts", "[v]\nentries = [[\"p\", \"k\", \"L\", \"h\", \"u\", \"e\"]]\n", "ok", "ok"},
      {"five texts", "[v]\nentries = [[\"p\", \"k\", \"L\", \"h\", \"u\"]]\n",
       "invalid length 5, expected struct SharedLinkedProject with 6 elements",
       "invalid length 5, expected struct SharedLinkedProject with 6 elements"},
      {"seven texts", "[v]\nentries = [[\"p\", \"k\", \"L\", \"h\", \"u\", \"e\", \"x\"]]\n", "ok",
       "invalid length 7, expected fewer elements in array"},
      {"registry as number", "v = 1\n", "invalid type: integer `1`, expected struct LinkedProjectRegistryStore",
       "invalid type: integer `1`, expected struct LinkedProjectRegistryStore"},
      {"entry as text", "[v]\nentries = [\"x\"]\n", "invalid type: string \"x\", expected struct SharedLinkedProject",
       "invalid type: string \"x\", expected struct SharedLinkedProject"},
      {"registry as date-time", "v = 1979-05-27T07:32:00Z\n", "ok",
       "invalid type: string \"1979-05-27T07:32:00Z\", expected struct LinkedProjectRegistryStore"},
      {"entry as date-time", "[v]\nentries = [1979-05-27T07:32:00Z]\n", "missing field `project_id`",
       "invalid type: string \"1979-05-27T07:32:00Z\", expected struct SharedLinkedProject"},
  };
  check_cases<model::records::LinkedProjectRegistryStore>(cases);
}

TEST(LinkedProjectRecords, WriteRulesAndPlanKeys) {
  EXPECT_EQ(rewrite<model::records::LinkedProjectRegistryStore>("[v]\n"), "");
  EXPECT_EQ(rewrite<model::records::LinkedProjectRegistryStore>(
                "[[v.entries]]\nrepo = \"r\"\nlabel = \"L\"\nkey = \"k\"\nproject_id = \"p\"\nportable_hint = \"\"\n"
                "[[v.entries]]\nproject_id = \"q\"\nkey = \"k\"\nlabel = \"M\"\nlast_known_export_path = \"x\"\n"),
            "[[entries]]\nproject_id = \"p\"\nkey = \"k\"\nlabel = \"L\"\nportable_hint = \"\"\n\n[[entries]]\n"
            "project_id = \"q\"\nkey = \"k\"\nlabel = \"M\"\nlast_known_export_path = \"x\"\n");

  const model::records::ProjectIdentity self{"project-self", "self", "Self", "c", "u", "ISS"};
  const model::records::LinkedProjectRegistryStore registry{{{"p1", "other", "O", {}, {}, {}}, {"p2", "other", "O2", {}, {}, {}}}};
  EXPECT_EQ(model::records::plan_project_id(self, registry, "local"), "project-self");
  EXPECT_EQ(model::records::plan_project_id(self, registry, "self"), "project-self");
  EXPECT_EQ(model::records::plan_project_id(self, registry, "other"), "p1");
  EXPECT_EQ(model::records::plan_project_id(self, registry, "Other"), "");
}

TEST(LinkedProjectRecords, CredentialsNeverLeaveInUrls) {
  struct U {
    std::string url;
    std::string shown;
  };
  const U cases[] = {
      {"https://user:secret@example.com/org/repo.git", "https://example.com/org/repo.git"},
      {"https://user:secret@example.com", "https://example.com"},
      {"https://a:b@c@example.com/x?y#z", "https://example.com/x?y#z"},
      {"ssh://git@example.com/org/repo.git", "ssh://git@example.com/org/repo.git"},
      {"git@example.com:org/repo.git", "git@example.com:org/repo.git"},
      {"https://example.com/path/with@at:colon", "https://example.com/path/with@at:colon"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(model::records::redact_url_credentials(c.url), c.shown) << c.url;

  model::records::LinkedProjectRegistryStore registry{
      {{"p", "k", "L", "https://u:p@h/x", "https://u:p@h/y", "https://u:p@h/keep"}}};
  EXPECT_TRUE(model::records::strip_linked_project_credentials(registry));
  EXPECT_EQ(registry.entries[0].portable_hint, "https://h/x");
  EXPECT_EQ(registry.entries[0].repo_url, "https://h/y");
  EXPECT_EQ(registry.entries[0].last_known_export_path, "https://u:p@h/keep");
  EXPECT_FALSE(model::records::strip_linked_project_credentials(registry));
}

}  // namespace
