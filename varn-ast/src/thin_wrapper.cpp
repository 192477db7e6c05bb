// Thin wrappers (functions that only forward to one callable) and the
// exports of a Python module.
#include <algorithm>
#include <array>
#include <bit>

#include "byte_bits.hpp"
#include "core/text.hpp"
#include "varn_ast/language.hpp"
#include "varn_ast/stages.hpp"
#include "varn_ast/text.hpp"
#include "varn_ast/tree.hpp"

namespace varn_ast {

namespace {

constexpr std::array<std::string_view, 16> kControlWords{"if",   "else", "for", "while", "loop",  "match",
                                                         "switch", "case", "do", "try",   "catch", "throw",
                                                         "with", "guard", "unless", "when"};
// These names do not count as the forwarded call. They are compared whole, so "new" does not cover
// "news".
constexpr std::array<std::string_view, 26> kIgnoredCalls{
    "if",    "for",    "vec",    "try",     "new",      "todo",      "self",       "while",       "match",
    "panic", "catch",  "throw",  "print",   "super",    "assert",    "format",     "return",      "typeof",
    "println", "eprintln", "assert_eq", "assert_ne", "isinstance", "unreachable", "debug_assert", "unimplemented"};

// A hit inside a longer word does not end the search: in "undo do" the one at 2 is rejected
// because a letter precedes it, and the one at 5 is accepted.
bool has_whole_word(std::string_view text, std::string_view word) {
  for (std::size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
    bool left = at == 0 || !core::ascii_word_byte(text[at - 1]);
    std::size_t end = at + word.size();
    bool right = end >= text.size() || !core::ascii_word_byte(text[end]);
    if (left && right) return true;
  }
  return false;
}

}  // namespace

// A run of word characters is one token, and every other character that is not white space is one
// of its own. "foo(a_1, b)" gives 6 and "a == b" gives 4.
std::uint64_t body_token_count(std::string_view text) {
  // ASCII bytes (most of any body) are told apart by a table: 1 for a word
  // byte, 2 for white space, 0 for any other; the rest are decoded.
  static constexpr auto kAscii = [] {
    std::array<std::uint8_t, 128> table{};
    for (int c = 0; c < 128; ++c)
      table[c] = c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ? 1
                 : c == ' ' || (c >= 0x09 && c <= 0x0d)                                              ? 2
                                                                                                     : 0;
    return table;
  }();
  std::uint64_t tokens = 0;
  std::size_t pos = 0;
  // Carried from one character or block to the next, so a word that crosses a block boundary is
  // counted once.
  bool in_ident = false;
  auto step = [&] {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) {
      ++pos;
      const std::uint8_t kind = kAscii[byte];
      if (kind == 1) {
        if (!in_ident) ++tokens;
      } else if (kind == 0) {
        ++tokens;
      }
      in_ident = kind == 1;
      return;
    }
    // Moves pos past the whole character. Malformed input decodes to U+FFFD, which is neither
    // alphanumeric nor white space and so counts as a token.
    char32_t c = decode_utf8(text, pos);
    bool ident = c == '_' || is_alphanumeric(c);
    if (ident) {
      if (!in_ident) ++tokens;
    } else if (!is_white_space(c)) {
      ++tokens;
    }
    in_ident = ident;
  };
  while (pos < text.size()) {
    if (text.size() - pos < 64) {
      step();
      continue;
    }
    // Sixty-four bytes at once, one bit each: when all are ASCII, the tokens
    // are the word bytes after no word byte and the other bytes that are no
    // white space. Otherwise they are read one character at a time (one may
    // run past the block).
    const char* const block = text.data() + pos;
    if (high_byte_bits(block) != 0) {
      for (const std::size_t end = pos + 64; pos < end;) step();
      continue;
    }
    const std::uint64_t word = word_byte_bits(block);
    const std::uint64_t other = ~(word | bits_in_range(block, '\t', '\r') | bits_in_range(block, ' ', ' '));
    // Bit 0 is the block's first byte, so the shift lines each byte up with the one before it, and
    // in_ident stands in for the byte before the block. For "ab c" followed by blanks, word is
    // 1011 and the shifted mask 10110, which leaves bits 0 and 3: two tokens.
    tokens += static_cast<std::uint64_t>(std::popcount(other) + std::popcount(word & ~(word << 1 | in_ident)));
    in_ident = (word >> 63) != 0;
    pos += 64;
  }
  return tokens;
}

