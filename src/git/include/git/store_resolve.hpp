// Settling a store divergence whose merge conflicts, by an explicit choice:
// keep mine, take the remote's, or the most recently changed. Both tips are
// backed up under refs/kavel/backup/ first, one reconcile commit with both
// tips as parents is written, published and materialised.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "git/store_merge.hpp"
#include "git/store_remote.hpp"
#include "git/store_snapshot.hpp"

namespace git {

enum class StoreResolutionSide { KeepMine, TakeRemote, Newest };
// "keep-mine", "take-remote", "newest".
[[nodiscard]] std::string_view to_string(StoreResolutionSide side);
[[nodiscard]] core::Result<StoreResolutionSide> parse_store_resolution_side(std::string_view word);

struct ResolvedStorePath {
  std::string path;
  std::string kept;  // "mine" or "remote"
  friend bool operator==(const ResolvedStorePath&, const ResolvedStorePath&) = default;
};

struct StoreResolution {
  StoreSyncOutcome outcome;
  std::vector<ResolvedStorePath> conflicts;
  std::vector<std::string> backups;  // local first, then remote
};

// Conflicts that a resolution would settle: between working edits and the
// local ref, and between the local ref and origin's store (fetched first).
[[nodiscard]] core::Result<std::vector<std::string>> store_resolution_preview(const std::string& root,
                                                                            const StoreMergeHook& hook = {});
// The same paths, each with the hook's account of what conflicts there (one
// line a field, this checkout's value first).
struct StoreConflict {
  std::string path;
  std::vector<std::string> fields;
};
[[nodiscard]] core::Result<std::vector<StoreConflict>> store_conflict_preview(const std::string& root,
                                                                            const StoreMergeHook& hook = {});
[[nodiscard]] core::Result<StoreResolution> resolve_store_divergence(const std::string& root, StoreResolutionSide side,
                                                                    const StoreMergeHook& hook = {});
struct ResolvedTree {
  std::string tree;
  std::vector<ResolvedStorePath> conflicts;
};
[[nodiscard]] core::Result<ResolvedTree> resolve_store_paths(const std::string& root, const std::string& local,
                                                             const std::string& remote, StoreResolutionSide side,
                                                             const StoreMergeHook& hook = {});
// Writes refs/kavel/backup/<label>-<secs>, or with a "-<n>" suffix when that
// name is taken: a backup never replaces an earlier one.
[[nodiscard]] core::Result<std::string> write_store_backup_ref(const std::string& root, const std::string& label,
                                                               const std::string& commit, std::int64_t secs);
// Backup names for one resolution: both sides share the number and suffix.
[[nodiscard]] std::pair<std::string, std::string> free_backup_ref_names(const std::string& root, std::int64_t secs);
// The reconcile gate that also integrates: besides fast-forwarding the
// local ref and materialising an older working store, it merges a local ref
// that has diverged from a last-fetched remote tip (origin's tracking ref,
// then the sync pass's), and merges working edits made on an older commit of
// the ref into the ref, so that the next snapshot never has to refuse what
// the gate let through. Nothing is fetched or pushed.
struct StoreReconcile {
  StoreDrift drift = StoreDrift::NoRef;  // Behind: the working store was rewritten from the ref
  // Same-record conflicts left as they were: between the local ref and the
  // last-fetched remote tip, or between working edits and the local ref.
  std::vector<std::string> conflicts;
  // Conflicts between working edits and the local ref settled by the side
  // of the options, and the backups of both versions written first.
  std::vector<ResolvedStorePath> resolved;
  std::vector<std::string> backups;
  // The gate committed a merge onto the local ref: it is not on origin yet.
  bool merged = false;
  // A merge the gate had to make and could not: the working store and the
  // refs are as they were; a write must not go ahead.
  std::optional<std::string> merge_error;
};
struct ReconcileOptions {
  const ReadBlobs* read = nullptr;  // as for ensure_store_reconciled
  // Settles conflicts between working edits and the local ref by this side
  // (mine: the working edits) instead of leaving them.
  std::optional<StoreResolutionSide> side;
  // Commits working edits made on the local tip itself onto the ref.
  bool capture = false;
  // Only whether the working store had to follow the ref matters: when,
  // the tracked tips taken in, the base marker names the local tip, the
  // working store is on the tip or holds edits made on it, neither of which
  // needs settling, so its tree is not computed and the drift is given as
  // Ahead for both.
  bool only_behind = false;
};
[[nodiscard]] core::Result<StoreReconcile> reconcile_store(const std::filesystem::path& path,
                                                           const StoreMergeHook& hook,
                                                           const ReconcileOptions& options = {});

[[nodiscard]] std::int64_t git_log_commit_time(const std::string& root, const std::string& commit,
                                               const std::string& path);

}  // namespace git
