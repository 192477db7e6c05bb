/*
 * Links this project to others and loads their issues and people. A registry holds the links by
 * key, and a separate map gives the local folder for a key; together they resolve a link to a
 * folder, to a remote that is cloned into the cache, or to neither. Linking to a folder also
 * leaves a back reference in the linked project, so that project can find the ones that link to it
 * and their other local links. Changes load a whole registry or map, edit it in memory and save it
 * again, with the checks before the first write.
 */
#include "model/workspace/linked_projects.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <mutex>

#include "core/fnv.hpp"
#include "git/repo.hpp"
#include "git/runner.hpp"
#include "git/store_remote.hpp"
#include "git/store_snapshot.hpp"
#include "model/workspace/store_init.hpp"
#include "model/store/store_io.hpp"
#include "model/workspace/workspace.hpp"

namespace fs = std::filesystem;

namespace model::workspace {

using namespace records;
using namespace store;

namespace {

// Canonicalising fails for a path that does not exist; the path is then compared as it was given.
fs::path canonical_or_same(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::canonical(p, ec);
  return ec ? p : c;
}

// Empty and "." parts are dropped, so "/a/b/" and "/a/./b" compare equal. ".." and links are not
// resolved here, so callers canonicalise a path first where that matters.
std::vector<std::string> components(const fs::path& p) {
  std::vector<std::string> out;
  for (const auto& part : p) {
    const std::string s = part.string();
    if (s.empty() || s == ".") continue;
    out.push_back(s);
  }
  return out;
}

bool same_path(const fs::path& a, const fs::path& b) { return components(a) == components(b); }

bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// The error_code form does not throw: a path that cannot be examined, for example in a folder
// without permission, counts as absent.
bool path_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

core::Status make_parent(const fs::path& file) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return core::fail("Failed to create " + file.parent_path().string() + ": " + ec.message());
  return {};
}

core::Status wrap_write(const fs::path& file, core::Status saved) {
  if (saved) return saved;
  return core::fail("Failed to write " + file.string() + ": " + saved.error().message);
}

// Gives nothing both when the folder's workspace cannot be opened and when its store has no
// project id, so callers cannot tell these two apart.
std::optional<std::string> store_project_id(const fs::path& path) {
  ProjectStore store;
  if (!open_workspace(resolve_issue_root(path), OpenOptions::unsettled(&store))) return std::nullopt;
  return std::move(store.project.project_id);
}

// Keeps the registry's order and returns one result per entry. A local folder wins over a remote;
// a mapped folder that no longer exists falls back to the remote if the entry has one.
std::vector<ResolvedLinkedProject> resolve_entries(const LinkedProjectRegistry& registry, const LocalResolutionMap& map) {
  std::vector<ResolvedLinkedProject> out;
  for (const auto& entry : registry.projects) {
    ResolvedLinkedProject r;
    r.key = entry.key;
    r.label = entry.label;
    r.project_id = entry.project_id;
    const LocalPath* local = local_path_for(map, entry.key);
    if (local && is_dir(local->path)) {
      r.state = ResolvedLinkedProject::State::Resolved;
      r.path = local->path;
    } else if (entry.repo) {
      r.state = ResolvedLinkedProject::State::RemoteAvailable;
      r.repo = *entry.repo;
    }
    out.push_back(std::move(r));
  }
  return out;
}

std::mutex& refresher_mutex() {
  static std::mutex m;
  return m;
}
// Holds the replacement for the built-in clone, empty by default. It is read and written under
// refresher_mutex.
RemoteCacheRefresher& refresher_slot() {
  static RemoteCacheRefresher r;
  return r;
}

// git for a URL that came from a shared file: hooks off, only https and
// ssh transports, the URL always after "--".
core::Status run_remote_git(const fs::path& dir, std::vector<std::string> args, std::string_view label) {
  // The settings and -C are added before the arguments that carry the subcommand, because git
  // reads them as global options only in that place. Everything is first refused by protocol, then
  // the two transports are allowed.
  git::GitCommand command = git::git_command();
  for (const char* setting : {"protocol.allow=never", "protocol.https.allow=always", "protocol.ssh.allow=always"}) {
    command.args.push_back("-c");
    command.args.push_back(setting);
  }
  if (!dir.empty()) {
    command.args.push_back("-C");
    command.args.push_back(dir.string());
  }
  for (auto& a : args) command.args.push_back(std::move(a));
  const auto run = git::run_command_with_timeout(std::move(command), git::git_network_timeout());
  if (run.succeeded()) return {};
  if (run.kind == platform::CommandRun::Kind::TimedOut) return core::fail("git " + std::string(label) + " timed out");
  // git's error output can repeat the URL with a user name and password in it, and this text ends
  // up in messages shown to users.
  return core::fail("git " + std::string(label) + " failed: " + git::redact_credentials(run.err));
}

// The cache folder is named by a hash of the URL, so entries with the same remote share one clone
// and later calls only fetch into it.
core::Result<fs::path> clone_and_materialise(const fs::path& root, const std::string& url) {
  const fs::path dir = root / ".kavel" / "cache" / "linked" / core::fnv1a64_hex(url);
  std::error_code ec;
  // A folder without .git can be left from a clone that did not finish. It is removed because git
  // refuses to clone into a folder that is not empty.
  if (!fs::exists(dir / ".git", ec)) {
    fs::remove_all(dir, ec);
    fs::create_directories(dir.parent_path(), ec);
    if (ec) return core::fail("Failed to create " + dir.parent_path().string() + ": " + ec.message());
    CORE_TRY(run_remote_git({}, {"clone", "--quiet", "--no-tags", "--", url, dir.string()}, "clone"));
  }
  // A plain clone brings branches but not this ref, so it is fetched by name on each call. The
  // leading '+' accepts a ref that was rewritten on the remote. Only after this can the store
  // files be written out from it.
  CORE_TRY(run_remote_git(dir, {"fetch", "--quiet", "--no-tags", "origin", "+refs/kavel/store:refs/kavel/store"}, "fetch"));
  CORE_TRY(git::materialize_store_ref(dir));
  return resolve_issue_root(dir);
}

core::Result<fs::path> refresh_remote_cache(const fs::path& root, const std::string& url) {
  // The URL is checked here as well as when linking, because the registry is a file that can
  // change without going through the link functions.
  CORE_TRY_ASSIGN(checked, checked_remote_url(url));
  RemoteCacheRefresher refresher;
  {
    // The function is copied under the lock and called outside it, so a slow clone blocks nobody
    // who installs another refresher.
    std::lock_guard lock(refresher_mutex());
    refresher = refresher_slot();
  }
  if (!refresher) return clone_and_materialise(root, checked);
  return refresher(root, checked);
}

// Another project's workspace, opened without touching its repository.
std::optional<Workspace> load_foreign(const fs::path& dir) {
  auto ws = open_workspace(dir, OpenOptions::as_stored(LoadMode::ReadOnly));
  if (!ws) return std::nullopt;
  return std::move(*ws);
}

bool has_key(const std::vector<LinkedProjectContent>& list, std::string_view key) {
  return std::ranges::any_of(list, [&](const LinkedProjectContent& c) { return c.key == key; });
}

// Full Unicode lower-casing (locale-independent), then spaces and
// underscores become hyphens.
std::string lowered_key(std::string name) {
  std::string lowered;
  icu::UnicodeString::fromUTF8(name).toLower(icu::Locale::getRoot()).toUTF8String(lowered);
  for (char& c : lowered)
    if (c == ' ' || c == '_') c = '-';
  return lowered;
}

std::optional<std::string> usable_name(const fs::path& p) {
  if (!p.has_filename()) return std::nullopt;
  std::string name = p.filename().string();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  for (std::size_t i = 0; i < name.size();) {  // valid UTF-8 only
    const auto c = static_cast<unsigned char>(name[i]);
    // The lead byte tells the length: 0xC3 starts two bytes, 0xE2 three and 0xF0 four. A
    // continuation byte in this place, such as 0x80, gives 0 and the name is refused.
    const std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > name.size()) return std::nullopt;
    for (std::size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(name[i + k]) >> 6) != 0x2) return std::nullopt;
    i += len;
  }
  return name;
}

}  // namespace

