/*
 * Turns a folder into a project: finds or creates a git repository, makes sure there is a store,
 * and lists the project in the user's library. Routes with a repository pass through
 * register_new_project, where the agent host handles the agent files and settles the store; the
 * route without one creates the store directly. Store and library failures travel inside the
 * SetupReport instead of ending the setup, so callers must look at each part of the report.
 */
#include "model/workspace/project_setup.hpp"

#include <algorithm>
#include <system_error>

#include "git/repo.hpp"
#include "git/runner.hpp"
#include "model/workspace/project_library.hpp"
#include "model/workspace/store_init.hpp"

namespace fs = std::filesystem;

namespace model::workspace {

namespace {

StoreSetupOutcome create_store(const fs::path& folder) {
  if (auto made = init_store(folder); !made) return {StoreSetupOutcome::Kind::Failed, made.error().message};
  return {StoreSetupOutcome::Kind::Created, folder.string()};
}

}  // namespace

core::Result<std::vector<AgentFileResult>> UnavailableAgentHost::enable_repository(const fs::path&) {
  // Returning a successful result with a "not available" entry lets register_new_project carry on
  // to the store; an error here would end the setup.
  return std::vector<AgentFileResult>{{"agent tool files", std::string(kNotAvailable)}};
}

StoreSetupOutcome UnavailableAgentHost::resolve_adapter_root(const fs::path& folder) {
  const fs::path root = git::resolve_store_root(folder);
  // Both places are checked, so a store in the folder itself also prevents a second one at the
  // resolved root.
  if (store_root_has_store(folder) || store_root_has_store(root)) return {StoreSetupOutcome::Kind::AlreadyPresent, {}};
  // Without a remote there is no store to fetch, so a new one is safe.
  // With one, the remote may hold this project's store: starting a second
  // store needs the person's consent (force_new_store).
  auto remotes = git::git_output_bounded(root.string(), {"remote"});
  // A failed listing must not pass for "no remotes", or a new store could be started beside one
  // the remote holds.
  if (!remotes)
    return {StoreSetupOutcome::Kind::Failed, remotes.error().message};
  if (remotes->empty()) return create_store(root);
  return {StoreSetupOutcome::Kind::RemoteUnreachable,
          "fetching the store from the remote is " + std::string(kNotAvailable)};
}

std::string new_project_folder(const fs::path& path) { return normalize_project_path(path).string(); }

LibraryOutcome record_setup_in_library(const fs::path& folder, const StoreSetupOutcome& store) {
  // A project left without a store is not listed. NotSaved marks this deliberate skip, while
  // Failed means the library write went wrong.
  if (store.kind == StoreSetupOutcome::Kind::Failed || store.kind == StoreSetupOutcome::Kind::RemoteUnreachable)
    return {LibraryOutcome::Kind::NotSaved, {}};
  if (auto saved = record_recent_project(folder); !saved) return {LibraryOutcome::Kind::Failed, saved.error().message};
  return {LibraryOutcome::Kind::Saved, {}};
}

SetupOutcome register_new_project(const fs::path& repository_root, bool force_new_store, SetupHistory history,
                                  AgentHostRegistration& agents) {
  // The store root, not the repository root passed in, becomes the project folder, so agent files,
  // store and library entry all refer to one path.
  const std::string folder = new_project_folder(git::resolve_store_root(repository_root));
  auto files = agents.enable_repository(folder);
  if (!files) return SetupFailed{files.error().message};
  StoreSetupOutcome store = agents.resolve_adapter_root(folder);
  // Consent overrides only the unreachable remote. A store already present is kept, and a Failed
  // result stays as it is.
  if (force_new_store && store.kind == StoreSetupOutcome::Kind::RemoteUnreachable) store = create_store(folder);
  LibraryOutcome library = record_setup_in_library(folder, store);
  return SetupReport{std::move(history), folder, std::move(*files), std::move(library), std::move(store)};
}

core::Result<std::vector<std::string>> first_commit_preview(const fs::path& folder) {
  CORE_TRY_ASSIGN(files, git::unignored_files_before_init(folder));
  // The slash matters: ".kavel/x" is dropped, but a file named ".kavel-notes" stays in the
  // preview.
  std::erase_if(files, [](const std::string& f) { return f == ".kavel" || f.starts_with(".kavel/"); });
  // Sorting is needed only after the append: "a.txt", "src/m.c" becomes ".gitignore", "a.txt",
  // "src/m.c".
  if (std::find(files.begin(), files.end(), ".gitignore") == files.end()) {
    files.push_back(".gitignore");
    std::sort(files.begin(), files.end());
  }
  return files;
}

// The choice counts only when no git root is found: 1 creates a repository and commits, 2 changes
// nothing and reports NotInRepository, 3 creates a repository without a commit, and higher values
// set up a store with no repository. A folder already inside a repository gets no commit here.
SetupOutcome setup_project_folder(const fs::path& folder, bool force_new_store, SetupHistoryChoice choice,
                                  AgentHostRegistration& agents, const std::vector<std::string>* first_commit) {
  using H = SetupHistory::Kind;
  if (auto root = git::find_git_root(folder))
    return register_new_project(*root, force_new_store, {H::AlreadyRepository, {}}, agents);
  if (choice == 2) return NotInRepository{new_project_folder(folder)};
  if (choice <= 3) {
    if (auto made = git::git_init_repo(folder); !made) return SetupFailed{made.error().message};
    // The ignore rules go in before the store is created and before the commit, whose check below
    // relies on git ignoring the store.
    ensure_store_ignore_rules(folder);
    auto root = git::find_git_root(folder);
    if (!root) return SetupFailed{"the repository was created but could not be found again"};
    SetupOutcome outcome = register_new_project(*root, force_new_store, {H::Initialized, {}}, agents);
    auto* report = std::get_if<SetupReport>(&outcome);
    // A SetupFailed outcome has no report to carry a commit result, so it is returned as it is.
    if (!report || choice != 1) return outcome;
    // The first commit takes everything in the folder, so it is made only
    // while git keeps the store out of it.
    if (!git::git_check_ignored(report->folder, ".kavel/store.meta")) {
      // The project stays set up; only the history part of the report changes from Initialized to
      // CommitFailed.
      report->history = {H::CommitFailed, std::string(kStoreReincludedText)};
      return outcome;
    }
    // A null pointer means no list was given and everything is committed. An empty list is still a
    // list and takes the first branch.
    auto hash = first_commit ? git::commit_paths_and_short_head(report->folder, *first_commit, "Initial commit")
                             : git::commit_all_and_short_head(report->folder, "Initial commit");
    report->history = hash ? SetupHistory{H::Committed, *hash} : SetupHistory{H::CommitFailed, hash.error().message};
    return outcome;
  }
  const std::string text = new_project_folder(folder);
  const fs::path dir(text);
  std::error_code ec;
  // The error code keeps the directory test from throwing; a folder that is missing or cannot be
  // examined goes on to create_store, which reports any failure.
  StoreSetupOutcome store = fs::is_directory(dir, ec) && store_root_has_store(dir)
                                ? StoreSetupOutcome{StoreSetupOutcome::Kind::AlreadyPresent, {}}
                                : create_store(dir);
  LibraryOutcome library = record_setup_in_library(dir, store);
  // The file list is empty because the agent host is not asked on this route.
  return SetupReport{{H::NoRepository, {}}, text, {}, std::move(library), std::move(store)};
}

SetupOutcome setup_project_folder(const fs::path& folder, bool force_new_store, SetupHistoryChoice choice) {
  UnavailableAgentHost agents;
  return setup_project_folder(folder, force_new_store, choice, agents);
}

}  // namespace model::workspace
