// The dependency graph's pass over its nodes, shared by the graph built
// from a map and the one built from the kept imports beside the index.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pipeline/pipeline.hpp"

namespace lorvex::pipeline {

// The nodes of a map: each card path once (a folder card is none), in the
// place of its first card with the layer of its last, leaving out what the
// graph never holds. With `card_nodes`, sets it to each card's node
// number, card by card in document order (none, -1, for a card that is no
// node).
[[nodiscard]] std::vector<GraphNode> dependency_nodes(const MapDocument& document,
                                                      std::vector<std::uint32_t>* card_nodes = nullptr);

// The crate and module names the root's Cargo.toml and go.mod declare, and
// the Go module path among them.
struct ModuleRoots {
  std::vector<std::string> roots;
  std::optional<std::string> go_module;
  friend bool operator==(const ModuleRoots&, const ModuleRoots&) = default;
};
[[nodiscard]] ModuleRoots module_roots_at(const std::filesystem::path& root);

// The first exporters exporters.cache keeps (see KeptExporters), held as
// the file was read: each family's first exports in the order of their
// hashes.
class KeptExporterTable {
 public:
  // The table, when the file is whole and of this build.
  [[nodiscard]] static std::optional<KeptExporterTable> read(const std::filesystem::path& root);
  // The key of the exports the table was made for.
  [[nodiscard]] std::uint64_t exports_key() const { return exports_key_; }
  [[nodiscard]] bool holds(std::uint8_t family) const;
  // The first exports, among `family`'s, of the exported names whose hash
  // has the high half of `hash` (their numbers): the one of a name of that
  // hash is among them when any card exports it.
  struct Candidates {
    std::string_view entries;
    [[nodiscard]] std::size_t size() const { return entries.size() / (2 * sizeof(std::uint32_t)); }
    [[nodiscard]] std::uint32_t number(std::size_t k) const;
  };
  [[nodiscard]] Candidates candidates(std::uint8_t family, std::uint64_t hash) const;

 private:
  struct Family {
    std::uint8_t family = 0;
    std::size_t at = 0, count = 0;  // where its entries start in text_, and how many there are
  };
  std::string text_;
  std::uint64_t exports_key_ = 0;
  std::vector<Family> families_;
};

struct NodeGraphSources {
  const MapDocument* document = nullptr;  // the cards' exports, for the call edges of `facts`
  // Each card's node number, as dependency_nodes gives them, when the
  // caller has them.
  const std::vector<std::uint32_t>* card_nodes = nullptr;
  const FactsTable* facts = nullptr;
  // Every node's path, when the caller has made the set already (it is
  // made here otherwise).
  const KnownFiles* known = nullptr;
  std::vector<std::string>* warnings = nullptr;
  // Node i takes its edges from `kept` when `fresh[i]` is set, else from its text.
  const KeptImports* kept = nullptr;
  const std::vector<char>* fresh = nullptr;
  // What every node's text gave, kept by number; and whether the graph's
  // edges are wanted as well (a refresh of the kept imports wants none).
  KeptImports* keep = nullptr;
  bool want_graph = true;
  // Set to the number of nodes whose text is read.
  std::size_t* read = nullptr;
  // The call edges the last run kept: while the nodes and every card's
  // exports are the ones they were found for, node i takes its own when
  // its text is the one kept; `calls_looked_up`, when given, is set to the
  // number of nodes whose calls were looked up, or to none when the kept
  // edges could not serve. (`keep`, with facts, keeps this run's.)
  const KeptCallEdges* kept_calls = nullptr;
  std::optional<std::size_t>* calls_looked_up = nullptr;
  // The first exporters the last run kept (asked for only when the few
  // nodes whose calls are looked up again would take them; null when there
  // are none): while they were made for the exports there are now, those
  // nodes find their callees' exporters there. `exporters_kept`, when
  // given, is set to whether they did.
  std::function<const KeptExporterTable*()> kept_exporters;
  bool* exporters_kept = nullptr;
};
// The call edges calls.cache keeps, when it is whole and of this build.
[[nodiscard]] std::optional<KeptCallEdges> read_kept_call_edges(const std::filesystem::path& root);
// imports.bin's bytes when it is whole, for kept_node_edges: read on a
// thread of its own while the nodes are found, and parsed there too, all
// but the comparison of its node paths with the nodes (`parsed`, none when
// the bytes are of another version or damaged; kept_node_edges takes it).
struct KeptImportsParsed;
struct KeptImportsBytes {
  std::optional<std::string> text;
  std::shared_ptr<KeptImportsParsed> parsed;
};
[[nodiscard]] KeptImportsBytes read_kept_imports_bytes(const std::filesystem::path& root);
// The edges imports.bin keeps for `nodes`, with whether each node's still
// stand (its stamp is the one recorded, and was current then); none when
// the file is missing or damaged, was written by another build of the
// program, or for another node list or other module roots. With `walked`,
// the stamps this run's walk took stand for the nodes' stamps now (a node
// it did not stamp is looked up). With `bytes`, imports.bin is taken as
// read_kept_imports_bytes gave it rather than read here.
struct KeptNodeEdges {
  KeptImports kept;  // its `nodes` left empty: they are the nodes given
  std::vector<char> fresh;
  std::vector<core::FileStamp> stamps;  // each node's as recorded: for a fresh node, its stamp now
};
[[nodiscard]] std::optional<KeptNodeEdges> kept_node_edges(const std::filesystem::path& root,
                                                           const std::vector<GraphNode>& nodes,
                                                           const ModuleRoots& modules,
                                                           const WalkStamps* walked = nullptr,
                                                           const KeptImportsBytes* bytes = nullptr);

[[nodiscard]] DependencyGraph graph_of_nodes(const std::filesystem::path& root, std::vector<GraphNode> nodes,
                                             const ModuleRoots& modules, const NodeGraphSources& sources);

}  // namespace lorvex::pipeline
