// Fan-in, topology tags, hotspot flags and risk scores, and the plain-text
// dependency section of the map.
#include <algorithm>
#include <future>
#include <optional>
#include <tuple>
#include <unordered_map>

#include "core/worker_pool.hpp"
#include "lorvex_index/classify.hpp"
#include "pipeline/open_table.hpp"
#include "pipeline/pipeline.hpp"

namespace lorvex::pipeline {
namespace {

std::string importer_group(std::string p) {
  std::replace(p.begin(), p.end(), '\\', '/');
  auto last = p.rfind('/');
  if (last == std::string::npos) return "_root";
  std::string dir = p.substr(0, last);
  auto first = dir.find('/');
  if (first == std::string::npos) return dir;
  auto second_end = dir.find('/', first + 1);
  return dir.substr(0, first) + "/" + dir.substr(first + 1, second_end == std::string::npos ? std::string::npos
                                                                                             : second_end - first - 1);
}

// For each path, the shortest run of trailing components (separated by
// either slash, shown with forward slashes) that no other path ends with;
// none when every run is shared. Each run is counted once per path over
// every path's runs (one pass, not one pass per pair of paths); a path's
// runs differ in length, so none is counted twice for one path.
std::vector<std::optional<std::string>> short_path_names(const std::vector<std::string_view>& paths) {
  std::vector<std::string> shown(paths.begin(), paths.end());
  for (auto& p : shown) std::replace(p.begin(), p.end(), '\\', '/');
  // Calls `run` with each trailing run of `p`, shortest first, until it
  // returns true.
  auto runs_of = [](std::string_view p, auto&& run) {
    for (std::size_t pos = p.size();;) {
      const auto slash = p.rfind('/', pos == 0 ? 0 : pos - 1);
      if (slash == std::string_view::npos || pos == 0) {
        (void)run(p);
        return;
      }
      if (run(p.substr(slash + 1))) return;
      pos = slash;
    }
  };
  std::unordered_map<std::string_view, std::uint32_t> owners;
  owners.reserve(paths.size() * 4);
  for (const auto& p : shown)
    runs_of(p, [&](std::string_view r) {
      owners[r] += 1;
      return false;
    });
  std::vector<std::optional<std::string>> out(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i)
    runs_of(shown[i], [&](std::string_view r) {
      if (owners.find(r)->second != 1) return false;
      out[i].emplace(r);
      return true;
    });
  return out;
}

// The counted edges of a graph (not inside a package, not to a
// precompiled header) with their paths numbered: the graph's nodes first,
// in node order, then any other end of a counted edge in edge order. Each
// edge end is hashed once and found in one flat table of the paths, on the
// pool in runs of edges, instead of being looked up in ordered maps of
// paths (which compare long shared prefixes many times per edge); the
// edges of one node come one after another, so a repeated source is not
// hashed again. Only the ends that are no node are numbered after that, on
// this thread. The counted edges keep the order of the graph's.
struct NumberedEdges {
  struct Edge {
    std::uint32_t to, from;
    GraphEdgeKind kind;
  };
  static constexpr std::uint32_t kNone = static_cast<std::uint32_t>(-1);
  std::vector<std::string_view> paths;
  std::vector<Edge> edges;

