// The standard-input loop: one reader thread, one parent watcher, a worker
// pool scheduled by lane, and the loop thread as the only writer of output.
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "mcp_dravel/registry.hpp"
#include "mcp_dravel/server.hpp"
#include "platform/parent_watch.hpp"
#include "mcp_dravel/socket.hpp"
#include "utf8.hpp"

namespace mcp_dravel {

namespace {

using Clock = std::chrono::steady_clock;

template <class T>
class Channel {
 public:
  // False once the receiving side has closed the channel.
  bool send(T value) {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return false;
      items_.push_back(std::move(value));
    }
    ready_.notify_one();
    return true;
  }
  // Waits until an item arrives, the deadline passes, or the channel closes.
  std::optional<T> receive(std::optional<Clock::time_point> deadline) {
    std::unique_lock lock(mutex_);
    auto has_item = [&] { return !items_.empty() || closed_; };
    if (deadline) {
      if (!ready_.wait_until(lock, *deadline, has_item)) return std::nullopt;
    } else {
      ready_.wait(lock, has_item);
    }
    if (items_.empty()) return std::nullopt;
    T value = std::move(items_.front());
    items_.pop_front();
    return value;
  }
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    ready_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<T> items_;
  bool closed_ = false;
};

struct StdioEvent {
  // LineTooLong: a line passed kMaxStdioLineBytes; the rest of it is skipped.
  enum class Type { Line, LineTooLong, InputClosed, ParentExited, Reply };
  Type type = Type::Line;
  std::string line;
  std::optional<std::string> reply;
  bool mutating = false;  // of the request a Reply answers
};

using EventChannel = Channel<StdioEvent>;

struct QueuedCall {
  std::string tool;
  ToolLane lane;
  bool mutating = false;
};

struct QueuedRequest {
  std::string line;
  std::optional<QueuedCall> call;
  Clock::time_point enqueued;
};

using RequestQueue = Channel<QueuedRequest>;

using SharedLink = std::shared_ptr<OwnerLink>;

std::optional<OwnerEndpoint> linked_endpoint(OwnerLink& link) {
  std::lock_guard lock(link.mutex);
  return link.endpoint;
}

std::optional<std::string> run_queued_request(const SharedServer& server, const QueuedRequest& request,
                                              const SharedLink& link) {
  auto started = Clock::now();
  auto answer = handle_line_through(server, request.line, *link);
  auto finished = Clock::now();
  const auto endpoint = linked_endpoint(*link);
  if (server->request_observer && *server->request_observer && request.call) {
    RequestTiming timing;
    timing.tool = request.call->tool;
    timing.lane = request.call->lane;
    timing.mutating = request.call->mutating;
    timing.queue_wait = started - request.enqueued;
    timing.total = finished - request.enqueued;
    if (endpoint && server->owner) {
      timing.owner_run = finished - started;
      timing.forwarded = true;
    } else {
      timing.local_run = finished - started;
    }
    if (endpoint) timing.owner_generation = endpoint->generation;
    if (answer) {
      if (auto parsed = core::parse_json(*answer); parsed && parsed->is_object() && parsed->contains("error")) {
        timing.outcome.error = true;
        const Json& error = (*parsed)["error"];
        if (error.is_object() && error.contains("data") && error["data"].is_object() &&
            error["data"].contains("kind") && error["data"]["kind"].is_string())
          timing.outcome.kind = error["data"]["kind"].get<std::string>();
      }
    }
    try {
      (*server->request_observer)(timing);
    } catch (...) {
      // Timing is advisory; the answer still goes out.
    }
  }
  return answer;
}

void post_reply(EventChannel& events, std::optional<std::string> answer, bool mutating) {
  StdioEvent event;
  event.type = StdioEvent::Type::Reply;
  event.reply = std::move(answer);
  event.mutating = mutating;
  (void)events.send(std::move(event));  // discarded once the loop has ended
}

// Set once the parent has gone: queued requests are answered with nothing
// instead of being started, while running ones finish.
using StopFlag = std::shared_ptr<std::atomic<bool>>;

void run_or_skip(const SharedServer& server, const QueuedRequest& request, const SharedLink& link,
                 EventChannel& events, const StopFlag& stop) {
  bool mutating = request.call && request.call->mutating;
  if (stop->load()) {
    post_reply(events, std::nullopt, mutating);
    return;
  }
  // Every request posts exactly one Reply, so the in-flight count always
  // returns to zero; an observer that throws must not take the worker down.
  std::optional<std::string> answer;
  try {
    answer = run_queued_request(server, request, link);
  } catch (...) {
    answer = error_response_with_kind(request_id_of(request.line), -32603,
                                      "Internal error: request handling panicked: " +
                                          panic_payload_text(std::current_exception()),
                                      std::string(kKindInternal), std::nullopt);
  }
  post_reply(events, std::move(answer), mutating);
}

void run_queue_worker(std::shared_ptr<RequestQueue> queue, SharedServer server, std::shared_ptr<EventChannel> events,
                      SharedLink link, StopFlag stop) {
  while (auto request = queue->receive(std::nullopt)) run_or_skip(server, *request, link, *events, stop);
}

class RequestWorkers {
 public:
  RequestWorkers(SharedServer server, std::shared_ptr<EventChannel> events, SharedLink link)
      : server_(std::move(server)), events_(std::move(events)), link_(std::move(link)),
        exclusive_(start_queue()) {}

