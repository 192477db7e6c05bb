/*
 * Runs two background services: one syncs the store with its remote, the other publishes the main
 * branch together with the store. Each gets a thread from spawn that drives run_background_loop
 * with its own BackgroundSyncState: wait, check the stop flag, run one pass. A pass updates the
 * failure count in that state, and background_wait turns the count into the next delay. The
 * publisher also copies its last problem into a mutex-guarded global, so other threads can read it
 * without touching the loop's state.
 */
#include "model/workspace/store_sync_background.hpp"

#include <pthread.h>

#include <ostream>
#include <sstream>
#include <mutex>

#include "core/join.hpp"
#include "git/integration_publish.hpp"
#include "git/repo.hpp"
#include "git/store_snapshot.hpp"
#include "model/workspace/store_owner.hpp"
#include "model/store/store_sync.hpp"

namespace model::workspace {

using namespace store;

namespace fs = std::filesystem;

namespace {

std::mutex g_health_mutex;
PublishHealth g_health;

// Stops at the maximum, since wrapping to 0 would read as a success and drop the backoff.
void raise(std::uint32_t& count) {
  if (count != UINT32_MAX) ++count;
}

class RealClock final : public BackgroundClock {
 public:
  void wait(std::chrono::milliseconds duration, const std::atomic<bool>& stop) override {
    // Sleep in slices so a stop request is honoured within a second.
    auto until = std::chrono::steady_clock::now() + duration;
    // The deadline is fixed before the loop, so slices that oversleep do not add up: 2500 ms
    // sleeps 1 s, 1 s and then about half a second.
    while (!stop.load()) {
      auto left = until - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero()) return;
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, std::chrono::seconds(1)));
    }
  }
};

// When the system refuses a thread, the handle comes back with no thread in it instead of an
// exception, so callers must check for that. The name is captured as a bare pointer and must
// outlive the thread's start; the callers here pass literals.
BackgroundServiceHandle spawn(const char* name, std::function<void(BackgroundSyncState&)> pass,
                              std::shared_ptr<BackgroundClock> clock) {
  BackgroundServiceHandle handle;
  auto stop = handle.stop;
  try {
    handle.thread.emplace([name, pass = std::move(pass), clock, stop] {
      // Linux keeps 15 bytes of a thread name.
      std::string short_name = std::string(name).substr(0, 15);
      // The call refuses a longer name instead of cutting it; "kavel-store-reconciler" becomes
      // "kavel-store-rec".
      pthread_setname_np(pthread_self(), short_name.c_str());
      // Lives on this thread's stack, so passes change it without a lock.
      BackgroundSyncState state;
      run_background_loop(state, pass, *clock, *stop);
    });
  } catch (const std::system_error&) {
    handle.thread.reset();
  }
  return handle;
}

}  // namespace

// The first failure waits the base and each further one doubles it, up to the cap. With a base of
// 1000 ms and a cap of 60000 ms, the fourth failure waits 8000 ms; the seventh would wait 64000 ms
// and gets the cap.
std::chrono::milliseconds background_wait(const BackgroundSyncState& state) {
  const auto& s = state.schedule;
  if (state.consecutive_failures == 0) return s.interval;
  // The limit keeps the shift count below the width of the type.
  std::uint32_t shift = std::min<std::uint32_t>(state.consecutive_failures - 1, 31);
  long long base = s.backoff_base.count();
  long long cap = s.backoff_cap.count();
  // The cap is shifted down first, so the base is shifted up only when the result cannot overflow.
  if (base > 0 && (base > (cap >> shift) || base << shift > cap)) return s.backoff_cap;
  return std::chrono::milliseconds(std::min(base << shift, cap));
}

std::shared_ptr<BackgroundClock> real_background_clock() { return std::make_shared<RealClock>(); }

