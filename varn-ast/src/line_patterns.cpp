// Declared names found with line patterns over the raw text.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <optional>
#include <vector>


#include "core/text.hpp"
#include "regex.hpp"
#include "varn_ast/names.hpp"
#include "varn_ast/symbols.hpp"
#include "varn_ast/text.hpp"

namespace varn_ast {

namespace {

using Pairs = std::vector<std::pair<std::string, DefinitionVisibility>>;
using V = DefinitionVisibility;

// A stable sort by name keeping, for equal names, the pair that came last.
DeclaredSymbols from_pairs(const Pairs& pairs) {
  DeclaredSymbols symbols;
  for (const auto& [name, visibility] : pairs) symbols[name] = visibility;
  return symbols;
}

// Every match of `re` over `text`, as the list of submatches.
template <class Each>
void for_each_match(const RE2& re, std::string_view text, Each&& each) {
  int groups = re.NumberOfCapturingGroups() + 1;
  std::vector<re2::StringPiece> match(groups);
  std::size_t pos = 0;
  re2::StringPiece input(text.data(), text.size());
  while (pos <= text.size()) {
    if (!re.Match(input, pos, text.size(), RE2::UNANCHORED, match.data(), groups)) break;
    each(match);
    std::size_t end = static_cast<std::size_t>(match[0].data() - text.data()) + match[0].size();
    pos = match[0].empty() ? end + 1 : end;
  }
}

std::string_view piece(const re2::StringPiece& p) { return {p.data(), p.size()}; }

bool starts_upper(std::string_view name) {
  if (name.empty()) return false;
  std::size_t pos = 0;
  char32_t c = decode_utf8(name, pos);
  return (c >= 'A' && c <= 'Z') || (c >= 0xc0 && is_uppercase(c));
}

// The ASCII members of \s and \w in the patterns below.
bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool ascii_word(char c) { return core::ascii_word_byte(c); }
bool ascii_word_start(char c) { return ascii_word(c) && !(c >= '0' && c <= '9'); }

// The names cpp_type_names' pattern captures, found without the pattern: a
// match starts at a line start, skips every blank, then needs a keyword,
// blanks and a name. A failed start fails for every line start up to the
// keyword's place too, so the scan goes on from the line after it; after a
// match it goes on from the name's end, as the pattern's search does (a line
// start inside a match is not a start of its own). The pattern's blank and
// word classes take Unicode members too; where a byte past ASCII stands at a
// place those classes decide, the scan gives up (no result) and the
// pattern must run.
std::optional<NameSet> scan_type_names(std::string_view text) {
  NameSet names;
  const std::size_t n = text.size();
  bool unsure = false;
  auto past_ascii = [&](std::size_t i) { return i < n && static_cast<unsigned char>(text[i]) >= 0x80; };
  auto skip_space = [&](std::size_t i) {
    while (i < n && ascii_space(text[i])) ++i;
    unsure = unsure || past_ascii(i);
    return i;
  };
  auto word_end = [&](std::size_t i) {
    while (i < n && ascii_word(text[i])) ++i;
    unsure = unsure || past_ascii(i);
    return i;
  };
  // A keyword at `i` followed by at least one blank: the position after the blanks.
  auto keyword = [&](std::size_t i, std::string_view word) -> std::size_t {
    if (i >= n || text[i] != word[0] || text.substr(i, word.size()) != word) return 0;
    std::size_t after = i + word.size();
    std::size_t next = skip_space(after);
    return next > after ? next : 0;
  };
  std::size_t start = 0;  // a line start
  while (start < n) {
    const std::size_t k = skip_space(start);
    std::size_t name = 0;
    static constexpr std::string_view kKeywords[] = {"class", "struct", "namespace"};
    for (std::string_view word : kKeywords)
      if ((name = keyword(k, word)) != 0) break;
    if (name == 0) {
      if (std::size_t after = keyword(k, "enum"); after != 0) {
        // "enum class Name" when a name follows "class", else "enum Name".
        std::size_t after_class = keyword(after, "class");
        name = after_class != 0 && after_class < n && ascii_word_start(text[after_class]) ? after_class : after;
      }
    }
    if (unsure) return std::nullopt;
    std::size_t resume = k;
    if (name != 0 && name < n && ascii_word_start(text[name])) {
      resume = word_end(name);
      if (unsure) return std::nullopt;
      // An alias ("namespace fs = ...") names no type.
      const std::size_t next = skip_space(resume);
      if (unsure) return std::nullopt;
      if (next < n && text[next] == '=') resume = next + 1;
      else names.emplace(text.substr(name, resume - name));
    }
    const std::size_t newline = text.find('\n', resume);
    if (newline == std::string_view::npos) break;
    start = newline + 1;
  }
  return names;
}

bool gap_stop(char c) { return c == '\n' || c == ';' || c == '{' || c == '}' || c == '='; }

// What cpp_function_names' pattern captures in a line, found without the
// pattern (null when it does not match). The search takes the leftmost
// start with a match, and there the first choice in the pattern's order:
//  - the leading qualifiers ("inline", "template <...>", ...) as many as
//    there are in a row, then one fewer, and so on; each begins with its own
//    letter, so at most one fits at a place;
//  - then a type word. However long the type is taken, the name must start
//    a word after the whole word the type starts in (inside it there is no
//    word boundary), with none of ";{}=" between; a type over "::" only
//    narrows that range. So the type's start alone decides;
//  - then the shortest gap: the first such name followed by blanks and "(".
// The result is the name's whole word: blanks or "(" must follow it.
// As with the types, `unsure` is set (and the pattern must run) when a byte
// past ASCII stands where a blank or word class decides; the word boundary
// and the gap's class read such bytes alike in both forms.
std::optional<std::string_view> scan_function_name(std::string_view line, std::vector<std::size_t>& starts,
                                                   bool& unsure) {
  const std::size_t n = line.size();
  constexpr std::size_t none = std::string_view::npos;
  auto past_ascii = [&](std::size_t i) { return i < n && static_cast<unsigned char>(line[i]) >= 0x80; };
  auto word_end = [&](std::size_t i) {
    while (i < n && ascii_word(line[i])) ++i;
    unsure = unsure || past_ascii(i);
    return i;
  };
  auto skip_space = [&](std::size_t i) {
    while (i < n && ascii_space(line[i])) ++i;
    unsure = unsure || past_ascii(i);
    return i;
  };
  // A name at g: a word start with a letter or "_", then blanks and "(". A
  // byte past ASCII after the name's ASCII part may continue the word or the
  // blanks; whatever it is, the "(" must then be the first ASCII character
  // after it that is neither a word character nor a blank, or there is no
  // name at g in either form.
  auto name_at = [&](std::size_t g) {
    if (!ascii_word_start(line[g]) || (g > 0 && ascii_word(line[g - 1]))) return false;
    std::size_t after = g;
    while (after < n && ascii_word(line[after])) ++after;
    while (after < n && ascii_space(line[after])) ++after;
    if (!past_ascii(after)) return after < n && line[after] == '(';
    while (after < n && (past_ascii(after) || ascii_word(line[after]) || ascii_space(line[after]))) ++after;
    if (after < n && line[after] == '(') unsure = true;
    return false;
  };
  // The name that follows a type starting at q, memoised by the type word's end.
  std::size_t memo_end = none, memo_name = none;
  // A type word that runs on past ASCII may hold word boundaries of its own
  // in the Unicode form; that matters only when a "(" follows before the
  // next of ";{}=" (a name needs one there), else there is no name in
  // either form.
  auto name_after_type = [&](std::size_t q) -> std::size_t {
    if (q >= n || !ascii_word_start(line[q])) return none;
    std::size_t end = q;
    while (end < n && ascii_word(line[end])) ++end;
    if (end == memo_end) return memo_name;
    memo_end = end;
    memo_name = none;
    if (past_ascii(end)) {
      for (std::size_t i = end; i < n && !gap_stop(line[i]); ++i)
        if (line[i] == '(') {
          unsure = true;
          break;
        }
      return none;
    }
    for (std::size_t g = end; g < n && !gap_stop(line[g]); ++g)
      if (name_at(g)) return memo_name = g;
    return none;
  };
  // A qualifier at p: the position after it and its blanks, or 0.
  auto qualifier = [&](std::size_t p) -> std::size_t {
    // Each qualifier has its own first letter.
    switch (line[p]) {
      case 'i': case 'c': case 'e': case 'v': case 'f': case 't': break;
      default: return 0;
    }
    const std::string_view rest = line.substr(p);
    static constexpr std::string_view kQualifiers[] = {"inline", "constexpr", "extern", "virtual", "friend"};
    for (std::string_view word : kQualifiers) {
      if (!rest.starts_with(word)) continue;
      std::size_t after = p + word.size(), next = skip_space(after);
      return next > after ? next : 0;
    }
    if (!rest.starts_with("template")) return 0;
    const std::size_t open = skip_space(p + 8);
    if (open >= n || line[open] != '<') return 0;
    const std::size_t close = line.find('>', open + 1);
    if (close == none || close == open + 1) return 0;
    return skip_space(close + 1);
  };
  for (std::size_t s = 0; s < n; ++s) {
    if (!ascii_word_start(line[s])) continue;
    starts.assign(1, s);
    for (std::size_t p = qualifier(s); p != 0 && p < n; p = qualifier(p)) starts.push_back(p);
    for (auto it = starts.rbegin(); it != starts.rend(); ++it) {
      const std::size_t g = name_after_type(*it);
      if (unsure) return std::nullopt;
      if (g != none) return line.substr(g, word_end(g) - g);
    }
  }
  return std::nullopt;
}

// The brace depth after a line: "{" opens, "}" closes (never below zero).
// Eight bytes without a brace are passed over at once.
void track_braces(std::string_view line, std::int64_t& depth) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull, kLow = 0x7f7f7f7f7f7f7f7full;
  // The high bit of each byte of `v` that is zero.
  auto zero_bytes = [](std::uint64_t v) { return ~(((v & kLow) + kLow) | v | kLow); };
  const std::size_t n = line.size();
  std::size_t i = 0;
  while (i < n) {
    if (i + 8 <= n) {
      std::uint64_t x;
      std::memcpy(&x, line.data() + i, 8);
      if ((zero_bytes(x ^ (kOnes * '{')) | zero_bytes(x ^ (kOnes * '}'))) == 0) {
        i += 8;
        continue;
      }
    }
    if (line[i] == '{') ++depth;
    if (line[i] == '}') depth = std::max<std::int64_t>(0, depth - 1);
    ++i;
  }
}

// Compiled once per process, on first use: only the text the scans above
// give up on runs them, so sharing them costs no contention.
const SharedDualPattern& cpp_type_pattern() {
  // A name followed by "=" is an alias (namespace fs = std::filesystem),
  // which declares no type: the second group marks it.
  static const SharedDualPattern pattern(
      R"((?m)^\s*(?:class|struct|enum(?:\s+class)?|namespace)\s+([A-Za-z_]\w*)(\s*=)?)");
  return pattern;
}

const SharedDualPattern& cpp_function_pattern() {
  static const SharedDualPattern pattern(
      R"((?:inline\s+|constexpr\s+|extern\s+|virtual\s+|friend\s+|template\s*<[^>]+>\s*)*(?:[A-Za-z_]\w*|[A-Za-z_]\w*::[A-Za-z_]\w*|auto|const|unsigned|signed|short|long|void|bool|char|float|double)[^\n;{}=]*?\b([A-Za-z_]\w*)\s*\()");
  return pattern;
}

}  // namespace

