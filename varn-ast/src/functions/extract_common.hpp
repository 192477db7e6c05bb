// Helpers shared by the symbol extractors: an enter/leave tree walk that
// keeps its path on the heap, ancestor lookups, and the visibility and
// return-type rules every language's walker applies the same way.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tree_sitter/api.h>

#include "../lang_group.hpp"
#include "varn_ast/facts.hpp"
#include "varn_ast/text.hpp"
#include "varn_ast/tree.hpp"

namespace varn_ast::extract {

// The open nodes of the running enter/leave walk. tree-sitter finds a
// node's parent by descending from the root, so a parent lookup costs the
// node's depth; inside a walk the parent is read off this path instead,
// which keeps deeply nested files linear.
struct WalkPath {
  const std::vector<TSNode>* open = nullptr;
  TSNode current{};
  std::size_t hint = 0;
  WalkPath* previous = nullptr;
};
WalkPath*& current_walk_path();

// Pre-order over the node and all descendants; `enter(node)` returns
// whether to visit the node's children, `leave(node)` runs after them (also
// for nodes whose children were skipped). Iterative: the open nodes sit in
// a vector, so nesting depth costs heap, never call stack.
template <class Enter, class Leave>
void walk_enter_leave(TSNode root, Enter&& enter, Leave&& leave) {
  std::vector<TSNode> open;
  WalkPath path;
  path.open = &open;
  path.previous = current_walk_path();
  current_walk_path() = &path;
  if (FlatRange range = flat_range(root); range.first != FlatTree::npos) {
    // Where each open node sits in the list; its subtree's end is read there.
    std::vector<std::size_t> open_index;
    for (std::size_t i = range.first; i < range.end;) {
      TSNode node = range.node(i);
      const std::size_t node_end = range.nodes[i].end;
      path.current = node;
      path.hint = open.size();
      if (open_index.empty()) range.visiting(i);
      else range.visiting(i, open_index.back());
      if (enter(node) && node_end > i + 1) {
        open.push_back(node);
        open_index.push_back(i);
        ++i;
        continue;
      }
      clear_current_kind();
      leave(node);
      i = node_end;
      while (!open_index.empty() && range.nodes[open_index.back()].end <= i) {
        TSNode parent = open.back();
        open.pop_back();
        open_index.pop_back();
        path.current = parent;
        path.hint = open.size();
        leave(parent);
      }
    }
    clear_current_kind();
    current_walk_path() = path.previous;
    return;
  }
  TSTreeCursor cursor = ts_tree_cursor_new(root);
  for (;;) {
    TSNode node = ts_tree_cursor_current_node(&cursor);
    path.current = node;
    path.hint = open.size();
    if (enter(node) && ts_tree_cursor_goto_first_child(&cursor)) {
      open.push_back(node);
      continue;
    }
    leave(node);
    for (;;) {
      if (open.empty()) {
        ts_tree_cursor_delete(&cursor);
        current_walk_path() = path.previous;
        return;
      }
      if (ts_tree_cursor_goto_next_sibling(&cursor)) break;
      ts_tree_cursor_goto_parent(&cursor);
      TSNode parent = open.back();
      open.pop_back();
      path.current = parent;
      path.hint = open.size();
      leave(parent);
    }
  }
}

// The same walk for rules that look at a few kinds only: over a listed tree,
// `enter` and `leave` run just for the nodes whose symbol `symbols` marks
// (the others are still passed through, so parents stay known); over the
// tree cursor they run for every node, which must then settle the others
// itself.
template <class Enter, class Leave>
void walk_enter_leave_of_kinds(TSNode root, const std::vector<bool>& symbols, Enter&& enter, Leave&& leave) {
  FlatRange range = flat_range(root);
  if (range.first == FlatTree::npos) {
    walk_enter_leave(root, enter, leave);
    return;
  }
  auto wanted = [&](std::size_t i) {
    const TSSymbol symbol = range.nodes[i].symbol;
    return symbol < symbols.size() && symbols[symbol];
  };
  std::vector<TSNode> open;
  WalkPath path;
  path.open = &open;
  path.previous = current_walk_path();
  current_walk_path() = &path;
  std::vector<std::size_t> open_end;    // where each open node's subtree ends
  std::vector<std::size_t> open_index;  // and where it sits in the list
  for (std::size_t i = range.first; i < range.end;) {
    TSNode node = range.node(i);
    const std::size_t node_end = range.nodes[i].end;
    const bool visit = wanted(i);
    bool descend = true;
    if (visit) {
      path.current = node;
      path.hint = open.size();
      if (open_index.empty()) range.visiting(i);
      else range.visiting(i, open_index.back());
      descend = enter(node);
    }
    if (descend && node_end > i + 1) {
      open.push_back(node);
      open_end.push_back(node_end);
      open_index.push_back(i);
      ++i;
      continue;
    }
    if (visit) {
      clear_current_kind();
      leave(node);
    }
    i = node_end;
    while (!open_end.empty() && open_end.back() <= i) {
      TSNode parent = open.back();
      const std::size_t parent_index = open_index.back();
      open.pop_back();
      open_end.pop_back();
      open_index.pop_back();
      if (!wanted(parent_index)) continue;
      path.current = parent;
      path.hint = open.size();
      leave(parent);
    }
  }
  clear_current_kind();
  current_walk_path() = path.previous;
}

std::optional<TSNode> parent_of(TSNode node);

inline bool kind_in(std::string_view kind, std::initializer_list<std::string_view> kinds) {
  for (auto k : kinds)
    if (k == kind) return true;
  return false;
}

// The node's ancestors, the tree's root first and the parent last. Read
// off the running walk's path when the node is its current node, else
// found by descending from the root once (a parent-by-parent climb would
// cost the depth at every step).
std::vector<TSNode> ancestors_of(TSNode node);

// Nearest ancestor (parent first) whose kind is one of `kinds`.
inline std::optional<TSNode> nearest_ancestor(TSNode node, std::initializer_list<std::string_view> kinds) {
  auto chain = ancestors_of(node);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it)
    if (kind_in(node_kind(*it), kinds)) return *it;
  return std::nullopt;
}