  ~RequestWorkers() {
    // Closing the queues lets each worker end after its current request.
    exclusive_->close();
    std::lock_guard lock(lanes_mutex_);
    for (auto& [name, queue] : lanes_) queue->close();
  }

  // Returns whether the request is a mutating call.
  bool schedule_request(std::string line) {
    QueuedRequest request;
    request.enqueued = Clock::now();
    ToolLane lane = ToolLane::concurrent();
    if (auto parsed = parse_request_json(line); parsed && parsed->is_object()) {
      const Json& doc = *parsed;
      auto method = doc.find("method");
      auto params = doc.find("params");
      if (method != doc.end() && *method == "tools/call" && params != doc.end() && params->is_object()) {
        auto name = params->find("name");
        if (name != params->end() && name->is_string()) {
          const std::string& tool = name->get_ref<const std::string&>();
          auto args = params->find("arguments");
          Json arguments = args != params->end() ? *args : Json(nullptr);
          lane = tool_lane(server_->tools, tool, arguments);
          if (doc.contains("id") && find_tool(server_->tools, tool) != nullptr)
            request.call = QueuedCall{tool, lane, tool_call_mutates(server_->tools, tool, arguments)};
        }
      }
    }
    request.line = std::move(line);
    bool mutating = request.call && request.call->mutating;
    switch (lane.kind) {
      case ToolLane::Kind::Concurrent: {
        std::thread([request = std::move(request), server = server_, events = events_, link = link_,
                     stop = stop_] { run_or_skip(server, request, link, *events, stop); })
            .detach();
        break;
      }
      case ToolLane::Kind::Exclusive:
        (void)exclusive_->send(std::move(request));
        break;
      case ToolLane::Kind::Named: {
        std::shared_ptr<RequestQueue> queue;
        {
          std::lock_guard lock(lanes_mutex_);
          auto& slot = lanes_[lane.name];
          if (!slot) slot = start_queue();
          queue = slot;
        }
        (void)queue->send(std::move(request));
        break;
      }
    }
    return mutating;
  }

  void stop_starting() { stop_->store(true); }

 private:
  std::shared_ptr<RequestQueue> start_queue() {
    auto queue = std::make_shared<RequestQueue>();
    std::thread(run_queue_worker, queue, server_, events_, link_, stop_).detach();
    return queue;
  }

  SharedServer server_;
  std::shared_ptr<EventChannel> events_;
  SharedLink link_;
  StopFlag stop_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<RequestQueue> exclusive_;
  std::mutex lanes_mutex_;
  std::map<std::string, std::shared_ptr<RequestQueue>> lanes_;
};

// Each byte read is scanned once; a line is kept only up to the cap, so a
// client that never sends a line end cannot grow our memory without bound.
void read_input_lines(int fd, std::shared_ptr<EventChannel> events) {
  std::string pending;
  bool skipping = false;  // the current line passed the cap
  char buffer[65536];
  auto post = [&](StdioEvent::Type type, std::string line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    StdioEvent event;
    event.type = type;
    event.line = std::move(line);
    return events->send(std::move(event));
  };
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::string_view chunk(buffer, static_cast<std::size_t>(n));
    while (!chunk.empty()) {
      auto newline = chunk.find('\n');
      std::string_view piece = chunk.substr(0, newline);
      if (!skipping && pending.size() + piece.size() > kMaxStdioLineBytes) {
        skipping = true;
        std::string().swap(pending);
        if (!post(StdioEvent::Type::LineTooLong, {})) return;
      }
      if (!skipping) pending.append(piece);
      if (newline == std::string_view::npos) break;
      if (!skipping && !post(StdioEvent::Type::Line, std::move(pending))) return;
      pending.clear();
      skipping = false;
      chunk.remove_prefix(newline + 1);
    }
  }
  if (!skipping && !pending.empty() && !post(StdioEvent::Type::Line, std::move(pending))) return;
  StdioEvent closed;
  closed.type = StdioEvent::Type::InputClosed;
  (void)events->send(std::move(closed));
}

// A failed write to a closed output (or a closed standard error, from any
// worker's log line) must end the loop, not kill the process: a default
// SIGPIPE disposition is replaced by "ignore", so writes fail with EPIPE.
void ignore_sigpipe() {
  struct sigaction current{};
  if (::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
    struct sigaction ignore{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);
  }
}

}  // namespace

