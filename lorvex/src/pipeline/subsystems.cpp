// Subsystem detection: dense dependency clusters of first-party files, with
// the directory and flat-repository fallbacks, then naming. Degrees and
// densities are counted through neighbour sets, so the cost follows the
// members' own edges rather than the whole edge set.
#include <algorithm>
#include <cmath>

#include "pipeline/pipeline.hpp"
#include "varn_ast/names.hpp"

namespace lorvex::pipeline {
namespace {

using PathSet = std::set<std::string, std::less<>>;

struct Adjacency {
  std::map<std::string, PathSet, std::less<>> out, in;
  std::set<std::pair<std::string, std::string>> edges;
};

std::size_t count_in(const PathSet& s, const PathSet& members) {
  std::size_t n = 0;
  const PathSet& small = s.size() < members.size() ? s : members;
  const PathSet& big = s.size() < members.size() ? members : s;
  for (const auto& x : small)
    if (big.contains(x)) ++n;
  return n;
}

std::size_t internal_degree(const std::string& p, const PathSet& members, const Adjacency& adj) {
  std::size_t d = 0;
  if (auto it = adj.out.find(p); it != adj.out.end()) d += count_in(it->second, members);
  if (auto it = adj.in.find(p); it != adj.in.end()) d += count_in(it->second, members);
  return d;
}

double density(const PathSet& members, const Adjacency& adj) {
  if (members.size() < 2) return 0.0;
  std::size_t pairs = 0;
  for (const auto& m : members)
    if (auto it = adj.out.find(m); it != adj.out.end()) pairs += count_in(it->second, members);
  double n = static_cast<double>(members.size());
  return static_cast<double>(pairs) / (n * (n - 1));
}

// Removes the weakest members (lowest internal degree, then smallest path)
// until the set is dense enough or below the minimum size. Degrees and the
// internal pair count are updated per removal from the removed member's own
// neighbours, never recounted over the whole set.
void prune_cluster(PathSet& members, const Adjacency& adj, std::size_t min_size) {
  if (members.size() < min_size) return;
  std::map<std::string_view, std::size_t> degree;
  std::size_t pairs = 0;
  for (const auto& m : members) {
    std::size_t out = 0;
    if (auto it = adj.out.find(m); it != adj.out.end()) out = count_in(it->second, members);
    pairs += out;
    degree[m] = internal_degree(m, members, adj);
  }
  std::set<std::pair<std::size_t, std::string_view>> order;
  for (const auto& [m, d] : degree) order.insert({d, m});
  auto dense = [&] {
    double n = static_cast<double>(members.size());
    return members.size() >= 2 && static_cast<double>(pairs) / (n * (n - 1)) >= 0.35;
  };
  while (members.size() >= min_size && !dense()) {
    auto [d, weakest] = *order.begin();
    order.erase(order.begin());
    pairs -= d;
    auto update = [&](const PathSet* nbrs) {
      if (!nbrs) return;
      for (const auto& x : *nbrs) {
        auto it = degree.find(x);
        if (it == degree.end() || x == weakest) continue;
        order.erase({it->second, it->first});
        it->second -= 1;
        order.insert({it->second, it->first});
      }
    };
    auto o = adj.out.find(weakest);
    auto i = adj.in.find(weakest);
    update(o == adj.out.end() ? nullptr : &o->second);
    update(i == adj.in.end() ? nullptr : &i->second);
    degree.erase(weakest);
    members.erase(members.find(weakest));
  }
}

SubsystemIndex make_subsystem(std::string name, std::string purpose, const std::vector<const FileEntry*>& entries) {
  SubsystemIndex s;
  s.name = std::move(name);
  s.purpose = std::move(purpose);
  for (const auto* e : entries) s.files.push_back(e->path);
  std::stable_sort(s.files.begin(), s.files.end());
  for (const auto* e : entries)
    if (e->hotspot) s.hotspot_files.push_back(e->path);
  return s;
}

bool clusterable(const FileEntry& e) {
  return e.file_kind == FileKind::Production || e.file_kind == FileKind::Benchmark;
}

std::vector<SubsystemIndex> density_clusters(const std::vector<FileEntry>& entries, const DependencyGraph& graph) {
  PathSet nodes;
  std::map<std::string, bool, std::less<>> hotspot;
  for (const auto& e : entries)
    if (clusterable(e)) {
      nodes.insert(e.path);
      hotspot[e.path] = e.hotspot;
    }
  const std::size_t min_size = nodes.size() >= 31 ? 5 : 3;
  if (nodes.size() < min_size) return {};
  const std::size_t max_clusters = std::max<std::size_t>(nodes.size() / 8, 3);
  Adjacency adj;
  for (const auto& e : graph.edges)
    if (e.kind != GraphEdgeKind::Trait && e.from != e.to && nodes.contains(e.from) && nodes.contains(e.to))
      if (adj.edges.insert({e.from, e.to}).second) {
        adj.out[e.from].insert(e.to);
        adj.in[e.to].insert(e.from);
      }
  std::map<std::string, PathSet, std::less<>> neighbours;
  for (const auto& [a, b] : adj.edges) {
    neighbours[a].insert(b);
    neighbours[b].insert(a);
  }
  struct Candidate {
    PathSet members;
    double density;
  };
  std::vector<Candidate> candidates;
  // Identical seeds prune to identical candidates, whose later copies the
  // selection always skips; each seed is pruned once.
  std::set<PathSet> seeds;
  auto record = [&](PathSet c) {
    if (!seeds.insert(c).second) return;
    prune_cluster(c, adj, min_size);
    if (c.size() >= min_size) {
      double d = density(c, adj);
      candidates.push_back({std::move(c), d});
    }
  };
  static const PathSet empty;
  auto nb = [&](const std::string& p) -> const PathSet& {
    auto it = neighbours.find(p);
    return it == neighbours.end() ? empty : it->second;
  };
  for (const auto& p : nodes) {
    PathSet c = nb(p);
    c.insert(p);
    record(std::move(c));
  }
  for (const auto& [a, b] : adj.edges) {
    PathSet c{a, b};
    const auto& na = nb(a);
    const auto& nbb = nb(b);
    const PathSet& small = na.size() <= nbb.size() ? na : nbb;
    const PathSet& big = na.size() <= nbb.size() ? nbb : na;
    for (const auto& x : small)
      if (big.contains(x)) c.insert(x);
    record(std::move(c));
  }
  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& x, const Candidate& y) {
    if (x.density != y.density) return x.density > y.density;
    if (x.members.size() != y.members.size()) return x.members.size() > y.members.size();
    return std::lexicographical_compare(x.members.begin(), x.members.end(), y.members.begin(), y.members.end());
  });
  std::vector<SubsystemIndex> out;
  PathSet assigned;
  for (const auto& c : candidates) {
    if (out.size() >= max_clusters) break;
    PathSet rest;
    for (const auto& m : c.members)
      if (!assigned.contains(m)) rest.insert(m);
    if (rest.size() < min_size) continue;
    assigned.insert(rest.begin(), rest.end());
    SubsystemIndex s;
    s.name = "cluster-" + std::to_string(out.size() + 1);
    s.purpose = "Dense dependency cluster with " + std::to_string(rest.size()) + " files.";
    s.files.assign(rest.begin(), rest.end());
    for (const auto& m : rest)
      if (hotspot[m]) s.hotspot_files.push_back(m);
    s.internal_edge_density = c.density;
    PathSet callers;
    for (const auto& m : rest)
      if (auto it = adj.in.find(m); it != adj.in.end())
        for (const auto& x : it->second)
          if (!rest.contains(x)) callers.insert(x);
    s.external_callers = static_cast<std::uint32_t>(callers.size());
    out.push_back(std::move(s));
  }
  return out;
}

