// Call links between symbols: each call site of a file becomes a pair
// (calling symbol, called symbol), and the pairs fill the symbols' `callees`
// and `callers` lists.
//
// The rules, in the order they are applied to one call site:
// - only calls count: a name passed as an argument, used as a value or as a
//   type is no call (a parameter `t` never links to a function `t`);
// - the caller is the function symbol the call sits in: the innermost
//   function of the calling file whose lines hold the call and whose name is
//   the last part of the calling function's display name (`Point::new` is
//   the method `new` of the impl block around the call, `ui::draw` the
//   function `draw`), else, for a scope the index does not list (a method
//   of an object literal, a nested function), the innermost listed
//   function holding the call; module code links nothing;
// - the callee is a symbol named like the call, defined in a file of the
//   same language family (C and C++; TypeScript and JavaScript; each other
//   language alone), never in another;
// - the call's receiver narrows the candidates: in Python, TypeScript and
//   JavaScript a call on `self`, `this` or `cls` in a method of a listed
//   class reaches the method of that class, else of its nearest base that
//   has one (the bases its header names, looked for depth first from the
//   left, each a class of the same file or of a file it imports), and one
//   on `super` (`super()`, `super(C, self)`) that of the nearest base,
//   never a namesake of an unrelated class; elsewhere a call on `self`,
//   `this` or `Self` reaches a method of the caller's own type (any method
//   when the caller has no type), one on `super` a method of another type
//   than the caller's; a receiver that names a
//   type (`String::new`, `Point.origin`: its last part starts with an
//   upper-case letter) reaches only a method of that type; another receiver
//   (a variable, a package, a module, a namespace) reaches a function the
//   receiver owns (`ui::draw` in `namespace ui`), a free function whose file
//   or folder carries the receiver's name (`store.New` in store/store.go,
//   `report::print` in src/report.rs), or a method of a type the calling
//   function names (`s.Get()` where the function says `Store`): a
//   variable's type is not known, and `v.size()` on a standard container
//   must not reach every method called `size`; a call without a receiver
//   reaches a free function, a type (a constructor call) or a function of
//   the caller's own type or namespace; in Python, TypeScript and
//   JavaScript `module.Class()` reaches the class of that module (in
//   Python, for `module.f()` too, the module is the receiver's dotted path
//   or its end, so
//   `concurrent.futures.Future()` never reaches asyncio/futures.py); in
//   TypeScript and JavaScript a name that stands for a whole module
//   (`import * as m`, `const m = require("./m")`) is that module: `m.f()`
//   reaches its function `f` and, for a require binding, `m()` and `new
//   m()` the function or class of that name it holds;
// - in TypeScript the receiver's class is also read from the types the code
//   writes: a field's or a method's written type along a chain
//   (`this.#client.getCache().build()`), an array of a class for the
//   callbacks of `forEach`, `map`, `filter` and the like and for `find()`, a
//   variable set to such a chain, an untyped parameter of a function given
//   to a call (`operate((source, subscriber) => ...)`: the callee's
//   parameter's function type says what it gets; when two such functions
//   bind the name to different classes, neither), and an instance another
//   module makes and the file imports by name;
// - C and C++ have no modules: a name is reached through the headers a file
//   includes, and a C name defined `static` never leaves its file. So a
//   call from one of their files reaches a definition in another file only
//   when that file is a header the calling file includes, or when the
//   definition is not kept to its file (static in a C file or a header) and
//   the two files include a header in common (where its declaration would
//   be). A call to a library function the tree does not define (`open` in a
//   stand-alone tool) therefore no longer reaches some driver's own `open`;
// - among the remaining candidates, one in the calling file wins, then one
//   in a header the calling file includes or a module it imports itself
//   (not through a gathering index), else the first in list order; a call
//   of the caller itself adds nothing.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <future>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include "core/bytes.hpp"
#include "core/fnv.hpp"
#include "core/fs.hpp"
#include "core/worker_pool.hpp"
#include "lorvex_index/mapped_file.hpp"
#include "lorvex_index/regular_file.hpp"
#include "pipeline/analysis_cache.hpp"
#include "pipeline/class_bases.hpp"
#include "pipeline/doc_returns.hpp"
#include "pipeline/pipeline.hpp"
#include "pipeline/python_scope.hpp"

namespace lorvex::pipeline {
namespace {

using Family = LanguageFamily;

// The last part of a qualified name ("a::b.c" gives "c"), without generic
// arguments ("Vec<T>" gives "Vec").
std::string_view last_part(std::string_view name) {
  if (auto lt = name.find('<'); lt != std::string_view::npos) name = name.substr(0, lt);
  const auto colon = name.rfind("::");
  const auto dot = name.rfind('.');
  const auto arrow = name.rfind("->");
  std::size_t cut = 0;
  if (colon != std::string_view::npos) cut = std::max(cut, colon + 2);
  if (dot != std::string_view::npos) cut = std::max(cut, dot + 1);
  if (arrow != std::string_view::npos) cut = std::max(cut, arrow + 2);
  return name.substr(std::min(cut, name.size()));
}

// Whether a file carries a module name: its stem or one of its folders
// ("-" and "_" alike, so `varn_ast::` matches the folder varn-ast).
bool file_carries_module(std::string_view file, std::string_view module) {
  if (module.empty()) return false;
  auto same = [&](std::string_view part) {
    if (part.size() != module.size()) return false;
    for (std::size_t i = 0; i < part.size(); ++i) {
      const char a = part[i] == '-' ? '_' : part[i], b = module[i] == '-' ? '_' : module[i];
      if (a != b) return false;
    }
    return true;
  };
  std::size_t start = 0;
  while (start <= file.size()) {
    const auto slash = file.find('/', start);
    std::string_view part = file.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (slash == std::string_view::npos) {
      if (auto dot = part.find('.'); dot != std::string_view::npos && dot > 0) part = part.substr(0, dot);
      return same(part);
    }
    if (same(part)) return true;
    start = slash + 1;
  }
  return false;
}

// Whether `file` is the module a call's receiver names: in Python the
// receiver is the module's dotted path or its end (`xml.dom` is
// xml/dom/__init__.py, `futures` asyncio/futures.py, and `concurrent.futures`
// never asyncio/futures.py); elsewhere the file or a folder carries the
// receiver's last part.
bool module_file(LanguageFamily family, std::string_view file, std::string_view receiver) {
  if (family != LanguageFamily::Python) return file_carries_module(file, last_part(receiver));
  const auto dot = file.rfind('.');
  if (dot == std::string_view::npos || file.rfind('/') + 1 > dot) return false;
  std::string module(file.substr(0, dot));
  std::replace(module.begin(), module.end(), '/', '.');
  if (module == "__init__") return false;
  if (module.ends_with(".__init__")) module.resize(module.size() - std::string_view(".__init__").size());
  return module == receiver ||
         (module.size() > receiver.size() && module.ends_with(receiver) && module[module.size() - receiver.size() - 1] == '.');
}

// The module a Rust file holds, as the folder path it stands for:
// src/a/b.rs and src/a/b/mod.rs are "src/a/b", the crate roots src/lib.rs
// and src/main.rs "src".
std::string_view rust_module_of(std::string_view file) {
  if (file.ends_with(".rs")) file.remove_suffix(3);
  for (std::string_view leaf : {"mod", "lib", "main"})
    if (file == leaf) return {};
    else if (file.size() > leaf.size() && file.ends_with(leaf) && file[file.size() - leaf.size() - 1] == '/')
      return file.substr(0, file.size() - leaf.size() - 1);
  return file;
}

std::string_view parent_folder(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

// Whether a Rust path `crate::f()`, `super::f()` or `self::f()` called from
// `caller_file` can name a free function of `file`: `self` is the calling
// module, `super` its parent (or the calling file itself, for an inline
// `mod tests` that says `use super::*`), `crate` the crate root above it.
bool rust_path_reaches(std::string_view path, std::string_view caller_file, std::string_view file) {
  const auto slash = file.rfind('/');
  const std::string_view leaf = file.substr(slash == std::string_view::npos ? 0 : slash + 1);
  const bool crate_root = leaf == "lib.rs" || leaf == "main.rs";
  if (file == caller_file) return path != "crate" || crate_root;
  const std::string_view module = rust_module_of(file);
  if (path == "self") return false;
  if (path == "super") return module == parent_folder(rust_module_of(caller_file));
  return crate_root && (module.empty() || caller_file.starts_with(std::string(module) + "/"));
}

// What the links need of each symbol besides its record.
struct LinkSymbol {
  Family family = Family::None;
  std::string_view owner;  // the type a method belongs to; empty for a free function
  bool function = false;
  bool file_local = false;  // C: static in a C file or a header
};

bool is_header_path(std::string_view path) {
  for (std::string_view e : {".h", ".hh", ".hpp", ".hxx"})
    if (path.ends_with(e)) return true;
  return false;
}

// Whether a file only gathers and re-exports names of the files it
// imports (`pkg/__init__.py`, `src/index.ts`).
bool gathering_file(std::string_view path) {
  const auto slash = path.rfind('/');
  std::string_view name = path.substr(slash == std::string_view::npos ? 0 : slash + 1);
  name = name.substr(0, name.find('.'));
  return name == "__init__" || name == "index";
}

// The headers each C or C++ file includes and the modules each Python,
// TypeScript or JavaScript file imports (its import edges), as sorted
// positions of the imported files, for the reach of calls between files.
class IncludeTable {
 public:
  IncludeTable() = default;
  explicit IncludeTable(const DependencyGraph& graph) : given_(true) {
    // Each import edge's end is hashed on the pool; the files are then
    // numbered in the order the edges name them.
    const auto& edges = graph.edges;
    std::vector<std::uint64_t> to_hash(edges.size(), 0);
    core::parallel_for_ranges(edges.size(), 4096, [&](std::size_t begin, std::size_t end) {
      for (std::size_t e = begin; e < end; ++e)
        if (edges[e].kind == GraphEdgeKind::Import) to_hash[e] = name_hash(edges[e].to);
    });
    // A file's edges come one after another: its path is looked at once
    // for the run.
    const std::string* last = nullptr;
    std::optional<std::uint32_t> from;  // none for a file of another family
    for (std::size_t e = 0; e < edges.size(); ++e) {
      const auto& edge = edges[e];
      if (edge.kind != GraphEdgeKind::Import) continue;
      if (!last || edge.from != *last) {
        last = &edge.from;
        from = import_scoped_family(language_family(edge.from)) ? std::optional(id(edge.from, name_hash(edge.from)))
                                                                : std::nullopt;
      }
      if (!from) continue;
      const std::uint32_t to = id(edge.to, to_hash[e]);
      includes_[*from].push_back(to);
    }
    // Each file's lists are sorted, and its part of a key taken once, on
    // the pool: every calling file's key sums those of what it includes.
    path_keys_.resize(paths_.size());
    core::parallel_for_ranges(paths_.size(), 1024, [&](std::size_t begin, std::size_t end) {
      for (std::size_t k = begin; k < end; ++k) {
        auto& list = includes_[k];
        std::sort(list.begin(), list.end());
        list.erase(std::unique(list.begin(), list.end()), list.end());
        path_keys_[k] = mix_hash(core::fnv1a64(paths_[k]));
      }
    });
  }
  [[nodiscard]] bool known() const { return given_; }
  // Whether `from` includes `to`.
  [[nodiscard]] bool includes(std::string_view from, std::string_view to) const {
    const auto* list = of(from);
    if (!list) return false;
    const std::size_t t = find(to);
    return t != OpenTable::kNone && std::binary_search(list->begin(), list->end(), static_cast<std::uint32_t>(t));
  }
  // Whether `from` imports `to` itself or through one file that gathers
  // names of other modules (`from pkg import f` with f defined in a module
  // of pkg).
  [[nodiscard]] bool imports(std::string_view from, std::string_view to) const {
    if (includes(from, to)) return true;
    const auto* list = of(from);
    if (!list) return false;
    for (std::uint32_t via : *list)
      if (gathering_file(paths_[via]) && includes(paths_[via], to)) return true;
    return false;
  }
  // The files `from` imports itself.
  [[nodiscard]] std::vector<std::string_view> imported_by(std::string_view from) const {
    std::vector<std::string_view> out;
    if (const auto* list = of(from))
      for (std::uint32_t to : *list) out.push_back(paths_[to]);
    return out;
  }
  // A key of the files `from` includes, whatever their order.
  [[nodiscard]] std::uint64_t include_key(std::string_view from) const {
    std::uint64_t sum = 0, count = 0;
    if (const auto* list = of(from))
      for (std::uint32_t to : *list) {
        sum += path_keys_[to];
        ++count;
      }
    return kept_key_mix(sum, count);
  }
  // Whether the two files include a header in common.
  [[nodiscard]] bool share_header(std::string_view a, std::string_view b) const {
    const auto *x = of(a), *y = of(b);
    if (!x || !y) return false;
    for (auto i = x->begin(), j = y->begin(); i != x->end() && j != y->end();) {
      if (*i == *j) return true;
      if (*i < *j) ++i;
      else ++j;
    }
    return false;
  }

 private:
  // The number of a file (name_hash of its path `hash`), a new one when
  // it has none yet.
  std::uint32_t id(std::string_view path, std::uint64_t hash) {
    const std::size_t at =
        ids_.find_or_add(hash, paths_.size(), [&](std::size_t k) { return paths_[k] == path; });
    if (at != OpenTable::kNone) return static_cast<std::uint32_t>(at);
    includes_.emplace_back();
    paths_.push_back(path);
    return static_cast<std::uint32_t>(paths_.size() - 1);
  }
  [[nodiscard]] std::size_t find(std::string_view path) const {
    return ids_.find(name_hash(path), [&](std::size_t k) { return paths_[k] == path; });
  }
  [[nodiscard]] const std::vector<std::uint32_t>* of(std::string_view path) const {
    const std::size_t at = find(path);
    return at == OpenTable::kNone ? nullptr : &includes_[at];
  }
  bool given_ = false;
  OpenTable ids_{0};
  std::vector<std::vector<std::uint32_t>> includes_;
  std::vector<std::string_view> paths_;
  std::vector<std::uint64_t> path_keys_;  // mix_hash(fnv1a64) of each path
};

// One calling file: its card path, its analysis and its symbols' positions.
struct CallingFile {
  const std::string* path;
  const FileRecord* record;
  const std::vector<std::uint32_t>* symbols;
};

using Pair = std::pair<std::size_t, std::size_t>;
using NameTable = std::unordered_map<std::string_view, std::vector<std::uint32_t>>;

// The positions of each file's symbols in the list, by the file's path.
struct SymbolsByFile {
  OpenTable ids{0};
  std::vector<std::string_view> paths;
  std::vector<std::vector<std::uint32_t>> lists;
  [[nodiscard]] const std::vector<std::uint32_t>* find(std::string_view path) const {
    const std::size_t at = ids.find(name_hash(path), [&](std::size_t k) { return paths[k] == path; });
    return at == OpenTable::kNone ? nullptr : &lists[at];
  }
};

// The files that call, each once, in card order, with the positions of their
// symbols in the list.
template <class Symbol>
std::vector<CallingFile> calling_files(const std::vector<Symbol*>& symbols, const FactsTable& facts,
                                       const MapDocument& document, SymbolsByFile& by_file) {
  // A file's symbols come in runs: its path is hashed once per run and its
  // list sized for it; the positions are then written on the pool.
  struct Run {
    std::uint32_t list;
    std::size_t at, begin, end;
  };
  // The symbols of one file mostly view one path: those are not compared.
  auto same_file = [](std::string_view a, std::string_view b) {
    return (a.data() == b.data() && a.size() == b.size()) || a == b;
  };
  // Where each run starts is found on the pool, a stretch of the list at a
  // time (on a whole tree the list holds millions of symbols), and the
  // starts gathered in list order.
  constexpr std::size_t kStretch = std::size_t{1} << 12;
  std::vector<std::vector<std::size_t>> starts((symbols.size() + kStretch - 1) / kStretch);
  core::parallel_for(starts.size(), [&](std::size_t s) {
    for (std::size_t i = s * kStretch, end = std::min(symbols.size(), i + kStretch); i < end; ++i)
      if (i == 0 || !same_file(symbols[i]->file, symbols[i - 1]->file)) starts[s].push_back(i);
  });
  std::vector<Run> runs;
  for (const auto& stretch : starts)
    for (const std::size_t i : stretch) runs.push_back({0, 0, i, 0});
  // Each run's path is hashed on the pool; the runs of one path then share
  // its list, numbered in the order the paths first come, and the lists are
  // sized on the pool.
  std::vector<std::uint64_t> hashes(runs.size());
  core::parallel_for_ranges(runs.size(), 256, [&](std::size_t begin, std::size_t end) {
    for (std::size_t r = begin; r < end; ++r) hashes[r] = name_hash(symbols[runs[r].begin]->file);
  });
  by_file.ids = OpenTable(runs.size());
  std::vector<std::size_t> sizes;
  for (std::size_t r = 0; r < runs.size(); ++r) {
    Run& run = runs[r];
    run.end = r + 1 < runs.size() ? runs[r + 1].begin : symbols.size();
    const std::string_view path = symbols[run.begin]->file;
    std::size_t list = by_file.ids.find_or_add(hashes[r], by_file.paths.size(),
                                               [&](std::size_t k) { return by_file.paths[k] == path; });
    if (list == OpenTable::kNone) {
      list = by_file.paths.size();
      by_file.paths.push_back(path);
      sizes.push_back(0);
    }
    run.list = static_cast<std::uint32_t>(list);
    run.at = sizes[list];
    sizes[list] += run.end - run.begin;
  }
  by_file.lists.resize(sizes.size());
  core::parallel_for_ranges(sizes.size(), 256, [&](std::size_t begin, std::size_t end) {
    for (std::size_t k = begin; k < end; ++k) by_file.lists[k].resize(sizes[k]);
  });
  core::parallel_for_ranges(runs.size(), 256, [&](std::size_t begin, std::size_t end) {
    for (std::size_t r = begin; r < end; ++r)
      for (std::size_t i = runs[r].begin; i < runs[r].end; ++i)
        by_file.lists[runs[r].list][runs[r].at + i - runs[r].begin] = static_cast<std::uint32_t>(i);
  });
  // Each card's record and symbols are found on the pool; a path that two
  // cards hold is kept at its first.
  static const std::vector<std::uint32_t> none;
  std::vector<const FileCard*> cards;
  for (const auto& layer : document.layers)
    for (const auto& card : layer.entries) cards.push_back(&card);
  std::vector<CallingFile> found(cards.size(), CallingFile{nullptr, nullptr, nullptr});
  core::parallel_for_ranges(cards.size(), 512, [&](std::size_t begin, std::size_t end) {
    for (std::size_t c = begin; c < end; ++c) {
      const auto it = facts.find(cards[c]->path);
      if (it == facts.end()) continue;
      const auto* own = by_file.find(cards[c]->path);
      found[c] = {&cards[c]->path, &it->second, own ? own : &none};
    }
  });
  std::vector<CallingFile> out;
  out.reserve(found.size());
  std::unordered_set<const FileRecord*> seen(found.size());
  for (const CallingFile& file : found)
    if (file.record && seen.insert(file.record).second) out.push_back(file);
  return out;
}

// Each symbol's family, and the owning type of each function, from its
// file's function definitions.
template <class Symbol>
std::vector<LinkSymbol> describe_symbols(const std::vector<Symbol*>& symbols,
                                         const std::vector<CallingFile>& files) {
  std::vector<LinkSymbol> out(symbols.size());
  core::parallel_for_ranges(symbols.size(), 4096, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      out[i].family = language_family(symbols[i]->file);
      out[i].function = symbols[i]->kind == SymbolKind::Function;
      out[i].file_local = out[i].family == Family::CLike && symbols[i]->visibility == Visibility::Private &&
                          (symbols[i]->file.ends_with(".c") || is_header_path(symbols[i]->file));
    }
  });
  // Most files own no method: only those that do are looked at, each file
  // on the pool (a file's symbols are its own).
  core::parallel_for_ranges(files.size(), 64, [&](std::size_t begin, std::size_t end) {
    std::unordered_multimap<std::uint64_t, const varn_ast::FunctionDef*> by_line;
    for (std::size_t f = begin; f < end; ++f) {
      const CallingFile& file = files[f];
      by_line.clear();
      for (const auto& def : file.record->facts.functions)
        if (def.owning_type) by_line.emplace(def.location.start_line, &def);
      if (by_line.empty()) continue;
      for (std::uint32_t i : *file.symbols) {
        if (!out[i].function) continue;
        auto [first, last] = by_line.equal_range(symbols[i]->start_line);
        for (auto it = first; it != last; ++it)
          if (it->second->name == symbols[i]->name) out[i].owner = *it->second->owning_type;
      }
    }
  });
  return out;
}

// A symbol's name_hash: the one it carries when it was made with it.
template <class Symbol>
std::uint64_t symbol_name_hash(const Symbol& s) {
  if constexpr (requires { s.name_hash; }) return s.name_hash;
  else return name_hash(s.name);
}

// The symbols of every name some call names, each name's in list order:
// one flat table of positions, split by the name's hash as the called names
// are, each part filled on its own worker. `find` gives a name's entry, or
// `end()` when no symbol has a name a call names.
class CalledSymbols {
 public:
  struct Entry {
    std::string_view first;
    std::span<const std::uint32_t> second;
    std::uint64_t key = 0;  // of the symbols, as key_entries made it
  };

