/*
 * Serves JSON-RPC over HTTP on a loopback listener, one request per connection. The accept loop
 * gives each socket to a detached thread, which checks the peer's user, reads and validates one
 * message, dispatches its body and writes one response. Read failures travel as plain text, and
 * the start of that text picks the HTTP status. The threads share the token, the server and one
 * application mutex; the serve mode decides whether a request ignores that mutex, waits for it or
 * is turned away as busy.
 */
#include "mcp_dravel/http.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>

#include "core/text.hpp"
#include "platform/detached.hpp"
#include "mcp_dravel/socket.hpp"
#include "utf8.hpp"

namespace mcp_dravel {

namespace {

// Reads through an 8192-byte buffer, as the connection's buffered reader.
class BufferedReader {
 public:
  // The descriptor is borrowed: nothing here closes it, so it has to stay open as long as the
  // reader is used.
  explicit BufferedReader(int fd) : fd_(fd) {}

  // A line up to and including "\n" (or to end of input). Error text on a
  // read failure.
  core::Result<std::string> read_line(std::size_t& budget) {
    std::string line;
    for (;;) {
      // Equal positions mean that every buffered byte has been used. Both start at 0, so the first
      // call reads from the socket.
      if (pos_ == len_) {
        auto filled = fill();
        if (!filled) return std::unexpected(filled.error());
        // End of input is not an error here. The caller gets what was gathered so far, and an
        // empty string means that nothing was left, since even a blank line carries its "\n".
        if (*filled == 0) return line;
      }
      const char* start = buffer_ + pos_;
      const void* nl = std::memchr(start, '\n', len_ - pos_);
      std::size_t take = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - start) + 1 : len_ - pos_;
      // The budget is tested before the bytes are appended, so a line without an end cannot grow
      // past it. It is passed by reference and shrinks across calls, which makes it a limit on all
      // lines together.
      if (take > budget) return core::fail("headers too large: more than " + std::to_string(kMaxHeaderBytes) + " bytes");
      budget -= take;
      line.append(start, take);
      pos_ += take;
      if (nl) return line;
    }
  }

  core::Status read_exact(std::string& out, std::size_t count) {
    out.reserve(count);
    // The size of `out` is the progress counter, so `out` has to be empty on entry. A count of 0
    // returns without touching the socket.
    while (out.size() < count) {
      if (pos_ == len_) {
        auto filled = fill();
        if (!filled) return std::unexpected(filled.error());
        // Unlike in read_line, an early end of input is an error, because the sender promised
        // `count` bytes.
        if (*filled == 0) return core::fail("failed to fill whole buffer");
      }
      std::size_t take = std::min(count - out.size(), len_ - pos_);
      out.append(buffer_ + pos_, take);
      pos_ += take;
    }
    return {};
  }

 private:
  core::Result<std::size_t> fill() {
    for (;;) {
      ssize_t n = ::recv(fd_, buffer_, sizeof buffer_, 0);
      // A signal interrupted the wait before any data arrived, so the read is simply repeated.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return core::fail(errno_text(errno));
      pos_ = 0;
      len_ = static_cast<std::size_t>(n);
      return len_;
    }
  }

