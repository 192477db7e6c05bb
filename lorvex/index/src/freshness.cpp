#include "lorvex_index/freshness.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <iterator>
#include <memory>
#include <sys/stat.h>
#include <charconv>
#include <condition_variable>
#include <mutex>
#include <ctime>
#include <system_error>
#include <unistd.h>

#include <openssl/evp.h>

#include "lorvex_index/regular_file.hpp"
#include "lorvex_index/store.hpp"
#include "core/json_read.hpp"
#include "core/text.hpp"
#include "core/parallel_sort.hpp"
#include "core/worker_pool.hpp"
#include "platform/dir_watch.hpp"

namespace lorvex {

namespace fs = std::filesystem;

namespace {

// The content hash of bytes given in pieces: "binary" as soon as a byte 0
// shows among the first 512, else the SHA-256 of every piece.
class ContentHasher {
 public:
  ContentHasher() : ctx_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
    // The digest is fetched once: the implicit fetch of EVP_sha256() looks
    // the algorithm up under a process-wide lock on every call, which
    // serialises hashing on many threads.
    static EVP_MD* const sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    ok_ = ctx_ && sha256 && EVP_DigestInit_ex(ctx_.get(), sha256, nullptr) == 1;
  }
  // False once the outcome is settled without the rest of the bytes.
  bool add(std::string_view piece) {
    if (!ok_ || binary_) return false;
    if (total_ < 512) {
      const auto head = piece.substr(0, 512 - total_);
      if (head.find('\0') != std::string_view::npos) {
        binary_ = true;
        return false;
      }
    }
    total_ += piece.size();
    EVP_DigestUpdate(ctx_.get(), piece.data(), piece.size());
    return true;
  }
  std::string finish() {
    if (binary_) return "binary";
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!ok_ || EVP_DigestFinal_ex(ctx_.get(), md, &len) != 1) return "unreadable";
    std::string out;
    core::append_hex_lower(std::string_view(reinterpret_cast<const char*>(md), len), out);
    return out;
  }

 private:
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx_;
  bool ok_ = false;
  bool binary_ = false;
  std::size_t total_ = 0;
};

}  // namespace

std::optional<std::string> content_hash(const fs::path& path) {
  // O_NONBLOCK: a FIFO or device in the tree must not stall the caller; only
  // regular files are read.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    return std::string("unreadable");
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat sb{};
  if (::fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode)) return std::string("unreadable");
  ContentHasher hasher;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::string("unreadable");
    }
    if (n == 0 || !hasher.add(std::string_view(buf, static_cast<std::size_t>(n)))) break;
  }
  return hasher.finish();
}

std::string content_hash_of(std::string_view bytes) {
  ContentHasher hasher;
  hasher.add(bytes);
  return hasher.finish();
}

FileStaleness file_staleness(const fs::path& root, std::string_view index_path, const ProjectIndex& index) {
  auto it = index.file_hashes.find(std::string(index_path));
  if (it == index.file_hashes.end()) return {FileStaleness::Kind::NotIndexed, {}};
  return file_staleness(root, index_path, std::optional<std::string>(it->second));
}

FileStaleness file_staleness(const fs::path& root, std::string_view index_path,
                             const std::optional<std::string>& indexed_hash) {
  if (!indexed_hash) return {FileStaleness::Kind::NotIndexed, {}};
  auto now = content_hash(root / fs::path(std::string(index_path)));
  if (now && *now == *indexed_hash) return {FileStaleness::Kind::Fresh, {}};
  return {FileStaleness::Kind::Stale, std::string(index_path)};
}

std::string staleness_banner(const FileStaleness& staleness) {
  switch (staleness.kind) {
    case FileStaleness::Kind::Fresh: return {};
    case FileStaleness::Kind::Stale:
      return "[STALE: " + staleness.path + " modified since last index \u2014 run lorvex generate]";
    case FileStaleness::Kind::NotIndexed: return "[NEW FILE: not yet indexed]";
  }
  return {};
}

