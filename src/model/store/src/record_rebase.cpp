#include "record_rebase.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace model::store::detail {
namespace {

using toml::Value;

// Position of the first item equal to `item` not yet taken, or npos.
std::size_t find_free(const std::vector<Value>& items, const std::vector<bool>& taken, const Value& item) {
  for (std::size_t i = 0; i < items.size(); ++i)
    if (!taken[i] && items[i] == item) return i;
  return std::string::npos;
}

Value rebase_array(const Value& base, const Value& mine, const Value& disk) {
  Value out = disk;
  // The writer only appended: its new items follow whatever disk holds now.
  if (mine.items.size() >= base.items.size() &&
      std::equal(base.items.begin(), base.items.end(), mine.items.begin())) {
    out.items.insert(out.items.end(), mine.items.begin() + static_cast<std::ptrdiff_t>(base.items.size()),
                     mine.items.end());
    return out;
  }
  // Same length: items edited in place replace their originals where they
  // still stand on disk.
  if (mine.items.size() == base.items.size()) {
    for (std::size_t i = 0; i < base.items.size(); ++i) {
      if (base.items[i] == mine.items[i]) continue;
      const auto at = std::find(out.items.begin(), out.items.end(), base.items[i]);
      if (at != out.items.end()) *at = mine.items[i];
      else out.items.push_back(mine.items[i]);
    }
    return out;
  }
  // Otherwise: drop what the writer removed, append what it added.
  std::vector<bool> kept_in_mine(mine.items.size(), false);
  std::vector<const Value*> removed;
  for (const auto& item : base.items) {
    const std::size_t at = find_free(mine.items, kept_in_mine, item);
    if (at == std::string::npos) removed.push_back(&item);
    else kept_in_mine[at] = true;
  }
  for (const Value* item : removed) {
    const auto at = std::find(out.items.begin(), out.items.end(), *item);
    if (at != out.items.end()) out.items.erase(at);
  }
  for (std::size_t i = 0; i < mine.items.size(); ++i)
    if (!kept_in_mine[i]) out.items.push_back(mine.items[i]);
  return out;
}

// A list or table left out of a record is an empty one: when the present
// sides are all lists (or all tables), the empty value of that kind, else
// null.
const Value* empty_like(const Value* b, const Value* m, const Value* d) {
  static const Value kEmptyArray = Value::make_array();
  static const Value kEmptyTable = Value::make_sorted_table();
  const Value* present[] = {b, m, d};
  std::optional<toml::Kind> kind;
  for (const Value* v : present) {
    if (v == nullptr) continue;
    if (kind && *kind != v->kind) return nullptr;
    kind = v->kind;
  }
  if (kind == toml::Kind::Array) return &kEmptyArray;
  if (kind == toml::Kind::Table) return &kEmptyTable;
  return nullptr;
}

bool same(const Value* a, const Value* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return *a == *b;
}

}  // namespace

Value rebase_value(const Value& base, const Value& mine, const Value& disk) {
  if (mine == base) return disk;
  if (disk == base || disk == mine) return mine;
  if (base.is_table() && mine.is_table() && disk.is_table()) {
    Value out = Value::make_sorted_table();
    std::vector<std::string> keys;
    for (const auto* table : {&disk, &mine, &base})
      for (const auto& entry : table->entries)
        if (std::find(keys.begin(), keys.end(), entry.key) == keys.end()) keys.push_back(entry.key);
    for (const auto& key : keys) {
      const Value* b = base.find(key);
      const Value* m = mine.find(key);
      const Value* d = disk.find(key);
      const Value* chosen = nullptr;
      std::optional<Value> merged;
      if (same(m, b)) chosen = d;
      else if (same(d, b)) chosen = m;
      else if (const Value* empty = empty_like(b, m, d)) merged = rebase_value(b ? *b : *empty, m ? *m : *empty, d ? *d : *empty);
      else chosen = m;  // set or removed by the writer: its choice stands
      if (merged) out.insert(key, std::move(*merged));
      else if (chosen != nullptr) out.insert(key, *chosen);
    }
    return out;
  }
  if (base.is_array() && mine.is_array() && disk.is_array()) return rebase_array(base, mine, disk);
  return mine;
}

}  // namespace model::store::detail
