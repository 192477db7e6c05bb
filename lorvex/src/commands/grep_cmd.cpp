// `lorvex grep <pattern>`: a regular-expression search over the first-party
// source under the root, each hit labelled by what the line is (definition,
// comment, test, string or call), the file's subsystem and its hotspot mark,
// files that define the searched name ranked first.
//
// Patterns run on RE2, whose matching time is linear in the text searched:
// no pattern a caller writes can make the search backtrack without end.
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <future>
#include <unordered_map>
#include <unordered_set>

#include <re2/re2.h>

#include "commands/query_cmds.hpp"
#include "core/fs.hpp"
#include "core/utf8.hpp"
#include "core/worker_pool.hpp"
#include "lorvex_index/classify.hpp"
#include "query/common.hpp"
#include "query/grep_match.hpp"
#include "query/json_array.hpp"

namespace lorvex {
namespace {

// What grep reads of the index records: the rest of each record is checked
// as JSON but not kept, since symbols.json of a large tree holds hundreds of
// megabytes of documentation, signatures and call links.
struct GrepFileRecord {
  std::string path;
  FileKind file_kind = FileKind::Production;
  std::optional<std::string> subsystem;
  bool hotspot = false;
};
struct GrepSymbolRecord {
  std::string file;
  std::uint32_t start_line = 0;
};

}  // namespace
}  // namespace lorvex

template <>
struct core::JsonRecordTraits<lorvex::GrepFileRecord> {
  static constexpr std::string_view name = "FileEntry";
  static const auto& fields() {
    using R = lorvex::GrepFileRecord;
    static const auto f = std::make_tuple(core::json_required("path", &R::path),
                                          core::json_required("file_kind", &R::file_kind),
                                          core::json_optional("subsystem", &R::subsystem),
                                          core::json_required("hotspot", &R::hotspot));
    return f;
  }
};

template <>
struct core::JsonRecordTraits<lorvex::GrepSymbolRecord> {
  static constexpr std::string_view name = "SymbolEntry";
  static const auto& fields() {
    using R = lorvex::GrepSymbolRecord;
    static const auto f =
        std::make_tuple(core::json_required("file", &R::file), core::json_required("start_line", &R::start_line));
    return f;
  }
};

namespace lorvex {
namespace {

using namespace query;

// The text of an index file, mapped rather than copied: symbols.json of a
// large tree holds hundreds of megabytes. ENOENT when it does not exist.
class IndexText {
 public:
  static std::expected<IndexText, int> open(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno);
    IndexText t;
    struct stat st{};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
      void* m = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
      if (m != MAP_FAILED) {
        t.map_ = m;
        t.size_ = static_cast<std::size_t>(st.st_size);
        ::close(fd);
        return t;
      }
    }
    auto text = core::read_open_file(fd, st);
    ::close(fd);
    if (!text) return std::unexpected(text.error());
    t.own_ = std::move(*text);
    return t;
  }
  IndexText(IndexText&& o) noexcept : map_(o.map_), size_(o.size_), own_(std::move(o.own_)) { o.map_ = nullptr; }
  IndexText& operator=(IndexText&&) = delete;
  ~IndexText() {
    if (map_) ::munmap(map_, size_);
  }
  [[nodiscard]] std::string_view view() const {
    return map_ ? std::string_view(static_cast<const char*>(map_), size_) : std::string_view(own_);
  }

 private:
  IndexText() = default;
  void* map_ = nullptr;
  std::size_t size_ = 0;
  std::string own_;
};

