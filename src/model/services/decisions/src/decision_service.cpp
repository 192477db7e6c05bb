/*
 * Creates and changes decision records in memory, checking input before a record is touched. The
 * seven compact sections are handled as parallel arrays, so size checks and copying run as loops
 * over one shared order. decision_new returns a record without adding it to the workspace, while
 * the edit, supersede and accept functions change the caller's vector in place. Since validation
 * comes ahead of the writes, a returned error leaves the decisions as they were.
 */
#include "model/services/decisions/decision_service.hpp"

#include <algorithm>

#include "core/utf8.hpp"
#include "model/services/issues/service_labels.hpp"
#include "model/workspace/issue_ids.hpp"

namespace model::services::decisions {

using namespace records;
using namespace workspace;
using namespace issues;

namespace {

std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++count;
  return count;
}

// Describes one compact section: the key reported in violations, the title used in messages, and
// the largest length in characters.
struct SectionSpec {
  std::string_view key;
  std::string_view title;
  std::size_t limit;
};
// The order here must match the three sections() overloads below, because entries are paired by
// index. A swapped entry would apply the wrong limit and name the wrong field without any compile
// error.
constexpr std::array<SectionSpec, 7> kSections = {{{"decision", "Decision", 200},
                                                   {"problem", "Problem", 600},
                                                   {"scope", "Scope", 600},
                                                   {"rule", "Rule", 600},
                                                   {"consequences", "Consequences", 600},
                                                   {"alternatives_rejected", "Alternatives Rejected", 600},
                                                   {"operational_impact", "Operational Impact", 600}}};


// The overloads return pointers into their argument, so the result must not outlive it. A new
// compact section has to be added to each overload and to kSections at the same position.
std::array<const std::string*, 7> sections(const NewDecision& d) {
  return {&d.decision, &d.problem, &d.scope, &d.rule, &d.consequences, &d.alternatives_rejected,
          &d.operational_impact};
}
std::array<const std::optional<std::string>*, 7> sections(const DecisionEdit& d) {
  return {&d.decision, &d.problem, &d.scope, &d.rule, &d.consequences, &d.alternatives_rejected,
          &d.operational_impact};
}
std::array<std::string*, 7> sections(Decision& d) {
  return {&d.decision, &d.problem, &d.scope, &d.rule, &d.consequences, &d.alternatives_rejected,
          &d.operational_impact};
}

std::string trimmed(std::string_view text) { return std::string(core::trim_unicode_whitespace(text)); }

// Matches the id exactly, including case, and returns the first hit or null. The pointer is valid
// only until the vector is resized.
Decision* find_decision(std::vector<Decision>& decisions, std::string_view id) {
  auto it = std::ranges::find(decisions, id, &Decision::decision_id);
  return it == decisions.end() ? nullptr : &*it;
}

core::Status not_found(std::string_view id) { return core::fail("Decision " + std::string(id) + " not found"); }

}  // namespace

// Applying this to its own result changes nothing, so text already stored as "None." stays the
// same.
std::string trim_section_text(std::string_view text) {
  auto t = core::trim_unicode_whitespace(text);
  return t.empty() ? std::string("None.") : std::string(t);
}

// Only blank text or exactly "None." after trimming counts; "none" or "None" without the full stop
// is real text.
bool is_none_text(std::string_view text) {
  auto t = core::trim_unicode_whitespace(text);
  return t.empty() || t == "None.";
}

std::optional<ValidationViolation> check_adr_field_length(std::string_view key, std::string_view title,
                                                          std::string_view text, std::size_t limit) {
  auto count = char_count(core::trim_unicode_whitespace(text));
  // The limit itself is allowed, and this early return also keeps the unsigned subtraction below
  // from wrapping. With a limit of 600, a text of 640 characters reports an overage of 40.
  if (count <= limit) return std::nullopt;
  ValidationViolation v;
  v.field = std::string(key);
  v.actual = count;
  v.limit = limit;
  v.overage = count - limit;
  v.message = "ADR " + std::string(title) + " field is " + std::to_string(count) + " chars; limit is " +
              std::to_string(limit) + " (over by " + std::to_string(count - limit) +
              "). Keep ADRs compact (DEC-12 / ADR-009); move longer prose to Supporting Note.";
  return v;
}

