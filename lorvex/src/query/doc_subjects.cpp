#include "query/doc_subjects.hpp"

#include <string.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <numeric>
#include <type_traits>
#include <unordered_set>

#include "core/json_read.hpp"
#include "core/worker_pool.hpp"
#include "query/doc_symbol_table.hpp"
#include "query/indexed.hpp"

namespace lorvex::query {
namespace {

namespace fs = std::filesystem;

// Calls take(key, value) for each member of one element of a list as the
// index writer lays it out, which the look-up table vouches for (each member
// on a line of its own, indented four spaces; a line break inside a value is
// always escaped): `value` is the rest of the member's line without the
// comma after it, for a value spanning lines its first line. False when the
// element is not so laid out.
template <class Take>
bool walk_members(std::string_view element, Take take) {
  // A member's line starts so; the lines of the items of an array or an
  // object inside are indented further.
  constexpr std::string_view kMember = "\n    \"";
  if (!element.starts_with("{\n")) return false;
  std::size_t at = 0;
  for (;;) {
    const void* found = ::memmem(element.data() + at, element.size() - at, kMember.data(), kMember.size());
    if (!found) break;
    at = static_cast<std::size_t>(static_cast<const char*>(found) - element.data());
    const std::size_t key = at + kMember.size();
    const std::size_t colon = element.find("\": ", key);
    if (colon == std::string_view::npos) return false;
    const std::size_t end = element.find('\n', colon);
    if (end == std::string_view::npos) return false;
    std::string_view value = element.substr(colon + 3, end - colon - 3);
    if (value.ends_with(',')) value.remove_suffix(1);
    take(element.substr(key, colon - key), value);
    at = end;
  }
  return true;
}

// A member's value read as T; false when it is not one. The forms the
// index writer gives a name of an enumeration (between quotes, as it
// stands) and a line number (digits, no leading zero) are taken as they
// stand, any other text through the JSON reader.
template <class T>
bool read_value(std::string_view text, T& out) {
  if constexpr (core::JsonHasEnumNames<T>) {
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
      for (const auto& [value, name] : core::JsonEnumNames<T>::values)
        if (name == text.substr(1, text.size() - 2)) {
          out = value;
          return true;
        }
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    if (!text.empty() && text.size() <= 9 && (text[0] != '0' || text.size() == 1) &&
        std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      std::uint32_t n = 0;
      for (const char c : text) n = n * 10 + static_cast<std::uint32_t>(c - '0');
      out = n;
      return true;
    }
  }
  auto parsed = core::json_from_text<T>(text);
  if (!parsed) return false;
  out = std::move(*parsed);
  return true;
}

// A string value: as it stands between its quotes when it holds no escape.
bool read_text(std::string_view text, std::string& out) {
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"' && text.find('\\') == std::string_view::npos) {
    out.assign(text.substr(1, text.size() - 2));
    return true;
  }
  return read_value(text, out);
}

bool read_optional_text(std::string_view text, std::optional<std::string>& out) {
  if (text == "null") {
    out.reset();
    return true;
  }
  return read_text(text, out.emplace());
}

// The listings' fields of an entry of files.json into `f` (whose other
// members are left as they are); false when one is missing or not read.
bool read_file_fields(std::string_view element, FileEntry& f) {
  bool ok = true;
  unsigned seen = 0;
  const bool laid_out = walk_members(element, [&](std::string_view key, std::string_view value) {
    if (key == "path") ok &= read_text(value, f.path), seen |= 1;
    else if (key == "file_kind") ok &= read_value(value, f.file_kind), seen |= 2;
    else if (key == "subsystem") ok &= read_optional_text(value, f.subsystem);
    else if (key == "description") ok &= read_text(value, f.description), seen |= 4;
    else if (key == "description_authored") ok &= read_value(value, f.description_authored);
    else if (key == "weighted_fan_in") ok &= read_value(value, f.weighted_fan_in);
    else if (key == "fan_in") ok &= read_value(value, f.fan_in), seen |= 8;
  });
  return laid_out && ok && seen == 15;
}

// The listings' fields of an element of symbols.json into `s`, every one
// of them set afresh; false when one is missing or not read.
bool read_symbol_fields(std::string_view element, SymbolEntry& s) {
  s.doc_comment.reset();
  s.signature.reset();
  s.trait_impl = false;
  bool ok = true;
  unsigned seen = 0;
  const bool laid_out = walk_members(element, [&](std::string_view key, std::string_view value) {
    if (key == "stable_id") ok &= read_text(value, s.stable_id), seen |= 1;
    else if (key == "name") ok &= read_text(value, s.name), seen |= 2;
    else if (key == "kind") ok &= read_value(value, s.kind), seen |= 4;
    else if (key == "file") ok &= read_text(value, s.file), seen |= 8;
    else if (key == "start_line") ok &= read_value(value, s.start_line), seen |= 16;
    else if (key == "end_line") ok &= read_value(value, s.end_line), seen |= 32;
    else if (key == "visibility") ok &= read_value(value, s.visibility), seen |= 64;
    else if (key == "doc_comment") ok &= read_optional_text(value, s.doc_comment), seen |= 128;
    else if (key == "signature") ok &= read_optional_text(value, s.signature);
    else if (key == "trait_impl") ok &= read_value(value, s.trait_impl);
  });
  return laid_out && ok && seen == 255;
}

// One member line of an element starting at `at` (just after a line
// break): its key and value as walk_members gives them, and where the next
// line starts; false when the line is not a member's (an item of an array
// or an object inside, or a closing bracket).
bool member_line(std::string_view element, std::size_t at, std::size_t end, std::string_view& key,
                 std::string_view& value) {
  constexpr std::string_view kIndent = "    \"";
  const std::string_view line = element.substr(at, end - at);
  if (!line.starts_with(kIndent)) return false;
  const std::size_t colon = line.find("\": ", kIndent.size());
  if (colon == std::string_view::npos) return false;
  key = line.substr(kIndent.size(), colon - kIndent.size());
  value = line.substr(colon + 3);
  if (value.ends_with(',')) value.remove_suffix(1);
  return true;
}

// The items of a list of texts whose member line ends in `value` ("[]",
// or "[" with each item on a line of its own up to the list's closing
// line), read from `at` (the start of the line after the member's) into
// `out`: where the line after the list starts, or npos when the list is
// not so laid out.
std::size_t read_text_list(std::string_view element, std::size_t at, std::string_view value,
                           std::vector<std::string>& out, bool& ok) {
  out.clear();
  if (value == "[]") return at;
  if (value != "[") return std::string_view::npos;
  constexpr std::string_view kItem = "      \"";
  for (;;) {
    const void* nl = ::memchr(element.data() + at, '\n', element.size() - at);
    if (!nl) return std::string_view::npos;
    const auto end = static_cast<std::size_t>(static_cast<const char*>(nl) - element.data());
    const std::string_view line = element.substr(at, end - at);
    if (line == "    ]" || line == "    ],") return end + 1;
    if (!line.starts_with(kItem)) return std::string_view::npos;
    std::string_view item = line.substr(kItem.size() - 1);
    if (item.ends_with(',')) item.remove_suffix(1);
    ok &= read_text(item, out.emplace_back());
    at = end + 1;
  }
}

// The listings' fields of an element of symbols.json read from its two
// ends, as the index writer orders the members: the seven leading ones
// from the front, and from the back those after the call lists, up to the
// comment. The lists of callers and callees, most of the element, are not
// walked unless `calls` asks for them too (they then follow the leading
// members and the complexity). False when the element is not so laid out
// (the caller then reads every member).
bool read_symbol_fields_at_ends(std::string_view element, SymbolEntry& s, bool calls = false) {
  if (!element.starts_with("{\n")) return false;
  static constexpr std::string_view kLeading[] = {"stable_id", "name",     "kind",      "file",
                                                  "start_line", "end_line", "visibility"};
  bool ok = true;
  std::size_t at = 2;
  std::string_view key, value;
  for (const std::string_view want : kLeading) {
    const void* nl = ::memchr(element.data() + at, '\n', element.size() - at);
    if (!nl) return false;
    const auto end = static_cast<std::size_t>(static_cast<const char*>(nl) - element.data());
    if (!member_line(element, at, end, key, value) || key != want) return false;
    if (key == "stable_id") ok &= read_text(value, s.stable_id);
    else if (key == "name") ok &= read_text(value, s.name);
    else if (key == "kind") ok &= read_value(value, s.kind);
    else if (key == "file") ok &= read_text(value, s.file);
    else if (key == "start_line") ok &= read_value(value, s.start_line);
    else if (key == "end_line") ok &= read_value(value, s.end_line);
    else ok &= read_value(value, s.visibility);
    at = end + 1;
  }
  if (calls) {
    static constexpr std::string_view kCalls[] = {"cognitive_complexity", "callers", "callees"};
    for (const std::string_view want : kCalls) {
      const void* nl = ::memchr(element.data() + at, '\n', element.size() - at);
      if (!nl) return false;
      const auto end = static_cast<std::size_t>(static_cast<const char*>(nl) - element.data());
      if (!member_line(element, at, end, key, value) || key != want) return false;
      at = end + 1;
      if (want == "cognitive_complexity") continue;
      at = read_text_list(element, at, value, want == "callers" ? s.callers : s.callees, ok);
      if (at == std::string_view::npos) return false;
    }
  }
  // From the back: the lines after the comment's, then the comment's
  // (which directly follows the call lists when they were read: the search
  // then starts at the line break before it).
  const std::size_t front_end = calls ? at - 1 : at;
  std::size_t end = element.size();
  for (;;) {
    if (end <= front_end) return false;
    const void* nl = ::memrchr(element.data() + front_end, '\n', end - front_end);
    if (!nl) return false;
    const auto line_at = static_cast<std::size_t>(static_cast<const char*>(nl) - element.data()) + 1;
    if (member_line(element, line_at, end, key, value)) {
      if (key == "doc_comment") {
        ok &= read_optional_text(value, s.doc_comment);
        break;
      }
      if (key == "signature") ok &= read_optional_text(value, s.signature);
      else if (key == "trait_impl") ok &= read_value(value, s.trait_impl);
      else if (key != "members" && key != "has_guard_coverage" && key != "panic_sites") return false;
    }
    end = line_at - 1;
  }
  return ok;
}

}  // namespace

