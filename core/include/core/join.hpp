// Joining a list of texts into one: the one join every component uses.
#pragma once

#include <ranges>
#include <string>
#include <string_view>
#include <vector>

namespace core {

// The items with `separator` between each two: {"a", "", "b"} joined with
// ", " is "a, , b", and no items give "".
template <std::ranges::input_range Items>
[[nodiscard]] std::string join(Items&& items, std::string_view separator) {
  std::string out;
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += separator;
    out += std::string_view(item);
    first = false;
  }
  return out;
}
// The same for a list written in place, as in join({first, last}, ", ").
[[nodiscard]] inline std::string join(const std::vector<std::string>& items, std::string_view separator) {
  return join<const std::vector<std::string>&>(items, separator);
}

// Leaves out the empty items before the first non-empty one, for a join
// whose leading empty items add no separator: {"", "a", "", "b"} joined
// with ", " is then "a, , b".
inline constexpr auto skip_leading_empty = std::views::drop_while([](std::string_view item) { return item.empty(); });

}  // namespace core