// Works on the text of whole source lines, where exactly one counted call must remain. In "def
// load(p): return read(p)" load is dropped as the function's own name, so read is the target.
std::optional<ThinWrapper> thin_wrapper_for(const std::vector<std::string_view>& lines, const FunctionDef& function) {
  if (function.token_count < 1 || function.token_count > 25) return std::nullopt;
  std::uint64_t from = function.location.start_line == 0 ? 0 : function.location.start_line - 1;
  std::uint64_t to = std::min<std::uint64_t>(function.location.end_line, lines.size());
  std::string text;
  for (std::uint64_t i = from; i < to; ++i) {
    if (i > from) text.push_back('\n');
    text.append(lines[i]);
  }
  // A control word rules the function out wherever it stands in these lines, comments and strings
  // included.
  for (auto word : kControlWords)
    if (has_whole_word(text, word)) return std::nullopt;
  std::vector<std::string_view> kept;
  std::string_view view = text;
  std::size_t pos = 0;
  while (pos < view.size()) {
    unsigned char lead = static_cast<unsigned char>(view[pos]);
    if (!((lead >= 'a' && lead <= 'z') || (lead >= 'A' && lead <= 'Z') || lead == '_')) {
      decode_utf8(view, pos);
      continue;
    }
    std::size_t start = pos;
    while (pos < view.size()) {
      // Decodes ahead in next and moves pos only when the character belongs, so pos stops right
      // after the identifier.
      std::size_t next = pos;
      char32_t c = decode_utf8(view, next);
      if (!(c == '_' || is_alphanumeric(c))) break;
      pos = next;
    }
    std::string_view identifier = view.substr(start, pos - start);
    // Only a "(" directly after the name marks a call, so self.client.get(x) yields just get.
    if (pos < view.size() && view[pos] == '(') {
      // The signature also has the function's name before a "(", so that name must be ignored;
      // this ignores calls to itself too.
      bool ignored = identifier == function.name;
      for (auto name : kIgnoredCalls) ignored = ignored || identifier == name;
      if (!ignored) kept.push_back(identifier);
    }
    // The character after the identifier is consumed with it.
    if (pos < view.size()) decode_utf8(view, pos);
  }
  // Calls are counted, not distinct names, so f(f(x)) gives two and is refused, as is a body with
  // no counted call.
  if (kept.size() != 1) return std::nullopt;
  return ThinWrapper{display_name(function), std::string(kept.front()), function.location.start_line,
                     function.location.end_line, function.token_count};
}

