// Subsystem detection: dense dependency clusters of first-party files, with
// the directory and flat-repository fallbacks, then naming. Files are
// numbered and their neighbours kept as id lists, so pruning a seed costs
// the members' own edges rather than the whole edge set, and paths are
// hashed about once each. The stage runs on the driver thread while the
// index files are being built, so small trees keep their work on it; only
// a large tree's edges, seeds and subsystems go to the worker pool. The clusters
// need only the card paths and the graph: a caller can draft them beside the
// file index (draft_density_clusters), and detection takes the draft when it
// was found for the same clusterable files.
#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <cstdint>
#include <functional>
#include <iterator>
#include <optional>
#include <span>
#include <unordered_map>

#include "core/bytes.hpp"
#include "core/fs.hpp"
#include "lorvex_index/classify.hpp"
#include "lorvex_index/regular_file.hpp"
#include "pipeline/analysis_cache.hpp"
#include "pipeline/ascii_words.hpp"
#include "pipeline/open_table.hpp"
#include "pipeline/pipeline.hpp"
#include "varn_ast/names.hpp"

namespace lorvex::pipeline {
namespace {

// Files are numbered in byte order of their paths, so integer order is path
// order; member sets are sorted id runs.
using Ids = std::vector<std::uint32_t>;
using Span = std::span<const std::uint32_t>;

// Below this many seed members (or subsystems) the work stays on the calling
// thread: the pool's threads are busy with the index files at this point,
// and waiting for one costs more than the work.
constexpr std::size_t kPoolWork = 100000;
constexpr std::size_t kPoolSubsystems = 32;
// From this many edges the edge seeds are found on the pool, in this many
// runs of the edge list.
constexpr std::size_t kPoolEdges = 50000;
constexpr std::size_t kEdgeRuns = 64;
// A large tree's candidates are sorted in this many pieces on the pool.
constexpr std::size_t kSortPieces = 16;
// A member of a set whose neighbour lists outnumber this many times the set
// is long-listed: its edges to the set are looked up, not walked.
constexpr std::size_t kLongList = 4;
// Pruning ranks a set's members by degree in bit rows while these take at
// most this many words, else in a heap.
constexpr std::size_t kRowWords = 4096;

bool has(Span set, std::uint32_t x) { return std::binary_search(set.begin(), set.end(), x); }

// One sorted id list per file, stored back to back.
struct Lists {
  std::vector<std::uint32_t> start{0};
  std::vector<std::uint32_t> ids;
  [[nodiscard]] Span operator[](std::size_t i) const { return {ids.data() + start[i], ids.data() + start[i + 1]}; }
  [[nodiscard]] std::size_t size_of(std::size_t i) const { return start[i + 1] - start[i]; }
};

struct Adjacency {
  std::size_t n = 0;
  Lists out, in, nb;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;  // sorted, distinct
  // Out-neighbour bit rows of the most connected files, as many as a fixed
  // memory budget holds, so that an edge between two of them is a bit test
  // rather than a search of a long list.
  std::vector<std::int32_t> row;  // per id: its row, or -1
  std::vector<std::uint64_t> bits;
  std::size_t words = 0;  // per row

  // The lists from the sorted, distinct edges.
  void build(std::size_t files) {
    n = files;
    std::vector<std::uint32_t> out_count(n + 1, 0), in_count(n + 1, 0);
    for (auto [a, b] : edges) {
      ++out_count[a + 1];
      ++in_count[b + 1];
    }
    for (std::size_t i = 0; i < n; ++i) {
      out_count[i + 1] += out_count[i];
      in_count[i + 1] += in_count[i];
    }
    out.start = out_count;
    in.start = in_count;
    out.ids.resize(edges.size());
    in.ids.resize(edges.size());
    // Edges come in (from, to) order, so both kinds of list fill sorted.
    for (auto [a, b] : edges) {
      out.ids[out_count[a]++] = b;
      in.ids[in_count[b]++] = a;
    }
    nb.start.assign(1, 0);
    nb.ids.clear();
    nb.ids.reserve(2 * edges.size());
    for (std::size_t i = 0; i < n; ++i) {
      std::set_union(out[i].begin(), out[i].end(), in[i].begin(), in[i].end(), std::back_inserter(nb.ids));
      nb.start.push_back(static_cast<std::uint32_t>(nb.ids.size()));
    }
  }

