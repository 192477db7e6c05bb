#include "lorvex_index/store.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/fs.hpp"
#include "core/json_read.hpp"
#include "core/worker_pool.hpp"
#include "lorvex_index/regular_file.hpp"

namespace lorvex {

namespace {

// The version of a file that a rename is about to replace, held open. When
// a rename drops the last link of a file nothing has open, the kernel frees
// the file's pages and blocks inside the rename, which for a file of
// megabytes takes longer than writing the new version. Held open, the old
// version is freed when the descriptor is closed instead, which a thread of
// its own does while the caller goes on; readers still see the old file or
// the new one. Files under a mebibyte are freed quickly and are not held.
class ReplacedVersion {
 public:
  explicit ReplacedVersion(const std::filesystem::path& path)
      : fd_(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)) {
    struct stat st {};
    if (fd_ >= 0 && (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < (1 << 20))) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ReplacedVersion(const ReplacedVersion&) = delete;
  ReplacedVersion& operator=(const ReplacedVersion&) = delete;
  ~ReplacedVersion() {
    if (fd_ < 0) return;
    try {
      std::thread([fd = fd_] { ::close(fd); }).detach();
    } catch (const std::system_error&) {
      ::close(fd_);  // no thread to spare: freed here
    }
  }

 private:
  int fd_;
};

}  // namespace

core::Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes) {
  const ReplacedVersion replaced(path);
  // The index is regenerable, so the rename alone is enough: no fsync.
  return core::write_file_atomic(path, bytes, {.mode = 0644, .sync = false});
}

