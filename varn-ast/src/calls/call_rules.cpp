/*
 * Answers, for one syntax node at a time, what it means to the call graph: a scope, a call, a use
 * of a name or type, or an opaque site. Each rule keeps no state, switches on the language family
 * and the node's kind, and returns an empty optional when the node is not its concern.
 * CallWalk::enter drives them and holds the scope stacks; a hit in name_use_kind is followed by
 * reference_name, and a hit in is_call_node by extract_callee. For TypeScript and C++ the walk
 * first filters nodes through its own kind tables, so a kind added to a rule here must be listed
 * there as well or the rule will not see it.
 */
#include "call_rules.hpp"

#include <algorithm>
#include <array>

#include "../functions/extract_common.hpp"

namespace varn_ast::extract {

LangGroup call_family(std::string_view extension) { return lang_group(extension); }

// The walk pushes the result on its type stack, and a function opened inside gets the innermost
// entry as prefix: `run` in class `Job` in namespace `app` becomes `Job::run`, not
// `app::Job::run`.
std::optional<std::string> type_scope_name(TSNode node, std::string_view source, LangGroup family) {
  auto kind = node_kind(node);
  switch (family) {
    case LangGroup::Cpp:
      // Namespaces count as type scopes, so a free function `f` in namespace `app` is recorded as
      // `app::f`.
      if (kind == "class_specifier" || kind == "struct_specifier" || kind == "namespace_definition") {
        if (auto name = node_field_text(node, source, "name")) return name;
        return first_identifier_text(node, source);
      }
      return std::nullopt;
    case LangGroup::Rust:
      // Reads the implementing type and not the trait: methods in `impl Shape for Circle` belong
      // to `Circle`.
      if (kind == "impl_item") return node_field_text(node, source, "type");
      // A struct holds no functions, but its scope gives the type uses in its fields a caller.
      if (kind == "struct_item") return node_field_text(node, source, "name");
      return std::nullopt;
    case LangGroup::Go:
      // A Go method is declared outside its type, so this scope does not enclose it: `func (s
      // *Server) Run()` is recorded as plain `Run`. The scope serves the type uses in the struct's
      // fields.
      if (kind == "type_spec") return node_field_text(node, source, "name");
      return std::nullopt;
    case LangGroup::Python:
      if (kind == "class_definition") return node_field_text(node, source, "name");
      return std::nullopt;
    case LangGroup::TypeScript:
      if (kind == "class" || kind == "class_declaration" || kind == "abstract_class_declaration")
        return node_field_text(node, source, "name");
      return std::nullopt;
    case LangGroup::Swift:
      if (kind_in(kind, {"enum_declaration", "class_declaration", "actor_declaration", "struct_declaration",
                         "protocol_declaration", "extension_declaration"}))
        return node_field_text(node, source, "name");
      return std::nullopt;
    case LangGroup::None: return std::nullopt;
  }
  return std::nullopt;
}

// An empty result opens no scope, so calls below the node count for the enclosing function, or for
// the module where the language allows that.
std::optional<std::string> function_scope_name(TSNode node, std::string_view source, LangGroup family) {
  auto kind = node_kind(node);
  switch (family) {
    case LangGroup::Rust:
      if (kind == "function_item") return node_field_text(node, source, "name");
      return std::nullopt;
    case LangGroup::Python:
      if (kind == "function_definition") return node_field_text(node, source, "name");
      return std::nullopt;
    case LangGroup::Go:
      if (kind == "method_declaration" || kind == "function_declaration") return node_field_text(node, source, "name");
      return std::nullopt;
    case LangGroup::Cpp:
      if (kind == "function_definition") {
        // The C++ grammar keeps a function's name inside its declarator; the name field is only a
        // second try.
        if (auto declarator = field_child(node, "declarator"))
          if (auto name = first_identifier_text(*declarator, source)) return name;
        return node_field_text(node, source, "name");
      }
      return std::nullopt;
    case LangGroup::TypeScript:
      if (kind == "method_definition") {
        if (auto name = node_field_text(node, source, "name")) return name;
        return node_field_text(node, source, "property");
      }
      if (kind == "function_declaration" || kind == "generator_function_declaration")
        return node_field_text(node, source, "name");
      // A variable or class property is a scope only when it holds a
      // function, as the listed definitions do: `const y = g()` inside a
      // function is that function's call, not a call of some `y` that
      // nothing defines.
      if (kind == "variable_declarator" || kind == "public_field_definition" || kind == "field_definition") {
        auto value = field_child(node, "value");
        // A declaration without a value, such as `let y;`, opens no scope either.
        if (!value || !is_js_function_value(node_kind(*value))) return std::nullopt;
        if (auto name = node_field_text(node, source, "name")) return name;
        // The grammars differ here: a JavaScript field_definition keeps its name in the property
        // field, a TypeScript public_field_definition in the name field.
        return node_field_text(node, source, "property");
      }
      // So is a function held in a property of a module-level variable's
      // object literal, as listed.
      if (kind == "pair")
        if (auto property = js_module_property_function(node, source)) return std::move(property->name);
      return std::nullopt;
    case LangGroup::Swift:
      // The fixed names mean that all initializers of a type share one caller, such as
      // `Job::init`.
      if (kind == "init_declaration") return std::string("init");
      if (kind == "deinit_declaration") return std::string("deinit");
      if (kind == "function_declaration") return node_field_text(node, source, "name");
      return std::nullopt;
    case LangGroup::None: return std::nullopt;
  }
  return std::nullopt;
}

// The label is the kind of the site and not the name of the macro or element. Two different Rust
// macros therefore both read `macro_invocation`, and condense_calls lists that text once.
std::optional<std::string> opaque_site_label(TSNode node, std::string_view source, LangGroup family) {
  auto kind = node_kind(node);
  switch (family) {
    case LangGroup::Cpp:
      if (kind == "preproc_function_def") return std::string(kind);
      return std::nullopt;
    case LangGroup::Rust:
      // Transparent macros are left out because the walk looks inside their arguments and records
      // the calls it finds there as ordinary sites.
      if (kind == "macro_invocation" && !is_transparent_macro(node, source)) return std::string(kind);
      return std::nullopt;
    case LangGroup::Swift:
      if (kind == "macro_invocation") return std::string(kind);
      return std::nullopt;
    case LangGroup::Python:
      if (kind == "decorator") return std::string(kind);
      return std::nullopt;
    case LangGroup::TypeScript:
      if (kind == "jsx_element" || kind == "jsx_self_closing_element") return std::string(kind);
      if (kind == "call_expression") {
        // The arguments are one of the call's direct children: without a
        // template string among them the field lookup has nothing to find.
        if (listed_has_child_kind(node, "template_string") == false) return std::nullopt;
        // A tagged template such as css`a` is a call_expression whose arguments field is the
        // template string itself. It gets a label of its own here and is still recorded as a call
        // by the call rule.
        if (auto arguments = field_child(node, "arguments"); arguments && kind_is(*arguments, "template_string"))
          return std::string("tagged_template_expression");
      }
      return std::nullopt;
    default: return std::nullopt;
  }
}

// The walk asks this before name_use_kind, and a node that passes is not tried as a name use, even
// if no callee can be read from it.
bool is_call_node(TSNode node, LangGroup family) {
  auto kind = node_kind(node);
  switch (family) {
    case LangGroup::Python: return kind == "call";
    case LangGroup::TypeScript: return kind == "call_expression" || kind == "new_expression";
    case LangGroup::None: return false;
    default: return kind == "call_expression";
  }
}

// Reduces callee text to a bare name: `(*handler)` loses its brackets at both ends and gives
// `handler`, and `make_shared<Foo>` gives `make_shared`. The result may be empty, as for `<u32>`,
// and extract_callee checks for that.
std::string normalize_callee_name(std::string_view text) {
  text = trim(text);
  auto bracket = [](char c) { return c == '&' || c == '(' || c == ')' || c == '*' || c == '[' || c == ']'; };
  while (!text.empty() && bracket(text.front())) text.remove_prefix(1);
  while (!text.empty() && bracket(text.back())) text.remove_suffix(1);
  // Cuts at the first `<`, which drops nested generic arguments whole. Without a `<`, find returns
  // npos and substr keeps all of the text.
  text = text.substr(0, text.find('<'));
  while (text.ends_with('>')) text.remove_suffix(1);
  // Removes separators left at the ends, so `::run` becomes `run`.
  text = strip_char_both(text, ':');
  text = strip_char_both(text, '.');
  return std::string(text);
}

namespace {

// strip_whitespace with runs of ASCII text copied whole: a callee text that
// holds white space is mostly a chained call over several lines, with its
// argument lists, and the per-character decode and append was most of its
// cost. Bytes past ASCII are decoded and judged as there.
std::string without_white_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = pos;
    while (end < text.size()) {
      // Where char is signed, a byte past ASCII would be negative and slip through the 0x80 test
      // without this cast.
      const auto byte = static_cast<unsigned char>(text[end]);
      if (byte >= 0x80 || byte == ' ' || (byte >= 0x09 && byte <= 0x0d)) break;
      ++end;
    }
    if (end > pos) {
      out.append(text, pos, end - pos);
      pos = end;
      continue;
    }
    const std::size_t start = pos;
    // decode_utf8 moves pos past the character, so start to pos spans its original bytes, copied
    // unless it is white space. From "a", a newline and ".b" the result is `a.b`.
    if (!is_white_space(decode_utf8(text, pos))) out.append(text, start, pos - start);
  }
  return out;
}

}  // namespace

