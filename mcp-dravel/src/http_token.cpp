#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/fs.hpp"
#include "core/text.hpp"
#include "mcp_dravel/http.hpp"
#include "platform/dirs.hpp"
#include "platform/random.hpp"
#include "mcp_dravel/socket.hpp"
#include "utf8.hpp"

namespace mcp_dravel {

namespace {

std::optional<std::string> read_token_file(const std::filesystem::path& path) {
  auto text = core::read_file(path);
  if (!text || first_invalid_utf8(*text)) return std::nullopt;
  auto token = core::trim(*text);
  if (token.empty()) return std::nullopt;
  return std::string(token);
}

bool home_resolvable() {
  if (const char* h = std::getenv("HOME"); h && *h) return true;
  return platform::home_dir() != "/";
}

}  // namespace

std::optional<std::string> read_serve_token(const std::filesystem::path& path) { return read_token_file(path); }

core::Result<std::filesystem::path> serve_token_path(const HubApp& app) {
  if (!home_resolvable()) return core::fail("cannot resolve a home directory");
  return platform::roaming_data_dir() / std::string(app.name) / "serve-token";
}

core::Result<std::string> load_or_create_serve_token(const std::filesystem::path& path) {
  if (auto token = read_token_file(path)) return *token;

  std::string raw(32, '\0');
  platform::random_bytes(raw.data(), raw.size());
  std::string token;
  core::append_hex_lower(raw, token);

  if (auto parent = path.parent_path(); !parent.empty()) {
    std::error_code ec;
    bool existed = std::filesystem::exists(parent, ec);
    std::filesystem::create_directories(parent, ec);
    if (ec) return core::fail("create " + parent.string() + ": " + ec.message());
    if (!existed) ::chmod(parent.c_str(), 0700);
  }
  std::string line = token + "\n";
  // The whole token is written to a private temporary file first and then
  // linked into place, which fails when the name exists: no reader ever
  // sees a created but still empty token file.
  std::string temp = path.string() + ".XXXXXX";
  int fd = ::mkstemp(temp.data());
  if (fd < 0) return core::fail("write " + path.string() + ": " + errno_text(errno));
  ::fchmod(fd, 0600);
  auto written = write_all(fd, line, false);
  bool synced = ::fsync(fd) == 0;
  int sync_errno = errno;
  ::close(fd);
  if (!written || !synced) {
    ::unlink(temp.c_str());
    return core::fail("write " + path.string() + ": " + (written ? errno_text(sync_errno) : written.error().message));
  }
  int linked = ::link(temp.c_str(), path.c_str());
  int link_errno = errno;
  ::unlink(temp.c_str());
  if (linked == 0) return token;
  errno = link_errno;
  if (errno != EEXIST) return core::fail("write " + path.string() + ": " + errno_text(errno));
  // Another process may have created it a moment ago: its token wins.
  if (auto theirs = read_token_file(path)) return *theirs;
  // A blank or unreadable file stands in the way: replace it whole.
  auto replaced = core::write_file_atomic(path, line, {0600, true});
  if (!replaced) return core::fail("write " + path.string() + ": " + replaced.error().message);
  return token;
}

}  // namespace mcp_dravel