DeclaredSymbols rust_item_heads(std::string_view source) {
  thread_local const auto re = compile_unicode_pattern(
      R"((?m)^(?P<indent>\s*)(?:(?P<vis>pub(?:\([^)]*\))?)\s+)?(?P<kind>fn|struct|enum|trait|mod)\s+(?P<name>[A-Za-z_]\w*))");
  if (!re) return {};
  Pairs pairs;
  for_each_match(*re, source, [&](const std::vector<re2::StringPiece>& m) {
    std::string_view indent = piece(m[1]);
    if (auto nl = indent.find_last_of('\n'); nl != std::string_view::npos) indent = indent.substr(nl + 1);
    if (!indent.empty()) return;
    std::string_view vis = m[2].data() ? piece(m[2]) : std::string_view{};
    V visibility = !m[2].data() ? V::Private : vis == "pub" ? V::Public : vis.starts_with("pub(") ? V::Internal : V::Private;
    pairs.emplace_back(std::string(piece(m[4])), visibility);
  });
  return from_pairs(pairs);
}

DeclaredSymbols python_defs(std::string_view source) {
  thread_local const auto defs = compile_unicode_pattern(R"((?m)^(def|class)\s+([A-Za-z_]\w*))");
  if (!defs) return {};
  std::vector<std::string> names;
  for_each_match(*defs, source, [&](const auto& m) { names.emplace_back(piece(m[2])); });
  std::optional<NameSet> listed;
  thread_local const auto all = compile_unicode_pattern(R"((?s)__all__\s*=\s*[\[\(](.*?)[\]\)])");
  thread_local const auto quoted = compile_unicode_pattern(R"(["']([A-Za-z_]\w*)["'])");
  if (all) {
    re2::StringPiece body;
    if (RE2::PartialMatch(re2::StringPiece(source.data(), source.size()), *all, &body)) {
      listed.emplace();
      if (quoted) capture_group_set(*quoted, piece(body), *listed);
    }
  }
  Pairs pairs;
  for (auto& name : names) {
    V visibility = listed ? (listed->contains(name) ? V::Public : V::Private) : (name.starts_with('_') ? V::Private : V::Public);
    pairs.emplace_back(std::move(name), visibility);
  }
  return from_pairs(pairs);
}