BackgroundPassResult reconcile_store_once(const fs::path& root, BackgroundSyncState& state, std::ostream& report) {
  owner_cached_store_for_reconciler(root);
  // Read before the sync: comparing it afterwards tells a push that also moved the local ref from
  // a plain push.
  const auto before = git::read_store_ref_id(root, git::kStoreRef);
  auto outcome = sync_store(root.string());
  // A merge of what origin holds with this clone's own changes, pushed:
  // the working store and the views follow it as they follow a pull.
  const bool merged = outcome && outcome->kind == git::StoreSyncOutcome::Kind::Pushed &&
                      git::read_store_ref_id(root, git::kStoreRef) != before;
  using K = git::StoreSyncOutcome::Kind;
  BackgroundPassResult result;
  if (!outcome) {
    raise(state.consecutive_failures);
    result = {BackgroundPassResult::Kind::Failed, outcome.error().message, {}};
  } else {
    switch (outcome->kind) {
      case K::Deferred:
        raise(state.consecutive_failures);
        result = {BackgroundPassResult::Kind::Failed, outcome->reason, {}};
        break;
      // Leaves the failure count as it was, neither raised nor cleared.
      case K::NoRemote:
        result = {BackgroundPassResult::Kind::NoRemote, {}, {}};
        break;
      case K::UpToDate:
      case K::Pushed:
      case K::Queued:
        state.consecutive_failures = 0;
        result = {BackgroundPassResult::Kind::Clean, {}, {}};
        if (merged) {
          (void)owner_announce_store_change(root);
          result = {BackgroundPassResult::Kind::Changed, {}, {}};
        }
        break;
      case K::Pulled:
        state.consecutive_failures = 0;
        // Bring the working store up to the pulled ref and tell the views.
        (void)owner_announce_store_change(root);
        result = {BackgroundPassResult::Kind::Changed, {}, {}};
        break;
      case K::Conflict:
        raise(state.consecutive_failures);
        result = {BackgroundPassResult::Kind::Conflict, {}, outcome->paths};
        break;
    }
  }
  // Reports from the fifth failure in a row, and again on each failed pass after it. Conflicts
  // raise the same count, so three conflicts and then two failures also reach it.
  if (result.kind == BackgroundPassResult::Kind::Failed && state.consecutive_failures > 4)
    report << "kavel store-reconcile: " << state.consecutive_failures
           << " consecutive fetch failures; the store may be stale until the remote recovers. Last: " << result.message
           << "\n";
  if (result.kind == BackgroundPassResult::Kind::Conflict)
    report << "kavel store-reconcile: same-record conflict, resolve manually: " << core::join(result.paths, ", ")
           << "\n";
  return result;
}

BackgroundPassResult auto_publish_once(const fs::path& root, BackgroundSyncState& state) {
  std::string r = root.string();
  auto outcome = git::publish_main_and_store(r, git::default_branch(r));
  using K = git::StoreSyncOutcome::Kind;
  auto deferred = [&](const std::string& reason) {
    // Raised first, so the recorded count and the threshold test include this pass: with a
    // threshold of 3, the third failure sets the flag.
    raise(state.consecutive_failures);
    state.last_problem = {PublishHealth::Kind::Deferred, reason, state.consecutive_failures,
                          state.consecutive_failures >= state.schedule.report_threshold, {}};
    return BackgroundPassResult{BackgroundPassResult::Kind::Failed, reason, {}};
  };
  if (!outcome) return deferred(outcome.error().message);
  switch (outcome->kind) {
    case K::Deferred: return deferred(outcome->reason);
    case K::NoRemote:
      state.last_problem = {};
      return {BackgroundPassResult::Kind::NoRemote, {}, {}};
    case K::Pushed:
      state.consecutive_failures = 0;
      state.last_problem = {};
      return {BackgroundPassResult::Kind::Changed, {}, {}};
    case K::UpToDate:
    case K::Queued:
    case K::Pulled:
      state.consecutive_failures = 0;
      state.last_problem = {};
      return {BackgroundPassResult::Kind::Clean, {}, {}};
    case K::Conflict:
      raise(state.consecutive_failures);
      // The recorded problem carries a count of 0 and no threshold flag, while the state's own
      // count still rises and lengthens the wait.
      state.last_problem = {PublishHealth::Kind::Conflict, {}, 0, false, outcome->paths};
      return {BackgroundPassResult::Kind::Conflict, {}, outcome->paths};
  }
  return {};
}

PublishHealth publish_health_snapshot() {
  std::lock_guard<std::mutex> lock(g_health_mutex);
  return g_health;
}

void update_publish_health(const PublishHealth& health) {
  std::lock_guard<std::mutex> lock(g_health_mutex);
  g_health = health;
}

// Waits before the first pass too, so nothing runs right at start. A stop request ends the loop
// after the wait but does not interrupt a pass under way. The pass must not throw: an exception
// leaving the thread's function ends the process.
void run_background_loop(BackgroundSyncState& state, const BackgroundPass& pass, BackgroundClock& clock,
                         const std::atomic<bool>& stop) {
  while (true) {
    clock.wait(background_wait(state), stop);
    if (stop.load()) return;
    pass(state);
  }
}

BackgroundServiceHandle spawn_store_reconciler(fs::path root, BackgroundReport report,
                                               std::shared_ptr<BackgroundClock> clock) {
  return spawn("kavel-store-reconciler",
               [root, report = std::move(report)](BackgroundSyncState& state) {
                 std::ostringstream text;
                 (void)reconcile_store_once(root, state, text);
                 // Called on the background thread, with the text of this pass alone, and skipped
                 // when the pass had nothing to say.
                 if (report && !text.view().empty()) report(text.str());
               },
               std::move(clock));
}

BackgroundServiceHandle spawn_auto_publisher(fs::path root, std::shared_ptr<BackgroundClock> clock) {
  return spawn("kavel-auto-publisher",
               [root](BackgroundSyncState& state) {
                 (void)auto_publish_once(root, state);
                 // Runs after every pass, so a success replaces an earlier problem with the empty
                 // state.
                 update_publish_health(state.last_problem);
               },
               std::move(clock));
}

}  // namespace model::workspace
