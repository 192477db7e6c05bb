/*
 * Works out which source files changed between a base commit and either a second commit or, when
 * no head is given, the working tree, by running git and reading its text output.
 * diff_and_untracked_files gathers candidate paths and passes them to changed_source_hunks, which
 * for Rust files checks changed lines against the spans cfg_test_line_ranges finds, so an edit
 * confined to test code does not count. No state is kept between calls. A per-file diff that
 * cannot be read counts as a change, while a listing that fails contributes no paths.
 */
#include "git/change_sets.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

#include "git/integration_publish.hpp"
#include "git/remote_probe.hpp"
#include "git/runner.hpp"
#include "git/worktree.hpp"

namespace git {

namespace fs = std::filesystem;

namespace {

// A final newline adds no empty last line, but blank lines in between are kept, because line
// numbers are derived from the positions: "a\n\nb\n" gives "a", "", "b".
std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string line(text.substr(pos, end - pos));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(std::move(line));
    pos = end + 1;
  }
  return out;
}

std::optional<std::string> bare_in(const fs::path& root, std::vector<std::string> args) {
  args.insert(args.begin(), {"-C", root.string()});
  return git_command_bare(args);
}

// Only the presence of a value counts, so a git command that answers through its exit status, such
// as `merge-base --is-ancestor`, reads as yes or no, and a failure to run it reads as no.
bool runs_ok(const fs::path& root, std::vector<std::string> args) { return bare_in(root, std::move(args)).has_value(); }

// Reads the start line of one side of a hunk header: "12,3" and "+12" both give 12. The limit of
// 18 digits keeps the sum within long long, so no overflow check is needed in the loop.
std::optional<long long> hunk_number(std::string_view part) {
  part = part.substr(0, part.find(','));
  if (!part.empty() && part.front() == '+') part.remove_prefix(1);
  if (part.empty() || part.size() > 18) return std::nullopt;
  long long n = 0;
  for (char c : part) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

// Both ends are inclusive and lines count from 1, matching what cfg_test_line_ranges returns and
// what git prints in hunk headers.
bool in_ranges(const std::vector<std::pair<std::size_t, std::size_t>>& ranges, long long line) {
  for (auto [first, last] : ranges)
    if (line >= static_cast<long long>(first) && line <= static_cast<long long>(last)) return true;
  return false;
}

}  // namespace

// Gives the later of two starting points: the merge base with the default branch when `fallback`
// is an ancestor of it, otherwise `fallback`. That covers a branch that took in the default branch
// after `fallback` was recorded, where diffing from the old commit would also show the merged
// changes.
std::string merge_base_with_default(const fs::path& root, const std::string& fallback) {
  auto base = bare_in(root, {"merge-base", default_branch(root.string()), "HEAD"});
  if (!base || trimmed(*base).empty()) return fallback;
  std::string mb = trimmed(*base);
  // A merge base equal to HEAD means the default branch already contains HEAD; a diff from there
  // would hide the committed work.
  if (auto head = bare_in(root, {"rev-parse", "HEAD"}); head && trimmed(*head) == mb) return fallback;
  if (runs_ok(root, {"merge-base", "--is-ancestor", fallback, mb})) return mb;
  return fallback;
}

