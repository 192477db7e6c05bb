#include "model/store/store_meta.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

const std::string kNineKeys =
    "[schema]\nstore_kind = \"project.kavel\"\nschema_version = 1\nmin_supported_reader_version = 1\n"
    "created_by = \"kavel\"\n\n"
    "[project]\nproject_id = \"p\"\nkey = \"k\"\ntitle = \"K\"\ncreated_at = \"c\"\nupdated_at = \"u\"\n"
    "default_issue_category = \"ISS\"\n\n"
    "[labels]\n\n[documents]\nentries = []\n\n[linked_projects]\n\n[plan]\n\n[roadmap]\n\n[metadata]\n\n"
    "[named_plans]\n";

std::string golden(const std::string& name) {
  std::ifstream in("tests/golden/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

toml::Value tree_of(std::string_view text) {
  auto doc = toml::parse_document(text);
  EXPECT_TRUE(doc) << (doc ? "" : doc.error().message);
  return doc ? toml::to_value_tree(std::move(*doc)) : toml::Value::make_table();
}

// "ok" or the rendered value-path report (message, then the key path).
std::string meta_outcome(const toml::Value& value) {
  auto r = model::store::store_meta_from_content(value);
  return r ? "ok" : toml::render_report(r.error());
}

std::string replaced(std::string text, std::string_view from, std::string_view to) {
  const auto at = text.find(from);
  if (at == std::string::npos) return "edit target missing";
  return text.replace(at, from.size(), to);
}

TEST(StoreMetaRead, TableForm) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"nine required keys", kNineKeys, "ok"},
      {"agenda is not plan", replaced(kNineKeys, "[plan]", "[agenda]"), "missing field `plan`"},
      {"no roadmap and no metadata", replaced(replaced(kNineKeys, "[roadmap]\n", ""), "[metadata]\n", ""),
       "missing field `roadmap`"},
      {"no named_plans", replaced(kNineKeys, "[named_plans]\n", ""), "missing field `named_plans`"},
      {"unknown keys of any kind", "agenda = 1\nzzz = [1, \"a\"]\n" + kNineKeys + "\n[future]\nx = { y = 1 }\n", "ok"},
      {"first bad key in byte order wins", "charter = 1\nschema = 1\n" + replaced(kNineKeys, "[schema]", "[schema_old]"),
       "invalid type: integer `1`, expected struct Charter\nin `charter`"},
      {"nested failure keeps its path", replaced(kNineKeys, "title = \"K\"", "title = 5"),
       "invalid type: integer `5`, expected a string\nin `project.title`"},
      {"empty tier map", kNineKeys + "\n[model_tier_map]\n", "ok"},
      {"tier list with a number", kNineKeys + "\n[model_tier_map]\ncheap = [\"a\", 1]\n",
       "invalid type: integer `1`, expected a string\nin `model_tier_map.cheap`"},
      {"tier list with a table", kNineKeys + "\n[model_tier_map]\nstandard = [{ a = 1 }]\n",
       "invalid type: map, expected a string\nin `model_tier_map.standard`"},
      {"tier list not a list", kNineKeys + "\n[model_tier_map]\nfrontier = \"a\"\n",
       "invalid type: string \"a\", expected a sequence\nin `model_tier_map.frontier`"},
      {"tier map as text", "model_tier_map = \"x\"\n" + kNineKeys,
       "invalid type: string \"x\", expected struct RetiredModelTierMap\nin `model_tier_map`"},
      {"tier map as four lists", "model_tier_map = [[], [], [], []]\n" + kNineKeys,
       "invalid length 4, expected fewer elements in array\nin `model_tier_map`"},
      {"tier map as one list", "model_tier_map = [[\"f\"]]\n" + kNineKeys, "ok"},
      {"unknown work style", "work_style = \"loose\"\n" + kNineKeys,
       "unknown variant `loose`, expected one of `tight`, `balanced`, `generous`\nin `work_style`"},
      {"unknown scope enforcement", "scope_enforcement = \"Require\"\n" + kNineKeys,
       "unknown variant `Require`, expected one of `require`, `warn`, `off`\nin `scope_enforcement`"},
  };
  for (const auto& c : cases) EXPECT_EQ(meta_outcome(tree_of(c.text)), c.expected) << c.name;
}

