// Per-grammar symbol tables for the walks' kind tests. A rule that looks at
// a handful of kinds is asked about every node of a walk; over a listed
// tree the visited node's symbol settles most of them with one lookup.
#pragma once

#include <algorithm>
#include <deque>
#include <string_view>
#include <utility>
#include <vector>

#include <tree_sitter/api.h>

#include "varn_ast/tree.hpp"

namespace varn_ast {

// Which symbols of `language` name one of `kinds`. `kinds` must be a list
// with static storage: its address keys the per-thread table.
template <std::size_t N>
const std::vector<bool>& symbols_of_kinds(const TSLanguage* language, const std::string_view (&kinds)[N]) {
  thread_local std::deque<std::pair<std::pair<const TSLanguage*, const void*>, std::vector<bool>>> tables;
  const std::pair<const TSLanguage*, const void*> key{language, &kinds};
  for (const auto& [known, table] : tables)
    if (known == key) return table;
  const KindNames& names = kind_names(language);
  std::vector<bool> table(names.names.size(), false);
  for (std::size_t symbol = 0; symbol < names.names.size(); ++symbol)
    table[symbol] = std::find(std::begin(kinds), std::end(kinds), names.names[symbol]) != std::end(kinds);
  tables.emplace_back(key, std::move(table));
  return tables.back().second;
}

// True when `node` is the listed node being visited and its kind is none
// of the table's; false when it is one of them or the list cannot tell.
[[nodiscard]] inline bool listed_kind_outside(TSNode node, const std::vector<bool>& table) {
  if (current_kind.entry == nullptr || !is_current_node(node)) return false;
  TSSymbol symbol = current_kind.entry->symbol;
  return symbol >= table.size() || !table[symbol];
}

}  // namespace varn_ast
