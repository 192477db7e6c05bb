/*
 * Keeps the dashboard's signals in step with a project's store on disk. Watcher threads push what
 * changed into a queue, which wakes the UI loop; after a short pause one pass drains it,
 * classifies the paths and starts a blocking reload, whose result is applied in one batch. Just
 * one reload runs at a time, and later messages wait in the queue for the next pass. A result that
 * overlaps an unsaved edit or a newer save is dropped and the store read again. The watcher must
 * be owned by a shared pointer before it begins.
 */
#include "ui/app/records_watch.hpp"

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

#include "core/utf8.hpp"
#include "model/services/people/current_person.hpp"
#include "model/workspace/project_library.hpp"
#include "model/workspace/store_owner.hpp"
#include "model/workspace/workspace_ops.hpp"
#include "platform/dir_watch.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace ui::app {

// True for a path with a .git part anywhere, and for names such as "a.local.toml", "a.lock" or
// "a.tmp1". A name that isn't valid UTF-8 counts as relevant, so doubt leads to a reload and not
// to a missed change.
bool is_ignored_watch_path(const fs::path& path) {
  for (const auto& part : path)
    if (part == ".git") return true;
  if (!path.has_filename()) return false;
  std::string name = path.filename().string();
  if (!core::is_valid_utf8(name)) return false;
  return name.ends_with(".local.toml") || name.ends_with(".lock") || name.find(".tmp") != std::string::npos;
}

