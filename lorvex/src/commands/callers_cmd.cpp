// `lorvex callers`: every line that names a symbol, classified and tagged
// with its subsystem; at depth 2 and more, the callers of the functions that
// hold those lines, followed through the index's call links.
#include <algorithm>
#include <charconv>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "commands/query_cmds.hpp"
#include "core/worker_pool.hpp"
#include "core/utf8.hpp"
#include "lorvex_index/classify.hpp"
#include "query/common.hpp"
#include "query/indexed.hpp"
#include "query/live_file.hpp"
#include "query/lsp.hpp"

namespace lorvex {
namespace {

using namespace query;

// Levels followed for "all".
constexpr std::size_t kMaxDepth = 20;
// Symbols listed over all levels beyond the first.
constexpr std::size_t kMaxTransitive = 500;

// One line of a file that contains the symbol's text. `category` is "production", "test",
// "comment" or "string"; the walk to deeper levels starts only from the first two. `line` counts
// from 1.
struct CallerCandidate {
  std::string path;
  std::string subsystem;
  std::string line_text;
  std::string category;
  std::uint64_t line = 0;
};

// The depth as a level count: "all" is the cap, else a positive integer.
core::Result<std::size_t> parse_depth(const std::string& depth) {
  if (depth == "all") return kMaxDepth;
  std::string_view s = depth;
  // from_chars does not accept a leading plus, so it is removed here: "+3" means 3. A lone "+"
  // leaves nothing and is rejected.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  bool digits = !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  std::uint64_t v = 0;
  // A string of digits can still exceed 64 bits. from_chars then reports an error, and the input
  // gets the same message as one that is no number.
  if (digits) {
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    digits = ec == std::errc() && p == s.data() + s.size();
  }
  if (!digits) return core::fail("--depth must be a positive integer or 'all', got '" + depth + "'");
  if (v == 0) return core::fail("--depth must be a positive integer or 'all', got '0'");
  // Larger values are lowered without a message: "50" follows 20 levels.
  return static_cast<std::size_t>(std::min<std::uint64_t>(v, kMaxDepth));
}

// The filter matches whole path components at the end: "a.rs" accepts "src/a.rs" but not
// "src/ba.rs", because a slash is put in front before comparing.
bool seed_file_matches(std::string_view stored, const std::string& filter) {
  if (stored == filter) return true;
  std::string suffix = !filter.empty() && filter.front() == '/' ? filter : "/" + filter;
  return stored.ends_with(suffix);
}

bool is_comment_line(std::string_view line) {
  auto t = core::trim_unicode_whitespace(line);
  // Only the leading side matters; trim_unicode_whitespace also trims the end.
  std::size_t lead = static_cast<std::size_t>(t.data() - line.data());
  auto rest = line.substr(lead);
  return rest.starts_with("//") || rest.starts_with("/*") || rest.starts_with("#") || rest.starts_with("*");
}

// Scans from the start of `line` and tracks which quote is open; a quote of the other kind inside
// it changes nothing. In `x = "say foo"` the quote at 4 is still open at `foo`, position 9, so the
// answer is true. In `print('"', foo)` the double quote lies within single quotes, which close
// before `foo`, so it is false.
bool inside_literal(std::string_view line, std::size_t occurrence) {
  bool dq = false, sq = false;
  for (std::size_t i = 0; i < occurrence; ++i) {
    char c = line[i];
    if (c == '\\') {
      // Together with the loop's own step this passes over the escaped character, so that `\"`
      // does not close a string.
      ++i;
      continue;
    }
    if (c == '"' && !sq) dq = !dq;
    else if (c == '\'' && !dq) sq = !sq;
  }
  return dq || sq;
}

// The innermost symbol of `file` whose span holds `line`.
const SymbolEntry* enclosing_symbol(const std::vector<const SymbolEntry*>& in_file, std::uint64_t line) {
  const SymbolEntry* best = nullptr;
  for (const auto* s : in_file) {
    if (s->start_line > line || s->end_line < line) continue;
    if (!best || s->end_line - s->start_line < best->end_line - best->start_line) best = s;
  }
  return best;
}

// The symbols the walk over call links reads: those of one file in file
// order, and the one a stable id names (the last of its id, as
// index_symbols_by_id keeps); null when there is none.
struct SymbolSource {
  // Both functions hand out pointers that the walk keeps from one level to the next, so whatever
  // backs them must stay in place until the walk returns.
  std::function<const std::vector<const SymbolEntry*>*(std::string_view file)> in_file;
  std::function<const SymbolEntry*(std::string_view id)> with_id;
};

// Every symbol of the lists, parsed whole.
SymbolSource all_symbols(const std::vector<SymbolEntry>& symbols,
                         std::unordered_map<std::string_view, std::vector<const SymbolEntry*>>& by_file,
                         std::unordered_map<std::string_view, const SymbolEntry*>& by_id) {
  // The maps belong to the caller because the returned functions refer to them after this one has
  // ended. Their keys and pointers refer into `symbols`, so that list must not be changed or moved
  // while the source is in use. `by_file` is only added to and must start out empty.
  for (const auto& s : symbols) by_file[s.file].push_back(&s);
  by_id = index_symbols_by_id(symbols);
  return {[&by_file](std::string_view file) -> const std::vector<const SymbolEntry*>* {
            auto it = by_file.find(file);
            return it == by_file.end() ? nullptr : &it->second;
          },
          [&by_id](std::string_view id) -> const SymbolEntry* {
            auto it = by_id.find(id);
            return it == by_id.end() ? nullptr : it->second;
          }};
}

// The symbols the walk asks for, read through the table as it asks, each
// read once; `failed` is set when one cannot be read (the answer is then
// made again from the lists).
class TableSymbols {
 public:
  // The functions made by source() hold this object's address, so it must outlive them and stay
  // where it is. `failed` is the caller's variable and is only ever set to true here.
  TableSymbols(const IndexLookup& lookup, bool& failed) : lookup_(lookup), failed_(failed) {}
  SymbolSource source() {
    return {[this](std::string_view file) { return in_file(file); },
            [this](std::string_view id) { return with_id(id); }};
  }

