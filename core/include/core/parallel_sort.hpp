// Sorting a large vector on the worker pool.
#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <vector>

#include "core/worker_pool.hpp"

namespace core {

// Sorts `items` as std::sort does with `less`, on the pool: runs of at
// least `min_run` items sorted each on one thread, then merged pairwise,
// the merges of a round side by side. `less` must order every two distinct
// items (a total order) for the result not to depend on where the runs were
// cut.
template <class T, class Less>
void parallel_sort(std::vector<T>& items, Less less, std::size_t min_run = std::size_t{1} << 15) {
  const std::size_t n = items.size();
  const std::size_t runs = std::min(std::max<std::size_t>(1, worker_count()), (n + min_run - 1) / min_run);
  if (runs <= 1) {
    std::sort(items.begin(), items.end(), less);
    return;
  }
  std::vector<std::size_t> bounds(runs + 1);
  for (std::size_t r = 0; r <= runs; ++r) bounds[r] = n * r / runs;
  parallel_for(runs, [&](std::size_t r) {
    std::sort(items.begin() + static_cast<std::ptrdiff_t>(bounds[r]),
              items.begin() + static_cast<std::ptrdiff_t>(bounds[r + 1]), less);
  });
  std::vector<T> other(n);
  std::vector<T>* from = &items;
  std::vector<T>* to = &other;
  while (bounds.size() > 2) {
    const std::size_t segments = bounds.size() - 1;
    parallel_for((segments + 1) / 2, [&](std::size_t p) {
      const auto at = [&](std::size_t i) { return static_cast<std::ptrdiff_t>(bounds[std::min(i, segments)]); };
      std::merge(std::make_move_iterator(from->begin() + at(2 * p)),
                 std::make_move_iterator(from->begin() + at(2 * p + 1)),
                 std::make_move_iterator(from->begin() + at(2 * p + 1)),
                 std::make_move_iterator(from->begin() + at(2 * p + 2)), to->begin() + at(2 * p), less);
    });
    std::vector<std::size_t> next;
    for (std::size_t i = 0; i < segments; i += 2) next.push_back(bounds[i]);
    next.push_back(bounds[segments]);
    bounds = std::move(next);
    std::swap(from, to);
  }
  if (from != &items) items.swap(other);
}

}  // namespace core