namespace {

// Compares whole path parts, not text, so "issues-old/a" is not under "issues". A folder counts as
// being under itself.
bool under(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

}  // namespace

std::optional<RecordChanges> classify_record_changes(const std::vector<fs::path>& paths, bool force_full,
                                                     const fs::path& root, std::size_t limit) {
  std::vector<fs::path> kept;
  for (const auto& p : paths)
    if (!is_ignored_watch_path(p)) kept.push_back(p);
  // Nothing means that no reload is needed at all, which differs from a RecordChanges with empty
  // fields.
  if (kept.empty() && !force_full) return std::nullopt;
  RecordChanges changes;
  bool forced = force_full;
  // The prefix is stripped from the root and from each path alike; stripped on one side only,
  // paths in the same folder would not match.
  fs::path issues = model::workspace::strip_verbatim_prefix(root) / ".kavel" / "records" / "issues";
  for (const auto& raw : kept) {
    fs::path p = model::workspace::strip_verbatim_prefix(raw);
    std::string name = p.has_filename() ? p.filename().string() : std::string();
    if (under(p, issues)) {
      // A file "ab.rec" gives the stem "ab". The length test turns away a bare ".rec", whose stem
      // would be empty; like other unexpected names in this folder, it forces a full reload.
      if (core::is_valid_utf8(name) && name.size() > 4 && name.ends_with(".rec")) {
        std::string stem = name.substr(0, name.size() - 4);
        // One save can raise several events for the same file; the stem is kept once, so the
        // record is read once and counts once towards the limit.
        if (std::find(changes.issue_stems.begin(), changes.issue_stems.end(), stem) == changes.issue_stems.end())
          changes.issue_stems.push_back(std::move(stem));
      } else {
        forced = true;
      }
    } else if (name == "store.meta") {
      changes.store_meta_changed = true;
    } else {
      forced = true;
    }
  }
  // With a limit of 3, three changed issues are read one by one and a fourth makes it a full
  // reload. A forced reload wins whatever the count.
  changes.full_reload = forced || changes.issue_stems.size() > limit;
  return changes;
}

namespace {

// Opens the workspace read-only, and reads the plan and focus from the same root. Failure to open
// is returned as a value for the caller to judge, so this can run inside the blocking job.
StoreReload full_reload(const fs::path& root) {
  auto workspace = model::workspace::open_workspace(
      root, model::workspace::OpenOptions::as_stored(model::workspace::LoadMode::ReadOnly));
  if (!workspace) return ReloadFailed{workspace.error().text()};
  FullReload out;
  out.issues = std::move(workspace->issues);
  out.decisions = std::move(workspace->decisions);
  out.people = std::move(workspace->people);
  out.plan = model::workspace::load_plan_state(root);
  out.focus_issue_id = model::services::people::load_focus_issue_id(root);
  return out;
}

}  // namespace

StoreReload run_store_reload(const fs::path& root, const RecordChanges& changes) {
  if (changes.full_reload) return full_reload(root);
  PartialReload out;
  for (const auto& stem : changes.issue_stems) {
    auto issue = model::workspace::touch_issue_timestamps(root, stem);
    // An issue that can't be read drops the partial result and reads the whole store, so a
    // half-finished list of updates is never handed on. A stem whose record no longer exists is
    // not a failure: it yields an empty record, which later removes the issue.
    if (!issue) return full_reload(root);
    out.updates.emplace_back(stem, std::move(*issue));
  }
  if (changes.store_meta_changed) {
    // The plan stays unset unless store.meta changed, and that tells apply_store_reload to leave
    // plan and focus alone.
    out.plan = model::workspace::load_plan_state(root);
    out.focus_issue_id = model::services::people::load_focus_issue_id(root);
  }
  return out;
}

// Writes a reload into the signals as one batch, so views don't see new issues beside an old plan.
// A ReloadFailed matches neither case and leaves what is shown as it is.
void apply_store_reload(const DashboardSignals& s, StoreReload reload) {
  view::batch([&] {
    if (auto* full = std::get_if<FullReload>(&reload)) {
      s.issues.set(std::move(full->issues));
      s.decisions.set(std::move(full->decisions));
      s.people.set(std::move(full->people));
      s.plan_state.set(std::move(full->plan));
      s.focus_issue_id.set(std::move(full->focus_issue_id));
      return;
    }
    auto* partial = std::get_if<PartialReload>(&reload);
    if (!partial) return;
    // With no updates the issue signal isn't touched, so a change of store.meta alone doesn't
    // disturb the views of the issues.
    if (!partial->updates.empty()) {
      s.issues.update([&](auto& list) {
        for (auto& [stem, record] : partial->updates) {
          if (record) {
            // A known issue is replaced where it stands, so the list keeps its order; a new one
            // goes to the end, and an empty record removes its issue.
            auto it = std::find_if(list.begin(), list.end(), [&](const auto& i) { return i.id == stem; });
            if (it != list.end())
              *it = std::move(*record);
            else
              list.push_back(std::move(*record));
          } else {
            std::erase_if(list, [&](const auto& i) { return i.id == stem; });
          }
        }
      });
    }
    if (partial->plan) {
      s.plan_state.set(std::move(*partial->plan));
      s.focus_issue_id.set(std::move(partial->focus_issue_id));
    }
  });
}

namespace {

struct WatchMessage {
  std::vector<fs::path> paths;
  bool reload_all = false;
};

// The queue between the watcher threads and the UI loop. Producers only
// push and, when the loop sleeps, wake it through the executor.
struct WatchQueue {
  std::mutex mutex;
  std::deque<WatchMessage> messages;
  // True from the moment a wake is posted until the queue is drained, so a burst of a hundred
  // events posts one wake.
  bool wake_posted = false;
  bool closed = false;
  std::function<void()> wake;  // posts the loop's pass; set before any push

  void push(WatchMessage message) {
    std::function<void()> to_call;
    {
      std::lock_guard lock(mutex);
      if (closed) return;
      messages.push_back(std::move(message));
      if (!wake_posted) {
        wake_posted = true;
        // Copied under the lock and called after it is released, so the executor never runs with
        // the queue's mutex held.
        to_call = wake;
      }
    }
    if (to_call) to_call();
  }
  std::deque<WatchMessage> drain() {
    std::lock_guard lock(mutex);
    // Cleared under the same lock that takes the messages, so a push right afterwards finds it
    // false and posts a wake of its own.
    wake_posted = false;
    return std::exchange(messages, {});
  }
  void close() {
    std::lock_guard lock(mutex);
    // Later pushes are dropped from here on, which lets a producer thread that is still running
    // finish without waking the loop.
    closed = true;
  }
  // Starts another pass for messages that arrived while a reload ran.
  void rewake() {
    // A pass that finds a reload running returns without draining, which leaves the wake mark set,
    // and pushes then post nothing. Without this call those messages would sit in the queue.
    std::function<void()> to_call;
    {
      std::lock_guard lock(mutex);
      if (closed || messages.empty()) return;
      wake_posted = true;
      to_call = wake;
    }
    to_call();
  }
};

// Joins the event sources to the queue and runs the passes. The producer threads hold only the
// queue; the reload state and signals below belong to the UI loop, which is why those fields need
// no lock.
class Watcher final : public RecordsWatcher, public std::enable_shared_from_this<Watcher> {
 public:
  Watcher(view::Scope scope, fs::path root, DashboardSignals signals, WatchLog log)
      : scope_(scope), root_(std::move(root)), s_(std::move(signals)), log_(std::move(log)) {}

