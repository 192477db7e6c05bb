// File helpers shared by every store and index writer.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "core/error.hpp"

namespace core {

struct AtomicWriteOptions {
  unsigned mode = 0644;  // permission bits of the new file (0600 for secrets)
  bool sync = true;      // fsync the file and its folder
  // The temporary file, for a store whose readers know its temporaries by
  // name; a file left there by a dead writer is replaced. Empty: a fresh
  // hidden sibling, created exclusively.
  std::filesystem::path temporary = {};
  // With a named temporary: create it exclusively too, so that nothing
  // placed under that name beforehand (a hard link to a file elsewhere, a
  // symbolic link) is ever opened. An entry already there is unlinked (the
  // name, never what it points at) and the creation tried once more.
  bool exclusive = false;
  // Without `sync`: when `path` is a regular file already, the new version
  // swaps names with it in one step and the old one is then unlinked, in
  // place of a rename over it. Some file systems write out every block of
  // the new version inside a rename that replaces a file (so that a crash
  // leaves the old or the new one, not an empty file); for data that can be
  // rebuilt, the swap leaves that to the usual write-back.
  bool exchange = false;
  // The version the new one replaces, when it is a mebibyte or more, is held
  // open across the rename and let go on a thread of its own. When a rename
  // (or the unlink after a swap) drops the last link of a file nothing has
  // open, the kernel frees its pages and blocks there, which for a file of
  // megabytes takes longer than writing the new version; held open, it is
  // freed when the descriptor is closed instead, beside the caller's work.
  bool release_in_background = false;
  // When the file in place already holds the very bytes written, commit
  // drops the new version and leaves that one as it is (its inode and
  // times too, so whatever was stamped with it still describes it). The
  // bytes are compared with that file as they are written, and nothing goes
  // to the new version until they first differ: then what matched is
  // copied from the file in place and the rest written as usual. A version
  // that comes out the same is thus never written nor read back. The file
  // in place is only ever read: one written over meanwhile (rather than
  // replaced) fails the write with ESTALE, as the bytes that matched it
  // can no longer be copied from it.
  bool keep_same_bytes = false;
  // The files append_copy copies from are the version this one replaces,
  // which nothing reads once the new one is in place: what a copy of many
  // megabytes has passed of its source is dropped from the page cache
  // behind it (see FileReadAhead). Those pages then make room for the new
  // version's, which the kernel would otherwise take by reclaiming other
  // files' pages while the copy waits, and once the old version is let go
  // only its blocks are left to free. A part read again after all (by
  // another reader of the old version) comes from the disk.
  bool drop_copied = false;
};

// What a file's status says of its identity and last change: device, inode,
// size and the modification and status-change times in nanoseconds. Every
// store and index write replaces a file by rename, so new content always
// comes with a new inode and times: an unchanged stamp means unchanged bytes.
struct FileStamp {
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  std::int64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

[[nodiscard]] inline FileStamp file_stamp_of(const struct stat& st) {
  constexpr std::int64_t kNs = 1'000'000'000;
  return FileStamp{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                   static_cast<std::int64_t>(st.st_size),
                   static_cast<std::int64_t>(st.st_mtim.tv_sec) * kNs + st.st_mtim.tv_nsec,
                   static_cast<std::int64_t>(st.st_ctim.tv_sec) * kNs + st.st_ctim.tv_nsec};
}

// The error of an atomic write whose destination exists and is not a regular
// file (a symbolic link, a folder, a FIFO, a device): nothing is written and
// what is there stays as it was. It lies outside the errno range, so the
// texts below word it; a caller that follows links does so itself and names
// the file the link resolves to.
inline constexpr int kNotRegularFile = 0x10000;

// strerror(err), or "not a regular file" for kNotRegularFile.
[[nodiscard]] std::string error_text(int err);
// The one-sentence failure of writing `path`: "<path> is not a regular file"
// for kNotRegularFile, else "Failed to write <path>: <error_text>".
[[nodiscard]] std::string write_error_text(const std::filesystem::path& path, int err);

// Whether `name` (a file name, without its folder) is one AtomicFile gives
// the fresh hidden sibling a new version is written to before it is renamed
// over its file: ".<file name>.<process id>.<number>.tmp". Whoever watches
// or lists a folder written this way passes over such names: each is a
// write under way, and what it brings is heard of when its file is renamed.
[[nodiscard]] bool is_atomic_write_temporary(std::string_view name);

// Reads `length` bytes of the open file `fd` from `offset` on into the page
// cache, a mebibyte at a time on a thread of its own, at most `lead` bytes
// past where the reading it serves has come (copied_to), so that a file on
// the disk is read while what was read is used, and nothing is read so far
// ahead that a full page cache drops it before it is used. With
// `drop_behind`, the same thread drops from the page cache what the reading
// has passed (pages mapped or not yet written out stay). Destroying it
// stops the reads and joins the thread; the descriptor must stay open
// until then. With no thread to spare it reads and drops nothing.
class FileReadAhead {
 public:
  static constexpr std::size_t kDefaultLead = std::size_t{256} << 20;
  FileReadAhead(int fd, off_t offset, std::size_t length, std::size_t lead = kDefaultLead, bool drop_behind = false);
  FileReadAhead(const FileReadAhead&) = delete;
  FileReadAhead& operator=(const FileReadAhead&) = delete;
  ~FileReadAhead();
  // The reading served has come to `offset`.
  void copied_to(off_t offset);

