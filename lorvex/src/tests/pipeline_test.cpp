// The pipeline's pure stages on small in-memory inputs with exact values.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <future>
#include <map>
#include <set>
#include <thread>
#include <tuple>

#include "lorvex_index/checked_table.hpp"
#include "lorvex_index/freshness.hpp"
#include "lorvex_index/lookup.hpp"
#include "lorvex_index/map_markdown.hpp"
#include "lorvex_index/store.hpp"
#include "pipeline/analysis_cache.hpp"
#include "pipeline/open_table.hpp"
#include "pipeline/pipeline.hpp"
#include "pipeline/python_scope.hpp"
#include "query/doc_health_counts.hpp"
#include "query/doc_symbol_table.hpp"
#include "query/term_index.hpp"
#include "tests/kept_table.hpp"
#include "tests/run.hpp"
#include "varn_ast/docs.hpp"
#include "varn_ast/facts.hpp"

namespace {

using namespace lorvex;
using namespace lorvex::pipeline;

// Whether two texts of megabytes are the same, or where they first part,
// with a few bytes of each from there: a plain EXPECT_EQ of such texts
// works out a line diff whose table outgrows the memory.
::testing::AssertionResult same_text(const std::string& got, const std::string& want) {
  if (got == want) return ::testing::AssertionSuccess();
  std::size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  return ::testing::AssertionFailure() << "the texts (" << got.size() << " and " << want.size()
                                       << " bytes) first differ at byte " << at << ": got \""
                                       << got.substr(at, 80) << "\", want \"" << want.substr(at, 80) << "\"";
}

TEST(WordsAndHeaders, WholeWordTestAndPrecompiledHeaders) {
  struct W {
    std::string text, word;
    bool found;
  };
  for (const auto& c : std::vector<W>{{"x := Parse(a)", "Parse", true},
                                      {"ParseAll()", "Parse", false},
                                      {"parse_x", "parse", false},
                                      {"p.Parse", "Parse", true},
                                      {"\xC3\xA9Parse", "Parse", true},
                                      {"ParseAll Parse", "Parse", true}})
    EXPECT_EQ(contains_word(c.text, c.word), c.found) << c.text;
  for (const auto& [path, pch] : std::vector<std::pair<std::string, bool>>{
           {"src/pch.h", true}, {"win/stdafx.cpp", true}, {"win/resource.h", true}, {"lib\\targetver.h", true},
           {"my_precomp.hpp", true}, {"header.h", false}, {"Stdafx.h", false}})
    EXPECT_EQ(is_precompiled_header(path), pch) << path;
}

TEST(ImportExtraction, ScriptIncludeAndRustCandidates) {
  KnownFiles known{"src/app/util.ts", "src/app/main.ts", "src/lib/x.ts", "src/config.h", "tests/config.h",
                   "src/app/util/index.ts"};
  auto targets = [](const std::vector<RawImport>& v) {
    std::vector<std::string> out;
    for (const auto& r : v) out.push_back(r.target);
    return out;
  };
  EXPECT_EQ(targets(script_imports("import { a } from './util';\nexport * from '../lib/x.js'; import('./util')\n",
                                   "src/app/main.ts", known)),
            (std::vector<std::string>{"src/app/util.ts", "src/lib/x.ts", "src/app/util.ts"}));
  EXPECT_TRUE(script_imports("import fs from 'node:fs'", "src/app/main.ts", known).empty());
  // A quoted include beside the including file is that file alone; from
  // elsewhere every file of the name is a candidate.
  EXPECT_EQ(targets(c_include_imports("#include <stdio.h>\n  #  include \"config.h\"\n", "src/main.c", known)),
            (std::vector<std::string>{"src/config.h"}));
  EXPECT_EQ(targets(c_include_imports("#include <stdio.h>\n  #  include \"config.h\"\n", "app/main.c", known)),
            (std::vector<std::string>{"src/config.h", "tests/config.h"}));
  EXPECT_EQ(targets(rust_imports("mod net;\nuse crate::{config::Config, error::{Error, Result}};\n", "src/lib.rs", {})),
            (std::vector<std::string>{"src/config.rs", "src/config/mod.rs", "src/error.rs", "src/error/mod.rs",
                                      "src/net.rs", "src/net/mod.rs"}));
  EXPECT_EQ(targets(rust_imports("mod net;", "src/client.rs", {})),
            (std::vector<std::string>{"src/client/net.rs", "src/client/net/mod.rs"}));
}

DependencyGraph graph_of(std::vector<GraphEdge> edges) {
  DependencyGraph g;
  g.edges = std::move(edges);
  return g;
}

// An include not found beside its file takes every known file of its name
// whose path ends with it, and no file of a name that only shares a part;
// the same whether the index by file name is given or made by the call.
TEST(ImportExtraction, IncludesTakeEveryFileOfTheirNameAndNoOther) {
  KnownFiles known;
  for (int d = 0; d < 300; ++d) known.insert("d" + std::to_string(d) + "/f" + std::to_string(d % 37) + ".h");
  for (const char* p : {"a/config.h", "b/sub/config.h", "c/myconfig.h", "d/config.hh", "e/config.h.in", "config.h",
                        "x/sub/config.h", "y/subsub/config.h"})
    known.insert(p);
  const NameIndex names = index_by_file_name(known);
  struct Case {
    std::string include;
    std::vector<std::string> targets;
  };
  const std::vector<Case> cases{
      {"config.h", {"a/config.h", "b/sub/config.h", "config.h", "x/sub/config.h", "y/subsub/config.h"}},
      {"sub/config.h", {"b/sub/config.h", "x/sub/config.h"}},
      {"myconfig.h", {"c/myconfig.h"}},
      {"f5.h", {"d116/f5.h", "d153/f5.h", "d190/f5.h", "d227/f5.h", "d264/f5.h", "d42/f5.h", "d5/f5.h", "d79/f5.h"}},
      {"missing.h", {}},
  };
  for (const auto& c : cases) {
    const std::string text = "#include \"" + c.include + "\"\n";
    for (const NameIndex* given : {&names, static_cast<const NameIndex*>(nullptr)}) {
      std::vector<std::string> got;
      for (const auto& r : c_include_imports(text, "src/main.c", known, given)) got.push_back(r.target);
      EXPECT_EQ(got, c.targets) << c.include << (given ? " (index given)" : "");
    }
  }
}

TEST(FanIn, CountsWeightsTopologyAndRisk) {
  auto g = graph_of({{"a.rs", "t.rs", GraphEdgeKind::Import, false},
                     {"b.rs", "t.rs", GraphEdgeKind::Import, false},
                     {"c.rs", "t.rs", GraphEdgeKind::Call, false},
                     {"d.rs", "t.rs", GraphEdgeKind::Import, true},
                     {"a.rs", "pch.h", GraphEdgeKind::Import, false}});
  EXPECT_EQ(count_fan_in(g), (FanIn{{"t.rs", 3}}));
  EXPECT_EQ(count_weighted_fan_in(g), (FanIn{{"t.rs", 4}}));
  auto groups = graph_of({{"src/api/a.rs", "src/api/types.rs", GraphEdgeKind::Import, false},
                          {"src/api/b.rs", "src/api/types.rs", GraphEdgeKind::Import, false},
                          {"src/api/c.rs", "src/api/types.rs", GraphEdgeKind::Import, false},
                          {"x/a.rs", "u.rs", GraphEdgeKind::Import, false},
                          {"y/a.rs", "u.rs", GraphEdgeKind::Import, false},
                          {"z/a.rs", "u.rs", GraphEdgeKind::Import, false},
                          {"w/a.rs", "u.rs", GraphEdgeKind::Import, false}});
  auto topo = classify_topology(groups);
  EXPECT_EQ(topo.at("src/api/types.rs"), TopologyTag::DomainContract);
  EXPECT_EQ(topo.at("u.rs"), TopologyTag::GlobalUtil);

  MapDocument doc;
  LayerSection layer{1, "Domain (Engine)", {}};
  FileCard card;
  card.path = "t.rs";
  FileAnalysis analysis;
  analysis.functions.emplace().max_cognitive_complexity = 10;
  analysis.error_handling.emplace().total_sites = 6;
  auto& conc = analysis.concurrency.emplace();
  conc.has_async = conc.has_spawn = true;
  card.analysis = analysis;
  layer.entries.push_back(card);
  doc.layers.push_back(layer);
  CardExtrasTable extras;
  annotate_file_cards(doc, extras, graph_of({{"a.rs", "t.rs", GraphEdgeKind::Call, false}}));
  EXPECT_FLOAT_EQ(extras["t.rs"].risk_score, 10.0f);
  EXPECT_FALSE(extras["t.rs"].hotspot);
}

TEST(Clustering, CycleIsOneClusterAndAStarFallsBack) {
  auto entry = [](std::string p) {
    FileEntry e;
    e.path = std::move(p);
    return e;
  };
  std::vector<FileEntry> entries{entry("a.rs"), entry("b.rs"), entry("c.rs")};
  auto cycle = density_cluster_subsystems(entries, graph_of({{"a.rs", "b.rs", GraphEdgeKind::Import, false},
                                                              {"b.rs", "c.rs", GraphEdgeKind::Import, false},
                                                              {"c.rs", "a.rs", GraphEdgeKind::Import, false}}));
  ASSERT_EQ(cycle.subsystems.size(), 1u);
  EXPECT_EQ(cycle.subsystems[0].name, "cluster-1");
  EXPECT_EQ(cycle.subsystems[0].purpose, "Dense dependency cluster with 3 files.");
  EXPECT_DOUBLE_EQ(cycle.subsystems[0].internal_edge_density, 0.5);
  EXPECT_FALSE(cycle.flat_repo_note);

  std::vector<FileEntry> star{entry("src/hub.rs"), entry("src/a.rs"), entry("lib/b.rs"), entry("main.rs"),
                              entry("src/d.rs")};
  auto fallback = density_cluster_subsystems(star, graph_of({{"src/a.rs", "src/hub.rs", GraphEdgeKind::Import, false},
                                                             {"lib/b.rs", "src/hub.rs", GraphEdgeKind::Import, false},
                                                             {"main.rs", "src/hub.rs", GraphEdgeKind::Import, false},
                                                             {"src/d.rs", "src/hub.rs", GraphEdgeKind::Import, false}}));
  std::vector<std::string> names;
  for (const auto& s : fallback.subsystems) names.push_back(s.name);
  EXPECT_EQ(names, (std::vector<std::string>{"core", "lib", "src"}));
  EXPECT_EQ(fallback.subsystems[2].purpose, "Directory fallback subsystem for src");
  ASSERT_TRUE(fallback.flat_repo_note);
}

TEST(Records, TimestampsEmbeddingStoreAndText) {
  EXPECT_EQ(utc_timestamp(1709164800), "2024-02-29T00:00:00Z");
  EXPECT_EQ(utc_timestamp(86399), "1970-01-01T23:59:59Z");
  EXPECT_EQ(utc_timestamp(1735689599), "2024-12-31T23:59:59Z");
  EXPECT_EQ(utc_timestamp(-5), "1970-01-01T00:00:00Z");
  auto bytes = embedding_store_bytes({{"src/a.rs", {1.0f, 2.0f, 3.0f}}});
  EXPECT_EQ(bytes.size(), 117u);
  EXPECT_EQ(bytes.substr(0, 12), std::string("LORVEX_EMB1\0", 12));
  EXPECT_EQ(static_cast<unsigned char>(bytes[85]), 1);
  EXPECT_EQ(static_cast<unsigned char>(bytes[89]), 8);
  EXPECT_EQ(embedding_store_bytes({}).size(), 89u);
  FileEntry e;
  e.path = "src/config_loader.rs";
  e.description = "Parses configuration files";
  EXPECT_EQ(embedding_text(e, {}), "Parses configuration files\nsrc config loader rs");
}

// project.json describes what the index was built from: a file the analysis
// read is counted and hashed from those bytes (taken by the worker that read
// them, or from its record's text), even when the file has changed on disk
// since; any other file is read from disk.
TEST(Records, ProjectHashesTheAnalysedTexts) {
  lorvex_test::TempDir tmp;
  lorvex_test::write(tmp.path() / "src/a.c", "int changed_since;\n");
  lorvex_test::write(tmp.path() / "src/b.c", "int changed_since;\n");
  lorvex_test::write(tmp.path() / "README.md", "one\ntwo\nthree");
  MapDocument doc;
  LayerSection& layer = doc.layers.emplace_back();
  for (const char* path : {"src/a.c", "src/b.c", "README.md", "src/gone.c"}) layer.entries.emplace_back().path = path;
  FactsTable facts;
  facts["src/a.c"].text = "int f;\nint g;\n";
  CardExtrasTable extras;
  extras["src/b.c"].line_count = 7;
  extras["src/b.c"].content_hash = content_hash_of("as read");
  extras["README.md"].legend_tag = "ENTRY";  // extras without a hash: the file is read
  const ProjectIndex p = build_project_index(tmp.path(), doc, extras, 4, {}, std::nullopt, &facts);
  EXPECT_EQ(p.total_lines, 2u + 7u + 3u);
  EXPECT_EQ(p.file_hashes.at("src/a.c"), content_hash_of("int f;\nint g;\n"));
  EXPECT_EQ(p.file_hashes.at("src/b.c"), content_hash_of("as read"));
  EXPECT_EQ(p.file_hashes.at("README.md"), *content_hash(tmp.path() / "README.md"));
  EXPECT_EQ(p.file_hashes.at("src/gone.c"), "unreadable");
}

// The word-at-a-time newline count against a plain one, with newlines and
// bytes that differ from a newline in one bit (or in the top bit) at every
// place of an eight-byte word.
TEST(Records, LineCountAgreesWithAPlainCount) {
  auto plain = [](std::string_view t) {
    std::uint64_t n = static_cast<std::uint64_t>(std::count(t.begin(), t.end(), '\n'));
    return n + (!t.empty() && t.back() != '\n' ? 1 : 0);
  };
  EXPECT_EQ(text_line_count(""), 0u);
  EXPECT_EQ(text_line_count("\n"), 1u);
  EXPECT_EQ(text_line_count("a\r\nb"), 2u);
  for (char other : {'\x0b', '\x08', '\x8a', '\x00', '\xff', 'x'})
    for (std::size_t len = 1; len <= 25; ++len)
      for (std::size_t at = 0; at < len; ++at) {
        std::string t(len, other);
        t[at] = '\n';
        if (at + 3 < len) t[at + 3] = '\n';
        EXPECT_EQ(text_line_count(t), plain(t)) << len << " " << at;
      }
  // Long texts, where the per-byte sums of many words are added up: every
  // byte a newline, and a mix.
  const std::string all(255 * 8 * 3 + 5, '\n');
  EXPECT_EQ(text_line_count(all), all.size());
  std::string mixed;
  for (std::size_t i = 0; i < 40000; ++i) mixed += (i * 7919 % 13 == 0) ? '\n' : static_cast<char>(i * 31 % 251);
  EXPECT_EQ(text_line_count(mixed), plain(mixed));
}

TEST(Records, DocumentConceptTerms) {
  auto e = doc_concept_entry("docs\\a.md", "## Cache layer\nThe cache_layer keeps data\n");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->path, "docs/a.md");
  EXPECT_EQ(e->headings, (std::vector<std::string>{"Cache layer"}));
  EXPECT_EQ(e->term_freq.at("cache"), 2u);
  EXPECT_EQ(e->term_freq.at("keeps"), 2u);
  EXPECT_FALSE(e->term_freq.contains("cache_layer"));
  auto intro = doc_concept_entry("a.md", "# Intro\n");
  EXPECT_EQ(intro->term_freq, (std::map<std::string, std::uint32_t>{{"intro", 1}}));
  EXPECT_EQ(intro->length, 1u);
}