  explicit NumberedEdges(const DependencyGraph& graph) : table_(graph.nodes.size() + 1) {
    constexpr std::size_t kRun = 4096;  // edges or paths a task
    const auto& nodes = graph.nodes;
    std::vector<std::uint64_t> node_hashes(nodes.size());
    core::parallel_for_ranges(nodes.size(), kRun, [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) node_hashes[i] = name_hash(nodes[i].path);
    });
    paths.reserve(nodes.size());
    for (std::size_t i = 0; i < nodes.size(); ++i) (void)number(node_hashes[i], nodes[i].path);
    // Each counted edge's ends by number, kNone for an end that is no node.
    const auto& all = graph.edges;
    const std::size_t runs = (all.size() + kRun - 1) / kRun;
    std::vector<std::uint32_t> from(all.size(), kNone), to(all.size(), kNone);
    std::vector<char> run_missed(runs, 0);
    core::parallel_for_ranges(all.size(), kRun, [&](std::size_t begin, std::size_t end) {
      std::string_view last_from;
      std::uint32_t last_from_id = kNone;
      bool any_from = false, missed = false;
      for (std::size_t i = begin; i < end; ++i) {
        const GraphEdge& e = all[i];
        if (e.intra_package) continue;
        to[i] = id_of(e.to);
        if (!any_from || e.from != last_from) {
          last_from = e.from;
          last_from_id = id_of(e.from);
          any_from = true;
        }
        from[i] = last_from_id;
        missed = missed || to[i] == kNone || last_from_id == kNone;
      }
      run_missed[begin / kRun] = missed ? 1 : 0;
    });
    if (std::find(run_missed.begin(), run_missed.end(), char{1}) != run_missed.end())
      for (std::size_t i = 0; i < all.size(); ++i) {
        if (all[i].intra_package) continue;
        if (to[i] == kNone) to[i] = number(name_hash(all[i].to), all[i].to);
        if (from[i] == kNone) from[i] = number(name_hash(all[i].from), all[i].from);
      }
    std::vector<char> precompiled(paths.size(), 0);
    core::parallel_for_ranges(paths.size(), kRun, [&](std::size_t begin, std::size_t end) {
      for (std::size_t p = begin; p < end; ++p) precompiled[p] = is_precompiled_header(paths[p]) ? 1 : 0;
    });
    auto counted = [&](std::size_t i) { return !all[i].intra_package && precompiled[to[i]] == 0; };
    // Each run's counted edges go after those of the runs before it.
    std::vector<std::size_t> at(runs + 1, 0);
    core::parallel_for_ranges(all.size(), kRun, [&](std::size_t begin, std::size_t end) {
      std::size_t n = 0;
      for (std::size_t i = begin; i < end; ++i) n += counted(i) ? 1 : 0;
      at[begin / kRun + 1] = n;
    });
    for (std::size_t r = 0; r < runs; ++r) at[r + 1] += at[r];
    edges.resize(at[runs]);
    core::parallel_for_ranges(all.size(), kRun, [&](std::size_t begin, std::size_t end) {
      std::size_t k = at[begin / kRun];
      for (std::size_t i = begin; i < end; ++i)
        if (counted(i)) edges[k++] = {to[i], from[i], all[i].kind};
    });
  }

  // The number of a path, kNone when it is neither a node nor an end of an
  // edge outside a package.
  [[nodiscard]] std::uint32_t id_of(std::string_view p) const {
    const std::size_t found = table_.find(name_hash(p), [&](std::size_t k) { return paths[k] == p; });
    return found == OpenTable::kNone ? kNone : static_cast<std::uint32_t>(found);
  }

  // Fan-in by path number; weighted counts a call edge twice.
  [[nodiscard]] std::vector<std::uint64_t> fan_in(bool weighted) const {
    std::vector<std::uint64_t> out(paths.size(), 0);
    for (const auto& e : edges) out[e.to] += weighted && e.kind == GraphEdgeKind::Call ? 2 : 1;
    return out;
  }

  // The fan-in of every target of a counted edge, in path order. Every
  // counted target has both counts, so both tables come from one ordering.
  [[nodiscard]] FanInTables fan_in_tables() const {
    const auto plain = fan_in(false);
    const auto weighted = fan_in(true);
    std::vector<std::uint32_t> counted;
    for (std::size_t i = 0; i < plain.size(); ++i)
      if (plain[i] != 0) counted.push_back(static_cast<std::uint32_t>(i));
    std::sort(counted.begin(), counted.end(), [&](std::uint32_t a, std::uint32_t b) { return paths[a] < paths[b]; });
    FanInTables out;
    for (const std::uint32_t i : counted) {
      out.fan_in.emplace_hint(out.fan_in.end(), std::string(paths[i]), plain[i]);
      out.weighted.emplace_hint(out.weighted.end(), std::string(paths[i]), weighted[i]);
    }
    return out;
  }

