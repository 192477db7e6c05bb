// The function-definition walk: one pass over the tree with a stack of
// enclosing type names; every node goes to its language's signature rule
// and each accepted definition is annotated and appended in pre-order.
#include <algorithm>

#include "../extractors.hpp"
#include "../kind_filter.hpp"
#include "extract_common.hpp"
#include "signatures.hpp"
#include "varn_ast/stages.hpp"

namespace varn_ast {

namespace extract {

namespace {

std::optional<std::string> impl_header_type_name(TSNode node, std::string_view source) {
  auto text = trim_start(node_text_view(node, source));
  if (!text.starts_with("impl ")) return std::nullopt;
  auto rest = text.substr(5);
  auto brace = rest.find('{');
  if (brace != std::string_view::npos) rest = rest.substr(0, brace);
  rest = trim_end(rest);
  std::size_t start = rest.size();
  while (start > 0) {
    std::size_t probe = start - 1;
    while (probe > 0 && (static_cast<unsigned char>(rest[probe]) & 0xc0) == 0x80) --probe;
    std::size_t next = probe;
    if (is_white_space(decode_utf8(rest, next))) break;
    start = probe;
  }
  auto word = rest.substr(start);
  while (word.starts_with('<')) word.remove_prefix(1);
  while (word.ends_with('>')) word.remove_suffix(1);
  if (word.empty()) return std::nullopt;
  return std::string(word);
}

}  // namespace

std::optional<std::string> scope_name_for_node(TSNode node, std::string_view source, std::string_view extension) {
  auto kind = node_kind(node);
  switch (lang_group(extension)) {
    case LangGroup::Rust:
      if (kind != "impl_item") return std::nullopt;
      if (auto type = node_field_text(node, source, "type")) return type;
      return impl_header_type_name(node, source);
    case LangGroup::Python:
      if (kind == "class_definition") return node_field_text(node, source, "name");
      return std::nullopt;
    case LangGroup::TypeScript:
      if (kind == "class" || kind == "class_declaration" || kind == "abstract_class_declaration")
        return node_field_text(node, source, "name");
      return std::nullopt;
    case LangGroup::Swift:
      if (kind == "class_declaration" || kind == "protocol_declaration") {
        if (auto name = node_field_text(node, source, "name")) return swift_plain_name(std::move(*name));
        return std::nullopt;
      }
      return std::nullopt;
    case LangGroup::Cpp:
      if (kind == "class_specifier" || kind == "struct_specifier" || kind == "namespace_definition") {
        if (auto name = node_field_text(node, source, "name")) return name;
        // An anonymous struct owns its members under no name; an anonymous
        // namespace is known by its first identifier.
        if (kind != "namespace_definition") return std::nullopt;
        return first_identifier_text(node, source);
      }
      return std::nullopt;
    default: return std::nullopt;
  }
}

bool is_operator_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name)
    if (std::string_view("+-*/%<>=!&|^~?").find(c) == std::string_view::npos) return false;
  return true;
}

bool is_syntax_invoked(std::string_view name, std::string_view extension, const std::optional<std::string>& owning_type,
                       const std::map<std::string, std::string>& metadata) {
  auto value = [&](const char* key) -> const std::string* {
    auto it = metadata.find(key);
    return it == metadata.end() ? nullptr : &it->second;
  };
  bool base = metadata.contains("impl_trait");
  if (auto v = value("override"); v && *v == "true") base = true;
  if (auto v = value("decorators"); v && !v->empty()) base = true;
  if (auto v = value("owning_type_activated"); v && *v == "true") base = true;
  auto e = extension;
  if (e == "py" || e == "pyi") return base || (name.size() > 4 && name.starts_with("__") && name.ends_with("__"));
  if (kind_in(e, {"ts", "js", "tsx", "jsx", "mjs", "cjs", "mts", "cts"})) return base || name == "constructor";
  if (e == "go") return base || name == "init";
  if (e == "swift") {
    if (name == "init" || name == "deinit" || name == "subscript") return true;
    return base || is_operator_name(name);
  }
  if (kind_in(e, {"c", "h", "cc", "hh", "cpp", "cxx", "c++", "hpp", "hxx"})) {
    if (name.starts_with('~') || (name.size() > 7 && name.starts_with("operator"))) return true;
    return base || (owning_type && *owning_type == name);
  }
  return base;
}

