// Label checks, status marker words, land fields and the three ways to retire
// an issue, as applied to one issue in memory.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "model/records/decision_record.hpp"
#include "model/records/workspace_issue.hpp"
#include "model/records/labels.hpp"

namespace model::services::issues {

inline constexpr std::size_t kMaxIssueLabels = 5;
inline constexpr std::string_view kShelvedLabel = "shelved";

struct LabelSplit {
  std::vector<std::string> registered;
  std::vector<std::string> unknown;
  friend bool operator==(const LabelSplit&, const LabelSplit&) = default;
};

// More than five labels is an error; an empty registry registers everything.
[[nodiscard]] core::Result<LabelSplit> check_labels(const records::LabelRegistry& registry,
                                                    const std::vector<std::string>& labels);
// The one rule for the labels an issue is given, whether it is filed or
// edited: each label trimmed and blanks dropped, more than five refused as
// check_labels refuses them (repeats counted), a repeat of a label dropped,
// then the registered ones kept and the others stripped, in the order given.
[[nodiscard]] core::Result<LabelSplit> settle_issue_labels(const records::LabelRegistry& registry,
                                                           const std::vector<std::string>& labels);
// Keys of the non-archived entries, sorted by bytes, joined with ", ".
[[nodiscard]] std::string join_label_keys(const records::LabelRegistry& registry);
// "unknown label(s) stripped: <stripped>. Valid: <join_label_keys>".
[[nodiscard]] std::string stripped_labels_note(const records::LabelRegistry& registry,
                                               const std::vector<std::string>& stripped);

// Marker words found anywhere in the upper-cased text: DONE/DESCOP, then
// DECLIN/SUPERSED, then BACKLOG; active otherwise.
[[nodiscard]] records::IssueStatus status_from_marker(std::string_view text);

// Land fields: extra-field pairs named "kavel:land:" + key.
void set_land_field(records::WorkspaceIssue& issue, std::string_view key, std::string value);
[[nodiscard]] std::optional<std::string> land_field(const records::WorkspaceIssue& issue, std::string_view key);

// Retirement: status declined with the trimmed reason, and the timestamps
// settled as normalize_issue_timestamps settles them at the current time (a
// closing time stamped unless one is kept). A failure leaves the issue
// unchanged; none touches labels or ownership.
[[nodiscard]] core::Status apply_shelve(records::WorkspaceIssue& issue, std::string_view reason);
[[nodiscard]] core::Status apply_decline(records::WorkspaceIssue& issue, std::string_view reason);
[[nodiscard]] core::Status apply_supersede(records::WorkspaceIssue& issue, std::string_view replacement,
                                           std::string_view reason);

// Records "**Supersession:** ..." in the decision's supporting note, once.
void add_supersession_note(records::DecisionRecord& decision, std::string_view superseded_id,
                           std::string_view replacement_id, std::string_view reason);

}  // namespace model::services::issues
