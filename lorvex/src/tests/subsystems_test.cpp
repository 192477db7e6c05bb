// Subsystem detection against a plain restatement of its rules: every
// seed is pruned by recounting degrees over ordered sets of path texts, and
// names are built from varn_ast::split_identifier_words. The detector's own
// bookkeeping (numbered files, neighbour lists, bit rows, word splitting in
// place) must give the same subsystems, byte for byte, on every graph.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <random>
#include <set>
#include <utility>

#include "lorvex_index/classify.hpp"
#include "pipeline/ascii_words.hpp"
#include "pipeline/pipeline.hpp"
#include "varn_ast/names.hpp"

namespace {

using namespace lorvex;
using namespace lorvex::pipeline;

using Paths = std::set<std::string>;

struct Plain {
  std::vector<SubsystemIndex> subsystems;
};

// Files of other kinds never become nodes, so an edge that touches one of them drops out of the
// clustering as well.
bool clusterable(const FileEntry& e) {
  return e.file_kind == FileKind::Production || e.file_kind == FileKind::Benchmark;
}

// The clusters as the rules state them.
std::vector<SubsystemIndex> plain_clusters(const std::vector<FileEntry>& entries, const DependencyGraph& graph) {
  // Keyed by path, so n counts distinct paths and later loops run in path order. When a path is
  // listed twice, the hotspot flag of its last clusterable entry wins.
  std::map<std::string, bool> hot;
  for (const auto& e : entries)
    if (clusterable(e)) hot[e.path] = e.hotspot;
  const std::size_t n = hot.size();
  // The smallest cluster grows with the tree: 30 files still allow clusters of three, while 31
  // files ask for five.
  const std::size_t min_size = n >= 31 ? 5 : 3;
  if (n < min_size) return {};
  // Integer division with a floor of three: up to 31 files give 3 clusters at most, 90 files give
  // 11 and 714 files give 89.
  const std::size_t max_clusters = std::max<std::size_t>(n / 8, 3);
  // A set of ordered pairs counts a repeated edge once, but keeps a to b and b to a as two edges,
  // which the density relies on.
  std::set<std::pair<std::string, std::string>> edges;
  for (const auto& e : graph.edges)
    if (e.kind != GraphEdgeKind::Trait && e.from != e.to && hot.contains(e.from) && hot.contains(e.to))
      edges.insert({e.from, e.to});
  // The nb sets ignore direction and shape the seeds; out and in keep it for density, degrees and
  // callers. Looking up a file without edges through operator[] simply yields an empty set.
  std::map<std::string, Paths> out, in, nb;
  for (const auto& [a, b] : edges) {
    out[a].insert(b);
    in[b].insert(a);
    nb[a].insert(b);
    nb[b].insert(a);
  }
  std::vector<Paths> seeds;
  // Different files and edges often yield the same set, so a seed is pruned just once. Dropping
  // repeats cannot change the outcome, because equal seeds prune to equal candidates.
  std::set<Paths> seen;
  auto record = [&](Paths s) {
    if (seen.insert(s).second) seeds.push_back(std::move(s));
  };
  // First kind of seed: a file with all its direct neighbours, in either direction.
  for (const auto& [p, _] : hot) {
    Paths s = nb[p];
    s.insert(p);
    record(std::move(s));
  }
  // Second kind of seed: both ends of an edge plus the neighbours they share. An edge whose ends
  // share none gives a set of two, which is below min_size and yields no candidate. The
  // intersection needs sorted ranges, which the ordered sets provide.
  for (const auto& [a, b] : edges) {
    Paths s;
    std::set_intersection(nb[a].begin(), nb[a].end(), nb[b].begin(), nb[b].end(), std::inserter(s, s.end()));
    s.insert(a);
    s.insert(b);
    record(std::move(s));
  }
  auto inside = [](const Paths& of, const Paths& set) {
    std::size_t count = 0;
    for (const auto& x : of) count += set.contains(x);
    return count;
  };
  // Directed edges inside the set over the k * (k - 1) possible ones. Six files all linked one way
  // give 15 / 30 = 0.5, and linked both ways 30 / 30 = 1. The set needs at least two members, or
  // the divisor is zero; callers test the size against min_size first.
  auto density = [&](const Paths& s) {
    std::size_t pairs = 0;
    for (const auto& m : s) pairs += inside(out[m], s);
    double k = static_cast<double>(s.size());
    return static_cast<double>(pairs) / (k * (k - 1));
  };
  struct Candidate {
    Paths members;
    double density;
  };
  std::vector<Candidate> candidates;
  for (Paths s : seeds) {
    // The size test comes first to keep density away from tiny sets. The bound is inclusive: five
    // files with 7 edges reach 7 / 20 = 0.35 and stay whole, while 6 edges give 0.3 and lose a
    // member.
    while (s.size() >= min_size && density(s) < 0.35) {
      const std::string* weakest = nullptr;
      std::size_t lowest = 0;
      // Degrees are recounted after each removal, since losing one file lowers those of its
      // neighbours. A mutual link adds two. The strict comparison over path order makes the
      // smallest path go first among equals, and that choice decides which files survive.
      for (const auto& m : s) {
        std::size_t degree = inside(out[m], s) + inside(in[m], s);
        if (!weakest || degree < lowest) {
          weakest = &m;
          lowest = degree;
        }
      }
      // The pointer leads into the set and dangles after this erase, so each round starts again
      // from null.
      s.erase(*weakest);
    }
    if (s.size() >= min_size) candidates.push_back({s, density(s)});
  }
  // Densest first, then larger, then by path order. Two candidates tie on all three only when
  // their members are identical, so the order in which seeds were recorded does not influence the
  // clusters.
  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& x, const Candidate& y) {
    if (x.density != y.density) return x.density > y.density;
    if (x.members.size() != y.members.size()) return x.members.size() > y.members.size();
    return x.members < y.members;
  });
  std::vector<SubsystemIndex> result;
  Paths assigned;
  // Greedy choice: a file stays with the first candidate that takes it, and later ones compete
  // with what they have left. With a minimum of five, a candidate of six that has lost three files
  // is skipped, though its three remaining files stay free for others.
  for (const auto& c : candidates) {
    if (result.size() >= max_clusters) break;
    Paths rest;
    for (const auto& m : c.members)
      if (!assigned.contains(m)) rest.insert(m);
    if (rest.size() < min_size) continue;
    assigned.insert(rest.begin(), rest.end());
    SubsystemIndex s;
    // Numbered by accepted clusters, so skipped candidates leave no gap in the sequence.
    s.name = "cluster-" + std::to_string(result.size() + 1);
    s.purpose = "Dense dependency cluster with " + std::to_string(rest.size()) + " files.";
    s.files.assign(rest.begin(), rest.end());
    for (const auto& m : rest)
      if (hot[m]) s.hotspot_files.push_back(m);
    // This is the density of the whole candidate, not recomputed for the files that remain after
    // earlier clusters took theirs.
    s.internal_edge_density = c.density;
    // A file outside that links to several members counts once. The in sets hold clusterable files
    // and no trait edges, so this can be lower than the count plain_interfaces makes later.
    Paths callers;
    for (const auto& m : rest)
      for (const auto& x : in[m])
        if (!rest.contains(x)) callers.insert(x);
    s.external_callers = static_cast<std::uint32_t>(callers.size());
    result.push_back(std::move(s));
  }
  return result;
}

