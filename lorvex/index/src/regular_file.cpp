/*
 * Reads a whole file into text only if its descriptor proves to be a regular file, and otherwise
 * reports an error code.
 */
#include "lorvex_index/regular_file.hpp"

#include "core/fs.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lorvex {

RegularRead read_regular_file(const std::filesystem::path& path) {
  RegularRead out;
  // Without O_NONBLOCK, opening a FIFO that has no writer would hang before the type check below.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    out.error = errno;
    out.failure = (errno == ENOENT || errno == ENOTDIR) ? ReadFailure::Missing : ReadFailure::Other;
    return out;
  }
  struct stat sb{};
  const bool stated = ::fstat(fd, &sb) == 0;
  if (!stated || !S_ISREG(sb.st_mode)) {
    out.error = stated ? core::kNotRegularFile : errno;
    ::close(fd);
    return out;
  }
  auto bytes = core::read_open_file(fd, sb);
  ::close(fd);
  if (bytes) out.text = std::move(*bytes);
  else out.error = bytes.error();
  return out;
}

}  // namespace lorvex
