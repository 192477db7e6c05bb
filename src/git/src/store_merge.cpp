/*
 * Merges a checkout's store ref with origin's, commits the result and publishes it, driving git as
 * child processes instead of through the working tree. A sync fetches origin's tip, then compares
 * or merges it with the local ref while holding the writers' turn, and pushes after that turn has
 * ended. Merging works on trees and private indexes: git merges first, then an optional hook may
 * replace the content of paths both sides changed. Failures travel as results with messages, and
 * conflicts as lists of paths. The last functions set up the fetch refspec and obtain a store for
 * a clone that lacks one.
 */
#include "git/store_merge.hpp"

#include <algorithm>
#include <mutex>
#include <set>
#include <sstream>

#include "core/text.hpp"
#include "git/repo.hpp"
#include "git/runner.hpp"
#include "git/store_snapshot.hpp"
#include "git/watermarks.hpp"

namespace git {

namespace fs = std::filesystem;

namespace {

// The empty index path and absent input are defaults; a caller that has input but no index of its
// own passes `{}` to reach the last parameter.
CommandRun plain_in(const std::string& root, std::vector<std::string> args, const fs::path& index = {},
                    std::optional<std::string> input = std::nullopt) {
  return run_git_in(root, plain_git(), std::move(args), index, std::move(input));
}

// Meant for a run that did not complete: with no spawn error recorded, the cause left is the
// timeout.
std::string start_error(const CommandRun& run) { return run.spawn_error.empty() ? "git timed out" : run.spawn_error; }

// Blank lines are kept, because merge_store_trees needs one to see where its path list ends. A
// final newline adds no extra entry: "a\r\n\nb\n" gives "a", "" and "b".
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
  }
  return out;
}

// With renames off, a moved file counts as two changed paths, the old and the new, so the sets of
// both sides can be compared by name. A failed diff yields the empty set, the same as no changes.
std::set<std::string> changed_paths(const std::string& root, const std::string& from, const std::string& to) {
  CommandRun run = plain_in(root, {"diff", "--name-only", "--no-renames", from, to});
  std::set<std::string> out;
  if (!run.succeeded()) return out;
  for (auto& l : split_lines(run.out))
    if (!l.empty()) out.insert(l);
  return out;
}

StoreMergeResult failed(std::string message) { return {StoreMergeResult::Kind::Failed, {}, {}, std::move(message), {}}; }

// Three-way merge for a git whose merge-tree does not know --write-tree. It settles whole files
// and never combines content, so a file that both sides changed differently is reported as a
// conflict.
StoreMergeResult fallback_merge(const std::string& root, const std::string& local, const std::string& remote) {
  CommandRun base = plain_in(root, {"merge-base", local, remote});
  if (!base.completed()) return failed("Failed to find store merge base: " + start_error(base));
  if (base.exit_code != 0) return failed("store refs have no common ancestor; cannot 3-way merge");
  // Merging in an index of its own leaves the checkout's staged changes alone.
  PrivateIndex index("kavel-store-merge");
  // The order base, local, remote matters: read-tree takes them as stages 1, 2 and 3. -i keeps it
  // from checking the working tree, which has no part in this merge.
  CommandRun read = run_git_in(root, git_command(), {"read-tree", "-i", "-m", trimmed(base.out), local, remote}, index.path());
  if (!read.completed()) return failed("Failed to read-tree for store merge: " + start_error(read));
  if (read.exit_code != 0) return failed("git read-tree for store merge failed: " + trimmed(read.err));
  CommandRun unmerged = plain_in(root, {"ls-files", "--unmerged"}, index.path());
  if (!unmerged.completed()) return failed("Failed to inspect store merge index: " + start_error(unmerged));
  std::set<std::string> paths;
  // A line reads "mode id stage", a tab, then the path. One conflicted path can appear at up to
  // three stages, so the set reduces those lines to one name.
  for (auto& l : split_lines(unmerged.out))
    if (auto tab = l.find('\t'); tab != std::string::npos) paths.insert(l.substr(tab + 1));
  // Conflicts have to return before write-tree, which refuses an index holding unmerged entries.
  if (!paths.empty()) return {StoreMergeResult::Kind::Conflict, {}, {paths.begin(), paths.end()}, {}, {}};
  CommandRun write = run_git_in(root, git_command(), {"write-tree"}, index.path());
  if (!write.completed()) return failed("Failed to write merged store tree: " + start_error(write));
  if (write.exit_code != 0) return failed("git write-tree for store merge failed: " + trimmed(write.err));
  return {StoreMergeResult::Kind::Clean, trimmed(write.out), {}, {}, {}};
}