// Finds the line spans of items marked `#[cfg(test)]` with a small character scanner, not a
// parser. An attribute on the fifth line whose item closes on the tenth gives (5, 10): indexes 4
// and 9, each raised by one.
std::vector<std::pair<std::size_t, std::size_t>> cfg_test_line_ranges(std::string_view text) {
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  auto lines = split_lines(text);
  auto lstrip = [](const std::string& s) { return s.substr(std::min(s.find_first_not_of(" \t\r\f\v"), s.size())); };
  std::size_t i = 0;
  while (i < lines.size()) {
    if (lstrip(lines[i]).rfind("#[cfg(test)]", 0) != 0) {
      ++i;
      continue;
    }
    std::size_t attr = i;
    std::size_t j = attr + 1;
    // Further attributes, blank lines and line comments may stand between the attribute and its
    // item, and they belong to the span.
    while (j < lines.size()) {
      std::string s = lstrip(lines[j]);
      if (s.empty() || s.rfind("#[", 0) == 0 || s.rfind("//", 0) == 0) ++j;
      else break;
    }
    if (j >= lines.size()) {
      i = attr + 1;
      continue;
    }
    // Braces count only outside strings and comments. The string and block comment flags live
    // outside the line loop because both can run over several lines.
    int depth = 0;
    bool opened = false, in_string = false, in_comment = false, abandoned = false;
    std::optional<std::size_t> end;
    for (std::size_t l = j; l < lines.size() && !end && !abandoned; ++l) {
      const std::string& s = lines[l];
      for (std::size_t k = 0; k < s.size(); ++k) {
        char c = s[k];
        if (in_comment) {
          if (c == '*' && k + 1 < s.size() && s[k + 1] == '/') {
            in_comment = false;
            ++k;
          }
          continue;
        }
        if (in_string) {
          if (c == '\\') ++k;
          else if (c == '"') in_string = false;
          continue;
        }
        if (c == '"') {
          in_string = true;
        } else if (c == '\'') {
          // A character literal is jumped over so that a brace or quote inside it is not counted:
          // 'x' moves k by 2 and '\n' by 3, each onto the closing quote. A lifetime such as 'a in
          // `&'a str` matches neither form, and only its quote is passed.
          if (k + 1 < s.size() && s[k + 1] == '\\') k += 3;
          else if (k + 2 < s.size() && s[k + 2] == '\'') k += 2;
        } else if (c == '/' && k + 1 < s.size() && s[k + 1] == '*') {
          in_comment = true;
          ++k;
        } else if (c == '/' && k + 1 < s.size() && s[k + 1] == '/') {
          break;
        } else if (c == '{') {
          ++depth;
          opened = true;
        } else if (c == ';' && depth == 0 && !opened) {
          // A semicolon before any brace ends an item without a body, such as `mod tests;` or a
          // `use`.
          end = l;
          break;
        } else if (c == '}') {
          // A closing brace with none open belongs to the block around the attribute, as after a
          // marked last field of a struct, so the item has no span of its own.
          if (depth - 1 < 0) {
            abandoned = true;
            break;
          }
          if (depth == 1 && opened) {
            end = l;
            break;
          }
          --depth;
        }
      }
    }
    if (end) {
      ranges.emplace_back(attr + 1, *end + 1);
      // Continuing after the item skips attributes nested in it, which the span already covers.
      // Without a span the scan resumes right below the attribute, so later items are still found.
      i = *end + 1;
    } else {
      i = attr + 1;
    }
  }
  return ranges;
}

// True unless the change is known to lie wholly in test code. Files other than `.rs` have no such
// spans to look for and count as soon as the rules call them source and not test.
bool changed_source_hunks(const fs::path& root, const std::string& base, const std::optional<std::string>& head,
                          const std::string& path, const SourcePathRules& rules) {
  if (!rules.is_source(path) || rules.is_test(path)) return false;
  if (path.size() < 3 || path.compare(path.size() - 3, 3, ".rs") != 0) return true;
  std::vector<std::string> args = {"diff", "--unified=0", base};
  if (head) args.push_back(*head);
  args.insert(args.end(), {"--", path});
  auto diff = bare_in(root, args);
  // An untracked file has no diff against the base, so an empty answer must count as changed for
  // diff_and_untracked_files to report new files.
  if (!diff || trimmed(*diff).empty()) return true;
  // A file absent on one side reads as empty text and has no test spans there.
  std::string old_text = bare_in(root, {"show", base + ":" + path}).value_or("");
  std::string new_text;
  if (head) {
    new_text = git_show_file(root, *head, path).value_or("");
  } else {
    std::ifstream in(root / path, std::ios::binary);
    if (in) new_text.assign(std::istreambuf_iterator<char>(in), {});
  }
  auto old_ranges = cfg_test_line_ranges(old_text), new_ranges = cfg_test_line_ranges(new_text);
  long long old_line = 0, new_line = 0;
  bool seen = false, outside = false;
  for (const auto& line : split_lines(*diff)) {
    if (line.rfind("@@ -", 0) == 0) {
      // For "@@ -10,2 +12,3 @@ fn f", `rest` starts at "10,2", old_part is "10,2" and new_part is
      // "12,3", so the counters become 10 and 12.
      std::string rest = line.substr(4);
      auto plus = rest.find(" +");
      if (plus == std::string::npos) continue;
      std::string old_part = rest.substr(0, plus), tail = rest.substr(plus + 2);
      std::string new_part = tail.substr(0, tail.find(" @@"));
      auto o = hunk_number(old_part), n = hunk_number(new_part);
      if (o && n) old_line = *o, new_line = *n;
    } else if (!line.empty() && line[0] == ' ') {
      ++old_line, ++new_line;
    } else if (line.rfind("+", 0) == 0 && line.rfind("+++", 0) != 0) {
      // Added lines are judged by the new text's spans and removed lines by the old text's, since
      // the same code may sit at different numbers in each. Only the matching counter advances.
      seen = true;
      if (!in_ranges(new_ranges, new_line)) outside = true;
      ++new_line;
    } else if (line.rfind("-", 0) == 0 && line.rfind("---", 0) != 0) {
      seen = true;
      if (!in_ranges(old_ranges, old_line)) outside = true;
      ++old_line;
    }
  }
  // With no added or removed line seen, as for a binary diff, nothing proves the change is test
  // code, so it counts.
  return !(seen && !outside);
}

