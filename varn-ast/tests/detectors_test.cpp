// Capability manifest, project taxonomy and integration detection.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "varn_ast/capability.hpp"
#include "varn_ast/taxonomy.hpp"

namespace varn_ast {
namespace {

using Strings = std::vector<std::string>;

// Checks the capability manifest, the support scores, the project taxonomy and the detection of
// roles, surfaces and behaviours. Taxonomy tests start from the built-in rules, merge YAML text or
// a file from a project root into them, and apply the result to a FileContext filled by hand, so
// no source is parsed. The integration tests pass the same taxonomy on with a path and source
// text, and the last test narrows down to the byte range of a single function. Many checks index
// by position, so the order of languages, detectors and rules is part of what is pinned here.
TEST(Capability, ManifestShapeAndVersions) {
  auto manifest = capability_manifest();
  EXPECT_EQ(manifest.library_version, "0.4.27");
  EXPECT_EQ(manifest.schema_version, "1");
  // An ASSERT, because the code below indexes into this list and must not run on a shorter one.
  ASSERT_EQ(manifest.languages.size(), 7u);
  Strings ids, features;
  for (const auto& l : manifest.languages) {
    ids.push_back(l.id);
    features.push_back(l.feature);
    EXPECT_EQ(l.facts.size(), 10u);
    EXPECT_EQ(l.detectors.size(), 9u);
  }
  // This order gives the indices used below their meaning: 2 is Python, 4 is TypeScript and 5 is
  // C/C++.
  EXPECT_EQ(ids, (Strings{"rust", "go", "python", "javascript", "typescript", "cpp", "swift"}));
  // TypeScript has its own entry but shares the JavaScript feature name.
  EXPECT_EQ(features[4], "lang-javascript");
  EXPECT_EQ(manifest.languages[5].display_name, "C/C++");
  for (const auto& d : manifest.languages[0].detectors) {
    EXPECT_EQ(d.status, "active");
    EXPECT_EQ(d.note, "");
  }
  const auto& python = manifest.languages[2];
  EXPECT_EQ(python.detectors[2], (DetectorCapability{"performance", "degraded", "Shared semantic path only."}));
  EXPECT_EQ(manifest.languages[1].detectors[3],
            (DetectorCapability{"database", "unavailable", "Rust-specific AST detector."}));
  // The note is compared byte for byte, with the dash spelled as its UTF-8 bytes, so rewording it
  // in the manifest means changing it here too.
  EXPECT_EQ(manifest.languages[5].facts[1].note,
            "class/struct/enum/union/typedef/using extracted. Duplicate names from typedef-struct patterns are "
            "deduplicated. No Union TypeKind \xE2\x80\x94 union maps to Struct.");
  // JavaScript and TypeScript must agree on the whole tenth fact, not just its level.
  EXPECT_EQ(manifest.languages[4].facts[9], manifest.languages[3].facts[9]);
  EXPECT_EQ(manifest.languages[1].facts[9].level, "partial");
  auto again = capability_manifest();
  EXPECT_EQ(manifest, again);
  // Emptying one manifest must leave the other intact, which shows that callers do not share one
  // list.
  again.languages.clear();
  EXPECT_EQ(manifest.languages.size(), 7u);
}

TEST(Capability, SupportScores) {
  EXPECT_EQ(language_support_score(Language::Rust), 1.0f);
  // Compared exactly, as is Rust above, while the scores below may differ by a few units in the
  // last place. Computing this score in another order can therefore fail here alone.
  EXPECT_EQ(language_support_score(Language::Python), 0.6877778f);
  EXPECT_FLOAT_EQ(language_support_score(Language::Go), 0.71f);
  EXPECT_FLOAT_EQ(language_support_score(Language::JavaScript), 0.74f);
  EXPECT_FLOAT_EQ(language_support_score(Language::TypeScript), 0.74f);
  EXPECT_FLOAT_EQ(language_support_score(Language::Cpp), 0.68f);
  EXPECT_FLOAT_EQ(language_support_score(Language::Swift), 0.68f);
}

// Flattens a taxonomy into one string per rule so that two can be compared as lists, for instance
// "role:Syncs:14:0" for a project role without a weight. Only roles carry a weight. Patterns and
// conditions are not part of the string, so equal lists mean equal badges, orders and weights, no
// more.
Strings orders(const ProjectTaxonomy& t) {
  Strings out;
  for (const auto& r : t.roles) out.push_back("role:" + r.badge + ":" + std::to_string(r.order) + ":" + std::to_string(r.weight));
  for (const auto& r : t.domains) out.push_back("domain:" + r.badge + ":" + std::to_string(r.order));
  for (const auto& r : t.mechanisms) out.push_back("mechanism:" + r.badge + ":" + std::to_string(r.order));
  return out;
}

TEST(Taxonomy, BuiltInRules) {
  auto t = default_project_taxonomy();
  EXPECT_EQ(orders(t).size(), 14u);
  EXPECT_EQ(t.roles[2].badge, "Handles HTTP requests for");
  EXPECT_EQ(t.roles[3].weight, 3);
  // Orders are numbered from 0 straight through roles, domains and mechanisms, so the last of the
  // 14 rules has 13.
  EXPECT_EQ(t.mechanisms.back().order, 13u);
}

TEST(Taxonomy, MalformedFilesGiveTheBuiltInRules) {
  const auto builtin = orders(default_project_taxonomy());
  // One broken rule is enough to fall back to the built-in rules. Among the cases are a missing or
  // repeated badge, a single text where a list is expected, a mapping as badge, a second document
  // and a list at the top level.
  const std::string bad[] = {
      "",
      "# only a comment\n",
      "role: [\n",
      "role: []\n---\nrole: []\n",
      "role:\n  - exports_contain: [x]\n",
      "role:\n  - badge: A\n    exports_contain: single\n",
      "role:\n  - badge: A\n    badge: B\n",
      "domain:\n  - badge: {a: 1}\n    string_pattern: x\n",
      "- a\n- b\n",
      "role:\n  - just text\n",
      // Billions of nodes once aliases are expanded; refused by the cap.
      "a: &a [x, x, x, x, x, x, x, x, x, x]\nb: &b [*a, *a, *a, *a, *a, *a, *a, *a, *a, *a]\n"
      "c: &c [*b, *b, *b, *b, *b, *b, *b, *b, *b, *b]\nd: &d [*c, *c, *c, *c, *c, *c, *c, *c, *c, *c]\n"
      "e: &e [*d, *d, *d, *d, *d, *d, *d, *d, *d, *d]\nf: &f [*e, *e, *e, *e, *e, *e, *e, *e, *e, *e]\n"
      "role: []\n",
      std::string(2000, '[') + std::string(2000, ']'),
  };
  for (const auto& text : bad) EXPECT_EQ(orders(parse_project_taxonomy(text)), builtin) << text;
  // A document with no content is no error; it simply adds nothing.
  EXPECT_EQ(orders(parse_project_taxonomy("---\n")), builtin);
}

TEST(Taxonomy, ProjectRulesMergeAfterTheBuiltIns) {
  std::vector<std::string> warnings;
  // Keys that are not known, at the top level or inside a rule, are ignored rather than making the
  // file malformed.
  auto t = parse_project_taxonomy(
      "role:\n  - badge: Syncs\n    exports_contain: [sync]\n    unknown_key: {deep: [1]}\n"
      "domain:\n  - badge: Broken\n    string_pattern: \"(\"\n  - badge: Billing\n    string_pattern: 'invoice'\n"
      "mechanism:\n  - badge: gRPC\n    import_prefix: google.golang.org/grpc\n"
      "extra: ignored\n",
      &warnings);
  auto all = orders(t);
  ASSERT_EQ(all.size(), 17u);
  // Project rules continue the built-in numbering. Syncs gets 14, Broken is dropped without using
  // up a number, Billing gets 15 and gRPC 16, for 17 rules in all.
  EXPECT_EQ(t.roles.back().order, 14u);
  EXPECT_EQ(t.domains.back().badge, "Billing");
  EXPECT_EQ(t.domains.back().order, 15u);
  EXPECT_EQ(t.mechanisms.back().order, 16u);
  // An invalid regular expression costs only its own rule and leaves a warning naming the badge,
  // unlike a structural error, which discards the whole file. The warnings argument may be left
  // out, as the other calls do.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("Broken"), std::string::npos);
}

TEST(Taxonomy, AnchorsAndEmptyValues) {
  // An empty exports_contain is accepted as no condition, while a single text in its place is
  // refused. The alias resolves to the anchored badge, so both rules are called Shared and follow
  // the five built-in roles.
  auto t = parse_project_taxonomy("role:\n  - badge: &b Shared\n    exports_contain:\n  - badge: *b\n");
  ASSERT_EQ(t.roles.size(), 7u);
  EXPECT_EQ(t.roles[5].badge, "Shared");
  EXPECT_EQ(t.roles[6].badge, "Shared");
  EXPECT_EQ(t.roles[5].weight, 0);
}

TEST(Taxonomy, LoadsFromTheProjectRoot) {
  // The process id keeps test processes running at the same time out of each other's directory.
  auto root = std::filesystem::temp_directory_path() / ("varn-taxonomy-" + std::to_string(::getpid()));
  std::filesystem::create_directories(root);
  // A root without a taxonomy file gives the plain built-in rules.
  EXPECT_EQ(orders(load_project_taxonomy(root)).size(), 14u);
  // The stream is a temporary that closes at the end of this statement, so the text is on disk
  // before the next line loads it.
  std::ofstream(root / "lorvex-taxonomy.yaml") << "mechanism:\n  - badge: Kafka\n    import_prefix: kafka\n";
  EXPECT_EQ(load_project_taxonomy(root).mechanisms.back().badge, "Kafka");
  std::filesystem::remove_all(root);
}

TEST(Taxonomy, ApplyingRanksByWeightThenOrder) {
  auto t = parse_project_taxonomy(
      "role:\n  - badge: Everything\n  - badge: Twice\n    exports_contain: [ab, cd]\n  - badge: Twice\n"
      "domain:\n  - badge: Project API\n    string_pattern: api\n");
  FileContext context;
  context.export_names = {"fetch_items", "Register", "xxab", "cdyy"};
  auto facts = apply_project_taxonomy(t, context);
  // Everything has no condition and therefore matches any file. None of the project rules sets a
  // weight, yet Twice, with orders 15 and 16, comes before Everything with 14, so order alone does
  // not settle the ranking.
  EXPECT_EQ(facts.roles, (Strings{"Fetches", "Registers", "Twice", "Everything"}));
  context.annotations = {"gorm:\"column\""};
  EXPECT_EQ(apply_project_taxonomy(t, context).roles.front(), "Persists");
  // The context is carried on from step to step, so earlier exports and annotations still apply.
  // os/exec matches no mechanism and adds nothing.
  context.imports = {"net/http", "database/sql", "os/exec"};
  EXPECT_EQ(apply_project_taxonomy(t, context).mechanisms, (Strings{"HTTP API", "SQL"}));
  context.notable_literals = {"https://api.github.com/repos/o/r/releases"};
  // This address also contains "api", which the project rule looks for, but the built-in domain
  // wins. Only the next literal, which fits no built-in domain, reaches Project API.
  EXPECT_EQ(apply_project_taxonomy(t, context).domain, "GitHub releases");
  context.notable_literals = {"https://example.com/api/v1"};
  EXPECT_EQ(apply_project_taxonomy(t, context).domain, "Project API");
  context.notable_literals = {"Software\\Microsoft\\Windows\\CurrentVersion\\Run"};
  EXPECT_EQ(apply_project_taxonomy(t, context).domain, "Windows registry autostart");
  context.export_names = {"xxab"};
  auto only_one = apply_project_taxonomy(t, context).roles;
  // The second Twice rule has no condition and matches in any case; a badge shared by several
  // rules must still be listed once.
  EXPECT_EQ(std::count(only_one.begin(), only_one.end(), "Twice"), 1);
}

TEST(Integrations, ConfigNameTest) {
  struct Case {
    const char* word;
    bool passes;
  };
  // The name is judged word by word and regardless of case. A config word may come first or last,
  // but a leading verb such as load or parse rules the name out, Configurator is not a whole word
  // match, and "__" holds no word at all.
  const Case cases[] = {{"AppConfig", true},   {"db_settings", true},  {"Config", true},     {"loadConfig", false},
                        {"parse_settings", false}, {"Configurator", false}, {"PREFS", true},   {"__", false},
                        {"user-preferences", true}, {"settings_panel", true}};
  for (const auto& c : cases) EXPECT_EQ(passes_config_name_test(c.word), c.passes) << c.word;
}

TEST(Integrations, DeclaredRolesTestFilesAndSurfaces) {
  auto t = default_project_taxonomy();
  FileContext context;
  // The first declaration is blank and must be passed over for the next one, whose value comes
  // back in lower case.
  std::string declared = "x = 1\n# quorl:role:\n# quorl:role: Gateway\n";
  EXPECT_EQ(detect_integrations(t, "src/gw.py", declared, context).roles, (Strings{"gateway"}));
  // A declared role holds even on a test path.
  EXPECT_EQ(detect_integrations(t, "tests/test_x.py", declared, context).roles, (Strings{"gateway"}));
  EXPECT_TRUE(detect_integrations(t, "pkg/user_test.go", "package p\n", context).roles.empty());
  EXPECT_TRUE(detect_integrations(t, "web/widget.spec.ts", "let a = 1;\n", context).roles.empty());
  context.annotations = {"RoUtE(\"/\")"};
  context.imports = {"sqlalchemy/orm"};
  auto facts = detect_integrations(t, "app/x.py", "Y = 2\n", context);
  EXPECT_EQ(facts.surfaces, (Strings{"database", "http-handler"}));
  EXPECT_TRUE(facts.coupling.empty());
  context.export_names = {"fetch_all"};
  // Once an export matches a taxonomy role, that role takes the place of the declared gateway,
  // which the same path and text gave above.
  EXPECT_EQ(detect_integrations(t, "tests/test_x.py", declared, context).roles, (Strings{"Fetches"}));
  FileContext config_context;
  config_context.imports = {"os"};
  // Reading the environment twice in the same way is not enough for the config role; the next
  // check mixes os.environ with os.getenv and gets it.
  EXPECT_TRUE(detect_integrations(t, "app/env.py", "a = os.environ['A']\nb = os.environ['B']\n", config_context)
                  .roles.empty());
  EXPECT_EQ(detect_integrations(t, "app/env.py", "a = os.environ['A']\nb = os.getenv('B')\n", config_context).roles,
            (Strings{"config"}));
  // The file name alone suffices here, with an empty context and no environment reads.
  EXPECT_EQ(detect_integrations(t, "app/_settings.py", "x = 1\n", FileContext{}).roles, (Strings{"config"}));
}

TEST(Integrations, FunctionBehaviourTags) {
  std::string source = "fn save(p: &Path) { std::fs::write(p, b\"\").unwrap(); tokio::spawn(x); }";
  FunctionDef f;
  f.name = "save";
  // The first two values are the byte range, and sites are matched against it.
  f.location = {0, source.size(), 1, 1, 1, 3};
  std::vector<ErrorSite> errors{{"rust.unwrap", "save", 20, 30, 1, 1, ErrorSiteKind::PanicOnError},
                                {"rust.unwrap", std::nullopt, 0, source.size() + 5, 1, 1, ErrorSiteKind::SwallowedError}};
  std::vector<ConcurrencySite> concurrency{{"rust.tokio_spawn", "save", 40, 50, 1, 1, ConcurrencySiteKind::Spawn}};
  auto behavior = function_behavior_tags(f, source, errors, concurrency);
  // Three sources meet in one sorted list: the unwrap site, the write call found in the body text,
  // and the spawn site.
  EXPECT_EQ(behavior.behaviors, (Strings{"panic-on-error", "persists", "spawns-worker"}));
  EXPECT_EQ(behavior.coupling, (Strings{"side-effecting"}));
  FunctionDef pure;
  pure.name = "add";
  std::string body = "fn add(a: i32) -> i32 { requests.get(a) }";
  pure.location = {0, body.size(), 1, 1, 1, 3};
  auto pure_behavior = function_behavior_tags(pure, body, {}, {});
  EXPECT_EQ(pure_behavior.coupling, (Strings{"pure-computation"}));
  EXPECT_EQ(pure_behavior.surfaces, (Strings{"external-api"}));
  // The body is searched lower-cased, past ASCII too.
  struct Case {
    std::string body;
    Strings behaviors, surfaces;
  };
  // The cases cover upper-case calls, text with letters past ASCII before the match, one body that
  // hits several surfaces at once, and the bare word open, which without a call gives nothing.
  const std::vector<Case> cases = {
      {"void f() { FOPEN(path); }", {"persists"}, {}},
      {"def f():\n    s = 'caf\xc3\xa9'\n    Cursor.Execute(q)\n", {}, {"database"}},
      {"def f():\n    \xc3\x9c" "ber = Template.Render(x)\n", {}, {"template"}},
      {"func f() { http.Handle(a); DB.Execute(b); env.get_template(c); fetch(d); os.Open(e) }",
       {"persists"},
       {"database", "external-api", "http-handler", "template"}},
      {"fn f() { open }", {}, {}},
  };
  for (const auto& c : cases) {
    FunctionDef g;
    g.name = "f";
    g.location = {0, c.body.size(), 1, 1, 1, 3};
    // Both site lists are empty, so these tags come from the body text alone.
    auto tags = function_behavior_tags(g, c.body, {}, {});
    EXPECT_EQ(tags.behaviors, c.behaviors) << c.body;
    EXPECT_EQ(tags.surfaces, c.surfaces) << c.body;
  }
}

}  // namespace
}  // namespace varn_ast
