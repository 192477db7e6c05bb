/*
 * Builds the flat WorkspaceIssue view from a stored IssueRecord and turns it into JSON.
 * workspace_issue_from_record resolves the source file and section title and flattens typed
 * references into cleaned texts. Lookup, counting and the serializers then work on spans of such
 * issues. The local white-space helpers treat Unicode spaces like ASCII ones, which both the
 * titles and the reference lists depend on.
 */
#include "model/records/workspace_issue.hpp"

#include <algorithm>

namespace model::records {

namespace {

constexpr std::string_view kIssueDocsPrefix = "docs/issues/";

// Length in bytes of the white-space character at the front of `s`, 0 when
// it starts with something else. White space is Unicode's, as typed names
// and pasted ids may carry a no-break or ideographic space.
std::size_t space_at(std::string_view s) {
  if (s.empty()) return 0;
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 == ' ' || (b0 >= 0x09 && b0 <= 0x0D)) return 1;
  // The two-byte spaces are U+0085 and U+00A0.
  if (s.size() >= 2 && b0 == 0xC2) {
    const auto b1 = static_cast<unsigned char>(s[1]);
    if (b1 == 0x85 || b1 == 0xA0) return 2;
  }
  if (s.size() >= 3) {
    const auto b1 = static_cast<unsigned char>(s[1]);
    const auto b2 = static_cast<unsigned char>(s[2]);
    if (b0 == 0xE1 && b1 == 0x9A && b2 == 0x80) return 3;  // U+1680
    // Covers U+2000 to U+200A, then U+2028, U+2029 and U+202F. The first range needs no lower
    // bound, as continuation bytes in valid UTF-8 start at 0x80.
    if (b0 == 0xE2 && b1 == 0x80 && (b2 <= 0x8A || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF)) return 3;
    if (b0 == 0xE2 && b1 == 0x81 && b2 == 0x9F) return 3;  // U+205F
    if (b0 == 0xE3 && b1 == 0x80 && b2 == 0x80) return 3;  // U+3000
  }
  return 0;
}

// Same, for the character that ends `s`.
std::size_t space_before_end(std::string_view s) {
  // A suffix counts only if it is one space character filling all n bytes; otherwise a shorter
  // space followed by other text would match.
  for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n)
    if (space_at(s.substr(s.size() - n)) == n) return n;
  return 0;
}

std::string_view trim(std::string_view s) {
  while (std::size_t n = space_at(s)) s.remove_prefix(n);
  while (std::size_t n = space_before_end(s)) s.remove_suffix(n);
  return s;
}

// The last component of a path whose separators are '/' or '\'; a trailing
// separator does not end a component. Empty when there is none.
std::string_view last_component(std::string_view path) {
  while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
  const auto cut = path.find_last_of("/\\");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

std::vector<std::string> reference_texts(const std::vector<IssueRef>& refs) {
  std::vector<std::string> texts;
  texts.reserve(refs.size());
  for (const auto& ref : refs) texts.push_back(ref.text());
  return texts;
}

core::Json string_array(const std::vector<std::string>& list) {
  core::Json out = core::Json::array();
  for (const auto& s : list) out.push_back(s);
  return out;
}

core::Json optional_string(const std::optional<std::string>& value) {
  return value ? core::Json(*value) : core::Json(nullptr);
}

}  // namespace

// Makes a heading from a file name: "release_notes-old.md" gives "Release Notes Old". Three names
// have fixed titles, since the general rule would turn "issues-active.md" into "Issues Active". A
// name with no words left, such as "---.md", gives "Issues".
std::string document_title_from_path(std::string_view file_name) {
  if (file_name == "issues-active.md") return "Active";
  if (file_name == "issues-backlog.md") return "Backlog";
  if (file_name == "issues-done.md") return "Done";
  std::string stem(file_name);
  if (stem.ends_with(".md")) stem.resize(stem.size() - 3);
  std::ranges::replace(stem, '_', ' ');
  std::ranges::replace(stem, '-', ' ');
  std::string title;
  std::string_view rest = stem;
  while (true) {
    rest = trim(rest);
    if (rest.empty()) break;
    // Stepping by single bytes is enough: no space character starts with a continuation byte, so a
    // match cannot begin inside another character. As rest is trimmed and not empty, the word has
    // at least one byte.
    std::size_t end = 0;
    while (end < rest.size() && space_at(rest.substr(end)) == 0) ++end;
    std::string word(rest.substr(0, end));
    // Only an ASCII first letter is raised and the rest is kept, so "API" stays "API".
    if (word[0] >= 'a' && word[0] <= 'z') word[0] = static_cast<char>(word[0] - 'a' + 'A');
    if (!title.empty()) title += ' ';
    title += word;
    rest.remove_prefix(end);
  }
  return title.empty() ? std::string("Issues") : title;
}

