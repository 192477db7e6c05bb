/*
 * Loads, saves and edits the small TOML files that hold window state, the current person, project
 * links, publish watermarks and the project library. Every load runs through load_file, which
 * tells a missing file from one that does not read. Saves turn the value into text first and end
 * in one atomic write; the link, watermark and library files must also still read as their type
 * before they are replaced. The remaining functions work out file locations, check link input, or
 * change a loaded registry in memory, which reaches the disk only when the caller saves it.
 */
#include "model/store/local_files.hpp"

#include "core/utf8.hpp"

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "core/fs.hpp"
#include "platform/dirs.hpp"

// A path is stored as a TOML string. In a value tree a value marked as a datetime is taken too, by
// its text; in a document it is a type error.
toml::ReadResult<std::filesystem::path> toml::Codec<std::filesystem::path>::read(const toml::Value& v,
                                                                                  toml::Path path) {
  if (v.kind == toml::Kind::String || (v.kind == toml::Kind::Datetime && path == toml::Path::ValueTree))
    return std::filesystem::path(v.text);
  return std::unexpected(toml::invalid_type(v, path, "path string"));
}

namespace model::store {

namespace {

constexpr std::string_view kInvalidPath = "path contains invalid UTF-8 characters";

// TOML text has to be UTF-8, while a POSIX file name may hold other bytes, so such a path is
// refused before it is written.
core::Status check_path(const std::filesystem::path& p) {
  if (!core::is_valid_utf8(p.native())) return core::fail(std::string(kInvalidPath));
  return {};
}

template <class T>
LoadedFile<T> load_file(const std::filesystem::path& file) {
  // Three outcomes: a missing file returns this untouched, a file that cannot be read or parsed
  // sets only `problem`, and `present` turns true only together with a parsed value.
  LoadedFile<T> out;
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return out;
  auto text = core::read_file(file);
  if (!text) {
    out.problem = text.error();
    return out;
  }
  auto record = toml::parse_record<T>(*text);
  if (!record) {
    out.problem = record.error();
    return out;
  }
  out.value = std::move(*record);
  out.present = true;
  return out;
}

core::Status write_whole(const std::filesystem::path& file, std::string_view text) {
  std::error_code ec;
  // A bare file name has no parent, and asking for an empty folder name would fail. Folders that
  // exist already are no error.
  if (file.has_parent_path()) {
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) return core::fail("Cannot create the folder '" + file.parent_path().string() + "': " + ec.message() + ".");
  }
  return core::write_file_atomic(file, text);
}

// The file on disk must read as T (or be missing) before it is replaced: a
// caller that loaded it saw an empty value, and writing that back would
// throw away whatever the file held.
template <class T>
core::Status refuse_unreadable(const std::filesystem::path& file) {
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(file, ec);
  if (!std::filesystem::exists(status)) return {};
  auto loaded = load_file<T>(file);
  // No problem covers both a file that reads and one that is missing; either may be written over.
  if (!loaded.problem) return {};
  return core::fail("Refusing to overwrite '" + file.string() + "': its content does not read (" +
                    one_line_reason(loaded.problem->message) + "). Fix or remove the file first.");
}

template <class T>
core::Status save_guarded(const std::filesystem::path& file, const core::Result<std::string>& text) {
  // A value that could not be turned into text ends here, before the disk is looked at.
  if (!text) return std::unexpected(text.error());
  CORE_TRY(refuse_unreadable<T>(file));
  return write_whole(file, *text);
}

}  // namespace

// Folds a report of several lines into one, for use inside another message. Empty lines are
// dropped, and a report with nothing else gives an empty string.
std::string one_line_reason(std::string_view report) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  // Each turn takes one line and steps over its newline. For "a\n\nb" start goes 0, 2, 3, 5: the
  // turn at 2 finds an empty line and skips it, and 5 is past the size of 4, which ends the loop.
  while (start <= report.size()) {
    std::size_t end = report.find('\n', start);
    if (end == std::string_view::npos) end = report.size();
    if (end > start) lines.push_back(report.substr(start, end - start));
    start = end + 1;
  }
  if (lines.empty()) return {};
  static constexpr std::string_view kHead = "TOML parse error at ";
  if (lines.size() > 1 && lines.front().starts_with(kHead))
    return std::string(lines.front().substr(kHead.size())) + ": " + std::string(lines.back());
  std::string out;
  for (auto line : lines) {
    if (!out.empty()) out += "; ";
    out += line;
  }
  return out;
}

std::string write_window_state(const WindowState& state) { return toml::to_toml(state, toml::Layout::Compact); }

std::string write_current_person(const CurrentPersonFile& file) { return toml::to_toml(file, toml::Layout::Pretty); }

std::string write_linked_projects(const LinkedProjectRegistry& registry) {
  return toml::to_toml(registry, toml::Layout::Pretty);
}

// The first path that is not UTF-8 fails the whole map, so no partial text comes out.
core::Result<std::string> write_local_resolution_map(const LocalResolutionMap& map) {
  for (const auto& entry : map.paths) CORE_TRY(check_path(entry.path));
  return toml::to_toml(map, toml::Layout::Pretty);
}

