/*
 * Drives a language server over a pipe and turns its answers into confirmed caller lines. Two
 * threads share one Channel: the reader thread cuts the server's output into JSON messages and
 * queues them, while the command thread sends requests and takes messages with a time limit. The
 * order is fixed: start, initialize, open the documents, wait until the server has settled, ask
 * for references position by position, close. A failure to start or initialize gives an empty set;
 * a position whose answer cannot be used adds nothing.
 */
#include "query/lsp.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "core/json.hpp"
#include "core/utf8.hpp"
#include "lorvex_index/location.hpp"
#include "platform/command.hpp"
#include "platform/find_program.hpp"
#include "query/common.hpp"
#include "query/live_file.hpp"

namespace lorvex::query {
namespace {

using Clock = std::chrono::steady_clock;
using core::Json;

// Whole JSON values from the reader thread to the command thread.
class Channel {
 public:
  void send(Json v) {
    std::lock_guard lock(m_);
    q_.push_back(std::move(v));
    cv_.notify_one();
  }
  void close() {
    std::lock_guard lock(m_);
    closed_ = true;
    cv_.notify_one();
  }
  // None means that the wait ran out, or that the channel is closed and its queued values are all
  // taken; callers treat both alike.
  std::optional<Json> receive(Clock::duration wait) {
    std::unique_lock lock(m_);
    cv_.wait_for(lock, wait, [&] { return !q_.empty() || closed_; });
    if (q_.empty()) return std::nullopt;
    Json v = std::move(q_.front());
    q_.pop_front();
    return v;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<Json> q_;
  bool closed_ = false;
};

// Both ways of reading draw on one buffer, so body bytes that arrived in the same read as the
// header are not lost when line() hands over to exact().
class FdReader {
 public:
  explicit FdReader(int fd) : fd_(fd) {}
  // One line up to and including "\n"; none at the end or on an error.
  std::optional<std::string> line() {
    std::string s;
    for (;;) {
      if (pos_ == len_ && !fill()) return s.empty() ? std::nullopt : std::optional(s);
      char c = buf_[pos_++];
      s += c;
      if (c == '\n') return s;
      if (s.size() > 8192) return std::nullopt;
    }
  }
  // Reserves all of `n` at once, so the caller checks it against its limit first. False when the
  // input ends early.
  bool exact(std::size_t n, std::string& out) {
    out.clear();
    out.reserve(n);
    while (out.size() < n) {
      if (pos_ == len_ && !fill()) return false;
      std::size_t take = std::min(n - out.size(), len_ - pos_);
      out.append(buf_ + pos_, take);
      pos_ += take;
    }
    return true;
  }

 private:
  bool fill() {
    for (;;) {
      ssize_t r = ::read(fd_, buf_, sizeof buf_);
      if (r > 0) {
        pos_ = 0;
        len_ = static_cast<std::size_t>(r);
        return true;
      }
      if (r < 0 && errno == EINTR) continue;
      return false;
    }
  }
  int fd_;
  char buf_[8192];
  std::size_t pos_ = 0, len_ = 0;
};

// Reads header lines up to the empty one, then a body of exactly the announced length. A fault
// gives none and so ends the reader thread: without a sound length the start of the next message
// cannot be found.
std::optional<Json> read_lsp_message(FdReader& in) {
  // A plain pair rather than an optional: GCC 12 at -O2 wrongly thinks an
  // optional size may be read uninitialised here.
  std::size_t length = 0;
  bool have_length = false;
  for (;;) {
    auto line = in.line();
    if (!line) return std::nullopt;
    while (!line->empty() && (line->back() == '\r' || line->back() == '\n')) line->pop_back();
    if (line->empty()) {
      if (!have_length || length > kMaxLspMessage) return std::nullopt;
      std::string body;
      if (!in.exact(length, body)) return std::nullopt;
      auto v = core::parse_json(body);
      if (!v) return std::nullopt;
      return std::move(*v);
    }
    if (line->size() >= 15 && line->starts_with("Content-Length:")) {
      auto rest = core::trim_unicode_whitespace(std::string_view(*line).substr(15));
      // from_chars accepts no plus sign, so one is dropped here. It must also consume the rest
      // whole: "+42" gives 42, while "42x" leaves no length.
      if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
      std::size_t n = 0;
      auto [p, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), n);
      have_length = !rest.empty() && ec == std::errc() && p == rest.data() + rest.size();
      length = have_length ? n : 0;
    }
  }
}

std::optional<std::string> find_server() {
  if (auto found = platform::find_program("rust-analyzer")) return found->string();
  return std::nullopt;
}

// Used by the command thread alone, except for `channel`, which the reader thread fills through a
// reference. Once that thread is started, each way out must go through close(): destroying a
// joinable std::thread ends the program.
struct Connection {
  std::optional<platform::RunningCommand> server;
  int to_server = -1;  // the server's standard input while it is open
  Channel channel;
  std::thread reader;
  fs::path root;  // canonical
  std::uint64_t next_id = 1;
  bool ready = false;
  bool progress_seen = false;
  std::set<std::string> active;

