// Visibility, return-type and C/C++ textual parameter rules shared by the
// function, type and static extractors.
#include <algorithm>
#include <array>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "extract_common.hpp"

namespace varn_ast::extract {

// Answers questions about syntax nodes and raw declaration text with small functions that keep no
// state beyond one per-thread pointer to the walk in progress. While that pointer is set, parent
// and ancestor lookups read the walk's stack of open nodes and turn to the tree when the stack has
// no answer. The remaining rules work on text: return types are trimmed and sorted into shapes,
// and C/C++ parameter sections are cut at top-level commas before each piece is parsed. Declarator
// names are found by a depth-bounded descent that treats conversion operators apart.
std::vector<TSNode> ancestors_of_outside_walk(TSNode node);

// Returned by reference so that a walk can install its path and take it away again. Null means no
// walk is running on this thread.
WalkPath*& current_walk_path() {
  thread_local WalkPath* path = nullptr;
  return path;
}

// Looks for the node on the walk's stack first, where its parent is simply the entry below it.
// Returns nothing for the root of the tree.
std::optional<TSNode> parent_of(TSNode node) {
  if (WalkPath* path = current_walk_path()) {
    const auto& open = *path->open;
    std::size_t n = open.size();
    // n + 1 marks a node not found on the stack, since n itself stands for the current node, whose
    // parent is the top entry.
    std::size_t index = n + 1;
    if (ts_node_eq(node, path->current)) {
      index = n;
    } else {
      // Ancestor climbs ask for the node found last, so start at the hint.
      for (std::size_t i = std::min(path->hint + 1, n); i-- > 0;)
        if (ts_node_eq(open[i], node)) {
          index = i;
          break;
        }
      // The first search covered the entries up to the hint, so this one covers just those above
      // it. The hint may date from a deeper stack, hence the clamp to n.
      if (index > n)
        for (std::size_t i = n; i-- > std::min(path->hint + 1, n);)
          if (ts_node_eq(open[i], node)) {
            index = i;
            break;
          }
    }
    // Index 0 is the node the walk started from. Its parent is not on the stack, so the tree has
    // to be asked.
    if (index <= n && index > 0) {
      // With five open nodes, asking for the current node's parent sets the hint to 4. Asking next
      // for the parent of open[4] then matches on the first comparison.
      path->hint = index - 1;
      return open[index - 1];
    }
  }
  TSNode parent = ts_node_parent(node);
  if (ts_node_is_null(parent)) return std::nullopt;
  return parent;
}

// Lists the ancestors from the root down to the direct parent, without the node itself. The stack
// serves only the walk's current node; any other node is looked up from the root.
std::vector<TSNode> ancestors_of(TSNode node) {
  if (WalkPath* path = current_walk_path(); path && ts_node_eq(node, path->current)) {
    // The walk may have started below the root; continue above its start.
    std::vector<TSNode> chain;
    if (!path->open->empty()) {
      chain = ancestors_of_outside_walk(path->open->front());
      chain.insert(chain.end(), path->open->begin(), path->open->end());
    } else {
      chain = ancestors_of_outside_walk(node);
    }
    return chain;
  }
  return ancestors_of_outside_walk(node);
}

// Descends from the root towards the node and records each node passed, which gives the
// outermost-first order that the caller extends with the open stack.
std::vector<TSNode> ancestors_of_outside_walk(TSNode node) {
  std::vector<TSNode> chain;
  TSNode current = ts_tree_root_node(node.tree);
  while (!ts_node_eq(current, node)) {
    TSNode next = ts_node_child_with_descendant(current, node);
    // Without this check, a descent that makes no progress would loop forever.
    if (ts_node_is_null(next) || ts_node_eq(next, current)) break;
    chain.push_back(current);
    current = next;
  }
  return chain;
}

bool is_identifier_char(char32_t c) { return c == '_' || is_alphanumeric(c); }

// True for empty text, so a caller that needs a real name must test for emptiness itself.
bool all_identifier_chars(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();)
    if (!is_identifier_char(decode_utf8(text, pos))) return false;
  return true;
}