  template <class Symbol>
  CalledSymbols(const std::vector<Symbol*>& symbols, const CalledNames& called) : shards_(CalledNames::kShards) {
    // Which symbols a call names is asked on the pool, a run of the list at
    // a time, each run sorting its named symbols by shard; each shard then
    // takes its symbols run by run, so that a name's positions stay in
    // list order.
    const std::size_t runs = std::min<std::size_t>(64, symbols.size() / 4096 + 1);
    std::vector<std::vector<std::vector<std::uint32_t>>> named(runs);
    for_each_index(runs, [&](std::size_t run) {
      auto& by_shard = named[run];
      by_shard.resize(shards_.size());
      for (std::size_t i = symbols.size() * run / runs, end = symbols.size() * (run + 1) / runs; i < end; ++i) {
        const std::uint64_t hash = symbol_name_hash(*symbols[i]);
        if (called.contains(symbols[i]->name, hash))
          by_shard[CalledNames::shard_of_hash(hash)].push_back(static_cast<std::uint32_t>(i));
      }
    });
    for_each_index(shards_.size(), [&](std::size_t s) {
      Shard& shard = shards_[s];
      std::size_t total = 0;
      for (const auto& run : named) total += run[s].size();
      shard.table = OpenTable(std::min(total, called.shard_size(s)));
      std::vector<std::uint32_t> entry_of;
      std::vector<std::uint32_t> counts;
      entry_of.reserve(total);
      for (const auto& run : named)
        for (const std::uint32_t i : run[s]) {
          const std::string_view name = symbols[i]->name;
          std::size_t e = shard.table.find_or_add(symbol_name_hash(*symbols[i]), shard.entries.size(),
                                                  [&](std::size_t k) { return shard.entries[k].first == name; });
          if (e == OpenTable::kNone) {
            e = shard.entries.size();
            shard.entries.push_back({name, {}});
            counts.push_back(0);
          }
          ++counts[e];
          entry_of.push_back(static_cast<std::uint32_t>(e));
        }
      std::vector<std::uint32_t> next(counts.size());
      for (std::size_t e = 0, at = 0; e < counts.size(); at += counts[e], ++e) next[e] = static_cast<std::uint32_t>(at);
      shard.positions.resize(total);
      std::size_t k = 0;
      for (auto& run : named) {
        for (const std::uint32_t i : run[s]) shard.positions[next[entry_of[k++]]++] = i;
        run[s] = {};
      }
      for (std::size_t e = 0; e < counts.size(); ++e)
        shard.entries[e].second = std::span<const std::uint32_t>(shard.positions.data() + next[e] - counts[e], counts[e]);
    });
  }

  [[nodiscard]] const Entry* find(std::string_view name) const { return find(name, name_hash(name)); }
  // The same, with the name's hash (name_hash) known.
  [[nodiscard]] const Entry* find(std::string_view name, std::uint64_t hash) const {
    const Shard& shard = shards_[CalledNames::shard_of_hash(hash)];
    const std::size_t e = shard.table.find(hash, [&](std::size_t k) { return shard.entries[k].first == name; });
    return e == OpenTable::kNone ? nullptr : &shard.entries[e];
  }
  [[nodiscard]] const Entry* end() const { return nullptr; }

  // Gives each name's entry a key of its symbols, in list order, from
  // `key_of` of each position; and the table a key of every entry's name,
  // key and positions (entries_key).
  template <class KeyOf>
  void key_entries(const KeyOf& key_of) {
    std::vector<std::uint64_t> sums(shards_.size(), 0);
    for_each_index(shards_.size(), [&](std::size_t s) {
      for (Entry& entry : shards_[s].entries) {
        std::uint64_t key = entry.second.size(), at = entry.second.size();
        for (const std::uint32_t p : entry.second) {
          key = kept_key_mix(key, key_of(p));
          at = kept_key_mix(at, p);
        }
        entry.key = key;
        sums[s] += kept_key_mix(kept_key_mix(name_hash(entry.first), key), at);
      }
    });
    entries_key_ = shards_.size();
    for (const std::uint64_t sum : sums) entries_key_ = kept_key_mix(entries_key_, sum);
  }
  [[nodiscard]] std::uint64_t entries_key() const { return entries_key_; }

 private:
  struct Shard {
    OpenTable table{0};
    std::vector<Entry> entries;
    std::vector<std::uint32_t> positions;
  };
  std::vector<Shard> shards_;
  std::uint64_t entries_key_ = 0;
};

// The symbols of every name some call names, in list order.
template <class Symbol>
CalledSymbols called_symbols(const std::vector<Symbol*>& symbols, const std::vector<CallingFile>& files,
                             const CalledNames* given) {
  std::optional<CalledNames> own;
  if (!given) {
    std::vector<const FileRecord*> records;
    records.reserve(files.size());
    for (const CallingFile& file : files) records.push_back(file.record);
    given = &own.emplace(records);
  }
  return CalledSymbols(symbols, *given);
}

// The function of a file a call at `line` sits in, by the last part of the
// calling function's display name; the innermost when several hold it.
template <class Symbol>
std::optional<std::size_t> enclosing_caller(const std::vector<Symbol*>& symbols,
                                            const std::vector<LinkSymbol>& info, const NameTable& file_functions,
                                            std::string_view caller, std::uint64_t line) {
  std::optional<std::size_t> best;
  auto innermost = [&](const std::vector<std::uint32_t>& candidates) {
    for (std::uint32_t i : candidates) {
      const Symbol& s = *symbols[i];
      if (!info[i].function || line < s.start_line || line > s.end_line) continue;
      if (!best || s.start_line > symbols[*best]->start_line) best = i;
    }
  };
  if (auto it = file_functions.find(last_part(caller)); it != file_functions.end()) innermost(it->second);
  // A call in a scope the index does not list (a method of an object
  // literal, a function nested in another) is its enclosing listed
  // function's; module code outside every function stays unlinked.
  if (!best && caller != "<module>")
    for (const auto& [name, candidates] : file_functions) innermost(candidates);
  return best;
}

// The text of lines [first, last] (1-based) of a text whose line starts
// are `starts`.
std::string_view lines_of(std::string_view text, const std::vector<std::size_t>& starts, std::uint64_t first,
                          std::uint64_t last) {
  if (first == 0 || first > starts.size()) return {};
  const std::size_t begin = starts[first - 1];
  const std::size_t end = last < starts.size() ? starts[last] : text.size();
  return text.substr(begin, end > begin ? end - begin : 0);
}

// Where line `line` starts in `body`, the text of lines from `first` on;
// npos when the body does not reach it.
std::size_t line_offset(std::string_view body, std::uint64_t first, std::uint64_t line) {
  if (line < first) return std::string_view::npos;
  std::size_t from = 0;
  for (std::uint64_t l = first; l < line && from != std::string_view::npos; ++l) {
    from = body.find('\n', from);
    if (from != std::string_view::npos) ++from;
  }
  return from;
}

// The start of each line of a text.
std::vector<std::size_t> line_starts_of(std::string_view text) {
  std::vector<std::size_t> starts{0};
  for (std::size_t at = text.find('\n'); at != std::string_view::npos; at = text.find('\n', at + 1))
    starts.push_back(at + 1);
  return starts;
}

// The classes of the Python, TypeScript and JavaScript files with the
// listed types their headers name as bases: a base is a class of the same
// file, else one of a file the class's file imports (`mod.Base` one whose
// file carries the name `mod`); a base the tree does not define (a
// library's) is left out.
template <class Symbol>
class ClassHierarchy {
 public:
  ClassHierarchy(const std::vector<Symbol*>& symbols, const std::vector<LinkSymbol>& info,
                 const std::vector<CallingFile>& files, const IncludeTable& includes)
      : symbols_(symbols), info_(info) {
    for (std::size_t i = 0; i < symbols.size(); ++i)
      if (symbols[i]->kind == SymbolKind::Type && follows_class_bases(info[i].family))
        types_[symbols[i]->name].push_back(static_cast<std::uint32_t>(i));
    if (types_.empty()) return;
    // Each file's headers (and its Python classes' field assignments) are
    // read on the pool, then resolved in list order.
    std::vector<std::vector<std::pair<std::uint32_t, std::vector<ClassBase>>>> written(files.size());
    std::vector<std::vector<std::pair<std::uint32_t, PythonFieldAssignment>>> assigned(files.size());
    std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> held(files.size());
    std::vector<std::string> scratch(files.size());
    for_each_index(files.size(), [&](std::size_t f) {
      const CallingFile& file = files[f];
      const Family family = language_family(*file.path);
      if (!follows_class_bases(family)) return;
      std::vector<std::size_t> starts;
      std::string_view text;
      for (std::uint32_t i : *file.symbols) {
        if (symbols[i]->kind != SymbolKind::Type) continue;
        if (starts.empty()) {
          text = text_of(*file.record, scratch[f]);
          starts = line_starts_of(text);
        }
        const std::string_view header = lines_of(text, starts, symbols[i]->start_line, symbols[i]->end_line);
        auto bases = family == Family::Python ? python_class_bases(header, symbols[i]->name)
                                              : script_class_bases(header, symbols[i]->name);
        if (!bases.empty()) written[f].emplace_back(i, std::move(bases));
        if (family != Family::Python) continue;
        // The class whose body holds this one (no function between them).
        std::optional<std::uint32_t> outer;
        bool in_function = false;
        for (std::uint32_t j : *file.symbols) {
          const Symbol& t = *symbols[j];
          if (j == i || t.start_line >= symbols[i]->start_line || t.end_line < symbols[i]->end_line) continue;
          if (t.kind == SymbolKind::Type && (!outer || t.start_line > symbols[*outer]->start_line)) outer = j;
        }
        if (outer)
          for (std::uint32_t j : *file.symbols) {
            const Symbol& t = *symbols[j];
            in_function = in_function || (info[j].function && t.start_line > symbols[*outer]->start_line &&
                                          t.start_line < symbols[i]->start_line && t.end_line >= symbols[i]->end_line);
          }
        if (outer && !in_function) held[f].emplace_back(*outer, i);
        // The fields the class's own methods set: lines of a class nested in
        // it set the nested class's fields.
        for (const PythonFieldAssignment& a : python_field_assignments(*file.path, header)) {
          const std::uint64_t line = symbols[i]->start_line + a.line;
          const bool nested = std::any_of(file.symbols->begin(), file.symbols->end(), [&](std::uint32_t j) {
            const Symbol& t = *symbols[j];
            return j != i && t.kind == SymbolKind::Type && t.start_line > symbols[i]->start_line &&
                   t.end_line <= symbols[i]->end_line && line >= t.start_line && line <= t.end_line;
          });
          if (!nested) assigned[f].emplace_back(i, a);
        }
      }
    });
    for (const auto& list : written)
      for (const auto& [type, bases] : list)
        for (const ClassBase& base : bases)
          if (auto found = resolve(type, base, includes)) bases_[type].push_back(*found);
    for (const auto& list : held)
      for (const auto& [outer, nested] : list) held_in_.emplace(nested, outer);
    for (const auto& list : assigned)
      for (const auto& [type, a] : list) {
        const auto held = a.made ? resolve(type, *a.made, includes) : std::nullopt;
        auto& fields = fields_[type];
        const auto it = std::find_if(fields.begin(), fields.end(), [&](const auto& f) { return f.first == a.field; });
        if (it == fields.end()) fields.emplace_back(std::string(a.field), held);
        else if (it->second != held) it->second.reset();
      }
  }

  // The listed class an instance field of `type` holds: the one class that
  // every assignment of the field in `type` and its bases makes an instance
  // of; nothing when one assignment makes no listed class, two make
  // different ones, or none sets the field.
  [[nodiscard]] std::optional<std::uint32_t> field_class(std::uint32_t type, std::string_view field) const {
    std::optional<std::uint32_t> found;
    for (std::uint32_t c : lookup_order(type)) {
      const auto it = fields_.find(c);
      if (it == fields_.end()) continue;
      for (const auto& [name, held] : it->second) {
        if (name != field) continue;
        if (!held || (found && *found != *held)) return std::nullopt;
        found = held;
      }
    }
    return found;
  }

  // The type named `owner` in `file` that holds line `line`, the innermost
  // when classes nest.
  [[nodiscard]] std::optional<std::uint32_t> type_of(std::string_view file, std::string_view owner,
                                                     std::uint64_t line) const {
    const auto it = types_.find(owner);
    if (it == types_.end()) return std::nullopt;
    std::optional<std::uint32_t> best;
    for (std::uint32_t t : it->second) {
      const Symbol& s = *symbols_[t];
      if (s.file != file || line < s.start_line || line > s.end_line) continue;
      if (!best || s.start_line > symbols_[*best]->start_line) best = t;
    }
    return best;
  }

  // `type` and then its bases, depth first from the left as written, each
  // once: the order a method is looked for.
  [[nodiscard]] std::vector<std::uint32_t> lookup_order(std::uint32_t type) const {
    std::vector<std::uint32_t> order{type};
    for (std::size_t k = 0; k < order.size() && order.size() < kDeepest; ++k) {
      const auto it = bases_.find(order[k]);
      if (it == bases_.end()) continue;
      // The bases of order[k] come right after it, before those of the
      // types after it.
      std::vector<std::uint32_t> fresh;
      for (std::uint32_t b : it->second)
        if (std::find(order.begin(), order.end(), b) == order.end() &&
            std::find(fresh.begin(), fresh.end(), b) == fresh.end())
          fresh.push_back(b);
      order.insert(order.begin() + static_cast<std::ptrdiff_t>(k) + 1, fresh.begin(), fresh.end());
    }
    return order;
  }

  // The class a name written in `file` stands for: a class of that file,
  // else one of a file it imports (`mod.Name` one whose file carries the
  // name `mod`); never `except`.
  [[nodiscard]] std::optional<std::uint32_t> named_in(std::string_view file, Family family, const ClassBase& name,
                                                      const IncludeTable& includes,
                                                      std::optional<std::uint32_t> except = std::nullopt) const {
    const auto it = types_.find(name.name);
    if (it == types_.end()) return std::nullopt;
    const std::string_view module = last_part(name.qualifier);
    std::optional<std::uint32_t> imported;
    for (std::uint32_t t : it->second) {
      if (t == except || info_[t].family != family) continue;
      const std::string_view where = symbols_[t]->file;
      if (where == file && name.qualifier.empty()) return t;
      if (where == file || imported) continue;
      if (!module.empty() && !file_carries_module(where, module)) continue;
      if (!includes.known() || includes.imports(file, where)) imported = t;
    }
    return imported;
  }

  // Whether the Python class `nested` is written in the body of `type` (a
  // class attribute: `self.error()` and `Klass.error()` make it).
  [[nodiscard]] bool holds_class(std::uint32_t type, std::uint32_t nested) const {
    const auto it = held_in_.find(nested);
    return it != held_in_.end() && it->second == type;
  }

  // Whether `method` is a method of the class `type`.
  [[nodiscard]] bool owns(std::uint32_t type, std::uint32_t method) const {
    const Symbol& t = *symbols_[type];
    const Symbol& m = *symbols_[method];
    return info_[method].function && info_[method].owner == t.name && m.file == t.file && m.start_line >= t.start_line &&
           m.start_line <= t.end_line;
  }

 private:
  static constexpr std::size_t kDeepest = 64;

  std::optional<std::uint32_t> resolve(std::uint32_t type, const ClassBase& base, const IncludeTable& includes) const {
    return named_in(symbols_[type]->file, info_[type].family, base, includes, type);
  }

