#include "refs_in_process.hpp"

#include <git2.h>
#include <sys/stat.h>

#include <cerrno>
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

namespace {

// Configuration git reads that this reader does not: given on a parent
// git's command line or in the environment, or pointing git elsewhere.
bool config_beside_files() {
  for (const char* v : {"GIT_CONFIG_COUNT", "GIT_CONFIG_PARAMETERS", "GIT_CONFIG", "GIT_DIR", "GIT_COMMON_DIR",
                        "GIT_WORK_TREE", "GIT_OBJECT_DIRECTORY", "GIT_NAMESPACE", "GIT_CONFIG_SYSTEM",
                        "GIT_CONFIG_GLOBAL", "GIT_CONFIG_NOSYSTEM"})
    if (std::getenv(v)) return true;
  return false;
}

// Whether a ref of that exact name is there, resolving or not; none when
// libgit2 cannot tell.
std::optional<bool> ref_there(git_repository* repo, const std::string& name) {
  git_reference* ref = nullptr;
  const int found = git_reference_lookup(&ref, repo, name.c_str());
  git_reference_free(ref);
  if (found == 0) return true;
  if (found == GIT_ENOTFOUND) return false;
  return std::nullopt;
}

// The name git's --abbrev-ref gives the full ref `name` (refs/heads/... or
// refs/remotes/...): the part after that prefix, when nothing else it could
// stand for is there (git would then write a longer name); none otherwise.
std::optional<std::string> unambiguous_short_name(git_repository* repo, const std::string& name) {
  std::string short_name;
  for (std::string_view prefix : {"refs/heads/", "refs/remotes/"})
    if (name.starts_with(prefix)) short_name = name.substr(prefix.size());
  if (short_name.empty()) return std::nullopt;
  // A file of that name in the repository's folders (git reads one there).
  for (const fs::path& dir : {fs::path(git_repository_path(repo)), fs::path(git_repository_commondir(repo))}) {
    struct stat st{};
    if (::lstat((dir / short_name).c_str(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR)) return std::nullopt;
  }
  for (const std::string& other : {"refs/" + short_name, "refs/tags/" + short_name, "refs/heads/" + short_name,
                                   "refs/remotes/" + short_name, "refs/remotes/" + short_name + "/HEAD"}) {
    if (other == name) continue;
    auto there = ref_there(repo, other);
    if (!there || *there) return std::nullopt;
  }
  return short_name;
}

// The branch HEAD names ("refs/heads/..."); none inside when HEAD is
// detached, none when libgit2 cannot tell.
std::optional<std::optional<std::string>> head_target(git_repository* repo) {
  git_reference* head = nullptr;
  if (git_reference_lookup(&head, repo, "HEAD") != 0) return std::nullopt;
  std::unique_ptr<git_reference, decltype(&git_reference_free)> owned(head, git_reference_free);
  if (git_reference_type(head) != GIT_REFERENCE_SYMBOLIC) return std::optional<std::string>{};
  const char* target = git_reference_symbolic_target(head);
  if (target == nullptr || !std::string_view(target).starts_with("refs/heads/")) return std::nullopt;
  return std::optional<std::string>{target};
}

// Whether `name` resolves to an object id, as git asks before it names a
// revision; none when libgit2 cannot tell.
std::optional<bool> ref_resolves(git_repository* repo, const std::string& name) {
  git_oid oid;
  const int found = git_reference_name_to_id(&oid, repo, name.c_str());
  if (found == 0) return true;
  if (found == GIT_ENOTFOUND) return false;
  return std::nullopt;
}

// Every value of a configuration variable, in the order git reads them
// (none when it is not set); none when they cannot be read.
std::optional<std::vector<std::string>> all_values(git_config* config, const std::string& name) {
  std::vector<std::string> values;
  const int read = git_config_get_multivar_foreach(
      config, name.c_str(), nullptr,
      [](const git_config_entry* entry, void* into) {
        static_cast<std::vector<std::string>*>(into)->emplace_back(entry->value ? entry->value : "");
        return 0;
      },
      &values);
  if (read != 0 && read != GIT_ENOTFOUND) return std::nullopt;
  return values;
}

// The one value of a configuration variable: none inside when it is not
// set, none when it is set more than once or cannot be read.
std::optional<std::optional<std::string>> single_value(git_config* config, const std::string& name) {
  auto values = all_values(config, name);
  if (!values || values->size() > 1) return std::nullopt;
  if (values->empty()) return std::optional<std::string>{};
  return std::optional<std::string>{std::move(values->front())};
}

}  // namespace

std::optional<std::optional<std::string>> head_branch(const std::string& root) {
  if (config_beside_files()) return std::nullopt;
  auto repository = open(root);
  if (!repository) return std::nullopt;
  git_repository* repo = repository->repo;
  auto target = head_target(repo);
  if (!target) return std::nullopt;
  if (!*target) return std::optional<std::string>{"HEAD"};
  auto born = ref_resolves(repo, **target);
  if (!born) return std::nullopt;
  if (!*born) return std::optional<std::string>{};
  auto short_name = unambiguous_short_name(repo, **target);
  if (!short_name) return std::nullopt;
  return std::optional<std::string>{std::move(*short_name)};
}

std::optional<std::optional<std::string>> head_upstream(const std::string& root) {
  if (config_beside_files()) return std::nullopt;
  auto repository = open(root);
  if (!repository) return std::nullopt;
  git_repository* repo = repository->repo;
  // Remotes in the old folders, and a worktree's own configuration, are
  // left to git.
  const fs::path common = git_repository_commondir(repo);
  std::error_code ec;
  if (has_entries(common / "remotes") || has_entries(common / "branches") ||
      fs::exists(fs::path(git_repository_path(repo)) / "config.worktree", ec))
    return std::nullopt;
  auto target = head_target(repo);
  if (!target) return std::nullopt;
  // Detached: git says HEAD names no branch.
  if (!*target) return std::optional<std::string>{};
  git_config* config = nullptr;
  if (git_repository_config_snapshot(&config, repo) != 0) return std::nullopt;
  std::unique_ptr<git_config, decltype(&git_config_free)> owned(config, git_config_free);
  const std::string branch = target->value().substr(std::string_view("refs/heads/").size());
  auto remote = single_value(config, "branch." + branch + ".remote");
  auto merge = single_value(config, "branch." + branch + ".merge");
  if (!remote || !merge) return std::nullopt;
  // git sets no upstream up without both.
  if (!*remote || !*merge) return std::optional<std::string>{};
  // The plain form only: a branch of a remote named in the configuration,
  // fetched by refspecs without exclusions.
  if (!(*merge)->starts_with("refs/heads/") || **remote == "." || (*remote)->empty() ||
      (*remote)->find_first_of("/:") != std::string::npos)
    return std::nullopt;
  auto fetch_specs = all_values(config, "remote." + **remote + ".fetch");
  if (!fetch_specs || fetch_specs->empty()) return std::nullopt;
  for (const auto& spec : *fetch_specs)
    if (spec.starts_with("^")) return std::nullopt;
  // A remote git knows of has an address; one without is left to git.
  auto url = single_value(config, "remote." + **remote + ".url");
  if (!url || !*url || (*url)->empty()) return std::nullopt;
  // The remote-tracking branch is what the first fetch refspec whose source
  // matches the merged branch makes of it, as git finds it. The library's
  // own upstream look-up reads the whole remote for this, and its matching
  // of the configuration's `insteadOf` names keeps memory for every
  // entry it passes (about 20 KB each, on every call of a long-lived owner).
  std::string tracking;
  for (const auto& spec : *fetch_specs) {
    git_refspec* parsed = nullptr;
    if (git_refspec_parse(&parsed, spec.c_str(), 1) != 0) return std::nullopt;
    std::unique_ptr<git_refspec, decltype(&git_refspec_free)> owned_spec(parsed, git_refspec_free);
    if (!git_refspec_src_matches(parsed, (*merge)->c_str())) continue;
    git_buf name = GIT_BUF_INIT;
    const int made = git_refspec_transform(&name, parsed, (*merge)->c_str());
    if (made == 0 && name.ptr) tracking.assign(name.ptr, name.size);
    git_buf_dispose(&name);
    if (made != 0) return std::nullopt;
    break;
  }
  if (!tracking.starts_with("refs/remotes/")) return std::nullopt;
  auto resolves = ref_resolves(repo, tracking);
  if (!resolves) return std::nullopt;
  if (!*resolves) return std::optional<std::string>{};
  auto short_name = unambiguous_short_name(repo, tracking);
  if (!short_name) return std::nullopt;
  return std::optional<std::string>{std::move(*short_name)};
}

}  // namespace git::in_process
