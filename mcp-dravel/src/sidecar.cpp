// The front side of the resident owner: endpoint file, one-line exchange,
// and routing of identified tool calls to the owner.
#include "mcp_dravel/sidecar.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>

#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/json_read.hpp"
#include "mcp_dravel/registry.hpp"
#include "mcp_dravel/server.hpp"
#include "owner_internal.hpp"
#include "mcp_dravel/socket.hpp"

namespace mcp_dravel {
namespace {

// The one member of an owner's answer line.
struct OwnerAnswerLine {
  std::optional<std::string> response;
};

}  // namespace
}  // namespace mcp_dravel

// Lists the keys of the endpoint file for the reader. A file without addr, token or pid is
// refused, while the other keys may be missing. encode_owner_endpoint names the same keys by hand,
// so a new member has to be added in both places. The specialization must stand before its first
// use through read_object_as.
template <>
struct core::JsonRecordTraits<mcp_dravel::OwnerEndpoint> {
  static constexpr std::string_view name = "OwnerEndpoint";
  static const auto& fields() {
    using E = mcp_dravel::OwnerEndpoint;
    static const auto f = std::make_tuple(
        core::json_required("addr", &E::addr), core::json_required("token", &E::token),
        core::json_required("pid", &E::pid), core::json_defaulted("fingerprint", &E::fingerprint),
        core::json_defaulted("response_timeout_ms", &E::response_timeout_ms),
        core::json_defaulted("generation", &E::generation), core::json_optional("started", &E::started),
        core::json_defaulted("root", &E::root), core::json_optional("store_dev", &E::store_dev),
        core::json_optional("store_ino", &E::store_ino));
    return f;
  }
};

template <>
struct core::JsonRecordTraits<mcp_dravel::OwnerAnswerLine> {
  static constexpr std::string_view name = "OwnerAnswerLine";
  static const auto& fields() {
    static const auto f = std::make_tuple(core::json_optional("response", &mcp_dravel::OwnerAnswerLine::response));
    return f;
  }
};

namespace mcp_dravel {

namespace {

using OrderedJson = nlohmann::ordered_json;

// One JSON object read as the record R: a repeated key is refused (a
// last-wins reading could take a different token or answer than the first
// one), unknown keys are skipped. Text that is no object is described as
// core::parse_json describes it.
template <class R>
core::Result<R> read_object_as(std::string_view text) {
  core::JsonReader reader(text);
  if (auto first = reader.peek_non_ws(); !first || *first != '{') {
    // The second parse serves the message alone: `[1]` is valid JSON and gives "expected an
    // object", while broken text gives the parser's own complaint.
    auto parsed = core::parse_json(text);
    return core::fail(parsed ? std::string("expected an object") : parsed.error().message);
  }
  auto record = core::json_read_value<R>(reader);
  if (!record) return core::fail(record.error().text());
  if (auto end = reader.finish(); !end) return core::fail(end.error().text());
  return std::move(*record);
}

// The library prints nothing itself: the server's operator log, when the
// program gave it one, receives the line.
void log_line(const McpServer& server, const std::string& line) {
  if (server.operator_log && *server.operator_log) (*server.operator_log)(line);
}

}  // namespace

std::filesystem::path owner_endpoint_path(const OwnerConfig& config) {
  return config.cache_dir / std::string(kOwnerEndpointFile);
}

// Keeps the members in the order written here, on one line without indentation. Unset optional
// members and an empty root are left out, which parse_owner_endpoint accepts.
std::string encode_owner_endpoint(const OwnerEndpoint& e) {
  OrderedJson doc = OrderedJson::object();
  doc["addr"] = e.addr;
  doc["token"] = e.token;
  doc["pid"] = e.pid;
  doc["fingerprint"] = e.fingerprint;
  doc["response_timeout_ms"] = e.response_timeout_ms;
  doc["generation"] = e.generation;
  if (e.started) doc["started"] = *e.started;
  if (!e.root.empty()) doc["root"] = e.root;
  if (e.store_dev) doc["store_dev"] = *e.store_dev;
  if (e.store_ino) doc["store_ino"] = *e.store_ino;
  return doc.dump();
}

// Broken JSON, a missing required key and an address outside loopback give the same empty result,
// so to callers of read_owner_endpoint such a file looks like an absent one.
std::optional<OwnerEndpoint> parse_owner_endpoint(std::string_view text) {
  auto endpoint = read_object_as<OwnerEndpoint>(text);
  if (!endpoint) return std::nullopt;
  // Only a loopback socket address: the front sends the owner's token there.
  auto addr = parse_socket_address(endpoint->addr);
  if (!addr || !addr->loopback) return std::nullopt;
  return std::move(*endpoint);
}

std::optional<OwnerEndpoint> read_owner_endpoint(const OwnerConfig& config) {
  auto text = core::read_file(owner_endpoint_path(config));
  if (!text) return std::nullopt;
  return parse_owner_endpoint(*text);
}

core::Status make_private_cache_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return core::fail(ec.message());
  // The folder holds the owner's secret token: only its user may enter it.
  if (::chmod(dir.c_str(), 0700) != 0) return core::fail(errno_text(errno));
  return {};
}