DeclaredSymbols js_exports(std::string_view source) {
  thread_local const auto d = compile_unicode_pattern(
      R"((?m)^\s*(?:async\s+)?(?:function|class|const|let|var|type|interface|enum)\s+([A-Za-z_$][\w$]*))");
  if (!d) return {};
  DeclaredSymbols symbols;
  for_each_match(*d, source, [&](const auto& m) { symbols[std::string(piece(m[1]))] = V::Internal; });
  // Compiled once per thread: the patterns are fixed, and a private copy
  // keeps parallel harvests off RE2's shared caches.
  thread_local const auto exported = [] {
    std::vector<std::unique_ptr<RE2>> list;
    for (const char* pattern : {
           R"((?m)^\s*export\s+(?:default\s+)?(?:async\s+)?(?:function|class|const|let|var|type|interface|enum)\s+([A-Za-z_$][\w$]*))",
           R"((?m)^\s*exports\.([A-Za-z_$][\w$]*)\s*=)",
           R"((?m)^\s*exports\.[A-Za-z_$][\w$]*\s*=\s*([A-Za-z_$][\w$]*)\s*;?\s*$)",
           R"((?m)^\s*(?:exports\s*=\s*)?module\.exports\s*=\s*([A-Za-z_$][\w$]*))",
           R"((?m)^\s*module\.exports\.([A-Za-z_$][\w$]*)\s*=)",
           R"((?m)^\s*module\.exports\.[A-Za-z_$][\w$]*\s*=\s*([A-Za-z_$][\w$]*)\s*;?\s*$)",
         })
      list.push_back(compile_unicode_pattern(pattern));
    return list;
  }();
  for (const auto& re : exported) {
    if (!re) return {};
    for_each_match(*re, source, [&](const auto& m) { symbols[std::string(piece(m[1]))] = V::Public; });
  }
  return symbols;
}