namespace {

void annotate(FunctionDef& function, TSNode node, std::string_view source, std::string_view extension) {
  auto& metadata = function.metadata;
  if (extension == "rs") {
    if (auto impl = nearest_ancestor(node, {"impl_item"}))
      if (auto trait = field_child(*impl, "trait")) {
        std::string_view text = node_text_view(*trait, source);
        auto sep = text.rfind("::");
        if (sep != std::string_view::npos) text = text.substr(sep + 2);
        text = trim(text);
        if (!text.empty()) metadata["impl_trait"] = std::string(text);
      }
  }
  if (kind_in(extension, {"ts", "js", "tsx", "jsx", "mjs", "cjs", "mts", "cts"})) {
    if (auto cls = nearest_ancestor(node, {"class", "class_declaration", "abstract_class_declaration"})) {
      bool decorated = has_child_of_kind(*cls, "decorator");
      if (!decorated)
        if (auto parent = parent_of(*cls); parent && kind_is(*parent, "export_statement"))
          decorated = has_child_of_kind(*parent, "decorator");
      if (decorated) metadata["owning_type_activated"] = "true";
    }
  } else if (extension == "py" || extension == "pyi") {
    if (auto cls = nearest_ancestor(node, {"class_definition"}))
      if (auto parent = parent_of(*cls); parent && kind_is(*parent, "decorated_definition"))
        metadata["owning_type_activated"] = "true";
  }
  metadata["liveness_visibility"] =
      is_syntax_invoked(function.name, extension, function.owning_type, metadata) ? "syntax_invoked"
                                                                                  : "reference_visible";
  if (lang_group(extension) == LangGroup::Cpp) {
    auto templ = metadata.find("template");
    if ((templ != metadata.end() && templ->second == "true") || nearest_ancestor(node, {"template_declaration"})) {
      metadata["cpp_invisibility"] = "template-dependent";
    } else if (nearest_ancestor(node, {"preproc_if", "preproc_ifdef", "preproc_elif", "preproc_elifdef",
                                       "preproc_else"})) {
      metadata["cpp_invisibility"] = "macro-conditional";
    } else if (is_cpp_header_extension(extension) || extension == "h++") {
      metadata["cpp_invisibility"] = "header-defined";
    }
  }
}

std::optional<FunctionDef> signature_dispatch(TSNode node, std::string_view source, std::string_view extension,
                                              const std::vector<std::string>& scopes) {
  auto kind = node_kind(node);
  switch (lang_group(extension)) {
    case LangGroup::Rust:
      if (kind == "function_item") return rust_function_def(node, source, scopes);
      return std::nullopt;
    case LangGroup::Python:
      if (kind == "function_definition") return python_function_def(node, source, scopes);
      if (kind == "lambda") return lambda_definition(node, source, scopes);
      return std::nullopt;
    case LangGroup::Go:
      if (kind == "function_declaration" || kind == "method_declaration" || kind == "func_literal")
        return go_function_def(node, source, scopes);
      return std::nullopt;
    case LangGroup::TypeScript:
      if (kind_in(kind, {"method_definition", "function_declaration", "generator_function_declaration",
                         "variable_declarator", "public_field_definition", "field_definition", "pair"}))
        return js_function_def(node, source, extension, scopes);
      return std::nullopt;
    case LangGroup::Swift:
      if (kind == "function_declaration" || kind == "init_declaration" || kind == "deinit_declaration")
        return swift_function_def(node, source, scopes);
      return std::nullopt;
    case LangGroup::Cpp:
      if (kind == "function_definition") return cpp_function_definition(node, source, extension, scopes);
      if (kind == "field_declaration" && ts_node_has_error(node))
        return cpp_misparsed_member(node, source, extension, scopes);
      return std::nullopt;
    case LangGroup::None: return std::nullopt;
  }
  return std::nullopt;
}

// Every kind the TypeScript/JavaScript scope and signature rules look at;
// the listed walk settles the other nodes from their symbol.
constexpr std::string_view kTypeScriptFunctionKinds[] = {
    "class",         "class_declaration",   "abstract_class_declaration", "method_definition",
    "function_declaration", "generator_function_declaration", "variable_declarator", "public_field_definition",
    "field_definition", "pair"};
// The same for C/C++.
constexpr std::string_view kCppFunctionKinds[] = {"class_specifier", "struct_specifier", "namespace_definition",
                                                  "function_definition", "field_declaration"};

// Whether the grammar could not close a C/C++ function's body: its last
// brace is one the parser inserted.
bool left_open(TSNode body) {
  const uint32_t count = ts_node_child_count(body);
  if (count == 0) return false;
  const TSNode last = ts_node_child(body, count - 1);
  return ts_node_is_missing(last) && node_kind(last) == "}";
}

// Where a C/C++ function's own text ends when the grammar left its body
// open and took `swallowed`, a later definition of the file, into it: at
// the brace that balances the body's opening one (a loop ended by a macro
// leaves the braces balanced; the parser only misplaces the last one). When
// the braces before `swallowed` never balance (a directive opening one of
// two branches), a definition at the start of its line is taken as
// swallowed and the function ends at its last token before it. Comments
// are passed over: the one before `swallowed` documents it. Nothing when
// `swallowed` lies inside the function's text: a macro loop
// (`list_for_each_entry(p, head, list) {`) the grammar reads as a
// definition.
struct TextEnd {
  std::uint32_t byte = 0;
  std::uint64_t line = 0;
};
std::optional<TextEnd> own_text_end(TSNode body, TSNode swallowed) {
  const std::uint32_t limit = ts_node_start_byte(swallowed);
  std::optional<TSNode> closing;
  TSNode last = body;
  std::uint64_t depth = 0;
  walk_preorder(body, [&](TSNode node, std::uint32_t) {
    if (closing || ts_node_start_byte(node) >= limit || ts_node_is_missing(node) || ts_node_is_extra(node))
      return false;
    if (ts_node_child_count(node) > 0) return true;
    last = node;
    auto kind = node_kind(node);
    if (kind == "{") ++depth;
    else if (kind == "}" && depth > 0 && --depth == 0) closing = node;
    return false;
  });
  if (!closing && ts_node_start_point(swallowed).column != 0) return std::nullopt;
  const TSNode end = closing ? *closing : last;
  return TextEnd{ts_node_end_byte(end), end_line(end)};
}

// Ends `function` where its own text ends before `swallowed`, and measures
// its body over that text only; false, and `function` left as it is, when
// `swallowed` lies inside that text.
bool end_before(FunctionDef& function, TSNode definition, TSNode swallowed, std::string_view source,
                std::string_view extension) {
  auto body = field_child(definition, "body");
  if (!body || !left_open(*body)) return false;
  const std::optional<TextEnd> end = own_text_end(*body, swallowed);
  if (!end) return false;
  function.location.end_byte = end->byte;
  function.location.end_line = end->line;
  const std::uint32_t body_start = ts_node_start_byte(*body);
  function.token_count = body_token_count(source.substr(body_start, end->byte - body_start));
  auto metrics = body_metrics(*body, source, extension, end->byte);
  function.max_nesting_depth = metrics.max_nesting_depth;
  function.control_flow_count = metrics.control_flow_count;
  function.cognitive_complexity = metrics.cognitive_complexity;
  return true;
}

}  // namespace

}  // namespace extract

