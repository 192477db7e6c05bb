/*
 * Remembers which person acts on this machine in a file located from the workspace root, and picks
 * the issue to put in focus. Selecting a person checks the id against the registered people before
 * anything is written; loading checks nothing of the kind, so callers must look the loaded id up
 * themselves, as a merge may have removed that person since. A stored focus id is likewise raw and
 * may name a finished issue, which the fallback picker sorts out.
 */
#include "model/services/people/current_person.hpp"

#include "core/fs.hpp"
#include "core/text.hpp"
#include "model/store/local_files.hpp"
#include "model/store/store_io.hpp"
#include "model/workspace/workspace.hpp"

namespace fs = std::filesystem;

namespace model::services::people {

using namespace records;
using namespace store;
using namespace workspace;

namespace {

bool live(const WorkspaceIssue& issue) { return !is_finished(issue.status); }

// Skips finished issues even when the id matches. The result points into `issues`, so it lasts
// only as long as that vector is unchanged.
const WorkspaceIssue* first_live(const std::vector<WorkspaceIssue>& issues, std::string_view id) {
  for (const auto& issue : issues)
    if (issue.id == id && live(issue)) return &issue;
  return nullptr;
}

}  // namespace

core::Result<std::string> set_current_person(const Workspace& workspace, std::string_view user_id) {
  std::string id(core::trim(user_id));
  // Registered ids are stored lower-cased, so without this fold "  ANA " would not match "ana".
  for (char& c : id)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (id.empty()) return core::fail("Person user_id must not be empty");
  const bool registered =
      std::ranges::any_of(workspace.people, [&](const PersonRecord& p) { return p.user_id == id; });
  if (!registered) return core::fail("Person '" + id + "' not found — register with `kavel people add` first");
  const fs::path file = current_person_path(workspace.root);
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return core::fail("Failed to create " + file.parent_path().string() + ": " + ec.message());
  const std::string text = write_current_person(CurrentPersonFile{id});
  if (auto written = core::write_file_atomic(file, text, {.mode = 0644}); !written)
    return core::fail("Failed to write " + file.string() + ": " + written.error().message);
  return id;
}

std::optional<std::string> load_current_person(const fs::path& root) {
  const auto loaded = load_current_person_file(current_person_path(root));
  // A missing file and an unreadable one both count as no choice rather than as an error.
  if (!loaded.present || loaded.problem) return std::nullopt;
  std::string id(core::trim(loaded.value.user_id));
  if (id.empty()) return std::nullopt;
  return id;
}

std::optional<std::string> load_focus_issue_id(const fs::path& path) {
  ProjectStore store;
  // The options make the open fill `store`; the opened workspace itself is dropped.
  if (!open_workspace(path, OpenOptions::unsettled(&store))) return std::nullopt;
  return std::move(store.metadata.current_focus_issue_id);
}

std::optional<std::string> focus_or_first_local_plan_issue(const std::optional<std::string>& focus,
                                                           const std::vector<WorkspaceIssue>& issues,
                                                           const std::vector<PlanEntryStore>& entries) {
  if (focus)
    if (const auto* issue = first_live(issues, *focus)) return issue->id;
  for (const auto& entry : entries) {
    // Entries are tried in vector order, and those of other projects never decide the focus.
    if (entry.project_key != "local") continue;
    if (const auto* issue = first_live(issues, entry.issue_id)) return issue->id;
  }
  for (const auto& issue : issues)
    if (live(issue)) return issue.id;
  return std::nullopt;
}

}  // namespace model::services::people