// Interfaces and callers as the rules state them.
void plain_interfaces(std::vector<SubsystemIndex>& subsystems, const std::vector<FileEntry>& entries,
                      const DependencyGraph& graph) {
  // For a repeated path the last entry supplies the exports. The pointers refer into entries,
  // which must stay alive and unchanged during the call.
  std::map<std::string, const FileEntry*> by_path;
  for (const auto& e : entries) by_path[e.path] = &e;
  // emplace keeps the first insertion, so a file listed by two subsystems belongs to the earlier
  // one, and edges into it count for that one alone.
  std::map<std::string, std::size_t> owner;
  for (std::size_t i = 0; i < subsystems.size(); ++i)
    for (const auto& f : subsystems[i].files) owner.emplace(f, i);
  std::vector<Paths> callers(subsystems.size()), used(subsystems.size());
  // Unlike the clustering, this walks the raw edges: trait edges, test files and callers without
  // an entry all count here.
  for (const auto& e : graph.edges) {
    auto to = owner.find(e.to);
    if (to == owner.end()) continue;
    const auto& members = subsystems[to->second].files;
    // Being listed is enough to be no caller, even when another subsystem owns the file. Ownership
    // alone would turn a shared file into a caller of a subsystem that lists it.
    if (std::find(members.begin(), members.end(), e.from) != members.end()) continue;
    auto from = owner.find(e.from);
    if (from != owner.end() && from->second == to->second) continue;
    callers[to->second].insert(e.from);
    used[to->second].insert(e.to);
  }
  for (std::size_t i = 0; i < subsystems.size(); ++i) {
    Paths symbols;
    for (const auto& f : used[i])
      if (by_path.contains(f)) {
        // The stem is the file name up to its first dot: "core/c.py" gives "c", so its export
        // Cache becomes "c.Cache". A path without a slash is used from its start.
        std::string stem = f.substr(f.rfind('/') == std::string::npos ? 0 : f.rfind('/') + 1);
        stem = stem.substr(0, stem.find('.'));
        for (const auto& x : by_path[f]->exports) symbols.insert(stem + "." + std::string(x));
      }
    // An interface that was already declared is kept as it stands; the derived symbols fill an
    // empty one.
    if (subsystems[i].interface_symbols.empty()) subsystems[i].interface_symbols.assign(symbols.begin(), symbols.end());
    // The larger count wins, so a cluster keeps the callers found during the search when the raw
    // edges give fewer.
    subsystems[i].external_callers =
        std::max<std::uint32_t>(subsystems[i].external_callers, static_cast<std::uint32_t>(callers[i].size()));
  }
}

