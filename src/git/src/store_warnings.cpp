// The warnings of snapshots and materialisations, kept for the front end.
#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "git/store_snapshot.hpp"

namespace git {

namespace {

struct Warnings {
  std::mutex mutex;
  std::vector<std::string> pending;
};

Warnings& warnings() {
  static Warnings* const kept = new Warnings;
  return *kept;
}

// A process that never takes them (a server) keeps at most this many.
constexpr std::size_t kKept = 64;

}  // namespace

void note_store_warning(std::string sentence) {
  Warnings& w = warnings();
  std::lock_guard hold(w.mutex);
  if (std::find(w.pending.begin(), w.pending.end(), sentence) != w.pending.end() || w.pending.size() >= kKept) return;
  w.pending.push_back(std::move(sentence));
}

std::vector<std::string> take_store_warnings() {
  Warnings& w = warnings();
  std::lock_guard hold(w.mutex);
  return std::exchange(w.pending, {});
}

}  // namespace git