TEST(StoreMetaRead, DefaultsAndWrittenKeys) {
  auto meta = model::store::store_meta_from_content(tree_of(kNineKeys));
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->version_config, std::nullopt);
  EXPECT_EQ(meta->work_style, std::nullopt);
  EXPECT_EQ(meta->scope_enforcement, std::nullopt);
  EXPECT_EQ(meta->charter, std::nullopt);
  EXPECT_TRUE(meta->version_history.entries.empty());
  EXPECT_TRUE(meta->home_hero_activity.entries.empty());
  EXPECT_TRUE(meta->model_tier_map.empty());
  // Written again: exactly the nine keys, in declaration order.
  EXPECT_EQ(model::store::serialize_store_meta(*meta), kNineKeys);

  auto tiers = model::store::store_meta_from_content(
      tree_of(kNineKeys + "\n[model_tier_map]\ncheap = [\"small\", 1979-05-27T07:32:00Z]\nextra = true\n"));
  ASSERT_TRUE(tiers);
  EXPECT_EQ(tiers->model_tier_map, (model::store::RetiredModelTierMap{{}, {}, {"small", "1979-05-27T07:32:00Z"}}));
  EXPECT_EQ(model::store::serialize_store_meta(*tiers),
            replaced(kNineKeys, "[roadmap]\n", "[roadmap]\n\n[model_tier_map]\ncheap = [\"small\", \"1979-05-27T07:32:00Z\"]\n"));

  auto emptied = model::store::store_meta_from_content(
      tree_of(kNineKeys + "\n[model_tier_map]\nfrontier = []\nstandard = []\ncheap = []\n"));
  ASSERT_TRUE(emptied);
  EXPECT_EQ(model::store::serialize_store_meta(*emptied), kNineKeys);
}

// The sixteen fields as an array, every optional one given.
toml::Value positional(std::size_t length) {
  auto meta = model::store::store_meta_from_content(tree_of(kNineKeys));
  EXPECT_TRUE(meta);
  meta->version_config = model::records::VersionConfig{"Cargo.toml", model::records::VersionSourceKind::Cargo};
  meta->work_style = model::records::WorkStyle::Tight;
  meta->scope_enforcement = model::records::ScopeEnforcement::Warn;
  meta->charter = model::records::Charter{"p", "", "", "", "c", "u"};
  const toml::Value table = toml::to_value(*meta);
  const char* order[] = {"schema",  "project", "labels",  "documents", "linked_projects", "plan", "version_config",
                         "version_history", "roadmap", "home_hero_activity", "model_tier_map", "work_style",
                         "scope_enforcement", "metadata", "named_plans", "charter", "schema"};
  toml::Value array = toml::Value::make_array();
  for (std::size_t i = 0; i < length; ++i) {
    const toml::Value* v = table.find(order[i]);
    array.items.push_back(v ? *v : toml::Value::make_table());
  }
  return array;
}

TEST(StoreMetaRead, PositionalAndWrongKinds) {
  struct Case {
    std::size_t length;
    std::string expected;
  };
  const Case cases[] = {
      {0, "invalid length 0, expected struct StoreMeta with 16 elements"},
      {6, "invalid length 6, expected struct StoreMeta with 16 elements"},
      {7, "invalid length 8, expected struct StoreMeta with 16 elements"},
      {9, "invalid length 13, expected struct StoreMeta with 16 elements"},
      {12, "invalid length 13, expected struct StoreMeta with 16 elements"},
      {13, "invalid length 13, expected struct StoreMeta with 16 elements"},
      {14, "invalid length 14, expected struct StoreMeta with 16 elements"},
      {15, "ok"},
      {16, "ok"},
      {17, "invalid length 17, expected fewer elements in array"},
  };
  for (const auto& c : cases) EXPECT_EQ(meta_outcome(positional(c.length)), c.expected) << c.length;

  auto fifteen = model::store::store_meta_from_content(positional(15));
  ASSERT_TRUE(fifteen);
  EXPECT_EQ(fifteen->charter, std::nullopt);
  EXPECT_EQ(fifteen->work_style, model::records::WorkStyle::Tight);
  auto sixteen = model::store::store_meta_from_content(positional(16));
  ASSERT_TRUE(sixteen);
  EXPECT_EQ(sixteen->charter, (model::records::Charter{"p", "", "", "", "c", "u"}));

  const std::pair<toml::Value, std::string> kinds[] = {
      {toml::Value::make_string("s"), "invalid type: string \"s\", expected struct StoreMeta"},
      {toml::Value::make_integer(7), "invalid type: integer `7`, expected struct StoreMeta"},
      {toml::Value::make_boolean(true), "invalid type: boolean `true`, expected struct StoreMeta"},
      {toml::Value::make_float(1.5), "invalid type: floating point `1.5`, expected struct StoreMeta"},
      {toml::Value::make_datetime("1979-05-27T07:32:00Z"),
       "invalid type: string \"1979-05-27T07:32:00Z\", expected struct StoreMeta"},
  };
  for (const auto& [value, expected] : kinds) EXPECT_EQ(meta_outcome(value), expected);
}