TEST(Records, DocumentationCoverageStaysWithinZeroAndOne) {
  // More undocumented names than documentable items (the two counts come
  // from different walks) must not give a negative coverage.
  FactsTable facts;
  FileRecord rec;
  varn_ast::FunctionDef f;
  f.name = "run";
  f.visibility = varn_ast::DefinitionVisibility::Public;
  rec.facts.functions.push_back(f);
  rec.undocumented = 3;
  facts.emplace("a.rs", rec);
  FileRecord none;
  facts.emplace("b.rs", none);
  MapDocument doc;
  LayerSection layer{1, "Domain (Engine)", {}};
  FileCard a, b;
  a.path = "a.rs";
  b.path = "b.rs";
  layer.entries = {a, b};
  doc.layers.push_back(layer);
  auto q = build_quality(doc, facts, graph_of({}));
  ASSERT_EQ(q.size(), 2u);
  EXPECT_FLOAT_EQ(q[0].doc_coverage, 0.0f);
  EXPECT_FLOAT_EQ(q[1].doc_coverage, 1.0f);
}

FileRecord record_of(const std::string& path, std::string text) {
  FileRecord r;
  r.facts = varn_ast::file_facts(path, text);
  r.links = varn_ast::link_doc_comments(path, text, r.facts.functions, r.facts.types, r.facts.statics);
  r.text = std::move(text);
  return r;
}

// Files analysed as the generator does, each on a card of layer 1 in the
// order added; `linked()` gives their symbols with the calls linked.
struct AnalysedTree {
  FactsTable facts;
  MapDocument doc = one_layer();
  static MapDocument one_layer() {
    MapDocument d;
    d.layers = {{1, "Domain (Engine)", {}}};
    return d;
  }
  void add(const std::string& path, std::string text) {
    facts.emplace(path, record_of(path, std::move(text)));
    FileCard card;
    card.path = path;
    doc.layers.back().entries.push_back(card);
  }
  std::vector<SymbolEntry> linked() const {
    auto symbols = collect_symbol_index(facts, doc);
    link_symbol_calls(symbols, facts, doc);
    return symbols;
  }
};

// Several definitions of one name in a file each keep the comment written
// above them (in Python, the docstring inside them); one without a comment
// does not borrow a namesake's.
TEST(Symbols, EachDefinitionOfARepeatedNameTakesItsOwnComment) {
  using Docs = std::vector<std::pair<std::string, std::optional<std::string>>>;
  struct Case {
    std::string path, text;
    Docs docs;  // stable id -> doc comment, for the functions of the file
  };
  const std::vector<Case> cases{
      {"src/lib.rs",
       "struct A;\nstruct B;\nstruct C;\nimpl A {\n    /// Makes an A.\n    pub fn new() -> A { A }\n}\n"
       "impl B {\n    pub fn new() -> B { B }\n}\nimpl C {\n    /// Makes a C.\n    pub fn new() -> C { C }\n}\n"
       "/// Runs once.\npub fn run() {}\n",
       {{"fn::new@src/lib.rs:6", "Makes an A."}, {"fn::new@src/lib.rs:9", std::nullopt}, {"fn::new@src/lib.rs:13", "Makes a C."},
        {"fn::run@src/lib.rs:16", "Runs once."}}},
      {"app/jobs.py",
       "class A:\n    def run(self):\n        \"\"\"Runs A.\"\"\"\n        return 1\n\n"
       "class B:\n    def run(self):\n        return 2\n\n"
       "class C:\n    def run(self):\n        \"\"\"Runs C.\"\"\"\n        return 3\n",
       {{"fn::run@app/jobs.py:2", "Runs A."}, {"fn::run@app/jobs.py:7", std::nullopt}, {"fn::run@app/jobs.py:11", "Runs C."}}},
      {"src/store.ts",
       "export class Store {\n  /** The stored value. */\n  get value(): number { return 1; }\n"
       "  set value(v: number) {}\n}\n",
       {{"fn::value@src/store.ts:3", "The stored value."}, {"fn::value@src/store.ts:4", std::nullopt}}},
  };
  for (const auto& c : cases) {
    auto symbols = build_symbol_index(c.path, record_of(c.path, c.text));
    Docs got;
    for (const auto& s : symbols)
      if (s.kind == SymbolKind::Function) got.emplace_back(s.stable_id, s.doc_comment);
    EXPECT_EQ(got, c.docs) << c.path;
  }
}

// A call resolves to the callee of the calling file before a namesake
// elsewhere; a symbol lists each caller and callee once, in call order.
TEST(Symbols, CallLinksPreferTheCallingFileAndListEachIdentifierOnce) {
  AnalysedTree tree;
  tree.add("a.c", "static int helper(int x) { return x; }\n"
                  "int run(void) { return helper(1) + shared() + helper(2); }\n");
  tree.add("b.c", "\nstatic int helper(int x) { return x * 2; }\n"
                  "int shared(void) { return helper(3); }\n");
  const auto symbols = tree.linked();
  using Strings = std::vector<std::string>;
  struct Want {
    std::string file, id;
    Strings callers, callees;
  };
  const std::vector<Want> want{{"a.c", "fn::helper@a.c:1", {"fn::run@a.c:2"}, {}},
                               {"a.c", "fn::run@a.c:2", {}, {"fn::helper@a.c:1", "fn::shared@b.c:3"}},
                               {"b.c", "fn::helper@b.c:2", {"fn::shared@b.c:3"}, {}},
                               {"b.c", "fn::shared@b.c:3", {"fn::run@a.c:2"}, {"fn::helper@b.c:2"}}};
  ASSERT_EQ(symbols.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(symbols[i].file, want[i].file);
    EXPECT_EQ(symbols[i].stable_id, want[i].id);
    EXPECT_EQ(symbols[i].callers, want[i].callers) << want[i].id;
    EXPECT_EQ(symbols[i].callees, want[i].callees) << want[i].id;
  }
}

// The callees of every symbol of a small tree, as "file id".
std::map<std::string, std::vector<std::string>> linked_callees(
    const std::vector<std::pair<std::string, std::string>>& sources) {
  AnalysedTree tree;
  for (const auto& [path, text] : sources) tree.add(path, text);
  std::map<std::string, std::vector<std::string>> out;
  for (const auto& s : tree.linked())
    if (!s.callees.empty()) out[s.file + " " + s.stable_id] = s.callees;
  return out;
}

// A call links the function it sits in (a method, a function of a
// namespace) to a definition of the called name in the same language
// family; value uses, parameters and calls on other types link nothing.
TEST(Symbols, CallLinksFollowTheCallingSymbolTheReceiverAndTheLanguage) {
  using Links = std::map<std::string, std::vector<std::string>>;
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> sources;
    Links want;
  };
  const std::vector<Case> cases{
      {"a method calls a free function of another file",
       {{"src/count.rs", "pub fn count_words(t: &str) -> usize {\n    t.len()\n}\n"},
        {"src/tally.rs", "pub struct Tally { total: usize }\n\nimpl Tally {\n    pub fn add(&mut self, l: &str) {\n"
                         "        self.total += count_words(l);\n    }\n}\n"}},
       {{"src/tally.rs fn::add@src/tally.rs:4", {"fn::count_words@src/count.rs:1"}}}},
      {"two methods of one name in one file each keep their own calls",
       {{"src/shapes.rs", "fn unit() -> u32 { 1 }\nfn zero() -> u32 { 0 }\nstruct A;\nstruct B;\n"
                          "impl A {\n    fn new() -> u32 { unit() }\n}\nimpl B {\n    fn new() -> u32 { zero() }\n}\n"}},
       {{"src/shapes.rs fn::new@src/shapes.rs:6", {"fn::unit@src/shapes.rs:1"}},
        {"src/shapes.rs fn::new@src/shapes.rs:9", {"fn::zero@src/shapes.rs:2"}}}},
      {"a function of a C++ namespace calls its neighbour and is called through the namespace",
       {{"ui/draw.cpp", "namespace ui {\nint cells(int n) { return n; }\nint draw(int n) { return cells(n); }\n}\n"},
        {"app/main.cpp", "int show(int n) { return ui::draw(n); }\n"}},
       {{"ui/draw.cpp fn::draw@ui/draw.cpp:3", {"fn::cells@ui/draw.cpp:2"}},
        {"app/main.cpp fn::show@app/main.cpp:1", {"fn::draw@ui/draw.cpp:3"}}}},
      {"a value use, a placeholder and a parameter named like a function are no calls",
       {{"src/lib.rs", "pub fn t() -> u32 { 1 }\npub fn shown(t: u32) -> u32 {\n    println!(\"{t}\");\n    t\n}\n"}},
       {}},
      {"a call on another type does not reach a method of one's own",
       {{"src/point.rs", "pub struct Point;\nimpl Point {\n    pub fn new() -> Point { Point }\n}\n"
                         "pub fn label() -> String {\n    let _p = Point::new();\n    String::new()\n}\n"}},
       {{"src/point.rs fn::label@src/point.rs:5", {"fn::new@src/point.rs:3"}}}},
      {"calls stay within their language family",
       {{"web/greet.ts", "export function greet(n: string): string {\n  return n;\n}\n"},
        {"src/main.rs", "fn main() {\n    greet(\"a\");\n}\n"},
        {"src/greet.h", "int greet(int n);\n"},
        {"src/greet.c", "int greet(int n) { return n; }\nint twice(int n) { return greet(n) * 2; }\n"},
        {"src/run.cc", "int run() { return greet(1); }\n"}},
       {{"src/greet.c fn::twice@src/greet.c:2", {"fn::greet@src/greet.c:1"}},
        {"src/run.cc fn::run@src/run.cc:1", {"fn::greet@src/greet.c:1"}}}},
      {"a module path reaches the function of the module it names",
       {{"src/report.rs", "pub fn print(n: u32) {}\n"},
        {"src/main.rs", "mod report;\nfn main() {\n    report::print(1);\n}\nfn side() {\n    other::print(2);\n}\n"}},
       {{"src/main.rs fn::main@src/main.rs:2", {"fn::print@src/report.rs:1"}}}},
  };
  for (const auto& c : cases) EXPECT_EQ(linked_callees(c.sources), c.want) << c.name;
}

// A JavaScript function is public when the file exports it, whatever
// else the file declares.
TEST(Symbols, JavaScriptFunctionsArePublicOnlyWhenExported) {
  const auto symbols = build_symbol_index(
      "a.js", record_of("a.js", "function bar() {}\nexport function foo() { return bar(); }\n"
                                "const baz = 1;\nmodule.exports.qux = 2;\n"));
  std::map<std::string, Visibility> got;
  for (const auto& s : symbols) got[s.name] = s.visibility;
  EXPECT_EQ(got["bar"], Visibility::Private);
  EXPECT_EQ(got["foo"], Visibility::Public);
}

