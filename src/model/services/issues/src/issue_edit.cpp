/*
 * Checks and applies edits to existing issues, and holds the title, document target and reference
 * checks that issue creation shares. update_issue validates the whole edit first, then demotes
 * other Active issues, then hands over to apply_issue_edit, so a rejected edit changes nothing.
 * The routine label has its own rules: it depends on four shape fields in extra_fields, and an
 * edit can take it away but not grant it.
 */
#include "model/services/issues/issue_edit.hpp"

#include <algorithm>
#include <array>

#include "core/time.hpp"
#include "model/services/issues/contract.hpp"
#include "model/records/service_text.hpp"
#include "model/workspace/workspace.hpp"

namespace model::services::issues {

using namespace records;
using namespace workspace;

namespace {

// The values the four shape fields must hold for the routine label to survive a replacement of the
// label list.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kRoutineShapes{{
    {kShapeExecutionField, "mechanical"},
    {kShapeScopeField, "closed"},
    {kShapeAcceptanceField, "decisive"},
    {kShapeRiskField, "ordinary"},
}};

bool has_label(const std::vector<std::string>& labels, std::string_view label) {
  return std::find(labels.begin(), labels.end(), label) != labels.end();
}

bool missing_stamp(const std::optional<std::string>& stamp) { return !stamp || is_blank(*stamp); }

}  // namespace

core::Result<std::string> check_issue_title(std::string_view title) {
  // Trimming comes first, so "Fix login\n" passes while "Fix\nlogin" is refused for its inner line
  // break. Callers get the trimmed text back.
  const std::string_view t = trim_text(title);
  if (t.empty()) return core::fail("Issue title cannot be empty");
  // A title is one line wherever it is shown: the list, a plan, a commit.
  if (t.find_first_of("\r\n") != std::string_view::npos)
    return core::fail("Issue title must be a single line, but it holds a line break; put further text in the description");
  if (auto report = check_title(t)) return core::fail(*report);
  return std::string(t);
}