 private:
  void read(int fd, off_t from, off_t end);

  std::mutex mutex_;
  std::condition_variable moved_;
  off_t copied_ = 0;
  const off_t lead_;
  const bool drop_behind_;
  bool stopped_ = false;
  std::thread reader_;
};

// A file written in pieces and then put in place whole: the pieces go to a
// temporary sibling of `path` (created with O_EXCL and O_NOFOLLOW, named
// after the process id, see is_atomic_write_temporary); commit() fsyncs it (when `sync`), renames it over
// `path` and fsyncs the folder, so a reader sees either the old file or the
// new one, never a part. A file that is never committed, or whose commit
// fails, leaves no temporary behind. Errors are errno values, or
// kNotRegularFile when `path` names something other than a regular file,
// found when the file is created and again just before the rename: a link
// is never replaced by a file, nor a device, FIFO or folder.
class AtomicFile {
 public:
  [[nodiscard]] static std::expected<AtomicFile, int> create(const std::filesystem::path& path,
                                                             const AtomicWriteOptions& options = {});
  AtomicFile(AtomicFile&& other) noexcept;
  AtomicFile& operator=(AtomicFile&&) = delete;
  ~AtomicFile();

  // Appends `bytes`; after a failed write every later write and the commit
  // fail with the same errno.
  [[nodiscard]] std::expected<void, int> write(std::string_view bytes);
  // Appends `length` bytes of the open file `from`, from `offset` on. The
  // kernel copies them file to file, which for hundreds of megabytes is
  // several times faster than writing them out of a mapping; a plain read
  // and write where the file systems cannot. A source that ends sooner
  // fails with EIO. Failures stick as with write().
  // The source of a copy of many megabytes is read ahead of it on a thread
  // of its own (joined before this returns), so that a source not in the
  // page cache is copied about as fast as the disk reads it.
  // With keep_same_bytes, bytes taken from the very file in place (the same
  // identity, size and times), from where the bytes written so far end,
  // match it without being read: a version made mostly of stretches of the
  // one in place, copied where they stood, is compared only where it was
  // written anew.
  [[nodiscard]] std::expected<void, int> append_copy(int from, off_t offset, std::size_t length);
  // Writes `bytes` at `offset`, over what was written there (a header
  // completed once the rest is out), leaving where write() appends as it
  // was. Failures stick as with write().
  [[nodiscard]] std::expected<void, int> write_at(std::uint64_t offset, std::string_view bytes);
  // Writes `first` and then `second` at `offset`, in one call into the
  // kernel where it can, over what was written there. Unlike write_at it
  // may be called from several threads at once, for places that do not
  // overlap: it changes nothing but the file's bytes, and hands back the
  // errno of a failure (0 for none) instead of keeping it, so the caller
  // reports it and lets the file go uncommitted. EBADF once committed or
  // given up, and for a file made with keep_same_bytes.
  [[nodiscard]] int write_at_from_any_thread(std::uint64_t offset, std::string_view first,
                                             std::string_view second = {}) const;
  // Sets aside room on the disk for `bytes` more bytes after what was written
  // so far, leaving the file's size as it is. Hundreds of megabytes copied
  // in then land in blocks taken in one step, rather than in blocks each
  // reserved as it comes, which is a good part of the cost of such a copy.
  // Best effort: where the file system cannot, blocks are taken as they come.
  // With keep_same_bytes the room is taken only once the bytes first differ
  // from the file in place, for all of them up to then too.
  void reserve(std::size_t bytes);
  // Flushes what was written to the disk (with `sync`); commit does it when
  // the caller has not. For callers that word a failed flush apart.
  [[nodiscard]] std::expected<void, int> flush();
  [[nodiscard]] std::expected<void, int> commit();
  // The new version's file. With keep_same_bytes it holds the bytes
  // written only from the first that differed from the file in place on
  // (or once commit() has put them there).
  [[nodiscard]] const std::filesystem::path& temporary() const { return temporary_; }
  // Whether the commit left the file in place as it was (keep_same_bytes).
  [[nodiscard]] bool kept() const { return kept_; }

