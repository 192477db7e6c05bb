/*
 * Turns the small value types attached to an issue into text and JSON, and edits the list of named
 * extra fields an issue carries. Enum values get their spelling from the toml::EnumNames tables,
 * so the JSON words and the TOML words come from one source. The land-fact functions are a thin
 * layer over the extra-field functions and differ only in adding a prefix to the name.
 */
#include "model/records/issue_parts.hpp"

#include <algorithm>

namespace model::records {

namespace {

// Scans the name table in order and yields an empty view for a value the table does not hold, so
// callers that print the result would print an empty string.
template <class E>
std::string_view enum_text(E value) {
  for (const auto& [v, text] : toml::EnumNames<E>::values)
    if (v == value) return text;
  return {};
}

void append_json_string(std::string_view text, std::string& out) {
  // Axis names and value texts are plain ASCII words; the JSON layer still
  // does the quoting so no text can break the object.
  out += core::Json(std::string(text)).dump();
}

// Writes one "name":"value" pair, or nothing when the axis is unset. The caller's flag changes
// only when a pair is written, so a skipped leading axis cannot leave a stray comma.
template <class E>
void append_axis(std::string_view name, const std::optional<E>& value, bool& first, std::string& out) {
  if (!value) return;
  if (!first) out += ',';
  first = false;
  append_json_string(name, out);
  out += ':';
  append_json_string(enum_text(*value), out);
}

}  // namespace

std::string_view shape_text(ExecutionShape v) { return enum_text(v); }
std::string_view shape_text(ScopeShape v) { return enum_text(v); }
std::string_view shape_text(AcceptanceShape v) { return enum_text(v); }
std::string_view shape_text(RiskShape v) { return enum_text(v); }

// Appends to the caller's buffer without clearing it. The axis order is fixed, so equal facts give
// equal text; with only scope and risk set, the comma goes before risk alone, and with nothing set
// the result is {}.
void append_shape_facts_json(const IssueShapeFacts& facts, std::string& out) {
  out += '{';
  bool first = true;
  append_axis("execution", facts.execution, first, out);
  append_axis("scope", facts.scope, first, out);
  append_axis("acceptance", facts.acceptance, first, out);
  append_axis("risk", facts.risk, first, out);
  out += '}';
}

std::string shape_facts_json(const IssueShapeFacts& facts) {
  std::string out;
  append_shape_facts_json(facts, out);
  return out;
}

core::Json comment_json(const CommentRecord& comment) {
  return core::Json{{"author", comment.author}, {"at", comment.at}, {"text", comment.text}};
}

std::optional<std::string> extra_field(const std::vector<ExtraField>& fields, std::string_view name) {
  for (const auto& f : fields)
    if (f.name == name) return f.value;
  return std::nullopt;
}

// Replaces the first field of that name in place, which keeps its position, and appends only when
// there is none. Later duplicates stay untouched, and extra_field also reads the first match, so a
// read after a write sees the new value.
void set_extra_field(std::vector<ExtraField>& fields, std::string_view name, std::string value) {
  for (auto& f : fields) {
    if (f.name == name) {
      f.value = std::move(value);
      return;
    }
  }
  fields.push_back(ExtraField{std::string(name), std::move(value)});
}

// Drops each field whose name is listed, duplicates included, and returns how many went; 0 tells
// the caller that nothing changed.
std::size_t remove_extra_fields(std::vector<ExtraField>& fields, std::initializer_list<std::string_view> names) {
  const auto before = fields.size();
  std::erase_if(fields, [&](const ExtraField& f) { return std::ranges::find(names, f.name) != names.end(); });
  return before - fields.size();
}

std::string land_field_name(std::string_view key) { return std::string(kLandFieldPrefix) + std::string(key); }

std::optional<std::string> land_fact(const std::vector<ExtraField>& fields, std::string_view key) {
  return extra_field(fields, land_field_name(key));
}

void set_land_fact(std::vector<ExtraField>& fields, std::string_view key, std::string value) {
  set_extra_field(fields, land_field_name(key), std::move(value));
}

std::string_view ownership_transition_name(OwnershipTransitionKind kind) { return enum_text(kind); }

core::Json ownership_audit_json(const OwnershipAudit& entry) {
  core::Json out = core::Json::object();
  out["kind"] = std::string(enum_text(entry.kind));
  out["actor_id"] = entry.actor_id;
  // A missing owner is written as an explicit null, so both owner keys are present in each entry,
  // while reason below is left out when unset.
  out["previous_owner_id"] = entry.previous_owner_id ? core::Json(*entry.previous_owner_id) : core::Json(nullptr);
  out["owner_id"] = entry.owner_id ? core::Json(*entry.owner_id) : core::Json(nullptr);
  out["ownership_epoch"] = entry.ownership_epoch;
  out["recorded_at"] = entry.recorded_at;
  if (entry.reason) out["reason"] = *entry.reason;
  return out;
}

std::string_view version_impact_name(VersionImpact impact) { return enum_text(impact); }

core::Json version_impact_json(const VersionImpactAssessment& assessment) {
  core::Json out = core::Json::object();
  out["impact"] = std::string(enum_text(assessment.impact));
  if (!assessment.facts.empty()) out["facts"] = assessment.facts;
  return out;
}

}  // namespace model::records