  // The topology tag of each path number, if any. Each target's distinct
  // importers are gathered by number (targets in number order, each list
  // sorted), then the targets are judged on the pool, each on its own.
  [[nodiscard]] std::vector<std::optional<TopologyTag>> topology_by_id() const {
    static const std::vector<std::string> hints{"type",     "types",     "error",      "errors",   "config",
                                                "options",  "header",    "headers",    "schema",   "model",
                                                "models",   "interface", "interfaces", "adapter",  "adapters",
                                                "protocol", "contracts", "contract",   "defaults", "state",
                                                "token",    "transitional"};
    std::vector<std::optional<TopologyTag>> out(paths.size());
    std::vector<std::size_t> begin(paths.size() + 1, 0);
    for (const auto& e : edges) ++begin[e.to + 1];
    for (std::size_t i = 0; i < paths.size(); ++i) begin[i + 1] += begin[i];
    std::vector<std::uint32_t> importers(edges.size());
    {
      std::vector<std::size_t> next(begin.begin(), begin.end() - 1);
      for (const auto& e : edges) importers[next[e.to]++] = e.from;
    }
    // Each importer's group, found once for every path that imports a
    // target with enough edges to be judged.
    std::vector<char> judged_importer(paths.size(), 0);
    for (std::size_t t = 0; t < paths.size(); ++t)
      if (begin[t + 1] - begin[t] >= 3)
        for (std::size_t k = begin[t]; k < begin[t + 1]; ++k) judged_importer[importers[k]] = 1;
    std::vector<std::string> group_of(paths.size());
    for_each_index(paths.size(), [&](std::size_t p) {
      if (judged_importer[p]) group_of[p] = importer_group(std::string(paths[p]));
    });
    for_each_index(paths.size(), [&](std::size_t t) {
      if (begin[t + 1] - begin[t] < 3) return;
      const auto first = importers.begin() + static_cast<std::ptrdiff_t>(begin[t]);
      auto last = importers.begin() + static_cast<std::ptrdiff_t>(begin[t + 1]);
      std::sort(first, last);
      last = std::unique(first, last);
      const std::size_t n = static_cast<std::size_t>(last - first);
      if (n < 3) return;
      std::map<std::string_view, std::size_t> groups;
      for (auto k = first; k != last; ++k) groups[group_of[*k]] += 1;
      if (n != 3 && groups.size() >= 3) {
        out[t] = TopologyTag::GlobalUtil;
        return;
      }
      std::size_t largest = 0;
      for (const auto& [_, c] : groups) largest = std::max(largest, c);
      if (groups.size() == 1 || largest * 4 >= n * 3) {
        std::string lower(paths[t]);
        std::replace(lower.begin(), lower.end(), '\\', '/');
        for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string name = lower.substr(lower.rfind('/') == std::string::npos ? 0 : lower.rfind('/') + 1);
        auto dot = name.rfind('.');
        std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
        for (const auto& w : hints)
          if (stem.find(w) != std::string::npos || lower.find("/" + w + "/") != std::string::npos) {
            out[t] = TopologyTag::DomainContract;
            break;
          }
      }
    });
    return out;
  }

  [[nodiscard]] std::map<std::string, TopologyTag, std::less<>> topology() const {
    const auto by_id = topology_by_id();
    std::map<std::string, TopologyTag, std::less<>> out;
    for (std::size_t i = 0; i < by_id.size(); ++i)
      if (by_id[i]) out.emplace(paths[i], *by_id[i]);
    return out;
  }