  int fd_;
  char buffer_[8192];
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
};

const char* reason_of(std::uint16_t status) {
  switch (status) {
    case 200: return "OK";
    case 202: return "Accepted";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Payload Too Large";
    default: return "Error";
  }
}

std::string error_body(std::string_view text) { return compact_json(Json{{"error", std::string(text)}}); }

constexpr std::string_view kBodyTooLarge = "body too large: ";

// A read failure's status: 413 for a body past the limit, 400 for the rest.
std::uint16_t status_of_read_error(std::string_view error) { return error.starts_with(kBodyTooLarge) ? 413 : 400; }

// The body of a request sent with "Transfer-Encoding: chunked": chunks of a
// hexadecimal size line (extensions after ";" ignored) and that many bytes
// and a line end, up to the chunk of size 0 and the trailer lines after it,
// which are skipped. At most kMaxBodyBytes in all; the size lines and the
// trailers share `budget` with the headers.
std::optional<std::string> read_chunked_body(BufferedReader& reader, std::size_t& budget, std::string& body) {
  for (;;) {
    auto line = reader.read_line(budget);
    if (!line) return "read body: " + line.error().message;
    // Without a ";" find returns npos and the whole line is kept. "1a;x=y" is cut to "1a", which
    // is read as 26.
    std::string_view size_text = core::trim(std::string_view(*line).substr(0, line->find(';')));
    std::uint64_t size = 0;
    auto [end, ec] = std::from_chars(size_text.data(), size_text.data() + size_text.size(), size, 16);
    // The number has to span the whole text: "1g" stops at the g and is refused. An empty line, as
    // at end of input, is refused too.
    if (size_text.empty() || ec != std::errc() || end != size_text.data() + size_text.size())
      return "invalid chunk size: " + std::string(core::trim(*line));
    // The subtraction cannot wrap, because each earlier chunk passed this same test and the body
    // never exceeds the limit. Adding `size` to the body length instead could overflow for a huge
    // chunk size.
    if (size > kMaxBodyBytes - body.size())
      return std::string(kBodyTooLarge) + "more than " + std::to_string(kMaxBodyBytes) + " bytes";
    if (size == 0) break;
    std::string chunk;
    if (auto s = reader.read_exact(chunk, static_cast<std::size_t>(size)); !s) return "read body: " + s.error().message;
    body += chunk;
    auto after = reader.read_line(budget);
    if (!after) return "read body: " + after.error().message;
    // An empty string is end of input and is refused; a bare "\r\n" trims to nothing and passes.
    if (after->empty() || !core::trim(*after).empty())
      return std::string("read body: a chunk does not end with a line end");
  }
  for (;;) {
    auto trailer = reader.read_line(budget);
    if (!trailer) return "read body: " + trailer.error().message;
    // Either end of input or a blank line ends the trailers, and with them the body.
    if (trailer->empty() || core::trim(*trailer).empty()) return std::nullopt;
  }
}

}  // namespace

// Yields one of three outcomes: monostate when the peer closed without sending anything, a string
// for an error, or the complete request. Request line, headers, chunk sizes and trailers draw on a
// single budget.
HttpReadOutcome read_http_message(int fd) {
  BufferedReader reader(fd);
  std::size_t budget = kMaxHeaderBytes;
  auto request_line = reader.read_line(budget);
  if (!request_line) {
    if (request_line.error().message.starts_with("headers too large")) return request_line.error().message;
    return "read request line: " + request_line.error().message;
  }
  if (request_line->empty()) return std::monostate{};

  HttpRequest request;
  {
    std::string_view rest = *request_line;
    // Returns an empty word once the line is used up, so a short request line gives an empty
    // method or path instead of an error here. The protocol version after the target is not looked
    // at.
    auto next_word = [&rest]() {
      std::size_t b = 0;
      while (b < rest.size() && std::isspace(static_cast<unsigned char>(rest[b]))) ++b;
      std::size_t e = b;
      while (e < rest.size() && !std::isspace(static_cast<unsigned char>(rest[e]))) ++e;
      std::string word(rest.substr(b, e - b));
      rest.remove_prefix(e);
      return word;
    };
    request.method = next_word();
    std::string target = next_word();
    // "/mcp?root=/a" becomes the path "/mcp" and the root "/a"; other query parameters are
    // dropped.
    if (auto q = target.find('?'); q != std::string::npos) {
      request.path = target.substr(0, q);
      request.root = parse_query_pairs(std::string_view(target).substr(q + 1));
    } else {
      request.path = target;
    }
  }

  std::size_t content_length = 0;
  bool chunked = false;
  for (;;) {
    auto line = reader.read_line(budget);
    if (!line) {
      if (line.error().message.starts_with("headers too large")) return line.error().message;
      return "read header: " + line.error().message;
    }
    // End of input also finishes the headers, just as the blank line tested below does.
    if (line->empty()) break;
    std::string_view text = *line;
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    if (text.empty()) break;
    auto colon = text.find(':');
    if (colon == std::string_view::npos) continue;
    // Header names are case-insensitive, so they are lowered once before the comparisons.
    const std::string name = core::ascii_lower(core::trim(text.substr(0, colon)));
    std::string_view value = core::trim(text.substr(colon + 1));
    if (name == "authorization") {
      // The last Authorization header wins: one with another scheme clears a token that an earlier
      // header set.
      if (value.size() >= 7 && (value.starts_with("Bearer ") || value.starts_with("bearer ")))
        request.bearer_token = std::string(core::trim(value.substr(7)));
      else
        request.bearer_token.reset();
    } else if (name == "content-length") {
      std::string_view digits = value;
      if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
      std::uint64_t n = 0;
      bool ok = !digits.empty();
      for (char c : digits) ok = ok && c >= '0' && c <= '9';
      if (ok) {
        // A number too large for 64 bits fails here and is reported as invalid. One that fits but
        // exceeds the body limit gets the "body too large" text, which becomes status 413.
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
        ok = ec == std::errc() && end == digits.data() + digits.size();
      }
      if (!ok) return "invalid Content-Length: " + std::string(value);
      if (n > kMaxBodyBytes) return std::string(kBodyTooLarge) + std::to_string(n) + " bytes";
      content_length = static_cast<std::size_t>(n);
    } else if (name == "transfer-encoding") {
      // The body's framing; it decides over a Content-Length.
      if (core::ascii_lower(value) != "chunked") return "unsupported Transfer-Encoding: " + std::string(value);
      chunked = true;
    }
  }
  // Without either framing header the length is 0 and read_exact returns at once, so a bodyless
  // request does not wait for more bytes.
  if (chunked) {
    if (auto error = read_chunked_body(reader, budget, request.body)) return *error;
  } else if (auto s = reader.read_exact(request.body, content_length); !s) {
    return "read body: " + s.error().message;
  }
  if (first_invalid_utf8(request.body)) return std::string("body is not valid UTF-8");
  return request;
}

