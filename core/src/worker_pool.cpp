#include "core/worker_pool.hpp"

#include <pthread.h>
#include <sys/prctl.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace core {
namespace {

struct Job {
  const std::function<void(std::size_t)>* body = nullptr;
  std::size_t count = 0;
  std::size_t helpers_wanted = 0;  // workers that may still join
  std::atomic<std::size_t> next{0};
  std::size_t helping = 0;  // workers inside the job; guarded by the pool lock

  void run() {
    for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) (*body)(i);
  }
};

class Pool {
 public:
  static Pool& instance() {
    static std::once_flag made;
    std::call_once(made, [] {
      // Never destroyed: the workers wait on it until the process ends.
      current_.store(new Pool(std::max(1u, std::thread::hardware_concurrency())), std::memory_order_release);
      (void)::pthread_atfork(nullptr, nullptr, &Pool::in_forked_child);
    });
    return *current_.load(std::memory_order_acquire);
  }

  [[nodiscard]] std::size_t threads() const { return threads_; }

  // A worker of this pool begins or ends a wait on other threads (see
  // Waiting); other threads' calls change nothing.
  void begin_waiting() {
    if (!in_worker) return;
    bool joinable = false;
    {
      std::lock_guard lock(mutex_);
      ++waiting_;
      std::size_t wanted = 0;
      for (const Job* job : open_) wanted += job->helpers_wanted;
      grow(wanted);
      joinable = !open_.empty();
    }
    // The wait makes room for one more worker, and only for a job that takes
    // helpers: one idle worker is woken, and none when no such job is open
    // (a writer whose workers wait for their turn thousands of times would
    // otherwise wake every idle worker each time).
    if (joinable) wake_.notify_one();
  }
  void end_waiting() {
    if (!in_worker) return;
    std::lock_guard lock(mutex_);
    --waiting_;
  }

  // Starts the workers not started yet, one at a time, each under the
  // lock only while it is made.
  void start_all() {
    for (;;) {
      std::lock_guard lock(mutex_);
      const std::size_t before = started_;
      grow(idle_ + 1);
      if (started_ == before) return;
    }
  }

  void set_chore(void (*chore)()) {
    {
      std::lock_guard lock(mutex_);
      chore_ = chore;
      ++chore_round_;
    }
    wake_.notify_all();
  }

  void run(Job& job) {
    {
      std::lock_guard lock(mutex_);
      open_.push_back(&job);
      grow(job.helpers_wanted);
    }
    wake_.notify_all();
    job.run();
    std::unique_lock lock(mutex_);
    // No worker joins once the job has left the list; wait for those inside.
    if (auto it = std::find(open_.begin(), open_.end(), &job); it != open_.end()) open_.erase(it);
    left_.wait(lock, [&] { return job.helping == 0; });
  }

 private:
  explicit Pool(std::size_t threads) : threads_(threads) {}

  // A forked child has none of its parent's workers, and its copy of the
  // pool's lock and wakes may be caught half way (a worker was taking the
  // lock, or being woken, when the parent forked): a child that runs
  // parallel work without exec waited on them for ever. The child, one
  // thread at that moment, takes a pool of its own that has started no
  // worker; the copy of the parent's is left as it is.
  static void in_forked_child() {
    const Pool* parents = current_.load(std::memory_order_relaxed);
    current_.store(new Pool(parents->threads_), std::memory_order_relaxed);
    in_worker = false;
  }

