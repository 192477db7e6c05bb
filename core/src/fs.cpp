#include "core/fs.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <sys/stat.h>
#include <sys/uio.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "core/descriptor.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"

namespace core {

namespace fs = std::filesystem;

namespace {

std::string errno_text(int err) { return error_text(err); }

// 0 when `path` is absent or a regular file, else kNotRegularFile. Other
// failures to look are left to the open or the rename, which word them.
int destination_error(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return S_ISREG(st.st_mode) ? 0 : kNotRegularFile;
}

// 0, or the errno of the failed write.
int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// The regular file at `path`, held open when it is a mebibyte or more, for
// let_go() once it has been replaced; -1 otherwise.
int hold_replaced(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  struct stat st {};
  if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < (1 << 20))) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void let_go(int fd) {
  if (fd < 0) return;
  try {
    std::thread([fd] { ::close(fd); }).detach();
  } catch (const std::system_error&) {
    ::close(fd);  // no thread to spare: freed here
  }
}

// Whether the regular file at `path` holds exactly the bytes of the open
// file `fd`, read from its start.
bool holds_same_bytes(const fs::path& path, int fd) {
  const int other = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (other < 0) return false;
  struct stat ours {}, theirs {};
  bool same = ::fstat(fd, &ours) == 0 && ::fstat(other, &theirs) == 0 && S_ISREG(theirs.st_mode) &&
              ours.st_size == theirs.st_size;
  constexpr std::size_t kChunk = std::size_t{1} << 20;
  std::vector<char> a(same ? kChunk : 0), b(same ? kChunk : 0);
  for (off_t at = 0; same && at < ours.st_size;) {
    const std::size_t want = static_cast<std::size_t>(std::min<off_t>(kChunk, ours.st_size - at));
    const auto from = static_cast<std::uint64_t>(at);
    same = read_fully_at(fd, from, a.data(), want) && read_fully_at(other, from, b.data(), want) &&
           std::memcmp(a.data(), b.data(), want) == 0;
    at += static_cast<off_t>(want);
  }
  ::close(other);
  return same;
}

// A copy of many megabytes reads its source ahead of it (see
// FileReadAhead), going a piece at a time so that it can tell the reader
// how far it has come.
constexpr std::size_t kReadAheadFrom = std::size_t{16} << 20;
constexpr std::size_t kCopyPiece = std::size_t{16} << 20;

}  // namespace

int write_all_bytes(int fd, std::string_view bytes) { return write_all(fd, bytes); }

