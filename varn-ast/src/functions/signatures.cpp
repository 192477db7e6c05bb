// Signature rules per language: which nodes are function definitions, their
// names, owners, visibility, metadata, parameters and return types.
#include "signatures.hpp"

#include "../extractors.hpp"
#include "extract_common.hpp"

namespace varn_ast::extract {

namespace {

std::optional<std::string> owner_of(const ScopeStack& scopes) {
  if (scopes.empty()) return std::nullopt;
  return scopes.back();
}

std::optional<std::string> text_opt(std::optional<TSNode> node, std::string_view source) {
  if (!node) return std::nullopt;
  return node_text(*node, source);
}

// A field's text, absent when the field is missing or its text unreadable.
std::optional<std::string> field_text_present(TSNode node, std::string_view source, std::string_view field) {
  auto child = field_child(node, field);
  if (!child) return std::nullopt;
  auto text = node_text_view(*child, source);
  if (text.empty() && ts_node_end_byte(*child) > ts_node_start_byte(*child)) return std::nullopt;
  return std::string(text);
}

}  // namespace

// ---- parameter lists and counts ----

std::vector<Parameter> rust_parameters(TSNode parameters, std::string_view source) {
  std::vector<Parameter> out;
  uint32_t count = ts_node_child_count(parameters);
  for (uint32_t i = 0; i < count; ++i) {
    TSNode child = ts_node_child(parameters, i);
    auto kind = node_kind(child);
    if (kind == "parameter") {
      out.push_back({field_text_present(child, source, "pattern"), field_text_present(child, source, "type"),
                     kPositional});
    } else if (kind == "self_parameter") {
      out.push_back({std::string("self"), std::nullopt, kReceiver});
    } else if (kind == "variadic_parameter") {
      out.push_back({std::nullopt, std::nullopt, kVariadic});
    }
  }
  return out;
}

std::uint64_t rust_parameter_count(TSNode parameters) {
  return count_children_of_kinds(parameters, 0, {"parameter", "self_parameter"});
}

std::vector<Parameter> python_parameters(TSNode parameters, std::string_view source) {
  std::vector<Parameter> out;
  uint32_t count = ts_node_child_count(parameters);
  for (uint32_t i = 0; i < count; ++i) {
    TSNode child = ts_node_child(parameters, i);
    auto kind = node_kind(child);
    if (kind == "identifier") {
      out.push_back({node_text(child, source), std::nullopt, kPositional});
    } else if (kind == "typed_parameter") {
      out.push_back({text_opt(first_named_child_of_kind(child, "identifier"), source),
                     field_text_present(child, source, "type"), kPositional});
    } else if (kind == "default_parameter") {
      out.push_back({field_text_present(child, source, "name"), std::nullopt, kDefaulted});
    } else if (kind == "typed_default_parameter") {
      out.push_back({field_text_present(child, source, "name"), field_text_present(child, source, "type"),
                     kDefaulted});
    } else if (kind == "list_splat_pattern" || kind == "dictionary_splat_pattern") {
      auto text = node_text_view(child, source);
      while (text.starts_with('*')) text.remove_prefix(1);
      std::optional<std::string> name;
      if (!text.empty()) name = std::string(text);
      out.push_back({std::move(name), std::nullopt, kVariadic});
    }
  }
  return out;
}

std::vector<Parameter> go_parameters(TSNode parameters, std::string_view source) {
  std::vector<Parameter> out;
  uint32_t count = ts_node_child_count(parameters);
  for (uint32_t i = 0; i < count; ++i) {
    TSNode child = ts_node_child(parameters, i);
    auto kind = node_kind(child);
    if (kind == "parameter_declaration") {
      auto type = field_text_present(child, source, "type");
      bool named = false;
      uint32_t n = ts_node_child_count(child);
      for (uint32_t j = 0; j < n; ++j) {
        TSNode part = ts_node_child(child, j);
        if (!kind_is(part, "identifier")) continue;
        named = true;
        out.push_back({node_text(part, source), type, kPositional});
      }
      if (!named) out.push_back({std::nullopt, type, kPositional});
    } else if (kind == "variadic_parameter_declaration") {
      out.push_back({text_opt(child_kind_scan(child, "identifier"), source), field_text_present(child, source, "type"),
                     kVariadic});
    }
  }
  return out;
}

std::uint64_t go_parameter_count(TSNode parameters) {
  std::uint64_t total = 0;
  uint32_t count = ts_node_child_count(parameters);
  for (uint32_t i = 0; i < count; ++i) {
    TSNode child = ts_node_child(parameters, i);
    if (!kind_is(child, "parameter_declaration")) continue;
    auto names = count_children_of_kinds(child, 0, {"identifier"});
    total += names == 0 ? 1 : names;
  }
  return total;
}

namespace {

std::optional<std::string> js_type_text(TSNode parameter, std::string_view source) {
  auto type = field_text_present(parameter, source, "type");
  if (!type) return std::nullopt;
  std::string_view text = *type;
  while (text.starts_with(':')) text.remove_prefix(1);
  text = trim(text);
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

}  // namespace

std::vector<Parameter> js_parameters(TSNode parameters, std::string_view source) {
  std::vector<Parameter> out;
  uint32_t count = ts_node_named_child_count(parameters);
  for (uint32_t i = 0; i < count; ++i) {
    TSNode child = ts_node_named_child(parameters, i);
    auto kind = node_kind(child);
    if (kind == "comment") continue;
    auto pattern = field_child(child, "pattern");
    std::optional<TSNode> rest;
    if (kind == "rest_pattern") rest = child;
    else if (pattern && kind_is(*pattern, "rest_pattern")) rest = pattern;
    if (rest) {
      std::optional<std::string> name;
      uint32_t n = ts_node_named_child_count(*rest);
      for (uint32_t j = 0; j < n && !name; ++j) {
        TSNode part = ts_node_named_child(*rest, j);
        if (kind_is(part, "identifier") || kind_is(part, "shorthand_property_identifier_pattern"))
          name = node_text(part, source);
      }
      if (!name && pattern && kind != "rest_pattern") {
        std::string_view text = node_text_view(*pattern, source);
        while (text.starts_with('.')) text.remove_prefix(1);
        name = std::string(text);
      }
      out.push_back({std::move(name), kind == "rest_pattern" ? std::nullopt : js_type_text(child, source), kVariadic});
      continue;
    }
    out.push_back({field_text_present(child, source, "pattern"), js_type_text(child, source),
                   field_child(child, "value") ? kDefaulted : kPositional});
  }
  return out;
}

std::uint64_t js_parameter_count(TSNode parameters) {
  std::uint64_t total = 0;
  uint32_t count = ts_node_named_child_count(parameters);
  for (uint32_t i = 0; i < count; ++i)
    if (!kind_is(ts_node_named_child(parameters, i), "comment")) ++total;
  return total;
}

std::vector<Parameter> swift_parameters(TSNode declaration, std::string_view source) {
  std::vector<Parameter> out;
  TSTreeCursor cursor = ts_tree_cursor_new(declaration);
  if (ts_tree_cursor_goto_first_child(&cursor)) {
    do {
      TSNode child = ts_tree_cursor_current_node(&cursor);
      const char* field = ts_tree_cursor_current_field_name(&cursor);
      if (field && std::string_view(field) == "default_value") {
        if (!out.empty()) out.back().kind = kDefaulted;
        continue;
      }
      if (field || !kind_is(child, "parameter")) continue;
      Parameter param;
      param.kind = kPositional;
      TSTreeCursor inner = ts_tree_cursor_new(child);
      if (ts_tree_cursor_goto_first_child(&inner)) {
        do {
          const char* inner_field = ts_tree_cursor_current_field_name(&inner);
          if (!inner_field || std::string_view(inner_field) != "name") continue;
          TSNode part = ts_tree_cursor_current_node(&inner);
          if (kind_is(part, "simple_identifier")) {
            if (!param.name) param.name = node_text(part, source);
          } else if (!param.type_text) {
            param.type_text = node_text(part, source);
          }
        } while (ts_tree_cursor_goto_next_sibling(&inner));
      }
      ts_tree_cursor_delete(&inner);
      out.push_back(std::move(param));
    } while (ts_tree_cursor_goto_next_sibling(&cursor));
  }
  ts_tree_cursor_delete(&cursor);
  return out;
}

// ---- Rust ----

std::optional<FunctionDef> rust_function_def(TSNode node, std::string_view source, const ScopeStack& scopes) {
  auto name = node_field_text(node, source, "name");
  auto parameters = field_child(node, "parameters");
  auto body = field_child(node, "body");
  if (!name || !parameters || !body) return std::nullopt;
  std::map<std::string, std::string> metadata;
  if (text_starts(node, source, "async ")) metadata["async"] = "true";
  if (!scopes.empty()) metadata["owner_kind"] = "impl_or_module";
  DefinitionVisibility visibility;
  auto parent = parent_of(node);
  auto grandparent = parent ? parent_of(*parent) : std::nullopt;
  if (grandparent && kind_is(*grandparent, "impl_item") && field_child(*grandparent, "trait")) {
    metadata["trait_impl"] = "true";
    visibility = DefinitionVisibility::Public;
  } else if (grandparent && kind_is(*grandparent, "trait_item")) {
    visibility = DefinitionVisibility::Public;
  } else {
    visibility = rust_text_visibility(node_text_view(node, source));
  }
  if (visibility == DefinitionVisibility::Public) {
    for (auto up = parent; up; up = parent_of(*up)) {
      if ((kind_is(*up, "trait_item") || kind_is(*up, "mod_item")) && !text_starts(*up, source, "pub ")) {
        visibility = DefinitionVisibility::Internal;
        break;
      }
    }
  }
  std::optional<ReturnType> return_type;
  if (auto ret = field_child(node, "return_type")) return_type = return_type_from_text(node_text_view(*ret, source));
  return build_function_def(std::move(*name), node, source, "rs", rust_parameter_count(*parameters), visibility, body,
                            owner_of(scopes), std::move(metadata), std::move(return_type),
                            rust_parameters(*parameters, source));
}

// ---- Python ----

std::optional<FunctionDef> python_function_def(TSNode node, std::string_view source, const ScopeStack& scopes) {
  auto name = node_field_text(node, source, "name");
  auto parameters = field_child(node, "parameters");
  auto body = field_child(node, "body");
  if (!name || !parameters || !body) return std::nullopt;
  std::map<std::string, std::string> metadata;
  if (auto parent = parent_of(node); parent && kind_is(*parent, "decorated_definition")) {
    std::string joined;
    uint32_t count = ts_node_child_count(*parent);
    for (uint32_t i = 0; i < count; ++i) {
      TSNode child = ts_node_child(*parent, i);
      if (!kind_is(child, "decorator")) continue;
      auto text = trim(node_text_view(child, source));
      while (text.starts_with('@')) text.remove_prefix(1);
      text = trim(text.substr(0, text.find('(')));
      if (text.empty()) continue;
      if (!joined.empty()) joined += ',';
      joined += text;
    }
    if (!joined.empty()) metadata["decorators"] = std::move(joined);
  }
  if (text_starts(node, source, "async ")) metadata["async"] = "true";
  DefinitionVisibility visibility = DefinitionVisibility::Public;
  if (name->size() > 1 && name->starts_with("__") && name->ends_with("__")) visibility = DefinitionVisibility::Unknown;
  else if (name->starts_with('_')) visibility = DefinitionVisibility::Private;
  std::optional<ReturnType> return_type;
  if (auto ret = field_child(node, "return_type")) return_type = return_type_from_text(node_text_view(*ret, source));
  return build_function_def(std::move(*name), node, source, "py", parameter_count(*parameters), visibility, body,
                            owner_of(scopes), std::move(metadata), std::move(return_type),
                            python_parameters(*parameters, source));
}

// ---- Go ----

namespace {

// The receiver's type is the last name outside brackets: `(l *List[K, V])`
// names `List`, not its type parameter `V`.
std::optional<std::string> go_receiver_type_name(TSNode receiver, std::string_view source) {
  std::string_view text = node_text_view(receiver, source);
  std::optional<std::string_view> last;
  std::size_t pos = 0;
  int brackets = 0;
  while (pos < text.size()) {
    std::size_t start = pos;
    char32_t c = decode_utf8(text, pos);
    if (c == U'[') ++brackets;
    if (c == U']' && brackets > 0) --brackets;
    if (brackets > 0 || !is_identifier_char(c)) continue;
    std::size_t end = pos;
    while (end < text.size()) {
      std::size_t next = end;
      if (!is_identifier_char(decode_utf8(text, next))) break;
      end = next;
    }
    last = text.substr(start, end - start);
    pos = end;
  }
  if (!last) return std::nullopt;
  return std::string(*last);
}

}  // namespace

std::optional<FunctionDef> go_function_def(TSNode node, std::string_view source, const ScopeStack& scopes) {
  bool literal = kind_is(node, "func_literal");
  std::map<std::string, std::string> metadata;
  std::optional<std::string> name;
  if (literal) {
    name = "<anonymous>";
    metadata["kind"] = "func_literal";
  } else {
    name = node_field_text(node, source, "name");
    if (!name) return std::nullopt;
  }
  auto parameters = field_child(node, "parameters");
  auto body = field_child(node, "body");
  if (!parameters || !body) return std::nullopt;
  std::optional<std::string> owner = owner_of(scopes);
  if (kind_is(node, "method_declaration")) {
    auto receiver = field_child(node, "receiver");
    if (!receiver) return std::nullopt;
    auto type = go_receiver_type_name(*receiver, source);
    if (!type) return std::nullopt;
    metadata["receiver"] = *type;
    if (contains(node_text_view(*receiver, source), "*")) metadata["receiver_kind"] = "pointer";
    owner = type;
  }
  std::optional<ReturnType> return_type;
  std::vector<Parameter> list;
  if (!literal) {
    if (auto result = field_child(node, "result")) return_type = return_type_from_text(node_text_view(*result, source));
    list = go_parameters(*parameters, source);
  }
  auto visibility = literal ? DefinitionVisibility::Internal : go_name_visibility(*name);
  return build_function_def(std::move(*name), node, source, "go", go_parameter_count(*parameters), visibility, body,
                            std::move(owner), std::move(metadata), std::move(return_type), std::move(list));
}

// ---- JavaScript / TypeScript ----

bool is_js_function_value(std::string_view kind) {
  return kind_in(kind, {"function", "function_expression", "arrow_function", "generator_function"});
}

namespace {

// A value seen through the parentheses and type assertions around it
// (`((arg) => ...) as Maker`).
TSNode js_bare_value(TSNode value) {
  while (kind_in(node_kind(value), {"parenthesized_expression", "as_expression", "satisfies_expression",
                                    "non_null_expression"}) &&
         ts_node_named_child_count(value) > 0)
    value = ts_node_named_child(value, 0);
  return value;
}

// The declarator of a module-level variable whose object literal holds the
// property `pair`, directly or in an object nested in it; nothing for an
// object anywhere else (in a function, a call's argument, an assignment).
std::optional<TSNode> module_object_declarator(TSNode pair) {
  auto current = parent_of(pair);
  while (current) {
    if (!kind_is(*current, "object")) return std::nullopt;
    auto above = parent_of(*current);
    while (above && kind_in(node_kind(*above), {"parenthesized_expression", "as_expression", "satisfies_expression",
                                                "non_null_expression"}))
      above = parent_of(*above);
    if (!above) return std::nullopt;
    if (kind_is(*above, "pair")) {
      current = parent_of(*above);
      continue;
    }
    if (!kind_is(*above, "variable_declarator")) return std::nullopt;
    auto declaration = parent_of(*above);
    if (!declaration || !kind_in(node_kind(*declaration), {"lexical_declaration", "variable_declaration"}))
      return std::nullopt;
    auto scope = parent_of(*declaration);
    if (scope && kind_is(*scope, "export_statement")) scope = parent_of(*scope);
    if (!scope || !kind_is(*scope, "program")) return std::nullopt;
    return above;
  }
  return std::nullopt;
}

// The name a property's key gives: an identifier, or a quoted one.
std::optional<std::string> js_pair_name(TSNode pair, std::string_view source) {
  auto key = field_child(pair, "key");
  if (!key) return std::nullopt;
  auto text = node_text_view(*key, source);
  if (kind_is(*key, "string")) {
    if (text.size() < 3) return std::nullopt;
    text = text.substr(1, text.size() - 2);
    if (!all_identifier_chars(text) || (text[0] >= '0' && text[0] <= '9')) return std::nullopt;
  } else if (!kind_is(*key, "property_identifier")) {
    return std::nullopt;
  }
  return std::string(text);
}

}  // namespace

std::optional<JsPropertyFunction> js_module_property_function(TSNode pair, std::string_view source) {
  auto value = field_child(pair, "value");
  if (!value) return std::nullopt;
  TSNode bare = js_bare_value(*value);
  if (!is_js_function_value(node_kind(bare))) return std::nullopt;
  auto declarator = module_object_declarator(pair);
  if (!declarator) return std::nullopt;
  auto name = js_pair_name(pair, source);
  if (!name) return std::nullopt;
  return JsPropertyFunction{std::move(*name), bare, *declarator};
}

std::optional<FunctionDef> js_function_def(TSNode node, std::string_view source, std::string_view extension,
                                           const ScopeStack& scopes) {
  auto kind = node_kind(node);
  std::optional<std::string> name;
  TSNode holder = node;  // the node carrying parameters, body and return type
  DefinitionVisibility visibility = DefinitionVisibility::Internal;
  std::string meta_kind(kind);
  const bool field = kind == "public_field_definition" || kind == "field_definition";
  if (field) {
    // A class property holding a function (`onClick = (e) => {...}`) is a
    // method of its class.
    auto value = field_child(node, "value");
    if (!value || !is_js_function_value(node_kind(*value))) return std::nullopt;
    holder = *value;
    meta_kind = std::string(node_kind(*value));
  }
  if (kind == "pair") {
    // A function held in a property of a module-level variable's object
    // literal is a function of the module under the property's name.
    auto property = js_module_property_function(node, source);
    if (!property) return std::nullopt;
    name = std::move(property->name);
    holder = property->function;
    meta_kind = std::string(node_kind(holder));
    visibility =
        is_js_exported(property->declarator, source) ? DefinitionVisibility::Public : DefinitionVisibility::Internal;
  } else if (kind == "method_definition" || field) {
    name = node_field_text(node, source, "name");
    if (!name) name = node_field_text(node, source, "property");
    if (!name) return std::nullopt;
    std::optional<DefinitionVisibility> by_modifier;
    if (auto modifier = first_named_child_of_kind(node, "accessibility_modifier")) {
      auto text = trim(node_text_view(*modifier, source));
      if (text == "public") by_modifier = DefinitionVisibility::Public;
      else if (text == "protected") by_modifier = DefinitionVisibility::Internal;
      else if (text == "private") by_modifier = DefinitionVisibility::Private;
    }
    visibility = by_modifier ? *by_modifier
                             : (name->starts_with('#') ? DefinitionVisibility::Private : DefinitionVisibility::Internal);
  } else if (kind == "function_declaration" || kind == "generator_function_declaration") {
    name = node_field_text(node, source, "name");
    if (!name) return std::nullopt;
    visibility = is_js_exported(node, source) ? DefinitionVisibility::Public : DefinitionVisibility::Internal;
  } else {
    // Most declarators hold no function: the value is judged before the
    // name is copied.
    auto value = field_child(node, "value");
    if (!value) return std::nullopt;
    auto value_kind = node_kind(*value);
    if (!is_js_function_value(value_kind)) return std::nullopt;
    name = node_field_text(node, source, "name");
    if (!name) return std::nullopt;
    holder = *value;
    meta_kind = std::string(value_kind);
    visibility = is_js_exported(node, source) ? DefinitionVisibility::Public : DefinitionVisibility::Internal;
  }
  auto parameters = field_child(holder, "parameters");
  auto body = field_child(holder, "body");
  if (!body) return std::nullopt;
  std::optional<ReturnType> return_type;
  if (auto ret = field_child(holder, "return_type")) return_type = return_type_after_colon(node_text_view(*ret, source));
  if (!parameters) {
    // A property's arrow with one bare parameter (`test: node => ...`) is
    // a function of the module as the parenthesised form is.
    auto parameter = kind == "pair" ? field_child(holder, "parameter") : std::nullopt;
    if (!parameter) return std::nullopt;
    std::vector<Parameter> list;
    list.push_back({node_text(*parameter, source), std::nullopt, kPositional});
    return build_function_def(std::move(*name), node, source, extension, 1, visibility, body, owner_of(scopes),
                              single_entry_metadata("kind", std::move(meta_kind)), std::move(return_type),
                              std::move(list));
  }
  return build_function_def(std::move(*name), node, source, extension, js_parameter_count(*parameters), visibility,
                            body, owner_of(scopes), single_entry_metadata("kind", std::move(meta_kind)),
                            std::move(return_type), js_parameters(*parameters, source));
}

// ---- Swift ----

std::optional<FunctionDef> swift_function_def(TSNode node, std::string_view source, const ScopeStack& scopes) {
  auto kind = node_kind(node);
  std::optional<std::string> name;
  if (kind == "init_declaration") name = "init";
  else if (kind == "deinit_declaration") name = "deinit";
  else name = node_field_text(node, source, "name");
  if (!name) return std::nullopt;
  *name = swift_plain_name(std::move(*name));
  auto body = field_child(node, "body");
  if (!body) return std::nullopt;
  std::uint64_t count = kind == "deinit_declaration" ? 0 : count_parameter_children(node, 0);
  std::map<std::string, std::string> metadata;
  auto text = node_text_view(node, source);
  if (contains(text, "async")) metadata["async"] = "true";
  if (contains(text, "override")) metadata["override"] = "true";
  if (contains(text, "static") || contains(text, "class func")) metadata["static"] = "true";
  std::optional<ReturnType> return_type;
  if (auto ret = field_child(node, "return_type")) return_type = return_type_from_text(node_text_view(*ret, source));
  return build_function_def(std::move(*name), node, source, "swift", count, swift_declaration_visibility(node, source),
                            body, owner_of(scopes), std::move(metadata), std::move(return_type),
                            swift_parameters(node, source));
}

// ---- C and C++ ----

std::optional<DefinitionVisibility> cpp_member_access(TSNode node, std::string_view source) {
  auto list = parent_of(node);
  if (!list || !kind_is(*list, "field_declaration_list")) return std::nullopt;
  uint32_t count = ts_node_child_count(*list);
  std::optional<uint32_t> index;
  for (uint32_t i = 0; i < count; ++i)
    if (same_node(ts_node_child(*list, i), node)) {
      index = i;
      break;
    }
  if (!index) return std::nullopt;
  for (uint32_t i = *index; i-- > 0;) {
    TSNode child = ts_node_child(*list, i);
    if (!kind_is(child, "access_specifier")) continue;
    auto text = trim(node_text_view(child, source));
    if (text.size() <= 5) return DefinitionVisibility::Internal;
    if (text == "public") return DefinitionVisibility::Public;
    if (text == "private") return DefinitionVisibility::Private;
    return DefinitionVisibility::Internal;
  }
  auto owner = parent_of(*list);
  if (!owner) return std::nullopt;
  if (kind_is(*owner, "struct_specifier") || kind_is(*owner, "union_specifier")) return DefinitionVisibility::Public;
  return DefinitionVisibility::Private;
}

namespace {

// Whether a definition is declared `static`: one of its own storage class
// specifiers says so. (A `static` inside the body is a local's, not the
// function's.)
bool declared_static(TSNode node, std::string_view source) {
  const uint32_t count = ts_node_child_count(node);
  for (uint32_t i = 0; i < count; ++i) {
    TSNode child = ts_node_child(node, i);
    if (kind_is(child, "storage_class_specifier") && node_text_view(child, source) == "static") return true;
  }
  return false;
}

bool in_anonymous_namespace(TSNode node) {
  for (auto up = parent_of(node); up; up = parent_of(*up)) {
    if (!kind_is(*up, "namespace_definition")) continue;
    return !field_child(*up, "name");
  }
  return false;
}

}  // namespace

namespace {

// The function declarator under a definition's declarator, looked through
// its pointer, reference and parenthesised layers.
std::optional<TSNode> function_declarator_of(TSNode node) {
  auto declarator = field_child(node, "declarator");
  while (declarator && kind_in(node_kind(*declarator), {"pointer_declarator", "reference_declarator",
                                                        "parenthesized_declarator", "attributed_declarator"})) {
    auto inner = field_child(*declarator, "declarator");
    if (!inner && ts_node_named_child_count(*declarator) > 0) inner = ts_node_named_child(*declarator, 0);
    declarator = inner;
  }
  if (declarator && kind_is(*declarator, "function_declarator")) return declarator;
  return std::nullopt;
}

// Whether the grammar read a parameter list on past its own closing
// parenthesis: a token follows the one that balances the opening one. A
// file-scope macro invocation (`static DEFINE_HASHTABLE(cache, 10);`) read
// as a declarator then takes the text after its `;` as more parameters.
// Only a list holding a syntax error can do so.
bool parameters_run_on(TSNode parameters) {
  if (!ts_node_has_error(parameters)) return false;
  std::uint64_t depth = 0;
  bool closed = false;
  bool run_on = false;
  walk_preorder(parameters, [&](TSNode node, std::uint32_t) {
    // Error recovery marks the skipped tokens extra, so only comments are
    // passed over.
    if (run_on || ts_node_is_missing(node) || kind_is(node, "comment")) return false;
    if (ts_node_child_count(node) > 0) return true;
    if (closed) {
      run_on = true;
      return false;
    }
    auto kind = node_kind(node);
    if (kind == "(") ++depth;
    else if (kind == ")" && depth > 0 && --depth == 0) closed = true;
    return false;
  });
  return run_on;
}

// The text of a node's first line before it.
std::string_view line_before(TSNode node, std::string_view source) {
  const std::size_t start = ts_node_start_byte(node);
  const std::size_t newline = source.rfind('\n', start == 0 ? 0 : start - 1);
  const std::size_t line = newline == std::string_view::npos || start == 0 ? 0 : newline + 1;
  return source.substr(line, start - line);
}

// What a C/C++ function definition the grammar built over a file-scope
// macro invocation stands for. Such an invocation is no function: either
// its declarator is followed by an initialiser (`static DEFINE_PER_CPU(int,
// n) = { 0 };`, the `=` left an error) or its parameter list runs on past
// the invocation. In the second case, when the list's last parameter
// reads as a whole function head the body follows (on a line that is not
// indented, its own parameters free of errors, its name on its first line
// or the next), that parameter is the head of the real definition the
// body belongs to (`static DEFINE_HASHTABLE(t, 10);` then `struct key
// *get_key(int id) { ... }`). Anything else is no head: an indented one is
// a statement of a function the grammar lost (`for_each_set_bit(bit, mask,
// n) {`), one with an error another invocation, and one spread over more
// lines holds a directive's text.
struct MacroMisread {
  bool macro = false;
  std::optional<TSNode> head;  // the real definition's head, when there is one
};
MacroMisread macro_misread(TSNode node, TSNode declarator, TSNode body, std::string_view source) {
  if (!ts_node_has_error(node)) return {};
  const uint32_t count = ts_node_child_count(node);
  for (uint32_t i = 0; i < count; ++i) {
    TSNode child = ts_node_child(node, i);
    if (ts_node_start_byte(child) >= ts_node_start_byte(body)) break;
    if (ts_node_start_byte(child) >= ts_node_end_byte(declarator) && kind_is(child, "ERROR") &&
        text_starts(child, source, "="))
      return {true, std::nullopt};
  }
  auto function = function_declarator_of(node);
  auto parameters = function ? field_child(*function, "parameters") : std::nullopt;
  if (!parameters || !parameters_run_on(*parameters)) return {};
  std::optional<TSNode> last;
  const uint32_t named = ts_node_named_child_count(*parameters);
  for (uint32_t i = named; i-- > 0 && !last;) {
    TSNode child = ts_node_named_child(*parameters, i);
    if (!ts_node_is_missing(child)) last = child;
  }
  if (!last || !kind_is(*last, "parameter_declaration") || ts_node_end_byte(*last) > ts_node_start_byte(body))
    return {true, std::nullopt};
  const std::string_view indent = line_before(*last, source);
  if (indent.starts_with(' ') || indent.starts_with('\t')) return {true, std::nullopt};
  auto inner = function_declarator_of(*last);
  auto inner_parameters = inner ? field_child(*inner, "parameters") : std::nullopt;
  if (!inner_parameters || ts_node_has_error(*inner_parameters) || start_line(*inner) > start_line(*last) + 1)
    return {true, std::nullopt};
  return {true, last};
}

}  // namespace

// Whether the definition's declarator, looked through its pointer,
// reference and parenthesised layers, is a function declarator.
bool declares_function(TSNode node) { return function_declarator_of(node).has_value(); }

bool macro_invocation_without_head(TSNode definition, std::string_view source) {
  if (!ts_node_has_error(definition)) return false;
  auto declarator = field_child(definition, "declarator");
  auto body = field_child(definition, "body");
  if (!declarator || !body) return false;
  const MacroMisread misread = macro_misread(definition, *declarator, *body, source);
  return misread.macro && !misread.head;
}

std::optional<FunctionDef> cpp_function_definition(TSNode node, std::string_view source, std::string_view extension,
                                                   const ScopeStack& scopes) {
  // `class EXPORT_MACRO Name { ... }` reads as a "function" whose type is
  // `class EXPORT_MACRO` and whose declarator is the bare name; a real
  // function returning `struct point` or `struct node *` has a function
  // declarator under its pointers.
  if (auto type = field_child(node, "type"))
    if ((kind_is(*type, "class_specifier") || kind_is(*type, "struct_specifier")) && !field_child(*type, "body") &&
        !declares_function(node))
      return std::nullopt;
  auto declarator = field_child(node, "declarator");
  auto body = field_child(node, "body");
  if (!declarator || !body) return std::nullopt;
  // The head the name, linkage and return type are read from: the real
  // definition's own when a macro invocation before it was misread.
  TSNode head = node;
  if (auto misread = macro_misread(node, *declarator, *body, source); misread.macro) {
    if (!misread.head) return std::nullopt;
    head = *misread.head;
    declarator = field_child(head, "declarator");
    if (!declarator) return std::nullopt;
  }
  auto name = declarator_name(*declarator, source);
  if (!name) return std::nullopt;
  std::optional<std::string> owner = owner_of(scopes);
  std::map<std::string, std::string> metadata;
  if (auto sep = qualifier_end(*name); sep != std::string::npos) {
    // `void Widget::draw()` inside `namespace ui` is Widget's method: the
    // qualifier, not the namespace around it, owns the function.
    std::string qualifier = name->substr(0, sep);
    if (auto outer = qualifier.rfind("::"); outer != std::string::npos) qualifier = qualifier.substr(outer + 2);
    if (!qualifier.empty()) owner = std::move(qualifier);
    *name = name->substr(sep + 2);
    metadata["qualified"] = "true";
  }
  if (auto parent = parent_of(node); parent && kind_is(*parent, "template_declaration")) metadata["template"] = "true";
  DefinitionVisibility visibility;
  if (auto member = cpp_member_access(node, source)) {
    visibility = *member;
  } else if (extension == "c") {
    // A C function has external linkage unless it is declared static: any
    // other translation unit can call it.
    // A real definition's head after a misread invocation may have lost
    // its `static` to the invocation's error, on the line before it.
    const bool is_static =
        declared_static(head, source) || (!same_node(head, node) && contains(line_before(head, source), "static"));
    visibility = is_static ? DefinitionVisibility::Internal : DefinitionVisibility::Public;
  } else if (contains(node_text_view(head, source), "static ") || in_anonymous_namespace(node)) {
    visibility = DefinitionVisibility::Internal;
  } else {
    visibility = is_cpp_header_extension(extension) ? DefinitionVisibility::Public : DefinitionVisibility::Internal;
  }
  std::optional<ReturnType> return_type;
  if (auto type = field_child(head, "type")) return_type = return_type_from_text(node_text_view(*type, source));
  auto declarator_text = node_text_view(*declarator, source);
  auto function = build_function_def(std::move(*name), node, source, extension, cpp_param_count(declarator_text),
                                     visibility, body, std::move(owner), std::move(metadata),
                                     std::move(return_type), cpp_param_list(declarator_text));
  if (!same_node(head, node)) {
    // The real definition starts at its own head, after the invocation.
    const DefinitionLocation own = node_name_span(head);
    function.location.start_byte = own.start_byte;
    function.location.start_line = own.start_line;
    function.location.name_line = own.name_line;
    function.location.name_column = own.name_column;
  }
  return function;
}

std::optional<FunctionDef> cpp_misparsed_member(TSNode node, std::string_view source, std::string_view extension,
                                                const ScopeStack& scopes) {
  auto function = child_kind_scan(node, "function_declarator");
  if (!function) return std::nullopt;
  // The grammar leaves the stray body beside the declarator or inside it.
  std::optional<TSNode> body;
  for (TSNode holder : {node, *function}) {
    uint32_t count = ts_node_child_count(holder);
    for (uint32_t i = 0; i < count && !body; ++i) {
      TSNode child = ts_node_child(holder, i);
      if (kind_is(child, "ERROR") && text_starts(child, source, "{")) body = child;
    }
  }
  if (!body) return std::nullopt;
  auto name = declarator_name(*function, source);
  if (!name) return std::nullopt;
  std::optional<std::string> owner = owner_of(scopes);
  if (auto sep = qualifier_end(*name); sep != std::string::npos) {
    if (!owner) owner = name->substr(0, sep);
    *name = name->substr(sep + 2);
  }
  auto visibility = cpp_member_access(node, source);
  if (!visibility)
    visibility = is_cpp_header_extension(extension) ? DefinitionVisibility::Public : DefinitionVisibility::Internal;
  auto declarator_text = node_text_view(*function, source);
  return build_function_def(std::move(*name), node, source, extension, cpp_param_count(declarator_text), *visibility,
                            body, std::move(owner), {}, std::nullopt, cpp_param_list(declarator_text));
}

}  // namespace varn_ast::extract
