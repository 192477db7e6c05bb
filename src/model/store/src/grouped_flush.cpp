#include "model/store/grouped_flush.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "flush_group.hpp"
#include "model/store/store_lock.hpp"
#include "write_plan.hpp"

namespace model::store {

namespace fs = std::filesystem;

namespace detail {

namespace {

std::mutex& groups_mutex() {
  static std::mutex m;
  return m;
}
std::unordered_map<std::string, std::shared_ptr<FlushGroup>>& groups() {
  static std::unordered_map<std::string, std::shared_ptr<FlushGroup>> g;
  return g;
}
// Whether any store's flushes are grouped: most processes never group one,
// and each hold of a store looks.
std::atomic<bool> g_any_grouped{false};

std::string key_of(const fs::path& store_dir) { return store_dir.lexically_normal().string(); }

thread_local GroupedFlush* t_open = nullptr;

// A debugging hook, documented in docs/store.md: with
// KAVEL_DEBUG_KILL_IN_GROUPED_FLUSH=1 a wait kills its own process just
// before it flushes the folders of grouped writes, their renames made, as a
// crash there would. Unset in every normal run.
void kill_in_grouped_flush_if_asked() {
  static const bool asked = [] {
    const char* text = std::getenv("KAVEL_DEBUG_KILL_IN_GROUPED_FLUSH");
    return text != nullptr && std::string_view(text) == "1";
  }();
  if (asked) ::kill(::getpid(), SIGKILL);
}

// Removes the intent file once every write it lists is durable, when the
// store can be taken at once: else whoever holds it does (a write of this
// process when its hold ends, a writer of another process by finishing it).
void settle_intent_if_free(FlushGroup& group) {
  {
    std::lock_guard lock(group.mutex);
    if (!group.intent || group.recording || group.intent_write > group.durable) return;
  }
  const fs::path key = whole_store_guard_key(group.store_dir);
  auto guard = snapshot_guard_for(key);
  std::unique_lock hold(guard->mutex, std::try_to_lock);
  if (!hold.owns_lock() || guard->poisoned) return;
  auto file = acquire_store_lock_file(key, 1);
  if (!file) return;
  std::lock_guard lock(group.mutex);
  settle_intent_held(group);
}

}  // namespace

std::shared_ptr<FlushGroup> flush_group_of(const fs::path& store_dir) {
  if (!g_any_grouped.load()) return nullptr;
  std::lock_guard lock(groups_mutex());
  auto it = groups().find(key_of(store_dir));
  return it == groups().end() ? nullptr : it->second;
}

bool intent_is_own(const FlushGroup& group) {
  if (!group.intent) return false;
  struct stat st{};
  return ::lstat(write_intent_path(group.store_dir).c_str(), &st) == 0 && core::file_stamp_of(st) == *group.intent;
}

void settle_intent_held(FlushGroup& group) {
  if (!group.intent || group.recording || group.intent_write > group.durable) return;
  if (intent_is_own(group)) (void)::unlink(write_intent_path(group.store_dir).c_str());
  group.intent.reset();
  std::erase_if(group.unflushed, [&](const FlushGroup::Step& step) { return step.write <= group.durable; });
}

void settle_grouped_intent(const fs::path& store_dir) {
  auto group = flush_group_of(store_dir);
  if (!group) return;
  std::lock_guard lock(group->mutex);
  settle_intent_held(*group);
}

}  // namespace detail

void group_store_flushes(const fs::path& store_dir) {
  std::lock_guard lock(detail::groups_mutex());
  auto& slot = detail::groups()[detail::key_of(store_dir)];
  if (!slot) {
    slot = std::make_shared<detail::FlushGroup>();
    slot->store_dir = store_dir.lexically_normal();
  }
  detail::g_any_grouped = true;
}

GroupedFlush::GroupedFlush() : outer_(detail::t_open) { detail::t_open = this; }

GroupedFlush::~GroupedFlush() {
  wait();
  detail::t_open = outer_;
}

GroupedFlush* GroupedFlush::open_here() { return detail::t_open; }

void GroupedFlush::note(std::shared_ptr<detail::FlushGroup> group, std::uint64_t write) {
  for (auto& [noted, last] : writes_)
    if (noted == group) {
      last = std::max(last, write);
      return;
    }
  writes_.emplace_back(std::move(group), write);
}

void GroupedFlush::wait() {
  for (auto& [group_held, write] : std::exchange(writes_, {})) {
    detail::FlushGroup& group = *group_held;
    {
      std::unique_lock lock(group.mutex);
      while (group.durable < write) {
        if (group.flushing) {
          group.flushed.wait(lock);
          continue;
        }
        // This wait flushes every write renamed by now, its own among them.
        group.flushing = true;
        const std::set<fs::path> folders = std::exchange(group.folders, {});
        const std::uint64_t upto = group.made;
        lock.unlock();
        detail::kill_in_grouped_flush_if_asked();
        // On this thread, one after another: the worker pool serves its jobs
        // in the order they came, and flushes waiting there for the disk
        // would hold up the work of the write under way and of the reads.
        for (const auto& folder : folders) detail::sync_folder(folder);
        lock.lock();
        group.durable = std::max(group.durable, upto);
        std::erase_if(group.unflushed,
                      [&](const detail::FlushGroup::Step& step) { return step.write <= group.durable; });
        group.flushing = false;
        group.flushed.notify_all();
      }
    }
    detail::settle_intent_if_free(group);
  }
}

}  // namespace model::store
