#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "mcp_dravel/http.hpp"

namespace mcp_dravel {

namespace {

// The listener's own address, "host:port".
std::optional<std::string> local_address(int listener, std::string& problem, bool& loopback) {
  // sockaddr_storage has room for either address family. If the lookup fails, only `problem` is
  // set and `loopback` keeps its old value.
  sockaddr_storage storage{};
  socklen_t len = sizeof storage;
  if (::getsockname(listener, reinterpret_cast<sockaddr*>(&storage), &len) != 0) {
    problem = std::strerror(errno);
    return std::nullopt;
  }
  char host[INET6_ADDRSTRLEN] = {};
  if (storage.ss_family == AF_INET) {
    const auto& a = reinterpret_cast<const sockaddr_in&>(storage);
    ::inet_ntop(AF_INET, &a.sin_addr, host, sizeof host);
    loopback = (ntohl(a.sin_addr.s_addr) >> 24) == 127;
    return std::string(host) + ":" + std::to_string(ntohs(a.sin_port));
  }
  const auto& a = reinterpret_cast<const sockaddr_in6&>(storage);
  ::inet_ntop(AF_INET6, &a.sin6_addr, host, sizeof host);
  loopback = IN6_IS_ADDR_LOOPBACK(&a.sin6_addr);
  return "[" + std::string(host) + "]:" + std::to_string(ntohs(a.sin6_port));
}

}  // namespace

int serve_loopback_hub(const HubApp& app, std::uint16_t port, HttpServeMode mode, const SharedServer& server,
                       const HubReporter& reporter) {
  const std::string name(app.name);
  // Common exit for all failures. A listener of -1 means that none was opened yet; any other is
  // closed here.
  auto fail = [&](const std::string& message, int listener) {
    if (reporter.problem) reporter.problem(name + " serve: " + message + "\n");
    if (listener >= 0) ::close(listener);
    return 1;
  };
  auto bound = bind_loopback_listener(app, "127.0.0.1", port);
  if (!bound) return fail(bound.error().message, -1);
  const int listener = *bound;
  auto token_path = serve_token_path(app);
  if (!token_path) return fail(token_path.error().message, listener);
  auto token = load_or_create_serve_token(*token_path);
  if (!token) return fail(token.error().message, listener);

  std::string problem;
  bool loopback = false;
  // For display only, so a failed lookup falls back to the requested port.
  std::string shown = local_address(listener, problem, loopback).value_or("127.0.0.1:" + std::to_string(port));
  if (reporter.banner)
    reporter.banner(name + " serve \xE2\x80\x94 MCP over HTTP at http://" + shown + "/mcp\n" + "  token: " +
                    token_path->string() + "\n" + "  host config: url = \"http://" + shown + "/mcp\"\n");

  // Asks again, because the fallback above hides a failure that must stop the start here.
  auto confirmed = local_address(listener, problem, loopback);
  if (!confirmed) return fail("refusing to serve: cannot confirm the listener is loopback: " + problem, listener);
  if (!loopback) return fail("refusing to serve " + *confirmed + ": `" + name + " serve` is loopback-only", listener);
  run_accept_loop(listener, std::move(*token), mode, server);
  ::close(listener);
  return 0;
}

}  // namespace mcp_dravel