// The folder is made private before the token goes into it, and the file itself is readable by its
// user alone. The atomic write keeps a concurrent reader from seeing half a file.
core::Status write_owner_endpoint(const OwnerConfig& config, const OwnerEndpoint& endpoint) {
  if (auto made = make_private_cache_dir(config.cache_dir); !made)
    return core::fail("failed to create MCP owner cache dir: " + made.error().message);
  auto written = core::write_file_atomic(owner_endpoint_path(config), encode_owner_endpoint(endpoint), {0600, true});
  if (!written) return core::fail("failed to write MCP owner endpoint: " + written.error().message);
  return {};
}

// A stored 0 becomes 1 ms, because a socket receive timeout of zero means waiting without limit.
std::chrono::milliseconds endpoint_response_timeout(const OwnerEndpoint& e) {
  return std::chrono::milliseconds(std::max<std::uint64_t>(e.response_timeout_ms, 1));
}

// Sends one request over a fresh connection and reads one line back. An error's kind records how
// far the call got: Unreachable and NotSent mean that the request was not written in full or was
// closed on unread; NoResponse and Malformed come after it was written, when the call may have
// run. route_request_line needs this difference before it sends a change again. A value holding
// nullopt is a success in which the owner gave no response.
std::expected<std::optional<std::string>, OwnerRequestError> send_owner_request(const OwnerEndpoint& endpoint,
                                                                                std::string_view line,
                                                                                std::chrono::milliseconds read_timeout) {
  using Kind = OwnerRequestError::Kind;
  auto connected = connect_tcp(endpoint.addr, kOwnerConnectTimeout);
  if (!connected)
    return std::unexpected(OwnerRequestError{Kind::Unreachable,
                                             "failed to connect to resident MCP owner: " + connected.error().message});
  Fd fd = std::move(*connected);
  read_timeout = std::max(read_timeout, std::chrono::milliseconds(1));
  // The limit holds for a single recv call, not for the whole answer: an owner that keeps sending
  // may take longer in total.
  if (auto s = set_socket_timeout(fd.get(), SO_RCVTIMEO, read_timeout); !s)
    return std::unexpected(OwnerRequestError{Kind::NotSent, "failed to set MCP owner read timeout: " + s.error().message});
  if (auto s = set_socket_timeout(fd.get(), SO_SNDTIMEO, kOwnerWriteTimeout); !s)
    return std::unexpected(OwnerRequestError{Kind::NotSent, "failed to set MCP owner write timeout: " + s.error().message});
  OrderedJson request = OrderedJson::object();
  request["token"] = endpoint.token;
  request["line"] = std::string(line);
  // The answer unquoted when it can be: an owner of an earlier build skips
  // the key and quotes it as before.
  request["answer"] = "raw";
  std::string encoded;
  try {
    // The added line break ends the request, and dump() escapes those inside strings, so the
    // request stays one line. dump() throws on text that is not valid UTF-8; nothing has been
    // written by then, hence NotSent.
    encoded = request.dump() + "\n";
  } catch (const std::exception& e) {
    return std::unexpected(OwnerRequestError{Kind::NotSent, std::string("failed to encode MCP owner request: ") + e.what()});
  }
  if (auto s = write_all(fd.get(), encoded, true); !s)
    return std::unexpected(OwnerRequestError{Kind::NotSent, "failed to write MCP owner request: " + s.error().message});

  // Only the bytes just received are searched for the line's end: an answer
  // of many megabytes is read in linear time.
  std::string answer;
  std::size_t line_end = std::string::npos;
  char buffer[65536];
  while (line_end == std::string::npos) {
    ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, 0);
    if (n < 0) {
      const int err = errno;
      if (err == EINTR) continue;
      // A socket whose input was all read ends in order even when its
      // program dies; only one closed with the line still unread, or still
      // waiting in a listener that closed, is reset. So a reset before any
      // byte of an answer means the owner never read the call: it did not
      // run, and it may be sent again.
      if (err == ECONNRESET && answer.empty())
        return std::unexpected(OwnerRequestError{
            Kind::NotSent, "the resident MCP owner closed the connection without reading the request: " +
                               errno_text(err)});
      // An expired read timeout arrives here as well. The owner may still be working on the call,
      // so it counts as NoResponse and not as NotSent.
      return std::unexpected(OwnerRequestError{Kind::NoResponse, "failed to read MCP owner response: " + errno_text(err)});
    }
    // The owner closed the connection in order. Without a line end the unquoted form below is not
    // accepted; what arrived must parse as a complete object, and an empty answer ends as
    // Malformed.
    if (n == 0) break;
    // The position is computed before the append: with 70000 bytes held and the line break at
    // offset 10 of this chunk, line_end is 70010.
    if (const void* nl = std::memchr(buffer, '\n', static_cast<std::size_t>(n)); nl != nullptr)
      line_end = answer.size() + static_cast<std::size_t>(static_cast<const char*>(nl) - buffer);
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  if (line_end != std::string::npos) answer.resize(line_end);
  // {"answer":<the answer as it is>}, only in a whole line: the bytes
  // between are the owner's answer, taken without decoding them.
  constexpr std::string_view kUnquoted = R"({"answer":{)";
  // With `{"answer":{"id":1}}` the last brace is dropped, then the first 10 of the 11 bytes of
  // kUnquoted, which leaves `{"id":1}`. Requiring the line end keeps a cut-off answer from passing
  // as whole, since this path does no parsing.
  if (line_end != std::string::npos && answer.starts_with(kUnquoted) && answer.ends_with("}}")) {
    answer.pop_back();
    answer.erase(0, kUnquoted.size() - 1);
    return std::optional<std::string>(std::move(answer));
  }
  auto parsed = read_object_as<OwnerAnswerLine>(answer);
  if (!parsed)
    return std::unexpected(OwnerRequestError{Kind::Malformed, "malformed MCP owner response: " + parsed.error().message});
  return std::move(parsed->response);
}