bool starts_with_upper(std::string_view text) {
  if (text.empty()) return false;
  std::size_t pos = 0;
  char32_t c = decode_utf8(text, pos);
  return (c >= 'A' && c <= 'Z') || (c >= 0x80 && is_uppercase(c));
}

// Reads just the head of the text, so a whole item can be passed. Every restricted form, such as
// pub(crate) or pub(super), counts as internal.
DefinitionVisibility rust_text_visibility(std::string_view text) {
  auto t = trim_start(text);
  if (t.starts_with("pub(")) return DefinitionVisibility::Internal;
  if (t.starts_with("pub ")) return DefinitionVisibility::Public;
  return DefinitionVisibility::Private;
}

DefinitionVisibility swift_visibility(TSNode modifier, std::string_view source) {
  auto text = trim(node_text_view(modifier, source));
  if (text == "open") return DefinitionVisibility::Public;
  // A prefix test, so public(set) counts as public too. The private forms below must match
  // exactly, which leaves private(set) internal: it restricts the setter alone.
  if (text.size() >= 6 && text.starts_with("public")) return DefinitionVisibility::Public;
  if (text == "private" || text == "fileprivate") return DefinitionVisibility::Private;
  return DefinitionVisibility::Internal;
}

DefinitionVisibility swift_declaration_visibility(TSNode declaration, std::string_view source) {
  uint32_t count = ts_node_named_child_count(declaration);
  for (uint32_t i = 0; i < count; ++i) {
    TSNode child = ts_node_named_child(declaration, i);
    auto kind = node_kind(child);
    if (kind == "modifiers") {
      if (auto modifier = child_kind_scan(child, "visibility_modifier")) return swift_visibility(*modifier, source);
    } else if (kind == "visibility_modifier") {
      return swift_visibility(child, source);
    } else if (kind_in(kind, {"class_body", "protocol_body", "function_body", "enum_class_body"})) {
      // Reaching the body ends the search, so a modifier inside it is not taken for the
      // declaration's own.
      return DefinitionVisibility::Internal;
    }
  }
  return DefinitionVisibility::Internal;
}

DefinitionVisibility go_name_visibility(std::string_view name) {
  return starts_with_upper(name) ? DefinitionVisibility::Public : DefinitionVisibility::Internal;
}

// Expects text wrapped in one pair of brackets and skips its first and last character. (int,
// error) has such a comma; (Map<K, V>) has none, because its comma sits at depth 1. Depth is held
// at zero or above, so the > of an arrow does not hide a later comma.
bool has_top_level_comma(std::string_view text) {
  if (text.size() < 2) return false;
  int depth = 0;
  for (std::size_t i = 1; i + 1 < text.size(); ++i) {
    char c = text[i];
    if (c == '(' || c == '<' || c == '[') ++depth;
    else if (c == ')' || c == '>' || c == ']') depth = depth > 0 ? depth - 1 : 0;
    else if (c == ',' && depth == 0) return true;
  }
  return false;
}

namespace {

// Matched whole and case-sensitively. These words are also made of identifier characters, so this
// table must be consulted before the named-type test.
constexpr std::array<std::string_view, 42> kPrimitiveReturns = {
    "i8",     "u8",     "i16",    "i32",     "i64",     "u16",    "u32",    "u64",    "f32",    "f64",   "int",
    "str",    "any",    "i128",   "u128",    "int8",    "uint",   "long",   "char",   "byte",   "rune",  "isize",
    "usize",  "int16",  "int32",  "int64",   "uint8",   "float",  "short",  "uint16", "uint32", "uint64",
    "double", "string", "String", "number",  "bigint",  "symbol", "object", "float32", "float64", "unknown"};

// Tuple shape: the last element decides whether it reads as (value, error).
std::uint8_t tuple_shape(std::string_view text) {
  // The caller has checked the parentheses and the comma. For (string, error) the text after the
  // last comma trims to error, so the shape is fallible; (int, string) stays a tuple.
  auto inner = text.substr(1, text.size() - 2);
  auto comma = inner.rfind(',');
  auto last = trim(inner.substr(comma + 1));
  return last == "error" ? kFallible : kTuple;
}

}  // namespace

