// The query commands of lorvex: each reads the index (and for some the live
// sources or git), prints its answer to the output it is given as it goes
// and returns success or one error text. The command line and the MCP tools run
// the same operations.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "cli/command_line.hpp"
#include "core/error.hpp"
#include "output/output.hpp"

namespace lorvex {

using Root = std::filesystem::path;

[[nodiscard]] core::Status run_summary(Output& out, const Root& root);
[[nodiscard]] core::Status run_cat(Output& out, const Root& root, const std::optional<std::string>& file,
                                   const std::optional<std::string>& region, const std::optional<std::string>& symbol,
                                   bool source, bool outside_allowed = false);
[[nodiscard]] core::Status run_tree(Output& out, const Root& root, std::uint8_t depth);
[[nodiscard]] core::Status run_callers(Output& out, const Root& root, const std::string& symbol, const std::string& depth,
                                       const std::optional<std::string>& file, bool lsp);
[[nodiscard]] core::Status run_diff_impact(Output& out, const Root& root, const std::string& git_ref);
[[nodiscard]] core::Status run_path(Output& out, const Root& root, const std::string& from, const std::string& to);
[[nodiscard]] core::Status run_where(Output& out, const Root& root, const std::string& symbol, const std::optional<std::string>& file);
[[nodiscard]] core::Status run_inspect(Output& out, const Root& root, const std::string& file);
[[nodiscard]] core::Status run_context(Output& out, const Root& root, const std::string& task);
[[nodiscard]] core::Status run_find(Output& out, const Root& root, const std::string& query);
[[nodiscard]] core::Status run_search(Output& out, const Root& root, const std::string& query);
// A caller other than the operator reads only files inside the root.
[[nodiscard]] core::Status run_read(Output& out, const Root& root, const std::string& file, const std::string& symbol,
                                    bool outside_allowed);
[[nodiscard]] core::Status run_deps(Output& out, const Root& root, const Root& base, const std::string& map_file, const std::string& format,
                                    bool mermaid, bool check);
[[nodiscard]] core::Status run_trace(Output& out, const Root& root, const std::string& entry, const std::string& mode);
[[nodiscard]] core::Status run_validate(Output& out, const Root& root, const Root& base, const std::string& map_file, bool strict);
[[nodiscard]] core::Status run_region(Output& out, const Root& root, const std::string& file);

// Which path classes grep searches beyond first-party source.
struct GrepSwitches {
  bool tests = false;      // tests, fixtures, benchmarks and examples
  bool vendor = false;     // vendored code
  bool generated = false;  // build output, generated code and assets
  bool config = false;     // documentation, lock files, scripts and configuration
};
[[nodiscard]] core::Status run_grep(Output& out, const Root& root, const std::string& pattern, const GrepSwitches& switches);

// The public API surface: a Markdown listing, the JSON document (json) or
// the documentation quality gate (check).
struct DocsOptions {
  bool undocumented = false;
  std::optional<std::string> file;  // a plain suffix of the symbol's file
  bool json = false;
  std::optional<std::string> lang;
  bool check = false;
};
[[nodiscard]] core::Status run_docs(Output& out, const Root& root, const DocsOptions& options);

// The ranked work queue of missing authored meaning; with `draft`, the
// computed subsystems are also written to <root>/.lorvex/subsystems.draft.toml.
[[nodiscard]] core::Status run_gaps(Output& out, const Root& root, bool draft);

// Runs `command` when it is one of the query commands above, printing to
// `out`; none otherwise. `operator_caller` lets live reads leave the project
// root. Relative file paths the command names (not its root) start from
// `base`, or from the working folder when `base` is empty.
[[nodiscard]] std::optional<core::Status> dispatch_query(const cli::ParsedCommand& command, bool operator_caller,
                                                         Output& out, const Root& base);

// 1970-01-01 to the given proleptic Gregorian date, in days.
[[nodiscard]] std::int64_t days_from_civil(std::int64_t year, std::int64_t month, std::int64_t day);

}  // namespace lorvex