  const std::vector<Symbol*>& symbols_;
  const std::vector<LinkSymbol>& info_;
  std::unordered_map<std::string_view, std::vector<std::uint32_t>> types_;
  std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> bases_;
  // Python classes' instance fields and the class each holds (none when
  // they are set to something else too).
  std::unordered_map<std::uint32_t, std::vector<std::pair<std::string, std::optional<std::uint32_t>>>> fields_;
  // Python classes written in another class's body, and that class.
  std::unordered_map<std::uint32_t, std::uint32_t> held_in_;
};

// Whether a receiver is `super` (`super.m()`, Python's `super().m()` and
// `super(Class, self).m()`); the class Python's second form names, else
// empty.
std::optional<std::string_view> super_receiver(std::string_view receiver) {
  if (receiver == "super" || receiver == "super()") return std::string_view();
  if (!receiver.starts_with("super(") || !receiver.ends_with(")")) return std::nullopt;
  std::string_view named = receiver.substr(6, receiver.find(',') == std::string_view::npos
                                                  ? receiver.size() - 7
                                                  : receiver.find(',') - 6);
  while (!named.empty() && named.front() == ' ') named.remove_prefix(1);
  while (!named.empty() && named.back() == ' ') named.remove_suffix(1);
  return last_part(named);
}

bool identifier_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// Whether every use of the word `name` in `text` is as a receiver
// (`name.f`, `name?.f`): the text neither takes, declares nor sets it, so it
// comes from an enclosing scope.
bool only_a_receiver(std::string_view text, std::string_view name) {
  for (std::size_t at = text.find(name); at != std::string_view::npos; at = text.find(name, at + 1)) {
    const std::size_t after = at + name.size();
    if ((at > 0 && (identifier_byte(text[at - 1]) || text[at - 1] == '.' || text[at - 1] == '#')) ||
        (after < text.size() && identifier_byte(text[after])))
      continue;
    if (text.substr(after, 1) != "." && text.substr(after, 2) != "?.") return false;
  }
  return true;
}

// The names a destructuring pattern starting at `open` (its `{` or `[`)
// binds: `{ a, b: c, d = 1, ...rest }` binds a, c, d and rest, `[x, [y]]`
// binds x and y; keys and default values bind nothing. Returns where the
// pattern ends, or npos when it does not end in the text.
std::size_t pattern_names(std::string_view text, std::size_t open, std::vector<std::string_view>& out) {
  constexpr std::size_t kLongest = 4096;
  std::vector<char> open_kinds;
  // The depth a default value started at; while set, nothing is bound.
  std::optional<std::size_t> in_default;
  for (std::size_t i = open; i < text.size() && i < open + kLongest; ++i) {
    const char c = text[i];
    if (c == '{' || c == '[' || c == '(') {
      open_kinds.push_back(c);
    } else if (c == '}' || c == ']' || c == ')') {
      if (in_default && open_kinds.size() == *in_default) in_default.reset();
      open_kinds.pop_back();
      if (open_kinds.empty()) return i + 1;
    } else if (c == '=' && !in_default) {
      in_default = open_kinds.size();
    } else if (c == ',' && in_default && open_kinds.size() == *in_default) {
      in_default.reset();
    } else if (c == '"' || c == '\'' || c == '`') {
      return std::string_view::npos;  // a computed or quoted key: not read
    } else if (identifier_byte(c)) {
      const std::size_t start = i;
      while (i < text.size() && identifier_byte(text[i])) ++i;
      const std::size_t end = i;
      --i;
      if (in_default || open_kinds.back() == '(' || (start > 0 && text[start - 1] == '.' &&
                                                      !(start > 2 && text.substr(start - 3, 3) == "...")))
        continue;
      std::size_t q = end;
      while (q < text.size() && (text[q] == ' ' || text[q] == '\t' || text[q] == '\n' || text[q] == '\r')) ++q;
      // A key of an object pattern names the property taken, not a binding.
      if (open_kinds.back() == '{' && q < text.size() && text[q] == ':') continue;
      if (text[start] < '0' || text[start] > '9') out.push_back(text.substr(start, end - start));
    }
  }
  return std::string_view::npos;
}

// The functions and variables `text` declares, sorted: `function name(`,
// `function* name(`, `const name =` (`let`, `var`), and the names a
// `const { a, b } =` or `const [a, b] =` destructuring binds, read in one
// pass.
std::vector<std::string_view> declared_names(std::string_view text) {
  std::vector<std::string_view> out;
  auto blanks = [&](std::size_t i) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    return i;
  };
  for (std::size_t at = 0; at < text.size();) {
    if (!identifier_byte(text[at])) {
      ++at;
      continue;
    }
    const std::size_t start = at;
    while (at < text.size() && identifier_byte(text[at])) ++at;
    if (start > 0 && text[start - 1] == '.') continue;
    const std::string_view word = text.substr(start, at - start);
    const bool function = word == "function";
    if (!function && word != "const" && word != "let" && word != "var") continue;
    std::size_t p = blanks(at);
    if (function && p < text.size() && text[p] == '*') p = blanks(p + 1);
    if (!function && p < text.size() && (text[p] == '{' || text[p] == '[')) {
      std::vector<std::string_view> bound;
      const std::size_t end = pattern_names(text, p, bound);
      if (end == std::string_view::npos) continue;
      const std::size_t q = blanks(end);
      if (q < text.size() && text[q] == '=' && q + 1 < text.size() && text[q + 1] != '=')
        out.insert(out.end(), bound.begin(), bound.end());
      at = end;
      continue;
    }
    const std::size_t name = p;
    while (p < text.size() && identifier_byte(text[p])) ++p;
    if (p == name) continue;
    const std::size_t q = blanks(p);
    const char next = q < text.size() ? text[q] : '\0';
    if (function ? (next == '(' || next == '<') : (next == '=' && q + 1 < text.size() && text[q + 1] != '='))
      out.push_back(text.substr(name, p - name));
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// The parameters a function's text takes, `(a, b = 1, ...rest)`: the
// names right after the `(` or a `,` of its first parenthesised list (a
// destructured parameter names none here).
std::vector<std::string_view> parameter_names(std::string_view text) {
  std::vector<std::string_view> out;
  const auto open = text.find('(');
  if (open == std::string_view::npos) return out;
  constexpr std::size_t kLongest = 4096;
  int depth = 0;
  bool name_next = false;
  for (std::size_t i = open; i < text.size() && i < open + kLongest; ++i) {
    const char c = text[i];
    if (c == '(' || c == '[' || c == '{') {
      ++depth;
      name_next = depth == 1;
    } else if (c == ')' || c == ']' || c == '}') {
      if (--depth == 0) break;
    } else if (c == ',' && depth == 1) {
      name_next = true;
    } else if (c == '.' || c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      continue;  // blanks and the dots of `...rest`
    } else if (identifier_byte(c) && name_next) {
      const std::size_t start = i;
      while (i < text.size() && identifier_byte(text[i])) ++i;
      out.push_back(text.substr(start, i - start));
      name_next = false;
      --i;
    } else {
      name_next = false;
    }
  }
  return out;
}

// Whether `name` is a word of the file's code, outside its comments (a
// declaration, an import or a require binding): a class a doc comment names
// is in scope only then, or when the file defines it.
bool named_in_code(std::string_view text, std::string_view name) {
  for (std::size_t at = text.find(name); at != std::string_view::npos; at = text.find(name, at + 1)) {
    const std::size_t after = at + name.size();
    if ((at > 0 && identifier_byte(text[at - 1])) || (after < text.size() && identifier_byte(text[after]))) continue;
    std::size_t line = text.rfind('\n', at);
    line = line == std::string_view::npos ? 0 : line + 1;
    while (line < at && (text[line] == ' ' || text[line] == '\t')) ++line;
    if (text[line] == '*' || text.substr(line, 2) == "//" || text.substr(line, 2) == "/*") continue;
    return true;
  }
  return false;
}

// The names of a TypeScript or JavaScript file that stand for a whole
// module, as (alias, spec) pairs in text order: a namespace import `import *
// as alias from "spec"` and a CommonJS binding `const alias =
// require("spec")` (`let` and `var` alike, and a later name of the same
// declaration after a comma). A require whose result is called
// or indexed (`require("debug")("x")`, `require("./a").b`) binds no module.
std::vector<std::pair<std::string_view, std::string_view>> namespace_imports(std::string_view text) {
  std::vector<std::pair<std::string_view, std::string_view>> out;
  auto blank = [&](std::size_t& i) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
  };
  auto word = [&](std::size_t& i, std::string_view w) {
    if (text.substr(i, w.size()) != w || (i + w.size() < text.size() && identifier_byte(text[i + w.size()])))
      return false;
    i += w.size();
    return true;
  };
  // The text of the string literal at `i`, which is then past its closing
  // quote.
  auto quoted = [&](std::size_t& i) -> std::optional<std::string_view> {
    if (i >= text.size() || (text[i] != '\'' && text[i] != '"')) return std::nullopt;
    const auto close = text.find(text[i], i + 1);
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view inside = text.substr(i + 1, close - i - 1);
    i = close + 1;
    return inside;
  };
  for (std::size_t at = text.find("import"); at != std::string_view::npos; at = text.find("import", at + 1)) {
    if (at > 0 && (identifier_byte(text[at - 1]) || text[at - 1] == '.')) continue;
    std::size_t i = at + 6;
    blank(i);
    if (i >= text.size() || text[i] != '*') continue;
    ++i;
    blank(i);
    if (!word(i, "as")) continue;
    blank(i);
    const std::size_t name = i;
    while (i < text.size() && identifier_byte(text[i])) ++i;
    if (i == name) continue;
    const std::string_view alias = text.substr(name, i - name);
    blank(i);
    if (!word(i, "from")) continue;
    blank(i);
    if (const auto spec = quoted(i)) out.emplace_back(alias, *spec);
  }
  auto blank_before = [&](std::size_t& i) {
    while (i > 0 && (text[i - 1] == ' ' || text[i - 1] == '\t' || text[i - 1] == '\n' || text[i - 1] == '\r')) --i;
  };
  for (std::size_t at = text.find("require"); at != std::string_view::npos; at = text.find("require", at + 1)) {
    if (at > 0 && (identifier_byte(text[at - 1]) || text[at - 1] == '.')) continue;
    std::size_t i = at + 7;
    blank(i);
    if (i >= text.size() || text[i] != '(') continue;
    ++i;
    blank(i);
    const auto spec = quoted(i);
    if (!spec || spec->find('\n') != std::string_view::npos) continue;
    blank(i);
    if (i >= text.size() || text[i] != ')') continue;
    ++i;
    blank(i);
    if (i < text.size() && (text[i] == '(' || text[i] == '.' || text[i] == '[' || text[i] == '`')) continue;
    // Backwards from the call: `=`, the alias, then `const`, `let` or `var`.
    std::size_t j = at;
    blank_before(j);
    if (j == 0 || text[j - 1] != '=' || (j > 1 && (text[j - 2] == '=' || text[j - 2] == '!'))) continue;
    --j;
    blank_before(j);
    const std::size_t name_end = j;
    while (j > 0 && identifier_byte(text[j - 1])) --j;
    if (j == name_end) continue;
    const std::string_view alias = text.substr(j, name_end - j);
    blank_before(j);
    // A later name of one declaration, `const a = require("a"), b =
    // require("b")`, follows a comma.
    bool declared = j > 0 && text[j - 1] == ',';
    for (std::string_view keyword : {"const", "let", "var"})
      if (j >= keyword.size() && text.substr(j - keyword.size(), keyword.size()) == keyword &&
          (j == keyword.size() || !identifier_byte(text[j - keyword.size() - 1])))
        declared = true;
    if (declared) out.emplace_back(alias, *spec);
  }
  std::stable_sort(out.begin(), out.end(),
                   [&](const auto& a, const auto& b) { return a.first.data() < b.first.data(); });
  return out;
}

// The files each namespace import of one calling file binds to its alias:
// `import * as u from "./util"` makes `u.f()` a call of util's `f`, and of
// the files a gathering index file of that name re-exports.
class NamespaceAliases {
 public:
  NamespaceAliases(std::string_view text, std::string_view path, const IncludeTable& includes) : includes_(&includes) {
    const auto pairs = namespace_imports(text);
    if (pairs.empty()) return;
    KnownFiles known;
    for (std::string_view f : includes.imported_by(path)) known.emplace(f);
    for (const auto& [alias, spec] : pairs) {
      const std::string line = "import \"" + std::string(spec) + "\";";
      const auto found = script_imports(line, path, known);
      if (!found.empty()) files_.emplace_back(alias, found.front().target);
    }
  }
  // Whether `receiver` is an alias whose module is `file` or gathers it.
  [[nodiscard]] bool reaches(std::string_view receiver, std::string_view file) const {
    for (const auto& [alias, target] : files_)
      if (alias == receiver && (target == file || (gathering_file(target) && includes_->includes(target, file))))
        return true;
    return false;
  }

 private:
  const IncludeTable* includes_;
  std::vector<std::pair<std::string_view, std::string>> files_;
};

// Whether a module receiver names `file`: in Python the module its first
// part is bound to by the file's imports (`aliased` resolves it), elsewhere
// the module the receiver is named after or a namespace import of that file.
template <class Aliased>
bool names_module(Family family, std::string_view receiver, std::string_view file, Aliased&& aliased) {
  if (family == Family::Python) return aliased(receiver, file);
  return module_file(family, file, receiver) || aliased(receiver, file);
}

// Whether the call site can reach the candidate, by the receiver rules;
// `body()` gives the text of the calling function and `aliased(receiver,
// file)` whether the receiver is a namespace import of that file.
template <class Body, class Aliased, class Symbol>
bool receiver_allows(const CallRef& site, std::string_view caller_file, const LinkSymbol& caller, Body&& body,
                     Aliased&& aliased, const LinkSymbol& candidate, const Symbol& candidate_symbol) {
  // A bare name in Python, TypeScript or JavaScript never reaches a class
  // member: a method's own `format()` is the builtin, not the method
  // `format` of its class, and `onFocus()` in a method is a parameter or a
  // local, not the method `onFocus` (which takes `this.`).
  if (!site.receiver || site.receiver->empty())
    return !candidate.function || candidate.owner.empty() ||
           (caller.family != Family::Python && caller.family != Family::Script && candidate.owner == caller.owner);
  if (caller.family == Family::Rust && (*site.receiver == "crate" || *site.receiver == "super" || *site.receiver == "self"))
    return candidate.function && candidate.owner.empty() &&
           rust_path_reaches(*site.receiver, caller_file, candidate_symbol.file);
  const std::string_view receiver = last_part(*site.receiver);
  const bool names_type = !receiver.empty() && receiver[0] >= 'A' && receiver[0] <= 'Z';
  const bool on_super = super_receiver(*site.receiver).has_value();
  const bool on_instance =
      receiver == "self" || receiver == "this" || receiver == "Self" || receiver == "cls" || on_super;
  // `module.Class()` constructs the class of that module.
  if (!candidate.function)
    return follows_class_bases(caller.family) && candidate_symbol.kind == SymbolKind::Type && !names_type &&
           !on_instance && names_module(caller.family, *site.receiver, candidate_symbol.file, aliased);
  // `super.m()` and Python's `super().m()` reach a method of another type
  // (a base), never the caller's own override.
  if (on_super)
    return !candidate.owner.empty() && (caller.owner.empty() || candidate.owner != caller.owner);
  if (on_instance) return !candidate.owner.empty() && (caller.owner.empty() || candidate.owner == caller.owner);
  // In JavaScript a capitalised name a `require` binds is that module
  // (`RuntimeInfo.version()` with `const RuntimeInfo =
  // require("./runtime-info")`): a function of it, else a method of the type.
  if (names_type)
    return candidate.owner == receiver ||
           (caller.family == Family::Script && candidate.owner.empty() && aliased(*site.receiver, candidate_symbol.file));
  if (candidate.owner.empty()) return names_module(caller.family, *site.receiver, candidate_symbol.file, aliased);
  if (candidate.owner == receiver) return true;
  // A Python function naming a class says nothing of a variable's type
  // (`Record.make()`, `isinstance(x, Record)`): its receivers stay unknown.
  if (caller.family == Family::Python) return false;
  const char first = candidate.owner.front();
  return first >= 'A' && first <= 'Z' && contains_word(body(), candidate.owner);
}


// Whether a method of `owner` can be reached on `receiver` only through the
// class names of the calling function: the receiver is a variable, neither
// `this`, `self` nor `super`, nor a type or the owner itself.
bool guessed_owner(std::string_view receiver, std::string_view owner) {
  const std::string_view last = last_part(receiver);
  if (last.empty() || (last[0] >= 'A' && last[0] <= 'Z') || last == owner || super_receiver(receiver)) return false;
  return last != "this" && last != "self" && last != "cls";
}

// Where a call on `self`/`this`/`cls` or on `super` starts looking for its
// method: the listed class of the calling method, whether that class's own
// methods are passed over (`super`), and the class whose bases `super(C,
// self)` starts from when it names another. None for another receiver or
// when the calling method's class is not listed.
struct InheritedLookup {
  std::uint32_t type = 0;
  bool skip_own = false;
  std::string_view past;
};

template <class Symbol>
std::optional<InheritedLookup> inherited_lookup(const CallRef& site, const ClassHierarchy<Symbol>& classes,
                                                std::string_view file, const LinkSymbol& caller,
                                                std::uint64_t caller_line) {
  if (!site.receiver || caller.owner.empty()) return std::nullopt;
  const auto on_super = super_receiver(*site.receiver);
  const std::string_view receiver = last_part(*site.receiver);
  if (!on_super && receiver != "self" && receiver != "this" && receiver != "cls") return std::nullopt;
  const auto type = classes.type_of(file, caller.owner, caller_line);
  if (!type) return std::nullopt;
  return InheritedLookup{*type, on_super.has_value(),
                         on_super && *on_super != caller.owner ? *on_super : std::string_view()};
}

// Whether a file is JavaScript, whose doc comments declare types
// (`@param {Query} q`, `@type`, `@returns`); TypeScript's own annotations
// replace them.
bool doc_typed_path(std::string_view path) {
  for (std::string_view e : {".js", ".jsx", ".mjs", ".cjs"})
    if (path.ends_with(e)) return true;
  return false;
}

// Whether a file is TypeScript, whose written types the links read.
bool typescript_file(std::string_view path) {
  for (std::string_view e : {".ts", ".tsx", ".mts", ".cts"})
    if (path.ends_with(e)) return true;
  return false;
}

// The class each JavaScript function's doc comment says it returns
// (`@returns {CodePathState}`): the listed class that name stands for in
// the function's file. Read on the pool, one file at a time.
template <class Symbol>
class DocReturns {
 public:
  DocReturns(const std::vector<Symbol*>& symbols, const std::vector<LinkSymbol>& info,
             const std::vector<CallingFile>& files, const ClassHierarchy<Symbol>& classes,
             const IncludeTable& includes) {
    std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> found(files.size());
    for_each_index(files.size(), [&](std::size_t f) {
      const CallingFile& file = files[f];
      if (!doc_typed_path(*file.path)) return;
      std::string scratch;
      std::string_view text;
      std::vector<std::size_t> starts;
      for (std::uint32_t i : *file.symbols) {
        if (!info[i].function) continue;
        if (starts.empty()) {
          text = text_of(*file.record, scratch);
          if (text.find("@return") == std::string_view::npos) return;
          starts = line_starts_of(text);
        }
        const std::uint64_t line = symbols[i]->start_line;
        if (line == 0 || line > starts.size()) continue;
        const auto named = jsdoc_returned_class(doc_comment_before(text, starts[line - 1]));
        if (!named) continue;
        if (const auto type = classes.named_in(*file.path, Family::Script, *named, includes))
          found[f].emplace_back(i, *type);
      }
    });
    for (const auto& list : found)
      for (const auto& [symbol, type] : list) returns_.emplace(symbol, type);
  }
  [[nodiscard]] std::optional<std::uint32_t> of(std::uint32_t symbol) const {
    const auto it = returns_.find(symbol);
    if (it == returns_.end()) return std::nullopt;
    return it->second;
  }