 private:
  // The number of `p` (of hash `hash`), numbered next when it has none yet.
  std::uint32_t number(std::uint64_t hash, std::string_view p) {
    const auto next = static_cast<std::uint32_t>(paths.size());
    const std::size_t seen = table_.find_or_add(hash, next, [&](std::size_t k) { return paths[k] == p; });
    if (seen != OpenTable::kNone) return static_cast<std::uint32_t>(seen);
    paths.push_back(p);
    return next;
  }

  OpenTable table_;  // path numbers, by the paths' hashes
};

}  // namespace

FanIn count_fan_in(const DependencyGraph& graph) {
  return NumberedEdges(graph).fan_in_tables().fan_in;
}

FanIn count_weighted_fan_in(const DependencyGraph& graph) {
  return NumberedEdges(graph).fan_in_tables().weighted;
}

std::map<std::string, TopologyTag, std::less<>> classify_topology(const DependencyGraph& graph) {
  return NumberedEdges(graph).topology();
}

namespace {

// Each card's tag and risk are its own work, done on the pool; the extras
// are then set in card order, so that of a path listed twice the later
// card's stand, and only a card without extras yet adds them.
void annotate_numbered(MapDocument& document, CardExtrasTable& extras, const NumberedEdges& numbered) {
  const auto weighted = numbered.fan_in(true);
  const auto topology = numbered.topology_by_id();
  std::vector<FileCard*> cards;
  for (auto& layer : document.layers)
    for (auto& card : layer.entries) cards.push_back(&card);
  std::vector<CardExtras*> extras_of(cards.size(), nullptr);
  struct Judged {
    bool hotspot = false;
    float risk = 0.0f;
  };
  std::vector<Judged> judged(cards.size());
  for_each_index(cards.size(), [&](std::size_t i) {
    FileCard& card = *cards[i];
    if (auto it = extras.find(card.path); it != extras.end()) extras_of[i] = &it->second;
    auto cls = classify_file_kind(card.path);
    if (cls != PathClass::Test && cls != PathClass::Source) {
      card.topology.reset();
      return;
    }
    const std::uint32_t id = numbered.id_of(card.path);
    const bool numbered_path = id != NumberedEdges::kNone;
    std::uint64_t w = numbered_path ? weighted[id] : 0;
    card.topology = numbered_path ? topology[id] : std::nullopt;
    float risk = static_cast<float>(w);
    if (card.analysis) {
      if (card.analysis->functions)
        risk += static_cast<float>(card.analysis->functions->max_cognitive_complexity) / 5.0f;
      if (card.analysis->error_handling) risk += static_cast<float>(card.analysis->error_handling->total_sites) / 3.0f;
      if (card.analysis->concurrency) {
        const auto& c = *card.analysis->concurrency;
        risk += 2.0f * static_cast<float>(int(c.has_async) + int(c.has_locks) + int(c.has_spawn));
      }
    }
    judged[i] = {w >= 4, risk};
  });
  for (std::size_t i = 0; i < cards.size(); ++i) {
    CardExtras& x = extras_of[i] ? *extras_of[i] : extras[cards[i]->path];
    x.hotspot = judged[i].hotspot;
    x.risk_score = judged[i].risk;
  }
}

}  // namespace

void annotate_file_cards(MapDocument& document, CardExtrasTable& extras, const DependencyGraph& graph) {
  annotate_numbered(document, extras, NumberedEdges(graph));
}

FanInTables annotate_and_count_fan_in(MapDocument& document, CardExtrasTable& extras, const DependencyGraph& graph) {
  const NumberedEdges numbered(graph);
  // The tables of counts are made beside the annotation, from the same
  // numbering.
  std::future<FanInTables> tables = core::run_beside([&numbered] { return numbered.fan_in_tables(); });
  annotate_numbered(document, extras, numbered);
  return tables.get();
}

