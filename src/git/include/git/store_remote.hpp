// Moving refs/kavel/store between this repository and the remote `origin`:
// the sync fetch into a tracking ref, atomic pushes with bounded retries, and
// how the local ref relates to the last-known remote tip.
//
// Nothing here touches the working .kavel files. Every network command is
// bounded and its process tree is killed when it overruns; only a time-out
// is retried, a refusal ends at once.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/error.hpp"

namespace git {

inline constexpr std::string_view kSyncTrackingRef = "refs/kavel/remotes/sync/store";
inline constexpr std::string_view kOriginTrackingRef = "refs/kavel/remotes/origin/store";
inline constexpr std::string_view kSyncFetchRefspec = "+refs/kavel/store:refs/kavel/remotes/sync/store";
inline constexpr std::string_view kConfiguredFetchRefspec = "+refs/kavel/store:refs/kavel/remotes/origin/store";
inline constexpr std::string_view kObtainFetchRefspec = "+refs/kavel/store:refs/kavel/store";
inline constexpr std::string_view kStorePushRefspec = "refs/kavel/store:refs/kavel/store";

// The result of one sync or publish pass.
struct StoreSyncOutcome {
  enum class Kind { NoRemote, UpToDate, Pushed, Queued, Pulled, Deferred, Conflict };
  Kind kind = Kind::UpToDate;
  std::string reason;               // Deferred: the sentence shown to the user
  std::vector<std::string> paths;   // Conflict: the conflicted paths

  static StoreSyncOutcome of(Kind k) { return {k, {}, {}}; }
  static StoreSyncOutcome deferred(std::string why) { return {Kind::Deferred, std::move(why), {}}; }
  static StoreSyncOutcome conflict(std::vector<std::string> p) { return {Kind::Conflict, {}, std::move(p)}; }
  friend bool operator==(const StoreSyncOutcome&, const StoreSyncOutcome&) = default;
};
// "UpToDate", "Deferred(\"why\")", "Conflict([\"a\", \"b\"])".
[[nodiscard]] std::string to_string(const StoreSyncOutcome& outcome);

enum class StoreRefDivergence { NoRef, InSync, Ahead, Behind, Diverged };
[[nodiscard]] std::string_view to_string(StoreRefDivergence relation);

struct StoreRefRelation {
  std::optional<std::string> local;
  std::optional<std::string> tracked;
  StoreRefDivergence relation = StoreRefDivergence::NoRef;
};

struct RemoteStoreFetch {
  enum class Kind { Fetched, Missing, TimedOut, Failed };
  Kind kind = Kind::Missing;
  std::string tip;      // Fetched
  std::string message;  // TimedOut, Failed
  [[nodiscard]] bool transient() const { return kind == Kind::TimedOut; }
};

struct PushAttempt {
  bool transient = false;  // only a push that timed out
  core::Result<StoreSyncOutcome> result;
};

// Settings, read anew on every call.
[[nodiscard]] std::chrono::milliseconds store_push_timeout();   // KAVEL_STORE_PUSH_TIMEOUT_MS, 2 s
[[nodiscard]] std::chrono::milliseconds git_network_timeout();  // KAVEL_GIT_NETWORK_TIMEOUT_MS, 30 s
[[nodiscard]] std::uint32_t store_sync_retries();              // KAVEL_STORE_SYNC_RETRIES, 3
// The pause after failed attempt `attempt` (from 1): base * 2^min(n-1, 5),
// capped at 5 s; base is KAVEL_STORE_SYNC_BACKOFF_MS (200 ms).
[[nodiscard]] std::chrono::milliseconds store_sync_backoff(std::uint32_t attempt);

// Pauses between attempts; tests hand in a recorder instead of sleeping.
using Sleeper = std::function<void(std::chrono::milliseconds)>;
[[nodiscard]] Sleeper real_sleeper();

// Runs `attempt(n)` (n from 1) until a result that is not transient or the
// attempts are spent, pausing store_sync_backoff(n) in between.
template <class R>
R retry_transient(const std::function<R(std::uint32_t)>& attempt, const std::function<bool(const R&)>& transient,
                  const Sleeper& sleep) {
  std::uint32_t attempts = std::max<std::uint32_t>(store_sync_retries(), 1);
  for (std::uint32_t n = 1;; ++n) {
    R result = attempt(n);
    if (!transient(result) || n >= attempts) return result;
    sleep(store_sync_backoff(n));
  }
}

// Git's standard error condensed to one line: trimmed lines joined with "; ",
// credentials in URLs redacted; "push failed" when nothing is left.
[[nodiscard]] std::string git_failure_detail(std::string_view standard_error);

[[nodiscard]] bool has_origin_remote(const std::string& root);
// The fetch (push = false) or push URL of `origin`, credentials redacted.
[[nodiscard]] std::optional<std::string> remote_url(const std::string& root, bool push);

[[nodiscard]] RemoteStoreFetch fetch_remote_store_ref(const std::string& root, const Sleeper& sleep = real_sleeper());
[[nodiscard]] PushAttempt push_refs_atomic(const std::string& root, const std::vector<std::string>& refspecs,
                                           std::chrono::milliseconds timeout);
[[nodiscard]] core::Result<StoreSyncOutcome> push_store_ref_with_retry(const std::string& root,
                                                                      std::chrono::milliseconds timeout,
                                                                      const Sleeper& sleep = real_sleeper());
// A Deferred push that the remote refused because its ref moved on: a
// non-fast-forward, stale information, or a lock race with another push.
// Fetching, merging and pushing again settles it.
[[nodiscard]] bool push_lost_race(const StoreSyncOutcome& outcome);
// Moves a remote-tracking ref to `id`, a commit the remote confirmed, unless
// the ref already holds it or a descendant of it.
void advance_tracking_ref(const std::string& root, const std::string& tracking, const std::string& id);

// The local store ref against a remote-tracking ref (origin's by default).
[[nodiscard]] core::Result<StoreRefRelation> store_ref_divergence(const std::string& root,
                                                                 std::string_view tracking = kOriginTrackingRef);

}  // namespace git