// Interface symbols and external callers from the file entries and the graph.
void assign_files_to_subsystems(std::vector<SubsystemIndex>& subsystems, const std::vector<FileEntry>& entries,
                                const DependencyGraph& graph) {
  std::map<std::string, const FileEntry*, std::less<>> by_path;
  for (const auto& e : entries) by_path[e.path] = &e;
  // One pass over the edges: each file's subsystem (the first that lists it).
  std::map<std::string_view, std::size_t> owner;
  for (std::size_t i = 0; i < subsystems.size(); ++i)
    for (const auto& f : subsystems[i].files) owner.emplace(f, i);
  std::vector<PathSet> callers(subsystems.size()), used(subsystems.size());
  for (const auto& e : graph.edges) {
    auto to = owner.find(e.to);
    if (to == owner.end()) continue;
    const auto& members = subsystems[to->second].files;
    if (std::binary_search(members.begin(), members.end(), e.from)) continue;
    auto from = owner.find(e.from);
    if (from != owner.end() && from->second == to->second) continue;
    callers[to->second].insert(e.from);
    used[to->second].insert(e.to);
  }
  for (std::size_t i = 0; i < subsystems.size(); ++i) {
    auto& s = subsystems[i];
    std::set<std::string> symbols;
    for (const auto& f : used[i])
      if (auto it = by_path.find(f); it != by_path.end()) {
        std::string stem = f.substr(f.rfind('/') == std::string::npos ? 0 : f.rfind('/') + 1);
        stem = stem.substr(0, stem.find('.'));
        for (const auto& x : it->second->exports) symbols.insert(stem + "." + x);
      }
    s.interface_symbols.assign(symbols.begin(), symbols.end());
    s.external_callers = std::max<std::uint32_t>(s.external_callers, static_cast<std::uint32_t>(callers[i].size()));
  }
}

