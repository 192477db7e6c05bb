/*
 * Builds a commit message from an issue: a "type(scope): subject" line, an optional body and a
 * closing "Issue:" line. The type comes from the issue's labels or id category, the scope from the
 * category. Subject and body come from the resolution text, which parse_contract_sections first
 * splits into labelled sections; the issue title serves as subject when "What changed" is absent
 * or blank.
 */
#include "model/services/issues/commit_message.hpp"

#include <array>
#include <optional>
#include <utility>

#include "core/join.hpp"
#include "core/utf8.hpp"
#include "model/records/service_text.hpp"

namespace model::services::issues {

using namespace records;

namespace {

// Row order is priority. commit_message tries the rows from the top, so an issue labelled "docs"
// and "fix" becomes "fix" whatever the order of its labels.
constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kTypeTable{{
    {"feat", "feat"},
    {"fix", "fix"},
    {"perf", "perf"},
    {"refactor", "refactor"},
    {"cleanup", "refactor"},
    {"docs", "docs"},
    {"test", "test"},
    {"chore", "chore"},
}};

// Lines split at '\n' with a '\r' before it dropped; a final piece counts
// even when empty, which only ever adds a blank line to a section.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::string_view line = text.substr(start, nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = nl + 1;
  }
  return lines;
}

// The value is a view into the parsed line, so the text must outlive it.
struct FieldLine {
  std::string label;
  std::string_view value;
};

// Accepts the colon inside or outside the bold marks: "**Why:** x" and "**Why**: x" both give the
// label "Why" and the value " x". Bold text without such a colon is not a field.
std::optional<FieldLine> field_line(std::string_view line) {
  const std::string_view t = trim_start(line);
  if (!t.starts_with("**")) return std::nullopt;
  const std::string_view rest = t.substr(2);
  const std::size_t close = rest.find("**");
  if (close == std::string_view::npos) return std::nullopt;
  const std::string_view inner = rest.substr(0, close);
  const std::string_view after = rest.substr(close + 2);
  const std::string_view inner_trimmed = trim_text(inner);
  if (inner_trimmed.ends_with(':')) {
    return FieldLine{std::string(trim_text(inner_trimmed.substr(0, inner_trimmed.size() - 1))), after};
  }
  const std::string_view after_start = trim_start(after);
  if (after_start.starts_with(':')) return FieldLine{std::string(inner_trimmed), after_start.substr(1)};
  return std::nullopt;
}

const ContractSection* first_section(const std::vector<ContractSection>& sections, std::string_view label) {
  for (const auto& s : sections)
    if (ascii_iequals(s.label, label)) return &s;
  return nullptr;
}

std::optional<std::string_view> table_type(std::string_view label) {
  for (const auto& [l, type] : kTypeTable)
    if (ascii_iequals(l, label)) return type;
  return std::nullopt;
}

}  // namespace

// Each section runs from its field line to the next one, with blank space trimmed at both ends.
// Text before the first field is dropped. A repeated label gives several sections, of which
// first_section later picks the earliest.
std::vector<ContractSection> parse_contract_sections(std::string_view text) {
  std::vector<ContractSection> sections;
  std::optional<std::string> label;
  std::vector<std::string_view> lines;
  // Stores the section collected so far and does nothing before the first field. It must run
  // before the label is replaced, or the lines would be filed under the next label, and once more
  // after the loop for the last section.
  const auto close = [&] {
    if (!label) return;
    std::string joined;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i) joined += '\n';
      joined += lines[i];
    }
    sections.push_back({*label, std::string(trim_text(joined))});
    lines.clear();
  };
  for (const std::string_view line : split_lines(text)) {
    if (auto field = field_line(line)) {
      close();
      label = field->label;
      const std::string_view value = trim_text(field->value);
      if (!value.empty()) lines.push_back(value);
    } else if (label) {
      lines.push_back(line);
    }
  }
  close();
  return sections;
}

std::string commit_message(const WorkspaceIssue& issue) {
  std::string_view type;
  for (const auto& [label, row_type] : kTypeTable) {
    for (const auto& l : issue.labels)
      if (ascii_iequals(l, label)) {
        type = row_type;
        break;
      }
    if (!type.empty()) break;
  }
  // Without a matching label the category may name the type itself: category "docs" gives
  // "docs(docs): ...", an unlisted one gives "chore".
  const std::string category = ascii_lower(split_issue_ref(issue.id).first);
  if (type.empty()) type = table_type(category).value_or("chore");
  const std::string scope = (category.empty() || category == "iss") ? std::string() : category;

  const auto sections = parse_contract_sections(issue.resolution);
  const ContractSection* what = first_section(sections, "What changed");
  const ContractSection* why = first_section(sections, "Why");
  std::string_view source = issue.title;
  if (what)
    for (const std::string_view line : split_lines(what->text))
      if (!is_blank(line)) {
        source = line;
        break;
      }
  std::string subject;
  for (std::size_t pos = 0; pos < source.size();) {
    // Collapse every run of white space to one blank.
    std::size_t next = pos;
    const char32_t c = utf8_next(source, next);
    // Leading white space adds nothing because the subject is still empty; a trailing blank is
    // trimmed after the loop.
    if (core::is_unicode_whitespace(c)) {
      if (!subject.empty() && subject.back() != ' ') subject.push_back(' ');
    } else {
      subject.append(source.substr(pos, next - pos));
    }
    pos = next;
  }
  subject = std::string(trim_text(subject));

  std::string message = scope.empty() ? fill("{}: {}", {type, subject}) : fill("{}({}): {}", {type, scope, subject});
  std::vector<std::string> body;
  // The whole section goes into the body, including the line that already served as subject.
  if (what && !what->text.empty()) body.push_back(what->text);
  if (why && !why->text.empty()) body.push_back(why->text);
  if (!body.empty()) message += "\n\n" + core::join(body, "\n\n");
  message += "\n\nIssue: " + issue.id;
  return message;
}

}  // namespace model::services::issues
