/*
 * Flattens a tree-sitter tree into a preorder array of nodes and answers questions about nodes:
 * their kind, text, span, fields, identifiers and declared name. FlatTree::build fills the array
 * and stamps it with a fresh generation number; find then locates a node by binary search on start
 * bytes, so a list out of byte order is discarded. The thread's active list also drives
 * field_child, which keeps recent answers for nodes of that tree and asks the runtime directly for
 * others. Lookup tables for kind and field names are kept per thread and grammar, so they need no
 * locking.
 */
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>
#include <type_traits>

#include "varn_ast/tree.hpp"

#include "varn_ast/names.hpp"
#include "varn_ast/text.hpp"
#include "flat_list.h"

namespace varn_ast {

std::string_view node_kind_slow(TSNode node) { return ts_node_type(node); }

// The reference stays good while the thread lives: the vector may move its unique_ptrs as it
// grows, but the tables they own stay put.
const KindNames& kind_names(const TSLanguage* language) {
  // Up to one table per grammar, built once per thread and kept.
  thread_local std::vector<std::unique_ptr<KindNames>> tables;
  for (const auto& t : tables)
    if (t->language == language) return *t;
  auto table = std::make_unique<KindNames>();
  table->language = language;
  const std::uint32_t count = ts_language_symbol_count(language);
  table->names.reserve(count);
  for (std::uint32_t symbol = 0; symbol < count; ++symbol) {
    const char* name = ts_language_symbol_name(language, static_cast<TSSymbol>(symbol));
    table->names.emplace_back(name ? std::string_view(name) : std::string_view{});
  }
  tables.push_back(std::move(table));
  return *tables.back();
}


// Large files list hundreds of thousands of nodes on every worker thread.
static_assert(sizeof(FlatNode) <= 40, "a listed node should stay within 40 bytes");
// The C lister writes FlatNodes through its own struct of the same layout.
static_assert(sizeof(FlatNode) == sizeof(VarnListedNode));
static_assert(offsetof(FlatNode, context) == offsetof(VarnListedNode, context));
static_assert(offsetof(FlatNode, id) == offsetof(VarnListedNode, id));
static_assert(offsetof(FlatNode, end) == offsetof(VarnListedNode, end));
static_assert(offsetof(FlatNode, depth) == offsetof(VarnListedNode, depth));
static_assert(offsetof(FlatNode, symbol) == offsetof(VarnListedNode, symbol));
static_assert(offsetof(FlatNode, missing) == offsetof(VarnListedNode, missing));
static_assert(offsetof(FlatNode, end_byte) == offsetof(VarnListedNode, end_byte));
static_assert(std::is_trivially_copyable_v<FlatNode>);

const FlatTree*& active_flat_tree() {
  thread_local const FlatTree* flat = nullptr;
  return flat;
}

namespace {
// One counter for all threads, so two lists never share a number. It is incremented before use,
// which leaves 0 to mean that nothing is listed.
std::atomic<std::uint64_t> list_generations{0};
}  // namespace

// Leaves nodes_ as it is, so the next build can reuse the memory; with count_ at 0 the old entries
// no longer count as listed.
void FlatTree::clear() {
  tree_ = nullptr;
  names_ = nullptr;
  generation_ = 0;
  count_ = 0;
  open_.clear();
}

void FlatTree::release(std::size_t keep_bytes) {
  clear();
  // Assigning a new vector gives the memory back, which clear() on a vector does not. The limit
  // applies to each vector by itself: at 40 bytes a node, room for 1000 nodes is 40000 bytes and
  // is dropped for a keep_bytes of 32768.
  if (nodes_.capacity() * sizeof(FlatNode) > keep_bytes) nodes_ = std::vector<FlatNode>();
  if (open_.capacity() * sizeof(std::uint32_t) > keep_bytes) open_ = std::vector<std::uint32_t>();
}

// Leaves the tree either fully listed or cleared: a null root and a tree whose start bytes go
// backwards both end with tree_ null and generation 0.
void FlatTree::build(TSNode root) {
  clear();
  if (ts_node_is_null(root)) return;
  const KindNames& names = kind_names(ts_tree_language(root.tree));
  // The tree knows how many visible nodes it holds: one allocation, and
  // the list is read off the runtime's subtrees directly.
  const std::uint32_t expected = ts_node_descendant_count(root);
  // The vector is only grown here, so after a large tree it may hold stale entries past count_.
  // Readers must stop at count_, not at nodes_.size().
  if (nodes_.size() < expected) nodes_.resize(expected);
  const std::uint32_t listed = varn_list_tree(root, nodes_.data(), expected);
  if (listed == VARN_LIST_UNORDERED) {
    clear();
    return;
  }
  if (listed != UINT32_MAX) {
    count_ = listed;
    tree_ = root.tree;
    names_ = &names;
    generation_ = ++list_generations;
    return;
  }
  // The fast lister gave no list, so the cursor walk does it. That walk appends and uses
  // nodes_.size() as the next index, so it must start from an empty vector.
  nodes_.clear();
  build_with_cursor(root, names);
}

// Each node is appended when first reached, and open_ holds the indices of the ancestors whose
// subtrees are still being walked. For a root with children a and c, where a holds b, the indices
// are root 0, a 1, b 2, c 3; the end values become 4, 3, 3 and 4, each one past the node's last
// descendant.
void FlatTree::build_with_cursor(TSNode root, const KindNames& names) {
  TSTreeCursor cursor = ts_tree_cursor_new(root);
  std::uint32_t depth = 0;
  bool ordered = true;
  std::uint32_t last_start = 0;
  for (;;) {
    TSNode node = ts_tree_cursor_current_node(&cursor);
    std::uint32_t start = ts_node_start_byte(node);
    if (start < last_start) ordered = false;
    last_start = start;
    auto index = static_cast<std::uint32_t>(nodes_.size());
    TSSymbol symbol = ts_node_symbol(node);
    nodes_.push_back(FlatNode{{node.context[0], node.context[1], node.context[2], node.context[3]}, node.id,
                              index + 1, depth, symbol, static_cast<std::uint16_t>(ts_node_is_missing(node)),
                              ts_node_end_byte(node)});
    if (ts_tree_cursor_goto_first_child(&cursor)) {
      open_.push_back(index);
      ++depth;
      continue;
    }
    bool done = false;
    for (;;) {
      if (open_.empty()) {
        done = true;
        break;
      }
      if (ts_tree_cursor_goto_next_sibling(&cursor)) break;
      ts_tree_cursor_goto_parent(&cursor);
      nodes_[open_.back()].end = static_cast<std::uint32_t>(nodes_.size());
      open_.pop_back();
      --depth;
    }
    if (done) break;
  }
  ts_tree_cursor_delete(&cursor);
  // find() halves the list by start byte, which needs entries in rising order. Without that the
  // tree counts as unlisted.
  if (!ordered) {
    clear();
    return;
  }
  count_ = nodes_.size();
  tree_ = root.tree;
  names_ = &names;
  generation_ = ++list_generations;
}

std::size_t FlatTree::find(TSNode node) const {
  if (tree_ == nullptr || node.tree != tree_) return npos;
  std::uint32_t start = ts_node_start_byte(node);
  const auto first = nodes_.begin();
  const auto last = first + static_cast<std::ptrdiff_t>(count_);
  auto it = std::partition_point(first, last, [&](const FlatNode& entry) { return entry.context[0] < start; });
  // A parent and its first child often start at the same byte, as the expression a.b and its a do,
  // so the id picks the right one among the equal starts.
  for (; it != last && it->context[0] == start; ++it)
    if (it->id == node.id) return static_cast<std::size_t>(it - first);
  return npos;
}


std::string node_text(TSNode node, std::string_view source) { return std::string(node_text_view(node, source)); }

namespace {
// A grammar's field names by length: field lookups run for nearly every node
// of several passes, and the library's own lookup compares the name with
// every field of the grammar.
struct FieldIds {
  const TSLanguage* language = nullptr;
  std::vector<std::vector<std::pair<std::string_view, TSFieldId>>> by_length;
};
// Returns 0 for a name the grammar does not have; real ids start at 1. The last pointer refers to
// a heap table owned by a unique_ptr, so it stays valid when tables grows.
TSFieldId field_id(const TSLanguage* language, std::string_view field) {
  thread_local const FieldIds* last = nullptr;
  if (!last || last->language != language) {
    // Declared here, so the usual call (same grammar as the last) skips
    // the guard of a thread_local with a destructor.
    thread_local std::vector<std::unique_ptr<FieldIds>> tables;
    last = nullptr;
    for (const auto& t : tables)
      if (t->language == language) last = t.get();
    if (!last) {
      auto table = std::make_unique<FieldIds>();
      table->language = language;
      const std::uint32_t count = ts_language_field_count(language);
      for (std::uint32_t id = 1; id <= count; ++id) {
        const char* name = ts_language_field_name_for_id(language, static_cast<TSFieldId>(id));
        if (!name) continue;
        std::string_view view(name);
        if (table->by_length.size() <= view.size()) table->by_length.resize(view.size() + 1);
        auto& bucket = table->by_length[view.size()];
        // The first id of a name wins, as in the library's lookup.
        if (std::none_of(bucket.begin(), bucket.end(), [&](const auto& entry) { return entry.first == view; }))
          bucket.emplace_back(view, static_cast<TSFieldId>(id));
      }
      tables.push_back(std::move(table));
      last = tables.back().get();
    }
  }
  // An empty field would break the back() call below, and a name longer than all the known ones
  // has no bucket.
  if (field.empty() || field.size() >= last->by_length.size()) return 0;
  // Field names are a few bytes long: compared in place, without a call,
  // and the names of the same length set apart by their last byte first.
  for (const auto& [name, id] : last->by_length[field.size()]) {
    if (name.back() != field.back()) continue;
    std::size_t i = 0;
    while (i < field.size() && name[i] == field[i]) ++i;
    if (i == field.size()) return id;
  }
  return 0;
}
}  // namespace

namespace {
// The passes ask the same node for the same field more than once (a member
// expression's object and property when it is visited, and again for each
// of its names), so answers for the nodes of the active list are kept, in
// slots picked by node and field (a later answer takes over its slot). A
// node of a listed tree is its subtree slot, whose children never change
// while the list (which keeps its tree) is active; a new list starts a new
// generation.
struct FieldAnswer {
  std::uint64_t generation = 0;
  const void* id = nullptr;
  TSFieldId field = 0;
  TSNode child{};
};
constexpr unsigned kFieldAnswerBits = 6;
constinit thread_local FieldAnswer field_answers[std::size_t{1} << kFieldAnswerBits]{};
inline FieldAnswer& field_answer_slot(const void* id, TSFieldId field) {
  const auto key = (reinterpret_cast<std::uintptr_t>(id) >> 3) ^ (std::uintptr_t{field} << 40);
  return field_answers[(key * 0x9E3779B97F4A7C15ULL) >> (64 - kFieldAnswerBits)];
}
}  // namespace

std::optional<TSNode> field_child(TSNode node, std::string_view field) {
  TSFieldId id = field_id(ts_tree_language(node.tree), field);
  if (id == 0) return std::nullopt;
  const FlatTree* flat = active_flat_tree();
  // The cache is used only for nodes of the tree the active list was built from. Others get
  // generation 0 and a fresh lookup, as nothing would tell when their answers go stale.
  const std::uint64_t generation = flat && flat->tree() == node.tree && node.tree ? flat->generation() : 0;
  if (generation == 0) {
    TSNode child = varn_child_by_field_id(node, id);
    if (child.id == nullptr) return std::nullopt;
    return child;
  }
  FieldAnswer& answer = field_answer_slot(node.id, id);
  // Different keys can share a slot, so all three parts are compared before the stored child is
  // used.
  if (answer.generation != generation || answer.id != node.id || answer.field != id)
    answer = FieldAnswer{generation, node.id, id, varn_child_by_field_id(node, id)};
  // Absent fields are remembered as well: a child with a null id is stored like any other answer
  // and read back as nullopt.
  if (answer.child.id == nullptr) return std::nullopt;
  return answer.child;
}

std::optional<std::string> node_field_text(TSNode node, std::string_view source, std::string_view field) {
  auto child = field_child(node, field);
  if (!child) return std::nullopt;
  return node_text(*child, source);
}

Span node_span(TSNode node) {
  return Span{ts_node_start_byte(node), ts_node_end_byte(node), start_line(node), end_line(node)};
}

std::optional<TSNode> child_kind_scan(TSNode node, std::string_view kind) {
  uint32_t count = ts_node_child_count(node);
  for (uint32_t i = 0; i < count; ++i) {
    TSNode child = ts_node_child(node, i);
    if (kind_is(child, kind)) return child;
  }
  return std::nullopt;
}

bool has_child_of_kind(TSNode node, std::string_view kind) { return child_kind_scan(node, kind).has_value(); }

bool subtree_has_kind(TSNode node, std::string_view kind) {
  // The node itself comes first, and a leaf is all there is: no need to
  // find the node in the list for that.
  if (kind_is(node, kind)) return true;
  if (ts_node_child_count(node) == 0) return false;
  bool found = false;
  walk_preorder(node, [&](TSNode n, std::uint32_t) {
    if (found) return false;
    if (kind_is(n, kind)) found = true;
    return !found;
  });
  return found;
}

std::optional<std::string> first_identifier_text(TSNode node, std::string_view source) {
  std::optional<std::string> result;
  walk_preorder(node, [&](TSNode n, std::uint32_t) {
    if (result) return false;
    auto kind = node_kind(n);
    if (kind == "identifier" || kind == "type_identifier" || kind == "field_identifier" ||
        kind == "property_identifier") {
      auto text = trim(node_text_view(n, source));
      if (!text.empty()) result = std::string(text);
    }
    return !result;
  });
  return result;
}

std::uint64_t count_children_of_kinds(TSNode node, std::uint64_t start, std::initializer_list<std::string_view> kinds) {
  uint32_t count = ts_node_child_count(node);
  for (uint32_t i = 0; i < count; ++i) {
    auto kind = node_kind(ts_node_child(node, i));
    for (auto wanted : kinds)
      if (kind == wanted) {
        ++start;
        break;
      }
  }
  return start;
}

// Nested types are collected too, since the callback always returns true: for the generic type
// Vec<Foo> the set gets the whole text and also Vec and Foo. The set drops repeats.
void collect_type_references(TSNode node, std::string_view source, std::set<std::string>& out) {
  walk_preorder(node, [&](TSNode n, std::uint32_t) {
    auto kind = node_kind(n);
    if (kind.ends_with("_type") || kind == "type_identifier" || kind == "generic_type" || kind == "qualified_type" ||
        kind == "type_annotation" || kind == "typed_parameter" || kind == "variadic_parameter" ||
        kind == "parameter_declaration") {
      std::string text = node_text(n, source);
      for (char& c : text)
        if (c == '\t' || c == '\n') c = ' ';
      auto value = trim(strip_char_both(trim(text), ','));
      if (!value.empty()) out.emplace(value);
    }
    return true;
  });
}

namespace {
bool identifier_like(std::string_view kind) {
  return kind == "identifier" || kind == "type_identifier" || kind == "field_identifier" ||
         kind == "simple_identifier" || kind == "qualified_identifier" || kind == "operator_name" ||
         kind == "destructor_name";
}
std::optional<TSNode> first_identifier_like(TSNode node) {
  // Declared names are mostly a single identifier: the walk's first node.
  if (identifier_like(node_kind(node))) return node;
  std::optional<TSNode> found;
  walk_preorder(node, [&](TSNode n, std::uint32_t) {
    if (found) return false;
    if (identifier_like(node_kind(n))) found = n;
    return !found;
  });
  return found;
}
NamePosition position_of(TSNode node) {
  TSPoint point = ts_node_start_point(node);
  return NamePosition{point.row + 1ULL, point.column};
}
}  // namespace

// Tries the name field, then the declarator field, then the first identifier anywhere below the
// node, and last the node's own start, so there is a position for every node. In C++ the name sits
// inside nested declarators: for int* f(int x) the walk goes down the declarator and meets f
// before x.
NamePosition node_declared_name(TSNode node) {
  if (auto name = field_child(node, "name")) {
    auto found = first_identifier_like(*name);
    return position_of(found ? *found : *name);
  }
  if (auto declarator = field_child(node, "declarator"))
    if (auto found = first_identifier_like(*declarator)) return position_of(*found);
  if (auto found = first_identifier_like(node)) return position_of(*found);
  return position_of(node);
}

DefinitionLocation node_name_span(TSNode node) {
  auto name = node_declared_name(node);
  return DefinitionLocation{ts_node_start_byte(node), ts_node_end_byte(node), start_line(node), end_line(node),
                            name.line, name.column};
}

// index is both input and output: it is left just past the child returned, so calling again with
// the same variable gives the next identifier, and nullopt once the children run out.
std::optional<TSNode> find_identifier_child(TSNode node, std::uint32_t& index) {
  uint32_t count = ts_node_named_child_count(node);
  while (index < count) {
    TSNode child = ts_node_named_child(node, index++);
    if (kind_is(child, "identifier")) return child;
  }
  return std::nullopt;
}

std::uint64_t count_parameter_children(TSNode node, std::uint64_t start) {
  uint32_t count = ts_node_named_child_count(node);
  for (uint32_t i = 0; i < count; ++i)
    if (kind_is(ts_node_named_child(node, i), "parameter")) ++start;
  return start;
}

// For @app.route("/x") the result is app.route: the @ and everything from the first parenthesis on
// are cut. A decorator with nothing left is passed over for the next one.
std::optional<std::string> first_decorator_name(TSNode node, std::string_view source) {
  uint32_t count = ts_node_child_count(node);
  for (uint32_t i = 0; i < count; ++i) {
    TSNode child = ts_node_child(node, i);
    if (!kind_is(child, "decorator")) continue;
    auto text = trim(node_text_view(child, source));
    while (text.starts_with('@')) text.remove_prefix(1);
    text = trim(text.substr(0, text.find('(')));
    if (!text.empty()) return std::string(text);
  }
  return std::nullopt;
}

std::optional<std::string> first_parameter_type(TSNode node, std::string_view source) {
  uint32_t count = ts_node_child_count(node);
  for (uint32_t i = 0; i < count; ++i) {
    TSNode child = ts_node_child(node, i);
    if (!contains(node_kind(child), "parameter")) continue;
    auto text = node_text_view(child, source);
    // For a parameter x: int the text after the first colon is trimmed and loses any trailing
    // comma, leaving int. A parameter without a colon has no type to offer and is skipped.
    auto colon = text.find(':');
    if (colon == std::string_view::npos) continue;
    auto type = trim(strip_suffix_all(trim(text.substr(colon + 1)), ","));
    if (!type.empty()) return std::string(type);
  }
  return std::nullopt;
}

// For static const int kMax = 5; the result is named kMax, is not mutable, and const_only is false
// because static is there too. The location is that of the whole declaration, not of the one
// declarator.
std::optional<StaticDef> cpp_static_def_from_range(std::string_view source, TSNode declaration, bool is_const,
                                                   bool is_static, const DeclaratorElement& element) {
  if (element.end_byte > source.size() || element.start_byte > element.end_byte ||
      !is_char_boundary(source, element.start_byte) || !is_char_boundary(source, element.end_byte))
    return std::nullopt;
  auto text = trim(source.substr(element.start_byte, element.end_byte - element.start_byte));
  if (text.empty() || contains(text, "(")) return std::nullopt;
  StaticDef def;
  def.name = std::string(text);
  def.location = node_name_span(declaration);
  def.mutable_ = !is_const;
  def.const_only = is_const && !is_static;
  def.visibility = DefinitionVisibility::Internal;
  def.value_kind = element.value_kind;
  return def;
}

}  // namespace varn_ast
