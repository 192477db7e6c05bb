// Spreading independent per-item work of a store load over a few threads.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "core/worker_pool.hpp"

namespace model::store::detail {

// Runs `work(i)` once for every index in [0, count) on the process's worker
// pool, on up to eight threads when there are many (one thread per 64 items
// at most), the calling thread included. `work` must only touch what belongs
// to its own index.
template <class F>
void for_each_index(std::size_t count, F work) {
  core::parallel_for(count, work, std::min<std::size_t>(8, count / 64 + 1));
}

// The same over the given indexes.
template <class F>
void for_each_index(const std::vector<std::size_t>& indexes, F work) {
  for_each_index(indexes.size(), [&](std::size_t k) { work(indexes[k]); });
}

}  // namespace model::store::detail
