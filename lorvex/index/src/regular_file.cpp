#include "lorvex_index/regular_file.hpp"

#include "core/fs.hpp"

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
  auto bytes = core::read_open_file(fd, sb);
  ::close(fd);
  if (bytes) out.text = std::move(*bytes);
  return out;
}

}  // namespace lorvex