// Returns the export path of the first document with this id, less the "docs/issues/" prefix;
// paths elsewhere stay whole. If no document matches, the id itself stands in as the name.
std::string issue_source_file(std::string_view document_id, std::span<const IssueDocumentPath> documents) {
  for (const auto& doc : documents) {
    if (doc.document_id != document_id) continue;
    std::string_view path = doc.export_path;
    if (path.starts_with(kIssueDocsPrefix)) path.remove_prefix(kIssueDocsPrefix.size());
    return std::string(path);
  }
  return std::string(document_id);
}

// Flattens texts that may each hold several comma-separated references into one list, in order of
// first appearance. "A-1, B-2" and "B-2,,C-3" give A-1, B-2 and C-3.
std::vector<std::string> clean_reference_texts(const std::vector<std::string>& texts) {
  std::vector<std::string> out;
  for (const auto& text : texts) {
    std::string_view rest = text;
    while (true) {
      const auto comma = rest.find(',');
      // Without a comma the npos length takes all that remains, so the last segment goes through
      // the same path.
      std::string_view segment = trim(rest.substr(0, comma));
      // Duplicates are found by exact, case-sensitive comparison after trimming.
      if (!segment.empty() && std::ranges::find(out, segment) == out.end()) out.emplace_back(segment);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return out;
}

// Flattens a record into an issue that holds references as text. The source file must be set
// before the section, which is derived from it.
WorkspaceIssue workspace_issue_from_record(const IssueRecord& record, std::span<const IssueDocumentPath> documents) {
  WorkspaceIssue issue;
  issue.id = record.issue_id;
  issue.title = record.title;
  issue.status = record.status;
  issue.files = record.file_paths;
  issue.labels = record.label_keys;
  issue.links = clean_reference_texts(reference_texts(record.links));
  issue.description = record.description_md;
  issue.resolution = record.resolution_md;
  issue.source_file = issue_source_file(record.document_id, documents);
  // A view into issue.source_file, so that string must not change before the section is computed.
  const std::string_view component = last_component(issue.source_file);
  // The component is empty when the source file is empty or only separators; the whole text is
  // used then.
  issue.section = document_title_from_path(component.empty() ? std::string_view(issue.source_file) : component);
  issue.depends_on = clean_reference_texts(reference_texts(record.depends_on));
  if (record.decomposed_from) issue.decomposed_from = record.decomposed_from->text();
  issue.decomposed_into = clean_reference_texts(reference_texts(record.decomposed_into));
  issue.decision_refs = clean_reference_texts(record.decision_refs);
  issue.recorded_at = record.recorded_at;
  issue.started_at = record.started_at;
  issue.closed_at = record.closed_at;
  // The shape pairs come first: of several pairs of one name the first
  // counts, so a stored extra field can never override a shape fact.
  const auto& shape = record.shape_facts;
  if (shape.execution) issue.extra_fields.emplace_back(kShapeExecutionField, shape_text(*shape.execution));
  if (shape.scope) issue.extra_fields.emplace_back(kShapeScopeField, shape_text(*shape.scope));
  if (shape.acceptance) issue.extra_fields.emplace_back(kShapeAcceptanceField, shape_text(*shape.acceptance));
  if (shape.risk) issue.extra_fields.emplace_back(kShapeRiskField, shape_text(*shape.risk));
  // Stored fields are appended without removing names already present, so readers must take the
  // first match.
  for (const auto& field : record.extra_fields) issue.extra_fields.emplace_back(field.name, field.value);
  issue.milestone = record.milestone_id;
  issue.owner_id = record.owner_id;
  issue.ownership_epoch = record.ownership_epoch;
  issue.ownership_history = record.ownership_history;
  issue.completed_by = record.completed_by;
  issue.base_commit = record.base_commit;
  issue.retire_reason = record.retire_reason;
  if (record.superseded_by) issue.superseded_by = record.superseded_by->text();
  issue.comments = record.comments;
  issue.version_impact = record.version_impact;
  return issue;
}

// Returns the first match, or null if there is none. The pointer refers into the caller's storage
// and is valid only as long as that element stays in place.
const WorkspaceIssue* find_issue(std::span<const WorkspaceIssue> issues, std::string_view id) {
  for (const auto& issue : issues)
    if (issue.id == id) return &issue;
  return nullptr;
}

// Counters are only incremented here, so IssueStatusCounts must start them at zero by itself.
IssueStatusCounts count_issue_statuses(std::span<const WorkspaceIssue> issues) {
  IssueStatusCounts counts;
  for (const auto& issue : issues) {
    switch (issue.status) {
      case IssueStatus::Active: ++counts.active; break;
      case IssueStatus::Backlog: ++counts.backlog; break;
      case IssueStatus::Done: ++counts.done; break;
      case IssueStatus::Declined: ++counts.declined; break;
    }
  }
  // Taken from the span, not summed, so an issue whose status matches no case would still be in
  // the total.
  counts.total = issues.size();
  return counts;
}

// Absent values follow two conventions: recorded_at and closed_at are written as null, while the
// other optional values are left out. The plain lists, such as files and links, appear even when
// empty; decomposed_into, extra_fields, ownership_history and comments appear only with content.
// Readers of the JSON depend on this difference.
core::Result<core::Json> serialize_issue_json(const WorkspaceIssue& issue) {
  core::Json out = core::Json::object();
  out["id"] = issue.id;
  out["title"] = issue.title;
  out["status"] = std::string(issue_status_label(issue.status));
  out["files"] = string_array(issue.files);
  out["labels"] = string_array(issue.labels);
  out["links"] = string_array(issue.links);
  out["description"] = issue.description;
  out["resolution"] = issue.resolution;
  out["section"] = issue.section;
  out["depends_on"] = string_array(issue.depends_on);
  if (issue.decomposed_from) out["decomposed_from"] = *issue.decomposed_from;
  if (!issue.decomposed_into.empty()) out["decomposed_into"] = string_array(issue.decomposed_into);
  out["decision_refs"] = string_array(issue.decision_refs);
  out["source_file"] = issue.source_file;
  out["recorded_at"] = optional_string(issue.recorded_at);
  if (issue.started_at) out["started_at"] = *issue.started_at;
  out["closed_at"] = optional_string(issue.closed_at);
  if (!issue.extra_fields.empty()) {
    core::Json pairs = core::Json::array();
    // Each pair is a two-element array, not an object member, so repeated names and their order
    // survive.
    for (const auto& [name, value] : issue.extra_fields) pairs.push_back(core::Json::array({name, value}));
    out["extra_fields"] = std::move(pairs);
  }
  if (issue.milestone) out["milestone"] = *issue.milestone;
  if (issue.owner_id) out["owner_id"] = *issue.owner_id;
  out["ownership_epoch"] = issue.ownership_epoch;
  if (!issue.ownership_history.empty()) {
    core::Json history = core::Json::array();
    for (const auto& entry : issue.ownership_history) history.push_back(ownership_audit_json(entry));
    out["ownership_history"] = std::move(history);
  }
  if (issue.completed_by) out["completed_by"] = *issue.completed_by;
  if (issue.base_commit) out["base_commit"] = *issue.base_commit;
  if (!issue.retire_reason.empty()) out["retire_reason"] = issue.retire_reason;
  if (issue.superseded_by) out["superseded_by"] = *issue.superseded_by;
  if (!issue.comments.empty()) {
    core::Json comments = core::Json::array();
    for (const auto& c : issue.comments) comments.push_back(comment_json(c));
    out["comments"] = std::move(comments);
  }
  if (issue.version_impact) out["version_impact"] = version_impact_json(*issue.version_impact);
  return out;
}

core::Result<core::Json> serialize_status_counts_json(const IssueStatusCounts& counts) {
  return core::Json{{"active", counts.active},
                    {"backlog", counts.backlog},
                    {"done", counts.done},
                    {"declined", counts.declined},
                    {"total", counts.total}};
}

// Puts the issues under "issues" and the counts under "stats". The counts come from the caller and
// are not compared with the list, so they may cover more issues than are listed.
core::Result<core::Json> serialize_issue_list_json(std::span<const WorkspaceIssue> issues,
                                                   const IssueStatusCounts& counts) {
  core::Json list = core::Json::array();
  for (const auto& issue : issues) {
    // An issue that fails to serialize ends the call with its error, so no partial list is
    // returned.
    CORE_TRY_ASSIGN(object, serialize_issue_json(issue));
    list.push_back(std::move(object));
  }
  CORE_TRY_ASSIGN(stats, serialize_status_counts_json(counts));
  return core::Json{{"issues", std::move(list)}, {"stats", std::move(stats)}};
}

}  // namespace model::records
