#include "mcp_dravel/owner.hpp"

#include <arpa/inet.h>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "core/json_append.hpp"
#include "core/utf8.hpp"
#include "mcp_dravel/http.hpp"
#include "mcp_dravel/response.hpp"
#include "owner_internal.hpp"
#include "platform/detached.hpp"
#include "platform/file_lock.hpp"
#include "mcp_dravel/socket.hpp"

namespace mcp_dravel {

namespace {

using Clock = std::chrono::steady_clock;

// A request line carries one JSON-RPC request as an escaped string: the
// stdio line cap, with room for escaping.
constexpr std::size_t kMaxOwnerRequestBytes = 8 * kMaxStdioLineBytes;

struct Serving {
  std::atomic<bool> stop{false};
  std::atomic<int> in_flight{0};
};

std::optional<std::string> request_method(std::string_view line) {
  auto parsed = core::parse_json(line);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto method = parsed->find("method");
  if (method == parsed->end() || !method->is_string()) return std::nullopt;
  return method->get<std::string>();
}

core::Result<std::string> read_request_line(int fd) {
  std::string line;
  char buffer[8192];
  for (;;) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return core::fail("failed to read MCP owner request: " + errno_text(errno));
    }
    if (n == 0) break;
    std::string_view chunk(buffer, static_cast<std::size_t>(n));
    auto newline = chunk.find('\n');
    line.append(chunk.substr(0, newline));
    if (newline != std::string_view::npos) break;
    if (line.size() > kMaxOwnerRequestBytes)
      return core::fail("failed to read MCP owner request: line longer than " +
                        std::to_string(kMaxOwnerRequestBytes) + " bytes");
  }
  return line;
}

// The id of a control line, null without one.
Json line_id(std::string_view text) {
  if (auto request = core::parse_json(text); request && request->is_object() && request->contains("id"))
    return (*request)["id"];
  return nullptr;
}

// An answer that can stand unquoted in the line: one JSON object on one
// line, valid UTF-8 (quoting would put U+FFFD for an invalid byte, so an
// answer with one goes quoted and the front gets the same bytes either way).
bool fits_unquoted(std::string_view response) {
  return response.size() >= 2 && response.front() == '{' && response.back() == '}' &&
         response.find('\n') == std::string_view::npos && core::is_valid_utf8(response);
}

core::Status write_owner_response(int fd, const std::optional<std::string>& response, bool raw) {
  if (raw && response && fits_unquoted(*response)) {
    // {"answer":<the answer as it is>}: the front takes the bytes between
    // without decoding a string of many megabytes.
    const std::array<std::string_view, 3> parts{"{\"answer\":", *response, "}\n"};
    return send_all_parts(fd, parts);
  }
  // {"response":<the answer as one string>}, quoted straight into the line.
  std::string line = "{\"response\":";
  if (response) core::append_json_quoted(line, *response);
  else line += "null";
  line += "}\n";
  return write_all(fd, line, true);
}

void serve_owner_connection(const OwnerConfig& config, const OwnerEndpoint& endpoint, int fd, Serving& serving,
                            const SharedServer& server) {
  // A loopback port is open to every local user: only our own may talk to us.
  if (!platform::loopback_peer_is_same_user(fd)) return;
  auto line = read_request_line(fd);
  if (!line) return;
  auto answer = answer_owner_request(config, endpoint, *line, server);
  if (!answer) return;
  if (!write_owner_response(fd, answer->response, answer->raw)) return;
  if (answer->shutdown) serving.stop.store(true);
}

core::Status set_nonblocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return core::fail(errno_text(errno));
  return {};
}

void set_blocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

// An accepted connection, served on a thread of its own.
void take_connection(int conn, const OwnerConfig& config, const OwnerEndpoint& endpoint,
                     const std::shared_ptr<Serving>& serving, const SharedServer& server) {
  set_blocking(conn);
  (void)set_socket_timeout(conn, SO_RCVTIMEO, std::chrono::seconds(30));
  (void)set_socket_timeout(conn, SO_SNDTIMEO, std::chrono::seconds(30));
  serving->in_flight.fetch_add(1);
  try {
    std::thread([conn, config, endpoint, serving, server] {
      Fd fd(conn);
      try {
        serve_owner_connection(config, endpoint, fd.get(), *serving, server);
      } catch (...) {
        // The connection closes without an answer; the owner goes on.
      }
      fd.reset();
      serving->in_flight.fetch_sub(1);
    }).detach();
  } catch (...) {
    // No thread to be had: this connection closes unread and the front
    // sends its call again or reports the owner unavailable.
    ::close(conn);
    serving->in_flight.fetch_sub(1);
  }
}

