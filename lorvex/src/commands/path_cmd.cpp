// `lorvex path <from> <to>`: the shortest dependency chain between two files,
// or the reverse impact chain.
#include <deque>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "commands/query_cmds.hpp"
#include "lorvex_index/freshness.hpp"
#include "query/common.hpp"
#include "query/indexed.hpp"

namespace lorvex {
namespace {

using namespace query;

using Hop = std::pair<std::string_view, std::string_view>;  // node, label
using Adjacency = std::unordered_map<std::string_view, std::vector<Hop>>;

// Breadth-first search, so the first time `goal` is reached the path has the fewest edges. The
// result holds the hops after `start` up to and including `goal`, each with the label of the edge
// that leads into it. `start` is marked visited at once and never gets a predecessor, so equal
// ends give nullopt; run_path answers that case before it calls.
std::optional<std::vector<Hop>> shortest_dependency_path(std::string_view start, std::string_view goal,
                                                         const Adjacency& map) {
  std::unordered_set<std::string_view> visited{start};
  std::unordered_map<std::string_view, Hop> predecessor;
  std::deque<std::string_view> queue{start};
  bool found = false;
  while (!queue.empty() && !found) {
    auto node = queue.front();
    queue.pop_front();
    auto it = map.find(node);
    if (it == map.end()) continue;
    for (const auto& [next, label] : it->second) {
      // A node is marked when it is discovered, not when it is taken from the queue. This keeps
      // its first predecessor, which lies on a shortest route, and keeps cycles from looping.
      if (!visited.insert(next).second) continue;
      predecessor[next] = {node, label};
      if (next == goal) {
        found = true;
        break;
      }
      queue.push_back(next);
    }
  }
  if (!predecessor.contains(goal)) return std::nullopt;
  std::vector<Hop> path;
  // Walks back from `goal` through the predecessors. For edges a to b to c it collects c, then b,
  // and the reversal below gives b, c.
  for (auto current = goal; current != start;) {
    const auto& [prev, label] = predecessor.at(current);
    path.emplace_back(current, label);
    current = prev;
  }
  return std::vector<Hop>(path.rbegin(), path.rend());
}

void print_dependency_path(Output& out, std::string_view start, const std::vector<Hop>& path, std::string_view arrow) {
  out(file_name(start));
  for (const auto& [node, label] : path)
    out("  " + std::string(arrow) + " " + std::string(file_name(node)) + " " + std::string(label));
}

}  // namespace

core::Status run_path(Output& out, const Root& root, const std::string& from, const std::string& to) {
  CORE_TRY_ASSIGN(dir, require_index(root, kNoIndexDash));
  CORE_TRY_ASSIGN(index_edges, IndexEdges::read(dir));
  const auto& edges = index_edges.edges();
  CORE_TRY_ASSIGN(paths, indexed_file_paths(dir));
  auto a = resolve_indexed_path(paths, from);
  if (!a) return core::fail("'" + from + "' not found in index");
  auto b = resolve_indexed_path(paths, to);
  if (!b) return core::fail("'" + to + "' not found in index");
  CORE_TRY_ASSIGN(project, load_project_index(dir));
  print_banner(out, file_staleness(root, *a, project));
  if (*b != *a) print_banner(out, file_staleness(root, *b, project));
  if (*a == *b) {
    out(*a + " (same node)");
    return {};
  }
  // Both maps hold string views, so the edge data behind them must stay alive until the path is
  // printed.
  Adjacency forward, reverse;
  for (const auto& e : edges) {
    std::string_view label = e.kind == EdgeKind::Call ? "[call]" : "[import]";
    forward[e.from].emplace_back(e.to, label);
    reverse[e.to].emplace_back(e.from, label);
  }
  if (auto p = shortest_dependency_path(*a, *b, forward)) {
    print_dependency_path(out, *a, *p, "\xE2\x86\x92");
    return {};
  }
  // Tried only when no forward path exists, so files in a cycle are reported by their forward
  // path. Edges are turned round here: a route from `a` to `b` passes from each file to one that
  // depends on it, which is why the text says `b` depends on `a`.
  if (auto r = shortest_dependency_path(*a, *b, reverse)) {
    out("No forward dependency path found from " + *a + " to " + *b + ".");
    out("Reverse impact path: " + *b + " depends on " + *a);
    print_dependency_path(out, *a, *r, "\xE2\x86\x90");
    return {};
  }
  out("No dependency path found between " + from + " and " + to + ".");
  return {};
}

}  // namespace lorvex