// Splits the callee text at its last separator into name and receiver: `std::move` gives `move`
// with receiver `std`, and a plain `run` gives no receiver and qualified false. An empty result
// means no site is recorded for the call.
std::optional<CalleeName> extract_callee(TSNode node, std::string_view source, LangGroup family) {
  std::optional<TSNode> callee;
  if (family == LangGroup::Python) {
    callee = field_child(node, "function");
    if (!callee) return std::nullopt;
  } else {
    // The first field present wins; `constructor` serves `new Foo()`. If the call node has none of
    // the three fields, its first named child is taken as the callee.
    for (std::string_view field : {"constructor", "function", "callee"})
      if ((callee = field_child(node, field))) break;
    if (!callee) {
      if (ts_node_named_child_count(node) == 0) return std::nullopt;
      callee = ts_node_named_child(node, 0);
    }
  }
  // Used wherever the text leaves no usable name. It drops the receiver, and it may run only once
  // callee is set, because it dereferences it.
  auto fallback = [&]() -> std::optional<CalleeName> {
    auto name = first_identifier_text(*callee, source);
    if (!name) return std::nullopt;
    return CalleeName{std::move(*name), std::nullopt, false};
  };
  // Most callee texts are plain ASCII without white space, which the
  // white-space strip would hand back unchanged: read those in place.
  std::string_view raw = node_text_view(*callee, source);
  // These byte ranges must match the ones in without_white_space: a byte which that function might
  // drop has to make the text count as not plain.
  bool plain = std::none_of(raw.begin(), raw.end(), [](char c) {
    auto byte = static_cast<unsigned char>(c);
    return byte >= 0x80 || byte == ' ' || (byte >= 0x09 && byte <= 0x0d);
  });
  std::string stripped;
  if (!plain) stripped = without_white_space(raw);
  // text is a view into the source or into stripped, so stripped must stay unchanged until the
  // name has been copied out.
  std::string_view text = trim(plain ? raw : std::string_view(stripped));
  if (text.empty()) return fallback();
  // The last separator wins. The three start with different characters,
  // so none overlaps the last "." : the other two are only looked for after
  // it (a chained callee's text holds whole argument lists before it).
  std::size_t best = text.rfind('.');
  std::string_view separator = best == std::string_view::npos ? std::string_view{} : std::string_view(".");
  // For `a.b(c::d).e` the tail is just `e`, so the `::` inside the argument list is not
  // considered. For `pkg.Type::make` the tail is `Type::make`, and the split falls at `::`, with
  // receiver `pkg.Type`.
  const std::size_t tail = best == std::string_view::npos ? 0 : best + 1;
  for (std::string_view sep : {"::", "->"}) {
    auto at = text.substr(tail).rfind(sep);
    if (at == std::string_view::npos) continue;
    at += tail;
    // Adding tail back made at an offset into the whole text, comparable with best. In `p->A::run`
    // the `::` is at 4 and the `->` at 1, so `::` stays and the receiver is `p->A`.
    if (best == std::string_view::npos || at > best) {
      best = at;
      separator = sep;
    }
  }
  // Swift's backticks only let a keyword be a name: `default`() calls default.
  auto plain_name = [&](std::string name) {
    return family == LangGroup::Swift ? swift_plain_name(std::move(name)) : name;
  };
  if (best == std::string_view::npos) {
    auto name = plain_name(normalize_callee_name(text));
    if (name.empty()) return fallback();
    return CalleeName{std::move(name), std::nullopt, false};
  }
  auto name = plain_name(normalize_callee_name(text.substr(best + separator.size())));
  // Happens for a Rust call such as `parse::<u32>()`: the part after the last `::` is `<u32>`,
  // which normalizes to nothing, so the first identifier under the callee is used.
  if (name.empty()) return fallback();
  std::string_view receiver = text.substr(0, best);
  while (receiver.ends_with(separator)) receiver.remove_suffix(separator.size());
  // A receiver read off the stripped copy is its start: the copy is cut
  // to it and handed on instead of copied again.
  if (!plain && receiver.data() == stripped.data()) {
    // name already owns its characters, so cutting the buffer cannot affect it. If trimming had
    // moved the start of text, the receiver would not begin at stripped.data() and would be copied
    // below instead.
    stripped.resize(receiver.size());
    return CalleeName{std::move(name), std::move(stripped), true};
  }
  return CalleeName{std::move(name), std::string(receiver), true};
}

