#include "lorvex_index/regular_file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lorvex {

RegularRead read_regular_file(const std::filesystem::path& path) {
  RegularRead out;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    out.failure = (errno == ENOENT || errno == ENOTDIR) ? ReadFailure::Missing : ReadFailure::Other;
    return out;
  }
  struct stat sb{};
  if (::fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode)) {
    ::close(fd);
    return out;
  }
  std::string text;
  if (sb.st_size > 0) text.reserve(static_cast<std::size_t>(sb.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return out;
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  out.text = std::move(text);
  return out;
}

}  // namespace lorvex