// Ranks words by weight: those in hotspot paths count 2 per occurrence, those in interface symbols
// count 1. The interface must therefore be filled in before this is called.
std::string plain_name(const SubsystemIndex& s) {
  static const Paths skip{"src", "lib", "include", "mod", "index", "main", "rs", "go", "py", "ts",
                          "tsx", "js", "c", "h", "cc", "cpp", "hpp", "swift", "internal", "pkg"};
  std::map<std::string, int> weight;
  auto add = [&](const std::string& text, const std::string& separators, int w) {
    std::string piece;
    // A separator is appended so that the last piece is flushed by the same branch as the others.
    for (char c : text + separators.substr(0, 1)) {
      if (separators.find(c) == std::string::npos) {
        piece += c;
        continue;
      }
      // Words of one byte, words in the skip list and words without a letter carry no weight. The
      // unsigned char parameter matters because std::isalpha is undefined for negative values,
      // which bytes of non-ASCII letters can be.
      if (!piece.empty())
        for (const auto& word : varn_ast::split_identifier_words(piece))
          if (word.size() >= 2 && !skip.contains(word) &&
              std::any_of(word.begin(), word.end(), [](unsigned char c) { return std::isalpha(c) != 0; }))
            weight[word] += w;
      piece.clear();
    }
  };
  for (const auto& f : s.hotspot_files) add(f, "/.-", 2);
  for (const auto& sym : s.interface_symbols) add(sym, ".", 1);
  std::vector<std::pair<std::string, int>> ranked(weight.begin(), weight.end());
  // The map hands the words over in alphabetical order and the stable sort keeps that order among
  // equal weights, which makes the name deterministic.
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  if (ranked.size() >= 2) return ranked[0].first + "-" + ranked[1].first;
  if (ranked.size() == 1) return ranked[0].first;
  return "";  // the folder fallback is checked by the detector's own output
}

FileEntry file(std::string path, bool hotspot = false, std::vector<std::string> exports = {},
               FileKind kind = FileKind::Production) {
  FileEntry e;
  e.path = std::move(path);
  e.hotspot = hotspot;
  e.exports = std::move(exports);
  e.file_kind = kind;
  return e;
}

struct Case {
  std::string name;
  std::vector<FileEntry> entries;
  DependencyGraph graph;
};

