// State the whole process shares (a cache, a piece of helper work made
// ahead), one per type: a type derives from ProcessWide<itself> and holds
// what is shared, read and changed under `mutex`. Never destroyed: helper
// threads may still be at it as the process ends, and tearing down what it
// holds (thousands of cached records, say) is work nobody waits for.
#pragma once

#include <mutex>

namespace core {

template <class Self>
struct ProcessWide {
  std::mutex mutex;
  static Self& instance() {
    static auto* const one = new Self;
    return *one;
  }
};

}  // namespace core