// Collects a violation for every section that is too long instead of stopping at the first, so the
// caller can report them together.
std::vector<ValidationViolation> check_decision_new_sizes(const NewDecision& input) {
  std::vector<ValidationViolation> out;
  auto texts = sections(input);
  for (std::size_t i = 0; i < kSections.size(); ++i)
    if (auto v = check_adr_field_length(kSections[i].key, kSections[i].title, *texts[i], kSections[i].limit))
      out.push_back(std::move(*v));
  return out;
}

std::vector<ValidationViolation> check_decision_edit_sizes(const DecisionEdit& edit) {
  std::vector<ValidationViolation> out;
  auto texts = sections(edit);
  for (std::size_t i = 0; i < kSections.size(); ++i)
    if (*texts[i])
      if (auto v = check_adr_field_length(kSections[i].key, kSections[i].title, **texts[i], kSections[i].limit))
        out.push_back(std::move(*v));
  return out;
}

core::Result<std::pair<std::vector<std::string>, std::vector<std::string>>> check_decision_labels(
    std::vector<std::string> tags) {
  // Counts the whole list before it is split, so unknown and repeated tags use up the limit too.
  // Five pass and six fail.
  if (tags.size() > kMaxDecisionLabels)
    return core::fail("too many decision labels: " + std::to_string(tags.size()) + " given, max is " +
                      std::to_string(kMaxDecisionLabels));
  std::pair<std::vector<std::string>, std::vector<std::string>> split;
  for (auto& tag : tags)
    (std::ranges::find(kDecisionLabels, tag) != kDecisionLabels.end() ? split.first : split.second)
        .push_back(std::move(tag));
  return split;
}

// Sorts a copy of views, leaving the constant array in its own order; the views stay valid because
// they point at string literals.
std::string decision_label_list() {
  std::vector<std::string_view> sorted(kDecisionLabels.begin(), kDecisionLabels.end());
  std::ranges::sort(sorted);
  std::string out;
  for (auto word : sorted) {
    if (!out.empty()) out += ", ";
    out += word;
  }
  return out;
}

