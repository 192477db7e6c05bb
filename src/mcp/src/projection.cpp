/*
 * Turns an issue into the JSON shown to clients, by two routes. One rewrites an issue that is
 * already JSON in place; the other appends a record straight to a string without building a tree
 * for the whole issue. Both lift the shape pairs out of extra_fields into shape_facts and replace
 * source_file with an export_metadata block. They share the axis table but not the code, so a
 * change to the shape of one has to be made in the other too.
 */
#include "mcp/projection.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "core/json_append.hpp"
#include "core/utf8.hpp"

namespace mcp {

namespace {

using core::Json;

// Maps a stored field name to its short axis name. The positions matter as well: the listing
// writer indexes its shape array by them and has a fixed print order made of these indexes, so
// reordering the rows means changing that order too.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kShapeAxes{{
    {model::records::kShapeExecutionField, "execution"},
    {model::records::kShapeScopeField, "scope"},
    {model::records::kShapeAcceptanceField, "acceptance"},
    {model::records::kShapeRiskField, "risk"},
}};

// An empty result means "not a shape pair", and the caller then keeps the entry as it is. The
// checks run from array to non-empty to string because the element access and get_ref below rely
// on them.
std::optional<std::string_view> shape_axis_of(const Json& pair) {
  if (!pair.is_array() || pair.empty() || !pair[0].is_string()) return std::nullopt;
  const auto& name = pair[0].get_ref<const std::string&>();
  for (const auto& [field, axis] : kShapeAxes)
    if (name == field) return axis;
  return std::nullopt;
}

}  // namespace

// Changes the issue in place, and a value that is not an object is left untouched. source_file
// must be read before it is erased further down, since the document name comes from it.
void decorate_issue_projection(Json& issue) {
  if (!issue.is_object()) return;
  std::string document = "issues-active.md";
  // A missing, non-string or blank source_file keeps the default name. Trimming serves only this
  // test; a usable name is taken over with its whitespace.
  if (auto it = issue.find("source_file"); it != issue.end() && it->is_string() &&
                                           !core::trim_unicode_whitespace(it->get_ref<const std::string&>()).empty())
    document = it->get<std::string>();

  Json shape_facts = Json::object();
  if (auto extra = issue.find("extra_fields"); extra != issue.end() && extra->is_array()) {
    Json kept = Json::array();
    // Entries are moved out one by one, which leaves the old array hollow. That is why it is
    // always replaced or erased after the loop.
    for (auto& pair : *extra) {
      auto axis = shape_axis_of(pair);
      if (!axis) {
        kept.push_back(std::move(pair));
        continue;
      }
      // A shape pair without a string value gives no fact and is not kept either, so it vanishes
      // from the output. Of several pairs of one axis the last overwrites the earlier ones.
      if (pair.size() > 1 && pair[1].is_string()) shape_facts[std::string(*axis)] = pair[1];
    }
    // The key disappears when nothing but shape pairs was in it, and also when the array was empty
    // from the start. The listing writer leaves it out in the same cases.
    if (kept.empty()) issue.erase(extra);
    else *extra = std::move(kept);
  }
  if (!shape_facts.empty()) issue["shape_facts"] = std::move(shape_facts);
  issue.erase("source_file");
  Json metadata = Json::object();
  metadata["document"] = document;
  metadata["export_path"] = "docs/issues/" + document;
  metadata["freshness"] = "unknown";
  metadata["authoritative"] = false;
  issue["export_metadata"] = std::move(metadata);
}

namespace {

std::optional<std::string_view> shape_axis_named(std::string_view name) {
  for (const auto& [field, axis] : kShapeAxes)
    if (name == field) return axis;
  return std::nullopt;
}

}  // namespace