std::string_view linked_state_word(ResolvedLinkedProject::State state) {
  switch (state) {
    case ResolvedLinkedProject::State::Resolved: return "resolved";
    case ResolvedLinkedProject::State::RemoteAvailable: return "remote_available";
    case ResolvedLinkedProject::State::Unresolved: break;
  }
  return "unresolved";
}

// Brings any folder inside a repository, including a linked worktree, to the one checkout that
// holds the store, so all of them share the same registry and map. Outside a repository the path
// is used as it is.
fs::path project_root_for(const fs::path& path) {
  auto root = git::find_git_root(path);
  if (!root) return path;
  return git::resolve_store_root(*root);
}

LinkedProjectRegistry load_linked_project_registry(const fs::path& root) {
  return load_linked_projects(linked_projects_path(root)).value;
}

LocalResolutionMap load_local_resolution_map(const fs::path& root) { return load_local_paths(local_paths_path(root)).value; }

core::Status save_linked_project_registry(const fs::path& root, const LinkedProjectRegistry& registry) {
  const fs::path file = linked_projects_path(root);
  CORE_TRY(make_parent(file));
  return wrap_write(file, save_linked_projects(file, registry));
}

core::Status save_local_resolution_map(const fs::path& root, const LocalResolutionMap& map) {
  const fs::path file = local_paths_path(root);
  CORE_TRY(make_parent(file));
  // The map is serialised once just to test it, so a map that cannot be written gets its own
  // message before the file is touched.
  if (auto text = write_local_resolution_map(map); !text)
    return core::fail("Failed to serialize local map: " + text.error().message);
  return wrap_write(file, save_local_paths(file, map));
}