 private:
  std::unordered_map<std::uint32_t, std::uint32_t> returns_;
};

// A listed class a TypeScript value holds, or an array of it.
struct Held {
  std::uint32_t type = 0;
  bool array = false;
  friend bool operator==(const Held&, const Held&) = default;
};

// What the TypeScript files' written types are read from: each such file's
// text by path, and each listed class's constructor.
struct ScriptScope {
  std::unordered_map<std::string_view, std::string_view> texts;
  std::unordered_map<std::uint32_t, std::uint32_t> constructors;
  // The interfaces by name, for the fields a value typed by one holds.
  std::unordered_map<std::string_view, std::vector<std::uint32_t>> interfaces;
  std::vector<std::string> unpacked;
  [[nodiscard]] std::string_view text_of(std::string_view path) const {
    const auto it = texts.find(path);
    return it == texts.end() ? std::string_view() : it->second;
  }
};

template <class Symbol>
ScriptScope script_scope(const std::vector<Symbol*>& symbols, const std::vector<LinkSymbol>& info,
                         const std::vector<CallingFile>& files, const ClassHierarchy<Symbol>& classes) {
  ScriptScope scope;
  std::vector<std::size_t> typed;
  for (std::size_t f = 0; f < files.size(); ++f)
    if (typescript_file(*files[f].path)) typed.push_back(f);
  if (typed.empty()) return scope;
  scope.unpacked.resize(typed.size());
  std::vector<std::string_view> views(typed.size());
  for_each_index(typed.size(), [&](std::size_t k) {
    const CallingFile& file = files[typed[k]];
    views[k] = text_of(*file.record, scope.unpacked[k]);
    // A text held in the record is read in place.
    if (!file.record->slimmed) scope.unpacked[k].clear();
  });
  for (std::size_t k = 0; k < typed.size(); ++k) scope.texts.emplace(*files[typed[k]].path, views[k]);
  for (std::size_t i = 0; i < symbols.size(); ++i)
    if (info[i].function && !info[i].owner.empty() && symbols[i]->name == "constructor" &&
        typescript_file(symbols[i]->file))
      if (const auto type = classes.type_of(symbols[i]->file, info[i].owner, symbols[i]->start_line))
        scope.constructors.try_emplace(*type, static_cast<std::uint32_t>(i));
  for (std::size_t i = 0; i < symbols.size(); ++i)
    if (symbols[i]->kind == SymbolKind::Interface && typescript_file(symbols[i]->file))
      scope.interfaces[symbols[i]->name].push_back(static_cast<std::uint32_t>(i));
  return scope;
}

// The (caller, callee) pairs of one file's calls, in call order.
template <class Symbol>
std::vector<Pair> resolve_file_calls(const std::vector<Symbol*>& symbols, const std::vector<LinkSymbol>& info,
                                     const CalledSymbols& called, const NameTable& python_members,
                                     const IncludeTable& includes,
                                     const ClassHierarchy<Symbol>& classes, const DocReturns<Symbol>& returns,
                                     const ScriptScope& scope,
                                     const CallingFile& file, std::vector<std::uint32_t>* pair_sites = nullptr) {
  std::vector<Pair> out;
  if (file.symbols->empty() || !has_calls(*file.record)) return out;
  const std::vector<CallRef> sites = calls_of(*file.record);
  NameTable file_functions;
  for (std::uint32_t i : *file.symbols)
    if (info[i].function) file_functions[symbols[i]->name].push_back(i);
  const Family family = language_family(*file.path);
  // The line starts of the text, found when a call first needs the text of
  // its calling function.
  std::string unpacked;
  std::string_view text;
  std::vector<std::size_t> line_starts;
  auto body_of = [&](const Symbol& caller) {
    if (line_starts.empty()) {
      text = text_of(*file.record, unpacked);
      line_starts = line_starts_of(text);
    }
    return lines_of(text, line_starts, caller.start_line, caller.end_line);
  };
  // The file's names for whole modules (namespace imports, require
  // bindings), read when a call first needs them.
  std::optional<NamespaceAliases> aliases;
  // Python: the file's imports by the scope they bind in, read when a call
  // first needs them, and the lines of the function the call at hand sits
  // in.
  std::optional<PythonScope> python_scope;
  std::pair<std::uint64_t, std::uint64_t> calling_lines{0, 0};
  auto python = [&]() -> const PythonScope& {
    if (!python_scope) {
      if (line_starts.empty()) {
        text = text_of(*file.record, unpacked);
        line_starts = line_starts_of(text);
      }
      std::vector<std::pair<std::uint64_t, std::uint64_t>> functions;
      for (std::uint32_t i : *file.symbols)
        if (info[i].function) functions.emplace_back(symbols[i]->start_line, symbols[i]->end_line);
      python_scope.emplace(text, *file.path, functions);
    }
    return *python_scope;
  };
  // Whether a Python import in scope makes `where` the module `import`
  // names: its file, or a gathering file of that module that imports it.
  auto python_module_holds = [&](const PythonImport& import, std::string_view where) {
    if (import.module.empty()) return false;
    if (module_file(family, where, import.module)) return true;
    if (!includes.known()) return false;
    for (std::string_view via : includes.imported_by(*file.path))
      if (gathering_file(via) && module_file(family, via, import.module) && includes.includes(via, where)) return true;
    return false;
  };
  // Whether a bare Python `name()` can reach a definition of `where`, another
  // file: an import in scope binds the name from that module (`from m import
  // name`, `from m import *`); a module the file imports whole (`import m`),
  // or imports only inside another function, binds no bare name.
  auto python_binds = [&](std::string_view name, std::string_view where) {
    const PythonScope& scope = python();
    if (const PythonImport* bound = scope.binding(name, calling_lines.first, calling_lines.second))
      return bound->member == name && python_module_holds(*bound, where);
    for (const PythonImport* star : scope.star_imports(calling_lines.first, calling_lines.second))
      if (python_module_holds(*star, where)) return true;
    return false;
  };
  auto aliased = [&](std::string_view receiver, std::string_view where) {
    if (family == Family::Python) {
      const auto module = python().module_of_receiver(receiver, calling_lines.first, calling_lines.second);
      return module && module_file(family, where, *module);
    }
    if (family != Family::Script || !includes.known() || receiver.find('.') != std::string_view::npos)
      return false;
    if (!aliases) {
      if (line_starts.empty()) {
        text = text_of(*file.record, unpacked);
        line_starts = line_starts_of(text);
      }
      aliases.emplace(text, *file.path, includes);
    }
    return aliases->reaches(receiver, where);
  };
  // The module a Python receiver stands for when an import binds its first
  // part to a module: one of the tree (`in_tree`), or a library's, named by
  // `import m` (`time`), whose package the tree does not hold either. None
  // for a name the calling function binds itself, for a member an import
  // binds (`from m import Class`) and for a module of the tree's packages
  // the receiver does not name as a file (`os.path`).
  struct ModuleReceiver {
    std::string name;
    bool in_tree = false;
  };
  auto python_module_receiver = [&](std::string_view receiver,
                                    auto&& local) -> std::optional<ModuleReceiver> {
    if (!includes.known()) return std::nullopt;
    const std::string_view head = receiver.substr(0, receiver.find('.'));
    const PythonImport* bound = python().binding(head, calling_lines.first, calling_lines.second);
    if (!bound || bound->member == "*" || local(head)) return std::nullopt;
    auto module = python().module_of_receiver(receiver, calling_lines.first, calling_lines.second);
    if (!module) return std::nullopt;
    const std::vector<std::string_view> imported = includes.imported_by(*file.path);
    auto held = [&](std::string_view name) {
      return std::any_of(imported.begin(), imported.end(),
                         [&](std::string_view f) { return module_file(family, f, name); });
    };
    if (held(*module)) return ModuleReceiver{std::move(*module), true};
    if (!bound->member.empty()) return std::nullopt;
    // `http.client.HTTPConnection` names a class of a module of the tree.
    for (std::size_t dot = module->find('.'); dot != std::string::npos; dot = module->find('.', dot + 1))
      if (held(std::string_view(*module).substr(0, dot))) return std::nullopt;
    return ModuleReceiver{std::move(*module), false};
  };
  // The class a receiver is declared to hold, looked for once per calling
  // function and receiver: `q` declared in the calling function (else, when
  // the function only calls on it, in the file) as `q: Query`
  // or `q = new Query(...)`, and `this.cache` declared in the calling
  // method's class as `cache: Cache` or set by `this.cache = new Cache(...)`;
  // in JavaScript also by the function's `@param {Query} q` and a `@type
  // {Cache}` comment on the declaration.
  std::map<std::pair<std::size_t, std::string_view>, std::optional<std::uint32_t>> held_by;
  // JavaScript declares types in doc comments (`@param {Query} q`, `@type`);
  // TypeScript's own annotations replace them.
  const bool doc_typed = doc_typed_path(*file.path);
  std::unordered_map<std::string_view, std::optional<ClassBase>> file_held;
  std::map<std::pair<std::uint32_t, std::string_view>, std::pair<std::optional<ClassBase>, bool>> field_held;
  // Each receiver's declarations are looked for in the text of its scope: a
  // longer function or file (a bundle) is not read once per receiver.
  constexpr std::size_t kScannedText = std::size_t{512} << 10;
  auto single_name = [](std::string_view name) {
    const std::string_view bare = name.starts_with('#') ? name.substr(1) : name;
    return !bare.empty() && std::all_of(bare.begin(), bare.end(), identifier_byte);
  };
  // The class a field holds as the class `type` of this file declares it
  // (`field: Cache`, `this.field = new Cache()`, a `@type {Cache}` comment).
  auto declared_field_class = [&](std::uint32_t type, std::string_view field,
                                  bool* from_doc) -> std::optional<ClassBase> {
    if (!single_name(field) || symbols[type]->file != *file.path) return std::nullopt;
    auto [it, fresh] = field_held.try_emplace({type, field});
    if (fresh) {
      const std::string_view body = lines_of(text, line_starts, symbols[type]->start_line, symbols[type]->end_line);
      if (body.size() <= kScannedText) {
        it->second.first = script_declared_class(body, field, true);
        if (!it->second.first && doc_typed) {
          it->second.first = jsdoc_declared_class(body, {}, field, true);
          it->second.second = it->second.first.has_value();
        }
      }
    }
    *from_doc = it->second.second;
    return it->second.first;
  };
  // The class `this.{field}` holds, by the calling method's class.
  auto field_class = [&](std::string_view field, std::size_t caller, bool* from_doc) -> std::optional<ClassBase> {
    if (info[caller].owner.empty() || !single_name(field)) return std::nullopt;
    const auto type = classes.type_of(*file.path, info[caller].owner, symbols[caller]->start_line);
    if (!type) return std::nullopt;
    return declared_field_class(*type, field, from_doc);
  };
  // The class a call `Q.f(...)` or `f(...)` returns by the doc comment of
  // the function it reaches: a method of the class `Q` names in this file,
  // else a free function of this file or of a module it imports; nothing
  // when no such function says, or two say different classes.
  auto returned_by = [&](const ClassBase& call, std::size_t caller) -> std::optional<std::uint32_t> {
    const auto named = called.find(call.name);
    if (named == called.end()) return std::nullopt;
    std::optional<std::uint32_t> owner;
    if (!call.qualifier.empty()) {
      if (!single_name(call.qualifier) || call.qualifier[0] < 'A' || call.qualifier[0] > 'Z') return std::nullopt;
      owner = classes.named_in(*file.path, family, ClassBase{{}, call.qualifier}, includes);
      if (!owner) return std::nullopt;
    }
    std::optional<std::uint32_t> found;
    for (std::uint32_t c : named->second) {
      if (c == caller || info[c].family != family || !info[c].function) continue;
      if (owner) {
        if (!classes.owns(*owner, c)) continue;
      } else if (!info[c].owner.empty() ||
                 (symbols[c]->file != *file.path && !(includes.known() && includes.imports(*file.path, symbols[c]->file)))) {
        continue;
      }
      const auto type = returns.of(c);
      if (!type) continue;
      if (found && *found != *type) return std::nullopt;
      found = type;
    }
    return found;
  };
  std::function<std::optional<std::uint32_t>(std::string_view, std::size_t, std::string_view)> held_class;
  held_class = [&](std::string_view receiver, std::size_t caller,
                   std::string_view body) -> std::optional<std::uint32_t> {
    auto [it, fresh] = held_by.try_emplace({caller, receiver});
    if (!fresh) return it->second;
    // `q?.fetch()` and `q!.fetch()` call on `q`.
    while (receiver.ends_with('?') || receiver.ends_with('!')) receiver.remove_suffix(1);
    if (line_starts.empty()) {
      text = text_of(*file.record, unpacked);
      line_starts = line_starts_of(text);
    }
    std::optional<ClassBase> written;
    bool from_doc = false;
    // JavaScript `choice.trueFork.add()` and `this.state.fork.add()`: the
    // class the last field holds, as the class of what holds it (a class of
    // this file) declares that field.
    if (const auto dot = receiver.rfind('.');
        doc_typed && dot != std::string_view::npos && dot > 0 && !(receiver.starts_with("this.") && dot == 4)) {
      const std::string_view holder = receiver.substr(0, dot);
      if (holder.find('(') == std::string_view::npos && holder.find('[') == std::string_view::npos)
        if (const auto type = held_class(holder, caller, body)) {
          written = declared_field_class(*type, receiver.substr(dot + 1), &from_doc);
          if (written && (!from_doc || named_in_code(text, written->qualifier.empty() ? written->name
                                                                                      : written->qualifier)))
            it->second = classes.named_in(*file.path, family, *written, includes);
        }
      return it->second;
    }
    if (receiver.starts_with("this.")) {
      written = field_class(receiver.substr(5), caller, &from_doc);
    } else if (single_name(receiver) && !receiver.starts_with('#') && receiver != "this" && receiver != "super" &&
               body.size() <= kScannedText) {
      written = script_declared_class(body, receiver, false);
      const std::uint64_t first_line = symbols[caller]->start_line;
      if (!written && doc_typed && first_line >= 1 && first_line <= line_starts.size()) {
        written = jsdoc_declared_class(body, doc_comment_before(text, line_starts[first_line - 1]), receiver, false);
        from_doc = written.has_value();
      }
      if (!written && text.size() <= kScannedText && only_a_receiver(body, receiver)) {
        auto [at_file, first] = file_held.try_emplace(receiver);
        if (first) at_file->second = script_declared_class(text, receiver, false);
        written = at_file->second;
        if (!written && doc_typed) {
          written = jsdoc_declared_class(text, {}, receiver, false);
          from_doc = written.has_value();
        }
      }
      // `const cache = this.cache`: the class the field holds.
      if (const std::string_view copy = script_field_copy(body, receiver); !written && !copy.empty())
        written = field_class(copy.substr(5), caller, &from_doc);
    }
    // `const state = CodePath.getState(path)` in JavaScript: the class the
    // called function's doc comment says it returns.
    if (!written && doc_typed && single_name(receiver) && !receiver.starts_with('#') && receiver != "this" &&
        body.size() <= kScannedText)
      if (const auto call = assigned_call(body, receiver)) {
        it->second = returned_by(*call, caller);
        return it->second;
      }
    if (written && (!from_doc || named_in_code(text, written->qualifier.empty() ? written->name : written->qualifier)))
      it->second = classes.named_in(*file.path, family, *written, includes);
    return it->second;
  };
  // TypeScript: the class a receiver holds, read through the types the
  // code writes where the receiver's own declaration says nothing: a field
  // or a method's return type along a chain (`this.#client.getCache().build()`),
  // an untyped parameter of a function given to a call, typed by the
  // callee's parameter (`operate((source, subscriber) => ...)`,
  // `list.forEach((q) => ...)` on an array of a class), and an instance a
  // module makes and this file imports (`import { manager } from
  // "./manager"`).
  const bool typed_file = typescript_file(*file.path);
  std::unordered_map<std::string_view, std::vector<std::size_t>> other_starts;
  auto lines_in = [&](std::string_view path, std::uint64_t first, std::uint64_t last) -> std::string_view {
    const std::string_view whole = scope.text_of(path);
    if (whole.empty()) return {};
    auto [it, fresh] = other_starts.try_emplace(path);
    if (fresh) it->second = line_starts_of(whole);
    const std::string_view lines = lines_of(whole, it->second, first, last);
    return lines.size() <= kScannedText ? lines : std::string_view();
  };
  // The interface a name written in `path` stands for: one of that file,
  // else of a file it imports.
  auto interface_named = [&](std::string_view path, const ClassBase& name) -> std::optional<std::uint32_t> {
    if (!name.qualifier.empty()) return std::nullopt;
    const auto it = scope.interfaces.find(name.name);
    if (it == scope.interfaces.end()) return std::nullopt;
    std::optional<std::uint32_t> imported;
    for (std::uint32_t t : it->second) {
      if (symbols[t]->file == path) return t;
      if (!imported && includes.known() && includes.imports(path, symbols[t]->file)) imported = t;
    }
    return imported;
  };
  // What a written type stands for: a class (through a type alias naming
  // one, `type AnyStore = Store<any>`), else an interface.
  std::function<std::optional<Held>(const std::optional<WrittenType>&, std::string_view, int)> held_at;
  held_at = [&](const std::optional<WrittenType>& written, std::string_view path, int depth) -> std::optional<Held> {
    if (!written) return std::nullopt;
    const auto type = classes.named_in(path, family, written->type, includes);
    if (!type) {
      if (!typed_file) return std::nullopt;
      const auto shape = interface_named(path, written->type);
      if (!shape) return std::nullopt;
      return Held{*shape, written->array};
    }
    if (typed_file && depth < 3) {
      const Symbol& t = *symbols[*type];
      if (const auto aliased = script_alias_type(lines_in(t.file, t.start_line, t.end_line), t.name)) {
        auto target = held_at(aliased, t.file, depth + 1);
        if (target && written->array) {
          if (target->array) return std::nullopt;
          target->array = true;
        }
        return target;
      }
    }
    return Held{*type, written->array};
  };
  auto held_in = [&](const std::optional<WrittenType>& written, std::string_view path) -> std::optional<Held> {
    return held_at(written, path, 0);
  };
  auto method_of = [&](std::uint32_t type, std::string_view method) -> std::optional<std::uint32_t> {
    const auto named_method = called.find(method);
    if (named_method == called.end()) return std::nullopt;
    for (std::uint32_t t : classes.lookup_order(type))
      for (std::uint32_t c : named_method->second)
        if (classes.owns(t, c)) return c;
    return std::nullopt;
  };
  // The method a name of the file's top level is bound to (`const
  // stringType = ZodString.create;`): the method of that class of the file
  // or of a module it imports; nothing for any other value, or when the
  // name is bound more than once.
  std::unordered_map<std::string_view, std::optional<std::uint32_t>> bound_methods;
  auto bound_method = [&](std::string_view name) -> std::optional<std::uint32_t> {
    if (family != Family::Script || !single_name(name) || name.starts_with('#')) return std::nullopt;
    auto [kept, fresh] = bound_methods.try_emplace(name);
    if (!fresh) return kept->second;
    if (line_starts.empty()) {
      text = text_of(*file.record, unpacked);
      line_starts = line_starts_of(text);
    }
    if (text.size() > kScannedText) return std::nullopt;
    bool top_level = false;
    for (std::string_view keyword : {"const ", "export const "})
      for (std::size_t at = text.find(keyword); at != std::string_view::npos && !top_level;
           at = text.find(keyword, at + 1)) {
        if (at > 0 && text[at - 1] != '\n') continue;
        std::size_t p = at + keyword.size();
        if (text.substr(p, name.size()) != name) continue;
        p += name.size();
        while (p < text.size() && (text[p] == ' ' || text[p] == '\t')) ++p;
        top_level = p + 1 < text.size() && text[p] == '=' && text[p + 1] != '=';
      }
    if (!top_level) return std::nullopt;
    const std::string_view value = script_initializer(text, name);
    const auto dot = value.find('.');
    if (dot == std::string_view::npos || value.find('.', dot + 1) != std::string_view::npos) return std::nullopt;
    const std::string_view qualifier = value.substr(0, dot), member = value.substr(dot + 1);
    if (!single_name(qualifier) || !single_name(member) || qualifier.starts_with('#') || member.starts_with('#') ||
        qualifier[0] < 'A' || qualifier[0] > 'Z')
      return std::nullopt;
    const auto type = classes.named_in(*file.path, family, ClassBase{{}, qualifier}, includes);
    if (!type) return std::nullopt;
    kept->second = method_of(*type, member);
    // A method no call names but through the binding is looked for among
    // all symbols, once per binding.
    if (!kept->second)
      for (std::uint32_t t : classes.lookup_order(*type)) {
        for (std::size_t c = 0; c < symbols.size() && !kept->second; ++c)
          if (symbols[c]->name == member && info[c].function && classes.owns(t, static_cast<std::uint32_t>(c)))
            kept->second = static_cast<std::uint32_t>(c);
        if (kept->second) break;
      }
    return kept->second;
  };
  // What each field, function and name of the calling file was found to
  // hold, kept for the file's later calls: each is read once.
  std::map<std::pair<std::uint32_t, std::string_view>, std::optional<Held>> field_types;
  std::unordered_map<std::uint32_t, std::optional<Held>> return_types;
  std::map<std::pair<std::size_t, std::string_view>, std::optional<Held>> name_types;
  std::unordered_map<std::string_view, bool> imported_names;
  std::map<std::pair<std::size_t, std::string_view>, std::optional<Held>> receiver_types;
  // A field typed by a type parameter of the class declaring it (`_def:
  // Def` in `class Base<Def extends BaseDef>`): the type the subclass the
  // value is of gives that parameter in its header (`extends Base<BoxDef>`),
  // else the parameter's constraint.
  auto parameter_type = [&](const std::vector<std::uint32_t>& order, std::size_t k,
                            const WrittenType& written) -> std::optional<Held> {
    if (!typed_file || !written.type.qualifier.empty()) return std::nullopt;
    const Symbol& owner = *symbols[order[k]];
    const std::string_view header = lines_in(owner.file, owner.start_line, owner.end_line);
    const std::vector<TypeParameter> parameters = script_type_parameters(header, owner.name);
    std::size_t index = parameters.size();
    for (std::size_t i = 0; i < parameters.size(); ++i)
      if (parameters[i].name == written.type.name) index = i;
    if (index == parameters.size()) return std::nullopt;
    auto constrained = [&](std::string_view constraint, std::string_view path) -> std::optional<Held> {
      if (constraint.empty()) return std::nullopt;
      auto held = held_in(script_written_type(constraint), path);
      if (held && written.array) {
        if (held->array) return std::nullopt;
        held->array = true;
      }
      return held;
    };
    if (k > 0) {
      const Symbol& sub = *symbols[order[k - 1]];
      const std::string_view sub_header = lines_in(sub.file, sub.start_line, sub.end_line);
      const std::vector<ClassBase> bases = script_class_bases(sub_header, sub.name);
      if (!bases.empty() && bases.front().name == owner.name) {
        const std::vector<std::string_view> arguments = script_base_arguments(sub_header, sub.name);
        if (index < arguments.size()) {
          // The argument may be a parameter of the subclass in turn.
          for (const TypeParameter& p : script_type_parameters(sub_header, sub.name))
            if (p.name == arguments[index]) return constrained(p.constraint, sub.file);
          return constrained(arguments[index], sub.file);
        }
      }
    }
    return constrained(parameters[index].constraint, owner.file);
  };
  auto field_of = [&](std::uint32_t type, std::string_view field) -> std::optional<Held> {
    if (!single_name(field)) return std::nullopt;
    auto [kept, fresh] = field_types.try_emplace({type, field});
    if (!fresh) return kept->second;
    const std::vector<std::uint32_t> order = classes.lookup_order(type);
    for (std::size_t k = 0; k < order.size(); ++k) {
      const std::uint32_t t = order[k];
      const std::string_view body = lines_in(symbols[t]->file, symbols[t]->start_line, symbols[t]->end_line);
      if (const auto written = script_declared_type(body, field, true)) {
        kept->second = held_in(written, symbols[t]->file);
        if (!kept->second) kept->second = parameter_type(order, k, *written);
        break;
      }
    }
    return kept->second;
  };
  auto written_return = [&](std::uint32_t function) -> std::optional<Held> {
    auto [kept, fresh] = return_types.try_emplace(function);
    if (!fresh) return kept->second;
    const Symbol& f = *symbols[function];
    kept->second = held_in(script_return_type(lines_in(f.file, f.start_line, f.end_line), f.name), f.file);
    return kept->second;
  };
  std::unordered_map<std::uint32_t, bool> this_returns;
  auto returns_this = [&](std::uint32_t function) {
    auto [kept, fresh] = this_returns.try_emplace(function);
    if (fresh) {
      const Symbol& f = *symbols[function];
      kept->second = script_returns_this(lines_in(f.file, f.start_line, f.end_line), f.name);
    }
    return kept->second;
  };
  auto parameter_of = [&](std::uint32_t function, std::size_t index,
                          std::optional<std::size_t> inner) -> std::optional<Held> {
    const Symbol& f = *symbols[function];
    return held_in(script_parameter_type(lines_in(f.file, f.start_line, f.end_line), f.name, index, inner), f.file);
  };
  // A free function a bare call in this file reaches: its own, else one of
  // a file it imports.
  auto free_function = [&](std::string_view name) -> std::optional<std::uint32_t> {
    const auto named_function = called.find(name);
    if (named_function == called.end()) return std::nullopt;
    std::optional<std::uint32_t> imported;
    for (std::uint32_t c : named_function->second) {
      if (info[c].family != family || !info[c].function || !info[c].owner.empty()) continue;
      if (symbols[c]->file == *file.path) return c;
      if (!imported && includes.known() && includes.imports(*file.path, symbols[c]->file)) imported = c;
    }
    return imported;
  };
  auto split_name = [](std::string_view dotted) {
    const auto dot = dotted.rfind('.');
    return dot == std::string_view::npos ? ClassBase{{}, dotted} : ClassBase{dotted.substr(0, dot), dotted.substr(dot + 1)};
  };
  // One step of a chain: a name and, for a call, its arguments.
  struct Step {
    std::string_view name;
    bool call = false;
  };
  auto steps_of = [](std::string_view expr) -> std::optional<std::vector<Step>> {
    std::vector<Step> out;
    std::size_t p = 0;
    // A chain the code breaks over lines (`a\n  .b()`) reads as one.
    auto blanks = [&] {
      while (p < expr.size() && (expr[p] == ' ' || expr[p] == '\t' || expr[p] == '\n' || expr[p] == '\r')) ++p;
    };
    while (p < expr.size()) {
      if (!out.empty()) {
        blanks();
        if (p == expr.size()) break;
        if (expr[p] == '?' || expr[p] == '!') ++p;
        if (p >= expr.size() || expr[p] != '.') return std::nullopt;
        ++p;
        blanks();
      }
      const std::size_t start = p;
      if (p < expr.size() && expr[p] == '#') ++p;
      while (p < expr.size() && identifier_byte(expr[p])) ++p;
      if (p == start || (expr[start] >= '0' && expr[start] <= '9')) return std::nullopt;
      Step step{expr.substr(start, p - start), false};
      while (p < expr.size() && (expr[p] == '!' || expr[p] == '?') && p + 1 < expr.size() && expr[p + 1] != '.') ++p;
      if (p < expr.size() && expr[p] == '(') {
        int depth = 0;
        for (; p < expr.size(); ++p) {
          if (expr[p] == '(') ++depth;
          else if (expr[p] == ')' && --depth == 0) break;
        }
        if (p == expr.size()) return std::nullopt;
        ++p;
        step.call = true;
      }
      out.push_back(step);
    }
    if (out.empty()) return std::nullopt;
    return out;
  };
  auto array_element_callback = [](std::string_view method) {
    for (std::string_view m : {"forEach", "map", "filter", "some", "every", "find", "findLast", "findIndex",
                               "findLastIndex", "flatMap"})
      if (method == m) return true;
    return false;
  };
  std::function<std::optional<Held>(std::string_view, std::size_t, int)> value_type;
  // What one place binding an untyped callback parameter gives it: the
  // type the callee's parameter says its function gets there.
  auto binding_type = [&](const CallbackBinding& binding, std::size_t caller, int depth) -> std::optional<Held> {
    std::optional<Held> found;
    const auto dot = binding.callee.rfind('.');
    if (binding.constructed) {
      if (const auto type = classes.named_in(*file.path, family, split_name(binding.callee), includes))
        for (std::uint32_t t : classes.lookup_order(*type))
          if (const auto ctor = scope.constructors.find(t); ctor != scope.constructors.end()) {
            found = parameter_of(ctor->second, binding.argument, binding.parameter);
            break;
          }
    } else if (dot == std::string_view::npos) {
      if (const auto function = free_function(binding.callee))
        found = parameter_of(*function, binding.argument, binding.parameter);
    } else {
      const std::string_view method = binding.callee.substr(dot + 1);
      std::string_view on = binding.callee.substr(0, dot);
      while (on.ends_with('?') || on.ends_with('!')) on.remove_suffix(1);
      if (const auto held = value_type(on, caller, depth + 1)) {
        if (held->array) {
          if (array_element_callback(method) && binding.argument == 0 && binding.parameter == 0)
            found = Held{held->type, false};
        } else if (const auto m = method_of(held->type, method)) {
          found = parameter_of(*m, binding.argument, binding.parameter);
        }
      }
    }
    return found;
  };
  // The type an untyped callback parameter `name` of the calling function
  // gets from the callee it is passed to; nothing unless every place that
  // binds it agrees.
  auto callback_type = [&](std::string_view name, std::size_t caller, int depth) -> std::optional<Held> {
    const std::string_view body = body_of(*symbols[caller]);
    if (body.size() > kScannedText) return std::nullopt;
    const auto bindings = script_callback_bindings(body, name);
    if (!bindings) return std::nullopt;
    std::optional<Held> agreed;
    for (const CallbackBinding& binding : *bindings) {
      const std::optional<Held> found = binding_type(binding, caller, depth);
      if (!found || (agreed && *agreed != *found)) return std::nullopt;
      agreed = found;
    }
    return agreed;
  };
  // The same for the call on line `line`: the function nearest around it
  // that binds the name decides, whatever the others bind it to.
  std::map<std::pair<std::size_t, std::string_view>, std::optional<std::vector<CallbackBinding>>> bindings_of;
  auto nearest_callback_type = [&](std::string_view name, std::size_t caller,
                                   std::uint64_t line) -> std::optional<Held> {
    const std::string_view body = body_of(*symbols[caller]);
    if (body.size() > kScannedText) return std::nullopt;
    auto [kept, fresh] = bindings_of.try_emplace({caller, name});
    if (fresh) kept->second = script_callback_bindings(body, name);
    if (!kept->second) return std::nullopt;
    const std::size_t from = line_offset(body, symbols[caller]->start_line, line);
    if (from >= body.size()) return std::nullopt;
    const std::size_t to = std::min(body.find('\n', from), body.size());
    const CallbackBinding* nearest = nullptr;
    for (const CallbackBinding& binding : *kept->second)
      if (binding.begin <= to && binding.end >= from && (!nearest || binding.begin > nearest->begin)) nearest = &binding;
    if (!nearest) return std::nullopt;
    return binding_type(*nearest, caller, 0);
  };
  // The function the last call of `expr` reaches: `f(...)` a free function
  // of the file or one it imports, `chain.m(...)` the method `m` of the
  // class the chain holds.
  auto last_call = [&](std::string_view expr, std::size_t caller, int depth) -> std::optional<std::uint32_t> {
    if (expr.starts_with("await ")) expr = expr.substr(6);
    while (!expr.empty() && (expr.front() == ' ' || expr.front() == '\t')) expr.remove_prefix(1);
    if (!expr.ends_with(')')) return std::nullopt;
    std::size_t open = expr.size() - 1;
    for (int group = 0;; --open) {
      if (expr[open] == ')') ++group;
      else if (expr[open] == '(' && --group == 0) break;
      if (open == 0) return std::nullopt;
    }
    std::size_t start = open;
    while (start > 0 && identifier_byte(expr[start - 1])) --start;
    if (start > 0 && expr[start - 1] == '#') --start;
    const std::string_view method = expr.substr(start, open - start);
    if (method.empty()) return std::nullopt;
    std::string_view on = expr.substr(0, start);
    while (!on.empty() && (on.back() == ' ' || on.back() == '\t' || on.back() == '\n' || on.back() == '\r'))
      on.remove_suffix(1);
    if (on.empty()) return free_function(method);
    if (!on.ends_with('.')) return std::nullopt;
    on.remove_suffix(1);
    while (on.ends_with('?') || on.ends_with('!')) on.remove_suffix(1);
    const auto held = value_type(on, caller, depth + 1);
    if (!held || held->array) return std::nullopt;
    return method_of(held->type, method);
  };
  // The type of the property a destructuring takes from a value: as the
  // function the value calls writes its returned object's member, else the
  // field of the class the value holds.
  auto property_type = [&](const DestructuredName& taken, std::size_t caller, int depth) -> std::optional<Held> {
    if (depth > 3 || !single_name(taken.property)) return std::nullopt;
    if (const auto function = last_call(taken.value, caller, depth)) {
      const Symbol& f = *symbols[*function];
      if (const auto written = script_returned_property(lines_in(f.file, f.start_line, f.end_line), f.name,
                                                        taken.property))
        return held_in(written, f.file);
    }
    const auto whole = value_type(taken.value, caller, depth + 1);
    if (!whole || whole->array) return std::nullopt;
    return field_of(whole->type, taken.property);
  };
  // What a name the calling function uses holds: its declaration (a class,
  // an array of one, a variable set to a chain), the callee it is a
  // callback parameter of, else an instance a module it imports makes. Kept
  // from the first look, and empty while it is looked for, so that a name
  // set from itself ends.
  auto name_type = [&](std::string_view name, std::size_t caller, int depth) -> std::optional<Held> {
    auto [kept, fresh] = name_types.try_emplace({caller, name});
    if (!fresh) return kept->second;
    const std::string_view body = body_of(*symbols[caller]);
    std::optional<Held> held;
    if (const auto type = held_class(name, caller, body)) held = Held{*type, false};
    if (!held && body.size() <= kScannedText) {
      if (const auto written = script_declared_type(body, name, false); written && written->array)
        held = held_in(written, *file.path);
    }
    // `const cache = client.getCache()`: the type of what it is set to.
    if (!held && body.size() <= kScannedText)
      if (const std::string_view set = script_initializer(body, name); !set.empty())
        held = value_type(set, caller, depth + 1);
    // `const { status, ctx } = this.params(input)`: the property's type in
    // what the call is written to return.
    if (!held && body.size() <= kScannedText)
      if (const auto taken = script_destructured(body, name)) held = property_type(*taken, caller, depth);
    // `for (const query of this.#queries)`: an element of the array.
    if (!held && body.size() <= kScannedText)
      if (const std::string_view over = script_loop_source(body, name); !over.empty())
        if (const auto all = value_type(over, caller, depth + 1); all && all->array) held = Held{all->type, false};
    if (!held) held = callback_type(name, caller, depth);
    // An instance another module makes, bound here by a named import.
    if (!held) {
      auto [imports, first] = imported_names.try_emplace(name);
      if (first) imports->second = text.size() <= kScannedText && script_imports_name(text, name);
      if (imports->second && only_a_receiver(body, name)) {
        std::optional<Held> agreed;
        bool conflict = false;
        for (std::string_view imported : includes.imported_by(*file.path)) {
          const std::string_view whole = scope.text_of(imported);
          if (whole.empty() || whole.size() > kScannedText) continue;
          const auto instance = script_module_instance(whole, name);
          if (!instance) continue;
          if (const auto found = held_in(WrittenType{*instance, false}, imported)) {
            if (agreed && *agreed != *found) conflict = true;
            agreed = found;
          }
        }
        if (!conflict) held = agreed;
      }
    }
    name_types[{caller, name}] = held;
    return held;
  };
  value_type = [&](std::string_view expr, std::size_t caller, int depth) -> std::optional<Held> {
    if (depth > 3) return std::nullopt;
    while (expr.ends_with('?') || expr.ends_with('!')) expr.remove_suffix(1);
    const auto steps = steps_of(expr);
    if (!steps) return std::nullopt;
    std::optional<Held> held;
    const Step& head = steps->front();
    if (head.name == "this" && !head.call) {
      if (info[caller].owner.empty()) return std::nullopt;
      const auto type = classes.type_of(*file.path, info[caller].owner, symbols[caller]->start_line);
      if (!type) return std::nullopt;
      held = Held{*type, false};
    } else if (head.call) {
      if (const auto function = free_function(head.name)) held = written_return(*function);
      else if (const auto bound = bound_method(head.name)) held = written_return(*bound);
    } else if (!head.name.starts_with('#')) {
      held = name_type(head.name, caller, depth);
    }
    for (std::size_t k = 1; held && k < steps->size(); ++k) {
      const Step& step = (*steps)[k];
      if (held->array) {
        bool same = false, element = false;
        for (std::string_view m : {"filter", "slice", "concat", "reverse", "sort"}) same = same || step.name == m;
        for (std::string_view m : {"find", "findLast", "at", "pop", "shift"}) element = element || step.name == m;
        if (!step.call || (!same && !element)) return std::nullopt;
        if (element) held->array = false;
        continue;
      }
      if (step.call) {
        const auto m = method_of(held->type, step.name);
        // A method written to return `this` gives what it is called on.
        if (m && returns_this(*m)) continue;
        held = m ? written_return(*m) : std::nullopt;
      } else {
        held = field_of(held->type, step.name);
      }
    }
    return held;
  };
  // The names each calling function declares below its first line, and
  // its parameters.
  std::unordered_map<std::size_t, std::vector<std::string_view>> local_names;
  auto declares_locally = [&](std::size_t caller, std::string_view name) {
    const Symbol& around = *symbols[caller];
    auto [declared, fresh] = local_names.try_emplace(caller);
    if (fresh) {
      if (line_starts.empty()) {
        text = text_of(*file.record, unpacked);
        line_starts = line_starts_of(text);
      }
      if (around.end_line > around.start_line)
        declared->second = declared_names(lines_of(text, line_starts, around.start_line + 1, around.end_line));
      // A parameter is the function's own name too (`next` in `function
      // finish(res, next)` is no function `next` of the file).
      for (std::string_view n : parameter_names(lines_of(text, line_starts, around.start_line, around.end_line)))
        declared->second.push_back(n);
      std::sort(declared->second.begin(), declared->second.end());
      declared->second.erase(std::unique(declared->second.begin(), declared->second.end()), declared->second.end());
    }
    return std::binary_search(declared->second.begin(), declared->second.end(), name);
  };
  std::unordered_map<std::size_t, std::vector<std::string_view>> python_locals;
  // The name a Python method gives its instance, its first parameter (`a`
  // in `def __lt__(a, b)`); empty for a static method.
  std::unordered_map<std::size_t, std::string_view> instance_names;
  auto python_instance_name = [&](std::size_t caller) -> std::string_view {
    auto [it, fresh] = instance_names.try_emplace(caller);
    if (!fresh) return it->second;
    const Symbol& method = *symbols[caller];
    const std::string_view head = body_of(method);
    const std::size_t def = head.find("def ");
    std::size_t at = def == std::string_view::npos ? std::string_view::npos : head.find('(', def);
    if (at == std::string_view::npos) return it->second;
    ++at;
    while (at < head.size() && (head[at] == ' ' || head[at] == '\t' || head[at] == '\n' || head[at] == '\r')) ++at;
    std::size_t end = at;
    while (end < head.size() && identifier_byte(head[end])) ++end;
    std::size_t next = end;
    while (next < head.size() && (head[next] == ' ' || head[next] == '\t' || head[next] == '\n' || head[next] == '\r')) ++next;
    if (end == at || next >= head.size() || std::string_view(",):=").find(head[next]) == std::string_view::npos)
      return it->second;
    // The decorators on the lines above the `def`.
    for (std::uint64_t line = method.start_line; line > 1; --line) {
      std::string_view above = lines_of(text, line_starts, line - 1, line - 1);
      while (!above.empty() && (above.front() == ' ' || above.front() == '\t')) above.remove_prefix(1);
      if (!above.starts_with('@')) break;
      if (above.starts_with("@staticmethod") &&
          (above.size() == 13 || !identifier_byte(above[13])))
        return it->second;
    }
    it->second = head.substr(at, end - at);
    return it->second;
  };
  // With `pair_sites`, the call each pair came of: the pairs made since
  // the last site are its.
  std::uint32_t site_at = 0;
  for (const CallRef& given : sites) {
    if (pair_sites) pair_sites->resize(out.size(), site_at - 1);
    ++site_at;
    CallRef site = given;
    // `super(...)` in a class's constructor calls the base class the class's
    // header names, as `new Base(...)` would.
    if (family == Family::Script && site.callee == "super" && (!site.receiver || site.receiver->empty())) {
      const auto caller = enclosing_caller(symbols, info, file_functions, site.caller, site.line);
      if (!caller || info[*caller].owner.empty()) continue;
      const auto type = classes.type_of(*file.path, info[*caller].owner, symbols[*caller]->start_line);
      if (!type) continue;
      const std::vector<std::uint32_t> order = classes.lookup_order(*type);
      if (order.size() > 1) out.emplace_back(*caller, order[1]);
      continue;
    }
    // `stringType()` where the file's top level binds `stringType` to a
    // class's method: that method, unless the calling function binds the
    // name itself.
    if (family == Family::Script && (!site.receiver || site.receiver->empty()))
      if (const auto bound = bound_method(site.callee)) {
        const auto caller = enclosing_caller(symbols, info, file_functions, site.caller, site.line);
        if (caller && *caller != *bound && !declares_locally(*caller, site.callee)) out.emplace_back(*caller, *bound);
        continue;
      }
    auto named = called.find(site.callee);
    const bool bare = !site.receiver || site.receiver->empty();
    // A bare Python name may be an import's other name for a listed one.
    if (named == called.end() && (family != Family::Python || !bare)) continue;
    const auto caller = enclosing_caller(symbols, info, file_functions, site.caller, site.line);
    if (!caller) continue;
    calling_lines = {symbols[*caller]->start_line, symbols[*caller]->end_line};
    // A Python method's first parameter is its instance whatever it is named
    // (`a._richcmp(b)` in `def __lt__(a, b)`, enum's `metacls`): a call on it
    // is read as one on `self`.
    std::string instance_receiver;
    if (family == Family::Python && !bare && !info[*caller].owner.empty())
      if (const std::string_view first = python_instance_name(*caller);
          !first.empty() && first != "self" && first != "cls") {
        const std::string_view receiver = *site.receiver;
        if (receiver.starts_with(first) && (receiver.size() == first.size() || receiver[first.size()] == '.')) {
          instance_receiver = "self" + std::string(receiver.substr(first.size()));
          site.receiver = instance_receiver;
        }
      }
    std::optional<std::string_view> body;
    auto caller_body = [&] {
      if (!body) body = body_of(*symbols[*caller]);
      return *body;
    };
    // Whether the calling Python function binds `name` itself (a parameter,
    // a local variable, a nested function).
    auto python_local = [&](std::string_view name) {
      auto [names, fresh] = python_locals.try_emplace(*caller);
      if (fresh) names->second = python_local_names(caller_body());
      return std::binary_search(names->second.begin(), names->second.end(), name);
    };
    // Whether a Python candidate is a module's own: a class or a free
    // function (a method is reached through its class or instance only).
    auto module_level = [&](std::uint32_t c) {
      return info[c].family == family && (symbols[c]->kind == SymbolKind::Type || (info[c].function && info[c].owner.empty()));
    };
    std::optional<std::size_t> callee;
    // `from m import f as g`: a bare `g()` calls the function or class `f`
    // of module m (or of a module m gathers). When the tree holds no such
    // `f` (m is a library's), the file's own `g` (a fallback defined when the
    // import fails) is looked for as any other name.
    if (family == Family::Python && bare && !python_local(site.callee))
      if (const PythonImport* bound = python().binding(site.callee, calling_lines.first, calling_lines.second);
          bound && !bound->member.empty() && bound->member != "*" && bound->member != site.callee) {
        if (const auto real = python_members.find(bound->member); real != python_members.end())
          for (std::uint32_t c : real->second)
            if (module_level(c) && symbols[c]->file != *file.path && python_module_holds(*bound, symbols[c]->file)) {
              callee = c;
              break;
            }
        if (callee) {
          if (*callee != *caller) out.emplace_back(*caller, *callee);
          continue;
        }
      }
    if (named == called.end()) continue;
    // The function of the callee's name that the earliest class of `order`,
    // from `first` on, owns (or, in Python, the class its body holds).
    auto nearest_owner_of = [&](const std::vector<std::uint32_t>& order,
                                std::size_t first) -> std::optional<std::size_t> {
      std::optional<std::size_t> found;
      std::size_t best = order.size();
      for (std::uint32_t c : named->second)
        for (std::size_t k = first; k < best; ++k)
          if (classes.owns(order[k], c) || classes.holds_class(order[k], c)) {
            best = k;
            found = c;
            break;
          }
      return found;
    };
    // `self.m()`, `this.m()` and `super().m()` in a method of a class the
    // index lists: the method of that class (`self` only) or of the nearest
    // base that has one, else no link.
    if (const auto own = follows_class_bases(family) ? inherited_lookup(site, classes, *file.path, info[*caller],
                                                                  symbols[*caller]->start_line)
                                               : std::nullopt) {
      const std::vector<std::uint32_t> order = classes.lookup_order(own->type);
      std::size_t first = own->skip_own ? 1 : 0;
      if (!own->past.empty()) {
        first = order.size();
        for (std::size_t k = 1; k < order.size(); ++k)
          if (symbols[order[k]]->name == own->past) {
            first = k + 1;
            break;
          }
      }
      callee = nearest_owner_of(order, first);
      if (callee && *callee != *caller) out.emplace_back(*caller, *callee);
      continue;
    }
    // Python's `self.field.m()` in a method of a listed class: the method of
    // the class the field holds, else of its nearest base that has one; no
    // link when that class has none (the method is a library base's).
    if (family == Family::Python && site.receiver && site.receiver->starts_with("self.") &&
        !info[*caller].owner.empty() && single_name(site.receiver->substr(5)))
      if (const auto type = classes.type_of(*file.path, info[*caller].owner, symbols[*caller]->start_line))
        if (const auto held = classes.field_class(*type, site.receiver->substr(5))) {
          callee = nearest_owner_of(classes.lookup_order(*held), 0);
          if (callee && *callee != *caller) out.emplace_back(*caller, *callee);
          continue;
        }
    // A Python receiver an import binds to a module (`import datetime`,
    // `from . import ElementTree`) is that module, though it holds a class of
    // the same name: `datetime.date()` makes the class `date` of
    // datetime.py, `ElementTree.parse()` calls its function `parse`. A module
    // the tree does not hold (`import time`) reaches nothing.
    if (family == Family::Python && !bare && !super_receiver(*site.receiver))
      if (const auto module = python_module_receiver(*site.receiver, python_local)) {
        if (module->in_tree) {
          for (std::uint32_t c : named->second)
            if (module_level(c) && module_file(family, symbols[c]->file, module->name)) {
              callee = c;
              break;
            }
          // A name the module's `__init__.py` gathers from one of its modules.
          for (std::string_view via : includes.imported_by(*file.path))
            if (!callee && gathering_file(via) && module_file(family, via, module->name))
              for (std::uint32_t c : named->second)
                if (module_level(c) && includes.includes(via, symbols[c]->file)) {
                  callee = c;
                  break;
                }
        }
        if (callee && *callee != *caller) out.emplace_back(*caller, *callee);
        continue;
      }
    // `orders.asc()` on a module-level constant holding an object literal,
    // and `this.asc()` in a method of such a literal: the function of that
    // name the literal holds (one the index lists within the constant's
    // lines), else no link.
    if (family == Family::Script && site.receiver && info[*caller].owner.empty() &&
        (*site.receiver == "this" || (single_name(*site.receiver) && !site.receiver->starts_with('#')))) {
      const Symbol& from = *symbols[*caller];
      std::optional<std::uint32_t> holder;
      for (std::uint32_t i : *file.symbols) {
        const Symbol& h = *symbols[i];
        if (h.kind != SymbolKind::Constant && h.kind != SymbolKind::Static) continue;
        const bool fits = *site.receiver == "this"
                              ? h.start_line <= from.start_line && from.end_line <= h.end_line
                              : h.name == *site.receiver;
        if (fits && (!holder || symbols[*holder]->start_line < h.start_line)) holder = i;
      }
      if (holder && symbols[*holder]->end_line > symbols[*holder]->start_line) {
        const Symbol& h = *symbols[*holder];
        for (std::uint32_t c : named->second)
          if (symbols[c]->file == *file.path && info[c].function && info[c].owner.empty() &&
              h.start_line <= symbols[c]->start_line && symbols[c]->end_line <= h.end_line) {
            callee = c;
            break;
          }
        if (callee && *callee != *caller) out.emplace_back(*caller, *callee);
        if (callee || *site.receiver == "this") continue;
      }
    }
    // Python's `Base.m(self, ...)` and `Klass.m()`: the method of the class
    // that name stands for in the file, else of its nearest base that has
    // one (`Tag.__init__` is `Named.__init__` when Tag defines none).
    if (family == Family::Python && site.receiver && !site.receiver->empty() && !super_receiver(*site.receiver)) {
      const std::string_view receiver = *site.receiver;
      const std::string_view last = last_part(receiver);
      const auto dot = receiver.rfind('.');
      const ClassBase written{dot == std::string_view::npos ? std::string_view() : receiver.substr(0, dot), last};
      // A class's name is capitalised, or private (`_Base`) and no name the
      // calling function binds.
      const bool class_like = !last.empty() && ((last[0] >= 'A' && last[0] <= 'Z') ||
                                                (last[0] == '_' && !python_local(receiver.substr(0, receiver.find('.')))));
      if (class_like)
        if (const auto type = classes.named_in(*file.path, family, written, includes)) {
          const std::vector<std::uint32_t> order = classes.lookup_order(*type);
          callee = nearest_owner_of(order, 0);
          if (callee) {
            if (*callee != *caller) out.emplace_back(*caller, *callee);
            continue;
          }
        }
    }
    // `scale()` and `new Meter()` where `const scale = require("./scale")`:
    // the call reaches the function or class of that name the module holds,
    // not the file's own binding of the name.
    if (family == Family::Script && (!site.receiver || site.receiver->empty())) {
      for (std::uint32_t c : named->second)
        if (info[c].family == family && symbols[c]->file != *file.path &&
            (symbols[c]->kind == SymbolKind::Type || (info[c].function && info[c].owner.empty())) &&
            aliased(site.callee, symbols[c]->file)) {
          callee = c;
          break;
        }
      if (callee) {
        if (*callee != *caller) out.emplace_back(*caller, *callee);
        continue;
      }
    }
    // `if (q instanceof Query) { q.fetch() }` in TypeScript: the method of
    // the class the test narrows the receiver to, when it has one.
    if (typed_file && site.receiver && single_name(*site.receiver) && !site.receiver->starts_with('#') &&
        *site.receiver != "this") {
      const std::string_view body = caller_body();
      const std::size_t at = line_offset(body, symbols[*caller]->start_line, site.line);
      if (body.size() <= kScannedText && at < body.size())
        if (const auto narrowed = script_narrowed_class(body, *site.receiver, at))
          if (const auto type = classes.named_in(*file.path, family, *narrowed, includes)) {
            callee = nearest_owner_of(classes.lookup_order(*type), 0);
            if (callee) {
              if (*callee != *caller) out.emplace_back(*caller, *callee);
              continue;
            }
          }
    }
    // `q.fetch()` on a receiver declared to hold a listed class: the method
    // of that class, else of its nearest base that has one.
    if (family == Family::Script && site.receiver) {
      auto held = held_class(*site.receiver, *caller, caller_body());
      if (!held && typed_file) {
        auto [kept, fresh] = receiver_types.try_emplace({*caller, *site.receiver});
        if (fresh) kept->second = value_type(*site.receiver, *caller, 0);
        if (kept->second && !kept->second->array) held = kept->second->type;
        if (!kept->second && single_name(*site.receiver) && !site.receiver->starts_with('#'))
          if (const auto near = nearest_callback_type(*site.receiver, *caller, site.line); near && !near->array)
            held = near->type;
      }
      if (held) {
        const std::vector<std::uint32_t> order = classes.lookup_order(*held);
        callee = nearest_owner_of(order, 0);
        if (callee) {
          if (*callee != *caller) out.emplace_back(*caller, *callee);
          continue;
        }
      }
    }
    // A name the calling function declares itself (a nested function or a
    // variable the index does not list) is that local one: no namesake of
    // another file or of another function is the callee.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> local_scope;
    if (family == Family::Script && (!site.receiver || site.receiver->empty()) && declares_locally(*caller, site.callee))
      local_scope.emplace(symbols[*caller]->start_line, symbols[*caller]->end_line);
    // A bare Python name the calling function binds itself (a parameter, a
    // local variable, a loop's target, a nested function) is that local
    // value: no function of the module or of another file is the callee.
    // A class the function defines itself is what that name makes.
    if (family == Family::Python && bare && python_local(site.callee)) {
      for (std::uint32_t c : named->second) {
        const Symbol& t = *symbols[c];
        if (t.kind == SymbolKind::Type && t.file == *file.path && t.start_line > calling_lines.first &&
            t.start_line <= site.line && t.end_line <= calling_lines.second &&
            (!callee || t.start_line > symbols[*callee]->start_line))
          callee = c;
      }
      if (callee && *callee != *caller) out.emplace_back(*caller, *callee);
      continue;
    }
    bool callee_included = false, callee_imported = false;
    for (std::uint32_t c : named->second) {
      if (local_scope && (symbols[c]->file != *file.path || symbols[c]->start_line <= local_scope->first ||
                          symbols[c]->start_line > local_scope->second))
        continue;
      if (info[c].family != family || !receiver_allows(site, *file.path, info[*caller], caller_body, aliased, info[c], *symbols[c]))
        continue;
      // A TypeScript interface names a type and is never called: `new
      // EmptyError()` calls the constant of that name beside it.
      if (family == Family::Script && symbols[c]->kind == SymbolKind::Interface) continue;
      const std::string_view where = symbols[c]->file;
      if (family == Family::Python && includes.known() && where != *file.path &&
          (!site.receiver || site.receiver->empty()) && !python_binds(site.callee, where))
        continue;
      if (where == *file.path) {
        callee = c;
        break;
      }
      if (family == Family::CLike && includes.known()) {
        if (includes.includes(*file.path, where)) {
          if (!callee_included) callee = c;
          callee_included = true;
          continue;
        }
        if (info[c].file_local || !includes.share_header(*file.path, where)) continue;
      }
      // A Python, TypeScript or JavaScript name defined in another file is
      // only in scope through an import of that file: a builtin (`list()`,
      // `open()`) or a namesake in an unrelated module is no callee. A file
      // imported itself comes before one reached through a gathering file.
      if (family != Family::CLike && import_scoped_family(family) && includes.known()) {
        if (!includes.imports(*file.path, where)) continue;
        if (includes.includes(*file.path, where)) {
          if (!callee_imported) callee = c;
          callee_imported = true;
          continue;
        }
      }
      if (!callee) callee = c;
    }
    // A variable's method found only because the calling function names the
    // method's class: when it names two classes that have the method, the
    // variable's class is not known and the call links neither.
    if (callee && family == Family::Script && site.receiver && !info[*callee].owner.empty() &&
        guessed_owner(*site.receiver, info[*callee].owner)) {
      for (std::uint32_t c : named->second)
        if (c != *callee && info[c].family == family && info[c].function && info[c].owner != info[*callee].owner &&
            guessed_owner(*site.receiver, info[c].owner) &&
            receiver_allows(site, *file.path, info[*caller], caller_body, aliased, info[c], *symbols[c])) {
          callee.reset();
          break;
        }
    }
    if (callee && *callee != *caller) out.emplace_back(*caller, *callee);
  }
  if (pair_sites) pair_sites->resize(out.size(), site_at - 1);
  return out;
}

// Appends each pair's callee to its caller's `callees` and its caller to the
// callee's `callers`, as group_call_links gives them.
void append_call_links(const std::vector<SymbolEntry*>& symbols, const std::vector<Pair>& pairs) {
  const CallLinks links = group_call_links(symbols.size(), pairs, [&](std::size_t i) -> std::string_view {
    return symbols[i]->stable_id;
  });
  for_each_index(symbols.size(), [&](std::size_t s) {
    for (std::uint32_t c : links.callees_of(s)) symbols[s]->callees.push_back(symbols[c]->stable_id);
    for (std::uint32_t c : links.callers_of(s)) symbols[s]->callers.push_back(symbols[c]->stable_id);
  });
}

}  // namespace

