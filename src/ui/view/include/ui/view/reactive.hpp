// The reactive runtime of the desktop window: signals, memos, effects with
// per-run dependencies, batching, ownership scopes (with cleanups, tasks,
// timers and contexts looked up by type) on one executor.
//
// Single-threaded: every signal, memo, effect and scope belongs to the thread
// that runs the executor's callbacks (the GLib main loop in the window, a
// FakeExecutor with virtual time in tests). Only Executor::post may be called
// from other threads; the blocking pool uses it to hand results back.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <typeindex>
#include <utility>
#include <vector>

namespace ui::view {

class Executor;

// How another thread reaches an executor that may be gone by the time its
// work is done: posts after the executor closed its gate are dropped.
class PostGate {
 public:
  explicit PostGate(Executor* executor) : executor_(executor) {}
  void post(std::function<void()> task);
  void close();

 private:
  std::mutex mutex_;
  Executor* executor_;
};

// Where callbacks run. post() is thread-safe; post_after() is called on the
// executor's own thread. Threads that may outlive the executor post through
// gate(); every executor closes its gate first thing in its destructor.
class Executor {
 public:
  Executor() : gate_(std::make_shared<PostGate>(this)) {}
  virtual ~Executor() { gate_->close(); }
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;
  virtual void post(std::function<void()> task) = 0;
  virtual void post_after(std::chrono::milliseconds delay, std::function<void()> task) = 0;
  [[nodiscard]] const std::shared_ptr<PostGate>& gate() const { return gate_; }

 protected:
  // For derived destructors, before their own state goes.
  void close_gate() { gate_->close(); }

 private:
  std::shared_ptr<PostGate> gate_;
};

// Virtual time for tests: nothing runs until run_ready() or advance().
class FakeExecutor final : public Executor {
 public:
  FakeExecutor();
  ~FakeExecutor() override;
  void post(std::function<void()> task) override;
  void post_after(std::chrono::milliseconds delay, std::function<void()> task) override;
  // Runs posted work (and work it posts) until none is left; returns the count.
  std::size_t run_ready();
  // Moves virtual time forward, firing due timers in time order.
  void advance(std::chrono::milliseconds by);
  [[nodiscard]] std::chrono::milliseconds now() const;
  // Waits (really) until a post from another thread arrives, up to `limit`.
  bool wait_for_post(std::chrono::milliseconds limit);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

namespace detail {
struct Source;
struct Computation;
class ScopeNode;
}  // namespace detail

// The owner of effects, nested scopes, cleanups, tasks and context values.
// Disposing a scope runs its cleanups (last first), disposes its children
// and its effects, and cancels its tasks and timers: their callbacks never run.
class Scope {
 public:
  Scope() = default;
  [[nodiscard]] static Scope root(Executor& executor);
  // A child of this scope.
  [[nodiscard]] Scope child() const;
  void dispose() const;
  [[nodiscard]] bool alive() const;
  void on_cleanup(std::function<void()> fn) const;
  // Runs `fn` inside this scope: effects, memos and child scopes created by it
  // belong here, and context lookups start here.
  void run(const std::function<void()>& fn) const;
  // A task of this scope: runs on the executor unless the scope is gone.
  void spawn(std::function<void()> fn) const;
  void set_timeout(std::chrono::milliseconds delay, std::function<void()> fn) const;
  // Runs `work` on the blocking pool; `done` gets its value on the executor,
  // or nothing when the job was lost (it threw, or the pool stopped).
  template <class T>
  void run_blocking(std::function<T()> work, std::function<void(std::optional<T>)> done) const;
  [[nodiscard]] Executor& executor() const;

  template <class T>
  void provide(T value) const {
    provide_raw(typeid(T), std::make_shared<T>(std::move(value)));
  }
  // The nearest value of type T provided by this scope or an ancestor.
  template <class T>
  [[nodiscard]] T* use_context() const {
    return static_cast<T*>(find_raw(typeid(T)));
  }

  explicit Scope(std::shared_ptr<detail::ScopeNode> node) : node_(std::move(node)) {}
  [[nodiscard]] const std::shared_ptr<detail::ScopeNode>& node() const { return node_; }
  // The scope whose run() is on the stack (an empty Scope outside any).
  [[nodiscard]] static Scope current();

