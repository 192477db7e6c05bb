#include "git/store_resolve.hpp"

#include <chrono>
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

core::Result<std::vector<std::string>> store_resolution_preview(const std::string& root, const StoreMergeHook& hook) {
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
  if (m.kind == StoreMergeResult::Kind::Conflict) return m.paths;
  return std::vector<std::string>{};
}

core::Result<StoreResolution> resolve_store_divergence(const std::string& root, StoreResolutionSide side,
                                                       const StoreMergeHook& hook) {
  using K = StoreSyncOutcome::Kind;
  StoreResolution res;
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
  auto local_read = git_rev_parse_verify(root, std::string(kStoreRef), "read store ref");
  if (!local_read) return core::fail("Failed to read store ref: " + local_read.error().message);
  if (!*local_read) {
    CORE_TRY(update_store_ref(root, remote, ""));
    (void)ensure_store_reconciled(root);
    res.outcome = StoreSyncOutcome::of(K::Pulled);
    return res;
  }
  const std::string local = **local_read;
  if (local == remote) {
    res.outcome = StoreSyncOutcome::of(K::UpToDate);
    return res;
  }
  if (git_is_ancestor(root, remote, local)) {
    CORE_TRY_ASSIGN(pushed, push_store_ref_with_retry(root, store_push_timeout()));
    res.outcome = pushed;
    return res;
  }
  if (git_is_ancestor(root, local, remote)) {
    CORE_TRY(update_store_ref(root, remote, local));
    (void)ensure_store_reconciled(root);
    res.outcome = StoreSyncOutcome::of(K::Pulled);
    return res;
  }
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  if (secs < 0) secs = 0;
  // Both backups of one resolution carry the same number; a free number is
  // taken so that neither replaces an earlier resolution's backup.
  auto [local_name, remote_name] = free_backup_ref_names(root, secs);
  std::string suffix = local_name.substr(std::string("refs/kavel/backup/local-").size());
  for (const auto& [label, commit] : {std::pair{std::string("local"), local}, std::pair{std::string("remote"), remote}}) {
    std::string name = "refs/kavel/backup/" + label + "-" + suffix;
    CommandRun run = run_git_in(root, git_command(), {"update-ref", name, commit, ""});
    if (!run.completed()) return core::fail("Failed to write store backup ref " + name + ": " + start_error(run));
    if (run.exit_code != 0) return core::fail("git update-ref for store backup " + name + " failed: " + trimmed(run.err));
    res.backups.push_back(name);
  }
  CORE_TRY_ASSIGN(resolved, resolve_store_paths(root, local, remote, side, hook));
  res.conflicts = std::move(resolved.conflicts);
  CORE_TRY_ASSIGN(commit, step(root,
                               {"commit-tree", resolved.tree, "-p", local, "-p", remote, "-m",
                                "chore(kavel): reconcile diverged store (" + std::string(to_string(side)) + ") (FEAT-32)"},
                               {}, "Failed to commit reconciled store tree", "git commit-tree for store reconcile failed"));
  CORE_TRY(update_store_ref(root, commit, local));
  CORE_TRY_ASSIGN(pushed, push_store_ref_with_retry(root, store_push_timeout()));
  res.outcome = pushed;
  (void)ensure_store_reconciled(root);
  return res;
}

}  // namespace git
