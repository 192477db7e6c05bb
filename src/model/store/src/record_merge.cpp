/*
 * Merges two changed versions of a stored record against their common base, field by field, giving
 * an encoded file, a list of conflicts, or both. Shard bytes are decoded to records, turned into
 * value trees, merged by one recursive walk, read back as a record and encoded in the format
 * version of our side. The walk takes one side's change when the other side left the value alone,
 * and asks a rule by path only when both changed it. Issues take their own route, because their
 * ownership fields are packed into one value before the walk and unpacked after it.
 */
#include "model/store/record_merge.hpp"

#include <algorithm>
#include <map>
#include <utility>

#include "core/time.hpp"
#include "model/records/decision_record.hpp"
#include "model/records/people_record.hpp"
#include "model/records/roadmap_records.hpp"
#include "model/store/shard_envelope.hpp"
#include "model/store/store_files.hpp"
#include "toml/record.hpp"

namespace model::store {

using toml::Value;

namespace {

// Counted in bytes, not characters, and without the ellipsis that is added after the cut.
constexpr std::size_t kShownWidth = 60;

// Makes a value fit on one line of a conflict report: the text ends at its first line break, then
// at the width limit.
std::string shortened(std::string text) {
  if (auto nl = text.find('\n'); nl != std::string::npos) text = text.substr(0, nl) + " …";
  if (text.size() > kShownWidth) {
    // The cut moves back while it stands on a UTF-8 continuation byte. With a two-byte character
    // at bytes 59 and 60, the cut goes from 60 to 59 and the character is left out whole.
    std::size_t cut = kShownWidth;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // whole characters
    text = text.substr(0, cut) + "…";
  }
  return text;
}

// Gives a TOML-like text for people to read, and for item_key to match ids that are not strings.
// Strings are quoted but not escaped, so the text is not meant to be parsed back.
std::string rendered(const Value& v) {
  switch (v.kind) {
    case toml::Kind::String: return "\"" + v.text + "\"";
    case toml::Kind::Datetime: return v.text;
    case toml::Kind::Integer: return std::to_string(v.integer);
    case toml::Kind::Float: return std::to_string(v.floating);
    case toml::Kind::Boolean: return v.boolean ? "true" : "false";
    case toml::Kind::Array: {
      std::string out = "[";
      for (std::size_t i = 0; i < v.items.size(); ++i) out += (i ? ", " : "") + rendered(v.items[i]);
      return out + "]";
    }
    case toml::Kind::Table: {
      std::string out = "{";
      for (std::size_t i = 0; i < v.entries.size(); ++i)
        out += (i ? ", " : "") + v.entries[i].key + " = " + rendered(v.entries[i].value);
      return out + "}";
    }
  }
  return {};
}

std::string shown(const Value* v) { return v ? shortened(rendered(*v)) : "(none)"; }

// Absence counts as a value here: two missing values are the same, and a missing one differs from
// any present one, even an empty list.
bool same(const Value* a, const Value* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return *a == *b;
}

// A list or table left out of a record is an empty one when the sides that
// have the key agree on its kind.
std::optional<toml::Kind> shared_kind(const Value* b, const Value* o, const Value* t) {
  // Missing sides have no say. The result is none when two present sides differ in kind, so
  // callers that compare it with Array or Table fall through to a conflict.
  std::optional<toml::Kind> kind;
  for (const Value* v : {b, o, t}) {
    if (v == nullptr) continue;
    if (kind && *kind != v->kind) return std::nullopt;
    kind = v->kind;
  }
  return kind;
}

bool contains(const std::vector<Value>& items, const Value& item) {
  return std::find(items.begin(), items.end(), item) != items.end();
}

// Additions and removals of both sides, our order first.
Value merged_set(const Value& base, const Value& ours, const Value& theirs) {
  // An item of ours is dropped only if the base had it and theirs removed it; an item of theirs is
  // added only if it is new. Base [a, b], ours [a, b, c] and theirs [b, d] give [b, c, d]. Items
  // compare by whole value, so an edited item counts as one removal and one addition.
  Value out = Value::make_array();
  for (const auto& item : ours.items)
    if (!(contains(base.items, item) && !contains(theirs.items, item))) out.items.push_back(item);
  for (const auto& item : theirs.items)
    if (!contains(base.items, item) && !contains(ours.items, item) && !contains(out.items, item))
      out.items.push_back(item);
  return out;
}

// Items ordered by their time key, the order of the merged list kept between
// equal or unreadable times.
void order_by_time(Value& list, const std::string& key) {
  auto time_of = [&](const Value& item) -> std::optional<core::Timestamp> {
    const Value* at = item.is_table() ? item.find(key) : nullptr;
    if (at == nullptr) return std::nullopt;
    auto parsed = core::parse_rfc3339(at->text);
    return parsed ? std::optional(*parsed) : std::nullopt;
  };
  std::stable_sort(list.items.begin(), list.items.end(), [&](const Value& a, const Value& b) {
    auto ta = time_of(a), tb = time_of(b);
    return ta && tb && *ta < *tb;
  });
}

// The text that items of a keyed list are matched by. A string id is used bare, without the quotes
// rendered would add, because it also becomes part of the field name shown in a conflict.
std::optional<std::string> item_key(const Value& item, const std::string& key) {
  const Value* id = item.is_table() ? item.find(key) : nullptr;
  if (id == nullptr) return std::nullopt;
  return id->kind == toml::Kind::String ? id->text : rendered(*id);
}

// State of one merge: the rules and the preference stay fixed while the recursion through at,
// table and keyed adds to the conflicts. The rules are held by reference, so they must outlive the
// merger.
struct Merger {
  const MergeRules& rules;
  git::MergePreference prefer;
  // Also filled when a preference settles the conflict, so a caller can still report what was
  // decided.
  std::vector<FieldConflict> conflicts;