// Appends without any check, so cases can add repeated edges, self edges and paths that have no
// entry.
void link(Case& c, const std::string& from, const std::string& to, GraphEdgeKind kind = GraphEdgeKind::Import) {
  c.graph.edges.push_back({from, to, kind, false});
}

// Names that split differently by case, underscores, acronyms, digits and
// non-ASCII letters.
const std::vector<std::string> kExports{"parseHTTPRequest", "read_config_file", "XMLHttpRequest", "µsDelay",
                                        "ÜberParser",       "__init__",         "getURLs2Fetch",  "Σ_total",
                                        "ABC",              "x",                "value_TYPE",     "camelCase"};

std::vector<Case> cases() {
  std::vector<Case> out;
  {
    Case c{"two cliques joined by one edge", {}, {}};
    // Each clique has 15 edges over 30 possible, 0.5, and survives whole. The joining edge makes
    // seeds of seven files with 16 / 42 = 0.38, which also pass but sort later and find their
    // clique already taken.
    for (int g = 0; g < 2; ++g)
      for (int i = 0; i < 6; ++i)
        c.entries.push_back(file("g" + std::to_string(g) + "/f" + std::to_string(i) + ".c", i == 0,
                                 {kExports[static_cast<std::size_t>(g * 6 + i)]}));
    for (int g = 0; g < 2; ++g)
      for (int i = 0; i < 6; ++i)
        for (int j = i + 1; j < 6; ++j)
          link(c, "g" + std::to_string(g) + "/f" + std::to_string(i) + ".c",
               "g" + std::to_string(g) + "/f" + std::to_string(j) + ".c");
    link(c, "g0/f5.c", "g1/f0.c");
    out.push_back(std::move(c));
  }
  {
    // One header every file includes: it is a long-listed member of every
    // small set, and groups of files share it.
    Case c{"a header included everywhere", {}, {}};
    c.entries.push_back(file("include/common.h", true, {"common_init", "CommonValue"}));
    // A group with the header is exactly five files, the minimum for 49 files, at 10 / 20 = 0.5.
    // Once the first group takes the header, the other groups' own candidates are down to four
    // files and are skipped.
    for (int g = 0; g < 12; ++g)
      for (int i = 0; i < 4; ++i) {
        const std::string p = "mod" + std::to_string(g) + "/part_" + std::to_string(i) + ".c";
        c.entries.push_back(file(p, i == 1, {kExports[static_cast<std::size_t>((g + i) % 12)]}));
        link(c, p, "include/common.h");
        for (int j = 0; j < i; ++j) link(c, p, "mod" + std::to_string(g) + "/part_" + std::to_string(j) + ".c");
      }
    out.push_back(std::move(c));
  }
  {
    // Hubs that are also densely linked to each other, with rings of files
    // around them.
    Case c{"linked hubs with rings", {}, {}};
    for (int h = 0; h < 8; ++h) c.entries.push_back(file("hub/h" + std::to_string(h) + ".ts", true, {"hubValue"}));
    // The condition is symmetric in h and k, so two hubs are linked both ways or not at all.
    for (int h = 0; h < 8; ++h)
      for (int k = 0; k < 8; ++k)
        if (h != k && (h + k) % 3 != 0) link(c, "hub/h" + std::to_string(h) + ".ts", "hub/h" + std::to_string(k) + ".ts");
    for (int r = 0; r < 40; ++r) {
      const std::string p = "ring/r" + std::to_string(r) + ".ts";
      c.entries.push_back(file(p, r % 5 == 0, {kExports[static_cast<std::size_t>(r % 12)], "shared_name"}));
      link(c, p, "ring/r" + std::to_string((r + 1) % 40) + ".ts");
      link(c, p, "ring/r" + std::to_string((r + 2) % 40) + ".ts");
      link(c, p, "hub/h" + std::to_string(r % 8) + ".ts");
      link(c, "hub/h" + std::to_string((r + 3) % 8) + ".ts", p);
    }
    out.push_back(std::move(c));
  }
  {
    // What clustering must leave out: trait edges, self edges, repeated
    // edges, edges to unknown files, test files, and a repeated path.
    Case c{"edges and files that do not count", {}, {}};
    for (int i = 0; i < 7; ++i) c.entries.push_back(file("a/x" + std::to_string(i) + ".go", i == 3, {"Run"}));
    c.entries.push_back(file("a/x_test.go", false, {"TestRun"}, FileKind::Test));
    c.entries.push_back(file("a/x2.go", true, {"Again"}));
    // Pairs of equal parity get trait edges, the others a double edge. What counts is a one-way
    // graph between even and odd files, where no subset of three or more exceeds 4 / 12 = 0.33, so
    // no cluster is expected. Counting traits would give 30 / 42 for the seven files, and counting
    // repeats 24 / 42, both above 0.35.
    for (int i = 0; i < 7; ++i)
      for (int j = 0; j < 7; ++j) {
        const std::string a = "a/x" + std::to_string(i) + ".go", b = "a/x" + std::to_string(j) + ".go";
        if (i == j) link(c, a, b);
        else if ((i + j) % 2 == 0) link(c, a, b, GraphEdgeKind::Trait);
        else if (i < j) {
          link(c, a, b);
          link(c, a, b, GraphEdgeKind::Call);
        }
      }
    for (int i = 0; i < 7; ++i) {
      link(c, "a/x_test.go", "a/x" + std::to_string(i) + ".go");
      link(c, "a/x" + std::to_string(i) + ".go", "vendor/missing.go");
    }
    out.push_back(std::move(c));
  }
  {
    // Enough edges and seeds that the search is spread over the pool: many
    // linked groups, some with a member gone astray, and links between
    // groups.
    Case c{"a tree large enough for the pool", {}, {}};
    // The fixed seed makes the graph the same from run to run.
    std::mt19937 random(7);
    // 1800 groups of 8 make 14400 files, and 14400 / 8 allows 1800 clusters, one per group.
    constexpr int groups = 1800, size = 8;
    auto path = [](int g, int i) { return "m" + std::to_string(g % 40) + "/g" + std::to_string(g) + "_" + std::to_string(i) + ".c"; };
    for (int g = 0; g < groups; ++g)
      for (int i = 0; i < size; ++i) {
        c.entries.push_back(file(path(g, i), i == 0, {kExports[static_cast<std::size_t>((g + i) % 12)]}));
        // In every fifth group a link to the last member is kept about one time in three, so that
        // member hangs on loosely and may be pruned.
        for (int j = i + 1; j < size; ++j)
          if (g % 5 != 0 || j != size - 1 || random() % 3 == 0) link(c, path(g, i), path(g, j));
      }
    for (int k = 0; k < groups * 8; ++k)
      link(c, path(static_cast<int>(random() % groups), static_cast<int>(random() % size)),
           path(static_cast<int>(random() % groups), static_cast<int>(random() % size)));
    out.push_back(std::move(c));
  }
  {
    // A header hundreds of files include: its own seed is large and sparse,
    // and its members' degrees spread from one to hundreds, while the seeds
    // of the edges into it are the small groups around it.
    Case c{"a header shared by hundreds of files", {}, {}};
    c.entries.push_back(file("include/shared.h", true, {"shared_init"}));
    c.entries.push_back(file("include/other.h", false, {"other_init"}));
    link(c, "include/other.h", "include/shared.h");
    auto path = [](int i) { return "drv" + std::to_string(i / 7) + "/part" + std::to_string(i % 7) + ".c"; };
    for (int i = 0; i < 700; ++i) {
      c.entries.push_back(file(path(i), i % 50 == 0, {kExports[static_cast<std::size_t>(i % 12)]}));
      link(c, path(i), "include/shared.h");
      if (i % 3 == 0) link(c, path(i), "include/other.h");
      // i / 7 * 7 is the first file of the group, and the remainder wraps inside it: file 13 links
      // to 7 + 14 % 7 = 7, never into the next group.
      link(c, path(i), path(i / 7 * 7 + (i + 1) % 7));
      if (i % 2 == 0) link(c, path(i), path(i / 7 * 7 + (i + 3) % 7));
      if (i % 5 == 0) link(c, "include/shared.h", path(i));
    }
    // A dense core around the header: pruning the header's seed stops with
    // some of the sparse files still in, those that are removed last.
    for (int i = 0; i < 12; ++i) {
      const std::string p = "core/c" + std::to_string(i) + ".c";
      c.entries.push_back(file(p, i % 3 == 0, {"core_" + std::to_string(i)}));
      link(c, p, "include/shared.h");
      link(c, "include/shared.h", p);
      for (int j = 0; j < 12; ++j)
        if (j != i) link(c, p, "core/c" + std::to_string(j) + ".c");
    }
    out.push_back(std::move(c));
  }
  {
    // Cliques that share half their members, linked one way or both ways:
    // many seeds of equal density and size, and the same seed from several
    // files and edges.
    Case c{"overlapping cliques of equal density", {}, {}};
    auto path = [](int i) { return "t/f" + std::to_string(i) + ".c"; };
    for (int i = 0; i < 90; ++i) c.entries.push_back(file(path(i), i % 4 == 0, {kExports[static_cast<std::size_t>(i % 12)]}));
    // Groups start three files apart, and the modulo closes the chain: the last one covers files
    // 87 to 89 and 0 to 2.
    for (int g = 0; g < 30; ++g)
      for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j)
          if (i < j || (i > j && g % 2 == 0)) link(c, path((g * 3 + i) % 90), path((g * 3 + j) % 90));
    out.push_back(std::move(c));
  }
  for (unsigned seed : {11u, 12u, 13u}) {
    // Dense random graphs: nearly every seed overlaps nearly every other.
    Case c{"dense random graph " + std::to_string(seed), {}, {}};
    std::mt19937 random(seed);
    // Between 35 and 59 files, so the minimum cluster size is five in these graphs.
    const int files = 35 + static_cast<int>(random() % 25);
    auto path = [](int i) { return "d" + std::to_string(i % 3) + "/n" + std::to_string(i) + ".go"; };
    for (int i = 0; i < files; ++i) c.entries.push_back(file(path(i), random() % 4 == 0, {kExports[random() % 12]}));
    for (int i = 0; i < files; ++i)
      for (int j = i + 1; j < files; ++j)
        if (random() % 4 == 0) {
          // 0 links forward, 1 backward and 2 both ways.
          const auto way = random() % 3;
          if (way != 1) link(c, path(i), path(j));
          if (way != 0) link(c, path(j), path(i));
        }
    out.push_back(std::move(c));
  }
  for (unsigned seed : {1u, 2u, 3u, 4u, 5u, 6u}) {
    Case c{"random graph " + std::to_string(seed), {}, {}};
    std::mt19937 random(seed);
    // The range of 20 to 109 files lies on both sides of the step at 31 where the minimum size
    // changes.
    const int files = 20 + static_cast<int>(random() % 90);
    std::vector<std::string> paths;
    for (int i = 0; i < files; ++i) {
      paths.push_back("d" + std::to_string(random() % 4) + "/file_" + std::to_string(i) + ".rs");
      c.entries.push_back(file(paths.back(), random() % 3 == 0, {kExports[random() % 12], kExports[random() % 12]},
                               random() % 7 == 0 ? FileKind::Test : FileKind::Production));
    }
    const int edges = files * static_cast<int>(2 + seed % 4);
    for (int k = 0; k < edges; ++k) {
      const auto a = random() % static_cast<unsigned>(files);
      // A few files take a large share of the edges.
      const auto b = random() % 3 == 0 ? random() % 4 : (a + 1 + random() % 6) % static_cast<unsigned>(files);
      link(c, paths[a], paths[b], random() % 9 == 0 ? GraphEdgeKind::Trait : GraphEdgeKind::Import);
    }
    out.push_back(std::move(c));
  }
  return out;
}

