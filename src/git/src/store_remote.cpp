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
#include "git/watermarks.hpp"
#include "refs_in_process.hpp"

namespace git {

namespace {

CommandRun plain_run(const std::string& root, std::vector<std::string> args) {
  GitCommand c = plain_git();
  c.args = {"-C", root};
  c.args.insert(c.args.end(), args.begin(), args.end());
  return run_command_with_timeout(std::move(c), local_git_timeout());
}

bool contains_any(const std::string& text, std::initializer_list<std::string_view> needles) {
  for (auto n : needles)
    if (text.find(n) != std::string::npos) return true;
  return false;
}

}  // namespace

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

std::chrono::milliseconds store_push_timeout() {
  return duration_setting("KAVEL_STORE_PUSH_TIMEOUT_MS", std::chrono::milliseconds(2000));
}

std::chrono::milliseconds git_network_timeout() {
  return duration_setting("KAVEL_GIT_NETWORK_TIMEOUT_MS", std::chrono::milliseconds(30000));
}

std::uint32_t store_sync_retries() {
  const char* raw = std::getenv("KAVEL_STORE_SYNC_RETRIES");
  if (!raw) return 3;
  std::string_view text(raw);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.size() > 10) return 3;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 3;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value > 0xffffffffULL) return 3;
  return static_cast<std::uint32_t>(value);
}

std::chrono::milliseconds store_sync_backoff(std::uint32_t attempt) {
  constexpr long long kCap = 5000;
  long long base = duration_setting("KAVEL_STORE_SYNC_BACKOFF_MS", std::chrono::milliseconds(200)).count();
  std::uint32_t n = std::max<std::uint32_t>(attempt, 1);
  unsigned shift = std::min<std::uint32_t>(n - 1, 5);
  // Saturate rather than overflow: anything past the cap is the cap.
  if (base >= kCap || base > (kCap >> shift)) return std::chrono::milliseconds(kCap);
  return std::chrono::milliseconds(std::min(base << shift, kCap));
}

Sleeper real_sleeper() {
  return [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
}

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
  return redact_credentials(joined);
}

bool has_origin_remote(const std::string& root) {
  if (auto answered = in_process::remote_configured(root, "origin")) return *answered;
  CommandRun run = plain_run(root, {"remote"});
  if (!run.succeeded()) return false;
  std::istringstream in(run.out);
  std::string line;
  while (std::getline(in, line))
    if (trimmed(line) == "origin") return true;
  return false;
}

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
  std::function<RemoteStoreFetch(std::uint32_t)> attempt = [&](std::uint32_t) {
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
      if (core::ascii_lower(run.err).find("find remote ref") != std::string::npos) {
        out.kind = RemoteStoreFetch::Kind::Missing;
        return out;
      }
      out.kind = RemoteStoreFetch::Kind::Failed;
      out.message = git_failure_detail(run.err);
      return out;
    }
    auto tip = git_rev_parse_verify(root, std::string(kSyncTrackingRef), "read fetched store ref");
    if (tip && *tip) {
      out.kind = RemoteStoreFetch::Kind::Fetched;
      out.tip = **tip;
    }
    return out;
  };
  std::function<bool(const RemoteStoreFetch&)> transient = [](const RemoteStoreFetch& f) { return f.transient(); };
  return retry_transient(attempt, transient, sleep);
}

PushAttempt push_refs_atomic(const std::string& root, const std::vector<std::string>& refspecs,
                             std::chrono::milliseconds timeout) {
  if (refspecs.empty()) return {false, StoreSyncOutcome::of(StoreSyncOutcome::Kind::UpToDate)};
  GitCommand c = git_command();
  c.args.insert(c.args.end(), {"-C", root, "push", "--atomic", "origin"});
  c.args.insert(c.args.end(), refspecs.begin(), refspecs.end());
  apply_git_auth_env(root, c);
  CommandRun run = run_command_with_timeout(std::move(c), timeout);
  if (run.kind == CommandRun::Kind::TimedOut)
    return {true, StoreSyncOutcome::deferred("git push --atomic timed out after " + std::to_string(timeout.count()) +
                                             "ms; local refs intact")};
  if (run.kind == CommandRun::Kind::SpawnFailed) return {false, core::fail("Failed to publish refs: " + run.spawn_error)};
  if (run.exit_code != 0) {
    std::string err = core::ascii_lower(run.err);
    std::string detail = git_failure_detail(run.err);
    // By cause: a refused update (the remote holds commits this clone lacks,
    // or a hook or protection refused it) says so first, whatever summary
    // line git adds about the atomic transaction it abandoned.
    if (contains_any(err, {"non-fast-forward", "(fetch first)", "[rejected]"}))
      return {false, StoreSyncOutcome::deferred(
                         "the remote refused the update because it holds store commits this clone lacks "
                         "(non-fast-forward); nothing was published. Fetch and merge them (any store command does "
                         "after `git fetch`), then publish again. Original: " +
                         detail)};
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
  for (const auto& spec : refspecs) {
    auto colon = spec.find(':');
    std::string source = colon == std::string::npos ? spec : spec.substr(0, colon);
    std::string destination = colon == std::string::npos ? spec : spec.substr(colon + 1);
    std::string tracking;
    if (destination.rfind("refs/heads/", 0) == 0)
      tracking = "refs/remotes/origin/" + destination.substr(11);
    else if (destination == kStoreRef)
      tracking = std::string(kOriginTrackingRef);
    else
      continue;
    auto id = rev_parse_verify_git(root, source);
    if (!id) continue;
    GitCommand update = git_command();
    update.args.insert(update.args.end(), {"-C", root, "update-ref", tracking, *id});
    (void)run_command_with_timeout(std::move(update), local_git_timeout());
  }
  (void)record_push_watermarks(root, refspecs, core::now_rfc3339());
  return {false, StoreSyncOutcome::of(StoreSyncOutcome::Kind::Pushed)};
}

core::Result<StoreSyncOutcome> push_store_ref_with_retry(const std::string& root, std::chrono::milliseconds timeout,
                                                         const Sleeper& sleep) {
  std::function<PushAttempt(std::uint32_t)> attempt = [&](std::uint32_t) {
    return push_refs_atomic(root, {std::string(kStorePushRefspec)}, timeout);
  };
  std::function<bool(const PushAttempt&)> transient = [](const PushAttempt& a) { return a.transient; };
  return retry_transient(attempt, transient, sleep).result;
}

core::Result<StoreRefRelation> store_ref_divergence(const std::string& root, std::string_view tracking) {
  auto local = git_rev_parse_verify(root, std::string(kStoreRef), "read store ref");
  if (!local) return core::fail("Failed to read store ref: " + local.error().message);
  auto tracked = git_rev_parse_verify(root, std::string(tracking), "read tracked remote store ref");
  if (!tracked) return core::fail("Failed to read tracked remote store ref: " + tracked.error().message);
  StoreRefRelation out{*local, *tracked, StoreRefDivergence::NoRef};
  if (!out.tracked) out.relation = StoreRefDivergence::NoRef;
  else if (!out.local) out.relation = StoreRefDivergence::Behind;
  else if (*out.local == *out.tracked) out.relation = StoreRefDivergence::InSync;
  else if (git_is_ancestor(root, *out.tracked, *out.local)) out.relation = StoreRefDivergence::Ahead;
  else if (git_is_ancestor(root, *out.local, *out.tracked)) out.relation = StoreRefDivergence::Behind;
  else out.relation = StoreRefDivergence::Diverged;
  return out;
}

}  // namespace git