namespace {

// For the first group of parents, standing directly below one is enough. The others also bind or
// select names, so there the field decides.
bool rust_value_use(TSNode node, TSNode parent) {
  auto p = node_kind(parent);
  if (kind_in(p, {"block", "try_expression", "unary_expression", "array_expression", "tuple_expression",
                  "index_expression", "range_expression", "await_expression", "match_expression", "binary_expression",
                  "return_expression", "type_cast_expression", "reference_expression", "parenthesized_expression"}))
    return true;
  // In `let x = y;` only `y` is a use; `x` is the name being bound.
  if (kind_in(p, {"const_item", "static_item", "let_declaration", "field_initializer"}))
    return is_field_of(node, parent, "value");
  if (p == "assignment_expression" || p == "compound_assignment_expr") return is_field_of(node, parent, "right");
  // In `Color::Red` this counts `Color`, the path, and not `Red`.
  if (p == "scoped_identifier" || p == "scoped_type_identifier") return is_field_of(node, parent, "path");
  return false;
}

bool python_value_use(TSNode node, TSNode parent) {
  auto p = node_kind(parent);
  if (p == "comparison_operator") {
    uint32_t count = ts_node_named_child_count(parent);
    // Only the last operand counts: `a < b` yields `b`.
    if (count > 0 && same_node(ts_node_named_child(parent, count - 1), node)) return true;
  }
  if ((p == "assignment" || p == "augmented_assignment") && is_field_of(node, parent, "right")) return true;
  if (p == "for_statement" && is_field_of(node, parent, "right")) return true;
  if (p == "attribute") {
    if (is_field_of(node, parent, "object")) return true;
    if (is_field_of(node, parent, "attribute")) {
      // In `obj.run()` the attribute `run` is skipped, because the call itself is recorded under
      // that name. In `f(obj.size)` the grandparent is the argument list, so `size` counts.
      auto grand = parent_of(parent);
      if (!grand || !kind_is(*grand, "call")) return true;
    }
  }
  // Climbs through the wrappers of an imported name. The names in `from m import a as b` reach an
  // import_from_statement and count; those in `import os` end at another statement and do not.
  for (std::optional<TSNode> up = parent; up; up = parent_of(*up)) {
    if (kind_is(*up, "dotted_name") || kind_is(*up, "aliased_import")) continue;
    return kind_is(*up, "import_from_statement");
  }
  return false;
}

// Any name directly below the first group counts, including the key of a `pair`. For member and
// subscript parents the field decides.
bool js_value_use(TSNode node, TSNode parent) {
  auto p = node_kind(parent);
  if (kind_in(p, {"pair", "array", "return_statement", "binary_expression", "ternary_expression",
                  "template_substitution"}))
    return true;
  if (p == "variable_declarator") return is_field_of(node, parent, "value");
  if (p == "member_expression") {
    if (is_field_of(node, parent, "object")) return true;
    if (is_field_of(node, parent, "property")) {
      auto grand = parent_of(parent);
      // The method name in `obj.run()` is left to the call rule. Under `new ns.Foo()` the
      // grandparent is a new_expression, so `Foo` is recorded as a value use as well.
      return !grand || !kind_is(*grand, "call_expression");
    }
    return false;
  }
  if (p == "subscript_expression") return is_field_of(node, parent, "object") || is_field_of(node, parent, "index");
  if (p == "computed_property_name") {
    auto grand = parent_of(parent);
    return grand && kind_is(*grand, "subscript_expression") && is_field_of(parent, *grand, "index");
  }
  return false;
}

}  // namespace

