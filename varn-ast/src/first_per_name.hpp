// Dropping later records of a name a list already holds.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <vector>

namespace varn_ast {

// Keeps only the first record of each `name`, the rest in list order: the
// records in order of name (equal names in list order) tell the later ones,
// with no name copied.
template <class T>
void keep_first_per_name(std::vector<T>& records) {
  if (records.size() < 2) return;
  std::vector<std::uint32_t> order(records.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return records[a].name < records[b].name; });
  std::vector<bool> repeated(order.size(), false);
  for (std::size_t k = 1; k < order.size(); ++k)
    if (records[order[k]].name == records[order[k - 1]].name) repeated[order[k]] = true;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < records.size(); ++i)
    if (!repeated[i]) {
      if (kept != i) records[kept] = std::move(records[i]);
      ++kept;
    }
  records.erase(records.begin() + static_cast<std::ptrdiff_t>(kept), records.end());
}

}  // namespace varn_ast
