// The loopback HTTP face reads requests from any local process. Whatever
// the bytes, the reader gives a request or an error text; a request it
// reads is written again and reads back the same; and a whole connection is
// answered with one well-formed response whose body is JSON.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <variant>

#include "core/json.hpp"
#include "core/utf8.hpp"
#include "fuzz_check.hpp"
#include "mcp_dravel/http.hpp"

namespace {

using mcp_dravel::Json;

constexpr std::string_view kToken = "fuzz-token";

// A connection whose peer sent `bytes` and closed its sending side; the
// caller reads and answers on the returned descriptor. `peer` gets the
// other end, for the answer.
int connection_with(std::string_view bytes, int& peer) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) fuzz::fail("socketpair", "no socket pair");
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fds[1], bytes.data() + done, bytes.size() - done);
    if (n <= 0) fuzz::fail("write", "the request did not fit the socket buffer");
    done += static_cast<std::size_t>(n);
  }
  ::shutdown(fds[1], SHUT_WR);
  peer = fds[1];
  return fds[0];
}

mcp_dravel::HttpReadOutcome read_request(std::string_view bytes) {
  int peer = -1;
  int fd = connection_with(bytes, peer);
  auto outcome = mcp_dravel::read_http_message(fd);
  ::close(fd);
  ::close(peer);
  return outcome;
}

std::string written_again(const mcp_dravel::HttpRequest& request) {
  std::string text = request.method + " " + request.path + " HTTP/1.1\r\n";
  if (request.bearer_token) text += "Authorization: Bearer " + *request.bearer_token + "\r\n";
  text += "Content-Length: " + std::to_string(request.body.size()) + "\r\n\r\n" + request.body;
  return text;
}

const mcp_dravel::SharedServer& fuzz_server() {
  static const mcp_dravel::SharedServer server = [] {
    auto s = mcp_dravel::new_server("fuzz", "1", "/");
    s = mcp_dravel::with_tool(std::move(s), mcp_dravel::read_only_tool("echo", "Echo.", Json::object(),
                                                                       [](const auto&, const Json& arguments) {
                                                                         return mcp_dravel::ToolOutcome(arguments);
                                                                       }));
    return mcp_dravel::into_shared_server(std::move(s));
  }();
  return server;
}

void check_connection(std::string_view bytes) {
  int peer = -1;
  int fd = connection_with(bytes, peer);
  std::string response;
  // The answer may be larger than a socket buffer: read it as it comes.
  std::thread reader([&] {
    char buffer[65536];
    for (ssize_t n; (n = ::read(peer, buffer, sizeof buffer)) > 0;) response.append(buffer, static_cast<std::size_t>(n));
  });
  mcp_dravel::serve_http_connection(fd, kToken, fuzz_server());
  ::shutdown(fd, SHUT_WR);
  reader.join();
  ::close(fd);
  ::close(peer);
  if (response.empty()) return;  // the peer sent nothing
  FUZZ_REQUIRE(response.starts_with("HTTP/1.1 "), response);
  auto head_end = response.find("\r\n\r\n");
  FUZZ_REQUIRE(head_end != std::string::npos, response);
  std::string_view body = std::string_view(response).substr(head_end + 4);
  std::string length = "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  FUZZ_REQUIRE(response.substr(0, head_end + 2).find(length) != std::string::npos, response);
  int status = std::stoi(response.substr(9, 3));
  if (status == 202) {
    FUZZ_REQUIRE(body.empty(), response);
  } else {
    FUZZ_REQUIRE(core::parse_json(body), response);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Requests past a socket buffer would need a writer thread; the reader's
  // limits (64 KiB of head, 8 MiB of body) are tested by the unit tests.
  if (size > 65536) return 0;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto outcome = read_request(bytes);
  if (std::holds_alternative<std::monostate>(outcome)) {
    FUZZ_REQUIRE(bytes.empty());
  } else if (auto* error = std::get_if<std::string>(&outcome)) {
    FUZZ_REQUIRE(!error->empty());
  } else {
    const auto& request = std::get<mcp_dravel::HttpRequest>(outcome);
    FUZZ_REQUIRE(request.body.size() <= mcp_dravel::kMaxBodyBytes);
    FUZZ_REQUIRE(core::is_valid_utf8(request.body));
    FUZZ_REQUIRE(!request.root || core::is_valid_utf8(*request.root));
    if (!request.method.empty() && !request.path.empty()) {
      auto again = read_request(written_again(request));
      auto* same = std::get_if<mcp_dravel::HttpRequest>(&again);
      FUZZ_REQUIRE(same, written_again(request));
      FUZZ_REQUIRE(same->method == request.method && same->path == request.path, written_again(request));
      FUZZ_REQUIRE(same->body == request.body && same->bearer_token == request.bearer_token, written_again(request));
    }
  }
  check_connection(bytes);
  return 0;
}
