/*
 * Keeps effects in step with the sources they read and ties their lifetime to a tree of scopes. A
 * read inside a running computation links the two; a change marks the observers, queues the
 * effects among them and flushes the queue unless a batch is open. Observer, scope, batch depth
 * and queue are thread-local, so a graph must be used from one thread. Slow work goes to a thread
 * pool and returns through an executor. FakeExecutor is an executor with a hand-driven clock.
 */
#include "ui/view/reactive.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace ui::view {

namespace detail {

// Parents own their children and computations through shared_ptr, and the way back is a weak_ptr,
// so the tree forms no ownership cycle.
class ScopeNode : public std::enable_shared_from_this<ScopeNode> {
 public:
  Executor* executor = nullptr;
  std::weak_ptr<ScopeNode> parent;
  std::vector<std::shared_ptr<ScopeNode>> children;
  std::vector<std::shared_ptr<Computation>> computations;
  std::vector<std::function<void()>> cleanups;
  std::unordered_map<std::type_index, std::shared_ptr<void>> contexts;
  bool disposed = false;

  void dispose() {
    if (disposed) return;
    // Set before the cleanups run: an on_cleanup call made by one of them then runs its function
    // at once instead of growing the vector being walked.
    disposed = true;
    // A cleanup, or the erase from the parent at the end, may drop the last outside reference to
    // this node.
    auto keep = shared_from_this();
    // Last registered runs first, so a cleanup can still use what was set up before it. Contexts
    // are cleared later and can still be looked up here.
    for (auto it = cleanups.rbegin(); it != cleanups.rend(); ++it) (*it)();
    cleanups.clear();
    // Each child erases itself from its parent's list when disposed, which would break a loop over
    // the member itself.
    auto kids = std::move(children);
    for (auto& child : kids) child->dispose();
    auto comps = std::move(computations);
    for (auto& computation : comps) computation->dispose();
    contexts.clear();
    if (auto up = parent.lock()) {
      std::erase_if(up->children, [this](const auto& c) { return c.get() == this; });
    }
  }
};

namespace {

thread_local Computation* current_observer = nullptr;
thread_local ScopeNode* current_scope = nullptr;
thread_local int batch_depth = 0;
thread_local bool flushing = false;
thread_local std::deque<std::weak_ptr<Computation>> pending_effects;

}  // namespace

Source::~Source() {
  // The links are raw pointers on both sides, so whichever end dies first must remove itself from
  // the other.
  for (Computation* observer : observers)
    std::erase_if(observer->sources, [this](const auto& entry) { return entry.first == this; });
}

void Source::track() {
  if (!current_observer) return;
  auto& list = current_observer->sources;
  // One link per source, holding the version of the first read. If the source changes later in the
  // same run, the versions differ and the computation counts as stale.
  for (auto& entry : list)
    if (entry.first == this) return;
  list.emplace_back(this, version);
  observers.push_back(current_observer);
}

void Source::changed() {
  ++version;
  // Marking only queues work; effects run in the flush below, after all observers have been
  // marked.
  auto snapshot = observers;
  for (Computation* observer : snapshot) observer->mark();
  if (batch_depth == 0) flush_effects();
}

Computation::~Computation() { clear_sources(); }

void Computation::clear_sources() {
  for (auto& [source, seen] : sources) std::erase(source->observers, this);
  sources.clear();
}

bool Computation::sources_moved() {
  // Copy: refreshing a memo may rewrite this list when it is our own source.
  auto list = sources;
  for (auto& [source, seen] : list) {
    // A source that is itself computed gets the chance to update before its version is compared. A
    // link made at version 3 counts as moved once the source is at 4.
    source->refresh();
    if (source->version != seen) return true;
  }
  return false;
}

void Computation::mark() {
  // The dirty flag stops repeats: an effect reached by two routes is queued once, and a memo
  // already marked does not pass the mark on again.
  if (disposed || dirty) return;
  dirty = true;
  if (is_effect) {
    pending_effects.push_back(weak_from_this());
    return;
  }
  // A memo: whoever read it may be stale too.
  if (auto* self = dynamic_cast<Source*>(this)) {
    auto snapshot = self->observers;
    for (Computation* observer : snapshot) observer->mark();
  }
}

void Computation::dispose() {
  if (disposed) return;
  disposed = true;
  clear_sources();
  if (run_scope) {
    auto scope = std::move(run_scope);
    scope->dispose();
  }
}

// Starts each run from nothing: old links go, and the scope of the last run is disposed, so its
// cleanups and nested effects end before body runs. The links are then rebuilt from what body
// reads, so a branch not taken this time leaves no dependency.
void run_tracked(Computation& computation, const std::function<void()>& body) {
  computation.clear_sources();
  if (computation.run_scope) {
    auto previous = std::move(computation.run_scope);
    previous->dispose();
  }
  auto owner = computation.owner.lock();
  auto scope = std::make_shared<ScopeNode>();
  if (owner) {
    scope->executor = owner->executor;
    scope->parent = owner;
    owner->children.push_back(scope);
  }
  computation.run_scope = scope;
  Computation* saved_observer = std::exchange(current_observer, &computation);
  ScopeNode* saved_scope = std::exchange(current_scope, scope.get());
  struct Restore {
    Computation* o;
    ScopeNode* s;
    ~Restore() {
      current_observer = o;
      current_scope = s;
    }
  } restore{saved_observer, saved_scope};
  body();
}

// The scope holds the only lasting reference to an effect. With no current scope nothing keeps it,
// and it is gone once effect() returns.
void adopt(const std::shared_ptr<Computation>& computation) {
  if (current_scope) {
    computation->owner = current_scope->weak_from_this();
    current_scope->computations.push_back(computation);
  }
}

void flush_effects() {
  // A change made by a running effect lands here again. It returns at once, and the outer loop
  // picks up what was queued.
  if (flushing) return;
  flushing = true;
  while (!pending_effects.empty()) {
    auto weak = pending_effects.front();
    pending_effects.pop_front();
    // The lock also keeps the effect alive while it executes, even if it disposes the scope that
    // owns it.
    auto effect = weak.lock();
    if (!effect || effect->disposed) continue;
    effect->execute();
  }
  flushing = false;
}

namespace {

struct EffectNode final : Computation {
  std::function<void()> fn;
  bool ran = false;
  void execute() override {
    // Being marked means only that a source may have changed. If all versions are as last seen,
    // for example because a memo kept its version, the body is skipped.
    if (ran && !sources_moved()) {
      dirty = false;
      return;
    }
    ran = true;
    // Cleared before the body, so that a write to one of its own sources during the run can queue
    // it again.
    dirty = false;
    run_tracked(*this, fn);
  }
};

// The blocking pool: four threads, started on first use, kept for the
// process. Jobs own their data; results go back through Executor::post.
class BlockingPool {
 public:
  static BlockingPool& instance() {
    static auto* pool = new BlockingPool();  // lives until the process ends
    return *pool;
  }
  void submit(std::function<void()> job) {
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
      // Counted under the same lock as the push, so wait_idle cannot see zero while a job is still
      // queued.
      ++pending_;
    }
    ready_.notify_one();
  }
  bool wait_idle(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return idle_.wait_for(lock, limit, [this] { return pending_ == 0; });
  }

