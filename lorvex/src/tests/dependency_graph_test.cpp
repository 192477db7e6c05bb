// The dependency graph of real trees written to a temporary folder, checked
// against a plain recomputation from the same cards and facts: one ordered
// map of first exporters, one pass over every node, one set of the edges
// already kept.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <random>
#include <set>
#include <thread>
#include <tuple>

#include "deps/node_graph.hpp"
#include "lorvex_index/classify.hpp"
#include "lorvex_index/config.hpp"
#include "pipeline/pipeline.hpp"

namespace {

using namespace lorvex;
using namespace lorvex::pipeline;
namespace fs = std::filesystem;

class TempTree {
 public:
  TempTree() {
    root_ = fs::temp_directory_path() /
            ("lorvex-graph-" + std::to_string(::getpid()) + "-" + std::to_string(std::random_device{}()));
    fs::create_directories(root_);
  }
  ~TempTree() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;
  void write(const std::string& rel, const std::string& text) const {
    fs::create_directories((root_ / rel).parent_path());
    std::ofstream(root_ / rel, std::ios::binary) << text;
  }
  [[nodiscard]] const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

using Files = std::vector<std::pair<std::string, std::string>>;

// Headers that each declare `per_header` functions out of a pool of
// `distinct` names (so most names are declared by several headers), and
// sources that include a few headers (one of them twice) and call names
// declared in other headers.
Files c_tree(int headers, int per_header, int distinct, int sources) {
  Files out;
  for (int h = 0; h < headers; ++h) {
    std::string text = "#pragma once\n";
    for (int j = 0; j < per_header; ++j)
      text += "int fn" + std::to_string((h * 13 + j * 7) % distinct) + "(int x);\n";
    out.emplace_back("include/h" + std::to_string(h) + ".h", text);
  }
  for (int s = 0; s < sources; ++s) {
    const int a = (s * 5) % headers, b = (s * 11 + 3) % headers;
    std::string text = "#include \"../include/h" + std::to_string(a) + ".h\"\n#include \"../include/h" +
                       std::to_string(b) + ".h\"\n#include \"../include/h" + std::to_string(a) + ".h\"\n";
    text += "int run" + std::to_string(s) + "(int x) {\n  int t = 0;\n";
    for (int k = 0; k < 40; ++k) text += "  t += fn" + std::to_string((s * 17 + k * 29) % distinct) + "(x);\n";
    text += "  return t + fn" + std::to_string((s * 17) % distinct) + "(t);\n}\n";
    out.emplace_back("src/s" + std::to_string(s) + ".c", text);
  }
  return out;
}

struct Case {
  std::string name;
  Files files;
  std::size_t min_exports;  // the exported names the tree must reach
};

std::vector<Case> cases() {
  return {
      {"script files importing one file twice and calling names two files export",
       {{"src/a.ts", "import { one } from './b';\nimport { one as again } from './b';\nimport { two } from './c';\n"
                     "export function run() { return one() + two() + again() + shared(); }\n"},
        {"src/b.ts", "import { two } from './c';\nexport function one() { return two(); }\n"
                     "export function shared() { return 1; }\n"},
        {"src/c.ts", "import { one } from './b';\nexport function two() { return 2; }\n"
                     "export function shared() { return one(); }\n"},
        {"src/d.ts", "import { run } from './a';\nexport function main() { return run() + shared() + two(); }\n"}},
       3},
      {"a few headers declaring the same names", c_tree(6, 5, 12, 4), 20},
      {"headers declaring more names than one serial table is built for", c_tree(330, 30, 4000, 60), 9000},
  };
}

using EdgeKey = std::tuple<std::string, std::string, GraphEdgeKind>;

// The call edges as one plain pass would find them: the first card (in card
// order, among the graph's nodes of one language family) to export a name
// owns it; each node's calls in order give one edge per owner of its own
// family other than the node itself.
std::vector<EdgeKey> plain_call_edges(const MapDocument& doc, const FactsTable& facts, const DependencyGraph& graph) {
  std::set<std::string> nodes;
  for (const auto& n : graph.nodes) nodes.insert(n.path);
  std::map<std::pair<LanguageFamily, std::string>, std::string> owner;
  for (const auto& layer : doc.layers)
    for (const auto& card : layer.entries)
      if (card.exports && nodes.contains(card.path))
        for (const auto& name : *card.exports) owner.emplace(std::pair{language_family(card.path), name}, card.path);
  std::vector<EdgeKey> out;
  for (const auto& n : graph.nodes) {
    auto it = facts.find(n.path);
    if (it == facts.end()) continue;
    std::set<std::string> seen;
    for (const CallRef& site : calls_of(it->second)) {
      auto o = owner.find({language_family(n.path), std::string(site.callee)});
      if (o != owner.end() && o->second != n.path && seen.insert(o->second).second)
        out.emplace_back(n.path, o->second, GraphEdgeKind::Call);
    }
  }
  return out;
}

// The import edges as one plain pass would find them: each node's includes
// or imports in order, to other nodes, each target once.
std::vector<EdgeKey> plain_import_edges(const DependencyGraph& graph, const FactsTable& facts) {
  KnownFiles known;
  for (const auto& n : graph.nodes) known.insert(n.path);
  std::vector<EdgeKey> out;
  for (const auto& n : graph.nodes) {
    std::string scratch;
    const std::string_view text = text_of(facts.at(n.path), scratch);
    const auto raw = n.path.ends_with(".ts") ? script_imports(text, n.path, known) : c_include_imports(text, n.path, known);
    std::set<std::string> seen;
    for (const auto& r : raw)
      if (r.target != n.path && known.contains(r.target) && seen.insert(r.target).second)
        out.emplace_back(n.path, r.target, GraphEdgeKind::Import);
  }
  return out;
}

TEST(DependencyGraph, EdgesMatchAPlainPassOverTheSameCards) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    for (const auto& [rel, text] : c.files) tree.write(rel, text);
    Config config = load_config(tree.root());
    config.project_name = "graph";
    config.purpose = "Graph test tree";
    auto files = build_file_entries(tree.root(), config, std::max(2u, std::thread::hardware_concurrency()));
    std::size_t exports = 0;
    for (const auto& layer : files.document.layers)
      for (const auto& card : layer.entries) exports += card.exports ? card.exports->size() : 0;
    ASSERT_GE(exports, c.min_exports);