namespace {

constexpr unsigned kCalledShardBits = 6;
static_assert(CalledNames::kShards == std::size_t{1} << kCalledShardBits);

// A name's shard by the high bits of its mixed hash; the table within the
// shard picks a slot by the low ones.
std::size_t called_shard(std::uint64_t hash) { return static_cast<std::size_t>(hash >> (64 - kCalledShardBits)); }

}  // namespace

CallLinks group_call_links(std::size_t count, const std::vector<std::pair<std::size_t, std::size_t>>& pairs,
                           const std::function<std::string_view(std::size_t)>& id_of) {
  CallLinks links;
  // The pairs grouped by the symbol whose list they extend: a counting sort
  // by position keeps call order within a group.
  auto grouped_by = [&](bool by_caller, std::vector<std::uint32_t>& starts, std::vector<std::uint32_t>& out) {
    starts.assign(count + 1, 0);
    for (const auto& [caller, callee] : pairs) ++starts[(by_caller ? caller : callee) + 1];
    for (std::size_t i = 1; i <= count; ++i) starts[i] += starts[i - 1];
    std::vector<std::uint32_t> next(starts.begin(), starts.end() - 1);
    out.resize(pairs.size());
    for (const auto& [caller, callee] : pairs)
      out[next[by_caller ? caller : callee]++] = static_cast<std::uint32_t>(by_caller ? callee : caller);
  };
  grouped_by(true, links.callee_starts, links.callees);
  grouped_by(false, links.caller_starts, links.callers);
  // Each list keeps the first occurrence of an identifier; the others are
  // marked as repeats. Most lists are a few entries: those are searched in
  // place rather than through a hash set.
  for_each_index(count, [&](std::size_t s) {
    for (const bool callees : {true, false}) {
      const auto& starts = callees ? links.callee_starts : links.caller_starts;
      auto& list = callees ? links.callees : links.callers;
      const std::size_t begin = starts[s], end = starts[s + 1];
      constexpr std::size_t kSearched = 16;
      if (end - begin <= kSearched) {
        for (std::size_t k = begin + 1; k < end; ++k) {
          const std::string_view id = id_of(list[k]);
          for (std::size_t j = begin; j < k; ++j)
            if (list[j] != CallLinks::kRepeat && id_of(list[j]) == id) {
              list[k] = CallLinks::kRepeat;
              break;
            }
        }
        continue;
      }
      std::unordered_set<std::string_view> seen;
      for (std::size_t k = begin; k < end; ++k)
        if (!seen.insert(id_of(list[k])).second) list[k] = CallLinks::kRepeat;
    }
  });
  return links;
}

