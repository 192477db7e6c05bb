// Machine-local workspace files and the per-user project library.
//
//   .kavel/window.local.toml             WindowState (compact layout)
//   .kavel/current-person.local.toml     CurrentPersonFile
//   .kavel/linked-projects.toml          LinkedProjectRegistry (travels with the store)
//   .kavel/linked-projects.local.toml    LocalResolutionMap
//   .kavel/publish-watermark.local.toml  PublishWatermarks
//   .kavel/linked-from.local.toml        LinkedFromRegistry (in a linked project's root)
//   <data folder>/projects.toml          ProjectRegistry
//
// Every file is one TOML document whose root table is the record, written
// atomically. Callers that only show the content treat a missing or
// unreadable file as empty (`load_*`). Files that are changed by reading,
// editing and writing back (linked projects, local paths, watermarks,
// origins, the library) are never overwritten while they hold text that
// does not read: `save_*` refuses and keeps the file, so a hand-edited or
// damaged file is not silently replaced by an empty list.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "toml/record.hpp"

namespace model::store {

// ---- records ------------------------------------------------------------------

enum class Theme : std::uint8_t { Light, Dark };

struct WindowState {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool maximized = false;
  Theme theme = Theme::Light;

  friend bool operator==(const WindowState&, const WindowState&) = default;
};

struct CurrentPersonFile {
  std::string user_id;

  friend bool operator==(const CurrentPersonFile&, const CurrentPersonFile&) = default;
};

struct LinkedProject {
  std::string key;
  std::string label;
  std::optional<std::string> portable_hint;  // carried, never interpreted
  std::optional<std::string> repo;
  std::optional<std::string> project_id;

  friend bool operator==(const LinkedProject&, const LinkedProject&) = default;
};

struct LinkedProjectRegistry {
  std::vector<LinkedProject> projects;

  friend bool operator==(const LinkedProjectRegistry&, const LinkedProjectRegistry&) = default;
};

struct LocalPath {
  std::string key;
  std::filesystem::path path;

  friend bool operator==(const LocalPath&, const LocalPath&) = default;
};

struct LocalResolutionMap {
  std::vector<LocalPath> paths;

  friend bool operator==(const LocalResolutionMap&, const LocalResolutionMap&) = default;
};

struct RefWatermark {
  std::string sha;
  std::string at;
  std::optional<std::string> url;

  friend bool operator==(const RefWatermark&, const RefWatermark&) = default;
};

struct PublishWatermarks {
  std::optional<RefWatermark> main;
  std::optional<RefWatermark> store;
  std::optional<RefWatermark> store_fetch;

  friend bool operator==(const PublishWatermarks&, const PublishWatermarks&) = default;
};

struct LinkedFromOrigin {
  std::filesystem::path ws_path;
  std::string key;
  std::string label;

  friend bool operator==(const LinkedFromOrigin&, const LinkedFromOrigin&) = default;
};

struct LinkedFromRegistry {
  std::vector<LinkedFromOrigin> origins;

  friend bool operator==(const LinkedFromRegistry&, const LinkedFromRegistry&) = default;
};

struct ProjectEntry {
  std::filesystem::path path;
  std::string name;
  std::int64_t last_opened = 0;  // seconds since 1970, 0 when unknown

  friend bool operator==(const ProjectEntry&, const ProjectEntry&) = default;
};

struct ProjectRegistry {
  std::vector<ProjectEntry> projects;