// Symbol records built beside each file's analysis are joined as they are;
// a record without them has them built on the spot; and a second collection
// from the same table gives the same list again.
TEST(Symbols, PrebuiltRecordsJoinLikeRecordsBuiltAtCollection) {
  const std::vector<std::pair<std::string, std::string>> sources{
      {"a.c", "struct point { int x; };\nint run(void) { return 1; }\n"},
      {"b.c", "static int helper(int x) { return x; }\n"},
      {"c.c", "int shared(void) { return 0; }\nint other(void) { return shared(); }\n"}};
  FactsTable plain, prebuilt;
  MapDocument doc;
  LayerSection layer{1, "Domain (Engine)", {}};
  for (const auto& [path, text] : sources) {
    plain.emplace(path, record_of(path, text));
    FileRecord rec = record_of(path, text);
    if (path != "b.c") rec.symbols = build_symbol_index(path, rec);
    prebuilt.emplace(path, std::move(rec));
    FileCard card;
    card.path = path;
    layer.entries.push_back(card);
  }
  doc.layers.push_back(layer);
  auto ids = [](const std::vector<SymbolEntry>& symbols) {
    std::vector<std::string> out;
    for (const auto& s : symbols) out.push_back(s.file + " " + s.stable_id);
    return out;
  };
  const auto want = ids(collect_symbol_index(plain, doc));
  ASSERT_EQ(want.size(), 5u);
  EXPECT_EQ(ids(collect_symbol_index(prebuilt, doc)), want);
  EXPECT_EQ(ids(collect_symbol_index(prebuilt, doc)), want);
}

// On a tree large enough for the link tables to be sorted in four parallel
// runs (more than 16,384 symbols),
// every file's chain of calls resolves inside the file, although every file
// defines the same names; each file's last function calls `shared`, which
// only the first card defines.
TEST(Symbols, CallLinksOnManyFilesWithTheSameNamesStayInTheirFiles) {
  constexpr int files = 560, per_file = 30;
  AnalysedTree tree;
  for (int f = 0; f < files; ++f) {
    // Cards in an order other than path order.
    const std::string path = "m" + std::to_string((f * 11) % files) + ".c";
    std::string text;
    for (int k = 0; k < per_file; ++k) {
      const std::string callee = k + 1 < per_file ? "step" + std::to_string(k + 1) : "shared";
      text += "int step" + std::to_string(k) + "(void) { return " + callee + "(); }\n";
    }
    if (f == 0) text += "int shared(void) { return 0; }\n";
    tree.add(path, std::move(text));
  }
  const auto symbols = tree.linked();
  ASSERT_EQ(symbols.size(), static_cast<std::size_t>(files * per_file + 1));
  using Strings = std::vector<std::string>;
  std::size_t shared_callers = 0;
  for (const auto& s : symbols) {
    const int line = static_cast<int>(s.start_line);
    if (s.name == "shared") {
      EXPECT_EQ(s.file, "m0.c");
      EXPECT_TRUE(s.callees.empty());
      shared_callers = s.callers.size();
      continue;
    }
    const Strings callees{line < per_file
                              ? "fn::step" + std::to_string(line) + "@" + s.file + ":" + std::to_string(line + 1)
                              : "fn::shared@m0.c:" + std::to_string(per_file + 1)};
    const Strings callers =
        line == 1 ? Strings{}
                  : Strings{"fn::step" + std::to_string(line - 2) + "@" + s.file + ":" + std::to_string(line - 1)};
    EXPECT_EQ(s.callees, callees) << s.file << " " << s.stable_id;
    EXPECT_EQ(s.callers, callers) << s.file << " " << s.stable_id;
  }
  // Every file's last step calls it, each under its own identifier.
  EXPECT_EQ(shared_callers, static_cast<std::size_t>(files));
}

// A slimmed record (as a large run keeps it) gives the same text and calls
// as the record it was, and symbols kept packed write the same symbols.json
// as the linked records: calls across files through a header, a macro
// constant called by name, an uncalled constant, a struct with members, a
// comment that quotes the key of a call list, methods on receivers. The
// slimmed records also give the same quality and style records (a trait
// implementation is no documentable function; the most complex function
// sets the file's complexity).
TEST(Symbols, PackedRecordsWriteTheBytesOfTheLinkedRecords) {
  std::vector<std::pair<std::string, std::string>> sources{
      {"inc/regs.h",
       "#define REG_BASE 0x10\n#define REG_UNUSED 0x20\n#define SCALE(x) ((x) * 2)\n"
       "/* \"callers\": [] is written per symbol. */\nstruct regs {\n  int base; /* the base */\n  int size;\n};\n"
       "int shared(int v);\n"},
      {"src/a.c",
       "#include \"../inc/regs.h\"\n/* Runs it. */\nint run(void) { return SCALE(REG_BASE) + shared(1); }\n"
       "static int local(void) { return run(); }\nint entry(void) { return local() + run(); }\n"},
      {"src/b.c", "#include \"../inc/regs.h\"\nint shared(int v) { return SCALE(v); }\n"},
      {"web/view.ts",
       "export class View {\n  draw(): number { return this.size(); }\n  size(): number { return 1; }\n}\n"
       "export function show(v: View): number { return v.draw(); }\n"},
      {"web/empty.ts", ""},
      {"lib/shape.rs",
       "pub struct Sq(pub u32);\nimpl std::fmt::Display for Sq {\n  fn fmt(&self, f: &mut std::fmt::Formatter) -> "
       "std::fmt::Result {\n    if self.0 > 1 { for _ in 0..self.0 { if self.0 > 2 { return write!(f, \"x\"); } } }\n"
       "    write!(f, \"{}\", self.0)\n  }\n}\npub fn area(s: &Sq) -> u32 { s.0 * s.0 }\n"},
  };
  // A header of many constants, whose elements are packed a run at a time,
  // in more than one piece, and written piece by piece.
  std::string many;
  for (int i = 0; i < 20000; ++i) many += "#define MANY_" + std::to_string(i) + " " + std::to_string(i) + "\n";
  sources.emplace_back("inc/many.h", many);
  lorvex_test::TempDir tmp;
  AnalysedTree plain, packed;
  for (const auto& [path, text] : sources) {
    tmp.write(path, text);
    plain.add(path, text);
    packed.add(path, text);
  }
  // The slimmed record keeps what the later stages read.
  std::map<std::string, PackedSymbols> packs;
  for (auto& [path, record] : packed.facts) {
    const std::vector<CallRef> calls = calls_of(record);
    std::vector<std::tuple<std::string, std::string, std::optional<std::string>, std::uint64_t>> before;
    for (const auto& c : calls)
      before.emplace_back(c.callee, c.caller, c.receiver ? std::optional<std::string>(*c.receiver) : std::nullopt, c.line);
    const std::string text = record.text;
    packs.emplace(path, pack_symbols(build_symbol_index(path, record)));
    slim_record(record);
    std::string scratch;
    EXPECT_EQ(text_of(record, scratch), text) << path;
    EXPECT_TRUE(record.text.empty()) << path;
    EXPECT_EQ(record.text.capacity(), std::string().capacity()) << path << ": the text's buffer is still held";
    std::vector<std::tuple<std::string, std::string, std::optional<std::string>, std::uint64_t>> after;
    for (const auto& c : calls_of(record))
      after.emplace_back(c.callee, c.caller, c.receiver ? std::optional<std::string>(*c.receiver) : std::nullopt, c.line);
    EXPECT_EQ(after, before) << path;
    EXPECT_EQ(has_calls(record), !before.empty()) << path;
  }
  // The writer takes the symbols out of the records: the records, freed
  // beside it, hold none of them.
  auto taken = [&] {
    for (auto& [path, record] : packed.facts) record.packed_symbols = packs.at(path);
    PackedSymbolFiles symbols = take_packed_symbols(packed.facts, packed.doc);
    for (const auto& [path, record] : packed.facts) EXPECT_FALSE(record.packed_symbols) << path;
    return symbols;
  };
  const DependencyGraph graph = build_dependency_graph(tmp.path(), plain.doc, &plain.facts);
  EXPECT_EQ(build_quality(packed.doc, packed.facts, graph), build_quality(plain.doc, plain.facts, graph));
  EXPECT_EQ(build_style(packed.doc, packed.facts, "now"), build_style(plain.doc, plain.facts, "now"));
  for (const DependencyGraph* g : {static_cast<const DependencyGraph*>(nullptr), &graph}) {
    auto symbols = collect_symbol_index(plain.facts, plain.doc);
    link_symbol_calls(symbols, plain.facts, plain.doc, g);
    std::size_t linked = 0;
    for (const auto& sym : symbols) linked += sym.callers.empty() && sym.callees.empty() ? 0 : 1;
    ASSERT_GE(linked, 4u);  // the fixture links across files
    ASSERT_TRUE(write_symbols_file(tmp.path() / "want.json", symbols));
    ASSERT_TRUE(write_packed_symbols(tmp.path() / "got.json", taken(), packed.facts, packed.doc, g));
    EXPECT_TRUE(same_text(tmp.read("got.json"), tmp.read("want.json"))) << (g ? "with the graph" : "by name");
  }
  // Once the links are found nothing reads the records' texts and calls:
  // released then, they leave the file as it was.
  bool released = false;
  ASSERT_TRUE(write_packed_symbols(tmp.path() / "released.json", taken(), packed.facts, packed.doc, &graph, [&] {
    for (auto& [_, record] : packed.facts) release_text_and_calls(record);
    released = true;
  }));
  EXPECT_TRUE(released);
  EXPECT_TRUE(same_text(tmp.read("released.json"), tmp.read("want.json")));
  for (const auto& [path, record] : packed.facts) {
    std::string scratch;
    EXPECT_TRUE(text_of(record, scratch).empty()) << path;
    EXPECT_FALSE(has_calls(record)) << path;
  }
  // No symbols at all: an empty list.
  AnalysedTree none;
  none.add("notes.ts", "");
  for (auto& [path, record] : none.facts) record.packed_symbols = pack_symbols(build_symbol_index(path, record));
  ASSERT_TRUE(write_packed_symbols(tmp.path() / "none.json", take_packed_symbols(none.facts, none.doc), none.facts,
                                   none.doc, nullptr));
  EXPECT_EQ(tmp.read("none.json"), "[]");
}

// A table made for fewer names than it is given grows as they come: every
// name stays findable and keeps the first entry it was added with, also
// names whose hashes are the same (they share a probe) or differ only in
// the bits above those that pick a slot.
TEST(OpenTables, ATableMadeForFewerNamesThanItIsGivenKeepsEachNamesFirstEntry) {
  struct Case {
    const char* name;
    std::size_t made_for;
    std::function<std::uint64_t(std::size_t)> hash;
  };
  const std::vector<Case> cases{
      {"made for none", 0, [](std::size_t i) { return name_hash(std::to_string(i)); }},
      {"made for a tenth", 500, [](std::size_t i) { return name_hash(std::to_string(i)); }},
      {"shared hashes", 8, [](std::size_t i) { return std::uint64_t{i % 7}; }},
      {"high bits only", 8, [](std::size_t i) { return std::uint64_t{i % 64} << 40; }},
  };
  constexpr std::size_t kNames = 5000;
  for (const auto& c : cases) {
    OpenTable table(c.made_for);
    std::vector<std::string> entries;
    for (int round = 0; round < 2; ++round)
      for (std::size_t i = 0; i < kNames; ++i) {
        const std::string name = std::to_string(i);
        const std::size_t e = table.find_or_add(c.hash(i), entries.size() + round * kNames,
                                                [&](std::size_t k) { return entries[k % kNames] == name; });
        if (round == 0) {
          ASSERT_EQ(e, OpenTable::kNone) << c.name << " " << name;
          entries.push_back(name);
        } else {
          ASSERT_EQ(e, i) << c.name << " " << name;
        }
      }
    for (std::size_t i = 0; i < kNames; ++i)
      EXPECT_EQ(table.find(c.hash(i), [&](std::size_t k) { return entries[k] == std::to_string(i); }), i) << c.name;
    EXPECT_EQ(table.find(c.hash(kNames), [&](std::size_t k) { return entries[k] == std::to_string(kNames); }),
              OpenTable::kNone)
        << c.name;
  }
}

