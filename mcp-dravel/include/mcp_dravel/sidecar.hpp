// The front's view of the resident owner: its configuration, its published
// endpoint, the one-line request protocol, and the election and health
// operations. Starting, electing and retiring owners belongs to the owner
// side; until that side is plugged in through OwnerLifecycle, the defaults
// here only use an endpoint that an owner published itself.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/error.hpp"

namespace mcp_dravel {

inline constexpr std::uint64_t kDefaultResponseTimeoutMs = 300000;
inline constexpr std::string_view kOwnerEndpointFile = "mcp-owner.json";
inline constexpr std::string_view kOwnerPingLine = R"({"jsonrpc":"2.0","id":0,"method":"ping"})";

struct OwnerEndpoint {
  std::string addr;  // "127.0.0.1:port"
  std::string token;
  std::uint32_t pid = 0;
  std::string fingerprint;
  std::uint64_t response_timeout_ms = kDefaultResponseTimeoutMs;
  std::string generation;
  friend bool operator==(const OwnerEndpoint&, const OwnerEndpoint&) = default;
};

// How far a forwarded request got: a request that was not delivered may be
// sent again; after a delivered one a mutating call may have taken effect.
struct OwnerRequestError {
  enum class Kind { Unreachable, NotSent, NoResponse, Malformed };
  Kind kind = Kind::Unreachable;
  std::string message;
  [[nodiscard]] bool delivered() const { return kind == Kind::NoResponse || kind == Kind::Malformed; }
};

struct OwnerDescription {
  std::uint32_t pid = 0;
  std::optional<std::string> generation;
  std::optional<std::string> build;
  std::optional<std::string> detail;
};
// "pid {} generation {} build {}" with "<none>" for what is missing, then
// ": detail" when there is one.
[[nodiscard]] std::string display_owner_endpoint(const OwnerDescription& owner);

struct PingOutcome {
  struct Reachable { OwnerEndpoint endpoint; };
  struct Unresponsive {};
  struct RespawnFailed { std::string message; };
  std::variant<Reachable, Unresponsive, RespawnFailed> value;
};

struct RetirementOutcome {
  struct Healthy {};
  struct Replaced { OwnerEndpoint endpoint; OwnerDescription retired; std::string generation; };
  struct LimitReached { OwnerDescription owner; std::optional<std::string> detail; std::uint32_t count = 0; std::uint64_t window_secs = 600; };
  struct NoReplacement { OwnerDescription owner; std::string failure; };
  std::variant<Healthy, Replaced, LimitReached, NoReplacement> value;
};

struct OwnerConfig;

// Election and health of owners; each member may be left empty for the
// default behaviour described at the free functions below.
struct OwnerLifecycle {
  std::function<core::Result<OwnerEndpoint>(const OwnerConfig&)> ensure;
  std::function<RetirementOutcome(const OwnerConfig&, const OwnerEndpoint&)> retire_stale;
  std::function<PingOutcome(const OwnerConfig&, const OwnerEndpoint&)> ping;
};

struct OwnerConfig {
  std::string program;
  std::vector<std::string> args;
  std::filesystem::path root;
  std::filesystem::path cache_dir;  // where mcp-owner.json lies
  std::optional<std::filesystem::path> lock_dir;
  std::vector<std::pair<std::string, std::string>> env;
  std::chrono::milliseconds response_timeout{kDefaultResponseTimeoutMs};
  std::string version = "0";
  std::shared_ptr<const OwnerLifecycle> lifecycle;
};

[[nodiscard]] std::optional<OwnerEndpoint> read_owner_endpoint(const OwnerConfig& config);
[[nodiscard]] core::Status write_owner_endpoint(const OwnerConfig& config, const OwnerEndpoint& endpoint);
[[nodiscard]] std::optional<OwnerEndpoint> parse_owner_endpoint(std::string_view text);
[[nodiscard]] std::string encode_owner_endpoint(const OwnerEndpoint& endpoint);

// One exchange: writes {"token","line"} and reads {"response"}; the answer is
// the response text, or nothing when the owner had none (a notification).
[[nodiscard]] std::expected<std::optional<std::string>, OwnerRequestError> send_owner_request(
    const OwnerEndpoint& endpoint, std::string_view line, std::chrono::milliseconds read_timeout);

// Default: the published endpoint when it answers a ping, else
// "resident MCP owner did not publish a usable endpoint".
[[nodiscard]] core::Result<OwnerEndpoint> ensure_resident_owner(const OwnerConfig& config);
// Default: healthy.
[[nodiscard]] RetirementOutcome retire_stale_owner(const OwnerConfig& config, const OwnerEndpoint& endpoint);
// Default: the published endpoint, else the one in use, when it answers a
// ping; unresponsive while the endpoint's process lives; else respawn failed
// (the default starts no owner).
[[nodiscard]] PingOutcome ping_owner(const OwnerConfig& config, const OwnerEndpoint& endpoint);

// One pass of the owner's endpoint republisher: false when the owner's
// workspace folder has gone (the owner should end), true otherwise.
[[nodiscard]] bool republish_endpoint_once(const OwnerConfig& config, const OwnerEndpoint& own);
// Every second until the workspace folder goes; then ends the process with 0.
[[noreturn]] void republish_endpoint_loop(OwnerConfig config, OwnerEndpoint own);

}  // namespace mcp_dravel