std::string write_publish_watermarks(const PublishWatermarks& watermarks) {
  return toml::to_toml(watermarks, toml::Layout::Pretty);
}

core::Result<std::string> write_linked_from(const LinkedFromRegistry& registry) {
  for (const auto& origin : registry.origins) CORE_TRY(check_path(origin.ws_path));
  return toml::to_toml(registry, toml::Layout::Pretty);
}

core::Result<std::string> write_project_library(const ProjectRegistry& library) {
  for (const auto& entry : library.projects) CORE_TRY(check_path(entry.path));
  return toml::to_toml(library, toml::Layout::Pretty);
}

std::filesystem::path window_state_path(const std::filesystem::path& store_root) {
  return store_root / ".kavel" / "window.local.toml";
}
std::filesystem::path current_person_path(const std::filesystem::path& workspace_root) {
  return workspace_root / ".kavel" / "current-person.local.toml";
}
std::filesystem::path linked_projects_path(const std::filesystem::path& workspace_root) {
  return workspace_root / ".kavel" / "linked-projects.toml";
}
std::filesystem::path local_paths_path(const std::filesystem::path& workspace_root) {
  return workspace_root / ".kavel" / "linked-projects.local.toml";
}
std::filesystem::path publish_watermarks_path(const std::filesystem::path& workspace_root) {
  return workspace_root / ".kavel" / "publish-watermark.local.toml";
}
std::filesystem::path linked_from_path(const std::filesystem::path& project_root) {
  return project_root / ".kavel" / "linked-from.local.toml";
}

std::optional<std::filesystem::path> per_user_data_dir() {
  // The environment variable wins over the platform's folder and is used as given, without
  // "kavel/data" added. Set but empty, it counts as unset.
  if (const char* dir = std::getenv("KAVEL_DATA_DIR"); dir != nullptr && *dir != '\0')
    return std::filesystem::path(dir);
  const std::filesystem::path local = platform::local_data_dir();
  if (local.empty()) return std::nullopt;
  return local / "kavel" / "data";
}

std::optional<std::filesystem::path> project_library_path() {
  auto dir = per_user_data_dir();
  if (!dir) return std::nullopt;
  return *dir / "projects.toml";
}

LoadedFile<WindowState> load_window_state(const std::filesystem::path& file) { return load_file<WindowState>(file); }
LoadedFile<CurrentPersonFile> load_current_person_file(const std::filesystem::path& file) {
  return load_file<CurrentPersonFile>(file);
}
LoadedFile<LinkedProjectRegistry> load_linked_projects(const std::filesystem::path& file) {
  return load_file<LinkedProjectRegistry>(file);
}
LoadedFile<LocalResolutionMap> load_local_paths(const std::filesystem::path& file) {
  return load_file<LocalResolutionMap>(file);
}
LoadedFile<PublishWatermarks> load_publish_watermarks(const std::filesystem::path& file) {
  return load_file<PublishWatermarks>(file);
}
LoadedFile<LinkedFromRegistry> load_linked_from(const std::filesystem::path& file) {
  return load_file<LinkedFromRegistry>(file);
}
LoadedFile<ProjectRegistry> load_project_library(const std::filesystem::path& file) {
  return load_file<ProjectRegistry>(file);
}

// Written without the check save_guarded makes, so a file that no longer reads is simply replaced.
core::Status save_window_state(const std::filesystem::path& file, const WindowState& state) {
  return write_whole(file, write_window_state(state));
}

core::Status save_current_person_file(const std::filesystem::path& file, const CurrentPersonFile& person) {
  return write_whole(file, write_current_person(person));
}

core::Status save_linked_projects(const std::filesystem::path& file, const LinkedProjectRegistry& registry) {
  return save_guarded<LinkedProjectRegistry>(file, write_linked_projects(registry));
}

// A path that is not UTF-8 comes through as a failed text, and save_guarded returns that error
// with the file left as it was.
core::Status save_local_paths(const std::filesystem::path& file, const LocalResolutionMap& map) {
  return save_guarded<LocalResolutionMap>(file, write_local_resolution_map(map));
}

core::Status save_publish_watermarks(const std::filesystem::path& file, const PublishWatermarks& watermarks) {
  return save_guarded<PublishWatermarks>(file, write_publish_watermarks(watermarks));
}

core::Status save_linked_from(const std::filesystem::path& file, const LinkedFromRegistry& registry) {
  return save_guarded<LinkedFromRegistry>(file, write_linked_from(registry));
}

core::Status save_project_library(const std::filesystem::path& file, const ProjectRegistry& library) {
  return save_guarded<ProjectRegistry>(file, write_project_library(library));
}

// The id without surrounding whitespace, or none when it is empty or blank. For "  ann \n" the
// first kept character is at 2 and the last at 4, so 4 - 2 + 1 = 3 characters are taken.
std::optional<std::string> current_person_id(const CurrentPersonFile& file) {
  const std::string_view ws = " \t\r\n\f\v";
  const auto first = file.user_id.find_first_not_of(ws);
  if (first == std::string::npos) return std::nullopt;
  return file.user_id.substr(first, file.user_id.find_last_not_of(ws) - first + 1);
}

