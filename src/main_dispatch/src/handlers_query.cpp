#include "handlers_query.hpp"

#include "handlers.hpp"
#include "main_dispatch/dispatch.hpp"
#include "handlers_issues.hpp"
#include "model/service_issue_ops.hpp"
#include "output.hpp"
#include "workspace_open.hpp"

namespace fs = std::filesystem;

namespace main_dispatch {

int handle_move(const std::filesystem::path& root, const cli::cmd::Move& args) {
  // Choosing issues by query needs the issue query service, which this build
  // does not have yet; listed ids need nothing else.
  if (args.ids.empty()) return not_available("move (by query)");
  model::Workspace workspace = open_workspace_or_exit(root);
  auto moved = model::move_issues_to_document(
      workspace, [](const model::WorkspaceIssue&) { return false; }, args.ids, args.to);
  if (!moved) {
    error_line(moved.error().text());
    return kExitFailure;
  }
  out_line("Moved " + std::to_string(*moved) + " issue(s) to " + args.to);
  return kExitOk;
}


int handle_list(const fs::path&, const cli::cmd::List&) { return not_available("list"); }
int handle_show(const fs::path&, const std::string&) { return not_available("show"); }
int handle_refs(const fs::path&, cli::RefKind) { return not_available("refs"); }
int handle_files(const fs::path&) { return not_available("files"); }
int handle_labels(const fs::path&) { return not_available("labels"); }
int handle_heatmap(const fs::path&) { return not_available("heatmap"); }
int handle_split_or_archive(const fs::path&, const cli::BulkQueryArgs&, const std::string&, bool archive) {
  return not_available(archive ? "archive" : "split");
}

}  // namespace main_dispatch
