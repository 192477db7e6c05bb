/*
 * Keeps the user's list of recently opened projects in one projects.toml file. Nothing is cached
 * between calls: each change loads the whole list, edits it in memory and writes the whole file
 * back. Paths are normalized both on loading and on input, so different spellings of a folder meet
 * in one entry. Without a per-user data directory, recording succeeds without effect, forgetting
 * reports false and the list is empty.
 */
#include "model/workspace/project_library.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "core/fs.hpp"
#include "platform/dirs.hpp"

namespace fs = std::filesystem;

namespace model::workspace {

using namespace store;

namespace {

std::int64_t now_seconds() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds < 0 ? 0 : static_cast<std::int64_t>(seconds);
}

// Path equality by components: repeated and trailing separators and inner
// "." components do not count.
std::vector<std::string> components(const fs::path& p) {
  std::vector<std::string> out;
  for (const auto& part : p) {
    const std::string s = part.string();
    // A trailing separator yields an empty last part, so "/a/./b/" becomes "/", "a", "b" and
    // equals "/a/b". A ".." part is kept and compared as it stands.
    if (s.empty() || s == ".") continue;
    out.push_back(s);
  }
  return out;
}

bool same_path(const fs::path& a, const fs::path& b) { return components(a) == components(b); }

std::optional<fs::path> library_file() {
  auto dir = data_dir();
  if (!dir) return std::nullopt;
  return *dir / "projects.toml";
}

core::Status write_library(const fs::path& file, const std::vector<ProjectEntry>& entries) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return core::fail("Failed to create " + file.parent_path().string() + ": " + ec.message());
  // The text is built before the existing file is touched, so entries that cannot be serialized
  // leave it unchanged.
  auto text = write_project_library(ProjectRegistry{entries});
  if (!text) return core::fail("invalid data: " + text.error().message);
  // A file we could not read holds someone's data: keep it beside.
  if (auto loaded = load_project_library(file); loaded.problem) {
    // Loading such a file gave an empty list, so the new text holds none of its entries and
    // writing over it would lose them. If the rename fails, the write is given up.
    fs::rename(file, fs::path(file.string() + ".unreadable"), ec);
    if (ec) return core::fail("Failed to set aside " + file.string() + ": " + ec.message());
  }
  // Mode 0600 lets only the file's owner read or write the list.
  if (auto written = core::write_file_atomic(file, *text, {.mode = 0600}); !written)
    return core::fail("Failed to write " + file.string() + ": " + written.error().message);
  return {};
}

}  // namespace

std::optional<fs::path> data_dir() { return per_user_data_dir(); }

fs::path strip_verbatim_prefix(const fs::path& path) {
  const std::string text = path.string();
  constexpr std::string_view prefix = "\\\\?\\";
  // "\\?\C:\a" becomes "C:\a". The "\\?\UNC\" form stays whole, because cutting it would leave a
  // relative path starting with "UNC".
  if (text.starts_with(prefix) && !std::string_view(text).substr(prefix.size()).starts_with("UNC\\"))
    return fs::path(text.substr(prefix.size()));
  return path;
}

fs::path normalize_project_path(const fs::path& path) {
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  // Resolving fails for a folder that no longer exists; the given path is then used, so its entry
  // can still be listed and removed.
  return strip_verbatim_prefix(ec ? path : canonical);
}

std::string project_name_from_path(const fs::path& path) {
  fs::path trimmed = path;
  // "/a/b/" has an empty filename, so its parent "/a/b" supplies the name "b". The root "/" has no
  // parent to step to and is named by its full path.
  if (!trimmed.has_filename() && trimmed.has_relative_path()) trimmed = trimmed.parent_path();
  const std::string name = trimmed.filename().string();
  return name.empty() ? path.string() : name;
}

std::vector<ProjectEntry> load_project_registry(const fs::path& file) {
  std::vector<ProjectEntry> out;
  auto loaded = load_project_library(file);
  // A missing file and an unreadable one both give an empty list; write_library checks again to
  // tell them apart.
  if (!loaded.present || loaded.problem) return out;
  for (auto& entry : loaded.value.projects) {
    entry.path = normalize_project_path(entry.path);
    if (entry.name.empty()) entry.name = project_name_from_path(entry.path);
    const auto same = std::ranges::find_if(out, [&](const ProjectEntry& e) { return same_path(e.path, entry.path); });
    // Duplicates collapse into the first one's position, keeping the newer time: 5 then 9 keeps
    // the second entry, 9 then 5 keeps the first. On a tie the later entry in the file wins.
    if (same == out.end()) out.push_back(std::move(entry));
    else if (entry.last_opened >= same->last_opened) *same = std::move(entry);
  }
  return out;
}

// The path must already be normalized like the loaded entries, or a symlinked spelling would not
// match.
void remove_project_entry(std::vector<ProjectEntry>& entries, const fs::path& normalized) {
  std::erase_if(entries, [&](const ProjectEntry& e) { return same_path(e.path, normalized); });
}

core::Status record_recent_project(const fs::path& workspace) {
  const auto file = library_file();
  if (!file) return {};
  auto entries = load_project_registry(*file);
  const std::int64_t now = now_seconds();
  const fs::path p = normalize_project_path(workspace);
  const auto same = std::ranges::find_if(entries, [&](const ProjectEntry& e) { return same_path(e.path, p); });
  // A known project keeps its stored name; only its time changes.
  if (same != entries.end()) same->last_opened = now;
  else entries.push_back(ProjectEntry{p, project_name_from_path(p), now});
  return write_library(*file, entries);
}

core::Result<bool> forget_recent_project(const fs::path& workspace) {
  const auto file = library_file();
  if (!file) return false;
  auto entries = load_project_registry(*file);
  const std::size_t before = entries.size();
  remove_project_entry(entries, normalize_project_path(workspace));
  // Nothing matched, so the file is not rewritten. True therefore means that an entry was removed
  // and the new list was saved.
  if (entries.size() == before) return false;
  CORE_TRY(write_library(*file, entries));
  return true;
}

std::vector<ProjectEntry> recent_projects() {
  const auto file = library_file();
  if (!file) return {};
  auto entries = load_project_registry(*file);
  // Newest first; the stable sort leaves entries with equal times in file order.
  std::ranges::stable_sort(entries, [](const ProjectEntry& a, const ProjectEntry& b) { return a.last_opened > b.last_opened; });
  return entries;
}

}  // namespace model::workspace
