// `kavel batch`: a file of issue and plan commands applied as one unit.
//
// Every command is checked against a private copy of the workspace first;
// any failure rejects the whole batch and lists every failure. Only when all
// pass are the commands applied, in file order, to the in-memory workspace,
// and the result written with a single store write (the plan state in the
// same write when a plan command ran). A command that fails to apply leaves
// the store untouched too.
#pragma once

#include <cstddef>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.hpp"
#include "model/services/issues/batch_new.hpp"
#include "model/services/issues/issue_edit.hpp"
#include "model/services/plans/plan_file.hpp"
#include "model/services/issues/service_status_words.hpp"
#include "model/workspace/workspace.hpp"

namespace model::services::issues {

struct BatchEditOp {
  std::string id;
  IssueEdit edit;
};

struct BatchSetOp {
  std::string id;
  records::IssueStatus status = records::IssueStatus::Backlog;
};

struct BatchPlanListOp {
  BatchPlanOp op = BatchPlanOp::Clear;
  std::vector<plans::PlanEntry> entries;  // no repeats, in the order written
};

using BatchOp = std::variant<BatchNewOp, BatchEditOp, BatchSetOp, BatchPlanListOp>;

// Second-pass checks; each failure text starts with "command[<index>]".
[[nodiscard]] core::Result<BatchSetOp> batch_op_set(const BatchValidation& context, std::size_t index,
                                                    const BatchCommandEntry& entry);
// An edit's labels follow the filing rule; a stripped label is noted on
// `notes`, as a new command's is.
[[nodiscard]] core::Result<BatchEditOp> batch_op_edit(const BatchValidation& context, std::size_t index,
                                                      const BatchCommandEntry& entry, std::ostream& notes);
// `op` is "plan_set", "plan_add" or "plan_remove".
[[nodiscard]] core::Result<std::vector<plans::PlanEntry>> plan_checks_refs(const BatchValidation& context,
                                                                           std::size_t index,
                                                                           const BatchCommandEntry& entry,
                                                                           std::string_view op);

// The one-line description of a validated command in a dry run.
[[nodiscard]] std::string batch_op_summary(const BatchOp& op);

struct BatchApplyOutcome {
  std::vector<BatchApplyLine> lines;  // one per command, in order
  std::optional<workspace::WorkspacePlan> plan;  // loaded by the first plan command
};

// Applies every op to the workspace in memory; never stops early and writes
// nothing. `commands` and `ops` are parallel.
[[nodiscard]] BatchApplyOutcome apply_batch_commands(workspace::Workspace& workspace,
                                                     const std::vector<BatchCommandEntry>& commands,
                                                     std::vector<BatchOp> ops);

// The whole run: reads the file (absent or "-": `in`), checks, then prints a
// dry run or applies and saves. Notes and "[FAIL]" lines of a rejected batch
// go to `err`; everything else to `out`. The error is the one-line reason.
[[nodiscard]] core::Status run_batch(workspace::Workspace& workspace, const std::optional<std::filesystem::path>& file,
                                     bool dry_run, std::istream& in, std::ostream& out, std::ostream& err);

}  // namespace model::services::issues