namespace {

// Adds an export for each non-empty string literal; brackets, commas and other elements are passed
// over. The start and end given are those of the whole assignment and are put on each name.
void export_clause_names(TSNode list, std::string_view source, std::uint64_t start, std::uint64_t end,
                         std::vector<Export>& out) {
  uint32_t count = ts_node_child_count(list);
  for (uint32_t i = 0; i < count; ++i) {
    TSNode child = ts_node_child(list, i);
    if (!kind_is(child, "string")) continue;
    std::string_view text = trim(node_text_view(child, source));
    // Triple quotes are tried first, because such a text also fits the single-quote test and would
    // lose just one pair. The length tests keep the opening and closing quotes from overlapping.
    if (text.size() > 5 && ((text.starts_with(R"(""")") && text.ends_with(R"(""")")) ||
                            (text.starts_with("'''") && text.ends_with("'''")))) {
      text = text.substr(3, text.size() - 6);
    } else if (text.size() >= 2 && ((text.front() == '"' && text.back() == '"') ||
                                    (text.front() == '\'' && text.back() == '\''))) {
      text = text.substr(1, text.size() - 2);
    }
    if (text.empty()) continue;
    out.push_back(Export{std::string(text), std::nullopt, std::nullopt, start, end, false, 1});
  }
}

Export named_export(std::string name, TSNode node) {
  return Export{std::move(name), std::nullopt, std::nullopt, start_line(node), end_line(node), false, 1};
}

}  // namespace

// Reads top-level __all__ lists first, and falls back on the public top-level names when there is
// none or it is computed. A source that fails to parse gives no exports.
std::vector<Export> python_export_walker(std::string_view path, std::string_view source) {
  std::vector<Export> exports;
  auto parsed = parse_path_source(path, source);
  if (!parsed) return exports;
  TSNode root = parsed->tree.root();
  uint32_t count = ts_node_child_count(root);
  bool declared = false;
  std::vector<uint32_t> read_at;  // start bytes of the assignments read above
  for (uint32_t i = 0; i < count; ++i) {
    TSNode statement = ts_node_child(root, i);
    if (!kind_is(statement, "expression_statement")) continue;
    uint32_t inner = ts_node_child_count(statement);
    for (uint32_t j = 0; j < inner; ++j) {
      TSNode assignment = ts_node_child(statement, j);
      // Both forms add up: __all__ = ["a"] followed by __all__ += ["b"] exports a and b.
      if (!kind_is(assignment, "assignment") && !kind_is(assignment, "augmented_assignment")) continue;
      auto left = field_child(assignment, "left");
      auto right = field_child(assignment, "right");
      if (!left || node_text_view(*left, source) != "__all__" || !right) continue;
      // `__all__ = ["a", "b"]`, `("a", "b")` or `"a", "b"` without brackets.
      if (!kind_is(*right, "list") && !kind_is(*right, "tuple") && !kind_is(*right, "expression_list")) continue;
      declared = true;
      read_at.push_back(ts_node_start_byte(assignment));
      export_clause_names(*right, source, start_line(assignment), end_line(assignment), exports);
    }
  }
  // A list whose names are computed (`__all__ = []` grown by calls such as
  // `__all__.extend(...)`, or set or grown from other lists) names nothing
  // readable here: the public names stand for it. A literal empty list that
  // nothing grows exports nothing, whatever else mentions `__all__` (a
  // comment, a string, a read).
  auto computed = [&] {
    bool grown = false;
    walk_preorder(root, [&](TSNode node, std::uint32_t) {
      if (grown) return false;
      if (kind_is(node, "attribute")) {
        auto object = field_child(node, "object");
        if (object && kind_is(*object, "identifier") && node_text_view(*object, source) == "__all__") grown = true;
      } else if (kind_is(node, "assignment") || kind_is(node, "augmented_assignment")) {
        // An assignment missing from read_at is one the loop above did not take, such as __all__
        // += other.__all__ or one nested in an if block.
        auto left = field_child(node, "left");
        if (left && node_text_view(*left, source) == "__all__" &&
            std::find(read_at.begin(), read_at.end(), ts_node_start_byte(node)) == read_at.end())
          grown = true;
      }
      return !grown;
    });
    return grown;
  };
  // The tree is walked only when a declared list gave no names. Names already read are returned
  // even if the list also grows by calls.
  if (declared && (!exports.empty() || !computed())) return exports;
  exports.clear();
  for (uint32_t i = 0; i < count; ++i) {
    TSNode node = ts_node_child(root, i);
    auto kind = node_kind(node);
    // Leaves out names with a leading underscore. The lines may come from a wider node than the
    // one that holds the name.
    auto add = [&](std::optional<std::string> name, TSNode lines) {
      if (name && !name->starts_with('_')) exports.push_back(named_export(std::move(*name), lines));
    };
    if (kind == "class_definition" || kind == "function_definition") {
      add(node_field_text(node, source, "name"), node);
    } else if (kind == "decorated_definition") {
      // The name sits in the inner definition, but the lines are those of the outer node, so they
      // take in the decorators.
      auto inner = child_kind_scan(node, "function_definition");
      if (!inner) inner = child_kind_scan(node, "class_definition");
      if (inner) add(node_field_text(*inner, source, "name"), node);
    } else if (kind == "expression_statement") {
      uint32_t inner = ts_node_child_count(node);
      for (uint32_t j = 0; j < inner; ++j) {
        TSNode assignment = ts_node_child(node, j);
        if (!kind_is(assignment, "assignment")) continue;
        // `a = b = value` binds every name of the chain.
        std::optional<TSNode> link = assignment;
        // The chain nests to the right: in a = b = 1 the outer assignment has a on its left and b
        // = 1 on its right, and the loop ends at 1. A target that is no plain identifier, as in a,
        // b = 1, 2, adds no name.
        while (link && kind_is(*link, "assignment")) {
          auto left = field_child(*link, "left");
          if (left && kind_is(*left, "identifier")) add(node_text(*left, source), assignment);
          link = field_child(*link, "right");
        }
      }
    }
  }
  return exports;
}

}  // namespace varn_ast