bool read_fully_at(int fd, std::uint64_t offset, char* out, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    const ssize_t got = ::pread(fd, out + done, n - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

void close_descriptor(int fd) {
  if (fd < 0) return;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 0 && st.st_size >= (1 << 20)) return let_go(fd);
  ::close(fd);
}

std::string error_text(int err) {
  if (err == kNotRegularFile) return "not a regular file";
  return std::strerror(err);
}

std::string write_error_text(const fs::path& path, int err) {
  if (err == kNotRegularFile) return path.string() + " is not a regular file";
  return "Failed to write " + path.string() + ": " + error_text(err);
}

namespace {

constexpr std::string_view kTemporaryEnd = ".tmp";

// The fresh temporary of `file` (a file name) for the `number`th atomic
// write of this process.
std::string atomic_write_temporary_name(std::string_view file, unsigned number) {
  return "." + std::string(file) + "." + std::to_string(::getpid()) + "." + std::to_string(number) +
         std::string(kTemporaryEnd);
}

}  // namespace

bool is_atomic_write_temporary(std::string_view name) {
  if (!name.starts_with('.') || !name.ends_with(kTemporaryEnd)) return false;
  // "<file name>.<process id>.<number>": two fields of digits after a name.
  std::string_view rest = name.substr(1, name.size() - 1 - kTemporaryEnd.size());
  for (int field = 0; field < 2; ++field) {
    const auto dot = rest.rfind('.');
    if (dot == std::string_view::npos) return false;
    const std::string_view digits = rest.substr(dot + 1);
    if (digits.empty() || !std::ranges::all_of(digits, ascii_digit)) return false;
    rest = rest.substr(0, dot);
  }
  return !rest.empty();
}

// A copy of many megabytes whose source is not in the page cache reads
// it one readahead window at a time as the copy reaches it, waiting on the
// disk for each: it runs at about half the speed the disk can give. Asked
// for ahead of the copy instead, the disk reads while the copy copies what
// it read. Each request is a mebibyte: the kernel reads no more than a
// device's readahead window (often 128 KiB) or largest request (a mebibyte
// or more) per request, and skips pages already cached, which are only
// looked up.
constexpr std::size_t kReadAheadStep = std::size_t{1} << 20;

FileReadAhead::FileReadAhead(int fd, off_t offset, std::size_t length, std::size_t lead, bool drop_behind)
    : copied_(offset), lead_(static_cast<off_t>(lead)), drop_behind_(drop_behind) {
  try {
    reader_ = std::thread([this, fd, offset, end = offset + static_cast<off_t>(length)] { read(fd, offset, end); });
  } catch (const std::system_error&) {
    // No thread to spare: the reads come as they are made.
  }
}

FileReadAhead::~FileReadAhead() {
  if (!reader_.joinable()) return;
  {
    const std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  moved_.notify_one();
  reader_.join();
}

void FileReadAhead::copied_to(off_t offset) {
  {
    const std::lock_guard lock(mutex_);
    copied_ = offset;
  }
  moved_.notify_one();
}

void FileReadAhead::read(int fd, off_t from, off_t end) {
  constexpr auto kStep = static_cast<off_t>(kReadAheadStep);
  off_t at = from;       // where the next read starts
  off_t dropped = from;  // what the reading has passed before here is dropped
  for (;;) {
    off_t copied = 0;
    bool stopped = false;
    {
      std::unique_lock lock(mutex_);
      moved_.wait(lock, [&] {
        return stopped_ || (at < end && at < copied_ + lead_) || (drop_behind_ && copied_ > dropped);
      });
      copied = copied_;
      stopped = stopped_;
    }
    // Once stopped too: the last piece passed goes with the others.
    if (drop_behind_ && copied > dropped) {
      (void)::posix_fadvise(fd, dropped, copied - dropped, POSIX_FADV_DONTNEED);
      dropped = copied;
    }
    if (stopped) return;
    if (at < end && at < copied + lead_) {
      (void)::posix_fadvise(fd, at, std::min(kStep, end - at), POSIX_FADV_WILLNEED);
      at += kStep;
    }
    if (at >= end && !drop_behind_) return;
  }
}

AtomicFile::AtomicFile(fs::path path, fs::path temporary, int fd, const AtomicWriteOptions& options)
    : path_(std::move(path)),
      temporary_(std::move(temporary)),
      fd_(fd),
      sync_(options.sync),
      exchange_(options.exchange && !options.sync),
      release_(options.release_in_background),
      keep_same_(options.keep_same_bytes),
      drop_copied_(options.drop_copied) {}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : path_(std::move(other.path_)),
      temporary_(std::move(other.temporary_)),
      fd_(std::exchange(other.fd_, -1)),
      sync_(other.sync_),
      exchange_(other.exchange_),
      release_(other.release_),
      keep_same_(other.keep_same_),
      drop_copied_(other.drop_copied_),
      kept_(other.kept_),
      compared_in_place_(other.compared_in_place_),
      in_place_fd_(std::exchange(other.in_place_fd_, -1)),
      in_place_stamp_(other.in_place_stamp_),
      matched_(other.matched_),
      reserved_end_(other.reserved_end_),
      compared_(std::move(other.compared_)),
      error_(other.error_),
      flushed_(other.flushed_),
      done_(std::exchange(other.done_, true)) {}

AtomicFile::~AtomicFile() { abandon(); }

void AtomicFile::abandon() {
  close_descriptor(std::exchange(in_place_fd_, -1));
  if (done_) return;
  done_ = true;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  ::unlink(temporary_.c_str());
}

std::expected<AtomicFile, int> AtomicFile::create(const fs::path& path, const AtomicWriteOptions& options) {
  static std::atomic<unsigned> counter{0};
  if (const int refused = destination_error(path)) return std::unexpected(refused);
  auto folder = path.parent_path();
  if (folder.empty()) folder = ".";
  const bool named = !options.temporary.empty();
  auto tmp = named ? options.temporary
                   : folder / atomic_write_temporary_name(path.filename().native(), counter.fetch_add(1));
  const bool excl = !named || options.exclusive;
  const int flags = (options.keep_same_bytes ? O_RDWR : O_WRONLY) | O_CREAT | (excl ? O_EXCL : O_TRUNC) | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::open(tmp.c_str(), flags, static_cast<mode_t>(options.mode));
  if (fd < 0 && errno == EEXIST && named) {
    // A leftover of a dead writer, or something planted: drop the name only.
    if (::unlink(tmp.c_str()) != 0 && errno != ENOENT) return std::unexpected(EEXIST);
    fd = ::open(tmp.c_str(), flags, static_cast<mode_t>(options.mode));
  }
  if (fd < 0) return std::unexpected(errno);
  // The umask may have narrowed the mode; make it exactly what was asked.
  ::fchmod(fd, static_cast<mode_t>(options.mode));
  AtomicFile file(path, std::move(tmp), fd, options);
  if (options.keep_same_bytes) {
    const int in_place = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    if (in_place >= 0 && ::fstat(in_place, &st) == 0 && S_ISREG(st.st_mode)) {
      file.compared_in_place_ = true;
      file.in_place_fd_ = in_place;
      file.in_place_stamp_ = file_stamp_of(st);
    } else if (in_place >= 0) {
      ::close(in_place);
    }
  }
  return file;
}

bool AtomicFile::matches_in_place(std::string_view bytes) {
  if (matched_ + bytes.size() > static_cast<std::uint64_t>(in_place_stamp_.size)) return false;
  constexpr std::size_t kChunk = std::size_t{1} << 20;
  if (compared_.size() < std::min(bytes.size(), kChunk)) compared_.resize(std::min(bytes.size(), kChunk));
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t want = std::min(kChunk, bytes.size() - at);
    if (!read_fully_at(in_place_fd_, matched_ + at, compared_.data(), want) ||
        std::memcmp(compared_.data(), bytes.data() + at, want) != 0)
      return false;
    at += want;
  }
  return true;
}

bool AtomicFile::in_place_unchanged() const {
  struct stat st {};
  return ::lstat(path_.c_str(), &st) == 0 && S_ISREG(st.st_mode) && file_stamp_of(st) == in_place_stamp_;
}

void AtomicFile::stop_matching() {
  const int in_place = std::exchange(in_place_fd_, -1);
  compared_ = {};
  // The matched bytes are copied from the very version they were compared
  // with: it may have been replaced at the path meanwhile (which changes
  // its status time only), but not written to.
  auto written_to = [&] {
    struct stat st {};
    return ::fstat(in_place, &st) != 0 || st.st_size != in_place_stamp_.size ||
           file_stamp_of(st).mtime_ns != in_place_stamp_.mtime_ns;
  };
  if (error_ == 0 && reserved_end_ > 0)
    (void)::fallocate(fd_, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(reserved_end_));
  reserved_end_ = 0;
  if (error_ == 0 && matched_ > 0) {
    if (written_to()) error_ = ESTALE;
    else (void)append_copy(in_place, 0, static_cast<std::size_t>(matched_));
    if (error_ == 0 && written_to()) error_ = ESTALE;
  }
  matched_ = 0;
  close_descriptor(in_place);
}

std::expected<void, int> AtomicFile::write(std::string_view bytes) {
  if (error_ == 0 && done_) error_ = EBADF;
  if (error_ == 0 && in_place_fd_ >= 0) {
    if (matches_in_place(bytes)) {
      matched_ += bytes.size();
      return {};
    }
    stop_matching();
  }
  if (error_ == 0) error_ = write_all(fd_, bytes);
  if (error_ != 0) return std::unexpected(error_);
  return {};
}

bool AtomicFile::copies_in_place(int from, off_t offset, std::size_t length) const {
  struct stat st {};
  return offset >= 0 && static_cast<std::uint64_t>(offset) == matched_ &&
         matched_ + length <= static_cast<std::uint64_t>(in_place_stamp_.size) && ::fstat(from, &st) == 0 &&
         S_ISREG(st.st_mode) && file_stamp_of(st) == in_place_stamp_;
}

std::expected<void, int> AtomicFile::append_copy(int from, off_t offset, std::size_t length) {
  if (error_ == 0 && done_) error_ = EBADF;
  if (error_ == 0 && in_place_fd_ >= 0 && copies_in_place(from, offset, length)) {
    matched_ += length;
    return {};
  }
  if (in_place_fd_ >= 0) stop_matching();
  bool in_kernel = true;
  std::vector<char> buffer;
  std::optional<FileReadAhead> ahead;
  if (error_ == 0 && length >= kReadAheadFrom)
    ahead.emplace(from, offset, length, FileReadAhead::kDefaultLead, drop_copied_);
  const std::size_t piece = ahead ? kCopyPiece : length;
  while (error_ == 0 && length > 0) {
    ssize_t n = 0;
    if (in_kernel) {
      loff_t at = offset;
      n = ::copy_file_range(from, &at, fd_, nullptr, std::min(length, piece), 0);
      if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
        in_kernel = false;
        continue;
      }
    } else {
      buffer.resize(std::min<std::size_t>(length, std::size_t{1} << 20));
      n = ::pread(from, buffer.data(), buffer.size(), offset);
      if (n > 0) error_ = write_all(fd_, {buffer.data(), static_cast<std::size_t>(n)});
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error_ = errno;
    else if (n == 0) error_ = EIO;
    else if (error_ == 0) {
      offset += n;
      length -= static_cast<std::size_t>(n);
      if (ahead) ahead->copied_to(offset);
    }
  }
  if (error_ != 0) return std::unexpected(error_);
  return {};
}

std::expected<void, int> AtomicFile::write_at(std::uint64_t offset, std::string_view bytes) {
  if (error_ == 0 && done_) error_ = EBADF;
  if (in_place_fd_ >= 0) stop_matching();
  while (error_ == 0 && !bytes.empty()) {
    const ssize_t n = ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error_ = n < 0 ? errno : EIO;
      break;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  if (error_ != 0) return std::unexpected(error_);
  return {};
}

int AtomicFile::write_at_from_any_thread(std::uint64_t offset, std::string_view first, std::string_view second) const {
  if (done_ || fd_ < 0 || keep_same_) return EBADF;
  while (!first.empty() || !second.empty()) {
    iovec parts[2] = {{const_cast<char*>(first.data()), first.size()}, {const_cast<char*>(second.data()), second.size()}};
    const int count = first.empty() ? 1 : 2;
    const ssize_t n = ::pwritev(fd_, first.empty() ? parts + 1 : parts, count, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    auto done = static_cast<std::size_t>(n);
    offset += done;
    const std::size_t from_first = std::min(done, first.size());
    first.remove_prefix(from_first);
    second.remove_prefix(done - from_first);
  }
  return 0;
}

void AtomicFile::reserve(std::size_t bytes) {
  if (error_ != 0 || done_ || bytes == 0) return;
  if (in_place_fd_ >= 0) {
    reserved_end_ = matched_ + bytes;  // taken once the bytes first differ, if they do
    return;
  }
  const off_t at = ::lseek(fd_, 0, SEEK_CUR);
  if (at >= 0) (void)::fallocate(fd_, FALLOC_FL_KEEP_SIZE, at, static_cast<off_t>(bytes));
}

std::expected<void, int> AtomicFile::flush() {
  if (error_ == 0 && done_) error_ = EBADF;
  if (in_place_fd_ >= 0) stop_matching();
  if (error_ == 0 && sync_ && !flushed_ && ::fsync(fd_) != 0) error_ = errno;
  if (error_ != 0) return std::unexpected(error_);
  flushed_ = true;
  return {};
}

std::expected<void, int> AtomicFile::commit() {
  if (error_ == 0 && done_) error_ = EBADF;
  // The same bytes as the file in place: that one stays, nothing replaces
  // it. They were compared as they were written; a file that appeared at
  // the path only after create() is compared now.
  auto same = [&] {
    if (in_place_fd_ >= 0) return matched_ == static_cast<std::uint64_t>(in_place_stamp_.size) && in_place_unchanged();
    return !compared_in_place_ && holds_same_bytes(path_, fd_);
  };
  if (error_ == 0 && keep_same_ && destination_error(path_) == 0 && same()) {
    abandon();
    kept_ = true;
    return {};
  }
  if (in_place_fd_ >= 0) stop_matching();
  if (error_ == 0) (void)flush();
  if (error_ == 0) {
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) error_ = errno;
  }
  // What the path names may have changed since create(): a link or a device
  // put there meanwhile is refused here as well.
  if (error_ == 0) error_ = destination_error(path_);
  const int replaced = error_ == 0 && release_ ? hold_replaced(path_) : -1;
  if (error_ == 0 && !swapped_in() && ::rename(temporary_.c_str(), path_.c_str()) != 0) error_ = errno;
  let_go(replaced);
  if (error_ != 0) {
    abandon();
    return std::unexpected(error_);
  }
  done_ = true;
  if (sync_) {
    auto folder = path_.parent_path();
    if (folder.empty()) folder = ".";
    int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
      ::fsync(dfd);
      ::close(dfd);
    }
  }
  return {};
}

// The new version swapped with a regular file at the path, and the old one
// unlinked; false (nothing changed) where that cannot be done, for a plain
// rename to do.
bool AtomicFile::swapped_in() {
#ifdef RENAME_EXCHANGE
  struct stat st {};
  if (!exchange_ || ::lstat(path_.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (::renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, path_.c_str(), RENAME_EXCHANGE) != 0) return false;
  if (::unlink(temporary_.c_str()) == 0) return true;
  // The old version cannot be let go: put it back for the rename to replace.
  (void)::renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, path_.c_str(), RENAME_EXCHANGE);
#endif
  return false;
}

std::expected<void, int> write_file_atomic_errno(const fs::path& path, std::string_view bytes,
                                                 const AtomicWriteOptions& options) {
  auto file = AtomicFile::create(path, options);
  if (!file) return std::unexpected(file.error());
  if (auto written = file->write(bytes); !written) return written;
  return file->commit();
}

Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                         const AtomicWriteOptions& options) {
  if (auto written = write_file_atomic_errno(path, bytes, options); !written)
    return fail(write_error_text(path, written.error()));
  return {};
}

