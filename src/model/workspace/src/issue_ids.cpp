#include "model/workspace/issue_ids.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <mutex>
#include <optional>

#include "git/repo.hpp"
#include "git/store_history.hpp"
#include "model/store/sharded_store.hpp"
#include "model/store/store_io.hpp"
#include "model/store/store_files.hpp"
#include "model/workspace/workspace.hpp"
#include "model/workspace/workspace_owner.hpp"

namespace fs = std::filesystem;

namespace model::workspace {

using namespace records;
using namespace store;

namespace {

struct CounterKey {
  fs::path root;
  std::string prefix;
  friend bool operator<(const CounterKey& a, const CounterKey& b) {
    if (a.root != b.root) return a.root < b.root;  // component-wise comparison
    return a.prefix < b.prefix;
  }
};

std::mutex& counters_mutex() {
  static std::mutex m;
  return m;
}
std::map<CounterKey, std::uint64_t>& session_id_counters() {
  static std::map<CounterKey, std::uint64_t> table;
  return table;
}

constexpr std::uint64_t kLimit = std::numeric_limits<std::uint32_t>::max();

void count_id(std::string_view id, std::string_view prefix, std::uint64_t& next) {
  if (auto parsed = parse_issue_id(id); parsed && parsed->first == prefix)
    next = std::max<std::uint64_t>(next, std::uint64_t(parsed->second) + 1);
}

// Issue shards are named by their id when the id is a plain one, so the
// folder's names show ids stored by other processes, including those this
// workspace did not load.
void count_shard_ids(const std::vector<std::string>& names, std::string_view prefix, std::uint64_t& next) {
  constexpr std::string_view kExtension = ".rec";
  for (const std::string& name : names) count_id(std::string_view(name).substr(0, name.size() - kExtension.size()), prefix, next);
}

void count_stored_ids(const fs::path& root, std::string_view prefix, std::uint64_t& next) {
  if (auto names = list_shard_names(root / ".kavel", RecordKind::Issues)) count_shard_ids(*names, prefix, next);
}

// Ids of issues that the store ref's history once held and no longer
// holds, from one walk of the history; empty without a ref.
std::vector<std::string> removed_from_history(const fs::path& root) {
  auto git_root = git::find_git_root(root);
  if (!git_root) return {};
  auto removed = git::store_ref_removed_names(git::resolve_store_root(*git_root).string(),
                                              std::string(".kavel/records/") +
                                                  std::string(record_kind_dir(RecordKind::Issues)));
  return removed ? std::move(*removed) : std::vector<std::string>{};
}

// The first number past every one the store ever gave `prefix` and took
// back: handed out again, it would make a reference left anywhere (another
// clone, a commit message) name the new issue. The store keeps per prefix
// the highest number it took back; a store written before it kept one has
// its ref's history looked through instead, once: the first save of a new
// issue records the mark.
std::uint64_t first_unused(const fs::path& root, const StoreMetadata& metadata, std::string_view prefix) {
  std::uint64_t next = 1;
  if (auto it = metadata.issue_id_high_water.find(std::string(prefix)); it != metadata.issue_id_high_water.end())
    return std::uint64_t(it->second) + 1;
  count_shard_ids(removed_from_history(root), prefix, next);
  return next;
}

}  // namespace

core::Result<std::string> next_issue_id(const Workspace& workspace, std::string_view category) {
  const std::string prefix = default_issue_category(category);
  std::uint64_t computed = 1;
  for (const auto& issue : workspace.issues) count_id(issue.id, prefix, computed);
  if (workspace.listed_issue_shards) {
    // The load has just listed the folder; what was stored since shows in
    // the save's check, and the filing then starts again.
    count_shard_ids(*workspace.listed_issue_shards, prefix, computed);
    for (const auto& [kept_prefix, past] : workspace.kept_issue_numbers)
      if (kept_prefix == prefix) computed = std::max(computed, past);
  } else {
    // Other processes meet this one at the store: count what they stored,
    // under the lock their saves hold.
    auto lock = WorkspaceSaveLock::acquire(workspace.root);
    if (lock) count_stored_ids(workspace.root, prefix, computed);
  }
  if (auto meta = open_store_meta(workspace.root))
    computed = std::max(computed, first_unused(workspace.root, meta->metadata, prefix));
  std::lock_guard lock(counters_mutex());
  auto& table = session_id_counters();
  CounterKey key{workspace.root.lexically_normal(), prefix};
  std::uint64_t number = computed;
  if (auto it = table.find(key); it != table.end()) number = std::max(number, it->second);
  if (number > kLimit) return core::fail("No issue number left for prefix " + prefix);
  table[key] = number + 1;
  return format_issue_id(prefix, static_cast<std::uint32_t>(number));
}

void keep_issue_id_marks(const fs::path& root, StoreMetadata& metadata, const std::vector<std::string>& added,
                         const std::vector<std::string>& removed) {
  std::optional<std::vector<std::string>> history;
  auto start_mark = [&](const std::string& prefix) {
    if (metadata.issue_id_high_water.contains(prefix)) return;
    if (!history) history = removed_from_history(root);
    std::uint64_t next = 1;
    count_shard_ids(*history, prefix, next);
    metadata.issue_id_high_water[prefix] = static_cast<std::uint32_t>(std::min(next - 1, kLimit));
  };
  for (const auto& id : added)
    if (auto parsed = parse_issue_id(id)) start_mark(parsed->first);
  auto git_root = git::find_git_root(root);
  for (const auto& id : removed) {
    auto parsed = parse_issue_id(id);
    if (!parsed) continue;
    start_mark(parsed->first);
    // Only a number that reached the store ref was seen by anyone else; a
    // filing taken back before its commit gives its number back too.
    const std::string shard = ".kavel/records/" + std::string(record_kind_dir(RecordKind::Issues)) + "/" +
                              shard_file_stem(id) + ".rec";
    if (git_root && git::rev_parse_verify_git(git::resolve_store_root(*git_root).string(),
                                              std::string(git::kStoreRef) + ":" + shard))
      note_issue_id_used(metadata, id);
  }
}

std::string next_decision_id(const Workspace& workspace) {
  std::uint64_t computed = 1;
  for (const auto& decision : workspace.decisions) count_id(decision.decision_id, "DEC", computed);
  // Beyond the last 32-bit number the largest one is repeated; the save
  // then refuses it as an existing record instead of overwriting it.
  return format_issue_id("DEC", static_cast<std::uint32_t>(std::min(computed, kLimit)));
}

}  // namespace model::workspace
