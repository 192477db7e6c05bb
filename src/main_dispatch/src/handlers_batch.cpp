/*
 * Runs a plan script or a batch file against a freshly opened workspace, letting the model service
 * write its own results to the shared streams and turning its status into the exit code.
 */
#include "handlers_batch.hpp"

#include <iostream>

#include "model/services/issues/batch_run.hpp"
#include "model/services/plans/plan_service_generate.hpp"
#include "main_dispatch/output.hpp"
#include "workspace_open.hpp"

namespace fs = std::filesystem;

namespace main_dispatch {

namespace {

// Both streams are flushed before the status is looked at, so what the service printed up to a
// failure comes out ahead of the error line.
int finish(const core::Status& status) {
  out_stream().flush();
  err_stream().flush();
  if (!status) {
    error_line(status.error().message);
    return 1;
  }
  return 0;
}

}  // namespace

int handle_apply(const fs::path& root, const cli::cmd::Apply& args) {
  // A failed open prints its error and ends the process inside this call.
  model::workspace::Workspace workspace = open_workspace_or_exit(root);
  return finish(model::services::plans::apply_plan_file(workspace, args.plan, args.dry_run, out_stream()));
}

int handle_batch(const fs::path& root, const cli::cmd::Batch& args) {
  model::workspace::Workspace workspace = open_workspace_or_exit(root);
  return finish(model::services::issues::run_batch(workspace, args.file, args.dry_run, std::cin, out_stream(), err_stream()));
}

}  // namespace main_dispatch