std::expected<std::string, int> read_open_file(int fd, struct stat& st) {
  if (::fstat(fd, &st) != 0) return std::unexpected(errno);
  const std::size_t expected = st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
  std::string bytes(expected + 1, '\0');
  std::size_t done = 0;
  for (;;) {
    if (done == bytes.size()) bytes.resize(bytes.size() + 65536);
    const std::size_t asked = bytes.size() - done;
    const ssize_t n = ::read(fd, bytes.data() + done, asked);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
    if (done == expected && static_cast<std::size_t>(n) < asked) break;
  }
  bytes.resize(done);
  return bytes;
}

std::expected<std::string, int> read_file_errno(const std::filesystem::path& path, int open_flags) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | open_flags);
  if (fd < 0) return std::unexpected(errno);
  struct stat st{};
  auto bytes = read_open_file(fd, st);
  ::close(fd);
  return bytes;
}

Result<std::string> read_file(const std::filesystem::path& path) {
  auto bytes = read_file_errno(path);
  if (!bytes) return fail("Failed to read " + path.string() + ": " + errno_text(bytes.error()));
  return std::move(*bytes);
}

Result<std::string> read_input_text_file(const std::filesystem::path& path, std::string_view option,
                                         std::string_view unreadable) {
  const std::string named = std::string(option) + " " + path.string();
  const std::string cannot = unreadable.empty() ? "Failed to read " + named : std::string(unreadable);
  // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail(cannot + ": " + errno_text(errno));
  struct stat st{};
  if (::fstat(fd, &st) != 0) {
    const int error = errno;
    ::close(fd);
    return fail(cannot + ": " + errno_text(error));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(named + " is not a regular file");
  }
  const std::string limit = "the limit of " + std::to_string(kMaxInputFileBytes) + " bytes (" +
                            std::to_string(kMaxInputFileBytes >> 20) + " MiB)";
  if (static_cast<std::uint64_t>(st.st_size) > kMaxInputFileBytes) {
    ::close(fd);
    return fail(named + " is larger than " + limit);
  }
  // Room for the size the file has now and one byte more, grown while it
  // fills, to one byte past the limit at most: read to the end, never past
  // the limit (the file may grow meanwhile). A small file costs a small
  // buffer, not the limit's worth of fresh pages.
  constexpr std::size_t kMost = kMaxInputFileBytes + 1;
  std::string bytes(std::min<std::size_t>(static_cast<std::size_t>(st.st_size) + 1, kMost), '\0');
  std::size_t done = 0;
  while (done < kMost) {
    if (done == bytes.size()) bytes.resize(std::min(kMost, bytes.size() + std::max<std::size_t>(bytes.size(), 65536)));
    const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      const int error = errno;
      ::close(fd);
      return fail(cannot + ": " + errno_text(error));
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (done > kMaxInputFileBytes) return fail(named + " is larger than " + limit);
  bytes.resize(done);
  if (auto at = first_invalid_utf8(bytes))
    return fail(named + " is not valid UTF-8 text (invalid sequence at byte " + std::to_string(*at) + ")");
  return bytes;
}

fs::path temporary_folder() {
  std::error_code ec;
  fs::path folder = fs::temp_directory_path(ec);
  if (ec || folder.empty()) return "/tmp";
  return folder;
}

}  // namespace core