namespace {

// Each distinct name a call of `record` names, once (views of the record).
// A slimmed record holds each of its names once: each callee (its place
// and size in the record's names) is taken once, however many calls name
// it.
template <class Take>
void for_each_called_name(const FileRecord& record, std::vector<std::uint64_t>& held, const Take& take) {
  if (!record.slimmed) {
    std::vector<std::string_view> callees;
    for (const CallRef& site : calls_of(record)) callees.push_back(site.callee);
    std::sort(callees.begin(), callees.end());
    callees.erase(std::unique(callees.begin(), callees.end()), callees.end());
    for (const std::string_view name : callees) take(name);
    return;
  }
  held.clear();
  for (const KeptCall& c : record.kept_calls.sites) held.push_back(std::uint64_t{c.callee} << 32 | c.callee_size);
  std::sort(held.begin(), held.end());
  held.erase(std::unique(held.begin(), held.end()), held.end());
  const std::string_view names = record.kept_calls.names;
  for (const std::uint64_t callee : held) take(names.substr(callee >> 32, callee & 0xffffffffu));
}

// called.cache: the called names of the last run, and per record the
// names its calls named, so that a run reads again the calls of the
// records whose text changed only.
//
// Layout: the header line, the check sum of everything after it, then
// (little-endian) the build that read the calls as a 32-bit length and its
// bytes; the name count, the size of the names' bytes and each shard's
// slot count, 32 bits each; zero bytes up to a multiple of eight from the
// start of the file. Then the names' hashes (name_hash, 64 bits each),
// every shard's table (OpenTable's slots, shard by shard), per name where
// its bytes end and how many records call it (32 bits each), and the
// names' bytes back to back. The names are numbered shard by shard and,
// within a shard, in the order of their slots: a table is checked in one
// pass over it and then used where it is mapped. Then the record count
// and per record, in path order, its path (32-bit length), its text key
// (record_text_key), the digest of its packed symbols' table when the run
// linked none of them (else 0), its name count and those names' numbers,
// 32 bits each.
constexpr std::string_view kKeptCalledHeader = "lorvex kept called names 3\n";
// Where the body begins in the file.
constexpr std::size_t kKeptCalledBodyAt = kKeptCalledHeader.size() + sizeof(std::uint64_t);

using Slot = OpenTable::Slot;

// The kept names as called.cache lays them out: views of it.
struct KeptNames {
  std::size_t count = 0;
  const std::uint64_t* hashes = nullptr;
  const std::uint32_t* ends = nullptr;
  std::string_view chars;
  std::array<std::span<const Slot>, CalledNames::kShards> slots{};
  std::array<std::uint32_t, CalledNames::kShards + 1> first{};  // of each shard's names
  // The sections as they are, for a next file that numbers the names alike.
  std::string_view hashes_bytes, slots_bytes, ends_bytes, chars_bytes;
  [[nodiscard]] std::string_view name(std::size_t n) const {
    const std::uint32_t begin = n == 0 ? 0 : ends[n - 1];
    return chars.substr(begin, ends[n] - begin);
  }
};

struct KeptCalled {
  KeptNames names;
  std::vector<std::uint32_t> files;  // how many records call each name
  struct Entry {
    std::string_view path;
    std::uint64_t key = 0;
    std::uint64_t unlinked = 0;
    std::string_view numbers, whole;  // its names' numbers; the entry's bytes
  };
  std::vector<Entry> entries;
};

// Where an entry's digest of its unlinked symbols lies in its bytes.
std::size_t unlinked_at(std::string_view path) { return sizeof(std::uint32_t) + path.size() + sizeof(std::uint64_t); }

// Whether each shard's slots hold exactly the names numbered for it, in
// order, each under its hash's low half and where a probe for that hash
// reaches it (no free slot between its home and it); sets `first`.
bool kept_tables_sound(KeptNames& k) {
  std::uint32_t next = 0;
  for (std::size_t s = 0; s < CalledNames::kShards; ++s) {
    k.first[s] = next;
    const std::span<const Slot> slots = k.slots[s];
    const std::size_t size = slots.size(), mask = size - 1;
    if (size < 2 || (size & mask) != 0) return false;
    // The filled slots just before the one looked at, around the end.
    std::size_t run = 0;
    for (std::size_t p = size; p > 0 && slots[p - 1].entry != OpenTable::kEmpty; --p) ++run;
    if (run == size) return false;
    std::size_t filled = 0;
    for (std::size_t p = 0; p < size; ++p) {
      const Slot& slot = slots[p];
      if (slot.entry == OpenTable::kEmpty) {
        run = 0;
        continue;
      }
      if (slot.entry != next || next >= k.count) return false;
      const std::uint64_t hash = k.hashes[next];
      if (slot.hash != static_cast<std::uint32_t>(hash) || called_shard(hash) != s ||
          ((p - (slot.hash & mask)) & mask) > run)
        return false;
      ++run;
      ++next;
      ++filled;
    }
    if (filled * 2 > size) return false;
  }
  k.first[CalledNames::kShards] = next;
  return next == k.count;
}

// An array of `count` values of T next in `in`, which must lie aligned for
// them; empty and `in` failed when it does not hold them so.
template <class T>
std::string_view take_array(core::ByteReader& in, std::size_t count) {
  if (!in.holds(count, sizeof(T))) return {};
  const std::string_view bytes = in.take_span(count * sizeof(T));
  if (reinterpret_cast<std::uintptr_t>(bytes.data()) % alignof(T) != 0) in.fail();
  return bytes;
}
template <class T>
const T* array_of(std::string_view bytes) {
  return reinterpret_cast<const T*>(bytes.data());
}

// called.cache as it is in `bytes` (mapped: its arrays are read where they
// lie); none when it is torn, damaged, of another build, its tables or
// names are not laid out as above, or its records are out of path order.
// The records' numbers are checked where they are used.
std::optional<KeptCalled> read_kept_called(std::string_view bytes) {
  const auto body = core::sealed_body(bytes, kKeptCalledHeader);
  if (!body) return std::nullopt;
  core::ByteReader in(*body);
  if (in.take_view<std::uint32_t>() != kept_build()) return std::nullopt;
  KeptCalled out;
  KeptNames& k = out.names;
  k.count = in.take<std::uint32_t>();
  const auto chars = in.take<std::uint32_t>();
  std::array<std::uint32_t, CalledNames::kShards> sizes{};
  std::size_t slot_count = 0;
  for (std::uint32_t& size : sizes) slot_count += size = in.take<std::uint32_t>();
  while (!in.failed() && (kKeptCalledBodyAt + in.offset()) % alignof(std::uint64_t) != 0)
    if (in.take<std::uint8_t>() != 0) return std::nullopt;
  k.hashes_bytes = take_array<std::uint64_t>(in, k.count);
  k.slots_bytes = take_array<Slot>(in, slot_count);
  k.ends_bytes = take_array<std::uint32_t>(in, k.count);
  const std::string_view files = take_array<std::uint32_t>(in, k.count);
  k.chars_bytes = in.take_span(chars);
  if (in.failed()) return std::nullopt;
  k.hashes = array_of<std::uint64_t>(k.hashes_bytes);
  k.ends = array_of<std::uint32_t>(k.ends_bytes);
  k.chars = k.chars_bytes;
  for (std::size_t s = 0, at = 0; s < sizes.size(); at += sizes[s++])
    k.slots[s] = std::span<const Slot>(array_of<Slot>(k.slots_bytes) + at, sizes[s]);
  const auto records = in.take<std::uint32_t>();
  if (!in.holds(records, sizeof(std::uint32_t) * 2 + sizeof(std::uint64_t) * 2)) return std::nullopt;
  out.entries.reserve(records);
  for (std::uint32_t i = 0; i < records; ++i) {
    const std::size_t begin = in.offset();
    KeptCalled::Entry& e = out.entries.emplace_back();
    e.path = in.take_view<std::uint32_t>();
    e.key = in.take<std::uint64_t>();
    e.unlinked = in.take<std::uint64_t>();
    const auto numbers = in.take<std::uint32_t>();
    if (!in.holds(numbers, sizeof(std::uint32_t))) return std::nullopt;
    e.numbers = in.take_span(std::size_t{numbers} * sizeof(std::uint32_t));
    e.whole = body->substr(begin, in.offset() - begin);
    if (in.failed() || (i > 0 && !(out.entries[i - 1].path < e.path))) return std::nullopt;
  }
  if (!in.sound()) return std::nullopt;
  for (std::size_t n = 0, end = 0; n < k.count; end = k.ends[n++])
    if (k.ends[n] < end) return std::nullopt;
  if ((k.count == 0 ? 0 : k.ends[k.count - 1]) != chars || !kept_tables_sound(k)) return std::nullopt;
  out.files.assign(array_of<std::uint32_t>(files), array_of<std::uint32_t>(files) + k.count);
  return out;
}

// The numbers of a kept entry's names.
template <class Each>
void for_each_number(std::string_view numbers, const Each& each) {
  for (std::size_t at = 0; at + sizeof(std::uint32_t) <= numbers.size(); at += sizeof(std::uint32_t)) {
    std::uint32_t n = 0;
    std::memcpy(&n, numbers.data() + at, sizeof n);
    each(n);
  }
}

// called.cache's body for the names of a run: those kept (`k`) and those
// new to it (numbered after them), how many records call each (`files`),
// and the records' entries as they number the names (each `made` one, or
// else its `taken` bytes), each with its digest of unlinked symbols from
// `unlinked`. The names no record calls are left out, and the others
// numbered again, when there are any or new names; none when an entry
// names a number it has not.
std::optional<std::string> kept_called_body(const KeptNames& k, const std::vector<std::string_view>& added,
                                            const std::vector<std::uint64_t>& added_hashes,
                                            const std::vector<std::uint32_t>& files,
                                            const std::vector<std::string_view>& taken,
                                            const std::vector<std::string>& made,
                                            const std::vector<std::uint64_t>& unlinked) {
  const std::size_t total = k.count + added.size();
  std::size_t entries_size = 0;
  for (std::size_t i = 0; i < taken.size(); ++i) entries_size += made[i].empty() ? taken[i].size() : made[i].size();
  std::string body;
  auto pad = [&body] {
    while ((kKeptCalledBodyAt + body.size()) % alignof(std::uint64_t) != 0) body += '\0';
  };
  auto put_entries = [&](const std::vector<std::uint32_t>* number) {
    core::put_bytes(body, static_cast<std::uint32_t>(taken.size()));
    for (std::size_t i = 0; i < taken.size(); ++i) {
      const std::string_view entry = made[i].empty() ? taken[i] : std::string_view(made[i]);
      core::ByteReader in(entry);
      const std::string_view path = in.take_view<std::uint32_t>();
      if (!number) {
        const std::size_t at = body.size() + unlinked_at(path);
        body += entry;
        std::memcpy(body.data() + at, &unlinked[i], sizeof unlinked[i]);
        continue;
      }
      core::put_text<std::uint32_t>(body, path);
      core::put_bytes(body, in.take<std::uint64_t>());
      (void)in.take<std::uint64_t>();
      core::put_bytes(body, unlinked[i]);
      core::put_bytes(body, in.take<std::uint32_t>());
      bool sound = true;
      for_each_number(in.rest(), [&](std::uint32_t n) {
        sound = sound && n < total && (*number)[n] != OpenTable::kEmpty;
        core::put_bytes(body, sound ? (*number)[n] : 0);
      });
      if (!sound) return false;
    }
    return true;
  };
  core::put_text<std::uint32_t>(body, kept_build());
  if (k.count > 0 && added.empty() && std::none_of(files.begin(), files.end(), [](std::uint32_t f) { return f == 0; })) {
    // Numbered as kept: the tables and names as they are.
    body.reserve(body.size() + k.slots_bytes.size() + k.count * 16 + k.chars.size() + entries_size + 512);
    core::put_bytes(body, static_cast<std::uint32_t>(k.count));
    core::put_bytes(body, static_cast<std::uint32_t>(k.chars.size()));
    for (const auto& slots : k.slots) core::put_bytes(body, static_cast<std::uint32_t>(slots.size()));
    pad();
    body += k.hashes_bytes;
    body += k.slots_bytes;
    body += k.ends_bytes;
    body.append(reinterpret_cast<const char*>(files.data()), files.size() * sizeof(std::uint32_t));
    body += k.chars_bytes;
    put_entries(nullptr);
    return body;
  }
  auto name_of = [&](std::size_t n) { return n < k.count ? k.name(n) : added[n - k.count]; };
  auto hash_of = [&](std::size_t n) { return n < k.count ? k.hashes[n] : added_hashes[n - k.count]; };
  std::vector<std::vector<std::uint32_t>> added_of(CalledNames::kShards);  // each shard's new names
  for (std::size_t n = k.count; n < total; ++n) added_of[called_shard(hash_of(n))].push_back(static_cast<std::uint32_t>(n));
  std::vector<std::uint32_t> number(total, OpenTable::kEmpty);  // each live name's number in the file
  std::vector<std::uint32_t> sizes(CalledNames::kShards);
  std::string hashes, slots, ends, counts, chars;
  std::uint32_t next = 0;
  for (std::size_t s = 0; s < CalledNames::kShards; ++s) {
    std::vector<std::uint32_t> live;
    if (k.count > 0)
      for (std::uint32_t n = k.first[s]; n < k.first[s + 1]; ++n)
        if (files[n] > 0) live.push_back(n);
    live.insert(live.end(), added_of[s].begin(), added_of[s].end());
    OpenTable table(live.size());
    for (std::size_t i = 0; i < live.size(); ++i)
      (void)table.find_or_add(hash_of(live[i]), i, [](std::size_t) { return false; });
    sizes[s] = static_cast<std::uint32_t>(table.slots().size());
    for (Slot slot : table.slots()) {
      if (slot.entry != OpenTable::kEmpty) {
        const std::uint32_t n = live[slot.entry];
        number[n] = slot.entry = next++;
        core::put_bytes(hashes, hash_of(n));
        chars += name_of(n);
        core::put_bytes(ends, static_cast<std::uint32_t>(chars.size()));
        core::put_bytes(counts, files[n]);
      }
      core::put_bytes(slots, slot);
    }
  }
  body.reserve(body.size() + hashes.size() + slots.size() + ends.size() * 2 + chars.size() + entries_size + 512);
  core::put_bytes(body, next);
  core::put_bytes(body, static_cast<std::uint32_t>(chars.size()));
  for (const std::uint32_t size : sizes) core::put_bytes(body, size);
  pad();
  body += hashes;
  body += slots;
  body += ends;
  body += counts;
  body += chars;
  if (!put_entries(&number)) return std::nullopt;
  return body;
}

}  // namespace

