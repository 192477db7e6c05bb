// The hub probe: genuine JSON-RPC over raw HTTP/1.1 to each loopback hub.
#include "mcp_serve/probe.hpp"

#include <cerrno>
#include <charconv>
#include <sys/socket.h>

#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/utf8.hpp"
#include "mcp_dravel/socket.hpp"
#include "mcp_serve/server.hpp"

namespace mcp_serve {

namespace {

// Every step of an exchange (connect, send, each read) is bounded by this.
constexpr std::chrono::milliseconds kStep{5000};
// Each body goes out on a connection of its own, and the replies are told apart by that, not by
// their ids.
constexpr std::string_view kToolsListBody = R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})";
constexpr std::string_view kInitializeBody =
    R"({"jsonrpc":"2.0","id":2,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})";

// The first `max` bytes, moved back to a character start.
std::string cut_build(const std::string& build) {
  // A 40-digit commit id is shown as its first 12 digits; text of 12 bytes or fewer comes back
  // whole.
  constexpr std::size_t kMax = 12;
  if (build.size() <= kMax) return build;
  // Indexing at 12 is in range because the text is longer than that here. If the byte there is a
  // UTF-8 continuation byte, the cut moves left so that no character is split.
  std::size_t end = kMax;
  while (end > 0 && (static_cast<unsigned char>(build[end]) & 0xC0) == 0x80) --end;
  return build.substr(0, end);
}

}  // namespace

// Fails only when the exchange breaks down or the reply has no readable status. A 401 or 500 is a
// successful result, and probe_endpoint decides what it means.
core::Result<HttpReply> post_mcp_request(std::uint16_t port, std::string_view token, std::string_view body) {
  const std::string where = "127.0.0.1:" + std::to_string(port);
  auto connected = mcp_dravel::connect_tcp(where, kStep);
  if (!connected) return core::fail("nothing is listening on " + where + ": " + connected.error().message);
  const mcp_dravel::Fd socket = std::move(*connected);
  const int fd = socket.get();
  // The limit holds for each recv, not for the whole reply. When it runs out, recv returns -1 and
  // the loop below reports "no answer".
  if (auto set = mcp_dravel::set_socket_timeout(fd, SO_RCVTIMEO, kStep); !set)
    return core::fail("cannot set a timeout on " + where + ": " + set.error().message);
  if (auto set = mcp_dravel::set_socket_timeout(fd, SO_SNDTIMEO, kStep); !set)
    return core::fail("cannot set a timeout on " + where + ": " + set.error().message);
  // "Connection: close" is needed: the read loop below looks at no reply length and ends only when
  // the peer closes. The token is pasted into a header line, so it must carry no line break;
  // probe_endpoint trims the file's text first.
  std::string request = "POST /mcp HTTP/1.1\r\nHost: " + where + "\r\nAuthorization: Bearer " + std::string(token) +
                        "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                        "\r\nConnection: close\r\n\r\n" + std::string(body);
  if (auto sent = mcp_dravel::write_all(fd, request, true); !sent)
    return core::fail("cannot send to " + where + ": " + sent.error().message);
  std::string reply;
  char buffer[8192];
  for (;;) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    // A signal interrupted the read before any data came; nothing is lost by asking again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return core::fail("no answer from " + where + ": " + mcp_dravel::errno_text(errno));
    if (n == 0) break;
    reply.append(buffer, static_cast<std::size_t>(n));
  }
  // Done once the reply is complete, since a character may be split between two reads and would be
  // damaged if each piece were repaired alone.
  reply = core::replace_invalid_utf8(reply);
  // The status is the second white-space separated word.
  std::size_t pos = 0;
  // Each call continues from the shared `pos`, so "HTTP/1.1 200 OK" gives "HTTP/1.1", then "200".
  // The views point into `reply`, which must stay unchanged while they are in use.
  auto next_word = [&]() -> std::optional<std::string_view> {
    auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
    while (pos < reply.size() && is_space(reply[pos])) ++pos;
    if (pos >= reply.size()) return std::nullopt;
    std::size_t start = pos;
    while (pos < reply.size() && !is_space(reply[pos])) ++pos;
    return std::string_view(reply).substr(start, pos - start);
  };
  auto first = next_word();
  auto second = first ? next_word() : std::nullopt;
  std::uint16_t status = 0;
  bool parsed = false;
  if (second) {
    std::string_view digits = *second;
    // from_chars takes no leading plus sign, so one is dropped here.
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), status);
    // The whole word must be a number that fits 16 bits: "200" passes, while "200x" stops early
    // and "70000" is out of range.
    parsed = !digits.empty() && ec == std::errc() && end == digits.data() + digits.size();
  }
  // A peer that closes without sending a byte ends up here too, as there is no second word.
  if (!parsed) return core::fail(where + " answered, but not with HTTP");
  auto parts = split_http_reply(reply);
  // Without a blank line after the headers the status is kept and the body is empty, which
  // probe_endpoint then rejects as a tool list if the status is 200.
  return HttpReply{status, parts ? parts->second : std::string()};
}

