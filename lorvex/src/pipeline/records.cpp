// The index records of one generate run: files, symbols with call links,
// edges, quality, style, documentation concepts, embeddings and project.json.
#include <openssl/evp.h>

#include <cstring>

#include <algorithm>
#include <charconv>
#include <limits>
#include <map>
#include <unordered_map>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "core/fnv.hpp"
#include "core/fs.hpp"
#include "lorvex_index/classify.hpp"
#include "lorvex_index/freshness.hpp"
#include "lorvex_index/regular_file.hpp"
#include "core/worker_pool.hpp"
#include "pipeline/pipeline.hpp"
#include "pipeline/style_excerpts.hpp"
#include "platform/git_command.hpp"
#include "core/utf8.hpp"
#include "varn_ast/capability.hpp"
#include "varn_ast/doc_facts.hpp"
#include "varn_ast/names.hpp"
#include "varn_ast/symbols.hpp"
#include "varn_ast/text.hpp"

namespace lorvex::pipeline {
namespace {

// Cuts the path at its last slash before looking for the dot, so a dot in a directory name is not
// taken for one: "a.d/Makefile" gives the empty text, as does a name whose one dot comes first,
// such as ".profile". "x.tar.gz" gives "gz". Letter case is kept, so "X.CPP" matches none of the
// lower-case lists in this file.
std::string ext_of(std::string_view p) {
  auto name = p.substr(p.rfind('/') == std::string_view::npos ? 0 : p.rfind('/') + 1);
  auto d = name.rfind('.');
  if (d == std::string_view::npos || d == 0) return {};
  return std::string(name.substr(d + 1));
}

bool is_public(varn_ast::DefinitionVisibility v) { return v == varn_ast::DefinitionVisibility::Public; }

// The doc comment of each definition. A name usually has one definition of a
// kind in a file, and it takes the first link naming it. When a file holds
// several (methods named `new` in several implementation blocks), each takes
// the link that was attached to it: the comment is attached to the definition
// that follows it (in Python, to the definition whose body holds it), so a
// link belongs to the first definition of that name starting at or after the
// comment (in Python, the last one starting before it). A definition without
// a comment of its own gets none, rather than a namesake's.
class DocChooser {
 public:
  // The groups hold pointers into `links`, so that vector must outlive the chooser and stay
  // unchanged. Links are read first: they alone create groups, and `add` then records start lines
  // just for names that some comment targets.
  DocChooser(const std::vector<varn_ast::DocLink>& links, const varn_ast::FileFacts& facts, bool python)
      : python_(python) {
    // Kinds 0, 1 and 2 are functions, types and statics. The `add` calls below and the callers of
    // doc() pass the same numbers, so the three places must change together.
    for (std::size_t i = 0; i < links.size(); ++i)
      if (links[i].target && links[i].target_kind <= 2) by_key_[key(links[i].target_kind, *links[i].target)].links.push_back(&links[i]);
    if (by_key_.empty()) return;
    auto add = [&](std::uint8_t kind, const std::string& name, std::uint64_t start) {
      if (auto it = by_key_.find(key(kind, name)); it != by_key_.end()) it->second.starts.push_back(start);
    };
    for (const auto& f : facts.functions) add(0, f.name, f.location.start_line);
    for (const auto& t : facts.types) add(1, t.name, t.location.start_line);
    for (const auto& st : facts.statics) add(2, st.name, st.location.start_line);
    // doc() compares the first and last start, and owner_start() runs a binary search, so the
    // lines have to be in order; functions, types and statics arrive in whatever order the facts
    // hold them.
    for (auto& [_, g] : by_key_) std::sort(g.starts.begin(), g.starts.end());
  }

  [[nodiscard]] std::optional<std::string> doc(std::uint8_t kind, const std::string& name,
                                               std::uint64_t start_line) const {
    auto it = by_key_.find(key(kind, name));
    if (it == by_key_.end()) return std::nullopt;
    const Group& g = it->second;
    // With one start line, or with several definitions that share one line, position cannot tell
    // them apart, so the first link in source order is taken without looking at its line.
    if (g.starts.size() <= 1 || g.starts.front() == g.starts.back()) return g.links.front()->text;
    // When several comments belong to the same definition, the first in source order wins.
    for (const auto* link : g.links)
      if (owner_start(g.starts, link->line) == start_line) return link->text;
    return std::nullopt;
  }