std::expected<std::optional<std::string>, OwnerRequestError> send_owner_line(const OwnerEndpoint& endpoint,
                                                                             std::string_view line) {
  return send_owner_request(endpoint, line, endpoint_response_timeout(endpoint));
}

// Checks the owner's folder, then its endpoint file. False means that the folder can no longer be
// reached, which is the loop's signal to end the process. A failed write still gives true, because
// the next round tries again.
bool republish_endpoint_once(const OwnerConfig& config, const OwnerEndpoint& own) {
  const auto& folder = config.watch_dir ? *config.watch_dir : config.root;
  struct stat st{};
  if (::stat(folder.c_str(), &st) != 0) return false;
  auto published = read_owner_endpoint(config);
  // The pid alone decides whose file it is. A missing, unreadable or foreign one is written anew.
  if (published && published->pid == own.pid) return true;
  (void)write_owner_endpoint(config, own);
  return true;
}

void republish_endpoint_loop(OwnerConfig config, OwnerEndpoint own) {
  for (;;) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    if (!republish_endpoint_once(config, own)) {
      // _Exit runs no destructors or exit handlers and need not flush streams, so buffered output
      // is flushed by hand first.
      std::fflush(nullptr);
      std::_Exit(0);
    }
  }
}

// ---- routing of identified tool calls ----

