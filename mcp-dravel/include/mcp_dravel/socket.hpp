// Thin RAII and helpers over POSIX TCP sockets, loopback only.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <optional>
#include <span>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>

#include "core/error.hpp"

namespace mcp_dravel {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = o.release();
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] bool valid() const { return fd_ >= 0; }
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// A socket address written "a.b.c.d:port" or "[v6]:port": an address
// literal (no host name, no zone) and a decimal port from 1 to 65535.
struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
  bool loopback = false;  // 127.0.0.0/8 or ::1
};
[[nodiscard]] std::optional<SocketAddress> parse_socket_address(std::string_view addr);

// "host:port" as parse_socket_address reads it.
[[nodiscard]] core::Result<Fd> connect_tcp(std::string_view addr, std::chrono::milliseconds timeout);
[[nodiscard]] core::Status set_socket_timeout(int fd, int option, std::chrono::milliseconds timeout);
// Writes every byte, retrying on EINTR; MSG_NOSIGNAL on sockets so a closed
// peer is an error, not a SIGPIPE.
[[nodiscard]] core::Status write_all(int fd, std::string_view bytes, bool socket);
// Sends the parts one after another on a socket as write_all would send
// them joined, without joining them first.
[[nodiscard]] core::Status send_all_parts(int fd, std::span<const std::string_view> parts);
[[nodiscard]] std::string errno_text(int err);

}  // namespace mcp_dravel
