/*
 * Turns one recorded decision into the text of a batch file that holds a single `new` command.
 * decision_issue_draft first finds the record and applies the status gate, so a refusal comes back
 * before any text is built. It then gathers the labels and a plain-text description, and writes
 * both out as TOML. Text from the record reaches the file by three routes: flattened in the
 * leading comment, escaped in the quoted values, and inside a multi-line string for the
 * description. Nothing is written to disk or changed in the decision list.
 */
#include "model/services/decisions/decision_service_draft.hpp"

#include <algorithm>

#include "core/join.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "model/services/decisions/decision_service.hpp"

namespace model::services::decisions {

using namespace records;
using namespace workspace;

namespace {

// Comment lines hold the id and title as written, but never a line break:
// one would turn the rest of the title into live batch-file content.
std::string one_line(std::string_view s) {
  // Each break character becomes its own space, so "a\r\nb" gives two spaces between the letters.
  std::string out;
  for (char c : s) out += (c == '\n' || c == '\r') ? ' ' : c;
  return out;
}

}  // namespace

// The result includes the surrounding quotes, so callers append it straight after "key = ".
// Working one character at a time means an added backslash is not escaped again. A carriage return
// is dropped, so "a\r\nb" comes out as "a\nb" with a written-out \n.
std::string toml_escape_basic_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  return out + "\"";
}

core::Result<std::string> decision_issue_draft(const std::vector<Decision>& decisions, std::string_view id,
                                               std::string_view category, std::string_view document,
                                               bool allow_non_accepted) {
  // The id must match exactly, including case, and the first match wins.
  auto it = std::ranges::find(decisions, id, &Decision::decision_id);
  if (it == decisions.end()) return core::fail("Decision " + std::string(id) + " not found");
  const auto& d = *it;
  if (!allow_non_accepted && d.status != DecisionStatus::Accepted)
    return core::fail("Decision " + std::string(id) + " is " +
                      (d.status == DecisionStatus::Proposed ? "proposed" : "superseded") +
                      " (not accepted). Use --allow-non-accepted to generate a draft anyway.");
  auto cat = core::ascii_lower(core::trim_unicode_whitespace(category));
  // Seeding the list with these two lets the loop below compare tags against them as well.
  std::vector<std::string> labels = {"decision", "generated-draft"};
  for (const auto& tag : d.tags) {
    auto t = std::string(core::trim_unicode_whitespace(tag));
    // Comparison ignores ASCII case and the first spelling is kept: tags " ui ", "UI", "Decision",
    // "git" add only "ui" and "git".
    if (t.empty() || std::ranges::any_of(labels, [&](const auto& l) { return core::ascii_lower(l) == core::ascii_lower(t); })) continue;
    labels.push_back(t);
  }
  const auto& did = d.decision_id;
  std::string desc;
  if (is_none_text(d.scope)) {
    desc += "**Concrete change:** Make the smallest implementation change needed to honor " + did + " (" + d.title +
            ").\n";
  } else {
    // Trimming comes before the replacement, so outer line breaks vanish instead of turning into
    // spaces; "Plans\nand lists" becomes "Plans and lists" and the summary stays on one line.
    std::string scope(core::trim_unicode_whitespace(d.scope));
    std::ranges::replace(scope, '\n', ' ');
    desc += "**Concrete change:** Honor " + did + " (" + d.title + "): " + scope + "\n";
  }
  desc += "**Main surface:** " +
          (d.related_files.empty() ? std::string("To be identified during review — the decision named no related files.")
                                   : core::join(d.related_files | core::skip_leading_empty, ", ")) +
          "\n";
  desc += "**Proof of done:** The created work preserves decision ref " + did +
          " and the generated batch applies cleanly after human review.\n";
  desc += "**Out of scope:** Automatic application, unreviewed decomposition, and policy changes beyond the accepted "
          "decision.\n";
  desc += "\nPurpose\nImplement the accepted ADR recorded in " + did + ": " + d.title + ".\n";
  if (!is_none_text(d.decision)) desc += std::string(core::trim_end(d.decision, " \t\n\r")) + "\n";
  // A heading is written only with a body under it. Trailing whitespace is cut so that one line
  // break ends each section, whatever the record held.
  auto section = [&](std::string_view heading, const std::string& text) {
    if (!is_none_text(text)) desc += "\n" + std::string(heading) + "\n" + std::string(core::trim_end(text, " \t\n\r")) + "\n";
  };
  section("Problem", d.problem);
  section("Rule", d.rule);
  section("Consequences", d.consequences);
  section("Operational impact", d.operational_impact);
  if (!d.related_files.empty())
    desc += "\nRelevant files\n" + core::join(d.related_files | core::skip_leading_empty, "\n") + "\n";
  // Related issues go out as links, not as depends_on, because the record does not say which of
  // them block the work; that choice is left to the person editing the draft.
  desc += "\nDependencies\n";
  desc += d.related_issues.empty()
              ? std::string("No blocking dependencies inferred from the decision record.\n")
              : "Related issues are linked for context; convert any true blocker to depends_on during review: " +
                    core::join(d.related_issues | core::skip_leading_empty, ", ") + "\n";
  desc += "\nAcceptance\n- The implementation preserves decision ref " + did +
          " on the issue.\n- The generated batch applies after human review.\n- Related files, labels, and issue links "
          "from the decision remain visible on the created work.\n";

  std::string out = "# Generated from decision [" + one_line(did) + "]: " + one_line(d.title) + "\n";
  // The version has to precede [[command]]: in TOML a key after a table header belongs to that
  // table.
  out += "# Review and edit this draft, then apply with: kavel batch <file>\nversion = 1\n\n[[command]]\n";
  out += "op = " + toml_escape_basic_string("new") + "\n";
  out += "category = " + toml_escape_basic_string(cat) + "\n";
  out += "title = " + toml_escape_basic_string("Implement: " + d.title) + "\n";
  out += "status = " + toml_escape_basic_string("backlog") + "\n";
  out += "decisions = " + toml_escape_basic_string(did) + "\n";
  if (auto doc = core::trim_unicode_whitespace(document); !doc.empty())
    out += "file = " + toml_escape_basic_string(doc) + "\n";
  out += "labels = " + toml_escape_basic_string(core::join(labels | core::skip_leading_empty, ", ")) + "\n";
  if (!d.related_issues.empty())
    out += "links = " + toml_escape_basic_string(core::join(d.related_issues | core::skip_leading_empty, ", ")) + "\n";
  if (!d.related_files.empty())
    out += "files = " + toml_escape_basic_string(core::join(d.related_files | core::skip_leading_empty, ", ")) + "\n";
  // A literal string has no escapes, so ''' in the text would end it early; without one, the text
  // can go in as it stands. TOML drops the line break right after the opening quotes, and the
  // description ends with its own, which puts the closing quotes on a separate line.
  if (desc.find("'''") == std::string::npos) {
    out += "description = '''\n" + desc + "'''\n";
  } else {
    // Every double quote is escaped, not just runs of three, so the text cannot close the string.
    // Line breaks stay real ones, which a multi-line basic string allows.
    std::string escaped;
    for (char c : desc) {
      if (c == '\\') escaped += "\\\\";
      else if (c == '"') escaped += "\\\"";
      else if (c != '\r') escaped += c;
    }
    out += "description = \"\"\"\n" + escaped + "\"\"\"\n";
  }
  return out;
}

}  // namespace model::services::decisions
