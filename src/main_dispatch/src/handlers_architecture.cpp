/*
 * Builds the governance overlay in memory from the bundle, the workspace and the repository, and
 * then writes it to the output directory. Whichever step fails first prints its error and ends
 * with exit 1, so the summary lines appear only once the files are written.
 */
#include "handlers_architecture.hpp"

#include "git/repo.hpp"
#include "handlers.hpp"
#include "model/architecture/architecture_export.hpp"
#include "main_dispatch/output.hpp"
#include "workspace_open.hpp"

namespace fs = std::filesystem;

namespace main_dispatch {

int handle_export_architecture(const fs::path& root, const cli::cmd::ExportArchitecture& args) {
  namespace arch = model::architecture;
  const model::workspace::Workspace& workspace = open_workspace_for_reading(root);
  auto git_root = git::find_git_root(root);
  // Relative paths count from the top of the repository, or from the workspace root outside git:
  // with root `/r/sub` in repository `/r`, `out` becomes `/r/out`.
  const fs::path repo_root = git_root ? *git_root : root;
  auto resolve = [&](const fs::path& path) { return path.is_absolute() ? path : repo_root / path; };
  const fs::path bundle_dir = resolve(args.lorvex_bundle);
  const fs::path output_dir = resolve(args.out_dir);

  auto overlay = arch::export_architecture(repo_root, bundle_dir, output_dir, workspace);
  if (!overlay) {
    error_line(overlay.error().text());
    return 1;
  }
  auto written = arch::write_governance_overlay(output_dir, *overlay);
  if (!written) {
    error_line(written.error().text());
    return 1;
  }
  for (const auto& line : arch::export_summary_lines(output_dir, *overlay, written->size())) out_line(line);
  return 0;
}

}  // namespace main_dispatch