// Replaces the hook's paths in `tree` with the hook's merged content.
StoreMergeResult apply_hook(const std::string& root, const std::string& local, const std::string& remote,
                            StoreMergeResult merged, const StoreMergeHook& hook) {
  // Without a merge base the hook has no original to compare with, and git's own result stands.
  CommandRun base_run = plain_in(root, {"merge-base", local, remote});
  if (!base_run.succeeded()) return merged;
  std::string base = trimmed(base_run.out);
  auto ours = changed_paths(root, base, local);
  auto theirs = changed_paths(root, base, remote);
  std::vector<std::pair<std::string, std::string>> replaced;  // path, blob
  std::set<std::string> conflicts(merged.paths.begin(), merged.paths.end());
  std::map<std::string, std::vector<std::string>> explained;
  for (const auto& path : ours) {
    // A path changed on one side alone needs no combining. Paths changed on both go to the hook
    // even when git merged them without conflict, since a line merge may differ from the hook's
    // result.
    if (!theirs.count(path) || !hook.handles(path)) continue;
    auto mine = read_blob_at(root, local, path);
    auto other = read_blob_at(root, remote, path);
    // A missing blob is nullopt, so this also skips a path deleted on both sides.
    if (mine == other) continue;
    // Stays nullopt when both sides added the path after the base, so the hook must accept an
    // absent original as well as an absent side.
    auto original = read_blob_at(root, base, path);
    auto combined = hook.merge(path, original, mine, other, MergePreference::None);
    // No combined content makes the path a conflict, even one git had merged cleanly.
    if (!combined) {
      conflicts.insert(path);
      if (hook.explain) explained[path] = hook.explain(path, original, mine, other);
      continue;
    }
    // -w stores the blob in the object database, so that the index entry written below has an
    // object to name.
    CommandRun blob = plain_in(root, {"hash-object", "-w", "--stdin"}, {}, *combined);
    if (!blob.succeeded()) return failed("git hash-object for store merge failed: " + trimmed(blob.err));
    replaced.emplace_back(path, trimmed(blob.out));
    // The hook's content settles a conflict git reported. If git lists a.rec and b.rec and the
    // hook combines a.rec alone, the result is a conflict on b.rec.
    conflicts.erase(path);
  }
  if (!conflicts.empty())
    return {StoreMergeResult::Kind::Conflict, {}, {conflicts.begin(), conflicts.end()}, {}, std::move(explained)};
  if (replaced.empty()) return merged;
  PrivateIndex index("kavel-store-merge");
  // Starts from git's merged tree, which merge-tree writes even on conflict. Files in it with
  // conflict markers are among those replaced here, as otherwise the conflict return above would
  // have been taken.
  CommandRun read = run_git_in(root, git_command(), {"read-tree", merged.tree}, index.path());
  if (!read.succeeded()) return failed("git read-tree for store merge failed: " + trimmed(read.err));
  for (const auto& [path, blob] : replaced) {
    // --cacheinfo enters the blob with no file on disk, and --add admits a path the merged tree
    // lacks, such as one deleted on a side. The entry becomes a regular, non-executable file.
    CommandRun update =
        run_git_in(root, git_command(), {"update-index", "--add", "--cacheinfo", "100644," + blob + "," + path}, index.path());
    if (!update.succeeded()) return failed("git update-index for store merge failed: " + trimmed(update.err));
  }
  CommandRun write = run_git_in(root, git_command(), {"write-tree"}, index.path());
  if (!write.succeeded()) return failed("git write-tree for store merge failed: " + trimmed(write.err));
  return {StoreMergeResult::Kind::Clean, trimmed(write.out), {}, {}, {}};
}

}  // namespace

