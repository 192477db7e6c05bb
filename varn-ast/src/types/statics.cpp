// Module-level constants and statics, with the kind of their initial value.
#include "../extractors.hpp"
#include "../kind_filter.hpp"
#include "../functions/extract_common.hpp"
#include "core/text.hpp"

#include <algorithm>
#include <deque>

namespace varn_ast {

namespace extract {

namespace {

// The order matters: static_value_kind takes any class up to kCollection as a final answer, so the
// three definite kinds must stay below kOther and the helper classes above it.
enum ValueKind : std::uint8_t { kString = 0, kNumeric = 1, kCollection = 2, kOther = 3 };

// The kind lists are constant arrays: their lengths are known once.
template <std::size_t N>
bool listed(std::string_view k, const std::string_view (&kinds)[N]) {
  for (std::string_view kind : kinds)
    if (kind == k) return true;
  return false;
}

bool string_kind(std::string_view k) {
  static constexpr std::string_view kKinds[] = {"string",          "rune_literal",       "string_literal",
                                                "template_string", "raw_string_literal", "concatenated_string",
                                                "interpreted_string_literal"};
  return listed(k, kKinds);
}
bool numeric_kind(std::string_view k) {
  static constexpr std::string_view kKinds[] = {"float",         "number",          "integer",          "hex_literal",
                                                "float_literal", "integer_literal", "imaginary_literal"};
  return listed(k, kKinds);
}
bool collection_kind(std::string_view k) {
  static constexpr std::string_view kKinds[] = {"set",    "list",       "array",            "tuple",
                                                "object", "dictionary", "array_expression", "composite_literal"};
  return listed(k, kKinds);
}

// What a kind is to the value test: one of the value kinds above, a
// wrapper to look through, a macro call, or none of them.
enum KindClass : std::uint8_t { kWrapperClass = 4, kMacroClass = 5 };
// The classes share one byte with the value kinds: 0 to 3 are value kinds, 4 and 5 ask
// static_value_kind to look further. kOther does not settle the matter there either, as the text
// and children are still tried.
std::uint8_t class_of_kind(std::string_view kind) {
  if (string_kind(kind)) return kString;
  if (numeric_kind(kind)) return kNumeric;
  if (collection_kind(kind)) return kCollection;
  if (kind_in(kind, {"parenthesized_expression", "prefix_expression", "unary_expression"})) return kWrapperClass;
  if (kind == "macro_invocation") return kMacroClass;
  return kOther;
}

// The class of each symbol's kind name in `language`, worked out once per
// grammar and thread.
const std::vector<std::uint8_t>& kind_classes(const TSLanguage* language) {
  // A deque does not move its elements when it grows at the end, so last and the references handed
  // out stay valid. A vector would leave them dangling.
  thread_local std::deque<std::pair<const TSLanguage*, std::vector<std::uint8_t>>> tables;
  thread_local const std::pair<const TSLanguage*, std::vector<std::uint8_t>>* last = nullptr;
  if (last != nullptr && last->first == language) return last->second;
  for (const auto& entry : tables)
    if (entry.first == language) {
      last = &entry;
      return entry.second;
    }
  const KindNames& names = kind_names(language);
  std::vector<std::uint8_t> table(names.names.size());
  for (std::size_t symbol = 0; symbol < table.size(); ++symbol) table[symbol] = class_of_kind(names.names[symbol]);
  last = &tables.emplace_back(language, std::move(table));
  return last->second;
}

// The class of the node's kind: read off its symbol (whose name is the
// node's kind), or from the name itself for a symbol past the table.
std::uint8_t kind_class(TSNode node) {
  const auto& table = kind_classes(ts_tree_language(node.tree));
  const TSSymbol symbol = ts_node_symbol(node);
  // Symbols outside the table do occur: tree-sitter gives error nodes the highest symbol number,
  // far above the grammar's own.
  if (symbol < table.size()) return table[symbol];
  return class_of_kind(node_kind(node));
}

}  // namespace

// Takes the class of the node's kind if that is decisive, then macro text, then a leading quote,
// then the first decisive direct child. Grandchildren are not read: for f("x") the string sits
// inside the argument list, so the result is kOther.
std::uint8_t static_value_kind(TSNode value, std::string_view source) {
  // Wrappers (parentheses, signs) nest; follow them with a loop.
  TSNode node = value;
  for (;;) {
    const std::uint8_t kind = kind_class(node);
    if (kind <= kCollection) return kind;
    if (kind == kWrapperClass) {
      // -1 is a unary expression whose first named child is the number, so the next round answers
      // kNumeric. A wrapper without a named child has nothing to look at.
      if (ts_node_named_child_count(node) == 0) return kOther;
      node = ts_node_named_child(node, 0);
      continue;
    }
    auto text = node_text_view(node, source);
    // vec![1, 2] gives kCollection and format!("x") gives kOther: the arguments of a macro are not
    // read.
    if (kind == kMacroClass)
      return text.starts_with("vec!") || text.starts_with("hashmap!") || text.starts_with("btreemap!") ? kCollection
                                                                                                       : kOther;
    // Catches quoted literals whose kind is not in the string list, such as a character literal.
    if (!text.empty() && (text[0] == '"' || text[0] == '\'' || text[0] == '`')) return kString;
    // The named children in order, through one cursor: the i-th named
    // child is found by walking the children from the first, which made a
    // table of thousands of entries cost the square of its length.
    std::uint8_t found = kOther;
    TSTreeCursor cursor = ts_tree_cursor_new(node);
    for (bool more = ts_tree_cursor_goto_first_child(&cursor); more; more = ts_tree_cursor_goto_next_sibling(&cursor)) {
      const TSNode child = ts_tree_cursor_current_node(&cursor);
      if (!ts_node_is_named(child)) continue;
      // The first child of a definite kind wins: in a + 1 the identifier is passed over and the
      // number makes it kNumeric. Wrappers and macros among the children do not count.
      if (const std::uint8_t kind = kind_class(child); kind <= kCollection) {
        found = kind;
        // A break and not a return, so that the cursor's memory is released below.
        break;
      }
    }
    ts_tree_cursor_delete(&cursor);
    return found;
  }
}

namespace {

std::uint8_t value_kind_of(std::optional<TSNode> value, std::string_view source) {
  return value ? static_value_kind(*value, source) : static_cast<std::uint8_t>(kOther);
}

// True for MAX_2; false for Max, which has lower-case letters, and for _1 or an empty name, which
// have no letter at all. Outside ASCII, upper-case letters and numeric characters are accepted
// too.
bool constant_case(std::string_view name) {
  bool letter = false;
  for (std::size_t pos = 0; pos < name.size();) {
    char32_t c = decode_utf8(name, pos);
    bool ok = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || (c >= 0x80 && is_uppercase(c)) ||
              (c >= 0x80 && is_numeric(c));
    if (!ok) return false;
    if ((c >= 'A' && c <= 'Z') || (c >= 0x80 && is_alphabetic(c))) letter = true;
  }
  return letter;
}

// node sets the location, name position included. A caller that finds several definitions in one
// declaration, as in Go and JavaScript, passes the node of the single one.
StaticDef make_static(std::string name, TSNode node, bool is_mutable, bool is_const, DefinitionVisibility visibility,
                      std::uint8_t kind) {
  StaticDef def;
  def.name = std::move(name);
  def.location = node_name_span(node);
  def.mutable_ = is_mutable;
  def.const_only = is_const;
  def.visibility = visibility;
  def.value_kind = kind;
  return def;
}

void rust_static(TSNode node, std::string_view source, std::vector<StaticDef>& out) {
  auto name = node_field_text(node, source, "name");
  if (!name || name->empty()) return;
  auto text = node_text_view(node, source);
  bool is_const = kind_is(node, "const_item");
  // A const_item is never mutable, whatever its text holds; static mut COUNT: u32 = 0; is, through
  // the match on its text.
  bool is_mutable = !is_const && contains(text, "static mut ");
  out.push_back(make_static(std::move(*name), node, is_mutable, is_const, rust_text_visibility(text),
                            value_kind_of(field_child(node, "value"), source)));
}

// Items sit at module level directly under the file or in the body of a mod. An impl or trait body
// is a declaration_list as well, so the grandparent has to tell them apart.
bool rust_module_level(TSNode node) {
  auto parent = parent_of(node);
  if (!parent || kind_is(*parent, "source_file")) return true;
  if (!kind_is(*parent, "declaration_list")) return false;
  auto grandparent = parent_of(*parent);
  return grandparent && kind_is(*grandparent, "mod_item");
}

void go_static(TSNode node, std::string_view source, std::vector<StaticDef>& out) {
  auto parent = parent_of(node);
  if (!parent || !kind_is(*parent, "source_file")) return;
  bool is_const = kind_is(node, "const_declaration");
  // Each spec becomes a definition of its own with its own location. The visibility is worked out
  // before make_static, since the name is moved away in that call.
  auto take = [&](TSNode spec) {
    auto name_node = field_child(spec, "name");
    if (!name_node) return;
    auto name = node_text(*name_node, source);
    if (name.empty()) return;
    auto visibility = go_name_visibility(name);
    out.push_back(make_static(std::move(name), spec, !is_const, is_const, visibility,
                              value_kind_of(field_child(spec, "value"), source)));
  };
  uint32_t count = ts_node_named_child_count(node);
  for (uint32_t i = 0; i < count; ++i) {
    TSNode child = ts_node_named_child(node, i);
    if (kind_is(child, "var_spec") || kind_is(child, "const_spec")) {
      take(child);
    } else if (kind_is(child, "var_spec_list")) {
      // A parenthesised var group may wrap its specs in a list node, one level further down.
      uint32_t n = ts_node_named_child_count(child);
      for (uint32_t j = 0; j < n; ++j)
        if (kind_is(ts_node_named_child(child, j), "var_spec")) take(ts_node_named_child(child, j));
    }
  }
}

// Function declarations share the declaration kind with variables. static int f(int); has a
// function_declarator with parameters, and static int* g(); has one inside a pointer_declarator;
// static int* p; has neither and is not a prototype.
bool is_prototype(TSNode declaration) {
  uint32_t count = ts_node_named_child_count(declaration);
  for (uint32_t i = 0; i < count; ++i) {
    TSNode child = ts_node_named_child(declaration, i);
    if (!kind_is(child, "function_declarator") && !kind_is(child, "pointer_declarator")) continue;
    if (field_child(child, "parameters") || first_named_child_of_kind(child, "function_declarator")) return true;
  }
  return false;
}

// static const int a = 1, b = 2; gives two definitions, a and b, both with the location of the
// whole declaration. Only declarations directly under the translation unit count, so those in a
// function or namespace body give nothing.
void cpp_declaration(TSNode node, std::string_view source, std::vector<StaticDef>& out) {
  auto parent = parent_of(node);
  if (!parent || !kind_is(*parent, "translation_unit")) return;
  // The text test is the cheaper of the two and rules out most declarations.
  auto text = node_text_view(node, source);
  bool has_const = contains(text, "const ");
  bool has_static = contains(text, "static ");
  if (!has_const && !has_static) return;
  if (is_prototype(node)) return;
  uint32_t count = ts_node_named_child_count(node);
  for (uint32_t i = 0; i < count; ++i) {
    TSNode child = ts_node_named_child(node, i);
    DeclaratorElement element;
    if (kind_is(child, "init_declarator")) {
      auto declarator = field_child(child, "declarator");
      if (!declarator) continue;
      element = {ts_node_start_byte(*declarator), ts_node_end_byte(*declarator),
                 value_kind_of(field_child(child, "value"), source)};
    } else if (kind_is(child, "identifier") || kind_is(child, "field_identifier")) {
      element = {ts_node_start_byte(child), ts_node_end_byte(child), kOther};
    } else {
      continue;
    }
    if (auto def = cpp_static_def_from_range(source, node, has_const, has_static, element)) out.push_back(*def);
  }
}

// The C locale's letters and digits (the program keeps that locale), and "_".
bool ascii_word_char(char c) { return core::ascii_word_byte(c); }

// Compares whole words, so FOO_H is found in #ifndef FOO_H but not in #ifndef MY_FOO_H.
bool line_names(std::string_view line, std::string_view name) {
  std::size_t i = 0;
  while (i < line.size()) {
    if (!ascii_word_char(line[i])) {
      ++i;
      continue;
    }
    std::size_t start = i;
    while (i < line.size() && ascii_word_char(line[i])) ++i;
    if (line.substr(start, i - start) == name) return true;
  }
  return false;
}

// What the guard test reads of one ancestor of a #define: the same for every
// #define under it (a header's guard holds nearly all of them).
struct AncestorFacts {
  bool conditional = false;          // an #if or #ifdef
  std::string_view guard;            // its name field's trimmed text; empty when it has none
  std::size_t start = 0;             // its first byte
  std::size_t line_end = 0;          // the first line feed from there on, or npos
  bool marks_guard = false;          // that first line mentions "ifndef" or "!defined"
  std::vector<std::string_view> words;  // the first line's words (ASCII word characters)
  std::optional<TSNode> parent;
};

// The facts object is reused, so each field is set again here; anything left over from another
// ancestor would be taken for this one's. The parent is filled in for unconditional ancestors too,
// because is_include_guard climbs by it.
void read_ancestor(TSNode node, std::string_view source, AncestorFacts& facts) {
  facts.conditional = kind_is(node, "preproc_if") || kind_is(node, "preproc_ifdef");
  facts.guard = {};
  facts.words.clear();
  facts.marks_guard = false;
  facts.start = ts_node_start_byte(node);
  facts.line_end = std::string_view::npos;
  if (facts.conditional) {
    if (auto guard = field_child(node, "name")) facts.guard = trim(node_text_view(*guard, source));
    if (facts.start <= source.size()) {
      facts.line_end = source.find('\n', facts.start);
      auto line = source.substr(facts.start, facts.line_end == std::string_view::npos ? std::string_view::npos
                                                                                      : facts.line_end - facts.start);
      facts.marks_guard = contains(line, "ifndef") || contains(line, "!defined");
      std::size_t i = 0;
      while (i < line.size()) {
        if (!ascii_word_char(line[i])) {
          ++i;
          continue;
        }
        std::size_t word_start = i;
        while (i < line.size() && ascii_word_char(line[i])) ++i;
        facts.words.push_back(line.substr(word_start, i - word_start));
      }
    }
  }
  facts.parent = parent_of(node);
}

// The facts of the last few ancestors read, for nodes of a listed tree (the
// list's generation tells its trees apart); others are read every time.
struct AncestorCache {
  struct Entry {
    std::uint64_t generation = 0;
    const void* id = nullptr;
    const char* source = nullptr;
    std::size_t source_size = 0;
    AncestorFacts facts;
  };
  static constexpr std::size_t kEntries = 8;
  Entry entries[kEntries];
  std::size_t next = 0;
  AncestorFacts scratch;

