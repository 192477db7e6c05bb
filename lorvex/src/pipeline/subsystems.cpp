// Subsystem detection: dense dependency clusters of first-party files, with
// the directory and flat-repository fallbacks, then naming. Degrees and
// densities are counted through neighbour sets, so the cost follows the
// members' own edges rather than the whole edge set.
#include <algorithm>
#include <cmath>
#include <functional>
#include <unordered_map>
#include <unordered_set>

#include "pipeline/pipeline.hpp"
#include "varn_ast/names.hpp"

namespace lorvex::pipeline {
namespace {

// Files are numbered in byte order of their paths, so integer order is path
// order; member sets are sorted id vectors.
using Ids = std::vector<std::uint32_t>;

// Below this many seed members (or subsystems) the work stays on the calling
// thread: the pool's threads are busy with the index files at this point,
// and waiting for one costs more than the work.
constexpr std::size_t kPoolWork = 100000;
constexpr std::size_t kPoolSubsystems = 32;

bool has(const Ids& set, std::uint32_t x) { return std::binary_search(set.begin(), set.end(), x); }

struct Adjacency {
  std::vector<Ids> out, in, nb;  // per id, sorted
  std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;  // sorted, distinct
  // Out-neighbour bit rows of the most connected files, as many as a fixed
  // memory budget holds, so that an edge between two of them is a bit test
  // rather than a search of a long list.
  std::vector<std::int32_t> row;  // per id: its row, or -1
  std::vector<std::uint64_t> bits;
  std::size_t words = 0;  // per row

  void add_rows(std::size_t min_degree, std::size_t budget_bytes) {
    const std::size_t n = out.size();
    words = (n + 63) / 64;
    row.assign(n, -1);
    std::vector<std::uint32_t> wide;
    for (std::uint32_t id = 0; id < n; ++id)
      if (out[id].size() + in[id].size() >= min_degree) wide.push_back(id);
    std::stable_sort(wide.begin(), wide.end(), [&](std::uint32_t a, std::uint32_t b) {
      return out[a].size() + in[a].size() > out[b].size() + in[b].size();
    });
    wide.resize(std::min(wide.size(), budget_bytes / (8 * std::max<std::size_t>(words, 1))));
    bits.assign(wide.size() * words, 0);
    for (std::size_t r = 0; r < wide.size(); ++r) {
      row[wide[r]] = static_cast<std::int32_t>(r);
      for (auto b : out[wide[r]]) bits[r * words + b / 64] |= std::uint64_t{1} << (b % 64);
    }
  }

