// Sorting a large vector on the worker pool.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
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

// Orders `items` by `key(item)`, a 32-bit unsigned number, keeping items of
// equal keys in the order they were in (as std::stable_sort does), on the
// pool: three passes over 11 bits of the key each, every pass counting and
// then placing parts of at least `min_part` items each on its own worker,
// each part's items of a key after those of the parts before it.
template <class T, class Key>
void parallel_radix_sort(std::vector<T>& items, Key key, std::size_t min_part = std::size_t{1} << 16) {
  constexpr unsigned kBits = 11;
  constexpr std::size_t kBuckets = std::size_t{1} << kBits;
  const std::size_t n = items.size();
  if (n < 2) return;
  const std::size_t parts =
      std::min(std::max<std::size_t>(1, worker_count()), std::max<std::size_t>(1, n / std::max<std::size_t>(1, min_part)));
  std::vector<T> other(n);
  // Where each part's items of each key go, part after part within a key.
  std::vector<std::size_t> at(parts * kBuckets);
  const auto part_begin = [n, parts](std::size_t p) { return n * p / parts; };
  for (unsigned shift = 0; shift < 32; shift += kBits) {
    const auto bucket = [&key, shift](const T& item) {
      return static_cast<std::size_t>((static_cast<std::uint32_t>(key(item)) >> shift) & (kBuckets - 1));
    };
    parallel_for(parts, [&](std::size_t p) {
      std::size_t* count = at.data() + p * kBuckets;
      std::fill(count, count + kBuckets, 0);
      for (std::size_t i = part_begin(p); i < part_begin(p + 1); ++i) ++count[bucket(items[i])];
    });
    std::size_t placed = 0;
    for (std::size_t b = 0; b < kBuckets; ++b)
      for (std::size_t p = 0; p < parts; ++p) {
        const std::size_t count = at[p * kBuckets + b];
        at[p * kBuckets + b] = placed;
        placed += count;
      }
    parallel_for(parts, [&](std::size_t p) {
      std::size_t* next = at.data() + p * kBuckets;
      for (std::size_t i = part_begin(p); i < part_begin(p + 1); ++i) other[next[bucket(items[i])]++] = items[i];
    });
    items.swap(other);
  }
}

}  // namespace core