// The look-up table made from the records of symbols.json found in its
// parts as they were written has the bytes (and digests) of one made by a
// scan of the file: with small files only, with headers whose entries are
// written in several pieces cut inside entries, and with no symbols at all.
// The term index and the table of docs and gaps made through that table as
// it is laid out in memory, before it is written, take its stamp once it
// is in place: they have the bytes of the ones made after it through the
// table in place, also when the writer of the documentation counts the
// term index makes was made before the table was laid out.
// Once another version has taken the file's place, even one of the same
// size, those records make no table (nor is one laid out for others to be
// made through): it is scanned from the file there.
TEST(Symbols, ALookUpTableFromTheRecordsFoundAsSymbolsJsonIsWrittenHasTheBytesOfAScan) {
  // What is made through the table as it is laid out, on threads of their
  // own (they wait for it to be in place, which the caller's thread does).
  struct LaidOut {
    std::future<bool> terms, docs;
    std::shared_future<std::optional<PlacedTable>> placed;
    bool told = false;
    std::shared_ptr<const query::DocHealthCountsWriter> counts;  // made ahead, when set
  };
  auto made_through = [](const std::filesystem::path& dir, LaidOut& out) -> PlannedTableWithDigests {
    return [&dir, &out](std::shared_ptr<const IndexLookup> table, std::shared_ptr<const ElementDigests> digests,
                        const core::FileStamp&, std::shared_future<std::optional<PlacedTable>> placed) {
      out.told = true;
      out.placed = placed;
      out.terms = std::async(std::launch::async, [&dir, table, digests, placed, counts = out.counts] {
        return query::write_term_index_laid_out(dir, *table, *digests, [&placed] { return placed.get(); }, {},
                                                counts.get());
      });
      out.docs = std::async(std::launch::async, [&dir, table, digests, placed] {
        std::optional<query::DocSymbolsKept> none;
        std::optional<std::size_t> read;
        return query::write_doc_symbol_table_laid_out(dir, none, *table, *digests, [&placed] { return placed.get(); },
                                                      read);
      });
    };
  };
  auto defines = [](const std::string& prefix, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += "#define " + prefix + std::to_string(i) + " " + std::to_string(i) + "\n";
    return text;
  };
  const std::pair<std::string, std::string> caller{"src/a.c", "int f(void) { return 1; }\nint g(void) { return f(); }\n"},
      callee{"src/b.c", "int h(void) { return g(); }\nint f(void);\n"};
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> sources;
    bool pieces = false;
    // With files.json and subsystems.json beside it, so that the counts are
    // made, their writer made once the lists are in place.
    bool counts_ahead = false;
  };
  const std::vector<Case> cases{
      {"small files", {caller, callee}},
      {"headers in pieces",
       {caller, {"inc/many.h", defines("MANY_", 20000)}, {"inc/more.h", defines("MORE_VALUES_", 45000)}, callee},
       true},
      {"no symbols", {{"notes.ts", ""}}},
      {"small files, the counts' writer made ahead", {caller, callee}, false, true},
      {"headers in pieces, the counts' writer made ahead",
       {caller, {"inc/many.h", defines("MANY_", 20000)}, {"inc/more.h", defines("MORE_VALUES_", 45000)}, callee},
       true, true},
  };
  for (const auto& c : cases) {
    lorvex_test::TempDir tmp;
    AnalysedTree tree;
    for (const auto& [path, text] : c.sources) {
      tmp.write(path, text);
      tree.add(path, text);
    }
    for (auto& [path, record] : tree.facts) record.packed_symbols = pack_symbols(build_symbol_index(path, record));
    const std::filesystem::path dir = tmp.path() / ".lorvex";
    std::filesystem::create_directories(dir);
    PackedSymbolFiles symbols = take_packed_symbols(tree.facts, tree.doc);
    std::size_t most_pieces = 0;
    for (const auto& f : symbols.files)
      if (f.symbols) most_pieces = std::max(most_pieces, f.symbols->elements.piece_count());
    EXPECT_EQ(most_pieces >= 3, c.pieces) << c.name << ": " << most_pieces << " pieces";
    SymbolsSplice splice;
    ASSERT_TRUE(write_packed_symbols(dir / "symbols.json", std::move(symbols), tree.facts, tree.doc,
                                     [] { return static_cast<const DependencyGraph*>(nullptr); }, {}, nullptr, &splice));
    ASSERT_TRUE(splice.scanned) << c.name;
    ElementDigests as_written, scanned;
    LaidOut laid_out;
    if (c.counts_ahead) {
      tmp.write(".lorvex/files.json", "[]");
      tmp.write(".lorvex/subsystems.json", "[]");
      laid_out.counts = std::make_shared<const query::DocHealthCountsWriter>(dir);
      ASSERT_TRUE(laid_out.counts->ready()) << c.name;
    }
    ASSERT_FALSE(write_index_lookup(dir, as_written, splice, std::nullopt, made_through(dir, laid_out)))
        << c.name;  // nothing shifted
    EXPECT_TRUE(splice.scanned->served()) << c.name;
    ASSERT_TRUE(laid_out.told) << c.name;
    EXPECT_TRUE(laid_out.terms.get()) << c.name;
    EXPECT_TRUE(laid_out.docs.get()) << c.name;
    const auto placed = laid_out.placed.get();
    ASSERT_TRUE(placed) << c.name;
    EXPECT_EQ(placed->table, regular_file_stamp(dir / "lookup.bin")) << c.name;
    EXPECT_EQ(placed->symbols, regular_file_stamp(dir / "symbols.json")) << c.name;
    const std::string table = tmp.read(".lorvex/lookup.bin");
    {
      // The same made now through the table in place.
      const std::string terms = tmp.read(".lorvex/terms.bin"), docs = tmp.read(".lorvex/doc_symbols.bin"),
                        counts = tmp.read(".lorvex/doc_health.json"), count_table = tmp.read(".lorvex/doc_table.bin");
      EXPECT_EQ(counts.empty(), !c.counts_ahead) << c.name;
      std::filesystem::remove(dir / "terms.bin");
      std::filesystem::remove(dir / "doc_symbols.bin");
      query::write_term_index(dir);
      query::write_doc_symbol_table(dir);
      EXPECT_TRUE(tmp.read(".lorvex/terms.bin") == terms) << c.name << ": terms.bin";
      EXPECT_TRUE(tmp.read(".lorvex/doc_symbols.bin") == docs) << c.name << ": doc_symbols.bin";
      EXPECT_TRUE(tmp.read(".lorvex/doc_health.json") == counts) << c.name << ": doc_health.json";
      EXPECT_TRUE(tmp.read(".lorvex/doc_table.bin") == count_table) << c.name << ": doc_table.bin";
    }
    write_index_lookup(dir, scanned);
    EXPECT_EQ(tmp.read(".lorvex/lookup.bin"), table) << c.name;
    EXPECT_EQ(as_written.stores, scanned.stores) << c.name;
    EXPECT_FALSE(as_written.stores[0].empty() && c.pieces) << c.name;
  }
  // Another version of the same size, a name changed in place.
  lorvex_test::TempDir tmp;
  AnalysedTree tree;
  for (const auto& [path, text] : {caller, callee}) {
    tmp.write(path, text);
    tree.add(path, text);
  }
  for (auto& [path, record] : tree.facts) record.packed_symbols = pack_symbols(build_symbol_index(path, record));
  const std::filesystem::path dir = tmp.path() / ".lorvex";
  std::filesystem::create_directories(dir);
  SymbolsSplice splice;
  ASSERT_TRUE(write_packed_symbols(dir / "symbols.json", take_packed_symbols(tree.facts, tree.doc), tree.facts, tree.doc,
                                   [] { return static_cast<const DependencyGraph*>(nullptr); }, {}, nullptr, &splice));
  std::string other = tmp.read(".lorvex/symbols.json");
  const std::size_t name = other.find("\"name\": \"h\"");
  ASSERT_NE(name, std::string::npos);
  other[name + 9] = 'k';
  ASSERT_TRUE(core::write_file_atomic(dir / "symbols.json", other, {.mode = 0644, .sync = false}));
  ElementDigests stale, scanned;
  LaidOut laid_out;
  write_index_lookup(dir, stale, splice, std::nullopt, made_through(dir, laid_out));
  EXPECT_FALSE(splice.scanned->served());
  EXPECT_FALSE(laid_out.told);
  const std::string table = tmp.read(".lorvex/lookup.bin");
  write_index_lookup(dir, scanned);
  EXPECT_EQ(tmp.read(".lorvex/lookup.bin"), table);
  EXPECT_EQ(stale.stores, scanned.stores);
  EXPECT_FALSE(IndexLookup::open(dir)->symbols_named("k").empty());
}

// The other lists scanned once written, beside the rest of symbols.json's
// writing, serve the table only as the versions still in place: the table
// has the bytes and digests of one that scans every list, whether the lists
// stayed as scanned, one was replaced, one appeared or one went.
TEST(Symbols, ALookUpTableTakesTheListsScannedAheadOnlyAsTheyStandInPlace) {
  auto files_of = [](std::vector<std::string> paths) {
    std::vector<FileEntry> entries;
    for (auto& p : paths) {
      FileEntry& e = entries.emplace_back();
      e.path = std::move(p);
      e.description = "a file";
    }
    return entries;
  };
  auto write_edges = [](const std::filesystem::path& path, std::vector<EdgeRecord> edges) {
    return write_edges_file(path, edges.size(), [&](std::size_t i) { return edges[i]; });
  };
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> after_scan;
  };
  const std::vector<Case> cases{
      {"as scanned", [](const std::filesystem::path&) {}},
      {"files.json replaced",
       [&](const std::filesystem::path& dir) {
         ASSERT_TRUE(write_file_entries_file(dir / "files.json", files_of({"src/a.c", "src/b.c", "src/c.c"})));
       }},
      {"quality.json written",
       [](const std::filesystem::path& dir) {
         ASSERT_TRUE(core::write_file_atomic(dir / "quality.json", "[\n  {\n    \"file\": \"src/a.c\"\n  }\n]",
                                             {.mode = 0644, .sync = false}));
       }},
      {"edges.json gone", [](const std::filesystem::path& dir) { std::filesystem::remove(dir / "edges.json"); }},
  };
  for (const auto& c : cases) {
    lorvex_test::TempDir tmp;
    AnalysedTree tree;
    for (const auto& [path, text] : {std::pair<std::string, std::string>{"src/a.c", "int f(void) { return 1; }\n"},
                                     {"src/b.c", "int g(void) { return f(); }\n"}}) {
      tmp.write(path, text);
      tree.add(path, text);
    }
    for (auto& [path, record] : tree.facts) record.packed_symbols = pack_symbols(build_symbol_index(path, record));
    const std::filesystem::path dir = tmp.path() / ".lorvex";
    std::filesystem::create_directories(dir);
    ASSERT_TRUE(write_packed_symbols(dir / "symbols.json", take_packed_symbols(tree.facts, tree.doc), tree.facts,
                                     tree.doc, [] { return static_cast<const DependencyGraph*>(nullptr); }, {}));
    ASSERT_TRUE(write_file_entries_file(dir / "files.json", files_of({"src/a.c", "src/b.c"})));
    ASSERT_TRUE(write_edges(dir / "edges.json", {{"src/b.c", "src/a.c", EdgeKind::Call, std::nullopt}}));
    ListsScanned lists(dir);
    c.after_scan(dir);
    ElementDigests ahead, scanned;
    EXPECT_FALSE(write_index_lookup(dir, ahead, SymbolsSplice{}, std::nullopt, {}, &lists)) << c.name;
    const std::string table = tmp.read(".lorvex/lookup.bin");
    write_index_lookup(dir, scanned);
    EXPECT_EQ(tmp.read(".lorvex/lookup.bin"), table) << c.name;
    EXPECT_EQ(ahead.stores, scanned.stores) << c.name;
    const auto opened = IndexLookup::open(dir);
    ASSERT_TRUE(opened) << c.name;
    EXPECT_EQ(opened->count(LookupStore::Files), std::string(c.name) == "files.json replaced" ? 3u : 2u) << c.name;
  }
}

// files.json written from its draft and the files' subsystems has the bytes
// the whole writer gives, whatever stands at its place: nothing, the very
// bytes (left as they are: the same inode and times), bytes of the same size
// that differ in one place of the first or the last run of elements or in
// one subsystem's name, or a shorter or a longer file.
TEST(FilesJson, TheDraftWithItsNamesWritesTheWholeWritersBytesOverWhatStandsThere) {
  std::vector<FileEntry> named(600);
  for (std::size_t i = 0; i < named.size(); ++i) {
    named[i].path = "src/f" + std::to_string(i) + ".c";
    named[i].description = "file \"" + std::to_string(i) + "\"";
    if (i % 3 != 0) named[i].subsystem = i % 3 == 1 ? "core" : "net \"stack\"";
  }
  const std::string whole = file_entries_to_pretty_json(named);
  std::vector<FileEntry> unnamed = named;
  for (auto& e : unnamed) e.subsystem.reset();
  auto changed_at = [&whole](std::size_t at) {
    std::string text = whole;
    text[at] = text[at] == '1' ? '2' : '1';
    return text;
  };
  struct Case {
    const char* name;
    std::optional<std::string> in_place;
  };
  const std::vector<Case> cases{
      {"nothing there", std::nullopt},
      {"the same bytes", whole},
      {"one byte changed in the first run", changed_at(whole.find("src/f1.c") + 5)},
      {"one byte changed in the last run", changed_at(whole.rfind("src/f599.c") + 5)},
      {"one subsystem's name changed", changed_at(whole.find("\"subsystem\": \"core\"", whole.find("src/f301.c")) + 17)},
      {"shorter", whole.substr(0, whole.size() - 1)},
      {"longer", whole + "\n"},
  };
  for (const auto& c : cases) {
    lorvex_test::TempDir tmp;
    const std::filesystem::path path = tmp.path() / "files.json";
    struct stat before {};
    if (c.in_place) {
      ASSERT_TRUE(core::write_file_atomic(path, *c.in_place, {.mode = 0644, .sync = false})) << c.name;
      ASSERT_EQ(::stat(path.c_str(), &before), 0) << c.name;
    }
    ASSERT_TRUE(write_file_entries_file(path, draft_file_entries(unnamed), [&named](std::size_t i) {
      return named[i].subsystem ? &*named[i].subsystem : nullptr;
    })) << c.name;
    EXPECT_EQ(tmp.read("files.json"), whole) << c.name;
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0) << c.name;
    if (c.in_place) {
      EXPECT_EQ(core::file_stamp_of(after) == core::file_stamp_of(before), *c.in_place == whole) << c.name;
    }
    std::size_t left = 0;
    for (const auto& entry : std::filesystem::directory_iterator(tmp.path())) left += entry.path() != path;
    EXPECT_EQ(left, 0u) << c.name << ": a temporary file is left";
  }
}

