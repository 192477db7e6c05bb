// Per-language tests and name extractors of the call-site walk.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <tree_sitter/api.h>

#include "../lang_group.hpp"

namespace varn_ast::extract {

// The walk stores these numbers in CallSite::kind as plain bytes, so renumbering them changes the
// recorded data.
enum class CallKind : std::uint8_t { Call = 0, TypeUse = 1, ArgumentUse = 2, ValueUse = 3 };

// The name as written at the site, not yet resolved; make_site moves its parts into a CallSite and
// looks them up in the index.
struct CalleeName {
  std::string callee;
  std::optional<std::string> receiver;
  // True when the name was split from a path or member access. It can be true without a receiver,
  // so test receiver separately.
  bool qualified = false;
};

LangGroup call_family(std::string_view extension);
// In the extractors below, an empty optional means that the node is not of the kind asked about or
// that no name could be read from it.
std::optional<std::string> type_scope_name(TSNode node, std::string_view source, LangGroup family);
std::optional<std::string> function_scope_name(TSNode node, std::string_view source, LangGroup family);
std::optional<std::string> opaque_site_label(TSNode node, std::string_view source, LangGroup family);
bool is_call_node(TSNode node, LangGroup family);
std::optional<CalleeName> extract_callee(TSNode node, std::string_view source, LangGroup family);
// ArgumentUse, ValueUse, or none.
std::optional<CallKind> name_use_kind(TSNode node, LangGroup family);
std::optional<CalleeName> reference_name(TSNode node, std::string_view source);
std::optional<std::string> type_use_name(TSNode node, std::string_view source, LangGroup family);
bool is_transparent_macro(TSNode invocation, std::string_view source);
bool is_formatting_macro(TSNode invocation, std::string_view source);
std::string normalize_callee_name(std::string_view text);

}  // namespace varn_ast::extract
