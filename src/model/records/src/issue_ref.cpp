/*
 * Builds, compares, prints and decodes references to an issue, either in the same project or in
 * another one. The first half handles the in-memory type and its "key:id" text; the second half is
 * the TOML codec. Reading accepts a table tagged by "kind" or an array with the tag first, and
 * both forms take their field names from the same per-kind lists. Writing produces the table form
 * only.
 */
#include "model/records/issue_ref.hpp"

#include <array>
#include <span>

namespace model::records {

IssueRef IssueRef::local(std::string issue_id) {
  IssueRef ref;
  ref.kind = Kind::Local;
  ref.issue_id = std::move(issue_id);
  return ref;
}

IssueRef IssueRef::project(std::string project_id, std::string project_key, std::string issue_id) {
  IssueRef ref;
  ref.kind = Kind::Project;
  ref.project_id = std::move(project_id);
  ref.project_key = std::move(project_key);
  ref.issue_id = std::move(issue_id);
  return ref;
}

// The project id is not part of this text, so a project reference cannot be rebuilt in full from
// it.
std::string IssueRef::text() const {
  if (kind == Kind::Local) return issue_id;
  return project_key + ":" + issue_id;
}

// For local references the project fields are ignored, so values left in them do not make two
// equal references differ.
bool operator==(const IssueRef& a, const IssueRef& b) {
  if (a.kind != b.kind || a.issue_id != b.issue_id) return false;
  return a.kind == IssueRef::Kind::Local || (a.project_id == b.project_id && a.project_key == b.project_key);
}

// Splits at the first colon only: "app:x:1" gives "app" and "x:1". Text without a colon, or
// starting with one, is returned whole with no project part, while "app:" gives an empty issue
// part.
IssueRefText split_issue_ref_text(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return {std::nullopt, std::string(text)};
  return {std::string(text.substr(0, colon)), std::string(text.substr(colon + 1))};
}

}  // namespace model::records

