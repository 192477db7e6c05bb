#include "mcp/refresh.hpp"

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "commands/generate_cmd.hpp"
#include "core/utf8.hpp"
#include "core/json_read.hpp"
#include "lorvex_index/freshness.hpp"
#include "lorvex_index/map_markdown.hpp"
#include "lorvex_index/records.hpp"
#include "lorvex_index/regular_file.hpp"
#include "output/capture.hpp"
#include "pipeline/refresh.hpp"
#include "platform/file_lock.hpp"
#include "query/common.hpp"

namespace lorvex::mcp {

namespace {

using Clock = std::chrono::steady_clock;

// How long a call waits for another process's refresh of the same root.
constexpr auto kForeignRefreshWait = std::chrono::minutes(10);

std::mutex& root_lock_for(const fs::path& root) {
  static std::mutex table_lock;
  static std::map<std::string, std::unique_ptr<std::mutex>, std::less<>> table;
  std::error_code ec;
  fs::path key = fs::weakly_canonical(root, ec);
  if (ec) key = root;
  std::lock_guard guard(table_lock);
  auto& slot = table[key.string()];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

// Held for the whole refresh of one root: the process's own lock first, then
// the lock file in the index folder that other processes take.
class RefreshLock {
 public:
  static core::Result<RefreshLock> acquire(const fs::path& root) {
    RefreshLock held(root_lock_for(root));
    const fs::path file = root / ".lorvex" / "refresh.lock";
    const auto deadline = Clock::now() + kForeignRefreshWait;
    while (true) {
      CORE_TRY_ASSIGN(lock, platform::FileLock::try_acquire(file, 0600));
      if (lock) {
        held.file_ = std::move(*lock);
        return held;
      }
      if (Clock::now() >= deadline)
        return core::fail("another process is still refreshing the index of " + root.string());
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

 private:
  explicit RefreshLock(std::mutex& m) : guard_(m) {}
  std::unique_lock<std::mutex> guard_;
  platform::FileLock file_;
};

const Json* argument(const Json& arguments, std::string_view key) {
  if (!arguments.is_object()) return nullptr;
  auto it = arguments.find(std::string(key));
  return it == arguments.end() ? nullptr : &*it;
}

std::optional<ToolError> hub_root_rule(const Json& arguments) {
  const Json* root = argument(arguments, "root");
  if (!root || !root->is_string() || core::trim_unicode_whitespace(root->get<std::string>()).empty())
    return ToolError::refusal(std::string(kHubRootMissing));
  const fs::path given(root->get<std::string>());
  std::error_code ec;
  if (!given.is_absolute() || !fs::is_directory(given, ec)) return ToolError::refusal(std::string(kHubRootInvalid));
  return std::nullopt;
}

bool refreshes_index(std::string_view tool) {
  return tool != "lorvex_brief" && tool != "lorvex_install_protocol" && tool != "lorvex_generate" &&
         tool != "lorvex_validate";
}

// The refresh itself is the generate's (the incremental one rewrites
// symbols.json without parsing it); its note goes to standard error.
core::Status refresh_under_lock(const fs::path& root, IndexCheck checked) {
  CORE_TRY_ASSIGN(outcome, refresh_index_before_call(root, [&] { return regenerate_index_captured(root); },
                                                     std::move(checked)));
  std::string text = std::move(outcome.timings);
  if (!outcome.note.empty()) text += outcome.note + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  return {};
}

}  // namespace

core::Status regenerate_index_captured(const fs::path& root) {
  GenerateOptions options;
  // The refresh keeps the purpose the index was made with (given to
  // lorvex_generate, perhaps), rather than finding one anew in a README.
  if (auto read = read_regular_file(root / ".lorvex" / "project.json"); read.text)
    if (auto project = core::json_from_text<ProjectIndex>(*read.text); project && !project->one_liner.empty())
      options.purpose = project->one_liner;
  if (!options.purpose)
    if (auto read = read_regular_file(root / "LORVEX.md"); read.text)
      if (auto map = parse_map_markdown(*read.text); map && !map->purpose.empty()) options.purpose = map->purpose;
  auto captured = capture_output(root, [&](Output& out) -> core::Result<int> {
    CORE_TRY(generate_map(out, root, root / "LORVEX.md", options, false));
    return 0;
  });
  if (!captured) return core::fail("Auto-refresh failed: stdout capture error: " + captured.error().text());
  if (!captured->outcome) {
    std::string message = "Auto-refresh failed: " + captured->outcome.error().text();
    if (!core::trim_unicode_whitespace(captured->text).empty()) message += "\n\n" + captured->text;
    return core::fail(std::move(message));
  }
  return {};
}

struct FreshnessWatches::Root {
  std::mutex mutex;  // held for the whole check of the root
  std::unique_ptr<SourceTreeWatch> watch;
  // The check found the index fresh (or brought it up to date) and the
  // watch has heard nothing since.
  bool confirmed = false;
  Clock::time_point retry_after{};  // when no watch could be made
};

struct FreshnessWatches::State {
  std::mutex mutex;
  std::map<std::string, std::unique_ptr<Root>, std::less<>> roots;
};

FreshnessWatches::FreshnessWatches() : state_(std::make_unique<State>()) {}
FreshnessWatches::~FreshnessWatches() = default;

FreshnessWatches::Root* FreshnessWatches::root(const fs::path& root) {
  // Each watch holds one of the user's few inotify instances and a watch
  // for each folder of the tree: a hub serving many roots watches the first
  // few and checks the others on every call.
  constexpr std::size_t kMostRoots = 4;
  std::error_code ec;
  fs::path key = fs::weakly_canonical(root, ec);
  if (ec) key = root;
  std::lock_guard guard(state_->mutex);
  auto it = state_->roots.find(key.string());
  if (it != state_->roots.end()) return it->second.get();
  if (state_->roots.size() >= kMostRoots) return nullptr;
  return state_->roots.emplace(key.string(), std::make_unique<Root>()).first->second.get();
}

namespace {

// How long a root whose watch could not be made is checked by walking it
// before a watch is tried again.
constexpr auto kWatchRetry = std::chrono::minutes(1);

std::optional<ToolError> check_and_refresh(const fs::path& root) {
  // Nothing to refresh (no index of the root's own, or a borrowed one):
  // answered without taking a lock. Otherwise what the check found serves
  // the refresh under the lock, unless another process refreshed the index
  // while this one waited for it.
  IndexCheck checked = check_index_before_call(root);
  if (checked.freshness.kind == IndexFreshness::Kind::Fresh) return std::nullopt;
  auto lock = RefreshLock::acquire(root);
  if (!lock) return ToolError::refusal("Auto-refresh failed: " + lock.error().text(), kInternalError);
  if (auto refreshed = refresh_under_lock(root, std::move(checked)); !refreshed)
    return ToolError::refusal(refreshed.error().text(), kInternalError);
  return std::nullopt;
}

}  // namespace

std::optional<ToolError> before_tool_call(bool hub, const fs::path& default_root, std::string_view tool,
                                          const Json& arguments, FreshnessWatches* watches) {
  if (hub && tool != "lorvex_brief")
    if (auto refused = hub_root_rule(arguments)) return refused;
  if (!refreshes_index(tool)) return std::nullopt;
  const fs::path root = tool_root_argument(default_root, arguments);
  FreshnessWatches::Root* watched = watches ? watches->root(root) : nullptr;
  if (!watched) return check_and_refresh(root);
  std::lock_guard guard(watched->mutex);
  // What the watch heard is taken before the check walks the tree: a change
  // made during the walk is heard by the next call.
  if (watched->watch && watched->watch->changed()) watched->confirmed = false;
  if (watched->watch && watched->watch->lost()) watched->watch.reset();
  if (!watched->watch && Clock::now() >= watched->retry_after) {
    watched->watch = SourceTreeWatch::start(root);
    watched->confirmed = false;
    if (!watched->watch) watched->retry_after = Clock::now() + kWatchRetry;
  }
  if (watched->watch && watched->confirmed) return std::nullopt;
  auto refused = check_and_refresh(root);
  // The refresh's own write of project.json is heard by the next call,
  // which checks once more.
  watched->confirmed = !refused && watched->watch;
  return refused;
}

}  // namespace lorvex::mcp
