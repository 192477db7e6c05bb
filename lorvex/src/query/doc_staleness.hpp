// Whether a symbol's attached documentation is older than its source: each
// line of an indexed file is attributed to the commit that last changed it
// (git blame of HEAD), and a symbol whose source lines changed in a commit
// newer than every commit of its exact documentation span is stale.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/error.hpp"
#include "lorvex_index/symbols.hpp"
#include "varn_ast/records.hpp"

namespace lorvex::query {

// The commit id of a header line of `git blame --line-porcelain`: at least
// three pieces between runs of white space, the first exactly 40 hexadecimal
// digits (either case), the next two decimal digits only.
[[nodiscard]] std::optional<std::string> parse_blame_commit_line(std::string_view line);

// What staleness needs of one file: its documentation links and definitions
// as the live source has them (with the last line of the documentation
// block each link starts, when that block has a proven end), and the commit
// of every line.
struct DocStalenessData {
  std::string path;
  std::vector<varn_ast::DocLink> links;
  std::vector<std::optional<std::uint64_t>> link_ends;  // beside links
  std::vector<std::uint64_t> starts[3];  // sorted definition start lines: functions, types, statics
  // The commit of each line: runs of lines, each from its first line to
  // the next run's, naming a commit of `commits`; lines 1 to line_count.
  struct CommitRun {
    std::uint64_t first_line = 0;
    std::uint64_t commit = 0;
  };
  std::vector<std::string> commits;
  std::vector<CommitRun> runs;
  std::uint64_t line_count = 0;
  bool python = false;
};

// The file beside the index ("doc_history.bin" in the index folder) that
// keeps what staleness took from a file at HEAD, by its path and git blob
// id, with the commit it was read at, so that git blame and the parse run
// once for each version of a file while no commit touches it again.
inline constexpr std::string_view kDocHistoryFileName = "doc_history.bin";

// The commit HEAD names in the repository at `root`; none when there is
// none (or git fails).
[[nodiscard]] std::optional<std::string> head_commit_of(const std::filesystem::path& root);

// Fresh or stale; the error is the reason the answer cannot be given.
enum class DocFreshness : std::uint8_t { Fresh, Stale };

// Runs git for one repository: the history and the blob ids of HEAD once
// (when it is made), then one blame per file whose live text is not the
// blob of HEAD the history file holds; doc_staleness may run on several
// threads at once.
class DocStalenessReader {
 public:
  explicit DocStalenessReader(std::filesystem::path root);
  ~DocStalenessReader();
  DocStalenessReader(const DocStalenessReader&) = delete;
  DocStalenessReader& operator=(const DocStalenessReader&) = delete;

  // Writes the history file again when a file was read that it did not
  // hold: with every file read since the reader was made whose live text
  // is its blob of HEAD (a cache only: a failure is not reported).
  void keep_history() const;

  // Errors: "source unavailable: {error}", "git blame failed for indexed
  // source", "git history failed for indexed source".
  // `head_blob`, when given, is set to the file's blob id at HEAD when its
  // live text is that blob, and cleared otherwise.
  [[nodiscard]] core::Result<DocStalenessData> doc_staleness(std::string_view file,
                                                            std::string* head_blob = nullptr) const;

  // The commit HEAD named when the reader was made; empty when none.
  [[nodiscard]] const std::string& head_commit() const { return head_commit_; }

  // Errors: "symbol form has no doc attachment contract", "extraction could
  // not reproduce the indexed doc attachment", "multiple extracted docs
  // ambiguously match this symbol", "attached documentation form has no
  // proven exact span", "symbol source history is unavailable",
  // "documentation history is unavailable".
  [[nodiscard]] core::Result<DocFreshness> doc_form_check(const DocStalenessData& data, const SymbolEntry& symbol) const;

 private:
  bool has_head_ = false;
  std::string head_commit_;
  bool history_ok_ = false;
  std::filesystem::path root_;
  std::unordered_map<std::string, std::size_t> rank_;  // commit -> place in history, 0 the newest
  struct History;
  std::unique_ptr<History> history_;
};

}  // namespace lorvex::query