// A path absent at `rev` and a failed git run both give nullopt. The output is not trimmed, since
// final newlines belong to the content.
std::optional<std::string> read_blob_at(const std::string& root, const std::string& rev, const std::string& path) {
  CommandRun run = plain_in(root, {"cat-file", "blob", rev + ":" + path});
  if (!run.succeeded()) return std::nullopt;
  return run.out;
}

// merge-tree exits 0 for a clean merge and 1 for conflicts; other codes are errors. The hook runs
// after either of the first two.
StoreMergeResult merge_store_trees(const std::string& root, const std::string& local, const std::string& remote,
                                   const StoreMergeHook& hook) {
  CommandRun run = plain_in(root, {"merge-tree", "--write-tree", "--name-only", local, remote});
  if (!run.completed()) return failed("Failed to merge store refs: " + start_error(run));
  // An older git answers the unknown option with its usage text, which selects the fallback
  // instead of an error.
  if (run.exit_code != 0 && core::ascii_lower(run.err).find("usage:") != std::string::npos) {
    StoreMergeResult fb = fallback_merge(root, local, remote);
    if (!hook || fb.kind == StoreMergeResult::Kind::Failed) return fb;
    // Without a merged tree to patch, the hook cannot help the fallback.
    return fb;
  }
  // The first line is the tree id. On conflict the conflicted paths follow, then a blank line and
  // messages for people: "id", "a.rec", "", "Auto-merging a.rec" yields the single path a.rec.
  auto lines = split_lines(run.out);
  std::string tree = lines.empty() ? std::string() : trimmed(lines.front());
  StoreMergeResult result;
  if (run.exit_code == 0) {
    result = {StoreMergeResult::Kind::Clean, tree, {}, {}, {}};
  } else if (run.exit_code == 1) {
    std::vector<std::string> paths;
    for (std::size_t i = 1; i < lines.size(); ++i) {
      std::string p = trimmed(lines[i]);
      if (p.empty()) break;
      paths.push_back(p);
    }
    // The tree is kept despite the conflict so that apply_hook can patch it.
    result = {StoreMergeResult::Kind::Conflict, tree, std::move(paths), {}, {}};
  } else {
    return failed("git merge-tree for store sync failed: " + trimmed(run.err));
  }
  if (!hook || tree.empty()) return result;
  return apply_hook(root, local, remote, std::move(result), hook);
}

// Creates the commit object and returns its id; no ref moves until the caller moves one. Parents
// are recorded in the order given.
core::Result<std::string> commit_store_tree(const std::string& root, const std::string& tree,
                                            const std::vector<std::string>& parents, const std::string& message) {
  std::vector<std::string> args{"commit-tree", tree};
  for (const auto& parent : parents) args.insert(args.end(), {"-p", parent});
  args.insert(args.end(), {"-m", message});
  CommandRun commit = run_git_in(root, git_command(), std::move(args));
  if (!commit.completed()) return core::fail("Failed to commit merged store tree: " + start_error(commit));
  if (commit.exit_code != 0) return core::fail("git commit-tree for store merge failed: " + trimmed(commit.err));
  return trimmed(commit.out);
}

