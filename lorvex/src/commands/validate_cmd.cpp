// `lorvex validate`: checks a rendered map against the tree: every file card
// names a file that exists, and every card outside the Tests layer says what
// its file is for.
#include <sys/stat.h>

#include "commands/query_cmds.hpp"
#include "core/utf8.hpp"
#include "lorvex_index/map_markdown.hpp"
#include "query/common.hpp"

namespace lorvex {
namespace {

using namespace query;

// Reads a rendered map, parses it into layers of cards and checks each card against the project
// tree. Findings are gathered first, then printed and counted, and the counts decide whether the
// command fails. The map's own path is resolved from one base directory and the card paths from
// the project root, so the two must not be swapped. Cards in the layer of this number need no
// description, but their files are still checked.
constexpr std::uint8_t kTestsLayer = 4;

// Puts the place in front of the message as far as it is known. The card checks below set a file
// but no line, so a missing file reads "X [src/a.cpp] File not found: src/a.cpp".
std::string finding_line(const MapIssue& issue) {
  std::string mark = issue.level == IssueLevel::Error ? "X" : "!";
  if (issue.file && issue.line)
    return mark + " [" + *issue.file + ":" + std::to_string(*issue.line) + "] " + issue.message;
  if (issue.line) return mark + " [line " + std::to_string(*issue.line) + "] " + issue.message;
  if (issue.file) return mark + " [" + *issue.file + "] " + issue.message;
  return mark + " " + issue.message;
}

// The findings of every card, in document order.
std::vector<MapIssue> validate_map_entries(const MapDocument& document, const Root& root) {
  std::vector<MapIssue> issues;
  for (const auto& section : document.layers)
    for (const auto& card : section.entries) {
      auto finding = [&](IssueLevel level, std::string message) {
        MapIssue issue;
        issue.message = std::move(message);
        issue.file = card.path;
        issue.layer = section.number;
        issue.level = level;
        issues.push_back(std::move(issue));
      };
      // The length is in bytes after trimming, so a blank description or one like "ok" is a
      // warning, while three letters are enough.
      if (section.number != kTestsLayer && core::trim_unicode_whitespace(card.description).size() <= 2)
        finding(IssueLevel::Warning, "Add module doc comment");
      // Cards with an empty path or one ending in a slash are not looked up on disk, though the
      // description check above still applies to them.
      if (!card.path.empty() && !card.path.ends_with("/")) {
        struct stat st{};
        // Any failure of stat counts as not found, and stat follows symbolic links, so a link to a
        // missing target is an error as well.
        if (::stat((root / card.path).c_str(), &st) != 0) finding(IssueLevel::Error, "File not found: " + card.path);
      }
    }
  return issues;
}

}  // namespace

core::Status run_validate(Output& out, const Root& root, const Root& base, const std::string& map_file, bool strict) {
  auto text = read_text(from_base(base, map_file));
  if (!text) return core::fail("Failed to read " + map_file + ": " + text.error().message);
  if (!core::is_valid_utf8(*text))
    return core::fail("Failed to read " + map_file + ": stream did not contain valid UTF-8");
  auto document = parse_map_markdown(*text);
  if (!document) return core::fail("Parse error: " + document.error().display());
  auto findings = validate_map_entries(*document, root);
  std::size_t errors = 0, warnings = 0;
  // Every finding is printed before the verdict, so the details are there even when the command
  // then fails with just the totals.
  for (const auto& f : findings) {
    out(finding_line(f));
    (f.level == IssueLevel::Error ? errors : warnings) += 1;
  }
  if (!findings.empty()) out("");
  // Warnings alone fail the command only in strict mode. With three warnings and no errors, a
  // normal run prints them and still ends with the valid line.
  if (errors > 0 || (strict && warnings > 0))
    return core::fail(std::to_string(errors) + " errors, " + std::to_string(warnings) + " warnings");
  out("* LORVEX is valid");
  return {};
}

}  // namespace lorvex
