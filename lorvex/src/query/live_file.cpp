#include "query/live_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/fs.hpp"
#include "query/common.hpp"

namespace lorvex::query {

core::Result<std::string> read_live_file(const fs::path& root, const fs::path& path, bool outside_allowed) {
  fs::path full = path.is_absolute() ? path : root / path;
  int fd = ::open(full.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return core::fail(os_error_text(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st{};
  if (::fstat(fd, &st) != 0) return core::fail(os_error_text(errno));
  if (!S_ISREG(st.st_mode)) return core::fail(os_error_text(EINVAL));
  if (!outside_allowed) {
    std::error_code ec;
    fs::path real_root = fs::canonical(root, ec);
    if (ec) return core::fail(os_error_text(ec.value()));
    fs::path opened = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
    if (ec) return core::fail(os_error_text(ec.value()));
    auto rel = opened.lexically_relative(real_root);
    if (rel.empty() || *rel.begin() == "..")
      return core::fail("it lies outside the project root " + real_root.string());
  }
  auto text = core::read_open_file(fd, st);
  if (!text) return core::fail(os_error_text(text.error()));
  return std::move(*text);
}

}  // namespace lorvex::query
