// The symbol records of a large run held packed from the analysis until
// symbols.json is written: each file's elements as text (compressed), and a
// small record per symbol for the call links. Most symbols of a large C tree
// are constants no call names; only the functions and the named ones are
// turned back into records for the links, and the lists the links give are
// spliced into the elements as the file is written.
#include <cstring>
#include <type_traits>
#include <unordered_set>

#include "core/worker_pool.hpp"
#include "lorvex_index/store.hpp"
#include "pipeline/pipeline.hpp"

namespace lorvex::pipeline {

static_assert(std::is_trivially_copyable_v<PackedSymbol>);

PackedSymbols::Table PackedSymbols::unpack_table() const {
  Table out;
  if (table.empty()) return out;
  std::string bytes = table.unpack();
  out.symbols.resize((bytes.size() - ids_size) / sizeof(PackedSymbol));
  std::memcpy(out.symbols.data(), bytes.data() + ids_size, out.symbols.size() * sizeof(PackedSymbol));
  bytes.resize(ids_size);
  out.ids = std::move(bytes);
  return out;
}

PackedSymbols pack_symbols(const std::vector<SymbolEntry>& symbols) {
  PackedSymbols::Table out;
  std::vector<bool> derived(symbols.size());
  std::size_t size = 0;
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    const SymbolEntry& s = symbols[i];
    derived[i] = !s.stable_id.empty() && symbol_stable_id(s.kind, s.name, s.start_line) == s.stable_id;
    size += derived[i] ? s.name.size() : s.stable_id.size() + s.name.size();
  }
  out.ids.reserve(size);
  out.symbols.reserve(symbols.size());
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    const SymbolEntry& s = symbols[i];
    PackedSymbol& p = out.symbols.emplace_back();
    p.id_from_name = derived[i];
    if (!derived[i]) {
      // The id as it is, with the name after it unless the id holds it.
      p.id_at = static_cast<std::uint32_t>(out.ids.size());
      p.id_size = static_cast<std::uint32_t>(s.stable_id.size());
      out.ids += s.stable_id;
    }
    const auto in_id = derived[i] || s.name.empty() ? std::string::npos : s.stable_id.find(s.name);
    if (in_id != std::string::npos) {
      p.name_at = p.id_at + static_cast<std::uint32_t>(in_id);
    } else {
      p.name_at = static_cast<std::uint32_t>(out.ids.size());
      out.ids += s.name;
    }
    p.name_size = static_cast<std::uint32_t>(s.name.size());
    p.start_line = s.start_line;
    p.end_line = s.end_line;
    p.kind = s.kind;
    p.visibility = s.visibility;
  }
  PackedSymbols packed;
  if (!out.symbols.empty()) {
    PackedText::Builder table;
    table.append(out.ids);
    table.append(std::string_view(reinterpret_cast<const char*>(out.symbols.data()),
                                  out.symbols.size() * sizeof(PackedSymbol)));
    packed.table = table.finish();
    packed.ids_size = static_cast<std::uint32_t>(out.ids.size());
  }
  PackedText::Builder elements;
  symbol_elements_pieces(symbols, [&elements](std::string_view piece) { elements.append(piece); });
  packed.elements = elements.finish();
  return packed;
}

core::Status write_packed_symbols(const std::filesystem::path& path, const FactsTable& facts,
                                  const MapDocument& document, const DependencyGraph* graph,
                                  const std::function<void()>& linked) {
  return write_packed_symbols(path, facts, document, [graph] { return graph; }, linked);
}

