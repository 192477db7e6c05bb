#include "main_dispatch/workspace_root.hpp"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "git_remote/repo.hpp"
#include "model/local_files.hpp"
#include "output.hpp"

namespace fs = std::filesystem;

namespace main_dispatch {

namespace {

bool has_store(const fs::path& dir) {
  std::error_code ec;
  return fs::exists(dir / ".kavel" / "store.meta", ec) || fs::exists(dir / ".kavel" / "project.kavel", ec);
}

bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// Appends the missing `lines` to `file`, keeping what is there.
void append_missing_lines(const fs::path& file, const std::vector<std::string_view>& lines) {
  std::string content;
  if (std::ifstream in{file, std::ios::binary}) {
    std::ostringstream buffer;
    buffer << in.rdbuf();
    content = buffer.str();
  }
  std::vector<std::string> present;
  std::istringstream reader(content);
  for (std::string line; std::getline(reader, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    present.push_back(line);
  }
  std::string addition;
  for (auto line : lines)
    if (std::find(present.begin(), present.end(), line) == present.end()) (addition += line) += '\n';
  if (addition.empty()) return;
  if (!content.empty() && content.back() != '\n') addition.insert(addition.begin(), '\n');
  std::ofstream outf{file, std::ios::binary | std::ios::app};
  outf << addition;
}

}  // namespace

fs::path resolve_issue_root(const fs::path& path) {
  if (has_store(path)) return path;

  // Up the ancestors as written: a docs/issues store below each, or the parent.
  for (fs::path current = path;;) {
    fs::path nested = current / "docs" / "issues";
    if (is_dir(nested) && has_store(nested)) return nested;
    fs::path parent = current.parent_path();
    if (parent.empty() || parent == current) break;
    if (has_store(parent)) return parent;
    current = parent;
  }

  std::vector<fs::path> found;
  for (const fs::path& candidate : {path, path / "docs" / "issues", path / "docs", path / "issues", path / "kavel",
                                    path / ".issues"})
    if (is_dir(candidate) && has_store(candidate)) found.push_back(candidate);
  if (found.empty()) return path;
  if (found.size() > 1) {
    err_line("Warning: multiple issue roots found; using " + found.front().string());
    for (const auto& candidate : found) err_line("  - " + candidate.string());
  }
  return found.front();
}

void ensure_store_ignore_rules(const fs::path& root) {
  // Only a repository has a code branch to keep the store out of; a plain
  // folder is left untouched.
  auto absolute = git::absolutize_path(root);
  if (!absolute || !is_dir(*absolute) || !git::find_dot_git_upward(*absolute)) return;
  append_missing_lines(*absolute / ".gitignore",
                       {".kavel/", "**/.kavel/*.local.toml", "**/.kavel/cache/", "**/.kavel/worktrees/"});
  append_missing_lines(*absolute / ".gitattributes", {"*.kavel binary", ".kavel/** binary"});
}

std::optional<fs::path> data_dir() { return model::per_user_data_dir(); }

core::Status record_recent_project(const fs::path& root) {
  auto library = model::project_library_path();
  if (!library) return core::fail("could not resolve the Library registry path");
  auto loaded = model::load_project_library(*library);
  if (loaded.problem) return std::unexpected(*loaded.problem);
  model::ProjectRegistry registry = loaded.value;

  std::error_code ec;
  fs::path absolute = fs::weakly_canonical(fs::absolute(root, ec), ec);
  if (absolute.empty()) absolute = root;
  auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  std::string name = absolute.filename().string();
  if (name.empty()) name = absolute.string();

  bool updated = false;
  for (auto& entry : registry.projects)
    if (entry.path == absolute) {
      entry.last_opened = now.count();
      updated = true;
    }
  if (!updated) registry.projects.push_back({absolute, name, now.count()});
  return model::save_project_library(*library, registry);
}

}  // namespace main_dispatch