void describe_shared_cards(MapDocument& document) {
  for (auto& layer : document.layers)
    for (auto& card : layer.entries) {
      if (!card.topology || !card.description.empty()) continue;
      std::string name = card.path.substr(card.path.rfind('/') == std::string::npos ? 0 : card.path.rfind('/') + 1);
      std::string stem = name.substr(0, name.rfind('.') == std::string::npos || name.rfind('.') == 0 ? name.size()
                                                                                                     : name.rfind('.'));
      std::replace(stem.begin(), stem.end(), '_', ' ');
      std::replace(stem.begin(), stem.end(), '-', ' ');
      if (*card.topology == TopologyTag::GlobalUtil) {
        card.description = "Provides shared " + stem + " used across multiple domains.";
      } else {
        std::string dir = card.path.rfind('/') == std::string::npos ? "root" : card.path.substr(0, card.path.rfind('/'));
        card.description = "Defines shared " + stem + " for the " + dir + " subsystem.";
      }
    }
}

namespace {

// The graph as the dependency text reads it. Paths are numbered (nodes
// first, then any other edge end), and each path's imports and importers
// are lists of numbers ordered by the rank of their path text: no path is
// copied or compared as text per edge, and cards with the same imports and
// importers are grouped by comparing those lists.
class DependencyText {
 public:
  using Ids = std::vector<std::uint32_t>;

  // The short names of the node paths need only those paths: they are
  // found beside the numbering and the ordering of the edges.
  explicit DependencyText(const DependencyGraph& graph) {
    node_paths_.reserve(graph.nodes.size());
    for (const auto& n : graph.nodes) node_paths_.push_back(n.path);
    std::future<std::vector<std::optional<std::string>>> names =
        core::run_beside([this] { return short_path_names(node_paths_); });
    number_paths(graph);
    rank_paths();
    sort_neighbours();
    name_paths(names.get());
  }

  // The card paths of each section, in document order, with the section's
  // title.
  struct Card {
    std::string_view path;
    std::int64_t id;  // -1: not in the graph
  };
  // Section keys sort by variant, then number, then name.
  using Key = std::tuple<int, int, std::string>;
  struct Section {
    std::string title;
    std::vector<Card> cards;
  };
  [[nodiscard]] std::map<Key, Section> sections(const MapDocument& document, std::uint64_t threshold) const {
    std::map<Key, Section> out;
    for (const auto& layer : document.layers)
      for (const auto& card : layer.entries) {
        Key k;
        std::string title;
        const auto found = ids_.find(card.path);
        const std::int64_t id = found == ids_.end() ? std::int64_t{-1} : std::int64_t{found->second};
        const std::uint64_t fan_in = id < 0 ? 0 : fan_[static_cast<std::size_t>(id)];
        if (card.subproject) {
          k = {4, 0, *card.subproject};
          title = "Subproject -- " + *card.subproject;
        } else if (layer.number == 4) {
          k = {3, 0, ""};
          title = "Tests";
        } else if (layer.number == 3 && (id < 0 || imported_by_[static_cast<std::size_t>(id)].empty())) {
          k = {0, 0, ""};
          title = "Entrypoints";
        } else if (fan_in != 0 && fan_in >= threshold) {
          k = {1, 0, ""};
          title = "High Fan-In Hotspots";
        } else {
          k = {2, layer.number, layer.name};
          title = "Layer " + std::to_string(layer.number) + " -- " + layer.name;
        }
        Section& section = out[k];
        section.cards.push_back({card.path, id});
        section.title = std::move(title);
      }
    return out;
  }