    const DependencyGraph graph = build_dependency_graph(tree.root(), files.document, &files.facts);
    ASSERT_EQ(graph.nodes.size(), c.files.size());
    std::vector<EdgeKey> imports, calls;
    for (const auto& e : graph.edges) {
      EXPECT_FALSE(e.intra_package);
      (e.kind == GraphEdgeKind::Import ? imports : calls).emplace_back(e.from, e.to, e.kind);
    }
    // Every import edge comes before every call edge.
    for (std::size_t i = 0; i < imports.size(); ++i) EXPECT_EQ(graph.edges[i].kind, GraphEdgeKind::Import) << i;
    EXPECT_EQ(imports, plain_import_edges(graph, files.facts));
    const auto want_calls = plain_call_edges(files.document, files.facts, graph);
    EXPECT_FALSE(want_calls.empty());
    EXPECT_EQ(calls, want_calls);
  }
}

// Fan-in, weighted fan-in and topology as plain ordered maps of paths would
// count them: an edge counts unless it stays inside a package or ends at a
// precompiled header; a target's importers are its distinct sources.
struct PlainCounts {
  FanIn fan, weighted;
  std::map<std::string, std::set<std::string>> importers;
};
PlainCounts plain_counts(const DependencyGraph& g) {
  PlainCounts out;
  for (const auto& e : g.edges) {
    if (e.intra_package || is_precompiled_header(e.to)) continue;
    out.fan[e.to] += 1;
    out.weighted[e.to] += e.kind == GraphEdgeKind::Call ? 2 : 1;
    out.importers[e.to].insert(e.from);
  }
  return out;
}

TEST(FanInAndTopology, MatchPlainCountsOverEdgeLists) {
  using K = GraphEdgeKind;
  struct Graph {
    std::string name;
    std::vector<GraphEdge> edges;
    std::map<std::string, TopologyTag> topology;
  };
  std::vector<Graph> graphs{
      {"no edges", {}, {}},
      {"one source's edges interleaved with another's, repeated and inside a package",
       {{"a/x.ts", "lib/types.ts", K::Import, false},
        {"a/x.ts", "lib/types.ts", K::Call, false},
        {"b/y.ts", "lib/types.ts", K::Import, false},
        {"a/x.ts", "lib/types.ts", K::Import, false},
        {"c/z.ts", "lib/types.ts", K::Call, true},
        {"c/z.ts", "lib/u.ts", K::Call, false},
        {"a/x.ts", "lib/pch.h", K::Import, false},
        {"b/y.ts", "lib/stdafx.h", K::Call, false}},
       {}},
      {"three importers from one group make a domain contract; many groups a global utility",
       {{"src/api/a.rs", "src/api/errors.rs", K::Import, false},
        {"src/api/b.rs", "src/api/errors.rs", K::Call, false},
        {"src/api/c.rs", "src/api/errors.rs", K::Import, false},
        {"src/api/c.rs", "src/api/errors.rs", K::Call, false},
        {"w/a.rs", "util.rs", K::Import, false},
        {"x/a.rs", "util.rs", K::Import, false},
        {"y/a.rs", "util.rs", K::Call, false},
        {"z/a.rs", "util.rs", K::Import, false},
        {"y/a.rs", "util.rs", K::Import, false},
        {"p/q/r/s.rs", "src/State/store.rs", K::Import, false},
        {"p/q/t.rs", "src/State/store.rs", K::Import, false},
        {"p/q/r/u.rs", "src/State/store.rs", K::Import, false},
        {"p/v.rs", "src/State/store.rs", K::Import, true}},
       {{"src/api/errors.rs", TopologyTag::DomainContract},
        {"util.rs", TopologyTag::GlobalUtil},
        {"src/State/store.rs", TopologyTag::DomainContract}}},
  };
  // A wide graph: every source imports and calls targets spread over the tree.
  Graph wide{"many sources and targets", {}, {}};
  for (int f = 0; f < 200; ++f)
    for (int k = 0; k < 6; ++k)
      wide.edges.push_back({"d" + std::to_string(f % 7) + "/f" + std::to_string(f) + ".c",
                            "t/" + std::to_string((f * 31 + k * 17) % 50) + ".h", k % 2 ? K::Call : K::Import,
                            (f + k) % 11 == 0});
  graphs.push_back(wide);
  // Many targets, each judged on its own: importers from many groups make a
  // global utility, from one group a domain contract when the name says
  // so; two importers repeating their edges (even to such a name), or three
  // importers from three groups, make nothing.
  Graph judged{"many targets judged apart", {}, {}};
  for (int t = 0; t < 100; ++t) {
    const std::string n = std::to_string(t);
    auto add = [&](const std::string& from, const std::string& to) {
      judged.edges.push_back({from, to, t % 2 ? K::Call : K::Import, false});
    };
    switch (t % 5) {
      case 0:
        for (int j = 0; j < 4 + t % 3; ++j) add("g" + std::to_string(j) + "/a/s" + n + ".c", "lib/t" + n + ".h");
        judged.topology.emplace("lib/t" + n + ".h", TopologyTag::GlobalUtil);
        break;
      case 1:
        for (int j = 0; j < 4; ++j) add("one/a/s" + n + "_" + std::to_string(j) + ".c", "lib/types" + n + ".h");
        judged.topology.emplace("lib/types" + n + ".h", TopologyTag::DomainContract);
        break;
      case 2:
        for (int j = 0; j < 4; ++j) add("one/a/s" + n + "_" + std::to_string(j) + ".c", "lib/plain" + n + ".h");
        break;
      case 3:
        for (int j = 0; j < 6; ++j) add("one/a/s" + n + "_" + std::to_string(j % 2) + ".c", "lib/types_twice" + n + ".h");
        break;
      default:
        for (int j = 0; j < 3; ++j) add("g" + std::to_string(j) + "/a/s" + n + ".c", "lib/errors" + n + ".h");
    }
  }
  graphs.push_back(judged);
  // More edges than fit in a few runs of the numbering: sources whose edges
  // straddle the runs' ends, targets spread over the tree, some inside a
  // package, some to a precompiled header.
  Graph runs{"many runs of edges", {}, {}};
  for (int f = 0; f < 2400; ++f)
    for (int k = 0; k < 5; ++k)
      runs.edges.push_back({"r" + std::to_string(f % 13) + "/s" + std::to_string(f) + ".c",
                            k == 4 && f % 9 == 0 ? "inc/pch.h" : "inc/" + std::to_string((f * 7 + k * 29) % 700) + ".h",
                            k % 3 ? K::Import : K::Call, (f + k) % 17 == 0});
  graphs.push_back(runs);
  auto spread = [](const Graph& c) { return c.name == "many sources and targets" || c.name == "many runs of edges"; };
  for (const auto& c : graphs)
    for (const bool with_nodes : {false, true}) {
      SCOPED_TRACE(c.name + (with_nodes ? ", every other end a node, one node twice" : ""));
      DependencyGraph g;
      g.edges = c.edges;
      // The graph's nodes, when listed, need not be every edge end: every
      // other end in path order, a path on no edge, and the first node again.
      if (with_nodes) {
        std::set<std::string> ends{"outside/none.rs"};
        for (const auto& e : c.edges) ends.insert({e.from, e.to});
        bool take = true;
        for (const auto& path : ends) {
          if (take) g.nodes.push_back({path, 1});
          take = !take;
        }
        g.nodes.push_back(g.nodes.front());
      }
      const auto plain = plain_counts(g);
      EXPECT_EQ(count_fan_in(g), plain.fan);
      EXPECT_EQ(count_weighted_fan_in(g), plain.weighted);
      const auto topology = classify_topology(g);
      for (const auto& [target, from] : plain.importers)
        if (from.size() < 3) {
          EXPECT_FALSE(topology.contains(target)) << target;
        }
      if (!spread(c)) {
        EXPECT_EQ(topology, (std::map<std::string, TopologyTag, std::less<>>(c.topology.begin(), c.topology.end())));
      } else {
        EXPECT_FALSE(topology.empty());
      }
      // Annotating while counting gives the same cards, extras and counts as
      // annotating and counting apart: a card per edge end, one listed twice
      // with its own analysis, one outside the graph.
      MapDocument doc;
      doc.layers.push_back({1, "Core", {}});
      std::set<std::string> ends{"outside/none.rs"};
      for (const auto& e : c.edges) ends.insert({e.from, e.to});
      for (const auto& path : ends) doc.layers.back().entries.emplace_back().path = path;
      FileCard again = doc.layers.back().entries.front();
      again.analysis.emplace().error_handling.emplace().total_sites = 9;
      doc.layers.back().entries.push_back(again);
      MapDocument apart_doc = doc, together_doc = doc;
      CardExtrasTable apart, together;
      annotate_file_cards(apart_doc, apart, g);
      const FanInTables counted = annotate_and_count_fan_in(together_doc, together, g);
      EXPECT_EQ(counted.fan_in, count_fan_in(g));
      EXPECT_EQ(counted.weighted, count_weighted_fan_in(g));
      EXPECT_EQ(together_doc, apart_doc);
      ASSERT_EQ(together.size(), apart.size());
      for (const auto& [path, x] : apart) {
        EXPECT_EQ(together[path].hotspot, x.hotspot) << path;
        EXPECT_EQ(together[path].risk_score, x.risk_score) << path;
      }
      // Of the path listed twice, the later card's extras stand.
      const auto weighted = count_weighted_fan_in(g);
      const auto w = weighted.find(again.path);
      const float risk = static_cast<float>(w == weighted.end() ? 0 : w->second) + 3.0f;
      EXPECT_EQ(together[again.path].risk_score, risk) << again.path;
      EXPECT_EQ(together[again.path].hotspot, w != weighted.end() && w->second >= 4) << again.path;
      // Every other card's risk is its plain weighted fan-in, when it is a
      // source or a test.
      for (const auto& path : ends) {
        if (path == again.path) continue;
        const PathClass cls = classify_file_kind(path);
        const auto p = plain.weighted.find(path);
        const std::uint64_t plain_w = cls != PathClass::Source && cls != PathClass::Test ? 0
                                      : p == plain.weighted.end()                        ? 0
                                                                                         : p->second;
        EXPECT_EQ(together[path].risk_score, static_cast<float>(plain_w)) << path;
        EXPECT_EQ(together[path].hotspot, plain_w >= 4) << path;
      }
    }
}

