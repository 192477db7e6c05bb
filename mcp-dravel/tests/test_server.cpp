// A small MCP server for the integration, conformance and benchmark runs.
//   mcp_dravel_test_server stdio [--inline] [--owner-cache DIR] [--no-require-owner]
//   mcp_dravel_test_server http --token-file FILE [--mode concurrent|serialized|single-flight]
//   mcp_dravel_test_server owner --cache DIR [--health none|ready|unhealthy|slow|panic] [--exit-log FILE]
// The owner form is a resident owner whose watched folder is the cache
// folder's parent; MCP_DRAVEL_TEST_IDLE_MS overrides its idle limit.
// The http form prints "port N" on standard output once it listens.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "mcp_dravel/http.hpp"
#include "mcp_dravel/owner.hpp"
#include "mcp_dravel/server.hpp"

namespace {

using mcp_dravel::Json;
using mcp_dravel::ToolOutcome;

std::mutex g_log_mutex;

// Appends one line to the file named by the "log" argument, so tests can see
// the order in which calls ran.
void log_event(const Json& args, const std::string& event) {
  if (!args.is_object() || !args.contains("log") || !args["log"].is_string()) return;
  std::lock_guard lock(g_log_mutex);
  std::ofstream(args["log"].get<std::string>(), std::ios::app) << event << "\n";
}

ToolOutcome sleep_and_log(const Json& args) {
  std::string tag = args.is_object() ? args.value("tag", std::string("call")) : "call";
  log_event(args, "start " + tag);
  int ms = args.is_object() ? args.value("ms", 0) : 0;
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  log_event(args, "end " + tag);
  return ToolOutcome(Json{{"done", tag}});
}

Json object_schema(Json properties = Json::object()) {
  return Json{{"type", "object"}, {"properties", std::move(properties)}};
}

mcp_dravel::McpServer build_server() {
  auto server = mcp_dravel::new_server("test-server", "0.1.0", std::filesystem::current_path());
  server.instructions = "A server for tests.";
  server = mcp_dravel::with_tool(
      std::move(server),
      mcp_dravel::read_only_tool("echo", "Return the arguments.", object_schema(Json{{"text", Json{{"type", "string"}}}}),
                                 [](const auto&, const Json& args) { return ToolOutcome(Json{{"echo", args}}); }));
  server = mcp_dravel::with_tool(
      std::move(server),
      mcp_dravel::read_only_tool("fail", "Always refuse.", object_schema(), [](const auto&, const Json&) {
        return ToolOutcome(std::unexpected(mcp_dravel::McpError{-32602, "value must be positive: -1",
                                                                std::string(mcp_dravel::kKindInvalidInput),
                                                                Json{{"field", "value"}}}));
      }));
  server = mcp_dravel::with_tool(std::move(server),
                                 mcp_dravel::mutating_tool("slow_write", "Sleep, then report.", object_schema(),
                                                           [](const auto&, const Json& args) { return sleep_and_log(args); }));
  server = mcp_dravel::with_tool(std::move(server),
                                 mcp_dravel::read_only_tool("slow_read", "Sleep, then report.", object_schema(),
                                                            [](const auto&, const Json& args) { return sleep_and_log(args); }));
  server = mcp_dravel::with_tool(
      std::move(server),
      mcp_dravel::with_lane(mcp_dravel::read_only_tool("lane_a", "Run on lane a.", object_schema(),
                                                       [](const auto&, const Json& args) { return sleep_and_log(args); }),
                            mcp_dravel::ToolLane::named("a")));
  server = mcp_dravel::with_tool(
      std::move(server),
      mcp_dravel::with_lane(mcp_dravel::read_only_tool("lane_b", "Run on lane b.", object_schema(),
                                                       [](const auto&, const Json& args) { return sleep_and_log(args); }),
                            mcp_dravel::ToolLane::named("b")));
  server = mcp_dravel::with_tool(std::move(server),
                                 mcp_dravel::read_only_tool("panic", "Throw.", object_schema(),
                                                            [](const auto&, const Json&) -> ToolOutcome {
                                                              throw std::runtime_error("deliberate failure");
                                                            }));
  server = mcp_dravel::with_tool(std::move(server),
                                 mcp_dravel::read_only_tool("add", "Add a and b.", object_schema(), [](const auto&, const Json& args) {
                                   return ToolOutcome(Json{{"sum", args.value("a", 0) + args.value("b", 0)}});
                                 }));
  return server;
}

int usage() {
  std::fprintf(stderr,
               "usage: mcp_dravel_test_server stdio [--inline] [--owner-cache DIR] [--no-require-owner]\n"
               "       mcp_dravel_test_server http --token-file FILE [--mode concurrent|serialized|single-flight]\n"
               "       mcp_dravel_test_server owner --cache DIR [--health none|ready|unhealthy|slow|panic] "
               "[--exit-log FILE]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  std::string transport = argv[1];
  auto server = build_server();
  if (transport == "stdio") {
    for (int i = 2; i < argc; ++i) {
      std::string arg = argv[i];
      if (arg == "--inline") {
        server.serve_inline = true;
      } else if (arg == "--owner-cache" && i + 1 < argc) {
        mcp_dravel::OwnerConfig config;
        config.cache_dir = argv[++i];
        config.root = config.cache_dir;
        server = mcp_dravel::with_owner(std::move(server), std::move(config));
      } else if (arg == "--no-require-owner") {
        server.require_owner = false;
      } else {
        return usage();
      }
    }
    return mcp_dravel::serve_stdio(mcp_dravel::into_shared_server(std::move(server)));
  }
  if (transport == "owner") {
    std::filesystem::path cache;
    std::string health = "none";
    std::string exit_log;
    for (int i = 2; i < argc; ++i) {
      std::string arg = argv[i];
      if (arg == "--cache" && i + 1 < argc) cache = argv[++i];
      else if (arg == "--health" && i + 1 < argc) health = argv[++i];
      else if (arg == "--exit-log" && i + 1 < argc) exit_log = argv[++i];
      else return usage();
    }
    if (cache.empty()) return usage();
    auto config = mcp_dravel::owner_config_new("test-server", cache.parent_path(), cache);
    config.idle_timeout_env = "MCP_DRAVEL_TEST_IDLE_MS";
    if (!exit_log.empty())
      config = mcp_dravel::with_exit_hook(std::move(config), [exit_log] { std::ofstream(exit_log) << "exit hook\n"; });
    if (health == "ready") {
      config = mcp_dravel::with_health_hook_fn(std::move(config), [] { return mcp_dravel::AppHealth{mcp_dravel::OwnerHealthState::Ready, {}}; });
    } else if (health == "unhealthy") {
      config = mcp_dravel::with_health_hook_fn(std::move(config), [] {
        return mcp_dravel::AppHealth{mcp_dravel::OwnerHealthState::Unhealthy, "store quarantined"};
      });
    } else if (health == "slow") {
      config = mcp_dravel::with_health_hook_fn(std::move(config), [] {
        std::this_thread::sleep_for(std::chrono::seconds(3));
        return mcp_dravel::AppHealth{mcp_dravel::OwnerHealthState::Ready, {}};
      });
    } else if (health == "panic") {
      config = mcp_dravel::with_health_hook_fn(std::move(config), []() -> mcp_dravel::AppHealth {
        throw std::runtime_error("health exploded");
      });
    }
    auto shared = mcp_dravel::into_shared_server(std::move(server));
    auto ran = mcp_dravel::run_resident_owner(config, config.root, shared);
    if (!ran) {
      std::fprintf(stderr, "test-server owner error: %s\n", ran.error().message.c_str());
      return 1;
    }
    return 0;
  }
  if (transport == "http") {
    std::string token_file;
    auto mode = mcp_dravel::HttpServeMode::Concurrent;
    for (int i = 2; i < argc; ++i) {
      std::string arg = argv[i];
      if (arg == "--token-file" && i + 1 < argc) {
        token_file = argv[++i];
      } else if (arg == "--mode" && i + 1 < argc) {
        std::string m = argv[++i];
        if (m == "concurrent") mode = mcp_dravel::HttpServeMode::Concurrent;
        else if (m == "serialized") mode = mcp_dravel::HttpServeMode::Serialized;
        else if (m == "single-flight") mode = mcp_dravel::HttpServeMode::SingleFlight;
        else return usage();
      } else {
        return usage();
      }
    }
    if (token_file.empty()) return usage();
    auto token = mcp_dravel::load_or_create_serve_token(token_file);
    if (!token) {
      std::fprintf(stderr, "test-server serve: %s\n", token.error().message.c_str());
      return 1;
    }
    auto listener = mcp_dravel::bind_loopback_listener({"test-server", 0}, "127.0.0.1", 0);
    if (!listener) {
      std::fprintf(stderr, "test-server serve: %s\n", listener.error().message.c_str());
      return 1;
    }
    std::printf("port %u\n", static_cast<unsigned>(*mcp_dravel::listener_port(*listener)));
    std::fflush(stdout);
    mcp_dravel::run_accept_loop(*listener, *token, mode, mcp_dravel::into_shared_server(std::move(server)));
    return 0;
  }
  return usage();
}