  ~Watcher() override { stop(); }

  void begin() {
    queue_ = std::make_shared<WatchQueue>();
    std::weak_ptr<Watcher> weak = weak_from_this();
    std::shared_ptr<view::PostGate> gate = scope_.executor().gate();
    view::Scope scope = scope_;
    // The quiet period starts when the first message of a pass arrives.
    queue_->wake = [gate, scope, weak] {
      gate->post([scope, weak] {
        if (!scope.alive()) return;
        // Messages at 0, 10 and 25 ms are taken together by the pass due at about 30 ms. Later
        // messages don't push the pass back, so steady traffic can't postpone it without end.
        scope.set_timeout(30ms, [weak] {
          if (auto self = weak.lock()) self->pass();
        });
      });
    };
    // Comes after the wake is set, since the owner thread may push as soon as it starts.
    start_owner_events();
    auto created = platform::DirWatcher::create([queue = queue_](const platform::DirEvent& event) {
      // Lost changes (the kernel's queue overflowed) reload everything.
      if (event.overflowed) {
        queue->push(WatchMessage{{}, true});
        return;
      }
      // Events made up of ignored paths alone don't wake the loop. Mixed ones are passed on whole,
      // as classify_record_changes filters again.
      bool relevant = std::any_of(event.paths.begin(), event.paths.end(),
                                  [](const fs::path& p) { return !is_ignored_watch_path(p); });
      if (relevant) queue->push(WatchMessage{event.paths, false});
    });
    if (!created) {
      say("Failed to create file watcher: " + created.error().text());
      return;
    }
    watcher_ = std::move(*created);
    // The root and .kavel are watched for their own entries only, the records folder with all
    // beneath it. If the root can't be watched, file watching is given up, but store owner events
    // still bring reloads.
    if (auto watched = watcher_->watch(root_, false); !watched) {
      say("Failed to watch " + display_root() + ": " + watched.error().text());
      watcher_.reset();
      return;
    }
    std::error_code ec;
    fs::path kavel = root_ / ".kavel";
    if (fs::exists(kavel, ec)) {
      if (auto w = watcher_->watch(kavel, false); !w) say("Failed to watch .kavel: " + w.error().text());
      fs::path records = kavel / "records";
      if (fs::exists(records, ec))
        if (auto w = watcher_->watch(records, true); !w) say("Failed to watch .kavel/records: " + w.error().text());
    }
    // A reload dropped while an edit was unsaved runs again once it is saved.
    scope_.run([weak] {
      view::effect([weak] {
        auto self = weak.lock();
        if (!self) return;
        // Read before `retry_` is tested, so the effect follows this signal even on runs where
        // there is nothing to retry.
        bool unsaved = self->s_.unsaved_edit.get();
        if (!unsaved && self->retry_) {
          self->retry_ = false;
          self->queue_->push(WatchMessage{{}, true});
        }
      });
    });
    scope_.on_cleanup([weak] {
      if (auto self = weak.lock()) self->stop();
    });
  }

  [[nodiscard]] std::size_t applied() const override { return applied_; }

 private:
  void say(const std::string& line) {
    if (log_) log_(line);
  }
  std::string display_root() const { return root_.string(); }

