/*
 * Converts a stored decision to the editable text form of it, and derives the figures and short
 * texts that the history strip shows. A record turns into a draft with its lists joined into
 * comma-separated text, and the parsing helpers read such text back. rebase_draft compares records
 * through that same draft form, so a change with no draft field does not show up there. Nothing
 * here keeps state between calls: each function works from its arguments alone.
 */
#include "ui/decisions/decision_draft.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/join.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "model/render/issue_query.hpp"

namespace ui::decisions {

namespace {

}  // namespace

DecisionDraft new_decision_draft() {
  DecisionDraft d;
  for (std::string* section : {&d.decision, &d.problem, &d.scope, &d.rule, &d.consequences, &d.alternatives_rejected,
                               &d.operational_impact})
    *section = "None.";
  d.status = "proposed";
  return d;
}

DecisionDraft decision_draft_from_record(const Decision& r) {
  DecisionDraft d;
  d.title = r.title;
  d.decision = r.decision;
  d.problem = r.problem;
  d.scope = r.scope;
  d.rule = r.rule;
  d.consequences = r.consequences;
  d.alternatives_rejected = r.alternatives_rejected;
  d.operational_impact = r.operational_impact;
  d.supporting_note = r.supporting_note;
  d.tags = core::join(r.tags | core::skip_leading_empty, ", ");
  d.related_issues = core::join(r.related_issues | core::skip_leading_empty, ", ");
  d.related_files = core::join(r.related_files | core::skip_leading_empty, ", ");
  d.status = std::string(decision_status_look(r.status).suffix);
  return d;
}

// A three-way merge, field by field. With stored tags going from "a" to "a, b", a draft still at
// "a" becomes "a, b", while a draft at "a, c" keeps its text and the result is false. The
// supersede_id and supersede_reason inputs are not in the table, since no record field stands
// behind them, so they stay as typed.
bool rebase_draft(DecisionDraft& draft, const Decision& was, const Decision& now) {
  static constexpr std::array<std::string DecisionDraft::*, 13> kRecordFields = {
      &DecisionDraft::title,           &DecisionDraft::decision,         &DecisionDraft::problem,
      &DecisionDraft::scope,           &DecisionDraft::rule,             &DecisionDraft::consequences,
      &DecisionDraft::alternatives_rejected, &DecisionDraft::operational_impact, &DecisionDraft::supporting_note,
      &DecisionDraft::tags,            &DecisionDraft::related_issues,   &DecisionDraft::related_files,
      &DecisionDraft::status};
  const DecisionDraft before = decision_draft_from_record(was);
  const DecisionDraft after = decision_draft_from_record(now);
  bool clean = true;
  for (auto field : kRecordFields) {
    if (before.*field == after.*field) continue;
    if (draft.*field == before.*field)
      draft.*field = after.*field;
    else
      clean = false;
  }
  return clean;
}

core::Result<DecisionStatus> parse_decision_status(std::string_view text) {
  const std::string word = core::ascii_lower(core::trim_unicode_whitespace(text));
  if (word == "proposed") return DecisionStatus::Proposed;
  if (word == "accepted") return DecisionStatus::Accepted;
  if (word == "superseded") return DecisionStatus::Superseded;
  return core::fail("Unknown decision status '" + std::string(text) + "'; expected: proposed, accepted, superseded");
}

// Blank pieces are dropped, so a trailing or doubled comma adds no entry; repeated entries stay.
std::vector<std::string> split_form_list(std::string_view text) {
  std::vector<std::string> out;
  for (auto& piece : core::split_commas(text)) {
    std::string trimmed(core::trim_unicode_whitespace(piece));
    if (!trimmed.empty()) out.push_back(std::move(trimmed));
  }
  return out;
}

// The suffix does more than name a CSS class: drafts store it as their status,
// parse_decision_status reads it back, and the Home filter compares against it.
DecisionStatusLook decision_status_look(DecisionStatus status) {
  switch (status) {
    case DecisionStatus::Accepted: return {"ACCEPTED", "accepted", "var(--green)"};
    case DecisionStatus::Superseded: return {"SUPERSEDED", "superseded", "var(--ink4)"};
    default: return {"PROPOSED", "proposed", "var(--orange)"};
  }
}

Decision preview_record(const DecisionDraft& draft, const Decision* selected, std::string now) {
  Decision r;
  copy_draft_fields(draft, r);
  r.decision_id = selected ? selected->decision_id : "DEC-NEW";
  r.title = std::string(core::trim_unicode_whitespace(draft.title));
  // A status word that does not parse previews as proposed instead of failing the render.
  r.status = parse_decision_status(draft.status).value_or(DecisionStatus::Proposed);
  if (selected) {
    r.supersedes = selected->supersedes;
    r.superseded_by = selected->superseded_by;
    r.closed_at = selected->closed_at;
    r.recorded_at = selected->recorded_at;
  } else {
    r.recorded_at = std::move(now);
  }
  return r;
}

std::vector<Decision> decisions_in_history_order(std::vector<Decision> decisions) {
  std::ranges::sort(decisions, [](const Decision& a, const Decision& b) {
    return model::render::issue_id_sort_key(a.decision_id) < model::render::issue_id_sort_key(b.decision_id);
  });
  return decisions;
}

std::size_t history_page_size(double width) {
  if (!(width > 0)) return 5;
  // Width 1104 leaves 800 of room, and 810 / 162 gives 5 cards; width 1428 gives 7. The floor of
  // 304 keeps the sum positive before the cast to an unsigned type, and the clamp then lifts small
  // results to 4.
  const double room = std::max(width - 236 - 40 - 28, 304.0);
  const auto size = static_cast<std::size_t>(std::floor((room + 10) / 162));
  return std::clamp<std::size_t>(size, 4, 7);
}

std::size_t history_page_count(std::size_t decisions, std::size_t page_size) {
  // An empty register still counts as one page, so callers can subtract 1 without wrapping. The
  // page size must not be zero.
  const std::size_t n = std::max<std::size_t>(decisions, 1);
  return (n + page_size - 1) / page_size;
}

DecisionCounts count_decisions(const std::vector<Decision>& decisions) {
  DecisionCounts c;
  for (const auto& d : decisions) {
    if (d.status == DecisionStatus::Accepted) ++c.accepted;
    if (d.status == DecisionStatus::Proposed) ++c.proposed;
    if (d.status == DecisionStatus::Superseded) ++c.superseded;
  }
  return c;
}

std::string recorded_date(std::string_view recorded_at) {
  std::size_t end = 0;
  for (int n = 0; n < 10 && end < recorded_at.size(); ++n) {
    std::size_t len = 1;
    // A byte that does not decode counts as one character, so the loop moves on and the cut does
    // not split a valid sequence.
    if (!core::decode_utf8(recorded_at, end, len)) len = 1;
    end += len;
  }
  return std::string(recorded_at.substr(0, std::min(end, recorded_at.size())));
}

std::optional<std::string> first_nonblank_line(std::string_view text) {
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (auto trimmed = core::trim_unicode_whitespace(line); !trimmed.empty()) return std::string(trimmed);
    // Without this break, npos + 1 would wrap to 0, remove nothing and loop forever.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return std::nullopt;
}

std::string history_card_note(const Decision& d) {
  for (const std::string* text : {&d.decision, &d.problem, &d.supporting_note})
    if (auto line = first_nonblank_line(*text)) return *line;
  return "No decision recorded yet.";
}

}  // namespace ui::decisions
