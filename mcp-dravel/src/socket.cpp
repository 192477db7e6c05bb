/*
 * Turns numeric host and port text into a socket address, opens a TCP connection to it, and pushes
 * whole byte sequences through a descriptor. connect_tcp parses the text first and hands back an
 * owned descriptor in blocking mode, which suits the send loops below: they retry only on EINTR
 * and report other errors. Failures travel as result values carrying the errno text, and no state
 * is shared between calls.
 */
#include "mcp_dravel/socket.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <vector>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

namespace mcp_dravel {

std::string errno_text(int err) { return std::strerror(err) + std::string(" (os error ") + std::to_string(err) + ")"; }

std::optional<SocketAddress> parse_socket_address(std::string_view addr) {
  // The last colon splits the text, so "[::1]:80" gives host "[::1]" and port "80" despite the
  // colons inside the address.
  const auto colon = addr.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view host = addr.substr(0, colon);
  const std::string_view port_text = addr.substr(colon + 1);
  // Five digits reach at most 99999, so the sum below cannot overflow; the range check after the
  // loop then rejects values such as 70000.
  if (port_text.empty() || port_text.size() > 5) return std::nullopt;
  unsigned port = 0;
  for (char c : port_text) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + static_cast<unsigned>(c - '0');
  }
  if (port == 0 || port > 65535) return std::nullopt;
  SocketAddress out;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    auto* a6 = reinterpret_cast<sockaddr_in6*>(&out.storage);
    a6->sin6_family = AF_INET6;
    a6->sin6_port = htons(static_cast<std::uint16_t>(port));
    // inet_pton needs a terminated string, hence the copy, made without the brackets. It reads
    // numeric addresses only, so a host name yields nullopt.
    if (::inet_pton(AF_INET6, std::string(host.substr(1, host.size() - 2)).c_str(), &a6->sin6_addr) != 1)
      return std::nullopt;
    out.length = sizeof(sockaddr_in6);
    out.loopback = IN6_IS_ADDR_LOOPBACK(&a6->sin6_addr);
  } else {
    auto* a4 = reinterpret_cast<sockaddr_in*>(&out.storage);
    a4->sin_family = AF_INET;
    a4->sin_port = htons(static_cast<std::uint16_t>(port));
    if (::inet_pton(AF_INET, std::string(host).c_str(), &a4->sin_addr) != 1) return std::nullopt;
    out.length = sizeof(sockaddr_in);
    out.loopback = (ntohl(a4->sin_addr.s_addr) >> 24) == 127;
  }
  return out;
}

core::Result<Fd> connect_tcp(std::string_view addr, std::chrono::milliseconds timeout) {
  auto parsed = parse_socket_address(addr);
  if (!parsed) return core::fail("invalid socket address: " + std::string(addr));
  sockaddr_storage& storage = parsed->storage;
  const socklen_t len = parsed->length;
  const int family = storage.ss_family;
  // A non-blocking socket lets connect return at once with EINPROGRESS, so poll can bound the
  // wait.
  Fd fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.valid()) return core::fail(errno_text(errno));
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&storage), len) != 0) {
    if (errno != EINPROGRESS) return core::fail(errno_text(errno));
    pollfd p{fd.get(), POLLOUT, 0};
    int n;
    do n = ::poll(&p, 1, static_cast<int>(timeout.count()));
    while (n < 0 && errno == EINTR);
    if (n == 0) return core::fail("connection timed out");
    // Writability only says that the attempt has ended; SO_ERROR tells whether it succeeded, so a
    // refused connection is caught here.
    int err = 0;
    socklen_t elen = sizeof err;
    ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &elen);
    if (err != 0) return core::fail(errno_text(err));
  }
  int flags = ::fcntl(fd.get(), F_GETFL);
  ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

core::Status set_socket_timeout(int fd, int option, std::chrono::milliseconds timeout) {
  // A zero timeval would mean no timeout at all, so the value is raised to at least 1 ms. 1500 ms
  // becomes 1 s and 500000 us.
  auto ms = std::max<std::int64_t>(timeout.count(), 1);
  timeval tv{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
  if (::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) != 0) return core::fail(errno_text(errno));
  return {};
}

core::Status write_all(int fd, std::string_view bytes, bool socket) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE; send works on
    // sockets only, so other descriptors go through write.
    ssize_t n = socket ? ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) : ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return core::fail(errno_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

core::Status send_all_parts(int fd, std::span<const std::string_view> parts) {
  // One gathered send for what is left of the parts, as a joined buffer
  // would go.
  std::vector<iovec> left;
  left.reserve(parts.size());
  for (std::string_view part : parts)
    if (!part.empty()) left.push_back(iovec{const_cast<char*>(part.data()), part.size()});
  std::size_t first = 0;
  while (first < left.size()) {
    msghdr message{};
    message.msg_iov = left.data() + first;
    message.msg_iovlen = left.size() - first;
    ssize_t n = ::sendmsg(fd, &message, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return core::fail(errno_text(errno));
    }
    // A send may stop inside a part. With parts of 3 and 5 bytes and 4 sent, the first is passed
    // over and the second starts 1 byte later with 4 left.
    auto sent = static_cast<std::size_t>(n);
    while (first < left.size() && sent >= left[first].iov_len) sent -= left[first++].iov_len;
    if (first < left.size()) {
      left[first].iov_base = static_cast<char*>(left[first].iov_base) + sent;
      left[first].iov_len -= sent;
    }
  }
  return {};
}

}  // namespace mcp_dravel
