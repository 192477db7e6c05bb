/*
 * Finds the directory holding a checkout's index and tells which subsystem a file belongs to.
 * lookup_file_subsystem gets the directory from index_dir, which prefers an index in the root
 * itself, then one in the main git worktree, and otherwise names the root's own location even if
 * nothing is there. It then resolves the query to one entry of files.json and searches
 * subsystems.json for that entry's path. Failures surface as empty results without a reason.
 */
#include "lorvex_index/location.hpp"

#include <chrono>
#include <system_error>

#include "core/utf8.hpp"
#include "lorvex_index/regular_file.hpp"
#include "core/json_read.hpp"
#include "platform/git_command.hpp"
#include "core/text.hpp"

namespace lorvex {

namespace fs = std::filesystem;

namespace {

// The views point into `storage`, which must outlive them. Empty parts are dropped, so "a//b/"
// gives "a", "b"; a leading slash stays as its own component, keeping "/a" distinct from "a". "."
// and ".." are not resolved.
std::vector<std::string_view> components(std::string_view p, std::string& storage) {
  storage = normalize_separators(p);
  std::vector<std::string_view> out;
  std::string_view s = storage;
  if (!s.empty() && s.front() == '/') out.emplace_back("/");
  std::size_t i = 0;
  while (i < s.size()) {
    auto j = s.find('/', i);
    if (j == std::string_view::npos) j = s.size();
    if (j > i) out.push_back(s.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

// An unreadable file, malformed JSON and an empty list all look the same to the caller.
template <class T>
std::vector<T> read_list_or_empty(const fs::path& file) {
  auto text = read_regular_file(file).text;
  if (!text) return {};
  auto list = core::json_from_text<std::vector<T>>(*text);
  if (!list) return {};
  return std::move(*list);
}

}  // namespace

bool has_local_index(const fs::path& root) {
  std::error_code ec;
  return fs::is_regular_file(root / ".lorvex" / "project.json", ec);
}

std::string normalize_separators(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

bool same_path_components(std::string_view a, std::string_view b) {
  std::string sa, sb;
  return components(a, sa) == components(b, sb);
}

std::optional<fs::path> borrowed_index_root(const fs::path& root) {
  // Checked first, so a root with its own index never costs a git process.
  if (has_local_index(root)) return std::nullopt;
  const std::string root_text = root.string();
  if (!core::is_valid_utf8(root_text)) return std::nullopt;
  platform::CommandSpec spec = platform::git_command();
  spec.args.insert(spec.args.end(), {"-C", root_text, "worktree", "list", "--porcelain"});
  // Asked before every command and every tool call: a wedged repository
  // must cost seconds, not the call.
  spec.timeout = std::chrono::seconds(10);
  auto run = platform::run_git(std::move(spec));
  if (!run.succeeded()) return std::nullopt;
  std::string_view out = run.out;
  std::size_t pos = 0;
  while (pos <= out.size()) {
    auto nl = out.find('\n', pos);
    std::string_view line = out.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.starts_with("worktree ")) {
      // git lists the main worktree first; later lines are never looked at.
      std::string main_text(core::trim(line.substr(9)));
      std::error_code ec;
      if (!fs::is_directory(main_text, ec)) return std::nullopt;
      // The root is itself the main worktree, and was already found to have no index.
      if (same_path_components(main_text, root_text)) return std::nullopt;
      if (!has_local_index(main_text)) return std::nullopt;
      return fs::path(main_text);
    }
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return std::nullopt;
}

fs::path index_dir(const fs::path& root) {
  if (has_local_index(root)) return root / ".lorvex";
  if (auto main = borrowed_index_root(root)) return *main / ".lorvex";
  return root / ".lorvex";
}

// The result points into `entries` and is valid only while that vector is unchanged.
const FileEntry* find_file_entry(std::string_view query, const std::vector<FileEntry>& entries) {
  const std::string q = normalize_separators(query);
  for (const auto& e : entries)
    if (normalize_separators(e.path) == q) return &e;
  // The leading slash ties the match to a component boundary: "b.cpp" finds "src/b.cpp" but not
  // "src/ab.cpp".
  const std::string suffix = q.starts_with('/') ? q : "/" + q;
  const FileEntry* found = nullptr;
  for (const auto& e : entries) {
    if (normalize_separators(e.path).ends_with(suffix)) {
      // A second match makes the query ambiguous, so neither is chosen.
      if (found) return nullptr;
      found = &e;
    }
  }
  return found;
}

std::optional<std::string> lookup_file_subsystem(const fs::path& root, std::string_view file) {
  const fs::path dir = index_dir(root);
  std::error_code ec;
  if (!fs::exists(dir / "project.json", ec) || ec) return std::nullopt;
  const auto entries = read_list_or_empty<FileEntry>(dir / "files.json");
  const auto subsystems = read_list_or_empty<SubsystemIndex>(dir / "subsystems.json");
  const FileEntry* entry = find_file_entry(file, entries);
  if (!entry) return std::nullopt;
  for (const auto& s : subsystems) {
    for (const auto& f : s.files) {
      // Compares the entry's stored path, not the query, which may have been just a suffix.
      if (f == entry->path) {
        auto name = core::trim(s.name);
        // The first subsystem listing the file decides: a blank name ends the search.
        if (name.empty()) return std::nullopt;
        return std::string(name);
      }
    }
  }
  return std::nullopt;
}

}  // namespace lorvex