namespace {

// The stamps file: a header line, then one line per file,
// "<device> <inode> <size> <mtime ns> <ctime ns> <hash> <path>".
constexpr std::string_view kStampsHeader = "lorvex file stamps 1\n";

fs::path stamps_path(const fs::path& root) { return root / ".lorvex" / "file_stamps"; }

struct StampedHash {
  std::string_view path;  // ended by a NUL in the text
  core::FileStamp stamp;
  std::string_view hash;
  // The file at the path is a regular file with this stamp now (set by
  // check_file_stamps).
  bool current = false;
};

// The recorded stamps in path order, one per path (of two lines for a path
// the later one), as views of the file's text, which they keep; none when
// the file is missing or not ours. A line that does not read is left out.
struct FileStamps {
  std::string text;
  std::vector<StampedHash> entries;
};
FileStamps read_file_stamps(const fs::path& root) {
  FileStamps stamps;
  auto read = read_regular_file(stamps_path(root));
  if (!read.text || !read.text->starts_with(kStampsHeader)) return stamps;
  stamps.text = std::move(*read.text);
  auto& out = stamps.entries;
  out.reserve(stamps.text.size() / 128);
  std::size_t at = kStampsHeader.size();
  while (at < stamps.text.size()) {
    const auto eol = stamps.text.find('\n', at);
    if (eol == std::string::npos) break;  // a cut-off last line
    std::string_view line(stamps.text.data() + at, eol - at);
    at = eol + 1;
    StampedHash entry;
    auto number = [&line](auto& value) {
      const auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), value);
      if (ec != std::errc() || end == line.data() + line.size() || *end != ' ') return false;
      line.remove_prefix(static_cast<std::size_t>(end - line.data()) + 1);
      return true;
    };
    if (!number(entry.stamp.dev) || !number(entry.stamp.ino) || !number(entry.stamp.size) ||
        !number(entry.stamp.mtime_ns) || !number(entry.stamp.ctime_ns))
      continue;
    const auto space = line.find(' ');
    if (space == std::string_view::npos || space == 0 || space + 1 == line.size()) continue;
    entry.hash = line.substr(0, space);
    entry.path = line.substr(space + 1);
    stamps.text[eol] = '\0';
    out.push_back(entry);
  }
  // Generate writes the lines in path order; a refresh appends its own.
  auto by_path = [](const StampedHash& a, const StampedHash& b) { return a.path < b.path; };
  if (!std::is_sorted(out.begin(), out.end(), by_path)) std::stable_sort(out.begin(), out.end(), by_path);
  std::vector<StampedHash> last;
  last.reserve(out.size());
  for (std::size_t i = 0; i < out.size(); ++i)
    if (i + 1 == out.size() || out[i + 1].path != out[i].path) last.push_back(out[i]);
  out = std::move(last);
  return stamps;
}

// Marks the stamps that the files at their paths still have. A path that
// is not a regular file now is not current.
void check_file_stamps(const fs::path& root, FileStamps& stamps) {
  const int root_fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root_fd < 0) return;
  core::parallel_for(stamps.entries.size(), [&](std::size_t i) {
    StampedHash& entry = stamps.entries[i];
    struct stat st {};
    entry.current = ::fstatat(root_fd, entry.path.data(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
                    core::file_stamp_of(st) == entry.stamp;
  });
  ::close(root_fd);
}

}  // namespace

std::int64_t file_clock_now_ns() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

