// The hub probe: asks kavel's and lorvex's loopback hubs over real HTTP, with
// their serve tokens, for their tool lists and builds (`kavel serve --check`).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/error.hpp"
#include "mcp_dravel/http.hpp"

namespace mcp_serve {

struct HttpReply {
  std::uint16_t status = 0;
  std::string body;
};

struct ProbeOutcome {
  struct Answering { std::string build; std::size_t tools = 0; };
  struct BuildMismatch { std::string expected; std::string running; };
  struct AnsweringNoBuild {};
  struct NotRunning { std::string reason; };
  struct Unexpected { std::string detail; std::uint16_t status = 0; };
  std::variant<Answering, BuildMismatch, AnsweringNoBuild, NotRunning, Unexpected> value;
};

struct HubProbe {
  std::string url;
  ProbeOutcome outcome;
  std::string name;
  std::string hint;
};

// POST /mcp to 127.0.0.1:port with the bearer token; every step bounded by 5 s.
[[nodiscard]] core::Result<HttpReply> post_mcp_request(std::uint16_t port, std::string_view token,
                                                       std::string_view body);
// The parts before and after the first "\r\n\r\n".
[[nodiscard]] std::optional<std::pair<std::string, std::string>> split_http_reply(std::string_view reply);
// The text after the first "+" of result.serverInfo.version.
[[nodiscard]] std::optional<std::string> probe_server_info(std::string_view body);
[[nodiscard]] ProbeOutcome probe_endpoint(const mcp_dravel::HubApp& app, std::uint16_t port,
                                          const std::optional<std::string>& expected_build);
[[nodiscard]] std::vector<HubProbe> probe_hub_servers(std::uint16_t kavel_port);
// The same with the code-map hub looked for on `lorvex_port`.
[[nodiscard]] std::vector<HubProbe> probe_hub_servers(std::uint16_t kavel_port, std::uint16_t lorvex_port);
[[nodiscard]] std::string describe_probe_outcome(const ProbeOutcome& outcome);
// What `kavel serve --check` prints: one line per hub on standard output,
// then either the all-clear line (status 0) or, on standard error, what to
// do about each hub that does not answer (status 1).
struct HubProbeReport {
  std::string out;
  std::string err;
  int code = 0;
};
[[nodiscard]] HubProbeReport hub_probe_report(std::uint16_t kavel_port);

}  // namespace mcp_serve
