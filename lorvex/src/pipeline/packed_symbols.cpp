// The symbol records of a large run held packed from the analysis until
// symbols.json is written: each file's elements as text (compressed), and a
// small record per symbol for the call links. Most symbols of a large C tree
// are constants no call names; only the functions and the named ones are
// turned back into records for the links, and the lists the links give are
// spliced into the elements as the file is written.
#include <atomic>
#include <cstring>
#include <type_traits>
#include <unordered_set>

#include "core/worker_pool.hpp"
#include "lorvex_index/store.hpp"
#include "pipeline/pipeline.hpp"

namespace lorvex::pipeline {

static_assert(std::is_trivially_copyable_v<PackedSymbol>);

namespace {
constexpr std::size_t kPartsBetweenCollects = 64;
}  // namespace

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
    derived[i] = !s.stable_id.empty() && symbol_stable_id(s.kind, s.name, s.file, s.start_line) == s.stable_id;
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

PackedSymbolFiles take_packed_symbols(FactsTable& facts, const MapDocument& document) {
  PackedSymbolFiles out;
  for (const auto& layer : document.layers)
    for (const auto& card : layer.entries)
      if (auto it = facts.find(card.path); it != facts.end()) {
        PackedSymbolFiles::File& file = out.files.emplace_back();
        file.path = &card.path;
        file.symbols = std::move(it->second.packed_symbols);
        it->second.packed_symbols.reset();
      }
  return out;
}

core::Status write_packed_symbols(const std::filesystem::path& path, PackedSymbolFiles symbols,
                                  const FactsTable& facts, const MapDocument& document, const DependencyGraph* graph,
                                  const std::function<void()>& linked) {
  return write_packed_symbols(path, std::move(symbols), facts, document, [graph] { return graph; }, linked);
}

core::Status write_packed_symbols(const std::filesystem::path& path, PackedSymbolFiles symbols,
                                  const FactsTable& facts, const MapDocument& document,
                                  const std::function<const DependencyGraph*()>& graph,
                                  const std::function<void()>& linked) {
  // The files in card order, as collect_symbol_lists lists them. Each
  // file's symbols are read and freed by one worker at a time, but for a
  // file written in pieces: several workers read its elements at once, and
  // the one that makes the last piece frees them.
  std::vector<PackedSymbolFiles::File>& files = symbols.files;

  // Every name a call names.
  std::vector<const FileRecord*> records;
  records.reserve(facts.size());
  for (const auto& [_, record] : facts) records.push_back(&record);
  std::optional<CalledNames> called(std::in_place, records);

  // The symbols a call can link, in list order, with their ids and names
  // back to back in one text per file: a symbol left out is no function,
  // no class whose bases a call follows and has no name a call names, so
  // the links neither start nor end at it, and those kept keep their order.
  // Nothing reads a file's table after this.
  struct Linkable {
    std::string texts;
    std::vector<LinkableSymbol> symbols;
  };
  std::vector<Linkable> linkable(files.size());
  std::vector<std::vector<std::uint32_t>> positions(files.size());
  core::parallel_for(files.size(), [&](std::size_t i) {
    auto& packed = files[i].symbols;
    if (!packed) return;
    const PackedSymbols::Table table = packed->unpack_table();
    { PackedText gone = std::move(packed->table); }
    packed->table = PackedText();
    const std::string_view ids = table.ids;
    auto id_of = [&](const PackedSymbol& p, std::string_view name) {
      return p.id_from_name ? symbol_stable_id(p.kind, name, *files[i].path, p.start_line) : std::string(ids.substr(p.id_at, p.id_size));
    };
    std::size_t bytes = 0;
    const bool with_classes = follows_class_bases(language_family(*files[i].path));
    for (std::size_t k = 0; k < table.symbols.size(); ++k) {
      const PackedSymbol& p = table.symbols[k];
      const std::string_view name = ids.substr(p.name_at, p.name_size);
      // Classes and (TypeScript) interfaces stay for the fields and bases
      // the call links read through them.
      if (p.kind != SymbolKind::Function && !called->contains(name) &&
          !(with_classes && (p.kind == SymbolKind::Type || p.kind == SymbolKind::Interface)))
        continue;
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
    if (!has_lists[i]) std::vector<std::uint32_t> unread = std::move(positions[i]);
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
  // several workers at once, a few megabytes each. The sizes are taken
  // now: the file is written after its symbols are freed.
  struct Part {
    std::uint32_t file = 0, piece = 0;
    bool whole = true;
    std::size_t size = 0;
  };
  std::vector<Part> parts;
  parts.reserve(files.size());
  // Of each file, the pieces not made yet: whichever worker makes the last
  // one frees the file's symbols, once every other piece's worker is done
  // reading them.
  std::vector<std::atomic<std::uint32_t>> unmade(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto& packed = files[i].symbols;
    const std::size_t pieces = packed && !has_lists[i] ? packed->elements.piece_count() : 1;
    unmade[i].store(static_cast<std::uint32_t>(pieces), std::memory_order_relaxed);
    for (std::size_t k = 0; k < pieces; ++k) {
      const std::size_t size = !packed ? 0 : pieces == 1 ? packed->elements.size() : packed->elements.piece_size(k);
      parts.push_back({static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(k), pieces == 1, size});
    }
  }
  auto make = [&](const Part& part) {
    const auto& packed = files[part.file].symbols;
    if (!packed) return std::string();
    if (!part.whole) return packed->elements.unpack_piece(part.piece);
    if (!has_lists[part.file]) return packed->elements.unpack();
    return splice_symbol_call_lists(packed->elements.unpack(), lists_of(part.file));
  };
  return write_symbol_parts_file(
      path, parts.size(),
      [&](std::size_t at) {
        const Part& part = parts[at];
        std::string text = make(part);
        if (unmade[part.file].fetch_sub(1, std::memory_order_acq_rel) == 1) {
          { std::optional<PackedSymbols> gone = std::move(files[part.file].symbols); }
          files[part.file].symbols.reset();
          std::vector<std::uint32_t> read = std::move(positions[part.file]);
        }
        // The symbols were packed on the workers that analysed their files
        // and are freed by whichever makes the part: each worker takes back
        // now and then what the others freed into its heaps.
        thread_local std::size_t made = 0;
        if (++made % kPartsBetweenCollects == 0) collect_own_freed_memory();
        return text;
      },
      [&](std::size_t at) { return parts[at].size; },
      [&](std::size_t at) { return parts[at].piece > 0; },
      [&](std::size_t at) -> std::string_view { return *files[parts[at].file].path; });
}

}  // namespace lorvex::pipeline
