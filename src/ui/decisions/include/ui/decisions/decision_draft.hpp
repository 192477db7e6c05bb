// The form state of one decision and how every decision view shows a
// status; the order and paging of the history strip.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "model/workspace/workspace.hpp"

namespace ui::decisions {

using model::records::DecisionStatus;
using model::workspace::Decision;

// Every field holds exactly what its control shows; nothing is trimmed,
// split or checked until a save.
struct DecisionDraft {
  std::string title;
  std::string decision;
  std::string problem;
  std::string scope;
  std::string rule;
  std::string consequences;
  std::string alternatives_rejected;
  std::string operational_impact;
  std::string supporting_note;
  std::string tags;
  std::string related_issues;
  std::string related_files;
  std::string status;
  std::string supersede_id;
  std::string supersede_reason;
  friend bool operator==(const DecisionDraft&, const DecisionDraft&) = default;
};

[[nodiscard]] DecisionDraft new_decision_draft();
[[nodiscard]] DecisionDraft decision_draft_from_record(const Decision& record);

// Brings an open draft of `was` onto `now`, the same record after a change
// made under the draft (a supersession, an acceptance, a refresh): every
// field the person has not touched takes the record's new value, so a later
// save does not write the old one back. False when a field the person
// edited was changed in the record as well; those fields keep the person's
// text, and the draft stays on `was`. The supersession inputs are left alone.
[[nodiscard]] bool rebase_draft(DecisionDraft& draft, const Decision& was, const Decision& now);

// The draft's title, eight sections and lists (by the list rule) into a
// record, a new decision or an edit: each field replaces the target's.
template <class Target>
void copy_draft_fields(const DecisionDraft& draft, Target& target);

// "proposed", "accepted", "superseded", ignoring ASCII case and outer blanks.
[[nodiscard]] core::Result<DecisionStatus> parse_decision_status(std::string_view text);
// The list rule of the forms: split at commas, pieces trimmed, empty ones dropped.
[[nodiscard]] std::vector<std::string> split_form_list(std::string_view text);

struct DecisionStatusLook {
  std::string_view word;    // "ACCEPTED"
  std::string_view suffix;  // "accepted"
  std::string_view accent;  // "var(--green)"
};
[[nodiscard]] DecisionStatusLook decision_status_look(DecisionStatus status);

// The preview record the edit form shows: the draft over the selected
// record (or a new one, "DEC-NEW", recorded `now`).
[[nodiscard]] Decision preview_record(const DecisionDraft& draft, const Decision* selected, std::string now);

// By id prefix, then number, then the whole id (DEC-2 before DEC-10).
[[nodiscard]] std::vector<Decision> decisions_in_history_order(std::vector<Decision> decisions);
// Cards per history page for a window `width` logical pixels wide.
[[nodiscard]] std::size_t history_page_size(double width);
[[nodiscard]] std::size_t history_page_count(std::size_t decisions, std::size_t page_size);

// The date a decision was recorded, as its cards and pills show it: the
// first ten characters of the stamp (the whole stamp when shorter).
[[nodiscard]] std::string recorded_date(std::string_view recorded_at);

// The first line (split at "\n", a "\r" before it dropped) that is not
// blank, trimmed; none when every line is blank.
[[nodiscard]] std::optional<std::string> first_nonblank_line(std::string_view text);
// What a history card says under its title: the first line of the decision,
// else of the problem, else of the supporting note, else
// "No decision recorded yet.".
[[nodiscard]] std::string history_card_note(const Decision& decision);

struct DecisionCounts {
  std::size_t accepted = 0, proposed = 0, superseded = 0;
};
[[nodiscard]] DecisionCounts count_decisions(const std::vector<Decision>& decisions);

template <class Target>
void copy_draft_fields(const DecisionDraft& draft, Target& target) {
  target.title = draft.title;
  target.decision = draft.decision;
  target.problem = draft.problem;
  target.scope = draft.scope;
  target.rule = draft.rule;
  target.consequences = draft.consequences;
  target.alternatives_rejected = draft.alternatives_rejected;
  target.operational_impact = draft.operational_impact;
  target.supporting_note = draft.supporting_note;
  target.related_issues = split_form_list(draft.related_issues);
  target.related_files = split_form_list(draft.related_files);
  target.tags = split_form_list(draft.tags);
}

}  // namespace ui::decisions