// Changes the registry in memory only; the caller saves it. A duplicate key is reported before a
// full registry, and an existing entry is not replaced.
core::Status add_linked_project(LinkedProjectRegistry& registry, LinkedProject project) {
  for (const auto& entry : registry.projects)
    if (entry.key == project.key) return core::fail("A linked project with key '" + project.key + "' already exists");
  if (registry.projects.size() >= kMaxLinkedProjects)
    return core::fail("Cannot add more than " + std::to_string(kMaxLinkedProjects) + " linked projects");
  registry.projects.push_back(std::move(project));
  return {};
}

void upsert_local_path(LocalResolutionMap& map, const std::string& key, const fs::path& path) {
  set_local_path(map, key, path);
}

core::Result<std::string> checked_remote_url(std::string_view url) {
  CORE_TRY_ASSIGN(plain, checked_link_remote(url));
  // The message shows the URL as it was given, not the checked form.
  auto refuse = [&] {
    return core::fail("Linked project remote '" + std::string(url) + "' must be an https or ssh URL.");
  };
  if (plain.starts_with("https://") || plain.starts_with("ssh://")) {
    if (plain.find_first_of(" \t") != std::string::npos) return refuse();
    return plain;
  }
  // user@host:path, the scp-like ssh form; a host may not start with '-'.
  const auto at = plain.find('@');
  const auto colon = plain.find(':');
  // In "user@host:dir/app" the '@' is at 4, the colon at 9 and the first slash at 13, which
  // passes. A slash before the colon means a local path or another scheme, and a host starting
  // with '-' could be read by ssh as an option. A path without any slash passes too, since npos is
  // larger than the colon's position.
  if (at != std::string::npos && colon != std::string::npos && at > 0 && colon > at + 1 && plain[at + 1] != '-' &&
      plain.find('/') > colon && plain.find_first_of(" \t") == std::string::npos)
    return plain;
  return refuse();
}

// Both files are read afresh on each call, so a folder that was removed since the last call shows
// up as a changed state.
std::vector<ResolvedLinkedProject> load_project(const fs::path& workspace) {
  const fs::path root = project_root_for(workspace);
  return resolve_entries(load_linked_project_registry(root), load_local_resolution_map(root));
}