model::records::ProjectStore new_store() { return model::records::new_project_store("/home/u/My App", "2026-04-01T12:00:00Z"); }

TEST(StoreMetaFile, NewStoreGoldenAtBothFormats) {
  auto meta = model::store::store_meta_from_project_store(new_store());
  auto v2 = model::store::encode_store_meta_envelope(meta, "store.meta");
  ASSERT_TRUE(v2);
  EXPECT_EQ(*v2, golden("store_meta_v2.toml"));
  model::records::raise_wire_format(meta.schema);
  auto v3 = model::store::encode_store_meta_envelope(meta, "store.meta");
  ASSERT_TRUE(v3);
  EXPECT_EQ(*v3, golden("store_meta_v3.toml"));
}

model::store::StoreMeta full_meta() {
  auto store = new_store();
  store.schema.migrated_from = "schema-v0";
  store.schema.migration_history.push_back({0, 1, "2026-04-01T12:00:00Z", "0.8.0", "Bootstrap"});
  store.labels.entries.resize(2);
  store.labels.entries[1].archived = true;
  store.linked_projects.entries.push_back({"project-b", "b", "B", "", "https://example.com/b.git", std::nullopt});
  store.plan.entries.push_back({"project-my-app-20260401t120000z", "local", "ISS-01", 0});
  store.plan.entries.push_back({"project-b", "b", "B-02", 1});
  store.version_config = model::records::VersionConfig{"VERSION", model::records::VersionSourceKind::PlainText};
  store.version_history.entries.push_back({"1.0.0", "milestone", "MS-01", "First", "2026-04-02T00:00:00Z"});
  store.roadmap.sequence = {"CORE", "UI", "DOCS"};
  store.home_hero_activity.entries.push_back(
      {"op-1", model::records::HomeHeroActivitySignalKind::RunningChecks, "agent", "2026-04-02T00:00:00Z", "2026-04-02T00:05:00Z"});
  store.work_style = model::records::WorkStyle::Generous;
  store.scope_enforcement = model::records::ScopeEnforcement::Off;
  store.metadata.generation = 41;
  store.metadata.current_focus_issue_id = "ISS-01";
  store.metadata.notes = "line one\nline \"two\" with C:\\path";
  store.named_plans.active_plan_id = "release";
  store.named_plans.plans.push_back({"release", "Release", {{"p", "local", "ISS-01", 0}}, false, "MS-01"});
  store.charter = model::records::Charter{"Track work", "Agents", "", "No SaaS", "2026-04-01T12:00:00Z", "2026-04-03T12:00:00Z"};
  auto meta = model::store::store_meta_from_project_store(store);
  meta.model_tier_map.standard = {"m1", "m2"};
  return meta;
}

TEST(StoreMetaFile, ReadThenWriteReproducesBytes) {
  for (std::uint32_t wire : {2u, 3u}) {
    auto meta = full_meta();
    meta.schema.wire_format_version = wire;
    auto text = model::store::encode_store_meta_envelope(meta, "store.meta");
    ASSERT_TRUE(text);
    auto back = model::store::read_store_meta_text(*text, "store.meta");
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, meta) << wire;
    auto again = model::store::encode_store_meta_envelope(*back, "store.meta");
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *text) << wire;
  }
}

