// The issue dialog: the issue's status, plan chips, links, files, decisions,
// description and resolution (Markdown), with an edit mode for the labels,
// the resolution and the status, a delete with an inline confirmation, and
// the keys that close it or move to the previous or next issue.
//
// The dialog writes nothing itself: every change goes to a callback. Its
// working texts (the labels and resolution being typed, the delete
// confirmation) belong to the issue shown and start afresh when another
// issue is shown, so a text typed for one issue is never saved onto the
// next. Typing is saved once the keys pause for kEditSaveQuiet, with the
// text exactly as typed; a pending save is written before the dialog moves
// to another issue or closes.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/records/people_record.hpp"
#include "model/records/workspace_issue.hpp"
#include "model/services/plans/plan_next.hpp"
#include "model/workspace/workspace.hpp"
#include "ui/view/element.hpp"
#include "ui/view/reactive.hpp"

namespace ui::issues {

// Where an issue stands in the plan's workflow.
using ExecutionState = model::services::plans::ExecutionState;

// "OPEN", "READY", "BLOCKED", "Done" (landed), "MISSING".
[[nodiscard]] std::string_view execution_chip_text(ExecutionState state);
// "open", "ready", "blocked", "done", "missing".
[[nodiscard]] std::string_view execution_word(ExecutionState state);
[[nodiscard]] std::string execution_explanation(ExecutionState state);
[[nodiscard]] std::string plan_position_explanation(std::uint64_t position);
// Only for a non-empty list.
[[nodiscard]] std::string blockers_explanation(const std::vector<std::string>& blockers);
[[nodiscard]] std::string blockers_chip_text(std::size_t count);
// The "m-link-item m-link-xp" form: a ':' that is not the first character.
[[nodiscard]] bool is_cross_project_reference(std::string_view reference);

inline constexpr const char* kChipLeaveHelp = "\xe2\x86\x91/\xe2\x86\x93 navigate issues  Esc close";
inline constexpr std::chrono::milliseconds kEditSaveQuiet{600};

using OnId = std::function<void(const std::string& id)>;
using OnIdText = std::function<void(const std::string& id, const std::string& text)>;

struct IssueModalProps {
  std::optional<std::uint64_t> plan_position;
  std::vector<std::string> blockers;
  ExecutionState execution_state = ExecutionState::Open;
  model::records::WorkspaceIssue issue;
  std::string color = "var(--green)";
  std::vector<std::string> mentioned_by;
  std::vector<model::workspace::Decision> decisions;
  std::vector<model::records::PersonRecord> people;  // labels the owner
  std::optional<std::string> previous_id;
  std::optional<std::string> next_id;
  bool closing = false;
  // The window's key help line (the chips explain themselves there).
  view::Signal<std::string> help_text;
  std::function<void()> on_close;
  OnId on_open_issue;
  std::function<void()> on_previous;
  std::function<void()> on_next;
  OnIdText on_status_change;
  OnIdText on_resolution_change;
  OnIdText on_labels_change;
  OnId on_delete;
};

[[nodiscard]] view::Element issue_modal(const IssueModalProps& props);

// The list of links of one kind; nothing for an empty list.
[[nodiscard]] std::vector<view::Node> link_jump_list(std::string_view label, const std::vector<std::string>& ids,
                                                     std::string_view arrow, const OnId& on_open_issue);

// One decision of the dialog's "Decision Context".
[[nodiscard]] view::Element decision_summary_item(const model::workspace::Decision& decision);

}  // namespace ui::issues
