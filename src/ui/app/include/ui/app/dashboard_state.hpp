// The state of one open project's window: the signals the dashboard owns and
// hands, as one copyable bundle, to the save helpers and the views.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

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

inline constexpr const char* kDefaultHelpText = "\xe2\x86\x90/\xe2\x86\x92/\xe2\x86\x91/\xe2\x86\x93 navigate issues  Esc close";

struct DashboardSignals {
  Signal<std::vector<model::records::WorkspaceIssue>> issues;
  Signal<std::vector<model::workspace::Decision>> decisions;
  Signal<std::vector<model::records::PersonRecord>> people;
  Signal<std::vector<Toast>> toasts;
  Signal<std::uint64_t> next_toast_id;
  Signal<std::string> help_text{std::string(kDefaultHelpText)};
  Signal<float> ui_scale{1.0f};
  Signal<model::workspace::WorkspacePlan> plan_state;
  Signal<std::optional<std::string>> focus_issue_id;
  Signal<std::optional<std::string>> selected_issue;
  Signal<bool> modal_closing{false};
  Signal<bool> unsaved_edit{false};
  Signal<bool> dark_theme{false};
  Signal<std::optional<IssueConflict>> pending_conflict;
  // Bumped after a store change this window made; guards reloads.
  Signal<std::uint64_t> revision;
  Signal<std::string> search_query;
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
