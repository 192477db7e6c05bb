/*
 * Looks up a program in a colon-separated folder list, where the caller's rules decide which
 * folders and files count. find_program takes the list from PATH and find_program_in walks it,
 * returning the first runnable match. A name with a slash bypasses the list and is checked as
 * given.
 */
#include "platform/find_program.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace fs = std::filesystem;

namespace platform {

namespace {

// stat follows links, so a link to a regular file passes, while a folder fails even with its
// execute bit set.
bool runnable_file(const std::string& path, const ProgramSearch& rules) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         (rules.any_regular_file || ::access(path.c_str(), X_OK) == 0);
}

// `folder` without "//", "." steps or a trailing slash.
std::string plain_folder(std::string_view folder) {
  // "/usr//bin/./" becomes "/usr/bin/" here and loses its last slash below; a bare "/" is kept by
  // the size check.
  std::string plain = fs::path(folder).lexically_normal().string();
  while (plain.size() > 1 && plain.back() == '/') plain.pop_back();
  return plain;
}

bool skipped(std::string_view folder, const ProgramSearch& rules) {
  if (!rules.skipped_folder) return false;
  // Comparing text also works for folders that do not exist; equivalent then catches links to the
  // same folder, and its errors count as not skipped.
  if (plain_folder(folder) == plain_folder(rules.skipped_folder->string())) return true;
  std::error_code ec;
  return fs::equivalent(fs::path(folder), *rules.skipped_folder, ec);
}

fs::path found(std::string path, const ProgramSearch& rules) {
  if (!rules.resolve_links) return fs::path(std::move(path));
  std::error_code ec;
  fs::path resolved = fs::canonical(path, ec);
  return ec ? fs::path(std::move(path)) : resolved;
}

}  // namespace

std::optional<fs::path> find_program_in(std::optional<std::string_view> path_value, std::string_view name,
                                        const ProgramSearch& rules) {
  if (name.empty()) return std::nullopt;
  const std::string program(name);
  if (name.find('/') != std::string_view::npos) {
    if (runnable_file(program, rules)) return found(program, rules);
    return std::nullopt;
  }
  if ((!path_value || path_value->empty()) && rules.fallback_path) path_value = rules.fallback_path;
  if (!path_value) return std::nullopt;
  std::string_view rest = *path_value;
  for (;;) {
    const auto colon = rest.find(':');
    // On the last entry colon is npos and substr takes the rest, so "/a::/b" yields "/a", "" and
    // "/b".
    std::string_view folder = rest.substr(0, colon);
    if (folder.empty() && rules.empty_entry_is_current_folder) folder = ".";
    // The "." put in for an empty entry is relative, so absolute_folders_only drops it too.
    if (!folder.empty() && (!rules.absolute_folders_only || folder.front() == '/') && !skipped(folder, rules)) {
      std::string candidate = std::string(folder) + "/" + program;
      if (runnable_file(candidate, rules)) return found(std::move(candidate), rules);
    }
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

std::optional<fs::path> find_program(std::string_view name, const ProgramSearch& rules) {
  const char* path = std::getenv("PATH");
  return find_program_in(path ? std::optional<std::string_view>(path) : std::nullopt, name, rules);
}

}  // namespace platform
