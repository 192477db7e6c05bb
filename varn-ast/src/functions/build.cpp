// The one builder every function walker uses to assemble a FunctionDef.
#include <algorithm>

#include <algorithm>

#include "../extractors.hpp"
#include "varn_ast/stages.hpp"
#include "varn_ast/tree.hpp"

namespace varn_ast {

// Appends to `out` in pre-order without clearing it or dropping repeats, so names from several
// bodies can gather in one list and a field read twice appears twice.
void self_field_names(TSNode body, std::string_view source, std::vector<std::string>& out) {
  walk_preorder(body, [&](TSNode node, std::uint32_t) {
    if (kind_is(node, "field_expression")) {
      auto value = field_child(node, "value");
      auto field = field_child(node, "field");
      if (value && field && node_text_view(*value, source) == "self") out.push_back(node_text(*field, source));
    }
    // Descending further is what finds chained accesses: in `self.a.b` the outer expression's
    // value is `self.a` and doesn't match, while the inner one's is `self` and yields `a`.
    return true;
  });
}

FunctionDef build_function_def(std::string name, TSNode definition, std::string_view source,
                               std::string_view extension, std::uint64_t count, DefinitionVisibility visibility,
                               std::optional<TSNode> body, std::optional<std::string> owning_type,
                               std::map<std::string, std::string> metadata, std::optional<ReturnType> return_type,
                               std::vector<Parameter> parameters) {
  FunctionDef function;
  function.name = std::move(name);
  function.parameters = std::move(parameters);
  function.owning_type = std::move(owning_type);
  function.return_type = std::move(return_type);
  function.location = node_name_span(definition);
  // Stored as the caller counted it, not taken from `parameters.size()`; nothing here checks that
  // the two agree.
  function.parameter_count = count;
  function.metadata = std::move(metadata);
  function.visibility = visibility;
  // Without a body, as for a bare declaration, the token count and metrics keep the defaults of
  // `FunctionDef`.
  if (body) {
    function.token_count = body_token_count(node_text_view(*body, source));
    auto metrics = body_metrics(*body, source, extension);
    function.max_nesting_depth = metrics.max_nesting_depth;
    function.control_flow_count = metrics.control_flow_count;
    function.cognitive_complexity = metrics.cognitive_complexity;
  }
  if (extension == "rs" && body) {
    walk_preorder(*body, [&](TSNode node, std::uint32_t) {
      if (!kind_is(node, "field_expression")) return true;
      auto value = field_child(node, "value");
      if (!value || !(kind_is(*value, "self") || node_text_view(*value, source) == "self")) return true;
      if (auto field = field_child(node, "field")) {
        auto text = node_text_view(*field, source);
        if (!text.empty()) function.self_fields.emplace_back(text);
      }
      return true;
    });
    // `std::unique` drops only adjacent equals, so the sort must come first: fields met as b, a, b
    // end up as a, b. The list is therefore in name order, not in order of use.
    std::stable_sort(function.self_fields.begin(), function.self_fields.end());
    function.self_fields.erase(std::unique(function.self_fields.begin(), function.self_fields.end()),
                               function.self_fields.end());
  }
  return function;
}

// The "*" and "/" separators mark where keyword-only and positional-only
// parameters begin; they are no parameters themselves.
std::uint64_t parameter_count(TSNode parameters) {
  // Looks at direct children only, so a tuple pattern counts once whatever it holds, and brackets
  // and commas match no listed kind. For `(a, *, b=1)` the result is 2: the identifier and the
  // default parameter.
  std::uint64_t count = 0;
  uint32_t children = ts_node_child_count(parameters);
  for (uint32_t i = 0; i < children; ++i) {
    auto kind = node_kind(ts_node_child(parameters, i));
    if (kind == "identifier" || kind == "tuple_pattern" || kind == "typed_parameter" || kind == "default_parameter" ||
        kind == "typed_default_parameter" || kind == "list_splat_pattern" || kind == "dictionary_splat_pattern")
      ++count;
  }
  return count;
}

// The strings are moved into the initializer list's pair, which the map then copies, as such
// elements are const.
std::map<std::string, std::string> single_entry_metadata(std::string key, std::string value) {
  return {{std::move(key), std::move(value)}};
}

}  // namespace varn_ast
