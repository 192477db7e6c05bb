// Name and text helpers the code-map tool calls directly.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "varn_ast/facts.hpp"

namespace varn_ast {

// name -> the file's definitions bearing it, in function order. Points into
// the list it was built from, which must outlive it.
using DefinitionIndex = std::unordered_map<std::string, std::vector<const FunctionDef*>>;
[[nodiscard]] DefinitionIndex functions_by_name(const std::vector<FunctionDef>& functions);

// The display name of the one definition a call resolves to; absent when
// none or several remain.
[[nodiscard]] std::optional<std::string> resolve_callee_by_name(std::string_view callee,
                                                                const std::optional<std::string>& receiver,
                                                                bool qualified, const DefinitionIndex& index);
[[nodiscard]] std::string module_caller_name();

[[nodiscard]] std::vector<std::string> split_identifier_words(std::string_view identifier);
[[nodiscard]] std::string normalize_type_text(std::string_view text);
[[nodiscard]] std::optional<std::string> unquote_text(std::string_view text);
[[nodiscard]] std::optional<std::string> tag_key_before_colon(std::string_view word);
[[nodiscard]] FileContext set_context_string_list(FileContext context, std::vector<std::string> names);

[[nodiscard]] std::uint8_t verb_rank(std::string_view word);
[[nodiscard]] std::unordered_map<std::string, std::uint64_t> methods_per_owner(
    std::string_view extension, const std::vector<FunctionDef>& functions);
[[nodiscard]] std::optional<std::uint64_t> method_count_of(
    const std::unordered_map<std::string, std::uint64_t>& counts, std::string_view type_name);
[[nodiscard]] bool is_cpp_header_path(std::string_view path);

// The library's test-name rule: the lower-cased path contains "test" or "spec".
[[nodiscard]] bool is_test_path(std::string_view path);

}  // namespace varn_ast
