// Declared names and their visibility, per file: line patterns for Rust,
// Python, JavaScript/TypeScript, Go and C/C++, a tree walk for Swift.
#pragma once

#include <compare>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

#include "varn_ast/facts.hpp"

namespace varn_ast {

using DeclaredSymbols = std::map<std::string, DefinitionVisibility>;
using NameSet = std::set<std::string>;

[[nodiscard]] DeclaredSymbols extract_symbols(std::string_view path, std::string_view source);

[[nodiscard]] DeclaredSymbols rust_item_heads(std::string_view source);
[[nodiscard]] DeclaredSymbols python_defs(std::string_view source);
[[nodiscard]] DeclaredSymbols js_exports(std::string_view source);
[[nodiscard]] DeclaredSymbols go_decls(std::string_view source);
[[nodiscard]] DeclaredSymbols cpp_decls(std::string_view source, std::string_view path);
[[nodiscard]] NameSet cpp_type_names(std::string_view source);
[[nodiscard]] NameSet cpp_function_names(std::string_view source, bool is_header);
[[nodiscard]] NameSet regex_fallback_exports(std::string_view source, std::string_view path);
[[nodiscard]] DeclaredSymbols swift_declarations(std::string_view source);

// Orders two (word, count) entries of a verb tally; `first_position` maps a
// word to where it first appeared.
[[nodiscard]] std::strong_ordering compare_by_kind_then_order(
    const std::unordered_map<std::string, std::size_t>& first_position, const std::pair<std::string, std::uint64_t>& a,
    const std::pair<std::string, std::uint64_t>& b);

[[nodiscard]] std::vector<Export> exports_from_names(const NameSet& names, std::string_view source);
// The names a file exports (per-language walkers; Python and the C/C++
// pattern fallback are served here).
[[nodiscard]] std::vector<Export> extract_exports(std::string_view path, std::string_view source);

}  // namespace varn_ast