// On success the store ref has moved and the returned vector is empty. A conflict returns its
// paths and leaves the ref where it was.
core::Result<std::vector<std::string>> commit_store_merge(const std::string& root, const std::string& local,
                                                          const std::string& remote, const StoreMergeHook& hook) {
  std::string ours = local, theirs = remote;
  // The hook may put other commits in place of either tip; those are then both what is merged and
  // the parents of the merge commit.
  if (hook.prepare) {
    CORE_TRY_ASSIGN(prepared, hook.prepare(root, local, remote));
    ours = prepared.first;
    theirs = prepared.second;
  }
  StoreMergeResult m = merge_store_trees(root, ours, theirs, hook);
  if (m.kind == StoreMergeResult::Kind::Failed) return core::fail(m.message);
  if (m.kind == StoreMergeResult::Kind::Conflict) return std::move(m.paths);
  if (m.tree.empty()) return core::fail("store merge produced no tree");
  CORE_TRY_ASSIGN(commit, commit_store_tree(root, m.tree, {ours, theirs}, std::string(kStoreMergeMessage)));
  // Passes `local`, not `ours`: the ref still points at the tip the caller read, even when prepare
  // supplied another commit.
  CORE_TRY(update_store_ref(root, commit, local));
  return std::vector<std::string>{};
}

core::Result<StoreSyncOutcome> merge_store_refs(const std::string& root, const std::string& local,
                                                const std::string& remote, const StoreMergeHook& hook) {
  {
    // The turn lasts to the end of this block, so it is not held during the push and its retries.
    CORE_TRY_ASSIGN(turn, take_store_turn_if_present(root));
    CORE_TRY_ASSIGN(conflicts, commit_store_merge(root, local, remote, hook));
    if (!conflicts.empty()) return StoreSyncOutcome::conflict(std::move(conflicts));
  }
  return push_store_ref_with_retry(root, store_push_timeout());
}

// Returns nullopt when there is nothing to replace: no origin, no fetched tip, no local store,
// equal tips, or a remote commit that is not refused.
core::Result<std::optional<std::string>> publish_over_refused_origin_store(const std::string& root) {
  if (!has_origin_remote(root)) return std::optional<std::string>{};
  RemoteStoreFetch fetch = fetch_remote_store_ref(root);
  if (fetch.kind != RemoteStoreFetch::Kind::Fetched) return std::optional<std::string>{};
  const std::string theirs = fetch.tip;
  CORE_TRY_ASSIGN(turn, take_store_turn_if_present(root));
  auto local_read = git_rev_parse_verify(root, std::string(kStoreRef), "read store ref");
  if (!local_read) return core::fail("Failed to read store ref: " + local_read.error().message);
  if (!*local_read || **local_read == theirs) return std::optional<std::string>{};
  const std::string ours = **local_read;
  CORE_TRY_ASSIGN(refused, remote_store_refusal(root, theirs, ours));
  if (!refused) return std::optional<std::string>{};
  // Ours replaces theirs only while origin still holds the refused commit.
  const std::string backup = "refs/kavel/refused/" + theirs.substr(0, 12);
  GitCommand push = git_command();
  // The lease makes origin reject the push if its store ref has moved from `theirs`. With --atomic
  // the backup ref and the replacement land together or not at all, so the refused commit is not
  // dropped without its backup.
  push.args.insert(push.args.end(),
                   {"-C", root, "push", "--atomic", "--force-with-lease=" + std::string(kStoreRef) + ":" + theirs,
                    "origin", ours + ":" + std::string(kStoreRef), theirs + ":" + backup});
  apply_git_auth_env(root, push);
  CommandRun run = run_command_with_timeout(std::move(push), store_push_timeout());
  if (!run.succeeded())
    return core::fail("Failed to publish the last good store commit " + ours.substr(0, 12) + " over origin's refused " +
                      theirs.substr(0, 12) + ": " +
                      (run.kind == CommandRun::Kind::Completed ? git_failure_detail(run.err)
                                                               : std::string("git push did not finish")));
  // Origin now holds ours: the tracking refs say so, or the next command
  // would warn of the refused commit again.
  for (std::string_view tracking : {kOriginTrackingRef, kSyncTrackingRef}) {
    // A tracking ref that does not exist is left uncreated.
    if (!rev_parse_verify_git(root, std::string(tracking))) continue;
    GitCommand update = git_command();
    update.args.insert(update.args.end(), {"-C", root, "update-ref", std::string(tracking), ours});
    (void)run_command_with_timeout(std::move(update), local_git_timeout());
  }
  return std::optional<std::string>("published the last good store commit " + ours.substr(0, 12) +
                                    " over origin's refused " + theirs.substr(0, 12) + ", which origin keeps as " +
                                    backup);
}

