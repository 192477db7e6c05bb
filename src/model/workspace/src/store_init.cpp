/*
 * Finds the folder whose project store a path belongs to, and creates a new store for a folder
 * that has none. Root lookup only tests whether marker files exist under .kavel and never opens
 * them. Creation goes in order: refuse if a store exists, derive a name from the folder, build the
 * store in memory, write it through the store owner, then add rules to the repository's .gitignore
 * and .gitattributes. The rule functions map text to text, and update_rules_file alone reads and
 * writes those two files. No state is kept between calls.
 */
#include "model/workspace/store_init.hpp"

#include <cctype>
#include <vector>

#include "core/fs.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "model/records/documents.hpp"
#include "model/records/labels.hpp"
#include "model/records/project_identity.hpp"
#include "model/records/store_schema.hpp"
#include "model/store/store_files.hpp"
#include "model/store/store_io.hpp"
#include "model/workspace/store_owner.hpp"

namespace fs = std::filesystem;

namespace model::workspace {

using namespace records;
using namespace store;

namespace {

// The error_code overload does not throw: a path that cannot be examined counts as absent.
bool entry_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// A trailing separator is not a component of its own.
fs::path without_trailing_separator(const fs::path& p) {
  // The size check keeps "/" whole, while "a/b//" becomes "a/b".
  std::string text = p.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return fs::path(text);
}

std::string trim_dashes(std::string s) {
  const auto first = s.find_first_not_of('-');
  if (first == std::string::npos) return {};
  const auto last = s.find_last_not_of('-');
  return s.substr(first, last - first + 1);
}

bool ascii_alnum(unsigned char c) { return std::isalnum(c) != 0 && c < 0x80; }

// Each line as read: "\n"-split, a trailing "\r" dropped, white space trimmed.
std::vector<std::string_view> rule_lines(std::string_view text) {
  // The views point into the caller's text, which must outlive them. Text ending in a newline
  // yields a last empty line: "a\n" gives "a" and "".
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(core::trim(line));
    if (end == text.size()) break;
    start = end + 1;
  }
  return lines;
}

std::string_view without_glob_prefixes(std::string_view rule) {
  while (rule.starts_with("**/")) rule.remove_prefix(3);
  return rule;
}

template <std::size_t N>
std::optional<std::string> with_rules(std::string_view text, const std::array<std::string_view, N>& rules,
                                      bool glob_allowance) {
  const auto lines = rule_lines(text);
  std::string copy(text);
  bool changed = false;
  for (std::string_view rule : rules) {
    bool present = false;
    for (std::string_view line : lines) {
      if (line == rule || (glob_allowance && line == without_glob_prefixes(rule))) {
        present = true;
        break;
      }
    }
    if (present) continue;
    // Without this newline, a last line "build" and a rule "x" would join into "buildx".
    if (!copy.empty() && copy.back() != '\n') copy += '\n';
    copy += rule;
    copy += '\n';
    changed = true;
  }
  if (!changed) return std::nullopt;
  return copy;
}

// A file that does not exist starts as empty text and is created with all the rules. A failed read
// ends here, since going on would replace the file's content with the rules alone. A failed write
// is not reported.
void update_rules_file(const fs::path& file, bool ignore_file) {
  std::string text;
  if (entry_exists(file)) {
    auto read = core::read_file(file);
    if (!read) return;
    // Rewriting text we cannot read as UTF-8 would mangle it: leave it be.
    if (!utf8_error(*read).empty()) return;
    text = std::move(*read);
  }
  const auto updated = ignore_file ? with_ignore_rules(text) : with_attribute_rules(text);
  if (!updated) return;
  (void)core::write_file_atomic(file, *updated, {.mode = 0644});
}

}  // namespace

bool store_root_has_store(const fs::path& dir) {
  return entry_exists(dir / ".kavel" / "store.meta") || entry_exists(dir / ".kavel" / "project.kavel");
}

bool store_root_has_store_for_backup(const fs::path& dir) { return is_dir(dir) && store_root_has_store(dir); }

// Nearest store wins, and at each level docs/issues is tried before the parent. For "/r/src"
// without a store the order is /r/src/docs/issues, /r, /r/docs/issues, /, /docs/issues. Only then
// are the fixed subfolders tried. When nothing is found, the given path comes back unchanged.
IssueRootChoice choose_issue_root(const fs::path& given) {
  const fs::path path = without_trailing_separator(given);
  if (store_root_has_store(path)) return {given, {}};
  fs::path current = path;
  for (;;) {
    const fs::path nested = current / "docs" / "issues";
    if (is_dir(nested) && store_root_has_store(nested)) return {nested, {}};
    if (!current.has_relative_path() && current.has_root_path()) break;  // "/" has no parent
    if (current.empty()) break;
    fs::path parent = current.parent_path();
    // No lexical parent (as for ".." or a bare name): the walk ends; an
    // empty path would stand for the current folder, which is not above.
    if (parent.empty() || parent == current) break;
    if (store_root_has_store(parent)) return {parent, {}};
    current = std::move(parent);
  }
  std::vector<fs::path> kept;
  for (const fs::path& candidate :
       {path, path / "docs" / "issues", path / "docs", path / "issues", path / "kavel", path / ".issues"}) {
    if (is_dir(candidate) && store_root_has_store(candidate)) kept.push_back(candidate);
  }
  if (kept.empty()) return {given, {}};
  IssueRootChoice choice{kept.front(), {}};
  // Several stores are no error: the first in the candidate order is used, and the warning lists
  // them all, the chosen one included.
  if (kept.size() > 1) {
    choice.warning = "Warning: multiple issue roots found; using " + kept.front().string() + "\n";
    for (const auto& k : kept) choice.warning += "  - " + k.string() + "\n";
  }
  return choice;
}