// Key and remote are checked before anything is read or written. The registry is saved before the
// local map, so a refused duplicate key leaves the existing entry's folder unchanged.
core::Status link_project(const fs::path& workspace, LinkRequest request) {
  CORE_TRY(checked_link_key(request.key));
  if (request.repo) CORE_TRY(checked_remote_url(*request.repo));
  const fs::path root = project_root_for(workspace);
  // The linked path is brought to its project root first, so the project id is read and the folder
  // remembered for the project, not for a subfolder the user happened to name.
  request.path = project_root_for(request.path);
  LinkedProject project{request.key, request.label, request.portable_hint, request.repo, store_project_id(request.path)};
  auto registry = load_linked_project_registry(root);
  CORE_TRY(add_linked_project(registry, std::move(project)));
  CORE_TRY(save_linked_project_registry(root, registry));
  auto map = load_local_resolution_map(root);
  upsert_local_path(map, request.key, request.path);
  CORE_TRY(save_local_resolution_map(root, map));
  ensure_store_ignore_rules(root);
  // The back reference is a convenience for the other project; the link stands whether or not it
  // could be written.
  record_linked_from_origin(root, request.path);
  return {};
}

core::Status link_remote_project(const fs::path& workspace, std::string_view key, std::string_view label,
                                 std::string_view repo) {
  CORE_TRY(checked_link_key(key));
  CORE_TRY_ASSIGN(url, checked_remote_url(repo));
  const fs::path root = project_root_for(workspace);
  auto registry = load_linked_project_registry(root);
  // No project id is known yet, as nothing of the remote has been fetched. Without a local path
  // the entry resolves to the remote, and the clone happens when its contents are first loaded.
  CORE_TRY(add_linked_project(registry, LinkedProject{std::string(key), std::string(label), std::nullopt, url, std::nullopt}));
  CORE_TRY(save_linked_project_registry(root, registry));
  ensure_store_ignore_rules(root);
  return {};
}

// Changes only the local map, so the registry entry keeps its label, remote and project id. It
// also gives a folder to an entry that so far had only a remote.
core::Status relink_project(const fs::path& workspace, std::string_view key, const fs::path& new_path,
                            std::vector<std::string>* warnings) {
  const fs::path root = project_root_for(workspace);
  const fs::path target = project_root_for(new_path);
  const auto entries = load_project(root);
  const auto it = std::ranges::find_if(entries, [&](const ResolvedLinkedProject& e) { return e.key == key; });
  if (it == entries.end()) return core::fail("No linked project with key '" + std::string(key) + "' found");
  if (it->project_id) {
    // A different project id only warns, and only if the caller passes a list for it. A target
    // whose id cannot be read gives no warning.
    if (auto found = store_project_id(target); found && *found != *it->project_id && warnings)
      warnings->push_back("Warning: relinking '" + std::string(key) + "' — expected project id '" + *it->project_id +
                          "' but target has '" + *found + "'. Proceeding with relink.");
  }
  auto map = load_local_resolution_map(root);
  upsert_local_path(map, std::string(key), target);
  CORE_TRY(save_local_resolution_map(root, map));
  record_linked_from_origin(root, target);
  return {};
}

core::Status unlink_project(const fs::path& workspace, std::string_view key) {
  const fs::path root = project_root_for(workspace);
  auto registry = load_linked_project_registry(root);
  if (std::ranges::none_of(registry.projects, [&](const LinkedProject& p) { return p.key == key; }))
    return core::fail("No linked project with key '" + std::string(key) + "' found");
  auto map = load_local_resolution_map(root);
  std::optional<fs::path> remembered;
  // The path is copied before the erase below, which would leave the pointer into the map
  // dangling.
  if (const LocalPath* local = local_path_for(map, key)) remembered = local->path;
  std::erase_if(registry.projects, [&](const LinkedProject& p) { return p.key == key; });
  std::erase_if(map.paths, [&](const LocalPath& p) { return p.key == key; });
  CORE_TRY(save_linked_project_registry(root, registry));
  CORE_TRY(save_local_resolution_map(root, map));
  if (remembered) {
    // Back references hold the canonical path of the linking project, so the root is canonicalised
    // before it is compared with them.
    const fs::path self = canonical_or_same(root);
    const fs::path target = resolve_issue_root(*remembered);
    auto origins = load_linked_from_registry(target);
    const std::size_t before = origins.origins.size();
    std::erase_if(origins.origins, [&](const LinkedFromOrigin& o) { return same_path(o.ws_path, self); });
    // Saved only when an entry went. A failure is ignored, because the link itself is already gone
    // from this project's files.
    if (origins.origins.size() != before) (void)save_linked_from_registry(target, origins);
  }
  return {};
}