bool read_documentation_symbol(std::string_view element, SymbolEntry& s) {
  s.doc_comment.reset();
  s.signature.reset();
  s.trait_impl = false;
  return read_symbol_fields_at_ends(element, s) || read_symbol_fields(element, s);
}

std::optional<std::vector<FileEntry>> documentation_files(const IndexLookup& lookup) {
  const std::size_t n = lookup.count(LookupStore::Files);
  std::vector<FileEntry> files(n);
  std::vector<std::uint32_t> elements(n);
  std::iota(elements.begin(), elements.end(), std::uint32_t{0});
  std::atomic<bool> failed{false};
  core::parallel_for_ranges(n, 256, [&](std::size_t begin, std::size_t end) {
    std::string buffer;
    auto texts = lookup.elements_text(LookupStore::Files, std::span(elements).subspan(begin, end - begin), buffer);
    if (!texts) {
      failed = true;
      return;
    }
    for (std::size_t i = begin; i < end; ++i)
      if (!read_file_fields((*texts)[i - begin], files[i]) ||
          files[i].path != lookup.path(lookup.path_of(LookupStore::Files, i))) {
        failed = true;
        return;
      }
  });
  if (failed || lookup.damaged()) return std::nullopt;
  return files;
}

std::optional<std::vector<FileEntry>> documentation_files(const IndexLookup& lookup,
                                                        std::optional<std::vector<FileEntry>> kept) {
  if (kept && kept->size() == lookup.count(LookupStore::Files)) {
    bool fits = true;
    for (std::size_t i = 0; i < kept->size() && fits; ++i)
      fits = (*kept)[i].path == lookup.path(lookup.path_of(LookupStore::Files, i));
    if (fits && !lookup.damaged()) return kept;
  }
  return documentation_files(lookup);
}

