// Live reload: keeps the dashboard's signals in step with the store on disk.
// File-system changes under the workspace root, .kavel and .kavel/records,
// and every store-owner event, are funnelled into one queue; after a quiet
// period of 30 ms the changes are classified and either the changed issue
// shards (at most 8) or the whole dashboard data are re-read on the blocking
// pool, then applied unless a local edit happened meanwhile. A reload
// dropped for that reason is retried once the edit is saved.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ui/app/dashboard_state.hpp"
#include "ui/view/reactive.hpp"

namespace ui::app {

struct RecordChanges {
  std::vector<std::string> issue_stems;
  bool store_meta_changed = false;
  bool full_reload = false;
  friend bool operator==(const RecordChanges&, const RecordChanges&) = default;
};

inline constexpr std::size_t kPartialReloadLimit = 8;

// A `.git` component, or a file name ending in ".local.toml" or ".lock", or
// holding ".tmp".
[[nodiscard]] bool is_ignored_watch_path(const std::filesystem::path& path);
// None when nothing relevant changed.
[[nodiscard]] std::optional<RecordChanges> classify_record_changes(const std::vector<std::filesystem::path>& paths,
                                                                   bool force_full,
                                                                   const std::filesystem::path& root,
                                                                   std::size_t limit = kPartialReloadLimit);

struct FullReload {
  std::vector<model::records::WorkspaceIssue> issues;
  std::vector<model::workspace::Decision> decisions;
  std::vector<model::records::PersonRecord> people;
  model::workspace::WorkspacePlan plan;
  std::optional<std::string> focus_issue_id;
};
struct PartialReload {
  std::vector<std::pair<std::string, std::optional<model::records::WorkspaceIssue>>> updates;
  std::optional<model::workspace::WorkspacePlan> plan;  // present when store.meta changed
  std::optional<std::string> focus_issue_id;
};
struct ReloadFailed {
  std::string message;
};
using StoreReload = std::variant<ReloadFailed, FullReload, PartialReload>;

// Blocking: reads what `changes` names. An unreadable shard turns a partial
// reload into a full one.
[[nodiscard]] StoreReload run_store_reload(const std::filesystem::path& root, const RecordChanges& changes);
void apply_store_reload(const DashboardSignals& signals, StoreReload reload);

// Lines for standard error; the front end decides where they go.
using WatchLog = std::function<void(const std::string&)>;

class RecordsWatcher {
 public:
  // Starts watching in `scope` (the dashboard's); stops with it.
  static std::shared_ptr<RecordsWatcher> start(view::Scope scope, std::filesystem::path root, DashboardSignals signals,
                                               WatchLog log);
  virtual ~RecordsWatcher() = default;
  // Number of reloads applied (for tests and the benchmark).
  [[nodiscard]] virtual std::size_t applied() const = 0;
};

}  // namespace ui::app
