// The resident owner seen from both sides: its configuration, its published
// endpoint (`mcp-owner.json`), the one-line request protocol, the health
// report, and the client operations a front process uses to find, start,
// check, retire and stop the owner of its workspace. The owner process
// itself is in owner.hpp.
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
#include "core/json.hpp"

namespace mcp_dravel {

inline constexpr std::uint64_t kDefaultResponseTimeoutMs = 300000;
inline constexpr std::string_view kOwnerEndpointFile = "mcp-owner.json";
inline constexpr std::string_view kOwnerLockFile = "mcp-owner.lock";
inline constexpr std::string_view kOwnerRetirementsFile = "mcp-owner-retirements.json";
inline constexpr std::string_view kOwnerPingLine = R"({"jsonrpc":"2.0","id":0,"method":"ping"})";
inline constexpr std::string_view kOwnerHealthLine = R"({"jsonrpc":"2.0","id":0,"method":"owner/health"})";
inline constexpr std::string_view kOwnerShutdownLine = R"({"jsonrpc":"2.0","id":0,"method":"owner/shutdown"})";
inline constexpr std::string_view kOwnerShutdownAnswer = R"({"jsonrpc":"2.0","result":{"status":"shutting_down"}})";

// Connect of every exchange.
inline constexpr std::chrono::milliseconds kOwnerConnectTimeout{1000};
// Each write of a request line.
inline constexpr std::chrono::milliseconds kOwnerWriteTimeout{5000};
// Answer wait of the control lines (ping, owner/shutdown): an owner answers
// them on a thread of their own at once, so a published owner that accepts
// but never answers cannot hold a front for the long call time-out.
inline constexpr std::chrono::milliseconds kOwnerControlTimeout{2000};
inline constexpr std::chrono::milliseconds kOwnerHealthTimeout{5000};
// How long a front waits for the owner it started to publish: it does once
// it has opened its store, which takes a while for a large one.
inline constexpr std::chrono::milliseconds kOwnerStartWait{30000};
// Owners started again after one left unpublished with the lock free.
inline constexpr int kOwnerRestarts = 3;
inline constexpr std::chrono::milliseconds kOwnerExitWait{3000};
inline constexpr std::chrono::milliseconds kOwnerPollStep{25};

struct OwnerEndpoint {
  std::string addr;  // "127.0.0.1:port"
  std::string token;
  std::uint32_t pid = 0;
  std::string fingerprint;
  std::uint64_t response_timeout_ms = kDefaultResponseTimeoutMs;
  std::string generation;
  // The owner process's start time in clock ticks since boot, so a later
  // process that reuses the pid is not taken for the owner. Written after
  // the other keys; readers that do not know it ignore it.
  std::optional<std::uint64_t> started;
  // The workspace the owner serves: its canonical root and the device and
  // inode of its watched folder. A copied workspace carries the original's
  // endpoint file, which names the original's owner; these tell them apart.
  // Written after the other keys; a file without them names any workspace.
  std::string root;
  std::optional<std::uint64_t> store_dev;
  std::optional<std::uint64_t> store_ino;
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

// ---- health ----

enum class OwnerHealthState { Ready, Unhealthy, Unknown };
[[nodiscard]] std::string_view owner_health_state_text(OwnerHealthState state);

// The verdict of an application's health function.
struct AppHealth {
  OwnerHealthState state = OwnerHealthState::Unknown;
  std::optional<std::string> detail;
  friend bool operator==(const AppHealth&, const AppHealth&) = default;
};

// The answer to owner/health: the verdict plus who answered.
struct OwnerHealthReport {
  OwnerHealthState state = OwnerHealthState::Unknown;
  std::optional<std::string> detail;
  std::uint32_t pid = 0;
  std::string fingerprint;
  std::string generation;
  friend bool operator==(const OwnerHealthReport&, const OwnerHealthReport&) = default;
};
[[nodiscard]] core::Json serialize_owner_health_report(const OwnerHealthReport& report);
// state, pid, fingerprint and generation required; detail optional; an
// unknown state text refuses the report.
[[nodiscard]] core::Result<OwnerHealthReport> parse_owner_health_report(const core::Json& value);

// "pid {} generation {} build {}" ("<none>" for an empty generation or
// fingerprint), then ": detail" when there is one.
[[nodiscard]] std::string display_health_report(const OwnerHealthReport& report);

// The application's health function behind a deadline: shared by every copy
// of the configuration, so at most one call of the function runs per owner.
class HealthHook {
 public:
  explicit HealthHook(std::function<AppHealth()> function);
  // Never fails; waits at most kHealthHookDeadline.
  [[nodiscard]] AppHealth run() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};
inline constexpr std::chrono::milliseconds kHealthHookDeadline{2000};

// ---- configuration ----

struct OwnerLifecycle;

struct OwnerConfig {
  std::string app_name;
  std::string version = "0";  // first part of the owner fingerprint
  std::filesystem::path root;       // working folder of a started owner
  std::filesystem::path cache_dir;  // mcp-owner.json, .lock and -retirements.json
  // Arguments the owner is started with. Without any, a front never starts
  // an owner and only uses one that published itself.
  std::vector<std::string> args;
  std::string program;  // the executable name looked up when the running one is gone
  // The folder whose disappearance ends the owner; `root` when none.
  std::optional<std::filesystem::path> watch_dir;
  // An environment variable (milliseconds, "+"? digits) overriding `idle_timeout`.
  std::optional<std::string> idle_timeout_env;
  std::chrono::milliseconds idle_timeout{600000};
  std::chrono::milliseconds response_timeout{kDefaultResponseTimeoutMs};
  std::shared_ptr<const std::function<void()>> exit_hook;
  std::shared_ptr<const HealthHook> health_hook;
  std::shared_ptr<const OwnerLifecycle> lifecycle;
  // Whether an owner has anything to serve yet (an application's store, say).
  // While it answers false a front neither looks for nor starts an owner and
  // writes nothing; the first call after it answers true elects one. Absent:
  // always.
  std::shared_ptr<const std::function<bool()>> can_serve;
};

// app_name and program = the name; the other fields at their defaults, args
// {"mcp-owner"}.
[[nodiscard]] OwnerConfig owner_config_new(std::string_view app_name, std::filesystem::path root,
                                           std::filesystem::path cache_dir);
[[nodiscard]] OwnerConfig with_exit_hook(OwnerConfig config, std::function<void()> hook);
[[nodiscard]] OwnerConfig with_health_hook_fn(OwnerConfig config, std::function<AppHealth()> function);
[[nodiscard]] OwnerConfig with_can_serve(OwnerConfig config, std::function<bool()> check);
[[nodiscard]] bool owner_can_serve(const OwnerConfig& config);
// The configuration's health verdict, or unknown ("no application health
// hook is configured") without one.
[[nodiscard]] AppHealth owner_health_report(const OwnerConfig& config);

[[nodiscard]] std::filesystem::path owner_endpoint_path(const OwnerConfig& config);

// ---- endpoint file ----

[[nodiscard]] std::optional<OwnerEndpoint> read_owner_endpoint(const OwnerConfig& config);
// Creates the cache folder (mode 0700) and replaces the file atomically (0600).
[[nodiscard]] core::Status write_owner_endpoint(const OwnerConfig& config, const OwnerEndpoint& endpoint);
[[nodiscard]] std::optional<OwnerEndpoint> parse_owner_endpoint(std::string_view text);
[[nodiscard]] std::string encode_owner_endpoint(const OwnerEndpoint& endpoint);

// ---- identity of an owner run ----

// The workspace a configuration serves: the canonical form of `root` and the
// device and inode of `watch_dir` (else `root`), none when it cannot be read.
struct OwnerIdentity {
  std::string root;
  std::optional<std::uint64_t> dev;
  std::optional<std::uint64_t> ino;
};
[[nodiscard]] OwnerIdentity owner_identity(const OwnerConfig& config);
// Whether the endpoint names an owner of this configuration's workspace: its
// root and folder identity, where it carries them, are the configuration's.
[[nodiscard]] bool endpoint_serves(const OwnerConfig& config, const OwnerEndpoint& endpoint);
// The owner's answer to `ping`: {"owner":{"root","store_dev","store_ino"}}.
[[nodiscard]] core::Json owner_ping_result(const OwnerEndpoint& endpoint);
// Whether an owner's answer line is its refusal of the request's token: the
// listener at that address is not the owner the endpoint names, and the
// request was not run.
[[nodiscard]] bool is_owner_token_refusal(std::string_view response);
inline constexpr std::string_view kOwnerTokenRefusal = "Invalid resident MCP owner token";

// 32 random bytes as 64 lower-case hex digits: the secret every request
// repeats. Never logged.
[[nodiscard]] std::string make_owner_token();
// 16 random bytes as 32 lower-case hex digits: names one owner run.
[[nodiscard]] std::string make_owner_generation();
// "{version}+{size}-{mtime ns}" of the executable the configuration starts;
// "{version}+" when it cannot be found.
[[nodiscard]] std::string owner_fingerprint(const OwnerConfig& config);
// The running executable (without a " (deleted)" suffix when that path
// exists), else `program` searched on PATH.
[[nodiscard]] core::Result<std::filesystem::path> locate_owner_executable(std::string_view program);

// ---- exchanges ----

// One exchange: writes {"token","line"} and reads {"response"}; the answer is
// the response text, or nothing when the owner had none (a notification).
[[nodiscard]] std::expected<std::optional<std::string>, OwnerRequestError> send_owner_request(
    const OwnerEndpoint& endpoint, std::string_view line, std::chrono::milliseconds read_timeout);
// With the endpoint's own answer time-out (0 counts as 1 ms).
[[nodiscard]] std::expected<std::optional<std::string>, OwnerRequestError> send_owner_line(
    const OwnerEndpoint& endpoint, std::string_view line);
[[nodiscard]] std::chrono::milliseconds endpoint_response_timeout(const OwnerEndpoint& endpoint);

struct PingOutcome {
  struct Reachable { OwnerEndpoint endpoint; };
  struct Unresponsive {};
  struct RespawnFailed { std::string message; };
  std::variant<Reachable, Unresponsive, RespawnFailed> value;
};

struct RetirementOutcome {
  struct Healthy {};
  struct Replaced { OwnerEndpoint endpoint; OwnerHealthReport retired; };
  struct LimitReached { OwnerHealthReport owner; std::uint32_t count = 0; std::uint64_t window_secs = 600; };
  struct NoReplacement { OwnerHealthReport owner; std::string failure; };
  std::variant<Healthy, Replaced, LimitReached, NoReplacement> value;
};

// Election and health of owners, replaceable for tests; each member left
// empty uses the operation of the same name below.
struct OwnerLifecycle {
  std::function<core::Result<OwnerEndpoint>(const OwnerConfig&)> ensure;
  std::function<RetirementOutcome(const OwnerConfig&, const OwnerEndpoint&)> retire_stale;
  std::function<PingOutcome(const OwnerConfig&, const OwnerEndpoint&)> ping;
};

inline constexpr std::uint64_t kRetirementWindowSecs = 600;
inline constexpr std::size_t kMaxAutomaticRetirements = 3;

// The published owner when it answers a ping and runs the same build (any
// build when the configuration cannot start one); otherwise a build
// mismatch is asked to stop, the file removed, a new owner
// started (when the configuration has arguments) and awaited for up to 3 s.
[[nodiscard]] core::Result<OwnerEndpoint> ensure_resident_owner(const OwnerConfig& config);
// Retires an owner that reports itself unhealthy (asked at most every 5 s
// per owner run), bounded to 3 retirements in 600 s by the ledger.
[[nodiscard]] RetirementOutcome retire_stale_owner(const OwnerConfig& config, const OwnerEndpoint& endpoint);
// After a failed exchange: the published owner when it answers; unresponsive
// while the endpoint's process runs; else a newly started owner.
[[nodiscard]] PingOutcome ping_owner(const OwnerConfig& config, const OwnerEndpoint& endpoint);
[[nodiscard]] std::expected<OwnerHealthReport, OwnerRequestError> query_owner_health(const OwnerEndpoint& endpoint);
// Sends owner/shutdown and waits up to 3 s for the process to end.
void request_owner_shutdown(const OwnerEndpoint& endpoint);
// Whether the endpoint's process still runs (its pid, and its start time
// when the endpoint carries one).
[[nodiscard]] bool owner_process_running(const OwnerEndpoint& endpoint);

// One pass of the owner's endpoint republisher: false when the watched
// folder has gone (the owner should end), true otherwise.
[[nodiscard]] bool republish_endpoint_once(const OwnerConfig& config, const OwnerEndpoint& own);
// Every second until the watched folder goes; then ends the process with 0.
[[noreturn]] void republish_endpoint_loop(OwnerConfig config, OwnerEndpoint own);

}  // namespace mcp_dravel