  // Whether a -> b is an edge.
  [[nodiscard]] bool linked(std::uint32_t a, std::uint32_t b) const {
    if (row[a] >= 0) return bits[static_cast<std::size_t>(row[a]) * words + b / 64] >> (b % 64) & 1;
    return has(out[a], b);
  }
};

struct Candidate {
  Ids members;
  double density;
};

// What one pruning needs besides its result, kept per thread so that
// thousands of seeds do not allocate it afresh. `pos` is -1 for every file
// between calls.
struct PruneScratch {
  std::vector<std::int32_t> key;       // file id -> see prune_cluster
  std::vector<std::uint32_t> start;    // per position, its first entry in `links`
  std::vector<std::uint32_t> links;    // positions of the in-set neighbours, one per edge end
  std::vector<std::uint32_t> degree;   // in-set edges of each remaining member
  std::vector<std::uint64_t> heap;     // (degree << 32 | position), smallest on top; stale entries skipped
  std::vector<char> gone;
  std::vector<std::uint32_t> big;      // positions of the members with long neighbour lists
  std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;  // internal edges, by position
};

PruneScratch& prune_scratch() {
  thread_local PruneScratch scratch;
  return scratch;
}

// Removes the weakest members (lowest internal degree, then smallest path)
// until the set is dense enough or below the minimum size; the kept set and
// its density, or nothing when it fell below the minimum. The set's internal
// edges are listed once per member, and degrees and the internal pair count
// are then updated per removal from the removed member's own links.
std::optional<Candidate> prune_cluster(const Ids& members, const Adjacency& adj, std::size_t min_size) {
  const std::size_t k = members.size();
  if (k < min_size) return std::nullopt;
  PruneScratch& s = prune_scratch();
  if (s.key.size() < adj.out.size()) s.key.resize(adj.out.size(), -1);
  // key: -1 outside the set; a member's position, plus k when its neighbour
  // lists are long next to the set (a widely used header).
  std::int32_t* const key = s.key.data();
  const auto kk = static_cast<std::int32_t>(k);
  s.big.clear();
  for (std::size_t i = 0; i < k; ++i) {
    const bool big = adj.out[members[i]].size() + adj.in[members[i]].size() > 4 * k;
    key[members[i]] = static_cast<std::int32_t>(i) + (big ? kk : 0);
    if (big) s.big.push_back(static_cast<std::uint32_t>(i));
  }
  // Calls edge(from, to) once for each of the set's internal edges, by
  // position. A member with short neighbour lists walks them and reports
  // each edge to a member later than itself or long-listed (key > its
  // position); an edge between two long-listed members is looked up.
  auto each_internal_edge = [&](auto&& edge) {
    for (std::uint32_t i = 0; i < k; ++i) {
      const std::uint32_t m = members[i];
      if (key[m] >= kk) continue;
      const auto self = static_cast<std::int32_t>(i);
      for (auto x : adj.out[m]) edge(self, key[x], true);
      for (auto x : adj.in[m]) edge(self, key[x], false);
    }
    for (auto i : s.big)
      for (auto j : s.big)
        if (i != j && adj.linked(members[i], members[j]))
          edge(static_cast<std::int32_t>(i), static_cast<std::int32_t>(j) + kk, true);
  };
  std::size_t pairs = 0;
  each_internal_edge([&](std::int32_t self, std::int32_t other, bool) { pairs += other > self; });
  std::size_t left = k;
  auto dense = [&] {
    double n = static_cast<double>(left);
    return left >= 2 && static_cast<double>(pairs) / (n * (n - 1)) >= 0.35;
  };
  auto density_of = [&] {
    const double n = static_cast<double>(left);
    return static_cast<double>(pairs) / (n * (n - 1));
  };
  // Most seeds are dense from the start and are kept whole.
  if (!dense()) {
    s.edges.clear();
    each_internal_edge([&](std::int32_t self, std::int32_t other, bool outgoing) {
      if (other <= self) return;
      const auto a = static_cast<std::uint32_t>(self);
      const auto b = static_cast<std::uint32_t>(other >= kk ? other - kk : other);
      s.edges.push_back(outgoing ? std::pair{a, b} : std::pair{b, a});
    });
  }
  for (std::size_t i = 0; i < k; ++i) key[members[i]] = -1;
  // Most seeds are dense from the start and are kept whole.
  if (dense()) return Candidate{members, density_of()};
  // Each member's links, an entry per edge end.
  s.start.assign(k + 1, 0);
  for (auto [a, b] : s.edges) {
    ++s.start[a + 1];
    ++s.start[b + 1];
  }
  for (std::size_t i = 0; i < k; ++i) s.start[i + 1] += s.start[i];
  s.links.resize(s.start[k]);
  s.degree.assign(s.start.begin(), s.start.end() - 1);  // fill cursor
  for (auto [a, b] : s.edges) {
    s.links[s.degree[a]++] = b;
    s.links[s.degree[b]++] = a;
  }

  s.degree.resize(k);
  s.gone.assign(k, 0);
  s.heap.clear();
  for (std::size_t i = 0; i < k; ++i) {
    s.degree[i] = s.start[i + 1] - s.start[i];
    s.heap.push_back(static_cast<std::uint64_t>(s.degree[i]) << 32 | i);
  }
  const auto later = std::greater<std::uint64_t>{};
  std::make_heap(s.heap.begin(), s.heap.end(), later);
  while (left >= min_size && !dense()) {
    std::uint32_t weakest, d;
    for (;;) {  // an entry is current when its degree is the member's degree now
      std::pop_heap(s.heap.begin(), s.heap.end(), later);
      const std::uint64_t top = s.heap.back();
      s.heap.pop_back();
      weakest = static_cast<std::uint32_t>(top);
      d = static_cast<std::uint32_t>(top >> 32);
      if (!s.gone[weakest] && s.degree[weakest] == d) break;
    }
    pairs -= d;
    s.gone[weakest] = 1;
    --left;
    for (std::uint32_t e = s.start[weakest]; e < s.start[weakest + 1]; ++e) {
      const std::uint32_t x = s.links[e];
      if (s.gone[x]) continue;
      s.degree[x] -= 1;
      s.heap.push_back(static_cast<std::uint64_t>(s.degree[x]) << 32 | x);
      std::push_heap(s.heap.begin(), s.heap.end(), later);
    }
  }
  if (left < min_size) return std::nullopt;
  Candidate c;
  c.members.reserve(left);
  for (std::size_t i = 0; i < k; ++i)
    if (!s.gone[i]) c.members.push_back(members[i]);
  c.density = density_of();
  return c;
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
  // The clusterable files in path order, each path once (a repeated path
  // keeps its last entry's hotspot flag).
  std::vector<std::pair<std::string_view, std::uint32_t>> nodes;  // (path, entry index)
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (clusterable(entries[i])) nodes.emplace_back(entries[i].path, static_cast<std::uint32_t>(i));
  std::sort(nodes.begin(), nodes.end());
  std::vector<std::string_view> path;
  std::vector<bool> hot;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (i + 1 < nodes.size() && nodes[i + 1].first == nodes[i].first) continue;
    path.push_back(nodes[i].first);
    hot.push_back(entries[nodes[i].second].hotspot);
  }
  const std::size_t n = path.size();
  const std::size_t min_size = n >= 31 ? 5 : 3;
  if (n < min_size) return {};
  const std::size_t max_clusters = std::max<std::size_t>(n / 8, 3);
  // Ids are positions in `path`.
  std::unordered_map<std::string_view, std::uint32_t> ids;
  ids.reserve(n);
  for (std::size_t i = 0; i < n; ++i) ids.emplace(path[i], static_cast<std::uint32_t>(i));
  auto id_of = [&](std::string_view p) -> std::optional<std::uint32_t> {
    auto it = ids.find(p);
    if (it == ids.end()) return std::nullopt;
    return it->second;
  };
  Adjacency adj;
  adj.out.resize(n);
  adj.in.resize(n);
  adj.nb.resize(n);
  {
    // A file's edges come together, so its own end is looked up once per run.
    std::string_view last_from;
    std::optional<std::uint32_t> last_id;
    bool have_last = false;
    for (const auto& e : graph.edges) {
      if (e.kind == GraphEdgeKind::Trait || e.from == e.to) continue;
      if (!have_last || e.from != last_from) {
        last_from = e.from;
        last_id = id_of(e.from);
        have_last = true;
      }
      if (!last_id) continue;
      auto b = id_of(e.to);
      if (!b) continue;
      adj.edges.push_back({*last_id, *b});
    }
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
  // A member counts as long-listed when its lists outnumber four times the
  // set, and a set has at least three members.
  adj.add_rows(13, std::size_t{4} << 20);

  // Seeds: each file with its neighbours, and each edge's two ends with
  // their common neighbours. Identical seeds prune to identical candidates,
  // whose later copies the selection always skips, so each distinct seed is
  // pruned once; a seed below the minimum size can yield nothing and is
  // dropped at once. The candidate order below is total up to identical
  // member sets, so the seed order does not reach the result.
  std::vector<Ids> seeds;
  auto seed_hash = [&](std::uint32_t i) {
    std::uint64_t h = 1469598103934665603ull;
    for (auto x : seeds[i]) h = (h ^ x) * 1099511628211ull;
    return static_cast<std::size_t>(h ^ (h >> 29));
  };
  auto seed_equal = [&](std::uint32_t a, std::uint32_t b) { return seeds[a] == seeds[b]; };
  std::unordered_set<std::uint32_t, decltype(seed_hash), decltype(seed_equal)> seen(16, seed_hash, seed_equal);
  auto record = [&](Ids c) {
    if (c.size() < min_size) return;
    seeds.push_back(std::move(c));
    if (!seen.insert(static_cast<std::uint32_t>(seeds.size() - 1)).second) seeds.pop_back();
  };
  for (std::uint32_t p = 0; p < n; ++p) {
    if (adj.nb[p].size() + 1 < min_size) continue;
    Ids c;
    c.reserve(adj.nb[p].size() + 1);
    c.assign(adj.nb[p].begin(), adj.nb[p].end());
    c.insert(std::lower_bound(c.begin(), c.end(), p), p);
    record(std::move(c));
  }
  for (auto [a, b] : adj.edges) {
    const Ids& na = adj.nb[a];
    const Ids& nbb = adj.nb[b];
    const Ids& small = na.size() <= nbb.size() ? na : nbb;
    const Ids& big = na.size() <= nbb.size() ? nbb : na;
    if (small.size() + 2 < min_size) continue;
    Ids c;
    for (auto x : small)
      if (has(big, x)) c.push_back(x);
    for (auto x : {a, b})
      if (!has(c, x)) c.insert(std::lower_bound(c.begin(), c.end(), x), x);
    record(std::move(c));
  }
  std::vector<std::optional<Candidate>> pruned(seeds.size());
  // A large tree's seeds are pruned on the pool in interleaved strides
  // (neighbouring seeds come from the same files and cost alike), each
  // stride writing only its own slots; a small tree's take less time than
  // handing them to the pool does.
  std::size_t seed_members = 0;
  for (const auto& c : seeds) seed_members += c.size();
  const std::size_t strides = seed_members < kPoolWork ? 1 : std::min<std::size_t>(seeds.size(), 64);
  for_each_index(strides, [&](std::size_t first) {
    for (std::size_t i = first; i < seeds.size(); i += strides) pruned[i] = prune_cluster(seeds[i], adj, min_size);
  });
  std::vector<Candidate> candidates;
  for (auto& c : pruned)
    if (c) candidates.push_back(std::move(*c));
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& x, const Candidate& y) {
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
    Ids callers;
    for (auto m : rest)
      for (auto x : adj.in[m])
        if (!has(rest, x)) callers.push_back(x);
    std::sort(callers.begin(), callers.end());
    s.external_callers =
        static_cast<std::uint32_t>(std::unique(callers.begin(), callers.end()) - callers.begin());
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace

// Interface symbols and external callers from the file entries and the graph.
void assign_files_to_subsystems(std::vector<SubsystemIndex>& subsystems, const std::vector<FileEntry>& entries,
                                const DependencyGraph& graph) {
  // One pass over the edges: each file's subsystem (the first that lists it).
  std::unordered_map<std::string_view, std::size_t> owner;
  for (std::size_t i = 0; i < subsystems.size(); ++i)
    for (const auto& f : subsystems[i].files) owner.emplace(f, i);
  using PathSet = std::unordered_set<std::string_view>;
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
  // The entry of each used file (the last entry of a repeated path).
  std::unordered_map<std::string_view, const FileEntry*> by_path;
  for (const auto& u : used)
    for (auto f : u) by_path.emplace(f, nullptr);
  if (!by_path.empty())
    for (const auto& e : entries)
      if (auto it = by_path.find(e.path); it != by_path.end()) it->second = &e;
  // Each subsystem's interface is its own work, done on the pool when there
  // are many.
  auto interface_of = [&](std::size_t i) {
    auto& s = subsystems[i];
    s.external_callers = std::max<std::uint32_t>(s.external_callers, static_cast<std::uint32_t>(callers[i].size()));
    // An interface the authors declared stands; only an undeclared one is
    // derived from what other subsystems use.
    if (!s.interface_symbols.empty()) return;
    std::vector<std::string> symbols;
    for (auto f : used[i])
      if (const FileEntry* entry = by_path.at(f)) {
        std::string_view stem = f.substr(f.rfind('/') == std::string_view::npos ? 0 : f.rfind('/') + 1);
        stem = stem.substr(0, stem.find('.'));
        for (const auto& x : entry->exports) {
          std::string symbol;
          symbol.reserve(stem.size() + 1 + x.size());
          symbol.append(stem).append(".").append(x);
          symbols.push_back(std::move(symbol));
        }
      }
    std::sort(symbols.begin(), symbols.end());
    symbols.erase(std::unique(symbols.begin(), symbols.end()), symbols.end());
    s.interface_symbols = std::move(symbols);
  };
  if (subsystems.size() <= kPoolSubsystems)
    for (std::size_t i = 0; i < subsystems.size(); ++i) interface_of(i);
  else
    for_each_index(subsystems.size(), interface_of);
}

namespace {

// The two heaviest words of a cluster's hotspot paths (weight 2) and
// interface symbols (weight 1); a tie goes to the word that sorts first.
std::vector<std::string> cluster_name_words(const SubsystemIndex& s) {
  static const std::set<std::string, std::less<>> skip{"src", "lib", "include", "mod", "index", "main", "rs",
                                                       "go", "py", "ts", "tsx", "js", "c", "h", "cc", "cpp",
                                                       "hpp", "swift", "internal", "pkg"};
  // The same folder or file stem comes back in many paths and symbols, so
  // each distinct piece is split into words once, with the summed weight of
  // all its occurrences.
  std::unordered_map<std::string_view, int> pieces;
  auto add_pieces = [&](std::string_view text, std::string_view separators, int w) {
    std::size_t start = 0;
    while (start <= text.size()) {
      std::size_t end = text.find_first_of(separators, start);
      if (end == std::string_view::npos) end = text.size();
      if (end > start) pieces[text.substr(start, end - start)] += w;
      start = end + 1;
    }
  };
  for (const auto& f : s.hotspot_files) add_pieces(f, "/.-", 2);
  for (const auto& sym : s.interface_symbols) add_pieces(sym, ".", 1);
  std::unordered_map<std::string, int> weight;
  for (const auto& [piece, w] : pieces)
    for (auto& word : varn_ast::split_identifier_words(piece))
      if (word.size() >= 2 && !skip.contains(word) && std::any_of(word.begin(), word.end(), ::isalpha))
        weight[std::move(word)] += w;
  const std::pair<const std::string, int>* first = nullptr;
  const std::pair<const std::string, int>* second = nullptr;
  auto before = [](const std::pair<const std::string, int>& a, const std::pair<const std::string, int>* b) {
    return !b || a.second > b->second || (a.second == b->second && a.first < b->first);
  };
  for (const auto& entry : weight) {
    if (before(entry, first)) {
      second = first;
      first = &entry;
    } else if (before(entry, second)) {
      second = &entry;
    }
  }
  std::vector<std::string> out;
  for (const auto* w : {first, second})
    if (w) out.push_back(w->first);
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
  // The base names are worked out first (on the pool when there are many);
  // the names are then taken in order, so a repeated base gets the next
  // free number.
  std::vector<std::string> bases(out.subsystems.size());
  auto base_of = [&](std::size_t i) {
    if (out.subsystems[i].name.starts_with("cluster-")) bases[i] = cluster_base_name(out.subsystems[i]);
  };
  if (out.subsystems.size() <= kPoolSubsystems)
    for (std::size_t i = 0; i < out.subsystems.size(); ++i) base_of(i);
  else
    for_each_index(out.subsystems.size(), base_of);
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