core::Status write_http_response(int fd, const HttpResponse& response) {
  std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + reason_of(response.status) +
                     "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(response.body.size()) +
                     "\r\nConnection: close\r\n\r\n";
  if (auto s = write_all(fd, head, true); !s) return core::fail("write response: " + s.error().message);
  if (auto s = write_all(fd, response.body, true); !s) return core::fail("write response: " + s.error().message);
  return {};
}

bool constant_time_equals(std::string_view a, std::string_view b) {
  // The length of the token is not a secret (always 64); its bytes are.
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  // The loop covers the longer input and has no early exit, so the position of the first
  // difference does not change the number of rounds. Missing bytes count as 0; "a" and "a\0"
  // therefore differ only through the initial 1 in `diff`.
  std::size_t n = std::max(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    diff |= static_cast<unsigned char>(x ^ y);
  }
  return diff == 0;
}

std::string parse_error_body() {
  // The id is null because none can be read from a body that does not parse.
  return R"({"error":{"code":-32700,"message":"parse error: body is not valid JSON"},"id":null,"jsonrpc":"2.0"})";
}

// Echoes the caller's id so that the client can match the refusal to its request.
std::string busy_error_body(const Json& id) {
  Json out = Json::object();
  out["error"] = Json{{"code", -32000},
                      {"data", Json{{"executed", false}, {"kind", "busy"}, {"retryable", true}}},
                      {"message",
                       "Server busy: another application request is running; this request was not executed. Retry "
                       "after it completes."}};
  out["id"] = id;
  out["jsonrpc"] = "2.0";
  return compact_json(out);
}

// Concurrent mode, or a missing mutex, takes no lock. Serialized mode waits its turn. The
// remaining mode lets light methods through and refuses other requests while one is running.
std::optional<std::string> dispatch_single_flight(const SingleFlightState& state, std::string_view body) {
  if (state.mode == HttpServeMode::Concurrent || state.app_lock == nullptr)
    return handle_request_line(state.server, body);
  if (state.mode == HttpServeMode::Serialized) {
    std::lock_guard lock(*state.app_lock);
    return handle_request_line(state.server, body);
  }
  // This parse only finds the method and the id. The handler still receives the original text.
  auto parsed = parse_request_json(body);
  std::string method;
  if (parsed && parsed->is_object())
    if (auto m = parsed->find("method"); m != parsed->end() && m->is_string()) method = *m;
  // These methods skip the lock, so a client can still ping or list tools while a long request
  // holds it.
  static constexpr std::string_view kLight[] = {"ping",          "initialize",      "tools/list",
                                                "activity/list", "server/discover", "notifications/initialized"};
  for (auto light : kLight)
    if (method == light) return handle_request_line(state.server, body);
  // Tries once and does not wait. When it succeeds, the lock is held until the handler has
  // returned.
  std::unique_lock lock(*state.app_lock, std::try_to_lock);
  if (!lock.owns_lock()) {
    // A message without an id is a notification and gets no JSON-RPC reply, so it ends as nullopt,
    // which is sent as an empty 202.
    if (parsed && parsed->is_object() && parsed->contains("id")) return busy_error_body((*parsed)["id"]);
    return std::nullopt;
  }
  return handle_request_line(state.server, body);
}

