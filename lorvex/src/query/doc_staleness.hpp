// Whether a symbol's attached documentation is older than its source: each
// line of an indexed file is attributed to the commit that last changed it
// (git blame of HEAD), and a symbol whose source lines changed in a commit
// newer than every commit of its exact documentation span is stale.
#pragma once

#include <cstdint>
#include <filesystem>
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

// What staleness needs of one file: its lines, its documentation links and
// definitions as the live source has them, and the commit of every line.
struct DocStalenessData {
  std::string path;
  std::vector<std::string> lines;
  std::vector<varn_ast::DocLink> links;
  std::vector<std::uint64_t> starts[3];  // sorted definition start lines: functions, types, statics
  std::vector<std::string> line_commits;  // line n (from 1) at index n - 1
  bool python = false;
};

// Fresh or stale; the error is the reason the answer cannot be given.
enum class DocFreshness : std::uint8_t { Fresh, Stale };

// Runs git for one repository: the history once (when it is made), then one
// blame per file; doc_staleness may run on several threads at once.
class DocStalenessReader {
 public:
  explicit DocStalenessReader(std::filesystem::path root);

  // Errors: "source unavailable: {error}", "git blame failed for indexed
  // source", "git history failed for indexed source".
  [[nodiscard]] core::Result<DocStalenessData> doc_staleness(std::string_view file) const;

  // Errors: "symbol form has no doc attachment contract", "extraction could
  // not reproduce the indexed doc attachment", "multiple extracted docs
  // ambiguously match this symbol", "attached documentation form has no
  // proven exact span", "symbol source history is unavailable",
  // "documentation history is unavailable".
  [[nodiscard]] core::Result<DocFreshness> doc_form_check(const DocStalenessData& data, const SymbolEntry& symbol) const;

 private:
  bool has_head_ = false;
  bool history_ok_ = false;
  std::filesystem::path root_;
  std::unordered_map<std::string, std::size_t> rank_;  // commit -> place in history, 0 the newest
};

}  // namespace lorvex::query