// ---- origins ----------------------------------------------------------------------------

std::string origin_key(const fs::path& root_in) {
  fs::path root = root_in;
  // A trailing slash leaves no file name, so "/work/app/" is shortened to "/work/app". The bare
  // root has nothing to shorten and ends as "unknown".
  if (!root.has_filename() && root.has_relative_path()) root = root.parent_path();
  auto last = usable_name(root);
  if (!last) return "unknown";
  std::string name = *last;
  const fs::path parent = root.parent_path();
  // Folder names that say nothing about the project give way to the parent's: "/work/App/docs",
  // "/work/App/issues" and "/work/App/docs/issues" all give "app" after lower-casing.
  if (name == "docs") {
    if (auto p = usable_name(parent)) name = *p;
  } else if (name == "issues") {
    auto p = usable_name(parent);
    if (!p) name.clear();
    else if (*p == "docs") {
      if (auto g = usable_name(parent.parent_path())) name = *g;
    } else {
      name = *p;
    }
  }
  return lowered_key(std::move(name));
}

LinkedFromRegistry load_linked_from_registry(const fs::path& dir) { return load_linked_from(linked_from_path(dir)).value; }

core::Status save_linked_from_registry(const fs::path& dir, const LinkedFromRegistry& registry) {
  const fs::path file = linked_from_path(dir);
  CORE_TRY(make_parent(file));
  if (auto text = write_linked_from(registry); !text)
    return core::fail("Failed to serialize linked-from registry: " + text.error().message);
  return wrap_write(file, save_linked_from(file, registry));
}

void record_linked_from_origin(const fs::path& linking_root, const fs::path& linked) {
  // The canonical path identifies the origin, so linking again through another spelling or a
  // symbolic link adds no second entry.
  const fs::path self = canonical_or_same(linking_root);
  const std::string key = origin_key(self);
  const fs::path target = resolve_issue_root(linked);
  // A project linked to itself gets no back reference, which would list it among its own linked
  // projects.
  if (same_path(self, canonical_or_same(target))) return;
  // A folder that holds no store is nobody's workspace: nothing is written there.
  if (!store_root_has_store(target)) return;
  auto registry = load_linked_from_registry(target);
  for (const auto& origin : registry.origins)
    if (same_path(origin.ws_path, self)) return;
  // The derived key serves as the label too, since the linking project's chosen name is not known
  // here.
  registry.origins.push_back(LinkedFromOrigin{self, key, key});
  (void)save_linked_from_registry(target, registry);
  ensure_store_ignore_rules(target);
}

// ---- loading --------------------------------------------------------------------------------

void set_remote_cache_refresher(RemoteCacheRefresher refresher) {
  // An empty function brings back the built-in clone. A refresh already running keeps the copy it
  // took.
  std::lock_guard lock(refresher_mutex());
  refresher_slot() = std::move(refresher);
}

// Does not fail as a whole: an entry that cannot be loaded comes back with empty lists, so one bad
// link does not stop the others.
LinkedProjectContent load_linked_project_issues(const ResolvedLinkedProject& entry, const fs::path& workspace_root) {
  LinkedProjectContent content;
  content.key = entry.key;
  content.label = entry.label;
  switch (entry.state) {
    case ResolvedLinkedProject::State::Resolved: {
      // Origins are recorded when linking, not here: loading another
      // project's issues leaves that project as it is.
      const fs::path root = resolve_issue_root(entry.path);
      if (auto ws = load_foreign(root)) {
        content.issues = std::move(ws->issues);
        content.people = std::move(ws->people);
      }
      // Set even when the workspace did not load: resolved means that the folder was found, not
      // that its issues were read.
      content.root = root;
      content.resolved = true;
      break;
    }
    case ResolvedLinkedProject::State::RemoteAvailable: {
      // Set before the clone, so the caller knows the remote even when only a warning comes back.
      content.remote = entry.repo;
      auto clone = refresh_remote_cache(workspace_root, entry.repo);
      if (!clone) {
        content.warnings.push_back("Remote clone failed for " + entry.key + ": " + clone.error().text());
        break;
      }
      if (auto ws = load_foreign(*clone)) {
        content.issues = std::move(ws->issues);
        content.people = std::move(ws->people);
      }
      content.root = *clone;
      content.resolved = true;
      break;
    }
    case ResolvedLinkedProject::State::Unresolved: break;
  }
  return content;
}