TEST(SubsystemDetection, ClustersInterfacesAndNamesFollowTheRules) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    auto expected = plain_clusters(c.entries, c.graph);
    // Has to follow plain_clusters: it fills the interfaces and raises the caller counts of the
    // clusters found there.
    plain_interfaces(expected, c.entries, c.graph);
    const auto got = detect_subsystems("/nonexistent-subsystems-root", c.entries, c.graph).subsystems;
    // Without a cluster the detector may still report subsystems found in another way, so all that
    // is checked is that none carries a cluster name.
    if (expected.empty()) {
      for (const auto& s : got) EXPECT_FALSE(s.name.starts_with("cluster")) << s.name;
      continue;
    }
    // A fatal check, because the loop below indexes expected with positions from got.
    ASSERT_EQ(got.size(), expected.size());
    std::set<std::string> taken;
    for (std::size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(got[i].files, expected[i].files);
      EXPECT_EQ(got[i].hotspot_files, expected[i].hotspot_files);
      EXPECT_EQ(got[i].purpose, expected[i].purpose);
      // Exact equality is intended: both sides divide the same whole numbers, so the doubles have
      // to match to the last bit.
      EXPECT_EQ(got[i].internal_edge_density, expected[i].internal_edge_density);
      EXPECT_EQ(got[i].external_callers, expected[i].external_callers);
      EXPECT_EQ(got[i].interface_symbols, expected[i].interface_symbols);
      // The "cluster-N" names from the plain search are placeholders and are not compared; the
      // final name is built from words instead.
      std::string base = plain_name(expected[i]);
      if (base.empty()) continue;
      std::string name = base;
      // Names must be unique in the result: a second subsystem with the base "parse-read" becomes
      // "parse-read-2", a third "parse-read-3".
      for (int k = 2; taken.contains(name); ++k) name = base + "-" + std::to_string(k);
      taken.insert(name);
      EXPECT_EQ(got[i].name, name);
    }
  }
}