namespace {

// The same bytes as core::to_pretty_json_text(items), with the elements
// written on several threads: the symbol and file lists of a large tree run
// to many megabytes. Each run of elements is written by a writer of its own
// inside an array it never closes, so the elements sit one level deep as in
// the whole document: the run's text is the document's from its first
// element on, with "[" for the run's separator. The first run keeps its
// opening "[" and the last one ends the document, so the runs laid end to end
// are the whole text.
constexpr std::size_t kPerRun = 256;

// The keys around a symbol element's call lists, as the pretty writer puts
// them one level deep.
constexpr std::string_view kCallersKey = "\n    \"callers\": ";
constexpr std::string_view kDocCommentKey = "\n    \"doc_comment\": ";

// The element a list entry stands for: itself, or what it points at.
template <class T>
const T& element(const T& item) {
  return item;
}
template <class T>
const T& element(T* const& item) {
  return *item;
}

template <class T>
std::string pretty_json_run(const std::vector<T>& items, std::size_t run) {
  core::JsonWriter w;
  w.begin_array();
  const std::size_t end = std::min(items.size(), (run + 1) * kPerRun);
  for (std::size_t i = run * kPerRun; i < end; ++i) core::json_write_value(w, element(items[i]));
  std::string text = w.take();  // "[\n  first,\n  second..."
  if (run > 0) text[0] = ',';
  if (end == items.size()) text += "\n]";
  return text;
}

template <class T>
std::string pretty_json_array(const std::vector<T>& items) {
  if (items.empty()) return "[]";
  const std::size_t runs = (items.size() + kPerRun - 1) / kPerRun;
  std::vector<std::string> parts(runs);
  core::parallel_for(runs, [&](std::size_t r) { parts[r] = pretty_json_run(items, r); });
  std::size_t size = 0;
  for (const auto& p : parts) size += p.size();
  std::string out;
  out.reserve(size);
  for (const auto& p : parts) out += p;
  return out;
}

core::Status write_failure(const std::filesystem::path& path, int err) {
  return core::fail("Failed to write " + path.string() + ": " + std::strerror(err));
}

// Parts of a file written to a core::AtomicFile in order, each as soon as
// it and the parts before it are ready (the index is regenerable, so no
// fsync). `make(i)` gives part i's bytes on a worker; whichever worker finds
// the next part ready writes it and every ready part after it, and the
// others go on making parts, so the file's writing overlaps their making and
// a written part's text is freed at once. `put(file, i, text)` writes one.
// A worker makes a part only when it is at most a few parts per worker ahead
// of the file: when the disk is slower than the workers, the text waiting to
// be written stays that small instead of growing towards a second copy of
// the whole file. When `size_of(i)` tells how large part i will be, the
// parts made and not yet written also stay within kPartBytesAhead (the part
// the file waits for is always made): a tree whose generated headers hold
// tens of megabytes of symbols each would otherwise hold dozens of them at
// once.
constexpr std::size_t kPartBytesAhead = std::size_t{256} << 20;
template <class Make, class Put, class SizeOf>
core::Status write_parts_in_order(const std::filesystem::path& path, std::size_t count, const Make& make,
                                  const Put& put, std::string_view closing, const SizeOf& size_of) {
  auto file = core::AtomicFile::create(path, {.mode = 0644, .sync = false});
  if (!file) return write_failure(path, file.error());
  std::vector<std::string> parts(count);
  std::vector<bool> ready(count, false);
  std::mutex mutex;
  std::condition_variable written;
  std::size_t next = 0;
  bool writing = false;
  const std::size_t ahead = 4 * core::worker_count();
  std::size_t bytes_ahead = 0;  // of the parts being made or waiting to be written
  core::parallel_for(count, [&](std::size_t r) {
    const std::size_t size = size_of(r);
    {
      // Parts are handed out in order, so the part the file waits for is
      // always being made by a worker that is not waiting here.
      std::unique_lock lock(mutex);
      written.wait(lock, [&] { return r < next + ahead && (r == next || bytes_ahead + size <= kPartBytesAhead); });
      bytes_ahead += size;
    }
    std::string text = make(r);
    std::unique_lock lock(mutex);
    parts[r] = std::move(text);
    ready[r] = true;
    if (writing) return;  // the worker writing now takes this part too when its turn comes
    writing = true;
    while (next < count && ready[next]) {
      std::string part = std::move(parts[next]);
      const std::size_t at = next;
      lock.unlock();
      put(*file, at, part);  // only the worker holding `writing` touches the file; commit reports a failure
      part = std::string();
      const std::size_t done = size_of(at);
      lock.lock();
      bytes_ahead -= done;
      ++next;
      written.notify_all();
    }
    writing = false;
  });
  (void)put(*file, count, std::string(closing));
  const ReplacedVersion replaced(path);
  if (auto committed = file->commit(); !committed) return write_failure(path, committed.error());
  return {};
}

// The runs of pretty_json_array, written in order.
template <class T>
core::Status write_pretty_json_array(const std::filesystem::path& path, const std::vector<T>& items) {
  if (items.empty()) return write_file_atomic(path, "[]");
  const std::size_t runs = (items.size() + kPerRun - 1) / kPerRun;
  return write_parts_in_order(
      path, runs, [&](std::size_t r) { return pretty_json_run(items, r); },
      [](core::AtomicFile& file, std::size_t, const std::string& text) { (void)file.write(text); }, "",
      [](std::size_t) { return std::size_t{0}; });
}

// The text of `entries` as elements of a pretty array, one level deep, joined
// by ",\n" (no brackets), given to `piece` a run of elements at a time.
void pretty_element_pieces(const std::vector<SymbolEntry>& entries, const std::function<void(std::string_view)>& piece) {
  for (std::size_t from = 0; from < entries.size(); from += kPerRun) {
    core::JsonWriter w;
    w.begin_array();
    const std::size_t end = std::min(entries.size(), from + kPerRun);
    for (std::size_t i = from; i < end; ++i) core::json_write_value(w, entries[i]);
    std::string text = w.take();  // "[\n  first,\n  second"
    if (from > 0) piece(",\n");
    piece(std::string_view(text).substr(2));
  }
}

std::string pretty_elements(const std::vector<SymbolEntry>& entries) {
  std::string text;
  pretty_element_pieces(entries, [&text](std::string_view piece) { text += piece; });
  return text;
}

}  // namespace

std::string symbols_to_pretty_json(const std::vector<SymbolEntry>& symbols) { return pretty_json_array(symbols); }

core::Status write_symbols_file(const std::filesystem::path& path, const std::vector<SymbolEntry>& symbols) {
  return write_pretty_json_array(path, symbols);
}

core::Status write_symbols_file(const std::filesystem::path& path, const std::vector<SymbolEntry*>& symbols) {
  return write_pretty_json_array(path, symbols);
}

std::string symbol_elements_text(const std::vector<SymbolEntry>& entries) { return pretty_elements(entries); }

void symbol_elements_pieces(const std::vector<SymbolEntry>& entries, const std::function<void(std::string_view)>& piece) {
  pretty_element_pieces(entries, piece);
}

