// Whole-file reads and writes of the hosts' configuration files, the two
// document writers and the outcome of one file.
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "adapters/internal.hpp"
#include "core/utf8.hpp"
#include "mcp_dravel/adapters.hpp"
#include "toml/emitter.hpp"
#include "core/fs.hpp"

namespace mcp_dravel::adapters {

namespace fs = std::filesystem;

namespace {

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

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

}  // namespace

bool is_blank(std::string_view text) { return core::trim_unicode_whitespace(text).empty(); }

TextRead read_text(const fs::path& path) {
  TextRead out;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    if (err == ENOENT || err == ENOTDIR) return out;
    out.state = ReadState::Unreadable;
    out.error = errno_text(err);
    return out;
  }
  std::string bytes;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      out.state = ReadState::Unreadable;
      out.error = errno_text(errno);
      ::close(fd);
      return out;
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!core::is_valid_utf8(bytes)) {
    out.state = ReadState::Unreadable;
    out.error = "stream did not contain valid UTF-8";
    return out;
  }
  out.state = ReadState::Ok;
  out.text = std::move(bytes);
  return out;
}

core::Status create_folder(const fs::path& dir) {
  if (dir.empty()) return {};
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec || !fs::is_directory(dir)) {
    std::string why = ec ? ec.message() : errno_text(EEXIST);
    return core::fail("failed to create " + dir.string() + ": " + why);
  }
  return {};
}

core::Status write_whole_file(const fs::path& path, std::string_view bytes, unsigned new_mode) {
  CORE_TRY(create_folder(path.parent_path()));
  auto write_failed = [&](int err) { return core::fail("failed to write " + path.string() + ": " + errno_text(err)); };

  // Follow a symbolic link so that a configuration file kept elsewhere (a
  // dotfiles checkout) is rewritten instead of replaced by a plain file.
  fs::path target = path;
  std::error_code ec;
  for (int hops = 0; fs::is_symlink(fs::symlink_status(target, ec)); ++hops) {
    if (hops == 40) return write_failed(ELOOP);
    fs::path link = fs::read_symlink(target, ec);
    if (ec) return write_failed(ec.value());
    target = link.is_absolute() ? link : target.parent_path() / link;
  }
  unsigned mode = new_mode;
  struct stat st{};
  if (::stat(target.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return write_failed(EISDIR);
    mode = st.st_mode & 07777;
  }

  // A temporary sibling renamed over the file: a reader (the agent host
  // itself) sees the old document or the new one, never a torn write.
  static std::atomic<unsigned> counter{0};
  fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  fs::path tmp = folder / ("." + target.filename().string() + "." + std::to_string(::getpid()) + "." +
                           std::to_string(counter.fetch_add(1)) + ".tmp");
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return write_failed(errno);
  ::fchmod(fd, static_cast<mode_t>(mode));
  auto abandon = [&](int err) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return write_failed(err);
  };
  if (int err = write_all(fd, bytes); err != 0) return abandon(err);
  if (::fsync(fd) != 0) return abandon(errno);
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return write_failed(err);
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return write_failed(err);
  }
  return {};
}

core::Status write_json_document(const fs::path& path, const core::Json& value, unsigned new_mode) {
  return write_whole_file(path, core::to_pretty_json(value) + "\n", new_mode);
}

core::Status write_toml_document(const fs::path& path, const toml::Value& table, unsigned new_mode) {
  CORE_TRY(create_folder(path.parent_path()));
  std::string text = toml::emit_document(toml::to_value_tree(table), toml::Layout::Pretty);
  if (text.empty() || text.back() != '\n') text += '\n';
  return write_whole_file(path, text, new_mode);
}

core::Status write_json_file(const fs::path& path, const core::Json& value) {
  return write_json_document(path, value, 0644);
}

core::Status write_toml_file(const fs::path& path, const toml::Value& table) {
  return write_toml_document(path, table, 0644);
}

std::optional<std::string> read_bytes_before(const fs::path& path) {
  auto bytes = core::read_file_errno(path);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

FileChange file_change_after(std::string label, const std::optional<std::string>& before, const fs::path& path) {
  FileChange change{std::move(label), ChangeKind::Unchanged, {}};
  auto after = read_bytes_before(path);
  if (!after) {
    change.change = ChangeKind::Message;
    change.message = "no file after write";
  } else if (!before) {
    change.change = ChangeKind::Created;
  } else if (*before != *after) {
    change.change = ChangeKind::Updated;
  }
  return change;
}

}  // namespace mcp_dravel::adapters
