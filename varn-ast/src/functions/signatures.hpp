// The per-language signature rules the function walk dispatches to.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tree_sitter/api.h>

#include "varn_ast/facts.hpp"

namespace varn_ast::extract {

using ScopeStack = std::vector<std::string>;

// Tree-sitter nodes carry byte offsets and not text, so `source` has to be the same buffer the
// tree was parsed from; this goes for each declaration here that takes both.
std::optional<std::string> scope_name_for_node(TSNode node, std::string_view source, std::string_view extension);
bool is_operator_name(std::string_view name);
bool is_syntax_invoked(std::string_view name, std::string_view extension, const std::optional<std::string>& owning_type,
                       const std::map<std::string, std::string>& metadata);

// The scope stack comes in by const reference, so pushing and popping stays with the caller, which
// must have it right for `node` before the call. An empty result means there is no definition to
// record for this node.
std::optional<FunctionDef> rust_function_def(TSNode node, std::string_view source, const ScopeStack& scopes);
std::optional<FunctionDef> python_function_def(TSNode node, std::string_view source, const ScopeStack& scopes);
std::optional<FunctionDef> go_function_def(TSNode node, std::string_view source, const ScopeStack& scopes);
std::optional<FunctionDef> js_function_def(TSNode node, std::string_view source, std::string_view extension,
                                           const ScopeStack& scopes);
std::optional<FunctionDef> swift_function_def(TSNode node, std::string_view source, const ScopeStack& scopes);
std::optional<FunctionDef> cpp_function_definition(TSNode node, std::string_view source, std::string_view extension,
                                                   const ScopeStack& scopes);
std::optional<FunctionDef> cpp_misparsed_member(TSNode node, std::string_view source, std::string_view extension,
                                                const ScopeStack& scopes);
// An empty optional is distinct from each DefinitionVisibility value, so callers have to handle it
// separately.
std::optional<DefinitionVisibility> cpp_member_access(TSNode node, std::string_view source);

std::vector<Parameter> rust_parameters(TSNode parameters, std::string_view source);
// Takes no source, so the count can come from the shape of the tree alone and not from parameter
// text.
std::uint64_t rust_parameter_count(TSNode parameters);
std::vector<Parameter> python_parameters(TSNode parameters, std::string_view source);
std::vector<Parameter> go_parameters(TSNode parameters, std::string_view source);
std::uint64_t go_parameter_count(TSNode parameters);
std::vector<Parameter> js_parameters(TSNode parameters, std::string_view source);
std::uint64_t js_parameter_count(TSNode parameters);
// Unlike its siblings, this one is handed the declaration and not a parameter list node.
std::vector<Parameter> swift_parameters(TSNode declaration, std::string_view source);

}  // namespace varn_ast::extract
