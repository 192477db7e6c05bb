// Other projects a workspace registers under short keys, where each lies on
// this machine, who links to a project (its origins), and loading the issues
// of related projects for the desktop and for lint.
//
//   .kavel/linked-projects.toml         shared: key, label, repo, project id
//   .kavel/linked-projects.local.toml   this machine: key -> folder
//   .kavel/linked-from.local.toml       in the linked project: its origins
//
// The shared registry arrives from other people's clones, so its keys and
// remote URLs are checked before use: a remote reaches git only after
// "--", only as an https or ssh URL, with hooks disabled. Loading another
// project's issues never writes into that project.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "model/store/local_files.hpp"
#include "model/workspace/workspace.hpp"

namespace model::workspace {

inline constexpr std::size_t kMaxLinkedProjects = 10;

struct ResolvedLinkedProject {
  enum class State : unsigned char { Resolved, RemoteAvailable, Unresolved };
  State state = State::Unresolved;
  std::string key;
  std::string label;
  std::filesystem::path path;  // Resolved
  std::string repo;            // RemoteAvailable
  std::optional<std::string> project_id;

  friend bool operator==(const ResolvedLinkedProject&, const ResolvedLinkedProject&) = default;
};
// "resolved", "remote_available", "unresolved".
[[nodiscard]] std::string_view linked_state_word(ResolvedLinkedProject::State state);

struct LinkRequest {
  std::string key;
  std::string label;
  std::filesystem::path path;
  std::optional<std::string> portable_hint;
  std::optional<std::string> repo;
};

[[nodiscard]] std::filesystem::path project_root_for(const std::filesystem::path& path);

[[nodiscard]] store::LinkedProjectRegistry load_linked_project_registry(const std::filesystem::path& root);
[[nodiscard]] store::LocalResolutionMap load_local_resolution_map(const std::filesystem::path& root);
// A file that is present but does not read is never overwritten.
[[nodiscard]] core::Status save_linked_project_registry(const std::filesystem::path& root,
                                                        const store::LinkedProjectRegistry& registry);
[[nodiscard]] core::Status save_local_resolution_map(const std::filesystem::path& root,
                                                     const store::LocalResolutionMap& map);

// "A linked project with key '<key>' already exists", "Cannot add more than
// 10 linked projects".
[[nodiscard]] core::Status add_linked_project(store::LinkedProjectRegistry& registry, store::LinkedProject project);
void upsert_local_path(store::LocalResolutionMap& map, const std::string& key, const std::filesystem::path& path);

// Only https://, ssh:// and user@host:path remotes; "Linked project remote
// '<url>' must be an https or ssh URL." otherwise.
[[nodiscard]] core::Result<std::string> checked_remote_url(std::string_view url);

[[nodiscard]] std::vector<ResolvedLinkedProject> load_project(const std::filesystem::path& workspace);
[[nodiscard]] core::Status link_project(const std::filesystem::path& workspace, LinkRequest request);
[[nodiscard]] core::Status link_remote_project(const std::filesystem::path& workspace, std::string_view key,
                                               std::string_view label, std::string_view repo);
// A target whose project id differs from the recorded one is relinked all
// the same, with a line for the user in `warnings` (when given).
[[nodiscard]] core::Status relink_project(const std::filesystem::path& workspace, std::string_view key,
                                          const std::filesystem::path& new_path,
                                          std::vector<std::string>* warnings = nullptr);
[[nodiscard]] core::Status unlink_project(const std::filesystem::path& workspace, std::string_view key);

// ---- origins -------------------------------------------------------------------------

// The key an origin is recorded under: the repository folder's name for
// <repo>, <repo>/docs, <repo>/issues and <repo>/docs/issues, lower-cased,
// spaces and underscores as hyphens.
[[nodiscard]] std::string origin_key(const std::filesystem::path& root);
[[nodiscard]] store::LinkedFromRegistry load_linked_from_registry(const std::filesystem::path& dir);
[[nodiscard]] core::Status save_linked_from_registry(const std::filesystem::path& dir,
                                                     const store::LinkedFromRegistry& registry);
// Remembers in the linked project that `linking_root` links to it; every
// failure is swallowed.
void record_linked_from_origin(const std::filesystem::path& linking_root, const std::filesystem::path& linked);

// ---- loading related projects -------------------------------------------------------------

struct LinkedProjectContent {
  std::string key;
  std::string label;
  std::vector<records::WorkspaceIssue> issues;
  std::vector<records::PersonRecord> people;
  std::optional<std::filesystem::path> root;
  std::optional<std::string> remote;
  bool resolved = false;
  // Lines for the user, such as a remote clone that failed.
  std::vector<std::string> warnings = {};
};

// Brings the local clone of a remote up to date and returns the issue root
// inside it. The default keeps a clone per URL under .kavel/cache/linked and
// materialises its store ref there; the sync layer may install its own. The
// URL is checked before either sees it.
using RemoteCacheRefresher =
    std::function<core::Result<std::filesystem::path>(const std::filesystem::path& root, const std::string& url)>;
void set_remote_cache_refresher(RemoteCacheRefresher refresher);

[[nodiscard]] LinkedProjectContent load_linked_project_issues(const ResolvedLinkedProject& entry,
                                                              const std::filesystem::path& workspace_root);
[[nodiscard]] std::vector<LinkedProjectContent> load_linked_from_workspaces(std::vector<LinkedProjectContent> list,
                                                                            const std::filesystem::path& workspace_root);
[[nodiscard]] std::vector<LinkedProjectContent> load_linked_contents(const std::filesystem::path& workspace_root);
[[nodiscard]] std::vector<std::pair<std::string, std::vector<records::WorkspaceIssue>>> collect_linked_issues_for_lint(
    const std::filesystem::path& workspace_root);

}  // namespace model::workspace