DeclaredSymbols go_decls(std::string_view source) {
  thread_local const auto re = compile_unicode_pattern(R"((?m)^(?:func|type)\s+([A-Za-z_]\w*)|^(?:func\s+\([^)]*\)\s+)([A-Za-z_]\w*))");
  if (!re) return {};
  Pairs pairs;
  for_each_match(*re, source, [&](const auto& m) {
    std::string name(m[1].data() ? piece(m[1]) : piece(m[2]));
    V visibility = starts_upper(name) ? V::Public : V::Internal;
    pairs.emplace_back(std::move(name), visibility);
  });
  return from_pairs(pairs);
}

NameSet cpp_type_names(std::string_view source) {
  if (auto names = scan_type_names(source)) return std::move(*names);
  NameSet names;
  const RE2* re = cpp_type_pattern().form(false);
  if (!re) return names;
  for_each_match(*re, source, [&](const auto& m) {
    if (m[2].data() == nullptr) names.emplace(piece(m[1]));
  });
  return names;
}

NameSet cpp_function_names(std::string_view source, bool is_header) {
  NameSet names;
  std::vector<std::size_t> starts;
  std::int64_t depth = 0;
  std::size_t start = 0;
  while (start < source.size()) {
    const std::size_t newline = source.find('\n', start);
    const std::size_t stop = newline == std::string_view::npos ? source.size() : newline;
    const auto line = trim(source.substr(start, stop - start));
    start = newline == std::string_view::npos ? source.size() : newline + 1;
    if (line.empty()) continue;
    // The pattern ends in a literal "(", so a line without one cannot match.
    if (depth == 0 && line[0] != '#' && !(line[0] == 's' && line.starts_with("static ")) &&
        line.find('(') != std::string_view::npos) {
      bool unsure = false;
      std::optional<std::string_view> candidate = scan_function_name(line, starts, unsure);
      if (unsure) {
        re2::StringPiece name;
        if (const RE2* re = cpp_function_pattern().form(false);
            re && RE2::PartialMatch(re2::StringPiece(line.data(), line.size()), *re, &name))
          candidate = piece(name);
      }
      if (candidate) {
        bool dropped = contains(line, "::");
        static constexpr std::string_view kDroppedPrefixes[] = {"On",   "PreCreate", "DoDataExchange", "AssertValid",
                                                                "Dump", "WindowProc"};
        for (std::string_view prefix : kDroppedPrefixes) dropped = dropped || candidate->starts_with(prefix);
        if (!dropped && (is_header || contains(line, "{"))) names.emplace(*candidate);
      }
    }
    track_braces(line, depth);
  }
  return names;
}