namespace {

// Builds the error answer for a call that got no usable result from the owner. retry_safe is false
// where a change may already have run or where automatic replacement has been given up, and true
// where the call did not run.
std::string owner_error(const McpServer& server, const Json& id, std::string_view kind, std::string message,
                        bool retry_safe) {
  return error_to_response(id, McpError{server.owner_unavailable_notice.code, std::move(message), std::string(kind),
                                        Json{{"retry_safe", retry_safe}}});
}

// The opening sentence of a refusal: the notice's own for a call that would
// change something; a read-only call is told that it was refused, no more.
std::string opening(const OwnerUnavailableNotice& n, bool mutation) {
  if (mutation) return n.message;
  return "call refused \xE2\x80\x94 the " + n.label + " cannot serve it.";
}

std::string owner_down_text(const OwnerUnavailableNotice& n, std::string_view error, bool mutation = true) {
  return opening(n, mutation) + " The " + n.label + " is down and could not be re-elected (" + std::string(error) +
         "). " + n.hint + " and retry.";
}

std::string owner_silent_text(const OwnerUnavailableNotice& n) {
  return n.message + " The " + n.label + " is running but did not respond in time. Retry in a moment.";
}

std::string fresh_owner_text(const OwnerUnavailableNotice& n, std::string_view error) {
  return n.message + " A fresh " + n.label + " was elected but could not be reached (" + std::string(error) + "). " +
         n.hint + " and retry.";
}

std::string outcome_unknown_text(const OwnerUnavailableNotice& n, std::string_view error) {
  return "write may have committed; verify before retrying. The " + n.label +
         " accepted the request but the response was not received (" + std::string(error) +
         "). Confirm with a read before any retry; reuse mutation_id when retrying creates. " + n.hint + ".";
}

std::string limit_text(const OwnerUnavailableNotice& n, const RetirementOutcome::LimitReached& limit, bool mutation) {
  std::string reports = limit.owner.detail ? " It reports: " + *limit.owner.detail + "." : "";
  // Whole minutes, rounded down but at least 1: 600 s gives 10, while 119 s and 30 s both give 1.
  auto minutes = std::max<std::uint64_t>(limit.window_secs / 60, 1);
  return opening(n, mutation) + " The " + n.label + " reports its own state unusable." + reports +
         " It has been replaced automatically " + std::to_string(limit.count) + " time(s) in the last " +
         std::to_string(minutes) +
         " minute(s) and came back unhealthy, so no further automatic replacement will be attempted. " + n.hint +
         ", and check the application's own health before retrying.";
}

std::chrono::milliseconds response_timeout_of(const OwnerEndpoint& e) {
  return std::chrono::milliseconds(std::max<std::uint64_t>(e.response_timeout_ms, 1));
}

// The owner's answer as the agent gets it: an error that carries no id (one
// the owner could not tie to the request) carries the request's.
std::string with_request_id(std::string answer, const Json& id) {
  // The text search spares parsing a large answer in which no null id occurs. A hit may also lie
  // inside the payload, so the parsed answer is checked below before anything changes.
  if (id.is_null() || answer.find("\"id\":null") == std::string::npos) return answer;
  auto parsed = core::parse_json(answer);
  if (!parsed || !parsed->is_object() || !parsed->contains("error")) return answer;
  auto found = parsed->find("id");
  if (found != parsed->end() && !found->is_null()) return answer;
  (*parsed)["id"] = id;
  return compact_json(*parsed);
}

std::optional<std::string> relayed(std::optional<std::string> answer, const Json& id) {
  if (!answer) return answer;
  return with_request_id(std::move(*answer), id);
}

}  // namespace

// Serves the call in this process when the owner cannot be reached, then may add an mcp_owner
// block with the reason to the structured result. An answer without a structuredContent object,
// such as an error, is returned unchanged.
std::optional<std::string> answer_locally_with_recovery(const SharedServer& shared, std::string_view line,
                                                        std::string_view error) {
  const McpServer& server = *shared;
  bool add_block = true;
  // No list set means that a structured result gets the block whatever the tool; an empty list
  // means that none does; otherwise the tool named in the request must be on the list.
  if (server.local_fallback_tools) {
    add_block = false;
    if (!server.local_fallback_tools->empty()) {
      if (auto parsed = parse_request_json(line); parsed && parsed->is_object() &&
                                                  parsed->value("method", Json()) == "tools/call") {
        auto params = parsed->find("params");
        if (params != parsed->end() && params->is_object()) {
          auto name = params->find("name");
          if (name != params->end() && name->is_string())
            for (const auto& tool : *server.local_fallback_tools)
              if (tool == name->get_ref<const std::string&>()) add_block = true;
        }
      }
    }
  }
  auto answer = handle_request_line(shared, line);
  if (!add_block || !answer) return answer;
  auto parsed = core::parse_json(*answer);
  if (!parsed || !parsed->is_object()) return answer;
  Json doc = std::move(*parsed);
  auto result = doc.find("result");
  if (result == doc.end() || !result->is_object()) return answer;
  auto structured = result->find("structuredContent");
  if (structured == result->end() || !structured->is_object()) return answer;
  (*structured)["mcp_owner"] = Json{{"error", std::string(error)},
                                    {"source", server.owner_source},
                                    {"state", "unreachable"},
                                    {"system_action", "next_mutation_recovers_if_owner_is_dead"},
                                    {"write_behavior", "fail_closed_or_reattach"}};
  // Printed after the block was added, so that the text item below and structuredContent say the
  // same.
  std::string text = pretty_json(*structured);
  auto content = result->find("content");
  if (content != result->end() && content->is_array() && !content->empty() && (*content)[0].is_object())
    (*content)[0]["text"] = text;
  return compact_json(doc);
}