// Writes the members in alphabetical order by hand, in the nested objects too. Nothing sorts them
// later, so a new member has to be put in its alphabetical place to keep the order.
void append_listed_issue_json(std::string& out, const model::records::WorkspaceIssue& issue) {
  // The shape facts by axis (of several pairs of one axis the last counts,
  // as it would overwrite the others), the other pairs kept in order.
  std::array<const std::string*, kShapeAxes.size()> shape{};
  bool other_pairs = false;
  for (const auto& [name, value] : issue.extra_fields) {
    bool is_shape = false;
    for (std::size_t i = 0; i < kShapeAxes.size(); ++i)
      if (name == kShapeAxes[i].first) {
        // Stores a pointer into the issue rather than a copy, so the issue must stay unchanged
        // until the facts are written below.
        shape[i] = &value;
        is_shape = true;
      }
    other_pairs = other_pairs || !is_shape;
  }
  // A view of the issue's own string or of a literal, so nothing is copied. As in the in-place
  // route, a blank source_file gives the default and any other is used untrimmed.
  const std::string_view document = core::trim_unicode_whitespace(issue.source_file).empty()
                                        ? std::string_view("issues-active.md")
                                        : std::string_view(issue.source_file);

  core::CompactObject object(out);
  if (issue.base_commit) object.string("base_commit", *issue.base_commit);
  object.optional_string("closed_at", issue.closed_at);
  if (!issue.comments.empty()) {
    Json comments = Json::array();
    for (const auto& comment : issue.comments) comments.push_back(model::records::comment_json(comment));
    object.value("comments", comments);
  }
  if (issue.completed_by) object.string("completed_by", *issue.completed_by);
  object.strings("decision_refs", issue.decision_refs);
  if (issue.decomposed_from) object.string("decomposed_from", *issue.decomposed_from);
  if (!issue.decomposed_into.empty()) object.strings("decomposed_into", issue.decomposed_into);
  object.strings("depends_on", issue.depends_on);
  object.string("description", issue.description);
  {
    // The inner block ends the life of the nested writer before the outer object writes its next
    // key.
    core::CompactObject metadata(object.key("export_metadata"));
    // Appended raw because false is a JSON literal; the string call would put it in quotes. The
    // ownership epoch below is appended raw for the same reason.
    metadata.key("authoritative") += "false";
    metadata.string("document", document);
    std::string path = "docs/issues/";
    path += document;
    metadata.string("export_path", path);
    metadata.string("freshness", "unknown");
  }
  if (other_pairs) {
    std::string& list = object.key("extra_fields");
    list += '[';
    bool first = true;
    for (const auto& [name, value] : issue.extra_fields) {
      // Skipped pairs must not touch `first`. With a shape pair followed by a and b, the comma
      // comes only before b, so the list never opens with one.
      if (shape_axis_named(name)) continue;
      if (!first) list += ',';
      first = false;
      list += '[';
      core::append_json_quoted(list, name);
      list += ',';
      core::append_json_quoted(list, value);
      list += ']';
    }
    list += ']';
  }
  object.strings("files", issue.files);
  object.string("id", issue.id);
  object.strings("labels", issue.labels);
  object.strings("links", issue.links);
  if (issue.milestone) object.string("milestone", *issue.milestone);
  if (issue.owner_id) object.string("owner_id", *issue.owner_id);
  object.key("ownership_epoch") += std::to_string(issue.ownership_epoch);
  if (!issue.ownership_history.empty()) {
    Json history = Json::array();
    for (const auto& entry : issue.ownership_history) history.push_back(model::records::ownership_audit_json(entry));
    object.value("ownership_history", history);
  }
  object.optional_string("recorded_at", issue.recorded_at);
  object.string("resolution", issue.resolution);
  if (!issue.retire_reason.empty()) object.string("retire_reason", issue.retire_reason);
  object.string("section", issue.section);
  // Without this test an issue that has no shape pairs would carry an empty shape_facts object,
  // which the in-place route leaves out.
  if (std::ranges::any_of(shape, [](const std::string* value) { return value != nullptr; })) {
    // Printed by axis name: acceptance, execution, risk, scope.
    static constexpr std::array<std::size_t, kShapeAxes.size()> kByAxisName{2, 0, 3, 1};
    core::CompactObject facts(object.key("shape_facts"));
    // Visits the axis table in the order 2, 0, 3, 1. With only scope (1) and acceptance (2)
    // present, acceptance is printed first and then scope.
    for (std::size_t i : kByAxisName)
      if (shape[i] != nullptr) facts.string(kShapeAxes[i].second, *shape[i]);
  }
  if (issue.started_at) object.string("started_at", *issue.started_at);
  object.string("status", model::records::issue_status_label(issue.status));
  if (issue.superseded_by) object.string("superseded_by", *issue.superseded_by);
  object.string("title", issue.title);
  if (issue.version_impact) object.value("version_impact", model::records::version_impact_json(*issue.version_impact));
}

// Returns at the first matching pair, so a later pair of the same field can't change the answer.
// The value must match exactly, including letter case.
bool acceptance_is_review_needed(std::span<const model::records::ExtraField> extra_fields) {
  for (const auto& field : extra_fields)
    if (field.name == model::records::kShapeAcceptanceField && field.value == "review_needed") return true;
  return false;
}

}  // namespace mcp
