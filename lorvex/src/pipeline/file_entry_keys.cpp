// The keys files.json's elements are kept by between runs: each folds in
// every field of the entry as the record's JSON fields list them, so a field
// added to the record is keyed with no change here (a type no overload takes
// fails to compile).
#include <bit>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "core/fnv.hpp"
#include "core/json_read.hpp"
#include "core/worker_pool.hpp"
#include "pipeline/open_table.hpp"
#include "pipeline/pipeline.hpp"

namespace lorvex::pipeline {

namespace {

struct EntryKey {
  std::uint64_t key = 0x6c76786669656b31ULL;
  // A second key folded in beside this one, when set (add_with_shown).
  std::uint64_t* also = nullptr;

  void fold(std::uint64_t value) {
    key = kept_key_mix(key, value);
    if (also) *also = kept_key_mix(*also, value);
  }

  template <class T>
    requires std::is_arithmetic_v<T> || std::is_enum_v<T>
  void add(T value) {
    if constexpr (std::is_same_v<T, float>) fold(std::bit_cast<std::uint32_t>(value));
    else if constexpr (std::is_same_v<T, double>) fold(std::bit_cast<std::uint64_t>(value));
    else if constexpr (std::is_enum_v<T>) fold(static_cast<std::uint64_t>(value));
    else fold(static_cast<std::uint64_t>(value));
  }
  void add(const std::string& text) {
    fold(text.size());
    fold(core::fnv1a64_words(text));
  }
  void add(const NameList& names) {
    fold(names.size());
    fold(core::fnv1a64_words(names.chars()));
    const auto& ends = names.ends();
    fold(core::fnv1a64_words(std::string_view(reinterpret_cast<const char*>(ends.data()),
                                              ends.size() * sizeof(ends[0]))));
  }
  template <class T>
  void add(const std::optional<T>& value) {
    fold(value.has_value());
    if (value) add(*value);
  }
  template <class T>
  void add(const std::vector<T>& values) {
    fold(values.size());
    for (const auto& v : values) add(v);
  }
  template <class R>
    requires core::JsonHasRecordTraits<R>
  void add(const R& record) {
    std::apply([&](const auto&... field) { (add(record.*(field.member)), ...); }, core::JsonRecordTraits<R>::fields());
  }
  // The entry, as add folds it in, with the fields the Markdown map shows
  // folded into `shown` too (in one pass: the export lists are hashed once).
  void add_with_shown(const FileEntry& entry, std::uint64_t& shown) {
    std::apply(
        [&](const auto&... field) {
          ((also = shown_on_map(field.member) ? &shown : nullptr, add(entry.*(field.member))), ...);
        },
        core::JsonRecordTraits<FileEntry>::fields());
    also = nullptr;
  }

  // Whether the Markdown map reads the entry's field: all but its analysis,
  // evidence and summary, which only files.json carries (render_map_markdown).
  template <class T>
  static bool shown_on_map(T FileEntry::*member) {
    if constexpr (std::is_same_v<T, std::optional<FileAnalysis>>) return member != &FileEntry::analysis;
    else if constexpr (std::is_same_v<T, std::vector<std::string>>) return member != &FileEntry::evidence_lines;
    else if constexpr (std::is_same_v<T, std::optional<std::string>>) return member != &FileEntry::semantic_summary;
    else return true;
  }
};

}  // namespace

FileEntryKeys file_entry_keys(const std::vector<FileEntry>& entries) {
  FileEntryKeys keys{std::vector<std::uint64_t>(entries.size()), std::vector<std::uint64_t>(entries.size())};
  constexpr std::size_t kPerTask = 256;
  core::parallel_for((entries.size() + kPerTask - 1) / kPerTask, [&](std::size_t t) {
    for (std::size_t i = t * kPerTask; i < std::min(entries.size(), (t + 1) * kPerTask); ++i) {
      EntryKey key;
      std::uint64_t shown = key.key;
      key.add_with_shown(entries[i], shown);
      keys.entries[i] = key.key;
      keys.shown[i] = shown;
    }
  });
  return keys;
}

namespace {

// Each layer's number, name and cards, each card by its path and `field`.
template <class Field>
void add_layers(EntryKey& key, const MapDocument& document, Field FileCard::*field) {
  for (const auto& layer : document.layers) {
    key.add(layer.number);
    key.add(layer.name);
    key.fold(layer.entries.size());
    for (const auto& card : layer.entries) {
      key.add(card.path);
      key.add(card.*field);
    }
  }
}

}  // namespace

std::uint64_t map_inputs_key(const MapDocument& document, const std::vector<std::uint64_t>& entry_keys,
                             const std::vector<SubsystemIndex>& subsystems) {
  EntryKey key;
  key.fold(0x6c76786d61706b31ULL);
  key.add(document.project_name);
  key.add(document.purpose);
  key.add(document.legend);
  // Each entry is its card's, in card order (file_index): its key holds the
  // card's path, description, role, tags and exports. The topology is the
  // one card field the map shows that no entry carries.
  add_layers(key, document, &FileCard::topology);
  key.fold(entry_keys.size());
  for (const std::uint64_t k : entry_keys) key.fold(k);
  // Each subsystem's key on the pool (their file lists hold every path).
  std::vector<std::uint64_t> kept(subsystems.size());
  core::parallel_for(subsystems.size(), [&](std::size_t i) {
    EntryKey k;
    k.add(subsystems[i]);
    kept[i] = k.key;
  });
  key.fold(kept.size());
  for (const std::uint64_t k : kept) key.fold(k);
  return key.key;
}

std::uint64_t dependency_section_key(const DependencyGraph& graph, const MapDocument& document) {
  EntryKey key;
  key.fold(0x6c76786465706b31ULL);
  key.fold(graph.nodes.size());
  for (const auto& n : graph.nodes) key.add(n.path);
  // The edges in runs over the pool, each run's key folded in in order.
  constexpr std::size_t kEdgesInARun = 4096;
  std::vector<std::uint64_t> runs((graph.edges.size() + kEdgesInARun - 1) / kEdgesInARun);
  core::parallel_for(runs.size(), [&](std::size_t r) {
    EntryKey k;
    for (std::size_t i = r * kEdgesInARun; i < std::min(graph.edges.size(), (r + 1) * kEdgesInARun); ++i) {
      const GraphEdge& e = graph.edges[i];
      k.add(e.from);
      k.add(e.to);
      k.add(e.kind);
      k.add(e.intra_package);
    }
    runs[r] = k.key;
  });
  key.fold(graph.edges.size());
  for (const std::uint64_t r : runs) key.fold(r);
  add_layers(key, document, &FileCard::subproject);
  return key.key;
}

}  // namespace lorvex::pipeline
