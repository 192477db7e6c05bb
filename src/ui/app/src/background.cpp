/*
 * Writes interface changes to a workspace on disk and commits them to the store, with a helper
 * that runs such work on detached threads. Both commit functions open the workspace, change it,
 * save it and then commit, and they stop at the first failure with a message through the report
 * callback. Plan picks carry a number, so a pick that has been overtaken writes nothing. The
 * timestamp repair updates the shown issues first and writes them from a background thread. A
 * shared count lets a caller wait for those threads.
 */
#include "ui/app/background.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/time.hpp"
#include "model/store/store_sync.hpp"
#include "ui/app/saves.hpp"

namespace fs = std::filesystem;

namespace ui::app {

namespace {

std::atomic<std::uint64_t> plan_pick_sequence{0};
// Held around the check, the save and the commit of a pick. A std::mutex is
// released by a body that ends abnormally, so one failed commit never stops
// the picks after it.
std::mutex plan_pick_lock;

struct Running {
  std::mutex mutex;
  std::condition_variable idle;
  std::size_t count = 0;
};
Running& running() {
  static auto* r = new Running();  // outlives every detached thread
  return *r;
}

}  // namespace

std::uint64_t next_plan_pick() { return ++plan_pick_sequence; }

void commit_plan_picker_change(const fs::path& root, std::optional<std::string> active_plan_id, std::uint64_t pick,
                               const CommitReport& report) {
  std::lock_guard lock(plan_pick_lock);
  // If pick 2 was taken before pick 1 got the lock, the counter reads 2, so pick 1 returns without
  // a report. The test sits inside the lock so that a later pick writes after this one and its
  // choice stands.
  if (plan_pick_sequence.load() != pick) return;
  auto ws = model::workspace::open_workspace(root, model::workspace::OpenOptions::as_stored());
  if (!ws) {
    report("Plan picker save failed: " + ws.error().text());
    return;
  }
  model::workspace::WorkspacePlan plan = model::workspace::load_plan_state(root);
  // Only the active id is replaced in the plan state just loaded from root; nullopt leaves no
  // named plan active.
  plan.named_plans.active_plan_id = std::move(active_plan_id);
  if (auto saved = model::workspace::save_workspace(*ws, model::workspace::SaveOptions::with_plan(plan)); !saved) {
    report("Plan picker save failed: " + saved.error().text());
    return;
  }
  auto committed = model::store::commit_after_mutation(root, kUiCommitMessage, model::store::PublishMode::Foreground);
  if (!committed) report("Plan picker store commit failed: " + committed.error().text());
  else if (auto why = model::store::unpublished_reason(*committed)) report(unpublished_toast(*why));
}

std::vector<std::string> issues_needing_timestamps(const std::vector<model::records::WorkspaceIssue>& issues,
                                                   const std::string& now) {
  std::vector<std::string> ids;
  // The loop variable is a copy, so the check can normalize it and leave the caller's issues
  // untouched.
  for (auto issue : issues)
    if (model::workspace::normalize_issue_timestamps(issue, now)) ids.push_back(issue.id);
  return ids;
}

void commit_normalized_issues(const fs::path& root, const std::vector<std::string>& issue_ids, const std::string& now,
                              const CommitReport& report) {
  auto ws = model::workspace::open_workspace(root, model::workspace::OpenOptions::as_stored());
  if (!ws) {
    report("Timestamp repair failed: " + ws.error().text());
    return;
  }
  bool changed = false;
  for (auto& issue : ws->issues)
    if (std::find(issue_ids.begin(), issue_ids.end(), issue.id) != issue_ids.end())
      changed |= model::workspace::normalize_issue_timestamps(issue, now);
  // Nothing is saved or committed when the listed issues are gone from disk or already normal
  // there.
  if (!changed) return;
  // The workspace saves against what it loaded: only these issues are written.
  if (auto saved = model::workspace::save_workspace(*ws); !saved) {
    report("Timestamp repair failed: " + saved.error().text());
    return;
  }
  auto committed = model::store::commit_after_mutation(root, kUiCommitMessage, model::store::PublishMode::Foreground);
  if (!committed) report("Timestamp repair failed: " + committed.error().text());
  else if (auto why = model::store::unpublished_reason(*committed)) report(unpublished_toast(*why));
}

void normalize_timestamps_effect(const Dashboard& d, const CommitReport& report) {
  view::effect([d, report] {
    if (d.forms.normalize_guard.get()) return;
    // Set before the search, so the pass is not repeated even when no issue needs repair.
    d.forms.normalize_guard.set(true);
    auto issues = d.s.issues.peek();
    const std::string now = core::now_rfc3339();
    std::vector<std::string> ids;
    for (auto& issue : issues)
      if (model::workspace::normalize_issue_timestamps(issue, now)) ids.push_back(issue.id);
    if (ids.empty()) return;
    d.s.issues.set(std::move(issues));
    // The write reuses the same now, so disk and screen get the same stamps. Its report is called
    // on the background thread.
    run_background_commit([root = d.root, ids = std::move(ids), now, report] {
      commit_normalized_issues(root, ids, now, report);
    });
  });
}

void run_background_commit(std::function<void()> body) {
  {
    // Counted before the thread starts, so a wait that begins right after this call cannot miss
    // it.
    std::lock_guard lock(running().mutex);
    ++running().count;
  }
  std::thread([body = std::move(body)] {
    // Declared ahead of the try block, so the count drops after the body has returned or thrown.
    struct Done {
      ~Done() {
        std::lock_guard lock(running().mutex);
        --running().count;
        running().idle.notify_all();
      }
    } done;
    try {
      body();
    } catch (...) {
      // A body that ends abnormally loses its write; the next change writes again.
    }
  }).detach();
}

// Returns false if work is still running at the limit; the threads carry on regardless.
bool wait_for_background_commits(std::chrono::milliseconds limit) {
  std::unique_lock lock(running().mutex);
  return running().idle.wait_for(lock, limit, [] { return running().count == 0; });
}

}  // namespace ui::app