  // The announced length counts bytes, not characters: {"a":1} goes out after "Content-Length: 7"
  // and an empty line. A pipe may take only part of a write, hence the loop.
  bool send(const Json& message) {
    std::string body = message.dump();
    std::string frame = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    std::size_t done = 0;
    while (done < frame.size()) {
      ssize_t w = platform::write_to_pipe(to_server, frame.data() + done, frame.size() - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      done += static_cast<std::size_t>(w);
    }
    return true;
  }

  // Keeps the tasks that have begun and not ended. Numeric tokens are stored as text so that one
  // set serves both kinds.
  void track_progress(const Json& params) {
    if (!params.is_object() || !params.contains("token")) return;
    const Json& t = params["token"];
    std::string token;
    if (t.is_string()) token = t.get<std::string>();
    else if (t.is_number_integer()) token = t.dump();
    else return;
    auto kind = params.value(Json::json_pointer("/value/kind"), Json());
    if (kind == "begin") {
      progress_seen = true;
      active.insert(token);
    } else if (kind == "end") {
      active.erase(token);
    }
  }

  // Takes the messages nobody is waiting for. One with a method and an id is the server's own
  // request and gets a null result, so that it is not left waiting; one without a method, such as
  // an answer that came too late, is dropped.
  void handle(const Json& m) {
    if (!m.is_object() || !m.contains("method") || !m["method"].is_string()) return;
    if (m.contains("id")) {
      send(Json{{"jsonrpc", "2.0"}, {"id", m["id"]}, {"result", nullptr}});
      return;
    }
    const std::string method = m["method"].get<std::string>();
    if (method == "$/progress") {
      if (m.contains("params")) track_progress(m["params"]);
    } else if (method == "experimental/serverStatus" || method == "rust-analyzer/serverStatus") {
      if (!m.contains("params") || !m["params"].is_object()) return;
      const Json& p = m["params"];
      bool quiescent = p.contains("quiescent") && p["quiescent"] == true;
      bool error = p.contains("health") && p["health"] == "error";
      if (quiescent && !error) ready = true;
    }
  }

  // The deadline is set once, so a steady flow of other messages cannot stretch the wait. Those
  // still go through handle(), which keeps `ready` and the progress set current meanwhile.
  std::optional<Json> wait_for(std::uint64_t id, std::chrono::seconds limit) {
    auto deadline = Clock::now() + limit;
    for (;;) {
      auto left = deadline - Clock::now();
      if (left <= Clock::duration::zero()) return std::nullopt;
      auto m = channel.receive(left);
      if (!m) return std::nullopt;
      if (m->is_object() && m->contains("id") && (*m)["id"].is_number_integer() && (*m)["id"].is_number_unsigned() &&
          (*m)["id"].get<std::uint64_t>() == id)
        return m;
      handle(*m);
    }
  }

  // The server is let go before the join because the reader may sit in a read until the output
  // ends; joined first, a server that ignores the exit could hold this up for ever. The answer to
  // shutdown is not awaited, and a second call does nothing.
  void close() {
    if (to_server >= 0) {
      send(Json{{"jsonrpc", "2.0"}, {"id", next_id++}, {"method", "shutdown"}, {"params", nullptr}});
      send(Json{{"jsonrpc", "2.0"}, {"method", "exit"}, {"params", nullptr}});
      to_server = -1;
    }
    server.reset();
    if (reader.joinable()) reader.join();
  }
};

// Starts the server in its own process group with piped standard input and
// output; standard error goes to /dev/null.
bool start_server(const std::string& program, const fs::path& root, Connection& c, int& from_server) {
  platform::CommandSpec spec;
  spec.program = program;
  spec.cwd = root;
  auto started = platform::RunningCommand::start(spec);
  if (!started) return false;
  c.server = std::move(*started);
  c.to_server = c.server->input();
  // Ownership of the output passes on: the reader thread closes this descriptor.
  from_server = c.server->take_output();
  return true;
}

std::optional<LineKey> location_key(const Json& loc, const fs::path& root) {
  if (!loc.is_object() || !loc.contains("uri") || !loc["uri"].is_string()) return std::nullopt;
  std::string uri = loc["uri"].get<std::string>();
  if (uri.size() < 7 || !uri.starts_with("file://")) return std::nullopt;
  auto line = loc.value(Json::json_pointer("/range/start/line"), Json());
  if (!line.is_number_unsigned() && !(line.is_number_integer() && line.get<std::int64_t>() >= 0)) return std::nullopt;
  std::string path = uri.substr(7);
  for (std::size_t at = 0; (at = path.find("%20", at)) != std::string::npos;) path.replace(at, 3, " ");
  std::string base = root.string();
  // The slash after the root is checked too, so with root /w/p a file under /w/p2 does not pass
  // for one inside.
  if (!path.starts_with(base) || path.size() <= base.size() + 1 || path[base.size()] != '/') return std::nullopt;
  std::string rel = normalize_separators(path.substr(base.size() + 1));
  return LineKey{rel, line.get<std::uint64_t>() + 1};
}

std::size_t char_offset(std::string_view line, std::size_t byte) {
  std::size_t chars = 0, i = 0;
  while (i < byte) {
    std::size_t len = 1;
    (void)core::decode_utf8(line, i, len);
    i += len;
    ++chars;
  }
  return chars;
}

}  // namespace

std::string file_uri(const fs::path& path) {
  std::error_code ec;
  auto canonical = fs::canonical(path, ec);
  if (ec) return {};
  std::string text = normalize_separators(canonical.string());
  if (!text.starts_with("/")) text = "/" + text;
  std::string out = "file://";
  for (char c : text) out += c == ' ' ? std::string("%20") : std::string(1, c);
  return out;
}

std::set<LineKey> resolve_callers_with_lsp(const fs::path& root, const std::string& symbol,
                                           const std::vector<const SymbolEntry*>& seeds,
                                           const std::set<LineKey>& candidates) {
  std::set<LineKey> resolved;
  bool any_rust = false;
  for (const auto* s : seeds) any_rust = any_rust || (s->file.size() > 2 && s->file.ends_with(".rs"));
  if (!any_rust) return resolved;
  auto program = find_server();
  if (!program) return resolved;
  Connection c;
  int from_server = -1;
  if (!start_server(*program, root, c, from_server)) return resolved;
  // Runs until the output ends or a message cannot be read; closing the channel then wakes a wait
  // at once instead of letting it run to its limit.
  c.reader = std::thread([fd = from_server, &channel = c.channel] {
    FdReader in(fd);
    while (auto m = read_lsp_message(in)) channel.send(std::move(*m));
    ::close(fd);
    channel.close();
  });
  std::error_code ec;
  // Resolved because the server is given canonical URIs and location_key strips this root from its
  // answers as plain text.
  c.root = fs::canonical(root, ec);
  std::string root_uri = ec ? std::string() : file_uri(c.root);
  if (root_uri.empty()) {
    c.close();
    return resolved;
  }
  const Json init_options = {{"cargo", {{"buildScripts", {{"enable", false}}}}},
                             {"procMacro", {{"enable", false}}},
                             {"checkOnSave", false}};
  Json init = {{"jsonrpc", "2.0"},
               {"id", c.next_id++},
               {"method", "initialize"},
               {"params",
                {{"processId", ::getpid()},
                 {"rootUri", root_uri},
                 {"initializationOptions", init_options},
                 {"capabilities",
                  {{"window", {{"workDoneProgress", true}}},
                   {"experimental", {{"serverStatusNotification", true}}}}}}}};
  if (!c.send(init) || !c.wait_for(1, std::chrono::seconds(8)) ||
      !c.send(Json{{"jsonrpc", "2.0"}, {"method", "initialized"}, {"params", Json::object()}})) {
    c.close();
    return resolved;
  }
  struct Position {
    fs::path file;
    std::uint64_t line = 0, character = 0;
  };
  std::vector<Position> positions;
  for (const auto* s : seeds) {
    if (!(s->file.size() > 2 && s->file.ends_with(".rs"))) continue;
    fs::path full = root / s->file;
    auto text = read_live_file(root, full, kInsideRootOnly);
    if (!text || !core::is_valid_utf8(*text)) continue;
    auto lines = split_lines(*text);
    std::size_t start = s->start_line == 0 ? 0 : s->start_line - 1;
    // Indexes here count from 0, the entry's lines from 1: 10 to 12 gives start 9 and count 3, so
    // indexes 9, 10 and 11. An end before the start is taken as one line.
    std::size_t count = s->end_line < s->start_line ? 1 : s->end_line - s->start_line + 1;
    std::optional<Position> pos;
    for (std::size_t i = start; i < lines.size() && i < start + count; ++i) {
      auto at = lines[i].find(symbol);
      if (at == std::string_view::npos) continue;
      pos = Position{full, i, char_offset(lines[i], at)};
      break;
    }
    if (!pos) continue;
    if (auto uri = file_uri(full); !uri.empty())
      c.send(Json{{"jsonrpc", "2.0"},
                  {"method", "textDocument/didOpen"},
                  {"params", {{"textDocument", {{"uri", uri}, {"languageId", "rust"}, {"version", 1}, {"text", *text}}}}}});
    positions.push_back(std::move(*pos));
  }
  // The wait ends when the server reports that it is ready, when its output ends or when 30
  // seconds are over; the references are asked for in each case.
  auto deadline = Clock::now() + std::chrono::seconds(30);
  while (!c.ready) {
    auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) break;
    // For a server that reports progress but no ready state: once no task is active, 400 ms
    // without a message counts as settled.
    if (c.progress_seen && c.active.empty())
      left = std::min<Clock::duration>(left, std::chrono::milliseconds(400));
    auto m = c.channel.receive(left);
    if (!m) break;
    c.handle(*m);
  }
  for (const auto& p : positions) {
    std::uint64_t id = c.next_id++;
    auto uri = file_uri(p.file);
    if (uri.empty()) continue;
    Json request = {{"jsonrpc", "2.0"},
                    {"id", id},
                    {"method", "textDocument/references"},
                    {"params",
                     {{"textDocument", {{"uri", uri}}},
                      {"position", {{"line", p.line}, {"character", p.character}}},
                      {"context", {{"includeDeclaration", false}}}}}};
    if (!c.send(request)) continue;
    auto answer = c.wait_for(id, std::chrono::seconds(12));
    if (!answer || !answer->contains("result") || !(*answer)["result"].is_array()) continue;
    std::vector<LineKey> keys;
    // An answer counts whole or not at all: one location that cannot be placed inside the root
    // discards the others of this position.
    bool whole = true;
    for (const auto& loc : (*answer)["result"]) {
      auto key = location_key(loc, c.root);
      if (!key) {
        whole = false;
        break;
      }
      keys.push_back(std::move(*key));
    }
    if (!whole) continue;
    // The server only confirms: a reference that is not already a candidate is left out.
    for (auto& k : keys)
      if (candidates.contains(k)) resolved.insert(std::move(k));
  }
  c.close();
  return resolved;
}

}  // namespace lorvex::query
