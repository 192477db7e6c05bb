// A reference from one issue to another: to an issue of this store, or to an
// issue of a linked project.
//
// Stored form: an internally tagged table, `kind` = "local" | "project"
// beside the variant's own fields (`issue_id`; `project_id`, `project_key`,
// `issue_id`). A positional array [tag, fields...] is read too, never
// written. Outside the store a reference is a single text: the issue id, or
// "<project_key>:<issue_id>"; `project_id` is looked up when a reference is
// made from text and never shown.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "toml/record.hpp"

namespace model::records {

struct IssueRef {
  enum class Kind : unsigned char { Local, Project };

  Kind kind = Kind::Local;
  std::string project_id;   // Project only: the linked project's identity when the reference was made
  std::string project_key;  // Project only: the key the project is registered under
  std::string issue_id;

  [[nodiscard]] static IssueRef local(std::string issue_id);
  [[nodiscard]] static IssueRef project(std::string project_id, std::string project_key, std::string issue_id);

  [[nodiscard]] bool is_local() const { return kind == Kind::Local; }
  // The text form: "FIX-01" or "OPS:FIX-01".
  [[nodiscard]] std::string text() const;

  // Only the variant's own fields take part: a Local reference ignores the
  // project members.
  friend bool operator==(const IssueRef& a, const IssueRef& b);
};

// The text form split at its first colon. A text without a colon, or with
// nothing before it, is a local id (whole text).
struct IssueRefText {
  std::optional<std::string> project_key;
  std::string issue_id;
};
[[nodiscard]] IssueRefText split_issue_ref_text(std::string_view text);

// Makes a reference from its text form. `projects` is a range of linked
// projects with `key` and `project_id` members; the first whose key equals
// the text's project key byte for byte gives `project_id` (empty when none).
template <class Projects>
[[nodiscard]] IssueRef issue_ref_from_text(std::string_view text, const Projects& projects) {
  IssueRefText parts = split_issue_ref_text(text);
  if (!parts.project_key) return IssueRef::local(std::move(parts.issue_id));
  std::string project_id;
  for (const auto& p : projects) {
    if (p.key == *parts.project_key) {
      project_id = p.project_id;
      break;
    }
  }
  return IssueRef::project(std::move(project_id), std::move(*parts.project_key), std::move(parts.issue_id));
}

}  // namespace model::records

// Failures name the value "internally tagged enum IssueRef" and its variants
// "struct variant IssueRef::Local" / "struct variant IssueRef::Project".
template <>
struct toml::Codec<model::records::IssueRef> {
  static toml::ReadResult<model::records::IssueRef> read(const toml::Value& value, toml::Path path);
  // Text form: `kind` first, then the variant's fields in declaration order.
  static toml::Value write(const model::records::IssueRef& ref);
};
