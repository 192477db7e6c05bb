// The dashboard's handlers: the issue form and deletes, the inline edits
// routed to the open or the linked project, the plan pick, people and
// comments, the lifecycle buttons with the identity check before a start,
// and opening and closing issues. They change the dashboard's signals and
// write through the save helpers, which report in toasts. The acting person
// is always the one chosen on this machine, never an issue's owner.
// UI thread only, inside the dashboard's scope.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/services/people/people_service.hpp"
#include "ui/app/background.hpp"
#include "ui/app/dashboard_state.hpp"

namespace ui::app {

// Who acts on this machine: the person chosen here, else the only person
// registered, else nobody (empty).
[[nodiscard]] std::string acting_person(const std::filesystem::path& root,
                                        const std::vector<model::records::PersonRecord>& people);

// ---- the issue form ----

struct IssueFormSubmission {
  std::string title;
  std::string category;
  std::string status;
  std::vector<std::string> labels;
  std::vector<std::string> decision_ids;
  std::string description;
  std::optional<std::string> editing_id;
  std::optional<std::string> owner;
};

[[nodiscard]] IssueFormValues issue_form_values(const model::records::WorkspaceIssue& issue);
void open_issue_edit_form(const Dashboard& d, const std::string& issue_id);
// Creates or edits; the form closes only once the store took the change.
void on_issue_form_submit(const Dashboard& d, const IssueFormSubmission& submission);
void close_issue_form(const Dashboard& d);
// The form's delete; the form closes once the delete is written.
void on_delete_issue(const Dashboard& d, const std::string& issue_id);

// ---- deletes from the views: asked first, then confirmed ----
void request_delete(const Dashboard& d, const std::string& issue_id);
void cancel_delete(const Dashboard& d);
// Closes the confirmation and the issue; deletes unless a linked project is shown.
void on_confirm_delete(const Dashboard& d, const std::string& issue_id);

// ---- inline edits: the open project, or the linked project shown ----
void on_issue_status_change(const Dashboard& d, const std::string& issue_id, std::string_view status_word);
void on_issue_text_field_change(const Dashboard& d, const std::string& issue_id, std::string resolution);
void on_issue_fields_change(const Dashboard& d, const std::string& issue_id, std::string_view labels_text);

// ---- plans ----
void set_plan_picker(const Dashboard& d, std::optional<std::string> picker);
// The empty id makes the Backlog root active. Shown at once; committed on
// a thread of its own (a failure comes back as a toast).
void on_plan_pick(const Dashboard& d, const std::string& plan_id);

// ---- people, identity, lifecycle ----
// Registers the person (written into the store as it is now) and commits.
// The person is not made the current person of this machine: that is the
// identity picker's choice alone.
void on_save_people(const Dashboard& d, const model::services::people::PersonForm& form);

struct LifecycleAction {
  enum class Kind : unsigned char { Start, Stop, Handoff, Takeover };
  Kind kind = Kind::Start;
  std::string issue_id;
  std::string target;  // Handoff: the receiving person
};
// "Start was blocked after choosing your identity" and the like: what the
// gates answered, as one line.
[[nodiscard]] core::Status run_inspector_lifecycle_action(const std::filesystem::path& root,
                                                          const LifecycleAction& action);
// A Start with no person chosen here while two or more are registered asks
// who the user is first; anything else runs at once.
void on_lifecycle_action(const Dashboard& d, const LifecycleAction& action);
void on_identity_chosen(const Dashboard& d, const std::string& person_id);

// ---- comments (the author is the acting person) ----
// Each answers whether the change was stored; a refusal is a toast, and the
// view keeps what was typed.
bool on_add_comment(const Dashboard& d, const std::string& issue_id, std::string_view text);
bool on_edit_comment(const Dashboard& d, const std::string& issue_id, std::size_t index, std::string_view text);
bool on_remove_comment(const Dashboard& d, const std::string& issue_id, std::size_t index);

// ---- navigation ----
// A plain id opens the local issue; "KEY:ID" opens it in the linked project
// of that key when it is resolved here, else a toast says so.
void open_linked_project_view(const Dashboard& d, const std::string& reference);
// A plan strip row: "local" exactly is this project.
void open_plan_strip_issue(const Dashboard& d, const std::string& project_key, const std::string& issue_id);
void open_issue_in_modal(const Dashboard& d, const std::optional<std::string>& issue_id);
// The previous / next row of the issue modal (nothing at either end).
void step_issue_modal(const Dashboard& d, const std::optional<std::string>& neighbour_id);
// Escape closes the issue modal at once; nothing else is touched.
void on_escape_key(const Dashboard& d, std::string_view key);

// ---- small handlers ----
void dismiss_conflict(const Dashboard& d);
void on_search_input(const Dashboard& d, std::string value);

// The scope the dashboard's tasks run in: its own, else the one running now.
[[nodiscard]] view::Scope task_scope(const Dashboard& d);
// A report that reaches the toasts of the dashboard whose scope is `scope`
// from any thread (dropped once that scope is gone). Nothing of the
// dashboard travels with it: the scope's context holds its signals.
[[nodiscard]] CommitReport toast_report(const view::Scope& scope);

}  // namespace ui::app