// An empty id fails explicitly, since all_of is true for an empty range. The test covers ASCII
// only, so accented letters, dots, slashes and spaces are refused.
core::Status check_decision_id(std::string_view id) {
  bool plain = !id.empty() && std::ranges::all_of(id, [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
  if (!plain)
    return core::fail("Invalid decision id '" + std::string(id) +
                      "': use only letters, digits, '-' and '_'.");
  return {};
}

// Takes the workspace as const and uses it only to choose the next id. The caller must add the
// returned decision before asking for another, or the id is chosen from an unchanged workspace.
core::Result<Decision> decision_new(const Workspace& workspace, const NewDecision& input, std::string recorded_at) {
  auto title = trimmed(input.title);
  if (title.empty()) return core::fail("Decision title must not be empty");
  if (auto v = check_decision_new_sizes(input); !v.empty()) return core::fail(validation_failure(v));
  CORE_TRY_ASSIGN(labels, check_decision_labels(input.tags));
  Decision d;
  d.decision_id = next_decision_id(workspace);
  d.title = std::move(title);
  d.status = input.status;
  auto src = sections(input);
  auto dst = sections(d);
  // Blank sections are stored as "None.". The supporting note below is only trimmed and may remain
  // empty.
  for (std::size_t i = 0; i < dst.size(); ++i) *dst[i] = trim_section_text(*src[i]);
  d.supporting_note = trimmed(input.supporting_note);
  d.related_issues = input.related_issues;
  d.related_files = input.related_files;
  // Only the known labels are stored; the unknown ones are dropped here without an error.
  d.tags = std::move(labels.first);
  d.recorded_at = std::move(recorded_at);
  return d;
}

// Works in two phases: everything that can be refused is checked first, and only then is the
// record changed. A new check belongs above the first assignment to d, otherwise a failure could
// leave a half-applied edit.
core::Status decision_edit(std::vector<Decision>& decisions, std::string_view id, const DecisionEdit& edit) {
  if (auto v = check_decision_edit_sizes(edit); !v.empty()) return core::fail(validation_failure(v));
  // Separates "no tags given", which keeps the stored ones, from a given list, which replaces
  // them. An empty list therefore clears the tags.
  std::optional<std::vector<std::string>> tags;
  if (edit.tags) {
    CORE_TRY_ASSIGN(labels, check_decision_labels(*edit.tags));
    tags = std::move(labels.first);
  }
  auto* d = find_decision(decisions, id);
  if (!d) return not_found(id);
  std::optional<std::string> title;
  if (edit.title) {
    title = trimmed(*edit.title);
    if (title->empty()) return core::fail("Decision title must not be empty");
  }
  if (title) d->title = std::move(*title);
  auto src = sections(edit);
  auto dst = sections(*d);
  for (std::size_t i = 0; i < dst.size(); ++i)
    if (*src[i]) *dst[i] = trim_section_text(**src[i]);
  if (edit.supporting_note) d->supporting_note = trimmed(*edit.supporting_note);
  if (edit.related_issues) d->related_issues = *edit.related_issues;
  if (edit.related_files) d->related_files = *edit.related_files;
  if (tags) d->tags = std::move(*tags);
  return {};
}

// Links the two records in both directions. Only the replaced decision changes status; the
// replacement keeps its own, so superseding does not accept it.
core::Status supersede_decision(std::vector<Decision>& decisions, std::string_view replaced,
                                std::string_view replacement) {
  // Both ids are looked up before the loop writes, so an unknown replacement cannot leave the old
  // decision marked as superseded with no successor in the list.
  if (!find_decision(decisions, replaced)) return not_found(replaced);
  if (!find_decision(decisions, replacement)) return not_found(replacement);
  if (replaced == replacement)
    return core::fail("Decision " + std::string(replaced) + " cannot supersede itself");
  for (auto& d : decisions) {
    if (d.decision_id == replaced) {
      d.status = DecisionStatus::Superseded;
      d.superseded_by = std::string(replacement);
    } else if (d.decision_id == replacement) {
      d.supersedes = std::string(replaced);
    }
  }
  return {};
}

core::Status supersede_decision_with_reason(std::vector<Decision>& decisions, std::string_view replaced,
                                           std::string_view replacement, std::string_view reason) {
  const std::string trimmed(core::trim_unicode_whitespace(reason));
  if (trimmed.empty())
    return core::fail("supersession requires a recorded reason (why the old decision is replaced) — DEC-12/DECI-01");
  // Runs before any note is written, so an unknown id or a self-reference returns here with the
  // notes untouched.
  CORE_TRY(supersede_decision(decisions, replaced, replacement));
  for (auto& d : decisions) {
    if (d.decision_id != replaced && d.decision_id != replacement) continue;
    // The note helper works on the record form, so each of the two decisions is converted,
    // annotated, and has only its supporting note copied back. Other changes to that temporary
    // record would be lost.
    auto record = decision_to_record(d);
    add_supersession_note(record, replaced, replacement, trimmed);
    d.supporting_note = record.supporting_note;
  }
  return {};
}

// Accepting an already accepted decision succeeds and changes nothing. Only the status is written,
// with links and notes left alone.
core::Status accept_decision(std::vector<Decision>& decisions, std::string_view id) {
  auto* d = find_decision(decisions, id);
  if (!d) return not_found(id);
  if (d->status == DecisionStatus::Superseded)
    return core::fail("Decision " + std::string(id) + " is superseded and cannot be accepted");
  d->status = DecisionStatus::Accepted;
  return {};
}

}  // namespace model::services::decisions