// The first matching test wins, so Result<T>? is optional rather than fallible. Empty text and the
// unit, void and never spellings give no return type. What no test claims stays composite: Vec<u8>
// and std::string both hold characters no identifier has.
std::optional<ReturnType> return_type_from_text(std::string_view raw) {
  auto text = trim(raw);
  if (text.empty()) return std::nullopt;
  if (text == "()" || text == "void" || text == "Void" || text == "never" || text == "Never") return std::nullopt;
  std::uint8_t shape = kComposite;
  if (text == "bool" || text == "Bool" || text == "boolean") {
    shape = kBoolean;
  } else if (text.starts_with("Option<") || (text.size() > 8 && text.starts_with("Optional<"))) {
    shape = kOptional;
  } else if (text.ends_with('?')) {
    shape = kOptional;
  } else if (text.starts_with("Result<") || text == "throws") {
    shape = kFallible;
  } else if (text.starts_with('(') && text.ends_with(')') && has_top_level_comma(text)) {
    shape = tuple_shape(text);
  } else if (std::find(kPrimitiveReturns.begin(), kPrimitiveReturns.end(), text) != kPrimitiveReturns.end()) {
    shape = kPrimitive;
  } else if (all_identifier_chars(text)) {
    shape = kNamedType;
  }
  return ReturnType{std::string(text), shape};
}

std::optional<ReturnType> return_type_after_colon(std::string_view text) {
  while (text.starts_with(':')) text.remove_prefix(1);
  return return_type_from_text(text);
}

