#include "mcp_serve/commands.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "git/repo.hpp"
#include "git/store_snapshot.hpp"
#include "mcp_dravel/http.hpp"
#include "mcp_dravel/owner.hpp"
#include "mcp_serve/probe.hpp"
#include "mcp_serve/server.hpp"

namespace mcp_serve {

namespace fs = std::filesystem;

namespace {

// Handler warnings are for the operator: one line each on standard error.
void warn_line(std::string_view line) {
  std::string text = std::string(line) + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void err_line(const std::string& line) {
  std::fflush(stdout);
  warn_line(line);
}

// The listener's own address, "host:port".
std::optional<std::string> local_address(int listener, std::string& problem, bool& loopback) {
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

// Binds, loads the serve token, prints the banner and serves forever; 1
// when it cannot start.
int serve_loopback_http(const mcp_dravel::HubApp& app, std::uint16_t port, mcp_dravel::HttpServeMode mode,
                        const mcp_dravel::SharedServer& server) {
  const std::string name(app.name);
  auto fail = [&](const std::string& message, int listener) {
    err_line(name + " serve: " + message);
    if (listener >= 0) ::close(listener);
    return 1;
  };
  auto bound = mcp_dravel::bind_loopback_listener(app, "127.0.0.1", port);
  if (!bound) return fail(bound.error().message, -1);
  const int listener = *bound;
  auto token_path = mcp_dravel::serve_token_path(app);
  if (!token_path) return fail(token_path.error().message, listener);
  auto token = mcp_dravel::load_or_create_serve_token(*token_path);
  if (!token) return fail(token.error().message, listener);

  std::string problem;
  bool loopback = false;
  std::string shown = local_address(listener, problem, loopback).value_or("127.0.0.1:" + std::to_string(port));
  std::string banner = name + " serve \xE2\x80\x94 MCP over HTTP at http://" + shown + "/mcp\n" +
                       "  token: " + token_path->string() + "\n" + "  host config: url = \"http://" + shown +
                       "/mcp\"\n";
  std::fwrite(banner.data(), 1, banner.size(), stdout);
  std::fflush(stdout);

  auto confirmed = local_address(listener, problem, loopback);
  if (!confirmed) return fail("refusing to serve: cannot confirm the listener is loopback: " + problem, listener);
  if (!loopback)
    return fail("refusing to serve " + *confirmed + ": `" + name + " serve` is loopback-only", listener);
  mcp_dravel::run_accept_loop(listener, std::move(*token), mode, server);
  ::close(listener);
  return 0;
}

}  // namespace

int run_mcp(const fs::path& issue_root, bool hub) {
  auto server = build_kavel_server(issue_root, hub, warn_line);
  server.operator_log = std::make_shared<const mcp_dravel::OperatorLog>(warn_line);
  if (!hub) {
    server = mcp_dravel::with_owner(std::move(server), owner_config_for(issue_root));
    // Without a store there is nothing for an owner to hold: report a
    // failed start and serve on without one.
    if (!git::store_root_has_store(issue_root)) server.require_owner = false;
  }
  return mcp_dravel::serve_stdio(mcp_dravel::into_shared_server(std::move(server)));
}

int run_mcp_owner(const fs::path& issue_root) {
  const fs::path root = git::resolve_store_root(issue_root);
  auto server = mcp_dravel::into_shared_server(build_kavel_server(root, false, warn_line));
  auto ran = mcp_dravel::run_resident_owner(owner_config_for(root), root, server, owner_start_step);
  if (!ran) {
    err_line("kavel mcp-owner error: " + ran.error().text());
    // The start step may have left the store's background threads running;
    // the process ends here rather than tearing its state down under them.
    std::fflush(nullptr);
    std::_Exit(1);
  }
  return 0;
}

int serve_http_hub(const fs::path& issue_root, std::uint16_t port) {
  auto server = mcp_dravel::into_shared_server(build_kavel_server(issue_root, true, warn_line));
  return serve_loopback_http(mcp_dravel::kKavelHub, port, mcp_dravel::HttpServeMode::Concurrent, server);
}

int report_hub_probe(std::uint16_t kavel_port) {
  const auto report = hub_probe_report(kavel_port);
  std::fwrite(report.out.data(), 1, report.out.size(), stdout);
  std::fflush(stdout);
  if (!report.err.empty()) {
    std::fwrite(report.err.data(), 1, report.err.size(), stderr);
    std::fflush(stderr);
  }
  return report.code;
}

}  // namespace mcp_serve
