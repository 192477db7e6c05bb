// `lorvex trace <entry>`: the files reachable from an entry file over the
// stored edges, breadth first, bounded in depth and size.
#include <deque>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "commands/query_cmds.hpp"
#include "query/common.hpp"
#include "query/indexed.hpp"

namespace lorvex {
namespace {

using namespace query;

// Walks the stored edges outward from one file, breadth first, and reports the files it reached as
// an indented list under a short summary. Edges are first grouped by source file with a printed
// label, then a queue and a visited set drive the walk until it runs dry or meets a limit. The
// mode is checked before the index is read, and it decides whether edges other than calls take
// part.
constexpr std::size_t kMaxExpandDepth = 5;
constexpr std::size_t kMaxNodes = 30;

struct TraceNode {
  std::string_view path;
  std::size_t depth = 0;
  std::string_view label;
};

core::Result<std::string> build_trace_report(const Root& root, const std::string& entry, bool calls_only) {
  CORE_TRY_ASSIGN(dir, require_index(root, kNoIndexDash));
  CORE_TRY_ASSIGN(index_edges, IndexEdges::read(dir));
  const auto& edges = index_edges.edges();
  CORE_TRY_ASSIGN(paths, indexed_file_paths(dir));
  auto resolved = resolve_indexed_path(paths, entry);
  if (!resolved)
    return core::fail("'" + entry + "' not found in index " + std::string(kEmDash) + " run lorvex generate first");
  // The map, nodes, visited set and queue hold string views rather than copies, so index_edges and
  // the resolved path have to outlive them all.
  std::unordered_map<std::string_view, std::vector<std::pair<std::string_view, std::string_view>>> adjacency;
  for (const auto& e : edges) {
    std::string_view label;
    // A call to a file outside the index is kept but marked opaque. Edges of other kinds are
    // labelled as imports, or left out when only calls are wanted.
    if (e.kind == EdgeKind::Call) label = paths.contains(std::string(e.to)) ? "[call]" : "[opaque]";
    else if (calls_only) continue;
    else label = "[import]";
    adjacency[e.from].emplace_back(e.to, label);
  }
  std::vector<TraceNode> nodes{{*resolved, 0, {}}};
  // The start is marked as visited at once, so a cycle back to it does not list it a second time.
  std::unordered_set<std::string_view> visited{*resolved};
  std::deque<std::pair<std::string_view, std::size_t>> queue{{*resolved, 0}};
  std::size_t truncated = 0;
  while (!queue.empty()) {
    // The pair is copied out of the queue, not bound by reference, because pop_front destroys the
    // element.
    auto [path, depth] = queue.front();
    queue.pop_front();
    // A file at depth 5 is still expanded, so listed files can reach depth 6. The node limit is
    // tested here and again for each target, since one file can fill the list partway through its
    // edges.
    if (depth > kMaxExpandDepth || nodes.size() >= kMaxNodes) {
      ++truncated;
      continue;
    }
    auto it = adjacency.find(path);
    if (it == adjacency.end()) continue;
    for (const auto& [target, label] : it->second) {
      // The target is marked before the limit is tested, so one that finds no room is counted once
      // however many edges lead to it. The first edge to reach a file fixes its depth, the
      // smallest possible, and its label.
      if (!visited.insert(target).second) continue;
      if (nodes.size() >= kMaxNodes) {
        ++truncated;
        continue;
      }
      nodes.push_back({target, depth + 1, label});
      queue.emplace_back(target, depth + 1);
    }
  }
  std::size_t max_depth = 0, imports = 0, calls = 0, opaque = 0;
  for (const auto& n : nodes) {
    max_depth = std::max(max_depth, n.depth);
    // Each comparison adds 0 or 1. The start file has an empty label and counts under none of the
    // three.
    imports += n.label == "[import]";
    calls += n.label == "[call]";
    opaque += n.label == "[opaque]";
  }
  std::string r = std::string(calls_only ? "Execution trace" : "Dependency trace") + " from " + entry + "\n\n";
  r += "Trace summary:\n";
  // The start file is always in nodes, so the subtraction cannot wrap.
  r += "  Reachable files: " + std::to_string(nodes.size()) + " total, " + std::to_string(nodes.size() - 1) +
       " downstream\n";
  r += "  Max depth: " + std::to_string(max_depth) + "\n";
  r += "  Edge labels: import=" + std::to_string(imports) + ", call=" + std::to_string(calls) +
       ", opaque=" + std::to_string(opaque) + " ([opaque]=target outside index)\n";
  r += "  Edge resolution: static-analysis only (import/call patterns); no LSP type resolution applied\n";
  r += std::string("  Truncated: ") + (truncated > 0 ? "yes" : "no") + "\n\n";
  for (const auto& n : nodes) {
    // The full path stands in when the last component is empty, as after a trailing slash, or is a
    // dot name that would tell nothing.
    auto name = fs::path(n.path).filename().string();
    if (name.empty() || name == ".." || name == ".") name = std::string(n.path);
    // Indentation shows distance from the start, not parentage: nodes are in breadth-first order,
    // so all files of depth 1 come before those of depth 2.
    r += std::string(2 * n.depth, ' ') + name + (n.label.empty() ? "" : " " + std::string(n.label)) + "\n";
  }
  if (truncated > 0)
    r += "\n... " + std::to_string(truncated) + " more nodes (truncated at depth 6 / 30 nodes)\n";
  return r;
}

}  // namespace

core::Status run_trace(Output& out, const Root& root, const std::string& entry, const std::string& mode) {
  bool calls_only = false;
  if (mode == "execution") calls_only = true;
  else if (mode != "dependency")
    return core::fail("Unknown trace mode '" + mode + "'. Valid modes: dependency, execution");
  CORE_TRY_ASSIGN(report, build_trace_report(root, entry, calls_only));
  out.raw(report);
  return {};
}

}  // namespace lorvex