TEST(StoreMetaFile, ReaderMessages) {
  auto text = model::store::encode_store_meta_envelope(model::store::store_meta_from_project_store(new_store()), "m");
  ASSERT_TRUE(text);
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"no roadmap", replaced(*text, "\n[record.roadmap]\n", ""), "Malformed record m: missing field `roadmap`"},
      {"tampered title", replaced(*text, "title = \"My-App\"", "title = \"Other\""),
       "Malformed record m: checksum mismatch (tampered or corrupt)"},
      {"wrong magic", replaced(*text, "kavel-record", "kavel-recorD"), "Malformed record m: invalid magic 'kavel-recorD'"},
      {"format 1", replaced(*text, "format_version = 2", "format_version = 1"),
       "Record m uses format version 1, but this Kavel supports 2..=3"},
  };
  for (const auto& c : cases) {
    auto r = model::store::read_store_meta_text(c.text, "m");
    EXPECT_EQ(r ? "ok" : r.error().message, c.expected) << c.name;
  }
}

// Verification depends on the record's content, not on how the file lays it
// out: lists reflowed onto one line and tables written inline still verify.
TEST(StoreMetaFile, LayoutDoesNotAffectVerification) {
  for (std::uint32_t wire : {2u, 3u}) {
    auto meta = full_meta();
    meta.schema.wire_format_version = wire;
    auto text = model::store::encode_store_meta_envelope(meta, "m");
    ASSERT_TRUE(text);
    std::string edited = replaced(*text, "sequence = [\n    \"CORE\",\n    \"UI\",\n    \"DOCS\",\n]", "sequence = [\"CORE\",\"UI\",   \"DOCS\"] # reflowed");
    // The version_config table moves into an inline table under [record].
    const std::string vc_header = "[record.version_config]\n";
    const auto at = edited.find(vc_header);
    ASSERT_NE(at, std::string::npos);
    edited.erase(at, edited.find("\n\n", at) + 2 - at);
    ASSERT_EQ(edited.find("VERSION"), std::string::npos);
    edited = replaced(edited, "\n[record]\n",
                      "\n[record]\nversion_config = { source_kind = \"plain_text\", source_file = \"VERSION\" }\n");
    ASSERT_NE(edited, *text);
    auto back = model::store::read_store_meta_text(edited, "m");
    ASSERT_TRUE(back) << wire << ": " << back.error().message << "\n" << edited;
    EXPECT_EQ(*back, meta);
  }
}

TEST(StoreMetaConversion, ToAndFromTheWholeStore) {
  auto store = new_store();
  store.issues.entries.resize(1);
  store.issues.entries[0].issue_id = "ISS-01";
  store.decisions.entries.resize(1);
  store.people.entries.push_back({"u1", "Ada", std::nullopt, std::nullopt, std::nullopt});
  store.linked_projects.entries.push_back(
      {"project-b", "b", "B", "https://me:hunter2@example.com/b.git", "https://me:hunter2@example.com/b.git", "x"});

  auto meta = model::store::store_meta_from_project_store(store);
  EXPECT_TRUE(meta.model_tier_map.empty());
  EXPECT_EQ(meta.linked_projects.entries[0].repo_url, "https://example.com/b.git");
  EXPECT_EQ(meta.linked_projects.entries[0].portable_hint, "https://example.com/b.git");
  EXPECT_EQ(model::store::serialize_store_meta(meta).find("hunter2"), std::string::npos);

  meta.model_tier_map.cheap = {"dropped"};
  model::store::ShardRecords shards;
  shards.issues = store.issues;
  shards.decisions = store.decisions;
  shards.people = store.people;
  auto whole = model::store::project_store_from_store_meta(meta, shards);
  auto expected = store;
  expected.linked_projects = meta.linked_projects;
  EXPECT_EQ(whole, expected);
  EXPECT_TRUE(model::store::store_meta_from_project_store(whole).model_tier_map.empty());
}

TEST(StoreMetaFile, Format2VerifiesOverTheRetiredMapAsRead) {
  auto meta = full_meta();
  ASSERT_FALSE(meta.model_tier_map.empty());
  auto text = model::store::encode_store_meta_envelope(meta, "m");
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("[record.model_tier_map]\nstandard = [\n    \"m1\",\n    \"m2\",\n]\n"), std::string::npos) << *text;
  auto back = model::store::read_store_meta_text(*text, "m");
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(back->model_tier_map.standard, (std::vector<std::string>{"m1", "m2"}));
}

}  // namespace