std::vector<std::string> diff_and_untracked_files(const fs::path& root, const std::string& base,
                                                  const std::optional<std::string>& head, const SourcePathRules& rules) {
  std::vector<std::string> args = {"diff", "--name-only", base};
  if (head) args.push_back(*head);
  auto diff = bare_in(root, args);
  if (!diff) return {};
  auto candidates = split_lines(*diff);
  // `git diff` does not list untracked files, so they are asked for separately, and only when the
  // working tree is the newer side.
  if (!head)
    if (auto untracked = bare_in(root, {"ls-files", "--others", "--exclude-standard"}))
      for (auto& l : split_lines(*untracked)) candidates.push_back(l);
  std::vector<std::string> out;
  for (const auto& path : candidates)
    if (!path.empty() && changed_source_hunks(root, base, head, path, rules)) out.push_back(path);
  return out;
}

bool diff_is_whitespace_only(const fs::path& root, const std::string& base, const std::string& head,
                             const std::string& path) {
  // `--quiet` makes git exit non-zero when a difference remains after `-w`, so a git failure also
  // reads as not whitespace-only.
  return runs_ok(root, {"diff", "-w", "--quiet", base, head, "--", path});
}

std::vector<std::string> whitespace_only_changed_sources(const fs::path& root, const std::string& base,
                                                         const std::string& head,
                                                         const std::vector<std::string>& leave_out,
                                                         const PathPredicate& is_source) {
  auto diff = bare_in(root, {"diff", "--name-only", base, head});
  if (!diff) return {};
  std::vector<std::string> out;
  for (const auto& path : split_lines(*diff)) {
    // The filters come first because the whitespace check starts a git process for the path.
    if (path.empty() || !is_source(path)) continue;
    if (std::find(leave_out.begin(), leave_out.end(), path) != leave_out.end()) continue;
    if (diff_is_whitespace_only(root, base, head, path)) out.push_back(path);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::vector<std::string> changed_paths(const fs::path& root, const std::string& base,
                                       const std::optional<std::string>& head) {
  const auto excluded = never_committed_pathspecs("exclude,glob");
  // `-z` ends each name with NUL and leaves it unquoted, so unusual names arrive intact and the
  // second listing can simply be appended to the first. `--no-renames` reports a moved file under
  // both its old and its new path.
  std::vector<std::string> args = {"diff", "--name-only", "-z", "--no-renames", base};
  if (head) args.push_back(*head);
  args.insert(args.end(), {"--", "."});
  args.insert(args.end(), excluded.begin(), excluded.end());
  std::string listed = bare_in(root, args).value_or("");
  if (!head) {
    std::vector<std::string> untracked = {"ls-files", "-z", "--others", "--exclude-standard", "--", "."};
    untracked.insert(untracked.end(), excluded.begin(), excluded.end());
    listed += bare_in(root, untracked).value_or("");
  }
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < listed.size()) {
    std::size_t end = listed.find('\0', start);
    if (end == std::string::npos) end = listed.size();
    if (end > start) out.emplace_back(listed.substr(start, end - start));
    start = end + 1;
  }
  // A file dropped from the index but still on disk can appear as deleted in the diff and again as
  // untracked, hence the removal of duplicates.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace git
