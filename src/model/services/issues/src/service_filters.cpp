/*
 * Predicates and small text helpers that filter issue records, classify file paths and build
 * display text. They work from their arguments and keep no state between calls, so they can be
 * called in any order. The path helpers build on one another: file_name feeds path_extension,
 * which feeds is_source_path and is_test_path, and collect_source_path_lines runs is_source_path
 * over the lines of a text. In the date, category and document filters, an absent bound or target,
 * or an empty category list, places no restriction on the record.
 */
#include "model/services/issues/service_filters.hpp"

#include <algorithm>
#include <array>

#include "model/records/service_text.hpp"

namespace model::services::issues {

using namespace records;

namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }

// Byte comparison over the shorter length; on a tie the shorter is smaller.
int compare_prefix(std::string_view a, std::string_view b) {
  // With "2024-05-01" against "2024-05" the seven shared bytes are equal, so the longer date
  // counts as larger and the result is 1.
  const std::size_t n = std::min(a.size(), b.size());
  const int c = a.substr(0, n).compare(b.substr(0, n));
  if (c != 0) return c;
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

std::string_view file_name(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

constexpr std::array<std::string_view, 23> kSourceExtensions{
    "c", "h",  "cc", "hh",  "cpp", "cxx", "c++", "hpp", "hxx", "h++", "rs",   "py",
    "pyi", "js", "ts", "jsx", "tsx", "mjs", "cjs", "mts", "cts", "go", "swift"};

}  // namespace

// Both bounds are inclusive, and the time part of the stamp plays no role because the stamp is cut
// to its first ten bytes.
bool date_within_bounds(const std::optional<std::string>& stamp, const std::optional<std::string>& since,
                        const std::optional<std::string>& until) {
  // The size test must come first, since the indexing after it reads up to byte 9. The shape is
  // checked but not the calendar, so month 13 would pass.
  const bool dated = stamp && stamp->size() >= 10 && digit((*stamp)[0]) && digit((*stamp)[1]) && digit((*stamp)[2]) &&
                     digit((*stamp)[3]) && (*stamp)[4] == '-' && digit((*stamp)[5]) && digit((*stamp)[6]) &&
                     (*stamp)[7] == '-' && digit((*stamp)[8]) && digit((*stamp)[9]);
  // A record without a usable date cannot be placed in a range, so it passes only when neither
  // bound is given.
  if (!dated) return !since && !until;
  const std::string_view date = std::string_view(*stamp).substr(0, 10);
  if (since && compare_prefix(date, *since) < 0) return false;
  if (until && compare_prefix(date, *until) > 0) return false;
  return true;
}

bool id_prefix_filter(const std::vector<std::string>& categories, std::string_view id) {
  if (categories.empty()) return true;
  // "ISS-42" yields "ISS". An id without a dash gives npos, and the whole id is then taken as its
  // category.
  const std::string_view category = id.substr(0, id.find('-'));
  return std::any_of(categories.begin(), categories.end(),
                     [&](const std::string& c) { return ascii_iequals(c, category); });
}

bool document_target_matches(const std::optional<std::string>& target, std::string_view source_file) {
  if (!target) return true;
  // Both sides go through document_export_path, so the comparison is between export paths and not
  // between the raw spellings.
  return document_export_path(*target) == document_export_path(source_file);
}

std::optional<std::string> path_extension(std::string_view path) {
  const std::string_view name = file_name(path);
  const std::size_t dot = name.rfind('.');
  // A leading dot marks a hidden name, not an extension: ".gitignore" has none, while "a.tar.GZ"
  // gives "gz". A name that ends in a dot yields an empty extension, not nullopt.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return ascii_lower(name.substr(dot + 1));
}

bool is_source_path(std::string_view path) {
  const auto ext = path_extension(path);
  return ext && std::find(kSourceExtensions.begin(), kSourceExtensions.end(), *ext) != kSourceExtensions.end();
}

// Combines folder names, file names and language conventions, and the first rule that matches
// decides. Matching is done on a lowercased copy, so every literal below has to be lowercase.
bool is_test_path(std::string_view path_in) {
  const std::string path = ascii_lower(path_in);
  const std::string_view name = file_name(path);
  // The stem ends at the first dot while path_extension uses the last one: "foo.test.ts" has stem
  // "foo" and extension "ts".
  const std::string_view stem = name.substr(0, name.find('.'));
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = path.find('/', start);
    const std::string_view part = std::string_view(path).substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    // Whole segments are compared, so "src/tests/a.rs" matches here but "src/contests/a.rs" does
    // not.
    if (part == "test" || part == "tests" || part == "spec" || part == "__tests__") return true;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  if (stem == "test" || stem == "tests") return true;
  // Searches the full path, so a folder such as "unit_tests" counts as well as a file name.
  if (path.find("_tests") != std::string::npos) return true;
  if (name.ends_with("_test.rs") || name.ends_with("_test.go")) return true;
  if (name.ends_with(".py") && (stem.starts_with("test_") || stem.ends_with("_test"))) return true;
  const auto ext = path_extension(name);
  if (stem.ends_with("_test") && ext && (*ext == "c" || *ext == "cc" || *ext == "cpp" || *ext == "cxx" || *ext == "c++"))
    return true;
  if (name.ends_with(".swift") && (stem.ends_with("tests") || stem.ends_with("test"))) return true;
  static constexpr std::array<std::string_view, 8> kScript{"js", "ts", "jsx", "tsx", "mjs", "cjs", "mts", "cts"};
  if (ext && std::find(kScript.begin(), kScript.end(), *ext) != kScript.end()) {
    // Cuts the extension and its dot: "foo.test.ts" has 11 bytes, and 11 - 2 - 1 leaves the 8
    // bytes of "foo.test".
    const std::string_view base = name.substr(0, name.size() - ext->size() - 1);
    if (base.ends_with(".test") || base.ends_with(".spec")) return true;
  }
  return false;
}

std::vector<std::string> collect_source_path_lines(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t nl = text.find('\n', start);
    const std::string_view line = trim_text(text.substr(start, nl == std::string_view::npos ? text.npos : nl - start));
    // Lines are kept in their order and repeats stay in. The file itself is not looked up; the
    // extension alone decides.
    if (is_source_path(line)) out.emplace_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

std::vector<std::string> ownership_changed_ids(std::span<const WorkspaceIssue> issues,
                                               std::span<const WorkspaceIssue> base) {
  std::vector<std::string> out;
  for (const auto& issue : issues) {
    const auto it = std::find_if(base.begin(), base.end(), [&](const WorkspaceIssue& b) { return b.id == issue.id; });
    // An issue with no counterpart in base is new, not changed, and is left out.
    if (it == base.end()) continue;
    // A differing epoch is enough, so an issue that ended up with the same owner is still
    // reported.
    if (it->owner_id != issue.owner_id || it->ownership_epoch != issue.ownership_epoch) out.push_back(issue.id);
  }
  return out;
}

std::optional<WorkspaceIssue> issue_by_id_cloned(const std::map<std::string, WorkspaceIssue>& index,
                                                 std::string_view id) {
  const auto it = index.find(std::string(id));
  if (it == index.end()) return std::nullopt;
  return it->second;
}

// The caller must pass lowered_text already in lowercase, as only the labels are lowered here. An
// empty text matches as soon as there is one label.
bool labels_contain_text(const std::vector<std::string>& labels, std::string_view lowered_text) {
  return std::any_of(labels.begin(), labels.end(),
                     [&](const std::string& l) { return ascii_lower(l).find(lowered_text) != std::string::npos; });
}

std::vector<std::pair<std::string, std::string>> user_scope_label(std::vector<std::pair<std::string, std::string>> pairs) {
  for (auto& [name, detail] : pairs) name += " [user scope]";
  return pairs;
}

std::string dashed_lowercase_key(std::string_view text) {
  std::string out = unicode_lower_text(text);
  // Separators are replaced one for one and runs are not collapsed: "In  Review" becomes
  // "in--review".
  for (char& c : out)
    if (c == ' ' || c == '_') c = '-';
  return out;
}

std::string store_sync_outcome_name(const git::StoreSyncOutcome& outcome) { return git::to_string(outcome); }

}  // namespace model::services::issues