TEST(SubsystemDetection, DeclaredSubsystemsThatShareFilesCountCallersOnce) {
  // Declared subsystems may list the same file; it belongs to the first, and
  // is a caller of neither.
  std::vector<FileEntry> entries{file("api/a.py", false, {"handle"}), file("api/b.py", false, {"route"}),
                                 file("core/c.py", false, {"compute", "Cache"}), file("core/d.py", false, {"Data"}),
                                 file("cli/e.py"), file("cli/f.py")};
  DependencyGraph graph;
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
           {"api/a.py", "core/c.py"}, {"api/b.py", "core/c.py"}, {"api/b.py", "core/d.py"},
           {"cli/e.py", "api/a.py"},  {"cli/f.py", "api/a.py"},  {"cli/f.py", "api/b.py"},
           {"cli/e.py", "core/d.py"}, {"core/d.py", "core/c.py"}, {"api/b.py", "api/a.py"}})
    graph.edges.push_back({from, to, GraphEdgeKind::Import, false});
  auto declared = [](std::string name, std::vector<std::string> files, std::vector<std::string> interface = {}) {
    SubsystemIndex s;
    s.name = std::move(name);
    s.files = std::move(files);
    s.interface_symbols = std::move(interface);
    return s;
  };
  std::vector<SubsystemIndex> got{declared("api", {"api/a.py", "api/b.py"}),
                                  declared("core", {"api/b.py", "core/c.py", "core/d.py"}),
                                  declared("cli", {"cli/e.py", "cli/f.py"}, {"cli.main"})};
  // Copied before the call below changes got, so both implementations start from the same
  // declarations.
  auto expected = got;
  assign_files_to_subsystems(got, entries, graph);
  plain_interfaces(expected, entries, graph);
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(got[i].name);
    EXPECT_EQ(got[i].interface_symbols, expected[i].interface_symbols);
    EXPECT_EQ(got[i].external_callers, expected[i].external_callers);
  }
  EXPECT_EQ(got[0].external_callers, 2u);  // cli/e.py, cli/f.py
  EXPECT_EQ(got[1].external_callers, 2u);  // api/a.py, cli/e.py (api/b.py is listed by core too)
  // Uppercase sorts before lowercase in byte order, which puts Cache ahead of compute.
  EXPECT_EQ(got[1].interface_symbols, (std::vector<std::string>{"c.Cache", "c.compute", "d.Data"}));
  // No edge leads into the cli files; the declared symbol is there because a non-empty interface
  // is left alone.
  EXPECT_EQ(got[2].interface_symbols, (std::vector<std::string>{"cli.main"}));
}

