// What every query command shares: finding and reading the index, the
// provenance labels, number and name formatting, and the staleness banner. A query
// reads the index afresh on each call and never changes it.
#pragma once

#include <fcntl.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/error.hpp"
#include "core/fs.hpp"
#include "core/json_read.hpp"
#include "core/join.hpp"
#include "lorvex_index/freshness.hpp"
#include "lorvex_index/records.hpp"
#include "lorvex_index/symbols.hpp"
#include "output/output.hpp"

namespace lorvex::query {

namespace fs = std::filesystem;

// The two wordings of the missing-index error; each command names its own.
inline constexpr std::string_view kNoIndexDash = "No index found \xE2\x80\x94 run lorvex generate first";
inline constexpr std::string_view kNoIndexHyphen = "No index found - run lorvex generate first";
inline constexpr std::string_view kEmDash = "\xE2\x80\x94";

// The staleness banner line of one file, when it has one.
void print_banner(Output& out, const FileStaleness& staleness);

// `path` made absolute against the working folder, with "." and ".."
// resolved by their text and no trailing separator; `path` itself when the
// working folder cannot be told.
[[nodiscard]] fs::path absolute_folder(const fs::path& path);

// A path a caller named, as it is opened: a relative one starts from `base`,
// or from the working folder when `base` is empty.
[[nodiscard]] fs::path from_base(const fs::path& base, const fs::path& path);

// The index folder of `root` when <dir>/project.json exists, else the error
// `missing` (nothing is printed).
[[nodiscard]] core::Result<fs::path> require_index(const fs::path& root, std::string_view missing);

// The system's message for errno `code` with " (os error {code})".
[[nodiscard]] std::string os_error_text(int code);

// A whole file as text; the error is the system error text.
[[nodiscard]] core::Result<std::string> read_text(const fs::path& path);

// What a damaged index file's error ends with: regenerating mends it.
inline constexpr std::string_view kRunGenerate = " \xE2\x80\x94 run lorvex generate";

// A list store that may be absent (an empty list then); one that is there
// but cannot be read or parsed is an error, "failed to read {name}: {error}"
// or "failed to parse {name}: {error}", ending with kRunGenerate: a damaged
// file is never taken for an empty one.
template <class T>
[[nodiscard]] core::Result<std::vector<T>> load_list(const fs::path& dir, std::string_view name) {
  auto text = core::read_file_errno(dir / name, O_NONBLOCK);
  if (!text && text.error() == ENOENT) return std::vector<T>{};
  if (!text)
    return core::fail("failed to read " + std::string(name) + ": " + os_error_text(text.error()) +
                      std::string(kRunGenerate));
  auto parsed = core::parse_json_as<std::vector<T>>(*text);
  if (!parsed)
    return core::fail("failed to parse " + std::string(name) + ": " + parsed.error().message + std::string(kRunGenerate));
  return std::move(*parsed);
}

// What a query that places files in subsystems reads of subsystems.json:
// each subsystem's name, purpose and files, the other members (the
// interface lists are most of the file) skipped unread; absent, damaged
// and unreadable as load_list.
struct SubsystemMembers {
  std::string name;
  std::string purpose;
  std::vector<std::string> files;
};
[[nodiscard]] core::Result<std::vector<SubsystemMembers>> load_subsystem_members(const fs::path& dir);

// A record read strictly, with "failed to read {name}: {error}" and "failed
// to parse {name}: {error}", each ending with kRunGenerate.
template <class T>
[[nodiscard]] core::Result<T> load_strict(const fs::path& dir, std::string_view name) {
  auto text = read_text(dir / name);
  if (!text)
    return core::fail("failed to read " + std::string(name) + ": " + text.error().message + std::string(kRunGenerate));
  auto parsed = core::parse_json_as<T>(*text);
  if (!parsed)
    return core::fail("failed to parse " + std::string(name) + ": " + parsed.error().message + std::string(kRunGenerate));
  return std::move(*parsed);
}

[[nodiscard]] core::Result<ProjectIndex> load_project_index(const fs::path& dir);
// What the view of one file reads of project.json: the entry points and
// the hash recorded for that file. The whole text is read as strictly as
// load_project_index reads it where these are concerned (and as JSON
// elsewhere), but of the hashes of every file (megabytes on a large tree)
// only that one is kept.
struct ProjectFileFacts {
  std::vector<std::string> entry_points;
  std::optional<std::string> file_hash;
};
[[nodiscard]] core::Result<ProjectFileFacts> load_project_file_facts(const fs::path& dir, std::string_view path);

enum class Provenance : std::uint8_t { Authored, Computed, Proposed };
[[nodiscard]] std::string_view provenance_label(Provenance p);

// The keys of the `subsystem` table of <root>/lorvex.toml, sorted; empty when
// the file is missing or unusable.
[[nodiscard]] std::set<std::string> declared_subsystem_names(const fs::path& root);
// Authored when the purpose (trimmed) equals a description the authors wrote
// in a manifest or the README (trimmed); else proposed.
[[nodiscard]] Provenance purpose_provenance(const fs::path& root, std::string_view purpose);
// Authored when the summary (trimmed) equals the description the generator
// extracts from the live file, or its main function's or type's doc text;
// proposed otherwise, also when the file cannot be read. What the generator
// extracts is kept for the process's later calls by the file's stamp (a
// long-lived server labels the same few files again and again), for files
// whose times lie far enough in the past that an edit since would show.
[[nodiscard]] Provenance summary_provenance(const fs::path& root, std::string_view path, std::string_view summary);
// The same for several summaries of one file, the file read once.
[[nodiscard]] std::vector<Provenance> summary_provenances(const fs::path& root, std::string_view path,
                                                          const std::vector<std::string_view>& summaries);

// The text after the last "/", or the whole path.
[[nodiscard]] std::string_view file_name(std::string_view path);
// Fixed notation with two digits after the point.
[[nodiscard]] std::string fixed2(double v);

// The stored risk score is the generator's unbounded sum (weighted fan-in,
// complexity / 5, error sites / 3, two per concurrency kind); it is shown on
// the 0..1 scale the levels expect as stored / (1 + stored): medium from 0.40
// (stored 2/3), high from 0.70 (stored 7/3).
[[nodiscard]] float display_risk(float stored);
// "high", "medium" or "low" for a shown risk.
[[nodiscard]] std::string_view risk_level(float shown);

// Live text split into lines: "\n" ends a line, a "\r" before it is dropped,
// a last piece without "\n" counts when it is not empty.
[[nodiscard]] std::vector<std::string_view> split_lines(std::string_view text);

// For Python source, the lines (counted from 1 as split_lines counts them)
// that begin inside a triple-quoted string, each with the byte of the line
// where that string closes (npos when it goes on past the line): a
// docstring's prose and ">>> f(x)" examples are text, not code. Empty for
// a path of another language.
[[nodiscard]] std::unordered_map<std::uint64_t, std::size_t> lines_inside_long_strings(std::string_view path,
                                                                                     std::string_view text);

// The pieces of `text` between runs of Unicode white space.
[[nodiscard]] std::vector<std::string_view> split_white_space(std::string_view text);

using core::join;

// Whether an interface symbol of a subsystem names an exported name: the
// same text, or the name after "::" or "." (a detected interface names its
// symbols "{file stem}.{name}").
[[nodiscard]] bool names_export(std::string_view symbol, std::string_view exported);

// path -> entry and stable id -> symbol, the later record of a repeated key
// winning.
[[nodiscard]] std::unordered_map<std::string_view, const FileEntry*> index_files_by_path(
    const std::vector<FileEntry>& files);
[[nodiscard]] std::unordered_map<std::string_view, const SymbolEntry*> index_symbols_by_id(
    const std::vector<SymbolEntry>& symbols);

// file -> quality_score, the later entry for a file winning.
[[nodiscard]] std::unordered_map<std::string_view, float> quality_scores(const std::vector<QualityEntry>& entries);

// The path of every entry.
[[nodiscard]] std::set<std::string> indexed_paths(const std::vector<FileEntry>& files);

// Exact path if the set holds it, else the one member ending in "/" + query
// (or the query itself when it starts with "/"); none when absent or
// ambiguous.
[[nodiscard]] std::optional<std::string> resolve_indexed_path(const std::set<std::string>& paths,
                                                              std::string_view query);

// A git revision a caller or an index file names, checked before it reaches
// git: not empty, not starting with "-", no control characters or spaces.
[[nodiscard]] bool plausible_revision(std::string_view rev);
// A commit id as an index records it: 40 or 64 hexadecimal digits.
[[nodiscard]] bool is_commit_id(std::string_view text);

}  // namespace lorvex::query
