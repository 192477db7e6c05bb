/*
 * Checks labels against the registry, reads and writes landing fields, and retires issues.
 * settle_issue_labels cleans its input and then relies on check_labels to split known from unknown
 * labels; stripped_labels_note words the result for the user. The three apply functions validate
 * their text and then go through retire, so shelved, declined and superseded issues all end with
 * the Declined status. These functions change only the records passed to them and save nothing.
 */
#include "model/services/issues/service_labels.hpp"

#include <algorithm>
#include <set>

#include "core/join.hpp"
#include "core/time.hpp"
#include "model/records/service_text.hpp"
#include "model/workspace/workspace.hpp"

namespace model::services::issues {

using namespace records;

core::Result<LabelSplit> check_labels(const LabelRegistry& registry, const std::vector<std::string>& labels) {
  // The limit counts labels as given, repeats included.
  if (labels.size() > kMaxIssueLabels)
    return core::fail(fill("too many labels: {} given, max is {}", {num(labels.size()), num(kMaxIssueLabels)}));
  LabelSplit split;
  // A registry without entries means labels are not restricted. One that holds only archived
  // entries is not empty, and then every label is unknown.
  if (registry.entries.empty()) {
    split.registered = labels;
    return split;
  }
  std::set<std::string, std::less<>> keys;
  for (const auto& e : registry.entries)
    if (!e.archived) keys.insert(e.key);
  for (const auto& label : labels) (keys.contains(label) ? split.registered : split.unknown).push_back(label);
  return split;
}

// {" ui ", "", "ui"} is trimmed to {ui, ui}, counts as two towards the limit, and ends as one
// "ui". Blanks therefore do not use up the limit, but repeats do.
core::Result<LabelSplit> settle_issue_labels(const LabelRegistry& registry, const std::vector<std::string>& labels) {
  std::vector<std::string> trimmed;
  trimmed.reserve(labels.size());
  for (const auto& label : labels)
    if (const std::string_view t = trim_text(label); !t.empty()) trimmed.emplace_back(t);
  CORE_TRY_ASSIGN(split, check_labels(registry, trimmed));
  const auto drop_repeats = [](std::vector<std::string>& keys) {
    std::set<std::string, std::less<>> seen;
    // insert reports false for a key seen before, so the first occurrence stays and the order is
    // kept.
    std::erase_if(keys, [&](const std::string& key) { return !seen.insert(key).second; });
  };
  drop_repeats(split.registered);
  drop_repeats(split.unknown);
  return split;
}

std::string join_label_keys(const LabelRegistry& registry) {
  std::vector<std::string> keys;
  for (const auto& e : registry.entries)
    if (!e.archived) keys.push_back(e.key);
  // Sorted so that the message does not depend on the order of the registry.
  std::sort(keys.begin(), keys.end());
  return core::join(keys, ", ");
}

std::string stripped_labels_note(const LabelRegistry& registry, const std::vector<std::string>& stripped) {
  return "unknown label(s) stripped: " + core::join(stripped, ", ") + ". Valid: " + join_label_keys(registry);
}

IssueStatus status_from_marker(std::string_view text) {
  const std::string upper = unicode_upper_text(trim_text(text));
  const auto has = [&](std::string_view word) { return upper.find(word) != std::string::npos; };
  // Words are matched as stems anywhere in the text, so "descoped" and "superseded" are covered.
  // The order decides mixed texts: "backlog, now done" is Done. Text without a known stem, empty
  // text included, is Active.
  if (has("DONE") || has("DESCOP")) return IssueStatus::Done;
  if (has("DECLIN") || has("SUPERSED")) return IssueStatus::Declined;
  if (has("BACKLOG")) return IssueStatus::Backlog;
  return IssueStatus::Active;
}

// Replaces the first field of that name or appends a new one, so repeated calls do not pile up
// entries. land_field builds the name with the same prefix, which is what lets it find the value
// again.
void set_land_field(WorkspaceIssue& issue, std::string_view key, std::string value) {
  const std::string name = std::string(kLandFieldPrefix) + std::string(key);
  for (auto& [n, v] : issue.extra_fields)
    if (n == name) {
      v = std::move(value);
      return;
    }
  issue.extra_fields.emplace_back(name, std::move(value));
}

std::optional<std::string> land_field(const WorkspaceIssue& issue, std::string_view key) {
  const std::string name = std::string(kLandFieldPrefix) + std::string(key);
  for (const auto& [n, v] : issue.extra_fields)
    if (n == name) return v;
  return std::nullopt;
}

namespace {

// The retirement settles the timestamps itself, closing time included, as a
// landing does: the saved record is already normal, so no later load stamps
// a time of its own and rewrites it.
void retire(WorkspaceIssue& issue, std::string_view reason, std::optional<std::string> replacement) {
  issue.status = IssueStatus::Declined;
  issue.retire_reason = std::string(reason);
  // Passing nullopt clears an earlier replacement, so an issue declined after being superseded no
  // longer points to one.
  issue.superseded_by = std::move(replacement);
  workspace::normalize_issue_timestamps(issue, core::now_rfc3339());
}

}  // namespace

core::Status apply_shelve(WorkspaceIssue& issue, std::string_view reason) {
  const std::string_view r = trim_text(reason);
  if (r.empty()) return core::fail("shelving an issue requires a non-empty reason");
  // The label has to be on the issue beforehand; this function does not add it. It stays in place
  // after the retirement.
  if (std::find(issue.labels.begin(), issue.labels.end(), kShelvedLabel) == issue.labels.end())
    return core::fail(fill("shelve requires the '{}' label on {} \u2014 add it (kavel edit {} --labels {}) or use "
                           "decline to retire a non-shelved issue",
                           {kShelvedLabel, issue.id, issue.id, kShelvedLabel}));
  retire(issue, r, std::nullopt);
  return {};
}

core::Status apply_decline(WorkspaceIssue& issue, std::string_view reason) {
  const std::string_view r = trim_text(reason);
  if (r.empty()) return core::fail("declining an issue requires a non-empty reason");
  retire(issue, r, std::nullopt);
  return {};
}

// Only the presence of the replacement is checked here; whether such an issue exists is for the
// caller to settle.
core::Status apply_supersede(WorkspaceIssue& issue, std::string_view replacement, std::string_view reason) {
  const std::string_view rep = trim_text(replacement);
  const std::string_view r = trim_text(reason);
  if (rep.empty()) return core::fail("superseding an issue requires a replacement issue id");
  if (r.empty()) return core::fail("superseding an issue requires a non-empty reason");
  retire(issue, r, std::string(rep));
  return {};
}

// Can be run over any decision: the record with the superseded id gets "Superseded by", the one
// with the replacement id gets "Supersedes", and others return unchanged.
void add_supersession_note(DecisionRecord& decision, std::string_view superseded_id, std::string_view replacement_id,
                           std::string_view reason) {
  const std::string_view r = trim_text(reason);
  std::string note;
  if (decision.decision_id == superseded_id)
    note = fill("Superseded by {}: {}", {replacement_id, r});
  else if (decision.decision_id == replacement_id)
    note = fill("Supersedes {}: {}", {superseded_id, r});
  else
    return;
  const std::string line = "**Supersession:** " + note;
  // Makes a second call with the same ids and reason a no-op.
  if (decision.supporting_note.find(line) != std::string::npos) return;
  const std::string_view current = trim_text(decision.supporting_note);
  // "None." is a placeholder for an empty note, so it is overwritten instead of being kept above
  // the new line.
  if (current.empty() || current == "None.")
    decision.supporting_note = line;
  else
    decision.supporting_note = std::string(current) + "\n\n" + line;
}

}  // namespace model::services::issues