std::optional<CallKind> name_use_kind(TSNode node, LangGroup family) {
  auto kind = node_kind(node);
  // Only names can be uses; other nodes skip the parent lookup.
  bool name = false;
  switch (family) {
    case LangGroup::Rust: name = kind == "identifier" || kind == "scoped_identifier"; break;
    case LangGroup::TypeScript:
      name = kind == "identifier" || kind == "property_identifier" || kind == "private_property_identifier";
      break;
    case LangGroup::Python:
    case LangGroup::Go: name = kind == "identifier"; break;
    // C++ and Swift names are never reported as uses.
    default: break;
  }
  if (!name) return std::nullopt;
  auto parent = parent_of(node);
  if (!parent) return std::nullopt;
  auto p = node_kind(*parent);
  switch (family) {
    case LangGroup::Rust:
      if (kind == "identifier") {
        // Tested before the value rule, so the base of a field access, `cfg` in `cfg.path`, is
        // reported as ArgumentUse.
        if (p == "arguments" || (p == "field_expression" && is_field_of(node, *parent, "value")))
          return CallKind::ArgumentUse;
        if (rust_value_use(node, *parent)) return CallKind::ValueUse;
      } else if (kind == "scoped_identifier" && p == "arguments") {
        // Covers a path passed as a function, as in `map(Foo::new)`. reference_name later splits
        // it into `new` with receiver `Foo`.
        return CallKind::ArgumentUse;
      }
      return std::nullopt;
    case LangGroup::TypeScript:
      if (kind == "identifier" && p == "arguments") return CallKind::ArgumentUse;
      if ((kind == "identifier" || kind == "property_identifier" || kind == "private_property_identifier") &&
          js_value_use(node, *parent))
        return CallKind::ValueUse;
      return std::nullopt;
    case LangGroup::Python:
      if (kind != "identifier") return std::nullopt;
      if (p == "argument_list") return CallKind::ArgumentUse;
      if (python_value_use(node, *parent)) return CallKind::ValueUse;
      return std::nullopt;
    case LangGroup::Go:
      if (kind == "identifier" && p == "argument_list") return CallKind::ArgumentUse;
      return std::nullopt;
    default: return std::nullopt;
  }
}