CalledNames::CalledNames(const std::vector<const FileRecord*>& records) : shards_(std::size_t{1} << kCalledShardBits) {
  // The records' distinct names, a run of records at a time (a name is
  // called from many places), each hashed once: a run's names go through a
  // flat table of its own and are then sorted by shard, hash beside them;
  // each shard's table then takes its names of every run by those hashes.
  struct Named {
    std::uint64_t hash;
    std::string_view name;
  };
  const std::size_t runs = std::min<std::size_t>(records.size(), 64);
  std::vector<std::vector<std::vector<Named>>> named(runs);
  for_each_index(runs, [&](std::size_t run) {
    std::vector<Named> distinct;
    OpenTable seen(4096);
    std::vector<std::uint64_t> held;
    for (std::size_t i = records.size() * run / runs, end = records.size() * (run + 1) / runs; i < end; ++i)
      for_each_called_name(*records[i], held, [&](std::string_view name) {
        const std::uint64_t hash = name_hash(name);
        if (seen.find_or_add(hash, distinct.size(), [&](std::size_t e) { return distinct[e].name == name; }) ==
            OpenTable::kNone)
          distinct.push_back({hash, name});
      });
    auto& by_shard = named[run];
    by_shard.resize(shards_.size());
    for (const Named& n : distinct) by_shard[called_shard(n.hash)].push_back(n);
  });
  std::size_t offered = 0;
  for (const auto& run : named)
    for (const auto& part : run) offered += part.size();
  size_filter(offered);
  for_each_index(shards_.size(), [&](std::size_t shard) {
    std::size_t count = 0;
    for (const auto& run : named) count += run[shard].size();
    Shard& own = shards_[shard];
    own.table = OpenTable((count + 1) / 2);  // each name counted once per run that calls it
    own.names.reserve(count);
    for (auto& run : named) {
      for (const Named& n : run[shard])
        if (own.table.find_or_add(n.hash, own.names.size(), [&](std::size_t e) { return own.names[e] == n.name; }) ==
            OpenTable::kNone) {
          own.names.push_back(n.name);
          filter_add(n.hash);
        }
      run[shard] = {};
    }
  });
}

