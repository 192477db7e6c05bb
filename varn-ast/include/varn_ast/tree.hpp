// Syntax-tree access helpers: checked node text, spans, field children, and
// the one pre-order walker every tree pass uses.
//
// No helper recurses on the tree: the walker keeps its path on the heap, so
// a file nested 100,000 levels deep costs memory, never the call stack.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tree_sitter/api.h>

#include "varn_ast/facts.hpp"
#include "varn_ast/text.hpp"

namespace varn_ast {

// The node's kind name. Kinds are compared on every node of every walk, so
// the names come from a per-language table of views (the name of a node's
// public symbol is its type name) instead of a strlen per call.
[[nodiscard]] std::string_view node_kind_slow(TSNode node);
struct KindNames {
  const TSLanguage* language = nullptr;
  std::vector<std::string_view> names;
};
[[nodiscard]] const KindNames& kind_names(const TSLanguage* language);
// The node a walk over a listed tree is visiting, with its kind read when
// the list was built: the passes ask each node's kind many times, and the
// node's own symbol lookup would go back to the tree's memory every time.
// Set only for the duration of one visit.
struct FlatNode;
struct KindNames;
struct CurrentKind {
  const void* id = nullptr;
  const TSTree* tree = nullptr;
  std::uint32_t alias = 0;
  std::uint32_t end_byte = 0;  // read with the kind: the node's text is asked for as often
  std::string_view kind;
  // The node's entry in its list and the list's first entry, so that its
  // direct children can be read off the list.
  const FlatNode* entry = nullptr;
  const FlatNode* list = nullptr;
  const KindNames* names = nullptr;
  // The node's parent, when the walk knows it: the rules ask for the
  // parent's kind of nearly every name.
  const void* parent_id = nullptr;
  std::uint32_t parent_alias = 0;
  std::string_view parent_kind;
};
constinit inline thread_local CurrentKind current_kind{};
[[nodiscard]] inline bool is_current_node(TSNode node) {
  return node.id == current_kind.id && node.tree == current_kind.tree && node.context[3] == current_kind.alias &&
         node.id != nullptr;
}
[[nodiscard]] inline bool is_current_parent(TSNode node) {
  return node.id == current_kind.parent_id && node.tree == current_kind.tree &&
         node.context[3] == current_kind.parent_alias && node.id != nullptr;
}
[[nodiscard]] inline std::string_view node_kind(TSNode node) {
  if (is_current_node(node)) return current_kind.kind;
  if (is_current_parent(node)) return current_kind.parent_kind;
  thread_local const KindNames* last = nullptr;
  const TSLanguage* language = ts_tree_language(node.tree);
  if (!last || last->language != language) last = &kind_names(language);
  TSSymbol symbol = ts_node_symbol(node);
  if (symbol < last->names.size()) return last->names[symbol];
  return node_kind_slow(node);
}
[[nodiscard]] inline bool kind_is(TSNode node, std::string_view kind) { return node_kind(node) == kind; }

// The node's source slice, or empty when the range is outside the source or
// cuts a character.
[[nodiscard]] inline std::string_view node_text_view(TSNode node, std::string_view source) {
  // Asked for nearly every node of every pass, so inline: a node's start
  // byte is the first word of its context (what ts_node_start_byte reads).
  const std::size_t start = node.context[0];
  const std::size_t end = is_current_node(node) ? current_kind.end_byte : ts_node_end_byte(node);
  if (end > source.size() || start > end) return {};
  if (!is_char_boundary(source, start) || !is_char_boundary(source, end)) return {};
  return source.substr(start, end - start);
}
[[nodiscard]] std::string node_text(TSNode node, std::string_view source);
[[nodiscard]] std::optional<TSNode> field_child(TSNode node, std::string_view field);
[[nodiscard]] std::optional<std::string> node_field_text(TSNode node, std::string_view source, std::string_view field);
[[nodiscard]] Span node_span(TSNode node);
[[nodiscard]] inline std::uint64_t start_line(TSNode node) { return ts_node_start_point(node).row + 1ULL; }
[[nodiscard]] inline std::uint64_t end_line(TSNode node) { return ts_node_end_point(node).row + 1ULL; }

// First direct child (named or not) of exactly that kind.
[[nodiscard]] std::optional<TSNode> child_kind_scan(TSNode node, std::string_view kind);
[[nodiscard]] bool has_child_of_kind(TSNode node, std::string_view kind);
// The node itself or any descendant has exactly that kind.
[[nodiscard]] bool subtree_has_kind(TSNode node, std::string_view kind);
[[nodiscard]] std::optional<std::string> first_identifier_text(TSNode node, std::string_view source);
[[nodiscard]] std::uint64_t count_children_of_kinds(TSNode node, std::uint64_t start,
                                                    std::initializer_list<std::string_view> kinds);

// Named-children scans shared by the extractors. `index` is where the scan
// starts among the named children and, for find_identifier_child, is left
// just after the child found (the scan resumes there).
[[nodiscard]] std::optional<TSNode> find_identifier_child(TSNode node, std::uint32_t& index);
[[nodiscard]] std::uint64_t count_parameter_children(TSNode node, std::uint64_t start);
// First decorator child's name: "@" stripped, arguments dropped, trimmed.
[[nodiscard]] std::optional<std::string> first_decorator_name(TSNode node, std::string_view source);
// First parameter-like child's type: the text after its first ":".
[[nodiscard]] std::optional<std::string> first_parameter_type(TSNode node, std::string_view source);

// One declarator of a top-level C/C++ declaration, as a static.
struct DeclaratorElement {
  std::uint64_t start_byte = 0;
  std::uint64_t end_byte = 0;
  std::uint8_t value_kind = 3;
};
[[nodiscard]] std::optional<StaticDef> cpp_static_def_from_range(std::string_view source, TSNode declaration,
                                                                 bool is_const, bool is_static,
                                                                 const DeclaratorElement& element);

// A tree's nodes listed once in pre-order, each with the index just past
// its subtree and its depth. A file's tree is walked by several passes and
// many subtree scans; with the list in place each of them is a loop over an
// array instead of a cursor descent, and a subtree is found by its start
// byte (pre-order keeps start bytes non-decreasing).
struct FlatNode {
  std::uint32_t context[4];  // the node's position and alias (a TSNode without its tree)
  const void* id = nullptr;
  std::uint32_t end = 0;    // one past the last node of the subtree
  std::uint32_t depth = 0;  // below the tree's root
  TSSymbol symbol = 0;      // the node's public symbol: its kind name in the grammar's table
  std::uint16_t missing = 0;  // 1 for a node the parser inserted (ts_node_is_missing)
  std::uint32_t end_byte = 0;
};
class FlatTree {
 public:
  // Lists the whole tree under `root`; an unusable list (out-of-order start
  // bytes) is left empty, and every walk then takes the cursor.
  void build(TSNode root);
  void clear();
  // clear(), and frees the storage when it holds more than `keep_bytes`.
  void release(std::size_t keep_bytes);
  [[nodiscard]] std::span<const FlatNode> nodes() const { return {nodes_.data(), count_}; }
  [[nodiscard]] const TSTree* tree() const { return tree_; }
  [[nodiscard]] const KindNames* names() const { return names_; }
  // Different for every list built (in any thread); 0 while empty.
  [[nodiscard]] std::uint64_t generation() const { return generation_; }
  // Index of `node` in the list, or npos when the list does not hold it.
  [[nodiscard]] std::size_t find(TSNode node) const;
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

