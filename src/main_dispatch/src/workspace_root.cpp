/*
 * Resolves the folder a command works on and keeps the per-user list of opened projects. Both root
 * functions go through choose_issue_root, but only resolve_issue_root prints its warning. The
 * registry is loaded, changed in memory and saved whole, with failures returned to the caller as a
 * status.
 */
#include "main_dispatch/workspace_root.hpp"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "git/repo.hpp"
#include "model/store/local_files.hpp"
#include "model/workspace/store_init.hpp"
#include "main_dispatch/output.hpp"

namespace fs = std::filesystem;

namespace main_dispatch {

fs::path resolve_issue_root(const fs::path& path) {
  auto choice = model::workspace::choose_issue_root(path);
  if (!choice.warning.empty()) {
    std::string_view warning = choice.warning;
    if (warning.ends_with('\n')) warning.remove_suffix(1);
    err_line(warning);
  }
  return std::move(choice.root);
}

void ensure_store_ignore_rules(const fs::path& root) {
  // A folder without a store is left as it is: a command that then fails
  // with "No canonical store found" must not have edited the repository.
  if (!model::workspace::store_root_has_store(model::workspace::choose_issue_root(root).root)) return;
  model::workspace::ensure_store_ignore_rules(root);
}

std::optional<fs::path> data_dir() { return model::store::per_user_data_dir(); }

core::Status record_recent_project(const fs::path& root) {
  auto library = model::store::project_library_path();
  if (!library) return core::fail("could not resolve the Library registry path");
  auto loaded = model::store::load_project_library(*library);
  // Returning here keeps a registry that could not be loaded from being overwritten by the save
  // below.
  if (loaded.problem) return std::unexpected(*loaded.problem);
  model::store::ProjectRegistry registry = loaded.value;

  std::error_code ec;
  // Symlinks and dot segments are resolved so that different spellings of a folder match one
  // entry. On an error the path comes back empty and the given root is used.
  fs::path absolute = fs::weakly_canonical(fs::absolute(root, ec), ec);
  if (absolute.empty()) absolute = root;
  auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  std::string name = absolute.filename().string();
  // A root such as "/" has no filename, so the whole path serves as the name.
  if (name.empty()) name = absolute.string();

  bool updated = false;
  for (auto& entry : registry.projects)
    if (entry.path == absolute) {
      // A known project keeps its stored name; only the time changes.
      entry.last_opened = now.count();
      updated = true;
    }
  if (!updated) registry.projects.push_back({absolute, name, now.count()});
  return model::store::save_project_library(*library, registry);
}

}  // namespace main_dispatch