// Meant for nodes that name_use_kind has accepted; other kinds yield nothing.
std::optional<CalleeName> reference_name(TSNode node, std::string_view source) {
  auto kind = node_kind(node);
  if (kind == "identifier" || kind == "property_identifier" || kind == "private_property_identifier") {
    auto text = node_text(node, source);
    if (text.empty()) return std::nullopt;
    return CalleeName{std::move(text), std::nullopt, false};
  }
  if (kind == "scoped_identifier") {
    auto name = node_field_text(node, source, "name");
    if (!name || name->empty()) return std::nullopt;
    std::optional<std::string> receiver = node_field_text(node, source, "path");
    // An empty path becomes no receiver, so a receiver that is present is never empty. qualified
    // stays true either way.
    if (receiver && receiver->empty()) receiver.reset();
    return CalleeName{std::move(*name), std::move(receiver), true};
  }
  return std::nullopt;
}

namespace {

// Without a separator the whole text is returned; `std::fmt::Display` cut at `::` gives `Display`.
std::string after_last(std::string_view text, std::string_view separator) {
  auto at = text.rfind(separator);
  return std::string(at == std::string_view::npos ? text : text.substr(at + separator.size()));
}

}  // namespace

// Returns a bare type name without its path, since the walk looks it up in a set of plain type
// names.
std::optional<std::string> type_use_name(TSNode node, std::string_view source, LangGroup family) {
  auto kind = node_kind(node);
  // Only type names are judged by their parent; other nodes skip the lookup.
  std::optional<TSNode> parent;
  std::string_view p;
  if (kind == "type_identifier" || kind == "qualified_type") {
    parent = parent_of(node);
    // p stays empty for all other kinds, so the branches below that test it cannot match them.
    p = parent ? node_kind(*parent) : std::string_view{};
  }
  switch (family) {
    case LangGroup::Rust:
      if (kind == "struct_expression") {
        auto name = node_field_text(node, source, "name");
        if (!name) return std::nullopt;
        // `geo::Point { x: 1 }` gives `Point`.
        return std::string(trim(after_last(*name, "::")));
      }
      // For an impl only the trait counts here, as the implementing type already names the scope.
      // In a parameter of type `Vec<Point>`, `Point` counts through type_arguments, while `Vec`
      // sits under a generic type and does not.
      if (kind == "type_identifier" && parent &&
          ((p == "impl_item" && is_field_of(node, *parent, "trait")) ||
           kind_in(p, {"parameter", "tuple_type", "array_type", "return_type", "reference_type", "type_arguments",
                       "field_declaration"})))
        return node_text(node, source);
      return std::nullopt;
    case LangGroup::Go: {
      // `http.Client` gives `Client`. Other type nodes, such as the slice type of `[]T{}`, give
      // nothing.
      auto go_name = [&](TSNode type) -> std::optional<std::string> {
        if (kind_is(type, "qualified_type")) return after_last(node_text_view(type, source), ".");
        if (kind_is(type, "type_identifier")) return node_text(type, source);
        return std::nullopt;
      };
      if (kind == "composite_literal") {
        auto type = field_child(node, "type");
        if (!type) return std::nullopt;
        return go_name(*type);
      }
      // The type_identifier inside a qualified_type has that node as its parent, so `http.Client`
      // in a field is reported once.
      if ((kind == "type_identifier" || kind == "qualified_type") && p == "field_declaration") return go_name(node);
      return std::nullopt;
    }
    case LangGroup::Python:
      // An assignment counts only with an annotation: `u: models.User = x` gives `User`, a plain
      // `u = x` nothing.
      if (kind == "typed_parameter" || (kind == "assignment" && field_child(node, "type"))) {
        auto type = node_field_text(node, source, "type");
        if (!type) return std::nullopt;
        return std::string(trim(after_last(*type, ".")));
      }
      return std::nullopt;
    case LangGroup::TypeScript:
      if (kind == "type_identifier" &&
          kind_in(p, {"union_type", "array_type", "generic_type", "type_annotation", "intersection_type"}))
        return node_text(node, source);
      return std::nullopt;
    case LangGroup::Swift:
      if (kind == "type_identifier" && p == "user_type") return node_text(node, source);
      return std::nullopt;
    case LangGroup::Cpp:
      // The name must be a direct child of one of these parents, so template arguments nested
      // deeper are not reported.
      if (kind == "type_identifier" && kind_in(p, {"field_declaration", "function_definition", "parameter_declaration"}))
        return node_text(node, source);
      return std::nullopt;
    case LangGroup::None: return std::nullopt;
  }
  return std::nullopt;
}