TEST(SubsystemDetection, AsciiWordsMatchTheGeneralSplitter) {
  std::vector<std::string> ids{"",         "a",         "A",          "ab",         "aB",         "Ab",
                               "AB",       "ABc",       "aBC",        "abcDef",     "ABCDef",     "HTTPServer",
                               "getHTTP",  "getHTTPs",  "XMLHttpRequest", "iPhone", "x2Y",        "v2Beta",
                               "ID",       "IDs",       "_",          "__",         "a_b",        "_a_",
                               "A_B",      "snake_Case_X", "mixed_CamelCase", "__init__", "$scope", "$Scope",
                               "a$B",      "1A",        "1a",         "a1B",        "A1b",        "ABC1def",
                               "dot.ted",  "with space", "end-Dash", "tail_",       "URLs2Fetch", "aBcDeF"};
  // Every string of up to five characters over letters of both cases, a
  // digit, an underscore and a dollar.
  const std::string alphabet = "aAzZ9_$";
  // Each round extends the strings of the previous length by one character: 7 + 49 + 343 + 2401 +
  // 16807 = 19607 strings in all.
  std::vector<std::string> level{""};
  for (int length = 1; length <= 5; ++length) {
    std::vector<std::string> next;
    for (const auto& prefix : level)
      for (char c : alphabet) next.push_back(prefix + c);
    ids.insert(ids.end(), next.begin(), next.end());
    level = std::move(next);
  }
  // Shared by all calls on purpose, so that text left over from one identifier would show up as a
  // wrong word in the next.
  std::string buffer;
  for (const auto& id : ids) {
    std::vector<std::string> fast;
    // The words arrive as views and are copied at once, since the buffer is used again for the
    // next identifier.
    ascii_identifier_words(id, buffer, [&](std::string_view word) { fast.emplace_back(word); });
    EXPECT_EQ(fast, varn_ast::split_identifier_words(id)) << "'" << id << "'";
  }
}

