#include "refs_on_disk.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "core/fs.hpp"
#include "core/process_wide.hpp"
#include "core/text.hpp"
#include "git/store_stat_cache.hpp"

namespace git::on_disk {

namespace fs = std::filesystem;

namespace {

// Ref chains git follows before it gives up on a symbolic ref.
constexpr int kMaxSymbolicDepth = 5;

bool owned_folder(const fs::path& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

bool regular_file(const fs::path& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool no_entry(const fs::path& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

// Whether a repository configuration leaves the work tree beside its
// `.git` folder and the repository in the form this reader knows: no
// core.worktree, not bare, format version 0 or 1, no extensions, no
// included files.
bool plain_configuration(std::string_view text) {
  std::string section;
  for (std::string_view line : core::split_lines(text)) {
    line = core::trim(line);
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    if (line.front() == '[') {
      const auto close = line.find(']');
      if (close == std::string_view::npos || !core::trim(line.substr(close + 1)).empty()) return false;
      section = core::ascii_lower(core::trim(line.substr(1, close - 1)));
      if (section.starts_with("extensions") || section.starts_with("include")) return false;
      continue;
    }
    const auto equals = line.find('=');
    const std::string key = core::ascii_lower(core::trim(line.substr(0, equals)));
    const std::string value =
        equals == std::string_view::npos ? std::string() : core::ascii_lower(core::trim(line.substr(equals + 1)));
    if (key.find("worktree") != std::string::npos) return false;
    if (section != "core") continue;
    if (key == "bare" && value != "false") return false;
    if (key == "repositoryformatversion" && value != "0" && value != "1") return false;
  }
  return true;
}

// Whether `dir` is a repository folder (a `.git` folder of a main
// checkout) whose files can answer for it.
// What plain_configuration said of each configuration file this process
// read, with the stamp the file had before and after the read. A file
// whose times have settled (the stat cache's rule, which allows for file
// systems that keep whole or even seconds) gets another stamp from any
// later change, so while it keeps that stamp it holds the text judged.
struct JudgedConfig {
  core::FileStamp stamp;
  bool plain = false;
};

struct JudgedConfigs : core::ProcessWide<JudgedConfigs> {
  std::unordered_map<std::string, JudgedConfig> files;
};

std::optional<core::FileStamp> regular_stamp(const fs::path& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return core::file_stamp_of(st);
}

bool plain_configuration_file(const fs::path& file) {
  auto& judged = JudgedConfigs::instance();
  const auto before = regular_stamp(file);
  if (before) {
    std::lock_guard hold(judged.mutex);
    if (auto it = judged.files.find(file.string()); it != judged.files.end() && it->second.stamp == *before)
      return it->second.plain;
  }
  auto config = core::read_file_errno(file, O_NOFOLLOW);
  const bool plain = config && plain_configuration(*config);
  const auto after = regular_stamp(file);
  std::lock_guard hold(judged.mutex);
  if (before && after && *before == *after && StoreStatCache(StoreStatCache::scan_clock_ns()).settled(*after))
    judged.files.insert_or_assign(file.string(), JudgedConfig{*after, plain});
  else
    judged.files.erase(file.string());
  return plain;
}

bool plain_repository_folder(const fs::path& dir) {
  if (!owned_folder(dir) || !regular_file(dir / "HEAD") || !owned_folder(dir / "objects") || !owned_folder(dir / "refs"))
    return false;
  if (!no_entry(dir / "commondir") || !no_entry(dir / "gitdir") || !no_entry(dir / "reftable")) return false;
  return plain_configuration_file(dir / "config");
}

// The first line of a small file git writes ("gitdir: ...", a commondir),
// without its line end.
std::optional<std::string> one_line(const fs::path& path) {
  auto text = core::read_file_errno(path, O_NOFOLLOW | O_NONBLOCK);
  if (!text || !text->ends_with('\n') || text->find('\n') != text->size() - 1 || text->find('\r') != std::string::npos)
    return std::nullopt;
  text->pop_back();
  if (text->empty()) return std::nullopt;
  return std::move(*text);
}

// The folders of the repository whose `.git` is in `root`: its own (HEAD
// and the worktree's refs) and the common one (every other ref, the
// configuration), the same folder but for a linked worktree.
struct GitDirs {
  fs::path git_dir, common_dir;
};

std::optional<GitDirs> git_dirs(const fs::path& root) {
  for (const char* v : {"GIT_DIR", "GIT_COMMON_DIR", "GIT_WORK_TREE", "GIT_OBJECT_DIRECTORY", "GIT_NAMESPACE"})
    if (std::getenv(v) != nullptr) return std::nullopt;
  if (!owned_folder(root)) return std::nullopt;
  const fs::path dot_git = root / ".git";
  struct stat st{};
  if (::lstat(dot_git.c_str(), &st) != 0 || st.st_uid != ::geteuid()) return std::nullopt;
  if (S_ISDIR(st.st_mode)) {
    if (!plain_repository_folder(dot_git)) return std::nullopt;
    return GitDirs{dot_git, dot_git};
  }
  // A linked worktree: "gitdir: <its folder>", which names the common one.
  if (!S_ISREG(st.st_mode)) return std::nullopt;
  auto link = one_line(dot_git);
  if (!link || !link->starts_with("gitdir: ")) return std::nullopt;
  const fs::path git_dir = link->substr(8);
  if (!git_dir.is_absolute() || !owned_folder(git_dir) || !regular_file(git_dir / "HEAD") ||
      !no_entry(git_dir / "config.worktree"))
    return std::nullopt;
  auto common = one_line(git_dir / "commondir");
  if (!common) return std::nullopt;
  char resolved[PATH_MAX];
  if (::realpath((git_dir / *common).c_str(), resolved) == nullptr) return std::nullopt;
  const fs::path common_dir = resolved;
  if (common_dir.filename() != ".git" || !plain_repository_folder(common_dir)) return std::nullopt;
  return GitDirs{git_dir, common_dir};
}

bool lower_hex_id(std::string_view text) {
  if (text.size() != 40) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// Names this reader looks up: HEAD, or refs/ followed by plain parts.
bool plain_ref_name(std::string_view name) {
  if (name == "HEAD") return true;
  if (!name.starts_with("refs/") || name.ends_with('/') || name.ends_with('.')) return false;
  if (name.find("//") != std::string_view::npos || name.find("..") != std::string_view::npos ||
      name.find("/.") != std::string_view::npos || name.find(".lock") != std::string_view::npos)
    return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '-' ||
          c == '_' || c == '.'))
      return false;
  return true;
}

// The id packed-refs holds for `name`: none inside when it holds none;
// no answer when the file is there but not in the form git writes.
std::optional<std::optional<std::string>> packed_ref(const fs::path& git_dir, std::string_view name) {
  const fs::path path = git_dir / "packed-refs";
  auto text = core::read_file_errno(path, O_NOFOLLOW);
  if (!text) {
    if (text.error() == ENOENT) return std::optional<std::string>{};
    return std::nullopt;
  }
  if ((!text->empty() && text->back() != '\n') || text->find('\r') != std::string::npos) return std::nullopt;
  std::optional<std::string> found;
  for (std::string_view line : core::split_lines(*text)) {
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '^') {
      if (!lower_hex_id(line.substr(1))) return std::nullopt;
      continue;
    }
    if (line.size() < 42 || line[40] != ' ' || !lower_hex_id(line.substr(0, 40))) return std::nullopt;
    if (line.substr(41) == name && !found) found = std::string(line.substr(0, 40));
  }
  return found;
}

std::optional<std::optional<std::string>> resolve(const GitDirs& dirs, std::string_view name, int depth) {
  if (depth > kMaxSymbolicDepth || !plain_ref_name(name)) return std::nullopt;
  // A worktree's own refs beside HEAD are left to libgit2.
  for (std::string_view own : {"refs/worktree/", "refs/bisect/", "refs/rewritten/"})
    if (name.starts_with(own)) return std::nullopt;
  const fs::path& folder = name == "HEAD" ? dirs.git_dir : dirs.common_dir;
  const fs::path loose = folder / std::string(name);
  auto text = core::read_file_errno(loose, O_NOFOLLOW | O_NONBLOCK);
  if (!text) {
    // Not there as a loose file: packed, or nowhere (HEAD is always loose).
    if (text.error() != ENOENT || name == "HEAD") return std::nullopt;
    return packed_ref(dirs.common_dir, name);
  }
  std::string_view content = *text;
  if (content.ends_with('\n')) content.remove_suffix(1);
  if (content.starts_with("ref: ")) return resolve(dirs, content.substr(5), depth + 1);
  if (!lower_hex_id(content)) return std::nullopt;
  return std::optional<std::string>{std::string(content)};
}

}  // namespace

std::optional<fs::path> main_work_tree(const fs::path& root) {
  auto dirs = git_dirs(root);
  if (!dirs) return std::nullopt;
  char resolved[PATH_MAX];
  if (::realpath(dirs->common_dir.parent_path().c_str(), resolved) == nullptr) return std::nullopt;
  return fs::path(resolved);
}

std::optional<std::optional<std::string>> ref_id(const fs::path& root, std::string_view name) {
  auto dirs = git_dirs(root);
  if (!dirs) return std::nullopt;
  return resolve(*dirs, name, 0);
}

}  // namespace git::on_disk
