// `lorvex grep <pattern>`: a regular-expression search over the first-party
// source under the root, each hit labelled by what the line is (definition,
// comment, test, string or call), the file's subsystem and its hotspot mark,
// files that define the searched name ranked first.
//
// Patterns run on RE2, whose matching time is linear in the text searched:
// no pattern a caller writes can make the search backtrack without end.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include <re2/re2.h>

#include "commands/query_cmds.hpp"
#include "core/fs.hpp"
#include "core/utf8.hpp"
#include "lorvex_index/classify.hpp"
#include "query/common.hpp"
#include "query/grep_match.hpp"

namespace lorvex {
namespace {

using namespace query;

// A list store that may be absent; present but unreadable or malformed is
// the command's error, with the store's full path.
template <class T>
core::Result<std::vector<T>> load_optional_list(const fs::path& path) {
  auto text = core::read_file_errno(path, O_NONBLOCK);
  if (!text) {
    if (text.error() == ENOENT) return std::vector<T>{};
    return core::fail("failed to read " + path.string() + ": " + os_error_text(text.error()));
  }
  auto parsed = core::parse_json_as<std::vector<T>>(*text);
  if (!parsed) return core::fail("failed to parse " + path.string() + ": " + parsed.error().message);
  return std::move(*parsed);
}

struct GrepHit {
  std::string text;
  bool is_def = false;
};

struct GrepFileHits {
  std::string path;
  std::vector<GrepHit> hits;
  std::size_t defs = 0;
};

struct Tables {
  std::unordered_map<std::string_view, const FileEntry*> files;
  std::unordered_map<std::string_view, std::unordered_set<std::uint32_t>> definition_lines;
};

bool index_test_kind(const FileEntry* entry) {
  return entry && (entry->file_kind == FileKind::Test || entry->file_kind == FileKind::Benchmark);
}

bool class_allowed(PathClass c, const GrepSwitches& s) {
  switch (c) {
    case PathClass::Test:
    case PathClass::BenchOrExample: return s.tests;
    case PathClass::Vendor: return s.vendor;
    case PathClass::Generated:
    case PathClass::Asset: return s.generated;
    case PathClass::Docs:
    case PathClass::Lockfile:
    case PathClass::Script: return s.config;
    case PathClass::Source: return true;
  }
  return true;
}

bool walk_skips(std::string_view name) {
  return name.starts_with(".") || name == "dist" || name == "build" || name == "target";
}

// Every regular file under `dir` (links are neither followed nor searched),
// pruning skipped names; `rel` is the folder's path relative to the root
// with "/" separators. Unreadable entries are passed over.
template <class Visit>
void walk(int dir_fd, const std::string& rel, Visit& visit) {
  DIR* d = ::fdopendir(dir_fd);
  if (!d) {
    ::close(dir_fd);
    return;
  }
  std::vector<std::pair<std::string, bool>> entries;  // name, is folder
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name == "." || name == ".." || walk_skips(name)) continue;
    unsigned char type = e->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st{};
      if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
    }
    if (type == DT_DIR) entries.emplace_back(std::string(name), true);
    else if (type == DT_REG) entries.emplace_back(std::string(name), false);
  }
  for (const auto& [name, folder] : entries) {
    std::string child = rel.empty() ? name : rel + "/" + name;
    if (folder) {
      int fd = ::openat(::dirfd(d), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd >= 0) walk(fd, child, visit);
    } else {
      visit(::dirfd(d), name, child);
    }
  }
  ::closedir(d);
}

std::string labels_of(GrepLineKind kind, const FileEntry* entry) {
  std::string s = "[" + std::string(grep_kind_name(kind)) + "]";
  if (entry && entry->subsystem) s += "[" + *entry->subsystem + "]";
  if (entry && entry->hotspot) s += "[HOTSPOT]";
  return s;
}

}  // namespace