DeclaredSymbols cpp_decls(std::string_view source, std::string_view path) {
  bool header = is_cpp_header_path(path);
  V visibility = header ? V::Public : V::Internal;
  DeclaredSymbols symbols;
  for (const auto& name : cpp_type_names(source)) symbols[name] = visibility;
  for (const auto& name : cpp_function_names(source, header)) symbols[name] = visibility;
  thread_local DualPattern static_pattern(R"((?m)^\s*static\s+[^;\n]*?\b([A-Za-z_]\w*)\s*\()");
  if (const RE2* statics = static_pattern.for_text(source))
    for_each_match(*statics, source, [&](const auto& m) { symbols[std::string(piece(m[1]))] = V::Private; });
  return symbols;
}

NameSet regex_fallback_exports(std::string_view source, std::string_view path) {
  NameSet names = cpp_type_names(source);
  names.merge(cpp_function_names(source, is_cpp_header_path(path)));
  for (std::string_view keyword : {"if", "for", "new", "while", "catch", "switch", "return", "delete", "sizeof"})
    names.erase(std::string(keyword));
  return names;
}

std::strong_ordering compare_by_kind_then_order(const std::unordered_map<std::string, std::size_t>& first_position,
                                                const std::pair<std::string, std::uint64_t>& a,
                                                const std::pair<std::string, std::uint64_t>& b) {
  if (a.second != b.second) return a.second <=> b.second;
  auto rank_a = verb_rank(a.first), rank_b = verb_rank(b.first);
  if (rank_a != rank_b) return rank_b <=> rank_a;  // the lower rank is greater
  auto position = [&](const std::string& word) {
    auto it = first_position.find(word);
    return it == first_position.end() ? SIZE_MAX : it->second;
  };
  return position(b.first) <=> position(a.first);  // the smaller position is greater
}