// Packed texts give back their bytes: empty, short, repetitive, bytes that
// do not compress, and texts of several frames; whole or given in pieces
// of any size, the pieces crossing the frames' bounds.
TEST(Records, PackedTextsUnpackToTheirBytes) {
  std::string noise;
  std::uint32_t x = 12345;
  for (int i = 0; i < 70000; ++i) {
    x = x * 1664525u + 1013904223u;
    noise += static_cast<char>(x >> 24);
  }
  std::string lines;  // about 11 MB: three frames
  for (int i = 0; lines.size() < (std::size_t{11} << 20); ++i) lines += "#define REG_" + std::to_string(i) + " 0x1\n";
  const std::vector<std::string> texts{"",    "a",   std::string(1 << 20, 'x') + "end",
                                       noise, lines, std::string("nul\0inside", 10)};
  for (const auto& t : texts) {
    const PackedText packed(t);
    EXPECT_EQ(packed.size(), t.size());
    EXPECT_EQ(packed.empty(), t.empty());
    EXPECT_EQ(packed.unpack(), t) << t.size();
    for (const std::size_t piece : {std::size_t{1000}, std::size_t{3} << 20, std::size_t{5} << 20}) {
      PackedText::Builder builder;
      for (std::size_t at = 0; at < t.size(); at += piece) builder.append(std::string_view(t).substr(at, piece));
      const PackedText built = builder.finish();
      EXPECT_EQ(built.size(), t.size());
      EXPECT_EQ(built.unpack(), t) << t.size() << " in pieces of " << piece;
      // Its packed pieces, unpacked one by one, make the text.
      std::string joined;
      for (std::size_t k = 0; k < built.piece_count(); ++k) {
        const std::string one = built.unpack_piece(k);
        EXPECT_EQ(one.size(), built.piece_size(k));
        joined += one;
      }
      EXPECT_EQ(joined, t) << t.size();
      EXPECT_EQ(built.piece_count() > 1, t.size() > (std::size_t{4} << 20)) << t.size();
    }
  }
}

