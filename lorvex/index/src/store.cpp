#include "lorvex_index/store.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cerrno>
#include <cstring>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <type_traits>
#include <unordered_map>

#include "core/bytes.hpp"
#include "core/descriptor.hpp"
#include "core/fnv.hpp"
#include "core/fs.hpp"
#include "core/json_append.hpp"
#include "core/json_read.hpp"
#include "core/worker_pool.hpp"
#include "lorvex_index/mapped_file.hpp"
#include "lorvex_index/regular_file.hpp"

namespace lorvex {

core::AtomicWriteOptions index_write_options() {
  return {.mode = 0644, .sync = false, .exchange = true, .release_in_background = true};
}

core::AtomicWriteOptions index_write_options_keeping_same_bytes() {
  core::AtomicWriteOptions options = index_write_options();
  options.keep_same_bytes = true;
  return options;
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

// Items [begin, end) as a piece of a pretty array: the first piece opens
// it, the last closes it.
// With `ends`, where each element ends in the piece's text is put there.
template <class T>
std::string pretty_json_piece(const std::vector<T>& items, std::size_t begin, std::size_t end, bool first, bool last,
                              std::vector<std::uint32_t>* ends = nullptr) {
  core::JsonWriter w;
  w.begin_array();
  for (std::size_t i = begin; i < end; ++i) {
    core::json_write_value(w, element(items[i]));
    if (ends) ends->push_back(static_cast<std::uint32_t>(w.text().size()));
  }
  std::string text = w.take();  // "[\n  first,\n  second..."
  if (!first) text[0] = ',';
  if (last) text += "\n]";
  return text;
}

template <class T>
std::string pretty_json_run(const std::vector<T>& items, std::size_t run, std::vector<std::uint32_t>* ends = nullptr) {
  const std::size_t end = std::min(items.size(), (run + 1) * kPerRun);
  return pretty_json_piece(items, run * kPerRun, end, run == 0, end == items.size(), ends);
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

core::Status write_failure(const std::filesystem::path& path, int err) { return core::fail(write_failure_text(path, err)); }

// Ends a file written a part at a time: `close` writes what follows the
// last part, then the file takes its place; `placed`, when given, is told
// the status of the new version in place.
core::Status close_parts_file(core::AtomicFile& file, const std::filesystem::path& path,
                              const std::function<void()>& close,
                              const std::function<void(const struct stat&)>& placed) {
  close();
  struct stat st {};
  const bool stated = placed && ::stat(file.temporary().c_str(), &st) == 0;
  if (auto committed = file.commit(); !committed) return write_failure(path, committed.error());
  if (stated && file.kept() && ::stat(path.c_str(), &st) != 0) return {};
  if (stated) placed(st);
  return {};
}

// Parts of a file written to a core::AtomicFile in order, each as soon as
// it and the parts before it are ready (the index is regenerable, so no
// fsync). `make(i)` gives part i's bytes on a worker; whichever worker finds
// the next part ready writes it and every ready part after it, and the
// others go on making parts, so the file's writing overlaps their making and
// a written part's text is freed at once. `put(file, i, text)` writes one.
// A part is what `make` gives: a text, or what `put` knows to write (then
// the closing is a part made empty, and `closing` must be empty).
// A worker makes a part only when it is at most a few parts per worker ahead
// of the file: when the disk is slower than the workers, the text waiting to
// be written stays that small instead of growing towards a second copy of
// the whole file. When `size_of(i)` tells how large part i will be, the
// parts made and not yet written also stay within kPartBytesAhead (the part
// the file waits for is always made): a tree whose generated headers hold
// tens of megabytes of symbols each would otherwise hold dozens of them at
// once.
constexpr std::size_t kPartBytesAhead = std::size_t{64} << 20;
// `placed(st)`, when given, is called once the new version is in place,
// with its status as it was written.
template <class Make, class Put, class SizeOf>
core::Status write_parts_in_order(const std::filesystem::path& path, std::size_t count, const Make& make,
                                  const Put& put, std::string_view closing, const SizeOf& size_of,
                                  const std::function<void(const struct stat&)>& placed = {},
                                  const core::AtomicWriteOptions& options = index_write_options()) {
  using Part = std::decay_t<std::invoke_result_t<const Make&, std::size_t>>;
  auto file = core::AtomicFile::create(path, options);
  if (!file) return write_failure(path, file.error());
  std::vector<Part> parts(count);
  std::vector<bool> ready(count, false);
  std::mutex mutex;
  std::size_t next = 0;
  bool writing = false;
  const std::size_t ahead = 4 * core::worker_count();
  std::size_t bytes_ahead = 0;  // of the parts being made or waiting to be written
  auto turn = [&](std::size_t r, std::size_t size) {
    return r < next + ahead && (r == next || bytes_ahead + size <= kPartBytesAhead);
  };
  // The workers waiting for their turn, each with a signal of its own: the
  // worker writing wakes only those whose turn has come. Woken all at once
  // at every part written, a dozen waiting workers would fight over the
  // lock the writing worker needs after each part, and the file would be
  // written several times slower than the parts are made.
  // A waiter is signalled once for its turn: the writing worker, which
  // checks the waiters after every part, would otherwise signal one again
  // and again until it has woken and left the list, tens of thousands of
  // wake-ups on a large file, each made while holding the lock.
  struct Waiter {
    std::size_t part = 0, size = 0;
    bool woken = false;
    std::condition_variable wake;
  };
  std::vector<Waiter*> waiters;
  core::parallel_for(count, [&](std::size_t r) {
    const std::size_t size = size_of(r);
    {
      // Parts are handed out in order, so the part the file waits for is
      // always being made by a worker that is not waiting here.
      // A worker waiting here lets the pool put another thread in its
      // place, for a stage that starts while the file is written.
      std::unique_lock lock(mutex);
      // The pool is told without the lock held (the writing worker takes
      // the lock after every part), so the turn is checked again once the
      // lock is back: another worker may have taken the room meanwhile.
      while (!turn(r, size)) {
        Waiter me{r, size, false, {}};
        waiters.push_back(&me);
        lock.unlock();
        {
          const core::Waiting waiting;
          lock.lock();
          me.wake.wait(lock, [&] {
            if (turn(r, size)) return true;
            me.woken = false;  // another worker took the room first
            return false;
          });
          lock.unlock();
        }
        lock.lock();
        waiters.erase(std::find(waiters.begin(), waiters.end(), &me));
      }
      bytes_ahead += size;
    }
    Part text = make(r);
    std::unique_lock lock(mutex);
    parts[r] = std::move(text);
    ready[r] = true;
    if (writing) return;  // the worker writing now takes this part too when its turn comes
    writing = true;
    while (next < count && ready[next]) {
      Part part = std::move(parts[next]);
      const std::size_t at = next;
      lock.unlock();
      put(*file, at, part);  // only the worker holding `writing` touches the file; commit reports a failure
      part = Part();
      const std::size_t done = size_of(at);
      lock.lock();
      bytes_ahead -= done;
      ++next;
      for (Waiter* w : waiters)
        if (!w->woken && turn(w->part, w->size)) {
          w->woken = true;
          w->wake.notify_one();
        }
    }
    writing = false;
  });
  Part last{};
  if constexpr (std::is_same_v<Part, std::string>) last = std::string(closing);
  return close_parts_file(*file, path, [&] { (void)put(*file, count, last); }, placed);
}

// The parts of a file already made, written in order on this thread: with
// every part's text at hand there is nothing to overlap, and handing tens
// of thousands of parts one by one to whichever worker holds the turn
// costs more than writing them.
// `put(file, i)` writes part i, and what follows the last one when i is
// `count`.
template <class Put>
core::Status write_made_parts_in_order(const std::filesystem::path& path, std::size_t count, const Put& put,
                                       const std::function<void(const struct stat&)>& placed = {},
                                       const core::AtomicWriteOptions& options = index_write_options()) {
  auto file = core::AtomicFile::create(path, options);
  if (!file) return write_failure(path, file.error());
  for (std::size_t at = 0; at < count; ++at) put(*file, at);
  return close_parts_file(*file, path, [&] { put(*file, count); }, placed);
}

// A pretty array of `count` elements written in order, `run(r)` giving the
// text of run r (of kPerRun elements, as pretty_json_run makes it).
core::Status write_pretty_json_runs(const std::filesystem::path& path, std::size_t count,
                                    const std::function<std::string(std::size_t)>& run,
                                    const core::AtomicWriteOptions& options,
                                    const std::function<void(const struct stat&)>& placed = {}) {
  if (count == 0) return core::write_file_atomic(path, "[]", options);
  return write_parts_in_order(
      path, (count + kPerRun - 1) / kPerRun, run,
      [](core::AtomicFile& file, std::size_t, const std::string& text) { (void)file.write(text); }, "",
      [](std::size_t) { return std::size_t{0}; }, placed, options);
}

// The runs of pretty_json_array, written in order.
template <class T>
core::Status write_pretty_json_array(const std::filesystem::path& path, const std::vector<T>& items,
                                     const core::AtomicWriteOptions& options = index_write_options()) {
  return write_pretty_json_runs(path, items.size(), [&](std::size_t r) { return pretty_json_run(items, r); }, options);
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

core::Status write_file_in_parts(const std::filesystem::path& path, std::size_t count,
                                 const std::function<std::string(std::size_t)>& make,
                                 const std::function<void(core::AtomicFile&, std::size_t, const std::string&)>& put,
                                 const core::AtomicWriteOptions& options) {
  return write_parts_in_order(path, count, make, put, "", [](std::size_t) { return std::size_t{0}; }, {}, options);
}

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

std::string file_entries_to_pretty_json(const std::vector<FileEntry>& entries) { return pretty_json_array(entries); }

core::Status write_file_entries_file(const std::filesystem::path& path, const std::vector<FileEntry>& entries) {
  return write_pretty_json_array(path, entries, index_write_options_keeping_same_bytes());
}

namespace {

// Each element's own "file_kind" line, one level deep (deeper members are
// indented further and strings hold no raw line break), is the line the
// "subsystem" member follows.
constexpr std::string_view kFileKindKey = "\n    \"file_kind\": ";
constexpr std::string_view kSubsystemKey = "\n    \"subsystem\": ";

// Where the "subsystem" member goes in `text` from `from` on (past the
// next element's "file_kind" line), or npos.
std::size_t subsystem_place(std::string_view text, std::size_t from = 0) {
  const std::size_t at = text.find(kFileKindKey, from);
  return at == std::string_view::npos ? at : text.find('\n', at + 1);
}

// An element's "subsystem" member as the record writer puts it, with the
// line break before it.
std::string subsystem_member(const std::string& name) {
  std::string line(kSubsystemKey);
  core::append_json_quoted(line, name);
  line += ',';
  return line;
}

}  // namespace

FileEntriesDraft draft_file_entries(const std::vector<FileEntry>& entries) {
  // The places of the "subsystem" members are found while the run's text
  // is at hand.
  FileEntriesDraft draft;
  draft.count = entries.size();
  draft.runs.resize((entries.size() + kPerRun - 1) / kPerRun);
  draft.places.resize(draft.runs.size());
  draft.ends.resize(draft.runs.size());
  core::parallel_for(draft.runs.size(), [&](std::size_t r) {
    auto& ends = draft.ends[r];
    ends.reserve(std::min(kPerRun, entries.size() - r * kPerRun));
    const std::string& run = draft.runs[r] = pretty_json_run(entries, r, &ends);
    auto& places = draft.places[r];
    places.reserve(ends.size());
    for (std::size_t at = subsystem_place(run); at != std::string::npos; at = subsystem_place(run, at))
      places.push_back(static_cast<std::uint32_t>(at));
  });
  return draft;
}

core::Status write_edges_file(const std::filesystem::path& path, std::size_t count,
                              const std::function<EdgeRecord(std::size_t)>& edge) {
  const core::AtomicWriteOptions options = index_write_options_keeping_same_bytes();
  if (count == 0) return core::write_file_atomic(path, "[]", options);
  const std::size_t runs = (count + kPerRun - 1) / kPerRun;
  return write_parts_in_order(
      path, runs,
      [&](std::size_t r) {
        std::vector<EdgeRecord> items;
        for (std::size_t i = r * kPerRun, end = std::min(count, (r + 1) * kPerRun); i < end; ++i)
          items.push_back(edge(i));
        return pretty_json_piece(items, 0, items.size(), r == 0, r + 1 == runs);
      },
      [](core::AtomicFile& file, std::size_t, const std::string& text) { (void)file.write(text); }, "",
      [](std::size_t) { return std::size_t{0}; }, {}, options);
}

std::string project_index_to_pretty_json(const ProjectIndex& project) { return core::to_pretty_json_text(project); }

namespace {

// An open file mapped for reading, unmapped when it goes. Its pages are
// read in as its readers touch them, which on a large file are the pool's
// threads.
class MappedFile {
 public:
  MappedFile(int fd, std::size_t size) {
    if (size == 0) return;
    void* m = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (m == MAP_FAILED) error_ = errno;
    else {
      data_ = static_cast<const char*>(m);
      size_ = size;
    }
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile() {
    if (data_) ::munmap(const_cast<char*>(data_), size_);
  }
  [[nodiscard]] int error() const { return error_; }
  [[nodiscard]] std::string_view text() const { return {data_ ? data_ : "", size_}; }

 private:
  const char* data_ = nullptr;
  std::size_t size_ = 0;
  int error_ = 0;
};

// The first place of `needle` in text[from, to) (npos when none): memmem,
// which skips through a file of hundreds of megabytes many times faster
// than a search that stops at each newline the needle starts with.
std::size_t find_text(std::string_view text, std::string_view needle, std::size_t from,
                      std::size_t to = std::string_view::npos) {
  to = std::min(to, text.size());
  if (from > to) return std::string_view::npos;
  const void* at = ::memmem(text.data() + from, to - from, needle.data(), needle.size());
  return at ? static_cast<std::size_t>(static_cast<const char*>(at) - text.data()) : std::string_view::npos;
}

// What the regular file at a path holds, against texts to be written there
// one after another.
enum class InPlace { same, differs, unknown };

// Whether the file at `path` holds exactly the parts of `sizes`, one after
// another, `holds(i, bytes)` telling whether the file's bytes where part i
// goes are its text. The parts are compared side by side over the pool, each
// at its own place: hundreds of megabytes compared on one thread as they are
// written take longer than making them. (Each is read into a buffer of its
// own, not mapped, so the file's pages never count as the process's own.)
// Same only when the file there once all matched is still the one compared
// (the same identity, size and times); unknown when there is no regular
// file to compare or it cannot be read.
// With `compared`, the status of the file found the same is put there.
InPlace compare_in_place(const std::filesystem::path& path, const std::vector<std::size_t>& sizes,
                         const std::function<bool(std::size_t, std::string_view)>& holds,
                         struct stat* compared = nullptr) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return InPlace::unknown;
  struct Closer {
    int fd;
    ~Closer() { core::close_descriptor(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return InPlace::unknown;
  std::vector<std::size_t> at(sizes.size());
  std::size_t size = 0;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    at[i] = size;
    size += sizes[i];
  }
  if (size != static_cast<std::size_t>(st.st_size)) return InPlace::differs;
  std::atomic<bool> differs{false}, unread{false};
  core::parallel_for(sizes.size(), [&](std::size_t i) {
    if (differs.load(std::memory_order_relaxed)) return;
    const auto read = std::make_unique_for_overwrite<char[]>(sizes[i]);
    if (!core::read_fully_at(fd, at[i], read.get(), sizes[i])) unread.store(true, std::memory_order_relaxed);
    else if (!holds(i, std::string_view(read.get(), sizes[i]))) differs.store(true, std::memory_order_relaxed);
  });
  if (differs.load()) return InPlace::differs;
  if (unread.load()) return InPlace::unknown;
  struct stat now {};
  if (::lstat(path.c_str(), &now) != 0 || core::file_stamp_of(now) != core::file_stamp_of(st)) return InPlace::unknown;
  if (compared) *compared = st;
  return InPlace::same;
}

// A run of consecutive elements of one file in a symbols.json laid out as
// the writer lays out a pretty array of records: [begin, end) from the
// element's "{" line to its "}", and the file's name as the element's
// "file" member holds it (quoted JSON text; empty for an element without
// one).
struct ElementRun {
  std::size_t begin = 0, end = 0;
  std::string quoted;
};

// Appends `run` to `runs`, joined to the last run when it is the next
// element of the same file.
void add_run(std::vector<ElementRun>& runs, ElementRun run) {
  if (!runs.empty() && runs.back().end + 2 == run.begin && runs.back().quoted == run.quoted) runs.back().end = run.end;
  else runs.push_back(std::move(run));
}

constexpr std::string_view kElementOpen = "  {\n";
constexpr std::string_view kElementClose = "\n  }";
constexpr std::string_view kFileKey = "\n    \"file\": ";

// The runs of the elements that start in [from, to) of `text`, each element
// followed by ",\n" or standing at `limit`, the end of the elements; none
// when the text is not laid out so. An element's bounds are found by its own
// lines: strings hold no raw line break, and deeper members are indented
// further.
std::optional<std::vector<ElementRun>> element_runs(std::string_view text, std::size_t from, std::size_t to,
                                                    std::size_t limit) {
  std::vector<ElementRun> runs;
  std::size_t at = from;
  while (at < to) {
    if (text.substr(at, kElementOpen.size()) != kElementOpen) return std::nullopt;
    const std::size_t close = find_text(text, kElementClose, at, limit);
    if (close == std::string_view::npos) return std::nullopt;
    const std::size_t end = close + kElementClose.size();
    std::string_view quoted;
    if (const std::size_t key = find_text(text, kFileKey, at, close); key != std::string_view::npos) {
      const std::size_t value = key + kFileKey.size();
      const std::size_t eol = text.find('\n', value);
      if (eol == std::string_view::npos || eol <= value || text[eol - 1] != ',') return std::nullopt;
      quoted = text.substr(value, eol - 1 - value);
    }
    add_run(runs, {at, end, std::string(quoted)});
    if (end == limit) {
      at = end;
      break;
    }
    if (text.substr(end, 2) != ",\n") return std::nullopt;
    at = end + 2;
  }
  if (at < to) return std::nullopt;
  return runs;
}

// The runs of every element of a symbols.json text laid out as the writer
// lays it out, in order; none when it is not. A large text is read in
// pieces on the pool, each from the first element that starts in it.
std::optional<std::vector<ElementRun>> file_element_runs(std::string_view text) {
  std::vector<ElementRun> runs;
  if (text == "[]") return runs;
  if (!text.starts_with("[\n") || !text.ends_with("\n]")) return std::nullopt;
  const std::size_t first = 2, limit = text.size() - 2;
  constexpr std::size_t kPieceBytes = std::size_t{8} << 20;
  const std::size_t pieces = std::clamp<std::size_t>((limit - first) / kPieceBytes, 1, 64);
  std::vector<std::size_t> starts(pieces + 1, limit);
  starts[0] = first;
  for (std::size_t p = 1; p < pieces; ++p) {
    const std::size_t found = find_text(text, "\n  {\n", first + (limit - first) * p / pieces - 1, limit);
    starts[p] = found == std::string_view::npos ? limit : std::max(found + 1, starts[p - 1]);
  }
  std::vector<std::optional<std::vector<ElementRun>>> found(pieces);
  core::parallel_for(pieces, [&](std::size_t p) { found[p] = element_runs(text, starts[p], starts[p + 1], limit); });
  for (auto& piece : found) {
    if (!piece) return std::nullopt;
    for (auto& run : *piece) add_run(runs, std::move(run));
  }
  if (runs.empty() || runs.front().begin != first || runs.back().end != limit) return std::nullopt;
  for (std::size_t i = 1; i < runs.size(); ++i)
    if (runs[i].begin != runs[i - 1].end + 2) return std::nullopt;
  return runs;
}

// The runs of a symbols.json are kept beside it, in "<stem>.spans", with the
// stamp of the file they describe: a refresh then finds the entries of a
// file without reading the whole index. A spans file whose stamp is not the
// index's, or that does not tile it, is not used.
std::filesystem::path spans_path(const std::filesystem::path& symbols) {
  return symbols.parent_path() / (symbols.stem().string() + ".spans");
}

constexpr std::string_view kSpansHeader = "lorvex symbol spans 1\n";

std::string stamp_text(const struct stat& st) {
  return std::to_string(st.st_dev) + ' ' + std::to_string(st.st_ino) + ' ' + std::to_string(st.st_size) + ' ' +
         std::to_string(static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec) + '\n';
}

std::optional<std::vector<ElementRun>> read_spans(const std::filesystem::path& symbols, const struct stat& st) {
  auto read = read_regular_file(spans_path(symbols));
  if (!read.text) return std::nullopt;
  std::string_view rest = *read.text;
  const std::string stamp = stamp_text(st);
  if (!rest.starts_with(kSpansHeader)) return std::nullopt;
  rest.remove_prefix(kSpansHeader.size());
  if (!rest.starts_with(stamp)) return std::nullopt;
  rest.remove_prefix(stamp.size());
  std::vector<ElementRun> runs;
  while (!rest.empty()) {
    const auto eol = rest.find('\n');
    if (eol == std::string_view::npos) return std::nullopt;
    std::string_view line = rest.substr(0, eol);
    rest.remove_prefix(eol + 1);
    ElementRun run;
    for (std::size_t* value : {&run.begin, &run.end}) {
      const auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), *value);
      if (ec != std::errc() || end == line.data() + line.size() || *end != ' ') return std::nullopt;
      line.remove_prefix(static_cast<std::size_t>(end - line.data()) + 1);
    }
    run.quoted = std::string(line);
    runs.push_back(std::move(run));
  }
  // The runs must tile the elements of the file as it stands.
  const auto size = static_cast<std::size_t>(st.st_size);
  if (runs.empty()) {
    if (size != 2) return std::nullopt;
    return runs;
  }
  if (size < 4 || runs.front().begin != 2 || runs.back().end != size - 2) return std::nullopt;
  for (std::size_t i = 0; i < runs.size(); ++i)
    if (runs[i].end <= runs[i].begin || (i > 0 && runs[i].begin != runs[i - 1].end + 2)) return std::nullopt;
  return runs;
}

void write_spans(const std::filesystem::path& symbols, const struct stat& st, const std::vector<ElementRun>& runs) {
  std::string text(kSpansHeader);
  text += stamp_text(st);
  for (const auto& run : runs)
    text.append(std::to_string(run.begin)).append(" ").append(std::to_string(run.end)).append(" ").append(run.quoted).append("\n");
  (void)core::write_file_atomic(spans_path(symbols), text, index_write_options());
}

// The bytes at [at, at + expected.size()) of an open file are `expected`.
bool bytes_at(int fd, std::size_t at, std::string_view expected) {
  std::string got(expected.size(), '\0');
  return ::pread(fd, got.data(), got.size(), static_cast<off_t>(at)) == static_cast<ssize_t>(got.size()) &&
         got == expected;
}

// The first element of a run names the run's file, as far as its first
// few kilobytes show.
bool names_file(int fd, const ElementRun& run) {
  std::string head(std::min<std::size_t>(run.end - run.begin, 4096), '\0');
  if (::pread(fd, head.data(), head.size(), static_cast<off_t>(run.begin)) != static_cast<ssize_t>(head.size()))
    return false;
  const std::string line = std::string(kFileKey) + run.quoted + ",\n";
  const std::size_t at = head.find(line);
  return at != std::string::npos && head.find(kElementClose) > at;
}

// Where each part of symbols.json lands: one that writes anything follows "[\n" (the
// first) or ",\n", unless it goes on the part before it; the list ends
// "\n]", or is "[]".
struct Placing {
  bool any = false;
  std::size_t written = 0;
  // The separator before a part of `size` bytes, which it then lands
  // after; none for a part that writes nothing.
  std::optional<std::string_view> place(std::size_t size, bool goes_on) {
    if (size == 0) return std::nullopt;
    const std::string_view separator = goes_on ? "" : any ? ",\n" : "[\n";
    written += separator.size();
    any = true;
    return separator;
  }
};

// The spans with a part of `file`'s entries written at [begin, end): a
// piece going on the part before it lengthens that part's run.
void add_part_run(std::vector<ElementRun>& runs, bool goes_on, std::size_t begin, std::size_t end,
                  std::string_view file) {
  if (goes_on && !runs.empty()) {
    runs.back().end = end;
    return;
  }
  core::JsonWriter w;
  w.string(file);
  add_run(runs, {begin, end, w.take()});
}

// The parts of symbols.json when each one's size is known before it is
// made and none is copied: where each lands is worked out first, and each
// part is written there by the worker that made it, whichever comes first.
// No worker waits for the part before its own to be made or written, the
// text made is held only until its own write, and the kernel's work for
// the pages written (taking and clearing them) is spread over the workers
// instead of falling on one writer.
core::Status write_placed_parts(const std::filesystem::path& path, std::size_t count,
                                const std::function<std::string(std::size_t)>& part,
                                const std::function<std::size_t(std::size_t)>& part_size,
                                const std::function<bool(std::size_t)>& continues,
                                const std::function<std::string_view(std::size_t)>& part_file,
                                const SymbolPartsReuse& reuse, std::vector<ElementRun>& runs,
                                const std::function<void(const struct stat&)>& placed) {
  struct Place {
    std::uint64_t at = 0;  // of the separator, then the text
    std::size_t size = 0;
    std::string_view separator;
  };
  std::vector<Place> places(count);
  Placing placing;
  for (std::size_t at = 0; at < count; ++at) {
    const std::size_t size = part_size(at);
    const bool goes_on = continues && continues(at);
    const std::size_t before = placing.written;
    const auto separator = placing.place(size, goes_on);
    places[at] = {before, size, separator.value_or("")};
    if (!separator) continue;
    const std::size_t begin = placing.written;
    placing.written += size;
    if (reuse.landed) reuse.landed(at, begin, placing.written);
    if (part_file) add_part_run(runs, goes_on, begin, placing.written, part_file(at));
  }
  auto file = core::AtomicFile::create(path, index_write_options());
  if (!file) return write_failure(path, file.error());
  std::atomic<int> failed{0};
  // The first part whose text was not the size told: the file is given up.
  std::mutex mutex;
  std::optional<std::pair<std::size_t, std::size_t>> unlike;  // the part and its text's size
  core::parallel_for(count, [&](std::size_t at) {
    const std::string text = part(at);
    const Place& place = places[at];
    if (text.size() != place.size) {
      const std::lock_guard lock(mutex);
      if (!unlike) unlike = {at, text.size()};
      return;
    }
    if (text.empty() || failed.load(std::memory_order_relaxed) != 0) return;
    if (const int err = file->write_at_from_any_thread(place.at, place.separator, text); err != 0) {
      int none = 0;
      failed.compare_exchange_strong(none, err);
    }
  });
  if (unlike)
    return core::fail("Failed to write " + path.string() + ": part " + std::to_string(unlike->first) + " of " +
                      std::to_string(count) + " came to " + std::to_string(unlike->second) + " bytes, not the " +
                      std::to_string(places[unlike->first].size) + " told");
  if (const int err = failed.load(); err != 0) return write_failure(path, err);
  return close_parts_file(
      *file, path, [&] { (void)file->write_at(placing.written, placing.any ? "\n]" : "[]"); }, placed);
}

}  // namespace

namespace {

// ---- files.json kept between runs ------------------------------------------------

// "files.keys" beside files.json: the build that wrote the version in place,
// that version's stamp, and per entry its key, its subsystem's key and the
// stretch [begin, end) its element fills (from its "{" line to its "}"),
// sealed with a sum. Every index file is replaced by rename, so a version
// whose stamp is the one kept holds the bytes the keys were made for.
constexpr std::string_view kFileKeysHeader = "lorvex files.json keys 1\n";
constexpr std::string_view kFileKeysName = "files.keys";
constexpr std::uint32_t kNotKept = 0xffffffffU;

std::filesystem::path file_keys_path(const std::filesystem::path& files) {
  return files.parent_path() / kFileKeysName;
}

std::array<std::uint64_t, 5> stamp_words(const struct stat& st) {
  const core::FileStamp s = core::file_stamp_of(st);
  return {s.dev, s.ino, static_cast<std::uint64_t>(s.size), static_cast<std::uint64_t>(s.mtime_ns),
          static_cast<std::uint64_t>(s.ctime_ns)};
}

// The key of an entry's subsystem: 0 for none.
std::uint64_t subsystem_key(const std::string* name) { return name ? core::fnv1a64_words(*name) | 1 : 0; }

}  // namespace

std::optional<KeptFileKeys> read_kept_file_keys(const std::filesystem::path& files, const struct stat& st) {
  const auto read = read_regular_file(file_keys_path(files));
  if (!read.text) return std::nullopt;
  const auto body = core::sealed_body(*read.text, kFileKeysHeader);
  if (!body) return std::nullopt;
  core::ByteReader in(*body);
  KeptFileKeys out;
  out.build = in.take<std::uint64_t>();
  for (const std::uint64_t word : stamp_words(st))
    if (in.take<std::uint64_t>() != word) return std::nullopt;
  const auto count = in.take<std::uint64_t>();
  if (count == 0 || !in.holds(count, sizeof(KeptFileEntry))) return std::nullopt;
  std::vector<KeptFileEntry>& kept = out.entries;
  kept.resize(count);
  for (auto& k : kept) {
    k.key = in.take<std::uint64_t>();
    k.name = in.take<std::uint64_t>();
    k.begin = in.take<std::uint64_t>();
    k.end = in.take<std::uint64_t>();
  }
  if (in.failed() || in.left() != 0) return std::nullopt;
  // "[\n", the elements joined by ",\n", then "\n]".
  std::uint64_t expected = 2;
  for (const auto& k : kept) {
    if (k.begin != expected || k.end <= k.begin) return std::nullopt;
    expected = k.end + 2;
  }
  if (expected != static_cast<std::uint64_t>(st.st_size)) return std::nullopt;
  return out;
}

namespace {

// The entries kept beside the files.json whose status is `st`, written by
// `build`; none when the keys are missing, damaged, of another version or
// build, or do not tile the file's elements.
std::optional<std::vector<KeptFileEntry>> read_file_keys(const std::filesystem::path& files, const struct stat& st,
                                                         std::uint64_t build) {
  auto kept = read_kept_file_keys(files, st);
  if (!kept || kept->build != build) return std::nullopt;
  return std::move(kept->entries);
}

// Keeps `kept` beside the files.json just written, whose status was
// `written`: with the stamp of the version in place (its rename changed its
// times). When another version has taken its place since, or the keys
// cannot be written, none are left to describe another version.
void write_file_keys(const std::filesystem::path& files, const struct stat& written, std::uint64_t build,
                     const std::vector<KeptFileEntry>& kept) {
  std::error_code ec;
  struct stat st {};
  if (::lstat(files.c_str(), &st) != 0 || st.st_ino != written.st_ino || st.st_dev != written.st_dev ||
      st.st_size != written.st_size)
    return (void)std::filesystem::remove(file_keys_path(files), ec);
  std::string body;
  body.reserve((7 + 4 * kept.size()) * sizeof(std::uint64_t));
  core::put_bytes(body, build);
  for (const std::uint64_t word : stamp_words(st)) core::put_bytes(body, word);
  core::put_bytes(body, static_cast<std::uint64_t>(kept.size()));
  for (const auto& k : kept)
    for (const std::uint64_t word : {k.key, k.name, k.begin, k.end}) core::put_bytes(body, word);
  if (!core::write_file_atomic(file_keys_path(files), core::sealed_with_sum(kFileKeysHeader, body),
                               index_write_options()))
    std::filesystem::remove(file_keys_path(files), ec);
}

}  // namespace

// The version of files.json in place whose keys held, held open (every
// version is replaced by rename, so its bytes stay as they were), and what
// the draft made of it.
struct KeptFileEntries {
  Fd file;
  struct stat st {};
  std::vector<KeptFileEntry> entries;  // as kept beside it
  // Per entry of the new list: the kept element it takes, or kNotKept for
  // one drafted, whose element (from its "{" line to its "}") and the place
  // of its "subsystem" member are then here.
  std::vector<std::uint32_t> from;
  std::vector<std::string> drafted;
  std::vector<std::uint32_t> places;
  // The entries, for a version that changed after the draft (read again
  // whole then). The caller keeps them until the file is written.
  const std::vector<FileEntry>* list = nullptr;
};

FileEntriesDraft draft_file_entries(const std::vector<FileEntry>& entries, const std::filesystem::path& path,
                                    std::vector<std::uint64_t> keys, std::uint64_t build) {
  auto whole = [&] {
    FileEntriesDraft draft = draft_file_entries(entries);
    draft.keys = std::move(keys);
    draft.build = build;
    return draft;
  };
  if (entries.empty() || keys.size() != entries.size()) return whole();
  auto kept = std::make_shared<KeptFileEntries>();
  kept->file = Fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (kept->file.get() < 0 || ::fstat(kept->file.get(), &kept->st) != 0 || !S_ISREG(kept->st.st_mode)) return whole();
  auto found = read_file_keys(path, kept->st, build);
  if (!found) return whole();
  kept->entries = std::move(*found);
  // An entry takes the kept element of the same key: most stand where they
  // stood, and the others are looked up.
  const std::size_t n = entries.size();
  kept->from.assign(n, kNotKept);
  std::unordered_map<std::uint64_t, std::uint32_t> by_key;
  for (std::size_t i = 0; i < n; ++i) {
    if (i < kept->entries.size() && kept->entries[i].key == keys[i]) {
      kept->from[i] = static_cast<std::uint32_t>(i);
      continue;
    }
    if (by_key.empty()) {
      by_key.reserve(kept->entries.size());
      for (std::size_t k = 0; k < kept->entries.size(); ++k)
        by_key.emplace(kept->entries[k].key, static_cast<std::uint32_t>(k));
    }
    if (auto it = by_key.find(keys[i]); it != by_key.end()) kept->from[i] = it->second;
  }
  std::vector<std::size_t> made;
  for (std::size_t i = 0; i < n; ++i)
    if (kept->from[i] == kNotKept) made.push_back(i);
  kept->drafted.resize(n);
  kept->places.assign(n, 0);
  core::parallel_for(made.size(), [&](std::size_t m) {
    const std::size_t i = made[m];
    std::string text = pretty_json_piece(entries, i, i + 1, true, false);  // "[\n  {...}"
    text.erase(0, 2);
    const std::size_t place = subsystem_place(text);
    kept->places[i] = static_cast<std::uint32_t>(place == std::string::npos ? text.size() : place);
    kept->drafted[i] = std::move(text);
  });
  kept->list = &entries;
  FileEntriesDraft draft;
  draft.count = n;
  draft.keys = std::move(keys);
  draft.build = build;
  draft.kept = std::move(kept);
  return draft;
}

namespace {

// files.json written from a draft that takes elements from the version in
// place: the elements whose entry and subsystem are the same are copied as
// they stand (those that lay one after another in one read), a kept one
// whose subsystem changed gets its member put right, and the drafted ones
// get theirs. None changed and none moved: the file is left as it is.
// Whether the version read stayed the one the keys were made for; when it
// did not, nothing kept is trusted and the file is written whole from the
// entries.
core::Status write_kept_file_entries(const std::filesystem::path& path, FileEntriesDraft& draft,
                                     const std::function<const std::string*(std::size_t)>& subsystem,
                                     bool& trusted, std::size_t& drafted) {
  KeptFileEntries& kept = *draft.kept;
  const std::size_t n = draft.count;
  std::vector<std::uint64_t> names(n);
  for (std::size_t i = 0; i < n; ++i) names[i] = subsystem_key(subsystem(i));
  // The version held open is still as the keys describe it.
  auto intact = [&] {
    struct stat open {};
    return ::fstat(kept.file.get(), &open) == 0 && stamp_words(open) == stamp_words(kept.st);
  };
  struct stat now {};
  trusted = ::lstat(path.c_str(), &now) == 0 && stamp_words(now) == stamp_words(kept.st) && intact();
  if (!trusted) return {};
  drafted = 0;
  for (std::size_t i = 0; i < n; ++i)
    if (kept.from[i] == kNotKept || kept.entries[kept.from[i]].name != names[i]) ++drafted;
  bool unchanged = drafted == 0 && kept.entries.size() == n;
  for (std::size_t i = 0; unchanged && i < n; ++i) unchanged = kept.from[i] == i;
  if (unchanged) return {};
  const int fd = kept.file.get();
  const std::size_t runs = (n + kPerRun - 1) / kPerRun;
  // Where each element lands in its run, then in the file.
  std::vector<KeptFileEntry> landed(n);
  std::vector<std::size_t> run_sizes(runs);
  std::atomic<bool> unread{false};
  auto read_at = [&](std::string& text, std::uint64_t begin, std::uint64_t end) {
    const std::size_t at = text.size();
    text.resize(at + (end - begin));
    if (!core::read_fully_at(fd, begin, text.data() + at, end - begin)) unread.store(true, std::memory_order_relaxed);
  };
  // A run as it is written: pieces of its own text, made here, and
  // stretches of the version held open, taken as they stand there and
  // copied file to file when the run is written, never read into it.
  struct Piece {
    bool copied = false;
    std::uint64_t begin = 0, end = 0;  // in the run's text, or in the version held open
  };
  struct Run {
    std::string text;
    std::vector<Piece> pieces;
  };
  auto make = [&](std::size_t r) {
    Run run;
    std::size_t size = 0;  // of the run as written so far
    auto add_text = [&](std::string_view bytes) {
      if (bytes.empty()) return;
      if (run.pieces.empty() || run.pieces.back().copied) run.pieces.push_back({false, run.text.size(), run.text.size()});
      run.text += bytes;
      run.pieces.back().end = run.text.size();
      size += bytes.size();
    };
    const std::size_t first = r * kPerRun, last = std::min(n, first + kPerRun);
    // A stretch of kept elements that lay one after another, joined by
    // their ",\n" as they stand, taken in one piece, with the separator
    // before it when that stands there too.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> pending;
    bool separated = false;
    std::size_t pending_from = 0;  // the first element of the pending stretch
    auto flush = [&](std::size_t upto) {
      if (!pending) return;
      const std::uint64_t from = pending->first - (separated ? 2 : 0);
      const std::size_t at = size + (pending->first - from);
      run.pieces.push_back({true, from, pending->second});
      size += pending->second - from;
      for (std::size_t i = pending_from; i < upto; ++i) {
        const KeptFileEntry& k = kept.entries[kept.from[i]];
        landed[i].begin = at + (k.begin - pending->first);
        landed[i].end = at + (k.end - pending->first);
      }
      pending.reset();
    };
    for (std::size_t i = first; i < last; ++i) {
      const std::uint32_t from = kept.from[i];
      const std::string_view separator = i == 0 ? "[\n" : ",\n";
      if (from != kNotKept && kept.entries[from].name == names[i]) {
        const KeptFileEntry& k = kept.entries[from];
        if (pending && k.begin == pending->second + 2) {
          pending->second = k.end;
          continue;
        }
        flush(i);
        separated = k.begin >= separator.size() && bytes_at(fd, k.begin - separator.size(), separator);
        if (!separated) add_text(separator);
        pending = {k.begin, k.end};
        pending_from = i;
        continue;
      }
      flush(i);
      add_text(separator);
      std::string element;
      std::size_t place = 0;
      if (from == kNotKept) {
        element = std::move(kept.drafted[i]);
        place = kept.places[i];
      } else {
        // A kept element whose subsystem changed: its member (if any), the
        // line after its "file_kind" line, goes.
        read_at(element, kept.entries[from].begin, kept.entries[from].end);
        place = subsystem_place(element);
        if (place == std::string::npos) place = element.size();
        else if (std::string_view(element).substr(place).starts_with(kSubsystemKey))
          element.erase(place, element.find('\n', place + 1) - place);
      }
      landed[i].begin = size;
      add_text(std::string_view(element).substr(0, place));
      if (const std::string* name = subsystem(i)) add_text(subsystem_member(*name));
      add_text(std::string_view(element).substr(place));
      landed[i].end = size;
    }
    flush(last);
    if (last == n) add_text("\n]");
    run_sizes[r] = size;
    return run;
  };
  // The stretches copied: those that lie one after another in the version
  // held open (across runs too) go in one call into the kernel. Only the
  // worker writing touches these.
  std::pair<std::uint64_t, std::uint64_t> copying{0, 0};
  auto copy_pending = [&](core::AtomicFile& file) {
    if (copying.second > copying.first)
      (void)file.append_copy(fd, static_cast<off_t>(copying.first), copying.second - copying.first);
    copying = {0, 0};
  };
  auto put = [&](core::AtomicFile& file, std::size_t at, const Run& run) {
    // The new version is about as large as the one it replaces: the room
    // is taken at once.
    if (at == 0) file.reserve(static_cast<std::size_t>(kept.st.st_size));
    for (const Piece& piece : run.pieces) {
      if (!piece.copied) {
        copy_pending(file);
        (void)file.write(std::string_view(run.text).substr(piece.begin, piece.end - piece.begin));
      } else if (copying.second > copying.first && piece.begin == copying.second) {
        copying.second = piece.end;
      } else {
        copy_pending(file);
        copying = {piece.begin, piece.end};
      }
    }
    if (at < runs) return;
    copy_pending(file);
    // What was copied came from the version the keys describe only if it
    // is still as it was (the rename of the new version changes its
    // times, so this is asked before that).
    if (!intact()) unread.store(true, std::memory_order_relaxed);
  };
  auto placed = [&](const struct stat& st) {
    std::uint64_t offset = 0;
    for (std::size_t r = 0; r < runs; ++r) {
      for (std::size_t i = r * kPerRun; i < std::min(n, (r + 1) * kPerRun); ++i) {
        landed[i].begin += offset;
        landed[i].end += offset;
        landed[i].key = draft.keys[i];
        landed[i].name = names[i];
      }
      offset += run_sizes[r];
    }
    if (!unread.load()) write_file_keys(path, st, draft.build, landed);
  };
  // A list of as many entries may hold the same bytes: a file in place
  // that does is left there.
  const core::Status written = write_parts_in_order(
      path, runs, make, put, "", [](std::size_t) { return std::size_t{0}; }, placed,
      kept.entries.size() == n ? index_write_options_keeping_same_bytes() : index_write_options());
  // Not as the keys described it: the file is written whole from the entries.
  if (unread.load()) trusted = false;
  return written;
}

}  // namespace

core::Status write_file_entries_file(const std::filesystem::path& path, FileEntriesDraft draft,
                                     const std::function<const std::string*(std::size_t)>& subsystem,
                                     FileEntriesTaken* taken) {
  if (draft.count == 0) return core::write_file_atomic(path, "[]", index_write_options_keeping_same_bytes());
  if (draft.kept) {
    bool trusted = false;
    std::size_t drafted = 0;
    core::Status written = write_kept_file_entries(path, draft, subsystem, trusted, drafted);
    if (trusted) {
      if (taken) *taken = {true, drafted};
      return written;
    }
    // The version the keys were made for is gone or changed: every element
    // is drafted again.
    FileEntriesDraft whole = draft_file_entries(*draft.kept->list);
    whole.keys = std::move(draft.keys);
    whole.build = draft.build;
    draft = std::move(whole);
  }
  const std::size_t runs = draft.runs.size();
  // The "subsystem" member of each element that names one, with the line
  // break before it, per run in the order of their places; and the size of
  // each run with them.
  std::vector<std::vector<std::string>> members(runs);
  std::vector<std::size_t> sizes(runs);
  core::parallel_for(runs, [&](std::size_t r) {
    const auto& places = draft.places[r];
    auto& lines = members[r];
    lines.resize(places.size());
    std::size_t size = draft.runs[r].size();
    for (std::size_t k = 0; k < places.size(); ++k) {
      const std::string* name = subsystem(r * kPerRun + k);
      if (name == nullptr) continue;
      lines[k] = "\n    \"subsystem\": ";
      core::append_json_quoted(lines[k], *name);
      lines[k] += ',';
      size += lines[k].size();
    }
    sizes[r] = size;
  });
  // Run r's text as it is written: its draft with the members at their places.
  auto for_each_piece = [&](std::size_t r, const auto& piece) {
    const std::string_view run = draft.runs[r];
    std::size_t copied = 0;
    for (std::size_t k = 0; k < members[r].size(); ++k) {
      if (members[r][k].empty()) continue;
      if (!piece(run.substr(copied, draft.places[r][k] - copied)) || !piece(members[r][k])) return false;
      copied = draft.places[r][k];
    }
    return piece(run.substr(copied));
  };
  // The file in place is compared with the text where each piece would go:
  // one holding the same bytes stays as it is, as keep_same_bytes leaves it,
  // and the text is never put together.
  // With keys, the stretch of each element in the file, kept beside the
  // version left in place.
  const bool keyed = draft.build != 0 && draft.keys.size() == draft.count && draft.ends.size() == runs;
  auto keep_keys = [&](const struct stat& st) {
    std::vector<KeptFileEntry> landed(draft.count);
    std::uint64_t offset = 0;
    for (std::size_t r = 0; r < runs; ++r) {
      const auto& ends = draft.ends[r];
      std::uint64_t inserted = 0;
      for (std::size_t k = 0; k < ends.size(); ++k) {
        KeptFileEntry& e = landed[r * kPerRun + k];
        e.begin = offset + (k == 0 ? 2 : ends[k - 1] + 2) + inserted;
        if (k < members[r].size()) inserted += members[r][k].size();
        e.end = offset + ends[k] + inserted;
        e.key = draft.keys[r * kPerRun + k];
        e.name = subsystem_key(subsystem(r * kPerRun + k));
      }
      offset += sizes[r];
    }
    write_file_keys(path, st, draft.build, landed);
  };
  struct stat compared {};
  const InPlace in_place = compare_in_place(
      path, sizes,
      [&](std::size_t r, std::string_view bytes) {
        std::size_t at = 0;
        return for_each_piece(r, [&](std::string_view piece) {
          if (bytes.substr(at, piece.size()) != piece) return false;
          at += piece.size();
          return true;
        });
      },
      &compared);
  if (in_place == InPlace::same) {
    if (keyed) keep_keys(compared);
    return {};
  }
  return write_pretty_json_runs(
      path, draft.count,
      [&](std::size_t r) {
        std::string text;
        text.reserve(sizes[r]);
        for_each_piece(r, [&text](std::string_view piece) {
          text += piece;
          return true;
        });
        std::string().swap(draft.runs[r]);
        return text;
      },
      in_place == InPlace::differs ? index_write_options() : index_write_options_keeping_same_bytes(),
      keyed ? std::function<void(const struct stat&)>(keep_keys) : std::function<void(const struct stat&)>());
}

core::Status write_symbol_parts_file(const std::filesystem::path& path, std::size_t count,
                                     const std::function<std::string(std::size_t)>& part,
                                     const std::function<std::size_t(std::size_t)>& part_size,
                                     const std::function<bool(std::size_t)>& continues,
                                     const std::function<std::string_view(std::size_t)>& part_file,
                                     const SymbolPartsReuse* reuse) {
  const auto copied_of = [reuse](std::size_t at) {
    return reuse && reuse->copied ? reuse->copied(at) : std::nullopt;
  };
  const auto size_of = [&](std::size_t at, const std::string& text) {
    const auto copied = copied_of(at);
    return copied ? static_cast<std::size_t>(copied->second - copied->first) : text.size();
  };
  std::vector<std::string> made;
  std::size_t planned_size = 0;  // of the whole new version, when every part is made first
  if (reuse && reuse->planned) {
    made.resize(count);
    core::parallel_for(count, [&](std::size_t at) { made[at] = part(at); });
    std::vector<std::pair<std::uint64_t, std::uint64_t>> lands(count);
    Placing plan;
    for (std::size_t at = 0; at < count; ++at) {
      const std::size_t size = size_of(at, made[at]);
      const bool placed = plan.place(size, continues && continues(at)).has_value();
      lands[at] = {plan.written, plan.written};
      if (placed) lands[at].second = plan.written += size;
    }
    planned_size = plan.written + 2;  // and "\n]" (or "[]")
    reuse->planned(lands, made);
  }
  Placing placing;  // only the writing worker reads or sets these
  std::vector<ElementRun> runs;
  // The copied parts that lay one after another in the version replaced,
  // with the same separators between them, are copied in one stretch: a
  // tree of tens of thousands of files would otherwise take as many calls
  // into the kernel, each far slower per byte than one long copy.
  std::pair<std::uint64_t, std::uint64_t> pending{0, 0};
  auto copy_pending = [&](core::AtomicFile& file) {
    if (pending.second > pending.first)
      (void)file.append_copy(reuse->from, static_cast<off_t>(pending.first), pending.second - pending.first);
    pending = {0, 0};
  };
  const auto put = [&](core::AtomicFile& file, std::size_t at, const std::string& text) {
    if (at == count) {
      copy_pending(file);
      (void)file.write(placing.any ? "\n]" : "[]");
      return;
    }
    const auto copied = copied_of(at);
    const bool goes_on = continues && continues(at);
    const std::size_t size = size_of(at, text);
    const auto separator = placing.place(size, goes_on);
    if (!separator) return;
    const std::size_t begin = placing.written;
    if (copied && pending.second > pending.first && copied->first == pending.second + separator->size() &&
        bytes_at(reuse->from, pending.second, *separator)) {
      pending.second = copied->second;
    } else {
      copy_pending(file);
      (void)file.write(*separator);
      if (copied) pending = *copied;
      else (void)file.write(text);
    }
    placing.written += size;
    if (reuse && reuse->landed) reuse->landed(at, begin, placing.written);
    if (part_file) add_part_run(runs, goes_on, begin, placing.written, part_file(at));
  };
  const auto placed = part_file || (reuse && reuse->placed)
                          ? std::function<void(const struct stat&)>([&](const struct stat& st) {
                              if (part_file) write_spans(path, st, runs);
                              if (reuse && reuse->placed) reuse->placed(st);
                            })
                          : std::function<void(const struct stat&)>();
  if (reuse && reuse->exact_sizes && part_size && !reuse->planned)
    return write_placed_parts(path, count, part, part_size, continues, part_file, *reuse, runs, placed);
  // What is copied comes from the version this one replaces.
  core::AtomicWriteOptions options = index_write_options();
  options.drop_copied = reuse != nullptr;
  if (!made.empty())
    return write_made_parts_in_order(
        path, count,
        [&](core::AtomicFile& file, std::size_t at) {
          // The blocks of a version of gigabytes copied in are taken in
          // one step, rather than each reserved as its page is written:
          // with the pages of the source dropped behind the copy, that
          // halves the copy.
          if (at == 0) file.reserve(planned_size);
          if (at == count) return put(file, at, std::string());
          const std::string text = std::move(made[at]);
          put(file, at, text);
        },
        placed, options);
  return write_parts_in_order(
      path, count, [&](std::size_t at) { return part(at); }, put, "",
      [&part_size](std::size_t at) { return part_size ? part_size(at) : std::size_t{0}; }, placed, options);
}

core::Status replace_symbols_of_files(const std::filesystem::path& path, const std::vector<std::string>& files,
                                      const std::vector<SymbolEntry>& added) {
  return replace_symbols_of_files_made_by(path, files, [&added] { return added; });
}

namespace {

// Whether the entries of every one of `quoted` files lie in one stretch of
// the open symbols.json (or nowhere) with the bytes `added` would be written
// with: each file's added entries next to each other, in the order of its
// stretch, and no entry of a file not named.
bool holds_entries_as_they_are(int fd, const std::vector<ElementRun>& runs, const std::vector<std::string>& quoted,
                               const std::vector<SymbolEntry>& added) {
  std::vector<std::pair<std::string, std::vector<SymbolEntry>>> by_file;  // quoted name, entries
  for (const auto& entry : added) {
    core::JsonWriter w;
    w.string(entry.file);
    std::string name = w.take();
    if (std::find(quoted.begin(), quoted.end(), name) == quoted.end()) return false;
    if (by_file.empty() || by_file.back().first != name) {
      for (const auto& [seen, _] : by_file)
        if (seen == name) return false;  // one file's entries apart
      by_file.emplace_back(std::move(name), std::vector<SymbolEntry>{});
    }
    by_file.back().second.push_back(entry);
  }
  for (const auto& name : quoted) {
    const ElementRun* stretch = nullptr;
    for (const auto& run : runs) {
      if (run.quoted != name) continue;
      if (stretch) return false;  // in more than one stretch
      stretch = &run;
    }
    auto mine = std::find_if(by_file.begin(), by_file.end(), [&](const auto& f) { return f.first == name; });
    if (!stretch || mine == by_file.end()) {
      if (stretch || mine != by_file.end()) return false;
      continue;
    }
    const std::string text = pretty_elements(mine->second);
    if (text.size() != stretch->end - stretch->begin || !bytes_at(fd, stretch->begin, text)) return false;
  }
  return true;
}

// replace_symbols_of_files_made_by, which with `keep_same` leaves the file
// as it is when it already holds the new entries as they would be written.
// Whether the file was written.
core::Result<bool> replace_symbols(const std::filesystem::path& path, const std::vector<std::string>& files,
                                   const std::function<std::vector<SymbolEntry>()>& make_added, bool keep_same,
                                   SymbolsMoved* moved = nullptr) {
  std::vector<std::string> quoted;
  for (const auto& f : files) {
    core::JsonWriter w;
    w.string(f);
    quoted.push_back(w.take());
  }
  auto dropped = [&quoted](const ElementRun& run) {
    return std::find(quoted.begin(), quoted.end(), run.quoted) != quoted.end();
  };
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return core::fail("Cannot read symbols.json: " + std::string(std::strerror(errno)));
  struct Closer {
    int fd;
    ~Closer() { core::close_descriptor(fd); }  // the old version, replaced by then
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    return core::fail("Cannot read symbols.json: " + std::string(std::strerror(errno ? errno : EINVAL)));
  // The runs of the file's elements: from the spans kept beside it when they
  // still describe it (the ends of each run to drop are checked), else from
  // the file itself.
  auto runs = read_spans(path, st);
  if (runs)
    for (const auto& run : *runs)
      if (dropped(run) && (!bytes_at(fd, run.begin, kElementOpen) ||
                           !bytes_at(fd, run.end - kElementClose.size(), kElementClose) || !names_file(fd, run))) {
        runs.reset();
        break;
      }
  if (!runs) {
    const MappedFile mapped(fd, static_cast<std::size_t>(st.st_size));
    if (mapped.error() != 0) return core::fail("Cannot read symbols.json: " + std::string(std::strerror(mapped.error())));
    runs = file_element_runs(mapped.text());
  }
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
    for (auto& s : make_added()) kept.push_back(std::move(s));
    if (auto w = write_symbols_file(path, kept); !w) return core::fail("Cannot write symbols.json: " + w.error().text());
    return true;
  }
  // The new entries are made on a thread of their own while the kept ones
  // are copied (when there are any), unless they are wanted first to tell
  // whether the file holds them already.
  const bool any_kept = std::any_of(runs->begin(), runs->end(), [&](const ElementRun& r) { return !dropped(r); });
  std::future<std::vector<SymbolEntry>> making;
  if (keep_same) {
    auto made = make_added();
    if (holds_entries_as_they_are(fd, *runs, quoted, made)) return false;
    making = std::async(std::launch::deferred, [made = std::move(made)]() mutable { return std::move(made); });
  } else {
    making = any_kept ? core::run_beside(make_added) : std::async(std::launch::deferred, make_added);
  }
  auto file = core::AtomicFile::create(path, index_write_options());
  auto failed = [](int err) { return core::fail("Cannot write symbols.json: " + core::error_text(err)); };
  if (!file) {
    if (making.valid()) making.wait();
    return failed(file.error());
  }
  // The new file's runs, by where they land in it.
  std::vector<ElementRun> placed;
  std::size_t written = 0;
  auto put = [&](std::string_view text) {
    (void)file->write(text);  // a failed write fails the commit
    written += text.size();
  };
  if (any_kept) {
    // What the kept stretches come to with their separators is known now:
    // the room for it is taken at once.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < runs->size(); ++i)
      if (!dropped((*runs)[i])) kept += (*runs)[i].end - (*runs)[i].begin + 2;  // with the separator after it
    file->reserve(kept);
    put("[\n");
  }
  // Where each stretch of neighbouring kept runs lands, "[\n" before the
  // first and ",\n" between them: known before anything is copied.
  struct Stretch {
    std::size_t first_run, last_run;
  };
  std::vector<Stretch> stretches;
  std::vector<SymbolsMoved::Move> moves;
  for (std::size_t i = 0, at = 2; i < runs->size();) {
    if (dropped((*runs)[i])) {
      ++i;
      continue;
    }
    std::size_t last = i;
    while (last + 1 < runs->size() && !dropped((*runs)[last + 1])) ++last;
    if (!stretches.empty()) at += 2;
    stretches.push_back({i, last});
    moves.push_back({(*runs)[i].begin, (*runs)[last].end, at});
    at += (*runs)[last].end - (*runs)[i].begin;
    i = last + 1;
  }
  // With the new entries known as well (a check of whether the file holds
  // them made them already), what the new version holds is told before it
  // is written.
  std::string appended;
  if (keep_same) {
    appended = pretty_elements(making.get());
    if (moved && moved->planned && !moves.empty() && !appended.empty()) {
      const SymbolsMoved::Move& end = moves.back();
      moved->planned(SymbolsPlan{st, moves, appended, end.new_begin + (end.old_end - end.old_begin) + 2});
    }
  }
  bool first = true;
  // The kept entries are copied file to file, never through this process,
  // a stretch of neighbouring runs at a time.
  for (std::size_t k = 0; k < stretches.size(); ++k) {
    if (!first) put(",\n");
    const SymbolsMoved::Move& move = moves[k];
    if (moved) moved->moves.push_back(move);
    for (std::size_t r = stretches[k].first_run; r <= stretches[k].last_run; ++r) {
      ElementRun& run = (*runs)[r];
      placed.push_back({run.begin - move.old_begin + written, run.end - move.old_begin + written, std::move(run.quoted)});
    }
    (void)file->append_copy(fd, static_cast<off_t>(move.old_begin), move.old_end - move.old_begin);
    written += move.old_end - move.old_begin;
    first = false;
  }
  if (!keep_same) appended = pretty_elements(making.get());
  auto appended_runs = element_runs(appended, 0, appended.size(), appended.size());
  const bool any = any_kept || !appended.empty();
  if (!any_kept) put(any ? "[\n" : "[]");
  if (!appended.empty()) {
    if (!first) put(",\n");
    if (appended_runs)
      for (auto& run : *appended_runs) placed.push_back({run.begin + written, run.end + written, std::move(run.quoted)});
    put(appended);
    first = false;
  }
  if (any) put("\n]");
  // The stamp of the new version, whose bytes are all written now (the
  // rename changes none of it).
  struct stat now {};
  const bool stamped = ::stat(file->temporary().c_str(), &now) == 0;
  if (auto committed = file->commit(); !committed) return failed(committed.error());
  if (stamped && (appended.empty() || appended_runs)) write_spans(path, now, placed);
  // The status of the version in place (its rename changed its times), when
  // it is still the one written here.
  if (moved && stamped && ::stat(path.c_str(), &moved->after) == 0 && moved->after.st_ino == now.st_ino &&
      moved->after.st_dev == now.st_dev && moved->after.st_size == now.st_size) {
    moved->before = st;
    moved->placed = true;
  }
  return true;
}

}  // namespace

core::Status replace_symbols_of_files_made_by(const std::filesystem::path& path, const std::vector<std::string>& files,
                                              const std::function<std::vector<SymbolEntry>()>& make_added) {
  CORE_TRY(replace_symbols(path, files, make_added, false));
  return {};
}

core::Result<bool> replace_changed_symbols_of_files(const std::filesystem::path& path,
                                                    const std::vector<std::string>& files,
                                                    const std::function<std::vector<SymbolEntry>()>& make_added,
                                                    SymbolsMoved* moved) {
  return replace_symbols(path, files, make_added, true, moved);
}

std::string write_reason_text(int err) {
  if (err == core::kNotRegularFile) return core::error_text(err);
  return core::error_text(err) + " (os error " + std::to_string(err) + ")";
}

std::string write_failure_text(const std::filesystem::path& path, int err) {
  if (err == core::kNotRegularFile) return core::write_error_text(path, err);
  return "Failed to write " + path.string() + ": " + write_reason_text(err);
}

}  // namespace lorvex
