#include "ui/app/saves.hpp"

#include "model/services/issues/service_labels.hpp"
#include "model/store/store_sync.hpp"
#include "model/workspace/workspace_ops.hpp"
#include "ui/app/dashboard_model.hpp"
#include "ui/app/window_state.hpp"

namespace fs = std::filesystem;

namespace ui::app {

namespace {

const char* kNoWorkspace = "the desktop has no workspace open";

void push_stripped_labels_toast(const DashboardSignals& s, const fs::path& root,
                                const std::vector<std::string>& stripped) {
  push_toast(s,
             "Note: " + model::services::issues::stripped_labels_note(model::commands::filing_label_catalog(root),
                                                                      stripped),
             false);
}

// The written issue as the store holds it (the save fills in what the
// editing form leaves open, such as its section), so that the next edit's
// base matches the stored record.
void take_stored_form(const fs::path& root, std::vector<model::records::WorkspaceIssue>& issues,
                      const std::string& id) {
  auto stored = model::workspace::open_workspace(root, model::workspace::OpenOptions::one_issue(id));
  if (!stored || stored->issues.empty()) return;
  for (auto& issue : issues) {
    if (issue.id == id) {
      issue = std::move(stored->issues.front());
      return;
    }
  }
}

// What a failed commit does to the lists the write returned.
enum class OnCommitFailure {
  KeepSignals,  // the dashboard's own version still matches the store
  TakeLists,    // a delete: the store no longer holds the issue, so the list must not show it
};

}  // namespace

std::string unpublished_toast(const std::string& reason) { return "Saved here, not published yet: " + reason; }

namespace {

// Commits the store and, on success, takes the lists the write returned.
bool commit_and_apply(const DashboardSignals& s, std::vector<model::records::WorkspaceIssue> issues,
                      std::optional<model::workspace::WorkspacePlan> plan, const std::string& success_text,
                      const std::string& written_id = {}, OnCommitFailure on_failure = OnCommitFailure::KeepSignals) {
  auto path = workspace_path();
  if (!path) {
    push_toast(s, std::string("Store commit failed: ") + kNoWorkspace, true);
    return false;
  }
  auto committed = model::store::commit_after_mutation(*path, kUiCommitMessage, model::store::PublishMode::Foreground);
  if (!committed) {
    view::batch([&] {
      if (on_failure == OnCommitFailure::TakeLists) {
        s.issues.set(std::move(issues));
        if (plan) s.plan_state.set(std::move(*plan));
      }
      push_toast(s, "Store commit failed: " + committed.error().text(), true);
    });
    return false;
  }
  if (!written_id.empty()) take_stored_form(*path, issues, written_id);
  view::batch([&] {
    s.issues.set(std::move(issues));
    if (plan) s.plan_state.set(std::move(*plan));
    s.unsaved_edit.set(false);
    if (!success_text.empty()) push_toast(s, success_text, false);
    if (auto why = model::store::unpublished_reason(*committed)) push_toast(s, unpublished_toast(*why), false);
  });
  return true;
}

// Writes `local` against `base`; a conflict lands in pending_conflict.
bool write_checked(const DashboardSignals& s, const model::records::WorkspaceIssue& local,
                   std::optional<model::records::WorkspaceIssue> base, const std::string& success_text,
                   bool clear_conflict) {
  auto path = workspace_path();
  if (!path) {
    push_toast(s, std::string("Save failed: ") + kNoWorkspace, true);
    return false;
  }
  auto outcome = model::workspace::save_issue_edit_in_workspace(*path, local, std::move(base));
  if (!outcome) {
    push_toast(s, "Save failed: " + outcome.error().text(), true);
    return false;
  }
  if (outcome->conflict) {
    const auto& c = *outcome->conflict;
    s.pending_conflict.set(IssueConflict{c.issue_id, c.changed_fields, local, c.theirs, c.owner_id});
    return false;
  }
  bool ok = commit_and_apply(s, std::move(outcome->issues), std::nullopt, success_text, local.id);
  if (ok && clear_conflict) s.pending_conflict.set(std::nullopt);
  return ok;
}

}  // namespace

bool save_issue_with_conflict_check(const DashboardSignals& s, const std::string& issue_id,
                                    std::optional<model::records::WorkspaceIssue> base,
                                    const std::string& success_text) {
  auto local = find_issue_cloned(s.issues.peek(), issue_id);
  if (!local) return false;
  return write_checked(s, *local, std::move(base), success_text, false);
}

bool save_issue_and_commit(const DashboardSignals& s, const std::string& issue_id,
                           std::optional<model::records::WorkspaceIssue> base, const std::string& success_text) {
  return save_issue_with_conflict_check(s, issue_id, std::move(base), success_text);
}

void keep_local_version(const DashboardSignals& s) {
  auto pending = s.pending_conflict.peek();
  if (!pending) return;
  // Checked against the version the user was shown: a third change that
  // arrived since then raises a new conflict instead of being overwritten.
  write_checked(s, pending->local_record, pending->remote_record, "Kept your version of " + pending->issue_id, true);
}

void take_remote_version(const DashboardSignals& s) {
  auto pending = s.pending_conflict.peek();
  if (!pending) return;
  view::batch([&] {
    s.issues.update([&](auto& list) {
      for (auto& issue : list) {
        if (issue.id == pending->issue_id) {
          issue = pending->remote_record;
          return;
        }
      }
      list.push_back(pending->remote_record);
    });
    s.unsaved_edit.set(false);
    s.pending_conflict.set(std::nullopt);
    push_toast(s, "Adopted the latest " + pending->issue_id, false);
  });
}

std::optional<std::vector<std::string>> settle_typed_labels(const DashboardSignals& s, const fs::path& root,
                                                            const std::vector<std::string>& typed) {
  auto settled = model::services::issues::settle_issue_labels(model::commands::filing_label_catalog(root), typed);
  if (!settled) {
    push_toast(s, "Save failed: " + settled.error().text(), true);
    return std::nullopt;
  }
  if (!settled->unknown.empty()) push_stripped_labels_toast(s, root, settled->unknown);
  return std::move(settled->registered);
}

DesktopFiling create_issue_and_commit(const DashboardSignals& s, model::commands::IssueFiling filing,
                                     std::string_view refused, std::string_view title) {
  auto path = workspace_path();
  if (!path) {
    push_toast(s, std::string("Save failed: ") + kNoWorkspace, true);
    return {};
  }
  std::optional<model::workspace::Workspace> opened;
  model::commands::FileIssueOptions options;
  // The whole store: the dashboard takes its lists once the filing is saved.
  options.open = [&](const model::store::IssueSelection&)
      -> core::Result<std::reference_wrapper<model::workspace::Workspace>> {
    CORE_TRY_ASSIGN(loaded, model::workspace::open_workspace(*path, model::workspace::OpenOptions::as_stored()));
    opened = std::move(loaded);
    return std::ref(*opened);
  };
  options.scope_contract_required = false;
  options.into_active_plan = true;
  auto filed = model::commands::file_issue(*path, filing, std::nullopt, options);
  // A refused filing leaves the form as typed: the note is for labels left
  // out of an issue that was filed.
  if (filed && !filed->stripped.empty()) push_stripped_labels_toast(s, *path, filed->stripped);
  if (!filed) {
    const model::commands::FilingRefusal& refusal = filed.error();
    using model::commands::FilingFailure;
    if (refusal.failure == FilingFailure::Refused && !refusal.violations.empty())
      push_toast(s, std::string(refused) + refusal.violations.front().violation.message, true);
    else if (refusal.failure == FilingFailure::NotFiled)
      push_toast(s, std::string(refused) + refusal.error.text(), true);
    else
      push_toast(s, "Save failed: " + refusal.error.text(), true);
    DesktopFiling out;
    // A save that failed after writing the record and could not take it out
    // again either leaves the issue in the store.
    if (!refusal.kept.empty()) out.id = refusal.kept.front().id;
    return out;
  }
  DesktopFiling out;
  out.id = filed->created.id;
  // A commit that fails leaves the new issue in the store: the list shows
  // it, and the next commit carries it.
  out.committed = commit_and_apply(s, std::move(opened->issues), model::workspace::load_plan_state(*path),
                                   "Created #" + *out.id + " " + std::string(title), *out.id,
                                   OnCommitFailure::TakeLists);
  return out;
}

bool delete_issue_and_commit(const DashboardSignals& s, const std::string& issue_id, const std::string& success_text) {
  auto path = workspace_path();
  if (!path) {
    push_toast(s, std::string("Save failed: ") + kNoWorkspace, true);
    return false;
  }
  auto written = model::workspace::delete_issue_from_workspace_plan(*path, issue_id);
  if (!written) {
    push_toast(s, "Save failed: " + written.error().text(), true);
    return false;
  }
  return commit_and_apply(s, std::move(written->first), std::move(written->second), success_text, {},
                          OnCommitFailure::TakeLists);
}

void delete_issue_confirmed(const DashboardSignals& s, const std::string& issue_id) {
  if (delete_issue_and_commit(s, issue_id, "")) s.revision.set(s.revision.peek() + 1);
}

}  // namespace ui::app