namespace {

// The pieces of the parameter section of a declarator's text; `open` tells
// whether the text ended before the section closed.
std::vector<std::string_view> cpp_param_pieces(std::string_view text, bool& open) {
  // For f(std::map<int, int> m, int n) the comma inside the angle brackets is at depth 1, so two
  // pieces result. An empty section still gives one empty piece, which kept_piece drops.
  std::vector<std::string_view> pieces;
  open = false;
  auto paren = text.find('(');
  if (paren == std::string_view::npos) return pieces;
  int depth = 0;
  std::size_t start = paren + 1;
  for (std::size_t i = paren + 1; i < text.size(); ++i) {
    char c = text[i];
    if (c == '(' || c == '<' || c == '[' || c == '{') {
      ++depth;
    } else if (c == ')' || c == '>' || c == ']' || c == '}') {
      // Only a closing parenthesis at depth zero ends the section; one closing a nested function
      // type merely lowers the depth.
      if (c == ')' && depth == 0) {
        pieces.push_back(text.substr(start, i - start));
        return pieces;
      }
      depth = depth > 0 ? depth - 1 : 0;
    } else if (c == ',' && depth == 0) {
      pieces.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  pieces.push_back(text.substr(start));
  open = true;
  return pieces;
}

bool kept_piece(std::string_view piece) {
  auto t = trim(piece);
  return !t.empty() && t != "void";
}

// A last word from this table is not taken as a parameter name, so unsigned int remains a type
// without a name.
constexpr std::array<std::string_view, 14> kCppTypeWords = {"int",   "char",  "bool",   "void",  "long",
                                                             "auto",  "NULL",  "float",  "short", "const",
                                                             "double", "signed", "nullptr", "unsigned"};

}  // namespace

// Counts a last piece that the text cut off, unlike cpp_param_list: for f(int a, int b without its
// closing parenthesis, the count is 2 and the list holds one parameter.
std::uint64_t cpp_param_count(std::string_view declarator_text) {
  bool open = false;
  std::uint64_t count = 0;
  for (auto piece : cpp_param_pieces(declarator_text, open))
    if (kept_piece(piece)) ++count;
  return count;
}

std::vector<Parameter> cpp_param_list(std::string_view declarator_text) {
  bool open = false;
  auto pieces = cpp_param_pieces(declarator_text, open);
  // The cut-off piece may lack part of its type or name, so it is not parsed.
  if (open && !pieces.empty()) pieces.pop_back();
  std::vector<Parameter> out;
  for (auto piece : pieces)
    if (kept_piece(piece)) out.push_back(cpp_parse_param(trim(piece)));
  return out;
}

// Expects a trimmed piece. For const char* s = nullptr, the text from the equals sign on is
// dropped, the last word s becomes the name and const char* the type. A piece whose last word is
// no plain identifier, such as int a[4], keeps its whole text as the type and gets no name.
Parameter cpp_parse_param(std::string_view piece) {
  Parameter param;
  if (piece == "...") {
    param.kind = kVariadic;
    return param;
  }
  param.kind = kPositional;
  auto equals = piece.find('=');
  if (equals != std::string_view::npos) {
    param.kind = kDefaulted;
    piece = trim(piece.substr(0, equals));
  }
  std::vector<std::string_view> words;
  std::size_t pos = 0;
  while (pos < piece.size()) {
    std::size_t start = pos;
    std::size_t next = pos;
    if (is_white_space(decode_utf8(piece, next))) {
      pos = next;
      continue;
    }
    std::size_t end = start;
    while (end < piece.size()) {
      std::size_t after = end;
      if (is_white_space(decode_utf8(piece, after))) break;
      end = after;
    }
    words.push_back(piece.substr(start, end - start));
    pos = end;
  }
  // A single word is read as a type, as in a prototype that leaves its parameters unnamed.
  if (words.size() < 2) {
    if (!piece.empty()) param.type_text = std::string(piece);
    return param;
  }
  std::string_view last = words.back();
  std::string_view bare = last;
  while (bare.starts_with('*')) bare.remove_prefix(1);
  while (bare.starts_with('&')) bare.remove_prefix(1);
  bool is_name = !bare.empty() && all_identifier_chars(bare) &&
                 std::find(kCppTypeWords.begin(), kCppTypeWords.end(), bare) == kCppTypeWords.end();
  if (!is_name) {
    param.type_text = std::string(piece);
    return param;
  }
  param.name = std::string(bare);
  // Searched from the back because the name's letters may also occur in the type: in id_t id, a
  // forward search would find the wrong place and leave the type empty.
  auto type = trim(piece.substr(0, piece.rfind(last)));
  if (!type.empty()) param.type_text = std::string(type);
  return param;
}

namespace {

// Searches named children depth first in source order and does not test the node itself. The bound
// limits the recursion on deeply nested trees.
std::optional<TSNode> first_descendant_of_kind(TSNode node, std::string_view kind, int depth) {
  if (depth > 64) return std::nullopt;
  uint32_t count = ts_node_named_child_count(node);
  for (uint32_t i = 0; i < count; ++i) {
    TSNode child = ts_node_named_child(node, i);
    if (kind_is(child, kind)) return child;
    if (auto found = first_descendant_of_kind(child, kind, depth + 1)) return found;
  }
  return std::nullopt;
}

// A conversion operator is named by its keyword and target type, as in
// `operator const char*` or `Path::operator std::string`: the text from
// `node` up to the parameter list, one space between words.
std::optional<std::string> conversion_operator_name(TSNode node, std::string_view source) {
  // The operator's own parameters, not those of a function type among the
  // target's template arguments (`operator Action<R(Args...)>()`).
  std::optional<TSNode> params;
  auto cast =
      kind_is(node, "operator_cast") ? std::optional<TSNode>(node) : first_descendant_of_kind(node, "operator_cast", 0);
  if (cast)
    if (auto declarator = field_child(*cast, "declarator")) params = field_child(*declarator, "parameters");
  if (!params) params = first_descendant_of_kind(node, "parameter_list", 0);
  auto start = ts_node_start_byte(node);
  auto end = params ? ts_node_start_byte(*params) : ts_node_end_byte(node);
  if (end <= start || end > source.size()) return std::nullopt;
  std::string name;
  // A space is held back until another character follows, so runs collapse to one and the gap
  // before the parameter list vanishes.
  bool space = false;
  for (char c : source.substr(start, end - start)) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      space = !name.empty();
      continue;
    }
    // `operator const char *` and `operator const char*` are one name.
    if (space && c != '*' && c != '&' && !name.ends_with(':') && !name.ends_with('<')) name += ' ';
    space = false;
    name += c;
  }
  if (name.empty()) return std::nullopt;
  return name;
}

// Declarators nest a handful of levels (pointer inside function inside
// reference); the depth bound keeps a pathological tree off the stack.
std::optional<std::string> declarator_name_at(TSNode node, std::string_view source, int depth) {
  if (depth > 64) return std::nullopt;
  auto kind = node_kind(node);
  // Must come before the plain name kinds: a qualified conversion operator would otherwise return
  // its raw text, spacing and parameter list included.
  if (kind == "operator_cast" ||
      (kind == "qualified_identifier" && first_descendant_of_kind(node, "operator_cast", 0)))
    return conversion_operator_name(node, source);
  if (kind_in(kind, {"identifier", "operator_name", "destructor_name", "field_identifier", "qualified_identifier"})) {
    auto text = trim(node_text_view(node, source));
    if (!text.empty()) return std::string(text);
  }
  if (auto declarator = field_child(node, "declarator"))
    if (auto name = declarator_name_at(*declarator, source, depth + 1)) return name;
  if (auto name = field_child(node, "name")) return node_text(*name, source);
  // With no usable declarator or name field, the children are tried in source order and the first
  // name found wins.
  uint32_t count = ts_node_child_count(node);
  for (uint32_t i = 0; i < count; ++i)
    if (auto name = declarator_name_at(ts_node_child(node, i), source, depth + 1)) return name;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> declarator_name(TSNode node, std::string_view source) {
  return declarator_name_at(node, source, 0);
}

// Gives the position of the :: that separates qualifier from name, or npos without one. In
// Path::operator std::string the keyword starts at 6, so the result is 4. In a::operators::f the
// keyword is only part of a word, and the last :: at 12 is used.
std::size_t qualifier_end(std::string_view name) {
  // In `Path::operator std::string` the qualifier ends before the keyword,
  // not inside the target type.
  for (std::size_t at = name.find("operator"); at != std::string_view::npos; at = name.find("operator", at + 1)) {
    bool starts_word = at == 0 || name.substr(at - 1, 1) == ":";
    bool ends_word = at + 8 >= name.size() || !is_identifier_char(static_cast<unsigned char>(name[at + 8]));
    if (starts_word && ends_word) return at >= 2 ? at - 2 : std::string_view::npos;
  }
  return name.rfind("::");
}

// Checks the node's own text, then at most four ancestors, because the export keyword may sit on
// an enclosing statement rather than on the declarator.
bool is_js_exported(TSNode node, std::string_view source) {
  if (text_starts(node, source, "export ")) return true;
  auto current = parent_of(node);
  // The whole file's text says nothing about one declaration: a program
  // that happens to open with an export must not export everything in it.
  for (int level = 0; level < 4 && current; ++level, current = parent_of(*current)) {
    if (kind_is(*current, "program")) break;
    if (kind_is(*current, "export_statement") || text_starts(*current, source, "export ")) return true;
  }
  return false;
}

// Strips the backticks that let a Swift keyword serve as a name. Two backticks with nothing
// between them are left alone.
std::string swift_plain_name(std::string name) {
  if (name.size() > 2 && name.front() == '`' && name.back() == '`') return name.substr(1, name.size() - 2);
  return name;
}

// Takes the extension without its dot, in lower case. The h++ spelling is not covered, so annotate
// tests for it separately.
bool is_cpp_header_extension(std::string_view extension) {
  return extension == "h" || extension == "hh" || extension == "hpp" || extension == "hxx";
}

// The root locale keeps the result the same on every machine; under Turkish rules, i would become
// a dotted capital. The result can be longer than the input, as ß becomes SS.
std::string unicode_upper(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toUpper(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

}  // namespace varn_ast::extract