namespace {

// The stamp lines of the given files, as record_file_stamps keeps them
// (with the stamps `known` gives); none when the root cannot be opened.
std::optional<std::string> stamp_lines(const fs::path& root, const std::map<std::string, std::string>& hashes,
                                       std::int64_t reads_began, const KnownStamp& known = {}) {
  const int root_fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root_fd < 0) return std::nullopt;
  // Each file's line is made on its own, on the pool (tens of thousands of
  // files took a tenth of a second one after another), then joined in path
  // order.
  std::vector<const std::pair<const std::string, std::string>*> files;
  files.reserve(hashes.size());
  for (const auto& file : hashes) files.push_back(&file);
  std::vector<std::string> lines(files.size());
  core::parallel_for(files.size(), [&](std::size_t i) {
    const auto& [path, hash] = *files[i];
    if (path.find('\n') != std::string::npos || hash.find(' ') != std::string::npos) return;
    core::FileStamp stamp;
    if (const core::FileStamp* seen = known ? known(path) : nullptr) {
      stamp = *seen;
    } else {
      struct stat st {};
      if (::fstatat(root_fd, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return;
      stamp = core::file_stamp_of(st);
    }
    // Changed too near the reads for its times to tell a later edit apart.
    if (std::max(stamp.mtime_ns, stamp.ctime_ns) >= reads_began - kStampGranularityNs) return;
    lines[i] = std::to_string(stamp.dev) + ' ' + std::to_string(stamp.ino) + ' ' + std::to_string(stamp.size) + ' ' +
               std::to_string(stamp.mtime_ns) + ' ' + std::to_string(stamp.ctime_ns) + ' ' + hash + ' ' + path + '\n';
  });
  ::close(root_fd);
  std::size_t size = 0;
  for (const auto& line : lines) size += line.size();
  std::string text;
  text.reserve(size);
  for (const auto& line : lines) text += line;
  return text;
}

}  // namespace

void record_file_stamps(const fs::path& root, const std::map<std::string, std::string>& hashes,
                        std::int64_t reads_began, const KnownStamp& known) {
  if (auto lines = stamp_lines(root, hashes, reads_began, known))
    (void)core::write_file_atomic(stamps_path(root), std::string(kStampsHeader) + *lines, index_write_options());
}

void add_file_stamps(const fs::path& root, const std::map<std::string, std::string>& hashes,
                     std::int64_t reads_began) {
  const auto lines = stamp_lines(root, hashes, reads_began);
  if (!lines || lines->empty()) return;
  // Only to stamps of ours; a line written in one piece, so that a reader
  // sees it whole or, cut off at the end, not at all.
  const int fd = ::open(stamps_path(root).c_str(), O_RDWR | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  char head[kStampsHeader.size()];
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
      ::pread(fd, head, sizeof head, 0) == static_cast<ssize_t>(sizeof head) &&
      std::string_view(head, sizeof head) == kStampsHeader) {
    // A file cut off mid-line gets the rest of that line ended first, so the
    // lines added never run into it.
    char last = '\n';
    if (::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n') (void)!::write(fd, "\n", 1);
    (void)!::write(fd, lines->data(), lines->size());
  }
  ::close(fd);
}

std::vector<std::string> stamped_hashes(const fs::path& root, const std::vector<std::string>& paths) {
  return stamped_hashes(root, paths, std::vector<std::optional<core::FileStamp>>(paths.size()));
}

std::vector<std::string> stamped_hashes(const fs::path& root, const std::vector<std::string>& paths,
                                        const std::vector<std::optional<core::FileStamp>>& seen) {
  return stamped_hashes(root, *read_recorded_stamps(root), paths, seen);
}

struct RecordedStamps {
  FileStamps stamps;
};

std::shared_ptr<const RecordedStamps> read_recorded_stamps(const fs::path& root) {
  return std::make_shared<const RecordedStamps>(RecordedStamps{read_file_stamps(root)});
}

std::vector<std::string> stamped_hashes(const fs::path& root, const RecordedStamps& recorded,
                                        const std::vector<std::string>& paths,
                                        const std::vector<std::optional<core::FileStamp>>& seen) {
  std::vector<std::string> out(paths.size());
  const FileStamps& stamps = recorded.stamps;
  if (stamps.entries.empty()) return out;
  const int root_fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root_fd < 0) return out;
  core::parallel_for(paths.size(), [&](std::size_t i) {
    const std::string_view path = paths[i];
    auto stamp = std::lower_bound(stamps.entries.begin(), stamps.entries.end(), path,
                                  [](const StampedHash& e, std::string_view p) { return e.path < p; });
    if (stamp == stamps.entries.end() || stamp->path != path) return;
    if (i < seen.size() && seen[i]) {
      if (*seen[i] == stamp->stamp) out[i] = stamp->hash;
      return;
    }
    struct stat st {};
    if (::fstatat(root_fd, stamp->path.data(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        core::file_stamp_of(st) == stamp->stamp)
      out[i] = stamp->hash;
  });
  ::close(root_fd);
  return out;
}

namespace {
std::vector<DiscoveredFile> discover_files(const fs::path& root, const Config& config, bool sized);
}  // namespace

std::vector<char> files_not_fresh(const fs::path& root, const std::vector<std::string_view>& paths,
                                  const ProjectIndex& index) {
  FileStamps stamps = read_file_stamps(root);
  check_file_stamps(root, stamps);
  std::vector<char> stale(paths.size(), 0);
  core::parallel_for(paths.size(), [&](std::size_t i) {
    const std::string_view path = paths[i];
    auto recorded = index.file_hashes.find(std::string(path));
    if (recorded == index.file_hashes.end()) {
      stale[i] = 1;
      return;
    }
    auto stamp = std::lower_bound(stamps.entries.begin(), stamps.entries.end(), path,
                                  [](const StampedHash& e, std::string_view p) { return e.path < p; });
    if (path != "lorvex.toml" && stamp != stamps.entries.end() && stamp->path == path && stamp->current &&
        stamp->hash == recorded->second)
      return;
    stale[i] = file_staleness(root, path, std::optional<std::string>(recorded->second)).kind != FileStaleness::Kind::Fresh;
  });
  return stale;
}

IndexFreshness index_freshness(const fs::path& root, ProjectIndex* project) {
  using K = IndexFreshness::Kind;
  const fs::path project_path = root / ".lorvex" / "project.json";
  std::error_code ec;
  if (fs::is_directory(project_path, ec)) return {K::Fresh, {}};
  // No index at all is nothing to refresh; an index that is there but cannot
  // be read must not pass for fresh.
  auto read = read_regular_file(project_path);
  if (!read.text) return {read.failure == ReadFailure::Missing ? K::Fresh : K::NeedsFull, {}};
  // The walk, which only tells whether the tree holds a file the index does
  // not record, runs beside the judgement of the recorded files, which
  // look their stamps up by their paths; the stamps are read, and checked
  // against the files, while project.json is parsed.
  std::vector<DiscoveredFile> discovered;
  core::Beside walk([&] { discovered = discover_files(root, load_config(root), false); });
  FileStamps stamps;
  std::optional<core::Beside> stamps_read;
  stamps_read.emplace([&] {
    stamps = read_file_stamps(root);
    check_file_stamps(root, stamps);
  });
  auto index = core::json_from_text<ProjectIndex>(*read.text);
  stamps_read.reset();
  if (!index) return {K::NeedsFull, {}};
  read.text.reset();
  // Every recorded file whose stamp is not current with the same hash is
  // hashed again, on the pool's threads: on a large tree this check runs
  // before each tool call. A recorded file that is gone, or a changed
  // lorvex.toml, needs the whole run.
  enum Judgement : char { Same, Changed, Gone };
  std::vector<const std::pair<const std::string, std::string>*> recorded;
  recorded.reserve(index->file_hashes.size());
  for (const auto& entry : index->file_hashes) recorded.push_back(&entry);
  std::vector<char> judged(recorded.size(), Same);
  // The recorded files and the stamps are both in path order, so one pass
  // over the two pairs them. lorvex.toml is always read, and so is a file
  // that is not a regular one at its index path (a link, say).
  std::vector<std::size_t> unsure;
  std::size_t next = 0;
  const auto& stamped = stamps.entries;
  for (std::size_t i = 0; i < recorded.size(); ++i) {
    const std::string_view path = recorded[i]->first;
    while (next < stamped.size() && stamped[next].path < path) ++next;
    const bool same = path != "lorvex.toml" && next < stamped.size() && stamped[next].path == path &&
                      stamped[next].current && stamped[next].hash == recorded[i]->second;
    if (!same) unsure.push_back(i);
  }
  core::parallel_for(unsure.size(), [&](std::size_t k) {
    const std::size_t i = unsure[k];
    auto now = content_hash(root / fs::path(recorded[i]->first));
    judged[i] = !now ? Gone : *now != recorded[i]->second ? Changed : Same;
  });
  walk.wait();
  // Both lists are in path order: one pass over the two finds a discovered
  // file that is not recorded.
  auto at = index->file_hashes.begin();
  for (const auto& file : discovered) {
    while (at != index->file_hashes.end() && at->first < file.path) ++at;
    if (at == index->file_hashes.end() || at->first != file.path) return {K::NeedsFull, {}};
  }
  std::vector<std::string> changed;
  for (std::size_t i = 0; i < recorded.size(); ++i) {
    if (judged[i] == Gone || (judged[i] == Changed && recorded[i]->first == "lorvex.toml")) return {K::NeedsFull, {}};
    if (judged[i] == Changed) changed.push_back(recorded[i]->first);
  }
  if (changed.size() > 10) return {K::NeedsFull, {}};
  if (changed.empty()) return {K::Fresh, {}};
  if (project) *project = std::move(*index);
  return {K::Stale, std::move(changed)};
}

bool is_walked_source_name(std::string_view name, const Config& config) {
  if (name == "LORVEX.md" || name.starts_with("zz_generated.") || name.ends_with(".pb.go")) return false;
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view ext = name.substr(dot + 1);
  return std::find(config.include_exts.begin(), config.include_exts.end(), ext) != config.include_exts.end();
}

namespace {

// Whether a change to `relative` can change what index_freshness finds:
// the walked folders and source files, the index's project.json, and every
// entry of the root itself (the configuration's layers and the project
// markers that choose the extensions: .lorvex.toml, .config/lorvex.toml,
// Cargo.toml, Makefile, Sources, ...). For a folder, also whether it is
// watched.
bool heeded_by_check(std::string_view relative, bool folder, const Config& config) {
  if (relative == ".lorvex" || relative == ".config") return folder;
  if (relative == ".lorvex/project.json" || relative == ".config/lorvex.toml") return !folder;
  const std::size_t first_slash = relative.find('/');
  if (first_slash == std::string_view::npos && !folder) return true;
  std::size_t begin = 0;
  while (true) {
    const std::size_t slash = relative.find('/', begin);
    const std::string_view name = relative.substr(begin, slash == std::string_view::npos ? slash : slash - begin);
    if (is_hidden_or_excluded_dir(name, config.exclude_dirs)) return false;
    if (slash == std::string_view::npos) return folder || is_walked_source_name(name, config);
    begin = slash + 1;
  }
}

// The user layer's identity and last change; none when it is not there.
std::optional<core::FileStamp> user_layer_stamp() {
  const fs::path path = user_config_path();
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return std::nullopt;
  return core::file_stamp_of(st);
}

std::unique_ptr<platform::TreeChanges> watch_tree(const fs::path& root, const Config& config) {
  return platform::TreeChanges::start(
      root, [config](std::string_view relative, bool folder) { return heeded_by_check(relative, folder, config); });
}

}  // namespace

SourceTreeWatch::SourceTreeWatch(fs::path root, Config config, std::unique_ptr<platform::TreeChanges> changes)
    : root_(std::move(root)), config_(std::move(config)), changes_(std::move(changes)) {}
SourceTreeWatch::~SourceTreeWatch() = default;

std::unique_ptr<SourceTreeWatch> SourceTreeWatch::start(const fs::path& root) {
  auto user_layer = user_layer_stamp();
  Config config = load_config(root);
  auto changes = watch_tree(root, config);
  if (!changes) return nullptr;
  auto watch = std::unique_ptr<SourceTreeWatch>(new SourceTreeWatch(root, std::move(config), std::move(changes)));
  watch->user_layer_ = user_layer;
  return watch;
}

bool SourceTreeWatch::changed() {
  if (!changes_) return true;
  // The user layer lies outside the tree: its status is looked at instead.
  auto user_layer = user_layer_stamp();
  const bool user_layer_changed = user_layer != user_layer_;
  user_layer_ = user_layer;
  if (!changes_->changed() && !user_layer_changed) return false;
  // lorvex.toml may have changed which folders and names the walk visits.
  Config now = load_config(root_);
  if (now.include_exts != config_.include_exts || now.exclude_dirs != config_.exclude_dirs) {
    config_ = std::move(now);
    changes_ = watch_tree(root_, config_);
  }
  return true;
}

bool SourceTreeWatch::lost() const { return !changes_ || changes_->lost(); }

bool is_hidden_or_excluded_dir(std::string_view name, const std::vector<std::string>& excluded) {
  if (name.starts_with('.')) return true;
  return std::find(excluded.begin(), excluded.end(), name) != excluded.end();
}

bool is_hidden_or_excluded_dir(const fs::path& entry, std::size_t depth, const std::vector<std::string>& excluded) {
  if (depth == 0) return false;
  std::string name = entry.filename().string();
  if (name.empty()) name = entry.string();
  return is_hidden_or_excluded_dir(name, excluded);
}

std::vector<std::string> discover_source_files(const fs::path& root) {
  return discover_source_files(root, load_config(root));
}

std::vector<std::string> discover_source_files(const fs::path& root, const Config& config) {
  std::vector<std::string> out;
  for (auto& file : discover_sized_source_files(root, config)) out.push_back(std::move(file.path));
  return out;
}

namespace {

// A folder's open descriptor, closed when it goes.
struct OpenFolder {
  DIR* dir = nullptr;
  explicit OpenFolder(int fd) : dir(fd >= 0 ? ::fdopendir(fd) : nullptr) {
    if (fd >= 0 && !dir) ::close(fd);
  }
  OpenFolder(const OpenFolder&) = delete;
  OpenFolder& operator=(const OpenFolder&) = delete;
  ~OpenFolder() {
    if (dir) ::closedir(dir);
  }
};

}  // namespace

namespace {

// Lists one folder of the walk (its path relative to the root: "" for the
// root, else ending in "/"): the source files it holds go to `files`, its
// folders to `folders`.
void list_folder(int root_fd, const std::string& relative, const Config& config, bool sized,
                 std::vector<DiscoveredFile>& files, std::vector<std::string>& folders) {
  const int fd = relative.empty() ? ::dup(root_fd)
                                  : ::openat(root_fd, relative.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  OpenFolder folder(fd);
  if (!folder.dir) return;  // unreadable folders are left out
  const int dfd = ::dirfd(folder.dir);
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(folder.dir);
    if (!entry) break;  // the end, or a listing error: the rest of the folder is left out
    const std::string_view name = entry->d_name;
    if (name == "." || name == ".." || name.empty() || is_hidden_or_excluded_dir(name, config.exclude_dirs)) continue;
    unsigned char type = entry->d_type;
    struct stat st {};
    bool stated = false;
    if (type == DT_UNKNOWN) {
      if (::fstatat(dfd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      stated = true;
      type = S_ISLNK(st.st_mode) ? DT_LNK : S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
    }
    if (type == DT_LNK) continue;
    if (type == DT_DIR) {
      folders.push_back(relative + std::string(name) + "/");
      continue;
    }
    if (!is_walked_source_name(name, config)) continue;
    if (!stated && sized) stated = ::fstatat(dfd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (!stated) st.st_size = 0;
    std::string text = relative;
    text += name;
    for (char& c : text)
      if (c == '\\') c = '/';
    std::optional<core::FileStamp> stamp;
    if (stated && S_ISREG(st.st_mode)) stamp = core::file_stamp_of(st);
    files.push_back({std::move(text), st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0, stamp});
  }
}

// The fewest paths the walk's sort gives a thread of its own.
constexpr std::size_t kPathsInASortRun = 4096;

// The walk of discover_sized_source_files; unsized, a file's status is
// taken only where its type or its stamp cannot be had otherwise.
std::vector<DiscoveredFile> discover_files(const fs::path& root, const Config& config, bool sized) {
  std::vector<DiscoveredFile> out;
  // The walk lists each folder through its descriptor and looks entries up
  // relative to it. Folders are opened from the root's descriptor by their
  // relative path, so a file's relative path is its folder's prefix and its
  // name. The pool's threads take folders from one queue, each adding the
  // folders it finds, so no depth waits for the one before it; a thread
  // finding the queue empty waits while another is still listing (the files
  // are sorted at the end, so the order of the listing does not matter).
  const int root_fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root_fd >= 0) {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> queue{std::string()};
    std::size_t listing = 0;  // folders taken and not yet listed
    const std::size_t threads = core::worker_count();
    std::vector<std::vector<DiscoveredFile>> files(threads);
    core::parallel_for(threads, [&](std::size_t t) {
      std::vector<std::string> found;
      std::unique_lock lock(mutex);
      for (;;) {
        if (!queue.empty()) {
          const std::string folder = std::move(queue.back());
          queue.pop_back();
          ++listing;
          lock.unlock();
          found.clear();
          list_folder(root_fd, folder, config, sized, files[t], found);
          lock.lock();
          std::move(found.begin(), found.end(), std::back_inserter(queue));
          --listing;
          changed.notify_all();
          continue;
        }
        if (listing == 0) return;
        const core::Waiting waiting;
        changed.wait(lock);
      }
    });
    std::size_t found = 0;
    for (const auto& some : files) found += some.size();
    out.reserve(found + 1);
    for (auto& some : files) std::move(some.begin(), some.end(), std::back_inserter(out));
    ::close(root_fd);
  }
  std::error_code ec;
  if (fs::is_regular_file(root / "lorvex.toml", ec)) {
    const auto size = fs::file_size(root / "lorvex.toml", ec);
    out.push_back({"lorvex.toml", ec ? 0 : static_cast<std::uint64_t>(size), std::nullopt});
  }
  // In runs on the pool: one sort of a large tree's tens of thousands of
  // paths on this thread took about as long as their listing.
  core::parallel_sort(
      out, [](const DiscoveredFile& a, const DiscoveredFile& b) { return a.path < b.path; }, kPathsInASortRun);
  out.erase(std::unique(out.begin(), out.end(),
                        [](const DiscoveredFile& a, const DiscoveredFile& b) { return a.path == b.path; }),
            out.end());
  return out;
}

}  // namespace

std::vector<DiscoveredFile> discover_sized_source_files(const fs::path& root, const Config& config) {
  return discover_files(root, config, true);
}

}  // namespace lorvex
