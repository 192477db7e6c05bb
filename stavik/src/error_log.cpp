#include "error_log.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "platform/process.hpp"

namespace stavik {

std::filesystem::path error_log_path(const std::filesystem::path& config_path) {
  std::string text = config_path.string();
  // A trailing separator names the same file as the path without it.
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  auto slash = text.rfind('/');
  std::size_t name_start = slash == std::string::npos ? 0 : slash + 1;
  auto dot = text.rfind('.');
  if (dot != std::string::npos && dot > name_start) return text.substr(0, dot + 1) + "error.log";
  return text + ".error.log";
}

core::Status write_error_log(const std::filesystem::path& config_path, std::string_view text) {
  auto path = error_log_path(config_path);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return core::fail("write error log " + path.string() + ": " + platform::os_error_message(errno));
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int code = n < 0 ? errno : EIO;
      ::close(fd);
      return core::fail("write error log " + path.string() + ": " + platform::os_error_message(code));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return core::fail("write error log " + path.string() + ": " + platform::os_error_message(errno));
  return {};
}

void remove_error_log(const std::filesystem::path& config_path) {
  ::unlink(error_log_path(config_path).c_str());
}

}  // namespace stavik
