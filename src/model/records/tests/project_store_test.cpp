#include "model/records/project_store.hpp"

#include <gtest/gtest.h>

#include "core/fnv.hpp"
#include "record_test_support.hpp"

namespace {

using model_test::outcome;
using model_test::read_ok;
using toml::Path;

const std::string kSchema =
    "[v.schema]\nstore_kind = \"project.kavel\"\nschema_version = 1\nmin_supported_reader_version = 1\n"
    "created_by = \"kavel\"\n";
const std::string kProject =
    "[v.project]\nproject_id = \"p\"\nkey = \"k\"\ntitle = \"K\"\ncreated_at = \"c\"\nupdated_at = \"u\"\n"
    "default_issue_category = \"ISS\"\n";
const std::string kDocuments = "[v.documents]\nentries = []\n";
const std::string kMinimal = kSchema + kProject + kDocuments;

TEST(ProjectStoreRead, KeyedForm) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"three required keys", kMinimal, "ok"},
      {"agenda for plan", kMinimal + "[[v.agenda.entries]]\nproject_id = \"p\"\nproject_key = \"local\"\nissue_id = \"ISS-01\"\nsort_order = 0\n", "ok"},
      {"plan and agenda", kMinimal + "[v.plan]\n[v.agenda]\n", "duplicate field `plan`"},
      {"agenda and plan", kMinimal + "[v.agenda]\n[v.plan]\n", "duplicate field `plan`"},
      {"no documents", kSchema + kProject, "missing field `documents`"},
      {"no schema and no project", kDocuments, "missing field `schema`"},
      {"unknown keys", kMinimal + "[v.future]\nanything = [1, { a = 2 }]\n", "ok"},
      {"bad nested issue", kMinimal + "[[v.issues.entries]]\nissue_id = 1\n", "invalid type: integer `1`, expected a string"},
      {"unknown work style", "[v]\nwork_style = \"lazy\"\n" + kMinimal,
       "unknown variant `lazy`, expected one of `tight`, `balanced`, `generous`"},
      {"text", "v = \"x\"\n", "invalid type: string \"x\", expected struct ProjectStore"},
      {"date-time", "v = 1979-05-27T07:32:00Z\n", "missing field `schema`"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome<model::records::ProjectStore>(c.text, Path::Document), c.expected) << c.name;
}

TEST(ProjectStoreRead, DefaultsOfAMinimalSnapshot) {
  for (auto path : model_test::kBoth) {
    const auto store = read_ok<model::records::ProjectStore>(kMinimal, path);
    EXPECT_EQ(store.labels, model::records::catalog_label_registry());
    EXPECT_TRUE(store.issues.entries.empty());
    EXPECT_TRUE(store.plan.entries.empty());
    EXPECT_EQ(store.version_config, std::nullopt);
    EXPECT_EQ(store.work_style, std::nullopt);
    EXPECT_EQ(store.scope_enforcement, std::nullopt);
    EXPECT_EQ(store.metadata, model::records::StoreMetadata{});
    EXPECT_EQ(store.charter, std::nullopt);
    EXPECT_TRUE(store.unreadable_records.empty());
  }
  const auto empty_labels = read_ok<model::records::ProjectStore>(kMinimal + "[v.labels]\n", Path::Document);
  EXPECT_TRUE(empty_labels.labels.entries.empty()) << "a labels table without entries is an empty registry";
  const auto agenda = read_ok<model::records::ProjectStore>(
      kMinimal + "[[v.agenda.entries]]\nproject_id = \"p\"\nproject_key = \"local\"\nissue_id = \"ISS-01\"\nsort_order = 0\n",
      Path::Document);
  ASSERT_EQ(agenda.plan.entries.size(), 1u);
  EXPECT_EQ(agenda.plan.entries[0].issue_id, "ISS-01");
}