core::Result<StoreSyncOutcome> sync_store_ref(const std::string& root, const StoreMergeHook& hook,
                                              const Sleeper& sleep) {
  using K = StoreSyncOutcome::Kind;
  if (!has_origin_remote(root)) return StoreSyncOutcome::of(K::NoRemote);
  RemoteStoreFetch fetch = fetch_remote_store_ref(root, sleep);
  // An unreachable origin defers the sync rather than failing it, and the local ref is left
  // untouched.
  if (fetch.kind == RemoteStoreFetch::Kind::TimedOut || fetch.kind == RemoteStoreFetch::Kind::Failed)
    return StoreSyncOutcome::deferred(fetch.message);
  std::optional<std::string> remote;
  if (fetch.kind == RemoteStoreFetch::Kind::Fetched) remote = fetch.tip;
  // The empty string records that origin had no store at this fetch.
  record_fetch_watermark(root, remote.value_or(""));
  {
    // The local ref is read and moved in the turn of this checkout's
    // writers, so a snapshot made meanwhile is neither lost nor raced.
    CORE_TRY_ASSIGN(turn, take_store_turn_if_present(root));
    auto local_read = git_rev_parse_verify(root, std::string(kStoreRef), "read store ref");
    if (!local_read) return core::fail("Failed to read store ref: " + local_read.error().message);
    const auto& local = *local_read;
    if (!local && !remote) return StoreSyncOutcome::of(K::UpToDate);
    // Origin's store is taken only when this checkout could write it back.
    auto refuse_remote = [&]() -> core::Status {
      CORE_TRY_ASSIGN(refused, remote_store_refusal(root, *remote, local));
      if (refused) return core::fail("Refusing to sync: " + *refused);
      return {};
    };
    // `remote` is set here, because the case with neither side returned above; refuse_remote
    // dereferences it and relies on that.
    if (!local) {
      CORE_TRY(refuse_remote());
      CORE_TRY(update_store_ref(root, *remote, ""));
      return StoreSyncOutcome::of(K::Pulled);
    }
    if (remote && *local == *remote) return StoreSyncOutcome::of(K::UpToDate);
    // If origin's tip is already contained in the local one, or origin has none, there is nothing
    // to take in and control goes on to the push.
    if (remote && !git_is_ancestor(root, *remote, *local)) {
      CORE_TRY(refuse_remote());
      // Local is merely behind, so the ref moves forward without a merge commit. If local is B and
      // origin C, both made from A, neither test holds and the two are merged below.
      if (git_is_ancestor(root, *local, *remote)) {
        CORE_TRY(update_store_ref(root, *remote, *local));
        return StoreSyncOutcome::of(K::Pulled);
      }
      CORE_TRY_ASSIGN(conflicts, commit_store_merge(root, *local, *remote, hook));
      if (!conflicts.empty()) return StoreSyncOutcome::conflict(std::move(conflicts));
    }
  }
  // Ahead of origin's store (or origin has none): publish.
  return push_store_ref_with_retry(root, store_push_timeout(), sleep);
}