 private:
  void provide_raw(std::type_index type, std::shared_ptr<void> value) const;
  [[nodiscard]] void* find_raw(std::type_index type) const;
  void post_blocking(std::function<void()> work) const;
  std::shared_ptr<detail::ScopeNode> node_;
};

// Waits until no job of the blocking pool is queued or running, up to
// `limit`; true when none is left. A job outlives the scope that started it
// (its result is dropped), so whoever removes what jobs read waits first.
bool wait_for_blocking_work(std::chrono::milliseconds limit);

// Effects queued by signal writes inside fn run once, after it returns.
void batch(const std::function<void()>& fn);
// Runs fn without recording the signals it reads.
void untrack(const std::function<void()>& fn);

namespace detail {

struct Source {
  std::uint64_t version = 0;
  std::vector<Computation*> observers;
  virtual ~Source();
  // Brings a memo up to date; plain signals are always current.
  virtual void refresh() {}
  void track();
  void changed();
};

struct Computation : std::enable_shared_from_this<Computation> {
  std::vector<std::pair<Source*, std::uint64_t>> sources;
  bool is_effect = false;
  bool dirty = true;
  bool disposed = false;
  std::weak_ptr<ScopeNode> owner;
  std::shared_ptr<ScopeNode> run_scope;  // children created by the last run
  virtual ~Computation();
  virtual void execute() = 0;
  void clear_sources();
  [[nodiscard]] bool sources_moved();
  void mark();
  void dispose();
};

void run_tracked(Computation& computation, const std::function<void()>& body);
void adopt(const std::shared_ptr<Computation>& computation);
void flush_effects();

}  // namespace detail

template <class T>
class Signal {
  struct Node final : detail::Source {
    T value;
    explicit Node(T v) : value(std::move(v)) {}
  };

 public:
  Signal() : node_(std::make_shared<Node>(T{})) {}
  explicit Signal(T initial) : node_(std::make_shared<Node>(std::move(initial))) {}

  // Reads and records the dependency of the running memo or effect.
  [[nodiscard]] const T& get() const {
    node_->track();
    return node_->value;
  }
  [[nodiscard]] const T& peek() const { return node_->value; }
  // Writes when the value differs (types without == always notify).
  void set(T value) const {
    if constexpr (std::equality_comparable<T>) {
      if (node_->value == value) return;
    }
    node_->value = std::move(value);
    node_->changed();
  }
  // One write access: subscribers are notified once, after fn returns.
  void update(const std::function<void(T&)>& fn) const {
    fn(node_->value);
    node_->changed();
  }
  [[nodiscard]] bool same(const Signal& other) const { return node_ == other.node_; }

 private:
  std::shared_ptr<Node> node_;
};

template <class T>
class Memo {
  struct Node final : detail::Source, detail::Computation {
    std::function<T()> fn;
    std::optional<T> value;
    void refresh() override {
      if (value && !dirty) return;
      if (value && !sources_moved()) {
        dirty = false;
        return;
      }
      std::optional<T> next;
      detail::run_tracked(*this, [&] { next.emplace(fn()); });
      dirty = false;
      bool same = false;
      if constexpr (std::equality_comparable<T>) same = value && *value == *next;
      if (!same) {
        value = std::move(next);
        ++version;
      }
    }
    void execute() override { refresh(); }
  };

 public:
  explicit Memo(std::function<T()> fn) : node_(std::make_shared<Node>()) {
    node_->fn = std::move(fn);
    detail::adopt(node_);
  }
  [[nodiscard]] const T& get() const {
    node_->refresh();
    node_->track();
    return *node_->value;
  }

 private:
  std::shared_ptr<Node> node_;
};

// Runs fn now and again after any signal or memo it read changes (once per
// batch). The effect belongs to the current scope and stops with it.
void effect(std::function<void()> fn);

}  // namespace ui::view

namespace ui::view {

template <class T>
void Scope::run_blocking(std::function<T()> work, std::function<void(std::optional<T>)> done) const {
  std::weak_ptr<detail::ScopeNode> weak = node_;
  std::shared_ptr<PostGate> gate = executor().gate();
  auto result = std::make_shared<std::optional<T>>();
  post_blocking([weak, gate, work = std::move(work), done = std::move(done), result]() mutable {
    try {
      result->emplace(work());
    } catch (...) {
      result->reset();
    }
    gate->post([weak, done = std::move(done), result] {
      if (auto node = weak.lock(); node && Scope(node).alive()) Scope(node).run([&] { done(std::move(*result)); });
    });
  });
}

}  // namespace ui::view