std::string symbol_call_lists_text(const std::vector<std::string>& callers, const std::vector<std::string>& callees) {
  SymbolEntry shape;
  shape.callers = callers;
  shape.callees = callees;
  const std::string text = pretty_elements({shape});
  const std::size_t from = text.find(kCallersKey), to = text.find(kDocCommentKey);
  return text.substr(from, to - from);
}

std::string splice_symbol_call_lists(std::string elements, const std::vector<std::pair<std::size_t, std::string>>& lists) {
  if (lists.empty()) return elements;
  std::string out;
  out.reserve(elements.size() + 64 * lists.size());
  std::size_t copied = 0, element = 0, at = elements.find(kCallersKey);
  for (const auto& [position, text] : lists) {
    // The element's own "callers" key: one level deep, so no member's (those
    // sit deeper) and no string's (strings hold no raw line break).
    for (; at != std::string::npos && element < position; ++element) at = elements.find(kCallersKey, at + 1);
    if (at == std::string::npos) break;
    const std::size_t end = elements.find(kDocCommentKey, at);
    if (end == std::string::npos) break;
    out.append(elements, copied, at - copied);
    out += text;
    copied = end;
  }
  out.append(elements, copied, std::string::npos);
  return out;
}

core::Status write_symbol_parts_file(const std::filesystem::path& path, std::size_t count,
                                     const std::function<std::string(std::size_t)>& part,
                                     const std::function<std::size_t(std::size_t)>& part_size,
                                     const std::function<bool(std::size_t)>& continues) {
  bool any = false;  // only the writing worker reads or sets it
  return write_parts_in_order(
      path, count, part,
      [&any, &continues, count](core::AtomicFile& file, std::size_t at, const std::string& text) {
        if (at == count) {
          (void)file.write(any ? "\n]" : "[]");
          return;
        }
        if (text.empty()) return;
        if (!continues || !continues(at)) (void)file.write(any ? ",\n" : "[\n");
        (void)file.write(text);
        any = true;
      },
      "", [&part_size](std::size_t at) { return part_size ? part_size(at) : std::size_t{0}; });
}

std::string file_entries_to_pretty_json(const std::vector<FileEntry>& entries) { return pretty_json_array(entries); }

core::Status write_file_entries_file(const std::filesystem::path& path, const std::vector<FileEntry>& entries) {
  return write_pretty_json_array(path, entries);
}

std::string project_index_to_pretty_json(const ProjectIndex& project) { return core::to_pretty_json_text(project); }

namespace {

// A file mapped for reading, unmapped and closed when it goes. It stays
// open so that ranges of it can be copied file to file.
class MappedFile {
 public:
  explicit MappedFile(const std::filesystem::path& path)
      : fd_(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)) {
    if (fd_ < 0) {
      error_ = errno;
      return;
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
      error_ = errno ? errno : EINVAL;
    } else if (st.st_size > 0) {
      void* m = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd_, 0);
      if (m == MAP_FAILED) error_ = errno;
      else {
        data_ = static_cast<const char*>(m);
        size_ = static_cast<std::size_t>(st.st_size);
      }
    }
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile() {
    if (data_) ::munmap(const_cast<char*>(data_), size_);
    if (fd_ >= 0) ::close(fd_);
  }
  [[nodiscard]] int error() const { return error_; }
  [[nodiscard]] int fd() const { return fd_; }
  [[nodiscard]] std::string_view text() const { return {data_ ? data_ : "", size_}; }
  // Where a view into text() starts in the file.
  [[nodiscard]] off_t offset_of(std::string_view part) const { return static_cast<off_t>(part.data() - data_); }

 private:
  int fd_ = -1;
  const char* data_ = nullptr;
  std::size_t size_ = 0;
  int error_ = 0;
};

// The first place of `needle` in `text` at or after `from` (npos when none):
// memmem, which skips through a file of hundreds of megabytes many times
// faster than a search that stops at each newline the needle starts with.
std::size_t find_text(std::string_view text, std::string_view needle, std::size_t from) {
  if (from > text.size()) return std::string_view::npos;
  const void* at = ::memmem(text.data() + from, text.size() - from, needle.data(), needle.size());
  return at ? static_cast<std::size_t>(static_cast<const char*>(at) - text.data()) : std::string_view::npos;
}