std::vector<const FileEntry*> last_file_of_paths(const IndexLookup& lookup, const std::vector<FileEntry>& files) {
  std::vector<const FileEntry*> last(lookup.path_count(), nullptr);
  for (std::size_t i = 0; i < files.size(); ++i) last[lookup.path_of(LookupStore::Files, i)] = &files[i];
  return last;
}

bool visit_documentation_symbols(
    const fs::path& dir, const IndexLookup& lookup, std::span<const std::uint32_t> elements,
    std::span<const std::size_t> run_ends,
    const std::function<void(std::size_t run, std::size_t path, const SymbolEntry& symbol, std::uint32_t name_place)>&
        visit) {
  std::atomic<bool> failed{false};
  if (auto table = DocSymbolTable::open(dir, lookup)) {
    core::parallel_for(run_ends.size(), [&](std::size_t run) {
      const std::size_t begin = run == 0 ? 0 : run_ends[run - 1];
      SymbolEntry s;
      for (const std::uint32_t element : elements.subspan(begin, run_ends[run] - begin)) {
        if (failed.load(std::memory_order_relaxed)) return;
        std::size_t path = 0;
        std::uint32_t place = kNoNamePlace;
        if (!table->read(element, path, s, &place) || path != lookup.path_of(LookupStore::Symbols, element)) {
          failed = true;
          return;
        }
        visit(run, path, s, place);
      }
    });
    return !failed && !table->damaged() && !lookup.damaged();
  }
  core::parallel_for(run_ends.size(), [&](std::size_t run) {
    const std::size_t begin = run == 0 ? 0 : run_ends[run - 1];
    const auto mine = elements.subspan(begin, run_ends[run] - begin);
    std::string buffer;
    auto texts = lookup.elements_text(LookupStore::Symbols, mine, buffer);
    if (!texts) {
      failed = true;
      return;
    }
    SymbolEntry s;
    for (std::size_t i = 0; i < mine.size(); ++i) {
      if (failed.load(std::memory_order_relaxed)) return;
      const std::size_t path = lookup.path_of(LookupStore::Symbols, mine[i]);
      if (!read_documentation_symbol((*texts)[i], s) || s.file != lookup.path(path)) {
        failed = true;
        return;
      }
      visit(run, path, s, kNoNamePlace);
    }
  });
  return !failed && !lookup.damaged();
}