core::Result<std::string> check_document_target(std::string_view target) {
  if (is_blank(target)) return core::fail("Document target cannot be empty");
  // The checks run on the exported form, the same form that gets stored, while error messages
  // quote the target as the caller wrote it.
  const std::string path = document_export_path(target);
  const auto illegal = [&](std::string_view why) {
    return core::fail("Illegal document target '" + std::string(target) + "': " + std::string(why));
  };
  // Catches drive prefixes such as "C:/notes.md" and also "c:notes.md", which do not start with a
  // slash.
  const bool drive = path.size() >= 2 && path[1] == ':' &&
                     ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  if (path.starts_with('/') || drive) return illegal("absolute paths are not allowed");
  std::size_t start = 0;
  // Compares whole segments, so "docs/../a.md" fails on its second segment while "docs/a..b.md"
  // passes. With a trailing slash start equals the size, which still gives one empty segment and
  // then the break.
  while (start <= path.size()) {
    const std::size_t slash = path.find('/', start);
    const std::string_view seg =
        std::string_view(path).substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (seg == ".") return illegal("current-directory segments are not allowed");
    if (seg == "..") return illegal("parent-directory segments are not allowed");
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return path;
}

// Checks the form of a reference, not whether its target exists; validate_issue_refs does that
// with a workspace at hand.
core::Status check_issue_ref_item(std::string_view item) {
  if (is_cross_project_text(item)) {
    auto parsed = parse_cross_project_ref(item);
    if (auto* err = std::get_if<std::string>(&parsed)) return core::fail(*err);
    return {};
  }
  if (!is_issue_ref(item)) return core::fail("Malformed issue reference '" + std::string(item) + "'");
  return {};
}

bool is_shape_field_name(std::string_view name) {
  return name == kShapeExecutionField || name == kShapeScopeField || name == kShapeAcceptanceField ||
         name == kShapeRiskField;
}

void clear_shape_pairs(std::vector<std::pair<std::string, std::string>>& pairs) {
  std::erase_if(pairs, [](const auto& p) { return is_shape_field_name(p.first); });
}

// With duplicate names the first pair wins.
std::optional<std::string> first_pair_value(const std::vector<std::pair<std::string, std::string>>& pairs,
                                            std::string_view name) {
  for (const auto& [n, v] : pairs)
    if (n == name) return v;
  return std::nullopt;
}

std::optional<std::string> shape_risk_field(const std::vector<std::pair<std::string, std::string>>& pairs) {
  return first_pair_value(pairs, kShapeRiskField);
}

void remove_routine_label(std::vector<std::string>& labels) {
  std::erase_if(labels, [](const std::string& l) { return l == kRoutineLabel; });
}

// Tells whether an edit changes what the routine rating was based on: the description, files or
// decision refs. Without the label or without a shape field there is nothing to invalidate.
bool edit_invalidates_routine_tier(const WorkspaceIssue& issue, const IssueEdit& edit) {
  if (!has_label(issue.labels, kRoutineLabel)) return false;
  const bool has_shape = std::any_of(issue.extra_fields.begin(), issue.extra_fields.end(),
                                     [](const auto& p) { return is_shape_field_name(p.first); });
  if (!has_shape) return false;
  // Compared after trimming, so an edit that adds only outer whitespace to a trimmed description
  // is no change.
  const bool description_changed = edit.description && trim_text(*edit.description) != issue.description;
  const bool files_changed = edit.files && *edit.files != issue.files;
  const bool decisions_changed = edit.decision_refs && *edit.decision_refs != issue.decision_refs;
  return description_changed || files_changed || decisions_changed;
}

void apply_issue_edit(WorkspaceIssue& issue, const IssueEdit& edit, std::string_view now) {
  // Must be worked out before the fields below are overwritten, since it compares the edit with
  // the old values.
  const bool invalidated = edit_invalidates_routine_tier(issue, edit);
  bool survives = has_label(issue.labels, kRoutineLabel) && !invalidated;
  // One missing or different shape field is enough to lose the label when the label list is
  // replaced.
  for (const auto& [name, routine_value] : kRoutineShapes) {
    const auto value = first_pair_value(issue.extra_fields, name);
    if (!value || *value != routine_value) survives = false;
  }
  if (invalidated) {
    clear_shape_pairs(issue.extra_fields);
    remove_routine_label(issue.labels);
  }
  if (edit.title) issue.title = std::string(trim_text(*edit.title));
  if (edit.status) issue.status = *edit.status;
  if (edit.labels) {
    issue.labels = *edit.labels;
    // The caller's own routine label is stripped, then put back if the issue had earned it.
    // Passing the label for an issue that lacked it has no effect, and leaving it out does not
    // remove it from one that still qualifies.
    remove_routine_label(issue.labels);
    if (survives) issue.labels.emplace_back(kRoutineLabel);
  }
  if (edit.files) issue.files = *edit.files;
  if (edit.links) issue.links = *edit.links;
  if (edit.depends_on) issue.depends_on = *edit.depends_on;
  if (edit.decision_refs) issue.decision_refs = *edit.decision_refs;
  if (edit.description) issue.description = std::string(trim_text(*edit.description));
  if (edit.resolution) issue.resolution = std::string(trim_text(*edit.resolution));
  if (edit.source_file) issue.source_file = document_export_path(*edit.source_file);
  if (edit.base_commit) issue.base_commit = *edit.base_commit;
  // Fills in a missing or blank start stamp but does not overwrite an existing one.
  if (edit.started_at && missing_stamp(issue.started_at)) issue.started_at = *edit.started_at;
  // Runs last so that it sees the new status and stamps.
  normalize_issue_timestamps(issue, now);
}

// Takes the edit by value because the checked title and path replace the caller's text in it.
core::Status update_issue(std::vector<WorkspaceIssue>& issues, std::string_view id, IssueEdit edit) {
  if (!is_issue_ref(id)) return core::fail("Malformed issue id '" + std::string(id) + "'");
  if (edit.title) {
    CORE_TRY_ASSIGN(title, check_issue_title(*edit.title));
    edit.title = std::move(title);
  }
  if (edit.description)
    if (auto report = check_scope_contract(*edit.description)) return core::fail(*report);
  if (edit.resolution)
    if (auto report = check_resolution_text(*edit.resolution)) return core::fail(*report);
  if (edit.source_file) {
    CORE_TRY_ASSIGN(path, check_document_target(*edit.source_file));
    edit.source_file = std::move(path);
  }
  if (edit.links)
    for (const auto& item : *edit.links) CORE_TRY(check_issue_ref_item(item));
  if (edit.depends_on)
    for (const auto& item : *edit.depends_on) CORE_TRY(check_issue_ref_item(item));
  if (edit.decision_refs)
    for (const auto& item : *edit.decision_refs) {
      // The reference must parse as an id with the prefix DEC; whether that decision exists is not
      // looked up here.
      const auto parsed = parse_issue_id(item);
      if (!parsed || parsed->first != "DEC") return core::fail("Invalid decision ref '" + item + "'");
    }
  const auto it = std::find_if(issues.begin(), issues.end(), [&](const WorkspaceIssue& i) { return i.id == id; });
  if (it == issues.end()) return core::fail("Issue " + std::string(id) + " not found");
  // An edit without a status compares unequal to Active, so it demotes nobody. The loop changes
  // statuses in place, which keeps the iterator found above valid.
  if (edit.status == IssueStatus::Active)
    for (auto& other : issues)
      if (other.id != id && other.status == IssueStatus::Active) other.status = IssueStatus::Backlog;
  apply_issue_edit(*it, edit, core::now_rfc3339());
  return {};
}

core::Status check_issue_input(std::string_view title, std::string_view document) {
  CORE_TRY(check_issue_title(title));
  CORE_TRY(check_document_target(document));
  return {};
}

}  // namespace model::services::issues
