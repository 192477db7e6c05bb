// Type definitions per language: classes, structs, unions, enums,
// interfaces, protocols, traits and aliases, one record per accepted node.
#include <algorithm>

#include "../extractors.hpp"
#include "../kind_filter.hpp"
#include "../functions/extract_common.hpp"
#include "serde_names.hpp"

namespace varn_ast {

namespace extract {

namespace {

// A name that is missing from the counts gives 0, so callers can add or compare the result without
// a separate test for absence. The view is copied into a std::string to form the lookup key.
std::uint64_t method_entry(const MethodCounts& counts, std::string_view name) {
  auto it = counts.find(std::string(name));
  return it == counts.end() ? 0 : it->second;
}

// Fills just the four fields that the language extractors share. Counts and members keep their
// defaults, so a caller that knows them must set them afterwards. Because the name is moved in,
// callers read `type.name` from then on, not their own variable.
TypeDef make_type(std::string name, TSNode node, TypeKind kind, DefinitionVisibility visibility) {
  TypeDef type;
  type.name = std::move(name);
  type.location = node_name_span(node);
  type.kind = kind;
  type.visibility = visibility;
  return type;
}

// ---- C and C++ ----

bool name_kind(std::string_view kind) {
  return kind_in(kind, {"identifier", "type_identifier", "field_identifier", "property_identifier"});
}

// Gives the first non-blank identifier in preorder, trimmed, or nothing. The order matters for
// nested declarators: in `typedef int (*handler)(int code);` the declarator part is visited before
// the parameter list, so the result is `handler` and not `code`.
std::optional<std::string> descendant_identifier_text(TSNode node, std::string_view source) {
  // The walk's first node is the node itself, often the name already.
  if (name_kind(node_kind(node)))
    if (auto text = trim(node_text_view(node, source)); !text.empty()) return std::string(text);
  std::optional<std::string> found;
  walk_preorder(node, [&](TSNode n, std::uint32_t) {
    // Keeps the first match even if the walk still offers siblings after the callback has returned
    // false. Without it a later identifier could overwrite the name.
    if (found) return false;
    if (name_kind(node_kind(n))) {
      auto text = trim(node_text_view(n, source));
      if (!text.empty()) found = std::string(text);
    }
    return !found;
  });
  return found;
}

// Looks for a name inside the ERROR nodes that are direct children of the node, in source order.
// An ERROR child without a usable identifier is passed over and the next one is tried.
std::optional<std::string> error_child_identifier(TSNode node, std::string_view source) {
  uint32_t count = ts_node_child_count(node);
  for (uint32_t i = 0; i < count; ++i) {
    TSNode child = ts_node_child(node, i);
    if (!kind_is(child, "ERROR")) continue;
    if (auto text = descendant_identifier_text(child, source); text && !text->empty()) return text;
  }
  return std::nullopt;
}

// Splits the name into runs of letters, digits and underscores and compares whole runs.
// `app::detail` splits into `app` and `detail` and is private, while `details` and `detail_v2` are
// single runs that match none of the three words.
bool namespace_name_is_private(std::string_view name) {
  std::size_t i = 0;
  while (i < name.size()) {
    // std::isalnum is undefined for negative values other than EOF, and a plain char may be
    // negative for non-ASCII bytes, hence the cast.
    auto word_char = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    if (!word_char(name[i])) {
      ++i;
      continue;
    }
    std::size_t start = i;
    while (i < name.size() && word_char(name[i])) ++i;
    auto run = name.substr(start, i - start);
    if (run == "impl" || run == "internal" || run == "detail") return true;
  }
  return false;
}

// Whether `node`'s tree may hold a namespace definition. Finding a type's
// enclosing namespaces means descending from the root to it; C grammars have
// no namespaces at all, and a listed tree shows whether it holds any (asked
// once per list). False only when there is surely none.
bool tree_may_hold_namespace(TSNode node) {
  const KindNames& names = kind_names(ts_tree_language(node.tree));
  // The symbol ids depend on the grammar, so they are rebuilt when the language differs from that
  // of the previous call on this thread. It is a vector because a grammar may use the same kind
  // name for more than one symbol id.
  thread_local const TSLanguage* symbols_of = nullptr;
  thread_local std::vector<TSSymbol> symbols;  // the grammar's symbols of that kind
  if (symbols_of != names.language) {
    symbols.clear();
    for (std::size_t symbol = 0; symbol < names.names.size(); ++symbol)
      if (names.names[symbol] == "namespace_definition") symbols.push_back(static_cast<TSSymbol>(symbol));
    symbols_of = names.language;
  }
  if (symbols.empty()) return false;
  const FlatTree* flat = active_flat_tree();
  // The flat list can answer only if it belongs to this tree and starts at the tree's root; a list
  // that starts lower could leave out an enclosing namespace. Generation 0 is turned away as well,
  // since `checked` starts at 0 and such a list would pass for one already scanned. In all these
  // cases the answer is the cautious true, which merely costs the caller an ancestor search.
  if (flat == nullptr || flat->tree() != node.tree || flat->generation() == 0 || flat->nodes().empty() ||
      flat->nodes().front().id != ts_tree_root_node(node.tree).id)
    return true;
  thread_local std::uint64_t checked = 0;
  thread_local bool holds = true;
  // The scan over the whole list runs when the generation changes, and later types in the same
  // list reuse `holds`. This relies on a new list bringing a new generation number.
  if (checked != flat->generation()) {
    holds = std::any_of(flat->nodes().begin(), flat->nodes().end(), [&](const FlatNode& entry) {
      return std::find(symbols.begin(), symbols.end(), entry.symbol) != symbols.end();
    });
    checked = flat->generation();
  }
  return holds;
}

// Public is what remains after the other tests: the path must be a header, the name must carry no
// template arguments, and no enclosing namespace may be unnamed or private. So `template <> struct
// Hash<Key> {...}` is Internal even in a header. The cheap tests come first, and the ancestor
// chain is built only if the tree may hold a namespace.
DefinitionVisibility cpp_type_visibility(TSNode node, std::string_view source, std::string_view path) {
  if (!is_cpp_header_path(path)) return DefinitionVisibility::Internal;
  if (auto name = field_child(node, "name"); name && subtree_has_kind(*name, "template_argument_list"))
    return DefinitionVisibility::Internal;
  if (!tree_may_hold_namespace(node)) return DefinitionVisibility::Public;
  auto chain = ancestors_of(node);
  for (auto up = chain.rbegin(); up != chain.rend(); ++up) {
    if (!kind_is(*up, "namespace_definition")) continue;
    auto name = field_child(*up, "name");
    // One unnamed or private namespace at any level decides the result, so a type in
    // `app::detail::v1` is Internal although the innermost name looks public. The order of the
    // walk therefore does not affect the answer.
    if (!name || namespace_name_is_private(node_text_view(*name, source))) return DefinitionVisibility::Internal;
  }
  return DefinitionVisibility::Public;
}

// Needs `type.name` to be set already, because the method count is looked up by it. The walk
// enters nested types too, so their declarators and fields are part of the totals.
void cpp_member_counts(TypeDef& type, TSNode root, const MethodCounts& counts) {
  // Both counts (descendants only, not the root) from one walk.
  std::uint64_t functions = 0, fields = 0;
  walk_preorder(root, [&](TSNode n, std::uint32_t depth) {
    if (depth > 0) {
      const auto kind = node_kind(n);
      if (kind == "function_declarator") ++functions;
      else if (kind == "field_declaration") ++fields;
    }
    return true;
  });
  // Takes the larger number instead of the sum, so a method known both from the walk and from
  // `counts` is not added twice.
  type.method_count = std::max(functions, method_entry(counts, type.name));
  // A method declared without a body is itself a field_declaration with a function_declarator
  // inside, so the functions are taken off again. `struct S { int a; int b; void f(); };` has 3
  // field declarations and 1 function, which leaves 2. The comparison comes first because the
  // values are unsigned and a negative difference would wrap to a huge count.
  type.field_count = functions >= fields ? 0 : fields - functions;
}

// A specifier without a name is anonymous (`struct { int w; } size;`,
// `enum { A, B };`): it names no type, least of all after its first member.
std::optional<std::string> specifier_name(TSNode node, std::string_view source) {
  auto name = node_field_text(node, source, "name");
  if (!name || trim(*name).empty()) return std::nullopt;
  return name;
}

// Tests the node kind branch by branch and returns nothing for a node that names no type.
// Visibility is worked out in the same way in all branches, while the counts are filled in only
// where the branch has members to look at.
std::optional<TypeDef> cpp_type_defs(TSNode node, std::string_view source, std::string_view path,
                                     const MethodCounts& counts) {
  auto kind = node_kind(node);
  if (kind == "enum_specifier") {
    auto name = specifier_name(node, source);
    if (!name) return std::nullopt;
    auto type = make_type(std::move(*name), node, TypeKind::Enum, cpp_type_visibility(node, source, path));
    type.field_count = count_descendants_of_kinds(node, {"enumerator"});
    return type;
  }
  // For classes and structs the body separates a definition from a mere mention: `struct S;` and
  // the `struct S` in `struct S *p` have none and give no record.
  if (kind == "union_specifier" || ((kind == "class_specifier" || kind == "struct_specifier") &&
                                    field_child(node, "body"))) {
    auto name = specifier_name(node, source);
    if (!name) return std::nullopt;
    // Both `class` and `struct` specifiers are recorded as Class here and a union as Struct. The
    // typedef branch below maps its kinds differently: there a struct becomes Struct.
    auto type = make_type(std::move(*name), node, kind == "union_specifier" ? TypeKind::Struct : TypeKind::Class,
                          cpp_type_visibility(node, source, path));
    cpp_member_counts(type, node, counts);
    return type;
  }
  // The record takes the typedef's new name, not the tag. For `typedef struct node {...} Node;`
  // this branch gives `Node`, and the tag `node` gets its own record when the struct_specifier is
  // passed in.
  if (kind == "type_definition") {
    auto declarator = field_child(node, "declarator");
    if (!declarator) return std::nullopt;
    std::optional<std::string> name;
    // A plain name is the declarator itself. Pointer, array and function declarators wrap the
    // name, so it has to be searched for inside them.
    if (kind_is(*declarator, "type_identifier")) name = std::string(trim(node_text_view(*declarator, source)));
    else name = descendant_identifier_text(*declarator, source);
    if (!name || name->empty()) return std::nullopt;
    // Stays TypeAlias for types such as `typedef int Id;`. If the aliased type is written with a
    // specifier, the alias takes over that kind, whether or not the specifier has a body.
    TypeKind type_kind = TypeKind::TypeAlias;
    if (auto type = field_child(node, "type")) {
      auto k = node_kind(*type);
      if (k == "enum_specifier") type_kind = TypeKind::Enum;
      else if (k == "union_specifier" || k == "struct_specifier") type_kind = TypeKind::Struct;
      else if (k == "class_specifier") type_kind = TypeKind::Class;
    }
    return make_type(std::move(*name), node, type_kind, cpp_type_visibility(node, source, path));
  }
  if (kind == "alias_declaration") {
    auto name = node_field_text(node, source, "name");
    if (!name || name->empty()) return std::nullopt;
    return make_type(std::move(*name), node, TypeKind::TypeAlias, cpp_type_visibility(node, source, path));
  }
  // With a macro between keyword and name, as in `class EXPORT Widget { ... }`, the parser can
  // take `class EXPORT` for a return type, `Widget` for the declarator and the class body for a
  // function body. This branch turns such a node back into a class. If the type has a body of its
  // own, it is a real definition and is left to the specifier branch.
  if (kind == "function_definition") {
    auto type = field_child(node, "type");
    if (!type || !(kind_is(*type, "class_specifier") || kind_is(*type, "struct_specifier")) ||
        field_child(*type, "body"))
      return std::nullopt;
    auto body = field_child(node, "body");
    if (!body || !kind_is(*body, "compound_statement")) return std::nullopt;
    // A function returning a struct with an annotation after the tag
    // (`struct head __rcu **lookup(...) {`) is that function, not a class
    // named after the annotation.
    if (declares_function(node)) return std::nullopt;
    std::optional<std::string> name;
    // A bare identifier as declarator is the class name. Otherwise the name may have ended up in
    // an ERROR child, and if there is none either, the node gives no record.
    if (auto declarator = field_child(node, "declarator"); declarator && kind_is(*declarator, "identifier"))
      name = std::string(trim(node_text_view(*declarator, source)));
    else
      name = error_child_identifier(node, source);
    if (!name || name->empty()) return std::nullopt;
    auto def = make_type(std::move(*name), node, TypeKind::Class, cpp_type_visibility(node, source, path));
    // Counts from the body and not from the whole node, so that what stands in the misread header
    // is kept out of the totals.
    cpp_member_counts(def, *body, counts);
    return def;
  }
  return std::nullopt;
}

// ---- Python ----

std::optional<TypeDef> python_type_defs(TSNode node, std::string_view source) {
  if (!kind_is(node, "class_definition")) return std::nullopt;
  auto name = node_field_text(node, source, "name");
  auto body = field_child(node, "body");
  if (!name || !body) return std::nullopt;
  auto visibility = name->starts_with('_') ? DefinitionVisibility::Private : DefinitionVisibility::Public;
  auto type = make_type(std::move(*name), node, TypeKind::Class, visibility);
  // Looks at the body's own statements, so attributes assigned to `self` inside a method are not
  // part of the field count.
  type.field_count = count_children_of_kinds(
      *body, 0, {"assignment", "typed_parameter", "expression_statement", "typed_default_parameter"});
  std::uint64_t methods = count_children_of_kinds(*body, 0, {"function_definition"});
  uint32_t count = ts_node_child_count(*body);
  for (uint32_t i = 0; i < count; ++i) {
    TSNode child = ts_node_child(*body, i);
    // A decorator wraps the function in a decorated_definition, which the count above does not
    // match. One plain method and one under `@property` thus give 1 + 1 = 2. The inner check keeps
    // decorated nested classes out.
    if (kind_is(child, "decorated_definition") && has_child_of_kind(child, "function_definition")) ++methods;
  }
  type.method_count = methods;
  return type;
}

// ---- TypeScript / JavaScript ----

std::optional<TypeDef> ts_type_defs(TSNode node, std::string_view source, const MethodCounts& counts) {
  auto kind = node_kind(node);
  std::optional<TypeKind> type_kind;
  // In tree-sitter the keyword token `class` has the same kind string as a class expression. The
  // token has no name field, so it drops out at the name check below, as does an unnamed class
  // expression.
  if (kind == "class" || kind == "class_declaration" || kind == "abstract_class_declaration") type_kind = TypeKind::Class;
  else if (kind == "enum_declaration") type_kind = TypeKind::Enum;
  else if (kind == "interface_declaration") type_kind = TypeKind::Interface;
  else if (kind == "type_alias_declaration") type_kind = TypeKind::TypeAlias;
  if (!type_kind) return std::nullopt;
  auto name = node_field_text(node, source, "name");
  if (!name) return std::nullopt;
  auto body = field_child(node, "body");
  // An alias has no body, while the other kinds must have one. The switch below dereferences
  // `body` for classes, enums and interfaces and relies on this check.
  if (*type_kind != TypeKind::TypeAlias && !body) return std::nullopt;
  auto visibility = is_js_exported(node, source) ? DefinitionVisibility::Public : DefinitionVisibility::Internal;
  auto type = make_type(std::move(*name), node, *type_kind, visibility);
  switch (*type_kind) {
    case TypeKind::Class:
      // Two kind names are listed because the JavaScript and TypeScript grammars name class fields
      // differently.
      type.field_count = count_children_of_kinds(*body, 0, {"field_definition", "public_field_definition"});
      // The larger of the two numbers is used, so methods found both in the body and in `counts`
      // are counted once.
      type.method_count =
          std::max(count_children_of_kinds(*body, 0, {"method_definition"}), method_entry(counts, type.name));
      break;
    case TypeKind::Enum: type.field_count = count_children_of_kinds(*body, 0, {"property_identifier", "identifier"}); break;
    case TypeKind::Interface:
      type.field_count = count_children_of_kinds(*body, 0, {"property_signature"});
      type.method_count = count_children_of_kinds(*body, 0, {"method_signature"});
      break;
    default: break;
  }
  return type;
}

// ---- Go ----

std::vector<TypeMember> go_struct_members(TSNode struct_type, std::string_view source) {
  std::vector<TypeMember> members;
  auto list = field_child(struct_type, "fields");
  // Falls back to searching by node kind if the grammar does not expose the list under a `fields`
  // field.
  if (!list) list = first_named_child_of_kind(struct_type, "field_declaration_list");
  if (!list) return members;
  uint32_t count = ts_node_named_child_count(*list);
  for (uint32_t i = 0; i < count; ++i) {
    TSNode declaration = ts_node_named_child(*list, i);
    if (!kind_is(declaration, "field_declaration")) continue;
    std::optional<std::string> wire;
    if (auto tag = field_child(declaration, "tag")) wire = go_json_tag_name(node_text_view(*tag, source));
    auto type = node_field_text(declaration, source, "type");
    bool named = false;
    uint32_t parts = ts_node_named_child_count(declaration);
    for (uint32_t j = 0; j < parts; ++j) {
      TSNode part = ts_node_named_child(declaration, j);
      if (!kind_is(part, "field_identifier")) continue;
      named = true;
      auto name = node_text(part, source);
      auto visibility = go_name_visibility(name);
      // `type` and `wire` are copied, not moved, since further names in the same declaration need
      // them again. The visibility is taken beforehand because the name is moved away here.
      members.push_back({std::move(name), type, wire, static_cast<std::uint8_t>(visibility)});
    }
    // An embedded field has a type but no field_identifier, so its name comes from the type text
    // without leading stars: `*Base` gives a member named `Base` whose type is still `*Base`. The
    // view points into `type`, which must therefore stay unchanged until the member is built.
    if (!named && type) {
      std::string_view embedded = *type;
      while (embedded.starts_with('*')) embedded.remove_prefix(1);
      members.push_back({std::string(embedded), type, wire, static_cast<std::uint8_t>(go_name_visibility(embedded))});
    }
  }
  return members;
}

// Starts from TypeAlias and refines the kind if the declared type is an interface or a struct.
// `type ID int` and `type A = B` both stay TypeAlias, but can still receive a method count from
// `counts`.
std::optional<TypeDef> go_type_defs(TSNode node, std::string_view source, const MethodCounts& counts) {
  auto kind = node_kind(node);
  if (kind != "type_alias" && kind != "type_spec") return std::nullopt;
  auto name = node_field_text(node, source, "name");
  if (!name) return std::nullopt;
  // A type declared inside a function's body is seen only there, whatever
  // its name's case.
  auto visibility = nearest_ancestor(node, {"function_declaration", "method_declaration", "func_literal"})
                        ? DefinitionVisibility::Internal
                        : go_name_visibility(*name);
  auto type = make_type(std::move(*name), node, TypeKind::TypeAlias, visibility);
  // An alias gets no value here, so the interface and struct checks below are skipped for it.
  auto value = kind == "type_spec" ? field_child(node, "type") : std::nullopt;
  // An interface lists its methods in its own body, so it returns before the lookup in `counts`,
  // which would overwrite that number.
  if (value && kind_is(*value, "interface_type")) {
    type.kind = TypeKind::Interface;
    type.method_count = count_children_of_kinds(*value, 0, {"method_elem"});
    return type;
  }
  type.method_count = method_entry(counts, type.name);
  if (value && kind_is(*value, "struct_type")) {
    type.kind = TypeKind::Struct;
    type.members = go_struct_members(*value, source);
    // Counting members means that `X, Y int` adds 2, although it is a single field_declaration.
    // Declarations are counted only when no members could be read.
    type.field_count = type.members.empty() ? count_descendants_of_kinds(*value, {"field_declaration"})
                                            : type.members.size();
  }
  return type;
}

// ---- Rust ----

std::optional<std::string> rust_container_rename_rule(TSNode item, std::string_view source) {
  auto parent = parent_of(item);
  if (!parent) return std::nullopt;
  std::vector<std::string_view> attributes;
  uint32_t count = ts_node_child_count(*parent);
  for (uint32_t i = 0; i < count; ++i) {
    TSNode child = ts_node_child(*parent, i);
    if (same_node(child, item)) break;
    // Any other sibling empties the list, so just the unbroken run directly before the item
    // remains. An attribute on `struct A;` is dropped when A itself is reached and cannot leak to
    // a following `struct B;`. The first attribute in the run with a rename rule wins.
    if (kind_is(child, "attribute_item")) attributes.push_back(node_text_view(child, source));
    else attributes.clear();
  }
  for (auto text : attributes)
    if (auto rule = serde_rename_all_value(text)) return rule;
  return std::nullopt;
}

// Handles the two body forms separately: named fields get names and wire names, tuple fields get
// only a type and a visibility. A unit struct has no body and gives an empty list.
std::vector<TypeMember> rust_struct_members(TSNode item, std::string_view source,
                                            const std::optional<std::string>& rule) {
  std::vector<TypeMember> members;
  auto body = field_child(item, "body");
  if (!body) return members;
  if (kind_is(*body, "field_declaration_list")) {
    std::vector<std::string> pending;
    uint32_t count = ts_node_named_child_count(*body);
    for (uint32_t i = 0; i < count; ++i) {
      TSNode child = ts_node_named_child(*body, i);
      // Attributes come before their field as separate nodes, so they are held until the next
      // field_declaration takes them. Clearing afterwards keeps one field's rename from reaching
      // the next. Just named children are visited, so commas do not interrupt this.
      if (kind_is(child, "attribute_item")) {
        pending.push_back(node_text(child, source));
      } else if (kind_is(child, "field_declaration")) {
        members.push_back({node_field_text(child, source, "name"), node_field_text(child, source, "type"),
                           serde_field_rename(pending),
                           static_cast<std::uint8_t>(rust_text_visibility(node_text_view(child, source)))});
        pending.clear();
      } else {
        pending.clear();
      }
    }
  } else if (kind_is(*body, "ordered_field_declaration_list")) {
    bool pending = false;
    auto visibility = DefinitionVisibility::Private;
    uint32_t count = ts_node_child_count(*body);
    for (uint32_t i = 0; i < count; ++i) {
      TSNode child = ts_node_child(*body, i);
      auto kind = node_kind(child);
      if (kind_in(kind, {"(", ")", ",", ";", "attribute_item"})) continue;
      // In a tuple struct the modifier is a sibling before the type and applies to one field. For
      // `(pub u8, String)` the `pub` sets `pending`, `u8` uses it and resets it, and `String` is
      // Private again.
      if (kind == "visibility_modifier") {
        // The modifier's text ends right after `pub`, while the other calls pass text that runs on
        // into the declaration. The added space gives the bare modifier something after it too.
        visibility = rust_text_visibility(node_text(child, source) + " ");
        pending = true;
      } else if (ts_node_is_named(child)) {
        members.push_back({std::nullopt, node_text(child, source), std::nullopt,
                           static_cast<std::uint8_t>(pending ? visibility : DefinitionVisibility::Private)});
        pending = false;
      }
    }
    return members;
  }
  // The container's rule fills only the gaps, so a rename on the field itself takes precedence, as
  // in serde. With `camelCase`, a field `user_id` without its own rename becomes `userId`.
  if (rule)
    for (auto& member : members)
      if (member.name && !member.wire_name) member.wire_name = apply_rename_rule(*rule, *member.name);
  return members;
}

std::optional<TypeDef> rust_type_defs(TSNode node, std::string_view source, const MethodCounts& counts) {
  auto kind = node_kind(node);
  if (kind != "struct_item" && kind != "enum_item" && kind != "trait_item") return std::nullopt;
  auto name = node_field_text(node, source, "name");
  if (!name) return std::nullopt;
  // Reads the visibility from the start of the item's own text. The attributes are separate
  // siblings, so they do not stand in front of it.
  auto visibility = rust_text_visibility(node_text_view(node, source));
  auto body = field_child(node, "body");
  if (kind == "struct_item") {
    auto type = make_type(std::move(*name), node, TypeKind::Struct, visibility);
    type.members = rust_struct_members(node, source, rust_container_rename_rule(node, source));
    // Members are preferred because they cover named and tuple fields alike. The count by kind
    // steps in when the list is empty, and a struct without a body gets 0.
    type.field_count = !type.members.empty() ? type.members.size()
                       : body ? count_children_of_kinds(*body, 0, {"field_declaration", "ordered_field_declaration"})
                              : 0;
    type.method_count = method_entry(counts, type.name);
    return type;
  }
  if (kind == "enum_item") {
    auto type = make_type(std::move(*name), node, TypeKind::Enum, visibility);
    type.field_count = body ? count_children_of_kinds(*body, 0, {"enum_variant"}) : 0;
    type.method_count = method_entry(counts, type.name);
    return type;
  }
  auto type = make_type(std::move(*name), node, TypeKind::Trait, visibility);
  // Methods with a default body and bare signatures are different node kinds, and both belong to
  // the trait. `counts` is not consulted here.
  type.method_count = body ? count_children_of_kinds(*body, 0, {"function_item", "function_signature_item"}) : 0;
  return type;
}

// ---- Swift ----

std::optional<TypeDef> swift_error_recovery(TSNode node, std::string_view source, const MethodCounts& counts) {
  auto visibility = DefinitionVisibility::Internal;
  std::optional<std::string_view> keyword;
  std::optional<std::string> name;
  uint32_t count = ts_node_child_count(node);
  for (uint32_t i = 0; i < count; ++i) {
    TSNode child = ts_node_child(node, i);
    auto kind = node_kind(child);
    // What follows the brace belongs to the body, and its keywords and identifiers must not be
    // taken for the header's.
    if (kind == "{") break;
    if (kind_in(kind, {"enum", "class", "actor", "struct", "protocol"})) {
      keyword = kind;
    } else if (kind == "modifiers") {
      if (auto modifier = child_kind_scan(child, "visibility_modifier")) visibility = swift_visibility(*modifier, source);
    } else if (kind == "visibility_modifier") {
      // The modifier may stand directly under the ERROR node or inside a `modifiers` node, so both
      // forms are read. Without one the result stays Internal, which is Swift's own default.
      visibility = swift_visibility(child, source);
    } else if ((kind == "type_identifier" || kind == "simple_identifier") && keyword && !name) {
      auto text = trim(node_text_view(child, source));
      if (!text.empty()) name = std::string(text);
    }
  }
  if (!name) return std::nullopt;
  TypeKind kind = TypeKind::Class;
  // A name is accepted only after a keyword was seen, so `keyword` holds a value once the check
  // above has passed. `class` and `actor` both stay Class.
  if (*keyword == "enum") kind = TypeKind::Enum;
  else if (*keyword == "struct") kind = TypeKind::Struct;
  else if (*keyword == "protocol") kind = TypeKind::Interface;
  auto type = make_type(std::move(*name), node, kind, visibility);
  type.method_count = method_entry(counts, type.name);
  return type;
}

std::optional<TypeDef> swift_type_defs(TSNode node, std::string_view source, const MethodCounts& counts) {
  auto kind = node_kind(node);
  if (kind == "ERROR") return swift_error_recovery(node, source, counts);
  if (kind != "protocol_declaration" && kind != "class_declaration") return std::nullopt;
  auto name = node_field_text(node, source, "name");
  if (!name) return std::nullopt;
  TypeKind type_kind = TypeKind::Interface;
  if (kind == "class_declaration") {
    type_kind = TypeKind::Class;
    // The Swift grammar uses class_declaration for several declarations and keeps the actual word
    // in `declaration_kind`. Words other than `enum` and `struct`, for example `actor`, stay
    // Class.
    if (auto word = node_field_text(node, source, "declaration_kind")) {
      auto w = trim(*word);
      if (w == "enum") type_kind = TypeKind::Enum;
      else if (w == "struct") type_kind = TypeKind::Struct;
    }
  }
  auto type = make_type(swift_plain_name(std::move(*name)), node, type_kind, swift_declaration_visibility(node, source));
  if (kind == "class_declaration")
    if (auto body = field_child(node, "body")) {
      // Visits the body's direct children, so variables declared inside methods or nested types
      // are not counted as fields.
      uint32_t count = ts_node_named_child_count(*body);
      for (uint32_t i = 0; i < count; ++i)
        if (kind_is(ts_node_named_child(*body, i), "property_declaration")) ++type.field_count;
    }
  type.method_count = method_entry(counts, type.name);
  return type;
}

}  // namespace

}  // namespace extract

namespace {
// Every kind cpp_type_defs looks at.
constexpr std::string_view kCppTypeKinds[] = {"enum_specifier",  "union_specifier",   "class_specifier",
                                              "struct_specifier", "type_definition",  "alias_declaration",
                                              "function_definition"};
// Every kind ts_type_defs looks at.
constexpr std::string_view kTypeScriptTypeKinds[] = {"class", "class_declaration", "abstract_class_declaration",
                                                     "enum_declaration", "interface_declaration",
                                                     "type_alias_declaration"};

// Whether the listed node being visited is of none of the kinds (false
// when the list cannot tell).
template <std::size_t N>
bool outside_kinds(TSNode node, const std::string_view (&kinds)[N]) {
  thread_local const TSLanguage* known_language = nullptr;
  thread_local const void* known_kinds = nullptr;
  thread_local const std::vector<bool>* symbols = nullptr;
  // Remembers the last language and kind list, so that the symbol table is not fetched for each
  // node. The list is identified by its address, which works because both arrays have static
  // storage. On the first call `known_kinds` is null and cannot match, so `symbols` is set before
  // it is used.
  if (const TSLanguage* language = ts_tree_language(node.tree); language != known_language || known_kinds != &kinds) {
    symbols = &symbols_of_kinds(language, kinds);
    known_language = language;
    known_kinds = &kinds;
  }
  return listed_kind_outside(node, *symbols);
}
}  // namespace

// Uses the same kind arrays as the filter in extract_type_defs, so both agree on which nodes
// matter. Null means that there is no such table for the language group, not that the group has no
// types.
const std::vector<bool>* type_def_symbols(const TSLanguage* language, LangGroup group) {
  if (group == LangGroup::TypeScript) return &symbols_of_kinds(language, kTypeScriptTypeKinds);
  if (group == LangGroup::Cpp) return &symbols_of_kinds(language, kCppTypeKinds);
  return nullptr;
}

// Picks the extractor by file extension and passes on just what it needs: the path matters for C
// and C++, and Python does without `counts`.
std::optional<TypeDef> extract_type_defs(TSNode node, std::string_view source, std::string_view path,
                                         std::string_view extension, const MethodCounts& counts) {
  switch (lang_group(extension)) {
    case LangGroup::Cpp:
      // A quick way out for nodes that cannot define a type. When the filter cannot tell, the
      // extractor tests the kind itself, so the result is the same. A kind newly handled in an
      // extractor must also be added to its array, or listed nodes of that kind are dropped here.
      if (outside_kinds(node, kCppTypeKinds)) return std::nullopt;
      return extract::cpp_type_defs(node, source, path, counts);
    case LangGroup::Python: return extract::python_type_defs(node, source);
    case LangGroup::TypeScript:
      if (outside_kinds(node, kTypeScriptTypeKinds)) return std::nullopt;
      return extract::ts_type_defs(node, source, counts);
    case LangGroup::Go: return extract::go_type_defs(node, source, counts);
    case LangGroup::Rust: return extract::rust_type_defs(node, source, counts);
    case LangGroup::Swift: return extract::swift_type_defs(node, source, counts);
    case LangGroup::None: return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace varn_ast
