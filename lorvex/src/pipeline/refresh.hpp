// Keeping the index fresh between tool calls: the check of the index
// against the tree, the incremental refresh of the few files that changed,
// and the full regeneration when that cannot do.
//
// The incremental refresh rewrites symbols.json and project.json only. On a
// large tree symbols.json runs to hundreds of megabytes, so it is never
// parsed here: the entries of the changed files are found by their "file"
// lines in the file as the index writer laid it out, every other entry is
// copied over byte for byte, and the changed files' new entries are
// appended. A file not laid out that way (edited by hand, say) is read and
// rewritten whole instead, with the same result.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/fs.hpp"
#include "lorvex_index/freshness.hpp"
#include "lorvex_index/symbols.hpp"

namespace lorvex {

// Removes, in place and keeping the order of the rest, every entry whose
// `file` equals `path`.
void remove_entries_for_path(std::vector<SymbolEntry>& symbols, std::string_view path);

// The symbol entries of one source file as generate builds them (without
// call links), from its text; `rel_path` is the path relative to the root
// with forward slashes.
[[nodiscard]] std::vector<SymbolEntry> file_symbol_entries(std::string_view rel_path, std::string_view text);

// Re-indexes the given files (index paths, relative to the root): their
// hashes in project.json and their entries in symbols.json (old ones
// removed, new ones appended). The elapsed time, or the first failure's
// message; symbols.json is written before project.json.
[[nodiscard]] core::Result<std::chrono::milliseconds> refresh_index_incremental(
    const std::filesystem::path& root, const std::vector<std::string>& paths);

struct RefreshOutcome {
  enum class Kind : std::uint8_t { Fresh, Incremental, Full } kind = Kind::Fresh;
  std::vector<std::string> paths;  // Incremental: the files refreshed
  std::chrono::milliseconds elapsed{0};
  // Incremental: "! Incrementally refreshed <n> file(s) in <ms>ms", for the
  // caller's standard error; empty otherwise.
  std::string note;
  // LORVEX_TIMINGS=1: a line per stage of the check and the refresh, for
  // the caller's standard error; empty otherwise.
  std::string timings;
};

// What the check before a call found: the index's freshness, project.json
// as the check read it (when Stale), and the stamps project.json and the
// recorded file stamps had before it read them. A generate puts new
// recorded stamps in place (project.json too, unless its bytes stay) and a
// refresh a new project.json: while both stamps hold, no other run has
// brought the index up to date since the check.
struct IndexCheck {
  IndexFreshness freshness;
  ProjectIndex project;
  std::optional<core::FileStamp> project_stamp, file_stamps_stamp;
};
[[nodiscard]] IndexCheck check_index_before_call(const std::filesystem::path& root);

// The refresh before a tool call that reads the index: nothing when the
// index is fresh (or absent); the incremental refresh when a few recorded
// files changed, falling back to `regenerate` when it fails; `regenerate`
// at once when files were added or removed, the configuration changed or
// too many files changed. `regenerate` runs the full generate (the caller
// owns its output). Failures: "Auto-refresh failed (incremental: <e1>;
// full: <e2>)" when both ways failed, else the regeneration's own message.
[[nodiscard]] core::Result<RefreshOutcome> refresh_index_before_call(const std::filesystem::path& root,
                                                                    const std::function<core::Status()>& regenerate);
// The same from a check made a moment ago (before the caller took its
// lock, say): its findings stand while project.json and the recorded file
// stamps are the versions it read; otherwise the index is checked again. A
// file changed since the check is then refreshed by the next call, as one
// changed during the check is.
[[nodiscard]] core::Result<RefreshOutcome> refresh_index_before_call(const std::filesystem::path& root,
                                                                    const std::function<core::Status()>& regenerate,
                                                                    IndexCheck checked);

}  // namespace lorvex
