#include "mcp/refresh.hpp"

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "commands/generate_cmd.hpp"
#include "core/fs.hpp"
#include "core/json_read.hpp"
#include "core/utf8.hpp"
#include "lorvex_index/classify.hpp"
#include "lorvex_index/freshness.hpp"
#include "lorvex_index/records.hpp"
#include "lorvex_index/regular_file.hpp"
#include "lorvex_index/store.hpp"
#include "output/capture.hpp"
#include "pipeline/pipeline.hpp"
#include "platform/file_lock.hpp"
#include "query/common.hpp"
#include "varn_ast/docs.hpp"
#include "varn_ast/facts.hpp"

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
    return ToolError{std::string(kHubRootMissing)};
  const fs::path given(root->get<std::string>());
  std::error_code ec;
  if (!given.is_absolute() || !fs::is_directory(given, ec)) return ToolError{std::string(kHubRootInvalid)};
  return std::nullopt;
}

bool refreshes_index(std::string_view tool) {
  return tool != "lorvex_brief" && tool != "lorvex_install_protocol" && tool != "lorvex_generate" &&
         tool != "lorvex_validate";
}

// The symbols of one file from the bytes its hash was taken of.
std::vector<SymbolEntry> extract_symbols(const std::string& rel, std::string text) {
  if (!language_name_for_path(rel)) return {};
  pipeline::FileRecord record;
  record.facts = varn_ast::file_facts(rel, text);
  record.links = varn_ast::link_doc_comments(rel, text, record.facts.functions, record.facts.types,
                                             record.facts.statics);
  record.text = std::move(text);
  return pipeline::build_symbol_index(rel, record);
}

core::Status refresh_under_lock(const fs::path& root) {
  const IndexFreshness freshness = index_freshness(root);
  if (freshness.kind == IndexFreshness::Kind::Fresh) return {};
  if (freshness.kind == IndexFreshness::Kind::Stale) {
    auto incremental = refresh_index_incremental(root, freshness.paths);
    if (incremental) return {};
    auto full = regenerate_index_captured(root);
    if (full) return {};
    return core::fail("Auto-refresh failed (incremental: " + incremental.error().text() +
                      "; full: " + full.error().text() + ")");
  }
  return regenerate_index_captured(root);
}

}  // namespace

void remove_entries_for_path(std::vector<SymbolEntry>& symbols, std::string_view path) {
  std::erase_if(symbols, [&](const SymbolEntry& s) { return s.file == path; });
}

core::Result<std::chrono::milliseconds> refresh_index_incremental(const fs::path& root,
                                                                 const std::vector<std::string>& paths) {
  const auto started = Clock::now();
  const fs::path dir = root / ".lorvex";
  auto project_text = core::read_file(dir / "project.json");
  if (!project_text) return core::fail("Cannot read project.json: " + project_text.error().text());
  auto project = core::parse_json_as<ProjectIndex>(*project_text);
  if (!project) return core::fail("Cannot parse project.json: " + project.error().text());
  auto symbols_text = core::read_file(dir / "symbols.json");
  if (!symbols_text) return core::fail("Cannot read symbols.json: " + symbols_text.error().text());
  auto symbols = core::parse_json_as<std::vector<SymbolEntry>>(*symbols_text);
  if (!symbols) return core::fail("Cannot parse symbols.json: " + symbols.error().text());

  for (const std::string& rel : paths) {
    // One read serves both the hash and the symbols, so the recorded hash
    // always describes the bytes the symbols came from.
    RegularRead read = read_regular_file(root / rel);
    remove_entries_for_path(*symbols, rel);
    if (!read.text) {
      project->file_hashes[rel] = "unreadable";
      continue;
    }
    project->file_hashes[rel] = content_hash_of(*read.text);
    for (SymbolEntry& s : extract_symbols(rel, std::move(*read.text))) symbols->push_back(std::move(s));
  }

  if (auto written = write_symbols_file(dir / "symbols.json", *symbols); !written)
    return core::fail("Cannot write symbols.json: " + written.error().text());
  if (auto written = write_file_atomic(dir / "project.json", project_index_to_pretty_json(*project)); !written)
    return core::fail("Cannot write project.json: " + written.error().text());

  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
  const std::string line = "! Incrementally refreshed " + std::to_string(paths.size()) + " file(s) in " +
                           std::to_string(elapsed.count()) + "ms\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  return elapsed;
}

core::Status regenerate_index_captured(const fs::path& root) {
  GenerateOptions options;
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

std::optional<ToolError> before_tool_call(bool hub, const fs::path& default_root, std::string_view tool,
                                          const Json& arguments) {
  if (hub && tool != "lorvex_brief")
    if (auto refused = hub_root_rule(arguments)) return refused;
  if (!refreshes_index(tool)) return std::nullopt;
  const fs::path root = tool_root_argument(default_root, arguments);
  // Nothing to refresh (no index of the root's own, or a borrowed one):
  // answered without taking a lock.
  if (index_freshness(root).kind == IndexFreshness::Kind::Fresh) return std::nullopt;
  auto lock = RefreshLock::acquire(root);
  if (!lock) return ToolError{"Auto-refresh failed: " + lock.error().text(), kInternalError};
  if (auto refreshed = refresh_under_lock(root); !refreshed) return ToolError{refreshed.error().text(), kInternalError};
  return std::nullopt;
}

}  // namespace lorvex::mcp