  void start_owner_events() {
    auto owner = model::workspace::store_owner_for(root_);
    if (!owner) {
      say("Failed to subscribe to store owner events: " + owner.error().text());
      return;
    }
    auto subscription = (*owner)->events.subscribe();
    owner_thread_ = std::jthread([subscription, queue = queue_](std::stop_token stop) {
      std::uint64_t lost = subscription->lagged();
      while (!stop.stop_requested()) {
        auto event = subscription->next(100ms);
        std::uint64_t now_lost = subscription->lagged();
        // Lost events count as a change as well: what they said is unknown, so everything is read
        // again. The 100 ms wait bounds how long a stop request goes unnoticed.
        if (event || now_lost != lost) queue->push(WatchMessage{{}, true});
        lost = now_lost;
      }
    });
  }

  // Closes the queue first, so nothing new wakes the loop, then ends the file watcher and joins
  // the owner thread. It can run twice, from the scope's cleanup and from the destructor, and the
  // second run finds nothing left to do.
  void stop() {
    if (queue_) queue_->close();
    watcher_.reset();
    if (owner_thread_.joinable()) {
      owner_thread_.request_stop();
      owner_thread_.join();
    }
  }

  void pass() {
    // Returns before draining, so messages that arrive during a reload stay queued until its end
    // calls rewake.
    if (reloading_ || !scope_.alive()) return;
    std::vector<fs::path> pending;
    bool force_full = false;
    for (auto& message : queue_->drain()) {
      if (message.reload_all) force_full = true;
      for (auto& p : message.paths) pending.push_back(std::move(p));
    }
    auto changes = classify_record_changes(pending, force_full, root_);
    if (!changes) return;
    // Both values are noted before the store is read, so that finish can tell whether an edit or a
    // save overlapped the reading.
    bool unsaved_before = s_.unsaved_edit.peek();
    std::uint64_t revision_before = s_.revision.peek();
    reloading_ = true;
    std::weak_ptr<Watcher> weak = weak_from_this();
    fs::path root = root_;
    scope_.run_blocking<StoreReload>(
        [root, changes = *changes] { return run_store_reload(root, changes); },
        [weak, unsaved_before, revision_before](std::optional<StoreReload> outcome) {
          auto self = weak.lock();
          if (!self) return;
          self->reloading_ = false;
          self->finish(std::move(outcome), unsaved_before, revision_before);
          // Messages that came while the reload ran start the next pass.
          self->queue_->rewake();
        });
  }

  void finish(std::optional<StoreReload> outcome, bool unsaved_before, std::uint64_t revision_before) {
    if (!outcome || std::holds_alternative<ReloadFailed>(*outcome)) return;
    // If the revision was 7 when the read began and is 8 now, the result may lack that save and
    // would put old data back on screen. An unsaved edit at either end has the same effect.
    if (unsaved_before || s_.unsaved_edit.peek() || s_.revision.peek() != revision_before) {
      retry_ = true;
      // With an edit still open, `retry_` waits for the effect in begin. If the edit is already
      // saved, the signal won't change again, so the full reload is queued right here.
      if (!s_.unsaved_edit.peek()) {
        retry_ = false;
        queue_->push(WatchMessage{{}, true});
      }
      return;
    }
    apply_store_reload(s_, std::move(*outcome));
    ++applied_;
  }

  view::Scope scope_;
  fs::path root_;
  DashboardSignals s_;
  WatchLog log_;
  std::shared_ptr<WatchQueue> queue_;
  std::unique_ptr<platform::DirWatcher> watcher_;
  std::jthread owner_thread_;
  bool reloading_ = false;
  bool retry_ = false;
  std::size_t applied_ = 0;
};

}  // namespace

std::shared_ptr<RecordsWatcher> RecordsWatcher::start(view::Scope scope, fs::path root, DashboardSignals signals,
                                                      WatchLog log) {
  // Built through make_shared before begin is called, because begin uses weak_from_this, which
  // gives an empty pointer until a shared one owns the object.
  auto watcher = std::make_shared<Watcher>(scope, std::move(root), std::move(signals), std::move(log));
  watcher->begin();
  return watcher;
}

}  // namespace ui::app