std::optional<std::vector<SymbolEntry>> chapter_symbols_of_paths(const IndexLookup& lookup,
                                                                 const std::vector<std::string_view>& paths) {
  const std::vector<std::uint32_t> elements = elements_of_paths(lookup, LookupStore::Symbols, paths);
  const std::unordered_set<std::string_view> named(paths.begin(), paths.end());
  std::vector<SymbolEntry> symbols(elements.size());
  std::atomic<bool> failed{false};
  core::parallel_for_ranges(elements.size(), 256, [&](std::size_t begin, std::size_t end) {
    std::string buffer;
    auto texts = lookup.elements_text(LookupStore::Symbols, std::span(elements).subspan(begin, end - begin), buffer);
    if (!texts) {
      failed = true;
      return;
    }
    for (std::size_t i = begin; i < end && !failed.load(std::memory_order_relaxed); ++i) {
      const std::string_view text = (*texts)[i - begin];
      SymbolEntry& s = symbols[i];
      if (!read_symbol_fields_at_ends(text, s, true)) {
        auto parsed = core::json_from_text<SymbolEntry>(text);
        if (!parsed) {
          failed = true;
          return;
        }
        s = std::move(*parsed);
      }
      if (!named.contains(s.file)) {
        failed = true;
        return;
      }
    }
  });
  if (failed || lookup.damaged()) return std::nullopt;
  return symbols;
}

std::vector<std::size_t> even_runs(std::size_t count, std::size_t length) {
  std::vector<std::size_t> ends;
  for (std::size_t end = length; end < count; end += length) ends.push_back(end);
  if (count > 0) ends.push_back(count);
  return ends;
}

std::vector<std::uint32_t> symbol_elements_in_order(const IndexLookup& lookup) {
  std::vector<std::uint32_t> elements(lookup.count(LookupStore::Symbols));
  std::iota(elements.begin(), elements.end(), std::uint32_t{0});
  return elements;
}

SymbolsByPath symbol_elements_by_path(const IndexLookup& lookup, std::size_t length) {
  std::vector<std::size_t> paths;
  for (std::size_t p = 0; p < lookup.path_count(); ++p)
    if (!lookup.elements_of_path(LookupStore::Symbols, p).empty()) paths.push_back(p);
  std::sort(paths.begin(), paths.end(),
            [&](std::size_t a, std::size_t b) { return lookup.path(a) < lookup.path(b); });
  SymbolsByPath out;
  out.elements.reserve(lookup.count(LookupStore::Symbols));
  std::size_t run_start = 0;
  for (std::size_t p : paths) {
    auto of = lookup.elements_of_path(LookupStore::Symbols, p);
    out.elements.insert(out.elements.end(), of.begin(), of.end());
    if (out.elements.size() - run_start >= length) {
      out.run_ends.push_back(out.elements.size());
      run_start = out.elements.size();
    }
  }
  if (out.elements.size() > run_start) out.run_ends.push_back(out.elements.size());
  return out;
}

}  // namespace lorvex::query
