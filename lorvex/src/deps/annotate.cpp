// Fan-in, topology tags, hotspot flags and risk scores, and the plain-text
// dependency section of the map.
#include <algorithm>
#include <unordered_map>

#include "lorvex_index/classify.hpp"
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

// The shortest run of trailing components that no other path ends with,
// counted once over every path's trailing runs (one pass, not one pass per
// pair of paths).
std::map<std::string, std::string> short_path_names(const std::vector<std::string>& paths) {
  auto runs_of = [](std::string p) {
    std::replace(p.begin(), p.end(), '\\', '/');
    std::vector<std::string> runs;  // shortest first
    std::size_t pos = p.size();
    for (;;) {
      auto slash = p.rfind('/', pos == 0 ? 0 : pos - 1);
      if (slash == std::string::npos || pos == 0) {
        runs.push_back(p);
        break;
      }
      runs.push_back(p.substr(slash + 1));
      pos = slash;
    }
    return runs;
  };
  std::unordered_map<std::string, std::size_t> owners;
  std::vector<std::vector<std::string>> all;
  all.reserve(paths.size());
  for (const auto& p : paths) {
    auto runs = runs_of(p);
    std::set<std::string> distinct(runs.begin(), runs.end());
    for (const auto& r : distinct) owners[r] += 1;
    all.push_back(std::move(runs));
  }
  std::map<std::string, std::string> out;
  for (std::size_t i = 0; i < paths.size(); ++i)
    for (const auto& r : all[i])
      if (owners[r] == 1) {
        out[paths[i]] = r;
        break;
      }
  return out;
}

// The counted edges of a graph with their paths numbered in one pass: each
// edge end is hashed once, instead of being looked up in ordered maps of
// paths (which compare long shared prefixes many times per edge). The edges
// of one node come one after another, so a repeated source is not hashed.
struct NumberedEdges {
  struct Edge {
    std::uint32_t to, from;
    GraphEdgeKind kind;
  };
  std::unordered_map<std::string_view, std::uint32_t> ids;
  std::vector<std::string_view> paths;
  std::vector<Edge> edges;

  explicit NumberedEdges(const DependencyGraph& graph) {
    ids.reserve(graph.nodes.size() + 1);
    std::vector<signed char> precompiled;  // per path: -1 not yet asked
    auto id_of = [&](std::string_view p) {
      auto [it, added] = ids.try_emplace(p, static_cast<std::uint32_t>(paths.size()));
      if (added) {
        paths.push_back(p);
        precompiled.push_back(-1);
      }
      return it->second;
    };
    std::string_view last_from;
    std::uint32_t last_from_id = 0;
    for (const auto& e : graph.edges) {
      if (e.intra_package) continue;
      const std::uint32_t to = id_of(e.to);
      if (precompiled[to] < 0) precompiled[to] = is_precompiled_header(e.to) ? 1 : 0;
      if (precompiled[to] != 0) continue;
      if (edges.empty() || e.from != last_from) {
        last_from = e.from;
        last_from_id = id_of(e.from);
      }
      edges.push_back({to, last_from_id, e.kind});
    }
  }

  // Fan-in by path number; weighted counts a call edge twice.
  [[nodiscard]] std::vector<std::uint64_t> fan_in(bool weighted) const {
    std::vector<std::uint64_t> out(paths.size(), 0);
    for (const auto& e : edges) out[e.to] += weighted && e.kind == GraphEdgeKind::Call ? 2 : 1;
    return out;
  }

  // The fan-in of every target of a counted edge, in path order.
  [[nodiscard]] FanIn fan_in_table(bool weighted) const {
    const auto counts = fan_in(weighted);
    std::vector<std::pair<std::string_view, std::uint64_t>> sorted;
    for (std::size_t i = 0; i < counts.size(); ++i)
      if (counts[i] != 0) sorted.emplace_back(paths[i], counts[i]);
    std::sort(sorted.begin(), sorted.end());
    FanIn out;
    for (const auto& [path, n] : sorted) out.emplace_hint(out.end(), std::string(path), n);
    return out;
  }

  [[nodiscard]] std::map<std::string, TopologyTag, std::less<>> topology() const {
    static const std::vector<std::string> hints{"type",     "types",     "error",      "errors",   "config",
                                                "options",  "header",    "headers",    "schema",   "model",
                                                "models",   "interface", "interfaces", "adapter",  "adapters",
                                                "protocol", "contracts", "contract",   "defaults", "state",
                                                "token",    "transitional"};
    // The distinct importers of each target: (target, importer) pairs,
    // sorted and made unique.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
    pairs.reserve(edges.size());
    for (const auto& e : edges) pairs.emplace_back(e.to, e.from);
    std::sort(pairs.begin(), pairs.end());
    pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
    std::vector<std::optional<std::string>> group_of(paths.size());
    std::map<std::string, TopologyTag, std::less<>> out;
    for (std::size_t begin = 0, end = 0; begin < pairs.size(); begin = end) {
      for (end = begin + 1; end < pairs.size() && pairs[end].first == pairs[begin].first;) ++end;
      const std::size_t n = end - begin;
      if (n < 3) continue;
      const std::string target(paths[pairs[begin].first]);
      std::map<std::string_view, std::size_t> groups;
      for (std::size_t k = begin; k < end; ++k) {
        auto& group = group_of[pairs[k].second];
        if (!group) group = importer_group(std::string(paths[pairs[k].second]));
        groups[*group] += 1;
      }
      if (n != 3 && groups.size() >= 3) {
        out[target] = TopologyTag::GlobalUtil;
        continue;
      }
      std::size_t largest = 0;
      for (const auto& [_, c] : groups) largest = std::max(largest, c);
      if (groups.size() == 1 || largest * 4 >= n * 3) {
        std::string lower = target;
        std::replace(lower.begin(), lower.end(), '\\', '/');
        for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string name = lower.substr(lower.rfind('/') == std::string::npos ? 0 : lower.rfind('/') + 1);
        auto dot = name.rfind('.');
        std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
        for (const auto& w : hints)
          if (stem.find(w) != std::string::npos || lower.find("/" + w + "/") != std::string::npos) {
            out[target] = TopologyTag::DomainContract;
            break;
          }
      }
    }
    return out;
  }
};

}  // namespace

