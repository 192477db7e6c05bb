// `backup` and `doctor`: one-file backups of code history and store, and the
// store's durability check with its bounded heal.
#include <cstdio>
#include <iostream>
#include <string>

#include "handlers_issues.hpp"
#include "main_dispatch/dispatch.hpp"
#include "model/store/store_backup.hpp"
#include "model/workspace/store_doctor.hpp"
#include "main_dispatch/output.hpp"

namespace fs = std::filesystem;

namespace main_dispatch {

// Returns kExitOk only for a complete result: a created backup must include the store and pass
// verification, and a restored one must have a readable store. A file may therefore have been
// written, and its details printed, although the command fails.
int handle_backup(const fs::path& root, const cli::BackupArgs& args) {
  if (const auto* create = std::get_if<cli::backup::Create>(&args.command)) {
    auto report = model::store::create_backup_bundle(root, create->to);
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
  // Reached only when the command is not Create; std::get throws if it is not Restore either, so a
  // new alternative needs its own branch above.
  const auto& restore = std::get<cli::backup::Restore>(args.command);
  auto report = model::store::restore_backup_bundle(restore.bundle, restore.into);
  if (!report) {
    error_line(report.error().text());
    return kExitFailure;
  }
  out_line("Restored " + report->path.string());
  if (report->head) out_line("  code:   at " + *report->head);
  // Tested from best to worst: a readable store wins, then a store ref that is present but not
  // unpacked, then no store at all. Only the first counts as success below.
  out_line(std::string("  issues: ") + (report->store_readable      ? "restored and readable"
                                        : report->store_ref_present ? "present in the repository but not unpacked"
                                                                    : "NOT in this backup"));
  return report->store_readable ? kExitOk : kExitFailure;
}

int handle_doctor(const fs::path& root, bool fix) {
  std::fflush(stdout);
  int code = model::workspace::run_doctor_command(root, fix, out_stream(), err_stream());
  // Both streams hold back text after the last line break until they are flushed; without this, an
  // unfinished last line would still be in the buffer on return.
  out_stream().flush();
  err_stream().flush();
  return code;
}

}  // namespace main_dispatch
