// A file descriptor closed when it goes, and a read-only mapping of a
// file: what the index's binary tables and their readers open them with.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <utility>

#include "core/descriptor.hpp"

namespace lorvex {

// A read-only mapping of a whole file.
class Mapping {
 public:
  Mapping() = default;
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  ~Mapping() {
    if (data_ && size_) ::munmap(const_cast<char*>(data_), size_);
  }
  bool map(int fd, std::size_t size) { return map_range(fd, 0, size, false); }
  // `populate`: for a range read whole at once, its pages mapped in one go.
  bool map_range(int fd, std::uint64_t offset, std::size_t size, bool populate) {
    size_ = size;
    if (size == 0) return true;
    void* p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | (populate ? MAP_POPULATE : 0), fd,
                     static_cast<off_t>(offset));
    if (p == MAP_FAILED) {
      size_ = 0;
      return false;
    }
    data_ = static_cast<const char*>(p);
    of_file_ = true;
    return true;
  }
  // Fresh zeroed memory of `size` bytes, of no file, for a table laid out in
  // memory: filled through the pointer given (null when none could be had),
  // then read as any mapping.
  char* map_memory(std::size_t size) {
    size_ = size;
    if (size == 0) return nullptr;
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
      size_ = 0;
      return nullptr;
    }
    data_ = static_cast<const char*>(p);
    return static_cast<char*>(p);
  }
  [[nodiscard]] std::string_view text() const { return {data_ ? data_ : "", size_}; }

  // A file's mapping lets go of the whole pages of [at, at + n): they stay
  // readable, read again from the file's cached pages when next touched,
  // and until then this process holds none of them. (Memory of no file
  // would lose its bytes: it keeps them.)
  void let_pages_go(std::size_t at, std::size_t n) const {
    const std::size_t page = page_size();
    if (!of_file_ || at >= size_) return;
    const std::size_t from = (at + page - 1) / page * page, to = std::min(size_, at + n) / page * page;
    if (from < to) (void)::madvise(const_cast<char*>(data_) + from, to - from, MADV_DONTNEED);
  }
  // Memory laid out by map_memory whose bytes from `at` on are now those of
  // the open file `fd` at the same offsets (just written from it): those
  // pages (whole ones) are mapped from the file instead, in one step that
  // readers on other threads never see half done, so what is not read
  // again is held by no one. False, the memory left as it was, when they
  // cannot be.
  bool back_by_file(int fd, std::size_t at) {
    const std::size_t page = page_size();
    const std::size_t from = (at + page - 1) / page * page;
    if (of_file_ || !data_ || from >= size_) return false;
    void* p = ::mmap(const_cast<char*>(data_) + from, size_ - from, PROT_READ, MAP_PRIVATE | MAP_FIXED, fd,
                     static_cast<off_t>(from));
    return p != MAP_FAILED;
  }

 private:
  static std::size_t page_size() { return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)); }

  const char* data_ = nullptr;
  std::size_t size_ = 0;
  bool of_file_ = false;
};

// Owns a file descriptor: closed when it goes. The version of a list or a
// table held open while a refresh or a generate replaced it is often the
// last hold on it; it is let go beside the caller's work
// (core::close_descriptor). A mapping holds its file too: one made from
// the descriptor goes before it.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      core::close_descriptor(fd_);
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  ~Fd() { core::close_descriptor(fd_); }
  [[nodiscard]] int get() const { return fd_; }

 private:
  int fd_ = -1;
};

// Opens `path` read-only, never through a link, keeping its descriptor in
// `fd`, and maps it whole into `mapping`: false unless it is a regular file
// of `min_size` bytes at least.
inline bool map_table_file(const std::filesystem::path& path, std::size_t min_size, Fd& fd, Mapping& mapping) {
  fd = Fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0) return false;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::size_t>(st.st_size) < min_size)
    return false;
  return mapping.map(fd.get(), static_cast<std::size_t>(st.st_size));
}

}  // namespace lorvex
