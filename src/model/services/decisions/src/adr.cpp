/*
 * Turns decision records into text and picks the ones that apply to an issue. The Markdown, list
 * and show views read a decision without changing it, and only export_adr touches the disk,
 * writing the same Markdown that decision_adr_markdown returns. The governing path filters to
 * active accepted decisions, narrows them by issue, shortens each to an id and headline, then
 * renders one block. The filter hands out pointers into the caller's vector, while the headlines
 * are copies that outlive it.
 */
#include "model/services/decisions/adr.hpp"

#include <algorithm>
#include <system_error>

#include "core/fs.hpp"
#include "core/join.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "model/services/decisions/decision_service.hpp"

namespace model::services::decisions {

using namespace records;
using namespace workspace;

namespace fs = std::filesystem;

namespace {

std::string or_none(const std::vector<std::string>& items) {
  return items.empty() ? "None." : core::join(items | core::skip_leading_empty, ", ");
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Splits on runs of ASCII whitespace, so leading, trailing and repeated separators give no empty
// words. Joining the result with a space therefore folds multi-line text into one line.
std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  std::string current;
  for (char c : text) {
    if (is_space(c)) {
      if (!current.empty()) out.push_back(std::move(current));
      // A moved-from string has an unspecified value; clearing it makes it a known empty string
      // before the next word is collected.
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

// Starts with a newline so that a blank line separates the section from whatever precedes it.
// Blank text is printed as "None.", which keeps the heading in place.
void adr_section(std::string& doc, std::string_view title, std::string_view text) {
  doc += "\n### ";
  doc += title;
  doc += "\n\n";
  doc += trim_section_text(text);
  doc += "\n";
}

// The first ten characters, never cutting a character in two.
std::string date_part(std::string_view recorded) {
  // Counts lead bytes and then skips the continuation bytes (10xxxxxx) that follow. For an RFC
  // 3339 timestamp the ten characters are the year, month and day; shorter input is returned
  // whole.
  std::size_t chars = 0, i = 0;
  while (i < recorded.size() && chars < 10) {
    ++i;
    while (i < recorded.size() && (static_cast<unsigned char>(recorded[i]) & 0xC0) == 0x80) ++i;
    ++chars;
  }
  return std::string(recorded.substr(0, i));
}

}  // namespace

std::string_view decision_status_word(DecisionStatus status) {
  switch (status) {
    case DecisionStatus::Proposed: return "PROPOSED";
    case DecisionStatus::Accepted: return "ACCEPTED";
    case DecisionStatus::Superseded: return "SUPERSEDED";
  }
  // Reached only when the status holds a value outside the enumerators, for instance one made by a
  // cast.
  return "PROPOSED";
}

std::string decision_adr_markdown(const Decision& d) {
  std::string doc = "## " + d.decision_id + ": " + d.title + "\n\n**Status:** " +
                    std::string(decision_status_word(d.status)) + "\n**Date:** " + date_part(d.recorded_at) + "\n";
  // These header lines appear only when a link exists, whereas the Links section below prints both
  // entries every time, with "None." for a missing one.
  if (d.supersedes) doc += "**Supersedes:** " + *d.supersedes + "\n";
  if (d.superseded_by) doc += "**Superseded by:** " + *d.superseded_by + "\n";
  adr_section(doc, "Decision", d.decision);
  adr_section(doc, "Problem", d.problem);
  adr_section(doc, "Scope", d.scope);
  adr_section(doc, "Rule", d.rule);
  adr_section(doc, "Consequences", d.consequences);
  adr_section(doc, "Alternatives Rejected", d.alternatives_rejected);
  adr_section(doc, "Operational Impact", d.operational_impact);
  doc += "\n### Links\n\n";
  doc += "- Related issues: " + or_none(d.related_issues) + "\n";
  doc += "- Related files: " + or_none(d.related_files) + "\n";
  doc += "- Tags: " + or_none(d.tags) + "\n";
  doc += "- Supersedes: " + d.supersedes.value_or("None.") + "\n";
  doc += "- Superseded by: " + d.superseded_by.value_or("None.") + "\n";
  // Trimming only decides whether the section appears; the note itself is written as stored, with
  // its own spacing.
  if (!core::trim_unicode_whitespace(d.supporting_note).empty())
    doc += "\n### Supporting Note\n\n" + d.supporting_note + "\n";
  return doc;
}

// Keeps at most six words and then drops every character that is not an ASCII letter, digit or
// '-'. "Use one Store, not two files, ever" becomes "use-one-store-not-two-files". Filtering runs
// after the join, so a word made only of punctuation leaves its dashes behind: "Read & write"
// gives "read--write". A title without usable characters can give an empty slug.
std::string adr_slug(std::string_view title) {
  auto parts = words(core::ascii_lower(title));
  if (parts.size() > 6) parts.resize(6);
  std::string slug;
  for (char c : core::join(parts, "-"))
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-') slug += c;
  return slug;
}

core::Result<fs::path> export_adr(const Decision& decision, const fs::path& folder) {
  // Must come before the directory is created and the path is built, so a refused id leaves no
  // folder behind. The slug needs no such check, since its filter lets no separator or dot
  // through.
  CORE_TRY(check_decision_id(decision.decision_id));
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return core::fail("Failed to create ADR directory: " + ec.message());
  auto path = folder / (decision.decision_id + "-" + adr_slug(decision.title) + ".md");
  auto written = core::write_file_atomic(path, decision_adr_markdown(decision), {.mode = 0644});
  if (!written) return core::fail("Failed to write " + path.string() + ": " + written.error().message);
  return path;
}

// The pointers refer to elements of the argument, so they hold only while that vector lives and is
// not resized. A decision with a successor is left out even if its status still says accepted.
std::vector<const Decision*> active_accepted_decisions(const std::vector<Decision>& decisions) {
  std::vector<const Decision*> out;
  for (const auto& d : decisions)
    if (d.status == DecisionStatus::Accepted && !d.superseded_by) out.push_back(&d);
  return out;
}

// Uses the decision text folded to one line, and falls back to the title when that text is blank.
GoverningDecision governing_headline(const Decision& d) {
  if (!core::trim_unicode_whitespace(d.decision).empty()) return {d.decision_id, core::join(words(d.decision), " ")};
  return {d.decision_id, std::string(core::trim_unicode_whitespace(d.title))};
}

// A decision is relevant when the issue names its id or shares a label with one of its tags, both
// compared without regard to ASCII case. The input order is kept.
std::vector<GoverningDecision> governing_decisions_for(const std::vector<Decision>& decisions,
                                                       const WorkspaceIssue& issue) {
  auto active = active_accepted_decisions(decisions);
  std::vector<const Decision*> relevant;
  for (const auto* d : active) {
    bool referenced =
        std::ranges::any_of(issue.decision_refs, [&](const auto& r) { return core::ascii_iequals(r, d->decision_id); });
    bool tagged = std::ranges::any_of(d->tags, [&](const auto& tag) {
      return std::ranges::any_of(issue.labels, [&](const auto& label) { return core::ascii_iequals(tag, label); });
    });
    if (referenced || tagged) relevant.push_back(d);
  }
  // With no match, all active decisions govern. Given active A and B, an issue that refers to A
  // gets only A, while an issue matching neither gets both.
  const auto& chosen = relevant.empty() ? active : relevant;
  std::vector<GoverningDecision> out;
  for (const auto* d : chosen) out.push_back(governing_headline(*d));
  return out;
}

// An empty list gives no value instead of a bare heading, so callers can leave the block out. The
// last row has no trailing newline.
std::optional<std::string> render_governing_decisions(const std::vector<GoverningDecision>& list) {
  if (list.empty()) return std::nullopt;
  std::string out =
      "Governing decisions — review before proposing changes; never contradict an ACCEPTED ADR.\nFull text: `kavel "
      "decision show <id>`\n";
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += "\n";
    out += "  [" + list[i].decision_id + "] " + list[i].headline;
  }
  return out;
}

std::optional<std::string> governing_decisions_block(const std::vector<Decision>& decisions,
                                                     const WorkspaceIssue& issue) {
  return render_governing_decisions(governing_decisions_for(decisions, issue));
}

std::optional<std::string> accepted_decisions_block(const std::vector<Decision>& decisions) {
  std::vector<GoverningDecision> list;
  for (const auto* d : active_accepted_decisions(decisions)) list.push_back(governing_headline(*d));
  return render_governing_decisions(list);
}

std::string decision_list_line(const Decision& d) {
  std::string status(decision_status_word(d.status));
  // Pads without ever cutting: "PROPOSED" has 8 characters and gets 4 spaces. The max keeps a
  // longer word whole, because resize alone would shorten it.
  status.resize(std::max<std::size_t>(status.size(), 12), ' ');
  std::string line = "[" + d.decision_id + "] " + status + " " + d.title;
  if (!d.tags.empty()) line += "  [" + core::join(d.tags | core::skip_leading_empty, ", ") + "]";
  return line + "\n";
}

std::string decision_show_text(const Decision& d) {
  std::string out = "[" + d.decision_id + "] " + d.title + "\nStatus: " + std::string(decision_status_word(d.status)) +
                    "\nRecorded: " + d.recorded_at + "\n";
  if (d.supersedes) out += "Supersedes: " + *d.supersedes + "\n";
  if (d.superseded_by) out += "Superseded by: " + *d.superseded_by + "\n";
  if (!d.tags.empty()) out += "Tags: " + core::join(d.tags | core::skip_leading_empty, ", ") + "\n";
  if (!d.related_issues.empty())
    out += "Related issues: " + core::join(d.related_issues | core::skip_leading_empty, ", ") + "\n";
  if (!d.related_files.empty())
    out += "Related files: " + core::join(d.related_files | core::skip_leading_empty, ", ") + "\n";
  // Pairs each heading with a pointer, so long texts are not copied. Unlike the Markdown view, the
  // text is printed as stored, without trimming or a "None." substitute.
  const std::pair<std::string_view, const std::string*> sections[] = {
      {"Decision", &d.decision},         {"Problem", &d.problem},
      {"Scope", &d.scope},               {"Rule", &d.rule},
      {"Consequences", &d.consequences}, {"Alternatives Rejected", &d.alternatives_rejected},
      {"Operational Impact", &d.operational_impact}};
  for (const auto& [title, text] : sections) out += "\n" + std::string(title) + "\n" + *text + "\n";
  if (!core::trim_unicode_whitespace(d.supporting_note).empty())
    out += "\nSupporting Note\n" + d.supporting_note + "\n";
  return out;
}

}  // namespace model::services::decisions
