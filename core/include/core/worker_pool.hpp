// The worker threads of the process, shared by every parallel stage.
//
// A lorvex generate run goes through several parallel stages (file analysis, the
// dependency graph, symbols, serialisation), some of them at the same time.
// Starting and ending a set of threads for each stage costs more than the
// shorter stages themselves: every thread that ends hands its stack back to
// the kernel, which interrupts every other thread of the process to flush its
// address translations. The pool keeps its threads (and their per-thread
// parsers and compiled patterns) for the life of the process, and starts
// each one only when a job first needs it: a command whose parallel work is
// small starts few threads.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

namespace core {

// Runs body(0) .. body(count - 1), each index once, on the calling thread and
// the pool's workers; returns when every call has returned. Calls may come
// from several threads at once and may nest (a body may call parallel_for):
// the caller always works through its own indices, so it never waits on a
// worker that is busy elsewhere. `max_threads` (0: the hardware's threads)
// bounds how many threads, the caller included, run the bodies. The bodies
// must write only to their own slots.
void parallel_for(std::size_t count, const std::function<void(std::size_t)>& body, std::size_t max_threads = 0);

// The same over [0, count) cut into ranges of `range` items (the last one
// shorter), `body(begin, end)` once a range: for per-item work too small to
// be worth a call of its own, such as a look-up in a table.
inline void parallel_for_ranges(std::size_t count, std::size_t range,
                                const std::function<void(std::size_t, std::size_t)>& body,
                                std::size_t max_threads = 0) {
  const std::size_t ranges = (count + range - 1) / range;
  parallel_for(
      ranges, [&](std::size_t r) { body(r * range, std::min(count, (r + 1) * range)); },
      max_threads == 0 ? 0 : std::min(ranges, max_threads));
}

// Makes the empty `items` `count` default elements, the fresh pages of their
// storage touched over the pool first: on a list of tens of megabytes,
// faulting those in one by one is most of what a resize on one thread takes.
template <class T>
void resize_on_pool(std::vector<T>& items, std::size_t count) {
  constexpr std::size_t kPage = 4096;
  constexpr std::size_t kTouchedAlone = std::size_t{1} << 20;  // bytes not worth the pool
  items.reserve(count);
  const std::size_t bytes = count * sizeof(T);
  if (items.empty() && bytes > kTouchedAlone) {
    // The storage holds no element yet: a byte of each of its pages is
    // written before the elements are made there.
    auto* storage = reinterpret_cast<volatile unsigned char*>(items.data());
    parallel_for_ranges((bytes + kPage - 1) / kPage, 256, [storage](std::size_t begin, std::size_t end) {
      for (std::size_t page = begin; page < end; ++page) storage[page * kPage] = 0;
    });
  }
  items.resize(count);
}

// The number of threads a parallel_for may use by default.
[[nodiscard]] std::size_t worker_count();

// Starts every worker of the pool on a thread of its own and returns at
// once, for a program that knows it will soon run parallel stages: the
// first of them then finds its workers waiting instead of starting them.
void start_workers();

// Has every worker the pool has started run `chore` once, as soon as it is
// between jobs (at once when it is idle), and returns without waiting for
// them: upkeep of state only a thread itself can touch, such as handing back
// the memory its allocator holds free. A chore given before some worker ran
// the previous one replaces it for that worker.
void run_on_every_worker(void (*chore)());

// Held by a body that waits on other threads (its turn to hand on what it
// made, say) for as long as it waits: a pool worker waiting so is not
// counted as working, and the pool starts a thread in its place when work
// comes meanwhile, so that a stage started then still gets workers. Only
// the waiting itself goes inside, never work.
class Waiting {
 public:
  Waiting();
  Waiting(const Waiting&) = delete;
  Waiting& operator=(const Waiting&) = delete;
  ~Waiting();
};

// One piece of work run beside the caller on a thread of its own (for
// work that would stall the caller, like first touches of fresh memory or
// freeing a large structure), or on the caller's thread at once when no
// thread can be started. wait(), and the destructor, return once it has
// run.
class Beside {
 public:
  explicit Beside(std::function<void()> work);
  Beside(const Beside&) = delete;
  Beside& operator=(const Beside&) = delete;
  ~Beside() { wait(); }
  void wait();

 private:
  std::thread thread_;
};

// One piece of work run beside the caller on a thread of its own, whose
// result (or exception) the returned future hands over. As with Beside, the
// future, or the last shared_future made from it, waits for the work when it
// goes, so the work may use what its caller holds. When no thread can be
// started, the work runs on the first thread that waits for its result.
template <class Work>
[[nodiscard]] auto run_beside(Work&& work) -> std::future<std::invoke_result_t<std::decay_t<Work>&>> {
  // Shared, so that the work is still here to defer when no thread starts.
  auto held = std::make_shared<std::decay_t<Work>>(std::forward<Work>(work));
  auto run = [held] { return (*held)(); };
  try {
    return std::async(std::launch::async, run);
  } catch (const std::system_error&) {
    return std::async(std::launch::deferred, run);
  }
}

}  // namespace core
