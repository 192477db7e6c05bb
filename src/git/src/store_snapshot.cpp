// The snapshot: the working store committed onto refs/kavel/store in the
// store turn, refused when the working store is older than the ref or than
// the last-fetched remote tip, the ref moved as a compare-and-swap (taken
// again over a tip another writer left), the store-base marker written, and
// the ref published.
#include "git/store_snapshot.hpp"

#include <git2.h>
#include <git2/sys/commit.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>
#include <unordered_map>

#include "core/worker_pool.hpp"
#include "git/repo.hpp"
#include "refs_in_process.hpp"
#include "store_commit_groundwork.hpp"
#include "store_heard_changes.hpp"
#include "store_support.hpp"
#include "store_tree_walk.hpp"

namespace git {

namespace fs = std::filesystem;

using namespace detail;

namespace {

// The identity git itself would use: the environment first, then the
// repository's configuration.
core::Result<git_signature*> commit_identity(git_repository* repo) {
  git_signature* def = nullptr;
  const char* env_name = std::getenv("GIT_COMMITTER_NAME");
  const char* env_mail = std::getenv("GIT_COMMITTER_EMAIL");
  if (env_name && env_mail) {
    if (git_signature_now(&def, env_name, env_mail) != 0) return core::fail(last_error());
    return def;
  }
  if (git_signature_default(&def, repo) != 0) return core::fail(last_error());
  return def;
}

// One try at committing the working store onto the store ref: an outcome
// when there is nothing to commit, the new commit when the ref moved to it,
// neither when another writer moved the ref first.
struct SnapshotAttempt {
  std::optional<StoreSyncOutcome> outcome;
  std::optional<git_oid> commit;
  std::string lost;  // neither: why the ref could not be moved
  bool locked = false;  // ... because its lock file was there
};

constexpr int kRefRaceAttempts = 20;

// A debugging hook, documented in docs/store.md: with
// KAVEL_DEBUG_KILL_IN_REF_MOVE=1 the snapshot kills its own process once
// it holds the store ref's lock, before the ref is moved, as a crash there
// would. Unset in every normal run.
void kill_in_ref_move_if_asked(git_repository* r) {
  const char* asked = std::getenv("KAVEL_DEBUG_KILL_IN_REF_MOVE");
  if (asked == nullptr || std::string_view(asked) != "1") return;
  git_transaction* transaction = nullptr;
  if (git_transaction_new(&transaction, r) == 0 &&
      git_transaction_lock_ref(transaction, std::string(kStoreRef).c_str()) == 0)
    ::raise(SIGKILL);
  git_transaction_free(transaction);
}

// A store tree built before the attempt, from the tip `on` (see
// HeardCommit): taken only while the ref still names that tip.
struct BuiltTree {
  std::string tree;
  git_oid on{};
};

core::Result<SnapshotAttempt> snapshot_once(git_repository* r, const fs::path& store_root, const std::string& message,
                                            const ReadBlobs* read, const Prelisted* prelisted,
                                            const BuiltTree* built, HeardCommit* heard) {
  using K = StoreSyncOutcome::Kind;
  const std::string root = store_root.string();
  std::string tree_hex;
  if (built != nullptr) {
    tree_hex = built->tree;
  } else {
    CORE_TRY_ASSIGN(walked, write_tree_in(r, store_root, read, prelisted));
    tree_hex = std::move(walked);
  }

  git_oid tip_oid;
  bool has_tip = false;
  if (int rc = git_reference_name_to_id(&tip_oid, r, std::string(kStoreRef).c_str()); rc == 0)
    has_tip = true;
  else if (rc != GIT_ENOTFOUND)
    return core::fail("Failed to read " + std::string(kStoreRef) + ": " + last_error());
  // Another writer moved the ref since the tree was built on its tip: the
  // next attempt walks the store.
  if (built != nullptr && (!has_tip || !git_oid_equal(&tip_oid, &built->on)))
    return SnapshotAttempt{{}, {}, "the store ref moved since the commit began", false};

  std::string tip;
  if (has_tip) {
    tip = hex(tip_oid);
    git_commit* tip_commit = nullptr;
    if (git_commit_lookup(&tip_commit, r, &tip_oid) != 0)
      return core::fail("Reading the store commit " + tip + " failed: " + last_error());
    const std::string tip_tree = hex(*git_commit_tree_id(tip_commit));
    git_commit_free(tip_commit);
    if (tip_tree == tree_hex) {
      if (heard != nullptr) heard->committed(tip_oid);
      return SnapshotAttempt{StoreSyncOutcome::of(K::UpToDate), std::nullopt, {}};
    }
    const std::string behind =
        "Refusing to snapshot a store that is behind refs/kavel/store: the working .kavel/ is an older snapshot and "
        "newer records exist on the ref. Reload the store (it reconciles from the ref) before mutating.";
    auto marker = read_store_base_marker(store_root);
    if (!marker) {
      CORE_TRY_ASSIGN(found, store_ref_tree_ancestry(store_root, tree_hex));
      if (found) return core::fail(behind);
    } else if (*marker != tip && git_is_ancestor(root, *marker, tip)) {
      return core::fail(behind);
    }
  }

  // A snapshot goes onto the local tip that the working store is based on
  // (checked above), whatever origin holds meanwhile: the publish that
  // follows merges the two histories three-way, so nothing of either is
  // taken for a deletion. Only a store with no local ref while origin has
  // one would start a history of its own that no merge can join.
  CORE_TRY_ASSIGN(remote, store_ref_divergence(root));
  if (!has_tip && remote.relation == StoreRefDivergence::Behind)
    return core::fail(
        "Refusing to snapshot: the local refs/kavel/store is behind the last-fetched remote tip, so this store is "
        "missing records that exist on the remote and snapshotting it would record them as deletions. Reload the "
        "store (it fast-forwards from the remote) before mutating.");

  git_oid new_commit;
  {
    const std::string failed = "Committing the store mutation failed: ";
    auto sig = commit_identity(r);
    if (!sig) return core::fail(failed + sig.error().message);
    std::unique_ptr<git_signature, decltype(&git_signature_free)> sig_guard(*sig, git_signature_free);
    git_oid tree_oid;
    git_oid_fromstr(&tree_oid, tree_hex.c_str());
    // By ids: the tree was just written, and reading its thousands of
    // entries back would cost as much again. libgit2 still checks that
    // the tree and the parent are there, each by its header.
    const git_oid* parents[1] = {&tip_oid};
    if (git_commit_create_from_ids(&new_commit, r, nullptr, *sig, *sig, nullptr, message.c_str(), &tree_oid,
                                   has_tip ? 1 : 0, parents) != 0)
      return core::fail(failed + last_error());
    kill_in_ref_move_if_asked(r);
    git_reference* moved = nullptr;
    int rc = has_tip ? git_reference_create_matching(&moved, r, std::string(kStoreRef).c_str(), &new_commit, 1,
                                                     &tip_oid, message.c_str())
                     : git_reference_create(&moved, r, std::string(kStoreRef).c_str(), &new_commit, 0,
                                            message.c_str());
    if (rc == GIT_EMODIFIED || rc == GIT_ELOCKED) return SnapshotAttempt{{}, {}, last_error(), rc == GIT_ELOCKED};
    if (rc != 0) return core::fail(failed + last_error());
    git_reference_free(moved);
  }
  if (heard != nullptr) heard->committed(new_commit);
  return SnapshotAttempt{std::nullopt, new_commit, {}};
}

}  // namespace

namespace detail {

void watch_store_from_its_tip(const fs::path& store_root) {
  std::error_code ec;
  if (!fs::is_directory(store_root / ".kavel", ec)) return;
  auto repo = open_repository(store_root);
  if (!repo) return;
  git_repository* r = (*repo)->repo;
  // In the store's turn, as a commit's walk is: no commit moves the ref or
  // takes the heard changes meanwhile.
  auto turn = take_store_turn(store_root);
  if (!turn) return;
  std::optional<HeardCommit> heard = HeardCommit::begin(store_root);
  if (!heard) return;
  git_oid tip;
  if (git_reference_name_to_id(&tip, r, std::string(kStoreRef).c_str()) != 0) return;
  git_commit* tip_commit = nullptr;
  if (git_commit_lookup(&tip_commit, r, &tip) != 0) return;
  const std::string tip_tree = hex(*git_commit_tree_id(tip_commit));
  git_commit_free(tip_commit);
  // The tree's id alone: nothing goes into the object database.
  auto walked = store_tree_with(nullptr, store_root, nullptr, std::nullopt);
  if (walked && *walked == tip_tree) heard->committed(tip);
}

}  // namespace detail

core::Result<StoreSyncOutcome> snapshot_store_to_ref(const fs::path& workspace, const std::string& message,
                                                     Publish publish, std::chrono::milliseconds push_timeout) {
  return snapshot_store_to_ref(workspace, message, publish, push_timeout, nullptr);
}

namespace {

// The snapshot, taking what the caller read from `read_blobs` once the
// store's folders are being listed.
core::Result<StoreSyncOutcome> snapshot_with(const fs::path& workspace, const std::string& message, Publish publish,
                                             std::chrono::milliseconds push_timeout,
                                             const std::function<const ReadBlobs*()>& read_blobs) {
  using K = StoreSyncOutcome::Kind;
  auto git_root = find_git_root(workspace);
  if (!git_root) return StoreSyncOutcome::of(K::UpToDate);
  fs::path store_root = resolve_store_root(*git_root);
  std::string root = store_root.string();
  // The repository and the tip's trees as made ready when the command began.
  auto groundwork = take_groundwork(store_root);
  std::unique_ptr<RepoHandle> handle;
  if (groundwork != nullptr) {
    handle = std::move(groundwork->repo);
  } else {
    auto repo = open_repository(store_root);
    if (!repo) return StoreSyncOutcome::of(K::UpToDate);
    handle = std::move(*repo);
  }
  std::error_code ec;
  if (!fs::is_directory(store_root / ".kavel", ec)) return StoreSyncOutcome::of(K::UpToDate);
  git_repository* r = handle->repo;

  // Snapshots of one checkout take turns, so the base marker always names
  // the tip its writer left; a writer of another kind (a fetch, a second
  // checkout sharing the repository) may still move the ref between reading
  // its tip and moving it: the snapshot is then taken again over the tip it
  // left, a bounded number of times.
  CORE_TRY_ASSIGN(turn, take_store_turn(store_root));
  // A process that commits this store again and again may start from the
  // tip it left, with only the entries heard changed since looked at again.
  std::optional<HeardCommit> heard = HeardCommit::begin(store_root);
  std::optional<BuiltTree> built;
  if (heard) {
    git_oid tip;
    if (git_reference_name_to_id(&tip, r, std::string(kStoreRef).c_str()) == 0)
      if (auto tree = heard->tree_from_tip(r, tip)) built = BuiltTree{std::move(*tree), tip};
  }
  // Otherwise the first attempt's walk takes the listings of the store's
  // folders, made in its turn as its own would be, on a helper thread while
  // what the caller read and the ref's tip are gathered.
  std::unordered_map<std::string, FolderListing> folders;
  std::optional<core::Beside> listing;
  if (!built) listing.emplace([&] { list_store_folders(store_root / ".kavel", "", true, folders); });
  const Prelisted prelisted{listing ? &*listing : nullptr, &folders,
                            groundwork != nullptr ? &groundwork->trees : nullptr};
  const ReadBlobs* read = built ? nullptr : read_blobs();
  const fs::path common_dir = git_repository_commondir(r);
  // Recorded for as long as a move may hold the ref's lock: a lock this
  // process leaves when it is killed is then known for a dead writer's.
  const RefMoveRecord moving(common_dir, kStoreRef);
  git_oid new_commit;
  for (int attempt = 1;; ++attempt) {
    CORE_TRY_ASSIGN(taken, snapshot_once(r, store_root, message, read,
                                         attempt == 1 && listing ? &prelisted : nullptr,
                                         attempt == 1 && built ? &*built : nullptr, heard ? &*heard : nullptr));
    if (taken.outcome) return *taken.outcome;
    if (taken.commit) {
      new_commit = *taken.commit;
      break;
    }
    if (attempt >= kRefRaceAttempts)
      return core::fail("Committing the store mutation failed after " + std::to_string(kRefRaceAttempts) +
                        " attempts: " + taken.lost);
    if (taken.locked) {
      // A lock file a killed writer left beside the ref is taken over; a
      // live writer's, or another program's, is waited for.
      const fs::path lock = common_dir / (std::string(kStoreRef) + ".lock");
      if (auto taken_over = take_over_stale_ref_lock(common_dir, lock); !taken_over)
        return core::fail("Committing the store mutation failed: " + taken_over.error().message);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2 * attempt));
  }
  (void)write_store_base_marker(store_root, hex(new_commit));
  // Publishing moves no local ref: other writers of this checkout need not
  // wait for the network.
  turn.release();