// At most this many connections still waiting are served by a leaving
// owner, so fronts that keep calling cannot hold it open.
constexpr int kMaxServedWhileLeaving = 1024;

[[noreturn]] void end_owner_process(const OwnerConfig& config, const OwnerEndpoint& endpoint,
                                    const SharedServer& server, int listener,
                                    const std::shared_ptr<Serving>& serving) {
  // Closing the listener resets every connection still waiting in it: each
  // of those calls would wait for this owner to end and the next to open the
  // store. So the connections already waiting are served first.
  for (int taken = 0; taken < kMaxServedWhileLeaving;) {
    int conn = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn >= 0) {
      take_connection(conn, config, endpoint, serving, server);
      ++taken;
      continue;
    }
    if (errno == EINTR || errno == ECONNABORTED) continue;
    break;  // none left waiting
  }
  ::close(listener);
  auto deadline = Clock::now() + std::chrono::seconds(2);
  while (serving->in_flight.load() != 0 && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (config.exit_hook && *config.exit_hook) {
    try {
      (*config.exit_hook)();
    } catch (...) {
      // The owner ends all the same.
    }
  }
  std::fflush(nullptr);
  std::_Exit(0);
}

// The answer to the request line an accepted request carries.
OwnerAnswer answer_for_line(const OwnerConfig& config, const OwnerEndpoint& endpoint, const std::string& text,
                            const SharedServer& server) {
  auto method = request_method(text);
  if (method == "owner/shutdown") return OwnerAnswer{std::string(kOwnerShutdownAnswer), true};
  // A ping tells which workspace this owner serves, so a front never takes
  // another workspace's owner for its own.
  if (method == "ping" && !endpoint.root.empty()) {
    return OwnerAnswer{success_response(line_id(text), owner_ping_result(endpoint)), false};
  }
  if (method == "owner/health") {
    AppHealth verdict = owner_health_report(config);
    OwnerHealthReport report{verdict.state, verdict.detail, endpoint.pid, endpoint.fingerprint, endpoint.generation};
    return OwnerAnswer{success_response(line_id(text), serialize_owner_health_report(report)), false};
  }
  return OwnerAnswer{handle_request_line(server, text), false};
}

}  // namespace

core::Result<OwnerAnswer> answer_owner_request(const OwnerConfig& config, const OwnerEndpoint& endpoint,
                                               std::string_view request_line, const SharedServer& server) {
  while (!request_line.empty() && (request_line.back() == '\r' || request_line.back() == ' ' ||
                                   request_line.back() == '\t'))
    request_line.remove_suffix(1);
  auto parsed = core::parse_json(request_line);
  if (!parsed) return core::fail("malformed MCP owner request: " + parsed.error().message);
  auto token = parsed->is_object() ? parsed->find("token") : parsed->end();
  auto line = parsed->is_object() ? parsed->find("line") : parsed->end();
  if (!parsed->is_object() || token == parsed->end() || !token->is_string() || line == parsed->end() ||
      !line->is_string())
    return core::fail("malformed MCP owner request: expected {\"token\",\"line\"}");
  const std::string& text = line->get_ref<const std::string&>();
  if (!constant_time_equals(token->get_ref<const std::string&>(), endpoint.token))
    return OwnerAnswer{error_response(nullptr, -32600, kOwnerTokenRefusal), false};
  // A front of this build asks for the answer unquoted; one of an earlier
  // build asks nothing and reads it quoted.
  auto answer_form = parsed->find("answer");
  const bool raw = answer_form != parsed->end() && *answer_form == "raw";
  auto answer = answer_for_line(config, endpoint, text, server);
  answer.raw = raw;
  return answer;
}

