// Decisions as text for people and agents: the ADR Markdown document, its
// file, the list and show views, and the decisions that govern an issue.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "model/workspace/workspace.hpp"

namespace model::services::decisions {

// A decision that governs an issue, as listed beside issue results and on
// the status card.
struct GoverningDecision {
  std::string decision_id;
  std::string headline;
  friend bool operator==(const GoverningDecision&, const GoverningDecision&) = default;
};

[[nodiscard]] std::string_view decision_status_word(records::DecisionStatus status);  // "PROPOSED"
[[nodiscard]] std::string decision_adr_markdown(const workspace::Decision& decision);
[[nodiscard]] std::string adr_slug(std::string_view title);
// Writes "<id>-<slug>.md" directly inside `folder` (atomically). An id that
// is not plain letters, digits, '-' and '_' is refused before it can become
// part of a path.
[[nodiscard]] core::Result<std::filesystem::path> export_adr(const workspace::Decision& decision,
                                                             const std::filesystem::path& folder);

[[nodiscard]] std::vector<const workspace::Decision*> active_accepted_decisions(
    const std::vector<workspace::Decision>& decisions);
[[nodiscard]] GoverningDecision governing_headline(const workspace::Decision& decision);
[[nodiscard]] std::vector<GoverningDecision> governing_decisions_for(const std::vector<workspace::Decision>& decisions,
                                                                     const records::WorkspaceIssue& issue);
[[nodiscard]] std::optional<std::string> render_governing_decisions(const std::vector<GoverningDecision>& list);
[[nodiscard]] std::optional<std::string> governing_decisions_block(const std::vector<workspace::Decision>& decisions,
                                                                   const records::WorkspaceIssue& issue);
[[nodiscard]] std::optional<std::string> accepted_decisions_block(const std::vector<workspace::Decision>& decisions);

// `decision list` rows ("[<id>] <STATUS padded to 12> <title>  [tags]") and
// the `decision show` text, each line ending in "\n".
[[nodiscard]] std::string decision_list_line(const workspace::Decision& decision);
[[nodiscard]] std::string decision_show_text(const workspace::Decision& decision);

}  // namespace model::services::decisions