fs::path resolve_issue_root(const fs::path& given) { return choose_issue_root(given).root; }

fs::path markdown_projection_dir(const fs::path& root) {
  if (!store_root_has_store(root)) return root;
  // Trimmed first because "docs/issues/" has an empty filename and would miss the test below,
  // giving docs/issues/docs/issues.
  const fs::path trimmed = without_trailing_separator(root);
  if (trimmed.filename() == "issues" && trimmed.parent_path().filename() == "docs") return root;
  return root / "docs" / "issues";
}

ProjectStore new_named_project_store(std::string_view name, std::string_view title,
                                     std::optional<std::string_view> now_given) {
  // Read once, so that the id, created_at and updated_at of a new store all rest on the same
  // instant.
  const std::string now = now_given ? std::string(*now_given) : core::now_rfc3339();
  ProjectStore store;
  store.schema = new_store_schema();
  store.project.project_id = project_slug(now, name);
  store.project.key = slugify(name);
  store.project.title = std::string(core::trim(title));
  store.project.created_at = now;
  store.project.updated_at = now;
  store.project.default_issue_category = std::string(kDefaultIssueCategory);
  store.labels = catalog_label_registry();
  store.documents = builtin_document_registry();
  return store;
}

std::string init_project_name(const fs::path& path) {
  const fs::path trimmed = without_trailing_separator(path);
  std::string last;
  if (trimmed.has_filename()) last = trimmed.filename().string();
  // The loop below steps by lead byte and relies on valid UTF-8 to stay inside the string. "/" has
  // no filename and so also becomes "project".
  if (last.empty() || last == "." || last == ".." || !utf8_error(last).empty()) return "project";
  // A multi-byte character becomes one '-' per character, not per byte.
  std::string collapsed;
  for (std::size_t i = 0; i < last.size();) {
    const auto c = static_cast<unsigned char>(last[i]);
    // The lead byte tells the length: 0xC3 >> 5 is 6, so "é" takes 2 bytes and "café1" becomes
    // "caf-1". Runs are kept: "a  b" gives "a--b".
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : 4;
    collapsed += (len == 1 && ascii_alnum(c)) ? last[i] : '-';
    i += len;
  }
  return trim_dashes(std::move(collapsed));
}

fs::path init_store_dir(const fs::path& path) {
  // In a repository the store belongs to the repository (its primary
  // checkout), where every command finds it; elsewhere to the folder itself.
  const fs::path dir = store_dir_for(path);
  std::error_code a, b;
  // When both name the same place, the caller's own spelling of the path is returned. The error
  // checks keep two failed lookups, both empty paths, from passing as equal.
  if (fs::weakly_canonical(dir, a) == fs::weakly_canonical(path / ".kavel", b) && !a && !b) return path / ".kavel";
  return dir;
}

core::Status init_store(const fs::path& path) {
  if (store_exists(path)) return core::fail("Project store already exists at " + init_store_dir(path).string());
  const std::string name = init_project_name(path);
  const ProjectStore store = new_named_project_store(name, name);
  CORE_TRY(owner_write_store(path, store));
  // Runs only after the store is written, and returns nothing, so a rules file that cannot be
  // updated does not fail the creation.
  ensure_store_ignore_rules(path);
  return {};
}

std::optional<std::string> with_ignore_rules(std::string_view text) { return with_rules(text, kStoreIgnoreRules, true); }

std::optional<std::string> with_attribute_rules(std::string_view text) {
  return with_rules(text, kStoreAttributeRules, false);
}

void ensure_store_ignore_rules(const fs::path& path) {
  fs::path current = without_trailing_separator(path);
  for (;;) {
    // Tested before the empty check: a relative path climbs "a/b", "a", "", and the empty path
    // stands for the current folder, whose .git still counts. Either a file or a folder named .git
    // ends the climb. With none found, no file is touched.
    if (entry_exists(current / ".git")) break;
    if (current.empty()) return;
    fs::path parent = current.parent_path();
    if (parent == current) return;
    current = std::move(parent);
  }
  update_rules_file(current / ".gitignore", true);
  update_rules_file(current / ".gitattributes", false);
}

}  // namespace model::workspace