TEST(ProjectStoreRead, PositionalForm) {
  const std::string schema = "{ store_kind = \"k\", schema_version = 1, min_supported_reader_version = 1, created_by = \"c\" }";
  const std::string project = "[\"p\", \"k\", \"K\", \"c\", \"u\", \"ISS\"]";
  struct Case {
    std::string elements;
    std::string expected;
  };
  const Case cases[] = {
      {"", "invalid length 0, expected struct ProjectStore with 20 elements"},
      {schema, "invalid length 1, expected struct ProjectStore with 20 elements"},
      {schema + ", " + project, "invalid length 3, expected struct ProjectStore with 20 elements"},
      {schema + ", " + project + ", {}", "invalid length 3, expected struct ProjectStore with 20 elements"},
      {schema + ", " + project + ", {}, [[]]", "ok"},
      {schema + ", " + project + ", {}, [[]], {}, {}, {}, {}, {}, { source_file = \"V\", source_kind = \"npm\" }", "ok"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(outcome<model::records::ProjectStore>("v = [" + c.elements + "]\n", Path::Document), c.expected) << c.elements;
  const auto four = read_ok<model::records::ProjectStore>("v = [" + schema + ", " + project + ", {}, [[]]]\n", Path::Document);
  EXPECT_TRUE(four.labels.entries.empty());
  EXPECT_EQ(four.metadata, model::records::StoreMetadata{});
}

TEST(ProjectStoreWrite, KeysWrittenAndLeftOut) {
  auto store = read_ok<model::records::ProjectStore>(kMinimal + "[v.labels]\n[v.decisions]\nentries = []\n[v.future]\nx = 1\n",
                                            Path::Document);
  auto text = model::records::serialize_project_store(store);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "[schema]\nstore_kind = \"project.kavel\"\nschema_version = 1\nmin_supported_reader_version = 1\n"
            "created_by = \"kavel\"\n\n[project]\nproject_id = \"p\"\nkey = \"k\"\ntitle = \"K\"\ncreated_at = \"c\"\n"
            "updated_at = \"u\"\ndefault_issue_category = \"ISS\"\n\n[labels]\n\n[documents]\nentries = []\n\n"
            "[issues]\n\n[linked_projects]\n\n[plan]\n\n[metadata]\n");
  auto checksum = model::records::project_store_checksum(store);
  ASSERT_TRUE(checksum);
  EXPECT_EQ(*checksum, core::fnv1a64_hex(*text));

  struct Case {
    const char* name;
    void (*edit)(model::records::ProjectStore&);
    std::string key;  // the header or key line the edit brings into the text
    bool written;
  };
  const Case cases[] = {
      {"active plan id alone", [](model::records::ProjectStore& s) { s.named_plans.active_plan_id = "x"; }, "[named_plans]", true},
      {"no named plans", [](model::records::ProjectStore&) {}, "named_plans", false},
      {"roadmap sequence", [](model::records::ProjectStore& s) { s.roadmap.sequence = {"A"}; }, "[roadmap]", true},
      {"empty roadmap", [](model::records::ProjectStore&) {}, "roadmap", false},
      {"work style", [](model::records::ProjectStore& s) { s.work_style = model::records::WorkStyle::Balanced; }, "work_style = \"balanced\"", true},
      {"scope enforcement", [](model::records::ProjectStore& s) { s.scope_enforcement = model::records::ScopeEnforcement::Warn; },
       "scope_enforcement = \"warn\"", true},
      {"person", [](model::records::ProjectStore& s) { s.people.entries.push_back({"u", "U", {}, {}, {}}); }, "[[people.entries]]", true},
      {"charter", [](model::records::ProjectStore& s) { s.charter = model::records::Charter{"p", "", "", "", "c", "u"}; }, "[charter]", true},
      {"generation", [](model::records::ProjectStore& s) { s.metadata.generation = 3; }, "[metadata]\ngeneration = 3", true},
  };
  for (const auto& c : cases) {
    auto edited = store;
    c.edit(edited);
    auto t = model::records::serialize_project_store(edited);
    ASSERT_TRUE(t) << c.name;
    EXPECT_EQ(t->find(c.key) != std::string::npos, c.written) << c.name << "\n" << *t;
  }
}

TEST(ProjectStoreWrite, NewStoreAndQuarantine) {
  auto store = model::records::new_project_store("/w/My App", "2026-04-01T12:00:00Z");
  EXPECT_EQ(store.schema, model::records::new_store_schema());
  EXPECT_EQ(store.project.key, "my-app");
  EXPECT_EQ(store.labels.entries.size(), 28u);
  EXPECT_EQ(store.documents, model::records::builtin_document_registry());
  EXPECT_TRUE(model::records::check_store_writable(store));

  store.unreadable_records.push_back({"issues", ".kavel/records/issues/ISS-01.rec", "checksum mismatch"});
  store.unreadable_records.push_back({"people", ".kavel/records/people/u.rec", "not UTF-8"});
  auto refused = model::records::check_store_writable(store);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "STORE_QUARANTINED: refusing to mutate a partially loaded store; unreadable records: "
            ".kavel/records/issues/ISS-01.rec (issues), .kavel/records/people/u.rec (people). Run "
            "`kavel doctor` to inspect and recover them.");
}

// The checksum of a snapshot written while the plan was called `agenda`.
TEST(ProjectStoreWrite, AgendaChecksumRenamesOnlyHeaders) {
  auto store = read_ok<model::records::ProjectStore>(kMinimal, Path::Document);
  store.plan.entries.push_back({"p", "local", "ISS-01", 0});
  store.issues.entries.resize(1);
  store.issues.entries[0].issue_id = "ISS-01";
  store.issues.entries[0].title = "Move [plan] rows and [plan.entries] too";
  const std::string purpose = "Intro\n[plan]\n[[plan.entries]]\nend";
  store.charter = model::records::Charter{purpose, "", "", "", "c", "u"};

  auto text = model::records::serialize_project_store(store);
  ASSERT_TRUE(text);
  // The header lines an older writer produced, with string contents untouched.
  const std::string quoted_purpose = "\"\"\"\n" + purpose + "\"\"\"";
  std::string older = *text;
  const auto at = older.find(quoted_purpose);
  ASSERT_NE(at, std::string::npos) << *text;
  older.replace(at, quoted_purpose.size(), "@PURPOSE@");
  std::string rewritten;
  std::size_t start = 0;
  while (start < older.size()) {
    auto end = older.find('\n', start);
    std::string line = older.substr(start, end - start + 1);
    if (line.starts_with("[plan]")) line.replace(0, 6, "[agenda]");
    else if (line.starts_with("[plan.")) line.replace(0, 6, "[agenda.");
    else if (line.starts_with("[[plan.")) line.replace(0, 7, "[[agenda.");
    rewritten += line;
    start = end + 1;
  }
  rewritten.replace(rewritten.find("@PURPOSE@"), 9, quoted_purpose);
  ASSERT_NE(rewritten, *text);
  EXPECT_NE(rewritten.find("[[agenda.entries]]\nproject_id"), std::string::npos);

  auto agenda = model::records::project_store_agenda_checksum(store);
  ASSERT_TRUE(agenda);
  EXPECT_EQ(*agenda, core::fnv1a64_hex(rewritten));
  // Replacing every occurrence would also have changed the title and charter.
  std::string everywhere = *text;
  for (std::size_t p = 0; (p = everywhere.find("[plan", p)) != std::string::npos; p += 7) everywhere.replace(p, 5, "[agenda");
  EXPECT_NE(*agenda, core::fnv1a64_hex(everywhere));
}

}  // namespace