namespace {

// Reads, checks and answers one request; `dispatch` is the only part that differs between the
// serve modes. The checks run in a fixed order of path, token, method and JSON, so a GET on /mcp
// without a token gets 401 and not 405.
template <class Dispatch>
void answer_connection(int fd, std::string_view token, Dispatch&& dispatch) {
  auto outcome = read_http_message(fd);
  // The peer closed without sending a request, so there is nothing to answer.
  if (std::holds_alternative<std::monostate>(outcome)) return;
  HttpResponse response;
  if (auto* error = std::get_if<std::string>(&outcome)) {
    response = {status_of_read_error(*error), error_body(*error)};
  } else {
    auto& request = std::get<HttpRequest>(outcome);
    if (request.path != "/mcp") {
      response = {404, error_body("not found")};
    } else if (!request.bearer_token || !constant_time_equals(*request.bearer_token, token)) {
      response = {401, error_body("unauthorized")};
    } else if (request.method != "POST") {
      response = {405, error_body("method not allowed")};
    } else if (!parse_request_json(request.body)) {
      // The HTTP exchange itself succeeded, so bad JSON is reported with status 200 and a JSON-RPC
      // error in the body.
      response = {200, parse_error_body()};
    } else {
      auto answer = dispatch(inject_query_root(request.body, request.root));
      // An empty optional means that there is no reply to send; it becomes 202 with no body.
      response = answer ? HttpResponse{200, std::move(*answer)} : HttpResponse{202, ""};
    }
  }
  (void)write_http_response(fd, response);
}

}  // namespace

void serve_http_connection(int fd, std::string_view token, const SharedServer& server) {
  answer_connection(fd, token, [&](const std::string& body) { return handle_request_line(server, body); });
}

void serve_http_connection_single_flight(int fd, std::string_view token, const SingleFlightState& state) {
  answer_connection(fd, token, [&](const std::string& body) { return dispatch_single_flight(state, body); });
}

// Returns the decoded value of the first "root" parameter. If that value is blank the result is
// nullopt, and later "root" parameters are not tried.
std::optional<std::string> parse_query_pairs(std::string_view query) {
  while (true) {
    auto amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    if (auto eq = piece.find('='); eq != std::string_view::npos && piece.substr(0, eq) == "root") {
      std::string_view raw = piece.substr(eq + 1);
      std::string bytes;
      for (std::size_t i = 0; i < raw.size(); ++i) {
        // -1 stands for a missing or non-hex digit, and the bounds test keeps both lookups inside
        // the text. "%2F" gives 2 * 16 + 15 = 47, a "/"; a broken escape such as "%zz" is kept as
        // it stands.
        const int high = i + 2 < raw.size() ? core::hex_digit_value(raw[i + 1]) : -1;
        const int low = i + 2 < raw.size() ? core::hex_digit_value(raw[i + 2]) : -1;
        if (raw[i] == '%' && high >= 0 && low >= 0) {
          bytes += static_cast<char>(high * 16 + low);
          i += 2;
        } else {
          bytes += raw[i];
        }
      }
      // Escapes can produce arbitrary bytes, so invalid UTF-8 is replaced before the value goes
      // into a JSON document.
      std::string decoded = core::replace_invalid_utf8(bytes);
      if (trim_unicode_whitespace(decoded).empty()) return std::nullopt;
      return decoded;
    }
    if (amp == std::string_view::npos) return std::nullopt;
    query.remove_prefix(amp + 1);
  }
}

// Adds the root from the URL to the arguments of a tools/call request. In all other cases the body
// comes back unchanged byte for byte; only an altered document is serialized again.
std::string inject_query_root(std::string_view body, const std::optional<std::string>& root) {
  if (!root) return std::string(body);
  auto parsed = core::parse_json(body);
  if (!parsed || !parsed->is_object()) return std::string(body);
  Json doc = std::move(*parsed);
  auto method = doc.find("method");
  auto params = doc.find("params");
  if (method == doc.end() || *method != "tools/call" || params == doc.end() || !params->is_object())
    return std::string(body);
  if (!params->contains("arguments")) (*params)["arguments"] = Json::object();
  Json& arguments = (*params)["arguments"];
  // A root given in the arguments takes precedence over the one in the URL.
  if (!arguments.is_object() || arguments.contains("root")) return std::string(body);
  arguments["root"] = *root;
  return compact_json(doc);
}

std::string http_endpoint_url_for_port(std::uint16_t port) {
  return "http://127.0.0.1:" + std::to_string(port) + "/mcp";
}

std::string http_endpoint_url(const HubApp& app) { return http_endpoint_url_for_port(app.port); }

std::string http_endpoint_url_with_root(const HubApp& app, std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = http_endpoint_url(app) + "?root=";
  // The unsigned type keeps the shift below from going negative for bytes above 127. A space
  // becomes "%20", and parse_query_pairs reverses the encoding.
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '/' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    }
  }
  return out;
}