  // One section: its title, then one entry per group of cards with the same
  // imports and importers, in label order.
  void append_section(std::string& out, const Section& section) {
    out += "  # --- " + section.title + " ---\n";
    // Signatures compare as the pair of path-text sets they stand for.
    using Signature = std::pair<const Ids*, const Ids*>;
    auto texts_less = [&](const Ids& a, const Ids& b) {
      return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                          [&](std::uint32_t x, std::uint32_t y) { return rank_[x] < rank_[y]; });
    };
    auto signature_less = [&](const Signature& a, const Signature& b) {
      if (texts_less(*a.first, *b.first)) return true;
      if (texts_less(*b.first, *a.first)) return false;
      return texts_less(*a.second, *b.second);
    };
    static const Ids none;
    std::map<Signature, std::vector<const Card*>, decltype(signature_less)> groups(signature_less);
    for (const auto& c : section.cards) {
      const auto i = static_cast<std::size_t>(c.id);
      groups[c.id < 0 ? Signature{&none, &none} : Signature{&imports_[i], &imported_by_[i]}].push_back(&c);
    }
    // Each group's label and lists are made on the pool, then taken in
    // group order (a later group of the same label standing for it).
    std::vector<std::pair<const Signature*, const std::vector<const Card*>*>> listed;
    listed.reserve(groups.size());
    for (const auto& [sig, members] : groups) listed.emplace_back(&sig, &members);
    std::vector<std::pair<std::string, std::pair<std::string, std::string>>> made(listed.size());
    core::parallel_for_ranges(listed.size(), 64, [&](std::size_t begin, std::size_t end) {
      std::vector<std::uint32_t> scratch;
      for (std::size_t g = begin; g < end; ++g) {
        const auto& [sig, members] = listed[g];
        made[g] = {group_label(*members), {list_text(*sig->first, scratch), list_text(*sig->second, scratch)}};
      }
    });
    std::map<std::string, std::pair<std::string, std::string>> lines;
    for (auto& [label, io] : made) lines[std::move(label)] = std::move(io);
    for (const auto& [label, io] : lines) {
      out += "  ";
      out += label;
      out += ":\n    Imports: ";
      out += io.first;
      out += "\n    ImportedBy: ";
      out += io.second;
      out += "\n";
    }
  }

 private:
  static std::string plain_display(std::string_view p) {
    std::string s(p);
    std::replace(s.begin(), s.end(), '\\', '/');
    return s;
  }

  std::uint32_t id_of(std::string_view p) {
    auto [it, added] = ids_.try_emplace(p, static_cast<std::uint32_t>(paths_.size()));
    if (added) paths_.push_back(p);
    return it->second;
  }

  // The numbers of the paths, the edges as (from, to) numbers, and the
  // fan-in of each path over the counted edges (not inside a package, not to
  // a precompiled header). The edges of one node come one after another: a
  // repeated source is not hashed again.
  void number_paths(const DependencyGraph& graph) {
    ids_.reserve(graph.nodes.size() + 1);
    for (const auto& n : graph.nodes) (void)id_of(n.path);
    links_.reserve(graph.edges.size());
    std::vector<signed char> precompiled;  // per path: -1 not yet asked
    std::string_view last_from;
    std::uint32_t last_from_id = 0;
    for (const auto& e : graph.edges) {
      if (links_.empty() || e.from != last_from) {
        last_from = e.from;
        last_from_id = id_of(e.from);
      }
      const std::uint32_t to = id_of(e.to);
      links_.emplace_back(last_from_id, to);
      if (e.intra_package) continue;
      if (fan_.size() < paths_.size()) {
        fan_.resize(paths_.size(), 0);
        precompiled.resize(paths_.size(), -1);
      }
      if (precompiled[to] < 0) precompiled[to] = is_precompiled_header(e.to) ? 1 : 0;
      if (precompiled[to] == 0) fan_[to] += 1;
    }
    fan_.resize(paths_.size(), 0);
  }

  // The rank of each path's text among all the paths (all distinct).
  void rank_paths() {
    rank_.resize(paths_.size());
    std::vector<std::uint32_t> by_text(paths_.size());
    for (std::uint32_t i = 0; i < by_text.size(); ++i) by_text[i] = i;
    std::sort(by_text.begin(), by_text.end(), [&](std::uint32_t a, std::uint32_t b) { return paths_[a] < paths_[b]; });
    for (std::uint32_t r = 0; r < by_text.size(); ++r) rank_[by_text[r]] = r;
  }

