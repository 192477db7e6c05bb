// The commands that render live files into a document for a reader (often an
// AI agent pasting it into a chat): analyze, preview, concat and style, and
// override cat, which prints one file raw. They read the files they are given
// (style reads the index's style samples) and need no other index file. A
// caller other than the operator reads only inside the project root; the
// operator's reads outside it are audited first (query/live_file.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/query_cmds.hpp"
#include "query/live_file.hpp"

namespace lorvex {

enum class FunctionRole : std::uint8_t { Entry, Orchestrator, Boundary, Helper, Leaf };
[[nodiscard]] std::string_view function_role_name(FunctionRole role);

struct FunctionMetrics {
  std::string name;
  std::vector<std::string> calls;      // distinct functions of the file it calls, ascending
  std::vector<std::string> called_by;  // distinct functions of the file calling it, ascending
  std::uint64_t fan_out = 0;
  std::uint64_t fan_in = 0;
  std::uint64_t external_calls = 0;
  std::uint64_t cognitive_complexity = 0;
  float hotspot = 0.0f;
  bool public_ = false;
  FunctionRole role = FunctionRole::Leaf;
};

struct ClassSummary {
  std::string name;
  std::uint64_t field_count = 0;
  std::uint64_t method_count = 0;
};

struct IntraFileAnalysis {
  std::vector<FunctionMetrics> functions;  // highest hotspot first, then by name
  std::vector<ClassSummary> classes;       // structs and classes, in file order
  std::uint64_t internal_edges = 0;
  std::uint64_t external_edges = 0;
};

// The file's internal call graph, roles and hotspot scores; the path chooses
// the language.
[[nodiscard]] IntraFileAnalysis analyze_file_structure(std::string_view path, std::string_view text);
[[nodiscard]] std::string render_file_analysis(const IntraFileAnalysis& analysis, std::string_view display_path);

[[nodiscard]] core::Status run_analyze(Output& out, const Root& base, const std::string& file, const std::optional<std::string>& output,
                                       bool no_clipboard, const query::LiveAccess& access);

// The outline of a source file by its extension (exact): "rs" and "js"/"ts"
// cut brace bodies, "py" cuts indented definition bodies, each cut shown as
// one "[N lines omitted]" marker; other files come back unchanged.
[[nodiscard]] std::string skeletonize_source(std::string_view text, std::string_view extension);

[[nodiscard]] core::Status run_concat(Output& out, const Root& base, const std::vector<std::string>& paths, bool skeleton, bool stdout_,
                                      const std::optional<std::string>& output, const query::LiveAccess& access);

// The file raw to standard output, "[BINARY: cannot display]" for a file
// with a zero byte among its first 512; reads other than the configuration
// files directly in the root (json, lock, toml, yaml, yml) are audited.
[[nodiscard]] core::Status run_override_cat(Output& out, const Root& root, const std::string& file, bool operator_caller);

// Appends "  > {line}" and a line feed for the first line of `doc`, when
// that line is not empty.
void render_doc_first_line(std::string& document, std::string_view doc);
// The preview section of one file (without its heading); `root` is where
// the project taxonomy is read from.
[[nodiscard]] std::string render_preview(std::string_view path, std::string_view text, bool expand, const Root& root);
[[nodiscard]] core::Status run_preview(Output& out, const Root& base, const std::vector<std::string>& paths, bool expand, const Root& root,
                                       bool stdout_, const std::optional<std::string>& output,
                                       const query::LiveAccess& access);

// The conventions document over <index>/style.json.
[[nodiscard]] core::Result<std::string> build_style_template(const Root& root);
[[nodiscard]] core::Status run_style(Output& out, const Root& root, bool stdout_, const std::optional<std::string>& output);

}  // namespace lorvex
