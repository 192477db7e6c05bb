// Drift between the working store and the store ref: the store-base marker
// (.kavel/cache/store-base, the commit the working store was last in step
// with), the drift decided from the ref's tip, the marker and the working
// tree's id, and the reconcile gate that settles it.
#include <git2.h>

#include <sstream>
#include <system_error>

#include "core/fs.hpp"
#include "git/repo.hpp"
#include "git/store_snapshot.hpp"
#include "refs_on_disk.hpp"
#include "store_support.hpp"
#include "store_tree_walk.hpp"

namespace git {

namespace fs = std::filesystem;

using namespace detail;

namespace {

std::optional<std::string> tree_of(const fs::path& root, const std::string& commit) {
  return rev_parse_verify_git(root.string(), commit + "^{tree}");
}

}  // namespace

std::string_view to_string(StoreDrift drift) {
  switch (drift) {
    case StoreDrift::NoRef: return "no_ref";
    case StoreDrift::InSync: return "in_sync";
    case StoreDrift::Behind: return "behind";
    case StoreDrift::Ahead: return "ahead";
  }
  return "no_ref";
}

fs::path store_base_marker_path(const fs::path& store_root) { return store_root / ".kavel" / "cache" / "store-base"; }

std::optional<std::string> read_store_base_marker(const fs::path& store_root) {
  auto text = core::read_file(store_base_marker_path(store_root));
  if (!text) return std::nullopt;
  std::string id = trimmed(*text);
  if (id.empty()) return std::nullopt;
  return id;
}

std::optional<std::vector<std::string>> store_commits_since(const fs::path& store_root, const std::string& from,
                                                            const std::string& to, int limit) {
  auto repo = open_repository(store_root);
  git_oid at;
  if (!repo || git_oid_fromstr(&at, to.c_str()) != 0) return std::nullopt;
  std::vector<std::string> commits{to};
  for (int step = 0; step < limit; ++step) {
    git_commit* commit = nullptr;
    if (git_commit_lookup(&commit, (*repo)->repo, &at) != 0) return std::nullopt;
    const bool one_parent = git_commit_parentcount(commit) == 1;
    if (one_parent) at = *git_commit_parent_id(commit, 0);
    git_commit_free(commit);
    if (!one_parent) return std::nullopt;
    std::string parent = hex(at);
    if (parent == from) return commits;
    commits.push_back(std::move(parent));
  }
  return std::nullopt;
}

core::Status write_store_base_marker(const fs::path& store_root, const std::string& commit) {
  if (read_store_base_marker(store_root) == commit) return {};
  fs::path path = store_base_marker_path(store_root);
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return core::fail("Failed to create " + path.parent_path().string() + ": " + ec.message());
  return core::write_file_atomic(path, commit, {.mode = 0644, .sync = false});
}

core::Result<bool> store_ref_tree_ancestry(const fs::path& store_root, const std::string& tree) {
  CommandRun run = plain_run(store_root, {"log", "--format=%T", std::string(kStoreRef)});
  if (run.kind == CommandRun::Kind::SpawnFailed) return core::fail("Failed to list store ref ancestry: " + run.spawn_error);
  if (run.exit_code != 0) return false;
  std::istringstream in(run.out);
  std::string line;
  while (std::getline(in, line))
    if (trimmed(line) == tree) return true;
  return false;
}

namespace {

// The store ref's tip, read in this process: a git process for each of the
// few look-ups every open makes cost more than the rest of the check.
struct RefTip {
  std::string commit;
  std::optional<std::string> tree;  // unset when the tip does not peel to a tree
};

// Unset when there is no repository or no such ref, as `git rev-parse
// --verify` would fail for both.
std::optional<RefTip> read_ref_tip(const fs::path& store_root, std::string_view ref) {
  auto repo = open_repository(store_root);
  if (!repo) return std::nullopt;
  git_oid oid;
  if (git_reference_name_to_id(&oid, (*repo)->repo, std::string(ref).c_str()) != 0) return std::nullopt;
  RefTip tip{hex(oid), std::nullopt};
  git_object* object = nullptr;
  if (git_object_lookup(&object, (*repo)->repo, &oid, GIT_OBJECT_ANY) == 0) {
    git_object* tree = nullptr;
    if (git_object_peel(&tree, object, GIT_OBJECT_TREE) == 0) {
      tip.tree = hex(*git_object_id(tree));
      git_object_free(tree);
    }
    git_object_free(object);
  }
  return tip;
}

using DriftState = WorkingStoreState;

core::Result<DriftState> drift_state(const fs::path& store_root, const ReadBlobs* read) {
  auto tip = read_ref_tip(store_root, kStoreRef);
  if (!tip) return DriftState{};
  std::error_code ec;
  if (!fs::is_directory(store_root / ".kavel", ec)) return DriftState{};
  // Only the id of the working tree is needed: nothing is written.
  CORE_TRY_ASSIGN(working, store_tree_with(nullptr, store_root, read, std::nullopt));
  DriftState state{StoreDrift::Ahead, tip->commit, std::nullopt, false};
  if (tip->tree && *tip->tree == working) {
    state.drift = StoreDrift::InSync;
    return state;
  }
  const std::string root = store_root.string();
  auto marker = read_store_base_marker(store_root);
  state.marker = marker;
  if (!marker) {
    CORE_TRY_ASSIGN(found, store_ref_tree_ancestry(store_root, working));
    state.drift = found ? StoreDrift::Behind : StoreDrift::Ahead;
    return state;
  }
  if (*marker == tip->commit) return state;
  if (!git_is_ancestor(root, *marker, tip->commit)) return state;
  // Older than the ref, but only an untouched older snapshot may be
  // replaced: edits made since the marker was written were never recorded
  // anywhere, so the store counts as ahead and they are kept.
  auto marker_tree = tree_of(store_root, *marker);
  if (marker_tree && *marker_tree == working) state.drift = StoreDrift::Behind;
  else state.edits_on_older_base = true;
  return state;
}

}  // namespace

std::optional<std::string> read_store_ref_id(const fs::path& store_root, std::string_view ref) {
  if (auto answered = on_disk::ref_id(store_root, ref)) return *answered;
  auto tip = read_ref_tip(store_root, ref);
  if (!tip) return std::nullopt;
  return tip->commit;
}

core::Result<WorkingStoreState> working_store_state(const fs::path& store_root, const ReadBlobs* read) {
  return drift_state(store_root, read);
}

core::Result<StoreDrift> store_drift(const fs::path& store_root) { return store_drift(store_root, nullptr); }

core::Result<StoreDrift> store_drift(const fs::path& store_root, const ReadBlobs* read) {
  CORE_TRY_ASSIGN(state, drift_state(store_root, read));
  return state.drift;
}

bool store_root_has_store(const fs::path& root) {
  std::error_code ec;
  return fs::exists(root / ".kavel" / "store.meta", ec) || fs::exists(root / ".kavel" / "project.kavel", ec);
}

bool is_store_workspace(const fs::path& path) {
  std::error_code ec;
  if (fs::is_directory(path, ec) && store_root_has_store(path)) return true;
  auto root = find_git_root(path);
  if (!root) return false;
  fs::path store_root = resolve_store_root(*root);
  return fs::is_directory(store_root, ec) && store_root_has_store(store_root);
}

core::Result<StoreDrift> ensure_store_reconciled(const fs::path& path, const ReadBlobs* read) {
  auto git_root = find_git_root(path);
  if (!git_root) return StoreDrift::NoRef;
  fs::path store_root = resolve_store_root(*git_root);
  std::string root = store_root.string();
  CORE_TRY(check_store_folder_contained(store_root));
  CORE_TRY_ASSIGN(turn, take_store_turn_if_present(store_root));
  // Without a fetched remote tip there is nothing to fast-forward from.
  if (read_ref_tip(store_root, kOriginTrackingRef))
    if (auto relation = store_ref_divergence(root);
        relation && relation->relation == StoreRefDivergence::Behind && relation->tracked) {
      CORE_TRY_ASSIGN(refused, remote_store_refusal(store_root, *relation->tracked, relation->local));
      if (refused) note_store_warning(std::move(*refused));
      else CORE_TRY(update_store_ref(root, *relation->tracked, relation->local.value_or("")));
    }
  CORE_TRY_ASSIGN(state, drift_state(store_root, read));
  // Replacing the working store goes by the files as they are now, not as
  // the caller read them a moment ago.
  if (state.drift == StoreDrift::Behind && read != nullptr) {
    CORE_TRY_ASSIGN(again, drift_state(store_root, nullptr));
    state = std::move(again);
  }
  CORE_TRY(settle_store_drift(store_root, state));
  return state.drift;
}

core::Status settle_store_drift(const fs::path& store_root, const WorkingStoreState& state) {
  if (state.drift == StoreDrift::InSync && state.tip) (void)write_store_base_marker(store_root, *state.tip);
  if (state.drift == StoreDrift::Behind) return materialize_store_ref(store_root);
  return {};
}

}  // namespace git
