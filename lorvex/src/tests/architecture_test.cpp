// The architecture projection's parts on small hand-made inputs: the
// dependency analysis and the package manifests, the intent and its gaps,
// the page renderers' limits and orders, and the bundle writes' safety.
#include <gtest/gtest.h>
#include <unistd.h>

#include "architecture/architecture.hpp"
#include "tests/run.hpp"

namespace {

namespace fs = std::filesystem;
namespace arch = lorvex::architecture;
using lorvex::ArchitectureData;
using lorvex::EdgeKind;
using lorvex::EdgeRecord;
using lorvex_test::write;
using Strings = std::vector<std::string>;

lorvex::SymbolEntry symbol(std::string name, std::string file, std::uint32_t start, std::uint32_t end) {
  lorvex::SymbolEntry s;
  s.name = std::move(name);
  s.file = std::move(file);
  s.start_line = start;
  s.end_line = end;
  return s;
}

TEST(ArchitectureDependencies, CountsClassifiesAndFindsCycles) {
  lorvex_test::TempDir dir;
  const arch::Membership m{{"a/x.rs", {"a"}}, {"b/y.rs", {"b"}}, {"c/z.rs", {"c"}}, {"d/w.rs", {"d"}},
                           {"two.rs", {"a", "b"}}, {"b/lib.rs", {"b"}}, {"tests/io.rs", {"a"}}, {"core/k.rs", {"core"}}};
  auto edge = [](std::string from, std::string to, EdgeKind kind = EdgeKind::Import,
                 std::optional<std::string> note = std::nullopt) { return EdgeRecord{std::move(from), std::move(to), kind, note}; };
  const std::vector<EdgeRecord> edges{
      edge("a/x.rs", "b/y.rs"),   edge("b/y.rs", "a/x.rs"),  edge("b/y.rs", "c/z.rs"), edge("c/z.rs", "b/y.rs"),
      edge("two.rs", "c/z.rs"),   edge("a/x.rs", "b/lib.rs"), edge("tests/io.rs", "c/z.rs"),
      edge("a/x.rs", "c/z.rs", EdgeKind::Call), edge("a/x.rs", "d/w.rs", EdgeKind::Import, "lorvex:intra-package"),
      edge("a/x.rs", "core/k.rs"), edge("b/y.rs", "core/k.rs"), edge("d/w.rs", "core/k.rs"),
      edge("a/x.rs", "a/x.rs")};
  write(dir.path() / "lorvex.toml", "[architecture]\nallowed_dependency = [\"a -> b\"]\n");
  const arch::FileHashes hashes{{"a/x.rs", "h1"}};
  const auto result = arch::analyze_dependencies(dir.path(), edges, m, hashes);
  const auto& a = result.analysis;

  ASSERT_EQ(result.by_subsystem.at("a").size(), 3u);  // b, core, d (intra-package still counts)
  EXPECT_EQ(result.by_subsystem.at("a")[0].to_subsystem, "b");
  EXPECT_EQ(result.by_subsystem.at("a")[0].evidence[0].from_source_hash, "h1");
  EXPECT_TRUE(result.by_subsystem.at("a")[2].evidence[0].intra_package);
  ASSERT_EQ(a.high_fan_in.size(), 1u);
  EXPECT_EQ(a.high_fan_in[0].subsystem, "core");
  EXPECT_EQ(a.high_fan_in[0].dependent_subsystems, 3u);
  ASSERT_EQ(a.cycles.size(), 1u);
  EXPECT_EQ(a.cycles[0].subsystems, (Strings{"a", "b", "c"}));
  EXPECT_EQ(a.cycles[0].evidence.size(), 4u);

  Strings classes;
  for (const auto& e : a.excluded_reference_references) classes.push_back(e.to_file + " " + e.classification);
  EXPECT_EQ(classes, (Strings{"b/lib.rs module-facade", "c/z.rs call-reference", "c/z.rs test-reference"}));
  ASSERT_EQ(a.excluded_same_package_references.size(), 1u);
  EXPECT_EQ(a.declared_dependency_rules, (Strings{"a->b"}));
  Strings violations;
  for (const auto& v : a.boundary_violations) violations.push_back(v.from_subsystem + "->" + v.to_subsystem);
  EXPECT_EQ(violations, (Strings{"a->core", "b->a", "b->c", "b->core", "c->b", "d->core"}));
  for (const auto& v : a.boundary_violations) {
    EXPECT_EQ(v.provenance, "computed-against-authored-policy");
    EXPECT_EQ(v.evidence.classification, "implementation-import");
  }
  // Without rules there is no verdict at all.
  write(dir.path() / "lorvex.toml", "");
  EXPECT_TRUE(arch::analyze_dependencies(dir.path(), edges, m, hashes).analysis.boundary_violations.empty());

  // The chapters' pass counts what the whole analysis counts, for every
  // subsystem or for one (an edge given twice counts twice).
  std::vector<EdgeRecord> repeated = edges;
  repeated.push_back(edge("a/x.rs", "b/y.rs"));
  using Counts = std::map<std::string, std::vector<std::tuple<std::string, std::string, std::uint64_t, std::string>>>;
  auto counts_of = [](const std::map<std::string, std::vector<lorvex::ArchitectureDependency>>& by_subsystem) {
    Counts out;
    for (const auto& [from, records] : by_subsystem)
      for (const auto& d : records) out[from].emplace_back(d.to_subsystem, d.kind, d.edge_count, d.provenance);
    return out;
  };
  const Counts whole = counts_of(arch::analyze_dependencies(dir.path(), repeated, m, hashes).by_subsystem);
  EXPECT_EQ(std::get<2>(whole.at("a").front()), 2u);
  EXPECT_EQ(counts_of(arch::subsystem_dependencies(repeated, m, nullptr)), whole);
  for (const std::string name : {"a", "b", "c", "d", "core", "none"}) {
    Counts one;
    if (auto it = whole.find(name); it != whole.end()) one.insert(*it);
    EXPECT_EQ(counts_of(arch::subsystem_dependencies(repeated, m, &name)), one) << name;
  }
}

// A cycle is every group of two or more subsystems each reaching the
// others, its members in name order, the groups in the order of their
// first member; a ring of thousands of subsystems is one.
TEST(ArchitectureDependencies, CyclesAreTheGroupsThatReachEachOther) {
  lorvex_test::TempDir dir;
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> arcs;
    std::vector<Strings> cycles;
  };
  Case ring{"a ring of 3000", {}, {{}}};
  for (int i = 0; i < 3000; ++i) {
    char from[8], to[8];
    std::snprintf(from, sizeof from, "n%04d", i);
    std::snprintf(to, sizeof to, "n%04d", (i + 1) % 3000);
    ring.arcs.emplace_back(from, to);
    ring.cycles[0].push_back(from);
  }
  const std::vector<Case> cases{
      {"two groups and a way between them",
       {{"d", "a"}, {"a", "c"}, {"c", "d"}, {"e", "b"}, {"b", "e"}, {"e", "a"}, {"f", "f"}, {"f", "g"}},
       {{"a", "c", "d"}, {"b", "e"}}},
      {"a chain", {{"a", "b"}, {"b", "c"}, {"c", "d"}}, {}},
      {"groups joined at one member",
       {{"x", "m"}, {"m", "x"}, {"m", "b"}, {"b", "m"}, {"z", "q"}, {"q", "z"}, {"q", "b"}},
       {{"b", "m", "x"}, {"q", "z"}}},
      ring,
  };
  for (const auto& c : cases) {
    arch::Membership m;
    std::vector<EdgeRecord> edges;
    for (const auto& [from, to] : c.arcs) {
      m[from + "/f.rs"] = {from};
      m[to + "/f.rs"] = {to};
      edges.push_back(EdgeRecord{from + "/f.rs", to + "/f.rs", EdgeKind::Import, std::nullopt});
    }
    std::vector<Strings> got;
    for (const auto& cycle : arch::analyze_dependencies(dir.path(), edges, m, {}).analysis.cycles)
      got.push_back(cycle.subsystems);
    EXPECT_EQ(got, c.cycles) << c.name;
  }
}

