// The client half of the resident owner: identity of an owner run, the
// health report, finding or starting the owner, pinging, health checks,
// retirement of unhealthy owners and shutdown.
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "core/fs.hpp"
#include "mcp_dravel/http.hpp"
#include "mcp_dravel/owner.hpp"
#include "platform/file_lock.hpp"
#include "mcp_dravel/response.hpp"
#include "mcp_dravel/sidecar.hpp"
#include "owner_internal.hpp"
#include "platform/detached.hpp"
#include "platform/find_program.hpp"
#include "platform/random.hpp"

namespace mcp_dravel {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// ---- health ----

std::string_view owner_health_state_text(OwnerHealthState state) {
  switch (state) {
    case OwnerHealthState::Ready: return "ready";
    case OwnerHealthState::Unhealthy: return "unhealthy";
    case OwnerHealthState::Unknown: break;
  }
  return "unknown";
}

Json serialize_owner_health_report(const OwnerHealthReport& report) {
  Json out = Json::object();
  out["state"] = std::string(owner_health_state_text(report.state));
  if (report.detail) out["detail"] = *report.detail;
  out["pid"] = report.pid;
  out["fingerprint"] = report.fingerprint;
  out["generation"] = report.generation;
  return out;
}

core::Result<OwnerHealthReport> parse_owner_health_report(const Json& value) {
  if (!value.is_object()) return core::fail("expected an object");
  OwnerHealthReport report;
  auto state = value.find("state");
  if (state == value.end() || !state->is_string()) return core::fail("missing field `state`");
  const auto& text = state->get_ref<const std::string&>();
  if (text == "ready") report.state = OwnerHealthState::Ready;
  else if (text == "unhealthy") report.state = OwnerHealthState::Unhealthy;
  else if (text == "unknown") report.state = OwnerHealthState::Unknown;
  else return core::fail("unknown variant `" + text + "`, expected one of `ready`, `unhealthy`, `unknown`");
  if (auto d = value.find("detail"); d != value.end() && !d->is_null()) {
    if (!d->is_string()) return core::fail("invalid type for `detail`");
    report.detail = d->get<std::string>();
  }
  auto pid = value.find("pid");
  if (pid == value.end() || !pid->is_number_unsigned() || pid->get<std::uint64_t>() > 0xffffffffu)
    return core::fail("missing field `pid`");
  report.pid = pid->get<std::uint32_t>();
  auto fingerprint = value.find("fingerprint");
  if (fingerprint == value.end() || !fingerprint->is_string()) return core::fail("missing field `fingerprint`");
  report.fingerprint = fingerprint->get<std::string>();
  auto generation = value.find("generation");
  if (generation == value.end() || !generation->is_string()) return core::fail("missing field `generation`");
  report.generation = generation->get<std::string>();
  return report;
}

std::string display_health_report(const OwnerHealthReport& report) {
  auto shown = [](const std::string& text) { return text.empty() ? std::string("<none>") : text; };
  std::string out = "pid " + std::to_string(report.pid) + " generation " + shown(report.generation) + " build " +
                    shown(report.fingerprint);
  if (report.detail) out += ": " + *report.detail;
  return out;
}

struct HealthHook::State {
  std::function<AppHealth()> function;
  std::atomic<bool> busy{false};
};

HealthHook::HealthHook(std::function<AppHealth()> function) : state_(std::make_shared<State>()) {
  state_->function = std::move(function);
}

AppHealth HealthHook::run() const {
  if (state_->busy.exchange(true))
    return {OwnerHealthState::Unknown, "a previous application health hook invocation has not returned"};
  struct Slot {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<AppHealth> verdict;
  };
  auto slot = std::make_shared<Slot>();
  try {
    std::thread([state = state_, slot] {
      AppHealth verdict;
      try {
        verdict = state->function();
      } catch (...) {
        verdict = {OwnerHealthState::Unknown,
                   "application health hook panicked: " + panic_payload_text(std::current_exception())};
      }
      state->busy.store(false);
      {
        std::lock_guard lock(slot->mutex);
        slot->verdict = std::move(verdict);
      }
      slot->ready.notify_all();
    }).detach();
  } catch (...) {
    state_->busy.store(false);
    return {OwnerHealthState::Unknown, "application health hook could not be started"};
  }
  std::unique_lock lock(slot->mutex);
  if (!slot->ready.wait_for(lock, kHealthHookDeadline, [&] { return slot->verdict.has_value(); }))
    return {OwnerHealthState::Unknown, "application health hook did not answer within 2s"};
  return *slot->verdict;
}

OwnerConfig owner_config_new(std::string_view app_name, fs::path root, fs::path cache_dir) {
  OwnerConfig config;
  config.app_name = std::string(app_name);
  config.program = std::string(app_name);
  config.root = std::move(root);
  config.cache_dir = std::move(cache_dir);
  config.args = {"mcp-owner"};
  return config;
}

OwnerConfig with_exit_hook(OwnerConfig config, std::function<void()> hook) {
  config.exit_hook = std::make_shared<const std::function<void()>>(std::move(hook));
  return config;
}

OwnerConfig with_health_hook_fn(OwnerConfig config, std::function<AppHealth()> function) {
  config.health_hook = std::make_shared<const HealthHook>(std::move(function));
  return config;
}

OwnerConfig with_can_serve(OwnerConfig config, std::function<bool()> check) {
  config.can_serve = std::make_shared<const std::function<bool()>>(std::move(check));
  return config;
}

bool owner_can_serve(const OwnerConfig& config) {
  if (!config.can_serve || !*config.can_serve) return true;
  try {
    return (*config.can_serve)();
  } catch (...) {
    return false;
  }
}

AppHealth owner_health_report(const OwnerConfig& config) {
  if (!config.health_hook) return {OwnerHealthState::Unknown, "no application health hook is configured"};
  try {
    return config.health_hook->run();
  } catch (...) {
    return {OwnerHealthState::Unknown,
            "application health hook panicked: " + panic_payload_text(std::current_exception())};
  }
}

// ---- identity ----

std::string make_owner_token() { return platform::random_hex(32); }

std::string make_owner_generation() { return platform::random_hex(16); }

core::Result<fs::path> locate_owner_executable(std::string_view program) {
  std::string search(program);
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    if (fs::exists(self, ec)) return self;
    std::string text = self.string();
    constexpr std::string_view kDeleted = " (deleted)";
    if (text.size() >= kDeleted.size() && text.ends_with(kDeleted)) {
      fs::path shortened = text.substr(0, text.size() - kDeleted.size());
      if (fs::exists(shortened, ec)) return shortened;
    }
    std::string name = self.filename().string();
    while (name.ends_with(kDeleted)) name.resize(name.size() - kDeleted.size());
    if (!name.empty()) search = name;
  }
  if (auto found = platform::find_program(search)) return *found;
  return core::fail(
      "failed to locate an executable to spawn the resident MCP owner: current_exe is unavailable/deleted and '" +
      search + "' was not found on PATH");
}