namespace {

// Macros whose arguments are scanned for calls. Keep the array size equal to the number of names:
// one too many does not compile, and one too few leaves an empty entry at the end.
constexpr std::array<std::string_view, 42> kTransparent = {
    "env",          "cfg",          "dbg",          "vec",          "log",           "todo",
    "file",         "line",         "info",         "warn",         "bail",          "print",
    "write",        "panic",        "debug",        "error",        "trace",         "format",
    "eprint",       "assert",       "concat",       "column",       "ensure",        "anyhow",
    "println",      "writeln",      "matches",      "eprintln",     "assert_eq",     "assert_ne",
    "stringify",    "option_env",   "format_args",  "unreachable",  "include_str",   "module_path",
    "debug_assert", "unimplemented", "include_bytes", "assert_matches", "debug_assert_eq", "debug_assert_ne"};

// Every name here is also in kTransparent, and has to be: the walk scans only transparent macros,
// so a name listed here alone would have no effect.
constexpr std::array<std::string_view, 27> kFormatting = {
    "log",       "todo",      "info",        "warn",        "bail",         "print",         "write",
    "panic",     "debug",     "error",       "trace",       "format",       "eprint",        "assert",
    "ensure",    "anyhow",    "println",     "writeln",     "eprintln",     "assert_eq",     "assert_ne",
    "format_args", "unreachable", "debug_assert", "unimplemented", "debug_assert_eq", "debug_assert_ne"};

std::optional<std::string> macro_name(TSNode invocation, std::string_view source) {
  auto text = node_field_text(invocation, source, "macro");
  if (!text) return std::nullopt;
  // Dropping the path lets `log::info!` match the entry `info`.
  return after_last(*text, "::");
}

}  // namespace

// Both opaque_site_label and the walk ask this, so a Rust macro is either scanned or recorded as
// opaque, not both.
bool is_transparent_macro(TSNode invocation, std::string_view source) {
  auto name = macro_name(invocation, source);
  return name && std::find(kTransparent.begin(), kTransparent.end(), *name) != kTransparent.end();
}

// Decides whether string literals in the macro are searched for placeholders: `println!("{user}")`
// records a use of `user`, `vec!["{user}"]` does not.
bool is_formatting_macro(TSNode invocation, std::string_view source) {
  auto name = macro_name(invocation, source);
  return name && std::find(kFormatting.begin(), kFormatting.end(), *name) != kFormatting.end();
}

}  // namespace varn_ast::extract