// Sends an identified tools/call to the owner and handles other requests here. The steps run in
// order: a health check that may replace the owner, the send, one re-election if the token is
// refused, then recovery after a failed send. Recovery differs for changes and reads, because a
// change must not run twice.
std::optional<std::string> route_request_line(const SharedServer& shared, std::string_view line,
                                              const std::optional<OwnerEndpoint>& endpoint) {
  const McpServer& server = *shared;
  if (!endpoint || !server.owner) return handle_request_line(shared, line);
  auto parsed = parse_request_json(line);
  // A call without an id, another method or text that does not parse stays in this process, where
  // handle_request_line deals with it.
  if (!parsed || !parsed->is_object() || parsed->value("method", Json()) != "tools/call" || !parsed->contains("id"))
    return handle_request_line(shared, line);
  const Json id = (*parsed)["id"];
  const auto& notice = server.owner_unavailable_notice;
  const OwnerConfig& config = *server.owner;

  OwnerEndpoint current = *endpoint;
  const bool mutation = request_is_mutation(server, line);
  // Health is settled before the request goes out, so a replacement here cannot put this change in
  // doubt. An outcome that none of the branches names leaves the present endpoint in use.
  auto health = retire_stale_owner(config, current);
  if (auto* replaced = std::get_if<RetirementOutcome::Replaced>(&health.value)) {
    log_line(server, server.name + " mcp: retired unhealthy resident owner (" + display_health_report(replaced->retired) +
             "); replacement generation " + replaced->endpoint.generation);
    current = replaced->endpoint;
  } else if (auto* limit = std::get_if<RetirementOutcome::LimitReached>(&health.value)) {
    log_line(server, server.name + " mcp: resident owner unhealthy (" + display_health_report(limit->owner) + "); " +
             std::to_string(limit->count) + " automatic retirements in the last " +
             std::to_string(limit->window_secs) + "s \xE2\x80\x94 not retrying");
    return owner_error(server, id, kKindOwnerUnhealthy, limit_text(notice, *limit, mutation), false);
  } else if (auto* none = std::get_if<RetirementOutcome::NoReplacement>(&health.value)) {
    log_line(server, server.name + " mcp: resident owner unhealthy (" + display_health_report(none->owner) +
             "); no replacement could be elected: " + none->failure);
    return owner_error(server, id, kKindOwnerUnhealthy, owner_down_text(notice, none->failure, mutation), true);
  }

  auto sent = send_owner_request(current, line, response_timeout_of(current));
  if (sent && *sent && is_owner_token_refusal(**sent)) {
    // The listener at the owner's address refused our token: it is not our
    // owner (an ended owner's port taken by another). Nothing ran, so the
    // call goes once more to the owner elected in its place.
    log_line(server, server.name + " mcp: the listener at " + current.addr +
                         " refused the resident owner's token; electing a new owner");
    auto pinged = ping_owner(config, current);
    if (auto* failed = std::get_if<PingOutcome::RespawnFailed>(&pinged.value))
      return owner_error(server, id, kKindOwnerUnhealthy, owner_down_text(notice, failed->message, mutation), true);
    auto* live = std::get_if<PingOutcome::Reachable>(&pinged.value);
    // With a failed respawn handled above, anything but Reachable is answered as an owner that
    // runs but stays silent. The refused call did not run, so a retry is marked safe.
    if (live == nullptr) return owner_error(server, id, kKindOwnerUnhealthy, owner_silent_text(notice), true);
    current = live->endpoint;
    sent = send_owner_request(current, line, response_timeout_of(current));
    if (sent && *sent && is_owner_token_refusal(**sent))
      return owner_error(server, id, kKindOwnerUnhealthy,
                         owner_down_text(notice, "the newly elected owner refused the token it published", mutation),
                         true);
  }
  if (sent) return relayed(*sent, id);
  const OwnerRequestError first = sent.error();

  // Reading twice does no harm, so a read is repeated once even if the first try may have run. If
  // that fails too, or no owner is reachable, this process answers itself and passes the last
  // failure along for the result.
  if (!mutation) {
    auto pinged = ping_owner(config, current);
    auto* live = std::get_if<PingOutcome::Reachable>(&pinged.value);
    if (live == nullptr) return answer_locally_with_recovery(shared, line, first.message);
    auto again = send_owner_request(live->endpoint, line, response_timeout_of(live->endpoint));
    if (again) return relayed(*again, id);
    return answer_locally_with_recovery(shared, line, again.error().message);
  }

  // The owner may have carried out the change, so sending it again could apply it twice. The
  // caller is told to verify first, and retry_safe is false.
  if (first.delivered())
    return owner_error(server, id, kKindOutcomeUnknown, outcome_unknown_text(notice, first.message), false);
  // From here the change counts as not delivered, so one more send is allowed once a ping has
  // found or elected a live owner.
  auto pinged = ping_owner(config, current);
  if (std::holds_alternative<PingOutcome::Unresponsive>(pinged.value))
    return owner_error(server, id, kKindOwnerUnhealthy, owner_silent_text(notice), true);
  if (auto* failed = std::get_if<PingOutcome::RespawnFailed>(&pinged.value))
    return owner_error(server, id, kKindOwnerUnhealthy, owner_down_text(notice, failed->message), true);
  // Unresponsive and RespawnFailed have returned above, which leaves Reachable for this get.
  const auto& fresh = std::get<PingOutcome::Reachable>(pinged.value).endpoint;
  auto again = send_owner_request(fresh, line, response_timeout_of(fresh));
  if (again) return relayed(*again, id);
  if (again.error().delivered())
    return owner_error(server, id, kKindOutcomeUnknown, outcome_unknown_text(notice, again.error().message), false);
  return owner_error(server, id, kKindTransportFailure, fresh_owner_text(notice, again.error().message), true);
}