// Call links as plain ordered maps would give them: a callee resolves to its
// definition in the calling file, else to the first definition of its name;
// a caller is the last definition of its name in its file; each list keeps
// an identifier once, in call order.
void plain_links(std::vector<SymbolEntry>& symbols, const FactsTable& facts, const MapDocument& doc) {
  std::map<std::string, std::size_t> first_of_name;
  std::map<std::pair<std::string, std::string>, std::pair<std::size_t, std::size_t>> in_file;
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    first_of_name.emplace(symbols[i].name, i);
    auto [it, added] = in_file.try_emplace({symbols[i].name, symbols[i].file}, i, i);
    if (!added) it->second.second = i;
  }
  std::vector<std::pair<std::size_t, std::size_t>> pairs;
  for (const auto& layer : doc.layers)
    for (const auto& card : layer.entries) {
      auto f = facts.find(card.path);
      if (f == facts.end()) continue;
      for (const CallRef& site : calls_of(f->second)) {
        const std::string callee_name(site.callee);
        auto caller = in_file.find({std::string(site.caller), card.path});
        auto first = first_of_name.find(callee_name);
        if (caller == in_file.end() || first == first_of_name.end()) continue;
        std::size_t callee = first->second;
        if (auto local = in_file.find({callee_name, card.path}); local != in_file.end()) callee = local->second.first;
        if (callee != caller->second.second) pairs.emplace_back(caller->second.second, callee);
      }
    }
  for (const auto& [a, b] : pairs) {
    auto add = [](std::vector<std::string>& list, const std::string& id) {
      if (std::find(list.begin(), list.end(), id) == list.end()) list.push_back(id);
    };
    add(symbols[a].callees, symbols[b].stable_id);
    add(symbols[b].callers, symbols[a].stable_id);
  }
}

// C files whose functions share names across files (a static helper in
// every file, public names defined in several), calling each other within
// and across files.
Files linked_c_tree(int files, int per_file) {
  Files out;
  for (int f = 0; f < files; ++f) {
    std::string text = "static int helper(int x) { return x + " + std::to_string(f) + "; }\n";
    for (int k = 0; k < per_file; ++k) {
      const int shared = (f * 7 + k * 3) % (per_file * 4);
      text += "int fn" + std::to_string(shared) + "(int x) {\n  return helper(x) + fn" +
              std::to_string((shared + 5) % (per_file * 4)) + "(x - 1) + helper(x) + top" + std::to_string(k % 9) +
              "(x);\n}\n";
    }
    if (f % 50 == 0)
      for (int t = 0; t < 9; ++t) text += "int top" + std::to_string(t) + "(int x) { return helper(x); }\n";
    out.emplace_back("src/m" + std::to_string((f * 37) % files) + ".c", text);
  }
  return out;
}

