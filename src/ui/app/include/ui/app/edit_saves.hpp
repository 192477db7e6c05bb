// The inline edits of an issue (labels, Resolution Contract, status) saved
// into the open project's store or, while a linked project is shown, into
// that project's own store; the quick new-issue dialog's create; and the
// plan entry a newly done issue gets. Each edit changes the dashboard's
// copy first, then writes that one issue against the version the edit
// started from. Every refusal is a toast; nothing the user typed is lost,
// and a refused status leaves the status as stored shown.
// UI thread only.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/app/dashboard_state.hpp"

namespace ui::app {

// "Can't mark {} done: ..." when the Resolution Contract is missing or
// incomplete; none when the issue may be marked done.
[[nodiscard]] std::optional<std::string> check_done_resolution_contract(std::string_view issue_id,
                                                                        std::string_view resolution);

// ---- the open project ----
void save_issue_fields(const DashboardSignals& s, const std::string& issue_id, std::string_view labels_text);
void save_issue_text_field(const DashboardSignals& s, const std::string& issue_id, std::string resolution);
void save_issue_status(const DashboardSignals& s, const std::string& issue_id, std::string_view status_word);

// ---- the linked project shown ----
void save_linked_issue_fields(const DashboardSignals& s, const std::string& issue_id, std::string_view labels_text);
void save_linked_issue_text_field(const DashboardSignals& s, const std::string& issue_id, std::string resolution);
void save_linked_issue_status(const DashboardSignals& s, const std::string& issue_id, std::string_view status_word);
// Writes the edited issue of `view` into that project's store (against
// `base`, the issue as the view held it before the edit), then commits and
// pushes the issue files when the checkout lies in a .kavel/cache folder.
// Returns whether that store took the edit (each refusal is a toast).
bool save_linked_project_issue(const DashboardSignals& s, const LinkedProjectView& view,
                               const model::records::WorkspaceIssue& edited,
                               std::optional<model::records::WorkspaceIssue> base);

// ---- plan entries ----
// For the key "local" (any case) and an issue the plan lacks: inserts the
// entry right after the last entry whose issue is done, else at the end.
bool insert_done_plan_entry(std::vector<model::records::PlanEntryStore>& entries, std::string_view project_key,
                            std::string_view issue_id, const std::vector<model::records::WorkspaceIssue>& issues,
                            const std::vector<LinkedProjectView>& linked);
// The same on the plan_state signal's active plan; with `commit`, the entry
// is also written into the stored plan (as loaded now) and committed.
// Returns whether the plan changed.
bool commit_plan_store_mutation(const DashboardSignals& s, std::string_view project_key, const std::string& issue_id,
                                const std::vector<model::records::WorkspaceIssue>& issues,
                                const std::vector<LinkedProjectView>& linked, bool commit);

// ---- the quick new-issue dialog ----
void create_issue_from_modal(const DashboardSignals& s, const Signal<bool>& dialog_open, std::string_view title,
                             std::string category, std::string_view status, std::string_view labels,
                             std::string document);

}  // namespace ui::app