core::Status run_grep(const Root& root, const std::string& pattern, const GrepSwitches& switches) {
  CORE_TRY_ASSIGN(dir, require_index(root, kNoIndexHyphen));
  auto matcher = GrepMatcher::compile(pattern);
  if (!matcher) return core::fail("invalid regex pattern: " + matcher.error().text());
  CORE_TRY_ASSIGN(files, load_optional_list<FileEntry>(dir / "files.json"));
  CORE_TRY_ASSIGN(symbols, load_optional_list<SymbolEntry>(dir / "symbols.json"));
  Tables tables;
  tables.files = index_files_by_path(files);
  for (const auto& s : symbols) tables.definition_lines[s.file].insert(s.start_line);

  std::vector<GrepFileHits> recorded;
  std::optional<std::string> failure;
  auto visit = [&](int dir_fd, const std::string& name, const std::string& rel_raw) {
    if (failure) return;
    const std::string rel = core::replace_invalid_utf8(rel_raw);
    auto found = tables.files.find(rel);
    const FileEntry* entry = found == tables.files.end() ? nullptr : found->second;
    if (index_test_kind(entry) && !switches.tests) return;
    const PathClass path_class = classify_file_kind(rel);
    if (!class_allowed(path_class, switches)) return;
    // Opened without following a link: the walk saw a regular file, and a
    // link put in its place since is not searched either.
    int fd = ::openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st{};
    std::expected<std::string, int> text = std::unexpected(0);
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) text = core::read_open_file(fd, st);
    ::close(fd);
    if (!text || !core::is_valid_utf8(*text)) return;

    const bool test = index_test_kind(entry) || path_class == PathClass::Test || path_class == PathClass::BenchOrExample;
    auto defs = tables.definition_lines.find(rel);
    const std::unordered_set<std::uint32_t>* def_lines = defs == tables.definition_lines.end() ? nullptr : &defs->second;
    GrepFileHits file_hits;
    matcher->for_each_matching_line(*text, [&](std::uint64_t number, std::string_view line) {
      if (number > 0xFFFFFFFFull) {
        failure = "line number overflow in " + rel;
        return false;
      }
      const bool def_line = def_lines && def_lines->contains(static_cast<std::uint32_t>(number));
      const GrepLineKind kind = matcher->classify_line(line, test, def_line);
      GrepHit hit;
      hit.text = rel + ":" + std::to_string(number) + " " + labels_of(kind, entry) + " " +
                 std::string(core::trim_unicode_whitespace(line));
      hit.is_def = kind == GrepLineKind::Def;
      file_hits.defs += hit.is_def ? 1 : 0;
      file_hits.hits.push_back(std::move(hit));
      return true;
    });
    if (!file_hits.hits.empty()) {
      file_hits.path = rel;
      recorded.push_back(std::move(file_hits));
    }
  };
  int root_fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root_fd >= 0) walk(root_fd, "", visit);
  if (failure) return core::fail(*failure);
  if (recorded.empty()) return core::fail("No matches found.");

  std::sort(recorded.begin(), recorded.end(), [](const GrepFileHits& a, const GrepFileHits& b) {
    if (a.defs != b.defs) return a.defs > b.defs;
    if (a.hits.size() != b.hits.size()) return a.hits.size() > b.hits.size();
    return a.path < b.path;
  });
  std::string report;
  const std::size_t shown = std::min<std::size_t>(recorded.size(), 8);
  for (std::size_t i = 0; i < shown; ++i) {
    const auto& f = recorded[i];
    const std::size_t n = f.hits.size();
    report += f.path + " (" + std::to_string(n) + (n == 1 ? " hit" : " hits");
    if (f.defs > 0) report += ", " + std::to_string(f.defs) + " def";
    report += ")\n";
  }
  if (recorded.size() > 8) report += "... " + std::to_string(recorded.size() - 8) + " more files\n";
  report += "\n";
  for (const auto& f : recorded)
    for (const auto& h : f.hits) report += h.text + "\n";
  out_raw(report);
  return {};
}

}  // namespace lorvex
