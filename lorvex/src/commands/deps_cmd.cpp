// `lorvex deps`: the dependency map of the rendered map's files, as the
// plain-text section, a JSON graph or a Mermaid chart, with the layer check.
#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "commands/query_cmds.hpp"
#include "lorvex_index/map_markdown.hpp"
#include "pipeline/pipeline.hpp"
#include "query/common.hpp"

namespace lorvex {
namespace {

using namespace query;

// Node declarations and edge lines both pass their paths through here, so an edge names the same
// id its node was declared with: "src/a-b.rs" becomes "src_a_b_rs".
std::string mermaid_node_id(std::string_view path) {
  std::string id(path);
  for (auto& c : id)
    if (c == '-' || c == '.' || c == '/') c = '_';
  return id;
}

// Looks up both ends of each edge in a path-to-layer table built from the document. The table's
// keys are views into the cards' paths, so the document has to outlive it.
std::vector<std::string> find_layer_violations(const DependencyGraph& graph, const MapDocument& document) {
  std::unordered_map<std::string_view, std::uint8_t> layer;
  for (const auto& section : document.layers)
    for (const auto& card : section.entries)
      if (!card.path.ends_with("/")) layer[card.path] = section.number;
  std::vector<std::string> out;
  for (const auto& e : graph.edges) {
    if (e.from.ends_with("lib.rs") || e.from.ends_with("mod.rs") || layer.empty()) continue;
    auto f = layer.find(e.from), t = layer.find(e.to);
    // An edge is judged only when both of its ends have a layer.
    if (f == layer.end() || t == layer.end()) continue;
    // A file in L1 that depends on one in L2 is reported; L2 to L1, or L1 to L1, passes.
    if (f->second < t->second)
      out.push_back("Layer violation: " + e.from + " (L" + std::to_string(f->second) + ") depends on " + e.to + " (L" +
                    std::to_string(t->second) + ")");
  }
  // Sorting makes the report independent of the order of the graph's edges.
  std::sort(out.begin(), out.end());
  return out;
}

std::string render_dependency_mermaid(const DependencyGraph& graph) {
  std::unordered_set<std::string_view> connected;
  for (const auto& e : graph.edges) {
    connected.insert(e.from);
    connected.insert(e.to);
  }
  std::string s = "graph TD\n";
  std::size_t disconnected = 0;
  for (const auto& n : graph.nodes) {
    // Isolated nodes are left out only if the graph has edges; without any edge, every node is
    // drawn.
    if (!graph.edges.empty() && !connected.contains(n.path)) {
      ++disconnected;
      continue;
    }
    std::string label = fs::path(n.path).filename().string();
    // A path ending in "/" has an empty filename, so the whole path becomes the label.
    if (label.empty()) label = n.path;
    s += "    " + mermaid_node_id(n.path) + "[\"" + label + "\"]\n";
  }
  for (const auto& e : graph.edges) {
    std::string_view arrow = e.kind == GraphEdgeKind::Import ? "-->" : e.kind == GraphEdgeKind::Trait ? "-.->" : "==>";
    s += "    " + mermaid_node_id(e.from) + " " + std::string(arrow) + " " + mermaid_node_id(e.to) + "\n";
  }
  // Mermaid treats "%%" as a comment, so the count stays in the source but not in the drawing.
  if (disconnected > 0) s += "    %% " + std::to_string(disconnected) + " disconnected node(s) omitted\n";
  return s;
}

}  // namespace

core::Status run_deps(Output& out, const Root& root, const Root& base, const std::string& map_file, const std::string& format, bool mermaid,
                      bool check) {
  auto text = read_text(from_base(base, map_file));
  if (!text) return core::fail("Failed to read " + map_file + ": " + text.error().message);
  auto document = parse_map_markdown(*text);
  if (!document) {
    std::string shown = document.error().display();
    return core::fail("Parse error: " + shown);
  }
  auto graph = pipeline::kept_dependency_graph(root, *document);
  // Violations end the command before any graph is printed; a passing check goes on to print it.
  if (check) {
    auto violations = find_layer_violations(graph, *document);
    if (!violations.empty()) {
      out("! Rule: violation when from_layer < to_layer (tests exempt)");
      for (const auto& v : violations) out("X " + v);
      return core::fail(std::to_string(violations.size()) + " layer violations");
    }
    out("* No layer violations");
  }
  // "json" wins over the mermaid flag, and an unrecognized format gets the plain-text section.
  if (format == "json") out(core::to_pretty_json_text(graph));
  else if (mermaid || format == "mermaid") out(render_dependency_mermaid(graph));
  else out(pipeline::render_dependency_graph(graph, *document, 4));
  return {};
}

}  // namespace lorvex