core::Result<std::optional<platform::FileLock>> lock_owner(const OwnerConfig& config) {
  if (auto made = make_private_cache_dir(config.cache_dir); !made)
    return core::fail("failed to create owner lock dir: " + made.error().message);
  const auto path = config.cache_dir / std::string(kOwnerLockFile);
  auto lock = platform::FileLock::try_acquire(path, 0600);
  if (!lock) return core::fail("failed to open owner lock file " + path.string() + ": " + lock.error().message);
  return std::move(*lock);
}

std::chrono::milliseconds owner_idle_timeout(const OwnerConfig& config) {
  if (!config.idle_timeout_env) return config.idle_timeout;
  const char* value = std::getenv(config.idle_timeout_env->c_str());
  if (value == nullptr) return config.idle_timeout;
  std::string_view text(value);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return config.idle_timeout;
  for (char c : text)
    if (c < '0' || c > '9') return config.idle_timeout;
  std::uint64_t ms = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), ms);
  if (ec != std::errc() || end != text.data() + text.size()) return config.idle_timeout;
  // Keep far-future limits representable on the steady clock.
  ms = std::min<std::uint64_t>(ms, 1000ull * 60 * 60 * 24 * 365 * 100);
  return std::chrono::milliseconds(ms);
}

std::chrono::milliseconds idle_poll_step(std::chrono::milliseconds idle_limit) {
  return std::clamp(idle_limit / 20, std::chrono::milliseconds(50), std::chrono::milliseconds(1000));
}

core::Status run_resident_owner(const OwnerConfig& config, const std::filesystem::path& root,
                                const SharedServer& server, const OwnerStartStep& start_step) {
  auto locked = lock_owner(config);
  if (!locked) return std::unexpected(locked.error());
  if (!*locked) return {};  // another owner serves this cache folder
  // Held until the process ends; the lock goes with it.
  static std::optional<platform::FileLock> held;
  held = std::move(*locked);

  if (start_step) CORE_TRY(start_step(root));

  auto bound = bind_loopback_listener(HubApp{config.app_name, 0}, "127.0.0.1", 0);
  if (!bound) return core::fail("failed to bind resident MCP owner socket: " + bound.error().message);
  Fd listener(*bound);
  auto port = listener_port(listener.get());
  if (!port) return core::fail("failed to read resident MCP owner address: " + port.error().message);

  OwnerEndpoint endpoint;
  endpoint.addr = "127.0.0.1:" + std::to_string(*port);
  endpoint.token = make_owner_token();
  endpoint.pid = static_cast<std::uint32_t>(::getpid());
  endpoint.fingerprint = owner_fingerprint(config);
  endpoint.response_timeout_ms = static_cast<std::uint64_t>(config.response_timeout.count());
  endpoint.generation = make_owner_generation();
  endpoint.started = platform::process_start_ticks(endpoint.pid);
  const OwnerIdentity identity = owner_identity(config);
  endpoint.root = identity.root;
  endpoint.store_dev = identity.dev;
  endpoint.store_ino = identity.ino;
  CORE_TRY(write_owner_endpoint(config, endpoint));
  try {
    std::thread(republish_endpoint_loop, config, endpoint).detach();
  } catch (const std::exception& e) {
    return core::fail(std::string("failed to start the resident MCP owner's endpoint republisher: ") + e.what());
  }
  if (auto nb = set_nonblocking(listener.get()); !nb)
    return core::fail("failed to set resident MCP owner socket non-blocking: " + nb.error().message);

  const auto idle_limit = owner_idle_timeout(config);
  const auto step = idle_poll_step(idle_limit);
  auto serving = std::make_shared<Serving>();
  auto last_activity = Clock::now();
  while (!serving->stop.load()) {
    int conn = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (conn >= 0) {
      last_activity = Clock::now();
      take_connection(conn, config, endpoint, serving, server);
      continue;
    }
    int err = errno;
    if (err == EAGAIN || err == EWOULDBLOCK) {
      if (Clock::now() - last_activity >= idle_limit) break;
      // Wait for the next connection in slices, so a shutdown is seen
      // within one slice and a new connection is taken at once.
      auto until = Clock::now() + step;
      while (!serving->stop.load() && Clock::now() < until) {
        pollfd p{listener.get(), POLLIN, 0};
        if (::poll(&p, 1, 25) > 0) break;
      }
      continue;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  end_owner_process(config, endpoint, server, listener.release(), serving);
}

}  // namespace mcp_dravel
