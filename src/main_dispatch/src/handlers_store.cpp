// `backup` and `doctor`: one-file backups of code history and store, and the
// store's durability check with its bounded heal.
#include <string>

#include "handlers_issues.hpp"
#include "main_dispatch/dispatch.hpp"
#include "model/store/store_backup.hpp"
#include "model/workspace/store_doctor.hpp"
#include "output.hpp"

namespace fs = std::filesystem;

namespace main_dispatch {

int handle_backup(const fs::path& root, const cli::BackupArgs& args) {
  if (const auto* create = std::get_if<cli::backup::Create>(&args.command)) {
    auto report = model::create_backup_bundle(root, create->to);
    if (!report) {
      error_line(report.error().text());
      return kExitFailure;
    }
    out_line("Backed up to " + report->path.string());
    out_line("  size:   " + std::to_string(report->size) + " bytes");
    out_line("  refs:   " + std::to_string(report->heads.size()));
    out_line(std::string("  issues: ") +
             (report->includes_store ? "included (the issue store is in this file)" : "NOT INCLUDED"));
    out_line(std::string("  verify: ") + (report->verified ? "passed" : "FAILED"));
    if (report->includes_store && report->verified) {
      out_line("");
      out_line("Keep this file anywhere you like, including a cloud folder \xe2\x80\x94 it is inert.");
      out_line("Restore it with: kavel backup restore \"" + report->path.string() + "\" --into <new folder>");
      return kExitOk;
    }
    err_line("");
    err_line("This file is not a complete backup of the project. " + report->verify_detail);
    return kExitFailure;
  }
  const auto& restore = std::get<cli::backup::Restore>(args.command);
  auto report = model::restore_backup_bundle(restore.bundle, restore.into);
  if (!report) {
    error_line(report.error().text());
    return kExitFailure;
  }
  out_line("Restored " + report->path.string());
  if (report->head) out_line("  code:   at " + *report->head);
  out_line(std::string("  issues: ") + (report->store_readable      ? "restored and readable"
                                        : report->store_ref_present ? "present in the repository but not unpacked"
                                                                    : "NOT in this backup"));
  return report->store_readable ? kExitOk : kExitFailure;
}

int handle_doctor(const fs::path& root, bool fix) {
  auto report = model::doctor_report(root);
  if (!report) {
    error_line(report.error().text());
    return kExitFailure;
  }
  bool drift_ok = report->store_drift == git::StoreDrift::NoRef || report->store_drift == git::StoreDrift::InSync;
  bool healthy = report->tracked_store_paths.empty() && report->zero_byte_regressions.empty() &&
                 report->dangling_plan_refs.empty() && report->ahead.empty() && !report->store_unreadable && drift_ok;
  if (healthy) {
    out_line("doctor: store healthy \xe2\x80\x94 no tracked .kavel paths, no dangling plan refs, nothing unpublished.");
    return kExitOk;
  }
  out_line("doctor: found store durability faults:");
  if (report->store_unreadable)
    out_line("  store unreadable \xe2\x80\x94 dangling-ref scan skipped: " + *report->store_unreadable);
  if (!report->tracked_store_paths.empty()) {
    out_line("  legacy in-tree store: " + std::to_string(report->tracked_store_paths.size()) +
             " .kavel path(s) tracked on main (should be sidecar-only, DEC-51)");
    for (const auto& path : report->tracked_store_paths) out_line("    - " + path);
  }
  for (const auto& dangling : report->dangling_plan_refs)
    out_line("  dangling plan ref: plan '" + dangling.plan + "' lists '" + dangling.issue_id +
             "' but no record exists");
  for (const auto& ahead : report->ahead)
    out_line("  unpublished: " + ahead.local_ref + " is AHEAD of " + ahead.remote_ref + " by " +
             std::to_string(ahead.ahead_by) + " commit(s)");
  if (report->store_drift == git::StoreDrift::Behind)
    out_line("  store drift: working .kavel is BEHIND refs/kavel/store (a bare fetch advanced the ref past it) "
             "\xe2\x80\x94 reads are stale; `--fix` reconciles from the ref (SAFE-08/DURA-09)");
  else if (report->store_drift == git::StoreDrift::Ahead)
    out_line("  store drift: working .kavel holds un-snapshotted/diverged content not in refs/kavel/store "
             "\xe2\x80\x94 `--fix` snapshots it to the ref");
  out_line("");
  if (!fix) {
    out_line("Run `kavel doctor --fix` to untrack legacy paths, reconcile/re-snapshot the store, and publish.");
    return kExitFailure;
  }
  out_line("doctor --fix: applying bounded heal\xe2\x80\xa6");
  auto healed = model::doctor_fix_store(root, *report);
  if (!healed) {
    error_line("heal failed: " + healed.error().text());
    return kExitFailure;
  }
  if (!healed->untracked_paths.empty())
    out_line("  untracked " + std::to_string(healed->untracked_paths.size()) +
             " legacy .kavel path(s) (working files preserved)");
  if (healed->reconciled_from_ref)
    out_line("  reconciled working store FROM refs/kavel/store (it was behind \xe2\x80\x94 never re-snapshotted a "
             "stale tree)");
  for (const auto& path : healed->restored_from_ref) out_line("  restored unreadable " + path + " from refs/kavel/store");
  if (healed->resnapshotted) out_line("  re-snapshotted store to refs/kavel/store");
  out_line("  publish: " + healed->publish);
  if (healed->unrecoverable_danglers.empty()) {
    out_line("doctor: heal complete.");
    return kExitOk;
  }
  out_line("  unrecoverable: " + std::to_string(healed->unrecoverable_danglers.size()) +
           " dangling plan ref(s) \xe2\x80\x94 lost record bodies cannot be rebuilt; resolve manually:");
  for (const auto& dangling : healed->unrecoverable_danglers)
    out_line("    - plan '" + dangling.plan + "' -> '" + dangling.issue_id + "'");
  return kExitFailure;
}

}  // namespace main_dispatch
