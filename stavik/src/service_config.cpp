/*
 * Turns the host's JSON configuration file into a validated record or one error text. The loader
 * opens the file, checks owner and mode on the open descriptor, reads it to the end, then passes
 * the bytes to the parser and the record to the validator. The first stage that fails decides the
 * error, so a refused file is never parsed.
 */
#include "service_config.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "platform/process.hpp"

namespace stavik {

namespace {

// The byte column of a reader error as the characters of its line up to
// there, which is how this file's errors count.
std::size_t character_column(std::string_view text, std::size_t line, std::size_t byte_column) {
  std::size_t line_start = 0;
  for (std::size_t l = 1; l < line; ++l) {
    auto newline = text.find('\n', line_start);
    if (newline == std::string_view::npos) break;
    line_start = newline + 1;
  }
  // A UTF-8 continuation byte has the form 10xxxxxx and adds no column. In {"é":1,"executable":5}
  // the 5 is byte 22 but character 21, because é takes two bytes.
  std::size_t column = 0;
  for (std::size_t k = line_start; k < line_start + byte_column && k < text.size(); ++k)
    if ((static_cast<unsigned char>(text[k]) & 0xC0) != 0x80) ++column;
  return column;
}

}  // namespace

core::Result<WindowsServiceHostConfig> parse_service_config(std::string_view text) {
  auto config = core::json_from_text<WindowsServiceHostConfig>(text);
  if (!config) {
    core::JsonReadError error = std::move(config.error());
    if (error.line != 0) error.column = character_column(text, error.line, error.column);
    return core::fail(error.text());
  }
  return std::move(*config);
}

core::Result<WindowsServiceHostConfig> load_service_config(const std::filesystem::path& path) {
  const std::string shown = path.string();
  auto read_failure = [&shown](int code) {
    return core::fail("read service config " + shown + ": " + platform::os_error_message(code));
  };
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return read_failure(errno);
  struct stat info {};
  // The checks use the descriptor, not the path, so they describe the same file that is read below
  // even if the path is replaced meanwhile.
  if (::fstat(fd, &info) != 0) {
    // Saved first, since close may overwrite errno.
    int code = errno;
    ::close(fd);
    return read_failure(code);
  }
  // Whoever can change this file chooses what runs as this user.
  uid_t self = ::geteuid();
  // Root is accepted as an owner besides the effective user.
  if (info.st_uid != self && info.st_uid != 0) {
    ::close(fd);
    return core::fail("refusing service config " + shown + ": it is owned by user " + std::to_string(info.st_uid) +
                      ", not by the user running the service host (" + std::to_string(self) + ")");
  }
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    ::close(fd);
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    return core::fail("refusing service config " + shown + ": other users may write it (mode " + mode +
                      "); make it writable by its owner only");
  }
  std::string bytes;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int code = errno;
      ::close(fd);
      return read_failure(code);
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);

  auto config = parse_service_config(bytes);
  if (!config) return core::fail("parse service config " + shown + ": " + config.error().message);
  // Validation texts go out without the path, unlike read and parse errors.
  if (auto problem = validate_service_config(*config)) return core::fail(std::move(*problem));
  return config;
}

}  // namespace stavik
