// The names a file makes visible to other modules: the export syntax of
// Rust, Go and JavaScript/TypeScript, Python's module walk, the file's public
// definitions and, for C/C++, names found by text patterns.
#include <algorithm>
#include <set>

#include "../extractors.hpp"
#include "../first_per_name.hpp"
#include "../functions/extract_common.hpp"
#include "../lang_group.hpp"
#include "varn_ast/language.hpp"
#include "varn_ast/stages.hpp"
#include "varn_ast/symbols.hpp"

namespace varn_ast {

namespace {

using namespace extract;

// These values go into Export::kind. Entries made by public_definitions do not set it and keep the
// default of Export.
constexpr std::uint8_t kDefault = 0, kNamed = 1, kWildcard = 2;

// The node passed as lines gives the reported range and is usually the whole statement, not the
// name. Names listed in one multi-line export therefore share the same start and end.
Export entry(std::string name, TSNode lines, std::uint8_t kind = kNamed) {
  Export e;
  e.name = std::move(name);
  e.start_line = start_line(lines);
  e.end_line = end_line(lines);
  e.kind = kind;
  return e;
}

// Turns empty text into no value, so that an alias is either present with text or absent.
std::optional<std::string> non_empty(std::optional<std::string> text) {
  if (text && text->empty()) return std::nullopt;
  return text;
}

// ---- Rust ----

std::optional<std::string> join_path(const std::optional<std::string>& prefix, const std::optional<std::string>& part) {
  // An empty part counts as absent, which avoids a trailing "::". Prefix "a" with part "b::c"
  // gives "a::b::c", prefix "a" with an empty part stays "a", and two absent values give none.
  bool has_part = part && !part->empty();
  if (prefix && has_part) return *prefix + "::" + *part;
  if (prefix) return prefix;
  if (has_part) return part;
  return std::nullopt;
}

// The child loops also see keywords, commas and braces; this list is what keeps them out of the
// recursion.
bool is_use_tree(std::string_view kind) {
  return kind_in(kind, {"use_list", "identifier", "use_wildcard", "use_as_clause", "scoped_use_list",
                        "scoped_identifier"});
}

// Flattens a use tree into one entry per name, carrying the path so far in prefix. For "a::{b,
// c::{d as e}}" the outer list sets prefix "a" and yields b with path "a"; the inner one sets
// "a::c" and yields the name e with alias d. The alias field thus holds the original name, and the
// name field the one visible to importers.
void rust_use_tree(TSNode tree, std::string_view source, const std::optional<std::string>& prefix, TSNode declaration,
                   std::vector<Export>& out, int depth) {
  if (depth > 256) return;  // use lists nest only a few levels in real code
  auto kind = node_kind(tree);
  auto add = [&](std::string name, std::optional<std::string> target, std::optional<std::string> path,
                 std::uint8_t export_kind) {
    // Entries take the lines of the whole use declaration, however deep in the tree the name was
    // found.
    Export e = entry(std::move(name), declaration, export_kind);
    e.alias = non_empty(std::move(target));
    e.path = std::move(path);
    e.reexport = true;
    out.push_back(std::move(e));
  };
  if (kind == "identifier") {
    add(node_text(tree, source), std::nullopt, prefix, kNamed);
  } else if (kind == "scoped_identifier") {
    add(node_field_text(tree, source, "name").value_or(""), std::nullopt,
        join_path(prefix, node_field_text(tree, source, "path")), kNamed);
  } else if (kind == "use_as_clause") {
    auto alias = node_field_text(tree, source, "alias").value_or("");
    auto path = field_child(tree, "path");
    // A scoped path is split so that its last segment becomes the alias: "a::b as c" gives name c,
    // alias b and path "a". An unscoped path has nothing to split and is the alias itself.
    if (path && kind_is(*path, "scoped_identifier")) {
      add(std::move(alias), node_field_text(*path, source, "name"),
          join_path(prefix, node_field_text(*path, source, "path")), kNamed);
    } else {
      add(std::move(alias), path ? std::optional<std::string>(node_text(*path, source)) : std::nullopt, prefix, kNamed);
    }
  } else if (kind == "use_wildcard") {
    // For "a::b::*" the first identifier child is "a::b", which becomes the path of an entry named
    // "*". The names behind the wildcard are not resolved.
    std::optional<std::string> part;
    uint32_t count = ts_node_child_count(tree);
    for (uint32_t i = 0; i < count && !part; ++i) {
      TSNode child = ts_node_child(tree, i);
      if (kind_is(child, "scoped_identifier") || kind_is(child, "identifier")) part = node_text(child, source);
    }
    add("*", std::nullopt, join_path(prefix, part), kWildcard);
  } else if (kind == "use_list") {
    uint32_t count = ts_node_child_count(tree);
    for (uint32_t i = 0; i < count; ++i) {
      TSNode child = ts_node_child(tree, i);
      if (is_use_tree(node_kind(child))) rust_use_tree(child, source, prefix, declaration, out, depth + 1);
    }
  } else if (kind == "scoped_use_list") {
    // The longer prefix is a new value for the children of this list; siblings outside it still
    // see the old one.
    auto next = join_path(prefix, node_field_text(tree, source, "path"));
    auto list = field_child(tree, "list");
    if (!list) return;
    uint32_t count = ts_node_child_count(*list);
    for (uint32_t i = 0; i < count; ++i) {
      TSNode child = ts_node_child(*list, i);
      if (is_use_tree(node_kind(child))) rust_use_tree(child, source, next, declaration, out, depth + 1);
    }
  }
}

// The modifier's text must be exactly "pub". Restricted forms such as "pub(crate)" do not make an
// item visible to other crates and are refused.
bool rust_public(TSNode node, std::string_view source) {
  auto modifier = child_kind_scan(node, "visibility_modifier");
  return modifier && node_text_view(*modifier, source) == "pub";
}

// Handles just modules and use declarations; functions, types and statics are added afterwards by
// public_definitions. Returning false at a module keeps its contents out of this walk, so a public
// use inside an inline module is not listed as an export of the file.
void rust_walk(TSNode root, std::string_view source, std::vector<Export>& out) {
  walk_preorder(root, [&](TSNode node, std::uint32_t) {
    auto kind = node_kind(node);
    if (kind == "mod_item") {
      if (rust_public(node, source))
        if (auto name = node_field_text(node, source, "name")) out.push_back(entry(std::move(*name), node));
      return false;
    }
    if (kind == "use_declaration") {
      if (rust_public(node, source)) {
        uint32_t count = ts_node_child_count(node);
        for (uint32_t i = 0; i < count; ++i) {
          TSNode child = ts_node_child(node, i);
          // Steps over the visibility modifier and the use keyword to reach the tree. A
          // declaration has a single use tree, hence the break after it.
          if (!is_use_tree(node_kind(child))) continue;
          rust_use_tree(child, source, std::nullopt, node, out, 0);
          break;
        }
      }
      return false;
    }
    return true;
  });
}

// ---- Go ----

void go_walk(TSNode root, std::string_view source, std::vector<Export>& out) {
  // Lists the specs directly under container whose names start with an upper-case letter, Go's
  // mark for an exported name. The lines come from declaration, so the types in one "type ( ... )"
  // group share its range.
  auto spec_entries = [&](TSNode declaration, TSNode container, std::initializer_list<std::string_view> kinds) {
    uint32_t count = ts_node_child_count(container);
    for (uint32_t i = 0; i < count; ++i) {
      TSNode child = ts_node_child(container, i);
      if (!kind_in(node_kind(child), kinds)) continue;
      auto name = node_field_text(child, source, "name");
      if (name && starts_with_upper(*name)) out.push_back(entry(std::move(*name), declaration));
    }
  };
  walk_preorder(root, [&](TSNode node, std::uint32_t) {
    auto kind = node_kind(node);
    if (kind == "function_declaration") {
      auto name = node_field_text(node, source, "name");
      if (name && starts_with_upper(*name)) out.push_back(entry(std::move(*name), node));
      // Stopping here keeps the function's local types, variables and constants out of the list,
      // even those with upper-case names.
      return false;
    }
    // What a method's body declares is local to it; the method itself is
    // listed through its definition.
    if (kind == "method_declaration") return false;
    if (kind == "type_declaration") {
      spec_entries(node, node, {"type_spec"});
      return false;
    }
    if (kind == "var_declaration" || kind == "const_declaration") {
      spec_entries(node, node, {"var_spec", "const_spec"});
      uint32_t count = ts_node_child_count(node);
      for (uint32_t i = 0; i < count; ++i)
        if (kind_is(ts_node_child(node, i), "var_spec_list")) spec_entries(node, ts_node_child(node, i), {"var_spec"});
      return false;
    }
    return true;
  });
}

// ---- JavaScript / TypeScript ----

std::optional<std::string> declared_name(TSNode declaration, std::string_view source, int depth = 0) {
  // Bounds the recursion through nested ambient declarations; past it the declaration simply has
  // no name.
  if (depth > 64) return std::nullopt;
  // Functions and classes carry their name as a field. Variable declarations do not, so the name
  // is taken from a declarator below them, and "declare" forms are unwrapped first by trying their
  // children in turn.
  if (auto name = node_field_text(declaration, source, "name")) return name;
  auto kind = node_kind(declaration);
  if (kind == "lexical_declaration" || kind == "variable_declaration") {
    uint32_t count = ts_node_child_count(declaration);
    for (uint32_t i = 0; i < count; ++i) {
      TSNode child = ts_node_child(declaration, i);
      if (kind_is(child, "variable_declarator"))
        if (auto name = node_field_text(child, source, "name")) return name;
    }
  } else if (kind == "ambient_declaration") {
    uint32_t count = ts_node_child_count(declaration);
    for (uint32_t i = 0; i < count; ++i)
      if (auto name = declared_name(ts_node_child(declaration, i), source, depth + 1)) return name;
  }
  return std::nullopt;
}

// Gives the module text without its quotes: "./util" in either quote style becomes ./util. The
// result is a new string because the view points into the local text, which ends with this call.
std::optional<std::string> statement_source(TSNode statement, std::string_view source) {
  auto text = node_field_text(statement, source, "source");
  if (!text) return std::nullopt;
  std::string_view t = trim(*text);
  if (t.size() >= 2 && ((t.front() == '"' && t.back() == '"') || (t.front() == '\'' && t.back() == '\'')))
    t = t.substr(1, t.size() - 2);
  return std::string(t);
}

// The forms are tried in a fixed order: default, namespace, star, clause, then a plain
// declaration. A default export returns from inside the scan; the others are decided after it,
// since they depend on which children were seen and on whether there is a source module.
void export_statement(TSNode statement, std::string_view source, std::vector<Export>& out) {
  auto from = statement_source(statement, source);
  uint32_t count = ts_node_child_count(statement);
  std::optional<TSNode> namespace_export, clause;
  bool star = false;
  for (uint32_t i = 0; i < count; ++i) {
    TSNode child = ts_node_child(statement, i);
    auto kind = node_kind(child);
    if (kind == "default") {
      Export e = entry("default", statement, kDefault);
      // The exported name is "default" and the alias records the local one: "export default
      // function run() {}" gives alias run, as does "export default run" through the value field.
      // An anonymous value leaves the alias unset.
      if (auto declaration = field_child(statement, "declaration")) e.alias = declared_name(*declaration, source);
      if (!e.alias)
        if (auto value = field_child(statement, "value"); value && kind_is(*value, "identifier"))
          e.alias = node_text(*value, source);
      out.push_back(std::move(e));
      return;
    }
    if (kind == "namespace_export" && !namespace_export) namespace_export = child;
    if (kind == "*") star = true;
    if (kind == "export_clause" && !clause) clause = child;
  }
  // Has to come before the star case, because a namespace export binds one name instead of passing
  // on the module's names.
  if (namespace_export && from) {
    Export e = entry("*", statement, kWildcard);
    if (auto id = child_kind_scan(*namespace_export, "identifier")) {
      e.name = node_text(*id, source);
      // For "export * as util from './u'" the entry is util, with alias "* from ./u" and path ./u.
      // The kind stays wildcard although the entry has a name.
      e.alias = "* from " + *from;
    }
    e.path = from;
    e.reexport = true;
    out.push_back(std::move(e));
    return;
  }
  if (star && from) {
    Export e = entry("*", statement, kWildcard);
    e.path = from;
    e.reexport = true;
    out.push_back(std::move(e));
    return;
  }
  if (clause) {
    uint32_t n = ts_node_child_count(*clause);
    for (uint32_t i = 0; i < n; ++i) {
      TSNode specifier = ts_node_child(*clause, i);
      if (!kind_is(specifier, "export_specifier")) continue;
      auto alias = node_field_text(specifier, source, "alias");
      auto name = node_field_text(specifier, source, "name");
      // Importers see the name after "as", so "export { a as b }" is listed as b with alias a, and
      // "export { a }" as a without an alias. A source module also sets the path and marks the
      // entry as a re-export.
      Export e = entry(alias ? *alias : name.value_or(""), statement);
      if (alias) e.alias = name;
      e.path = from;
      e.reexport = from.has_value();
      out.push_back(std::move(e));
    }
    return;
  }
  if (auto declaration = field_child(statement, "declaration"))
    if (auto name = declared_name(*declaration, source)) out.push_back(entry(std::move(*name), statement));
}

// Matches exactly the two-part expression module.exports. In "module.exports.run" it is the object
// that matches, not the whole, and commonjs_assignment uses this to tell members from the full
// module value.
bool is_module_exports(TSNode node, std::string_view source) {
  if (!kind_is(node, "member_expression")) return false;
  auto object = field_child(node, "object");
  auto property = field_child(node, "property");
  return object && property && kind_is(*object, "identifier") && node_text_view(*object, source) == "module" &&
         node_text_view(*property, source) == "exports";
}

// The name a function or class expression gives itself, if any.
std::optional<std::string> expression_name(TSNode value, std::string_view source) {
  if (kind_is(value, "class") || kind_is(value, "function_expression") || kind_is(value, "function"))
    return node_field_text(value, source, "name");
  return std::nullopt;
}

// The module text of `require("m")`, else none.
std::optional<std::string> required_module(TSNode value, std::string_view source) {
  if (!kind_is(value, "call_expression")) return std::nullopt;
  auto function = field_child(value, "function");
  auto arguments = field_child(value, "arguments");
  if (!function || !arguments || !kind_is(*function, "identifier") || node_text_view(*function, source) != "require")
    return std::nullopt;
  // Accepts a call with exactly one plain string argument. A computed name gives no module text,
  // and its assignment is then treated like other values.
  if (ts_node_named_child_count(*arguments) != 1) return std::nullopt;
  TSNode argument = ts_node_named_child(*arguments, 0);
  if (!kind_is(argument, "string")) return std::nullopt;
  std::string_view t = trim(node_text_view(argument, source));
  if (t.size() < 2 || t.front() != t.back() || (t.front() != '"' && t.front() != '\'')) return std::nullopt;
  return std::string(t.substr(1, t.size() - 2));
}

// Whether `node` is a statement of the module's top level.
bool top_level_statement(TSNode node) {
  TSNode parent = ts_node_parent(node);
  if (ts_node_is_null(parent) || !kind_is(parent, "expression_statement")) return false;
  TSNode program = ts_node_parent(parent);
  return !ts_node_is_null(program) && kind_is(program, "program");
}

// Returns whether the assignment was a CommonJS export (even one giving no
// entries). `aliases` are the module-level names bound to `module.exports`
// (`var app = module.exports = {}`), whose members it exports as well.
using ExportAliases = std::set<std::string, std::less<>>;

bool commonjs_assignment(TSNode node, std::string_view source, const ExportAliases& aliases, std::vector<Export>& out) {
  auto left = field_child(node, "left");
  auto right = field_child(node, "right");
  // The result steers js_walk: true ends the descent into this assignment, false lets the walk go
  // on to the nodes inside it.
  if (!left || !right) return false;
  if (is_module_exports(*left, source)) {
    // "module.exports = run" exports one value, listed as "default" with alias run.
    if (kind_is(*right, "identifier")) {
      Export e = entry("default", node, kDefault);
      e.alias = node_text(*right, source);
      out.push_back(std::move(e));
    } else if (kind_is(*right, "object")) {
      // Members of the object become named exports: "{ a, b: c }" gives a, and b with alias c. For
      // "b: b" the alias stays unset, since it would repeat the name. Children of other kinds,
      // such as commas and braces, are passed over.
      uint32_t count = ts_node_child_count(*right);
      for (uint32_t i = 0; i < count; ++i) {
        TSNode child = ts_node_child(*right, i);
        if (kind_is(child, "pair")) {
          auto key = node_field_text(child, source, "key");
          if (!key) continue;
          Export e = entry(*key, node);
          if (auto value = node_field_text(child, source, "value"); value && *value != *key) e.alias = value;
          out.push_back(std::move(e));
        } else if (kind_is(child, "shorthand_property_identifier")) {
          out.push_back(entry(node_text(child, source), node));
        } else if (kind_is(child, "method_definition")) {
          // `create(context) { ... }` is a member like `create: function`.
          if (auto name = node_field_text(child, source, "name")) out.push_back(entry(std::move(*name), node));
        }
      }
    } else if (kind_is(*right, "assignment_expression")) {
      // `module.exports = exports = value`: the inner assignment says what.
      return false;
    } else if (auto from = required_module(*right, source)) {
      // The module is another one, whole.
      Export e = entry("*", node, kWildcard);
      e.path = std::move(from);
      e.reexport = true;
      out.push_back(std::move(e));
    } else {
      // Any other value (a function, a class, an instance) is the module.
      Export e = entry("default", node, kDefault);
      // "module.exports = class Store {}" gets alias Store. An anonymous class or function, or a
      // value such as a new instance, leaves it unset.
      e.alias = expression_name(*right, source);
      out.push_back(std::move(e));
    }
    return true;
  }
  if (kind_is(*left, "member_expression")) {
    auto object = field_child(*left, "object");
    auto property = field_child(*left, "property");
    // Members count on three receivers: module.exports, exports, and a name bound to
    // module.exports. The last is accepted just in top-level statements, because inside a function
    // the same name may be a local variable.
    if (object && property &&
        (is_module_exports(*object, source) ||
         (kind_is(*object, "identifier") &&
          (node_text_view(*object, source) == "exports" ||
           (aliases.contains(node_text_view(*object, source)) && top_level_statement(node)))))) {
      Export e = entry(node_text(*property, source), node);
      // "exports.run = start" gives run with alias start, while "exports.run = run" needs no
      // alias. Values that are not plain identifiers leave it unset.
      if (kind_is(*right, "identifier") && node_text_view(*right, source) != e.name) e.alias = node_text(*right, source);
      out.push_back(std::move(e));
      return true;
    }
  }
  return false;
}

// Whether `value` sets `module.exports`, directly or down a chain of
// assignments (`exports = module.exports = {}`).
bool assigns_module_exports(TSNode value, std::string_view source) {
  // Follows the right-hand sides of a chain. For "exports = module.exports = {}" the first left
  // side does not match, the second does, and the result is true. A chain longer than eight
  // assignments is given up as not matching.
  for (int depth = 0; depth < 8 && kind_is(value, "assignment_expression"); ++depth) {
    auto left = field_child(value, "left");
    auto right = field_child(value, "right");
    if (!left || !right) return false;
    if (is_module_exports(*left, source)) return true;
    value = *right;
  }
  return false;
}

// Aliases are gathered during the same preorder walk that uses them, so a member assignment is
// recognised only after the declaration that binds its receiver.
void js_walk(TSNode root, std::string_view source, std::vector<Export>& out) {
  ExportAliases aliases;
  walk_preorder(root, [&](TSNode node, std::uint32_t) {
    if (kind_is(node, "export_statement")) {
      export_statement(node, source, out);
      return false;
    }
    // An assignment that is not an export is still descended into, since an export may sit further
    // inside it, as the inner part of a chain does.
    if (kind_is(node, "assignment_expression")) return !commonjs_assignment(node, source, aliases, out);
    if (kind_is(node, "variable_declarator")) {
      // A module-level `var app = module.exports = ...` names the exports.
      auto name = field_child(node, "name");
      auto value = field_child(node, "value");
      TSNode declaration = ts_node_parent(node);
      // The second parent lookup is skipped when the first gave a null node; the null is passed on
      // and refused by the condition below.
      TSNode parent = ts_node_is_null(declaration) ? declaration : ts_node_parent(declaration);
      // Declarator, declaration, program: a grandparent of kind program shows that the variable is
      // at module level. Variables in functions or blocks fail this test.
      if (name && value && kind_is(*name, "identifier") && !ts_node_is_null(parent) && kind_is(parent, "program") &&
          assigns_module_exports(*value, source))
        aliases.insert(node_text(*name, source));
    }
    // Also returned for a declarator, so the "module.exports = {}" inside "var app =
    // module.exports = {}" is visited next and its members are listed.
    return true;
  });
}

// ---- public definitions ----

void public_definitions(std::string_view path, std::string_view source, std::vector<Export>& out) {
  // Uses the harvested definitions of the file instead of a walk of its own. The names are copied
  // into the entries, which therefore do not depend on the facts afterwards.
  const FileFacts& facts = memoized_file_facts(path, source, kNoOptionalLists);
  auto add = [&](std::string name, const DefinitionLocation& location) {
    Export e;
    e.name = std::move(name);
    e.start_line = location.start_line;
    e.end_line = location.end_line;
    out.push_back(std::move(e));
  };
  for (const auto& f : facts.functions)
    if (f.visibility == DefinitionVisibility::Public)
      add(f.owning_type ? *f.owning_type + "." + f.name : f.name, f.location);
  for (const auto& t : facts.types)
    if (t.visibility == DefinitionVisibility::Public) add(t.name, t.location);
  for (const auto& s : facts.statics)
    if (s.visibility == DefinitionVisibility::Public) add(s.name, s.location);
}

}  // namespace

// Runs the export syntax walk for the language, then adds the public definitions. Where both give
// a name, the walk's entry stays, because it comes first and repeats are dropped after the merge.
// JavaScript and TypeScript return the walk's entries alone, in source order and with repeats
// kept. An extension without a group gives an empty list.
std::vector<Export> extract_exports(std::string_view path, std::string_view source) {
  std::string extension = path_extension(path);
  auto group = lang_group(extension);
  std::vector<Export> exports;
  switch (group) {
    case LangGroup::Python: return python_export_walker(path, source);
    case LangGroup::Rust:
    case LangGroup::Go:
    case LangGroup::TypeScript: {
      auto parsed = parse_path_source(path, source);
      // A source that cannot be parsed gives an empty list, without falling back to the
      // definitions.
      if (!parsed) return exports;
      TSNode root = parsed->tree.root();
      // The file's facts harvest usually ran just before on this thread;
      // its node list spares these walks the cursor.
      std::optional<ActiveFlatTree> active;
      // Declared outside the if so that the list stays active during the walks below. When no list
      // is held for this tree, active stays empty and the walks run without one.
      if (const FlatTree* list = listed_tree_for(parsed->tree.raw())) active.emplace(*list);
      if (group == LangGroup::TypeScript) {
        js_walk(root, source, exports);
        return exports;
      }
      if (group == LangGroup::Rust) rust_walk(root, source, exports);
      else go_walk(root, source, exports);
      public_definitions(path, source, exports);
      keep_first_per_name(exports);
      return exports;
    }
    case LangGroup::Cpp: {
      public_definitions(path, source, exports);
      // A name the definitions already export would be dropped below as a
      // repeat: its line is not looked up.
      NameSet fallback = regex_fallback_exports(source, path);
      // Must come before exports_from_names, which looks up the line of each name still in the
      // set.
      for (const auto& e : exports) fallback.erase(e.name);
      auto names = exports_from_names(fallback, source);
      // Appended after the definitions, so if a name should occur twice, the entry with the
      // definition's line range is the one kept.
      exports.insert(exports.end(), names.begin(), names.end());
      keep_first_per_name(exports);
      return exports;
    }
    case LangGroup::Swift:
      // Swift has no export statement to walk; visibility on the definitions is the whole source
      // of names here.
      public_definitions(path, source, exports);
      keep_first_per_name(exports);
      return exports;
    case LangGroup::None: return exports;
  }
  return exports;
}

}  // namespace varn_ast