// A list store that may be absent; present but unreadable or malformed is
// the command's error, with the store's full path.
template <class T>
core::Result<std::vector<T>> load_optional_list(const fs::path& path) {
  auto text = IndexText::open(path);
  if (!text) {
    if (text.error() == ENOENT) return std::vector<T>{};
    return core::fail("failed to read " + path.string() + ": " + os_error_text(text.error()) + std::string(kRunGenerate));
  }
  auto parsed = parse_json_array<T>(text->view());
  if (!parsed)
    return core::fail("failed to parse " + path.string() + ": " + parsed.error().message + std::string(kRunGenerate));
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

// A matching line before its kind is known (that needs the symbols).
struct RawFileHits {
  std::string path;
  const GrepFileRecord* entry = nullptr;
  bool test = false;
  std::vector<std::pair<std::uint64_t, std::string>> lines;
  // Of the matching lines that begin inside a triple-quoted string, where
  // it closes on the line.
  std::unordered_map<std::uint64_t, std::size_t> in_long_string;
};

bool index_test_kind(const GrepFileRecord* entry) {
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

std::string labels_of(GrepLineKind kind, const GrepFileRecord* entry) {
  std::string s = "[" + std::string(grep_kind_name(kind)) + "]";
  if (entry && entry->subsystem) s += "[" + *entry->subsystem + "]";
  if (entry && entry->hotspot) s += "[HOTSPOT]";
  return s;
}

}  // namespace

core::Status run_grep(Output& out, const Root& root, const std::string& pattern, const GrepSwitches& switches) {
  CORE_TRY_ASSIGN(dir, require_index(root, kNoIndexHyphen));
  auto matcher = GrepMatcher::compile(pattern);
  if (!matcher) return core::fail("invalid regex pattern: " + matcher.error().text());
  // The symbols are needed only to label the hits, so they are read while
  // the tree is searched; their error still comes before any result.
  auto symbols_read = core::run_beside([path = dir / "symbols.json"] {
    return load_optional_list<GrepSymbolRecord>(path);
  });
  CORE_TRY_ASSIGN(files, load_optional_list<GrepFileRecord>(dir / "files.json"));
  std::unordered_map<std::string_view, const GrepFileRecord*> by_path;
  for (const auto& f : files) by_path[f.path] = &f;

  std::vector<RawFileHits> raw;
  std::optional<std::string> failure;
  auto visit = [&](int dir_fd, const std::string& name, const std::string& rel_raw) {
    if (failure) return;
    const std::string rel = core::replace_invalid_utf8(rel_raw);
    auto found = by_path.find(rel);
    const GrepFileRecord* entry = found == by_path.end() ? nullptr : found->second;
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
    RawFileHits file_hits;
    matcher->for_each_matching_line(*text, [&](std::uint64_t number, std::string_view line) {
      if (number > 0xFFFFFFFFull) {
        failure = "line number overflow in " + rel;
        return false;
      }
      file_hits.lines.emplace_back(number, std::string(line));
      return true;
    });
    if (file_hits.lines.empty()) return;
    for (const auto& [number, end] : lines_inside_long_strings(rel, *text))
      if (std::binary_search(file_hits.lines.begin(), file_hits.lines.end(), std::pair<std::uint64_t, std::string>{number, {}},
                             [](const auto& a, const auto& b) { return a.first < b.first; }))
        file_hits.in_long_string.emplace(number, end);
    file_hits.path = rel;
    file_hits.entry = entry;
    file_hits.test = index_test_kind(entry) || path_class == PathClass::Test || path_class == PathClass::BenchOrExample;
    raw.push_back(std::move(file_hits));
  };
  int root_fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root_fd >= 0) walk(root_fd, "", visit);
  CORE_TRY_ASSIGN(symbols, symbols_read.get());
  if (failure) return core::fail(*failure);
  if (raw.empty()) return core::fail("No matches found.");

  std::unordered_map<std::string_view, std::unordered_set<std::uint32_t>> definition_lines;
  for (const auto& s : symbols) definition_lines[s.file].insert(s.start_line);
  std::vector<GrepFileHits> recorded;
  recorded.reserve(raw.size());
  for (const auto& f : raw) {
    auto defs = definition_lines.find(f.path);
    const std::unordered_set<std::uint32_t>* def_lines = defs == definition_lines.end() ? nullptr : &defs->second;
    GrepFileHits file_hits;
    file_hits.path = f.path;
    for (const auto& [number, line] : f.lines) {
      const bool def_line = def_lines && def_lines->contains(static_cast<std::uint32_t>(number));
      const auto long_string = f.in_long_string.find(number);
      const GrepLineKind kind =
          matcher->classify_line(line, f.test, def_line,
                                 long_string == f.in_long_string.end() ? 0 : long_string->second);
      GrepHit hit;
      hit.text = f.path + ":" + std::to_string(number) + " " + labels_of(kind, f.entry) + " " +
                 std::string(core::trim_unicode_whitespace(line));
      hit.is_def = kind == GrepLineKind::Def;
      file_hits.defs += hit.is_def ? 1 : 0;
      file_hits.hits.push_back(std::move(hit));
    }
    recorded.push_back(std::move(file_hits));
  }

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
  out.raw(report);
  return {};
}

}  // namespace lorvex