 private:
  struct Group {
    std::vector<const varn_ast::DocLink*> links;  // source order
    std::vector<std::uint64_t> starts;            // sorted start lines of the definitions
  };
  // The kind is exactly one leading character, so a function `x` ("0x") and a type `x` ("1x")
  // never share a group, whatever the names contain.
  static std::string key(std::uint8_t kind, const std::string& name) {
    std::string k(1, static_cast<char>('0' + kind));
    k += name;
    return k;
  }
  // The start line of the definition a comment at `line` belongs to; 0 when none.
  [[nodiscard]] std::uint64_t owner_start(const std::vector<std::uint64_t>& starts, std::uint64_t line) const {
    if (python_) {
      auto it = std::lower_bound(starts.begin(), starts.end(), line);
      return it == starts.begin() ? 0 : *(it - 1);
    }
    auto it = std::lower_bound(starts.begin(), starts.end(), line);
    return it == starts.end() ? 0 : *it;
  }
  bool python_;
  std::unordered_map<std::string, Group> by_key_;
};

// Builds a one-line signature in the style of the file's language. Parameters are written as
// `name: type`, or `name type` for Go, in the C family too: `int add(a: int, b: int)`. An
// extension outside the lists gives the empty text, which build_symbol_index turns into no
// signature.
std::string function_signature(const varn_ast::FunctionDef& f, const std::string& ext) {
  std::string params;
  for (const auto& p : f.parameters) {
    if (p.kind == 0) continue;
    std::string t;
    if (p.name && p.type_text) t = *p.name + (ext == "go" ? " " : ": ") + *p.type_text;
    else if (p.name) t = *p.name;
    else if (p.type_text) t = *p.type_text;
    // A parameter with neither name nor type is left out, so that no empty place appears between
    // two commas.
    if (t.empty()) continue;
    params += (params.empty() ? "" : ", ") + t;
  }
  bool has_ret = f.return_type && !f.return_type->text.empty();
  std::string ret = has_ret ? f.return_type->text : "";
  const std::string& n = f.name;
  if (ext == "c" || ext == "h" || ext == "cc" || ext == "cpp" || ext == "cxx" || ext == "hpp" || ext == "hxx") {
    return has_ret ? ret + " " + n + "(" + params + ")" : n + "(" + params + ")";
  }
  if (ext == "rs") return "fn " + n + "(" + params + ")" + (has_ret ? " -> " + ret : "");
  if (ext == "go") return "func " + n + "(" + params + ")" + (has_ret ? " " + ret : "");
  if (ext == "py") return "def " + n + "(" + params + ")" + (has_ret ? " -> " + ret : "");
  if (ext == "ts" || ext == "tsx") return "function " + n + "(" + params + ")" + (has_ret ? ": " + ret : "");
  // The JavaScript form leaves out the return type even when the facts hold one.
  if (ext == "js" || ext == "jsx" || ext == "mjs") return "function " + n + "(" + params + ")";
  if (ext == "swift") return "func " + n + "(" + params + ")" + (has_ret ? " -> " + ret : "");
  return {};
}

// Reads an enum's variants from its source text: takes what stands between the first `{` and the
// last `}` of its span, splits that at top-level commas, drops attribute and comment lines, and
// parses a name and an optional payload from each piece. Problems with the span or the braces give
// an empty list.
std::vector<SymbolMember> rust_variants(std::string_view text, const varn_ast::TypeDef& t) {
  std::vector<SymbolMember> out;
  auto b = t.location.start_byte, e = t.location.end_byte;
  // The offsets are checked against this text first, since `substr` throws when its start lies
  // past the end and `e - b` would wrap round if the two were reversed.
  if (b > e || e > text.size()) return out;
  auto span = text.substr(b, e - b);
  auto open = span.find('{');
  if (open == std::string_view::npos) return out;
  auto after = span.substr(open + 1);
  auto close = after.rfind('}');
  if (close == std::string_view::npos) return out;
  auto body = after.substr(0, close);
  std::vector<std::string> pieces;
  std::string cur;
  // Commas inside a payload must not split it. `A(u8, u8), B { x: i32, y: i32 }` has three commas
  // but gives two pieces, because only the middle one is met at depth 0.
  int depth = 0;
  for (char c : body) {
    if (c == '(' || c == '{') ++depth;
    // The depth is not taken below zero, so a stray closing bracket cannot stop later commas from
    // counting as top-level.
    if ((c == ')' || c == '}') && depth > 0) --depth;
    if (c == ',' && depth == 0) {
      pieces.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  // The last variant needs no comma after it, so what remains is a piece too. After a trailing
  // comma that piece is blank, and the check for blank text below drops it.
  pieces.push_back(cur);
  for (const auto& piece : pieces) {
    std::string joined;
    std::size_t start = 0;
    // Goes through the piece line by line and drops lines that start with `#` or `//`, so that an
    // attribute or comment above a variant is not read as its name. The other lines are joined
    // with spaces, which turns a payload spread over several lines into one line.
    while (start <= piece.size()) {
      auto end = piece.find('\n', start);
      std::string line = piece.substr(start, end == std::string::npos ? std::string::npos : end - start);
      auto first = line.find_first_not_of(" \t\r");
      std::string lead = first == std::string::npos ? "" : line.substr(first);
      if (!lead.starts_with("#") && !lead.starts_with("//")) joined += (joined.empty() && start == 0 ? "" : " ") + line;
      if (end == std::string::npos) break;
      start = end + 1;
    }
    auto f = joined.find_first_not_of(" \t\r\n");
    if (f == std::string::npos) continue;
    auto l = joined.find_last_not_of(" \t\r\n");
    joined = joined.substr(f, l - f + 1);
    // Bytes from 0x80 up count as part of the name, so a character of several UTF-8 bytes is not
    // cut in the middle.
    std::size_t k = 0;
    while (k < joined.size() && (std::isalnum(static_cast<unsigned char>(joined[k])) || joined[k] == '_' ||
                                 static_cast<unsigned char>(joined[k]) >= 0x80))
      ++k;
    std::string name = joined.substr(0, k);
    // A piece whose name does not begin with an ASCII capital is not listed as a variant.
    if (name.empty() || !(name[0] >= 'A' && name[0] <= 'Z')) continue;
    std::string rest = joined.substr(k);
    auto rf = rest.find_first_not_of(" \t\r\n");
    rest = rf == std::string::npos ? "" : rest.substr(rf);
    SymbolMember m;
    m.name = name;
    m.kind = MemberKind::Variant;
    // `Write(String)` gets the type "(String)" and `Move { x: i32 }` gets "{ x: i32 }". `Red = 1`
    // begins with neither bracket, so its type stays unset.
    if (rest.starts_with("(") || rest.starts_with("{")) {
      // Cuts after the last closing bracket, so `A(u8) = 3` keeps "(u8)" and loses the
      // discriminant.
      auto last = rest.find_last_of(")}");
      m.type_str = last == std::string::npos ? rest : rest.substr(0, last + 1);
    }
    out.push_back(std::move(m));
  }
  return out;
}

long long clock_seconds() {
  // SOURCE_DATE_EPOCH pins the clock, so that two runs give the same bytes.
  if (const char* pinned = std::getenv("SOURCE_DATE_EPOCH"); pinned && *pinned) {
    char* end = nullptr;
    long long v = std::strtoll(pinned, &end, 10);
    // The pinned value counts only when the whole text was read as a number. An empty value or one
    // like "12x" falls through to the system clock.
    if (end && *end == 0) return v;
  }
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

// Gives the commit id without the newline git prints after it. The result is empty when the
// command fails, runs out of time or prints nothing but blanks, so callers have to accept an empty
// commit.
std::string git_head(const std::filesystem::path& root) {
  // The child has a time limit, so a wedged repository cannot hold up the
  // generation (nor, through it, every tool call of the server).
  platform::CommandSpec spec = platform::git_command();
  spec.args.insert(spec.args.end(), {"rev-parse", "HEAD"});
  spec.cwd = root;
  spec.timeout = std::chrono::seconds(30);
  auto run = platform::run_git(std::move(spec));
  if (!run.succeeded()) return {};
  const std::string& out = run.out;
  auto b = out.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  return out.substr(b, out.find_last_not_of(" \t\r\n") - b + 1);
}

namespace {

// Looks at the entries of `dir` and one level below, no deeper, and headers do not count:
// `src/main.cpp` is found, `src/core/main.cpp` and `src/api.hpp` are not. A directory that cannot
// be opened ends its walk instead of throwing.
bool has_cpp_sources(const std::filesystem::path& dir) {
  std::error_code ec;
  auto is_cpp = [](const std::filesystem::path& p) {
    auto e = p.extension().string();
    return e == ".cc" || e == ".cpp" || e == ".cxx";
  };
  for (auto it = std::filesystem::directory_iterator(dir, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    if (is_cpp(it->path())) return true;
    // The inner walk has an error code of its own, so a subdirectory that cannot be read does not
    // end the outer loop, which stops as soon as `ec` is set.
    std::error_code ec2;
    if (it->is_directory(ec2))
      for (auto sub = std::filesystem::directory_iterator(it->path(), ec2);
           !ec2 && sub != std::filesystem::directory_iterator(); sub.increment(ec2))
        if (is_cpp(sub->path())) return true;
  }
  return false;
}

}  // namespace

namespace {

// Finds paths one after another in a table keyed by path: a path that
// follows the last one found is reached by stepping on from where that one
// was (a layer's cards come in path order), a few steps at most, any other
// by a search.
template <class Table>
class PathFinder {
 public:
  // Starts at the end of the table with `searched_` false, which makes the first find() search.
  // The table is held by reference and must neither change nor go away while the finder is used.
  explicit PathFinder(const Table& table) : table_(table), at_(table.end()) {}

  // The value `path` has in the table; none when it has none.
  const typename Table::mapped_type* find(std::string_view path) {
    constexpr int kSteps = 8;
    // `at_` is the first key not before the last path, so for an equal or later path the answer
    // lies there or further on and stepping forward cannot miss it. For an earlier path it may lie
    // behind, which needs a new search.
    if (searched_ && last_ <= path) {
      for (int k = 0; k < kSteps && at_ != table_.end() && at_->first < path; ++k) ++at_;
      // Eight steps were not enough: the next key wanted is further away, and a search costs less
      // than walking a long gap.
      if (at_ != table_.end() && at_->first < path) at_ = table_.lower_bound(path);
    } else {
      at_ = table_.lower_bound(path);
    }
    searched_ = true;
    // Keeps a view, not a copy, so the characters of `path` must stay alive until the next call.
    // file_index() passes paths owned by the document's cards, which outlive the finder.
    last_ = path;
    return at_ != table_.end() && at_->first == path ? &at_->second : nullptr;
  }

 private:
  const Table& table_;
  typename Table::const_iterator at_;  // the first key not before last_
  std::string_view last_;
  bool searched_ = false;
};

// `taken` is null, or points to the same document as `document`. In the second case the export
// lists are moved out of the cards instead of copied, while the other fields are still copied.
std::vector<FileEntry> file_index(const MapDocument& document, const CardExtrasTable& extras, const FanIn& fan_in,
                                  const FanIn& weighted, MapDocument* taken) {
  // Each entry copies its card's fields (export lists, analysis, evidence):
  // the copies are made on the pool, each into its own slot, in card order.
  std::vector<std::pair<const FileCard*, std::uint8_t>> cards;
  std::vector<std::optional<NameList>*> exports_taken;  // card by card, when taken
  for (const auto& layer : document.layers)
    for (const auto& card : layer.entries) cards.emplace_back(&card, layer.number);
  // Walks layers and cards in the same order as the loop above, so that `exports_taken[i]` and
  // `cards[i]` belong to the same card.
  if (taken)
    for (auto& layer : taken->layers)
      for (auto& card : layer.entries) exports_taken.push_back(&card.exports);
  // Sized before the pool starts: the tasks write to different elements and the vector never grows
  // under them, so no lock is needed.
  std::vector<FileEntry> out(cards.size());
  // Each range of cards looks its paths up in the three tables in turn.
  core::parallel_for_ranges(cards.size(), 256, [&](std::size_t begin, std::size_t end) {
    // A finder changes its position on each lookup, so each range makes its own; sharing one
    // between threads would be a data race.
    PathFinder<CardExtrasTable> extras_of(extras);
    PathFinder<FanIn> fan_in_of(fan_in), weighted_of(weighted);
    for (std::size_t i = begin; i < end; ++i) {
      const FileCard& card = *cards[i].first;
      FileEntry& e = out[i];
      e.path = card.path;
      e.layer = cards[i].second;
      e.file_kind = path_file_kind(card.path);
      e.description = card.description;
      if (taken && *exports_taken[i]) e.exports = std::move(**exports_taken[i]);
      else if (card.exports) e.exports = *card.exports;
      e.role = card.role;
      e.surface_tags = card.surface_tags;
      e.quality_tags = card.quality_tags;
      e.evidence_lines = card.evidence_lines;
      e.semantic_summary = card.semantic_summary;
      e.analysis = card.analysis;
      // A card without extras keeps the defaults of FileEntry for these three fields, just as a
      // path missing from a fan-in table gets 0 below.
      if (const CardExtras* x = extras_of.find(card.path)) {
        e.description_authored = x->description_authored;
        e.hotspot = x->hotspot;
        e.risk_score = x->risk_score;
      }
      const std::uint64_t* f = fan_in_of.find(card.path);
      e.fan_in = static_cast<std::uint32_t>(f ? *f : 0);
      const std::uint64_t* w = weighted_of.find(card.path);
      e.weighted_fan_in = static_cast<std::uint32_t>(w ? *w : 0);
    }
  });
  return out;
}

}  // namespace

std::vector<FileEntry> build_file_index(const MapDocument& document, const CardExtrasTable& extras, const FanIn& fan_in,
                                        const FanIn& weighted) {
  return file_index(document, extras, fan_in, weighted, nullptr);
}

// Hands the document over as both source and `taken`. Afterwards its cards' export lists are in a
// moved-from state and must not be read for their names; paths, descriptions and the rest are
// intact.
std::vector<FileEntry> take_file_index(MapDocument& document, const CardExtrasTable& extras, const FanIn& fan_in,
                                       const FanIn& weighted) {
  return file_index(document, extras, fan_in, weighted, &document);
}

namespace {

// An empty prefix means that the kind has no stable id. append_symbol_stable_id() then appends
// nothing and symbol_stable_id_size() gives 0, so the three agree for modules and macros.
std::string_view stable_id_prefix(SymbolKind kind) {
  switch (kind) {
    case SymbolKind::Function: return "fn::";
    case SymbolKind::Type: return "type::";
    case SymbolKind::Interface: return "interface::";
    case SymbolKind::Trait: return "trait::";
    case SymbolKind::Constant: return "const::";
    case SymbolKind::Static: return "static::";
    case SymbolKind::Module:
    case SymbolKind::Macro: return {};
  }
  return {};
}

}  // namespace

// Appends an id of the form `fn::main@src/a.rs:12` to what `out` already holds.
void append_symbol_stable_id(std::string& out, SymbolKind kind, std::string_view name, std::string_view file,
                             std::uint64_t start_line) {
  const std::string_view prefix = stable_id_prefix(kind);
  if (prefix.empty()) return;
  // `digits10` is 19 for 64 bits, the number of digits that always fit, while the largest value
  // has 20; the extra place holds it. There is no room for a terminator and `to_chars` writes
  // none, which is why the length is taken from `line_end`.
  char line[std::numeric_limits<std::uint64_t>::digits10 + 1];
  char* line_end = std::to_chars(line, line + sizeof line, start_line).ptr;
  out += prefix;
  out += name;
  out += '@';
  out += file;
  out += ':';
  out.append(line, static_cast<std::size_t>(line_end - line));
}

// Gives the exact number of bytes append_symbol_stable_id() writes, so a change to the id's form
// has to be made in both. `fn::main@src/a.rs:12` is 4 + 4 + 1 + 8 + 1 + 2 = 20.
std::size_t symbol_stable_id_size(SymbolKind kind, std::size_t name_size, std::size_t file_size,
                                  std::uint64_t start_line) {
  const std::size_t prefix = stable_id_prefix(kind).size();
  if (prefix == 0) return 0;
  std::size_t digits = 1;
  for (std::uint64_t rest = start_line; rest >= 10; rest /= 10) ++digits;
  return prefix + name_size + 1 + file_size + 1 + digits;
}

std::string symbol_stable_id(SymbolKind kind, std::string_view name, std::string_view file, std::uint64_t start_line) {
  std::string id;
  id.reserve(symbol_stable_id_size(kind, name.size(), file.size(), start_line));
  append_symbol_stable_id(id, kind, name, file, start_line);
  return id;
}

namespace {

// Which functions lie inside another one: one that starts on an earlier
// line and ends on the same line or later. Of the functions starting
// before a given line, the one reaching furthest decides, so the functions
// are taken in order of their start lines, keeping the furthest end so far
// (linear after the sort: a generated file can hold many thousands).
std::vector<bool> nested_functions(const std::vector<varn_ast::FunctionDef>& fns) {
  std::vector<std::size_t> order(fns.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Indices are sorted rather than the functions, so that the answers stay in the order of `fns`
  // and build_symbol_index can read them by the same index.
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return fns[a].location.start_line < fns[b].location.start_line; });
  std::vector<bool> nested(fns.size(), false);
  std::optional<std::uint64_t> furthest;  // over the functions starting before the current line
  // Functions that start on one line are first tested against the ends from earlier lines and then
  // added, so they never count as inside each other. With A 1-20, B 5-8 and C 5-25, B is nested
  // and C is not; the furthest end becomes 25, so D 22-24 is nested too.
  for (std::size_t k = 0; k < order.size();) {
    const std::uint64_t start = fns[order[k]].location.start_line;
    std::size_t same = k;
    for (; same < order.size() && fns[order[same]].location.start_line == start; ++same)
      if (furthest && fns[order[same]].location.end_line <= *furthest) nested[order[same]] = true;
    for (; k < same; ++k)
      furthest = std::max(furthest.value_or(0), fns[order[k]].location.end_line);
  }
  return nested;
}

}  // namespace

// Lists functions, then types, then statics. It reads the record's text, doc links and full facts,
// which slim_record() gives up, so it has to run on a record that is not yet slimmed.
std::vector<SymbolEntry> build_symbol_index(std::string_view rel_path, const FileRecord& record) {
  std::vector<SymbolEntry> out;
  const auto& facts = record.facts;
  out.reserve(facts.functions.size() + facts.types.size() + facts.statics.size());
  const std::string ext = ext_of(rel_path);
  // Holds plain names. The `visibility` helper makes any function, type or static with such a name
  // public, even when its own definition is not marked so.
  std::set<std::string> exported;
  if (ext == "js" || ext == "mjs" || ext == "jsx")
    for (const auto& [name, visibility] : varn_ast::extract_symbols(rel_path, record.text))
      if (visibility == varn_ast::DefinitionVisibility::Public) exported.insert(name);
  // A definition exported by a statement of its own (`export { a, b as c }`,
  // `module.exports = { a, b }`) is as public as one written `export`.
  if (ext == "js" || ext == "mjs" || ext == "jsx" || ext == "cjs" || ext == "ts" || ext == "tsx" || ext == "mts" ||
      ext == "cts")
    for (const auto& e : varn_ast::extract_exports(rel_path, record.text))
      if (!e.reexport && !e.path) exported.insert(e.alias.value_or(e.name));
  auto overlaps_test = [&](std::uint64_t a, std::uint64_t b) {
    for (const auto& t : facts.test_regions)
      if (a <= t.end_line && b >= t.start_line) return true;
    return false;
  };
  // This count and `guard` describe the whole file outside its test regions, and every symbol of
  // the file gets the same two values. They are not figures for the single symbol.
  std::uint32_t panic_sites = 0;
  for (const auto& s : facts.error_sites)
    if (s.kind == varn_ast::ErrorSiteKind::PanicOnError && !overlaps_test(s.start_line, s.end_line)) ++panic_sites;
  bool guard = false;
  for (const auto& g : facts.guard_sites)
    if (!overlaps_test(g.start_line, g.end_line)) guard = true;
  auto visibility = [&](bool pub, const std::string& name) {
    return pub || exported.contains(name) ? Visibility::Public : Visibility::Private;
  };
  // Points into `record.links`, which stays untouched until this function returns.
  const DocChooser docs(record.links, facts, ext == "py");
  auto base = [&](std::string id, const std::string& name, SymbolKind kind, const varn_ast::DefinitionLocation& loc) {
    SymbolEntry s;
    s.stable_id = std::move(id);
    s.name = name;
    s.kind = kind;
    s.file = std::string(rel_path);
    s.start_line = static_cast<std::uint32_t>(loc.start_line);
    s.end_line = static_cast<std::uint32_t>(loc.end_line);
    s.panic_sites = panic_sites;
    s.has_guard_coverage = guard;
    return s;
  };
  const auto& fns = facts.functions;
  const std::vector<bool> nested = nested_functions(fns);
  for (std::size_t i = 0; i < fns.size(); ++i) {
    const auto& f = fns[i];
    // A method of a class that a C++ function's body defines is listed
    // though it lies inside that function.
    if (nested[i] && !f.metadata.contains("local_class_member")) continue;
    auto s = base(symbol_stable_id(SymbolKind::Function, f.name, rel_path, f.location.start_line), f.name, SymbolKind::Function,
                  f.location);
    s.visibility = visibility(is_public(f.visibility), f.name);
    s.cognitive_complexity = static_cast<std::uint32_t>(f.cognitive_complexity);
    s.doc_comment = docs.doc(0, f.name, f.location.start_line);
    if (auto sig = function_signature(f, ext); !sig.empty()) s.signature = sig;
    auto ti = f.metadata.find("trait_impl");
    s.trait_impl = ti != f.metadata.end() && ti->second == "true";
    out.push_back(std::move(s));
  }
  for (const auto& t : facts.types) {
    SymbolKind kind = SymbolKind::Type;
    auto k = static_cast<int>(t.kind);
    // `k` is the numeric kind of the parsed type, so a change to that enum's order would silently
    // alter the results here. 3 becomes an interface, 4 and 5 a trait, and the others stay a plain
    // type. The member lists below rely on the same numbers: 0 and 1 list fields, 2 lists variants
    // in Rust files.
    if (k == 3) kind = SymbolKind::Interface;
    else if (k == 4 || k == 5) kind = SymbolKind::Trait;
    auto s = base(symbol_stable_id(kind, t.name, rel_path, t.location.start_line), t.name, kind, t.location);
    s.visibility = visibility(is_public(t.visibility), t.name);
    s.doc_comment = docs.doc(1, t.name, t.location.start_line);
    if (k == 0 || k == 1) {
      for (const auto& m : t.members)
        if (m.flag <= 1 && m.name) s.members.push_back({*m.name, MemberKind::Field, m.type_text, std::nullopt});
    } else if (k == 2 && ext == "rs") {
      s.members = rust_variants(record.text, t);
    }
    out.push_back(std::move(s));
  }
  for (const auto& st : facts.statics) {
    const SymbolKind kind = st.const_only ? SymbolKind::Constant : SymbolKind::Static;
    auto s = base(symbol_stable_id(kind, st.name, rel_path, st.location.start_line), st.name, kind, st.location);
    s.visibility = visibility(is_public(st.visibility), st.name);
    s.doc_comment = docs.doc(2, st.name, st.location.start_line);
    out.push_back(std::move(s));
  }
  // Two definitions of one kind and name on one line (a generated file, or
  // two one-line functions side by side) still get ids of their own.
  std::unordered_map<std::string_view, std::uint32_t> seen;
  // `seen` is keyed by views of the ids inside `out`, so no id may change while it is being
  // filled. The repeats are gathered here and renamed in a loop of their own.
  std::vector<std::size_t> again;
  for (std::size_t i = 0; i < out.size(); ++i)
    if (!out[i].stable_id.empty() && ++seen[out[i].stable_id] > 1) again.push_back(i);
  std::unordered_map<std::string, std::uint32_t> count;
  for (std::size_t i : again) out[i].stable_id += "#" + std::to_string(++count[out[i].stable_id] + 1);
  return out;
}

// Gives one list per card that has facts, in card order, and a flat list of pointers into them.
// Moving the result keeps the pointers good, since the vectors' buffers move along; a copy's
// pointers would still lead to the original.
SymbolLists collect_symbol_lists(const FactsTable& facts, const MapDocument& document) {
  std::vector<std::pair<const std::string*, const FileRecord*>> files;
  for (const auto& layer : document.layers)
    for (const auto& card : layer.entries)
      if (auto it = facts.find(card.path); it != facts.end()) files.emplace_back(&card.path, &it->second);
  SymbolLists out;
  out.files.resize(files.size());
  // Records built beside the analysis are only moved here; the others are
  // built on the pool.
  std::vector<std::size_t> unbuilt;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const FileRecord& record = *files[i].second;
    if (record.symbols) {
      out.files[i] = std::move(*record.symbols);
      // The list has been moved out, and resetting it shows that nothing is prebuilt any more. A
      // second call would then build the symbols from the record's text and facts again instead of
      // returning emptied entries.
      record.symbols.reset();
    } else {
      unbuilt.push_back(i);
    }
  }
  for_each_index(unbuilt.size(), [&](std::size_t k) {
    const std::size_t i = unbuilt[k];
    out.files[i] = build_symbol_index(*files[i].first, *files[i].second);
  });
  std::size_t total = 0;
  for (const auto& list : out.files) total += list.size();
  out.all.reserve(total);
  // The pointers are taken after the last list is complete, because a list that still grew could
  // move its entries.
  for (auto& list : out.files)
    for (auto& symbol : list) out.all.push_back(&symbol);
  return out;
}

// Moves the entries out of the lists into one vector in the same order. The pointers in
// `lists.all` then lead to moved-from entries, and they go away together with `lists`.
std::vector<SymbolEntry> collect_symbol_index(const FactsTable& facts, const MapDocument& document) {
  SymbolLists lists = collect_symbol_lists(facts, document);
  std::vector<SymbolEntry> out;
  out.reserve(lists.all.size());
  for (auto& list : lists.files) std::move(list.begin(), list.end(), std::back_inserter(out));
  return out;
}

EdgeRecord edge_record(const GraphEdge& e) {
  EdgeRecord r;
  r.from = e.from;
  r.to = e.to;
  // Any graph edge that is neither an import nor a call is recorded as a trait edge, so a new
  // graph kind needs a case of its own here.
  r.kind = e.kind == GraphEdgeKind::Import ? EdgeKind::Import : e.kind == GraphEdgeKind::Call ? EdgeKind::Call
                                                                                                : EdgeKind::Trait;
  if (e.intra_package) r.annotation = "lorvex:intra-package";
  return r;
}

std::vector<EdgeRecord> edge_records(const DependencyGraph& graph) {
  std::vector<EdgeRecord> out;
  for (const auto& e : graph.edges) out.push_back(edge_record(e));
  return out;
}

FileRecord::FunctionCounts function_counts_of(const FileRecord& record) {
  // Stored counts come first because a slimmed record keeps just the functions that have an owner;
  // counting those again would give numbers that are too low.
  if (record.function_counts) return *record.function_counts;
  FileRecord::FunctionCounts counts;
  counts.count = record.facts.functions.size();
  for (const auto& fn : record.facts.functions) {
    counts.max_cognitive_complexity = std::max(counts.max_cognitive_complexity, fn.cognitive_complexity);
    if (is_public(fn.visibility) && !fn.metadata.contains("trait_impl")) ++counts.documentable;
  }
  return counts;
}

// Cuts a record down to what later steps read: annotations, calls, counts, functions with an
// owner, and packed text. The order matters: whatever is derived from the facts must be taken
// before they are replaced, and the text must be packed before its buffer is freed.
void slim_record(FileRecord& record) {
  varn_ast::FileFacts& f = record.facts;
  std::size_t public_count = 0;
  for (const auto& t : f.types)
    if (is_public(t.visibility)) ++public_count;
  for (const auto& s : f.statics)
    if (is_public(s.visibility)) ++public_count;
  // build_quality() adds this number to the documentable functions. It has to be stored because
  // the types and statics are gone from the facts afterwards.
  record.public_types_and_statics = public_count;
  std::vector<std::string> annotations = std::move(f.context.annotations);
  KeptCalls kept;
  {
    std::unordered_map<std::string_view, std::uint32_t> pooled;
    std::size_t pool_size = 0;
    // Adds up the sizes as if no name were repeated, an upper bound on what the pool needs. The
    // reservation therefore suffices and `names` does not reallocate while the map holds views
    // into it.
    for (const auto& site : f.calls.sites)
      if (site.kind == 0) pool_size += site.callee.size() + site.caller.size() + site.receiver.value_or("").size();
    kept.names.reserve(pool_size);  // views into the pool stay valid while it fills
    // Returns the offset of a name in the pool and appends it only when it is new. The names
    // "foo", "bar", "foo" give the offsets 0, 3 and 0 and the pool "foobar". The map's key is a
    // view of the pooled copy, not of `name`.
    auto intern = [&](const std::string& name) -> std::uint32_t {
      if (auto found = pooled.find(name); found != pooled.end()) return found->second;
      const auto at = static_cast<std::uint32_t>(kept.names.size());
      kept.names += name;
      pooled.emplace(std::string_view(kept.names).substr(at, name.size()), at);
      return at;
    };
    for (const auto& site : f.calls.sites) {
      // calls_of() and has_calls() apply the same filter to a record that is not slimmed, so a
      // record shows the same calls before and after this step.
      if (site.kind != 0) continue;
      KeptCall& call = kept.sites.emplace_back();
      call.callee = intern(site.callee);
      call.callee_size = static_cast<std::uint32_t>(site.callee.size());
      call.caller = intern(site.caller);
      call.caller_size = static_cast<std::uint32_t>(site.caller.size());
      if (site.receiver) {
        // The flag keeps a call without a receiver apart from one whose receiver is the empty
        // text, since both would have size 0.
        call.has_receiver = true;
        call.receiver = intern(*site.receiver);
        call.receiver_size = static_cast<std::uint32_t>(site.receiver->size());
      }
      call.line = site.span.start_line;
    }
    kept.sites.shrink_to_fit();
    // Drops the views before `shrink_to_fit` may move the pool to another buffer, after which they
    // would dangle.
    pooled.clear();
    kept.names.shrink_to_fit();
  }
  // Must run while the function list is still complete, since the loop below drops the functions
  // without an owner.
  record.function_counts = function_counts_of(record);
  // The call links read a function's owner, name and first line, and only
  // of the functions that have an owner.
  std::vector<varn_ast::FunctionDef> functions;
  for (auto& fn : f.functions) {
    if (!fn.owning_type) continue;
    varn_ast::FunctionDef& kept_fn = functions.emplace_back();
    kept_fn.name = std::move(fn.name);
    kept_fn.owning_type = std::move(fn.owning_type);
    kept_fn.location = fn.location;
    kept_fn.visibility = fn.visibility;
  }
  functions.shrink_to_fit();
  // Frees the rest of the facts, call sites included. What is put back below was moved out
  // beforehand.
  f = varn_ast::FileFacts{};
  f.context.annotations = std::move(annotations);
  f.functions = std::move(functions);
  record.kept_calls = std::move(kept);
  record.links = {};
  record.packed = PackedText(record.text);
  // Assigning an empty string would keep the text's buffer (an empty
  // string is held in place); swapping with one frees it.
  std::string().swap(record.text);
  record.slimmed = true;
}

// Does nothing to a record that is not slimmed. For a slimmed one it drops what text_of(),
// calls_of() and record_text_key() read, so those have to be called first; the counts, annotations
// and functions stay.
void release_text_and_calls(FileRecord& record) {
  if (!record.slimmed) return;
  // Moved out, then reset: an assignment alone would keep the strings'
  // buffers.
  { PackedText gone = std::move(record.packed); }
  { KeptCalls gone = std::move(record.kept_calls); }
  record.packed = PackedText();
  record.kept_calls = KeptCalls();
}

// A slimmed record is keyed by the digest of its packed text, any other by a hash of the plain
// text, and the leading 1 or 2 says which was mixed in. Compare keys only between records in the
// same state.
std::uint64_t record_text_key(const FileRecord& record) {
  return record.slimmed ? kept_key_mix(1, record.packed.digest()) : kept_key_mix(2, core::fnv1a64_words(record.text));
}

// The view points either into the record or into `scratch`, so both must stay alive and unchanged
// while it is used. A slimmed record is unpacked anew on each call, so callers that need the text
// twice should keep the view.
std::string_view text_of(const FileRecord& record, std::string& scratch) {
  if (!record.slimmed) return record.text;
  scratch = record.packed.unpack();
  return scratch;
}

bool has_calls(const FileRecord& record) {
  if (record.slimmed) return !record.kept_calls.sites.empty();
  return std::any_of(record.facts.calls.sites.begin(), record.facts.calls.sites.end(),
                     [](const varn_ast::CallSite& s) { return s.kind == 0; });
}

// Gives the calls in the same form whether or not the record is slimmed. The names are views into
// the record, so it must not be slimmed, released or destroyed while the result is in use.
std::vector<CallRef> calls_of(const FileRecord& record) {
  std::vector<CallRef> out;
  if (record.slimmed) {
    const std::string_view names = record.kept_calls.names;
    out.reserve(record.kept_calls.sites.size());
    for (const KeptCall& c : record.kept_calls.sites) {
      CallRef& ref = out.emplace_back();
      ref.callee = names.substr(c.callee, c.callee_size);
      ref.caller = names.substr(c.caller, c.caller_size);
      if (c.has_receiver) ref.receiver = names.substr(c.receiver, c.receiver_size);
      ref.line = c.line;
    }
    return out;
  }
  for (const auto& site : record.facts.calls.sites) {
    if (site.kind != 0) continue;
    CallRef& ref = out.emplace_back();
    ref.callee = site.callee;
    ref.caller = site.caller;
    if (site.receiver) ref.receiver = *site.receiver;
    ref.line = site.span.start_line;
  }
  return out;
}

// Fan-in is counted here from the import edges alone; call and trait edges do not add to it. A
// card without facts gets no entry, so the result can be shorter than the card list.
std::vector<QualityEntry> build_quality(const MapDocument& document, const FactsTable& facts,
                                        const DependencyGraph& graph) {
  std::map<std::string, std::uint32_t, std::less<>> fan;
  for (const auto& e : graph.edges)
    if (e.kind == GraphEdgeKind::Import) fan[e.to] += 1;
  // Divides the fan-in of each file below, so it must not be 0. It is 1 when there are no import
  // edges; otherwise the largest count is used, which is at least 1 because an entry exists only
  // once it has been counted.
  std::uint32_t max_fan = 1;
  if (!fan.empty()) {
    max_fan = 0;
    for (const auto& [_, c] : fan) max_fan = std::max(max_fan, c);
  }
  std::vector<QualityEntry> out;
  for (const auto& layer : document.layers)
    for (const auto& card : layer.entries) {
      auto it = facts.find(card.path);
      if (it == facts.end()) continue;
      const auto& f = it->second.facts;
      const FileRecord::FunctionCounts functions = function_counts_of(it->second);
      const std::uint64_t complexity = functions.max_cognitive_complexity;
      std::size_t documentable = functions.documentable;
      // A slimmed record has lost its types and statics and carries their public count instead;
      // the loops in the other branch serve records that still hold them.
      if (it->second.public_types_and_statics) {
        documentable += *it->second.public_types_and_statics;
      } else {
        for (const auto& t : f.types)
          if (is_public(t.visibility)) ++documentable;
        for (const auto& s : f.statics)
          if (is_public(s.visibility)) ++documentable;
      }
      // Undocumented names can outnumber the items counted here (the two
      // counts come from different walks), so the share is kept in [0, 1].
      float coverage = documentable == 0
                           ? 1.0f
                           : 1.0f - static_cast<float>(it->second.undocumented) / static_cast<float>(documentable);
      // With 10 documentable items, 3 undocumented ones give 0.7, while 12 would give -0.2 and
      // become 0. A file with nothing to document counts as fully covered.
      coverage = std::clamp(coverage, 0.0f, 1.0f);
      auto fi = fan.find(card.path);
      std::uint32_t fan_in = fi == fan.end() ? 0 : fi->second;
      QualityEntry q;
      q.file = card.path;
      // Complexity weighs 0.4 and is capped at 30; fan-in weighs 0.6 relative to the most imported
      // file. Complexity 15 with 5 imports of at most 10 gives 0.2 + 0.3 = 0.5. A higher score
      // means a more complex or more widely imported file, not a better one.
      q.quality_score = std::min(static_cast<float>(complexity) / 30.0f, 1.0f) * 0.4f +
                        (static_cast<float>(fan_in) / static_cast<float>(max_fan)) * 0.6f;
      q.import_fan_in = fan_in;
      q.cognitive_complexity_max = static_cast<std::uint32_t>(complexity);
      q.doc_coverage = coverage;
      out.push_back(std::move(q));
    }
  return out;
}

StyleIndex build_style(const MapDocument& document, const FactsTable& facts, std::string generated_at,
                       KeptStyle* kept) {
  StyleIndex out;
  out.generated_at = std::move(generated_at);
  std::vector<const FileCard*> cards;
  for (const auto& layer : document.layers)
    for (const auto& card : layer.entries) cards.push_back(&card);
  // Each card's excerpt is its own work (most of it unpacking the file's
  // text, when its lines are not kept), done on the pool and gathered in
  // card order.
  ExcerptLines lines(kept, cards.size());
  // One slot per card, filled by the tasks independently. A card with an unlisted extension, no
  // functions or no excerpt lines leaves its slot empty and is passed over when the entries are
  // gathered.
  std::vector<std::optional<StyleExcerpt>> excerpts(cards.size());
  for_each_index(cards.size(), [&](std::size_t i) {
    const FileCard& card = *cards[i];
    std::string ext = ext_of(card.path);
    std::string lang;
    if (ext == "c" || ext == "h" || ext == "cc" || ext == "cpp" || ext == "cxx" || ext == "hpp" || ext == "hxx") lang = "c++";
    else if (ext == "rs") lang = "rust";
    else if (ext == "go") lang = "go";
    else if (ext == "py") lang = "python";
    else if (ext == "ts" || ext == "tsx") lang = "typescript";
    else if (ext == "js" || ext == "jsx") lang = "javascript";
    else if (ext == "swift") lang = "swift";
    else return;
    auto it = facts.find(card.path);
    // The count comes from function_counts_of(), not from the size of the function list, which in
    // a slimmed record lacks the functions without an owner.
    if (it == facts.end() || function_counts_of(it->second).count == 0) return;
    auto has = [&](std::initializer_list<BehaviorTag> tags) {
      for (auto t : tags)
        if (std::find(card.behavior_tags.begin(), card.behavior_tags.end(), t) != card.behavior_tags.end()) return true;
      return false;
    };
    std::string idiom = "general-idioms";
    // The first group that matches decides: errors, then state, then concurrency. A card tagged
    // both Mutates and Async is "state-management". The annotations, which slimming keeps, are
    // searched only when no group matched.
    if (has({BehaviorTag::PropagatesErrors, BehaviorTag::PanicsOnError, BehaviorTag::SwallowsErrors})) idiom = "error-propagation";
    else if (has({BehaviorTag::OwnsState, BehaviorTag::Mutates})) idiom = "state-management";
    else if (has({BehaviorTag::SpawnsWorker, BehaviorTag::Async, BehaviorTag::SyncPrimitives})) idiom = "concurrency-pattern";
    else
      for (const auto& a : it->second.facts.context.annotations)
        if (a.find("Result") != std::string::npos || a.find("Option") != std::string::npos) {
          idiom = "result-option-idiom";
          break;
        }
    StyleExcerpt x;
    x.file = card.path;
    x.language = lang;
    x.idiom_category = idiom;
    x.excerpts = lines.lines(it->second, i);
    if (x.excerpts.empty()) return;
    excerpts[i] = std::move(x);
  });
  lines.finish();
  for (auto& x : excerpts)
    if (x) out.entries.push_back(std::move(*x));
  return out;
}

// Puts the description first, then symbols, exports and the words of the path, one part per line.
// Absent or empty descriptions, doc comments, signatures and export lists add no line.
std::string embedding_text(const FileEntry& entry, const std::vector<const SymbolEntry*>& symbols) {
  std::vector<std::string> parts;
  if (!entry.description.empty()) parts.push_back(entry.description);
  // At most the first 48 symbols are used, so the order of `symbols` decides which ones a large
  // file is represented by.
  for (std::size_t i = 0; i < symbols.size() && i < 48; ++i) {
    parts.push_back(symbols[i]->name);
    if (symbols[i]->doc_comment && !symbols[i]->doc_comment->empty()) parts.push_back(*symbols[i]->doc_comment);
    if (symbols[i]->signature && !symbols[i]->signature->empty()) parts.push_back(*symbols[i]->signature);
  }
  if (!entry.exports.empty()) {
    std::string e;
    for (std::string_view x : entry.exports) {
      if (!e.empty()) e += ' ';
      e += x;
    }
    parts.push_back(e);
  }
  // Turns the path into separate words: "src/my_file.rs" becomes "src my file rs".
  std::string words = entry.path;
  for (auto& c : words)
    if (c == '.' || c == '/' || c == '-' || c == '_') c = ' ';
  parts.push_back(words);
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? "\n" : "") + parts[i];
  return out;
}

// Writes a fixed 12-byte header, the model name, the number of records, and then each record's
// path and vector, with a 32-bit length before every text and vector. The casts would cut larger
// sizes silently; write_embedding_store() rejects those before it calls this.
std::string embedding_store_bytes(const std::vector<EmbeddingRecord>& records) {
  std::string out;
  auto u32 = [&](std::uint32_t v) {
    // The lowest byte goes first whatever the machine's own byte order: 0x01020304 is written as
    // 04 03 02 01.
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  // Eleven characters and the zero byte below make up the 12 bytes; the explicit length keeps the
  // literal's own terminator from being relied on.
  out.append("LORVEX_EMB1", 11);
  out += '\0';
  static const std::string model = "Qdrant/all-MiniLM-L6-v2-onnx@5f1b8cd78bc4fb444dd171e59b18f3a3af89a079";
  u32(static_cast<std::uint32_t>(model.size()));
  out += model;
  u32(static_cast<std::uint32_t>(records.size()));
  for (const auto& r : records) {
    u32(static_cast<std::uint32_t>(r.path.size()));
    out += r.path;
    u32(static_cast<std::uint32_t>(r.vector.size()));
    for (float f : r.vector) {
      std::uint32_t bits;
      // Copies the bits of the float instead of converting its value, so the number is stored
      // exactly.
      std::memcpy(&bits, &f, 4);
      u32(bits);
    }
  }
  return out;
}

core::Status write_embedding_store(const std::vector<EmbeddingRecord>& records, const std::filesystem::path& index_dir) {
  // The largest value a 32-bit length field can hold. A size equal to it still fits, so only
  // larger ones fail, and they fail before anything is written.
  constexpr std::uint64_t limit = 0xFFFFFFFFull;
  if (records.size() > limit) return core::fail("embedding store field too large");
  for (const auto& r : records)
    if (r.path.size() > limit || r.vector.size() > limit) return core::fail("embedding store field too large");
  // Replaced in one rename like every other index file: a reader never sees a
  // half-written store.
  auto bytes = embedding_store_bytes(records);
  return core::write_file_atomic(index_dir / "embeddings.bin", bytes, {.mode = 0644});
}

// Takes whole years and then whole months off the day count; what remains is the zero-based day of
// the month. In a leap year, day 59 loses 31 for January and leaves 28, which is less than 29, so
// it is 29 February. Negative seconds give the start of the epoch.
std::string utc_timestamp(long long s) {
  if (s < 0) return "1970-01-01T00:00:00Z";
  long long days = s / 86400;
  int year = 1970;
  auto leap = [](int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; };
  while (days >= (leap(year) ? 366 : 365)) {
    days -= leap(year) ? 366 : 365;
    ++year;
  }
  int month_days[] = {31, leap(year) ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int month = 0;
  // Ends within the table: `days` is less than the length of the year here, and the table adds up
  // to exactly that length.
  while (days >= month_days[month]) {
    days -= month_days[month];
    ++month;
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02lldT%02lld:%02lld:%02lldZ", year, month + 1, days + 1, (s / 3600) % 24,
                (s / 60) % 60, s % 60);
  return buf;
}

std::string utc_timestamp_now() { return utc_timestamp(clock_seconds()); }

namespace {

// The project language a source file is written in, by its extension; the
// empty text for anything else.
std::string_view language_of_path(std::string_view path) {
  const auto slash = path.rfind('/');
  const std::string_view name = path.substr(slash == std::string_view::npos ? 0 : slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  const std::string_view ext = name.substr(dot + 1);
  // `h` counts as C here, whereas build_style() groups it with C++. The values are views of
  // literals, so the result stays good after `path` is gone.
  static constexpr std::pair<std::string_view, std::string_view> kLanguages[] = {
      {"rs", "rust"},       {"go", "go"},         {"py", "python"},     {"swift", "swift"},   {"c", "c"},
      {"h", "c"},           {"cc", "c++"},        {"cpp", "c++"},       {"cxx", "c++"},       {"hh", "c++"},
      {"hpp", "c++"},       {"hxx", "c++"},       {"ts", "typescript"}, {"tsx", "typescript"}, {"mts", "typescript"},
      {"js", "javascript"}, {"jsx", "javascript"}, {"mjs", "javascript"}, {"cjs", "javascript"}};
  for (const auto& [e, language] : kLanguages)
    if (ext == e) return language;
  return {};
}

}  // namespace

// Takes the language from the first marker that matches, in the order of the checks below, so a
// root with both `Cargo.toml` and `package.json` is Rust. The commit is read whatever the outcome.
ProjectProbe probe_project(const std::filesystem::path& root) {
  ProjectProbe probe;
  std::error_code ec;
  auto exists = [&](const char* n) { return std::filesystem::exists(root / n, ec); };
  bool cpp_marker = exists("CMakeLists.txt");
  // A Visual Studio project or solution file in the root serves as a marker too; the directory is
  // walked only when there is no `CMakeLists.txt`.
  if (!cpp_marker)
    for (auto it = std::filesystem::directory_iterator(root, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec)) {
      auto n = it->path().filename().string();
      if (n.ends_with(".vcxproj") || n.ends_with(".sln")) cpp_marker = true;
    }
  auto set = [&](const char* primary, std::vector<std::string> languages) {
    probe.language_primary = primary;
    probe.languages = std::move(languages);
  };
  // A C++ marker decides only together with C++ sources near the root; without them the later
  // manifests get their turn. Sources without a marker are tried last, so `package.json` beside a
  // few `.cc` files still gives TypeScript. build_project_index() tests for the exact text
  // "unknown".
  if (exists("Cargo.toml")) set("rust", {"rust"});
  else if (exists("go.mod")) set("go", {"go"});
  else if (cpp_marker && has_cpp_sources(root)) set("c++", {"c++"});
  else if (exists("Package.swift")) set("swift", {"swift"});
  else if (exists("pyproject.toml") || exists("requirements.txt")) set("python", {"python"});
  else if (exists("package.json")) set("typescript", {"typescript", "javascript"});
  else if (has_cpp_sources(root)) set("c++", {"c++"});
  else set("unknown", {});
  probe.head_commit = git_head(root);
  return probe;
}

std::uint64_t text_line_count(std::string_view text) {
  std::uint64_t lines = varn_ast::count_line_feeds(text);
  // A last line without a newline still counts: "a\nb" and "a\nb\n" both have 2 lines, and the
  // empty text has 0.
  if (!text.empty() && text.back() != '\n') ++lines;
  return lines;
}

// Gives 0 for text that is not valid UTF-8, the same number as for an empty file.
std::uint64_t counted_lines(std::string_view text) {
  // Most source text is ASCII: eight bytes at a time until a byte past it.
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    // The mask picks the top bit of each of the eight bytes, which ASCII never sets. Everything
    // before `i` is then ASCII, so `i` is at the start of a character and the check below can
    // begin there without cutting one. A tail of under eight bytes goes through that check as
    // well.
    if (word & 0x8080808080808080ull) break;
  }
  if (i < text.size() && !core::is_valid_utf8(text.substr(i))) return 0;
  return text_line_count(text);
}

// Takes each card's line count and hash from the first source that has them: the extras, then the
// analysed record when `facts` is given, then the disk. `card_lines` has one number per card in
// document order, which build_project_index() relies on.
ProjectFiles project_files(const std::filesystem::path& root, const MapDocument& document,
                           const CardExtrasTable& extras, const FactsTable* facts) {
  ProjectFiles p;
  // Line counts and content hashes: most were taken by the analysis; the
  // rest are done on the worker pool and gathered in card order. A file the
  // analysis read is counted and hashed from those very bytes (what the
  // index describes); any other file is read once.
  std::vector<const FileCard*> cards;
  for (const auto& layer : document.layers)
    for (const auto& card : layer.entries) cards.push_back(&card);
  std::vector<const CardExtras*> taken(cards.size(), nullptr);
  std::vector<std::size_t> untaken;
  for (std::size_t i = 0; i < cards.size(); ++i) {
    auto x = extras.find(cards[i]->path);
    if (x != extras.end() && x->second.content_hash) taken[i] = &x->second;
    else untaken.push_back(i);
  }
  // A reference into the result, so the counts written by the tasks need no copying afterwards. It
  // gets its full size before the pool starts.
  std::vector<std::uint64_t>& line_counts = p.card_lines;
  line_counts.assign(cards.size(), 0);
  std::vector<std::string> hashes(cards.size());
  for_each_index(untaken.size(), [&](std::size_t k) {
    const std::size_t i = untaken[k];
    auto count_and_hash = [&](std::string_view t) {
      line_counts[i] = counted_lines(t);
      hashes[i] = content_hash_of(t);
    };
    if (facts)
      if (auto it = facts->find(cards[i]->path); it != facts->end()) {
        std::string unpacked;
        count_and_hash(text_of(it->second, unpacked));
        return;
      }
    const auto path = root / cards[i]->path;
    // A file whose text cannot be read keeps a line count of 0. It still gets a hash entry, with
    // the text "unreadable" when hashing fails as well.
    if (auto read = read_regular_file(path); read.text) count_and_hash(*read.text);
    else hashes[i] = content_hash(path).value_or("unreadable");
  });
  // Runs on one thread after the pool has finished, so that the entry points come out in card
  // order and the total and the hash map need no lock.
  for (std::size_t i = 0; i < cards.size(); ++i) {
    const auto& card = *cards[i];
    if (taken[i]) line_counts[i] = taken[i]->line_count;
    p.total_lines += line_counts[i];
    if (auto x = extras.find(card.path); x != extras.end() && x->second.legend_tag == "ENTRY")
      p.entry_points.push_back(card.path);
    p.file_hashes[card.path] = taken[i] ? *taken[i]->content_hash : std::move(hashes[i]);
  }
  return p;
}

ProjectIndex build_project_index(const std::filesystem::path& root, const MapDocument& document,
                                 const CardExtrasTable& extras, std::uint32_t total_files,
                                 const std::vector<SubsystemIndex>& subsystems, std::optional<std::string> flat_repo_note,
                                 const FactsTable* facts, std::optional<ProjectProbe> probe) {
  return build_project_index(root, document, project_files(root, document, extras, facts), total_files, subsystems,
                             std::move(flat_repo_note), std::move(probe));
}

ProjectIndex build_project_index(const std::filesystem::path& root, const MapDocument& document, ProjectFiles files,
                                 std::uint32_t total_files, const std::vector<SubsystemIndex>& subsystems,
                                 std::optional<std::string> flat_repo_note, std::optional<ProjectProbe> probe) {
  ProjectIndex p;
  p.name = document.project_name;
  p.one_liner = document.purpose;
  // The probe walks directories and starts git, so it is run here only when the caller has not
  // supplied one.
  if (!probe) probe = probe_project(root);
  p.language_primary = std::move(probe->language_primary);
  p.languages = std::move(probe->languages);
  p.total_files = total_files;
  p.total_lines = files.total_lines;
  p.entry_points = std::move(files.entry_points);
  p.file_hashes = std::move(files.file_hashes);
  if (p.language_primary == "unknown") {
    // No manifest decided: the language with the most indexed lines.
    std::map<std::string_view, std::uint64_t> lines_by_language;
    // Steps through `card_lines` beside the cards, so it must advance for every card, including
    // those whose language is not known, and visit them in the order project_files() used.
    std::size_t i = 0;
    for (const auto& layer : document.layers)
      for (const auto& card : layer.entries) {
        const std::uint64_t lines = files.card_lines[i++];
        if (auto language = language_of_path(card.path); !language.empty()) lines_by_language[language] += lines;
      }
    std::string_view most;
    std::uint64_t most_lines = 0;
    // The map is sorted by name and the comparison is strict, so in a tie the first name wins: 300
    // lines each of C++ and Python give "c++". With no lines in any known language the project
    // stays "unknown".
    for (const auto& [language, lines] : lines_by_language)
      if (lines > most_lines) {
        most = language;
        most_lines = lines;
      }
    if (!most.empty()) {
      p.language_primary = std::string(most);
      p.languages = {std::string(most)};
    }
  }
  for (const auto& s : subsystems) p.subsystems.push_back(s.name);
  p.generated_at = utc_timestamp_now();
  p.varn_ast_version = varn_ast::capability_manifest().library_version;
  p.flat_repo_note = std::move(flat_repo_note);
  std::error_code ec;
  // The configuration file is hashed beside the indexed files when it exists, although it need not
  // have a card; it adds nothing to the line total.
  if (std::filesystem::is_regular_file(root / "lorvex.toml", ec))
    p.file_hashes["lorvex.toml"] = content_hash(root / "lorvex.toml").value_or("unreadable");
  p.generated_at_commit = std::move(probe->head_commit);
  return p;
}

}  // namespace lorvex::pipeline
