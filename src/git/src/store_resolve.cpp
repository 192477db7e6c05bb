#include "git/store_resolve.hpp"

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <sstream>

#include "git/repo.hpp"
#include "git/runner.hpp"
#include "git/store_snapshot.hpp"
#include "git/watermarks.hpp"

namespace git {

namespace fs = std::filesystem;

namespace {

std::string start_error(const CommandRun& run) { return run.spawn_error.empty() ? "git timed out" : run.spawn_error; }

// Runs a builder command; "<start>: <error>" or "<failed>: <stderr>".
core::Result<std::string> step(const std::string& root, std::vector<std::string> args, const fs::path& index,
                               const std::string& start, const std::string& failed,
                               std::optional<std::string> input = std::nullopt) {
  CommandRun run = run_git_in(root, git_command(), std::move(args), index, std::move(input));
  if (!run.completed()) return core::fail(start + ": " + start_error(run));
  if (run.exit_code != 0) return core::fail(failed + ": " + trimmed(run.err));
  return trimmed(run.out);
}

bool ref_exists(const std::string& root, const std::string& name) { return rev_parse_verify_git(root, name).has_value(); }

// Both tips of one resolution under refs/kavel/backup/, local first: they
// share a free number, so neither replaces an earlier resolution's backup.
core::Result<std::vector<std::string>> write_backup_pair(const std::string& root, const std::string& local,
                                                         const std::string& remote) {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  if (secs < 0) secs = 0;
  std::vector<std::string> names;
  auto [local_name, remote_name] = free_backup_ref_names(root, secs);
  for (const auto& [name, commit] : {std::pair{local_name, local}, std::pair{remote_name, remote}}) {
    CommandRun run = run_git_in(root, git_command(), {"update-ref", name, commit, ""});
    if (!run.completed()) return core::fail("Failed to write store backup ref " + name + ": " + start_error(run));
    if (run.exit_code != 0) return core::fail("git update-ref for store backup " + name + " failed: " + trimmed(run.err));
    names.push_back(name);
  }
  return names;
}

}  // namespace

std::string_view to_string(StoreResolutionSide side) {
  switch (side) {
    case StoreResolutionSide::KeepMine: return "keep-mine";
    case StoreResolutionSide::TakeRemote: return "take-remote";
    case StoreResolutionSide::Newest: return "newest";
  }
  return "keep-mine";
}

core::Result<StoreResolutionSide> parse_store_resolution_side(std::string_view word) {
  for (auto side : {StoreResolutionSide::KeepMine, StoreResolutionSide::TakeRemote, StoreResolutionSide::Newest})
    if (to_string(side) == word) return side;
  return core::fail("Unknown store resolution side \"" + std::string(word) +
                    "\": expected keep-mine, take-remote or newest.");
}

std::int64_t git_log_commit_time(const std::string& root, const std::string& commit, const std::string& path) {
  CommandRun run = run_git_in(root, plain_git(), {"log", "-1", "--format=%ct", commit, "--", path});
  if (!run.succeeded()) return 0;
  std::string text = trimmed(run.out);
  std::size_t i = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
  if (i == text.size() || text.size() > 20) return 0;
  for (std::size_t k = i; k < text.size(); ++k)
    if (text[k] < '0' || text[k] > '9') return 0;
  return std::stoll(text);
}

std::pair<std::string, std::string> free_backup_ref_names(const std::string& root, std::int64_t secs) {
  std::string stamp = std::to_string(secs);
  for (int n = 0;; ++n) {
    std::string suffix = n == 0 ? stamp : stamp + "-" + std::to_string(n);
    std::string local = "refs/kavel/backup/local-" + suffix, remote = "refs/kavel/backup/remote-" + suffix;
    if (!ref_exists(root, local) && !ref_exists(root, remote)) return {local, remote};
  }
}

core::Result<std::string> write_store_backup_ref(const std::string& root, const std::string& label,
                                                 const std::string& commit, std::int64_t secs) {
  std::string base = "refs/kavel/backup/" + label + "-" + std::to_string(secs);
  for (int n = 0;; ++n) {
    std::string name = n == 0 ? base : base + "-" + std::to_string(n);
    if (ref_exists(root, name)) continue;
    // An empty expected value: the ref must not exist, so a backup written
    // by a concurrent resolution is never replaced.
    CommandRun run = run_git_in(root, git_command(), {"update-ref", name, commit, ""});
    if (!run.completed()) return core::fail("Failed to write store backup ref " + name + ": " + start_error(run));
    if (run.exit_code == 0) return name;
    if (!ref_exists(root, name))
      return core::fail("git update-ref for store backup " + name + " failed: " + trimmed(run.err));
  }
}

core::Result<ResolvedTree> resolve_store_paths(const std::string& root, const std::string& local,
                                               const std::string& remote, StoreResolutionSide side,
                                               const StoreMergeHook& hook) {
  CommandRun base_run = run_git_in(root, plain_git(), {"merge-base", local, remote});
  if (!base_run.completed()) return core::fail("Failed to find store merge base: " + start_error(base_run));
  if (base_run.exit_code != 0) return core::fail("store refs have no common ancestor; cannot resolve");
  std::string base = trimmed(base_run.out);
  PrivateIndex index("kavel-store-resolve");
  CORE_TRY(step(root, {"read-tree", "-i", "-m", base, local, remote}, index.path(),
                "Failed to read-tree for store resolution", "git read-tree for store resolution failed"));
  CommandRun unmerged = run_git_in(root, plain_git(), {"ls-files", "--unmerged"}, index.path());
  if (!unmerged.completed()) return core::fail("Failed to inspect store resolution index: " + start_error(unmerged));
  std::set<std::string> paths;
  {
    std::istringstream in(unmerged.out);
    std::string line;
    while (std::getline(in, line))
      if (auto tab = line.find('\t'); tab != std::string::npos) paths.insert(line.substr(tab + 1));
  }
  ResolvedTree out;
  for (const auto& path : paths) {
    bool mine = true;
    switch (side) {
      case StoreResolutionSide::KeepMine: mine = true; break;
      case StoreResolutionSide::TakeRemote: mine = false; break;
      case StoreResolutionSide::Newest:
        mine = !(git_log_commit_time(root, local, path) < git_log_commit_time(root, remote, path));
        break;
    }
    out.conflicts.push_back({path, mine ? "mine" : "remote"});
    CORE_TRY(step(root, {"update-index", "--force-remove", path}, index.path(), "Failed to clear conflicted store path",
                  "git update-index --force-remove failed"));
    // A record file holds many records: merge it record by record, the chosen
    // side winning only where the same record differs, so the other side's
    // unrelated records are not thrown away with the file.
    if (hook && hook.handles(path)) {
      auto ours = read_blob_at(root, local, path), theirs = read_blob_at(root, remote, path);
      if (ours && theirs) {
        auto combined = hook.merge(path, read_blob_at(root, base, path), ours, theirs,
                                   mine ? MergePreference::Ours : MergePreference::Theirs);
        if (combined) {
          CORE_TRY_ASSIGN(blob, step(root, {"hash-object", "-w", "--stdin"}, {}, "Failed to write resolved store blob",
                                     "git hash-object failed", *combined));
          CORE_TRY(step(root, {"update-index", "--add", "--cacheinfo", "100644," + blob + "," + path}, index.path(),
                        "Failed to set resolved store path", "git update-index --cacheinfo failed"));
          continue;
        }
      }
    }
    CORE_TRY_ASSIGN(blob, git_rev_parse_verify_quiet(root, mine ? local : remote, path));
    if (!blob) continue;
    CORE_TRY(step(root, {"update-index", "--add", "--cacheinfo", "100644," + *blob + "," + path}, index.path(),
                  "Failed to set resolved store path", "git update-index --cacheinfo failed"));
  }
  CORE_TRY_ASSIGN(tree, step(root, {"write-tree"}, index.path(), "Failed to write resolved store tree",
                             "git write-tree for store resolution failed"));
  out.tree = tree;
  return out;
}

namespace {

constexpr std::string_view kWorkingEditsMessage = "chore(kavel): commit store mutation";

// Settles the working store's edits made on an older commit of the ref: one
// commit of them on that commit, merged into the ref (by `side` when set,
// both tips backed up first when the side settled a conflict). An issue
// filed under one id in the edits and on the ref is two filings: the
// hook's preparation renumbers one of them before the merge, so neither is
// taken for the other's version. Returns the conflicts left, or nothing
// when the ref and the working store now hold both.
core::Result<std::vector<std::string>> merge_working_edits(const fs::path& store_root, const std::string& base,
                                                           const std::string& tip, const StoreMergeHook& hook,
                                                           const std::optional<StoreResolutionSide>& side,
                                                           StoreReconcile& out, bool dry_run = false,
                                                           std::map<std::string, std::vector<std::string>>* explained = nullptr) {
  const std::string root = store_root.string();
  CORE_TRY_ASSIGN(tree, write_store_tree(store_root));
  CORE_TRY_ASSIGN(edits, commit_store_tree(root, tree, {base}, std::string(kWorkingEditsMessage)));
  std::string mine = edits, theirs = tip;
  if (hook.prepare) {
    CORE_TRY_ASSIGN(prepared, hook.prepare(root, edits, tip));
    mine = prepared.first;
    theirs = prepared.second;
  }
  std::string merged;
  std::vector<ResolvedStorePath> resolved_paths;
  if (side) {
    CORE_TRY_ASSIGN(resolved, resolve_store_paths(root, mine, theirs, *side, hook));
    merged = resolved.tree;
    resolved_paths = std::move(resolved.conflicts);
  } else {
    StoreMergeResult m = merge_store_trees(root, mine, theirs, hook);
    if (m.kind == StoreMergeResult::Kind::Failed) return core::fail(m.message);
    if (m.kind == StoreMergeResult::Kind::Conflict) {
      if (explained) explained->merge(m.explained);
      return std::move(m.paths);
    }
    merged = m.tree;
  }
  if (dry_run) return std::vector<std::string>{};
  // A side that settled a conflict dropped one version of a record: both
  // are kept under refs/kavel/backup/ as a diverged resolution keeps them.
  if (!resolved_paths.empty()) {
    CORE_TRY_ASSIGN(backups, write_backup_pair(root, edits, tip));
    out.backups.insert(out.backups.end(), backups.begin(), backups.end());
  }
  CORE_TRY_ASSIGN(commit, commit_store_tree(root, merged, {theirs, mine}, std::string(kStoreMergeMessage)));
  CORE_TRY(update_store_ref(root, commit, tip));
  CORE_TRY(materialize_store_ref(store_root));
  out.resolved = std::move(resolved_paths);
  out.merged = true;
  return std::vector<std::string>{};
}

}  // namespace

core::Result<StoreReconcile> reconcile_store(const fs::path& path, const StoreMergeHook& hook,
                                             const ReconcileOptions& options) {
  StoreReconcile out;
  auto git_root = find_git_root(path);
  if (!git_root) return out;
  const fs::path store_root = resolve_store_root(*git_root);
  const std::string root = store_root.string();
  // The ref, the marker and the working store are read and settled as one
  // step: a local snapshot between two of those reads would look like edits
  // made on an older commit.
  CORE_TRY_ASSIGN(turn, take_store_turn_if_present(store_root));
  // The local ref against the remote tips last fetched (a plain `git fetch`
  // moves origin's tracking ref where the clone is set up for it; a sync
  // pass moves its own): fast-forward, or merge diverged tips here, so that
  // records changed on two clones come together without a network round,
  // and a same-record conflict holds writes back in every clone alike.
  for (std::string_view tracking : {kOriginTrackingRef, kSyncTrackingRef}) {
    if (!read_store_ref_id(store_root, tracking)) continue;
    auto relation = store_ref_divergence(root, tracking);
    if (!relation || !relation->tracked) continue;
    // A remote store this checkout could not write back (a push no
    // snapshot makes) is never taken: the store here stays as it is.
    if (relation->relation == StoreRefDivergence::Behind || relation->relation == StoreRefDivergence::Diverged) {
      CORE_TRY_ASSIGN(refused, remote_store_refusal(store_root, *relation->tracked, relation->local));
      if (refused) {
        note_store_warning(std::move(*refused));
        continue;
      }
    }
    if (relation->relation == StoreRefDivergence::Behind) {
      CORE_TRY(update_store_ref(root, *relation->tracked, relation->local.value_or("")));
    } else if (relation->relation == StoreRefDivergence::Diverged) {
      // A merge that cannot be made (no git identity, a ref that moved
      // meanwhile) leaves the refs as they were: reading goes on, writing
      // is refused by the caller.
      auto conflicts = commit_store_merge(root, *relation->local, *relation->tracked, hook);
      if (!conflicts) {
        out.merge_error = conflicts.error().message;
        break;
      }
      if (!conflicts->empty()) {
        out.conflicts = std::move(*conflicts);
        break;
      }
      out.merged = true;
    }
  }
  if (options.only_behind && !options.side && !options.capture)
    if (auto tip = read_store_ref_id(store_root, kStoreRef); tip && read_store_base_marker(store_root) == tip) {
      out.drift = StoreDrift::Ahead;
      return out;
    }
  CORE_TRY_ASSIGN(state, working_store_state(store_root, options.read));
  // Anything that rewrites the working store goes by its files as they are
  // now, not as the caller read them a moment ago.
  if (options.read != nullptr && (state.drift == StoreDrift::Behind || state.edits_on_older_base ||
                                  (options.capture && state.drift == StoreDrift::Ahead))) {
    CORE_TRY_ASSIGN(again, working_store_state(store_root, nullptr));
    state = std::move(again);
  }
  out.drift = state.drift;
  if (state.edits_on_older_base && state.marker && state.tip) {
    auto conflicts = merge_working_edits(store_root, *state.marker, *state.tip, hook, options.side, out);
    if (!conflicts) out.merge_error = conflicts.error().message;
    else if (conflicts->empty()) out.drift = StoreDrift::Behind;
    else out.conflicts.insert(out.conflicts.end(), conflicts->begin(), conflicts->end());
    return out;
  }
  CORE_TRY(settle_store_drift(store_root, state));
  // Working edits on the tip itself go onto the ref when asked.
  if (state.drift == StoreDrift::Ahead && options.capture && state.tip && state.marker == state.tip) {
    CORE_TRY_ASSIGN(tree, write_store_tree(store_root));
    CORE_TRY_ASSIGN(commit, commit_store_tree(root, tree, {*state.tip}, std::string(kWorkingEditsMessage)));
    CORE_TRY(update_store_ref(root, commit, *state.tip));
    (void)write_store_base_marker(store_root, commit);
    out.drift = StoreDrift::InSync;
  }
  return out;
}

namespace {

using Explained = std::map<std::string, std::vector<std::string>>;

core::Result<std::vector<std::string>> remote_conflicts_preview(const std::string& root, const StoreMergeHook& hook,
                                                                Explained& explained);

core::Result<std::vector<std::string>> working_edit_conflicts(const fs::path& path, const StoreMergeHook& hook,
                                                              Explained& explained) {
  auto git_root = find_git_root(path);
  if (!git_root) return std::vector<std::string>{};
  const fs::path store_root = resolve_store_root(*git_root);
  CORE_TRY_ASSIGN(state, working_store_state(store_root));
  if (!state.edits_on_older_base || !state.marker || !state.tip) return std::vector<std::string>{};
  StoreReconcile unused;
  return merge_working_edits(store_root, *state.marker, *state.tip, hook, std::nullopt, unused, true, &explained);
}

core::Result<std::vector<std::string>> remote_conflicts_preview(const std::string& root, const StoreMergeHook& hook,
                                                                Explained& explained) {
  if (!has_origin_remote(root)) return std::vector<std::string>{};
  RemoteStoreFetch fetch = fetch_remote_store_ref(root);
  if (fetch.kind != RemoteStoreFetch::Kind::Fetched) return std::vector<std::string>{};
  auto local = git_rev_parse_verify(root, std::string(kStoreRef), "read store ref");
  if (!local) return core::fail("Failed to read store ref: " + local.error().message);
  if (!*local || **local == fetch.tip || git_is_ancestor(root, fetch.tip, **local) ||
      git_is_ancestor(root, **local, fetch.tip))
    return std::vector<std::string>{};
  StoreMergeResult m = merge_store_trees(root, **local, fetch.tip, hook);
  if (m.kind == StoreMergeResult::Kind::Failed) return core::fail(m.message);
  if (m.kind == StoreMergeResult::Kind::Conflict) {
    for (auto& [path, lines] : m.explained) {
      auto& kept = explained[path];
      kept.insert(kept.end(), lines.begin(), lines.end());
    }
    return m.paths;
  }
  return std::vector<std::string>{};
}

}  // namespace

core::Result<std::vector<StoreConflict>> store_conflict_preview(const std::string& root, const StoreMergeHook& hook) {
  Explained explained;
  CORE_TRY_ASSIGN(working, working_edit_conflicts(root, hook, explained));
  CORE_TRY_ASSIGN(remote, remote_conflicts_preview(root, hook, explained));
  std::set<std::string> all(working.begin(), working.end());
  all.insert(remote.begin(), remote.end());
  std::vector<StoreConflict> out;
  for (const auto& path : all) {
    StoreConflict conflict{path, {}};
    if (auto it = explained.find(path); it != explained.end()) {
      // A path that conflicts in both merges can name one field twice.
      for (const auto& line : it->second)
        if (std::find(conflict.fields.begin(), conflict.fields.end(), line) == conflict.fields.end())
          conflict.fields.push_back(line);
    }
    out.push_back(std::move(conflict));
  }
  return out;
}

core::Result<std::vector<std::string>> store_resolution_preview(const std::string& root, const StoreMergeHook& hook) {
  CORE_TRY_ASSIGN(conflicts, store_conflict_preview(root, hook));
  std::vector<std::string> paths;
  for (auto& conflict : conflicts) paths.push_back(std::move(conflict.path));
  return paths;
}

core::Result<StoreResolution> resolve_store_divergence(const std::string& root, StoreResolutionSide side,
                                                       const StoreMergeHook& hook) {
  using K = StoreSyncOutcome::Kind;
  StoreResolution res;
  // Working edits go into the local ref first, so that the resolution
  // covers them and the working store ends equal to the resolved ref.
  CORE_TRY_ASSIGN(captured, reconcile_store(root, hook, {.read = nullptr, .side = side, .capture = true}));
  if (captured.merge_error) return core::fail(*captured.merge_error);
  res.conflicts = std::move(captured.resolved);
  res.backups = std::move(captured.backups);
  if (!has_origin_remote(root)) {
    res.outcome = StoreSyncOutcome::of(K::NoRemote);
    return res;
  }
  RemoteStoreFetch fetch = fetch_remote_store_ref(root);
  if (fetch.kind == RemoteStoreFetch::Kind::TimedOut || fetch.kind == RemoteStoreFetch::Kind::Failed) {
    res.outcome = StoreSyncOutcome::deferred(fetch.message);
    return res;
  }
  if (fetch.kind == RemoteStoreFetch::Kind::Missing) return core::fail("no remote store ref to resolve against");
  const std::string remote = fetch.tip;
  record_fetch_watermark(root, remote);
  // Origin's store is taken (whole or in part) only when this checkout
  // could write it back: a commit materialising would refuse never replaces
  // the good store here.
  auto refuse_remote = [&]() -> core::Status {
    CORE_TRY_ASSIGN(refused, store_commit_refusal(root, remote));
    if (refused)
      return core::fail("Refusing to resolve against origin's store " + remote.substr(0, 12) + ": it holds " +
                        *refused + "; the store here was left as it is");
    return {};
  };
  // The local ref is read and moved in the turn of this checkout's writers;
  // publishing waits until it is let go.
  CORE_TRY_ASSIGN(turn, take_store_turn_if_present(root));
  auto local_read = git_rev_parse_verify(root, std::string(kStoreRef), "read store ref");
  if (!local_read) return core::fail("Failed to read store ref: " + local_read.error().message);
  if (!*local_read) {
    CORE_TRY(refuse_remote());
    CORE_TRY(update_store_ref(root, remote, ""));
    (void)reconcile_store(root, hook);
    res.outcome = StoreSyncOutcome::of(K::Pulled);
    return res;
  }
  const std::string local = **local_read;
  if (local == remote) {
    res.outcome = StoreSyncOutcome::of(K::UpToDate);
    return res;
  }
  if (git_is_ancestor(root, remote, local)) {
    if (turn) turn->release();
    CORE_TRY_ASSIGN(pushed, push_store_ref_with_retry(root, store_push_timeout()));
    res.outcome = pushed;
    return res;
  }
  CORE_TRY(refuse_remote());
  if (git_is_ancestor(root, local, remote)) {
    CORE_TRY(update_store_ref(root, remote, local));
    (void)reconcile_store(root, hook);
    res.outcome = StoreSyncOutcome::of(K::Pulled);
    return res;
  }
  CORE_TRY_ASSIGN(backups, write_backup_pair(root, local, remote));
  res.backups.insert(res.backups.end(), backups.begin(), backups.end());
  std::string ours = local, theirs = remote;
  if (hook.prepare) {
    CORE_TRY_ASSIGN(prepared, hook.prepare(root, local, remote));
    ours = prepared.first;
    theirs = prepared.second;
  }
  CORE_TRY_ASSIGN(resolved, resolve_store_paths(root, ours, theirs, side, hook));
  res.conflicts.insert(res.conflicts.end(), resolved.conflicts.begin(), resolved.conflicts.end());
  CORE_TRY_ASSIGN(commit, step(root,
                               {"commit-tree", resolved.tree, "-p", ours, "-p", theirs, "-m",
                                "chore(kavel): reconcile diverged store (" + std::string(to_string(side)) + ") (FEAT-32)"},
                               {}, "Failed to commit reconciled store tree", "git commit-tree for store reconcile failed"));
  CORE_TRY(update_store_ref(root, commit, local));
  if (turn) turn->release();
  CORE_TRY_ASSIGN(pushed, push_store_ref_with_retry(root, store_push_timeout()));
  res.outcome = pushed;
  (void)reconcile_store(root, hook);
  return res;
}

}  // namespace git
