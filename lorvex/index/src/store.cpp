#include "lorvex_index/store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/fs.hpp"
#include "core/json_read.hpp"
#include "core/worker_pool.hpp"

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

// The runs of pretty_json_array written to a core::AtomicFile in order, each
// as soon as it and the runs before it are ready (the index is regenerable,
// so no fsync). Whichever worker finds the next run ready writes it and
// every ready run after it; the others go on serialising, so the file's
// writing overlaps the serialisation and a written run's text is freed at
// once.
template <class T>
core::Status write_pretty_json_array(const std::filesystem::path& path, const std::vector<T>& items) {
  if (items.empty()) return write_file_atomic(path, "[]");
  auto file = core::AtomicFile::create(path, {.mode = 0644, .sync = false});
  if (!file) return write_failure(path, file.error());
  const std::size_t runs = (items.size() + kPerRun - 1) / kPerRun;
  std::vector<std::string> parts(runs);
  std::vector<bool> ready(runs, false);
  std::mutex mutex;
  std::size_t next = 0;
  bool writing = false;
  core::parallel_for(runs, [&](std::size_t r) {
    std::string text = pretty_json_run(items, r);
    std::unique_lock lock(mutex);
    parts[r] = std::move(text);
    ready[r] = true;
    if (writing) return;  // the worker writing now takes this run too when its turn comes
    writing = true;
    while (next < runs && ready[next]) {
      std::string part = std::move(parts[next]);
      lock.unlock();
      (void)file->write(part);  // only the worker holding `writing` touches the file; commit reports a failure
      part = std::string();
      lock.lock();
      ++next;
    }
    writing = false;
  });
  const ReplacedVersion replaced(path);
  if (auto committed = file->commit(); !committed) return write_failure(path, committed.error());
  return {};
}

}  // namespace

std::string symbols_to_pretty_json(const std::vector<SymbolEntry>& symbols) { return pretty_json_array(symbols); }

core::Status write_symbols_file(const std::filesystem::path& path, const std::vector<SymbolEntry>& symbols) {
  return write_pretty_json_array(path, symbols);
}

core::Status write_symbols_file(const std::filesystem::path& path, const std::vector<SymbolEntry*>& symbols) {
  return write_pretty_json_array(path, symbols);
}

std::string file_entries_to_pretty_json(const std::vector<FileEntry>& entries) { return pretty_json_array(entries); }

std::string project_index_to_pretty_json(const ProjectIndex& project) { return core::to_pretty_json_text(project); }

}  // namespace lorvex