std::vector<std::string> cluster_name_words(const SubsystemIndex& s) {
  static const std::set<std::string> skip{"src", "lib", "include", "mod", "index", "main", "rs", "go", "py", "ts",
                                          "tsx", "js", "c", "h", "cc", "cpp", "hpp", "swift", "internal", "pkg"};
  std::map<std::string, int> weight;
  auto add_words = [&](std::string_view text, int w) {
    for (auto& word : varn_ast::split_identifier_words(text))
      if (word.size() >= 2 && !skip.contains(word) && std::any_of(word.begin(), word.end(), ::isalpha))
        weight[word] += w;
  };
  for (const auto& f : s.hotspot_files) {
    std::string cur;
    for (char c : f + "/") {
      if (c == '/' || c == '.' || c == '-') {
        if (!cur.empty()) add_words(cur, 2);
        cur.clear();
      } else {
        cur += c;
      }
    }
  }
  for (const auto& sym : s.interface_symbols) {
    std::string cur;
    for (char c : sym + ".") {
      if (c == '.') {
        if (!cur.empty()) add_words(cur, 1);
        cur.clear();
      } else {
        cur += c;
      }
    }
  }
  std::vector<std::pair<std::string, int>> ranked(weight.begin(), weight.end());
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::vector<std::string> out;
  for (auto& [w, _] : ranked) out.push_back(w);
  return out;
}

std::string cluster_base_name(const SubsystemIndex& s) {
  auto words = cluster_name_words(s);
  if (words.size() >= 2) return words[0] + "-" + words[1];
  if (words.size() == 1) return words[0];
  // The deepest folder shared by all files, else the first file's stem.
  std::string common;
  if (!s.files.empty()) {
    common = s.files.front().substr(0, s.files.front().rfind('/') == std::string::npos ? 0 : s.files.front().rfind('/'));
    for (const auto& f : s.files)
      while (!common.empty() && !(f.starts_with(common + "/"))) {
        auto slash = common.rfind('/');
        common = slash == std::string::npos ? "" : common.substr(0, slash);
      }
  }
  if (!common.empty()) {
    std::string last = common.substr(common.rfind('/') == std::string::npos ? 0 : common.rfind('/') + 1);
    return last;
  }
  return "cluster";
}

}  // namespace

DetectedSubsystems density_cluster_subsystems(const std::vector<FileEntry>& entries, const DependencyGraph& graph) {
  DetectedSubsystems out;
  out.subsystems = density_clusters(entries, graph);
  if (!out.subsystems.empty()) return out;
  std::vector<const FileEntry*> prod;
  for (const auto& e : entries)
    if (clusterable(e)) prod.push_back(&e);
  if (prod.empty()) return out;
  bool any_dir = std::any_of(prod.begin(), prod.end(), [](const FileEntry* e) { return e->path.find('/') != std::string::npos; });
  if (any_dir) {
    std::map<std::string, std::vector<const FileEntry*>> groups;
    for (const auto* e : prod) {
      auto slash = e->path.find('/');
      groups[slash == std::string::npos ? "core" : e->path.substr(0, slash)].push_back(e);
    }
    for (const auto& [name, members] : groups)
      out.subsystems.push_back(make_subsystem(name, "Directory fallback subsystem for " + name, members));
    out.flat_repo_note =
        "Density clustering found no subsystem with a dense-enough cluster and internal density >= 0.35; grouped files "
        "by top-level directory.";
  } else {
    out.subsystems.push_back(make_subsystem("core", "Flat repository core subsystem.", prod));
    out.flat_repo_note =
        "Density clustering found no subsystem with a dense-enough cluster and internal density >= 0.35; grouped the "
        "flat repo into a single core subsystem.";
  }
  return out;
}

DetectedSubsystems detect_subsystems(const std::filesystem::path& root, const std::vector<FileEntry>& entries,
                                     const DependencyGraph& graph) {
  DetectedSubsystems out;
  out.subsystems = cargo_workspace_subsystems(root, entries);
  if (out.subsystems.empty()) out.subsystems = go_work_subsystems(root, entries);
  if (out.subsystems.empty()) out = density_cluster_subsystems(entries, graph);
  assign_files_to_subsystems(out.subsystems, entries, graph);
  std::set<std::string> taken;
  for (const auto& s : out.subsystems)
    if (!s.name.starts_with("cluster-")) taken.insert(s.name);
  for (auto& s : out.subsystems) {
    if (!s.name.starts_with("cluster-")) continue;
    std::string base = cluster_base_name(s);
    std::string name = base;
    for (int k = 2; taken.contains(name); ++k) name = base + "-" + std::to_string(k);
    taken.insert(name);
    s.name = name;
  }
  return out;
}

}  // namespace lorvex::pipeline