// Accepts only numeric addresses, as inet_pton resolves no names: "localhost" is an invalid listen
// address here. On success the caller owns the returned descriptor and has to close it.
core::Result<int> bind_loopback_listener(const HubApp& app, std::string_view address, std::uint16_t port) {
  std::string host(address);
  std::string shown = host.find(':') != std::string::npos ? "[" + host + "]:" + std::to_string(port)
                                                          : host + ":" + std::to_string(port);
  sockaddr_storage storage{};
  socklen_t len = 0;
  in_addr v4{};
  in6_addr v6{};
  bool loopback = false;
  int family = AF_INET;
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) {
    loopback = (ntohl(v4.s_addr) >> 24) == 127;
    auto* a = reinterpret_cast<sockaddr_in*>(&storage);
    a->sin_family = AF_INET;
    a->sin_port = htons(port);
    a->sin_addr = v4;
    len = sizeof(sockaddr_in);
  } else if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    loopback = IN6_IS_ADDR_LOOPBACK(&v6);
    family = AF_INET6;
    auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(port);
    a->sin6_addr = v6;
    len = sizeof(sockaddr_in6);
  } else {
    return core::fail("invalid listen address: " + host);
  }
  // Refuses before any socket is created, so a non-loopback address is never opened, even briefly.
  if (!loopback) return core::fail("refusing to bind " + shown + ": `" + std::string(app.name) + " serve` is loopback-only");
  Fd fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return core::fail("bind " + shown + ": " + errno_text(errno));
  int one = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&storage), len) != 0 || ::listen(fd.get(), 128) != 0)
    return core::fail("bind " + shown + ": " + errno_text(errno));
  return fd.release();
}

// Asks the kernel for the bound port, which is the way to learn it after binding port 0. The
// stored port is in network byte order, hence ntohs.
core::Result<std::uint16_t> listener_port(int listener) {
  sockaddr_storage storage{};
  socklen_t len = sizeof storage;
  if (::getsockname(listener, reinterpret_cast<sockaddr*>(&storage), &len) != 0) return core::fail(errno_text(errno));
  if (storage.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
  return ntohs(reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port);
}

// Blocks the calling thread until the listener is shut down or closed. It does not close the
// listener itself, and it does not wait for connection threads that are still running.
void run_accept_loop(int listener, std::string token, HttpServeMode mode, SharedServer server) {
  // Token and mutex are shared pointers because the detached threads can outlive this call and its
  // locals.
  auto shared_token = std::make_shared<const std::string>(std::move(token));
  auto app_lock = std::make_shared<std::mutex>();
  for (;;) {
    int conn = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) {
      // Saved at once, since later calls may overwrite errno.
      int err = errno;
      if (err == EINVAL || err == EBADF || err == ENOTSOCK) return;  // the listener was shut down or closed
      // Neither error concerns the listener: a signal arrived, or one client gave up before it was
      // accepted.
      if (err == EINTR || err == ECONNABORTED) continue;
      (void)write_all(2, server->name + " serve: accept failed: " + errno_text(err) + "\n", false);
      // Out of descriptors or memory: give running connections a moment.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    (void)set_socket_timeout(conn, SO_RCVTIMEO, std::chrono::seconds(30));
    (void)set_socket_timeout(conn, SO_SNDTIMEO, std::chrono::seconds(30));
    std::thread([conn, shared_token, mode, server, app_lock] {
      Fd fd(conn);
      // An exception that left a detached thread would terminate the whole process.
      try {
        // A loopback port is open to every local user: only our own may call.
        if (!platform::loopback_peer_is_same_user(fd.get())) return;
        if (mode == HttpServeMode::Concurrent) {
          serve_http_connection(fd.get(), *shared_token, server);
        } else {
          // The state holds a raw pointer to the mutex; the shared pointer captured by the lambda
          // keeps the mutex alive meanwhile.
          SingleFlightState state{mode, server, app_lock.get()};
          serve_http_connection_single_flight(fd.get(), *shared_token, state);
        }
      } catch (...) {
        // The connection closes without an answer; the hub goes on.
      }
      ::shutdown(fd.get(), SHUT_WR);
      // Closing with unread request bytes would reset the connection and
      // could destroy the answer in flight; read a bounded remainder first.
      (void)set_socket_timeout(fd.get(), SO_RCVTIMEO, std::chrono::milliseconds(200));
      char sink[8192];
      // Stops after about 1 MiB, at end of input, or when a read fails or times out.
      for (std::size_t drained = 0; drained < 1024 * 1024;) {
        ssize_t n = ::recv(fd.get(), sink, sizeof sink, 0);
        if (n <= 0) break;
        drained += static_cast<std::size_t>(n);
      }
    }).detach();
  }
}

}  // namespace mcp_dravel