// Adds the projects that link here, then the other projects those link to. If A links to B and C,
// then loading B adds A through its back reference and C through A's registry. It goes no further
// than that.
std::vector<LinkedProjectContent> load_linked_from_workspaces(std::vector<LinkedProjectContent> list,
                                                              const fs::path& workspace_root) {
  const auto registry = load_linked_from_registry(workspace_root);
  std::error_code ec;
  const fs::path canonical_self = fs::canonical(workspace_root, ec);
  // If this project's own path cannot be canonicalised, the self comparisons below are skipped
  // rather than made with an unreliable path.
  const std::optional<fs::path> self = ec ? std::nullopt : std::optional<fs::path>(canonical_self);
  for (const auto& origin : registry.origins) {
    // An origin whose folder is gone is passed over together with its links, but its entry stays
    // in the registry.
    if (!path_exists(origin.ws_path)) continue;
    if (self && same_path(canonical_or_same(origin.ws_path), *self)) continue;
    // The first project with a key stays. An origin already in the list is not loaded again, but
    // its siblings below are still looked at.
    if (!has_key(list, origin.key)) {
      LinkedProjectContent content{origin.key, origin.label, {}, {}, origin.ws_path, std::nullopt, true};
      if (auto ws = load_foreign(origin.ws_path)) {
        content.issues = std::move(ws->issues);
        content.people = std::move(ws->people);
      }
      list.push_back(std::move(content));
    }
    const auto siblings = resolve_entries(load_linked_project_registry(origin.ws_path),
                                          load_local_resolution_map(origin.ws_path));
    for (const auto& sibling : siblings) {
      // Only siblings with a local folder are taken, so following another project's registry
      // causes no clone or network traffic.
      if (sibling.state != ResolvedLinkedProject::State::Resolved) continue;
      const fs::path root = resolve_issue_root(sibling.path);
      // The origin's registry normally contains this very project, since that is how the back
      // reference arose.
      if (self && same_path(canonical_or_same(root), *self)) continue;
      if (has_key(list, sibling.key)) continue;
      LinkedProjectContent content{sibling.key, sibling.label, {}, {}, root, std::nullopt, true};
      if (auto ws = load_foreign(root)) {
        content.issues = std::move(ws->issues);
        content.people = std::move(ws->people);
      }
      list.push_back(std::move(content));
    }
  }
  return list;
}

std::vector<LinkedProjectContent> load_linked_contents(const fs::path& workspace_root) {
  std::vector<LinkedProjectContent> list;
  // Direct links are loaded first, so they win over an origin or sibling with the same key. The
  // entries are handled one after another, so each remote one adds its fetch time to the call.
  for (const auto& entry : load_project(workspace_root)) list.push_back(load_linked_project_issues(entry, workspace_root));
  return load_linked_from_workspaces(std::move(list), workspace_root);
}

// Returns issues by link key for the linter. A linked project that cannot be found, cloned or
// opened is left out without a message, while one that opens with no issues is present with an
// empty list.
std::vector<std::pair<std::string, std::vector<WorkspaceIssue>>> collect_linked_issues_for_lint(
    const fs::path& workspace_root) {
  std::vector<std::pair<std::string, std::vector<WorkspaceIssue>>> out;
  for (const auto& entry : load_project(workspace_root)) {
    std::optional<fs::path> root;
    if (entry.state == ResolvedLinkedProject::State::Resolved) {
      // Only a folder that holds a store of its own counts: loading a folder
      // without one inside this repository would find this workspace's store
      // and answer with its own issues.
      const fs::path found = resolve_issue_root(entry.path);
      if (store_root_has_store(found)) root = found;
    } else if (entry.state == ResolvedLinkedProject::State::RemoteAvailable) {
      auto clone = refresh_remote_cache(workspace_root, entry.repo);
      if (clone) root = *clone;
    }
    if (!root) continue;
    if (auto ws = load_foreign(*root)) out.emplace_back(entry.key, std::move(ws->issues));
  }
  return out;
}

}  // namespace model::workspace
