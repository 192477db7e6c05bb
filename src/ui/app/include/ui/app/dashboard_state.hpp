// The state of one open project's window: the signals the dashboard owns and
// hands, as copyable bundles, to the save helpers, the handlers and the views.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/records/hero_signals.hpp"
#include "model/workspace/workspace.hpp"
#include "ui/view/reactive.hpp"

namespace ui::app {

using view::Signal;

struct Toast {
  std::string message;
  std::uint64_t id = 0;
  bool is_error = false;
  friend bool operator==(const Toast&, const Toast&) = default;
};

// A save that met a newer stored version of the issue.
struct IssueConflict {
  std::string issue_id;
  std::vector<std::string> changed_fields;
  model::records::WorkspaceIssue local_record;
  model::records::WorkspaceIssue remote_record;
  std::optional<std::string> remote_owner_id;
  friend bool operator==(const IssueConflict&, const IssueConflict&) = default;
};

// Another project this one links to (or that links to this one), as the
// dashboard shows it.
struct LinkedProjectView {
  std::string key;
  std::string label;
  std::vector<model::records::WorkspaceIssue> issues;
  std::vector<model::records::PersonRecord> people;
  // Its checkout on this machine, when there is one.
  std::optional<std::filesystem::path> local_path;
  // Its store is available here.
  bool resolved = false;
  friend bool operator==(const LinkedProjectView&, const LinkedProjectView&) = default;
};

inline constexpr const char* kDefaultHelpText = "\xe2\x86\x90/\xe2\x86\x92/\xe2\x86\x91/\xe2\x86\x93 navigate issues  Esc close";

struct DashboardSignals {
  Signal<std::vector<model::records::WorkspaceIssue>> issues;
  Signal<std::vector<model::workspace::Decision>> decisions;
  Signal<std::vector<model::records::PersonRecord>> people;
  Signal<std::vector<Toast>> toasts;
  Signal<std::uint64_t> next_toast_id;
  Signal<std::string> help_text{std::string(kDefaultHelpText)};
  Signal<float> ui_scale{1.0f};
  // The linked projects loaded when the dashboard opened.
  Signal<std::vector<LinkedProjectView>> linked_from;
  // The linked project whose content is shown instead of this one's.
  Signal<std::optional<LinkedProjectView>> linked_view;
  Signal<std::optional<std::string>> selected_linked_issue;
  Signal<model::workspace::WorkspacePlan> plan_state;
  Signal<std::optional<std::string>> focus_issue_id;
  Signal<std::optional<std::string>> selected_issue;
  Signal<bool> modal_closing{false};
  Signal<bool> unsaved_edit{false};
  Signal<bool> dark_theme{false};
  Signal<std::optional<IssueConflict>> pending_conflict;
  // The view revision: raised after a store change this window made, so
  // views keyed on it recompute and a reload that raced it is dropped.
  Signal<std::uint64_t> revision;
};

// The filter state of the board: the search box and the label filter panel.
struct FilterSignals {
  Signal<std::string> search_query;
  Signal<std::vector<std::string>> label_filter;
  Signal<std::vector<std::string>> category_filter;
  Signal<std::optional<model::records::IssueStatus>> status_filter;
  Signal<bool> multi_select{false};
  Signal<bool> topics_overlay_open{false};
  // Carries no value: a write re-renders the dashboard.
  Signal<std::uint64_t> filter_refresh;
  Signal<bool> document_badges{false};
};

// What the issue form shows when it is opened on an existing issue.
struct IssueFormValues {
  std::string title;
  std::string category;
  std::string status;
  std::string labels;
  std::vector<std::string> decision_ids;
  std::string concrete_change;
  std::string main_surface;
  std::string proof_of_done;
  std::string out_of_scope;
  std::optional<std::string> editing_id;
  std::optional<std::string> owner;
  friend bool operator==(const IssueFormValues&, const IssueFormValues&) = default;
};

// The signals of one dashboard outside the two bundles.
struct DashboardForms {
  Signal<std::optional<model::records::WorkspaceIssue>> editing_issue;
  Signal<std::optional<IssueFormValues>> issue_form;
  Signal<std::optional<std::string>> pending_delete;
  Signal<bool> delete_confirm_open{false};
  Signal<std::optional<std::string>> plan_picker;
  // A Start waiting for the user to say who they are.
  Signal<std::optional<std::string>> pending_identity_issue;
  Signal<bool> board_visible{true};
  Signal<std::optional<std::string>> viewed_plan_id;
  Signal<std::optional<model::records::HomeHeroActivitySignalKind>> hero_activity_kind;
  Signal<bool> normalize_guard{false};
  // The quick new-issue and re-initialise dialogs are shown.
  Signal<bool> new_issue_open{false};
  Signal<bool> reinit_open{false};
};

// One open project: its root, every signal its window holds, and the scope
// its tasks belong to (they end when the dashboard unmounts). Copies share
// the signals.
struct Dashboard {
  std::filesystem::path root;
  DashboardSignals s;
  FilterSignals filters;
  DashboardForms forms;
  // Weak: effects and memos of the scope hold copies of the dashboard.
  std::weak_ptr<view::detail::ScopeNode> scope;
};

// Signals seeded from a loaded workspace, its plan and focus issue, and the
// saved theme of the window.
[[nodiscard]] DashboardSignals make_dashboard_signals(const model::workspace::Workspace& workspace,
                                                      model::workspace::WorkspacePlan plan,
                                                      std::optional<std::string> focus_issue_id, bool dark_theme);

// ---- toasts ----
// Appends a toast (id from next_toast_id) and removes it 3 s later, as a
// task of the scope running now (a toast pushed outside any scope stays
// until dismissed).
void push_toast(const DashboardSignals& signals, std::string message, bool is_error);
// Removes every toast with the id, keeping the others in order.
void dismiss_toast(const DashboardSignals& signals, std::uint64_t id);

// ---- modal close (fade-out of 250 ms, then deselect) ----
void close_issue_modal(const DashboardSignals& signals);

}  // namespace ui::app