std::string owner_fingerprint(const OwnerConfig& config) {
  std::string stamp;
  if (auto exe = locate_owner_executable(config.program)) {
    struct stat st{};
    if (::stat(exe->c_str(), &st) == 0) {
      long long ns = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
      stamp = std::to_string(st.st_size) + "-" + std::to_string(ns < 0 ? 0 : ns);
    }
  }
  return config.version + "+" + stamp;
}

OwnerIdentity owner_identity(const OwnerConfig& config) {
  OwnerIdentity identity;
  std::error_code ec;
  fs::path canonical = fs::weakly_canonical(config.root, ec);
  identity.root = (ec ? config.root : canonical).string();
  const fs::path& folder = config.watch_dir ? *config.watch_dir : config.root;
  struct stat st{};
  if (::stat(folder.c_str(), &st) == 0) {
    identity.dev = static_cast<std::uint64_t>(st.st_dev);
    identity.ino = static_cast<std::uint64_t>(st.st_ino);
  }
  return identity;
}

namespace {

// A value the owner gave (absent: it said nothing) agrees with ours when
// absent or equal.
bool agrees(const std::optional<std::uint64_t>& theirs, const std::optional<std::uint64_t>& ours) {
  return !theirs || theirs == ours;
}

bool identity_matches(const OwnerConfig& config, const std::string& root, const std::optional<std::uint64_t>& dev,
                      const std::optional<std::uint64_t>& ino) {
  if (root.empty() && !dev && !ino) return true;
  const OwnerIdentity ours = owner_identity(config);
  return (root.empty() || root == ours.root) && agrees(dev, ours.dev) && agrees(ino, ours.ino);
}

std::optional<std::uint64_t> unsigned_member(const Json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<std::uint64_t>();
}

}  // namespace

bool endpoint_serves(const OwnerConfig& config, const OwnerEndpoint& endpoint) {
  return identity_matches(config, endpoint.root, endpoint.store_dev, endpoint.store_ino);
}