TEST(ArchitectureDependencies, TestPathsAndFacades) {
  struct Case {
    std::string path;
    bool test, facade;
  } cases[] = {{"tests/io.rs", true, false},  {"a/test/x.rs", true, false}, {"x.spec.ts", true, false},
               {"src/testing.rs", false, false}, {"latest/x.rs", false, false}, {"src/lib.rs", false, true},
               {"mod.rs", false, true},         {"src/mymod.rs", false, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(arch::is_architecture_test_path(c.path), c.test) << c.path;
    EXPECT_EQ(arch::is_module_facade_path(c.path), c.facade) << c.path;
  }
}

TEST(ArchitectureDependencies, PackageManifests) {
  lorvex_test::TempDir dir;
  write(dir.path() / "Cargo.toml",
        "[package]\nname = \"x\"\n\n[dependencies]\nserde = \"1\"\n# note = 1\nlocal = { path = \"../l\" }\n"
        "\"quoted\" = \"2\"\nserde = \"1\"\n[dev-dependencies]\ntempfile = \"3\"\n[dependencies.tokio]\nversion = \"1\"\n");
  write(dir.path() / "go.mod",
        "module m\n\nrequire example.com/one v1.0.0\nrequire (\n\texample.com/two v2\n\n)\nrequire(\nx y\n");
  write(dir.path() / "package.json", "{\n  \"dependencies\": {\n    \"zed\": \"1\",\n    \"serde\": \"2\"\n  }\n}\n");
  write(dir.path() / "pyproject.toml", "[project]\ndependencies = [\n  \"requests>=2\",\n  3,\n]\n");
  Strings got;
  for (const auto& e : arch::external_dependencies(dir.path()))
    got.push_back(e.name + " " + e.source.file + ":" + std::to_string(e.source.start_line));
  // The same name twice in Cargo.toml counts once at its first line; the
  // same name in two manifests twice. A duplicate key makes Cargo.toml
  // invalid TOML, so its path dependency is listed too.
  EXPECT_EQ(got, (Strings{"example.com/one go.mod:3", "example.com/two go.mod:5", "local Cargo.toml:7", "quoted Cargo.toml:8",
                          "requests pyproject.toml:3", "serde Cargo.toml:5", "serde package.json:4",
                          "zed package.json:3"}));
  write(dir.path() / "Cargo.toml", "[dependencies]\nserde = \"1\"\nlocal = { path = \"../l\" }\n");
  fs::remove(dir.path() / "go.mod");
  fs::remove(dir.path() / "package.json");
  fs::remove(dir.path() / "pyproject.toml");
  const auto only = arch::external_dependencies(dir.path());
  ASSERT_EQ(only.size(), 1u);
  EXPECT_EQ(only[0].name, "serde");
  EXPECT_EQ(only[0].source.source_hash->size(), 64u);
}

TEST(ArchitectureIntent, GapsAndAnchors) {
  const std::vector<lorvex::SymbolEntry> symbols{symbol("main", "src/main.rs", 10, 42), symbol("main", "src/main.rs", 50, 60),
                                                 symbol("run", "src/run.rs", 1, 2)};
  const arch::FileHashes hashes{{"src/main.rs", "abc"}};
  const auto none = arch::intent_gaps({}, symbols, hashes);
  EXPECT_EQ(none.gaps, (Strings{"Author an architectural style fact in lorvex.toml.",
                                "Author at least one entry point fact in lorvex.toml.",
                                "Author at least one persistence boundary fact in lorvex.toml.",
                                "Author at least one external interface fact in lorvex.toml.",
                                "Author at least one invariant fact in lorvex.toml.",
                                "Author at least one system non-responsibility fact in lorvex.toml."}));
  lorvex::ArchitectureSystemDecl system;
  system.style = lorvex::ArchitectureFactDecl{"Pipeline", "src/main.rs", "main"};
  system.entry_point = {{"Starts", "src/run.rs", "run"}, {"Also", "./src/run.rs", "run"}};
  const auto intent = arch::intent_gaps(system, symbols, hashes);
  ASSERT_TRUE(intent.style);
  EXPECT_EQ(intent.style->source.start_line, 10u);  // the first occurrence
  EXPECT_EQ(intent.style->source.end_line, 42u);
  EXPECT_EQ(intent.style->source.source_hash, "abc");
  EXPECT_EQ(intent.style->claim.provenance, "authored");
  ASSERT_EQ(intent.entry_points.size(), 1u);
  EXPECT_FALSE(intent.entry_points[0].source.source_hash);
  EXPECT_EQ(intent.gaps[0], "Repair the entry point anchor `./src/run.rs` \xE2\x86\x92 `run` in lorvex.toml.");
  system.style->symbol = "Main";
  EXPECT_EQ(arch::intent_gaps(system, symbols, hashes).gaps[0],
            "Repair the architectural style anchor `src/main.rs` \xE2\x86\x92 `Main` in lorvex.toml.");
}

TEST(ArchitectureFlows, AuthoredFlowsStopAtTenAndBorrowReferenceNodes) {
  std::vector<lorvex::SymbolEntry> symbols;
  std::vector<lorvex::ArchitectureFlowDecl> decls;
  for (int i = 0; i < 12; ++i) {
    const std::string name = "f" + std::to_string(i);
    if (i != 1) symbols.push_back(symbol(name, "a.rs", i + 1, i + 1));  // f1 resolves nowhere
    lorvex::ArchitectureFlowDecl d;
    d.id = std::string(1, static_cast<char>('a' + i));
    d.label = name;
    d.trigger = "t";
    d.file = "a.rs";
    d.symbol = name;
    decls.push_back(d);
  }
  lorvex::ArchitectureFlow ref;
  ref.id = "a.rs:1:f0";
  ref.confidence = "partial";
  ref.nodes.push_back({"entry:lifecycle-hook", "f0", lorvex::ArchitectureSourceAnchor{"a.rs", 1, 1, std::nullopt}, "computed", "partial"});
  const auto flows = arch::authored_flows(decls, {ref}, symbols, {});
  ASSERT_EQ(flows.size(), 10u);
  EXPECT_EQ(flows[0].id, "a");
  EXPECT_EQ(flows[0].confidence, "partial");
  EXPECT_EQ(flows[0].nodes.size(), 1u);
  EXPECT_EQ(flows[1].id, "c");  // b (f1) produced nothing and does not count
  EXPECT_EQ(flows[1].confidence, "exact");
  EXPECT_TRUE(flows[1].nodes.empty());
  EXPECT_EQ(flows[9].id, "k");
  EXPECT_EQ(flows[0].trigger->provenance, "authored");
}

ArchitectureData model_with_core(std::size_t evidence, std::size_t interfaces, std::size_t symbols) {
  ArchitectureData d;
  d.schema = "lorvex-architecture/1";
  lorvex::ArchitectureSubsystem core;
  core.name = "core";
  core.purpose = {"Holds things", "proposed"};
  for (std::size_t i = 0; i < interfaces; ++i) core.interface_symbols.push_back("i" + std::to_string(interfaces - i));
  lorvex::ArchitectureDependency dep{"io", "implementation-import", evidence, "computed", {}};
  for (std::size_t i = 0; i < evidence; ++i)
    dep.evidence.push_back({"a" + std::to_string(i), std::nullopt, "b", std::nullopt, "import", "computed", false, "architecture-candidate"});
  core.dependencies.push_back(dep);
  lorvex::ArchitectureFile file;
  file.path = "src/core.rs";
  for (std::size_t i = 0; i < symbols; ++i)
    file.symbols.push_back({"s" + std::to_string(i), lorvex::SymbolKind::Function,
                            {"src/core.rs", static_cast<std::uint32_t>(i + 1), static_cast<std::uint32_t>(i + 1), std::nullopt},
                            std::nullopt, std::nullopt, {}, {}});
  core.files.push_back(file);
  d.subsystems.push_back(core);
  return d;
}

std::size_t count_of(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

TEST(ArchitectureMarkdown, ProfileLimitsAndOverflowLines) {
  const ArchitectureData d = model_with_core(7, 8, 6);
  const std::string ai = arch::render_dependencies_document(d, arch::Profile::Ai);
  EXPECT_EQ(count_of(ai, "  - `a"), 3u);
  EXPECT_NE(ai.find("  - _4 additional supporting edge(s) retained in architecture.json_\n"), std::string::npos);
  EXPECT_NE(ai.find("- _3 additional **core** interface symbol(s) retained in the reference profile and architecture.json_\n"),
            std::string::npos);
  EXPECT_NE(ai.find("- **core**: `i1` [authored]\n- **core**: `i2` [authored]\n"), std::string::npos);  // byte order
  const std::string ref = arch::render_dependencies_document(d, arch::Profile::Reference);
  EXPECT_EQ(count_of(ref, "  - `a"), 7u);
  EXPECT_EQ(ref.find("additional"), std::string::npos);
  EXPECT_NE(ref.find("- **core**: `i8` [authored]\n"), std::string::npos);  // stored order
  EXPECT_NE(ai.find("_No boundary-policy verdicts are available without authored allowed directions._\n"), std::string::npos);

  const std::string page = arch::render_subsystem_page(d, d.subsystems[0], arch::Profile::Human);
  EXPECT_NE(page.find("- _1 additional public symbol(s) retained in the reference profile and architecture.json_\n"),
            std::string::npos);
  EXPECT_NE(page.find("  - Native docs: `lorvex read src/core.rs symbol:s0`\n"), std::string::npos);
  EXPECT_NE(page.find("- 8 declared interface symbol(s); prioritized"), std::string::npos);

  // Three evidence entries: all shown, no overflow line.
  EXPECT_EQ(arch::render_dependencies_document(model_with_core(3, 0, 0), arch::Profile::Ai).find("additional"),
            std::string::npos);
}

TEST(ArchitectureMarkdown, DocumentsSlugsAndHeaders) {
  ArchitectureData d;
  const auto docs = arch::render_architecture_markdown(d, arch::Profile::Human);
  ASSERT_EQ(docs.size(), 5u);
  EXPECT_TRUE(docs[0].text.starts_with(
      "<!-- Generated by lorvex architecture generate; do not edit. -->\n<!-- Schema: lorvex-architecture-docs/1; "
      "source commit: (no git history at index generation) -->\n\n# Architecture (human)\n\n"));
  EXPECT_NE(docs[1].text.find("```mermaid\ngraph LR\n```\n\n_No cross-subsystem dependency edges are recorded._\n"),
            std::string::npos);
  struct Case {
    std::string name, slug;
  } cases[] = {{"core/io", "core-io"}, {"data model", "data-model"}, {"Model_2", "Model_2"},
               {"\xC3\xA9\xC3\xA8\xE2\x82\xAC", "---"}, {"", "subsystem"}};
  for (const auto& c : cases) EXPECT_EQ(arch::subsystem_page_slug(c.name), c.slug) << c.name;
}

TEST(ArchitectureMarkdown, FlowReferencesASymbol) {
  lorvex::ArchitectureSymbol run{"run", lorvex::SymbolKind::Function, {"a.rs", 10, 20, std::nullopt}, std::nullopt, std::nullopt, {}, {}};
  auto flow_with = [](std::string id, std::optional<lorvex::ArchitectureSourceAnchor> at) {
    lorvex::ArchitectureFlow f;
    f.nodes.push_back({"call:exact", std::move(id), std::move(at), "computed", "exact"});
    return f;
  };
  EXPECT_TRUE(arch::flow_references_symbol(flow_with("pkg::run", std::nullopt), run));
  EXPECT_TRUE(arch::flow_references_symbol(flow_with("::run", std::nullopt), run));
  EXPECT_FALSE(arch::flow_references_symbol(flow_with("pkg:run", std::nullopt), run));
  EXPECT_FALSE(arch::flow_references_symbol(flow_with("prun", std::nullopt), run));
  EXPECT_TRUE(arch::flow_references_symbol(flow_with("run", lorvex::ArchitectureSourceAnchor{"a.rs", 20, 30, std::nullopt}), run));
  EXPECT_FALSE(arch::flow_references_symbol(flow_with("run", lorvex::ArchitectureSourceAnchor{"b.rs", 10, 10, std::nullopt}), run));
  lorvex::ArchitectureFlow by_fact;
  by_fact.result = lorvex::ArchitectureFact{{"r", "authored"}, {"a.rs", 1, 10, std::nullopt}};
  EXPECT_TRUE(arch::flow_references_symbol(by_fact, run));
}

TEST(ArchitectureBundle, AtomicWritesNeverOpenWhatWasPlacedUnderTheTemporaryName) {
  lorvex_test::TempDir dir;
  const fs::path outside = dir.path() / "outside.txt";
  write(outside, "keep");
  const fs::path target = dir.path() / "bundle" / "README.md";
  fs::create_directories(target.parent_path());
  const fs::path temporary = target.parent_path() / (".README.md.lorvex-tmp-" + std::to_string(::getpid()));
  fs::create_symlink(outside, temporary);
  ASSERT_TRUE(arch::write_document_atomic(target, "new"));
  EXPECT_EQ(lorvex_test::slurp(outside), "keep");
  EXPECT_EQ(lorvex_test::slurp(target), "new");
  EXPECT_FALSE(fs::exists(fs::symlink_status(temporary)));
}

TEST(ArchitectureCheck, HealthTextsOfTheCheck) {
  const arch::DocumentationHealthSummary health{10, 2, 1, 0, 20, 3, 4};
  const arch::CheckPolicyFailed failed{
      {"--fail-on-stale-docs: 2 authored documentation comment(s) are stale (unavailable and unsupported evidence is "
       "not counted)",
       "--fail-on-unassigned: 3 of 20 production file(s) are not assigned to a declared subsystem"},
      health};
  EXPECT_EQ(arch::format_policy_failure(failed),
            "documentation-health policy failed:\nDocumentation health (advisory unless a --fail-on-* flag is set):\n"
            "- Authored docs: 10 fresh, 2 stale, 1 unavailable, 0 unsupported\n- Production files unassigned to a "
            "subsystem: 3/20\n- Proposed (heuristic) file descriptions: 4\n- --fail-on-stale-docs: 2 authored "
            "documentation comment(s) are stale (unavailable and unsupported evidence is not counted)\n- "
            "--fail-on-unassigned: 3 of 20 production file(s) are not assigned to a declared subsystem");
  lorvex::BundleFreshness fresh{"docs/architecture/manifest.json", 4, 7};
  EXPECT_TRUE(arch::format_documentation_health(fresh, health)
                  .starts_with("Architecture bundle is fresh: 4 input(s), 7 document(s), manifest "
                               "docs/architecture/manifest.json\nDocumentation health"));
}

}  // namespace