CalledNames::CalledNames(const FactsTable& facts, KeptCalledNames& kept) : shards_(std::size_t{1} << kCalledShardBits) {
  // called.cache is mapped whole, not copied: the kept names and their
  // tables are read where they lie. The next run's file takes its place by
  // a rename, so the mapping keeps these bytes for as long as it is held.
  struct Mapped {
    Fd fd;
    Mapping mapping;
  };
  auto mapped = std::make_shared<Mapped>();
  std::string_view bytes;
  std::optional<KeptCalled> before;
  mapped->fd = Fd(::open((kept.folder / kKeptCalledNamesFileName).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  struct stat st {};
  if (mapped->fd.get() >= 0 && ::fstat(mapped->fd.get(), &st) == 0 && S_ISREG(st.st_mode) &&
      mapped->mapping.map_range(mapped->fd.get(), 0, static_cast<std::size_t>(st.st_size), true)) {
    bytes = mapped->mapping.text();
    before = read_kept_called(bytes);
  }
  // Each record in path order, as the kept entries are: one whose path and
  // text are the kept entry's takes it; any other is read again, and the
  // names of a kept entry no record takes (its record changed or is gone)
  // lose a calling record. An entry dropped that names a number the file
  // has not, or a name no other record was left calling, shows the file
  // unsound: it is then not used at all.
  struct Out {
    const KeptCalled::Entry* kept = nullptr;
    const std::string* path = nullptr;
    const FileRecord* record = nullptr;
    std::uint64_t key = 0;
    std::vector<std::uint32_t> numbers;
  };
  KeptCalled was;
  std::vector<Out> out;
  auto walk = [&] {
    out.clear();
    out.reserve(facts.size());
    bool sound = true;
    auto drop = [&](const KeptCalled::Entry& e) {
      for_each_number(e.numbers, [&](std::uint32_t n) {
        if (n < was.files.size() && was.files[n] > 0) --was.files[n];
        else sound = false;
      });
    };
    std::size_t e = 0;
    for (const auto& [path, record] : facts) {
      for (; e < was.entries.size() && was.entries[e].path < path; ++e) drop(was.entries[e]);
      Out& o = out.emplace_back();
      o.path = &path;
      o.key = record_text_key(record);
      if (e < was.entries.size() && was.entries[e].path == path) {
        if (was.entries[e].key == o.key) {
          o.kept = &was.entries[e++];
          continue;
        }
        drop(was.entries[e++]);
      }
      o.record = &record;
    }
    for (; e < was.entries.size(); ++e) drop(was.entries[e]);
    return sound;
  };
  if (before) was = std::move(*before);
  if (!walk()) {
    before.reset();
    was = KeptCalled();
    walk();
  }
  // The kept names stay in their tables; each record read again adds its
  // names, each one none holds numbered after them.
  const KeptNames& names = was.names;
  std::vector<std::uint32_t>& files = was.files;
  kept_ends_ = names.ends;
  kept_chars_ = names.chars;
  kept_count_ = names.count;
  if (names.count > 0)
    for (std::size_t s = 0; s < shards_.size(); ++s) {
      shards_[s].kept = names.slots[s];
      shards_[s].kept_size = names.first[s + 1] - names.first[s];
    }
  std::vector<std::string_view> added_names;
  std::vector<std::uint64_t> added_hashes;
  std::vector<std::vector<std::uint32_t>> numbered(shards_.size());  // each shard's new names' numbers
  std::vector<std::uint32_t> place_of_new;  // each new name's place in its shard's names
  std::size_t read_again = 0;
  std::vector<std::uint64_t> held;
  for (Out& o : out) {
    if (!o.record) continue;
    ++read_again;
    for_each_called_name(*o.record, held, [&](std::string_view name) {
      const std::uint64_t hash = name_hash(name);
      const std::size_t s = called_shard(hash);
      Shard& own = shards_[s];
      std::size_t n = own.kept.empty() ? OpenTable::kNone : OpenTable::find_in(own.kept, hash, [&](std::size_t k) {
        return names.name(k) == name;
      });
      if (n == OpenTable::kNone) {
        const std::size_t at =
            own.table.find_or_add(hash, own.names.size(), [&](std::size_t k) { return own.names[k] == name; });
        if (at == OpenTable::kNone) {
          n = names.count + added_names.size();
          added_names.push_back(name);
          added_hashes.push_back(hash);
          files.push_back(0);
          place_of_new.push_back(static_cast<std::uint32_t>(own.names.size()));
          own.names.push_back(name);
          numbered[s].push_back(static_cast<std::uint32_t>(n));
        } else {
          n = numbered[s][at];
        }
      }
      ++files[n];
      o.numbers.push_back(static_cast<std::uint32_t>(n));
    });
  }
  // The names new to this run are copied out of the records, which are
  // freed before this run's names are kept.
  auto added = std::make_shared<std::string>();
  {
    std::size_t size = 0;
    for (const std::string_view name : added_names) size += name.size();
    added->reserve(size);
    for (const std::string_view name : added_names) *added += name;
    for (std::size_t i = 0, at = 0; i < added_names.size(); ++i) {
      const std::string_view copy = std::string_view(*added).substr(at, added_names[i].size());
      at += copy.size();
      added_names[i] = copy;
      shards_[called_shard(added_hashes[i])].names[place_of_new[i]] = copy;
    }
  }
  // A kept name no record calls any more stays in its table, marked so
  // (and in the filter).
  if (std::any_of(files.begin(), files.begin() + static_cast<std::ptrdiff_t>(names.count),
                  [](std::uint32_t f) { return f == 0; })) {
    kept_called_.resize(names.count);
    for (std::size_t n = 0; n < names.count; ++n) kept_called_[n] = files[n] > 0;
  }
  size_filter(names.count + added_names.size());
  for (std::size_t n = 0; n < names.count; ++n) filter_add_alone(names.hashes[n]);
  for (const std::uint64_t hash : added_hashes) filter_add_alone(hash);
  // With no name called that was not then, a table the last run linked
  // nothing of links nothing again.
  if (added_names.empty())
    for (const KeptCalled::Entry& e : was.entries)
      if (e.unlinked != 0) unlinked_before_.emplace_back(e.path, e.unlinked);
  kept_ = mapped;
  added_ = added;
  kept.read_again = before ? std::optional<std::size_t>(read_again) : std::nullopt;
  // Each record's entry for the next run: a kept one as its bytes are, one
  // read again as made here (names numbered as above).
  std::vector<std::string_view> taken(out.size());
  std::vector<std::string> made(out.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (out[i].kept) {
      taken[i] = out[i].kept->whole;
      continue;
    }
    std::string& entry = made[i];
    core::put_text<std::uint32_t>(entry, *out[i].path);
    core::put_bytes(entry, out[i].key);
    core::put_bytes(entry, std::uint64_t{0});  // set as the entry is kept
    core::put_bytes(entry, static_cast<std::uint32_t>(out[i].numbers.size()));
    for (const std::uint32_t n : out[i].numbers) core::put_bytes(entry, n);
  }
  keep_ = [mapped, bytes, added, names, added_names = std::move(added_names), added_hashes = std::move(added_hashes),
           files = std::move(files), taken = std::move(taken),
           made = std::move(made)](KeptCalledNames& kept,
                                   std::vector<std::pair<std::string_view, std::uint64_t>> unlinked) mutable {
    kept.writing = core::run_beside([mapped, bytes, added, names, added_names = std::move(added_names),
                                     added_hashes = std::move(added_hashes), files = std::move(files),
                                     taken = std::move(taken), made = std::move(made), unlinked = std::move(unlinked),
                                     path = kept.folder / kKeptCalledNamesFileName]() {
      // Each record's digest of unlinked symbols, by the path its entry
      // leads with: entries and digests are both in path order.
      std::vector<std::uint64_t> digests(taken.size(), 0);
      for (std::size_t i = 0, u = 0; i < taken.size(); ++i) {
        core::ByteReader in(made[i].empty() ? taken[i] : std::string_view(made[i]));
        const std::string_view at = in.take_view<std::uint32_t>();
        while (u < unlinked.size() && unlinked[u].first < at) ++u;
        if (u < unlinked.size() && unlinked[u].first == at) digests[i] = unlinked[u].second;
      }
      const std::optional<std::string> body =
          kept_called_body(names, added_names, added_hashes, files, taken, made, digests);
      const std::string text = body ? core::sealed_with_sum(kKeptCalledHeader, *body) : std::string();
      if (body && text == bytes) return;
      // A cache only: one not written is made again by the next run.
      if (!body || !core::write_file_atomic(path, text, {.mode = 0644, .sync = false})) {
        std::error_code ec;
        std::filesystem::remove(path, ec);
      }
    });
  };
}

bool CalledNames::unlinked_still(std::string_view path, std::uint64_t digest) const {
  const auto at = std::lower_bound(unlinked_before_.begin(), unlinked_before_.end(), path,
                                   [](const auto& e, std::string_view p) { return e.first < p; });
  return digest != 0 && at != unlinked_before_.end() && at->first == path && at->second == digest;
}

void CalledNames::keep(KeptCalledNames& kept, std::vector<std::pair<std::string_view, std::uint64_t>> unlinked) {
  if (!keep_) return;
  keep_(kept, std::move(unlinked));
  keep_ = nullptr;
}

bool follows_class_bases(LanguageFamily family) { return family == Family::Python || family == Family::Script; }

bool import_scoped_family(LanguageFamily family) {
  return family == Family::CLike || family == Family::Python || family == Family::Script;
}

bool CalledNames::contains(std::string_view name) const { return contains(name, name_hash(name)); }

bool CalledNames::contains(std::string_view name, std::uint64_t hash) const {
  if (!may_hold(hash)) return false;
  const Shard& shard = shards_[called_shard(hash)];
  if (!shard.kept.empty()) {
    const std::size_t n = OpenTable::find_in(shard.kept, hash, [&](std::size_t k) { return kept_name(k) == name; });
    if (n != OpenTable::kNone) return kept_called_.empty() || kept_called_[n];
  }
  return shard.table.find(hash, [&](std::size_t k) { return shard.names[k] == name; }) != OpenTable::kNone;
}

std::size_t CalledNames::shard_of_hash(std::uint64_t hash) { return called_shard(hash); }

// Sixteen bits a name; the two bits of a name are taken from the two
// halves of its hash (the low half places it in its shard's table, the
// high one picks the shard), which the mix leaves independent.
void CalledNames::size_filter(std::size_t names) {
  std::size_t bits = 64;
  while (bits < names * 16) bits *= 2;
  filter_.assign(bits / 64, 0);
  filter_mask_ = bits - 1;
}

void CalledNames::filter_add(std::uint64_t hash) {
  for (const std::uint64_t bit : {hash & filter_mask_, (hash >> 32) & filter_mask_})
    std::atomic_ref<std::uint64_t>(filter_[bit / 64]).fetch_or(std::uint64_t{1} << (bit % 64), std::memory_order_relaxed);
}

void CalledNames::filter_add_alone(std::uint64_t hash) {
  for (const std::uint64_t bit : {hash & filter_mask_, (hash >> 32) & filter_mask_})
    filter_[bit / 64] |= std::uint64_t{1} << (bit % 64);
}

bool CalledNames::may_hold(std::uint64_t hash) const {
  const std::uint64_t a = hash & filter_mask_, b = (hash >> 32) & filter_mask_;
  return (filter_[a / 64] >> (a % 64) & 1) && (filter_[b / 64] >> (b % 64) & 1);
}

std::size_t CalledNames::size() const {
  std::size_t count = kept_count_;
  for (const auto& shard : shards_) count += shard.names.size();
  return count;
}

LanguageFamily language_family(std::string_view path) {
  const auto slash = path.rfind('/');
  const std::string_view name = path.substr(slash == std::string_view::npos ? 0 : slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return LanguageFamily::None;
  const std::string_view ext = name.substr(dot + 1);
  for (std::string_view e : {"c", "h", "cc", "hh", "cpp", "cxx", "hpp", "hxx"})
    if (ext == e) return LanguageFamily::CLike;
  for (std::string_view e : {"ts", "tsx", "js", "jsx", "mjs", "cjs", "mts", "cts"})
    if (ext == e) return LanguageFamily::Script;
  if (ext == "rs") return LanguageFamily::Rust;
  if (ext == "go") return LanguageFamily::Go;
  if (ext == "py") return LanguageFamily::Python;
  if (ext == "swift") return LanguageFamily::Swift;
  return LanguageFamily::None;
}

void link_symbol_calls(std::vector<SymbolEntry>& symbols, const FactsTable& facts, const MapDocument& document,
                       const DependencyGraph* graph) {
  std::vector<SymbolEntry*> all;
  all.reserve(symbols.size());
  for (auto& symbol : symbols) all.push_back(&symbol);
  link_symbol_calls(all, facts, document, graph);
}

namespace {

// The links a generate kept for the next ("links.cache"): of each file of a
// family whose calls are resolved from its own file, the symbols named
// like each call and the includes of both ends (C and C++, Rust, Go,
// Swift), a key of the file (its text, includes and which of its symbols a
// call can link), a key of the symbols each of its calls names, and its
// pairs as (call, the caller's place among the file's symbols, the callee's
// among the call's named symbols, and the callee's position in the whole
// list). A file whose two keys are still the ones kept takes its pairs; any
// other is resolved again. When every called name's symbols are as and
// where they were in the list (a key of the whole run), a file whose own
// key is still the one kept takes its pairs by the callees' positions,
// without its calls being read. Python,
// TypeScript and JavaScript calls read other files' texts (classes,
// imports, written types) and are always resolved.
//
// Layout: the header line, the check sum of everything after it, then
// (little-endian) the build that resolved the pairs as a 32-bit length and
// its bytes, the key of the called names' symbols, the file count, and per
// file its path (32-bit length), its two keys, its pair count and the
// pairs, four 32-bit numbers each.
constexpr std::string_view kKeptLinksHeader = "lorvex kept links 3\n";
constexpr std::size_t kKeptPairBytes = 4 * sizeof(std::uint32_t);

bool kept_links_family(Family family) {
  return family == Family::CLike || family == Family::Rust || family == Family::Go || family == Family::Swift;
}

struct KeptLinkFile {
  std::string bytes;
  std::uint64_t entries_key = 0;
  struct Entry {
    std::uint64_t file_key = 0, names_key = 0;
    std::string_view pairs;  // kKeptPairBytes a pair
  };
  std::unordered_map<std::string_view, Entry> files;
};

// links.cache as it is; none when it is missing, torn, damaged or of
// another build.
std::optional<KeptLinkFile> read_kept_links(const std::filesystem::path& folder) {
  auto read = read_regular_file(folder / kKeptLinksFileName);
  if (!read.text) return std::nullopt;
  KeptLinkFile out;
  out.bytes = std::move(*read.text);
  const auto body = core::sealed_body(out.bytes, kKeptLinksHeader);
  if (!body) return std::nullopt;
  core::ByteReader in(*body);
  if (in.take_view<std::uint32_t>() != kept_build()) return std::nullopt;
  out.entries_key = in.take<std::uint64_t>();
  const auto count = in.take<std::uint32_t>();
  if (!in.holds(count, sizeof(std::uint32_t) * 2 + sizeof(std::uint64_t) * 2)) return std::nullopt;
  out.files.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::string_view path = in.take_view<std::uint32_t>();
    KeptLinkFile::Entry entry;
    entry.file_key = in.take<std::uint64_t>();
    entry.names_key = in.take<std::uint64_t>();
    const auto pairs = in.take<std::uint32_t>();
    if (!in.holds(pairs, kKeptPairBytes)) return std::nullopt;
    entry.pairs = in.take_span(std::size_t{pairs} * kKeptPairBytes);
    if (in.failed() || !out.files.emplace(path, entry).second) return std::nullopt;
  }
  if (!in.sound()) return std::nullopt;
  return out;
}

// Whether a symbol knows its place among its file's symbols: only the
// pairs of such symbols are kept, by those places.
template <class Symbol>
constexpr bool kPlaced = requires(const Symbol& s) { s.place; };

template <class Symbol>
std::uint32_t place_of(const Symbol& s) {
  if constexpr (kPlaced<Symbol>) return s.place;
  else return 0;
}

template <class Symbol>
std::vector<Pair> link_pairs(const std::vector<Symbol*>& symbols, const FactsTable& facts, const MapDocument& document,
                             const std::function<const DependencyGraph*()>& graph, const CalledNames* given,
                             KeptLinks* kept = nullptr, const std::function<void()>& found = {}) {
  if constexpr (!kPlaced<Symbol>) kept = nullptr;
  // The links the last run kept are read while the tables are built.
  std::future<std::optional<KeptLinkFile>> kept_file;
  if (kept) kept_file = core::run_beside([folder = kept->folder] { return read_kept_links(folder); });
  // The symbols of the called names, given those names, read the symbols
  // alone, and the includes the graph alone: both are made on threads of
  // their own while the calling files are found and their symbols
  // described, each a pass over the whole tree.
  std::future<CalledSymbols> called_made;
  if (given) called_made = core::run_beside([&symbols, given] { return CalledSymbols(symbols, *given); });
  std::future<IncludeTable> includes_made = core::run_beside([&graph] {
    const DependencyGraph* const built = graph();
    return built ? IncludeTable(*built) : IncludeTable();
  });
  SymbolsByFile by_file;
  const std::vector<CallingFile> files = calling_files(symbols, facts, document, by_file);
  const std::vector<LinkSymbol> info = describe_symbols(symbols, files);
  CalledSymbols called = given ? called_made.get() : called_symbols(symbols, files, given);
  const IncludeTable includes = includes_made.get();
  std::optional<KeptLinkFile> before;
  // Each symbol a call can name is keyed by what the resolution reads of
  // it: its file and that file's includes, kind, visibility, lines, owner.
  // Each calling file's includes are keyed once, for its symbols' keys and
  // its own. The keys read nothing of the classes, returns and scope found
  // below, which read nothing of the called names: they are made beside
  // them.
  std::vector<std::uint64_t> include_of(kept ? files.size() : 0);
  std::future<void> keyed;
  if (kept) keyed = core::run_beside([&] {
    before = kept_file.get();
    std::vector<std::uint64_t> file_of(symbols.size(), 0);
    for_each_index(files.size(), [&](std::size_t f) {
      include_of[f] = includes.include_key(*files[f].path);
      const std::uint64_t key = kept_key_mix(core::fnv1a64(*files[f].path), include_of[f]);
      for (const std::uint32_t p : *files[f].symbols) file_of[p] = key;
    });
    called.key_entries([&](std::uint32_t p) {
      const Symbol& s = *symbols[p];
      std::uint64_t key = file_of[p] ? file_of[p] : kept_key_mix(core::fnv1a64(s.file), includes.include_key(s.file));
      key = kept_key_mix(key, static_cast<std::uint64_t>(s.kind) | static_cast<std::uint64_t>(s.visibility) << 8 |
                                  std::uint64_t{info[p].function} << 16 | std::uint64_t{info[p].file_local} << 17);
      key = kept_key_mix(key, static_cast<std::uint64_t>(s.start_line) << 32 ^ static_cast<std::uint64_t>(s.end_line));
      return kept_key_mix(key, info[p].owner.empty() ? 0 : name_hash(info[p].owner));
    });
  });
  const ClassHierarchy<Symbol> classes(symbols, info, files, includes);
  const DocReturns<Symbol> returns(symbols, info, files, classes, includes);
  const ScriptScope scope = script_scope(symbols, info, files, classes);
  // Python's module-level functions and classes by name, called or not: an
  // import may bind one under another name (`from m import f as g`).
  NameTable python_members;
  for (std::size_t i = 0; i < symbols.size(); ++i)
    if (info[i].family == Family::Python &&
        (symbols[i]->kind == SymbolKind::Type || (info[i].function && info[i].owner.empty())))
      python_members[symbols[i]->name].push_back(static_cast<std::uint32_t>(i));
  if (keyed.valid()) keyed.get();
  // Each file's calls are resolved on the pool (the tables are only read)
  // and the pairs applied in card order; with kept links, a file they still
  // vouch for takes its kept pairs, and each file of their families is kept
  // for the next run.
  std::vector<std::vector<Pair>> per_file(files.size());
  std::vector<std::string> kept_entries(kept ? files.size() : 0);
  std::atomic<std::size_t> resolved_again{0}, taken{0};
  // When the key of every called name's symbols is the kept one, each of
  // those names has the symbols it had, at the positions they had: a file
  // whose own key is the kept one would find its kept names key again from
  // its calls, and the kept callees' positions are still theirs. It takes
  // its pairs by those positions, and its calls are not read.
  const std::uint64_t entries_key = kept ? called.entries_key() : 0;
  const bool same_entries = before && before->entries_key == entries_key;
  for_each_index(files.size(), [&](std::size_t f) {
    const CallingFile& file = files[f];
    if (!kept || !kept_links_family(language_family(*file.path))) {
      per_file[f] =
          resolve_file_calls(symbols, info, called, python_members, includes, classes, returns, scope, file);
      return;
    }
    if (file.symbols->empty() || !has_calls(*file.record)) return;
    // The file's key: its path, text and includes, and which of its
    // symbols a call can link (their places among all of them). The text
    // gives every symbol of the file and every call (for the one build
    // links.cache is of), so neither is read for the key.
    std::uint64_t file_key = kept_key_mix(core::fnv1a64(*file.path), record_text_key(*file.record));
    file_key = kept_key_mix(file_key, includes.known() ? include_of[f] : 0);
    file_key = kept_key_mix(file_key, file.symbols->size());
    for (const std::uint32_t p : *file.symbols) file_key = kept_key_mix(file_key, place_of(*symbols[p]));
    auto entry_text = [&](std::uint64_t names_key, std::string_view pairs) {
      std::string out;
      out.reserve(file.path->size() + 28 + pairs.size());
      core::put_text<std::uint32_t>(out, *file.path);
      core::put_bytes(out, file_key);
      core::put_bytes(out, names_key);
      core::put_bytes(out, static_cast<std::uint32_t>(pairs.size() / kKeptPairBytes));
      out += pairs;
      return out;
    };
    const KeptLinkFile::Entry* was = nullptr;
    if (before)
      if (const auto it = before->files.find(*file.path); it != before->files.end() && it->second.file_key == file_key)
        was = &it->second;
    if (was && same_entries) {
      core::ByteReader in(was->pairs);
      std::vector<Pair> pairs;
      pairs.reserve(was->pairs.size() / kKeptPairBytes);
      bool sound = true;
      while (sound && in.left() > 0) {
        (void)in.take<std::uint32_t>();  // the call: not read
        const auto caller = in.take<std::uint32_t>();
        (void)in.take<std::uint32_t>();  // the place among the call's named symbols
        const auto callee = in.take<std::uint32_t>();
        sound = caller < file.symbols->size() && callee < symbols.size();
        if (sound) pairs.emplace_back((*file.symbols)[caller], callee);
      }
      if (sound) {
        per_file[f] = std::move(pairs);
        kept_entries[f] = entry_text(was->names_key, was->pairs);
        taken.fetch_add(1, std::memory_order_relaxed);
        return;
      }
    }
    const std::vector<CallRef> sites = calls_of(*file.record);
    // The symbols each call names: the calls of a file name the same
    // functions again and again, and a kept record holds each of its names
    // once, so each name held is looked up once.
    std::vector<const CalledSymbols::Entry*> named(sites.size());
    OpenTable held(sites.size());
    std::uint64_t names_key = sites.size();
    for (std::size_t k = 0; k < sites.size(); ++k) {
      const std::string_view callee = sites[k].callee;
      const std::size_t at = held.find_or_add(mix_hash(reinterpret_cast<std::uintptr_t>(callee.data()) ^ callee.size()),
                                              k, [&](std::size_t j) {
                                                return sites[j].callee.data() == callee.data() &&
                                                       sites[j].callee.size() == callee.size();
                                              });
      named[k] = at == OpenTable::kNone ? called.find(callee) : named[at];
      names_key = kept_key_mix(names_key, named[k] ? named[k]->key : 0x5bd1e995);
    }
    // Kept as the call, the two ends' places and the callee's position; a
    // pair not made of the call's named symbols (none is) keeps the file
    // out.
    auto kept_pairs = [&](const std::vector<Pair>& pairs, const std::vector<std::uint32_t>& pair_sites)
        -> std::optional<std::string> {
      std::string out;
      out.reserve(pairs.size() * kKeptPairBytes);
      for (std::size_t q = 0; q < pairs.size(); ++q) {
        const auto [caller, callee] = pairs[q];
        const std::uint32_t site = pair_sites[q];
        const auto at = std::lower_bound(file.symbols->begin(), file.symbols->end(), caller);
        if (!named[site] || at == file.symbols->end() || *at != caller) return std::nullopt;
        const auto& candidates = named[site]->second;
        const auto to = std::lower_bound(candidates.begin(), candidates.end(), callee);
        if (to == candidates.end() || *to != callee) return std::nullopt;
        core::put_bytes(out, site);
        core::put_bytes(out, static_cast<std::uint32_t>(at - file.symbols->begin()));
        core::put_bytes(out, static_cast<std::uint32_t>(to - candidates.begin()));
        core::put_bytes(out, static_cast<std::uint32_t>(callee));
      }
      return out;
    };
    if (was && was->names_key == names_key) {
      core::ByteReader in(was->pairs);
      std::vector<Pair> pairs;
      std::vector<std::uint32_t> pair_sites;
      pairs.reserve(was->pairs.size() / kKeptPairBytes);
      bool sound = true;
      while (sound && in.left() > 0) {
        const auto site = in.take<std::uint32_t>(), caller = in.take<std::uint32_t>(), callee = in.take<std::uint32_t>();
        (void)in.take<std::uint32_t>();  // of the list as it was
        sound = site < sites.size() && named[site] && caller < file.symbols->size() &&
                callee < named[site]->second.size();
        if (sound) {
          pairs.emplace_back((*file.symbols)[caller], named[site]->second[callee]);
          pair_sites.push_back(site);
        }
      }
      if (sound)
        if (auto text = kept_pairs(pairs, pair_sites)) {
          per_file[f] = std::move(pairs);
          kept_entries[f] = entry_text(names_key, *text);
          taken.fetch_add(1, std::memory_order_relaxed);
          return;
        }
    }
    std::vector<std::uint32_t> pair_sites;
    per_file[f] = resolve_file_calls(symbols, info, called, python_members, includes, classes, returns, scope, file,
                                     &pair_sites);
    resolved_again.fetch_add(1, std::memory_order_relaxed);
    if (auto text = kept_pairs(per_file[f], pair_sites)) kept_entries[f] = entry_text(names_key, *text);
  });
  if (kept) {
    kept->served = before.has_value();
    kept->resolved = resolved_again.load();
    kept->taken = taken.load();
  }
  if (found) found();
  if (kept) {
    // This run's links are kept beside the rest of the run; a file that
    // would keep the bytes in place is not written again.
    std::string was = before ? std::move(before->bytes) : std::string();
    before.reset();
    kept->writing = core::run_beside([entries = std::move(kept_entries), was = std::move(was), entries_key,
                                      path = kept->folder / kKeptLinksFileName]() mutable {
      std::size_t size = 0, count = 0;
      for (const auto& e : entries) {
        size += e.size();
        count += !e.empty();
      }
      std::string text(kKeptLinksHeader);
      text.reserve(text.size() + 8 + 4 + kept_build().size() + 8 + 4 + size);
      core::put_bytes(text, std::uint64_t{0});  // the sum, once the body is there
      const std::size_t body = text.size();
      core::put_text<std::uint32_t>(text, kept_build());
      core::put_bytes(text, entries_key);
      core::put_bytes(text, static_cast<std::uint32_t>(count));
      for (auto& e : entries) {
        text += e;
        e = {};
      }
      const std::uint64_t sum = core::fnv1a64_words(std::string_view(text).substr(body));
      std::memcpy(text.data() + kKeptLinksHeader.size(), &sum, sizeof sum);
      if (text == was) return;
      // A cache only: one not written is made again by the next run.
      if (!core::write_file_atomic(path, text, {.mode = 0644, .sync = false})) {
        std::error_code ec;
        std::filesystem::remove(path, ec);
      }
    });
  }
  // The pairs between symbols that have ids, in card order: each file's
  // are counted, then copied to their place, on the pool.
  std::vector<std::size_t> at(per_file.size() + 1, 0);
  core::parallel_for_ranges(per_file.size(), 256, [&](std::size_t begin, std::size_t end) {
    for (std::size_t f = begin; f < end; ++f) {
      auto& list = per_file[f];
      list.erase(std::remove_if(list.begin(), list.end(),
                                [&](const Pair& p) {
                                  return symbols[p.first]->stable_id.empty() || symbols[p.second]->stable_id.empty();
                                }),
                 list.end());
      at[f + 1] = list.size();
    }
  });
  for (std::size_t f = 0; f < per_file.size(); ++f) at[f + 1] += at[f];
  std::vector<Pair> pairs(at.back());
  core::parallel_for_ranges(per_file.size(), 256, [&](std::size_t begin, std::size_t end) {
    for (std::size_t f = begin; f < end; ++f) {
      std::copy(per_file[f].begin(), per_file[f].end(), pairs.begin() + static_cast<std::ptrdiff_t>(at[f]));
      per_file[f] = {};
    }
  });
  return pairs;
}

}  // namespace

std::vector<std::pair<std::size_t, std::size_t>> call_link_pairs(const std::vector<SymbolEntry*>& symbols,
                                                                  const FactsTable& facts, const MapDocument& document,
                                                                  const DependencyGraph* graph,
                                                                  const CalledNames* given) {
  return link_pairs(symbols, facts, document, [graph] { return graph; }, given);
}

std::vector<std::pair<std::size_t, std::size_t>> call_link_pairs(const std::vector<LinkableSymbol*>& symbols,
                                                                  const FactsTable& facts, const MapDocument& document,
                                                                  const DependencyGraph* graph,
                                                                  const CalledNames* given) {
  return link_pairs(symbols, facts, document, [graph] { return graph; }, given);
}

std::vector<std::pair<std::size_t, std::size_t>> call_link_pairs(
    const std::vector<LinkableSymbol*>& symbols, const FactsTable& facts, const MapDocument& document,
    const std::function<const DependencyGraph*()>& graph, const CalledNames* given, KeptLinks* kept,
    const std::function<void()>& found) {
  return link_pairs(symbols, facts, document, graph, given, kept, found);
}

void link_symbol_calls(const std::vector<SymbolEntry*>& symbols, const FactsTable& facts, const MapDocument& document,
                       const DependencyGraph* graph, const CalledNames* given) {
  append_call_links(symbols, call_link_pairs(symbols, facts, document, graph, given));
}

}  // namespace lorvex::pipeline