std::chrono::milliseconds parse_drain_ms(const char* value) {
  constexpr std::chrono::milliseconds kDefault{120000};
  if (value == nullptr) return kDefault;
  std::string_view text(value);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return kDefault;
  for (char c : text)
    if (c < '0' || c > '9') return kDefault;
  std::uint64_t ms = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), ms);
  if (ec != std::errc() || end != text.data() + text.size() || ms == 0) return kDefault;
  // Keep far-future deadlines representable on the steady clock.
  ms = std::min<std::uint64_t>(ms, 1000ull * 60 * 60 * 24 * 365 * 100);
  return std::chrono::milliseconds(ms);
}

std::chrono::milliseconds shutdown_drain_ms(std::string_view env_prefix) {
  std::string name = std::string(env_prefix) + "_MCP_SHUTDOWN_DRAIN_MS";
  const char* value = std::getenv(name.c_str());
  if (value != nullptr && first_invalid_utf8(value)) value = nullptr;
  return parse_drain_ms(value);
}

int serve_stdio(const SharedServer& server) { return serve_stdio_streams(server, StdioStreams{}); }

int serve_stdio_streams(const SharedServer& server, const StdioStreams& streams) {
  auto link = std::make_shared<OwnerLink>();
  if (server->owner && !owner_can_serve(*server->owner)) {
    // Nothing for an owner to serve yet: none is looked for, started or
    // written; the first call after that changes elects one.
    link->awaiting = true;
  } else if (server->owner) {
    auto ensured = ensure_resident_owner(*server->owner);
    if (ensured) {
      link->endpoint = std::move(*ensured);
    } else if (server->require_owner) {
      (void)write_all(2, server->name + " mcp error: " + ensured.error().message + "\n", false);
      return 1;
    } else {
      (void)write_all(2, server->name + " mcp: running without a resident owner (" + ensured.error().message + ")\n",
                      false);
    }
  }

  auto events = std::make_shared<EventChannel>();
  std::thread(read_input_lines, streams.input_fd, events).detach();

  platform::ProcessWatch parent_watch;
  if (streams.watch_parent) {
    // Serving goes on without a watcher when the parent cannot be opened.
    (void)platform::watch_parent_process(parent_watch, [events] {
      StdioEvent event;
      event.type = StdioEvent::Type::ParentExited;
      (void)events->send(std::move(event));
    });
  }

  ignore_sigpipe();
  std::optional<RequestWorkers> pool;
  if (!server->serve_inline) pool.emplace(server, events, link);

  std::uint64_t in_flight = 0;
  std::uint64_t mutating_in_flight = 0;
  bool draining = false;
  bool parent_gone = false;
  std::optional<Clock::time_point> deadline;

  auto write_answer = [&](const std::string& answer) {
    return static_cast<bool>(write_all(streams.output_fd, answer + "\n", false));
  };

  for (;;) {
    if (deadline && Clock::now() >= *deadline) break;
    auto event = events->receive(deadline);
    if (!event) break;
    bool end = false;
    switch (event->type) {
      case StdioEvent::Type::Line: {
        if (parent_gone) break;  // no new work once the parent is gone
        if (trim_unicode_whitespace(event->line).empty()) break;
        if (pool) {
          if (pool->schedule_request(std::move(event->line))) ++mutating_in_flight;
          ++in_flight;
        } else if (auto answer = handle_line_through(server, event->line, *link)) {
          if (!write_answer(*answer)) end = true;
        }
        break;
      }
      case StdioEvent::Type::LineTooLong: {
        if (parent_gone) break;
        auto answer = error_response_with_kind(nullptr, -32600,
                                               "Invalid Request: line longer than " +
                                                   std::to_string(kMaxStdioLineBytes) + " bytes",
                                               std::string(kKindInvalidInput), std::nullopt);
        if (!write_answer(answer)) end = true;
        break;
      }
      case StdioEvent::Type::Reply: {
        if (event->reply && !parent_gone && !write_answer(*event->reply)) {
          end = true;
          break;
        }
        std::uint64_t before = in_flight;
        if (in_flight > 0) --in_flight;
        if (event->mutating && mutating_in_flight > 0) --mutating_in_flight;
        if (draining && before <= 1) end = true;
        if (parent_gone && mutating_in_flight == 0) end = true;
        break;
      }
      case StdioEvent::Type::InputClosed: {
        if (in_flight == 0) {
          end = true;
          break;
        }
        draining = true;
        auto drain_until = Clock::now() + shutdown_drain_ms(server->env_prefix);
        deadline = deadline ? std::min(*deadline, drain_until) : drain_until;
        break;
      }
      case StdioEvent::Type::ParentExited: {
        // Nobody reads our answers any more, but a mutating call that is
        // running must not be cut off mid-write: wait for those, bounded.
        if (pool) pool->stop_starting();
        if (mutating_in_flight == 0) {
          end = true;
          break;
        }
        parent_gone = true;
        auto drain_until = Clock::now() + shutdown_drain_ms(server->env_prefix);
        deadline = deadline ? std::min(*deadline, drain_until) : drain_until;
        break;
      }
    }
    if (end) break;
  }
  events->close();
  return 0;
}

}  // namespace mcp_dravel
