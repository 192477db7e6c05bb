// Spreading independent per-item work of a store load over a few threads.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "core/worker_pool.hpp"

namespace model::store::detail {

// Runs `work(i)` once for every index in [0, count) on the process's worker
// pool, on every thread of it when there are many (one thread per 64 items
// at most), the calling thread included. `work` must only touch what belongs
// to its own index. The threads take the indexes a run at a time, sixteen
// runs a thread: for thousands of small items (a stat call, a look-up), one
// shared counter bumped per item would cost as much as the items.
template <class F>
void for_each_index(std::size_t count, F work) {
  const std::size_t threads = std::min<std::size_t>(core::worker_count(), count / 64 + 1);
  if (threads <= 1) {
    for (std::size_t i = 0; i < count; ++i) work(i);
    return;
  }
  core::parallel_for_ranges(
      count, std::max<std::size_t>(1, count / (threads * 16)),
      [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) work(i);
      },
      threads);
}

// The same over the given indexes.
template <class F>
void for_each_index(const std::vector<std::size_t>& indexes, F work) {
  for_each_index(indexes.size(), [&](std::size_t k) { work(indexes[k]); });
}

}  // namespace model::store::detail