// The byte ranges of the entries to keep, as runs of whole elements, when
// `text` is laid out as the writer lays out a pretty array of records; none
// when it is not. `drop` holds the quoted JSON texts of the files whose
// entries go.
std::optional<std::vector<std::string_view>> kept_runs(std::string_view text, const std::vector<std::string>& drop) {
  std::vector<std::string_view> runs;
  if (text == "[]") return runs;
  if (!text.starts_with("[\n  {\n") || !text.ends_with("\n  }\n]")) return std::nullopt;
  // The dropped elements, in file order: each found by its "file" line,
  // which only a record's own member can be (strings hold no raw line
  // breaks, and deeper members are indented further).
  std::vector<std::pair<std::size_t, std::size_t>> gone;
  for (const auto& quoted : drop) {
    const std::string needle = "\n    \"file\": " + quoted + ",\n";
    for (std::size_t at = find_text(text, needle, 0); at != std::string_view::npos; at = find_text(text, needle, at + 1)) {
      const std::size_t open = text.rfind("\n  {\n", at);
      const std::size_t close = text.find("\n  }", at);
      if (open == std::string_view::npos || close == std::string_view::npos) return std::nullopt;
      const std::size_t end = close + 4;  // after the element's "}"
      if (end >= text.size() || (text[end] != ',' && text[end] != '\n')) return std::nullopt;
      gone.emplace_back(open + 1, end);
    }
  }
  std::sort(gone.begin(), gone.end());
  gone.erase(std::unique(gone.begin(), gone.end()), gone.end());
  // Elements lie between "[\n" and "\n]", separated by ",\n".
  std::size_t from = 2;  // start of the next kept run
  const std::size_t last = text.size() - 2;  // end of the last element
  for (const auto& [start, end] : gone) {
    if (start < from) return std::nullopt;  // overlapping matches: not our layout
    if (start > from) {
      if (start < from + 2 || text.substr(start - 2, 2) != ",\n") return std::nullopt;
      runs.push_back(text.substr(from, start - 2 - from));
    }
    from = end + 2;  // past ",\n" (or past the end for the last element)
  }
  if (from < last) runs.push_back(text.substr(from, last - from));
  return runs;
}

}  // namespace

core::Status replace_symbols_of_files(const std::filesystem::path& path, const std::vector<std::string>& files,
                                      const std::vector<SymbolEntry>& added) {
  std::vector<std::string> quoted;
  for (const auto& f : files) {
    core::JsonWriter w;
    w.string(f);
    quoted.push_back(w.take());
  }
  std::optional<MappedFile> mapped(std::in_place, path);
  if (mapped->error() != 0) return core::fail("Cannot read symbols.json: " + std::string(std::strerror(mapped->error())));
  auto runs = kept_runs(mapped->text(), quoted);
  if (!runs) {
    // Not as the writer lays it out: read, filter and write it whole.
    auto read = read_regular_file(path);
    if (!read.text) return core::fail("Cannot read symbols.json: unreadable file");
    auto symbols = core::json_from_text<std::vector<SymbolEntry>>(*read.text);
    if (!symbols) return core::fail("Cannot parse symbols.json: " + symbols.error().text());
    read.text.reset();
    std::vector<SymbolEntry> kept;
    for (auto& s : *symbols)
      if (std::find(files.begin(), files.end(), s.file) == files.end()) kept.push_back(std::move(s));
    for (const auto& s : added) kept.push_back(s);
    mapped.reset();
    if (auto w = write_symbols_file(path, kept); !w) return core::fail("Cannot write symbols.json: " + w.error().text());
    return {};
  }
  const std::string appended = pretty_elements(added);
  auto file = core::AtomicFile::create(path, {.mode = 0644, .sync = false});
  auto failed = [](int err) { return core::fail("Cannot write symbols.json: " + std::string(std::strerror(err))); };
  if (!file) return failed(file.error());
  if (runs->empty() && appended.empty()) {
    (void)file->write("[]");
  } else {
    (void)file->write("[\n");
    bool first = true;
    // The kept entries are copied file to file, never through this process.
    for (const auto& run : *runs) {
      if (!first) (void)file->write(",\n");
      (void)file->append_copy(mapped->fd(), mapped->offset_of(run), run.size());
      first = false;
    }
    if (!appended.empty()) {
      if (!first) (void)file->write(",\n");
      (void)file->write(appended);
    }
    (void)file->write("\n]");  // a failed write fails the commit
  }
  const ReplacedVersion replaced(path);
  if (auto committed = file->commit(); !committed) return failed(committed.error());
  return {};
}

}  // namespace lorvex