Json owner_ping_result(const OwnerEndpoint& endpoint) {
  Json owner = Json::object();
  owner["root"] = endpoint.root;
  if (endpoint.store_dev) owner["store_dev"] = *endpoint.store_dev;
  if (endpoint.store_ino) owner["store_ino"] = *endpoint.store_ino;
  return Json{{"owner", std::move(owner)}};
}

bool is_owner_token_refusal(std::string_view response) {
  if (response.find(kOwnerTokenRefusal) == std::string_view::npos) return false;
  auto parsed = core::parse_json(response);
  if (!parsed || !parsed->is_object()) return false;
  auto error = parsed->find("error");
  return error != parsed->end() && error->is_object() && error->value("message", Json()) == kOwnerTokenRefusal;
}

// ---- election ----

bool owner_process_running(const OwnerEndpoint& endpoint) {
  return platform::process_running(endpoint.pid, endpoint.started);
}

namespace {

// What a published endpoint turns out to be for this configuration.
enum class PingVerdict {
  Ours,     // our workspace's owner answers
  Foreign,  // another workspace's owner (a copied endpoint file), or a listener
            // that refuses our token or does not answer as an owner
  Silent,   // it took the connection and did not answer in time
  Closed,   // nothing takes connections at its address: the owner has ended
            // or is ending
};

PingVerdict ping_verdict(const OwnerConfig& config, const OwnerEndpoint& e) {
  if (!endpoint_serves(config, e)) return PingVerdict::Foreign;
  auto sent = send_owner_request(e, kOwnerPingLine, std::min(endpoint_response_timeout(e), kOwnerControlTimeout));
  if (!sent) return sent.error().kind == OwnerRequestError::Kind::Unreachable ? PingVerdict::Closed : PingVerdict::Silent;
  if (!*sent) return PingVerdict::Foreign;
  auto answer = core::parse_json(**sent);
  if (!answer || !answer->is_object()) return PingVerdict::Foreign;
  auto result = answer->find("result");
  if (result == answer->end()) return PingVerdict::Foreign;
  if (result->is_object()) {
    auto owner = result->find("owner");
    if (owner != result->end() && owner->is_object()) {
      auto root = owner->find("root");
      const std::string root_text = root != owner->end() && root->is_string() ? root->get<std::string>() : "";
      if (!identity_matches(config, root_text, unsigned_member(*owner, "store_dev"),
                            unsigned_member(*owner, "store_ino")))
        return PingVerdict::Foreign;
    }
  }
  return PingVerdict::Ours;
}

// Whether the owner's process has ended within `limit`.
bool owner_exited_within(const OwnerEndpoint& endpoint, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (owner_process_running(endpoint)) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kOwnerPollStep);
  }
  return true;
}

bool answers_ping(const OwnerConfig& config, const OwnerEndpoint& e) {
  return ping_verdict(config, e) == PingVerdict::Ours;
}

void remove_endpoint_file(const OwnerConfig& config) {
  std::error_code ec;
  fs::remove(owner_endpoint_path(config), ec);
}

core::Result<OwnerEndpoint> start_owner(const OwnerConfig& config) {
  remove_endpoint_file(config);
  if (config.args.empty()) return core::fail("resident MCP owner did not publish a usable endpoint");
  auto exe = locate_owner_executable(config.program);
  if (!exe) return std::unexpected(exe.error());
  const auto spawn = [&]() -> core::Result<OwnerEndpoint> {
    auto started = platform::spawn_detached({exe->string(), config.args, config.root});
    if (!started) return core::fail("failed to spawn resident MCP owner: " + started.error().message);
    OwnerEndpoint child;
    child.pid = *started;
    child.started = platform::process_start_ticks(child.pid);
    return child;
  };
  auto child = spawn();
  if (!child) return std::unexpected(child.error());
  int restarts = 0;
  const auto begun = Clock::now();
  for (;;) {
    if (auto published = read_owner_endpoint(config); published && answers_ping(config, *published))
      return *published;
    if (Clock::now() - begun >= kOwnerStartWait) return core::fail("resident MCP owner did not publish a usable endpoint");
    if (!owner_process_running(*child)) {
      // It left without publishing. While the owner lock is held, an owner
      // asked to go is still ending or one another front started is opening
      // the store: that one publishes, or lets go. Once the lock is free and
      // nothing is published, another is started, a few times at most (an
      // owner that cannot start at all leaves at once each time).
      bool free = false;
      if (auto lock = lock_owner(config)) free = lock->has_value();  // let go at once
      if (free && !read_owner_endpoint(config)) {
        if (++restarts > kOwnerRestarts) return core::fail("resident MCP owner did not publish a usable endpoint");
        child = spawn();
        if (!child) return std::unexpected(child.error());
      }
    }
    std::this_thread::sleep_for(kOwnerPollStep);
  }
}

