// The store lint: damage single edits cannot see (duplicate ids, dangling
// references, superseded decisions) and, in strict mode, drifted or stale
// generated projections and malformed contracts on active issues.
// Read-only: the lint never writes the store, the projections or the
// current-person file; only a remote linked project's cache clone may be
// fetched while its issues are read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "model/records/workspace_issue.hpp"
#include "model/render/projection.hpp"

namespace model::workspace {
struct Decision;
}  // namespace model::workspace

namespace model::render {

inline constexpr std::string_view kLintWorkspaceFile = "<workspace>";

struct LintFinding {
  std::string file;
  std::uint32_t line = 1;
  std::string message;
  std::optional<std::string> issue_id;
  friend bool operator==(const LintFinding&, const LintFinding&) = default;
};

// Linked project key -> the issue ids of that project (projects that opened).
using LinkedIssueIds = std::map<std::string, std::set<std::string>, std::less<>>;

// Stable sort by file, line, message.
void sort_lint_findings(std::vector<LintFinding>& findings);

[[nodiscard]] std::vector<LintFinding> lint_store_records(std::span<const records::WorkspaceIssue> issues,
                                                          const LinkedIssueIds& linked,
                                                          std::span<const workspace::Decision> decisions);
// Strict-mode contract rules over active issues.
[[nodiscard]] std::vector<LintFinding> lint_contracts(std::span<const records::WorkspaceIssue> issues);
// Strict-mode export drift: every projection file the issues produce that
// exists in `folder` but differs from its rendered text. A name that would
// reach outside `folder` (absolute, "..") is never read; a file that cannot
// be read as UTF-8 text is skipped.
[[nodiscard]] std::vector<LintFinding> lint_export_drift(const std::filesystem::path& folder,
                                                         std::span<const records::WorkspaceIssue> issues);
// Strict-mode stale exports: generated .md files in `folder` whose names are
// not among `expected`.
[[nodiscard]] std::vector<LintFinding> lint_stale_exports(const std::filesystem::path& folder,
                                                          const std::set<std::string>& expected);
// Linked project key -> issue ids of every registration whose store opens:
// a local folder that holds a store of its own, or the cache clone of a
// remote registration (which may be cloned or fast-forwarded on the way).
[[nodiscard]] LinkedIssueIds linked_issue_ids(const std::filesystem::path& root);

[[nodiscard]] core::Result<std::vector<LintFinding>> collect_lint_issues(const std::filesystem::path& root);
[[nodiscard]] core::Result<std::vector<LintFinding>> lint(const std::filesystem::path& root, bool strict);
// Prints the findings and the summary to `out`; strict mode fails when any.
[[nodiscard]] core::Status cli_lint(const std::filesystem::path& root, bool strict, std::ostream& out);

[[nodiscard]] core::Json lint_finding_json(const LintFinding& finding);

}  // namespace model::render