TEST(CallLinks, MatchPlainMapsOnSmallAndLargeTrees) {
  struct LinkCase {
    std::string name;
    Files files;
    std::size_t min_symbols;
    // Whether the list is handed over with the later half of each tenth
    // file's symbols moved to its end: those files' symbols come in two
    // runs, one of them after every other file's.
    bool split = false;
    // When set, the list's first symbols are dropped so that a file's
    // symbols start at this position, where the search for the files'
    // starts takes up a new stretch of the list.
    std::size_t file_starting_at = 0;
  };
  for (const auto& c : std::vector<LinkCase>{{"a few files", linked_c_tree(4, 6), 20},
                                             {"more symbols than one serial table is built for", linked_c_tree(420, 24), 9000},
                                             {"files whose symbols come in two runs", linked_c_tree(420, 24), 9000, true},
                                             {"a file whose symbols start where a stretch of the search starts",
                                              linked_c_tree(420, 24), 9000, false, 4096}}) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    for (const auto& [rel, text] : c.files) tree.write(rel, text);
    Config config = load_config(tree.root());
    config.project_name = "links";
    config.purpose = "Call link test tree";
    auto files = build_file_entries(tree.root(), config, std::max(2u, std::thread::hardware_concurrency()));
    auto linked = collect_symbol_index(files.facts, files.document);
    ASSERT_GE(linked.size(), c.min_symbols);
    if (c.split) {
      std::vector<SymbolEntry> kept, moved;
      std::size_t file = 0;
      for (std::size_t begin = 0; begin < linked.size(); ++file) {
        std::size_t end = begin;
        while (end < linked.size() && linked[end].file == linked[begin].file) ++end;
        const std::size_t half = file % 10 == 3 ? begin + (end - begin) / 2 : end;
        for (std::size_t i = begin; i < end; ++i) (i < half ? kept : moved).push_back(std::move(linked[i]));
        begin = end;
      }
      ASSERT_FALSE(moved.empty());
      for (auto& s : moved) kept.push_back(std::move(s));
      linked = std::move(kept);
    }
    if (c.file_starting_at > 0) {
      std::size_t start = c.file_starting_at;
      while (start < linked.size() && linked[start].file == linked[start - 1].file) ++start;
      ASSERT_LT(start, linked.size());
      linked.erase(linked.begin(), linked.begin() + static_cast<std::ptrdiff_t>(start - c.file_starting_at));
      ASSERT_NE(linked[c.file_starting_at].file, linked[c.file_starting_at - 1].file);
    }
    auto plain = linked;
    link_symbol_calls(linked, files.facts, files.document);
    plain_links(plain, files.facts, files.document);
    std::size_t links = 0;
    for (std::size_t i = 0; i < linked.size(); ++i) {
      EXPECT_EQ(linked[i].callees, plain[i].callees) << linked[i].file << " " << linked[i].stable_id;
      EXPECT_EQ(linked[i].callers, plain[i].callers) << linked[i].file << " " << linked[i].stable_id;
      links += linked[i].callees.size();
    }
    EXPECT_GT(links, linked.size() / 2);
  }
}

// The files of a tree of C files, as the call-link tests below analyse it.
FileEntriesResult c_file_entries(const TempTree& tree) {
  Config config = load_config(tree.root());
  config.project_name = "c";
  config.purpose = "C call links";
  return build_file_entries(tree.root(), config, 2);
}

// The ids of what `name` in `file` calls, in the linked symbols.
std::vector<std::string> callees_in(const std::vector<SymbolEntry>& symbols, const std::string& file,
                                    const std::string& name) {
  for (const auto& s : symbols)
    if (s.file == file && s.name == name) return s.callees;
  ADD_FAILURE() << "no symbol " << name << " in " << file;
  return {};
}

// C has no modules: a call reaches another file's definition through the
// headers the calling file includes, and a static definition never leaves
// its file (unless it sits in an included header).
TEST(CallLinks, CFilesReachOnlyWhatTheirIncludesDeclare) {
  TempTree tree;
  tree.write("tools/mkbb.c", "#include <stdio.h>\nint main(void) { open(); write(); return 0; }\n");
  tree.write("drivers/gpu/gpu.h", "static inline int helper(void) { return 2; }\n");
  tree.write("drivers/gpu/gpu.c",
             "#include \"gpu.h\"\nstatic int open(void) { return 0; }\nint write(void) { return helper(); }\n");
  tree.write("lib/api.h", "int api(int x);\n");
  tree.write("lib/api.c", "#include \"api.h\"\nint api(int x) { return x; }\n");
  tree.write("app/user.c", "#include \"../lib/api.h\"\nint use(void) { return api(1); }\n");
  tree.write("app/inline.c", "#include \"../drivers/gpu/gpu.h\"\nint g(void) { return helper() + write(); }\n");
  auto files = c_file_entries(tree);
  const DependencyGraph graph = build_dependency_graph(tree.root(), files.document, &files.facts);
  auto symbols = collect_symbol_index(files.facts, files.document);
  link_symbol_calls(symbols, files.facts, files.document, &graph);
  auto callees = [&](const std::string& file, const std::string& name) { return callees_in(symbols, file, name); };
  // The tool's `open` and `write` are the C library's, not the driver's.
  EXPECT_EQ(callees("tools/mkbb.c", "main"), std::vector<std::string>{});
  // Through a header both files include (api.h, gpu.h), and to the static
  // inline function of an included header.
  EXPECT_EQ(callees("app/user.c", "use"), std::vector<std::string>{"fn::api@lib/api.c:2"});
  EXPECT_EQ(callees("app/inline.c", "g"),
            (std::vector<std::string>{"fn::helper@drivers/gpu/gpu.h:1", "fn::write@drivers/gpu/gpu.c:3"}));
  EXPECT_EQ(callees("drivers/gpu/gpu.c", "write"), std::vector<std::string>{"fn::helper@drivers/gpu/gpu.h:1"});
}

