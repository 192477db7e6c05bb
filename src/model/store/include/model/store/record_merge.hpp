// Three-way merge of one stored record against the version both sides
// started from, field by field.
//
// Two clones that changed one record meet in a merge of their store
// histories. The record is merged as a value tree, key by key, against the
// record's version in the merge base:
//   - a field changed on one side only takes that side's value, and a field
//     both sides changed alike takes that value;
//   - a list (labels, files, links, blockers, decisions, ...) takes the
//     additions and the removals of both sides;
//   - comments are the union of both sides in time order, a comment both
//     added once;
//   - extra fields merge by name, each name as a field of its own;
//   - the ownership fields of an issue (owner, epoch and ownership history)
//     are one value, taken whole from the side that changed them: ownership
//     is settled by the compare-and-swap of the ownership authority, never
//     pieced together from two sides;
//   - any other field that both sides changed differently is a conflict.
// A conflict is resolved by a preferred side when one is given; without one
// the merge reports every conflicting field with both values.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git/store_merge.hpp"
#include "model/records/issue_record.hpp"
#include "toml/value.hpp"

namespace model::store {

// One field that both sides changed differently.
struct FieldConflict {
  std::string field;   // "title", "labels", "extra field kavel:x", ...
  std::string ours;    // short renderings of the two values; "(none)" when
  std::string theirs;  // the side has no value
  friend bool operator==(const FieldConflict&, const FieldConflict&) = default;
};

// How the value at one key path merges when both sides changed it.
enum class FieldRule {
  Auto,         // tables key by key, lists as Set, anything else Whole
  Whole,        // one value: a conflict
  Set,          // a list: the additions and removals of both sides
  TimeOrdered,  // Set, then ordered by each item's `key` (a time)
  Keyed,        // a list of tables matched by their `key`, each merged as a field
  Largest,      // an integer that only grows: the larger of the two
  Latest,       // a table whose `key` is when it was set: the later one whole
};
struct FieldMerge {
  FieldRule rule = FieldRule::Auto;
  std::string key;
};
// The rule for a key path: keys joined by '.', "[]" for the items of a
// Keyed list ("extra_fields[].value").
using MergeRules = std::function<FieldMerge(std::string_view path)>;

struct MergedValue {
  // Conflicting fields hold the preferred side's value (ours without one).
  toml::Value value;
  std::vector<FieldConflict> conflicts;
};
// `base` is none when neither side's record existed in the merge base.
[[nodiscard]] MergedValue merge_values(const toml::Value* base, const toml::Value& ours, const toml::Value& theirs,
                                       const MergeRules& rules, git::MergePreference prefer);

struct IssueMerge {
  records::IssueRecord merged;
  std::vector<FieldConflict> conflicts;
};
// The issue rules above. Fails only when the merged fields do not read back
// as an issue record.
[[nodiscard]] core::Result<IssueMerge> merge_issue_records(const records::IssueRecord* base,
                                                           const records::IssueRecord& ours,
                                                           const records::IssueRecord& theirs,
                                                           git::MergePreference prefer);

// A record shard's path in the store tree: .kavel/records/<kind>/<stem>.rec.
[[nodiscard]] bool is_record_shard_path(std::string_view path);

struct RecordFileMerge {
  // The merged file, at the format of our side's file; none on a conflict
  // without a preferred side, or when a side cannot be read.
  std::optional<std::string> bytes;
  std::vector<FieldConflict> conflicts;
};
// Merges two versions of one record shard (compressed file bytes; a side
// that deleted the record is none).
[[nodiscard]] RecordFileMerge merge_record_file(std::string_view path, const std::optional<std::string>& base,
                                                const std::optional<std::string>& ours,
                                                const std::optional<std::string>& theirs,
                                                git::MergePreference prefer);

}  // namespace model::store
