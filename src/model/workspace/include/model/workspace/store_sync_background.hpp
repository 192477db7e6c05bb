// Keeping a long-running process's store in step with the remote: the store
// reconciler (one sync pass of refs/kavel/store, announcing pulled content
// through the store owner) and the auto-publisher (the default branch and
// the store ref pushed together, its health kept for status views).
//
// Both wait 120 s between passes; after failures the wait backs off from
// 5 s, doubling, up to 300 s. The waiting goes through a clock object so the
// schedule can be driven without real time passing.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "git/store_remote.hpp"

namespace model::workspace {

struct BackgroundSyncSchedule {
  std::chrono::milliseconds interval{120'000};
  std::chrono::milliseconds backoff_base{5'000};
  std::chrono::milliseconds backoff_cap{300'000};
  std::uint32_t report_threshold = 5;
};

struct PublishHealth {
  enum class Kind { None, Deferred, Conflict };
  Kind kind = Kind::None;
  std::string reason;
  std::uint32_t consecutive_failures = 0;
  bool escalated = false;
  std::vector<std::string> paths;
  friend bool operator==(const PublishHealth&, const PublishHealth&) = default;
};

struct BackgroundSyncState {
  BackgroundSyncSchedule schedule;
  std::uint32_t consecutive_failures = 0;
  PublishHealth last_problem;
};

struct BackgroundPassResult {
  enum class Kind { Changed, Clean, NoRemote, Failed, Conflict };
  Kind kind = Kind::Clean;
  std::string message;
  std::vector<std::string> paths;
};

// The wait before the next pass: the interval after a success, else the
// backoff for the current failure count.
[[nodiscard]] std::chrono::milliseconds background_wait(const BackgroundSyncState& state);

class BackgroundClock {
 public:
  virtual ~BackgroundClock() = default;
  // Waits `duration`; may return early once `stop` is set.
  virtual void wait(std::chrono::milliseconds duration, const std::atomic<bool>& stop) = 0;
};
[[nodiscard]] std::shared_ptr<BackgroundClock> real_background_clock();

// One reconciler pass; failures and conflicts are reported on `report`.
BackgroundPassResult reconcile_store_once(const std::filesystem::path& root, BackgroundSyncState& state,
                                          std::ostream& report);
// One auto-publisher pass of the default branch and the store ref.
BackgroundPassResult auto_publish_once(const std::filesystem::path& root, BackgroundSyncState& state);

[[nodiscard]] PublishHealth publish_health_snapshot();
void update_publish_health(const PublishHealth& health);

using BackgroundPass = std::function<void(BackgroundSyncState&)>;
// Wait, stop if asked, pass, repeat.
void run_background_loop(BackgroundSyncState& state, const BackgroundPass& pass, BackgroundClock& clock,
                         const std::atomic<bool>& stop);

struct BackgroundServiceHandle {
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::optional<std::thread> thread;  // none when the thread could not start
};

// Receives what a reconciler pass reports (repeated fetch failures, a
// same-record conflict), one whole text per pass, on the reconciler's thread.
// The library prints nothing itself: the program running the reconciler
// decides where the text goes.
using BackgroundReport = std::function<void(const std::string& text)>;

[[nodiscard]] BackgroundServiceHandle spawn_store_reconciler(std::filesystem::path root, BackgroundReport report = {},
                                                             std::shared_ptr<BackgroundClock> clock = real_background_clock());
[[nodiscard]] BackgroundServiceHandle spawn_auto_publisher(std::filesystem::path root,
                                                           std::shared_ptr<BackgroundClock> clock = real_background_clock());

}  // namespace model::workspace
