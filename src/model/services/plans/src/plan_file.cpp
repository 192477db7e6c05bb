/*
 * Reads the plan kept in a TOML file under the workspace root and deletes that file once its plan
 * is in the store. Loading treats an absent or unreadable file as an empty plan; removal parses
 * the text again and refuses to delete what loading could not have carried over.
 */
#include "model/services/plans/plan_file.hpp"

#include <set>
#include <system_error>
#include <utility>

#include "core/fs.hpp"
#include "model/store/local_files.hpp"

namespace model::services::plans {

namespace {

// Compares sizes first, so the index into kLocal stays in range; "LOCAL" matches, "locals" does
// not.
bool is_local_key(std::string_view key) {
  static constexpr std::string_view kLocal = "local";
  if (key.size() != kLocal.size()) return false;
  for (std::size_t i = 0; i < key.size(); ++i) {
    char c = key[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kLocal[i]) return false;
  }
  return true;
}

}  // namespace

toml::ReadResult<Plan> deserialize_plan_file(const toml::Value& item) {
  return toml::from_value<Plan>(item, toml::Path::Document);
}

std::filesystem::path plan_file_path(const std::filesystem::path& workspace_root) {
  return workspace_root / ".kavel" / "Plan.toml";
}

std::vector<PlanEntry> load_plan_file_entries(const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return {};
  auto text = core::read_file(file);
  if (!text) return {};
  auto plan = toml::parse_record<Plan>(*text);
  if (!plan) return {};
  std::vector<PlanEntry> out;
  std::set<std::string> seen;
  // Rows (LOCAL, 7), (web, 8), (local, 7) give the single entry (local, 7): foreign keys are
  // dropped and the first of a repeated id is kept.
  for (auto& entry : plan->entries) {
    if (!is_local_key(entry.project_key)) continue;
    if (!seen.insert(entry.issue_id).second) continue;
    out.push_back(PlanEntry{"local", std::move(entry.issue_id)});
  }
  return out;
}

core::Status remove_plan_file_after_store_write(const std::filesystem::path& file) {
  std::error_code ec;
  // symlink_status looks at the link itself, so a link with a missing target still counts as
  // present.
  if (!std::filesystem::exists(std::filesystem::symlink_status(file, ec))) return {};
  auto text = core::read_file(file);
  if (!text) {
    return core::fail("Kept '" + file.string() + "': its content does not read (" + text.error().message +
                      "), so its plan was not carried into the store. Fix or remove the file.");
  }
  if (auto plan = toml::parse_record<Plan>(*text); !plan) {
    return core::fail("Kept '" + file.string() + "': its content does not read (" +
                      store::one_line_reason(plan.error().message) +
                      "), so its plan was not carried into the store. Fix or remove the file.");
  }
  std::filesystem::remove(file, ec);  // a failed delete only leaves a stale fallback behind
  return {};
}

}  // namespace model::services::plans
