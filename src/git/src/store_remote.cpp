/*
 * Carries the shared store between this clone and its origin: fetches the remote store ref, pushes
 * refs atomically, and tells how the local and tracked refs relate. Fetches and store pushes run
 * as attempts under a retry loop, with a separate test deciding which results are worth another
 * try. Git's outcome is read from its exit code and the wording of its error output, then turned
 * into outcome values whose reason texts other code here matches again. After a confirmed push,
 * the tracking refs and the record of pushed commits are brought up to the exact commits that were
 * sent. Timeouts, retry count and backoff come from environment settings with built-in defaults.
 */
#include "git/store_remote.hpp"

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "core/debug_text.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "git/git_auth.hpp"
#include "git/repo.hpp"
#include "git/runner.hpp"
#include "git/store_merge.hpp"
#include "git/watermarks.hpp"
#include "refs_in_process.hpp"

namespace git {

namespace {

// Puts "-C root" ahead of the caller's arguments, so git works in that checkout whatever directory
// the process is in, and bounds the run by the local rather than the network timeout.
CommandRun plain_run(const std::string& root, std::vector<std::string> args) {
  GitCommand c = plain_git();
  c.args = {"-C", root};
  c.args.insert(c.args.end(), args.begin(), args.end());
  return run_command_with_timeout(std::move(c), local_git_timeout());
}

// The comparison is case-sensitive and the needles here are lower case, so callers pass text that
// has already been through ascii_lower.
bool contains_any(const std::string& text, std::initializer_list<std::string_view> needles) {
  for (auto n : needles)
    if (text.find(n) != std::string::npos) return true;
  return false;
}

}  // namespace

void advance_tracking_ref(const std::string& root, const std::string& tracking, const std::string& id) {
  // Two pushes confirmed at once must not set it back: it moves only from
  // an ancestor of `id` (or from nothing), and only if nobody moved it since.
  auto current = rev_parse_verify_git(root, tracking);
  // Nothing to do when the ref is already at `id`; when its commit is not an ancestor of `id`, the
  // ref holds something newer or unrelated and stays.
  if (current && (*current == id || !git_is_ancestor(root, *current, id))) return;
  GitCommand update = git_command();
  // The last argument is the value update-ref must still find, which closes the gap between the
  // read above and this write. An empty string means the ref must not exist yet. The result is
  // dropped because the remote has already confirmed the push, and a tracking ref left behind does
  // not undo that.
  update.args.insert(update.args.end(), {"-C", root, "update-ref", tracking, id, current.value_or("")});
  (void)run_command_with_timeout(std::move(update), local_git_timeout());
}

// Tells a push that lost to newer remote commits from other deferrals, by the text of the reason.
// The words come partly from git's own output and partly from the messages push_refs_atomic
// writes, so rewording those messages changes the answer here. Case matters: the reason keeps
// git's spelling.
bool push_lost_race(const StoreSyncOutcome& outcome) {
  if (outcome.kind != StoreSyncOutcome::Kind::Deferred) return false;
  for (std::string_view cause : {"(non-fast-forward)", "(fetch first)", "(stale info)", "(a push race lost"})
    if (outcome.reason.find(cause) != std::string::npos) return true;
  return false;
}

std::string to_string(const StoreSyncOutcome& outcome) {
  using K = StoreSyncOutcome::Kind;
  switch (outcome.kind) {
    case K::NoRemote: return "NoRemote";
    case K::UpToDate: return "UpToDate";
    case K::Pushed: return "Pushed";
    case K::Queued: return "Queued";
    case K::Pulled: return "Pulled";
    case K::Deferred: return "Deferred(" + core::debug_quoted(outcome.reason) + ")";
    case K::Conflict: {
      std::string out = "Conflict([";
      for (std::size_t i = 0; i < outcome.paths.size(); ++i) out += (i ? ", " : "") + core::debug_quoted(outcome.paths[i]);
      return out + "])";
    }
  }
  // Reached just for a value outside the enumerators; with no default label, the compiler can warn
  // when a new kind is added without a case.
  return "UpToDate";
}

std::string_view to_string(StoreRefDivergence relation) {
  switch (relation) {
    case StoreRefDivergence::NoRef: return "NoRef";
    case StoreRefDivergence::InSync: return "InSync";
    case StoreRefDivergence::Ahead: return "Ahead";
    case StoreRefDivergence::Behind: return "Behind";
    case StoreRefDivergence::Diverged: return "Diverged";
  }
  return "NoRef";
}

// A push that runs past this limit comes back as a transient deferral, which
// push_store_ref_with_retry may try again.
std::chrono::milliseconds store_push_timeout() {
  return duration_setting("KAVEL_STORE_PUSH_TIMEOUT_MS", std::chrono::milliseconds(2000));
}

std::chrono::milliseconds git_network_timeout() {
  return duration_setting("KAVEL_GIT_NETWORK_TIMEOUT_MS", std::chrono::milliseconds(30000));
}

// Takes an optional plus sign and then one to ten digits, up to 4294967295; anything else gives 3.
// "+5" gives 5, "0" gives 0, and "-1" or "5x" give 3.
std::uint32_t store_sync_retries() {
  const char* raw = std::getenv("KAVEL_STORE_SYNC_RETRIES");
  if (!raw) return 3;
  std::string_view text(raw);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // Ten digits reach at most 9999999999, which fits in 64 bits, so the loop below cannot overflow.
  // Leading zeros count towards the length.
  if (text.empty() || text.size() > 10) return 3;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 3;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  // Ten digits can still exceed 32 bits: 4294967296 falls back to 3 instead of wrapping to 0 in
  // the cast.
  if (value > 0xffffffffULL) return 3;
  return static_cast<std::uint32_t>(value);
}

// Doubles the base pause for each further attempt, up to 5000 ms. With the default 200, attempts 1
// to 5 give 200, 400, 800, 1600 and 3200; attempt 6 would be 6400 and gives 5000.
std::chrono::milliseconds store_sync_backoff(std::uint32_t attempt) {
  constexpr long long kCap = 5000;
  long long base = duration_setting("KAVEL_STORE_SYNC_BACKOFF_MS", std::chrono::milliseconds(200)).count();
  std::uint32_t n = std::max<std::uint32_t>(attempt, 1);
  // Attempts 0 and 1 both mean no doubling. The shift stops at 5, so a small base levels off below
  // the cap: 10 ms stays at 320 from attempt 6 on.
  unsigned shift = std::min<std::uint32_t>(n - 1, 5);
  // Saturate rather than overflow: anything past the cap is the cap.
  if (base >= kCap || base > (kCap >> shift)) return std::chrono::milliseconds(kCap);
  return std::chrono::milliseconds(std::min(base << shift, kCap));
}

Sleeper real_sleeper() {
  return [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
}

// Folds git's error output into one line that fits in a reason: "error: a", a blank line and "
// hint: b" become "error: a; hint: b". Output with no text gives "push failed", for a fetch as
// well.
std::string git_failure_detail(std::string_view standard_error) {
  std::istringstream in{std::string(standard_error)};
  std::string line, joined;
  while (std::getline(in, line)) {
    std::string t = trimmed(line);
    if (t.empty()) continue;
    if (!joined.empty()) joined += "; ";
    joined += t;
  }
  if (joined.empty()) return "push failed";
  // Redaction comes last so that it covers the whole joined text; git's messages can quote a
  // remote URL with a password in it.
  return redact_credentials(joined);
}

bool has_origin_remote(const std::string& root) {
  // The git command below runs just when the in-process lookup has no answer.
  if (auto answered = in_process::remote_configured(root, "origin")) return *answered;
  CommandRun run = plain_run(root, {"remote"});
  // A listing that fails or times out counts as no origin, so callers then act as for a clone
  // without a remote.
  if (!run.succeeded()) return false;
  std::istringstream in(run.out);
  std::string line;
  while (std::getline(in, line))
    if (trimmed(line) == "origin") return true;
  return false;
}

// The URL comes back with credentials redacted, so it is for showing, not for connecting. Git can
// hold a separate push URL, hence the flag. A failed command and an empty answer both give
// nothing.
std::optional<std::string> remote_url(const std::string& root, bool push) {
  std::vector<std::string> args = {"remote", "get-url"};
  if (push) args.push_back("--push");
  args.push_back("origin");
  CommandRun run = plain_run(root, args);
  std::string out = trimmed(run.out);
  if (!run.succeeded() || out.empty()) return std::nullopt;
  return redact_credentials(out);
}

RemoteStoreFetch fetch_remote_store_ref(const std::string& root, const Sleeper& sleep) {
  // Whether the last attempt lost a tracking ref to another command of this
  // clone: another fetch moved it between this one's reading it and taking
  // it ("cannot lock ref ...: is at X but expected Y"), or holds its lock
  // right now. Origin was read all the same, and a fetch again takes the
  // ref as it stands. Any other failure to take a ref stands at once.
  bool raced = false;
  std::function<RemoteStoreFetch(std::uint32_t)> attempt = [&](std::uint32_t) {
    // Both lambdas share this flag by reference. Without the reset, a race lost in an earlier
    // attempt would make a later, lasting failure look worth retrying.
    raced = false;
    auto limit = git_network_timeout();
    GitCommand c = git_command();
    c.args.insert(c.args.end(), {"-C", root, "fetch", "origin", std::string(kSyncFetchRefspec)});
    apply_git_auth_env(root, c);
    CommandRun run = run_command_with_timeout(std::move(c), limit);
    RemoteStoreFetch out;
    switch (run.kind) {
      case CommandRun::Kind::TimedOut:
        out.kind = RemoteStoreFetch::Kind::TimedOut;
        out.message = "git fetch timed out after " + std::to_string(limit.count()) + "ms";
        return out;
      case CommandRun::Kind::SpawnFailed:
        out.kind = RemoteStoreFetch::Kind::Failed;
        out.message = run.spawn_error;
        return out;
      case CommandRun::Kind::Completed:
        break;
    }
    if (run.exit_code != 0) {
      // Origin answered but has no store ref yet. This is kept apart from a failure because
      // resolve_store_divergence defers on a failed fetch but ends with an error on a missing ref.
      if (core::ascii_lower(run.err).find("find remote ref") != std::string::npos) {
        out.kind = RemoteStoreFetch::Kind::Missing;
        return out;
      }
      out.kind = RemoteStoreFetch::Kind::Failed;
      out.message = git_failure_detail(run.err);
      const std::string err = core::ascii_lower(run.err);
      raced = err.find("cannot lock ref") != std::string::npos &&
              contains_any(err, {"but expected", ".lock': file exists"});
      return out;
    }
    // The tip is read back from the ref the fetch wrote. If it cannot be read, the result goes
    // back without being marked Fetched, so the kind must be checked before the tip is used.
    auto tip = git_rev_parse_verify(root, std::string(kSyncTrackingRef), "read fetched store ref");
    if (tip && *tip) {
      out.kind = RemoteStoreFetch::Kind::Fetched;
      out.tip = **tip;
    }
    return out;
  };
  std::function<bool(const RemoteStoreFetch&)> transient = [&](const RemoteStoreFetch& f) {
    return f.transient() || raced;
  };
  return retry_transient(attempt, transient, sleep);
}

// The flag in the result is true for a timeout alone, the one case worth repeating unchanged.
// Refusals are final Deferred values, and a git that could not be started is an error.
PushAttempt push_refs_atomic(const std::string& root, const std::vector<std::string>& refspecs,
                             std::chrono::milliseconds timeout) {
  if (refspecs.empty()) return {false, StoreSyncOutcome::of(StoreSyncOutcome::Kind::UpToDate)};
  // Each ref is pushed as the commit it names now: what the remote
  // confirms is then known exactly, however the local ref moves meanwhile
  // (another writer's snapshot), and only that moves the tracking ref.
  struct Pushed {
    std::string source, destination, id;
  };
  std::vector<Pushed> pushed;
  std::vector<std::string> sent;
  for (const auto& spec : refspecs) {
    // A spec without a colon names the same ref on both sides.
    auto colon = spec.find(':');
    Pushed p{colon == std::string::npos ? spec : spec.substr(0, colon),
             colon == std::string::npos ? spec : spec.substr(colon + 1), {}};
    // A bare commit id can be pushed just to a full ref name, since git cannot tell from the id
    // whether a short name means a branch or a tag. Other specs, and sources that do not resolve,
    // keep an empty id and are sent as written.
    if (auto id = rev_parse_verify_git(root, p.source); id && p.destination.rfind("refs/", 0) == 0) p.id = *id;
    sent.push_back(p.id.empty() ? spec : p.id + ":" + p.destination);
    pushed.push_back(std::move(p));
  }
  GitCommand c = git_command();
  c.args.insert(c.args.end(), {"-C", root, "push", "--atomic", "origin"});
  c.args.insert(c.args.end(), sent.begin(), sent.end());
  apply_git_auth_env(root, c);
  CommandRun run = run_command_with_timeout(std::move(c), timeout);
  if (run.kind == CommandRun::Kind::TimedOut)
    return {true, StoreSyncOutcome::deferred("git push --atomic timed out after " + std::to_string(timeout.count()) +
                                             "ms; local refs intact")};
  if (run.kind == CommandRun::Kind::SpawnFailed) return {false, core::fail("Failed to publish refs: " + run.spawn_error)};
  if (run.exit_code != 0) {
    // The lower-cased copy is for matching; `detail` keeps git's own spelling for the reader and
    // for push_lost_race. The order of the tests below matters, since one output can hold several
    // of these phrases.
    std::string err = core::ascii_lower(run.err);
    std::string detail = git_failure_detail(run.err);
    // By cause: a refused update (the remote holds commits this clone lacks,
    // or a hook or protection refused it) says so first, whatever summary
    // line git adds about the atomic transaction it abandoned.
    // Another push reached the remote's ref between its advertisement and
    // this push taking the ref: a race lost, settled like a refusal.
    if (err.find("cannot lock ref") != std::string::npos &&
        contains_any(err, {"but expected", "reference already exists", "is at"}))
      return {false, StoreSyncOutcome::deferred(
                         "the remote's store moved on while this push was under way (a push race lost to another "
                         "clone); nothing was published. Fetch and merge, then publish again. Original: " +
                         detail)};
    if (contains_any(err, {"non-fast-forward", "(fetch first)", "(stale info)", "[rejected]"}))
      return {false, StoreSyncOutcome::deferred(
                         "the remote refused the update because it holds store commits this clone lacks "
                         "(non-fast-forward); nothing was published. Fetch and merge them (any store command does "
                         "after `git fetch`), then publish again. Original: " +
                         detail)};
    // The "[rejected]" test above does not match this marker, because there the bracket stands
    // directly before the word. Lost ref locks can carry this marker too, so they are tested
    // earlier.
    if (err.find("[remote rejected]") != std::string::npos)
      return {false, StoreSyncOutcome::deferred("the remote refused the update (a hook or a ref protection); "
                                                "nothing was published. Original: " +
                                                detail)};
    if (contains_any(err, {"does not support --atomic", "atomic push is not supported",
                           "receiving end does not support --atomic"}))
      return {false, StoreSyncOutcome::deferred(
                         "coordination remote rejected the atomic push: its server does not support `git push "
                         "--atomic`, so NOTHING was published — both refs stay local, no half-publish. Kavel requires "
                         "an atomic-push-capable remote (e.g. GitHub) and never falls back to two non-atomic pushes. "
                         "Original: " +
                         detail)};
    if (contains_any(err, {"permission denied (publickey)", "could not read from remote repository",
                           "authentication failed", "could not read username", "terminal prompts disabled"})) {
      // Switching to HTTPS sign-in helps only an origin on the host it
      // signs in to; any other origin (a path, another server) is named with
      // git's own reason instead.
      auto origin = git_output_bounded(root, {"remote", "get-url", "origin"});
      // If the origin cannot be read, the URL stays empty and the sign-in advice below is given.
      const std::string url = origin ? std::string(core::trim(*origin)) : std::string();
      if (!url.empty() && !github_https_origin(url))
        return {false, StoreSyncOutcome::deferred("origin (" + redact_credentials(url) +
                                                  ") could not be read or written: " + detail)};
      return {false, StoreSyncOutcome::deferred(detail +
                                                ". Run `kavel enable --git-auth` to switch origin to HTTPS and "
                                                "configure GitHub credential-helper auth for resident owners")};
    }
    return {false, StoreSyncOutcome::deferred(detail)};
  }
  std::vector<std::pair<std::string, std::string>> confirmed;
  for (const auto& p : pushed) {
    // A spec sent as written has no known commit, so nothing is recorded for it and no tracking
    // ref moves.
    if (p.id.empty()) continue;
    confirmed.emplace_back(p.source, p.id);
    std::string tracking;
    // The prefix is 11 characters long: refs/heads/main becomes refs/remotes/origin/main.
    if (p.destination.rfind("refs/heads/", 0) == 0)
      tracking = "refs/remotes/origin/" + p.destination.substr(11);
    else if (p.destination == kStoreRef) {
      tracking = std::string(kOriginTrackingRef);
      // The clone that first publishes the store (the one that ran init)
      // takes up other clones' store changes on `git fetch` from now on.
      ensure_store_fetch_refspec(root);
    } else {
      // Other destinations have no tracking ref to move here, but their commits are already in
      // `confirmed` and are still recorded.
      continue;
    }
    advance_tracking_ref(root, tracking, p.id);
  }
  (void)record_pushed_commits(root, confirmed, core::now_rfc3339());
  return {false, StoreSyncOutcome::of(StoreSyncOutcome::Kind::Pushed)};
}

core::Result<StoreSyncOutcome> push_store_ref_with_retry(const std::string& root, std::chrono::milliseconds timeout,
                                                         const Sleeper& sleep) {
  std::function<PushAttempt(std::uint32_t)> attempt = [&](std::uint32_t) {
    // The store ref is resolved anew in each attempt, so a retry sends the commit it names by
    // then. If a timed-out push did land and the remote is still there, git reports success for
    // the repeat.
    return push_refs_atomic(root, {std::string(kStorePushRefspec)}, timeout);
  };
  std::function<bool(const PushAttempt&)> transient = [](const PushAttempt& a) { return a.transient; };
  return retry_transient(attempt, transient, sleep).result;
}

// Compares the two refs as they stand in this clone, without asking the remote, so the answer is
// as fresh as the last fetch. A ref that does not exist is a relation, not an error; an error
// means a read failed.
core::Result<StoreRefRelation> store_ref_divergence(const std::string& root, std::string_view tracking) {
  auto local = git_rev_parse_verify(root, std::string(kStoreRef), "read store ref");
  if (!local) return core::fail("Failed to read store ref: " + local.error().message);
  auto tracked = git_rev_parse_verify(root, std::string(tracking), "read tracked remote store ref");
  if (!tracked) return core::fail("Failed to read tracked remote store ref: " + tracked.error().message);
  StoreRefRelation out{*local, *tracked, StoreRefDivergence::NoRef};
  // The order of the tests carries the meaning. A missing tracked ref is NoRef even when a local
  // store exists; a missing local one is Behind, which lets reconcile_store create it from the
  // tracked commit. Equality comes before ancestry because git counts a commit as its own
  // ancestor. With A tracked and B made on A locally, the answer is Ahead; with B local and C
  // tracked, both made on A, it is Diverged.
  if (!out.tracked) out.relation = StoreRefDivergence::NoRef;
  else if (!out.local) out.relation = StoreRefDivergence::Behind;
  else if (*out.local == *out.tracked) out.relation = StoreRefDivergence::InSync;
  else if (git_is_ancestor(root, *out.tracked, *out.local)) out.relation = StoreRefDivergence::Ahead;
  else if (git_is_ancestor(root, *out.local, *out.tracked)) out.relation = StoreRefDivergence::Behind;
  else out.relation = StoreRefDivergence::Diverged;
  return out;
}

}  // namespace git
