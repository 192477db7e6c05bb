/*
 * Guards an ownership change so that, when an origin remote is configured, it succeeds only once
 * that remote is seen holding the resulting commit. Inside one owner_write callback, a sync must
 * first bring the local and remote store refs to the same tip, then the caller's write runs, then
 * the result is published and fetched back for comparison. The agreed tip travels in Authority
 * from the first step to the last. On a mismatch the new commit is kept under a pending ref and
 * the store ref moves off it. With no git root or no origin, the write runs alone.
 */
#include "model/workspace/ownership_authority.hpp"

#include <unistd.h>

#include <chrono>
#include <optional>

#include "git/repo.hpp"
#include "git/runner.hpp"
#include "git/store_snapshot.hpp"
#include "git/watermarks.hpp"
#include "model/workspace/store_owner.hpp"
#include "model/store/store_sync.hpp"

namespace model::workspace {

using namespace store;

namespace fs = std::filesystem;

std::string ownership_commit_message(const std::vector<std::string>& issue_ids) {
  std::string joined;
  // Ids k1 and k2 give "(k1,k2)"; an empty list leaves the parentheses empty.
  for (const auto& id : issue_ids) joined += (joined.empty() ? "" : ",") + id;
  return "chore(kavel): authority-confirmed ownership mutation (" + joined + ")";
}

std::string pending_ownership_ref() {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
  // Process id plus nanoseconds keeps the refs of different processes and of successive failures
  // apart. A clock set before the epoch gives 0 instead of a negative number.
  return "refs/kavel/pending/ownership/" + std::to_string(::getpid()) + "-" + std::to_string(ns < 0 ? 0 : ns);
}

namespace {

const std::string kUnavailable = "ownership authority is unavailable; configured remote must confirm the transition: ";

struct Authority {
  fs::path store_root;
  std::string expected_tip;
};

// An empty optional is a success meaning there is no remote to ask, so the write may go ahead
// locally. Failures stop the change before anything is written.
core::Result<std::optional<Authority>> pre_check(const fs::path& workspace) {
  auto repo = git::find_git_root(workspace);
  if (!repo) return std::optional<Authority>{};
  fs::path store_root = git::resolve_store_root(*repo);
  std::string root = store_root.string();
  if (!git::has_origin_remote(root)) return std::optional<Authority>{};
  CORE_TRY_ASSIGN(synced, sync_store(root));
  using K = git::StoreSyncOutcome::Kind;
  switch (synced.kind) {
    // The remote was seen just above, so its absence now is an error and not the local-only case.
    case K::NoRemote: return core::fail("configured ownership authority unexpectedly disappeared");
    case K::Queued: return core::fail("ownership authority sync was queued instead of confirmed");
    case K::Deferred: return core::fail(kUnavailable + synced.reason);
    case K::Conflict: {
      std::string joined;
      for (const auto& p : synced.paths) joined += (joined.empty() ? "" : ", ") + p;
      return core::fail("ownership authority has a same-record conflict; resolve it before changing ownership: " +
                        joined);
    }
    // These kinds only let the check go on; the proof is the tip comparison below.
    case K::UpToDate:
    case K::Pushed:
    case K::Pulled: break;
  }
  CORE_TRY(git::ensure_store_reconciled(store_root));
  auto fetched = git::fetch_remote_store_ref(root);
  if (fetched.kind == git::RemoteStoreFetch::Kind::Missing)
    return core::fail("configured ownership authority has no store ref");
  if (fetched.kind != git::RemoteStoreFetch::Kind::Fetched) return core::fail(kUnavailable + fetched.message);
  CORE_TRY_ASSIGN(local, git::git_rev_parse_verify(root, std::string(git::kStoreRef), "read store ref"));
  // This equality is what makes the tip usable as the expected value later: the write then starts
  // from a generation that the remote holds too.
  if (!local || *local != fetched.tip)
    return core::fail("ownership authority did not converge: local refs/kavel/store is " + local.value_or("absent") +
                      ", remote is " + fetched.tip);
  return std::optional<Authority>{Authority{store_root, fetched.tip}};
}

core::Status publish_and_verify(const fs::path& workspace, const Authority& authority, const std::string& message) {
  std::string root = authority.store_root.string();
  const std::string& expected = authority.expected_tip;
  auto timeout = git::store_push_timeout();
  CORE_TRY_ASSIGN(before, git::git_rev_parse_verify(root, std::string(git::kStoreRef), "read store ref"));
  // The caller's write has run since the tip was agreed. If the ref moved meanwhile, the snapshot
  // would build on a generation nobody checked.
  if (!before || *before != expected)
    return core::fail("ownership CAS rejected before publish: expected store generation " + expected + ", found " +
                      before.value_or("absent"));
  CORE_TRY(git::snapshot_store_to_ref(workspace, message, git::Publish::Foreground, timeout));
  CORE_TRY_ASSIGN(candidate, git::git_rev_parse_verify(root, std::string(git::kStoreRef), "read store ref"));
  if (!candidate) return core::fail("ownership mutation produced no store commit");
  if (*candidate == expected) return core::fail("ownership mutation produced no new authoritative store generation");

  // Success rests on reading the remote back, not on the publish call returning without error.
  // With expected A and candidate B, a remote at B confirms the change, while a remote at C sends
  // the local ref to C.
  auto verified = git::fetch_remote_store_ref(root);
  if (verified.kind == git::RemoteStoreFetch::Kind::Fetched && verified.tip == *candidate) {
    git::record_fetch_watermark(authority.store_root, *candidate);
    return {};
  }
  std::string pending = pending_ownership_ref();
  // This must come before the store ref moves: afterwards the pending ref is what keeps the
  // rejected commit reachable.
  CORE_TRY(git::git_run(root, {"update-ref", pending, *candidate}));
  // The old tip is the fallback for when the remote's tip could not be read; a fetched tip
  // replaces it below.
  std::string reason, back_to = expected;
  switch (verified.kind) {
    case git::RemoteStoreFetch::Kind::Fetched:
      reason = "another writer won the expected-old store CAS";
      back_to = verified.tip;
      break;
    case git::RemoteStoreFetch::Kind::Missing:
      reason = "the configured authority returned no store ref during verification";
      break;
    default:
      reason = "the configured authority could not be verified: " + verified.message;
      break;
  }
  CORE_TRY(git::update_store_ref(root, back_to, *candidate));
  // No tip is passed here, so the ref has to be moved first.
  CORE_TRY(git::materialize_store_ref(authority.store_root));
  return core::fail("ownership CAS not confirmed: " + reason + "; rejected candidate preserved at " + pending);
}

}  // namespace

core::Status confirm_ownership_mutation(const fs::path& workspace, const std::vector<std::string>& issue_ids,
                                        const std::function<core::Status()>& write) {
  const std::string message = ownership_commit_message(issue_ids);
  return owner_write(workspace, [&]() -> core::Status {
    // Checking inside the callback keeps check, write and publish under the same owner_write call.
    // A failed check returns before write(), and a failed write returns before publishing.
    CORE_TRY_ASSIGN(authority, pre_check(workspace));
    CORE_TRY(write());
    if (!authority) return {};
    return publish_and_verify(workspace, *authority, message);
  });
}

}  // namespace model::workspace
