// Serialised member names read from the analysed source's own attribute and
// tag texts (nothing is evaluated).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varn_ast::extract {

std::optional<std::string> leading_quoted_value(std::string_view text);
std::optional<std::string> serde_rename_all_value(std::string_view attribute);
std::optional<std::string> serde_field_rename(const std::vector<std::string>& attributes);
std::optional<std::string> apply_rename_rule(std::string_view rule, std::string_view name);
std::string capitalize_after_underscores(std::string_view name, bool capitalize_first);
std::optional<std::string> go_json_tag_name(std::string_view tag);

}  // namespace varn_ast::extract