  // Workers start when a job first wants them: a process whose jobs are
  // small, or that runs none, starts few threads or none. Enough are
  // started for `wanted` helpers beside the idle ones, up to the pool's
  // size; a thread that cannot start leaves the work to those there (the
  // caller always works through its own indices). Called with the lock.
  void grow(std::size_t wanted) {
    if (!(idle_ < wanted && started_ + 1 < threads_ + waiting_)) return;
    // A thread starts with the name of the thread that starts it; the
    // starter takes the workers' name while it starts them and its own
    // back after, so that a worker started from inside a named thread (the
    // embedding worker, say) never carries that name and nothing mistakes
    // it for its starter. Naming the starter itself is one call; naming
    // each worker from outside would open a file of it in /proc.
    char own[16] = {};
    const bool named = ::prctl(PR_GET_NAME, own) == 0;
    if (named) (void)::prctl(PR_SET_NAME, "worker-pool");
    while (idle_ < wanted && started_ + 1 < threads_ + waiting_) {
      try {
        std::thread worker([this] { work(); });
        if (!named) pthread_setname_np(worker.native_handle(), "worker-pool");
        worker.detach();
      } catch (const std::system_error&) {
        break;
      }
      ++started_;
      ++idle_;
    }
    if (named) (void)::prctl(PR_SET_NAME, own);
  }

  // Whether a worker may join a job: fewer workers than the pool's size
  // (the caller aside) are in jobs and not waiting. Called with the lock.
  [[nodiscard]] bool room() const { return started_ - idle_ - waiting_ + 1 < threads_; }

  void work() {
    in_worker = true;
    std::uint64_t chores_seen = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return (!open_.empty() && room()) || chores_seen != chore_round_; });
      if (chores_seen != chore_round_) {
        chores_seen = chore_round_;
        void (*chore)() = chore_;
        lock.unlock();
        if (chore) chore();
        lock.lock();
        continue;
      }
      Job* job = open_.front();
      ++job->helping;
      --idle_;
      if (--job->helpers_wanted == 0 || job->next.load() >= job->count) open_.pop_front();
      lock.unlock();
      job->run();
      lock.lock();
      ++idle_;
      if (--job->helping == 0) left_.notify_all();
      // A worker kept out for want of room may join now.
      if (!open_.empty()) wake_.notify_one();
    }
  }

  static thread_local bool in_worker;
  static std::atomic<Pool*> current_;

  const std::size_t threads_;
  std::size_t started_ = 0;  // workers started; guarded by the lock
  std::size_t idle_ = 0;     // started workers outside any job; guarded by the lock
  std::size_t waiting_ = 0;  // workers inside a job that wait on other threads; guarded by the lock
  std::mutex mutex_;
  std::condition_variable wake_, left_;
  std::deque<Job*> open_;  // jobs that take helpers, oldest first
  void (*chore_)() = nullptr;     // guarded by the lock
  std::uint64_t chore_round_ = 0;  // calls of set_chore; guarded by the lock
};

thread_local bool Pool::in_worker = false;
std::atomic<Pool*> Pool::current_{nullptr};

}  // namespace

Waiting::Waiting() { Pool::instance().begin_waiting(); }

Waiting::~Waiting() { Pool::instance().end_waiting(); }

std::size_t worker_count() { return Pool::instance().threads(); }

void run_on_every_worker(void (*chore)()) { Pool::instance().set_chore(chore); }

void start_workers() {
  try {
    std::thread([] { Pool::instance().start_all(); }).detach();
  } catch (const std::system_error&) {
    // The workers start as jobs first want them.
  }
}

Beside::Beside(std::function<void()> work) {
  // Shared, so that the work is still here to run when no thread starts.
  auto shared = std::make_shared<std::function<void()>>(std::move(work));
  try {
    thread_ = std::thread([shared] { (*shared)(); });
  } catch (const std::system_error&) {
    (*shared)();
  }
}

void Beside::wait() {
  if (thread_.joinable()) thread_.join();
}

void parallel_for(std::size_t count, const std::function<void(std::size_t)>& body, std::size_t max_threads) {
  Pool& pool = Pool::instance();
  std::size_t threads = max_threads == 0 ? pool.threads() : std::min(max_threads, pool.threads());
  threads = std::min(threads, count);
  if (threads <= 1) {
    for (std::size_t i = 0; i < count; ++i) body(i);
    return;
  }
  Job job;
  job.body = &body;
  job.count = count;
  job.helpers_wanted = threads - 1;
  pool.run(job);
}

}  // namespace core