 private:
  BlockingPool() {
    // The threads are detached and use this, so the pool must never be destroyed.
    for (int i = 0; i < 4; ++i) std::thread([this] { work(); }).detach();
  }
  void work() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return !jobs_.empty(); });
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      // Runs without the lock, so other threads can submit and take jobs meanwhile.
      job();
      job = nullptr;  // what the job held goes before it counts as done
      std::lock_guard lock(mutex_);
      if (--pending_ == 0) idle_.notify_all();
    }
  }
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> jobs_;
  std::size_t pending_ = 0;  // queued or running
};

}  // namespace
}  // namespace detail

bool wait_for_blocking_work(std::chrono::milliseconds limit) {
  return detail::BlockingPool::instance().wait_idle(limit);
}

void batch(const std::function<void()>& fn) {
  ++detail::batch_depth;
  struct Leave {
    ~Leave() {
      // Only the outermost batch flushes: two writes in nested batches run a shared effect once.
      // Being in a destructor, the count is also restored when fn throws.
      if (--detail::batch_depth == 0) detail::flush_effects();
    }
  } leave;
  fn();
}

void untrack(const std::function<void()>& fn) {
  // Only the observer is cleared. The current scope stays, so effects created in fn still belong
  // to it.
  detail::Computation* saved = std::exchange(detail::current_observer, nullptr);
  struct Restore {
    detail::Computation* o;
    ~Restore() { detail::current_observer = o; }
  } restore{saved};
  fn();
}

void effect(std::function<void()> fn) {
  auto node = std::make_shared<detail::EffectNode>();
  node->is_effect = true;
  node->fn = std::move(fn);
  detail::adopt(node);
  node->execute();
}

// ---- Scope -------------------------------------------------------------------

Scope Scope::root(Executor& executor) {
  auto node = std::make_shared<detail::ScopeNode>();
  node->executor = &executor;
  return Scope(node);
}

Scope Scope::current() {
  if (!detail::current_scope) return Scope();
  return Scope(detail::current_scope->shared_from_this());
}

// Takes over the parent's executor. node_ is used unchecked, so the scope must not be empty.
Scope Scope::child() const {
  auto node = std::make_shared<detail::ScopeNode>();
  node->executor = node_->executor;
  node->parent = node_;
  node_->children.push_back(node);
  return Scope(node);
}

void Scope::dispose() const {
  if (node_) node_->dispose();
}

bool Scope::alive() const { return node_ && !node_->disposed; }

void Scope::on_cleanup(std::function<void()> fn) const {
  // With the scope already gone no later dispose would run fn, so it runs now.
  if (!alive()) {
    fn();
    return;
  }
  node_->cleanups.push_back(std::move(fn));
}