std::optional<std::pair<std::string, std::string>> split_http_reply(std::string_view reply) {
  auto at = reply.find("\r\n\r\n");
  if (at == std::string_view::npos) return std::nullopt;
  // Only the first separator counts, so later blank lines stay in the body. A reply ending right
  // after it gives an empty second part.
  return std::pair{std::string(reply.substr(0, at)), std::string(reply.substr(at + 4))};
}

// Each level is checked for presence and type before the next is read, so a JSON-RPC error reply
// or any other shape gives no value instead of an exception.
std::optional<std::string> probe_server_info(std::string_view body) {
  auto parsed = core::parse_json(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto result = parsed->find("result");
  if (result == parsed->end() || !result->is_object()) return std::nullopt;
  auto info = result->find("serverInfo");
  if (info == result->end() || !info->is_object()) return std::nullopt;
  auto version = info->find("version");
  if (version == info->end() || !version->is_string()) return std::nullopt;
  const auto& text = version->get_ref<const std::string&>();
  auto plus = text.find('+');
  // "0.8.0+abc" has its plus at 5 and gives "abc"; "0.8.0+" has nothing after it and counts as
  // naming no build.
  if (plus == std::string::npos || plus + 1 >= text.size()) return std::nullopt;
  return text.substr(plus + 1);
}

// The tool list decides whether the hub is usable; only then is initialize sent, to learn the
// build. Without a readable, non-empty token no connection is tried.
ProbeOutcome probe_endpoint(const mcp_dravel::HubApp& app, std::uint16_t port,
                            const std::optional<std::string>& expected_build) {
  using O = ProbeOutcome;
  auto path = mcp_dravel::serve_token_path(app);
  if (!path) return {O::NotRunning{path.error().message}};
  auto text = core::read_file(*path);
  if (!text) return {O::NotRunning{"no serve token at " + path->string() + "; it has never run"}};
  std::string token(core::trim_unicode_whitespace(*text));
  if (token.empty()) return {O::NotRunning{"the serve token at " + path->string() + " is empty"}};
  auto listed = post_mcp_request(port, token, kToolsListBody);
  // Every failure of the exchange lands here, including a listener that does not speak HTTP; the
  // reason text tells them apart.
  if (!listed) return {O::NotRunning{listed.error().message}};
  std::size_t tools = 0;
  if (listed->status == 200) {
    auto parsed = core::parse_json(listed->body);
    const core::Json* list = nullptr;
    // `list` points into `parsed`, so its size is taken before this block ends.
    if (parsed && parsed->is_object() && parsed->contains("result") && (*parsed)["result"].is_object() &&
        (*parsed)["result"].contains("tools") && (*parsed)["result"]["tools"].is_array())
      list = &(*parsed)["result"]["tools"];
    if (list == nullptr) return {O::Unexpected{"the reply was not a JSON-RPC tool list", 200}};
    tools = list->size();
  } else if (listed->status == 401) {
    auto again = mcp_dravel::serve_token_path(app);
    std::string where = again ? again->string() : "the " + std::string(app.name) + " config directory";
    return {O::Unexpected{"the token in " + where + " is not the one the running process loaded; restart it", 401}};
  } else {
    return {O::Unexpected{"the endpoint answered, but not with a tool list", listed->status}};
  }
  auto initialized = post_mcp_request(port, token, kInitializeBody);
  // The hub has already listed its tools, so a failure of this second request only leaves the
  // build unknown.
  if (!initialized || initialized->status != 200) return {O::AnsweringNoBuild{}};
  auto build = probe_server_info(initialized->body);
  if (!build) return {O::AnsweringNoBuild{}};
  // An expected build matches only if it is a full 40-character id. An empty one, as from a
  // program built outside git, therefore gives a mismatch with whatever build runs. No expectation
  // at all skips the comparison.
  if (expected_build && (expected_build->size() != 40 || *build != *expected_build))
    return {O::BuildMismatch{*expected_build, *build}};
  return {O::Answering{*build, tools}};
}

std::vector<HubProbe> probe_hub_servers(std::uint16_t kavel_port) {
  return probe_hub_servers(kavel_port, mcp_dravel::kLorvexHub.port);
}

std::vector<HubProbe> probe_hub_servers(std::uint16_t kavel_port, std::uint16_t lorvex_port) {
  std::vector<HubProbe> probes;
  // The hubs are probed one after the other, so their waits add up. The kavel hub must run the
  // same commit as this program.
  probes.push_back({mcp_dravel::http_endpoint_url_for_port(kavel_port),
                    probe_endpoint(mcp_dravel::kKavelHub, kavel_port, std::string(build_commit())), "kavel",
                    "kavel serve --install-service"});
  // This program does not know which lorvex build to expect, so any build the hub names counts as
  // answering.
  probes.push_back({mcp_dravel::http_endpoint_url_for_port(lorvex_port),
                    probe_endpoint(mcp_dravel::kLorvexHub, lorvex_port, std::nullopt), "lorvex",
                    "lorvex serve --install-service"});
  return probes;
}

std::string describe_probe_outcome(const ProbeOutcome& outcome) {
  using O = ProbeOutcome;
  if (const auto* a = std::get_if<O::Answering>(&outcome.value))
    return "answering (" + std::to_string(a->tools) + " tools, build " + cut_build(a->build) + ")";
  if (const auto* m = std::get_if<O::BuildMismatch>(&outcome.value))
    return "answering, but it is build " + cut_build(m->running) + " \xE2\x80\x94 NOT the " + cut_build(m->expected) +
           " just installed";
  if (std::holds_alternative<O::AnsweringNoBuild>(outcome.value))
    return "answering, but it will not say which build it is";
  if (const auto* n = std::get_if<O::NotRunning>(&outcome.value)) return "not running (" + n->reason + ")";
  // The only alternative left; std::get would throw if a new one were added to the variant without
  // a branch above.
  const auto& u = std::get<O::Unexpected>(outcome.value);
  return "running but not usable (HTTP " + std::to_string(u.status) + ": " + u.detail + ")";
}

HubProbeReport hub_probe_report(std::uint16_t kavel_port) {
  using O = ProbeOutcome;
  auto probes = probe_hub_servers(kavel_port);
  HubProbeReport report;
  bool all = true;
  for (const auto& probe : probes) {
    std::string name = probe.name;
    // Pads to seven columns so the addresses line up: "kavel" gets two spaces and "lorvex" one,
    // before the separating space.
    if (name.size() < 7) name.append(7 - name.size(), ' ');
    report.out += name + " " + probe.url + "  " + describe_probe_outcome(probe.outcome) + "\n";
    // Only a hub with a confirmed outcome counts; one that answers from another build or names
    // none still makes the check fail.
    all = all && std::holds_alternative<O::Answering>(probe.outcome.value);
  }
  if (all) {
    report.out += "\nBoth servers answer. Your agent can reach them without a terminal open.\n";
    // `code` is still 0 and `err` empty, so report_hub_probe writes nothing to standard error.
    return report;
  }
  report.err = "\n";
  for (const auto& probe : probes) {
    if (std::holds_alternative<O::Answering>(probe.outcome.value)) continue;
    if (const auto* m = std::get_if<O::BuildMismatch>(&probe.outcome.value)) {
      report.err += probe.name + " is answering from build " + cut_build(m->running) +
                    ", which is not the one just installed. Stop the process holding " + probe.url +
                    ", then run: " + probe.hint + "\n";
    } else if (std::holds_alternative<O::AnsweringNoBuild>(probe.outcome.value)) {
      report.err += probe.name +
                    " answered but would not say which build it is, so it cannot be confirmed as the one just "
                    "installed. Stop the process holding " +
                    probe.url + ", then run: " + probe.hint + "\n";
    } else {
      // Covers both a hub that is not running and one with an unexpected reply; the reason already
      // stands in its line in `out`.
      report.err += probe.name + " is not usable. Run: " + probe.hint + "\n";
    }
  }
  report.code = 1;
  return report;
}

}  // namespace mcp_serve
