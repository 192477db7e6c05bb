/*
 * Brings the current branch and the store ref into step with origin in one pass, and words the
 * result as a one-line status. The pass fetches the branch, counts how far it is ahead of and
 * behind its upstream, and takes one road: fast-forward, atomic push, or leaving the branch where
 * it is. One recorder goes through the steps, so their started and closing events belong to one
 * cycle. The push road carries the store ref along with the branch, while the others end in a
 * separate store sync. A failed fetch or merge ends the pass before the store is reached.
 */
#include "model/services/lifecycle/coordination.hpp"

#include "git/durability.hpp"
#include "git/integration_publish.hpp"
#include "git/repo.hpp"
#include "git/runner.hpp"
#include "model/store/store_sync.hpp"

namespace fs = std::filesystem;

namespace model::services::lifecycle {

using namespace store;

namespace {

using Kind = CoordinationOutcome::Kind;
using git::DurabilityState;
using git::DurabilityStep;

std::optional<std::string> resolve(const std::string& root, const std::string& revision) {
  return git::rev_parse_verify_git(root, revision);
}

// Counts, message and store result keep their defaults here, so an early exit carries just its
// kind and perhaps a branch.
CoordinationOutcome of(Kind kind, std::string branch = {}) {
  CoordinationOutcome outcome;
  outcome.kind = kind;
  outcome.branch = std::move(branch);
  return outcome;
}

CoordinationOutcome failed(std::string message) {
  CoordinationOutcome outcome = of(Kind::SyncFailed);
  outcome.message = std::move(message);
  return outcome;
}

// All four arguments have the same type, so a swapped pair still compiles. The order is ref, from,
// to, detail.
git::DurabilityEventTexts texts(std::optional<std::string> ref, std::optional<std::string> from,
                                std::optional<std::string> to, std::optional<std::string> detail) {
  return {std::move(ref), std::move(from), std::move(to), std::move(detail)};
}

// The store step: one sync pass of the store ref, bracketed by its events.
git::StoreSyncOutcome reconcile_store_step(const std::string& root, git::DurabilityRecorder& cycle) {
  const std::string ref(git::kStoreRef);
  // The ref is read before the sync, because the sync may move it. The closing event resolves it
  // again, which gives the event a before and after pair.
  const auto from = resolve(root, ref);
  git::append_durability_event(cycle, DurabilityStep::ReconcileStore, DurabilityState::Started,
                               texts(ref, from, std::nullopt, std::nullopt));
  auto synced = sync_store(root);
  // The closing state and detail are worked out from the whole result, error included, so the
  // step's closing event is written before the error is handled.
  const auto [state, detail] = git::store_step_closing(synced);
  git::append_durability_event(cycle, DurabilityStep::ReconcileStore, state, texts(ref, from, resolve(root, ref), detail));
  // An error becomes a deferred store result instead of failing the pass, so what was found out
  // about the branch still reaches the caller.
  if (!synced) return git::StoreSyncOutcome::deferred(synced.error().message);
  return *synced;
}

// `fetch origin <branch>`: none on success, else the failure's text.
std::optional<std::string> fetch_branch(const std::string& root, const std::string& branch) {
  git::GitCommand c = git::git_command();
  c.args.insert(c.args.end(), {"-C", root, "fetch", "origin", branch});
  git::apply_git_auth_env(root, c);
  const auto limit = git::git_network_timeout();
  git::CommandRun run = git::run_command_with_timeout(std::move(c), limit);
  // The exit code is looked at last, once the run is known to have neither timed out nor failed to
  // start. A limit whose count is 30000 reads "git fetch timed out after 30000ms".
  if (run.kind == git::CommandRun::Kind::TimedOut)
    return "git fetch timed out after " + std::to_string(limit.count()) + "ms";
  if (run.kind == git::CommandRun::Kind::SpawnFailed) return run.spawn_error;
  if (run.exit_code != 0) return git::git_failure_detail(run.err);
  return std::nullopt;
}

}  // namespace

// The missing remote and the detached HEAD are answered before the recorder starts, so these two
// exits leave no events. From the recorder on, a Started event is followed by one that closes the
// step.
CoordinationOutcome sync_main_and_store(const fs::path& root_path) {
  const std::string root = root_path.string();
  if (!git::has_origin_remote(root)) return of(Kind::NoRemote);
  auto branch = git::current_branch(root);
  if (!branch) return of(Kind::DetachedHead);
  git::DurabilityRecorder cycle = git::DurabilityRecorder::start(root_path);
  git::append_durability_event(cycle, DurabilityStep::Fetch, DurabilityState::Started, git::DurabilityEventTexts{}.with_ref(*branch));
  if (auto failure = fetch_branch(root, *branch)) {
    // Git reports a branch that origin does not have as "couldn't find remote ref". Matching the
    // tail of that wording separates a branch that was not pushed yet, which is skipped, from a
    // real fetch failure.
    if (failure->find("find remote ref") != std::string::npos) {
      git::append_durability_event(cycle, DurabilityStep::Fetch, DurabilityState::Skipped,
                                   texts(*branch, std::nullopt, std::nullopt, "branch not on the remote yet"));
      return of(Kind::NoUpstream, *branch);
    }
    git::append_durability_event(cycle, DurabilityStep::Fetch, DurabilityState::Failed,
                                 texts(*branch, std::nullopt, std::nullopt, *failure));
    return failed(*failure);
  }
  const std::string upstream = "origin/" + *branch;
  const auto upstream_tip = resolve(root, upstream);
  // A fetch can succeed and still leave no origin/<branch> name, for instance when the remote's
  // refspec does not cover the branch. Without that tip there is nothing to count against.
  if (!upstream_tip) {
    git::append_durability_event(cycle, DurabilityStep::Fetch, DurabilityState::Skipped,
                                 texts(*branch, std::nullopt, std::nullopt, "no upstream on the remote"));
    return of(Kind::NoUpstream, *branch);
  }
  git::append_durability_event(cycle, DurabilityStep::Fetch, DurabilityState::Ok,
                               texts(upstream, std::nullopt, upstream_tip, std::nullopt));
  // The two counts choose the road: 2 ahead and 3 behind is diverged, 0 and 3 fast-forwards, 2 and
  // 0 pushes, 0 and 0 leaves just the store to sync.
  const auto [ahead, behind] = git::left_right_count(root, upstream, *branch);
  const bool dirty = git::dirty_tracked_files(root);

  CoordinationOutcome outcome = of(Kind::MainInSync, *branch);
  // The counts are taken before any merge or push. A FastForwarded outcome with behind 3 therefore
  // tells how far the branch moved, not where it stands now.
  outcome.ahead = ahead;
  outcome.behind = behind;
  // With commits on both sides neither a fast-forward nor a plain push can work, so the branch is
  // left alone. The store has its own ref and is still synced.
  if (ahead > 0 && behind > 0) {
    git::append_durability_event(
        cycle, DurabilityStep::FastForwardMain, DurabilityState::Refused,
        texts(*branch, std::nullopt, std::nullopt,
              "diverged (" + std::to_string(ahead) + " ahead, " + std::to_string(behind) + " behind)"));
    outcome.kind = Kind::MainDiverged;
    outcome.store = reconcile_store_step(root, cycle);
    return outcome;
  }
  if (ahead == 0 && behind == 0) {
    outcome.store = reconcile_store_step(root, cycle);
    return outcome;
  }
  if (ahead == 0) {
    // The dirty flag matters on this road alone, because a fast-forward rewrites files in the
    // working tree. The push road sends commits and does not look at it.
    if (dirty) {
      git::append_durability_event(
          cycle, DurabilityStep::FastForwardMain, DurabilityState::Refused,
          texts(*branch, std::nullopt, std::nullopt, "behind " + std::to_string(behind) + " but the working tree is dirty"));
      outcome.kind = Kind::BehindDirty;
      outcome.store = reconcile_store_step(root, cycle);
      return outcome;
    }
    const auto before = resolve(root, "HEAD");
    git::append_durability_event(cycle, DurabilityStep::FastForwardMain, DurabilityState::Started,
                                 texts(*branch, before, std::nullopt, std::nullopt));
    // A failed merge returns without the store step, so the outcome's store field holds no sync
    // result.
    if (auto merged = git::merge_ff_only(root, upstream); !merged) {
      git::append_durability_event(cycle, DurabilityStep::FastForwardMain, DurabilityState::Failed,
                                   texts(*branch, before, std::nullopt, merged.error().message));
      return failed(merged.error().message);
    }
    git::append_durability_event(cycle, DurabilityStep::FastForwardMain, DurabilityState::Ok,
                                 texts(*branch, before, resolve(root, "HEAD"), std::nullopt));
    outcome.kind = Kind::FastForwarded;
    outcome.store = reconcile_store_step(root, cycle);
    return outcome;
  }
  // Only ahead: the branch and the store ref travel together.
  const auto head = resolve(root, "HEAD");
  git::append_durability_event(cycle, DurabilityStep::AtomicPush, DurabilityState::Started,
                               texts(std::nullopt, head, std::nullopt, "main + store \u2192 origin"));
  auto pushed = git::push_main_and_store_atomic(root, *branch, git::store_push_timeout());
  if (!pushed) {
    git::append_durability_event(cycle, DurabilityStep::AtomicPush, DurabilityState::Failed,
                                 texts(std::nullopt, std::nullopt, std::nullopt, pushed.error().message));
    return failed(pushed.error().message);
  }
  // A call that succeeds as a Result may still not have pushed, so its kind is read as well. A
  // missing remote is recorded as skipped, not as failed.
  if (pushed->kind == git::StoreSyncOutcome::Kind::NoRemote) {
    git::append_durability_event(cycle, DurabilityStep::AtomicPush, DurabilityState::Skipped,
                                 texts(std::nullopt, std::nullopt, std::nullopt, "no coordination remote"));
    return of(Kind::NoRemote);
  }
  // The branch was ahead, so just Pushed proves that the commits arrived. Kinds that are fine for
  // a store sync, such as UpToDate, count as unconfirmed here.
  if (pushed->kind != git::StoreSyncOutcome::Kind::Pushed) {
    const std::string text = git::to_string(*pushed);
    git::append_durability_event(cycle, DurabilityStep::AtomicPush, DurabilityState::Failed,
                                 texts(std::nullopt, std::nullopt, std::nullopt, "push not confirmed (" + text + ")"));
    return failed("push not confirmed on the remote (" + text + ")");
  }
  git::append_durability_event(cycle, DurabilityStep::AtomicPush, DurabilityState::Ok,
                               texts(*branch, head, resolve(root, "HEAD"), "main + store verified on the remote"));
  // The store field is not filled on this road, as the push already covered the store ref. Code
  // that reads the outcome must go by the kind.
  outcome.kind = Kind::Published;
  return outcome;
}

// The first sentence comes from the branch's kind and the second from the store result.
// BehindDirty with a Pulled store gives "Project files: need attention. Kavel board: updated."
std::string board_status_line(const CoordinationOutcome& outcome) {
  auto store_label = [&] {
    switch (outcome.store.kind) {
      case git::StoreSyncOutcome::Kind::UpToDate: return "Kavel board: current";
      case git::StoreSyncOutcome::Kind::Pushed:
      case git::StoreSyncOutcome::Kind::Queued:
      case git::StoreSyncOutcome::Kind::Pulled: return "Kavel board: updated";
      default: return "Kavel board: needs attention";
    }
  };
  switch (outcome.kind) {
    // The leading std::string is needed because store_label yields a plain character pointer, and
    // two of those cannot be added.
    case Kind::MainInSync: return std::string("Project files: current. ") + store_label() + ".";
    case Kind::FastForwarded: return std::string("Project files: updated. ") + store_label() + ".";
    case Kind::Published: return "Project files: published. Kavel board: updated.";
    case Kind::BehindDirty:
    case Kind::MainDiverged: return std::string("Project files: need attention. ") + store_label() + ".";
    // NoRemote, DetachedHead, NoUpstream and SyncFailed end here. The pass returns them without a
    // store result, so the board's wording is fixed too.
    default: return "Project files: need attention. Kavel board: needs attention.";
  }
}

}  // namespace model::services::lifecycle