namespace {

using model::records::IssueRef;

constexpr std::array<std::string_view, 2> kTags{"local", "project"};
constexpr std::array<std::string_view, 1> kLocalFields{"issue_id"};
// The order matters: read_array assigns elements to these names by position, so reordering them
// would change the meaning of stored arrays.
constexpr std::array<std::string_view, 3> kProjectFields{"project_id", "project_key", "issue_id"};

// The returned span views a constant array with static storage, so it stays valid after the call.
std::span<const std::string_view> fields_of(IssueRef::Kind kind) {
  if (kind == IssueRef::Kind::Local) return kLocalFields;
  return kProjectFields;
}

std::string variant_expectation(IssueRef::Kind kind) {
  return kind == IssueRef::Kind::Local ? "struct variant IssueRef::Local with 1 element"
                                       : "struct variant IssueRef::Project with 3 elements";
}

// The tag is a string and nothing else: no date-time, no one-entry table.
toml::ReadResult<IssueRef::Kind> read_tag(const toml::Value& v, toml::Path path) {
  if (v.kind != toml::Kind::String) return std::unexpected(toml::invalid_type(v, path, "variant identifier"));
  if (v.text == kTags[0]) return IssueRef::Kind::Local;
  if (v.text == kTags[1]) return IssueRef::Kind::Project;
  return std::unexpected(
      toml::make_error("unknown variant `" + v.text + "`, expected " + toml::expected_variants(kTags.data(), kTags.size())));
}

// The last branch takes whatever is not a project field, so callers must pass a name from the
// field lists, as both readers do.
void set_field(IssueRef& ref, std::string_view name, std::string value) {
  if (name == "project_id") ref.project_id = std::move(value);
  else if (name == "project_key") ref.project_key = std::move(value);
  else ref.issue_id = std::move(value);
}

// Puts the key in front of those already collected, so an error passed up through nested tables
// ends with its path from the outside in. A position already known is kept because it is closer to
// the fault; otherwise the value's span is used, then the key's.
toml::ReadError with_key(toml::ReadError e, const toml::Entry& entry, toml::Path path) {
  e.keys.insert(e.keys.begin(), entry.key);
  if (path == toml::Path::Document && !e.span.known())
    e.span = entry.value.span.known() ? entry.value.span : entry.key_span;
  return e;
}

// Works in two passes because "kind" may stand after the fields it governs. The first pass finds
// the tag and sets the other entries aside; the second matches them against the field names of
// that kind.
toml::ReadResult<IssueRef> read_table(const toml::Value& table, toml::Path path) {
  std::optional<IssueRef::Kind> kind;
  std::vector<const toml::Entry*> rest;
  for (const toml::Entry* entry : toml::detail::entries_in_read_order(table, path)) {
    if (entry->key != "kind") {
      rest.push_back(entry);
      continue;
    }
    auto tag = read_tag(entry->value, path);
    if (!tag) return std::unexpected(with_key(std::move(tag.error()), *entry, path));
    kind = *tag;
  }
  if (!kind) return std::unexpected(toml::make_error("missing field `kind`"));

  IssueRef ref;
  ref.kind = *kind;
  const auto names = fields_of(*kind);
  // Sized for the larger variant; a local reference uses only the first slot. If a variant gains a
  // field, this array must grow with it, as its index runs over the name list.
  std::array<bool, 3> seen{};
  for (const toml::Entry* entry : rest) {
    std::size_t index = 0;
    while (index < names.size() && names[index] != entry->key) ++index;
    if (index == names.size()) continue;  // unknown keys, the other variant's fields included
    if (seen[index]) return std::unexpected(toml::make_error("duplicate field `" + entry->key + "`"));
    seen[index] = true;
    auto value = toml::read_value<std::string>(entry->value, path);
    if (!value) return std::unexpected(with_key(std::move(value.error()), *entry, path));
    set_field(ref, names[index], std::move(*value));
  }
  // Missing fields are reported one at a time in list order, so an empty project table complains
  // about project_id first.
  for (std::size_t i = 0; i < names.size(); ++i)
    if (!seen[i]) return std::unexpected(toml::make_error("missing field `" + std::string(names[i]) + "`"));
  return ref;
}

// Reads the positional form: ["project", "p1", "app", "i-3"] has the tag plus 3 values, which
// matches the 3 project fields. A different count is refused before any value is read, so the
// index i + 1 below stays in range.
toml::ReadResult<IssueRef> read_array(const toml::Value& array, toml::Path path) {
  if (array.items.empty()) return std::unexpected(toml::make_error("missing field `kind`"));
  auto tag = read_tag(array.items[0], path);
  if (!tag) {
    if (path == toml::Path::Document) tag.error().span = array.items[0].span;
    return std::unexpected(std::move(tag.error()));
  }
  const auto names = fields_of(*tag);
  // Cannot wrap around, since an empty array has already returned above.
  const std::size_t given = array.items.size() - 1;
  if (given != names.size())
    return std::unexpected(
        toml::make_error("invalid length " + std::to_string(given) + ", expected " + variant_expectation(*tag)));
  IssueRef ref;
  ref.kind = *tag;
  for (std::size_t i = 0; i < names.size(); ++i) {
    auto value = toml::read_value<std::string>(array.items[i + 1], path);
    if (!value) return std::unexpected(std::move(value.error()));
    set_field(ref, names[i], std::move(*value));
  }
  return ref;
}

}  // namespace

toml::ReadResult<IssueRef> toml::Codec<IssueRef>::read(const toml::Value& value, toml::Path path) {
  if (value.kind == toml::Kind::Table) return read_table(value, path);
  if (value.kind == toml::Kind::Array) return read_array(value, path);
  return std::unexpected(toml::invalid_type(value, path, "internally tagged enum IssueRef"));
}

// Writes "kind" first and then the fields in the order of kProjectFields. Project fields are
// written even when empty, because read_table treats an absent one as an error.
toml::Value toml::Codec<IssueRef>::write(const IssueRef& ref) {
  toml::Value table = toml::Value::make_table();
  table.insert("kind", toml::Value::make_string(std::string(kTags[ref.kind == IssueRef::Kind::Local ? 0 : 1])));
  if (ref.kind == IssueRef::Kind::Project) {
    table.insert("project_id", toml::Value::make_string(ref.project_id));
    table.insert("project_key", toml::Value::make_string(ref.project_key));
  }
  table.insert("issue_id", toml::Value::make_string(ref.issue_id));
  return table;
}
