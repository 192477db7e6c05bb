/*
 * Measures how widely a change spreads through a project: git supplies the changed files,
 * subsystem_of_path maps each to a subsystem, and scope_footprint judges both counts against
 * thresholds. The branch_changed_files functions differ in the head they compare with. Two more
 * queries use the same change_set: one finds architecture pages whose files were touched, the
 * other new public names without docs. Unusable revisions and failed lookups lead to empty or
 * default results here, not to errors.
 */
#include "model/services/issues/scope_footprint.hpp"

#include <algorithm>
#include <array>
#include <set>

#include "core/fs.hpp"
#include "core/text.hpp"
#include "git/change_sets.hpp"
#include "git/remote_probe.hpp"
#include "lorvex_index/declared_subsystems.hpp"
#include "lorvex_index/location.hpp"
#include "model/records/project_store.hpp"
#include "model/services/issues/service_filters.hpp"
#include "model/store/store_io.hpp"
#include "model/workspace/workspace.hpp"
#include "varn_ast/docs.hpp"

namespace model::services::issues {

using namespace records;
using namespace store;

namespace fs = std::filesystem;

namespace {

// Folders that only hold the real top-level parts of a project.
constexpr std::array<std::string_view, 8> kContainerFolders = {"internal", "packages", "source", "crates",
                                                               "src",      "lib",      "app",    "pkg"};

// Revisions come from the store (an issue's recorded base) or from callers;
// one that git would read as an option never reaches it.
bool usable_revision(std::string_view revision) { return !revision.empty() && revision.front() != '-'; }

git::SourcePathRules source_rules() {
  return {[](std::string_view p) { return is_source_path(p); }, [](std::string_view p) { return is_test_path(p); }};
}

// An absent head stands for the working tree; a head that is present must pass the same test as
// the base. An unusable revision looks the same to the caller as no changes.
std::vector<std::string> change_set(const fs::path& root, const std::string& base,
                                    const std::optional<std::string>& head) {
  if (!usable_revision(base) || (head && !usable_revision(*head))) return {};
  return git::diff_and_untracked_files(root, base, head, source_rules());
}

ScopeFootprint branch_footprint(const fs::path& root, const std::string& fallback_base,
                                const std::optional<std::string>& head, const ScopeThresholds& thresholds) {
  // Tested here as well as in change_set, because merge_base_with_default is given fallback_base
  // first. The result is then a footprint of zero files.
  if (!usable_revision(fallback_base) || (head && !usable_revision(*head))) return scope_footprint(root, {}, thresholds);
  const std::string base = git::merge_base_with_default(root, fallback_base);
  return scope_footprint(root, change_set(root, base, head), thresholds);
}

// A subsystem name comes from a key of lorvex.toml; one that would lead its
// page out of docs/architecture (an absolute path or a ".." step) names no
// page.
bool page_name_stays_inside(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.front() == '\\' || name.find('\0') != std::string_view::npos)
    return false;
  std::size_t start = 0;
  while (start <= name.size()) {
    // Both slash kinds split the name, so "a\\..\\b" is refused as well as "a/../b", while "a..b"
    // is a plain name.
    const std::size_t end = name.find_first_of("/\\", start);
    const std::string_view part = name.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (part == "..") return false;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return true;
}

// Accepts LF and CRLF endings, drops empty lines and keeps a last line that has no newline.
std::vector<std::string> output_lines(std::string_view text) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string line(text.substr(pos, end - pos));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) out.push_back(std::move(line));
    pos = end + 1;
  }
  return out;
}

}  // namespace

