/*
 * Builds the indented lines shown under an issue for the decisions it references: the reference, a
 * status word, the title and, if the decision text has a non-blank line, a summary of at most 80
 * characters. decision_reference_lines finds each reference by exact id and passes the match to
 * decision_reference_line, which takes its tail from decision_summary. governing_text hands the
 * workspace's decisions to the decision services.
 */
#include "render_decisions.hpp"

#include <algorithm>

#include "model/services/decisions/adr.hpp"
#include "model/records/service_text.hpp"
#include "model/workspace/workspace.hpp"
#include "model/commands/render.hpp"

namespace model::commands {

using namespace records;
using namespace workspace;
using namespace services::decisions;

namespace {

constexpr std::size_t kSummaryChars = 80;

// The first `limit` characters of `line`, or none when it is not longer.
std::optional<std::string_view> cut_after_chars(std::string_view line, std::size_t limit) {
  // A byte offset; utf8_next moves it one character per turn, so the cut falls between characters.
  std::size_t pos = 0;
  for (std::size_t n = 0; n < limit; ++n) {
    if (pos >= line.size()) return std::nullopt;
    (void)utf8_next(line, pos);
  }
  // Exactly `limit` characters: a line of 80 stays whole, one of 81 is cut.
  if (pos >= line.size()) return std::nullopt;
  return line.substr(0, pos);
}

std::string decision_summary(std::string_view text) {
  for (std::string_view line : text_lines(text)) {
    if (is_blank(line)) continue;
    if (auto cut = cut_after_chars(line, kSummaryChars)) return std::string(*cut) + "\xe2\x80\xa6";
    return std::string(line);
  }
  return {};
}

}  // namespace

std::string decision_reference_line(std::string_view ref, const Decision& decision) {
  std::string line = "  [" + std::string(ref) + "] " + std::string(decision_status_word(decision.status)) + " " +
                     decision.title;
  if (const std::string summary = decision_summary(decision.decision); !summary.empty())
    line += " \xe2\x80\x94 " + summary;
  return line;
}

std::string decision_reference_lines(const Workspace& workspace, const WorkspaceIssue& issue) {
  std::string out;
  for (const auto& ref : issue.decision_refs) {
    const auto decision = std::find_if(workspace.decisions.begin(), workspace.decisions.end(),
                                       [&](const Decision& d) { return d.decision_id == ref; });
    // A reference to an unknown decision adds nothing.
    if (decision != workspace.decisions.end()) out += decision_reference_line(ref, *decision) + "\n";
  }
  return out;
}

std::optional<std::string> governing_text(const Workspace& workspace, const WorkspaceIssue& issue) {
  return governing_decisions_block(workspace.decisions, issue);
}

}  // namespace model::commands
