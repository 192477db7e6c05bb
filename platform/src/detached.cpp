#include "platform/detached.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <expected>
#include <fcntl.h>
#include <fstream>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/process.hpp"

namespace platform {

namespace {

// Closes every descriptor from `first` up; close_range when the kernel has it.
void close_descriptors_from(unsigned first) {
#ifdef SYS_close_range
  if (::syscall(SYS_close_range, first, ~0U, 0U) == 0) return;
#endif
  long max = ::sysconf(_SC_OPEN_MAX);
  if (max < 0 || max > 65536) max = 65536;
  for (long fd = first; fd < max; ++fd) ::close(static_cast<int>(fd));
}

// Runs in the process that becomes the program: its standard streams on
// /dev/null, no descriptor but those and the report pipe (which a successful
// execve closes; a failed one reports its errno there), no blocked or
// handled signal. Never returns.
[[noreturn]] void become_program(const DetachedSpec& spec, char* const* argv, int report_fd) {
  int null_fd = ::open("/dev/null", O_RDWR);
  if (null_fd >= 0) {
    ::dup2(null_fd, 0);
    ::dup2(null_fd, 1);
    ::dup2(null_fd, 2);
    if (null_fd > 2) ::close(null_fd);
  }
  if (report_fd <= 2 || ::dup2(report_fd, 3) < 0) ::_exit(127);
  ::fcntl(3, F_SETFD, FD_CLOEXEC);
  // Everything but 0-2 and the report pipe goes.
  close_descriptors_from(4);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);
  if (!spec.working_directory.empty() && ::chdir(spec.working_directory.c_str()) != 0) {
    int err = errno;
    (void)!::write(3, &err, sizeof err);
    ::_exit(127);
  }
  ::execv(spec.executable.c_str(), argv);
  int err = errno;
  (void)!::write(3, &err, sizeof err);
  ::_exit(127);
}

[[noreturn]] void fail_in_child(int report_fd) {
  int err = errno;
  (void)!::write(report_fd, &err, sizeof err);
  ::_exit(127);
}

// Runs in the intermediate child: never returns.
[[noreturn]] void become_detached_program(const DetachedSpec& spec, char* const* argv, int report_fd) {
  // The grandchild reports an execve failure (its errno) on `report_fd`,
  // which closes on a successful execve, and the intermediate reports the
  // grandchild's pid before it.
  if (::setsid() < 0) fail_in_child(report_fd);
  pid_t grandchild = ::fork();
  if (grandchild < 0) fail_in_child(report_fd);
  if (grandchild > 0) {
    // One write, so a failure report of the grandchild cannot land between.
    std::uint32_t report[2] = {0, static_cast<std::uint32_t>(grandchild)};
    (void)!::write(report_fd, report, sizeof report);
    ::_exit(0);
  }
  become_program(spec, argv, report_fd);
}

bool read_exact(int fd, void* out, std::size_t size) {
  auto* bytes = static_cast<char*>(out);
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::read(fd, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::expected<std::uint32_t, int> spawn_detached_errno(const DetachedSpec& spec) {
  std::vector<std::string> storage;
  storage.push_back(spec.executable);
  for (const auto& a : spec.arguments) storage.push_back(a);
  std::vector<char*> argv;
  for (auto& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);

  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::unexpected(errno);
  pid_t child = ::fork();
  if (child < 0) {
    int err = errno;
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    return std::unexpected(err);
  }
  if (child == 0) {
    ::close(pipe_fds[0]);
    if (spec.lead_session) {
      if (::setsid() < 0) fail_in_child(pipe_fds[1]);
      become_program(spec, argv.data(), pipe_fds[1]);
    }
    // The report end must survive until execve in the grandchild.
    ::fcntl(pipe_fds[1], F_SETFD, 0);
    become_detached_program(spec, argv.data(), pipe_fds[1]);
  }
  ::close(pipe_fds[1]);
  if (spec.lead_session) {
    // End of file: execve succeeded. The program is left to the system.
    int err = 0;
    const bool failed = read_exact(pipe_fds[0], &err, sizeof err);
    ::close(pipe_fds[0]);
    if (!failed) return static_cast<std::uint32_t>(child);
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(err);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int err = 0;
  std::uint32_t pid = 0;
  bool got_status = read_exact(pipe_fds[0], &err, sizeof err);
  if (got_status && err == 0 && read_exact(pipe_fds[0], &pid, sizeof pid)) {
    // A second report is the grandchild's execve errno; end of file means
    // execve succeeded.
    int exec_err = 0;
    if (read_exact(pipe_fds[0], &exec_err, sizeof exec_err)) {
      ::close(pipe_fds[0]);
      return std::unexpected(exec_err);
    }
    ::close(pipe_fds[0]);
    return pid;
  }
  ::close(pipe_fds[0]);
  return std::unexpected(got_status && err != 0 ? err : ECHILD);
}

core::Result<std::uint32_t> spawn_detached(const DetachedSpec& spec) {
  auto pid = spawn_detached_errno(spec);
  if (!pid) return core::fail(os_error_message(pid.error()));
  return *pid;
}

namespace {

struct ProcStat {
  char state = '?';
  std::uint64_t start_ticks = 0;
};

std::optional<ProcStat> read_proc_stat(std::uint32_t pid) {
  if (pid == 0) return std::nullopt;
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name (field 2) is in parentheses and may hold spaces.
  auto close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(close + 1));
  std::string field;
  ProcStat stat;
  // Field 3 (the state) is the first after the name; the start time is field 22.
  for (int index = 3; fields >> field; ++index) {
    if (index == 3) stat.state = field.empty() ? '?' : field[0];
    if (index == 22) {
      try {
        stat.start_ticks = std::stoull(field);
        return stat;
      } catch (...) {
        return std::nullopt;
      }
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::uint64_t> process_start_ticks(std::uint32_t pid) {
  auto stat = read_proc_stat(pid);
  if (!stat) return std::nullopt;
  return stat->start_ticks;
}

bool process_running(std::uint32_t pid, std::optional<std::uint64_t> start_ticks) {
  if (pid == 0) return false;
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
  auto stat = read_proc_stat(pid);
  if (!stat) return true;  // cannot tell: it answered the signal
  // A zombie has ended; only its parent has not collected it yet.
  if (stat->state == 'Z' || stat->state == 'X') return false;
  return !start_ticks || stat->start_ticks == *start_ticks;
}

const std::string& boot_id() {
  static const std::string id = [] {
    std::ifstream in("/proc/sys/kernel/random/boot_id");
    std::string line;
    std::getline(in, line);
    return line;
  }();
  return id;
}

namespace {

std::string hex_address(const sockaddr_storage& address) {
  char text[64];
  if (address.ss_family == AF_INET) {
    const auto& a = reinterpret_cast<const sockaddr_in&>(address);
    std::snprintf(text, sizeof text, "%08X:%04X", static_cast<unsigned>(a.sin_addr.s_addr), ntohs(a.sin_port));
    return text;
  }
  const auto& a = reinterpret_cast<const sockaddr_in6&>(address);
  std::uint32_t words[4];
  std::memcpy(words, &a.sin6_addr, sizeof words);
  std::snprintf(text, sizeof text, "%08X%08X%08X%08X:%04X", words[0], words[1], words[2], words[3],
                ntohs(a.sin6_port));
  return text;
}

}  // namespace

namespace {

// Asks the kernel's socket diagnostics for the one socket with this 4-tuple
// (an exact lookup, not a dump), as seen from the peer's side.
std::optional<std::uint32_t> diag_socket_uid(const sockaddr_storage& peer, const sockaddr_storage& local) {
  int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return std::nullopt;
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.request.sdiag_family = static_cast<std::uint8_t>(peer.ss_family);
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_states = ~0U;
  auto& id = message.request.id;
  id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  if (peer.ss_family == AF_INET) {
    const auto& p = reinterpret_cast<const sockaddr_in&>(peer);
    const auto& l = reinterpret_cast<const sockaddr_in&>(local);
    id.idiag_sport = p.sin_port;
    id.idiag_dport = l.sin_port;
    std::memcpy(id.idiag_src, &p.sin_addr, sizeof p.sin_addr);
    std::memcpy(id.idiag_dst, &l.sin_addr, sizeof l.sin_addr);
  } else {
    const auto& p = reinterpret_cast<const sockaddr_in6&>(peer);
    const auto& l = reinterpret_cast<const sockaddr_in6&>(local);
    id.idiag_sport = p.sin6_port;
    id.idiag_dport = l.sin6_port;
    std::memcpy(id.idiag_src, &p.sin6_addr, sizeof p.sin6_addr);
    std::memcpy(id.idiag_dst, &l.sin6_addr, sizeof l.sin6_addr);
  }
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  std::optional<std::uint32_t> uid;
  if (::sendto(fd, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) ==
      static_cast<ssize_t>(sizeof message)) {
    timeval wait{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    alignas(nlmsghdr) char buffer[8192];
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n > 0) {
      auto* header = reinterpret_cast<nlmsghdr*>(buffer);
      if (NLMSG_OK(header, static_cast<unsigned>(n)) && header->nlmsg_type == SOCK_DIAG_BY_FAMILY) {
        const auto* reply = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
        uid = reply->idiag_uid;
      }
    }
  }
  ::close(fd);
  return uid;
}

// The same from /proc/net/tcp{,6}, where socket diagnostics are not allowed.
std::optional<std::uint32_t> proc_socket_uid(const sockaddr_storage& peer, const sockaddr_storage& local) {
  // The peer's own socket is listed with its address as the local one.
  const std::string want_local = hex_address(peer);
  const std::string want_remote = hex_address(local);
  const char* table = local.ss_family == AF_INET ? "/proc/net/tcp" : "/proc/net/tcp6";
  std::ifstream in(table);
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local_field, remote_field, state, queues, timer, retransmits, uid;
    if (!(fields >> slot >> local_field >> remote_field >> state >> queues >> timer >> retransmits >> uid)) continue;
    if (local_field != want_local || remote_field != want_remote) continue;
    try {
      return static_cast<std::uint32_t>(std::stoul(uid));
    } catch (...) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::uint32_t> loopback_peer_uid(int socket_fd) {
  sockaddr_storage local{};
  sockaddr_storage peer{};
  socklen_t local_len = sizeof local;
  socklen_t peer_len = sizeof peer;
  if (::getsockname(socket_fd, reinterpret_cast<sockaddr*>(&local), &local_len) != 0 ||
      ::getpeername(socket_fd, reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0)
    return std::nullopt;
  if (local.ss_family != AF_INET && local.ss_family != AF_INET6) return std::nullopt;
  if (auto uid = diag_socket_uid(peer, local)) return uid;
  return proc_socket_uid(peer, local);
}

bool loopback_peer_is_same_user(int socket_fd) {
  auto uid = loopback_peer_uid(socket_fd);
  return !uid || *uid == static_cast<std::uint32_t>(::geteuid());
}

}  // namespace platform