core::Result<OwnerEndpoint> ensure_owner_default(const OwnerConfig& config) {
  if (auto published = read_owner_endpoint(config)) {
    // Another workspace's owner is left alone: only our copy of its file goes.
    if (ping_verdict(config, *published) == PingVerdict::Ours) {
      // Another build is replaced only by a front that can start one.
      if (config.args.empty() || published->fingerprint == owner_fingerprint(config)) return *published;
      request_owner_shutdown(*published);
    }
  }
  return start_owner(config);
}

PingOutcome ping_owner_default(const OwnerConfig& config, const OwnerEndpoint& endpoint) {
  bool foreign = !endpoint_serves(config, endpoint);
  bool closed = false;
  if (auto published = read_owner_endpoint(config)) {
    const PingVerdict verdict = ping_verdict(config, *published);
    if (verdict == PingVerdict::Ours) return {PingOutcome::Reachable{*published}};
    if (published->generation == endpoint.generation) {
      foreign = foreign || verdict == PingVerdict::Foreign;
      closed = verdict == PingVerdict::Closed;
    }
  }
  // A process that is not our owner is never waited for. Ours, once its
  // listener is closed, is ending (asked to go, or idle) and finishing its
  // calls in flight: it is waited for, and the owner elected after it
  // serves, rather than the call being refused while the old one ends. One
  // that took the connection and stayed silent is busy and is left be.
  if (!foreign && owner_process_running(endpoint) && !(closed && owner_exited_within(endpoint, kOwnerExitWait)))
    return {PingOutcome::Unresponsive{}};
  remove_endpoint_file(config);
  auto ensured = ensure_resident_owner(config);
  if (ensured) return {PingOutcome::Reachable{*ensured}};
  return {PingOutcome::RespawnFailed{ensured.error().message}};
}

// ---- retirement ----

struct Verdict {
  Clock::time_point checked_at;
  std::optional<OwnerHealthReport> unhealthy;
};

// Never destroyed: a request worker of the standard-input front may still
// ask for a verdict while the process is ending.
std::mutex& verdicts_mutex() {
  static auto* const mutex = new std::mutex;
  return *mutex;
}
std::map<std::string, Verdict>& recent_health_verdicts() {
  static auto* const verdicts = new std::map<std::string, Verdict>;
  return *verdicts;
}

struct LedgerRecord {
  std::uint64_t at_unix = 0;
  std::uint32_t pid = 0;
  std::string generation;
};

std::vector<LedgerRecord> read_ledger(const fs::path& path) {
  std::vector<LedgerRecord> records;
  auto text = core::read_file(path);
  if (!text) return records;
  auto parsed = core::parse_json(*text);
  if (!parsed || !parsed->is_object()) return records;
  auto list = parsed->find("retirements");
  if (list == parsed->end()) return records;
  if (!list->is_array()) return {};
  for (const auto& item : *list) {
    if (!item.is_object()) return {};
    auto at = item.find("at_unix");
    auto pid = item.find("pid");
    auto generation = item.find("generation");
    if (at == item.end() || !at->is_number_unsigned() || pid == item.end() || !pid->is_number_unsigned() ||
        pid->get<std::uint64_t>() > 0xffffffffu || generation == item.end() || !generation->is_string())
      return {};
    records.push_back({at->get<std::uint64_t>(), pid->get<std::uint32_t>(), generation->get<std::string>()});
  }
  return records;
}

std::string encode_ledger(const std::vector<LedgerRecord>& records) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& r : records) {
    nlohmann::ordered_json item = nlohmann::ordered_json::object();
    item["at_unix"] = r.at_unix;
    item["pid"] = r.pid;
    item["generation"] = r.generation;
    list.push_back(std::move(item));
  }
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  doc["retirements"] = std::move(list);
  return doc.dump();
}