// "My Tool_2" becomes "my-tool-2". Characters other than ASCII capitals, spaces and underscores
// pass through, so the result can still fail checked_link_key, as "a.b" or an empty name does.
std::string derive_link_key(std::string_view name) {
  std::string key(name);
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    else if (c == ' ' || c == '_') c = '-';
  }
  return key;
}

// Accepts more than derive_link_key makes: capitals and underscores are allowed and returned
// unchanged. The ranges are plain ASCII, so a letter such as "é" is refused whatever the locale.
core::Result<std::string> checked_link_key(std::string_view key) {
  bool ok = !key.empty();
  for (char c : key)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
      ok = false;
  if (!ok) return core::fail("Link key '" + std::string(key) + "' must use letters, digits, hyphens and underscores only.");
  return std::string(key);
}

core::Result<std::string> checked_link_remote(std::string_view repo) {
  // Git would take a leading hyphen for an option rather than a remote.
  bool ok = !repo.empty() && repo.front() != '-';
  for (char c : repo)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ok = false;
  std::string lower(repo.substr(0, 5));
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // These prefixes pick git's remote helpers, and ext:: runs a command of the remote's choosing.
  // Five characters cover the longer prefix, lowered first so that "EXT::" is caught too.
  if (lower.starts_with("ext::") || lower.starts_with("fd::")) ok = false;
  if (!ok) return core::fail("Linked project remote '" + std::string(repo) + "' cannot be used as a git remote.");
  return std::string(repo);
}

// The pointer leads into map.paths, so it holds only until that vector changes, as set_local_path
// does.
const LocalPath* local_path_for(const LocalResolutionMap& map, std::string_view key) {
  for (const auto& entry : map.paths)
    if (entry.key == key) return &entry;
  return nullptr;
}

void set_local_path(LocalResolutionMap& map, const std::string& key, const std::filesystem::path& path) {
  // Removing every entry with the key first leaves exactly one afterwards, at the end of the list.
  // `key` and `path` must not refer into map.paths, since the removal shifts its entries before
  // they are copied.
  std::erase_if(map.paths, [&](const LocalPath& entry) { return entry.key == key; });
  map.paths.push_back(LocalPath{key, path});
}

// One origin per ws_path: a repeat returns false and leaves the stored one as it is. Paths compare
// by their spelling, so "/w/a" and "/w/a/" count as two.
bool add_linked_from_origin(LinkedFromRegistry& registry, const LinkedFromOrigin& origin) {
  for (const auto& existing : registry.origins)
    if (existing.ws_path == origin.ws_path) return false;
  registry.origins.push_back(origin);
  return true;
}

std::size_t remove_linked_from_origins(LinkedFromRegistry& registry, const std::filesystem::path& ws_path) {
  return std::erase_if(registry.origins, [&](const LinkedFromOrigin& o) { return o.ws_path == ws_path; });
}

// Resolves links and dots so that one folder has one spelling. A path that is missing or is not a
// folder comes back as given, which keeps its library entry.
std::filesystem::path library_path_form(const std::filesystem::path& path) {
  std::error_code ec;
  auto canonical = std::filesystem::canonical(path, ec);
  if (ec || !std::filesystem::is_directory(canonical, ec)) return path;
  return canonical;
}

std::string library_entry_name(const std::filesystem::path& path) {
  auto trimmed = path;
  if (!trimmed.has_filename() && trimmed.has_parent_path() && trimmed != trimmed.root_path())
    trimmed = trimmed.parent_path();  // "/w/a/" names "a"
  const std::string name = trimmed.filename().string();
  // The root "/" has no file name, so it is named by its whole path.
  return name.empty() ? path.string() : name;
}

ProjectRegistry normalized_library(ProjectRegistry library) {
  ProjectRegistry out;
  for (auto& entry : library.projects) {
    // Has to come before the comparison, so that a link and the folder it leads to are found to be
    // the same project.
    entry.path = library_path_form(entry.path);
    if (entry.name.empty()) entry.name = library_entry_name(entry.path);
    auto same = std::find_if(out.projects.begin(), out.projects.end(),
                             [&](const ProjectEntry& e) { return e.path == entry.path; });
    if (same == out.projects.end()) {
      out.projects.push_back(std::move(entry));
    } else if (entry.last_opened >= same->last_opened) {
      *same = std::move(entry);
    }
  }
  return out;
}

// Stored paths are compared as they stand, so entries should have been through normalized_library
// first. A known project gets only its time changed and keeps its name; a new one is added at the
// end.
void record_opened_project(ProjectRegistry& library, const std::filesystem::path& workspace, std::int64_t now) {
  const auto path = library_path_form(workspace);
  for (auto& entry : library.projects) {
    if (entry.path == path) {
      entry.last_opened = now;
      return;
    }
  }
  library.projects.push_back(ProjectEntry{path, library_entry_name(path), now});
}

}  // namespace model::store