  const auto origin = in_process::remote_configured(r, "origin");
  if (!(origin ? *origin : has_origin_remote(root))) return StoreSyncOutcome::of(K::NoRemote);
  if (publish == Publish::Local) return StoreSyncOutcome::of(K::Queued);
  if (publish == Publish::Background) {
    std::thread([root, push_timeout] { (void)push_store_ref_with_retry(root, push_timeout); }).detach();
    return StoreSyncOutcome::of(K::Queued);
  }
  return push_store_ref_with_retry(root, push_timeout);
}

}  // namespace

core::Result<StoreSyncOutcome> snapshot_store_to_ref(const fs::path& workspace, const std::string& message,
                                                     Publish publish, std::chrono::milliseconds push_timeout,
                                                     const ReadBlobs* read) {
  return snapshot_with(workspace, message, publish, push_timeout, [read] { return read; });
}

core::Result<StoreSyncOutcome> snapshot_store_to_ref(const fs::path& workspace, const std::string& message,
                                                     Publish publish, std::chrono::milliseconds push_timeout,
                                                     const std::function<ReadBlobs()>& read_blobs) {
  std::optional<ReadBlobs> read;
  return snapshot_with(workspace, message, publish, push_timeout, [&] { return &read.emplace(read_blobs()); });
}

core::Status snapshot_store_to_ref_default(const fs::path& workspace, const std::string& message) {
  CORE_TRY(snapshot_store_to_ref(workspace, message, Publish::Foreground, store_push_timeout()));
  return {};
}

}  // namespace git