 private:
  const std::vector<const SymbolEntry*>* in_file(std::string_view file) {
    // An empty list in the cache means the file was asked for before and gave nothing, so it is
    // not read again.
    if (auto it = by_file_.find(file); it != by_file_.end()) return it->second.empty() ? nullptr : &it->second;
    auto read = symbols_of_paths(lookup_, {file});
    if (!read) failed_ = true;
    // The entry is made even after a failed read, which caches the failure as an empty list. Map
    // nodes do not move when others are added, so the address returned for one file stays valid
    // while more are read.
    auto& list = by_file_[std::string(file)];
    if (read)
      for (auto& s : *read) list.push_back(&kept_.emplace_back(std::move(s)));
    return list.empty() ? nullptr : &list;
  }
  const SymbolEntry* with_id(std::string_view id) {
    if (auto it = by_id_.find(id); it != by_id_.end()) return it->second;
    const SymbolEntry* found = nullptr;
    auto read = lookup_symbols(lookup_, lookup_.symbols_with_id(id));
    // Null is cached as well, so an unknown id costs one look-up. The comparison with `id` drops
    // other entries the table may return, and later matches replace earlier ones, which gives the
    // last of its id.
    if (!read) failed_ = true;
    else
      for (auto& s : *read)
        if (s.stable_id == id) found = &kept_.emplace_back(std::move(s));
    by_id_.emplace(std::string(id), found);
    return found;
  }
  const IndexLookup& lookup_;
  bool& failed_;
  // A deque, since adding at its end leaves existing elements where they are. The lists, the cache
  // and the walk's views of stable ids all refer to these entries; a vector would move them as it
  // grows. One symbol may be kept twice, once by file and once by id, which is why the walk
  // compares stable ids and not addresses.
  std::deque<SymbolEntry> kept_;
  std::map<std::string, std::vector<const SymbolEntry*>, std::less<>> by_file_;
  std::map<std::string, const SymbolEntry*, std::less<>> by_id_;
};

// The lines of the levels beyond the first.
std::vector<std::string> transitive_lines(const std::vector<CallerCandidate>& candidates, const SymbolSource& source,
                                          const std::vector<const SymbolEntry*>& seeds,
                                          const std::vector<SubsystemIndex>& subsystems, std::size_t levels) {
  std::vector<std::string> lines;
  auto out = [&](std::string line) { lines.push_back(std::move(line)); };
  std::unordered_map<std::string_view, std::string_view> subsystem_of;
  // Filled from the last subsystem to the first, so that the first one listing a file is written
  // last and wins, as in run_callers.
  for (auto it = subsystems.rbegin(); it != subsystems.rend(); ++it)
    for (const auto& f : it->files) subsystem_of[f] = it->name;
  auto subsystem = [&](std::string_view file) {
    auto it = subsystem_of.find(file);
    return it == subsystem_of.end() ? std::string("no-subsystem") : std::string(it->second);
  };

  // Seeds count as seen from the start, so a recursive symbol is not listed as its own caller. The
  // set holds views into the entries, which must therefore outlive the walk.
  std::unordered_set<std::string_view> seen;
  for (const auto* s : seeds) seen.insert(s->stable_id);
  // Level 1 in symbols: the functions holding the production and test lines.
  std::vector<const SymbolEntry*> level;
  for (const auto& c : candidates) {
    if (c.category != "production" && c.category != "test") continue;
    const auto* in_file = source.in_file(c.path);
    if (!in_file) continue;
    const SymbolEntry* s = enclosing_symbol(*in_file, c.line);
    // A function holding several candidate lines enters the level once.
    if (s && seen.insert(s->stable_id).second) level.push_back(s);
  }
  std::size_t listed = 0;
  // Starts at 2 because run_callers has already printed the first level as lines. Each round turns
  // the callers of `level` into rows, prints them and makes them the next `level`.
  for (std::size_t depth = 2; depth <= levels; ++depth) {
    struct Row {
      const SymbolEntry* caller;
      std::set<std::string> callees;
    };
    std::vector<Row> rows;
    std::unordered_map<std::string_view, std::size_t> row_of;
    for (const auto* callee : level)
      for (const auto& id : callee->callers) {
        const SymbolEntry* caller = source.with_id(id);
        if (!caller) continue;
        // Must come before the `seen` test: a caller that has a row on this level is already in
        // `seen`, and its second callee would be lost there. If `c` calls both `a` and `b` of the
        // level, `a` creates the row and `b` joins it, giving "calls a, b".
        if (auto r = row_of.find(caller->stable_id); r != row_of.end()) {
          rows[r->second].callees.insert(callee->name);
          continue;
        }
        // A caller listed at a shallower depth is not repeated. This also ends the walk on
        // functions that call each other in a circle.
        if (!seen.insert(caller->stable_id).second) continue;
        // Stores the position the next row will take. A position stays right when the vector
        // grows, where a pointer to a row would not.
        row_of[caller->stable_id] = rows.size();
        rows.push_back({caller, {callee->name}});
      }
    // Sorting makes the positions in `row_of` meaningless, so this has to wait until all rows are
    // complete.
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
      return std::tie(a.caller->file, a.caller->start_line, a.caller->name) <
             std::tie(b.caller->file, b.caller->start_line, b.caller->name);
    });
    out("");
    // With no new callers there is nothing to follow, so one "none" line ends the output even if
    // more levels were asked for.
    if (rows.empty()) {
      out("Callers at depth " + std::to_string(depth) + ": none");
      return lines;
    }
    out("Callers at depth " + std::to_string(depth) + " (by call links of the index):");
    level.clear();
    for (const auto& r : rows) {
      // The count runs across all levels. The note appears only when a further row exists: exactly
      // 500 callers print without it.
      if (listed == kMaxTransitive) {
        out("... truncated at " + std::to_string(kMaxTransitive) + " callers");
        return lines;
      }
      ++listed;
      out(r.caller->file + ":" + std::to_string(r.caller->start_line) + " " + r.caller->name + " [" +
          subsystem(r.caller->file) + "] calls " + join({r.callees.begin(), r.callees.end()}, ", "));
      level.push_back(r.caller);
    }
  }
  return lines;
}

}  // namespace