void Scope::run(const std::function<void()>& fn) const {
  detail::ScopeNode* saved = std::exchange(detail::current_scope, node_.get());
  // Without this, reads in fn would be linked to whichever computation happens to be running
  // around the call.
  detail::Computation* saved_observer = std::exchange(detail::current_observer, nullptr);
  struct Restore {
    detail::ScopeNode* s;
    detail::Computation* o;
    ~Restore() {
      detail::current_scope = s;
      detail::current_observer = o;
    }
  } restore{saved, saved_observer};
  fn();
}

void Scope::spawn(std::function<void()> fn) const {
  // The task holds the scope weakly: waiting work does not keep it alive, and once it is disposed
  // the task does nothing. set_timeout works the same way.
  std::weak_ptr<detail::ScopeNode> weak = node_;
  executor().post([weak, fn = std::move(fn)] {
    if (auto node = weak.lock(); node && !node->disposed) Scope(node).run(fn);
  });
}

void Scope::set_timeout(std::chrono::milliseconds delay, std::function<void()> fn) const {
  std::weak_ptr<detail::ScopeNode> weak = node_;
  executor().post_after(delay, [weak, fn = std::move(fn)] {
    if (auto node = weak.lock(); node && !node->disposed) Scope(node).run(fn);
  });
}

Executor& Scope::executor() const { return *node_->executor; }

void Scope::provide_raw(std::type_index type, std::shared_ptr<void> value) const {
  node_->contexts[type] = std::move(value);
}

void* Scope::find_raw(std::type_index type) const {
  // Starts at this scope and goes up, so the nearest provider of a type hides those further out.
  for (auto node = node_; node; node = node->parent.lock()) {
    if (auto it = node->contexts.find(type); it != node->contexts.end()) return it->second.get();
  }
  return nullptr;
}

void Scope::post_blocking(std::function<void()> work) const {
  // Not bound to the scope: the work runs on a pool thread even after disposal, with no current
  // scope or observer there.
  detail::BlockingPool::instance().submit(std::move(work));
}

// ---- PostGate -------------------------------------------------------------------

// The lock is held across the post, so closing waits for a post under way.
void PostGate::post(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  if (executor_) executor_->post(std::move(task));
}

// Once this returns, no post through the gate reaches the executor, and later tasks are dropped.
void PostGate::close() {
  std::lock_guard lock(mutex_);
  executor_ = nullptr;
}

// ---- FakeExecutor ----------------------------------------------------------------

struct FakeExecutor::State {
  std::mutex mutex;
  std::condition_variable posted;
  std::deque<std::function<void()>> ready;
  std::multimap<std::chrono::milliseconds, std::function<void()>> timers;
  std::chrono::milliseconds now{0};
};

FakeExecutor::FakeExecutor() : state_(std::make_unique<State>()) {}
// Runs while state_ still exists, since members are destroyed after the destructor body.
FakeExecutor::~FakeExecutor() { close_gate(); }

void FakeExecutor::post(std::function<void()> task) {
  {
    std::lock_guard lock(state_->mutex);
    state_->ready.push_back(std::move(task));
  }
  state_->posted.notify_all();
}

void FakeExecutor::post_after(std::chrono::milliseconds delay, std::function<void()> task) {
  std::lock_guard lock(state_->mutex);
  // Stored by due time, not delay. Timers due at the same moment keep the order in which they were
  // added. posted is not notified, so wait_for_post does not wake for timers.
  state_->timers.emplace(state_->now + delay, std::move(task));
}

std::size_t FakeExecutor::run_ready() {
  std::size_t count = 0;
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->ready.empty()) return count;
      task = std::move(state_->ready.front());
      state_->ready.pop_front();
    }
    // Runs unlocked because the task may post again; what it posts is run and counted in this same
    // call.
    task();
    ++count;
  }
}

// Steps from timer to timer instead of jumping. With advance(100), a timer due at 30 sees now as
// 30; if it sets another with delay 50, that one is due at 80 and still fires. The clock then ends
// at 100.
void FakeExecutor::advance(std::chrono::milliseconds by) {
  std::chrono::milliseconds end;
  {
    std::lock_guard lock(state_->mutex);
    end = state_->now + by;
  }
  run_ready();
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(state_->mutex);
      auto first = state_->timers.begin();
      if (first == state_->timers.end() || first->first > end) {
        state_->now = end;
        break;
      }
      state_->now = first->first;
      task = std::move(first->second);
      state_->timers.erase(first);
    }
    task();
    // Work posted by one timer finishes before the next timer fires, at the time of the first.
    run_ready();
  }
  run_ready();
}

std::chrono::milliseconds FakeExecutor::now() const {
  std::lock_guard lock(state_->mutex);
  return state_->now;
}

bool FakeExecutor::wait_for_post(std::chrono::milliseconds limit) {
  std::unique_lock lock(state_->mutex);
  // The predicate is tested first, so a task posted before the call returns true without waiting.
  return state_->posted.wait_for(lock, limit, [this] { return !state_->ready.empty(); });
}

}  // namespace ui::view
