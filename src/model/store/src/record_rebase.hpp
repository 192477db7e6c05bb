// Re-applying one writer's change to a record that another writer changed
// since it was loaded.
//
// A save carries the record as it was loaded (the base) and as the writer
// left it (mine). When the file on disk no longer holds the base, someone
// else saved the record meanwhile; writing `mine` as it stands would undo
// their acknowledged change. Instead the writer's change (base -> mine) is
// re-applied, field by field, to the record on disk:
//   - a field the writer left alone keeps the value on disk;
//   - a field only the writer changed takes the writer's value;
//   - a list both changed keeps the items on disk, drops those the writer
//     removed, replaces those it edited in place and appends those it added
//     (two comments added at once both stay);
//   - any other field both changed takes the writer's value, as the later
//     of two writes of it would.
#pragma once

#include "toml/record.hpp"
#include "toml/value.hpp"

namespace model::store::detail {

[[nodiscard]] toml::Value rebase_value(const toml::Value& base, const toml::Value& mine, const toml::Value& disk);

// `mine` re-applied onto `disk`; `mine` unchanged when `disk` still equals
// `base`, or when the merged tree does not read back as a record.
template <class R>
[[nodiscard]] R rebase_record(const R& base, const R& mine, const R& disk) {
  if (disk == base || disk == mine) return mine;
  if (mine == base) return disk;
  const toml::Value merged = rebase_value(toml::to_value_tree(toml::to_value(base)),
                                          toml::to_value_tree(toml::to_value(mine)),
                                          toml::to_value_tree(toml::to_value(disk)));
  auto read = toml::from_value<R>(merged, toml::Path::ValueTree);
  if (!read) return mine;
  return std::move(*read);
}

}  // namespace model::store::detail