// nullopt means git did not finish. An unset key makes git exit with an error but print nothing,
// so it comes back as an empty string.
std::optional<std::string> git_config_get_all(const std::string& root, const std::string& key) {
  CommandRun run = plain_in(root, {"config", "--get-all", key});
  if (!run.completed()) return std::nullopt;
  return run.out;
}

namespace {

void configure_refspec_values(const std::string& root) {
  auto values = git_config_get_all(root, "remote.origin.fetch");
  if (!values) return;
  // A wildcard entry is removed first. The pattern matches every fetch value containing
  // refs/kavel/, so the list is read again before deciding what to add.
  if (values->find("refs/kavel/*") != std::string::npos) {
    (void)plain_in(root, {"config", "--unset-all", "remote.origin.fetch", "refs/kavel/"});
    values = git_config_get_all(root, "remote.origin.fetch");
    if (!values) return;
  }
  auto lines = split_lines(*values);
  // Comparing whole lines keeps a repeated run from adding the refspec twice.
  if (std::find(lines.begin(), lines.end(), std::string(kConfiguredFetchRefspec)) == lines.end())
    (void)plain_in(root, {"config", "--add", "remote.origin.fetch", std::string(kConfiguredFetchRefspec)});
}

}  // namespace

// Runs once per root string in a process, whatever the outcome. The lock covers the set alone, so
// git calls for different roots do not wait on one another.
void ensure_store_fetch_refspec(const std::string& root) {
  static std::mutex mutex;
  static std::set<std::string> checked;
  {
    std::lock_guard hold(mutex);
    if (!checked.insert(root).second) return;
  }
  configure_refspec_values(root);
}

core::Status configure_store_fetch_refspec(const fs::path& path) {
  auto git_root = find_git_root(path);
  if (!git_root) return {};
  fs::path store_root = resolve_store_root(*git_root);
  std::string root = store_root.string();
  auto local = git_rev_parse_verify(root, std::string(kStoreRef), "read store ref");
  if (!local) return core::fail("Failed to read store ref: " + local.error().message);
  // With a local store ref present nothing is fetched; the working store is reconciled or written
  // out from that ref.
  if (*local) {
    // The clone that made the store travels with ordinary fetches too.
    if (has_origin_remote(root)) configure_refspec_values(root);
    // A working store that already exists goes through the gate, which
    // rewrites it only when it is an untouched older snapshot.
    if (store_root_has_store(store_root)) {
      CORE_TRY(ensure_store_reconciled(store_root));
      return {};
    }
    return materialize_store_ref(store_root);
  }
  if (!has_origin_remote(root)) return {};
  configure_refspec_values(root);
  GitCommand fetch = git_command();
  fetch.args.insert(fetch.args.end(), {"-C", root, "fetch", "origin", std::string(kObtainFetchRefspec)});
  apply_git_auth_env(root, fetch);
  CommandRun run = run_command_with_timeout(std::move(fetch), git_network_timeout());
  if (run.succeeded()) {
    // A successful fetch is not enough: the ref must now resolve before a store is written out
    // from it.
    if (auto tip = rev_parse_verify_git(root, std::string(kStoreRef))) {
      record_fetch_watermark(store_root, *tip);
      // A working store that was here before the fetch (written but never
      // snapshotted) is judged by the reconcile gate like any other, so
      // its records are never replaced by the fetched ones unasked.
      if (store_root_has_store(store_root)) {
        CORE_TRY(ensure_store_reconciled(store_root));
        return {};
      }
      return materialize_store_ref(store_root);
    }
  }
  // Reached when the fetch failed or left no store ref. A repository without commits has no HEAD
  // to verify, so it passes without an error.
  if (plain_in(root, {"rev-parse", "--verify", "--quiet", "HEAD"}).succeeded())
    return core::fail(
        "Canonical store ref refs/kavel/store could not be obtained from origin and no working .kavel store is "
        "present. Run `git fetch` after the remote is reachable, or run `kavel doctor` to inspect store recovery.");
  return {};
}

}  // namespace git