  friend bool operator==(const ProjectRegistry&, const ProjectRegistry&) = default;
};

// ---- text forms -----------------------------------------------------------------

// Readers take a whole file's text; the error is the rendered TOML report.
template <class T>
[[nodiscard]] core::Result<T> read_local_record(std::string_view text) {
  return toml::parse_record<T>(text);
}

// Writers give the whole file's text. Records holding paths fail with "path
// contains invalid UTF-8 characters" when a path is not valid UTF-8.
[[nodiscard]] std::string write_window_state(const WindowState& state);
[[nodiscard]] std::string write_current_person(const CurrentPersonFile& file);
[[nodiscard]] std::string write_linked_projects(const LinkedProjectRegistry& registry);
[[nodiscard]] core::Result<std::string> write_local_resolution_map(const LocalResolutionMap& map);
[[nodiscard]] std::string write_publish_watermarks(const PublishWatermarks& watermarks);
[[nodiscard]] core::Result<std::string> write_linked_from(const LinkedFromRegistry& registry);
[[nodiscard]] core::Result<std::string> write_project_library(const ProjectRegistry& library);

// A TOML report on one line: "line L, column C: <message>" for a positioned
// report, else its message lines joined by "; ".
[[nodiscard]] std::string one_line_reason(std::string_view report);

// ---- where the files live -----------------------------------------------------------

[[nodiscard]] std::filesystem::path window_state_path(const std::filesystem::path& store_root);
[[nodiscard]] std::filesystem::path current_person_path(const std::filesystem::path& workspace_root);
[[nodiscard]] std::filesystem::path linked_projects_path(const std::filesystem::path& workspace_root);
[[nodiscard]] std::filesystem::path local_paths_path(const std::filesystem::path& workspace_root);
[[nodiscard]] std::filesystem::path publish_watermarks_path(const std::filesystem::path& workspace_root);
[[nodiscard]] std::filesystem::path linked_from_path(const std::filesystem::path& project_root);

// The per-user data folder: KAVEL_DATA_DIR when set and not empty, else
// kavel/data in the local application-data folder ($XDG_DATA_HOME, by
// default ~/.local/share). None when neither gives a folder.
[[nodiscard]] std::optional<std::filesystem::path> per_user_data_dir();
// <data folder>/projects.toml, or none.
[[nodiscard]] std::optional<std::filesystem::path> project_library_path();

// ---- loading and saving ---------------------------------------------------------------

// The content of a local file as its users see it: the record, or the empty
// value when the file is missing or does not read; `problem` says why it did
// not read (none for a missing file).
template <class T>
struct LoadedFile {
  T value{};
  bool present = false;
  std::optional<core::Error> problem;
};

[[nodiscard]] LoadedFile<WindowState> load_window_state(const std::filesystem::path& file);
[[nodiscard]] LoadedFile<CurrentPersonFile> load_current_person_file(const std::filesystem::path& file);
[[nodiscard]] LoadedFile<LinkedProjectRegistry> load_linked_projects(const std::filesystem::path& file);
[[nodiscard]] LoadedFile<LocalResolutionMap> load_local_paths(const std::filesystem::path& file);
[[nodiscard]] LoadedFile<PublishWatermarks> load_publish_watermarks(const std::filesystem::path& file);
[[nodiscard]] LoadedFile<LinkedFromRegistry> load_linked_from(const std::filesystem::path& file);
[[nodiscard]] LoadedFile<ProjectRegistry> load_project_library(const std::filesystem::path& file);

// Whole-value files: the new content does not derive from the old, so they
// replace whatever stands there. The `.kavel` folder is created if needed.
[[nodiscard]] core::Status save_window_state(const std::filesystem::path& file, const WindowState& state);
[[nodiscard]] core::Status save_current_person_file(const std::filesystem::path& file,
                                                    const CurrentPersonFile& person);

// Read-edit-write files: refused with "Refusing to overwrite '<file>': its
// content does not read (<first line of the reason>). Fix or remove the file
// first." when the file on disk is present but does not read.
[[nodiscard]] core::Status save_linked_projects(const std::filesystem::path& file,
                                                const LinkedProjectRegistry& registry);
[[nodiscard]] core::Status save_local_paths(const std::filesystem::path& file, const LocalResolutionMap& map);
[[nodiscard]] core::Status save_publish_watermarks(const std::filesystem::path& file,
                                                   const PublishWatermarks& watermarks);
[[nodiscard]] core::Status save_linked_from(const std::filesystem::path& file, const LinkedFromRegistry& registry);
[[nodiscard]] core::Status save_project_library(const std::filesystem::path& file, const ProjectRegistry& library);

// ---- values that leave these files --------------------------------------------------------

// The current person a file names: `user_id` trimmed of white space; none
// when that leaves nothing.
[[nodiscard]] std::optional<std::string> current_person_id(const CurrentPersonFile& file);

// The link key derived from a target's name: ASCII lower-cased, spaces and
// '_' turned into '-'.
[[nodiscard]] std::string derive_link_key(std::string_view name);
// `linked-projects.toml` travels with the store, so its keys and remotes are
// outside input. A key must be non-empty ASCII letters, digits, '-' and '_'
// before it names a folder or file; else "Link key '<key>' must use letters,
// digits, hyphens and underscores only."
[[nodiscard]] core::Result<std::string> checked_link_key(std::string_view key);
// A remote is refused before it reaches git when it is empty, begins with
// '-' (git would read an option), holds a control character, or names the
// command-running ext:: or fd:: transports: "Linked project remote '<repo>'
// cannot be used as a git remote."
[[nodiscard]] core::Result<std::string> checked_link_remote(std::string_view repo);

// ---- list upkeep -------------------------------------------------------------------------

// The working copy recorded for a linked project: the first entry whose key
// equals `key` byte for byte.
[[nodiscard]] const LocalPath* local_path_for(const LocalResolutionMap& map, std::string_view key);
// Drops every entry of `key` and appends the new one, so the map holds one
// entry a key.
void set_local_path(LocalResolutionMap& map, const std::string& key, const std::filesystem::path& path);

// Adds the origin unless one with the same `ws_path` is there; true when added.
bool add_linked_from_origin(LinkedFromRegistry& registry, const LinkedFromOrigin& origin);
// Removes every origin of `ws_path`, keeping the others in order; the count removed.
std::size_t remove_linked_from_origins(LinkedFromRegistry& registry, const std::filesystem::path& ws_path);

// A library path as the library keeps it: canonical when the folder exists,
// else as given.
[[nodiscard]] std::filesystem::path library_path_form(const std::filesystem::path& path);
// The name a new library entry gets: the path's last component, or the
// whole path when it has none.
[[nodiscard]] std::string library_entry_name(const std::filesystem::path& path);
// The library as its users see it: paths in library form, empty names
// replaced by the derived name, entries with equal paths merged into the
// place of the first, keeping the values of the one opened last (the later
// one on a tie).
[[nodiscard]] ProjectRegistry normalized_library(ProjectRegistry library);
// Opening a workspace: the entry with an equal path gets `now` and keeps its
// place; any other workspace is appended.
void record_opened_project(ProjectRegistry& library, const std::filesystem::path& workspace, std::int64_t now);

}  // namespace model::store