  void add_rows(std::size_t min_degree, std::size_t budget_bytes) {
    words = (n + 63) / 64;
    row.assign(n, -1);
    std::vector<std::uint32_t> wide;
    for (std::uint32_t id = 0; id < n; ++id)
      if (out.size_of(id) + in.size_of(id) >= min_degree) wide.push_back(id);
    std::stable_sort(wide.begin(), wide.end(), [&](std::uint32_t a, std::uint32_t b) {
      return out.size_of(a) + in.size_of(a) > out.size_of(b) + in.size_of(b);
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

// What the pruning of one run of seeds needs besides its results, so that
// thousands of seeds do not allocate it afresh. `key` is -1 for every file
// and `rank` for every position between calls.
struct PruneScratch {
  explicit PruneScratch(std::size_t files) : key(files, -1) {}
  std::vector<std::int32_t> key;       // file id -> see internal_edges
  std::vector<std::uint32_t> big;      // positions of the members with long neighbour lists
  std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;  // internal edges, by position
  std::vector<std::uint32_t> start;    // per position, its first entry in `links`
  std::vector<std::uint32_t> links;    // positions of the in-set neighbours, one per edge end
  std::vector<std::uint32_t> degree;   // in-set edges of each remaining member
  std::vector<std::uint64_t> rows;     // per degree, the bits of the remaining members of that degree
  std::vector<std::uint64_t> heap;     // or (degree, position) keys, when the rows would be too many
  std::vector<char> gone;
  // A file's seed and its in-seed links, kept while the seeds of its edges
  // are cut from it.
  std::vector<std::uint32_t> around_start, around_links;
  std::vector<std::int32_t> rank;      // position in the file's seed -> rank in an edge seed, or -1
  Ids around;                          // the file's seed
  Ids positions, members;              // an edge seed: its positions in the file's seed, its files
  std::vector<std::pair<std::uint32_t, std::uint32_t>> seed_edges;
  Ids kept;                            // the candidates' members, back to back
};

// A seed's candidate: its members, at `begin` in the scratch's `kept`, and
// its density; none when the seed prunes below the minimum size.
struct Pruned {
  double density = 0.0;
  std::uint32_t begin = 0, size = 0;
};

// The set's internal edges into the scratch's `edges`, by position, each
// ordered pair once; returns how many. A member with short neighbour lists
// walks them and keeps an edge when its position is below the other end's
// key (the earlier of two short-listed members, the short-listed one of a
// mixed pair); an edge between two long-listed members is looked up.
std::size_t internal_edges(Span members, const Adjacency& adj, PruneScratch& s) {
  const std::size_t k = members.size();
  // key: -1 outside the set; a member's position, plus k when its neighbour
  // lists are long next to the set (a widely used header).
  std::int32_t* const key = s.key.data();
  const auto kk = static_cast<std::int32_t>(k);
  s.big.clear();
  std::size_t walked = 0;
  for (std::size_t i = 0; i < k; ++i) {
    const std::size_t lists = adj.out.size_of(members[i]) + adj.in.size_of(members[i]);
    const bool big = lists > kLongList * k;
    key[members[i]] = static_cast<std::int32_t>(i) + (big ? kk : 0);
    if (big) s.big.push_back(static_cast<std::uint32_t>(i));
    else walked += lists;
  }
  // Written unconditionally, kept by the count.
  s.edges.resize(std::max(s.edges.size(), walked + s.big.size() * s.big.size()));
  auto* const edge = s.edges.data();
  std::size_t pairs = 0;
  for (std::uint32_t i = 0; i < k; ++i) {
    const std::uint32_t m = members[i];
    if (key[m] >= kk) continue;
    const auto self = static_cast<std::int32_t>(i);
    for (auto x : adj.out[m]) {
      const std::int32_t other = key[x];
      edge[pairs] = {i, static_cast<std::uint32_t>(other >= kk ? other - kk : other)};
      pairs += other > self;
    }
    for (auto x : adj.in[m]) {
      const std::int32_t other = key[x];
      edge[pairs] = {static_cast<std::uint32_t>(other >= kk ? other - kk : other), i};
      pairs += other > self;
    }
  }
  for (auto i : s.big)
    for (auto j : s.big)
      if (i != j && adj.linked(members[i], members[j])) edge[pairs++] = {i, j};
  for (std::size_t i = 0; i < k; ++i) key[members[i]] = -1;
  return pairs;
}

// Per position of a set of k members, its first entry in `links`; `links`
// holds the other end of each edge at both of its ends.
void link_positions(std::span<const std::pair<std::uint32_t, std::uint32_t>> edges, std::size_t k,
                    std::vector<std::uint32_t>& start, std::vector<std::uint32_t>& links,
                    std::vector<std::uint32_t>& cursor) {
  start.assign(k + 1, 0);
  for (auto [a, b] : edges) {
    ++start[a + 1];
    ++start[b + 1];
  }
  for (std::size_t i = 0; i < k; ++i) start[i + 1] += start[i];
  links.resize(start[k]);
  cursor.assign(start.begin(), start.end() - 1);
  for (auto [a, b] : edges) {
    links[cursor[a]++] = b;
    links[cursor[b]++] = a;
  }
}

// Removes the weakest members (lowest internal degree, then smallest path)
// of a set with the given internal edges (by position, each ordered pair
// once) until it is dense enough or below the minimum size; a candidate
// keeps the members left. Degrees and the internal pair count are updated
// per removal from the removed member's own links.
std::optional<Pruned> prune_cluster(Span members, std::span<const std::pair<std::uint32_t, std::uint32_t>> edges,
                                    std::size_t min_size, PruneScratch& s) {
  const std::size_t k = members.size();
  if (k < min_size) return std::nullopt;
  std::size_t pairs = edges.size();
  std::size_t left = k;
  auto dense = [&] {
    double n = static_cast<double>(left);
    return left >= 2 && static_cast<double>(pairs) / (n * (n - 1)) >= 0.35;
  };
  auto density_of = [&] {
    const double n = static_cast<double>(left);
    return static_cast<double>(pairs) / (n * (n - 1));
  };
  // Many seeds are dense from the start and are kept whole.
  if (dense()) {
    Pruned p{density_of(), static_cast<std::uint32_t>(s.kept.size()), static_cast<std::uint32_t>(k)};
    s.kept.insert(s.kept.end(), members.begin(), members.end());
    return p;
  }
  link_positions(edges, k, s.start, s.links, s.degree);  // `degree` as the fill cursor
  s.gone.assign(k, 0);
  std::uint32_t low = ~std::uint32_t{0}, high = 0;
  for (std::size_t i = 0; i < k; ++i) {
    s.degree[i] = s.start[i + 1] - s.start[i];
    low = std::min(low, s.degree[i]);
    high = std::max(high, s.degree[i]);
  }
  // Each removal takes the weakest remaining member and lowers the degrees
  // of its remaining neighbours.
  auto remove = [&](std::uint32_t weakest, auto&& lowered) {
    pairs -= s.degree[weakest];
    s.gone[weakest] = 1;
    --left;
    for (std::uint32_t e = s.start[weakest]; e < s.start[weakest + 1]; ++e) {
      const std::uint32_t x = s.links[e];
      if (s.gone[x]) continue;
      lowered(x);
    }
  };
  const std::size_t words = (k + 63) / 64;
  if ((static_cast<std::size_t>(high) + 1) * words <= kRowWords) {
    // The remaining members by degree: a row of position bits per degree,
    // so the weakest member (lowest degree, then lowest position) is the
    // lowest bit of the lowest row with one, and a degree change moves one
    // bit.
    s.rows.assign((static_cast<std::size_t>(high) + 1) * words, 0);
    auto flip = [&](std::uint32_t degree, std::size_t position) {
      s.rows[degree * words + position / 64] ^= std::uint64_t{1} << (position % 64);
    };
    for (std::size_t i = 0; i < k; ++i) flip(s.degree[i], i);
    while (left >= min_size && !dense()) {
      std::uint32_t weakest = 0;
      for (;; ++low) {
        const std::uint64_t* row = s.rows.data() + static_cast<std::size_t>(low) * words;
        std::size_t w = 0;
        while (w < words && row[w] == 0) ++w;
        if (w < words) {
          weakest = static_cast<std::uint32_t>(w * 64 + static_cast<std::size_t>(std::countr_zero(row[w])));
          break;
        }
      }
      flip(s.degree[weakest], weakest);
      remove(weakest, [&](std::uint32_t x) {
        flip(s.degree[x], x);
        s.degree[x] -= 1;
        flip(s.degree[x], x);
        low = std::min(low, s.degree[x]);
      });
    }
  } else {
    // A large set with a widely linked member (a header its other members
    // share), whose rows would take the square of the set: (degree,
    // position) keys in a heap instead, each change adding a key and a
    // key that no longer holds skipped when it comes up.
    auto key_of = [&](std::uint32_t x) { return static_cast<std::uint64_t>(s.degree[x]) << 32 | x; };
    s.heap.clear();
    for (std::uint32_t i = 0; i < k; ++i) s.heap.push_back(key_of(i));
    std::make_heap(s.heap.begin(), s.heap.end(), std::greater<>{});
    while (left >= min_size && !dense()) {
      std::uint32_t weakest = 0;
      for (;;) {
        std::pop_heap(s.heap.begin(), s.heap.end(), std::greater<>{});
        const std::uint64_t top = s.heap.back();
        s.heap.pop_back();
        weakest = static_cast<std::uint32_t>(top);
        if (!s.gone[weakest] && s.degree[weakest] == top >> 32) break;
      }
      remove(weakest, [&](std::uint32_t x) {
        s.degree[x] -= 1;
        s.heap.push_back(key_of(x));
        std::push_heap(s.heap.begin(), s.heap.end(), std::greater<>{});
      });
    }
  }
  if (left < min_size) return std::nullopt;
  Pruned p{density_of(), static_cast<std::uint32_t>(s.kept.size()), static_cast<std::uint32_t>(left)};
  for (std::size_t i = 0; i < k; ++i)
    if (!s.gone[i]) s.kept.push_back(members[i]);
  return p;
}

// Prunes the seeds of file a: {a} with its neighbours, and for each edge
// (a, b) the two ends with their common neighbours. Every edge seed lies
// within a's own seed, so the edges of a's seed are listed once and each
// edge seed takes its own from the links of its members there, rather than
// walking their whole neighbour lists.
void prune_seeds_of(std::uint32_t a, const Adjacency& adj, std::size_t min_size, PruneScratch& s,
                    std::vector<Pruned>& out) {
  const Span around = adj.nb[a];
  const std::size_t k = around.size() + 1;
  if (k < min_size) return;  // every seed of a lies within this one
  Ids& seed = s.around;
  seed.clear();
  auto split = std::lower_bound(around.begin(), around.end(), a);
  seed.insert(seed.end(), around.begin(), split);
  const auto self = static_cast<std::uint32_t>(seed.size());
  seed.push_back(a);
  seed.insert(seed.end(), split, around.end());
  const std::size_t pairs = internal_edges(seed, adj, s);
  const std::span<const std::pair<std::uint32_t, std::uint32_t>> edges(s.edges.data(), pairs);
  if (adj.out.size_of(a) > 0) {
    link_positions(edges, k, s.around_start, s.around_links, s.degree);
    s.rank.resize(std::max(s.rank.size(), k), -1);
  }
  if (auto p = prune_cluster(seed, edges, min_size, s)) out.push_back(*p);
  for (const std::uint32_t b : adj.out[a]) {
    // The common neighbours of a and b are b's links in a's seed, other
    // than a (an end listed twice is an edge both ways).
    const auto pb = static_cast<std::uint32_t>(std::lower_bound(seed.begin(), seed.end(), b) -
                                               seed.begin());
    if (s.around_start[pb + 1] - s.around_start[pb] + 1 < min_size) continue;
    Ids& positions = s.positions;
    positions.clear();
    auto take = [&](std::uint32_t position) {
      if (s.rank[position] < 0) {
        s.rank[position] = 0;
        positions.push_back(position);
      }
    };
    take(self);
    take(pb);
    for (std::uint32_t e = s.around_start[pb]; e < s.around_start[pb + 1]; ++e) take(s.around_links[e]);
    std::sort(positions.begin(), positions.end());
    for (std::size_t r = 0; r < positions.size(); ++r) s.rank[positions[r]] = static_cast<std::int32_t>(r);
    // The seed's edges, each ordered pair once: at the end of lower rank.
    s.seed_edges.clear();
    for (std::size_t r = 0; r < positions.size(); ++r) {
      const std::uint32_t x = positions[r];
      for (std::uint32_t e = s.around_start[x]; e < s.around_start[x + 1]; ++e)
        if (const std::int32_t other = s.rank[s.around_links[e]]; other > static_cast<std::int32_t>(r))
          s.seed_edges.emplace_back(static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(other));
    }
    Ids& members = s.members;
    members.clear();
    for (const std::uint32_t x : positions) {
      members.push_back(seed[x]);
      s.rank[x] = -1;
    }
    if (auto p = prune_cluster(members, s.seed_edges, min_size, s)) out.push_back(*p);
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

// The dense clusters a generate kept for the next ("clusters.cache"): they
// are found from the number of clusterable files and the edges among them
// (by position) alone, so they stand while both are as they were.
//
// Layout: the header line, the check sum of everything after it, then the
// build that found them (a 32-bit length and its bytes), the key of the
// files and edges, the cluster count, and per cluster its member count,
// its members (32 bits each), its density (a double) and its external
// callers.
constexpr std::string_view kKeptClustersHeader = "lorvex kept clusters 1\n";

std::string kept_clusters_text(std::uint64_t key, const std::vector<DenseCluster>& clusters) {
  std::string body;
  core::put_text<std::uint32_t>(body, kept_build());
  core::put_bytes(body, key);
  core::put_bytes(body, static_cast<std::uint32_t>(clusters.size()));
  for (const auto& c : clusters) {
    core::put_bytes(body, static_cast<std::uint32_t>(c.members.size()));
    for (const auto m : c.members) core::put_bytes(body, m);
    core::put_bytes(body, c.density);
    core::put_bytes(body, c.external_callers);
  }
  return core::sealed_with_sum(kKeptClustersHeader, body);
}

// The clusters the kept text holds when they were found from `key` by this
// build, for `n` files; none otherwise, or when it is damaged.
std::optional<std::vector<DenseCluster>> kept_clusters(std::string_view text, std::uint64_t key, std::size_t n) {
  const auto body = core::sealed_body(text, kKeptClustersHeader);
  if (!body) return std::nullopt;
  core::ByteReader in(*body);
  if (in.take_view<std::uint32_t>() != kept_build() || in.take<std::uint64_t>() != key) return std::nullopt;
  const auto count = in.take<std::uint32_t>();
  constexpr std::size_t kClusterBytes = sizeof(std::uint32_t) + sizeof(double) + sizeof(std::uint32_t);
  if (!in.holds(count, kClusterBytes)) return std::nullopt;
  std::vector<DenseCluster> out(count);
  for (auto& c : out) {
    const auto members = in.take<std::uint32_t>();
    if (!in.holds(members, sizeof(std::uint32_t))) return std::nullopt;
    c.members.resize(members);
    for (auto& m : c.members)
      if (m = in.take<std::uint32_t>(); m >= n) in.fail();
    in.take_to(c.density);
    in.take_to(c.external_callers);
  }
  if (!in.sound()) return std::nullopt;
  return out;
}

// Where find_dense_clusters keeps what it found for the next run, and
// whether what the last run kept there stood.
struct ClusterKeeping {
  std::filesystem::path file;
  bool taken = false;
};

// The dense clusters among the clusterable files `path` (in path order, each
// once), in the order they are taken: each cluster's members are positions
// in `path`, in order. With `keeping`, the clusters kept in its file stand
// when they were found from the same files and edges, and those found are
// kept there (unless the file has their bytes already).
std::vector<DenseCluster> find_dense_clusters(std::span<const std::string_view> path, const DependencyGraph& graph,
                                              ClusterKeeping* keeping = nullptr) {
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
  {
    // A file's edges come together, so its own end is looked up once per
    // run; a large graph's edges are looked up in runs on the pool.
    const std::size_t total = graph.edges.size();
    const std::size_t runs = total < kPoolEdges ? 1 : kEdgeRuns;
    std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> found(runs);
    for_each_index(runs, [&](std::size_t run) {
      auto& pairs = found[run];
      std::string_view last_from;
      std::optional<std::uint32_t> last_id;
      bool have_last = false;
      for (std::size_t i = total * run / runs, end = total * (run + 1) / runs; i < end; ++i) {
        const GraphEdge& e = graph.edges[i];
        if (e.kind == GraphEdgeKind::Trait || e.from == e.to) continue;
        if (!have_last || e.from != last_from) {
          last_from = e.from;
          last_id = id_of(e.from);
          have_last = true;
        }
        if (!last_id) continue;
        auto b = id_of(e.to);
        if (!b) continue;
        pairs.push_back({*last_id, *b});
      }
    });
    if (runs == 1) {
      adj.edges = std::move(found[0]);
    } else {
      std::size_t count = 0;
      for (const auto& pairs : found) count += pairs.size();
      adj.edges.reserve(count);
      for (const auto& pairs : found) adj.edges.insert(adj.edges.end(), pairs.begin(), pairs.end());
    }
  }
  std::sort(adj.edges.begin(), adj.edges.end());
  adj.edges.erase(std::unique(adj.edges.begin(), adj.edges.end()), adj.edges.end());
  std::optional<std::string> kept_text;
  std::uint64_t key = 0;
  if (keeping) {
    static_assert(sizeof(adj.edges[0]) == 2 * sizeof(std::uint32_t));
    key = kept_key_mix(n, core::fnv1a64_words(std::string_view(reinterpret_cast<const char*>(adj.edges.data()),
                                                               adj.edges.size() * sizeof(adj.edges[0]))));
    kept_text = read_regular_file(keeping->file).text;
    if (kept_text)
      if (auto kept = kept_clusters(*kept_text, key, n)) {
        keeping->taken = true;
        return std::move(*kept);
      }
  }
  adj.build(n);
  // Only a file that can be long-listed in a set (of three or more) needs a row.
  adj.add_rows(3 * kLongList + 1, std::size_t{4} << 20);

  // Seeds: each file with its neighbours, and each edge's two ends with
  // their common neighbours, pruned file by file (the edges of a file's
  // seed are found once for its own seed and those of its edges). A seed
  // may come up more than once; its copies prune to the same candidate,
  // whose later copies the selection always skips, and the candidate order
  // below is total up to identical member sets, so neither the copies nor
  // the seed order reach the result. A large tree's files are pruned on
  // the pool in interleaved strides (neighbouring files cost alike), each
  // stride with its own scratch and results; a small tree's take less time
  // than handing them to the pool does.
  std::size_t seed_members = 0;  // at most
  for (std::uint32_t a = 0; a < n; ++a) {
    seed_members += adj.nb.size_of(a) + 1;
    for (const std::uint32_t b : adj.out[a]) seed_members += std::min(adj.nb.size_of(a), adj.nb.size_of(b)) + 2;
  }
  const std::size_t strides = seed_members < kPoolWork ? 1 : std::min<std::size_t>(n, 64);
  // Of each stride's scratch only the candidates' members outlive its
  // pruning: the rest is freed as soon as the stride is done (on the whole
  // kernel the strides' buffers come to about a hundred megabytes at their
  // largest, while the calls are being linked beside).
  std::vector<Ids> kept(strides);
  std::vector<std::vector<Pruned>> pruned(strides);
  for_each_index(strides, [&](std::size_t first) {
    PruneScratch s(n);
    for (std::size_t a = first; a < n; a += strides)
      prune_seeds_of(static_cast<std::uint32_t>(a), adj, min_size, s, pruned[first]);
    kept[first] = std::move(s.kept);
  });
  struct Candidate {
    Span members;
    double density;
  };
  std::vector<Candidate> candidates;
  {
    std::size_t count = 0;
    for (const auto& run : pruned) count += run.size();
    candidates.reserve(count);
  }
  for (std::size_t first = 0; first < strides; ++first)
    for (const Pruned& p : pruned[first])
      candidates.push_back({Span(kept[first]).subspan(p.begin, p.size), p.density});
  auto first_taken = [](const Candidate& x, const Candidate& y) {
    if (x.density != y.density) return x.density > y.density;
    if (x.members.size() != y.members.size()) return x.members.size() > y.members.size();
    return std::ranges::lexicographical_compare(x.members, y.members);
  };
  // Candidates that tie are the same member set, so any sort gives the same
  // order: a large tree's are sorted in pieces on the pool, then merged.
  const std::size_t pieces = strides == 1 ? 1 : kSortPieces;
  auto bound = [&](std::size_t piece) {
    return candidates.begin() + static_cast<std::ptrdiff_t>(candidates.size() * piece / pieces);
  };
  for_each_index(pieces, [&](std::size_t piece) { std::sort(bound(piece), bound(piece + 1), first_taken); });
  for (std::size_t width = 1; width < pieces; width *= 2)
    for_each_index((pieces + 2 * width - 1) / (2 * width), [&](std::size_t pair) {
      const std::size_t left = 2 * width * pair;
      if (left + width < pieces)
        std::inplace_merge(bound(left), bound(left + width), bound(std::min(left + 2 * width, pieces)), first_taken);
    });
  std::vector<DenseCluster> out;
  std::vector<bool> assigned(n, false);
  std::vector<std::uint32_t> taken_by(n, 0);  // per file: its cluster's number plus one, or 0
  Ids rest;
  for (const auto& c : candidates) {
    if (out.size() >= max_clusters) break;
    rest.clear();
    for (auto m : c.members)
      if (!assigned[m]) rest.push_back(m);
    if (rest.size() < min_size) continue;
    for (auto m : rest) assigned[m] = true;
    DenseCluster& cluster = out.emplace_back();
    cluster.members = rest;
    cluster.density = c.density;
    Ids callers;
    const auto number = static_cast<std::uint32_t>(out.size());
    for (auto m : rest) taken_by[m] = number;
    for (auto m : rest)
      for (auto x : adj.in[m])
        if (taken_by[x] != number) callers.push_back(x);
    std::sort(callers.begin(), callers.end());
    cluster.external_callers =
        static_cast<std::uint32_t>(std::unique(callers.begin(), callers.end()) - callers.begin());
  }
  // Kept for the next run; a cache only: one not written is made again by
  // that run.
  if (keeping) {
    const std::string text = kept_clusters_text(key, out);
    if (!kept_text || *kept_text != text)
      if (!core::write_file_atomic(keeping->file, text, {.mode = 0644, .sync = false})) {
        std::error_code ec;
        std::filesystem::remove(keeping->file, ec);
      }
  }
  return out;
}

// The clusterable files of a list of paths (and of kinds) in path order,
// each path once; `last` gets, per file, the last position listing it.
std::vector<std::string_view> clusterable_paths(std::size_t count, const std::function<std::string_view(std::size_t)>& path_at,
                                                const std::function<bool(std::size_t)>& clusterable_at,
                                                std::vector<std::uint32_t>* last) {
  std::vector<std::pair<std::string_view, std::uint32_t>> nodes;  // (path, position)
  for (std::size_t i = 0; i < count; ++i)
    if (clusterable_at(i)) nodes.emplace_back(path_at(i), static_cast<std::uint32_t>(i));
  std::sort(nodes.begin(), nodes.end());
  std::vector<std::string_view> path;
  path.reserve(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (i + 1 < nodes.size() && nodes[i + 1].first == nodes[i].first) continue;
    path.push_back(nodes[i].first);
    if (last) last->push_back(nodes[i].second);
  }
  return path;
}

std::vector<SubsystemIndex> density_clusters(const std::vector<FileEntry>& entries, const DependencyGraph& graph,
                                             const ClusterDraft* draft) {
  // The clusterable files in path order, each path once (a repeated path
  // keeps its last entry's hotspot flag).
  std::vector<std::uint32_t> last;
  const std::vector<std::string_view> path = clusterable_paths(
      entries.size(), [&](std::size_t i) -> std::string_view { return entries[i].path; },
      [&](std::size_t i) { return clusterable(entries[i]); }, &last);
  // A draft found for the same files stands for the search.
  const bool drafted = draft && std::ranges::equal(draft->paths, path);
  const std::vector<DenseCluster> found = drafted ? std::vector<DenseCluster>{} : find_dense_clusters(path, graph);
  const std::vector<DenseCluster>& clusters = drafted ? draft->clusters : found;
  std::vector<SubsystemIndex> out;
  out.reserve(clusters.size());
  for (const auto& c : clusters) {
    SubsystemIndex& s = out.emplace_back();
    s.name = "cluster-" + std::to_string(out.size());
    s.purpose = "Dense dependency cluster with " + std::to_string(c.members.size()) + " files.";
    for (auto m : c.members) s.files.emplace_back(path[m]);
    for (auto m : c.members)
      if (entries[last[m]].hotspot) s.hotspot_files.emplace_back(path[m]);
    s.internal_edge_density = c.density;
    s.external_callers = c.external_callers;
  }
  return out;
}

}  // namespace

// Interface symbols and external callers from the file entries and the graph.
void assign_files_to_subsystems(std::vector<SubsystemIndex>& subsystems, const std::vector<FileEntry>& entries,
                                const DependencyGraph& graph) {
  // Every path of the subsystems and the edges gets a number, so that each
  // path is hashed about once and the sets below are number lists.
  std::unordered_map<std::string_view, std::uint32_t> number;
  std::vector<std::string_view> text;
  std::vector<std::int32_t> owner;  // per number: the first subsystem that lists the file, or -1
  auto intern = [&](std::string_view path) {
    auto [it, fresh] = number.try_emplace(path, static_cast<std::uint32_t>(text.size()));
    if (fresh) {
      text.push_back(path);
      owner.push_back(-1);
    }
    return it->second;
  };
  for (std::size_t i = 0; i < subsystems.size(); ++i)
    for (const auto& f : subsystems[i].files)
      if (auto& o = owner[intern(f)]; o < 0) o = static_cast<std::int32_t>(i);
  // The graph's files are numbered too, so that its edges are then looked up
  // without adding to the numbers: a large graph's in runs on the pool.
  for (const auto& node : graph.nodes) (void)intern(node.path);
  // What an edge into a subsystem from outside it gives that subsystem: a
  // caller and a used file.
  struct Hit {
    std::uint32_t target, from, to;
  };
  const std::size_t total = graph.edges.size();
  const std::size_t runs = total < kPoolEdges ? 1 : kEdgeRuns;
  std::vector<std::vector<Hit>> hits(runs);
  std::vector<std::vector<std::size_t>> unnumbered(runs);  // edges from a file the graph does not list
  auto judge = [&](const GraphEdge& e, std::uint32_t to, std::uint32_t from, std::vector<Hit>& out) {
    const std::int32_t target = owner[to];
    const std::int32_t source = owner[from];
    if (source == target) return;
    // A file listed by several subsystems belongs to the first, yet is not
    // a caller of the others either.
    if (source >= 0) {
      const auto& members = subsystems[static_cast<std::size_t>(target)].files;
      if (std::binary_search(members.begin(), members.end(), e.from)) return;
    }
    out.push_back({static_cast<std::uint32_t>(target), from, to});
  };
  for_each_index(runs, [&](std::size_t run) {
    std::string_view last_from;
    std::optional<std::uint32_t> from;
    bool have_from = false;
    for (std::size_t i = total * run / runs, end = total * (run + 1) / runs; i < end; ++i) {
      const GraphEdge& e = graph.edges[i];
      auto found = number.find(e.to);
      if (found == number.end() || owner[found->second] < 0) continue;  // not in any subsystem
      // A file's edges come together, so its own end is looked up once per run.
      if (!have_from || e.from != last_from) {
        last_from = e.from;
        auto it = number.find(e.from);
        from = it == number.end() ? std::nullopt : std::optional<std::uint32_t>(it->second);
        have_from = true;
      }
      if (!from) {
        unnumbered[run].push_back(i);
        continue;
      }
      judge(e, found->second, *from, hits[run]);
    }
  });
  for (const auto& run : unnumbered)
    for (const std::size_t i : run) {
      const GraphEdge& e = graph.edges[i];
      const std::uint32_t from = intern(e.from);
      judge(e, number.find(e.to)->second, from, hits[0]);
    }
  // Each subsystem's callers and used files, side by side in one list per
  // kind.
  std::vector<std::size_t> begin(subsystems.size() + 1, 0);
  for (const auto& run : hits)
    for (const Hit& h : run) ++begin[h.target + 1];
  for (std::size_t i = 0; i < subsystems.size(); ++i) begin[i + 1] += begin[i];
  std::vector<std::uint32_t> caller_ids(begin.back()), used_ids(begin.back());
  {
    std::vector<std::size_t> next(begin.begin(), begin.end() - 1);
    for (auto& run : hits) {
      for (const Hit& h : run) {
        caller_ids[next[h.target]] = h.from;
        used_ids[next[h.target]++] = h.to;
      }
      run = {};
    }
  }
  auto slice = [&](std::vector<std::uint32_t>& ids, std::size_t i) {
    return std::span<std::uint32_t>(ids.data() + begin[i], ids.data() + begin[i + 1]);
  };
  // The distinct ids of a slice, at its front.
  auto distinct = [](std::span<std::uint32_t> v) {
    std::sort(v.begin(), v.end());
    return v.first(static_cast<std::size_t>(std::unique(v.begin(), v.end()) - v.begin()));
  };
  // The entry of each used file (the last entry of a repeated path).
  std::vector<const FileEntry*> entry_of(text.size(), nullptr);
  const bool any_used = !used_ids.empty();
  if (any_used)
    for (const auto& e : entries)
      if (auto it = number.find(e.path); it != number.end()) entry_of[it->second] = &e;
  // Each subsystem's interface is its own work, done on the pool when there
  // are many.
  auto interface_of = [&](std::size_t i) {
    auto& s = subsystems[i];
    const auto callers = distinct(slice(caller_ids, i));
    s.external_callers = std::max<std::uint32_t>(s.external_callers, static_cast<std::uint32_t>(callers.size()));
    // An interface the authors declared stands; only an undeclared one is
    // derived from what other subsystems use.
    if (!s.interface_symbols.empty()) return;
    std::vector<std::string> symbols;
    for (auto f : distinct(slice(used_ids, i)))
      if (const FileEntry* entry = entry_of[f]) {
        std::string_view path = text[f];
        std::string_view stem = path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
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

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

// The two heaviest words of a cluster's hotspot paths (weight 2) and
// interface symbols (weight 1); a tie goes to the word that sorts first.
std::vector<std::string> cluster_name_words(const SubsystemIndex& s) {
  static constexpr std::array<std::string_view, 20> skip{"src", "lib", "include", "mod", "index", "main", "rs",
                                                         "go",  "py",  "ts",      "tsx", "js",    "c",    "h",
                                                         "cc",  "cpp", "hpp",     "swift", "internal", "pkg"};
  std::unordered_map<std::string, int, TextHash, std::equal_to<>> weight;
  auto add_word = [&](std::string_view word, int w) {
    if (word.size() >= 2 && std::find(skip.begin(), skip.end(), word) == skip.end() &&
        std::any_of(word.begin(), word.end(), [](unsigned char c) { return std::isalpha(c) != 0; })) {
      auto it = weight.find(word);
      if (it == weight.end()) it = weight.emplace(std::string(word), 0).first;
      it->second += w;
    }
  };
  std::string buffer;
  auto add_piece = [&](std::string_view piece, int w) {
    const bool ascii = std::all_of(piece.begin(), piece.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii)
      ascii_identifier_words(piece, buffer, [&](std::string_view word) { add_word(word, w); });
    else
      for (const auto& word : varn_ast::split_identifier_words(piece)) add_word(word, w);
  };
  // Each piece between separators adds its words; the weights are sums, so
  // a run of equal pieces is split once with the run's summed weight.
  std::string_view run;
  int run_weight = 0;
  auto add_pieces = [&](std::string_view text, std::string_view separators, int w) {
    std::size_t start = 0;
    while (start <= text.size()) {
      std::size_t end = text.find_first_of(separators, start);
      if (end == std::string_view::npos) end = text.size();
      if (end > start) {
        const std::string_view piece = text.substr(start, end - start);
        if (start == 0) {
          // Leading pieces repeat from text to text (a symbol's file stem).
          if (piece != run) {
            if (run_weight > 0) add_piece(run, run_weight);
            run = piece;
            run_weight = 0;
          }
          run_weight += w;
        } else {
          add_piece(piece, w);
        }
      }
      start = end + 1;
    }
  };
  for (const auto& f : s.hotspot_files) add_pieces(f, "/.-", 2);
  for (const auto& sym : s.interface_symbols) add_pieces(sym, ".", 1);
  if (run_weight > 0) add_piece(run, run_weight);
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
  // Files in no common folder: the words of all their paths.
  SubsystemIndex by_paths;
  by_paths.hotspot_files = s.files;
  words = cluster_name_words(by_paths);
  if (words.size() >= 2) return words[0] + "-" + words[1];
  if (words.size() == 1) return words[0];
  return "cluster";
}

// A key over what detection reads of the entries besides their exports:
// each entry's path, kind and hotspot flag, in order. A large list is keyed
// in fixed runs on the pool and the runs' keys folded in order, so the key
// is the same however the runs are shared out.
constexpr std::size_t kKeyRuns = 64;
constexpr std::size_t kPoolKeyed = 8192;

std::uint64_t entries_key(const std::vector<FileEntry>& entries) {
  const std::size_t count = entries.size();
  const std::size_t runs = count < kPoolKeyed ? 1 : kKeyRuns;
  std::vector<std::uint64_t> keys(runs, 0);
  for_each_index(runs, [&](std::size_t r) {
    std::uint64_t key = 0;
    for (std::size_t i = count * r / runs, end = count * (r + 1) / runs; i < end; ++i) {
      const FileEntry& e = entries[i];
      key = kept_key_mix(key, name_hash(e.path));
      key = kept_key_mix(key, static_cast<std::uint64_t>(e.file_kind) << 1 | (e.hotspot ? 1 : 0));
    }
    keys[r] = key;
  });
  std::uint64_t key = count;
  for (const std::uint64_t k : keys) key = kept_key_mix(key, k);
  return key;
}

// The subsystems a generate detected from the entries and the graph alone
// (no workspace declared them), kept for the next ("subsystems.cache").
//
// Layout: the header line, the check sum of everything after it, then the
// build that found them (a 32-bit length and its bytes), the key they were
// found from, whether there is a flat-repository note and the note, the
// subsystem count, each subsystem's size in bytes (64 bits each), so that
// they are read side by side, and the subsystems: per subsystem its name,
// purpose, files, interface symbols and hotspot files (each list a count
// and its texts), its density (a double) and its external callers.
constexpr std::string_view kKeptSubsystemsHeader = "lorvex kept subsystems 1\n";

void put_texts(std::string& out, const std::vector<std::string>& texts) {
  core::put_bytes(out, static_cast<std::uint32_t>(texts.size()));
  for (const auto& t : texts) core::put_text<std::uint32_t>(out, t);
}

void take_texts(core::ByteReader& in, std::vector<std::string>& texts) {
  const auto count = in.take<std::uint32_t>();
  if (!in.holds(count, sizeof(std::uint32_t))) return;
  texts.reserve(count);
  for (std::uint32_t i = 0; i < count && !in.failed(); ++i) texts.push_back(in.take_text<std::uint32_t>());
}

std::string kept_subsystems_text(std::uint64_t key, const DetectedSubsystems& detected) {
  std::vector<std::string> records(detected.subsystems.size());
  for_each_index(records.size(), [&](std::size_t i) {
    const SubsystemIndex& s = detected.subsystems[i];
    std::string& out = records[i];
    core::put_text<std::uint32_t>(out, s.name);
    core::put_text<std::uint32_t>(out, s.purpose);
    put_texts(out, s.files);
    put_texts(out, s.interface_symbols);
    put_texts(out, s.hotspot_files);
    core::put_bytes(out, s.internal_edge_density);
    core::put_bytes(out, s.external_callers);
  });
  std::string body;
  core::put_text<std::uint32_t>(body, kept_build());
  core::put_bytes(body, key);
  core::put_bytes(body, static_cast<std::uint8_t>(detected.flat_repo_note ? 1 : 0));
  core::put_text<std::uint32_t>(body, detected.flat_repo_note.value_or(""));
  core::put_bytes(body, static_cast<std::uint32_t>(records.size()));
  for (const auto& r : records) core::put_bytes(body, static_cast<std::uint64_t>(r.size()));
  for (const auto& r : records) body += r;
  return core::sealed_with_sum(kKeptSubsystemsHeader, body);
}

// Each subsystem's interface and external callers, then the names of the
// clusters.
void finish_subsystems(DetectedSubsystems& out, const std::vector<FileEntry>& entries, const DependencyGraph& graph) {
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
}

}  // namespace

std::optional<KeptSubsystems> read_kept_subsystems(const std::filesystem::path& kept_folder) {
  const std::optional<std::string> text = read_regular_file(kept_folder / kKeptSubsystemsFileName).text;
  if (!text) return std::nullopt;
  const auto body = core::sealed_body(*text, kKeptSubsystemsHeader);
  if (!body) return std::nullopt;
  core::ByteReader in(*body);
  if (in.take_view<std::uint32_t>() != kept_build()) return std::nullopt;
  KeptSubsystems out;
  in.take_to(out.key);
  const bool noted = in.take_flag();
  std::string note = in.take_text<std::uint32_t>();
  if (noted) out.detected.flat_repo_note = std::move(note);
  const auto count = in.take<std::uint32_t>();
  if (!in.holds(count, sizeof(std::uint64_t))) return std::nullopt;
  std::vector<std::string_view> records(count);
  std::vector<std::uint64_t> sizes(count);
  for (auto& size : sizes) in.take_to(size);
  for (std::size_t i = 0; i < count; ++i) records[i] = in.take_span(sizes[i]);
  if (!in.sound()) return std::nullopt;
  auto& subsystems = out.detected.subsystems;
  subsystems.resize(count);
  std::vector<char> sound(count, 0);
  for_each_index(count, [&](std::size_t i) {
    core::ByteReader record(records[i]);
    SubsystemIndex& s = subsystems[i];
    s.name = record.take_text<std::uint32_t>();
    s.purpose = record.take_text<std::uint32_t>();
    take_texts(record, s.files);
    take_texts(record, s.interface_symbols);
    take_texts(record, s.hotspot_files);
    record.take_to(s.internal_edge_density);
    record.take_to(s.external_callers);
    sound[i] = record.sound() ? 1 : 0;
  });
  if (std::find(sound.begin(), sound.end(), 0) != sound.end()) return std::nullopt;
  return out;
}

ClusterDraft draft_density_clusters(const MapDocument& document, const DependencyGraph& graph,
                                    const std::filesystem::path* kept_folder, bool* kept) {
  std::vector<const std::string*> cards;
  for (const auto& layer : document.layers)
    for (const auto& card : layer.entries) cards.push_back(&card.path);
  ClusterDraft draft;
  const std::vector<std::string_view> path = clusterable_paths(
      cards.size(), [&](std::size_t i) -> std::string_view { return *cards[i]; },
      [&](std::size_t i) {
        const FileKind kind = path_file_kind(*cards[i]);
        return kind == FileKind::Production || kind == FileKind::Benchmark;
      },
      nullptr);
  std::optional<ClusterKeeping> keeping;
  if (kept_folder) keeping.emplace().file = *kept_folder / kKeptClustersFileName;
  draft.clusters = find_dense_clusters(path, graph, keeping ? &*keeping : nullptr);
  if (kept) *kept = keeping && keeping->taken;
  draft.paths.assign(path.begin(), path.end());
  return draft;
}

DetectedSubsystems density_cluster_subsystems(const std::vector<FileEntry>& entries, const DependencyGraph& graph,
                                              const ClusterDraft* draft) {
  DetectedSubsystems out;
  out.subsystems = density_clusters(entries, graph, draft);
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

namespace {

// The subsystems a Cargo workspace, else a go.work, declares: none when
// neither does.
std::vector<SubsystemIndex> workspace_subsystems(const std::filesystem::path& root,
                                                 const std::vector<FileEntry>& entries) {
  std::vector<SubsystemIndex> declared = cargo_workspace_subsystems(root, entries);
  if (declared.empty()) declared = go_work_subsystems(root, entries);
  return declared;
}

}  // namespace

DetectedSubsystems detect_subsystems(const std::filesystem::path& root, const std::vector<FileEntry>& entries,
                                     const DependencyGraph& graph, const ClusterDraft* draft) {
  DetectedSubsystems out;
  out.subsystems = workspace_subsystems(root, entries);
  if (out.subsystems.empty()) out = density_cluster_subsystems(entries, graph, draft);
  finish_subsystems(out, entries, graph);
  return out;
}

DetectedSubsystems detect_subsystems_keeping(const std::filesystem::path& root, const std::vector<FileEntry>& entries,
                                             const DependencyGraph& graph, std::uint64_t graph_key,
                                             const std::function<const ClusterDraft*()>& draft,
                                             const std::function<std::optional<KeptSubsystems>()>& kept_before,
                                             const std::filesystem::path& kept_folder, bool* kept) {
  if (kept) *kept = false;
  DetectedSubsystems out;
  out.subsystems = workspace_subsystems(root, entries);
  if (!out.subsystems.empty()) {
    finish_subsystems(out, entries, graph);
    return out;
  }
  // From here on the subsystems are found from the entries and the graph
  // alone: the exports detection reads are those of files the graph's
  // edges reach, node cards whose lists the graph's key covers.
  const std::uint64_t key = kept_key_mix(entries_key(entries), graph_key);
  if (std::optional<KeptSubsystems> before = kept_before(); before && before->key == key) {
    if (kept) *kept = true;
    return std::move(before->detected);
  }
  out = density_cluster_subsystems(entries, graph, draft());
  finish_subsystems(out, entries, graph);
  // Kept for the next run; a cache only: one not written is made again by
  // that run.
  const std::filesystem::path file = kept_folder / kKeptSubsystemsFileName;
  if (!core::write_file_atomic(file, kept_subsystems_text(key, out), {.mode = 0644, .sync = false})) {
    std::error_code ec;
    std::filesystem::remove(file, ec);
  }
  return out;
}

}  // namespace lorvex::pipeline