// The headers a C file includes bound its calls however the graph lists
// its import edges: in runs of its own, behind thousands of other files'
// (whose names are numbered in more than one stretch and table), with call
// edges among them, or with one file's includes in two runs apart.
TEST(CallLinks, IncludesBoundTheCallsHoweverTheGraphListsTheirEdges) {
  TempTree tree;
  for (const auto& [rel, text] :
       Files{{"lib/a.h", "int fa(void);\n"},
             {"lib/a.c", "#include \"a.h\"\nint fa(void) { return 1; }\n"},
             {"lib/b.h", "int fb(void);\n"},
             {"lib/b.c", "#include \"b.h\"\nint fb(void) { return 2; }\n"},
             {"app/main.c", "#include \"../lib/a.h\"\n#include \"../lib/b.h\"\nint run(void) { return fa() + fb(); }\n"},
             {"app/other.c", "#include \"../lib/b.h\"\nint go(void) { return fa() + fb(); }\n"}})
    tree.write(rel, text);
  auto files = c_file_entries(tree);
  const DependencyGraph built = build_dependency_graph(tree.root(), files.document, &files.facts);
  auto is_import = [](const GraphEdge& e) { return e.kind == GraphEdgeKind::Import; };
  ASSERT_EQ(std::count_if(built.edges.begin(), built.edges.end(), is_import), 5);
  // Edges of files the tree does not hold: C files (whose imports bound
  // their calls) or Rust files (whose imports do not), each file's own.
  auto others = [](const char* ext, std::size_t count) {
    std::vector<GraphEdge> out;
    for (std::size_t i = 0; i < count; ++i)
      for (std::size_t k = 0; k < 3; ++k)
        out.push_back({"gen/f" + std::to_string(i) + ext, "gen/h" + std::to_string((i + k) % 500) + ".h"});
    return out;
  };
  auto in_front = [&](std::vector<GraphEdge> front) {
    DependencyGraph g = built;
    g.edges.insert(g.edges.begin(), front.begin(), front.end());
    return g;
  };
  // main.c's first include taken out of its run and put after every other
  // import edge.
  DependencyGraph apart = built;
  {
    const auto first = std::find_if(apart.edges.begin(), apart.edges.end(),
                                    [&](const GraphEdge& e) { return is_import(e) && e.from == "app/main.c"; });
    ASSERT_NE(first, apart.edges.end());
    const GraphEdge moved = *first;
    apart.edges.erase(first);
    const auto after = std::find_if_not(apart.edges.begin(), apart.edges.end(), is_import);
    apart.edges.insert(after, moved);
  }
  DependencyGraph with_calls = built;
  for (std::size_t at = with_calls.edges.size(); at-- > 0;)
    if (is_import(with_calls.edges[at]))
      with_calls.edges.insert(with_calls.edges.begin() + static_cast<std::ptrdiff_t>(at),
                              GraphEdge{"app/other.c", "lib/b.c", GraphEdgeKind::Call});
  struct Case {
    const char* name;
    DependencyGraph graph;
  };
  for (const auto& c : std::vector<Case>{{"as built", built},
                                         {"behind thousands of other C files' includes", in_front(others(".c", 3000))},
                                         {"behind Rust files' imports", in_front(others(".rs", 2000))},
                                         {"with a call edge before every import edge", with_calls},
                                         {"with one file's includes in two runs apart", apart}}) {
    SCOPED_TRACE(c.name);
    // The symbols are taken out of the records: each case has its own.
    auto own = c_file_entries(tree);
    auto symbols = collect_symbol_index(own.facts, own.document);
    link_symbol_calls(symbols, own.facts, own.document, &c.graph);
    auto callees = [&](const std::string& file, const std::string& name) { return callees_in(symbols, file, name); };
    EXPECT_EQ(callees("app/main.c", "run"), (std::vector<std::string>{"fn::fa@lib/a.c:2", "fn::fb@lib/b.c:2"}));
    // other.c includes b.h alone: a.c's `fa` is not in its reach.
    EXPECT_EQ(callees("app/other.c", "go"), std::vector<std::string>{"fn::fb@lib/b.c:2"});
  }
}

// The files stage hands on the stamp its walk took of each file it found,
// which the graph takes for the file's stamp now: a walked file gives its
// own stamp (never a neighbour's), and a path the walk did not list (a
// folder, a link, a name before, between or after the walked ones, a
// prefix of one) gives none, so the graph looks that one up itself.
// The graph's nodes of a document's cards, as a plain ordered map finds
// them: each path once (no folder card, nothing the graph leaves out) in
// the place of its first card with the layer of its last, and each card's
// node number.
struct PlainNodes {
  std::vector<GraphNode> nodes;
  std::vector<std::uint32_t> card_nodes;
};
PlainNodes plain_nodes(const MapDocument& document) {
  constexpr std::uint32_t kNone = static_cast<std::uint32_t>(-1);
  std::vector<std::string> order;
  std::map<std::string, std::uint8_t> last_layer;
  for (const auto& layer : document.layers)
    for (const auto& card : layer.entries) {
      if (card.path.ends_with("/") || excluded_from_dependency_graph(card.path)) continue;
      if (!last_layer.contains(card.path)) order.push_back(card.path);
      last_layer[card.path] = layer.number;
    }
  PlainNodes out;
  std::map<std::string, std::uint32_t> number;
  for (const auto& path : order) {
    number[path] = static_cast<std::uint32_t>(out.nodes.size());
    out.nodes.push_back({path, last_layer[path]});
  }
  for (const auto& layer : document.layers)
    for (const auto& card : layer.entries) {
      const auto it = number.find(card.path);
      out.card_nodes.push_back(it == number.end() ? kNone : it->second);
    }
  return out;
}