  // The reference holds until the next call, which may overwrite scratch or take over the entry,
  // so the caller must copy what it needs beyond that.
  const AncestorFacts& facts_of(TSNode node, std::string_view source, std::uint64_t generation) {
    if (generation == 0) {
      read_ancestor(node, source, scratch);
      return scratch;
    }
    // The text's address and size belong to the key because guard and words are views into it: the
    // same node read against another copy of the text must not get views of the first.
    for (const Entry& entry : entries)
      if (entry.generation == generation && entry.id == node.id && entry.source == source.data() &&
          entry.source_size == source.size())
        return entry.facts;
    Entry& entry = entries[next];
    next = (next + 1) % kEntries;
    entry.generation = 0;  // a half-read entry never answers
    read_ancestor(node, source, entry.facts);
    entry.id = node.id;
    entry.source = source.data();
    entry.source_size = source.size();
    entry.generation = generation;
    return entry.facts;
  }
};
thread_local AncestorCache ancestor_cache;

// Tells whether a conditional around the #define names the same macro, as an include guard does.
// #ifndef A_H matches through the name field. #if !defined(A_H) has no name field, so its first
// line is searched for the marker and the word A_H. Every enclosing conditional is tried, as the
// guard need not be the nearest one.
bool is_include_guard(TSNode define, std::string_view name, std::string_view source) {
  const FlatTree* flat = active_flat_tree();
  const std::uint64_t generation = flat && define.tree && flat->tree() == define.tree ? flat->generation() : 0;
  const std::size_t end = ts_node_start_byte(define);
  for (auto up = parent_of(define); up;) {
    const AncestorFacts& facts = ancestor_cache.facts_of(*up, source, generation);
    // Taken before the continues below, so that each of them moves on to the next ancestor.
    up = facts.parent;
    if (!facts.conditional) continue;
    // The name is never empty, so a conditional without a name field is no match.
    if (facts.guard == name) return true;
    const std::size_t start = facts.start;
    if (end > source.size() || start > end) continue;
    if (facts.line_end != std::string_view::npos && facts.line_end < end) {
      // The first line ends before the #define: the one read above.
      if (facts.marks_guard && std::find(facts.words.begin(), facts.words.end(), name) != facts.words.end())
        return true;
      continue;
    }
    // The text stops where the #define starts. With the #define included, its own name would be
    // found in it.
    const auto head = source.substr(start, end - start);
    if ((contains(head, "ifndef") || contains(head, "!defined")) && line_names(head, name)) return true;
  }
  return false;
}

void cpp_define(TSNode node, std::string_view source, std::vector<StaticDef>& out) {
  auto name = node_field_text(node, source, "name");
  if (!name || name->empty()) return;
  if (is_include_guard(node, *name, source)) return;
  // A macro counts as a constant and as public. The kind is that of its replacement text, kOther
  // when there is none.
  out.push_back(make_static(std::move(*name), node, false, true, DefinitionVisibility::Public,
                            value_kind_of(field_child(node, "value"), source)));
}

// const a = 1, f = () => 2 gives a only, since a declarator holding an arrow function is left out.
// Destructuring patterns have no single identifier as name and are skipped.
void js_declaration(TSNode node, std::string_view source, bool exported, std::vector<StaticDef>& out) {
  // let and const share the kind lexical_declaration, so the text has to tell them apart.
  bool is_const = kind_is(node, "lexical_declaration") && text_starts(node, source, "const ");
  auto visibility = exported ? DefinitionVisibility::Public : DefinitionVisibility::Internal;
  uint32_t count = ts_node_named_child_count(node);
  for (uint32_t i = 0; i < count; ++i) {
    TSNode child = ts_node_named_child(node, i);
    if (!kind_is(child, "variable_declarator")) continue;
    auto name = field_child(child, "name");
    if (!name || !(kind_is(*name, "identifier") || kind_is(*name, "property_identifier"))) continue;
    auto text = node_text(*name, source);
    if (text.empty()) continue;
    auto value = field_child(child, "value");
    if (value && kind_is(*value, "arrow_function")) continue;
    out.push_back(make_static(std::move(text), child, !is_const, is_const, visibility, value_kind_of(value, source)));
  }
}

// MAX = 3 is a constant by its spelling alone, while total = 3 is mutable and _x = 3 private.
// Targets such as a.b or a, b are not identifiers and give nothing.
void python_assignment(TSNode node, std::string_view source, std::vector<StaticDef>& out) {
  auto parent = parent_of(node);
  if (!parent) return;
  bool module_level = kind_is(*parent, "module");
  // The grammar puts an assignment statement inside an expression_statement, so the module is then
  // the grandparent.
  if (!module_level && kind_is(*parent, "expression_statement")) {
    auto grandparent = parent_of(*parent);
    module_level = grandparent && kind_is(*grandparent, "module");
  }
  if (!module_level) return;
  auto left = field_child(node, "left");
  if (!left || !kind_is(*left, "identifier")) return;
  auto name = node_text(*left, source);
  if (name.empty()) return;
  bool is_const = constant_case(name);
  auto visibility = name.starts_with('_') ? DefinitionVisibility::Private : DefinitionVisibility::Public;
  out.push_back(make_static(std::move(name), node, !is_const, is_const, visibility,
                            value_kind_of(field_child(node, "right"), source)));
}

// Takes file-level properties and, inside types, those marked static or class; plain instance and
// local properties give nothing.
void swift_property(TSNode node, std::string_view source, std::vector<StaticDef>& out) {
  auto parent = parent_of(node);
  bool top = parent && kind_is(*parent, "source_file");
  std::vector<TSNode> modifiers;
  uint32_t count = ts_node_named_child_count(node);
  for (uint32_t i = 0; i < count; ++i)
    if (kind_is(ts_node_named_child(node, i), "modifiers")) modifiers.push_back(ts_node_named_child(node, i));
  bool type_level = false;
  for (TSNode m : modifiers) {
    auto text = node_text_view(m, source);
    if (contains(text, "static") || contains(text, "class")) type_level = true;
  }
  if (!top && !type_level) return;
  std::optional<std::string> name;
  for (uint32_t i = 0; i < count && !name; ++i) {
    TSNode child = ts_node_named_child(node, i);
    if (!kind_is(child, "pattern")) continue;
    if (auto id = first_named_child_of_kind(child, "simple_identifier")) {
      auto text = node_text(*id, source);
      if (!text.empty()) name = std::move(text);
    }
  }
  if (!name) {
    // The grammar may put the pattern under the name field only.
    if (auto pattern = field_child(node, "name"); pattern && kind_is(*pattern, "pattern"))
      if (auto id = first_named_child_of_kind(*pattern, "simple_identifier")) {
        auto text = node_text(*id, source);
        if (!text.empty()) name = std::move(text);
      }
  }
  if (!name) return;
  bool let = false;
  for (uint32_t i = 0; i < count; ++i) {
    TSNode child = ts_node_named_child(node, i);
    if (kind_is(child, "value_binding_pattern")) {
      let = trim(node_text_view(child, source)) == "let";
      break;
    }
  }
  // Either sign is enough: let limit = 3 and var MAX = 3 both count as constants.
  bool is_const = constant_case(*name) || let;
  auto visibility = DefinitionVisibility::Internal;
  for (TSNode m : modifiers) {
    auto text = node_text_view(m, source);
    // Tested before private, so public private(set) var counts as public. fileprivate contains
    // private and counts as private.
    if (contains(text, "public") || contains(text, "open")) {
      visibility = DefinitionVisibility::Public;
      break;
    }
    if (contains(text, "private")) {
      visibility = DefinitionVisibility::Private;
      break;
    }
  }
  std::optional<TSNode> value;
  // There is no break, so the last child that is not one of the listed parts is taken as the
  // value, which comes at the end.
  for (uint32_t i = 0; i < count; ++i) {
    TSNode child = ts_node_named_child(node, i);
    if (!kind_in(node_kind(child), {"modifiers", "value_binding_pattern", "pattern", "type_annotation",
                                    "type_parameters"}))
      value = child;
  }
  out.push_back(make_static(std::move(*name), node, !is_const, is_const, visibility, value_kind_of(value, source)));
}

}  // namespace

}  // namespace extract

// Handles one node of a walk and returns whether to go on into its children. Once a declaration
// has been handled the answer is mostly false, which keeps the walk out of its initial value.
bool static_defs_step(TSNode node, std::string_view source, LangGroup group, std::vector<StaticDef>& out) {
  using namespace extract;
  auto kind = node_kind(node);
  switch (group) {
    case LangGroup::Rust:
      // A constant inside a function or impl fails the level test and is walked like any other
      // node.
      if ((kind == "static_item" || kind == "const_item") && rust_module_level(node)) {
        rust_static(node, source, out);
        return false;
      }
      return true;
    case LangGroup::Go:
      if (kind == "var_declaration" || kind == "const_declaration") {
        go_static(node, source, out);
        return false;
      }
      return true;
    case LangGroup::Cpp:
      if (kind == "declaration") {
        cpp_declaration(node, source, out);
        return false;
      }
      // Macros with parameters have a kind of their own, preproc_function_def, and do not come
      // this way.
      if (kind == "preproc_def") {
        cpp_define(node, source, out);
        return false;
      }
      return true;
    case LangGroup::TypeScript:
      if (kind == "export_statement") {
        auto parent = parent_of(node);
        auto declaration = field_child(node, "declaration");
        if (parent && kind_is(*parent, "program") && declaration &&
            (kind_is(*declaration, "lexical_declaration") || kind_is(*declaration, "variable_declaration")))
          js_declaration(*declaration, source, true, out);
        // The walk goes on to the inner declaration, whose parent is the export statement and not
        // the program, so the branch below does not add it a second time.
        return true;
      }
      if (kind == "lexical_declaration" || kind == "variable_declaration") {
        if (auto parent = parent_of(node); parent && kind_is(*parent, "program"))
          js_declaration(node, source, false, out);
        return false;
      }
      return true;
    case LangGroup::Python:
      if (kind == "assignment") {
        python_assignment(node, source, out);
        return false;
      }
      return true;
    case LangGroup::Swift:
      if (kind == "property_declaration") {
        swift_property(node, source, out);
        return false;
      }
      return true;
    case LangGroup::None: return false;
  }
  return true;
}

namespace {
// Every kind static_defs_step looks at in TypeScript/JavaScript and C/C++.
constexpr std::string_view kTypeScriptStaticKinds[] = {"export_statement", "lexical_declaration",
                                                       "variable_declaration"};
constexpr std::string_view kCppStaticKinds[] = {"declaration", "preproc_def"};
}  // namespace

// nullptr means there is no kind list for the group, not that nothing matches. The lists must name
// each kind static_defs_step acts on, or a caller that filters by them would lose definitions.
const std::vector<bool>* static_def_symbols(const TSLanguage* language, LangGroup group) {
  if (group == LangGroup::TypeScript) return &symbols_of_kinds(language, kTypeScriptStaticKinds);
  if (group == LangGroup::Cpp) return &symbols_of_kinds(language, kCppStaticKinds);
  return nullptr;
}

// An extension without a language group gives an empty result, before the tree is touched.
// Definitions come in the order the walk enters their nodes.
std::vector<StaticDef> static_defs_from_tree(TSNode root, std::string_view source, std::string_view extension) {
  std::vector<StaticDef> out;
  auto group = lang_group(extension);
  if (group == LangGroup::None) return out;
  extract::walk_enter_leave(
      root, [&](TSNode node) { return static_defs_step(node, source, group, out); }, [](TSNode) {});
  return out;
}

}  // namespace varn_ast