inline bool same_node(TSNode a, TSNode b) { return ts_node_eq(a, b); }

// The node is `parent`'s child under `field`.
inline bool is_field_of(TSNode node, TSNode parent, std::string_view field) {
  auto child = field_child(parent, field);
  return child && same_node(*child, node);
}

inline std::optional<TSNode> first_named_child_of_kind(TSNode node, std::string_view kind) {
  uint32_t count = ts_node_named_child_count(node);
  for (uint32_t i = 0; i < count; ++i) {
    TSNode child = ts_node_named_child(node, i);
    if (kind_is(child, kind)) return child;
  }
  return std::nullopt;
}

// Number of descendants (the node itself excluded) of one of `kinds`.
inline std::uint64_t count_descendants_of_kinds(TSNode node, std::initializer_list<std::string_view> kinds) {
  std::uint64_t count = 0;
  walk_preorder(node, [&](TSNode n, std::uint32_t depth) {
    if (depth > 0 && kind_in(node_kind(n), kinds)) ++count;
    return true;
  });
  return count;
}

// Unicode letters and digits, and "_".
bool is_identifier_char(char32_t c);
bool all_identifier_chars(std::string_view text);
bool starts_with_upper(std::string_view text);
std::string unicode_upper(std::string_view text);

DefinitionVisibility rust_text_visibility(std::string_view text);
DefinitionVisibility swift_visibility(TSNode modifier, std::string_view source);
DefinitionVisibility swift_declaration_visibility(TSNode declaration, std::string_view source);
DefinitionVisibility go_name_visibility(std::string_view name);

// Whether a C/C++ definition's declarator, looked through its pointer,
// reference and parenthesised layers, is a function declarator.
bool declares_function(TSNode definition);
// Whether a C/C++ function definition is a file-scope macro invocation the
// grammar misread (`static DEFINE_PER_CPU(int, n) = { 0 };`) whose body
// belongs to no definition's head: no function, and its body no function's.
bool macro_invocation_without_head(TSNode definition, std::string_view source);

// Return types: shapes 1 Boolean, 2 Optional, 3 Fallible, 4 Primitive,
// 5 NamedType, 6 Tuple, 7 Composite.
enum ReturnShape : std::uint8_t {
  kBoolean = 1, kOptional = 2, kFallible = 3, kPrimitive = 4, kNamedType = 5, kTuple = 6, kComposite = 7
};
bool has_top_level_comma(std::string_view text);
std::optional<ReturnType> return_type_from_text(std::string_view text);
std::optional<ReturnType> return_type_after_colon(std::string_view text);

// Parameter kinds: 0 receiver, 1 positional, 2 variadic, 3 defaulted.
enum ParamKind : std::uint8_t { kReceiver = 0, kPositional = 1, kVariadic = 2, kDefaulted = 3 };

std::uint64_t cpp_param_count(std::string_view declarator_text);
std::vector<Parameter> cpp_param_list(std::string_view declarator_text);
Parameter cpp_parse_param(std::string_view piece);

// The name of a C/C++ declarator: identifiers and qualified names whole,
// pointer, reference and function declarators looked through.
std::optional<std::string> declarator_name(TSNode node, std::string_view source);
// Where the qualifier of a declarator's name ends (the position of its
// last "::"), or npos when the name has none.
std::size_t qualifier_end(std::string_view name);

// `text` of the node with leading white space skipped starts with `prefix`.
inline bool text_starts(TSNode node, std::string_view source, std::string_view prefix) {
  return trim_start(node_text_view(node, source)).starts_with(prefix);
}

// Exported from a JavaScript/TypeScript module: the node itself or one of
// its four nearest ancestors is (or reads as) an export statement.
bool is_js_exported(TSNode node, std::string_view source);
// A Swift name as the language means it: `default` written in backticks to
// use a keyword as a name is the name default.
std::string swift_plain_name(std::string name);
// Whether a JavaScript/TypeScript value of this kind is a function (an
// arrow function, a function or generator expression).
bool is_js_function_value(std::string_view kind);
// A property of an object literal that a module-level variable holds
// (`coerce = { string: (arg) => ... }`, also in an object nested in it)
// whose value is a function, seen through parentheses and type assertions:
// the property's name (an identifier key, or a quoted one) and that
// function. Nothing for any other `pair`.
struct JsPropertyFunction {
  std::string name;
  TSNode function;
  TSNode declarator;  // the module-level variable holding the object
};
std::optional<JsPropertyFunction> js_module_property_function(TSNode pair, std::string_view source);

bool is_cpp_header_extension(std::string_view extension);

}  // namespace varn_ast::extract