TEST(DependencyNodes, EachPathOnceWithEveryCardsNumber) {
  using Layers = std::vector<std::pair<std::uint8_t, std::vector<std::string>>>;
  auto document_of = [](const Layers& layers) {
    MapDocument doc;
    for (const auto& [number, paths] : layers) {
      LayerSection& layer = doc.layers.emplace_back();
      layer.number = number;
      for (const auto& p : paths) layer.entries.emplace_back().path = p;
    }
    return doc;
  };
  // Many cards over fewer paths, so that most paths are listed several
  // times, some of them documents or folders.
  Layers many;
  std::mt19937 random(7);
  for (std::uint8_t number = 1; number <= 4; ++number) {
    auto& [n, paths] = many.emplace_back(number, std::vector<std::string>{});
    for (int i = 0; i < 3000; ++i) {
      const unsigned k = random() % 4000;
      paths.push_back(k % 97 == 0 ? "docs/d" + std::to_string(k) + ".md"
                      : k % 89 == 0 ? "dir" + std::to_string(k) + "/"
                                    : "src/f" + std::to_string(k) + (k % 2 ? ".c" : ".h"));
    }
  }
  constexpr std::uint32_t kNone = static_cast<std::uint32_t>(-1);
  struct Case {
    std::string name;
    Layers layers;
    std::vector<std::string> nodes;  // none given: as plain_nodes finds them
    std::vector<std::uint32_t> card_nodes;
  };
  const std::vector<Case> cases{
      {"one card each", {{1, {"a.c", "b.h"}}}, {"a.c", "b.h"}, {0, 1}},
      {"a path listed twice", {{1, {"b.c", "a.c"}}, {3, {"a.c"}}}, {"b.c", "a.c"}, {0, 1, 1}},
      {"folders and left-out paths", {{1, {"src/", "README.md", "tsconfig.json", "x.c"}}}, {"x.c"},
       {kNone, kNone, kNone, 0}},
      {"a left-out path listed twice", {{1, {"README.md", "y.c"}}, {2, {"README.md", "z.c"}}}, {"y.c", "z.c"},
       {kNone, 0, kNone, 1}},
      {"no cards", {}, {}, {}},
      {"many cards, most paths listed again", many, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const MapDocument doc = document_of(c.layers);
    std::vector<std::uint32_t> card_nodes;
    const std::vector<GraphNode> nodes = dependency_nodes(doc, &card_nodes);
    const PlainNodes plain = plain_nodes(doc);
    EXPECT_EQ(nodes, plain.nodes);
    EXPECT_EQ(card_nodes, plain.card_nodes);
    EXPECT_EQ(dependency_nodes(doc), nodes);
    if (c.name.starts_with("many")) {
      EXPECT_GT(plain.nodes.size(), 2000u);
      continue;
    }
    std::vector<std::string> paths;
    for (const auto& n : nodes) paths.push_back(n.path);
    EXPECT_EQ(paths, c.nodes);
    EXPECT_EQ(card_nodes, c.card_nodes);
  }
  // The layer is the last card's.
  const MapDocument twice = document_of({{1, {"b.c", "a.c"}}, {3, {"a.c"}}});
  EXPECT_EQ(dependency_nodes(twice)[1].layer, 3);
}

TEST(WalkStamps, EachWalkedFileGivesItsOwnStamp) {
  TempTree tree;
  tree.write("b/one.c", "int one(void) { return 1; }\n");
  tree.write("b/two.c", "int two(void) { return 2; }\n\n");
  tree.write("d/three.c", "int three(void) { return 3; }\n\n\n");
  fs::create_symlink("one.c", tree.root() / "b/link.c");
  Config config = load_config(tree.root());
  config.project_name = "stamps";
  config.purpose = "walk stamps";
  const auto files = build_file_entries(tree.root(), config, 2);
  struct C {
    std::string path;
    bool walked;
  };
  const std::vector<C> cases{{"b/one.c", true},  {"b/two.c", true},   {"d/three.c", true}, {"b/link.c", false},
                             {"b", false},       {"a.c", false},      {"b/one", false},    {"c.c", false},
                             {"z/last.c", false}, {"d/three.c2", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const core::FileStamp* got = files.walked.find(c.path);
    ASSERT_EQ(got != nullptr, c.walked);
    if (!got) continue;
    struct stat st {};
    ASSERT_EQ(::lstat((tree.root() / c.path).c_str(), &st), 0);
    EXPECT_TRUE(*got == core::file_stamp_of(st));
  }
}

TEST(ScriptImports, SpecifiersOnEachKindOfLine) {
  const KnownFiles known{"src/app/util.ts", "src/app/main.ts", "src/lib/x.ts", "src/lib/y.tsx", "src/app/z/index.ts",
                         "top.ts"};
  struct C {
    std::string name, text;
    std::vector<std::string> targets;
  };
  const std::vector<C> table{
      {"no quote on any line", "const from = 1;\nimport\nrequire(x)\n", {}},
      {"several patterns on one line, in pattern order",
       "import a from './util'; const b = require('../lib/x'); import('./z')\n",
       {"src/app/util.ts", "src/lib/x.ts", "src/app/z/index.ts"}},
      {"blanks around the line and before the quote, carriage returns",
       "  \t import   \"./util\"  \r\n\texport * from \t '../lib/y.js'\r\n", {"src/app/util.ts", "src/lib/y.tsx"}},
      {"a pattern cut by the line end does not match", "x = 'q' + import\n './util'\n", {}},
      {"node and empty specifiers, unclosed quotes", "import fs from 'node:fs'\nimport e from ''\nimport u from './util\n", {}},
      {"dot segments above the top, backslashes, query and hash",
       "import a from '../../../top'\nimport b from '.\\z\\index'\nimport c from './util?raw#x'\n",
       {"top.ts", "src/app/z/index.ts", "src/app/util.ts"}},
      {"last line without a newline", "import a from './util'", {"src/app/util.ts"}},
      {"on one line every match of the first pattern comes before any of the next",
       "import('./z'); import a from './util'; require('../lib/x'); import b from '../lib/y'\n",
       {"src/app/util.ts", "src/lib/y.tsx", "src/lib/x.ts", "src/app/z/index.ts"}},
      {"lines keep their order", "import('./z')\nimport a from './util'\n", {"src/app/z/index.ts", "src/app/util.ts"}},
      {"a pattern inside a string, a closing quote opening the next specifier",
       "s = \"from './util'\"; t = 'x' + import '../lib/x'\n", {"src/app/util.ts", "src/lib/x.ts"}},
      {"the blank ending a pattern must be a space, more blanks may follow",
       "import a from\t'./util'\nimport\t'./util'\nimport b from  \t './z'\nimport  '../lib/x'\nimport\"./util\"\n",
       {"src/app/z/index.ts", "src/lib/x.ts"}},
      {"a specifier closes with its own quote, on its own line",
       "import a from \"./util'\nimport b from './z\"'\nimport c from '../lib/x\n'\n", {}},
      {"a lone quote without any pattern, and a pattern at the very start", "'\nfrom './util'", {"src/app/util.ts"}},
  };
  for (const auto& c : table) {
    std::vector<std::string> got;
    for (const auto& r : script_imports(c.text, "src/app/main.ts", known)) got.push_back(r.target);
    EXPECT_EQ(got, c.targets) << c.name;
  }
}

// The specifiers of a script as a plain search finds them: line by line,
// each import form in turn, every match of it: a blank-trimmed quoted text
// right after the form, closed on its line.
std::vector<std::string> plain_script_specifiers(std::string_view text) {
  auto trim = [](std::string_view v) {
    const auto b = v.find_first_not_of(" \t\r\n");
    return b == std::string_view::npos ? std::string_view{} : v.substr(b, v.find_last_not_of(" \t\r\n") - b + 1);
  };
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const auto end = text.find('\n', start);
    const std::string_view line = trim(text.substr(start, end == std::string_view::npos ? end : end - start));
    for (std::string_view form : {"from ", "require(", "import(", "import "})
      for (auto at = line.find(form); at != std::string_view::npos; at = line.find(form, at + 1)) {
        const std::string_view rest = trim(line.substr(at + form.size()));
        if (rest.empty() || (rest[0] != '\'' && rest[0] != '"')) continue;
        const auto close = rest.find(rest[0], 1);
        if (close == std::string_view::npos) continue;
        const std::string_view specifier = rest.substr(1, close - 1);
        if (!specifier.empty() && !specifier.starts_with("node:")) out.emplace_back(rest.substr(0, close + 1));
      }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

TEST(ScriptImports, SameTargetsAsAPlainSearchOnGeneratedLines) {
  const KnownFiles known{"src/app/util.ts", "src/app/main.ts", "src/lib/x.ts", "src/app/z/index.ts"};
  const std::vector<std::string> pieces{"from", "import", "require(", "import(", " ",    " ",   "\t",     "\r",
                                        "\n",   "'",      "\"",       "./util",  "../lib/x", "./z", "node:fs", "x",
                                        ";",    "+",      "from ",    "import "};
  std::mt19937 random(7);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const int length = 1 + static_cast<int>(random() % 40);
    for (int k = 0; k < length; ++k) text += pieces[random() % pieces.size()];
    // Each quoted specifier the plain search finds, resolved on its own.
    std::vector<std::string> want;
    for (const auto& quoted : plain_script_specifiers(text))
      for (const auto& r : script_imports("import a from " + quoted + "\n", "src/app/main.ts", known))
        want.push_back(r.target);
    std::vector<std::string> got;
    for (const auto& r : script_imports(text, "src/app/main.ts", known)) got.push_back(r.target);
    ASSERT_EQ(got, want) << "text: " << testing::PrintToString(text);
  }
}

// The dependency section of the map on a small document: every kind of
// section, cards grouped by equal imports and importers, short names,
// counted and uncounted fan-in, a card outside the graph and a card listed
// in two layers.
TEST(DependencyGraphText, SectionsGroupsAndNames) {
  using K = GraphEdgeKind;
  MapDocument doc;
  auto layer = [&](std::uint8_t number, std::string name, std::vector<std::string> cards,
                   std::optional<std::string> subproject = std::nullopt) {
    LayerSection l{number, std::move(name), {}};
    for (auto& path : cards) {
      FileCard card;
      card.path = std::move(path);
      card.subproject = subproject;
      l.entries.push_back(std::move(card));
    }
    doc.layers.push_back(std::move(l));
  };
  layer(1, "Domain (Engine)", {"a/util.ts", "b/util.ts", "core/types.ts", "core/pch.h", "win\\extra.ts"});
  layer(2, "Services", {"svc/one.ts", "svc/two.ts", "svc/three.ts"});
  layer(3, "Entry", {"app/main.ts", "app/cli.ts", "core/types.ts"});
  layer(4, "Tests", {"tests/one.test.ts", "tests/two.test.ts"});
  layer(2, "Services", {"plug/x.ts"}, std::string("plugins"));
  DependencyGraph g;
  for (const auto& l : doc.layers)
    for (const auto& c : l.entries)
      if (c.path.find('\\') == std::string::npos && (g.nodes.empty() || c.path != "core/types.ts" || l.number == 1))
        g.nodes.push_back({c.path, l.number});
  g.edges = {{"svc/one.ts", "core/types.ts", K::Import, false},  {"svc/two.ts", "core/types.ts", K::Import, false},
             {"svc/three.ts", "core/types.ts", K::Call, false},  {"app/main.ts", "core/types.ts", K::Import, true},
             {"svc/one.ts", "a/util.ts", K::Import, false},      {"svc/two.ts", "a/util.ts", K::Import, false},
             {"svc/one.ts", "core/pch.h", K::Import, false},     {"svc/two.ts", "core/pch.h", K::Import, false},
             {"svc/three.ts", "core/pch.h", K::Import, false},   {"app/cli.ts", "core/pch.h", K::Import, false},
             {"app/main.ts", "svc/one.ts", K::Import, false},    {"app/main.ts", "svc/one.ts", K::Call, false},
             {"tests/one.test.ts", "b/util.ts", K::Import, false}, {"tests/two.test.ts", "b/util.ts", K::Import, false},
             {"plug/x.ts", "a/util.ts", K::Call, false},         {"app/cli.ts", "svc/three.ts", K::Import, false}};
  for (const auto& [threshold, want] : std::vector<std::pair<std::uint64_t, std::string>>{
           {4, "DependencyGraph:\n"
            "  # --- Entrypoints ---\n"
            "  cli.ts:\n"
            "    Imports: [pch.h, three.ts]\n"
            "    ImportedBy: []\n"
            "  main.ts:\n"
            "    Imports: [one.ts, types.ts]\n"
            "    ImportedBy: []\n"
            "  # --- Layer 1 -- Domain (Engine) ---\n"
            "  a/util.ts:\n"
            "    Imports: []\n"
            "    ImportedBy: [one.ts, two.ts, x.ts]\n"
            "  b/util.ts:\n"
            "    Imports: []\n"
            "    ImportedBy: [one.test.ts, two.test.ts]\n"
            "  pch.h:\n"
            "    Imports: []\n"
            "    ImportedBy: [cli.ts, one.ts, three.ts, two.ts]\n"
            "  types.ts:\n"
            "    Imports: []\n"
            "    ImportedBy: [main.ts, one.ts, three.ts, two.ts]\n"
            "  win/extra.ts:\n"
            "    Imports: []\n"
            "    ImportedBy: []\n"
            "  # --- Layer 2 -- Services ---\n"
            "  one.ts:\n"
            "    Imports: [a/util.ts, pch.h, types.ts]\n"
            "    ImportedBy: [main.ts]\n"
            "  three.ts:\n"
            "    Imports: [pch.h, types.ts]\n"
            "    ImportedBy: [cli.ts]\n"
            "  two.ts:\n"
            "    Imports: [a/util.ts, pch.h, types.ts]\n"
            "    ImportedBy: []\n"
            "  # --- Layer 3 -- Entry ---\n"
            "  types.ts:\n"
            "    Imports: []\n"
            "    ImportedBy: [main.ts, one.ts, three.ts, two.ts]\n"
            "  # --- Tests ---\n"
            "  one.test.ts, two.test.ts:\n"
            "    Imports: [b/util.ts]\n"
            "    ImportedBy: []\n"
            "  # --- Subproject -- plugins ---\n"
            "  x.ts:\n"
            "    Imports: [a/util.ts]\n"
            "    ImportedBy: []\n"},
           {0, "DependencyGraph:\n"
            "  # --- Entrypoints ---\n"
            "  cli.ts:\n"
            "    Imports: [pch.h, three.ts]\n"
            "    ImportedBy: []\n"
            "  main.ts:\n"
            "    Imports: [one.ts, types.ts]\n"
            "    ImportedBy: []\n"
            "  # --- High Fan-In Hotspots ---\n"
            "  a/util.ts:\n"
            "    Imports: []\n"
            "    ImportedBy: [one.ts, two.ts, x.ts]\n"
            "  b/util.ts:\n"
            "    Imports: []\n"
            "    ImportedBy: [one.test.ts, two.test.ts]\n"
            "  one.ts:\n"
            "    Imports: [a/util.ts, pch.h, types.ts]\n"
            "    ImportedBy: [main.ts]\n"
            "  three.ts:\n"
            "    Imports: [pch.h, types.ts]\n"
            "    ImportedBy: [cli.ts]\n"
            "  types.ts:\n"
            "    Imports: []\n"
            "    ImportedBy: [main.ts, one.ts, three.ts, two.ts]\n"
            "  # --- Layer 1 -- Domain (Engine) ---\n"
            "  pch.h:\n"
            "    Imports: []\n"
            "    ImportedBy: [cli.ts, one.ts, three.ts, two.ts]\n"
            "  win/extra.ts:\n"
            "    Imports: []\n"
            "    ImportedBy: []\n"
            "  # --- Layer 2 -- Services ---\n"
            "  two.ts:\n"
            "    Imports: [a/util.ts, pch.h, types.ts]\n"
            "    ImportedBy: []\n"
            "  # --- Tests ---\n"
            "  one.test.ts, two.test.ts:\n"
            "    Imports: [b/util.ts]\n"
            "    ImportedBy: []\n"
            "  # --- Subproject -- plugins ---\n"
            "  x.ts:\n"
            "    Imports: [a/util.ts]\n"
            "    ImportedBy: []\n"}}) {
    const std::string got = render_dependency_graph(g, doc, threshold);
    EXPECT_EQ(got, want) << "threshold " << threshold;
  }
}

// A file whose imports name no project file is linked to the project files
// its quoted texts name, relative to its folder or to the root, in order of
// appearance; a quote of one kind inside a text quoted with the other kind
// starts nothing, and an unclosed quote ends the scan.
TEST(DependencyGraph, QuotedProjectPathsStandInForMissingImports) {
  TempTree tree;
  tree.write("src/a.c",
             "#include <stdio.h>\n"
             "static const char *names[] = {\"b.h\", \"lib/c.h\", \"nodot\", \"src/b.h\", \"../lib/c.h\", \"it's\",\n"
             "                              \"lib/d.h\"};\n"
             "static const char *mixed = \"a'b\";\n"
             "static const char one = 'x';\n"
             "static const char *e = \"lib/e.h\";\n"
             "/* it's over: */ static const char *f = \"lib/f.h\";\n");
  for (const char* header : {"src/b.h", "lib/c.h", "lib/d.h", "lib/e.h", "lib/f.h"}) tree.write(header, "int x;\n");
  Config config = load_config(tree.root());
  config.project_name = "fallback";
  config.purpose = "Fallback test tree";
  auto files = build_file_entries(tree.root(), config, 2);
  const DependencyGraph graph = build_dependency_graph(tree.root(), files.document, &files.facts);
  std::vector<std::string> targets;
  for (const auto& e : graph.edges)
    if (e.from == "src/a.c" && e.kind == GraphEdgeKind::Import) targets.push_back(e.to);
  EXPECT_EQ(targets, (std::vector<std::string>{"src/b.h", "lib/c.h", "lib/d.h", "lib/e.h"}));
}

// The graph of a small tree of files written as given.
DependencyGraph graph_of(const Files& files) {
  TempTree tree;
  for (const auto& [rel, text] : files) tree.write(rel, text);
  Config config = load_config(tree.root());
  config.project_name = "graph";
  config.purpose = "Graph test tree";
  auto entries = build_file_entries(tree.root(), config, 2);
  return build_dependency_graph(tree.root(), entries.document, &entries.facts);
}

// Go files of one package depend on a sibling through the names it
// exports: a function, a type, a method as "Type.Method". A method of the
// same name in another file is no use of it.
TEST(DependencyGraph, GoSiblingsWireThroughExportedNamesOnly) {
  const DependencyGraph graph = graph_of(
      {{"go.mod", "module example.com/kv\n\ngo 1.21\n"},
       {"store/store.go", "package store\n\ntype Store struct{}\n\nfunc New() *Store { return &Store{} }\n"},
       {"store/get.go", "package store\n\nfunc (s *Store) Get() string { return \"\" }\n"},
       {"store/log.go", "package store\n\ntype logger struct{}\n\nfunc (l logger) Get() string { return \"kv\" }\n"},
       {"store/use.go", "package store\n\nfunc Use() string { return New().Get() }\n"}});
  std::set<std::pair<std::string, std::string>> wired;
  for (const auto& e : graph.edges)
    if (e.intra_package) wired.emplace(e.from, e.to);
  EXPECT_EQ(wired, (std::set<std::pair<std::string, std::string>>{{"store/get.go", "store/store.go"},
                                                                  {"store/use.go", "store/store.go"}}));
}

// A call reaches only an export of a file in its own language family: a
// Rust function named like a TypeScript export, or a C++ launcher calling
// a name a JavaScript fixture exports, makes no call edge.
TEST(DependencyGraph, CallEdgesStayWithinALanguageFamily) {
  const DependencyGraph graph =
      graph_of({{"web/greet.ts", "export function greet(n: string): string {\n  return n;\n}\n"},
                {"web/use.ts", "import { x } from './other';\nexport function use(): string {\n  return greet('a');\n}\n"},
                {"src/main.rs", "fn main() {\n    greet();\n}\nfn greet() {}\n"},
                {"app/launch.cpp", "int launch() { return greet(); }\n"},
                {"app/greet.h", "int greet(void);\n"}});
  std::set<std::pair<std::string, std::string>> calls;
  for (const auto& e : graph.edges)
    if (e.kind == GraphEdgeKind::Call) calls.emplace(e.from, e.to);
  EXPECT_EQ(calls, (std::set<std::pair<std::string, std::string>>{{"app/launch.cpp", "app/greet.h"},
                                                                  {"web/use.ts", "web/greet.ts"}}));
}

}  // namespace