  // Each path's imports and importers, distinct, in path-text order.
  void sort_neighbours() {
    imports_.resize(paths_.size());
    imported_by_.resize(paths_.size());
    for (const auto& [from, to] : links_) {
      imports_[from].push_back(to);
      imported_by_[to].push_back(from);
    }
    auto by_text = [&](std::uint32_t a, std::uint32_t b) { return rank_[a] < rank_[b]; };
    for (auto* lists : {&imports_, &imported_by_})
      core::parallel_for_ranges(lists->size(), 256, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
          Ids& list = (*lists)[i];
          std::sort(list.begin(), list.end(), by_text);
          list.erase(std::unique(list.begin(), list.end()), list.end());
        }
      });
  }

  // A node path's short name when it has one (a path listed twice has none;
  // `names` holds them in node order), else the path itself; and the rank
  // of each such text (equal texts share a rank).
  void name_paths(const std::vector<std::optional<std::string>>& names) {
    std::vector<std::optional<std::string>> display_name(paths_.size());
    for (std::size_t k = 0; k < node_paths_.size(); ++k)
      if (names[k]) display_name[ids_.find(node_paths_[k])->second] = names[k];
    display_of_.resize(paths_.size());
    for (std::size_t i = 0; i < paths_.size(); ++i)
      display_of_[i] = display_name[i] ? std::move(*display_name[i]) : plain_display(paths_[i]);
    display_rank_.resize(paths_.size());
    std::vector<std::uint32_t> order(paths_.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](std::uint32_t a, std::uint32_t b) { return display_of_[a] < display_of_[b]; });
    for (std::uint32_t r = 0, k = 0; k < order.size(); ++k) {
      if (k > 0 && display_of_[order[k]] != display_of_[order[k - 1]]) ++r;
      display_rank_[order[k]] = r;
    }
  }

  // "[a, b]": the display names of a list, in display order (sorted in
  // `sorted`, the caller's scratch).
  std::string list_text(const Ids& list, std::vector<std::uint32_t>& sorted) const {
    sorted.assign(list.begin(), list.end());
    std::sort(sorted.begin(), sorted.end(),
              [&](std::uint32_t a, std::uint32_t b) { return display_rank_[a] < display_rank_[b]; });
    std::string r = "[";
    for (std::size_t i = 0; i < sorted.size(); ++i) {
      if (i) r += ", ";
      r += display_of_[sorted[i]];
    }
    return r + "]";
  }

  // The display names of a group's cards, sorted, each once, joined by ", ".
  std::string group_label(const std::vector<const Card*>& members) const {
    std::vector<std::string> plain_labels;
    plain_labels.reserve(members.size());
    for (const Card* m : members)
      if (m->id < 0) plain_labels.push_back(plain_display(m->path));
    std::vector<std::string_view> labels;
    std::size_t plain = 0;
    for (const Card* m : members)
      labels.push_back(m->id < 0 ? std::string_view(plain_labels[plain++])
                                 : std::string_view(display_of_[static_cast<std::size_t>(m->id)]));
    std::sort(labels.begin(), labels.end());
    labels.erase(std::unique(labels.begin(), labels.end()), labels.end());
    std::string label;
    for (std::size_t i = 0; i < labels.size(); ++i) {
      if (i) label += ", ";
      label += labels[i];
    }
    return label;
  }

  std::unordered_map<std::string_view, std::uint32_t> ids_;
  std::vector<std::string_view> paths_, node_paths_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> links_;
  std::vector<std::uint64_t> fan_;
  std::vector<std::uint32_t> rank_, display_rank_;
  std::vector<Ids> imports_, imported_by_;
  std::vector<std::string> display_of_;
};

}  // namespace

std::string render_dependency_graph(const DependencyGraph& graph, const MapDocument& document,
                                    std::uint64_t threshold) {
  DependencyText text(graph);
  std::string out = "DependencyGraph:\n";
  for (const auto& [key, section] : text.sections(document, threshold)) text.append_section(out, section);
  return out;
}

}  // namespace lorvex::pipeline