  // The id key of the Keyed list item being merged: the conflict already
  // names it, so its value is shown without it.
  std::string item_id_key;

  // With the id taken out, an item left with a single entry is shown as that entry's value alone:
  // {name = "area", value = "ui"} under the id key name is shown as "ui".
  std::string shown_item(const Value* v) const {
    if (v == nullptr || item_id_key.empty() || !v->is_table()) return shown(v);
    Value rest = *v;
    std::erase_if(rest.entries, [&](const toml::Entry& e) { return e.key == item_id_key; });
    return rest.entries.size() == 1 ? shown(&rest.entries.front().value) : shown(&rest);
  }

  // Records the disagreement and returns the side to go on with: theirs if preferred, otherwise
  // ours, also when there is no preference. The returned pointer is null when the chosen side
  // lacks the value, which then leaves it out of the result.
  const Value* conflict(const std::string& shown_as, const Value* o, const Value* t) {
    conflicts.push_back({shown_as, shown_item(o), shown_item(t)});
    return prefer == git::MergePreference::Theirs ? t : o;
  }

  // The merged value at `path`; none when it is absent from the result.
  std::optional<Value> at(const std::string& path, const std::string& shown_as, const Value* b, const Value* o,
                          const Value* t) {
    auto keep = [](const Value* v) { return v ? std::optional<Value>(*v) : std::nullopt; };
    // The plain three-way cases come before any rule. A null result is meaningful: if ours deleted
    // a value that theirs left as in the base, keep(o) gives none and the deletion stands.
    if (same(o, t) || same(b, t)) return keep(o);
    if (same(b, o)) return keep(t);
    // From here on the three values differ pairwise, so at most one of them is missing. An empty
    // rule set gives a default FieldMerge for each path.
    FieldMerge how = rules ? rules(path) : FieldMerge{};
    auto kind = shared_kind(b, o, t);
    static const Value kArray = Value::make_array();
    static const Value kTable = Value::make_sorted_table();
    // Call this only once the shared kind is known to be Array or Table: it reads the kind for a
    // missing side, and would hand out an empty table for any other kind.
    auto or_empty = [&](const Value* v) -> const Value& { return v ? *v : *kind == toml::Kind::Array ? kArray : kTable; };
    switch (how.rule) {
      case FieldRule::Whole:
        return keep(conflict(shown_as, o, t));
      case FieldRule::Largest:
        // Integers compare by value and texts by bytes, whatever the base holds. A missing side or
        // a mix of kinds cannot be compared and becomes a conflict.
        if (o && t && o->kind == toml::Kind::Integer && t->kind == toml::Kind::Integer)
          return o->integer >= t->integer ? *o : *t;
        // Texts that only grow, such as UTC stamps of one form.
        if (o && t && o->kind == t->kind && (o->kind == toml::Kind::String || o->kind == toml::Kind::Datetime))
          return o->text >= t->text ? *o : *t;
        return keep(conflict(shown_as, o, t));
      case FieldRule::Latest: {
        auto when = [&](const Value* v) -> std::optional<core::Timestamp> {
          const Value* stamp = v && v->is_table() ? v->find(how.key) : nullptr;
          if (stamp == nullptr) return std::nullopt;
          auto parsed = core::parse_rfc3339(stamp->text);
          return parsed ? std::optional(*parsed) : std::nullopt;
        };
        // Only two readable and different times decide. A side that deleted the value has no time,
        // so a deletion against a change is a conflict, as are equal times.
        auto to = when(o), tt = when(t);
        if (to && tt && *to != *tt) return keep(*to > *tt ? o : t);
        return keep(conflict(shown_as, o, t));
      }
      case FieldRule::Set:
      case FieldRule::TimeOrdered:
        // A shared kind of none also differs from Array, so a list that one side turned into
        // something else is reported instead of merged.
        if (kind != toml::Kind::Array) return keep(conflict(shown_as, o, t));
        {
          // A missing list merges as an empty one: base [a], ours absent and theirs [a, d] give
          // [d], because the absence counts as removing a.
          Value out = merged_set(or_empty(b), or_empty(o), or_empty(t));
          if (how.rule == FieldRule::TimeOrdered) order_by_time(out, how.key);
          return out;
        }
      case FieldRule::Keyed:
        if (kind != toml::Kind::Array) return keep(conflict(shown_as, o, t));
        return keyed(path, shown_as, or_empty(b), or_empty(o), or_empty(t), how.key);
      case FieldRule::Auto:
        if (kind == toml::Kind::Array) return merged_set(or_empty(b), or_empty(o), or_empty(t));
        // A table removed on one side is walked as an empty one. With base {x = 1, y = 2}, ours
        // absent and theirs {x = 1, y = 3}, x is dropped and y becomes a conflict.
        if (kind == toml::Kind::Table) return table(path, shown_as, or_empty(b), or_empty(o), or_empty(t));
        return keep(conflict(shown_as, o, t));
    }
    return keep(o);
  }

