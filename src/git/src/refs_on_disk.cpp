#include "refs_on_disk.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "core/fs.hpp"
#include "core/text.hpp"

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

// The `.git` folder of the plain repository in `root`, when its files can
// answer for it.
std::optional<fs::path> plain_git_dir(const fs::path& root) {
  for (const char* v : {"GIT_DIR", "GIT_COMMON_DIR", "GIT_WORK_TREE", "GIT_OBJECT_DIRECTORY", "GIT_NAMESPACE"})
    if (std::getenv(v) != nullptr) return std::nullopt;
  fs::path git_dir = root / ".git";
  if (!owned_folder(root) || !owned_folder(git_dir)) return std::nullopt;
  if (!regular_file(git_dir / "HEAD") || !owned_folder(git_dir / "objects") || !owned_folder(git_dir / "refs"))
    return std::nullopt;
  if (!no_entry(git_dir / "commondir") || !no_entry(git_dir / "gitdir") || !no_entry(git_dir / "reftable"))
    return std::nullopt;
  auto config = core::read_file_errno(git_dir / "config", O_NOFOLLOW);
  if (!config || !plain_configuration(*config)) return std::nullopt;
  return git_dir;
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

std::optional<std::optional<std::string>> resolve(const fs::path& git_dir, std::string_view name, int depth) {
  if (depth > kMaxSymbolicDepth || !plain_ref_name(name)) return std::nullopt;
  const fs::path loose = git_dir / std::string(name);
  auto text = core::read_file_errno(loose, O_NOFOLLOW | O_NONBLOCK);
  if (!text) {
    // Not there as a loose file: packed, or nowhere (HEAD is always loose).
    if (text.error() != ENOENT || name == "HEAD") return std::nullopt;
    return packed_ref(git_dir, name);
  }
  std::string_view content = *text;
  if (content.ends_with('\n')) content.remove_suffix(1);
  if (content.starts_with("ref: ")) return resolve(git_dir, content.substr(5), depth + 1);
  if (!lower_hex_id(content)) return std::nullopt;
  return std::optional<std::string>{std::string(content)};
}

}  // namespace

std::optional<fs::path> plain_work_tree(const fs::path& root) {
  if (!plain_git_dir(root)) return std::nullopt;
  char resolved[PATH_MAX];
  if (::realpath(root.c_str(), resolved) == nullptr) return std::nullopt;
  return fs::path(resolved);
}

std::optional<std::optional<std::string>> ref_id(const fs::path& root, std::string_view name) {
  auto git_dir = plain_git_dir(root);
  if (!git_dir) return std::nullopt;
  return resolve(*git_dir, name, 0);
}

}  // namespace git::on_disk