// A document of one layer holding a card per entry, in entry order.
MapDocument document_of(const std::vector<FileEntry>& entries) {
  MapDocument doc;
  doc.layers.push_back({1, "Core", {}});
  for (const auto& e : entries) doc.layers.back().entries.emplace_back().path = e.path;
  return doc;
}

// Clusters drafted from the cards and the graph alone (before the entries
// exist) stand in for the search when they were found for the same
// clusterable files, and are ignored when they were not: the subsystems are
// the ones found without a draft either way.
TEST(SubsystemDetection, DraftedClustersGiveTheSameSubsystems) {
  const auto all = cases();
  for (std::size_t k = 0; k < all.size(); ++k) {
    const Case& c = all[k];
    SCOPED_TRACE(c.name);
    // The entries as the file index makes them: each kind from its path.
    std::vector<FileEntry> entries = c.entries;
    // c.entries keeps the kinds the case assigned, so the two lists can differ in which files are
    // clusterable.
    for (auto& e : entries) e.file_kind = path_file_kind(e.path);
    const ClusterDraft draft = draft_density_clusters(document_of(entries), c.graph);
    std::set<std::string> clusterable_paths;
    for (const auto& e : entries)
      if (clusterable(e)) clusterable_paths.insert(e.path);
    // The draft records the clusterable paths it was made for, sorted and without repeats, which
    // is what lets it be matched against the entries later.
    EXPECT_EQ(draft.paths, std::vector<std::string>(clusterable_paths.begin(), clusterable_paths.end()));
    // The next case supplies a draft made for other files; the last case wraps around to the
    // first.
    const Case& other = all[(k + 1) % all.size()];
    const ClusterDraft other_draft = draft_density_clusters(document_of(other.entries), other.graph);
    // With the case's own kinds even the matching draft may have been made for a different set of
    // files, and then it must be ignored too.
    for (const std::vector<FileEntry>* list : {&std::as_const(entries), &c.entries}) {
      // The result without a draft is the reference for both drafts.
      const auto plain = detect_subsystems("/nonexistent-subsystems-root", *list, c.graph).subsystems;
      for (const ClusterDraft* d : {&draft, &other_draft})
        EXPECT_EQ(detect_subsystems("/nonexistent-subsystems-root", *list, c.graph, d).subsystems, plain);
    }
  }
}

}  // namespace
