// Spreading independent per-item work of a store load over a few threads.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

namespace model::detail {

// Runs `work(i)` once for every index in [0, count), on up to eight threads
// when there are many (one thread per 64 items at most), the calling thread
// included. `work` must only touch what belongs to its own index.
template <class F>
void for_each_index(std::size_t count, F work) {
  const std::size_t threads =
      std::min<std::size_t>({std::max(1u, std::thread::hardware_concurrency()), 8, count / 64 + 1});
  std::atomic<std::size_t> next{0};
  auto run = [&] {
    for (std::size_t k = next++; k < count; k = next++) work(k);
  };
  std::vector<std::thread> pool;
  for (std::size_t t = 1; t < threads; ++t) {
    try {
      pool.emplace_back(run);
    } catch (const std::system_error&) {
      break;  // fewer helpers; this thread still does all that is left
    }
  }
  run();
  for (auto& thread : pool) thread.join();
}

// The same over the given indexes.
template <class F>
void for_each_index(const std::vector<std::size_t>& indexes, F work) {
  for_each_index(indexes.size(), [&](std::size_t k) { work(indexes[k]); });
}

}  // namespace model::detail
