// The loopback HTTP face of a server: one route, POST /mcp, bearer serve
// token, one request per connection. The request reader is hand-written so
// every malformed request gets exactly the answer this transport promises.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/error.hpp"
#include "mcp_dravel/server.hpp"

namespace mcp_dravel {

struct HubApp {
  std::string_view name;
  std::uint16_t port = 0;
};
inline constexpr HubApp kKavelHub{"kavel", 7977};
inline constexpr HubApp kLorvexHub{"lorvex", 7978};

enum class HttpServeMode { Concurrent = 0, Serialized = 1, SingleFlight = 2 };

inline constexpr std::size_t kMaxBodyBytes = 8 * 1024 * 1024;
// The request line and headers together; more is refused with 400 so a local
// process cannot grow a connection's memory without bound.
inline constexpr std::size_t kMaxHeaderBytes = 64 * 1024;

struct HttpRequest {
  std::string method;
  std::string path;
  std::string body;
  std::optional<std::string> bearer_token;
  std::optional<std::string> root;
};

struct HttpResponse {
  std::uint16_t status = 200;
  std::string body;
};

// Nothing when the peer closed before sending a byte; an error text for a
// request that cannot be read.
using HttpReadOutcome = std::variant<std::monostate, HttpRequest, std::string>;
[[nodiscard]] HttpReadOutcome read_http_message(int fd);
[[nodiscard]] core::Status write_http_response(int fd, const HttpResponse& response);

struct SingleFlightState {
  HttpServeMode mode = HttpServeMode::SingleFlight;
  SharedServer server;
  std::mutex* app_lock = nullptr;  // one per hub, shared by its connections
};

// Answer one connection; the caller closes it afterwards.
void serve_http_connection(int fd, std::string_view token, const SharedServer& server);
void serve_http_connection_single_flight(int fd, std::string_view token, const SingleFlightState& state);
[[nodiscard]] std::optional<std::string> dispatch_single_flight(const SingleFlightState& state,
                                                                std::string_view body);

[[nodiscard]] std::optional<std::string> parse_query_pairs(std::string_view query);
[[nodiscard]] std::string inject_query_root(std::string_view body, const std::optional<std::string>& root);
[[nodiscard]] std::string parse_error_body();
[[nodiscard]] std::string busy_error_body(const Json& id);

[[nodiscard]] std::string http_endpoint_url(const HubApp& app);
[[nodiscard]] std::string http_endpoint_url_for_port(std::uint16_t port);
[[nodiscard]] std::string http_endpoint_url_with_root(const HubApp& app, std::string_view path);

// Compares without an early exit, so the time taken does not reveal how
// much of a guessed token was right.
[[nodiscard]] bool constant_time_equals(std::string_view a, std::string_view b);

// A listening socket on a loopback address ("127.0.0.1", "::1", ...) and
// port; any other address is refused before a socket is made.
[[nodiscard]] core::Result<int> bind_loopback_listener(const HubApp& app, std::string_view address,
                                                       std::uint16_t port);
// The port a listener was given (for port 0).
[[nodiscard]] core::Result<std::uint16_t> listener_port(int listener);

// Accepts connections until the listener is shut down, one detached thread
// per connection with 30 s socket time-outs; a connection from another local
// user is closed unanswered. Other accept failures are
// reported on standard error as "{server name} serve: accept failed: {}" and
// the loop goes on.
void run_accept_loop(int listener, std::string token, HttpServeMode mode, SharedServer server);

// Where a hub's start-up texts go: the banner (the endpoint and the token
// file, never the token) and the reason it could not start. Each is whole
// text with its line ends.
struct HubReporter {
  std::function<void(std::string_view)> banner;
  std::function<void(std::string_view)> problem;
};

// Binds 127.0.0.1 on `port`, loads or creates the app's serve token, hands
// the banner to the reporter and serves until the listener is shut down: 0
// then, 1 when the hub cannot start.
[[nodiscard]] int serve_loopback_hub(const HubApp& app, std::uint16_t port, HttpServeMode mode,
                                     const SharedServer& server, const HubReporter& reporter);

// ---- serve token ----

// <roaming data folder>/<app>/serve-token, or "cannot resolve a home directory".
[[nodiscard]] core::Result<std::filesystem::path> serve_token_path(const HubApp& app);
// The trimmed token of the file, or a new one: 32 random bytes as 64
// lower-case hex digits. A new file is created exclusively with mode 0600
// in a folder of mode 0700; when two processes create it at once both end
// up with the token that won. The token is never logged.
[[nodiscard]] core::Result<std::string> load_or_create_serve_token(const std::filesystem::path& path);
// The trimmed token of the file, or nothing when it is missing, unreadable
// or blank; never creates anything (for status and removal paths).
[[nodiscard]] std::optional<std::string> read_serve_token(const std::filesystem::path& path);

}  // namespace mcp_dravel
