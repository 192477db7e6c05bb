/*
 * Finds the name a member has in serialised form, by searching attribute and tag text for a
 * keyword and the quoted value after it. serde_rename_all_value and serde_field_rename read Rust
 * attributes, apply_rename_rule applies a rule such as camelCase to a name, and go_json_tag_name
 * reads Go struct tags. A search that finds nothing gives nullopt.
 */
#include "serde_names.hpp"

#include "../functions/extract_common.hpp"

namespace varn_ast::extract {

// An empty pair of quotes gives an empty string, not nullopt.
std::optional<std::string> leading_quoted_value(std::string_view text) {
  if (!text.starts_with('"')) return std::nullopt;
  auto close = text.find('"', 1);
  if (close == std::string_view::npos) return std::nullopt;
  return std::string(text.substr(1, close - 1));
}

namespace {

// The quoted value of `= "..."` right after `rest`, blanks allowed around "=".
std::optional<std::string> value_after_equals(std::string_view rest) {
  rest = trim_start(rest);
  if (!rest.starts_with('=')) return std::nullopt;
  return leading_quoted_value(trim_start(rest.substr(1)));
}

}  // namespace

std::optional<std::string> serde_rename_all_value(std::string_view attribute) {
  if (!contains(attribute, "serde")) return std::nullopt;
  constexpr std::string_view kWord = "rename_all";
  // A hit without a value does not end the search: in rename_all_fields = "x" the word is followed
  // by _fields, not by =, so the next hit is tried.
  for (auto at = attribute.find(kWord); at != std::string_view::npos; at = attribute.find(kWord, at + 1))
    if (auto value = value_after_equals(attribute.substr(at + kWord.size()))) return value;
  return std::nullopt;
}

std::optional<std::string> serde_field_rename(const std::vector<std::string>& attributes) {
  constexpr std::string_view kWord = "rename";
  for (std::string_view attribute : attributes) {
    if (!contains(attribute, "serde")) continue;
    for (auto at = attribute.find(kWord); at != std::string_view::npos; at = attribute.find(kWord, at + 1)) {
      auto rest = attribute.substr(at + kWord.size());
      if (rest.starts_with("_all")) continue;
      if (auto value = value_after_equals(rest)) return value;
    }
  }
  return std::nullopt;
}

// user_id gives userId, or UserId with capitalize_first. An underscore always sets the flag, so
// _id gives Id in both cases.
std::string capitalize_after_underscores(std::string_view name, bool capitalize_first) {
  std::string out;
  bool flag = capitalize_first;
  for (std::size_t pos = 0; pos < name.size();) {
    std::size_t start = pos;
    char32_t c = decode_utf8(name, pos);
    if (c == '_') {
      flag = true;
      continue;
    }
    auto piece = name.substr(start, pos - start);
    out += flag ? unicode_upper(piece) : std::string(piece);
    flag = false;
  }
  return out;
}

// Works on names whose words are set apart by underscores. nullopt means the rule is not one of
// those handled here, snake_case and lowercase among them.
std::optional<std::string> apply_rename_rule(std::string_view rule, std::string_view name) {
  auto dashes = [](std::string text) {
    for (char& c : text)
      if (c == '_') c = '-';
    return text;
  };
  if (rule == "UPPERCASE" || rule == "SCREAMING_SNAKE_CASE") return unicode_upper(name);
  if (rule == "camelCase") return capitalize_after_underscores(name, false);
  if (rule == "PascalCase" || rule == "UpperCamelCase") return capitalize_after_underscores(name, true);
  if (rule == "kebab-case") return dashes(std::string(name));
  if (rule == "SCREAMING-KEBAB-CASE") return dashes(unicode_upper(name));
  return std::nullopt;
}

std::optional<std::string> go_json_tag_name(std::string_view tag) {
  auto text = trim(tag);
  while (text.starts_with('`')) text.remove_prefix(1);
  while (text.ends_with('`')) text.remove_suffix(1);
  constexpr std::string_view kKey = "json:\"";
  auto at = text.find(kKey);
  if (at == std::string_view::npos) return std::nullopt;
  auto rest = text.substr(at + kKey.size());
  auto close = rest.find('"');
  if (close == std::string_view::npos) return std::nullopt;
  auto value = rest.substr(0, close);
  auto part = trim(value.substr(0, value.find(',')));
  // json:"id,omitempty" gives id, while json:",omitempty" has nothing before the comma and gives
  // nullopt, as does a lone dash.
  if (part.empty() || part == "-") return std::nullopt;
  return std::string(part);
}

}  // namespace varn_ast::extract
