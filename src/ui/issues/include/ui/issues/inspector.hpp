// The inspector of the Home page: one issue (of this project or of a linked
// one, read-only) or one decision, with its ownership and lifecycle buttons
// (Start, Stop, Hand off, Take over), its Scope Contract and relations as
// blocks, and, for an issue, its comments with an in-place editor.
//
// The panel writes nothing: its buttons call the callbacks it is given.
// Its working state (the note being written, the comment being edited,
// the person to hand off to) belongs to the issue shown: the host mounts
// it under inspector_key(item), which changes with the issue and with its
// ownership, and a comment editor closes when the comments change under
// it, so an edit never lands on another comment and a note is never posted
// to another issue. A note or an edit the host refuses stays in its box.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/records/people_record.hpp"
#include "model/records/workspace_issue.hpp"
#include "model/render/service_view.hpp"
#include "model/workspace/workspace.hpp"
#include "ui/view/element.hpp"

namespace ui::issues {

struct InspectorPlanRef {
  std::string plan_id;
  std::string name;
  bool archived = false;
  friend bool operator==(const InspectorPlanRef&, const InspectorPlanRef&) = default;
};

struct InspectorChildRef {
  std::string issue_id;
  std::string status;  // "active", "backlog", "done", "declined"
  friend bool operator==(const InspectorChildRef&, const InspectorChildRef&) = default;
};

struct InspectorIssuePart {
  std::string description_md;
  std::string resolution_md;
  std::vector<std::string> file_paths;
  std::vector<std::string> depends_on;
  std::vector<std::string> links;
  std::vector<std::string> label_keys;
  std::vector<std::string> decision_refs;
  std::vector<InspectorPlanRef> plans;
  std::vector<model::records::CommentRecord> comments;
  std::vector<InspectorChildRef> children;
  std::string retire_reason;
  std::optional<std::string> decomposed_from;
  std::optional<std::string> superseded_by;
  friend bool operator==(const InspectorIssuePart&, const InspectorIssuePart&) = default;
};

struct InspectorDecisionPart {
  std::string decision, problem, scope, rule, consequences, alternatives_rejected, operational_impact;
  std::vector<std::string> related_issues;
  std::vector<std::string> related_files;
  friend bool operator==(const InspectorDecisionPart&, const InspectorDecisionPart&) = default;
};

struct InspectorItem {
  std::string id;
  std::string title;
  std::string status_label;  // "ACTIVE", ..., "DECLINED" or "SUPERSEDED"
  std::string status_key;    // "active", "backlog", "done", "declined"
  std::string recorded_at;   // the date part
  std::optional<std::string> linked_project;
  std::optional<std::string> owner_initials;
  std::optional<model::render::OwnershipView> ownership;
  std::optional<InspectorIssuePart> issue;  // none: a decision
  InspectorDecisionPart decision;
  friend bool operator==(const InspectorItem&, const InspectorItem&) = default;
};

// The item of an issue of this project (`issues` gives the children's
// status), or, with `linked_project`, of a linked one (no ownership).
[[nodiscard]] InspectorItem inspector_item_for_issue(const model::records::WorkspaceIssue& issue,
                                                     const std::vector<model::records::WorkspaceIssue>& issues,
                                                     const std::vector<model::records::PersonRecord>& people,
                                                     const std::optional<std::string>& current_person,
                                                     const model::workspace::WorkspacePlan& plans,
                                                     const std::optional<std::string>& linked_project = std::nullopt);
[[nodiscard]] InspectorItem inspector_item_for_decision(const model::workspace::Decision& decision);

// The key the inspector is mounted under: "{id}:{ownership epoch}".
[[nodiscard]] std::string inspector_key(const InspectorItem& item);

// The text before the first marker "**{label}:**" (trimmed) and each found
// label's body, in the order the markers occur.
struct LabelledSections {
  std::string preamble;
  std::vector<std::pair<std::string, std::string>> sections;
  friend bool operator==(const LabelledSections&, const LabelledSections&) = default;
};
[[nodiscard]] LabelledSections split_labelled_sections(std::string_view text, const std::vector<std::string>& labels);

// The dependency refs whose issue is not done (a ref no loaded project
// knows counts as open), in order, as written.
struct DependencyProject {
  std::string key;
  const std::vector<model::records::WorkspaceIssue>* issues = nullptr;
};
struct DependencyContext {
  DependencyProject shown;
  const std::vector<model::records::WorkspaceIssue>* local_issues = nullptr;
  std::vector<DependencyProject> linked;
};
[[nodiscard]] std::vector<std::string> open_dependency_refs(const std::vector<std::string>& refs,
                                                            std::string_view own_project_key,
                                                            const DependencyContext& context);

struct InspectorAction {
  enum class Kind : unsigned char { Start, Stop, Handoff, TakeOver };
  Kind kind = Kind::Start;
  std::string issue_id;
  std::string person_id;  // Handoff
  friend bool operator==(const InspectorAction&, const InspectorAction&) = default;
};

struct InspectorProps {
  InspectorItem item;
  std::vector<std::pair<std::string, std::string>> people;  // (user id, display name)
  std::optional<std::string> restore_commit;
  std::function<void()> on_close;
  std::function<void(const std::string& id)> on_open_item;
  std::function<void(const std::string& plan_id)> on_open_plan;
  std::function<void(const std::string& id)> on_edit;
  std::function<void(const InspectorAction&)> on_lifecycle_action;
  // Each answers whether the change was stored; a refused one keeps what
  // was typed.
  std::function<bool(const std::string& id, const std::string& text)> on_comment;
  std::function<bool(const std::string& id, std::size_t index, const std::string& text)> on_comment_edit;
  std::function<bool(const std::string& id, std::size_t index)> on_comment_delete;
  std::function<void()> on_window_drag;  // a press on the header
};

[[nodiscard]] view::Element inspector(const InspectorProps& props);

}  // namespace ui::issues
