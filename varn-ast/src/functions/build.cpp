// The one builder every function walker uses to assemble a FunctionDef.
#include "../extractors.hpp"
#include "varn_ast/stages.hpp"
#include "varn_ast/tree.hpp"

namespace varn_ast {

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
  function.parameter_count = count;
  function.metadata = std::move(metadata);
  function.visibility = visibility;
  if (body) {
    function.token_count = body_token_count(node_text_view(*body, source));
    auto metrics = body_metrics(*body, source, extension);
    function.max_nesting_depth = metrics.max_nesting_depth;
    function.control_flow_count = metrics.control_flow_count;
    function.cognitive_complexity = metrics.cognitive_complexity;
  }
  // Rust self-field reads are the Rust walker's to fill (self_fields).
  return function;
}

std::uint64_t parameter_count(TSNode parameters) {
  std::int64_t count = 0;
  uint32_t children = ts_node_child_count(parameters);
  for (uint32_t i = 0; i < children; ++i) {
    auto kind = node_kind(ts_node_child(parameters, i));
    if (kind == "identifier" || kind == "tuple_pattern" || kind == "typed_parameter" || kind == "default_parameter" ||
        kind == "typed_default_parameter" || kind == "list_splat_pattern" || kind == "dictionary_splat_pattern")
      ++count;
    if (kind == "keyword_separator" || kind == "positional_separator") --count;
  }
  return count < 0 ? 0 : static_cast<std::uint64_t>(count);
}

std::map<std::string, std::string> single_entry_metadata(std::string key, std::string value) {
  return {{std::move(key), std::move(value)}};
}

}  // namespace varn_ast