std::vector<FunctionDef> function_defs_from_tree(TSNode root, std::string_view source, std::string_view extension) {
  std::vector<FunctionDef> out;
  if (lang_group(extension) == LangGroup::None) return out;
  std::vector<std::string> scopes;
  std::vector<bool> pushed;  // one entry per open node the rules were asked about
  // C/C++: per open node, whether it is a function definition or a class
  // or struct; and for each open class or struct, whether a function's body
  // holds it. A member of such a local class lies inside that function and
  // is still a definition of its own.
  enum class Frame : std::uint8_t { Other, Function, Class };
  std::vector<Frame> frames;
  std::vector<bool> class_is_local;
  // Each open function definition, its record's place in `out` (none when
  // the rules took none) and whether a definition inside it has ended it.
  // A definition directly inside the body of one the grammar could not
  // close, past that one's own text, is no nested function: the grammar
  // took the rest of the file into the body (a loop ended by a macro it
  // cannot read, `do x++; while_each_thread(p, t);`). The outer one then
  // ends where its own text does, so the later definitions stand beside it.
  // A file-scope macro invocation the grammar misread as a definition is
  // no function and its body no function's own: of the definitions the
  // grammar found inside that body, those at the start of their line are
  // the file's own functions and the indented ones are statements of a
  // function the grammar lost (`for_each_set_bit(i, &mask, n) {`), no
  // definitions. `foreign` marks such a body, and the bodies inside it.
  struct OpenFunction {
    TSNode node;
    std::optional<std::size_t> record;
    bool ended = false;
    bool foreign = false;
  };
  std::vector<OpenFunction> open_functions;
  const bool cpp = lang_group(extension) == LangGroup::Cpp;
  const std::vector<bool>* rule_symbols = nullptr;
  if (lang_group(extension) == LangGroup::TypeScript)
    rule_symbols = &symbols_of_kinds(ts_tree_language(root.tree), extract::kTypeScriptFunctionKinds);
  else if (lang_group(extension) == LangGroup::Cpp)
    rule_symbols = &symbols_of_kinds(ts_tree_language(root.tree), extract::kCppFunctionKinds);
  auto enter = [&](TSNode node) {
    if (rule_symbols && listed_kind_outside(node, *rule_symbols)) {
      pushed.push_back(false);
      if (cpp) frames.push_back(Frame::Other);
      return true;
    }
    auto scope = extract::scope_name_for_node(node, source, extension);
    if (scope) scopes.push_back(std::move(*scope));
    pushed.push_back(scope.has_value());
    std::optional<std::size_t> record;
    const bool definition = cpp && node_kind(node) == "function_definition";
    bool inside_foreign = false;
    if (definition && !open_functions.empty()) {
      auto owner = std::find_if(frames.rbegin(), frames.rend(), [](Frame f) { return f != Frame::Other; });
      inside_foreign = owner != frames.rend() && *owner == Frame::Function && open_functions.back().foreign &&
                       ts_node_start_point(node).column != 0;
    }
    if (inside_foreign) {
      // Not listed: see OpenFunction.
    } else if (auto function = extract::signature_dispatch(node, source, extension, scopes)) {
      extract::annotate(*function, node, source, extension);
      if (cpp && !open_functions.empty() && !class_is_local.empty() && class_is_local.back())
        function->metadata["local_class_member"] = "true";
      record = out.size();
      out.push_back(std::move(*function));
    }
    if (cpp) {
      auto kind = node_kind(node);
      if (definition) {
        auto owner = std::find_if(frames.rbegin(), frames.rend(), [](Frame f) { return f != Frame::Other; });
        if (owner != frames.rend() && *owner == Frame::Function) {
          OpenFunction& outer = open_functions.back();
          if (!outer.ended && outer.record)
            outer.ended = extract::end_before(out[*outer.record], outer.node, node, source, extension);
        }
        frames.push_back(Frame::Function);
        const bool foreign =
            inside_foreign || (!record && extract::macro_invocation_without_head(node, source));
        open_functions.push_back({node, record, false, foreign});
      } else if (kind == "class_specifier" || kind == "struct_specifier") {
        frames.push_back(Frame::Class);
        class_is_local.push_back(!open_functions.empty());
      } else {
        frames.push_back(Frame::Other);
      }
    }
    return true;
  };
  auto leave = [&](TSNode) {
    if (pushed.back()) scopes.pop_back();
    pushed.pop_back();
    if (cpp) {
      if (frames.back() == Frame::Function) open_functions.pop_back();
      else if (frames.back() == Frame::Class) class_is_local.pop_back();
      frames.pop_back();
    }
  };
  // With a table of the rules' kinds, a listed tree's other nodes are
  // passed by without a visit.
  if (rule_symbols) extract::walk_enter_leave_of_kinds(root, *rule_symbols, enter, leave);
  else extract::walk_enter_leave(root, enter, leave);
  return out;
}

}  // namespace varn_ast