// Finds the symbol's definitions, searches the indexed files for lines naming it, prints those,
// then walks the call links if more levels are wanted. The look-up table is an optional shortcut:
// each stage that cannot use it reads the JSON lists instead.
core::Status run_callers(Output& out, const Root& root, const std::string& symbol, const std::string& depth,
                         const std::optional<std::string>& file, bool lsp) {
  CORE_TRY_ASSIGN(dir, require_index(root, kNoIndexHyphen));
  CORE_TRY_ASSIGN(levels, parse_depth(depth));
  // The seeds, the entries of the files with candidates and, deeper, the
  // symbols of those files and the callers their call links name: these
  // come through the look-up table when it is there.
  std::optional<IndexLookup> lookup = open_lookup(dir);
  std::vector<SymbolEntry> symbols;
  std::vector<std::string_view> paths;
  if (lookup) {
    auto named = lookup_symbols_named(*lookup, symbol);
    if (named) paths = file_paths(*lookup);
    // Damage is checked after the reads, since they are what may reveal it. On failure the paths
    // are dropped along with the table they came from.
    if (named && !lookup->damaged()) {
      symbols = std::move(*named);
    } else {
      lookup.reset();
      paths.clear();
    }
  }
  // Remembers that `symbols` holds only entries looked up by name. If the table is given up later,
  // this tells the walk that the full list still has to be loaded.
  const bool from_table = lookup.has_value();
  if (!lookup) {
    CORE_TRY_ASSIGN(read, load_list<SymbolEntry>(dir, "symbols.json"));
    symbols = std::move(read);
  }
  std::vector<FileEntry> files;
  if (!lookup) {
    CORE_TRY_ASSIGN(read, load_list<FileEntry>(dir, "files.json"));
    files = std::move(read);
    // The paths are views into `files`, and position i must mean the same file in both, because
    // the search below uses one index for the two.
    for (const auto& f : files) paths.push_back(f.path);
  }
  CORE_TRY_ASSIGN(subsystems, load_list<SubsystemIndex>(dir, "subsystems.json"));

  std::vector<const SymbolEntry*> seeds;
  // The seeds point into `symbols`; replacing that list means collecting them again, as happens
  // before the second walk.
  for (const auto& s : symbols)
    if (s.name == symbol && (!file || seed_file_matches(s.file, *file))) seeds.push_back(&s);
  if (seeds.empty()) return core::fail("symbol '" + symbol + "' not found in index");
  // The spans are copied, so they do not depend on `symbols`. They are used below to leave out
  // lines within the symbol's own definitions.
  std::set<std::tuple<std::string, std::uint32_t, std::uint32_t>> spans;
  for (const auto* s : seeds) spans.emplace(s->file, s->start_line, s->end_line);
  // The first subsystem (in stored order) listing a path.
  std::unordered_map<std::string_view, std::string_view> subsystem_of;
  for (const auto& s : subsystems)
    for (const auto& f : s.files) subsystem_of.try_emplace(f, s.name);

  // Each file's candidates on the pool's threads, kept in the files' order;
  // none when an entry could not be read through the table.
  auto gather = [&](const IndexLookup* table) -> std::optional<std::vector<CallerCandidate>> {
    // Each task writes only to slot i of these vectors, so no lock is needed. The flags are char
    // because vector<bool> packs neighbours into shared bytes, and parallel writes to those would
    // collide.
    std::vector<std::vector<CallerCandidate>> found(paths.size());
    std::vector<char> failed(paths.size(), 0);
    core::parallel_for(paths.size(), [&](std::size_t i) {
      const std::string_view path = paths[i];
      auto cls = classify_file_kind(path);
      if (cls != PathClass::Test && cls != PathClass::BenchOrExample && cls != PathClass::Source) return;
      // A file that cannot be read, or is not UTF-8, contributes no candidates and raises no
      // error.
      auto text = read_live_file(root, std::string(path), kInsideRootOnly);
      if (!text || !core::is_valid_utf8(*text)) return;
      // A plain search of the whole text comes before the entry look-up and the string scan, so
      // files without the symbol cost only this.
      if (text->find(symbol) == std::string::npos) return;
      std::optional<FileEntry> looked_up;
      if (table) {
        looked_up = file_entry_at(*table, static_cast<std::uint32_t>(i));
        if (!looked_up) {
          failed[i] = 1;
          return;
        }
      }
      const FileEntry& entry = table ? *looked_up : files[i];
      const auto sub = subsystem_of.find(path);
      const std::string subsystem = sub == subsystem_of.end() ? "no-subsystem" : std::string(sub->second);
      const auto in_long_string = lines_inside_long_strings(path, *text);
      std::uint64_t number = 0;
      for (auto line : split_lines(*text)) {
        ++number;
        // The match is by text, so `foo` is also found in `foobar`. A line gives at most one
        // candidate, judged by its first occurrence.
        auto at = line.find(symbol);
        if (at == std::string_view::npos) continue;
        const auto long_string = in_long_string.find(number);
        const bool docstring = long_string != in_long_string.end() && at < long_string->second;
        // Past the close of a string the line began in, quotes count from there.
        const std::size_t code_from =
            long_string == in_long_string.end() ? 0 : std::min(at, long_string->second + 3);
        bool own = false;
        for (const auto& [f, a, b] : spans)
          if (f == path && a <= number && number <= b) own = true;
        if (own) continue;
        // The order decides overlaps: in a test or benchmark file each candidate is "test", even a
        // comment, and a line inside a long string is "string" even if it starts with `#`.
        std::string category = entry.file_kind == FileKind::Test || entry.file_kind == FileKind::Benchmark ? "test"
                               : docstring                                                                 ? "string"
                               : is_comment_line(line)                                                     ? "comment"
                               : inside_literal(line.substr(code_from), at - code_from)                    ? "string"
                                                                                                           : "production";
        found[i].push_back({entry.path, subsystem, std::string(line), std::move(category), number});
      }
    });
    // One unreadable entry discards the whole result, so the repeat from the lists neither misses
    // nor doubles a file's lines.
    if (std::find(failed.begin(), failed.end(), 1) != failed.end()) return std::nullopt;
    std::vector<CallerCandidate> all;
    for (auto& f : found) std::move(f.begin(), f.end(), std::back_inserter(all));
    return all;
  };
  auto gathered = gather(lookup ? &*lookup : nullptr);
  // Only the files are read from the lists here. The table stays open, and the walk below still
  // tries it.
  if (!gathered) {
    CORE_TRY_ASSIGN(read, load_list<FileEntry>(dir, "files.json"));
    files = std::move(read);
    paths.clear();
    for (const auto& f : files) paths.push_back(f.path);
    gathered = gather(nullptr);
  }
  std::vector<CallerCandidate> candidates = std::move(*gathered);
  std::set<LineKey> resolved_set;
  if (lsp) {
    std::set<LineKey> keys;
    for (const auto& cand : candidates) keys.emplace(cand.path, cand.line);
    resolved_set = resolve_callers_with_lsp(root, symbol, seeds, keys);
  }
  const std::size_t resolved = resolved_set.size();
  std::size_t p = 0, t = 0, c = 0, s = 0;
  for (const auto& cand : candidates) {
    if (cand.category == "production") ++p;
    else if (cand.category == "test") ++t;
    else if (cand.category == "comment") ++c;
    else ++s;
  }
  std::stable_sort(candidates.begin(), candidates.end(), [](const CallerCandidate& a, const CallerCandidate& b) {
    return std::tie(a.path, a.line, a.category) < std::tie(b.path, b.line, b.category);
  });
  const std::size_t n = candidates.size();
  out("Caller candidates for '" + symbol + "' (name matches, depth=" + depth + "):");
  if (resolved > 0)
    out("Resolution: " + std::to_string(n) + " candidates, " + std::to_string(resolved) + " resolved by rust-analyzer, " +
        std::to_string(n > resolved ? n - resolved : 0) + " unresolved/opaque");
  else
    out("Resolution: " + std::to_string(n) + " candidates, " + std::to_string(n) + " call sites unresolved/opaque");
  out("Candidate summary: production=" + std::to_string(p) + ", tests=" + std::to_string(t) +
      ", comments=" + std::to_string(c) + ", strings=" + std::to_string(s));
  if (candidates.empty()) out("No caller candidates found.");
  for (const auto& cand : candidates)
    out(cand.path + ":" + std::to_string(cand.line) + " [" + cand.category + "] [" + cand.subsystem + "]" +
        (resolved_set.contains({cand.path, cand.line}) ? " [resolved:rust-analyzer]" : "") + " " +
        std::string(core::trim_unicode_whitespace(cand.line_text)));
  if (levels == 1) return {};
  std::vector<std::string> lines;
  // The lines are collected and not printed at once, so a walk that fails halfway leaves nothing
  // in the output and can be done again. They own their text and outlive the table's entries.
  if (lookup) {
    bool failed = false;
    TableSymbols table(*lookup, failed);
    lines = transitive_lines(candidates, table.source(), seeds, subsystems, levels);
    if (failed || lookup->damaged()) lookup.reset();
  }
  std::unordered_map<std::string_view, std::vector<const SymbolEntry*>> by_file;
  std::unordered_map<std::string_view, const SymbolEntry*> by_id;
  if (!lookup) {
    // If the lists were used from the start, `symbols` is already complete and the seeds are still
    // valid, so nothing is reloaded.
    if (from_table) {
      // The table could not serve the walk: the whole list, and the seeds
      // taken from it again.
      CORE_TRY_ASSIGN(read, load_list<SymbolEntry>(dir, "symbols.json"));
      symbols = std::move(read);
      seeds.clear();
      for (const auto& s : symbols)
        if (s.name == symbol && (!file || seed_file_matches(s.file, *file))) seeds.push_back(&s);
    }
    lines = transitive_lines(candidates, all_symbols(symbols, by_file, by_id), seeds, subsystems, levels);
  }
  for (const auto& line : lines) out(line);
  return {};
}

}  // namespace lorvex