  // Merges entry by entry through at. The rule path and the shown name grow side by side but
  // separately, since a keyed list puts "[]" in the first and the item's id in the second.
  Value table(const std::string& path, const std::string& shown_as, const Value& b, const Value& o, const Value& t) {
    Value out = o.sorted || t.sorted ? Value::make_sorted_table() : Value::make_table();
    // The order of first sight, ours before theirs, sets the entry order of an unsorted result. A
    // key found only in the base was deleted on both sides, so at returns none and it is left out.
    std::vector<std::string> keys;
    for (const auto* side : {&o, &t, &b})
      for (const auto& entry : side->entries)
        if (std::find(keys.begin(), keys.end(), entry.key) == keys.end()) keys.push_back(entry.key);
    for (const auto& key : keys) {
      const std::string child = path.empty() ? key : path + "." + key;
      const std::string child_shown = shown_as.empty() ? key : shown_as + "." + key;
      if (auto merged = at(child, child_shown, b.find(key), o.find(key), t.find(key)))
        out.insert(key, std::move(*merged));
    }
    return out;
  }

  Value keyed(const std::string& path, const std::string& shown_as, const Value& b, const Value& o, const Value& t,
              const std::string& key) {
    // Items without the key cannot be matched: the list merges as a set.
    for (const auto* side : {&b, &o, &t})
      for (const auto& item : side->items)
        if (!item_key(item, key)) return merged_set(b, o, t);
    // Gives the first item with the id, so an id repeated within one list is merged once, from its
    // first item.
    auto find = [&](const Value& list, const std::string& id) -> const Value* {
      for (const auto& item : list.items)
        if (item_key(item, key) == id) return &item;
      return nullptr;
    };
    std::vector<std::string> ids;
    for (const auto* side : {&o, &t, &b})
      for (const auto& item : side->items)
        if (auto id = item_key(item, key); std::find(ids.begin(), ids.end(), *id) == ids.end()) ids.push_back(*id);
    Value out = Value::make_array();
    // The outer key is put back after the loop because an item may itself hold a keyed list, whose
    // merge sets a key of its own.
    const std::string outer = std::exchange(item_id_key, key);
    for (const auto& id : ids)
      if (auto merged = at(path + "[]", shown_as + " " + id, find(b, id), find(o, id), find(t, id)))
        out.items.push_back(std::move(*merged));
    item_id_key = outer;
    return out;
  }
};

// The ownership fields of an issue travel as one value under this key while
// the record is merged.
constexpr std::string_view kOwnershipKey = "\x01ownership";
// Merged apart, these could pair the owner of one side with the epoch or history of the other.
constexpr std::string_view kOwnershipFields[] = {"owner_id", "ownership_epoch", "ownership_history"};

// The group is added even when the record has none of the fields, so the key exists on both sides
// and a lost owner shows up as a changed group, not a missing one.
Value with_ownership_grouped(Value record) {
  Value group = Value::make_sorted_table();
  for (std::string_view field : kOwnershipFields) {
    auto it = std::find_if(record.entries.begin(), record.entries.end(), [&](const auto& e) { return e.key == field; });
    if (it == record.entries.end()) continue;
    group.insert(it->key, std::move(it->value));
    record.entries.erase(it);
  }
  record.insert(std::string(kOwnershipKey), std::move(group));
  return record;
}

// Undoes the grouping after the merge. The group is moved out before its entry is erased, since
// the erase invalidates the iterator.
Value with_ownership_spread(Value record) {
  auto it = std::find_if(record.entries.begin(), record.entries.end(), [](const auto& e) { return e.key == kOwnershipKey; });
  if (it == record.entries.end()) return record;
  Value group = std::move(it->value);
  record.entries.erase(it);
  for (auto& entry : group.entries) record.insert(entry.key, std::move(entry.value));
  return record;
}

// Paths are those built by table and keyed, so "extra_fields[]" stands for one item of that list:
// an extra field changed on both sides is one conflict, not one for each of its entries. Any other
// path, the root included, gets the default rule.
FieldMerge issue_rule(std::string_view path) {
  if (path == kOwnershipKey) return {FieldRule::Whole, {}};
  if (path == "comments") return {FieldRule::TimeOrdered, "at"};
  if (path == "extra_fields") return {FieldRule::Keyed, "name"};
  if (path == "extra_fields[]") return {FieldRule::Whole, {}};
  if (path == "version_impact" || path == "decomposed_from" || path == "superseded_by") return {FieldRule::Whole, {}};
  return {};
}

// The names people know the issue fields by.
std::string issue_field_shown(const std::string& path) {
  static const std::map<std::string, std::string, std::less<>> names{
      {"description_md", "description"}, {"resolution_md", "resolution"}, {"label_keys", "labels"},
      {"file_paths", "files"},           {"milestone_id", "milestone"},   {"extra_fields", "extra field"},
      {std::string(kOwnershipKey), "owner"}};
  // The field name ends at the first dot (a nested entry) or space (the id of a keyed item).
  // "extra_fields area" is split after "extra_fields" and becomes "extra field area"; a name not
  // in the map is returned unchanged.
  const std::size_t end = std::min(path.find('.'), path.find(' '));
  auto it = names.find(path.substr(0, end));
  if (it == names.end()) return path;
  return it->second + (end == std::string::npos ? "" : path.substr(end));
}

template <class R>
core::Result<R> decode_side(const std::string& bytes, std::string_view path) {
  return decode_shard_bytes<R>(bytes, std::filesystem::path(std::string(path)));
}

// Reads the format version from the shard's header, so that the merged file is written in the
// version our side already uses. Bytes that do not decompress or parse give the minimum version.
std::uint32_t file_format(const std::string& bytes) {
  auto text = zstd_decompress(bytes);
  if (!text) return kMinShardFormat;
  auto envelope = read_shard_text(*text, "record");
  return envelope ? envelope->header.format_version : kMinShardFormat;
}

template <class R>
RecordFileMerge merge_typed(std::string_view path, const std::optional<std::string>& base_bytes,
                            const std::string& ours_bytes, const std::string& theirs_bytes,
                            git::MergePreference prefer) {
  // Returned as it stands when a side does not decode or the merged record does not read back, so
  // a caller must check for bytes and not take an empty conflict list as success.
  RecordFileMerge out;
  auto ours = decode_side<R>(ours_bytes, path);
  auto theirs = decode_side<R>(theirs_bytes, path);
  if (!ours || !theirs) return out;  // a side that cannot be read is never silently replaced
  // A base that is missing or does not decode leaves a merge without a base: a field that only one
  // side has is then kept as an addition, even if the other side had deleted it.
  std::optional<R> base;
  if (base_bytes)
    if (auto b = decode_side<R>(*base_bytes, path)) base = std::move(*b);
  R merged{};
  if constexpr (std::is_same_v<R, records::IssueRecord>) {
    auto m = merge_issue_records(base ? &*base : nullptr, *ours, *theirs, prefer);
    if (!m) return out;
    merged = std::move(m->merged);
    out.conflicts = std::move(m->conflicts);
  } else {
    auto tree = [](const R& r) { return toml::to_value_tree(toml::to_value(r)); };
    std::optional<Value> b;
    if (base) b = tree(*base);
    // These kinds have no rules of their own, so each path gets the default one.
    MergedValue m = merge_values(b ? &*b : nullptr, tree(*ours), tree(*theirs), {}, prefer);
    auto read = toml::from_value<R>(m.value, toml::Path::ValueTree);
    if (!read) return out;
    merged = std::move(*read);
    out.conflicts = std::move(m.conflicts);
  }
  // Unsettled conflicts are returned without bytes. With a preference the merge goes on, and the
  // result carries both the bytes and the conflicts it settled.
  if (!out.conflicts.empty() && prefer == git::MergePreference::None) return out;
  auto bytes = encode_record_file(std::filesystem::path(std::string(path)), merged, file_format(ours_bytes));
  if (bytes) out.bytes = std::move(*bytes);
  return out;
}

}  // namespace

MergedValue merge_values(const Value* base, const Value& ours, const Value& theirs, const MergeRules& rules,
                         git::MergePreference prefer) {
  Merger merger{rules, prefer, {}, {}};
  // Both sides exist at the root, so a missing base only means that nothing can be seen as deleted
  // or unchanged.
  auto merged = merger.at("", "", base, &ours, &theirs);
  return {merged ? std::move(*merged) : ours, std::move(merger.conflicts)};
}

// A null base means there is no common version. Fails when a record cannot be turned into a tree
// or the merged tree is not a valid issue.
core::Result<IssueMerge> merge_issue_records(const records::IssueRecord* base, const records::IssueRecord& ours,
                                             const records::IssueRecord& theirs, git::MergePreference prefer) {
  auto tree = [](const records::IssueRecord& r) -> core::Result<Value> {
    CORE_TRY_ASSIGN(table, records::issue_record_to_toml_value(r));
    return with_ownership_grouped(std::move(table));
  };
  CORE_TRY_ASSIGN(o, tree(ours));
  CORE_TRY_ASSIGN(t, tree(theirs));
  std::optional<Value> b;
  if (base) {
    CORE_TRY_ASSIGN(bt, tree(*base));
    b = std::move(bt);
  }
  MergedValue m = merge_values(b ? &*b : nullptr, o, t, issue_rule, prefer);
  // The group has to be spread again first, because its key exists only during the merge and is no
  // field of an issue.
  auto read = records::issue_record_from_content(with_ownership_spread(std::move(m.value)));
  if (!read) return core::fail("Merged issue " + ours.issue_id + " does not read back: " + toml::render_report(read.error()));
  for (auto& conflict : m.conflicts) conflict.field = issue_field_shown(conflict.field);
  return IssueMerge{std::move(*read), std::move(m.conflicts)};
}

// Accepts exactly one folder level below the prefix: ".kavel/records/issues/a.rec" passes, while
// ".kavel/records/a.rec" and ".kavel/records/issues/x/a.rec" do not. Whether the folder is a known
// kind is not checked here.
bool is_record_shard_path(std::string_view path) {
  constexpr std::string_view kPrefix = ".kavel/records/";
  if (!path.starts_with(kPrefix) || !path.ends_with(".rec")) return false;
  path.remove_prefix(kPrefix.size());
  const auto slash = path.find('/');
  return slash != std::string_view::npos && path.find('/', slash + 1) == std::string_view::npos;
}

RecordFileMerge merge_record_file(std::string_view path, const std::optional<std::string>& base,
                                  const std::optional<std::string>& ours, const std::optional<std::string>& theirs,
                                  git::MergePreference prefer) {
  if (!ours || !theirs) {
    // Deleted on one side and changed on the other.
    RecordFileMerge out;
    // The preference is not applied to a missing side: the whole record is reported as one
    // conflict and no bytes are produced.
    out.conflicts.push_back({"(record)", ours ? "changed" : "deleted", theirs ? "changed" : "deleted"});
    return out;
  }
  // The path must be one that is_record_shard_path accepts. The prefix is cut off by length
  // without being compared, and substr throws on a path shorter than it.
  std::string_view kind = path.substr(std::string_view(".kavel/records/").size());
  kind = kind.substr(0, kind.find('/'));
  if (kind == record_kind_dir(RecordKind::Issues))
    return merge_typed<records::IssueRecord>(path, base, *ours, *theirs, prefer);
  if (kind == record_kind_dir(RecordKind::Decisions))
    return merge_typed<records::DecisionRecord>(path, base, *ours, *theirs, prefer);
  if (kind == record_kind_dir(RecordKind::Milestones))
    return merge_typed<records::MilestoneRecord>(path, base, *ours, *theirs, prefer);
  if (kind == record_kind_dir(RecordKind::Epics))
    return merge_typed<records::EpicRecord>(path, base, *ours, *theirs, prefer);
  if (kind == record_kind_dir(RecordKind::People))
    return merge_typed<records::PersonRecord>(path, base, *ours, *theirs, prefer);
  // An unknown kind folder gives an empty result, with neither bytes nor conflicts, just as an
  // unreadable side does.
  return {};
}

}  // namespace model::store
