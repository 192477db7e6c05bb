/*
 * Reads a file as it is on disk now, and decides by its resolved location whether the caller may
 * have it. open_live_file opens first and then judges the descriptor, and read_all reads from that
 * same descriptor, so a path that is swapped in between changes nothing. A file outside the
 * project root is given to an operator caller alone, after a line has been added to the session
 * audit log.
 */
#include "query/live_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/utf8.hpp"
#include "query/common.hpp"

namespace lorvex::query {

OpenedLiveFile::OpenedLiveFile(OpenedLiveFile&& other) noexcept
    : fd(other.fd),
      real_path(std::move(other.real_path)),
      real_root(std::move(other.real_root)),
      root_error(std::move(other.root_error)),
      inside_root(other.inside_root) {
  // The moved-from object gives up the descriptor; otherwise both destructors would close the same
  // number, which may by then belong to another file.
  other.fd = -1;
}

OpenedLiveFile::~OpenedLiveFile() {
  if (fd >= 0) ::close(fd);
}

core::Result<std::string> OpenedLiveFile::read_all() const {
  struct stat st{};
  auto text = core::read_open_file(fd, st);
  if (!text) return core::fail(os_error_text(text.error()));
  return std::move(*text);
}

std::string OpenedLiveFile::audit_name() const {
  // With root /p, /p/src/a.c is named "src/a.c"; a file outside keeps its full path.
  std::string name = inside_root ? real_path.lexically_relative(real_root).string() : real_path.string();
  name = core::replace_invalid_utf8(name);
  for (auto& c : name)
    if (c == '\\') c = '/';
  return name;
}

std::string OpenedLiveFile::outside_error() const {
  // An empty real_root means the root could not be resolved, so the reason for that is given
  // instead of a location.
  if (real_root.empty()) return root_error;
  return "it lies outside the project root " + real_root.string();
}

bool holds_hub_secret(const fs::path& real_path) {
  const fs::path name = real_path.filename();
  // Compares the last component whole, whatever the folder. Given the resolved path, it judges a
  // link by the name of its target.
  return name == "serve-token" || name == "mcp-owner.json";
}

core::Result<OpenedLiveFile> open_live_file(const fs::path& root, const fs::path& path) {
  fs::path full = path.is_absolute() ? path : root / path;
  OpenedLiveFile f;
  // O_NONBLOCK keeps the open from hanging on a FIFO without a writer; the type check below then
  // refuses it. From here on, each early return closes the descriptor through the destructor of
  // `f`.
  f.fd = ::open(full.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (f.fd < 0) return core::fail(os_error_text(errno));
  struct stat st{};
  if (::fstat(f.fd, &st) != 0) return core::fail(os_error_text(errno));
  if (S_ISDIR(st.st_mode)) return core::fail(os_error_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return core::fail(os_error_text(EINVAL));
  std::error_code ec;
  // An unresolvable root does not fail the open: the error is kept for outside_error, and the
  // inside test below is skipped.
  f.real_root = fs::canonical(root, ec);
  if (ec) {
    f.real_root.clear();
    f.root_error = os_error_text(ec.value());
  }
  // The descriptor's own name: what was opened, whatever the path names now.
  f.real_path = fs::read_symlink("/proc/self/fd/" + std::to_string(f.fd), ec);
  if (ec) f.real_path.clear();
  if (!f.real_root.empty() && !f.real_path.empty()) {
    auto rel = f.real_path.lexically_relative(f.real_root);
    // Compared by components, not by text: under root /p/app, /p/app/src/a.c gives "src/a.c" and
    // is inside, while /p/app2/a.c gives "../app2/a.c" and is not.
    f.inside_root = !rel.empty() && *rel.begin() != "..";
  }
  // Comes after the inside test, so a name that was not resolved through the descriptor cannot
  // make the file count as inside. It serves the name check and the messages.
  if (f.real_path.empty()) f.real_path = fs::absolute(full, ec).lexically_normal();
  if (holds_hub_secret(f.real_path)) return core::fail(std::string(kSecretRefusal));
  return f;
}

core::Result<std::string> read_live_file(const fs::path& root, const fs::path& path, const LiveAccess& access) {
  CORE_TRY_ASSIGN(file, open_live_file(root, path));
  if (!file.inside_root) {
    if (!access.operator_caller) return core::fail(file.outside_error());
    // Logged before reading: when the line cannot be written, the content is not handed out.
    CORE_TRY(append_session_audit(root, access.command, file.audit_name()));
  }
  return file.read_all();
}

core::Result<std::string> read_live_text(const fs::path& root, const fs::path& path, const LiveAccess& access) {
  CORE_TRY_ASSIGN(text, read_live_file(root, path, access));
  if (!core::is_valid_utf8(text)) return core::fail("stream did not contain valid UTF-8");
  return text;
}

core::Status append_session_audit(const fs::path& root, std::string_view command, std::string_view file) {
  const fs::path dir = root / ".lorvex";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return core::fail("Failed to create " + dir.string() + ": " + os_error_text(ec.value()));
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  if (now.count() < 0) return core::fail("System time is before UNIX epoch: second time provided was later than self");
  const std::time_t seconds = std::chrono::duration_cast<std::chrono::seconds>(now).count();
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  char stamp[96];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02dZ", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                utc.tm_hour, utc.tm_min, utc.tm_sec);
  const std::string line = "{\"timestamp\":" + core::json_quoted(stamp) + ",\"command\":" + core::json_quoted(command) +
                           ",\"file\":" + core::json_quoted(file) + "}\n";
  // The log is appended in one write, so two readers auditing at once never
  // mix their lines; a link put in its place (or in the folder's) is not
  // followed, so a repository cannot point the log at another file.
  const fs::path log = dir / "session-audit.jsonl";
  int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir_fd < 0) return core::fail("Failed to open " + log.string() + ": " + os_error_text(errno));
  // Opened relative to the folder descriptor, so the log lands in the folder that passed
  // O_NOFOLLOW even if its path is replaced meanwhile.
  int fd = ::openat(dir_fd, "session-audit.jsonl", O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  // Saved because the close below may overwrite errno.
  const int open_errno = errno;
  ::close(dir_fd);
  if (fd < 0) return core::fail("Failed to open " + log.string() + ": " + os_error_text(open_errno));
  ssize_t n;
  do {
    // Retried just when interrupted before anything was written. A short write is not continued,
    // since the rest would be a second write that another process's line could precede.
    n = ::write(fd, line.data(), line.size());
  } while (n < 0 && errno == EINTR);
  // A short write sets no errno, so EIO stands in for it.
  const int write_errno = n < 0 ? errno : EIO;
  const bool whole = n == static_cast<ssize_t>(line.size());
  // The descriptor is closed either way, but a failed close is reported only after a whole write;
  // otherwise the write's own error below is the one to tell.
  if (::close(fd) != 0 && whole) return core::fail("Failed to write " + log.string() + ": " + os_error_text(errno));
  if (!whole) return core::fail("Failed to write " + log.string() + ": " + os_error_text(write_errno));
  return {};
}

}  // namespace lorvex::query