// ---- mappings ---------------------------------------------------------------------------

// A file-system path held as its text; "path string" in type errors.
template <>
struct toml::Codec<std::filesystem::path> {
  static toml::ReadResult<std::filesystem::path> read(const toml::Value& v, toml::Path path);
  static toml::Value write(const std::filesystem::path& p) { return toml::Value::make_string(p.string()); }
};

template <>
struct toml::EnumNames<model::store::Theme> {
  static constexpr std::array values{
      std::pair{model::store::Theme::Light, std::string_view{"Light"}},
      std::pair{model::store::Theme::Dark, std::string_view{"Dark"}},
  };
};

template <>
struct toml::RecordTraits<model::store::WindowState> {
  using R = model::store::WindowState;
  static constexpr std::string_view name = "WindowState";
  static const auto& fields() {
    static const auto f =
        std::make_tuple(toml::required("x", &R::x), toml::required("y", &R::y), toml::required("width", &R::width),
                        toml::required("height", &R::height), toml::required("maximized", &R::maximized),
                        toml::defaulted("theme", &R::theme, model::store::Theme::Light));
    return f;
  }
};

template <>
struct toml::RecordTraits<model::store::CurrentPersonFile> {
  using R = model::store::CurrentPersonFile;
  static constexpr std::string_view name = "CurrentPersonFile";
  static const auto& fields() {
    static const auto f = std::make_tuple(toml::defaulted("user_id", &R::user_id));
    return f;
  }
};