 private:
  void build_with_cursor(TSNode root, const KindNames& names);
  const TSTree* tree_ = nullptr;
  const KindNames* names_ = nullptr;
  std::uint64_t generation_ = 0;
  // The list is nodes_[0, count_). The storage keeps the size of the
  // largest list built so far: the lister writes every entry, so a new list
  // needs no zeroed storage.
  std::vector<FlatNode> nodes_;
  std::size_t count_ = 0;
  std::vector<std::uint32_t> open_;
};
// The list the walks of this thread read, or null.
[[nodiscard]] const FlatTree*& active_flat_tree();
// Makes `flat` the thread's list for the scope (lists nest).
class ActiveFlatTree {
 public:
  explicit ActiveFlatTree(const FlatTree& flat) : previous_(active_flat_tree()) { active_flat_tree() = &flat; }
  ~ActiveFlatTree() { active_flat_tree() = previous_; }
  ActiveFlatTree(const ActiveFlatTree&) = delete;
  ActiveFlatTree& operator=(const ActiveFlatTree&) = delete;

 private:
  const FlatTree* previous_;
};
// The list the facts harvest of this thread built last, when it is the
// list of `tree` (which it keeps alive); else null.
[[nodiscard]] const FlatTree* listed_tree_for(const TSTree* tree);
// Where `root`'s subtree sits in the thread's list: [first, end) and the
// root's depth; first == npos when no list holds it.
struct FlatRange {
  const FlatNode* nodes = nullptr;
  const TSTree* tree = nullptr;
  const KindNames* names = nullptr;
  std::size_t first = FlatTree::npos;
  std::size_t end = 0;
  std::uint32_t base_depth = 0;
  [[nodiscard]] TSNode node(std::size_t i) const {
    const FlatNode& e = nodes[i];
    return TSNode{{e.context[0], e.context[1], e.context[2], e.context[3]}, e.id, tree};
  }
  [[nodiscard]] std::string_view kind(std::size_t i) const {
    TSSymbol symbol = nodes[i].symbol;
    // Past the table sit only the runtime's own symbols (ERROR).
    if (symbol < names->names.size()) return names->names[symbol];
    return ts_language_symbol_name(names->language, symbol);
  }
  // Marks node i as the one being visited (see CurrentKind).
  void visiting(std::size_t i) const {
    const FlatNode& e = nodes[i];
    current_kind = CurrentKind{e.id, tree, e.context[3], e.end_byte, kind(i), &e, nodes, names, nullptr, 0, {}};
  }
  // The same, with node p as its parent.
  void visiting(std::size_t i, std::size_t p) const {
    const FlatNode& e = nodes[i];
    const FlatNode& up = nodes[p];
    current_kind =
        CurrentKind{e.id, tree, e.context[3], e.end_byte, kind(i), &e, nodes, names, up.id, up.context[3], kind(p)};
  }
};
// The runtime's ERROR symbol (its parser header's ts_builtin_sym_error).
inline constexpr TSSymbol kErrorSymbol = static_cast<TSSymbol>(-1);
// Whether the visited node is an error node or one the parser inserted,
// read off the list; nullopt when `node` is not the node being visited.
[[nodiscard]] inline std::optional<bool> listed_error_or_missing(TSNode node) {
  if (!is_current_node(node) || current_kind.entry == nullptr) return std::nullopt;
  return current_kind.entry->missing != 0 || current_kind.entry->symbol == kErrorSymbol;
}
// Whether `node` has a direct child (named or not) of exactly that kind,
// read off the list when `node` is the node being visited; nullopt when it
// is not, and the caller asks the tree.
[[nodiscard]] inline std::optional<bool> listed_has_child_kind(TSNode node, std::string_view kind) {
  if (!is_current_node(node) || current_kind.entry == nullptr) return std::nullopt;
  const FlatNode* list = current_kind.list;
  const KindNames& names = *current_kind.names;
  const FlatNode* entry = current_kind.entry;
  const FlatNode* end = list + entry->end;
  for (const FlatNode* child = entry + 1; child < end; child = list + child->end) {
    TSSymbol symbol = child->symbol;
    std::string_view child_kind =
        symbol < names.names.size() ? names.names[symbol] : std::string_view(ts_language_symbol_name(names.language, symbol));
    if (child_kind == kind) return true;
  }
  return false;
}
// Ends the visit. Every reader of the record first matches the node against
// its id or its parent's id (or checks its entry), so nulling those three
// says "none" as well as zeroing the whole record would; the walks end a
// visit for every node, and GCC zeroes a record this size with a string
// instruction that costs more than the rest of a leaf's visit.
inline void clear_current_kind() {
  current_kind.id = nullptr;
  current_kind.entry = nullptr;
  current_kind.parent_id = nullptr;
}
[[nodiscard]] inline FlatRange flat_range(TSNode root) {
  FlatRange range;
  const FlatTree* flat = active_flat_tree();
  if (!flat) return range;
  std::size_t index = flat->find(root);
  if (index == FlatTree::npos) return range;
  range.nodes = flat->nodes().data();
  range.tree = flat->tree();
  range.names = flat->names();
  range.first = index;
  range.end = range.nodes[index].end;
  range.base_depth = range.nodes[index].depth;
  return range;
}

// Pre-order over the node and all descendants (named and anonymous), children
// in order. `visit(node, depth)` returns false to skip the node's children.
// Iterative: the thread's node list, or else a tree cursor, holds the path.
template <class Visit>
void walk_preorder(TSNode root, Visit&& visit) {
  if (FlatRange range = flat_range(root); range.first != FlatTree::npos) {
    for (std::size_t i = range.first; i < range.end;) {
      range.visiting(i);
      i = visit(range.node(i), range.nodes[i].depth - range.base_depth) ? i + 1 : range.nodes[i].end;
    }
    clear_current_kind();
    return;
  }
  TSTreeCursor cursor = ts_tree_cursor_new(root);
  std::uint32_t depth = 0;
  for (;;) {
    TSNode node = ts_tree_cursor_current_node(&cursor);
    bool descend = visit(node, depth);
    if (descend && ts_tree_cursor_goto_first_child(&cursor)) {
      ++depth;
      continue;
    }
    for (;;) {
      if (depth == 0) {
        ts_tree_cursor_delete(&cursor);
        return;
      }
      if (ts_tree_cursor_goto_next_sibling(&cursor)) break;
      ts_tree_cursor_goto_parent(&cursor);
      --depth;
    }
  }
}

// Pre-order walk that hands a value down the tree: `visit(node, parent_kind,
// inherited)` returns the value the node's children inherit. The per-level
// values sit in a vector, not on the call stack.
template <class State, class Visit>
void walk_with_state(TSNode root, State initial, Visit&& visit) {
  std::vector<State> stack;  // stack[d] = state handed to children at depth d
  std::vector<const char*> kinds;
  if (FlatRange range = flat_range(root); range.first != FlatTree::npos) {
    std::vector<std::string_view> levels;
    range.visiting(range.first);
    stack.push_back(visit(root, std::string_view{}, initial));
    levels.push_back(range.kind(range.first));
    for (std::size_t i = range.first + 1; i < range.end; ++i) {
      std::size_t level = range.nodes[i].depth - range.base_depth;  // >= 1: the parent's state sits at level - 1
      stack.resize(level, initial);
      levels.resize(level);
      range.visiting(i);
      State next = visit(range.node(i), levels.back(), stack.back());
      stack.push_back(std::move(next));
      levels.push_back(range.kind(i));
    }
    clear_current_kind();
    return;
  }
  TSTreeCursor cursor = ts_tree_cursor_new(root);
  stack.push_back(visit(root, std::string_view{}, initial));
  kinds.push_back(ts_node_type(root));
  for (;;) {
    if (ts_tree_cursor_goto_first_child(&cursor)) {
      // fallthrough to visit below
    } else {
      for (;;) {
        if (stack.size() == 1) {
          ts_tree_cursor_delete(&cursor);
          return;
        }
        stack.pop_back();
        kinds.pop_back();
        if (ts_tree_cursor_goto_next_sibling(&cursor)) break;
        ts_tree_cursor_goto_parent(&cursor);
      }
    }
    TSNode node = ts_tree_cursor_current_node(&cursor);
    State next = visit(node, std::string_view{kinds.back()}, stack.back());
    stack.push_back(std::move(next));
    kinds.push_back(ts_node_type(node));
  }
}

// Type-like texts of a subtree (kinds ending in "_type" and a fixed list),
// blanks normalised, each inserted once.
void collect_type_references(TSNode node, std::string_view source, std::set<std::string>& out);

// Line and column of a definition's declared name.
struct NamePosition {
  std::uint64_t line = 0;
  std::uint64_t column = 0;
};
[[nodiscard]] NamePosition node_declared_name(TSNode node);
[[nodiscard]] DefinitionLocation node_name_span(TSNode node);

}  // namespace varn_ast