FanIn count_fan_in(const DependencyGraph& graph) { return NumberedEdges(graph).fan_in_table(false); }

FanIn count_weighted_fan_in(const DependencyGraph& graph) { return NumberedEdges(graph).fan_in_table(true); }

std::map<std::string, TopologyTag, std::less<>> classify_topology(const DependencyGraph& graph) {
  return NumberedEdges(graph).topology();
}

void annotate_file_cards(MapDocument& document, CardExtrasTable& extras, const DependencyGraph& graph) {
  const NumberedEdges numbered(graph);
  const auto weighted = numbered.fan_in(true);
  const auto topology = numbered.topology();
  for (auto& layer : document.layers)
    for (auto& card : layer.entries) {
      auto& x = extras[card.path];
      auto cls = classify_file_kind(card.path);
      if (cls != PathClass::Test && cls != PathClass::Source) {
        x.hotspot = false;
        x.risk_score = 0.0f;
        card.topology.reset();
        continue;
      }
      auto id = numbered.ids.find(card.path);
      std::uint64_t w = id == numbered.ids.end() ? 0 : weighted[id->second];
      x.hotspot = w >= 4;
      auto t = topology.find(card.path);
      card.topology = t == topology.end() ? std::nullopt : std::optional<TopologyTag>(t->second);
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
      x.risk_score = risk;
    }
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

std::string render_dependency_graph(const DependencyGraph& graph, const MapDocument& document,
                                    std::uint64_t threshold) {
  std::map<std::string, std::set<std::string>> imports, imported_by;
  std::vector<std::string> node_paths;
  for (const auto& n : graph.nodes) {
    imports[n.path];
    imported_by[n.path];
    node_paths.push_back(n.path);
  }
  for (const auto& e : graph.edges) {
    imports[e.from].insert(e.to);
    imported_by[e.to].insert(e.from);
  }
  auto fan = count_fan_in(graph);
  auto names = short_path_names(node_paths);
  auto display = [&](const std::string& p) {
    auto it = names.find(p);
    if (it != names.end()) return it->second;
    std::string s = p;
    std::replace(s.begin(), s.end(), '\\', '/');
    return s;
  };
  // Section keys sort by variant, then number, then name.
  using Key = std::tuple<int, int, std::string>;
  std::map<Key, std::vector<std::string>> sections;
  std::map<Key, std::string> titles;
  for (const auto& layer : document.layers)
    for (const auto& card : layer.entries) {
      Key k;
      std::string title;
      auto ib = imported_by.find(card.path);
      auto f = fan.find(card.path);
      if (card.subproject) {
        k = {4, 0, *card.subproject};
        title = "Subproject -- " + *card.subproject;
      } else if (layer.number == 4) {
        k = {3, 0, ""};
        title = "Tests";
      } else if (layer.number == 3 && (ib == imported_by.end() || ib->second.empty())) {
        k = {0, 0, ""};
        title = "Entrypoints";
      } else if (f != fan.end() && f->second >= threshold) {
        k = {1, 0, ""};
        title = "High Fan-In Hotspots";
      } else {
        k = {2, layer.number, layer.name};
        title = "Layer " + std::to_string(layer.number) + " -- " + layer.name;
      }
      sections[k].push_back(card.path);
      titles[k] = title;
    }
  std::string out = "DependencyGraph:\n";
  auto fmt = [&](const std::set<std::string>* s) {
    std::vector<std::string> v;
    if (s)
      for (const auto& p : *s) v.push_back(display(p));
    std::sort(v.begin(), v.end());
    std::string r = "[";
    for (std::size_t i = 0; i < v.size(); ++i) r += (i ? ", " : "") + v[i];
    return r + "]";
  };
  for (const auto& [key, paths] : sections) {
    out += "  # --- " + titles[key] + " ---\n";
    std::map<std::pair<std::set<std::string>, std::set<std::string>>, std::vector<std::string>> groups;
    for (const auto& p : paths) {
      auto a = imports.find(p);
      auto b = imported_by.find(p);
      groups[{a == imports.end() ? std::set<std::string>{} : a->second,
              b == imported_by.end() ? std::set<std::string>{} : b->second}]
          .push_back(p);
    }
    std::map<std::string, std::pair<std::string, std::string>> lines;
    for (const auto& [sig, members] : groups) {
      std::vector<std::string> labels;
      for (const auto& m : members) labels.push_back(display(m));
      std::sort(labels.begin(), labels.end());
      labels.erase(std::unique(labels.begin(), labels.end()), labels.end());
      std::string label;
      for (std::size_t i = 0; i < labels.size(); ++i) label += (i ? ", " : "") + labels[i];
      lines[label] = {fmt(&sig.first), fmt(&sig.second)};
    }
    for (const auto& [label, io] : lines)
      out += "  " + label + ":\n    Imports: " + io.first + "\n    ImportedBy: " + io.second + "\n";
  }
  return out;
}

}  // namespace lorvex::pipeline