// Elects the owner late, at the first identified tool call, when the link is still waiting for
// one. Other requests pass through without starting an owner.
std::optional<std::string> handle_line_through(const SharedServer& shared, std::string_view line, OwnerLink& link) {
  std::optional<OwnerEndpoint> endpoint;
  {
    std::lock_guard lock(link.mutex);
    if (link.awaiting && shared->owner && owner_can_serve(*shared->owner)) {
      auto parsed = parse_request_json(line);
      if (parsed && parsed->is_object() && parsed->value("method", Json()) == "tools/call" && parsed->contains("id")) {
        // The lock is held during the election, so calls arriving at the same time wait for its
        // result and do not start their own. On failure awaiting stays set and the next tool call
        // tries again.
        auto ensured = ensure_resident_owner(*shared->owner);
        if (!ensured)
          return owner_error(*shared, (*parsed)["id"], kKindOwnerUnhealthy,
                             owner_down_text(shared->owner_unavailable_notice, ensured.error().message,
                                             request_is_mutation(*shared, line)),
                             true);
        link.endpoint = std::move(*ensured);
        link.awaiting = false;
      }
    }
    // Copied under the lock and used after its release, so a slow exchange with the owner does not
    // hold up other calls.
    endpoint = link.endpoint;
  }
  return handle_line_guarded(shared, line, endpoint);
}

// Turns an exception from the routing into a JSON-RPC error, -32603 being the standard code for an
// internal error. The id is read from the line again, as the parsed request was lost with the
// exception.
std::optional<std::string> handle_line_guarded(const SharedServer& server, std::string_view line,
                                               const std::optional<OwnerEndpoint>& endpoint) {
  try {
    return route_request_line(server, line, endpoint);
  } catch (...) {
    std::string message =
        "Internal error: request handling panicked: " + panic_payload_text(std::current_exception());
    return error_response_with_kind(request_id_of(line), -32603, message, std::string(kKindInternal), std::nullopt);
  }
}

}  // namespace mcp_dravel