 private:
  AtomicFile(std::filesystem::path path, std::filesystem::path temporary, int fd, const AtomicWriteOptions& options);
  [[nodiscard]] bool swapped_in();
  void abandon();
  // With keep_same_bytes: whether `bytes`, written next, are the bytes of
  // the file in place there (false once they have differed).
  [[nodiscard]] bool matches_in_place(std::string_view bytes);
  // Ends the comparison: the bytes that matched are copied from the file
  // in place into the new version, which is written as usual from here on.
  void stop_matching();
  // Whether the file in place is the one compared with, as it was then.
  [[nodiscard]] bool in_place_unchanged() const;
  // Whether `length` bytes of `from` at `offset` are the file in place's
  // bytes next to compare, taken from that very file.
  [[nodiscard]] bool copies_in_place(int from, off_t offset, std::size_t length) const;

  std::filesystem::path path_;
  std::filesystem::path temporary_;
  int fd_ = -1;
  bool sync_ = true;
  bool exchange_ = false;
  bool release_ = false;
  bool keep_same_ = false;
  bool drop_copied_ = false;
  bool kept_ = false;
  // Whether a file was in place to compare with (keep_same_bytes); that
  // file, -1 once the bytes written have differed from it; its stamp when
  // it was opened, and how many of its bytes the ones written matched.
  bool compared_in_place_ = false;
  int in_place_fd_ = -1;
  FileStamp in_place_stamp_;
  std::uint64_t matched_ = 0;
  // Where the room asked for while comparing ends (0: none asked).
  std::uint64_t reserved_end_ = 0;
  std::vector<char> compared_;
  int error_ = 0;
  bool flushed_ = false;
  bool done_ = false;
};

// Writes `bytes` to a temporary sibling of `path` (created with O_EXCL and
// O_NOFOLLOW, named after the process id), fsyncs it and renames it over
// `path`, so a reader sees either the old file or the new one, never a part.
// The folder must exist, and `path` must be absent or a regular file. On
// failure the temporary file is removed; the error is write_error_text.
[[nodiscard]] Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                                       const AtomicWriteOptions& options = {});
// The same, handing back the errno of the failed step, for callers that
// word the failure themselves.
[[nodiscard]] std::expected<void, int> write_file_atomic_errno(const std::filesystem::path& path,
                                                               std::string_view bytes,
                                                               const AtomicWriteOptions& options = {});

// Writes all of `bytes` to the open descriptor where it stands (a
// descriptor opened with O_APPEND: at the end, in one write per call as far
// as the kernel allows), going on after short writes; 0 or the errno.
[[nodiscard]] int write_all_bytes(int fd, std::string_view bytes);

// The whole content of a file; the error names the path.
[[nodiscard]] Result<std::string> read_file(const std::filesystem::path& path);

// Reads an open file to its end. `st` receives the fstat of that very file,
// whose size sizes the buffer; a short read that stops exactly at that size
// is taken as the end, which spares the read that would return 0. The errno
// of a failed fstat or read.
[[nodiscard]] std::expected<std::string, int> read_open_file(int fd, struct stat& st);

// The whole content of a file, or the errno of the failed open or read, for
// callers that word the failure themselves. `open_flags` are added to
// O_RDONLY | O_CLOEXEC (O_NONBLOCK keeps a FIFO from stalling the read).
[[nodiscard]] std::expected<std::string, int> read_file_errno(const std::filesystem::path& path,
                                                              int open_flags = 0);

// The most a text given through a file argument (--description-file,
// --text-file, ...) may hold.
inline constexpr std::size_t kMaxInputFileBytes = std::size_t{4} << 20;

// The text of a file a person named as input for `option` (as shown in
// messages, "--description-file"): a regular file of at most
// kMaxInputFileBytes bytes holding valid UTF-8. Devices, pipes and
// folders are refused before anything is read:
//   "<unreadable>: <reason>" (default "Failed to read --x-file <path>")
//   "--x-file <path> is not a regular file"
//   "--x-file <path> is larger than the limit of 4194304 bytes (4 MiB)"
//   "--x-file <path> is not valid UTF-8 text (invalid sequence at byte N)"
[[nodiscard]] Result<std::string> read_input_text_file(const std::filesystem::path& path, std::string_view option,
                                                       std::string_view unreadable = {});

// The folder for this process's scratch files: $TMPDIR when it names a
// folder, else /tmp. Never throws: a TMPDIR left naming a removed folder must
// not turn a write that already took place into a crash.
[[nodiscard]] std::filesystem::path temporary_folder();

}  // namespace core