RetirementOutcome retire_unhealthy(const OwnerConfig& config, const OwnerEndpoint& endpoint,
                                   const OwnerHealthReport& report) {
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
  const std::uint64_t now = seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
  const std::uint64_t window_start = now < kRetirementWindowSecs ? 0 : now - kRetirementWindowSecs;
  const fs::path ledger_path = config.cache_dir / std::string(kOwnerRetirementsFile);
  std::vector<LedgerRecord> kept;
  for (auto& r : read_ledger(ledger_path))
    if (r.at_unix >= window_start && r.at_unix <= now) kept.push_back(std::move(r));
  if (kept.size() >= kMaxAutomaticRetirements)
    return {RetirementOutcome::LimitReached{report, static_cast<std::uint32_t>(kept.size()), kRetirementWindowSecs}};
  kept.push_back({now, report.pid, report.generation});
  (void)make_private_cache_dir(config.cache_dir);
  // A retirement that cannot be recorded is not carried out.
  if (!core::write_file_atomic(ledger_path, encode_ledger(kept), {0600, true}))
    return {RetirementOutcome::LimitReached{report, static_cast<std::uint32_t>(kept.size()), kRetirementWindowSecs}};
  request_owner_shutdown(endpoint);
  auto replacement = ensure_resident_owner(config);
  if (!replacement) return {RetirementOutcome::NoReplacement{report, replacement.error().message}};
  if (replacement->generation == endpoint.generation)
    return {RetirementOutcome::NoReplacement{report, "the same owner runtime is still registered after retirement"}};
  return {RetirementOutcome::Replaced{*replacement, report}};
}

RetirementOutcome retire_stale_default(const OwnerConfig& config, const OwnerEndpoint& endpoint) {
  const std::string key = owner_endpoint_path(config).string() + "|" + endpoint.generation;
  std::optional<OwnerHealthReport> cached;
  {
    std::lock_guard lock(verdicts_mutex());
    auto& verdicts = recent_health_verdicts();
    auto it = verdicts.find(key);
    auto now = Clock::now();
    if (it != verdicts.end() && now - it->second.checked_at < std::chrono::seconds(5)) {
      if (!it->second.unhealthy) return {RetirementOutcome::Healthy{}};
      cached = it->second.unhealthy;
    } else {
      verdicts[key] = Verdict{now, std::nullopt};
    }
  }
  if (!cached) {
    auto health = query_owner_health(endpoint);
    if (!health || health->state != OwnerHealthState::Unhealthy) return {RetirementOutcome::Healthy{}};
    std::lock_guard lock(verdicts_mutex());
    recent_health_verdicts()[key] = Verdict{Clock::now(), *health};
    cached = *health;
  }
  return retire_unhealthy(config, endpoint, *cached);
}

}  // namespace

core::Result<OwnerEndpoint> ensure_resident_owner(const OwnerConfig& config) {
  if (config.lifecycle && config.lifecycle->ensure) return config.lifecycle->ensure(config);
  return ensure_owner_default(config);
}

PingOutcome ping_owner(const OwnerConfig& config, const OwnerEndpoint& endpoint) {
  if (config.lifecycle && config.lifecycle->ping) return config.lifecycle->ping(config, endpoint);
  return ping_owner_default(config, endpoint);
}

RetirementOutcome retire_stale_owner(const OwnerConfig& config, const OwnerEndpoint& endpoint) {
  if (config.lifecycle && config.lifecycle->retire_stale) return config.lifecycle->retire_stale(config, endpoint);
  return retire_stale_default(config, endpoint);
}

std::expected<OwnerHealthReport, OwnerRequestError> query_owner_health(const OwnerEndpoint& endpoint) {
  using Kind = OwnerRequestError::Kind;
  auto sent = send_owner_request(endpoint, kOwnerHealthLine, kOwnerHealthTimeout);
  if (!sent) return std::unexpected(sent.error());
  if (!*sent) return std::unexpected(OwnerRequestError{Kind::Malformed, "resident MCP owner returned no health frame"});
  auto parsed = core::parse_json(**sent);
  if (!parsed)
    return std::unexpected(OwnerRequestError{Kind::Malformed, "malformed owner health frame: " + parsed.error().message});
  if (!parsed->is_object() || !parsed->contains("result"))
    return std::unexpected(
        OwnerRequestError{Kind::Malformed, "resident MCP owner did not answer owner/health: " + **sent});
  auto report = parse_owner_health_report((*parsed)["result"]);
  if (!report)
    return std::unexpected(OwnerRequestError{Kind::Malformed, "malformed owner health report: " + report.error().message});
  if (report->generation.empty())
    return std::unexpected(OwnerRequestError{
        Kind::Malformed,
        "owner health report carries no runtime generation, so it did not come from the owner control plane: " +
            **sent});
  return *report;
}

void request_owner_shutdown(const OwnerEndpoint& endpoint) {
  (void)send_owner_request(endpoint, kOwnerShutdownLine,
                           std::min(endpoint_response_timeout(endpoint), kOwnerControlTimeout));
  (void)owner_exited_within(endpoint, kOwnerExitWait);
}

}  // namespace mcp_dravel
