// Declared names per file, the Swift declaration walk and Python lambdas.
#include "core/utf8.hpp"
#include "extractors.hpp"
#include "lang_group.hpp"
#include "varn_ast/language.hpp"
#include "varn_ast/stages.hpp"
#include "varn_ast/symbols.hpp"
#include "varn_ast/text.hpp"
#include "varn_ast/tree.hpp"

namespace varn_ast {

namespace {

// Falls back to Internal, Swift's own default, whenever the modifier cannot be read or is none of
// the words below.
DefinitionVisibility swift_visibility(TSNode modifier, std::string_view source) {
  std::size_t start = ts_node_start_byte(modifier), end = ts_node_end_byte(modifier);
  // This must precede the substr call, which throws for a start past the end of the source; a
  // start beyond the end would also wrap the unsigned length.
  if (end > source.size() || start > end || !is_char_boundary(source, start) || !is_char_boundary(source, end))
    return DefinitionVisibility::Internal;
  auto text = trim(source.substr(start, end - start));
  // The prefix test also accepts a form with an argument, such as "public(set)". The private test
  // is exact, so "private(set)" alone gives Internal, matching who may read the property.
  if (text == "open" || (text.size() >= 6 && text.starts_with("public"))) return DefinitionVisibility::Public;
  if (text == "private" || text == "fileprivate") return DefinitionVisibility::Private;
  return DefinitionVisibility::Internal;
}

DefinitionVisibility swift_declaration_visibility(TSNode declaration, std::string_view source) {
  uint32_t count = ts_node_named_child_count(declaration);
  for (uint32_t i = 0; i < count; ++i) {
    TSNode child = ts_node_named_child(declaration, i);
    if (kind_is(child, "visibility_modifier")) return swift_visibility(child, source);
    if (kind_is(child, "modifiers")) {
      uint32_t inner = ts_node_named_child_count(child);
      for (uint32_t j = 0; j < inner; ++j) {
        TSNode modifier = ts_node_named_child(child, j);
        // The first visibility modifier decides: "public private(set) var x" is Public, since only
        // its setter is restricted.
        if (kind_is(modifier, "visibility_modifier")) return swift_visibility(modifier, source);
      }
    }
  }
  return DefinitionVisibility::Internal;
}

}  // namespace

// Returns an empty result if the source cannot be parsed.
DeclaredSymbols swift_declarations(std::string_view source) {
  DeclaredSymbols symbols;
  auto tree = parse_source("swift", source);
  if (!tree) return symbols;
  walk_preorder(tree->root(), [&](TSNode node, std::uint32_t) {
    auto kind = node_kind(node);
    std::optional<std::string> name;
    // Initialisers have no name of their own, so all those of a file share this one entry, as
    // deinitialisers share theirs.
    if (kind == "init_declaration") {
      name = "init";
    } else if (kind == "deinit_declaration") {
      name = "deinit";
    } else if (kind == "class_declaration" || kind == "protocol_declaration" || kind == "function_declaration") {
      if (auto child = field_child(node, "name")) {
        auto text = trim(node_text_view(*child, source));
        if (!text.empty()) name = std::string(text);
      }
    } else if (kind == "property_declaration") {
      uint32_t count = ts_node_named_child_count(node);
      for (uint32_t i = 0; i < count; ++i) {
        TSNode child = ts_node_named_child(node, i);
        if (kind_is(child, "simple_identifier")) {
          name = std::string(trim(node_text_view(child, source)));
          break;
        }
      }
      // The pinned Swift grammar wraps the property name in a pattern under
      // the "name" field; without this no property would ever be listed.
      if (!name)
        if (auto pattern = field_child(node, "name"))
          if (auto identifier = child_kind_scan(*pattern, "simple_identifier"))
            name = std::string(trim(node_text_view(*identifier, source)));
    }
    // A repeated name overwrites the earlier entry. With a public "load" followed by a private
    // one, the file ends up with "load" as Private.
    if (name) symbols[*name] = swift_declaration_visibility(node, source);
    // Going on below a declaration is what brings members and nested types into the list.
    return true;
  });
  return symbols;
}

// The extension alone picks the extractor; one of no known group yields an empty result.
DeclaredSymbols extract_symbols(std::string_view path, std::string_view source) {
  std::string extension = path_extension(path);
  switch (lang_group(extension)) {
    case LangGroup::Rust: return rust_item_heads(source);
    case LangGroup::Python: return python_defs(source);
    case LangGroup::TypeScript: return js_exports(source);
    case LangGroup::Go: return go_decls(source);
    case LangGroup::Cpp: return cpp_decls(source, path);
    case LangGroup::Swift: return swift_declarations(source);
    case LangGroup::None: break;
  }
  return {};
}

// Builds a function record for a lambda, named after the variable it is directly assigned to or
// else after its line. A lambda passed as an argument has no assignment as its parent and gets the
// line form.
std::optional<FunctionDef> lambda_definition(TSNode lambda, std::string_view source,
                                             const std::vector<std::string>& enclosing_classes) {
  auto body = field_child(lambda, "body");
  if (!body) return std::nullopt;
  std::optional<std::string> name;
  TSNode parent = ts_node_parent(lambda);
  if (!ts_node_is_null(parent) && kind_is(parent, "assignment")) {
    uint32_t count = ts_node_child_count(parent);
    // All children are scanned, not just the named ones, because the "=" token ends the search and
    // is anonymous. For "obj.f = lambda: 0" no plain identifier stands before it, so the line form
    // is used.
    for (uint32_t i = 0; i < count; ++i) {
      TSNode child = ts_node_child(parent, i);
      if (kind_is(child, "=")) break;
      if (kind_is(child, "identifier")) {
        auto text = node_text_view(child, source);
        if (!text.empty() && core::is_valid_utf8(text)) name = std::string(text);
        break;
      }
    }
  }
  if (!name) name = "<lambda:" + std::to_string(start_line(lambda)) + ">";
  std::uint64_t count = 0;
  // "lambda: 0" has no parameters node, and its count stays 0.
  if (auto parameters = field_child(lambda, "parameters")) count = parameter_count(*parameters);
  std::optional<std::string> owner;
  // The innermost class is last in the list: for A enclosing B, the owner is B.
  if (!enclosing_classes.empty()) owner = enclosing_classes.back();
  return build_function_def(std::move(*name), lambda, source, "py", count, DefinitionVisibility::Unknown, *body,
                            std::move(owner), single_entry_metadata("kind", "lambda"), std::nullopt, {});
}

}  // namespace varn_ast