namespace {

// The offset of each name's first occurrence in the text (npos when none),
// in the set's order. Few names are each searched for; more are looked for
// in one pass over the text, trying at each place only the names that start
// with the two bytes there (names share first letters often, pairs less),
// until every name is placed.
std::vector<std::size_t> first_occurrences(const NameSet& names, std::string_view source) {
  constexpr std::size_t none = std::string_view::npos;
  std::vector<std::size_t> first;
  first.reserve(names.size());
  if (names.size() < 4) {
    for (const auto& name : names) first.push_back(source.find(name));
    return first;
  }
  first.assign(names.size(), none);
  constexpr std::size_t kBuckets = 1024;
  auto bucket = [](unsigned char a, unsigned char b) {
    return static_cast<std::size_t>(((static_cast<std::uint32_t>(a) << 8 | b) * 2654435761u) >> 22);
  };
  // Names of two bytes or more by bucket of their first two bytes (group[k]
  // up to group[k + 1]); one-byte names apart. Each entry is a set position.
  std::vector<std::uint32_t> group(kBuckets + 1, 0), entries;
  std::vector<std::pair<std::string_view, std::size_t>> names_at;  // in entry order
  std::vector<std::pair<char, std::size_t>> single;
  std::size_t remaining = 0, i = 0;
  for (const auto& name : names) {
    if (name.empty()) {
      first[i] = source.find(name);  // an empty name is found at the start
    } else if (name.size() == 1) {
      single.emplace_back(name[0], i);
      ++remaining;
    } else {
      ++group[bucket(static_cast<unsigned char>(name[0]), static_cast<unsigned char>(name[1])) + 1];
      ++remaining;
    }
    ++i;
  }
  for (std::size_t k = 1; k <= kBuckets; ++k) group[k] += group[k - 1];
  names_at.resize(group[kBuckets]);
  {
    std::vector<std::uint32_t> fill(group.begin(), group.end() - 1);
    i = 0;
    for (const auto& name : names) {
      if (name.size() >= 2)
        names_at[fill[bucket(static_cast<unsigned char>(name[0]), static_cast<unsigned char>(name[1]))]++] = {name, i};
      ++i;
    }
  }
  // Which byte pairs start a name: most places start none, and one bit says so.
  std::vector<std::uint64_t> pairs(65536 / 64, 0);
  for (const auto& [name, index] : names_at) {
    const std::size_t pair = static_cast<std::size_t>(static_cast<unsigned char>(name[0])) << 8 |
                             static_cast<unsigned char>(name[1]);
    pairs[pair >> 6] |= std::uint64_t{1} << (pair & 63);
  }
  // A one-byte name's first occurrence is the first of its byte.
  for (const auto& [c, index] : single) {
    first[index] = source.find(c);
    --remaining;
  }
  const std::size_t n = source.size();
  auto starts_name = [&](std::size_t p) -> std::uint32_t {
    const std::size_t pair = static_cast<std::size_t>(static_cast<unsigned char>(source[p])) << 8 |
                             static_cast<unsigned char>(source[p + 1]);
    return static_cast<std::uint32_t>(pairs[pair >> 6] >> (pair & 63)) & 1u;
  };
  auto try_names_at = [&](std::size_t p) {
    const std::size_t k = bucket(static_cast<unsigned char>(source[p]), static_cast<unsigned char>(source[p + 1]));
    for (std::size_t e = group[k]; e < group[k + 1]; ++e) {
      const auto& [name, index] = names_at[e];
      if (first[index] == none && source.compare(p, name.size(), name) == 0) {
        first[index] = p;
        --remaining;
      }
    }
  };
  std::size_t p = 0;
  // Eight places at a time: most hold no name's first two bytes, and one
  // test says so for all eight; the places that do are tried in order.
  for (; remaining > 0 && p + 9 <= n; p += 8) {
    std::uint32_t hits = 0;
    for (std::uint32_t j = 0; j < 8; ++j) hits |= starts_name(p + j) << j;
    for (; hits != 0 && remaining > 0; hits &= hits - 1) try_names_at(p + static_cast<std::size_t>(std::countr_zero(hits)));
  }
  for (; remaining > 0 && p + 1 < n; ++p)
    if (starts_name(p)) try_names_at(p);
  return first;
}

}  // namespace

std::vector<Export> exports_from_names(const NameSet& names, std::string_view source) {
  // The line of a name's first occurrence: one more than the line feeds
  // before it, counted in one pass over the offsets in increasing order.
  std::vector<std::size_t> first = source.empty() ? std::vector<std::size_t>(names.size(), std::string_view::npos)
                                                  : first_occurrences(names, source);
  std::vector<std::uint32_t> order;
  order.reserve(first.size());
  for (std::size_t i = 0; i < first.size(); ++i)
    if (first[i] != std::string_view::npos) order.push_back(static_cast<std::uint32_t>(i));
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return first[a] < first[b]; });
  std::vector<std::uint64_t> lines(first.size(), 0);
  std::size_t counted_to = 0;
  std::uint64_t feeds = 0;
  for (std::uint32_t i : order) {
    feeds += count_line_feeds(source.substr(counted_to, first[i] - counted_to));
    counted_to = first[i];
    lines[i] = feeds + 1;
  }
  std::vector<Export> exports;
  exports.reserve(names.size());
  std::size_t i = 0;
  for (const auto& name : names) {
    exports.push_back(Export{name, std::nullopt, std::nullopt, lines[i], lines[i], false, 1});
    ++i;
  }
  return exports;
}

}  // namespace varn_ast