core::Status write_packed_symbols(const std::filesystem::path& path, const FactsTable& facts,
                                  const MapDocument& document, const std::function<const DependencyGraph*()>& graph,
                                  const std::function<void()>& linked) {
  // The files in card order, as collect_symbol_lists lists them.
  struct File {
    const std::string* path;
    const FileRecord* record;
  };
  std::vector<File> files;
  for (const auto& layer : document.layers)
    for (const auto& card : layer.entries)
      if (auto it = facts.find(card.path); it != facts.end()) files.push_back({&card.path, &it->second});

  // Every name a call names.
  std::vector<const FileRecord*> records;
  records.reserve(facts.size());
  for (const auto& [_, record] : facts) records.push_back(&record);
  std::optional<CalledNames> called(std::in_place, records);

  // The symbols a call can link, in list order, with their ids and names
  // back to back in one text per file: a symbol left out is no function and
  // has no name a call names, so the links neither start nor end at it, and
  // those kept keep their order.
  struct Linkable {
    std::string texts;
    std::vector<LinkableSymbol> symbols;
  };
  std::vector<Linkable> linkable(files.size());
  std::vector<std::vector<std::uint32_t>> positions(files.size());
  core::parallel_for(files.size(), [&](std::size_t i) {
    const auto& packed = files[i].record->packed_symbols;
    if (!packed) return;
    const PackedSymbols::Table table = packed->unpack_table();
    const std::string_view ids = table.ids;
    auto id_of = [&](const PackedSymbol& p, std::string_view name) {
      return p.id_from_name ? symbol_stable_id(p.kind, name, p.start_line) : std::string(ids.substr(p.id_at, p.id_size));
    };
    std::size_t bytes = 0;
    for (std::size_t k = 0; k < table.symbols.size(); ++k) {
      const PackedSymbol& p = table.symbols[k];
      const std::string_view name = ids.substr(p.name_at, p.name_size);
      if (p.kind != SymbolKind::Function && !called->contains(name)) continue;
      positions[i].push_back(static_cast<std::uint32_t>(k));
      bytes += id_of(p, name).size() + name.size();
    }
    Linkable& out = linkable[i];
    out.texts.reserve(bytes);  // never grows past it: the views below stay put
    out.symbols.reserve(positions[i].size());
    for (std::uint32_t k : positions[i]) {
      const PackedSymbol& p = table.symbols[k];
      const std::string_view name = ids.substr(p.name_at, p.name_size);
      const std::size_t at = out.texts.size();
      out.texts += id_of(p, name);
      const std::size_t id_size = out.texts.size() - at;
      out.texts += name;
      LinkableSymbol& s = out.symbols.emplace_back();
      s.stable_id = std::string_view(out.texts).substr(at, id_size);
      s.name = std::string_view(out.texts).substr(at + id_size, name.size());
      s.file = *files[i].path;
      s.kind = p.kind;
      s.start_line = p.start_line;
      s.end_line = p.end_line;
      s.visibility = p.visibility;
    }
  });
  std::vector<LinkableSymbol*> all;
  std::vector<std::uint32_t> first(files.size() + 1, 0);  // of each file's symbols in `all`
  for (std::size_t i = 0; i < files.size(); ++i) {
    for (auto& s : linkable[i].symbols) all.push_back(&s);
    first[i + 1] = static_cast<std::uint32_t>(all.size());
  }
  const std::vector<std::pair<std::size_t, std::size_t>> pairs = call_link_pairs(all, facts, document, graph, &*called);
  called.reset();
  if (linked) linked();

  // The links are kept as positions, with the identifiers back to back,
  // until each file is written: as the lists' text (or as records) the
  // links of a large tree would be held at several times the size.
  NameList ids;
  {
    std::size_t bytes = 0;
    for (const LinkableSymbol* s : all) bytes += s->stable_id.size();
    ids.reserve(all.size(), bytes);
    for (const LinkableSymbol* s : all) ids.push_back(s->stable_id);
  }
  const CallLinks links = group_call_links(all.size(), pairs, [&](std::size_t i) { return ids[i]; });
  std::vector<std::uint8_t> has_lists(files.size(), 0);
  core::parallel_for(files.size(), [&](std::size_t i) {
    for (std::uint32_t g = first[i]; g < first[i + 1] && !has_lists[i]; ++g)
      has_lists[i] = !links.callers_of(g).empty() || !links.callees_of(g).empty();
    Linkable gone = std::move(linkable[i]);
  });
  all = {};
  linkable = {};
  // A file's linked lists as the text spliced into its elements.
  auto lists_of = [&](std::size_t i) {
    std::vector<std::pair<std::size_t, std::string>> lists;
    std::vector<std::string> callers, callees;
    for (std::uint32_t g = first[i]; g < first[i + 1]; ++g) {
      callers.clear();
      callees.clear();
      for (std::uint32_t c : links.callers_of(g)) callers.emplace_back(ids[c]);
      for (std::uint32_t c : links.callees_of(g)) callees.emplace_back(ids[c]);
      if (!callers.empty() || !callees.empty())
        lists.emplace_back(positions[i][g - first[i]], symbol_call_lists_text(callers, callees));
    }
    return lists;
  };
  // The parts of the file: each file's elements with its lists spliced in,
  // or, for a file with no lists, each packed piece of its elements alone,
  // so that a header of tens of megabytes of constants is unpacked by
  // several workers at once, a few megabytes each.
  struct Part {
    std::uint32_t file = 0, piece = 0;
    bool whole = true;
  };
  std::vector<Part> parts;
  parts.reserve(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto& packed = files[i].record->packed_symbols;
    const std::size_t pieces = packed && !has_lists[i] ? packed->elements.piece_count() : 1;
    for (std::size_t k = 0; k < pieces; ++k)
      parts.push_back({static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(k), pieces == 1});
  }
  return write_symbol_parts_file(
      path, parts.size(),
      [&](std::size_t at) {
        const Part part = parts[at];
        const auto& packed = files[part.file].record->packed_symbols;
        if (!packed) return std::string();
        if (!part.whole) return packed->elements.unpack_piece(part.piece);
        if (!has_lists[part.file]) return packed->elements.unpack();
        return splice_symbol_call_lists(packed->elements.unpack(), lists_of(part.file));
      },
      [&](std::size_t at) {
        const Part part = parts[at];
        const auto& packed = files[part.file].record->packed_symbols;
        if (!packed) return std::size_t{0};
        return part.whole ? packed->elements.size() : packed->elements.piece_size(part.piece);
      },
      [&](std::size_t at) { return parts[at].piece > 0; },
      [&](std::size_t at) -> std::string_view { return *files[parts[at].file].path; });
}

}  // namespace lorvex::pipeline