// The Markdown map reads back into the same cards, whatever the description
// holds; an empty description reads back empty (so validate asks for one).
TEST(MapMarkdown, CardsReadBackAndCarryTheirTagsExportsAndMeasures) {
  MapDocument doc;
  doc.project_name = "demo";
  doc.purpose = "Two\nlines of purpose";
  doc.legend = {{"ENTRY", "Application entry point"}};
  struct Card {
    std::uint8_t layer;
    std::string path, description;
  };
  const std::vector<Card> cards{{1, "src/core.c", "Core loop."},
                                {1, "src/dash.c", "- starts with a dash"},
                                {1, "src/hash.c", "# starts with a hash"},
                                {1, "src/multi.c", "first line\nsecond line"},
                                {1, "src/bare.c", ""},
                                {3, "src/main.c", "Entry."},
                                {4, "tests/t.c", ""}};
  std::vector<FileEntry> entries;
  for (const auto& c : cards) {
    if (doc.layers.empty() || doc.layers.back().number != c.layer)
      doc.layers.push_back({c.layer, layer_name(c.layer), {}});
    FileCard card;
    card.path = c.path;
    card.description = c.description;
    doc.layers.back().entries.push_back(card);
    FileEntry e;
    e.path = c.path;
    e.layer = c.layer;
    entries.push_back(e);
  }
  doc.layers[0].entries[0].topology = TopologyTag::GlobalUtil;
  entries[0].hotspot = true;
  entries[0].fan_in = 5;
  entries[0].weighted_fan_in = 7;
  entries[0].risk_score = 1.5f;
  entries[0].exports = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"};
  entries[1].risk_score = 0.25f;
  // A card without an entry shows the exports the card itself lists.
  entries.erase(entries.begin() + 4);
  doc.layers[0].entries[4].exports = std::vector<std::string>{"x"};
  std::map<std::uint8_t, std::string> names{{1, "Domain (Engine)"}, {3, "App / Entrypoints"}, {4, "Tests"}};
  const std::string text = render_map_markdown(entries, doc, names);

  auto back = parse_map_markdown(text);
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(back->project_name, "demo");
  EXPECT_EQ(back->purpose, "Two lines of purpose");
  std::vector<std::pair<std::string, std::string>> got, want;
  for (const auto& l : back->layers)
    for (const auto& c : l.entries) got.emplace_back(c.path, c.description);
  for (const auto& c : cards) {
    std::string d = c.description;
    std::replace(d.begin(), d.end(), '\n', ' ');
    want.emplace_back(c.path, d);
  }
  EXPECT_EQ(got, want);
  ASSERT_EQ(back->layers.size(), 3u);
  EXPECT_EQ(back->layers[1].name, "App / Entrypoints");

  for (const std::string line : {"### `src/core.c` - Core loop.\n- Tags: `hotspot`, `global-util`\n"
                                 "- Exports: `a`, `b`, `c`, `d`, `e`, `f`, `g`, `h` (+2 more)\n"
                                 "- Fan-in: 5 (weighted 7); Risk: 1.50\n",
                                 "- `global-util`: ", "- `hotspot`: ", "- Files: 7 in 3 layers\n",
                                 "- Layer 1 Domain (Engine): 5 files\n", "- Entry points: `src/main.c`\n",
                                 "- Hotspots: `src/core.c` (fan-in 5)\n", "### `src/main.c` - Entry.\n- Tags: `ENTRY`\n",
                                 "### `src/dash.c` - - starts with a dash\n- Risk: 0.25\n",
                                 "### `src/bare.c`\n- Exports: `x`\n\n## Layer 3"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n---\n" << text;
}

// A map of many cards in several layers (more than one range of cards a
// layer, and a layer of one) lists each card once, in layer order, under
// its layer's heading, with the lines of its own entry.
TEST(MapMarkdown, ManyCardsKeepTheirOrderAndTheirOwnLines) {
  MapDocument doc;
  doc.project_name = "demo";
  doc.purpose = "Many cards.";
  std::vector<FileEntry> entries;
  std::vector<std::pair<std::string, std::string>> want;
  std::size_t n = 0;
  for (const auto& [layer, count] : std::vector<std::pair<std::uint8_t, std::size_t>>{{1, 1500}, {3, 1}, {4, 1025}}) {
    doc.layers.push_back({layer, layer_name(layer), {}});
    for (std::size_t i = 0; i < count; ++i, ++n) {
      FileCard card;
      card.path = "l" + std::to_string(layer) + "/f" + std::to_string(n) + ".c";
      card.description = "card " + std::to_string(n);
      doc.layers.back().entries.push_back(card);
      want.emplace_back(card.path, card.description);
      // Every seventh card has no entry: the others' lines must still be theirs.
      if (n % 7 == 3) continue;
      FileEntry e;
      e.path = card.path;
      e.layer = layer;
      e.fan_in = static_cast<std::uint32_t>(n + 1);
      entries.push_back(e);
    }
  }
  const std::string text = render_map_markdown(entries, doc, {{1, "Domain (Engine)"}, {3, "Apps"}, {4, "Tests"}});
  auto back = parse_map_markdown(text);
  ASSERT_TRUE(back) << back.error().display();
  std::vector<std::pair<std::string, std::string>> got;
  std::vector<std::size_t> sizes;
  for (const auto& l : back->layers) {
    sizes.push_back(l.entries.size());
    for (const auto& c : l.entries) got.emplace_back(c.path, c.description);
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{1500, 1, 1025}));
  EXPECT_TRUE(got == want);
  for (const std::size_t k : {std::size_t{0}, std::size_t{511}, std::size_t{512}, std::size_t{1024},
                              std::size_t{1499}, std::size_t{1500}, std::size_t{1501}, std::size_t{2525}}) {
    std::string card = "### `" + want[k].first + "` - " + want[k].second + "\n";
    if (k == 1500) card += "- Tags: `ENTRY`\n";  // the source file in layer 3
    if (k % 7 != 3) card += "- Fan-in: " + std::to_string(k + 1) + "\n";
    // The next card of the same layer follows at once.
    if (k != 1499 && k != 1500 && k != 2525) card += "\n### `" + want[k + 1].first;
    EXPECT_NE(text.find(card), std::string::npos) << card;
  }
  EXPECT_NE(text.find("`l1/f1499.c` - card 1499\n- Fan-in: 1500\n\n## Layer 3: Apps\n\n### `l3/f1500.c`"),
            std::string::npos);
}

// The subsystems section names each subsystem with what it does: its own
// purpose when declared, else the description of its most depended-on
// file; the cards still read back.
TEST(MapMarkdown, SubsystemsShowNamesPurposesAndFiles) {
  MapDocument doc;
  doc.project_name = "demo";
  doc.purpose = "Demo.";
  doc.layers.push_back({1, layer_name(1), {}});
  std::vector<FileEntry> entries;
  for (const auto& [path, description, fan_in] : std::vector<std::tuple<std::string, std::string, std::uint32_t>>{
           {"core/json.cpp", "Reads JSON records.", 9}, {"core/io/file.cpp", "File helpers.", 2},
           {"net/peer.cpp", "Talks to peers.", 1}, {"app/run.cpp", "Runs.", 0}}) {
    FileCard card;
    card.path = path;
    card.description = description;
    doc.layers.back().entries.push_back(card);
    FileEntry e;
    e.path = path;
    e.description = description;
    e.fan_in = fan_in;
    entries.push_back(e);
  }
  std::vector<SubsystemIndex> subsystems(2);
  subsystems[0].name = "json-read";
  subsystems[0].purpose = "Dense dependency cluster with 2 files.";
  subsystems[0].files = {"core/io/file.cpp", "core/json.cpp"};
  subsystems[0].internal_edge_density = 0.5;
  subsystems[0].external_callers = 3;
  subsystems[1].name = "net";
  subsystems[1].purpose = "Talks to the other nodes.";
  subsystems[1].files = {"net/peer.cpp"};
  subsystems[1].interface_symbols = {"peer.send"};
  const std::string text = render_map_markdown(entries, doc, {{1, "Domain (Engine)"}}, subsystems);
  const std::string want =
      "\n## Subsystems\n\n"
      "- **json-read** - Reads JSON records. (2 files in `core/`, around `core/json.cpp`)\n"
      "  - Files: `core/io/file.cpp`, `core/json.cpp`\n"
      "  - Internal density 0.50\n"
      "  - Used by 3 files outside it\n"
      "- **net** - Talks to the other nodes. (1 file in `net/`, around `net/peer.cpp`)\n"
      "  - Files: `net/peer.cpp`\n"
      "  - Interface: `peer.send`\n"
      "\n1 source file belongs to no subsystem.\n";
  EXPECT_NE(text.find(want), std::string::npos) << text;
  auto back = parse_map_markdown(text);
  ASSERT_TRUE(back) << back.error().display();
  ASSERT_EQ(back->layers.size(), 1u);
  EXPECT_EQ(back->layers[0].entries.size(), 4u);
}

TEST(DeclaredSubsystems, FilePatternsMatchWholeSegments) {
  struct Case {
    std::vector<std::string> patterns;
    std::string path;
    bool match;
  };
  for (const auto& c : std::vector<Case>{
           {{"src/**"}, "src/a.rs", true},
           {{"src/**"}, "src/net/deep/b.rs", true},
           {{"src/**"}, "src", true},  // "**" may span no segment
           {{"src/**"}, "lib/src/a.rs", false},
           {{"**/*.rs"}, "a.rs", true},
           {{"**/*.rs"}, "x/y/a.rs", true},
           {{"**/*.rs"}, "x/y/a.rsx", false},
           {{"src/*.rs"}, "src/net/a.rs", false},  // "*" stays within one segment
           {{"src/*_test.go"}, "src/api_test.go", true},
           {{"src/*"}, "src/", true},  // an empty segment is a segment
           {{"Src/**"}, "src/a.rs", false},
           {{"src/main.rs"}, "src/main.rs", true},
           {{"src/main.rs"}, "src/main.rs/x", false},
           {{}, "src/main.rs", false},
           {{"docs/**", "src/*.c"}, "src/a.c", true},
           {{"**/**/**/**/**/**/**/**/z"}, "a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/a/b", false},
           {{"*a*a*a*a*a*a*a*a*a*b"}, "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
       })
    EXPECT_EQ(subsystem_name_match(c.patterns, c.path), c.match) << c.path;
}

TEST(Workspaces, CargoMembersAndGoWorkModulesBecomeSubsystems) {
  lorvex_test::TempDir tmp;
  auto& r = tmp.path();
  lorvex_test::write(r / "Cargo.toml", "[workspace]\nmembers = [\"app\", \"crates/*\"]\n");
  lorvex_test::write(r / "app/Cargo.toml", "[package]\nname = \"app\"\ndescription = \"The program\"\n");
  lorvex_test::write(r / "crates/core/Cargo.toml", "[package]\nname = \"core-lib\"\n");
  lorvex_test::write(r / "crates/empty/README.md", "no manifest here\n");
  auto entry = [](std::string p, FileKind k = FileKind::Production) {
    FileEntry e;
    e.path = std::move(p);
    e.file_kind = k;
    return e;
  };
  std::vector<FileEntry> entries{entry("app/src/main.rs"), entry("crates/core/src/lib.rs"),
                                 entry("crates/core/src/b.rs")};
  auto cargo = cargo_workspace_subsystems(r, entries);
  ASSERT_EQ(cargo.size(), 2u);
  EXPECT_EQ(cargo[0].name, "app");
  EXPECT_EQ(cargo[0].purpose, "The program");
  EXPECT_EQ(cargo[1].name, "core-lib");
  EXPECT_EQ(cargo[1].purpose, "Cargo workspace member crates/core");
  EXPECT_EQ(cargo[1].files, (std::vector<std::string>{"crates/core/src/b.rs", "crates/core/src/lib.rs"}));

  lorvex_test::TempDir go;
  lorvex_test::write(go.path() / "go.work", "go 1.21\n\nuse (\n\t./api\n\t./tools // helpers\n)\n");
  lorvex_test::write(go.path() / "api/go.mod", "module example.com/api\n");
  std::vector<FileEntry> go_entries{entry("api/server.go"), entry("tools/gen_test.go", FileKind::Test)};
  auto mods = go_work_subsystems(go.path(), go_entries);
  ASSERT_EQ(mods.size(), 1u);  // a module of tests only gives none
  EXPECT_EQ(mods[0].name, "api");
  EXPECT_EQ(mods[0].purpose, "Go module example.com/api");
}

}  // namespace

namespace {

// The names a Python file's imports bind, and the names a function binds
// itself, as the call links read them.
TEST(PythonScopes, ImportsBindTheirNamesAndFunctionsTheirLocals) {
  using lorvex::pipeline::python_import_bindings;
  struct Case {
    std::string path, text;
    std::vector<std::string> expected;  // "name module member line"
  };
  const std::vector<Case> cases{
      {"pkg/mod.py", "import os.path\nimport a.b as ab, c\n", {"os os - 1", "ab a.b - 2", "c c - 2"}},
      {"pkg/mod.py", "from .sib import f as g\nfrom .. import top\nfrom . import *\n",
       {"g pkg.sib f 1", "top  top 2", "* pkg * 3"}},
      {"pkg/__init__.py", "from .core import (\n    one,  # first\n    two as second,\n)\nx = 1\n",
       {"one pkg.core one 1", "second pkg.core two 1"}},
      {"m.py", "from a import \\\n    b\n", {"b a b 1"}},
      {"m.py", "\"\"\"Usage:\n\nfrom a import b\n\"\"\"\nimport c  # import d\n", {"c c - 5"}},
      {"m.py", "def f():\n    from x.y import z\n    import q\n", {"z x.y z 2", "q q - 3"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    for (const auto& b : python_import_bindings(c.text, c.path))
      got.push_back(std::string(b.name) + " " + b.module + " " + (b.member.empty() ? "-" : std::string(b.member)) +
                    " " + std::to_string(b.line));
    EXPECT_EQ(got, c.expected) << c.path << "\n" << c.text;
  }
  const std::string function =
      "def run(self, event, *args, key=None, **rest):\n"
      "    for a, (b, c) in pairs:\n"
      "        total = a\n"
      "    with open(p) as handle, lock:\n"
      "        pass\n"
      "    try:\n"
      "        call(x,\n"
      "             kept=1)\n"
      "    except OSError as error:\n"
      "        pass\n"
      "    def inner():\n"
      "        pass\n"
      "    if (found := look()) and total == 2:\n"
      "        self.field = 1\n"
      "    global shared\n"
      "    shared = 2\n";
  std::vector<std::string> locals;
  for (auto name : lorvex::pipeline::python_local_names(function)) locals.emplace_back(name);
  EXPECT_EQ(locals, (std::vector<std::string>{"a", "args", "b", "c", "error", "event", "found", "handle", "inner", "key",
                                              "rest", "self", "total"}));
}

// A kept analysis reads back as the analysis that was kept: every field of
// its card (the lists, the optional ones set and unset, the enumerations,
// the nested counts, the exact floating-point rate), and its record's
// text (with the digest the kept tables are checked by), methods and
// calls. A card whose enumeration holds a value with no name is not taken;
// its file is analysed again.
TEST(KeptAnalyses, EachCardReadsBackAsKept) {
  FileCard full;
  full.path = "src/every.c";
  full.description = "Every field set, \"quoted\" and \xc3\xa9 accented";
  full.exports = NameList{"first", "", "third_name"};
  full.touch = "touched";
  full.role = FileRole::BuildOnly;
  full.topology = TopologyTag::DomainContract;
  full.behavior_tags = {BehaviorTag::ReturnsNilOnError, BehaviorTag::OwnsState};
  full.surface_tags = {SurfaceTag::CppFrame};
  full.quality_tags = {QualityTag::SyntaxDegraded, QualityTag::Undocumented};
  full.subproject = "sub";
  FileAnalysis& analysis = full.analysis.emplace();
  analysis.functions = FunctionSummary{7, 3, 12, 4};
  analysis.calls = CallSummary{10, 3, 7, 0.3f};
  analysis.concurrency = ConcurrencySummary{2, true, false, true};
  analysis.activation = ActivationSummary{2, {"signal", "timer"}};
  analysis.guards = GuardSummary{1};
  full.evidence_lines = {"line one", "line two"};
  full.semantic_summary = "summary";
  FileCard empty;
  empty.path = "src/empty.c";
  empty.exports = NameList{};
  FileCard unnamed = full;
  unnamed.path = "src/unnamed.c";
  unnamed.role = static_cast<FileRole>(200);
  // Lists of names whose ends do not fit their bytes, as no list made by
  // adding names can be.
  auto with_exports = [&](std::string path, NameList names) {
    FileCard card = full;
    card.path = std::move(path);
    card.exports = std::move(names);
    return card;
  };
  struct Case {
    std::string name;
    FileCard card;
    bool taken;
  };
  const std::vector<Case> cases{
      {"every field set", full, true},
      {"every field left out", empty, true},
      {"an enumeration value with no name", unnamed, false},
      {"names that end out of order", with_exports("src/order.c", NameList("abcde", {3, 1, 5})), false},
      {"names that end past their bytes", with_exports("src/past.c", NameList("abc", {2, 4})), false},
      {"names that end short of their bytes", with_exports("src/short.c", NameList("abcd", {1, 2})), false},
      {"empty names among others", with_exports("src/blank.c", NameList("ab", {0, 0, 1, 1, 2, 2})), true}};
  FileRecord record;
  record.slimmed = true;
  record.packed = PackedText("int first(void) { return helper(); }\n");
  record.undocumented = 2;
  record.function_counts = FileRecord::FunctionCounts{4, 9, 2};
  varn_ast::FunctionDef& method = record.facts.functions.emplace_back();
  method.name = "first";
  method.owning_type = "Owner";
  method.location.start_line = 1;
  method.location.end_line = 3;
  record.kept_calls.names = "helperfirst";
  record.kept_calls.sites.push_back({0, 6, 6, 5, 0, 0, false, 1});
  lorvex_test::TempDir dir;
  {
    auto writer = AnalysisCacheWriter::create(dir.path(), "fingerprint");
    ASSERT_TRUE(writer);
    for (const Case& c : cases) writer->add(c.card.path, "hash of " + c.name, 3, c.card, true, record);
    ASSERT_TRUE(writer->commit());
  }
  auto cache = AnalysisCache::open(dir.path(), "fingerprint");
  ASSERT_EQ(cache->size(), cases.size());
  testkit::for_each_case(cases, [&](const Case& c) {
    const auto entry = cache->find(c.card.path, "hash of " + c.name);
    ASSERT_TRUE(entry);
    const auto kept = AnalysisCache::decode(*entry);
    ASSERT_EQ(kept.has_value(), c.taken);
    if (!kept) return;
    EXPECT_TRUE(kept->card == c.card);
    EXPECT_EQ(kept->card.analysis, c.card.analysis);
    EXPECT_TRUE(kept->description_authored);
    EXPECT_EQ(kept->line_count, 3u);
    EXPECT_EQ(kept->record.packed.unpack(), record.packed.unpack());
    EXPECT_EQ(kept->record.packed.digest(), record.packed.digest());
    EXPECT_EQ(kept->record.undocumented, 2u);
    ASSERT_EQ(kept->record.facts.functions.size(), 1u);
    EXPECT_EQ(kept->record.facts.functions[0].owning_type, "Owner");
    EXPECT_EQ(kept->record.kept_calls.names, record.kept_calls.names);
    ASSERT_EQ(kept->record.kept_calls.sites.size(), 1u);
    EXPECT_EQ(kept->record.kept_calls.sites[0].caller_size, 5u);
  });
}

// Each entry of the file index takes its own card's extras, fan-in and
// weighted fan-in, or none when its path has none, whatever the order of
// the cards (path order in a layer, as the analysis leaves them, or not)
// and however many paths of the tables lie between two cards'.
TEST(FileIndex, EveryEntryTakesItsOwnCardsExtrasAndFanIn) {
  std::vector<std::string> paths;
  for (int i = 0; i < 600; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "d%02d/f%03d.c", i % 37, i);
    paths.push_back(name);
  }
  std::sort(paths.begin(), paths.end());
  struct Layout {
    std::string name;
    std::vector<std::vector<std::size_t>> layers;  // each card's path, by number
  };
  auto every = [&](std::size_t first, std::size_t step) {
    std::vector<std::size_t> out;
    for (std::size_t i = first; i < paths.size(); i += step) out.push_back(i);
    return out;
  };
  auto backwards = [](std::vector<std::size_t> v) {
    std::reverse(v.begin(), v.end());
    return v;
  };
  const std::vector<Layout> layouts{
      {"one layer in path order", {every(0, 1)}},
      {"layers in path order, far apart in the tables", {every(0, 3), every(1, 3), every(2, 29)}},
      {"a layer against path order", {backwards(every(0, 2)), every(1, 2)}},
      {"a card path listed in two layers", {every(0, 5), every(0, 7)}},
  };
  // Tables holding every second, third and fifth path, and paths no card has.
  CardExtrasTable extras;
  FanIn fan_in, weighted;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (i % 2 == 0) extras[paths[i]] = CardExtras{.hotspot = i % 4 == 0, .risk_score = static_cast<float>(i) / 8,
                                                  .legend_tag = {}, .description_authored = i % 6 == 0,
                                                  .line_count = 0, .content_hash = {}};
    if (i % 3 == 0) fan_in[paths[i]] = i + 1;
    if (i % 5 == 0) weighted[paths[i]] = 2 * i + 1;
  }
  for (const std::string extra : {"a.c", "d05/zz.c", "zz/z.c"}) {
    extras[extra] = CardExtras{.hotspot = true, .risk_score = 9.0f, .legend_tag = {}, .description_authored = true,
                               .line_count = 0, .content_hash = {}};
    fan_in[extra] = 999;
    weighted[extra] = 999;
  }
  testkit::for_each_case(layouts, [&](const Layout& layout) {
    MapDocument doc;
    for (std::size_t l = 0; l < layout.layers.size(); ++l) {
      LayerSection& layer = doc.layers.emplace_back();
      layer.number = static_cast<std::uint8_t>(l + 1);
      for (const std::size_t i : layout.layers[l]) layer.entries.emplace_back().path = paths[i];
    }
    const auto entries = build_file_index(doc, extras, fan_in, weighted);
    std::size_t e = 0;
    for (const auto& layer : doc.layers)
      for (const auto& card : layer.entries) {
        ASSERT_LT(e, entries.size());
        const FileEntry& entry = entries[e++];
        ASSERT_EQ(entry.path, card.path);
        const auto x = extras.find(card.path);
        const auto f = fan_in.find(card.path);
        const auto w = weighted.find(card.path);
        EXPECT_EQ(entry.hotspot, x != extras.end() && x->second.hotspot) << card.path;
        EXPECT_EQ(entry.description_authored, x != extras.end() && x->second.description_authored) << card.path;
        EXPECT_EQ(entry.risk_score, x == extras.end() ? 0.0f : x->second.risk_score) << card.path;
        EXPECT_EQ(entry.fan_in, f == fan_in.end() ? 0 : f->second) << card.path;
        EXPECT_EQ(entry.weighted_fan_in, w == weighted.end() ? 0 : w->second) << card.path;
      }
    EXPECT_EQ(e, entries.size());
  });
}

// A kept entry with any one of its bytes changed is not found (its size,
// its sum, its key, its plain fields, its packed symbols or text), while
// the entry after it still is whenever the change leaves its size and key
// alone (a damaged size or key ends the list of entries).
TEST(KeptAnalyses, AnEntryWithAnyByteChangedIsNotFound) {
  FileCard card;
  card.path = "src/first.c";
  card.description = "Keeps the first ring";
  card.exports = NameList{"ring_push", "ring_pop"};
  card.evidence_lines = {"int ring_push(struct ring *r, int v);"};
  FileCard second = card;
  second.path = "src/second.c";
  FileRecord record;
  record.slimmed = true;
  record.packed = PackedText("int ring_push(struct ring *r, int v) { return v; }\n");
  varn_ast::FunctionDef& fn = record.facts.functions.emplace_back();
  fn.name = "ring_push";
  fn.location.start_line = 1;
  fn.location.end_line = 1;
  record.kept_calls.names = "helperring_push";
  record.kept_calls.sites.push_back({0, 6, 6, 9, 0, 0, false, 1});
  PackedSymbols& symbols = record.packed_symbols.emplace();
  symbols.elements = PackedText("[{\"name\":\"ring_push\"}]");
  symbols.table = PackedText("ring_push");
  symbols.ids_size = 1;
  lorvex_test::TempDir dir;
  {
    auto writer = AnalysisCacheWriter::create(dir.path(), "fingerprint");
    ASSERT_TRUE(writer);
    writer->add(card.path, "first hash", 1, card, false, record);
    writer->add(second.path, "second hash", 1, second, false, record);
    ASSERT_TRUE(writer->commit());
  }
  const std::filesystem::path file = dir.path() / std::string(kAnalysisCacheName);
  const std::string sound = lorvex_test::slurp(file);
  // The first entry starts past the head (the mark, the format and the
  // fingerprint after its length) and spans its size, sum and payload.
  const std::size_t first = 8 + sizeof(std::uint32_t) + sizeof(std::uint64_t) + std::string_view("fingerprint").size();
  std::uint64_t payload = 0;
  ASSERT_GT(sound.size(), first + sizeof payload);
  std::memcpy(&payload, sound.data() + first, sizeof payload);
  const std::size_t end = first + 2 * sizeof(std::uint64_t) + payload;
  ASSERT_LT(end, sound.size());
  const std::size_t key_end = first + 2 * sizeof(std::uint64_t) + sizeof(std::uint64_t) + card.path.size() +
                              sizeof(std::uint64_t) + std::string_view("first hash").size();
  {
    lorvex_test::write(file, sound);
    auto cache = AnalysisCache::open(dir.path(), "fingerprint");
    const auto entry = cache->find(card.path, "first hash");
    ASSERT_TRUE(entry);
    ASSERT_TRUE(AnalysisCache::decode(*entry));
  }
  for (std::size_t at = first; at < end; ++at) {
    std::string bytes = sound;
    bytes[at] = static_cast<char>(bytes[at] ^ 0x10);
    lorvex_test::write(file, bytes);
    auto cache = AnalysisCache::open(dir.path(), "fingerprint");
    EXPECT_FALSE(cache->find(card.path, "first hash")) << "byte " << at - first << " of " << end - first;
    if (at >= key_end) {
      const auto next = cache->find(second.path, "second hash");
      ASSERT_TRUE(next) << "byte " << at - first;
      const auto kept = AnalysisCache::decode(*next);
      ASSERT_TRUE(kept) << "byte " << at - first;
      EXPECT_TRUE(kept->card == second);
    }
  }
}

// The seal beside the kept file names the version of it the last writer
// left whole: while the file is still that version its entries are taken
// without their sums checked (so a seal made for the file as it is now
// vouches even for a byte changed under it, which is what spares a run
// reading every byte of the entries it takes). A file written since (even
// with the same bytes, or with its size and times put back), cut short, or
// with its seal missing or damaged has each entry summed again, and loses
// a damaged one; a run that appends to the file or writes it anew seals
// the version it leaves.
TEST(KeptAnalyses, TheSealVouchesForTheVersionOfTheFileItNamesAlone) {
  const std::vector<std::string> paths{"src/first.c", "src/second.c"};
  FileRecord record;
  record.slimmed = true;
  record.packed = PackedText("int ring_push(struct ring *r, int v) { return v; }\n");
  lorvex_test::TempDir dir;
  const std::filesystem::path file = dir.path() / std::string(kAnalysisCacheName);
  const std::filesystem::path seal = dir.path() / std::string(kAnalysisSealName);
  auto write_kept = [&] {
    std::filesystem::remove(file);
    std::filesystem::remove(seal);
    auto writer = AnalysisCacheWriter::create(dir.path(), "fingerprint");
    ASSERT_TRUE(writer);
    for (const std::string& path : paths) {
      FileCard card;
      card.path = path;
      writer->add(path, "hash of " + path, 1, card, false, record);
    }
    ASSERT_TRUE(writer->commit());
  };
  auto stamp_now = [&] {
    struct stat st {};
    EXPECT_EQ(::stat(file.c_str(), &st), 0);
    return core::file_stamp_of(st);
  };
  // The first entry with a byte of its packed text changed (the text lies
  // past every field a find or a decode reads), written in place.
  auto damage_first = [&](bool times_put_back) {
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    std::string bytes = lorvex_test::slurp(file);
    const auto at = bytes.find("ring_push(struct");
    ASSERT_NE(at, std::string::npos);
    bytes[at] = static_cast<char>(bytes[at] ^ 0x10);
    lorvex_test::write(file, bytes);
    if (!times_put_back) return;
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    ASSERT_EQ(stamp_now().size, static_cast<std::int64_t>(st.st_size));
    ASSERT_EQ(stamp_now().mtime_ns, core::file_stamp_of(st).mtime_ns);
  };
  // The next run's writer on the kept file: one that takes every entry
  // appends to it, one that analyses every file again writes it anew.
  auto next_run = [&](bool write_anew) {
    const auto inode = stamp_now().ino;
    auto before = AnalysisCache::open(dir.path(), "fingerprint");
    auto writer = AnalysisCacheWriter::create(dir.path(), "fingerprint", before.get());
    ASSERT_TRUE(writer);
    for (const std::string& path : paths) {
      if (!write_anew) {
        const auto entry = before->find(path, "hash of " + path);
        ASSERT_TRUE(entry) << path;
        writer->add_entry(*entry);
        continue;
      }
      FileCard card;
      card.path = path;
      writer->add(path, "hash of " + path, 1, card, false, record);
    }
    ASSERT_TRUE(writer->commit());
    EXPECT_EQ(stamp_now().ino != inode, write_anew);
  };
  struct Case {
    std::string name;
    std::function<void()> change;
    bool sealed = false;
    std::set<std::string> lost;
  };
  const std::vector<Case> cases{
      {"as the writer left it", [] {}, true, {}},
      {"the same bytes written back", [&] { lorvex_test::write(file, lorvex_test::slurp(file)); }, false, {}},
      {"a byte of a packed text changed", [&] { damage_first(false); }, false, {paths[0]}},
      {"a byte of a packed text changed, the size and times put back", [&] { damage_first(true); }, false,
       {paths[0]}},
      {"a byte changed and the seal made for the file as it is then",
       [&] {
         damage_first(false);
         lorvex_test::write(seal, analysis_seal(stamp_now()));
       },
       true,
       {}},
      {"the seal removed", [&] { std::filesystem::remove(seal); }, false, {}},
      {"the seal damaged",
       [&] {
         std::string bytes = lorvex_test::slurp(seal);
         bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x10);
         lorvex_test::write(seal, bytes);
       },
       false,
       {}},
      {"the table cut off", [&] { std::filesystem::resize_file(file, std::filesystem::file_size(file) - 3); }, false,
       {}},
      {"the next run appends to the file", [&] { next_run(false); }, true, {}},
      {"the next run writes the file anew", [&] { next_run(true); }, true, {}},
  };
  testkit::for_each_case(cases, [&](const Case& c) {
    ASSERT_NO_FATAL_FAILURE(write_kept());
    ASSERT_TRUE(AnalysisCache::open(dir.path(), "fingerprint")->sealed());
    ASSERT_NO_FATAL_FAILURE(c.change());
    auto cache = AnalysisCache::open(dir.path(), "fingerprint");
    EXPECT_EQ(cache->sealed(), c.sealed);
    for (const std::string& path : paths) {
      const auto entry = cache->find(path, "hash of " + path);
      EXPECT_EQ(entry.has_value(), !c.lost.contains(path)) << path;
      if (!entry) continue;
      const auto kept = AnalysisCache::decode(*entry);
      ASSERT_TRUE(kept) << path;
      EXPECT_EQ(kept->card.path, path);
    }
  });
}

// Found in a sealed kept file, an entry's larger packed texts are left
// unread. A writer that cannot add to that file (another file was put at
// its path since it was opened) copies such an entry whole into the new
// one, its texts read from the file it was found in: each decodes there to
// the texts it was kept with, and so does an entry whose texts were all read.
TEST(KeptAnalyses, AnEntryFoundWithItsTextsUnreadIsCopiedWholeIntoANewFile) {
  auto words = [](std::size_t bytes, std::uint32_t seed) {
    std::string text;
    for (std::uint32_t x = seed; text.size() < bytes;) {
      x = x * 1664525u + 1013904223u;
      text += "word_" + std::to_string(x >> 12) + (x % 5 == 0 ? "\n" : " ");
    }
    text.resize(bytes);
    return text;
  };
  struct Kept {
    std::string path, text, elements;
  };
  const std::vector<Kept> kept{{"src/large.c", words(300 << 10, 1), words(90 << 10, 2)},
                               {"src/small.c", "int small(void);\n", "[]"}};
  lorvex_test::TempDir dir;
  const std::filesystem::path file = dir.path() / std::string(kAnalysisCacheName);
  {
    auto writer = AnalysisCacheWriter::create(dir.path(), "fingerprint");
    ASSERT_TRUE(writer);
    for (const Kept& k : kept) {
      FileRecord record;
      record.slimmed = true;
      record.packed = PackedText(k.text);
      PackedSymbols& symbols = record.packed_symbols.emplace();
      symbols.elements = PackedText(k.elements);
      symbols.table = PackedText("names of " + k.path);
      FileCard card;
      card.path = k.path;
      writer->add(k.path, "hash", 1, card, false, record);
    }
    ASSERT_TRUE(writer->commit());
  }
  auto before = AnalysisCache::open(dir.path(), "fingerprint");
  ASSERT_TRUE(before->sealed());
  const std::filesystem::path moved = dir.path() / "moved";
  lorvex_test::write(moved, lorvex_test::slurp(file));
  std::filesystem::rename(moved, file);
  {
    auto writer = AnalysisCacheWriter::create(dir.path(), "fingerprint", before.get());
    ASSERT_TRUE(writer);
    for (const Kept& k : kept) {
      const auto entry = before->find(k.path, "hash");
      ASSERT_TRUE(entry) << k.path;
      writer->add_entry(*entry);
    }
    ASSERT_TRUE(writer->commit());
  }
  before.reset();
  const auto cache = AnalysisCache::open(dir.path(), "fingerprint");
  for (const bool sealed : {true, false}) {
    if (!sealed) std::filesystem::remove(dir.path() / std::string(kAnalysisSealName));
    const auto reopened = sealed ? nullptr : AnalysisCache::open(dir.path(), "fingerprint");
    const AnalysisCache& now = sealed ? *cache : *reopened;
    EXPECT_EQ(now.sealed(), sealed);
    for (const Kept& k : kept) {
      SCOPED_TRACE(k.path + (sealed ? " (sealed)" : ""));
      const auto entry = now.find(k.path, "hash");
      ASSERT_TRUE(entry);
      const auto analysis = AnalysisCache::decode(*entry);
      ASSERT_TRUE(analysis);
      EXPECT_TRUE(analysis->record.packed.unpack() == k.text);
      ASSERT_TRUE(analysis->record.packed_symbols);
      EXPECT_TRUE(analysis->record.packed_symbols->elements.unpack() == k.elements);
      EXPECT_EQ(analysis->record.packed_symbols->table.unpack(), "names of " + k.path);
    }
  }
}

// Entries taken from the kept file on many threads at once (as the workers
// of a run after a small edit take them), beside one analysed again, are
// each listed in the next table under their own key: the next open finds
// every one, and each decodes to its own card.
TEST(KeptAnalyses, EntriesTakenOnManyThreadsAreEachListedUnderTheirOwnKey) {
  constexpr std::size_t kEntries = 300;
  auto path_of = [](std::size_t i) { return "src/file_" + std::to_string(i) + std::string(i % 7, 'x') + ".c"; };
  FileRecord record;
  record.slimmed = true;
  record.packed = PackedText("int f(void);\n");
  auto card_of = [](const std::string& path) {
    FileCard card;
    card.path = path;
    card.description = "The card of " + path;
    return card;
  };
  lorvex_test::TempDir dir;
  {
    auto writer = AnalysisCacheWriter::create(dir.path(), "fingerprint");
    ASSERT_TRUE(writer);
    for (std::size_t i = 0; i < kEntries; ++i) writer->add(path_of(i), "hash", 1, card_of(path_of(i)), false, record);
    ASSERT_TRUE(writer->commit());
  }
  {
    auto before = AnalysisCache::open(dir.path(), "fingerprint");
    auto writer = AnalysisCacheWriter::create(dir.path(), "fingerprint", before.get());
    ASSERT_TRUE(writer);
    std::vector<std::thread> threads;
    std::atomic<std::size_t> missing{0};
    for (std::size_t t = 0; t < 12; ++t)
      threads.emplace_back([&, t] {
        for (std::size_t i = t + 1; i < kEntries; i += 12) {
          const auto entry = before->find(path_of(i), "hash");
          if (!entry) ++missing;
          else writer->add_entry(*entry);
        }
      });
    for (auto& thread : threads) thread.join();
    ASSERT_EQ(missing.load(), 0u);
    writer->add(path_of(0), "hash again", 1, card_of(path_of(0)), false, record);
    ASSERT_TRUE(writer->commit());
  }
  auto cache = AnalysisCache::open(dir.path(), "fingerprint");
  ASSERT_EQ(cache->size(), kEntries);
  for (std::size_t i = 0; i < kEntries; ++i) {
    const auto entry = cache->find(path_of(i), i == 0 ? "hash again" : "hash");
    ASSERT_TRUE(entry) << path_of(i);
    const auto kept = AnalysisCache::decode(*entry);
    ASSERT_TRUE(kept) << path_of(i);
    EXPECT_TRUE(kept->card == card_of(path_of(i))) << path_of(i);
  }
}

// The table of entries that ends the kept file, in every state a run cut
// short, a damaged disk or a wrong writer could leave it: each entry is
// found as its own or not at all. With the table damaged or cut short
// anywhere (its sum or trailer no longer sound), every entry is still
// found by the walk over their heads; a table that is sound but disagrees
// with the entries it lists (two places swapped, a size, a hash or a path
// that is not the entry's) loses just the entries it misplaces.
TEST(KeptAnalyses, EveryStateOfTheTableFindsEachEntryAsItsOwnOrNotAtAll) {
  const std::vector<std::string> paths{"src/first.c", "src/second.c", "src/third.c"};
  FileRecord record;
  record.slimmed = true;
  record.packed = PackedText("int ring_push(struct ring *r, int v) { return v; }\n");
  lorvex_test::TempDir dir;
  {
    auto writer = AnalysisCacheWriter::create(dir.path(), "fingerprint");
    ASSERT_TRUE(writer);
    for (const std::string& path : paths) {
      FileCard card;
      card.path = path;
      card.description = "The card of " + path;
      writer->add(path, "hash of " + path, 1, card, false, record);
    }
    ASSERT_TRUE(writer->commit());
  }
  const std::filesystem::path file = dir.path() / std::string(kAnalysisCacheName);
  const std::string sound = lorvex_test::slurp(file);
  const auto table = lorvex_test::read_kept_table(sound);
  ASSERT_TRUE(table);
  ASSERT_EQ(table->places.size(), paths.size());
  ASSERT_TRUE(lorvex_test::with_kept_table(sound, *table) == sound);
  const std::uint64_t table_at = table->at;
  // Each entry found decodes to its own card; `lost` are those not found.
  auto check = [&](const std::string& bytes, const std::set<std::string>& lost, const std::string& what) {
    lorvex_test::write(file, bytes);
    auto cache = AnalysisCache::open(dir.path(), "fingerprint");
    for (const std::string& path : paths) {
      const auto entry = cache->find(path, "hash of " + path);
      EXPECT_EQ(entry.has_value(), !lost.contains(path)) << what << ": " << path;
      if (!entry) continue;
      const auto kept = AnalysisCache::decode(*entry);
      ASSERT_TRUE(kept) << what << ": " << path;
      EXPECT_EQ(kept->card.path, path) << what;
      EXPECT_EQ(kept->card.description, "The card of " + path) << what;
    }
  };
  check(sound, {}, "the table as written");
  for (std::size_t at = table_at; at < sound.size(); ++at) {
    std::string bytes = sound;
    bytes[at] = static_cast<char>(bytes[at] ^ 0x10);
    check(bytes, {}, "byte " + std::to_string(at - table_at) + " of the table flipped");
    check(sound.substr(0, at), {}, "cut short after " + std::to_string(at - table_at) + " bytes of the table");
  }
  struct Case {
    std::string name;
    std::function<void(std::vector<lorvex_test::KeptPlace>&)> change;
    std::set<std::string> lost;
  };
  const std::vector<Case> cases{
      {"two entries' places swapped", [](auto& t) { std::swap(t[0].at, t[1].at); }, {paths[0], paths[1]}},
      {"two entries' places and sizes swapped",
       [](auto& t) {
         std::swap(t[0].at, t[2].at);
         std::swap(t[0].size, t[2].size);
       },
       {paths[0], paths[2]}},
      {"an entry's size one short", [](auto& t) { --t[1].size; }, {paths[1]}},
      {"an entry's size one over", [](auto& t) { ++t[1].size; }, {paths[1]}},
      {"an entry's place one further", [](auto& t) { ++t[1].at; }, {paths[1]}},
      {"an entry under the hash of another text", [](auto& t) { t[0].hash = "hash of src/third.c"; }, {paths[0]}},
      {"an entry under another path's key",
       [](auto& t) {
         t[2].path = t[0].path;
         t[2].hash = t[0].hash;
       },
       {paths[0], paths[2]}},
      {"an entry left out", [](auto& t) { t.erase(t.begin() + 1); }, {paths[1]}},
      // A place no entry can have: the table is not taken, and the walk
      // finds every entry.
      {"an entry said to lie in the table", [&](auto& t) { t[0].at = table_at; }, {}},
  };
  testkit::for_each_case(cases, [&](const Case& c) {
    lorvex_test::KeptTable changed = *table;
    c.change(changed.places);
    check(lorvex_test::with_kept_table(sound, changed), c.lost, c.name);
  });
}

// Every card lands in its layer, in path order, the layers in their order,
// on a tree of more cards than the layers are filled with at a time: three
// layers interleaved in path order, and files that give no card (one line
// too long) among them, so that each later card's place moves.
TEST(FileEntries, EveryCardLandsInItsLayerInPathOrder) {
  lorvex_test::TempDir dir;
  const std::filesystem::path root = dir.path() / "tree";
  std::vector<std::string> written;
  std::map<std::string, std::string> name_of;
  for (int i = 0; i < 900; ++i) {
    char folder[16];
    std::snprintf(folder, sizeof folder, "m%04d", i);
    const std::string base = folder;
    for (const std::string& rel : {base + "/lib.c", base + "/net/io.c", base + "/tests/check.c"}) {
      written.push_back(rel);
      const std::string& name = name_of[rel] = "fn_" + std::to_string(written.size());
      lorvex_test::write(root / rel, "int " + name + "(void) { return 1; }\n");
    }
  }
  const std::set<std::string> skipped{"m0001/net/io.c", "m0400/lib.c", "m0899/tests/check.c"};
  for (const std::string& rel : skipped)
    lorvex_test::write(root / rel, "int long_line = 1; /* " + std::string(kMaxSourceLineBytes, 'x') + " */\n");
  Config config = load_config(root);
  config.project_name = "layers";
  config.purpose = "layer order";
  const auto files = build_file_entries(root, config, 4);
  std::map<std::uint8_t, std::vector<std::string>> expected;
  std::sort(written.begin(), written.end());
  for (const std::string& rel : written)
    if (!skipped.contains(rel)) expected[layer_for_path(rel)].push_back(rel);
  ASSERT_EQ(expected.size(), 3u);
  ASSERT_EQ(files.document.layers.size(), expected.size());
  auto want = expected.begin();
  for (const LayerSection& layer : files.document.layers) {
    SCOPED_TRACE(layer.name);
    EXPECT_EQ(layer.number, want->first);
    EXPECT_EQ(layer.name, layer_name(want->first));
    std::vector<std::string> paths;
    for (const FileCard& card : layer.entries) {
      paths.push_back(card.path);
      // The card is its own file's: the one name that file exports.
      ASSERT_TRUE(card.exports);
      ASSERT_EQ(card.exports->size(), 1u) << card.path;
      EXPECT_EQ(card.exports->front(), name_of.at(card.path));
    }
    EXPECT_EQ(paths, want->second);
    ++want;
  }
  EXPECT_EQ(files.extras.size(), written.size() - skipped.size());
  EXPECT_EQ(files.facts.size(), written.size() - skipped.size());
  // Each record and each card's extras sit under their own file's path:
  // the record holds that file's text, the extras its hash.
  for (const auto& [path, record] : files.facts) {
    std::string scratch;
    EXPECT_EQ(text_of(record, scratch), "int " + name_of.at(path) + "(void) { return 1; }\n") << path;
  }
  for (const auto& [path, extras] : files.extras) {
    EXPECT_FALSE(skipped.contains(path)) << path;
    ASSERT_TRUE(extras.content_hash) << path;
    EXPECT_EQ(*extras.content_hash, content_hash_of("int " + name_of.at(path) + "(void) { return 1; }\n")) << path;
  }
}

// Entries decoded one after another on one thread each read back as their
// own, whatever the size of those before them: a large card (past what a
// thread holds on to between entries), small ones, one with no exports, in
// an order where each size follows each other.
TEST(KeptAnalyses, EntriesDecodedInTurnEachReadBackTheirOwn) {
  auto card_with_exports = [](std::string path, std::size_t count) {
    FileCard card;
    card.path = std::move(path);
    card.description = "exports " + std::to_string(count) + " names";
    NameList& names = card.exports.emplace();
    for (std::size_t i = 0; i < count; ++i) names.push_back("exported_name_" + std::to_string(i * 7919 % 100003));
    card.evidence_lines = {card.description};
    return card;
  };
  const std::vector<FileCard> cards{card_with_exports("src/large.h", 200000), card_with_exports("src/small.c", 3),
                                    card_with_exports("src/none.c", 0), card_with_exports("src/middle.c", 5000)};
  FileRecord record;
  record.slimmed = true;
  record.packed = PackedText("int f(void);\n");
  lorvex_test::TempDir dir;
  {
    auto writer = AnalysisCacheWriter::create(dir.path(), "fingerprint");
    ASSERT_TRUE(writer);
    for (const FileCard& card : cards) writer->add(card.path, "hash", 1, card, false, record);
    ASSERT_TRUE(writer->commit());
  }
  auto cache = AnalysisCache::open(dir.path(), "fingerprint");
  ASSERT_EQ(cache->size(), cards.size());
  for (const std::size_t i : {0, 1, 0, 2, 3, 1, 3, 0, 2}) {
    SCOPED_TRACE(cards[i].path);
    const auto entry = cache->find(cards[i].path, "hash");
    ASSERT_TRUE(entry);
    const auto kept = AnalysisCache::decode(*entry);
    ASSERT_TRUE(kept);
    EXPECT_TRUE(kept->card == cards[i]);
    EXPECT_EQ(kept->record.packed.unpack(), "int f(void);\n");
  }
}

// The packed texts of a kept analysis stay in the kept file until they are
// read: whatever the next run's writer does with that file (appends to it,
// writes it anew without the entries no longer taken, or replaces it with
// one of another fingerprint), each text, and a copy of it that outlives
// the kept analyses it was read from, unpacks whole and piece by piece to
// the text kept, with the digest it was kept with. The texts span several
// frames, each piece read from its own place in the file.
TEST(KeptAnalyses, PackedTextsReadFromTheKeptFileOutliveItsNextWrite) {
  // Text no frame packs to nothing: words from a small generator.
  auto text_of = [](std::size_t bytes, std::uint32_t seed) {
    std::string text;
    std::uint32_t x = seed;
    while (text.size() < bytes) {
      x = x * 1664525u + 1013904223u;
      text += "word_" + std::to_string(x >> 12) + (x % 7 == 0 ? "\n" : " ");
    }
    text.resize(bytes);
    return text;
  };
  const std::vector<std::string> paths{"src/a.c", "src/b.c", "src/c.c", "src/d.c"};
  auto record_of = [&](std::size_t i) {
    FileRecord record;
    record.slimmed = true;
    record.packed = PackedText(text_of(9 << 20 >> (2 * i), static_cast<std::uint32_t>(i)));
    PackedSymbols& symbols = record.packed_symbols.emplace();
    symbols.elements = PackedText(text_of((4 << 20) + 1000 + i, static_cast<std::uint32_t>(i + 10)));
    symbols.table = PackedText("names and ids of " + paths[i]);
    return record;
  };
  auto card_of = [](const std::string& path) {
    FileCard card;
    card.path = path;
    return card;
  };
  // What the next run adds of a file it analysed.
  FileRecord added;
  added.slimmed = true;
  added.packed = PackedText("int e(void);\n");
  added.packed_symbols.emplace().elements = PackedText("[]");
  struct Case {
    std::string name;
    std::function<void(const std::filesystem::path&, const AnalysisCache&)> next_run;
  };
  const std::vector<Case> cases{
      {"the next run appends to the kept file",
       [&](const std::filesystem::path& dir, const AnalysisCache& before) {
         auto writer = AnalysisCacheWriter::create(dir, "fingerprint", &before);
         ASSERT_TRUE(writer);
         for (const auto& path : paths) writer->add_entry(*before.find(path, "hash"));
         writer->add("src/e.c", "hash", 1, card_of("src/e.c"), false, added);
         ASSERT_TRUE(writer->commit());
       }},
      {"the next run writes the kept file anew without the entries it left",
       [&](const std::filesystem::path& dir, const AnalysisCache& before) {
         auto writer = AnalysisCacheWriter::create(dir, "fingerprint", &before);
         ASSERT_TRUE(writer);
         writer->add_entry(*before.find(paths[3], "hash"));
         ASSERT_TRUE(writer->commit());
       }},
      {"the next run replaces it with one of another fingerprint",
       [&](const std::filesystem::path& dir, const AnalysisCache&) {
         auto writer = AnalysisCacheWriter::create(dir, "another fingerprint");
         ASSERT_TRUE(writer);
         writer->add("src/e.c", "hash", 1, card_of("src/e.c"), false, added);
         ASSERT_TRUE(writer->commit());
       }}};
  testkit::for_each_case(cases, [&](const Case& c) {
    lorvex_test::TempDir dir;
    std::vector<FileRecord> kept_as;
    {
      auto writer = AnalysisCacheWriter::create(dir.path(), "fingerprint");
      ASSERT_TRUE(writer);
      for (std::size_t i = 0; i < paths.size(); ++i) {
        kept_as.push_back(record_of(i));
        writer->add(paths[i], "hash", 1, card_of(paths[i]), false, kept_as.back());
      }
      ASSERT_TRUE(writer->commit());
    }
    std::vector<FileRecord> read;
    {
      auto cache = AnalysisCache::open(dir.path(), "fingerprint");
      ASSERT_EQ(cache->size(), paths.size());
      for (const auto& path : paths) {
        const auto entry = cache->find(path, "hash");
        ASSERT_TRUE(entry);
        auto kept = AnalysisCache::decode(*entry);
        ASSERT_TRUE(kept);
        read.push_back(std::move(kept->record));
      }
      c.next_run(dir.path(), *cache);
    }
    for (std::size_t i = 0; i < paths.size(); ++i) {
      SCOPED_TRACE(paths[i]);
      const FileRecord copy = read[i];
      read[i] = FileRecord();
      ASSERT_TRUE(copy.packed_symbols);
      for (const auto& [got, want] : {std::pair{&copy.packed, &kept_as[i].packed},
                                      std::pair{&copy.packed_symbols->elements, &kept_as[i].packed_symbols->elements},
                                      std::pair{&copy.packed_symbols->table, &kept_as[i].packed_symbols->table}}) {
        // Compared whole, not printed: the texts run to megabytes.
        const std::string whole = want->unpack();
        EXPECT_TRUE(got->unpack() == whole);
        std::string into(got->size(), '\0');
        EXPECT_TRUE(got->unpack_to(into.data()));
        EXPECT_TRUE(into == whole);
        EXPECT_EQ(got->digest(), want->digest());
        ASSERT_EQ(got->piece_count(), want->piece_count());
        std::string pieces;
        for (std::size_t piece = 0; piece < got->piece_count(); ++piece) pieces += got->unpack_piece(piece);
        EXPECT_TRUE(pieces == whole);
      }
      EXPECT_EQ(copy.packed_symbols->elements.piece_count(), 2u);
    }
  });
}

}  // namespace