// A subsystem known to the index wins; otherwise the name comes from the first one or two folders.
// "src/model/store/x.cpp" gives "model-store", "src/model/x.cpp" gives "model", and both
// "src/x.cpp" and "x.cpp" give "root".
std::string subsystem_of_path(const fs::path& root, std::string_view path) {
  if (auto known = lorvex::lookup_file_subsystem(root, path)) return *known;
  std::vector<std::string> parts;
  std::string current;
  for (char c : path) {
    if (c == '/' || c == '\\') {
      parts.push_back(std::move(current));
      // A moved-from string has an unspecified value, so it is cleared before reuse.
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  parts.push_back(std::move(current));
  if (parts.size() <= 1) return "root";
  const std::string first = core::ascii_lower(parts.front());
  // At most one container folder is removed: "src/lib/a/x.cpp" becomes "lib-a". The comparison is
  // in lower case, so "Src" counts too.
  if (std::find(kContainerFolders.begin(), kContainerFolders.end(), first) != kContainerFolders.end()) {
    parts.erase(parts.begin());
    if (parts.size() <= 1) return "root";
  }
  // The last part is the file name, not a folder.
  const std::size_t folders = parts.size() - 1;
  return folders >= 2 ? parts[0] + "-" + parts[1] : parts[0];
}

ScopeFootprint scope_footprint(const fs::path& root, std::vector<std::string> files,
                               const ScopeThresholds& thresholds) {
  std::set<std::string> names;
  // The set merges files of one subsystem and sorts the names, which fixes the order of
  // footprint.subsystems. file_count is the plain list size, so a path listed twice counts twice.
  for (const auto& file : files) names.insert(subsystem_of_path(root, file));
  ScopeFootprint footprint;
  footprint.file_count = files.size();
  footprint.subsystem_count = names.size();
  // The counts are capped at the largest unsigned value, because a bare cast would wrap a huge
  // count to a small one.
  footprint.verdict = check_scope(thresholds, static_cast<unsigned>(std::min<std::size_t>(names.size(), ~0u)),
                                  static_cast<unsigned>(std::min<std::size_t>(files.size(), ~0u)));
  footprint.subsystems.assign(names.begin(), names.end());
  footprint.files = std::move(files);
  return footprint;
}

ScopeFootprint branch_changed_files(const fs::path& root, const std::string& fallback_base,
                                    const ScopeThresholds& thresholds) {
  return branch_footprint(root, fallback_base, std::string("HEAD"), thresholds);
}

ScopeFootprint branch_changed_files_at(const fs::path& root, const std::string& fallback_base, const std::string& head,
                                       const ScopeThresholds& thresholds) {
  return branch_footprint(root, fallback_base, head, thresholds);
}

// Passes no head, so work not yet committed is measured too.
ScopeFootprint branch_changed_files_preflight(const fs::path& root, const std::string& fallback_base,
                                              const ScopeThresholds& thresholds) {
  return branch_footprint(root, fallback_base, std::nullopt, thresholds);
}

// Falls back to Balanced when the store cannot be opened or records no style.
WorkStyle store_work_style(const fs::path& root) {
  auto meta = workspace::open_store_meta(root);
  if (!meta || !meta->work_style) return WorkStyle::Balanced;
  return *meta->work_style;
}

// Returns sorted subsystem names, not paths. A subsystem qualifies when one of its tracked files
// changed and its page exists under docs/architecture.
std::vector<std::string> architecture_pages_to_review(const fs::path& root, const std::string& base,
                                                      const std::optional<std::string>& head) {
  std::vector<std::string> pages;
  const fs::path folder = root / "docs" / "architecture";
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return pages;
  const auto changed = change_set(root, base, head);
  if (changed.empty()) return pages;
  const auto listed = git::git_command_bare({"-C", root.string(), "ls-files"});
  if (!listed) return pages;
  const auto declared = lorvex::resolve_declared_subsystems(root, output_lines(*listed));
  if (!declared.subsystems) return pages;
  const std::set<std::string> touched(changed.begin(), changed.end());
  for (const auto& subsystem : *declared.subsystems) {
    // Must come before the path is built: joining an absolute name would replace folder
    // altogether.
    if (!page_name_stays_inside(subsystem.name)) continue;
    if (std::none_of(subsystem.files.begin(), subsystem.files.end(),
                     [&](const std::string& file) { return touched.contains(file); }))
      continue;
    // The error_code overload turns a failed lookup into "no page" instead of an exception.
    if (fs::is_regular_file(folder / (subsystem.name + ".md"), ec)) pages.push_back(subsystem.name);
  }
  std::sort(pages.begin(), pages.end());
  // unique removes only neighbouring repeats, so it relies on the sort above.
  pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
  return pages;
}

// Reports (path, name) pairs for names that are public and undocumented now and were not public in
// the same file at base. Names left undocumented from before are not reported.
std::vector<std::pair<std::string, std::string>> new_undocumented_public_symbols(
    const fs::path& root, const std::string& base, const std::optional<std::string>& head) {
  std::vector<std::pair<std::string, std::string>> findings;
  for (const auto& path : change_set(root, base, head)) {
    std::optional<std::string> text;
    if (head) {
      text = git::git_show_file(root, *head, path);
    } else if (auto on_disk = core::read_file(root / path)) {
      text = std::move(*on_disk);
    }
    // A changed file with no readable text on the new side, such as a deleted one, has nothing to
    // report.
    if (!text) continue;
    const auto functions = varn_ast::file_function_defs(path, *text);
    const auto types = varn_ast::file_type_defs(path, *text);
    const auto statics = varn_ast::file_static_defs(path, *text);
    const auto undocumented = varn_ast::undocumented_public_names(
        functions, types, statics, varn_ast::link_doc_comments(path, *text, functions, types, statics));
    if (undocumented.empty()) continue;
    // The base version is parsed only when the new one has something to report.
    std::set<std::string> old_public;
    // Functions, types and statics share one set, so a name that merely changed kind is not new. A
    // file absent at base leaves the set empty, so all its undocumented public names are reported,
    // even those moved in from another file.
    if (const auto old = git::git_show_file(root, base, path)) {
      for (const auto& f : varn_ast::file_function_defs(path, *old))
        if (f.visibility == varn_ast::DefinitionVisibility::Public) old_public.insert(f.name);
      for (const auto& t : varn_ast::file_type_defs(path, *old))
        if (t.visibility == varn_ast::DefinitionVisibility::Public) old_public.insert(t.name);
      for (const auto& v : varn_ast::file_static_defs(path, *old))
        if (v.visibility == varn_ast::DefinitionVisibility::Public) old_public.insert(v.name);
    }
    for (const auto& name : undocumented)
      if (!old_public.contains(name)) findings.emplace_back(path, name);
  }
  std::sort(findings.begin(), findings.end());
  return findings;
}

}  // namespace model::services::issues
