#include "refs_in_process.hpp"

#include <git2.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "refs_on_disk.hpp"

namespace git::in_process {

namespace fs = std::filesystem;

namespace {

struct Repository {
  git_repository* repo = nullptr;
  ~Repository() { git_repository_free(repo); }
};

}  // namespace

void set_up() {
  static const int initialised = git_libgit2_init();
  (void)initialised;
}

namespace {

// The repository at `root` as `git -C <root>` finds it; none when libgit2
// cannot open it (git then says why, or opens what libgit2 cannot).
std::unique_ptr<Repository> open(const std::string& root) {
  set_up();
  // Variables that point git at another repository or object store.
  for (const char* v : {"GIT_DIR", "GIT_COMMON_DIR", "GIT_WORK_TREE", "GIT_OBJECT_DIRECTORY", "GIT_NAMESPACE"})
    if (std::getenv(v)) return nullptr;
  auto handle = std::make_unique<Repository>();
  if (git_repository_open_ext(&handle->repo, root.c_str(), 0, nullptr) != 0) return nullptr;
  return handle;
}

bool has_entries(const fs::path& dir) {
  std::error_code ec;
  return fs::is_directory(dir, ec) && !fs::is_empty(dir, ec);
}

std::string variable(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// The configuration files git reads, in its order, with their levels.
std::vector<std::pair<fs::path, git_config_level_t>> config_files(git_repository* repo) {
  std::vector<std::pair<fs::path, git_config_level_t>> files;
  if (variable("GIT_CONFIG_NOSYSTEM").empty()) {
    const std::string system = variable("GIT_CONFIG_SYSTEM");
    files.emplace_back(system.empty() ? "/etc/gitconfig" : system, GIT_CONFIG_LEVEL_SYSTEM);
  }
  if (const char* global = std::getenv("GIT_CONFIG_GLOBAL")) {
    files.emplace_back(global, GIT_CONFIG_LEVEL_GLOBAL);
  } else {
    const std::string home = variable("HOME"), xdg = variable("XDG_CONFIG_HOME");
    if (!xdg.empty()) files.emplace_back(fs::path(xdg) / "git/config", GIT_CONFIG_LEVEL_XDG);
    else if (!home.empty()) files.emplace_back(fs::path(home) / ".config/git/config", GIT_CONFIG_LEVEL_XDG);
    if (!home.empty()) files.emplace_back(fs::path(home) / ".gitconfig", GIT_CONFIG_LEVEL_GLOBAL);
  }
  files.emplace_back(fs::path(git_repository_commondir(repo)) / "config", GIT_CONFIG_LEVEL_LOCAL);
  return files;
}

}  // namespace

std::optional<std::optional<std::string>> ref_id(const std::string& root, const std::string& name) {
  if (auto answered = on_disk::ref_id(root, name)) return answered;
  // Even checking a name needs libgit2 set up (its errors live per thread).
  set_up();
  int valid = 0;
  if (name != "HEAD" && (!name.starts_with("refs/") || git_reference_name_is_valid(&valid, name.c_str()) != 0 || !valid))
    return std::nullopt;
  auto repository = open(root);
  if (!repository) return std::nullopt;
  git_oid oid;
  const int found = git_reference_name_to_id(&oid, repository->repo, name.c_str());
  if (found == GIT_ENOTFOUND) return std::optional<std::string>{};
  if (found != 0) return std::nullopt;
  char hex[GIT_OID_HEXSZ + 1];
  git_oid_tostr(hex, sizeof hex, &oid);
  return std::optional<std::string>{hex};
}

std::optional<bool> remote_configured(const std::string& root, const std::string& name) {
  // Configuration given on the command line of a parent git or in the
  // environment is read by git only.
  for (const char* v : {"GIT_CONFIG_COUNT", "GIT_CONFIG_PARAMETERS", "GIT_CONFIG"})
    if (std::getenv(v)) return std::nullopt;
  auto repository = open(root);
  if (!repository) return std::nullopt;
  return remote_configured(repository->repo, name);
}

std::optional<bool> remote_configured(git_repository* repo, const std::string& name) {
  for (const char* v : {"GIT_CONFIG_COUNT", "GIT_CONFIG_PARAMETERS", "GIT_CONFIG", "GIT_DIR", "GIT_COMMON_DIR",
                        "GIT_WORK_TREE", "GIT_OBJECT_DIRECTORY", "GIT_NAMESPACE"})
    if (std::getenv(v)) return std::nullopt;
  const fs::path common = git_repository_commondir(repo);
  // Remotes in the old folders, and a worktree's own configuration (which
  // git reads only when the repository enables it), are left to git.
  std::error_code ec;
  if (has_entries(common / "remotes") || has_entries(common / "branches") ||
      fs::exists(fs::path(git_repository_path(repo)) / "config.worktree", ec))
    return std::nullopt;
  git_config* config = nullptr;
  if (git_config_new(&config) != 0) return std::nullopt;
  std::unique_ptr<git_config, decltype(&git_config_free)> owned(config, git_config_free);
  for (const auto& [path, level] : config_files(repo)) {
    if (!fs::is_regular_file(path, ec)) {
      // A missing file holds nothing; anything else git may still read.
      if (fs::exists(path, ec) && path != "/dev/null") return std::nullopt;
      continue;
    }
    if (git_config_add_file_ondisk(config, path.c_str(), level, repo, 0) != 0) return std::nullopt;
  }
  // Section and key names come lower-cased, the remote's name as written:
  // compared by prefix (a glob iterator would compile a pattern per call).
  git_config_iterator* entries = nullptr;
  if (git_config_iterator_new(&entries, config) != 0) return std::nullopt;
  const std::string prefix = "remote." + name + ".";
  git_config_entry* entry = nullptr;
  int next = 0;
  bool found = false;
  while (!found && (next = git_config_next(&entry, entries)) == 0) found = std::string_view(entry->name).starts_with(prefix);
  git_config_iterator_free(entries);
  if (found) return true;
  if (next == GIT_ITEROVER) return false;
  return std::nullopt;
}

}  // namespace git::in_process