template <>
struct toml::RecordTraits<model::store::LinkedProject> {
  using R = model::store::LinkedProject;
  static constexpr std::string_view name = "LinkedProject";
  static const auto& fields() {
    // The optional values have no declared default: the array form must
    // give all five.
    static const auto f = std::make_tuple(toml::required("key", &R::key), toml::required("label", &R::label),
                                          toml::optional("portable_hint", &R::portable_hint),
                                          toml::optional("repo", &R::repo),
                                          toml::optional("project_id", &R::project_id));
    return f;
  }
};

template <>
struct toml::RecordTraits<model::store::LinkedProjectRegistry> {
  using R = model::store::LinkedProjectRegistry;
  static constexpr std::string_view name = "LinkedProjectRegistry";
  static const auto& fields() {
    static const auto f = std::make_tuple(toml::defaulted("projects", &R::projects));
    return f;
  }
};

template <>
struct toml::RecordTraits<model::store::LocalPath> {
  using R = model::store::LocalPath;
  static constexpr std::string_view name = "LocalPath";
  static const auto& fields() {
    static const auto f = std::make_tuple(toml::required("key", &R::key), toml::required("path", &R::path));
    return f;
  }
};

template <>
struct toml::RecordTraits<model::store::LocalResolutionMap> {
  using R = model::store::LocalResolutionMap;
  static constexpr std::string_view name = "LocalResolutionMap";
  static const auto& fields() {
    static const auto f = std::make_tuple(toml::defaulted("paths", &R::paths));
    return f;
  }
};

template <>
struct toml::RecordTraits<model::store::RefWatermark> {
  using R = model::store::RefWatermark;
  static constexpr std::string_view name = "RefWatermark";
  static const auto& fields() {
    static const auto f = std::make_tuple(toml::required("sha", &R::sha), toml::required("at", &R::at),
                                          toml::defaulted("url", &R::url));
    return f;
  }
};

template <>
struct toml::RecordTraits<model::store::PublishWatermarks> {
  using R = model::store::PublishWatermarks;
  static constexpr std::string_view name = "PublishWatermarks";
  static const auto& fields() {
    static const auto f = std::make_tuple(toml::defaulted("main", &R::main), toml::defaulted("store", &R::store),
                                          toml::defaulted("store_fetch", &R::store_fetch));
    return f;
  }
};

template <>
struct toml::RecordTraits<model::store::LinkedFromOrigin> {
  using R = model::store::LinkedFromOrigin;
  static constexpr std::string_view name = "LinkedFromOrigin";
  static const auto& fields() {
    static const auto f = std::make_tuple(toml::required("ws_path", &R::ws_path), toml::required("key", &R::key),
                                          toml::required("label", &R::label));
    return f;
  }
};

template <>
struct toml::RecordTraits<model::store::LinkedFromRegistry> {
  using R = model::store::LinkedFromRegistry;
  static constexpr std::string_view name = "LinkedFromRegistry";
  static const auto& fields() {
    static const auto f = std::make_tuple(toml::defaulted("origins", &R::origins));
    return f;
  }
};

template <>
struct toml::RecordTraits<model::store::ProjectEntry> {
  using R = model::store::ProjectEntry;
  static constexpr std::string_view name = "ProjectEntry";
  static const auto& fields() {
    static const auto f = std::make_tuple(toml::required("path", &R::path), toml::required("name", &R::name),
                                          toml::defaulted("last_opened", &R::last_opened));
    return f;
  }
};

template <>
struct toml::RecordTraits<model::store::ProjectRegistry> {
  using R = model::store::ProjectRegistry;
  static constexpr std::string_view name = "ProjectRegistry";
  static const auto& fields() {
    static const auto f = std::make_tuple(toml::defaulted("projects", &R::projects));
    return f;
  }
};
