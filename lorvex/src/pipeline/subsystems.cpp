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

// Files are numbered in byte order of their paths, so integer order is path
// order; member sets are sorted id vectors.
using Ids = std::vector<std::uint32_t>;

struct Adjacency {
  std::vector<Ids> out, in, nb;  // per id, sorted
  std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;  // sorted, distinct
};

bool has(const Ids& set, std::uint32_t x) { return std::binary_search(set.begin(), set.end(), x); }

std::size_t count_in(const Ids& s, const Ids& members) {
  std::size_t n = 0;
  const Ids& small = s.size() <= members.size() ? s : members;
  const Ids& big = s.size() <= members.size() ? members : s;
  for (auto x : small)
    if (has(big, x)) ++n;
  return n;
}

double density(const Ids& members, const Adjacency& adj) {
  if (members.size() < 2) return 0.0;
  std::size_t pairs = 0;
  for (auto m : members) pairs += count_in(adj.out[m], members);
  double n = static_cast<double>(members.size());
  return static_cast<double>(pairs) / (n * (n - 1));
}

// Removes the weakest members (lowest internal degree, then smallest path)
// until the set is dense enough or below the minimum size. Degrees and the
// internal pair count are updated per removal from the removed member's own
// neighbours, never recounted over the whole set.
void prune_cluster(Ids& members, const Adjacency& adj, std::size_t min_size) {
  if (members.size() < min_size) return;
  const std::size_t k = members.size();
  std::vector<std::size_t> degree(k, 0);
  std::vector<bool> gone(k, false);
  std::size_t pairs = 0;
  for (std::size_t i = 0; i < k; ++i) {
    std::size_t out = count_in(adj.out[members[i]], members);
    pairs += out;
    degree[i] = out + count_in(adj.in[members[i]], members);
  }
  std::set<std::pair<std::size_t, std::uint32_t>> order;  // (degree, id): smallest path breaks ties
  for (std::size_t i = 0; i < k; ++i) order.insert({degree[i], members[i]});
  std::size_t left = k;
  auto dense = [&] {
    double n = static_cast<double>(left);
    return left >= 2 && static_cast<double>(pairs) / (n * (n - 1)) >= 0.35;
  };
  auto position = [&](std::uint32_t id) {
    return static_cast<std::size_t>(std::lower_bound(members.begin(), members.end(), id) - members.begin());
  };
  while (left >= min_size && !dense()) {
    auto [d, weakest] = *order.begin();
    order.erase(order.begin());
    pairs -= d;
    gone[position(weakest)] = true;
    --left;
    auto lower = [&](std::size_t px) {
      if (gone[px]) return;
      order.erase({degree[px], members[px]});
      degree[px] -= 1;
      order.insert({degree[px], members[px]});
    };
    // Walk whichever is shorter: the removed file's neighbours, or the set
    // (a widely used header has far more neighbours than any candidate).
    for (const Ids* nbrs : {&adj.out[weakest], &adj.in[weakest]}) {
      if (nbrs->size() <= k) {
        for (auto x : *nbrs)
          if (has(members, x)) lower(position(x));
      } else {
        for (std::size_t px = 0; px < k; ++px)
          if (has(*nbrs, members[px])) lower(px);
      }
    }
  }
  Ids kept;
  kept.reserve(left);
  for (std::size_t i = 0; i < k; ++i)
    if (!gone[i]) kept.push_back(members[i]);
  members = std::move(kept);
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
  std::map<std::string, bool, std::less<>> node_hotspot;
  for (const auto& e : entries)
    if (clusterable(e)) node_hotspot[e.path] = e.hotspot;
  const std::size_t n = node_hotspot.size();
  const std::size_t min_size = n >= 31 ? 5 : 3;
  if (n < min_size) return {};
  const std::size_t max_clusters = std::max<std::size_t>(n / 8, 3);
  // Ids are positions in `path`, which the map leaves sorted.
  std::vector<std::string_view> path;
  std::vector<bool> hot;
  for (const auto& [p, h] : node_hotspot) {
    path.push_back(p);
    hot.push_back(h);
  }
  auto id_of = [&](std::string_view p) -> std::optional<std::uint32_t> {
    auto it = std::lower_bound(path.begin(), path.end(), p);
    if (it == path.end() || *it != p) return std::nullopt;
    return static_cast<std::uint32_t>(it - path.begin());
  };
  Adjacency adj;
  adj.out.resize(n);
  adj.in.resize(n);
  adj.nb.resize(n);
  for (const auto& e : graph.edges) {
    if (e.kind == GraphEdgeKind::Trait || e.from == e.to) continue;
    auto a = id_of(e.from), b = id_of(e.to);
    if (!a || !b) continue;
    adj.edges.push_back({*a, *b});
  }
  std::sort(adj.edges.begin(), adj.edges.end());
  adj.edges.erase(std::unique(adj.edges.begin(), adj.edges.end()), adj.edges.end());
  for (auto [a, b] : adj.edges) {
    adj.out[a].push_back(b);
    adj.in[b].push_back(a);
    adj.nb[a].push_back(b);
    adj.nb[b].push_back(a);
  }
  for (auto& v : adj.nb) {
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
  }  // out and in are filled in sorted edge order, so already sorted and distinct where it matters
  for (auto& v : adj.in) std::sort(v.begin(), v.end());

  struct Candidate {
    Ids members;
    double density;
  };
  std::vector<Candidate> candidates;
  // Identical seeds prune to identical candidates, whose later copies the
  // selection always skips; each seed is pruned once. The seeds are gathered
  // first and pruned on the worker pool, each into its own slot, so the
  // candidates keep the seed order.
  std::set<Ids> seen;
  std::vector<Ids> seeds;
  auto record = [&](Ids c) {
    if (seen.insert(c).second) seeds.push_back(std::move(c));
  };
  for (std::uint32_t p = 0; p < n; ++p) {
    Ids c = adj.nb[p];
    c.insert(std::lower_bound(c.begin(), c.end(), p), p);
    record(std::move(c));
  }
  for (auto [a, b] : adj.edges) {
    Ids c;
    const Ids& na = adj.nb[a];
    const Ids& nbb = adj.nb[b];
    const Ids& small = na.size() <= nbb.size() ? na : nbb;
    const Ids& big = na.size() <= nbb.size() ? nbb : na;
    for (auto x : small)
      if (has(big, x)) c.push_back(x);
    for (auto x : {a, b})
      if (!has(c, x)) c.insert(std::lower_bound(c.begin(), c.end(), x), x);
    record(std::move(c));
  }
  std::vector<std::optional<Candidate>> pruned(seeds.size());
  for_each_index(seeds.size(), [&](std::size_t i) {
    Ids c = std::move(seeds[i]);
    prune_cluster(c, adj, min_size);
    if (c.size() >= min_size) {
      double d = density(c, adj);
      pruned[i] = Candidate{std::move(c), d};
    }
  });
  for (auto& c : pruned)
    if (c) candidates.push_back(std::move(*c));
  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& x, const Candidate& y) {
    if (x.density != y.density) return x.density > y.density;
    if (x.members.size() != y.members.size()) return x.members.size() > y.members.size();
    return x.members < y.members;
  });
  std::vector<SubsystemIndex> out;
  std::vector<bool> assigned(n, false);
  for (const auto& c : candidates) {
    if (out.size() >= max_clusters) break;
    Ids rest;
    for (auto m : c.members)
      if (!assigned[m]) rest.push_back(m);
    if (rest.size() < min_size) continue;
    for (auto m : rest) assigned[m] = true;
    SubsystemIndex s;
    s.name = "cluster-" + std::to_string(out.size() + 1);
    s.purpose = "Dense dependency cluster with " + std::to_string(rest.size()) + " files.";
    for (auto m : rest) s.files.emplace_back(path[m]);
    for (auto m : rest)
      if (hot[m]) s.hotspot_files.emplace_back(path[m]);
    s.internal_edge_density = c.density;
    std::set<std::uint32_t> callers;
    for (auto m : rest)
      for (auto x : adj.in[m])
        if (!has(rest, x)) callers.insert(x);
    s.external_callers = static_cast<std::uint32_t>(callers.size());
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace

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
  // Each subsystem's interface is its own work, done on the pool.
  for_each_index(subsystems.size(), [&](std::size_t i) {
    auto& s = subsystems[i];
    std::set<std::string> symbols;
    for (const auto& f : used[i])
      if (auto it = by_path.find(f); it != by_path.end()) {
        std::string stem = f.substr(f.rfind('/') == std::string::npos ? 0 : f.rfind('/') + 1);
        stem = stem.substr(0, stem.find('.'));
        for (const auto& x : it->second->exports) symbols.insert(stem + "." + x);
      }
    // An interface the authors declared stands; only an undeclared one is
    // derived from what other subsystems use.
    if (s.interface_symbols.empty()) s.interface_symbols.assign(symbols.begin(), symbols.end());
    s.external_callers = std::max<std::uint32_t>(s.external_callers, static_cast<std::uint32_t>(callers[i].size()));
  });
}

namespace {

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
  // The base names are worked out on the pool; the names are then taken in
  // order, so a repeated base gets its number as before.
  std::vector<std::string> bases(out.subsystems.size());
  for_each_index(out.subsystems.size(), [&](std::size_t i) {
    if (out.subsystems[i].name.starts_with("cluster-")) bases[i] = cluster_base_name(out.subsystems[i]);
  });
  for (std::size_t i = 0; i < out.subsystems.size(); ++i) {
    auto& s = out.subsystems[i];
    if (!s.name.starts_with("cluster-")) continue;
    const std::string& base = bases[i];
    std::string name = base;
    for (int k = 2; taken.contains(name); ++k) name = base + "-" + std::to_string(k);
    taken.insert(name);
    s.name = name;
  }
  return out;
}

}  // namespace lorvex::pipeline
