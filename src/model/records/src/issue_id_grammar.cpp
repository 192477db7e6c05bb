#include "model/records/issue_id_grammar.hpp"

#include <charconv>
#include <cstdio>

namespace model::records {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

std::string default_issue_category(std::string_view category) {
  std::string out;
  for (char c : category) {
    if (c >= 'a' && c <= 'z') out += static_cast<char>(c - 'a' + 'A');
    else if (c >= 'A' && c <= 'Z') out += c;
    if (out.size() == 4) break;
  }
  return out.empty() ? std::string("ISS") : out;
}

std::optional<std::pair<std::string, std::uint32_t>> parse_issue_id(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  const auto dash = text.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view prefix = text.substr(0, dash);
  const std::string_view digits = text.substr(dash + 1);
  if (prefix.empty() || prefix.size() > 4) return std::nullopt;
  for (char c : prefix)
    if (c < 'A' || c > 'Z') return std::nullopt;
  // Only plain ASCII digits: no sign, no space, no second hyphen.
  if (digits.empty()) return std::nullopt;
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint32_t number = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return std::pair{std::string(prefix), number};
}

std::string format_issue_id(std::string_view prefix, std::uint32_t number) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%02u", number);
  return std::string(prefix) + "-" + buffer;
}

}  // namespace model::records
