#include "mcp_serve/commands.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "git/repo.hpp"
#include "git/store_snapshot.hpp"
#include "mcp_dravel/http.hpp"
#include "mcp_dravel/owner.hpp"
#include "mcp_serve/probe.hpp"
#include "mcp_serve/server.hpp"
#include "model/store/store_sync.hpp"

namespace mcp_serve {

namespace fs = std::filesystem;

namespace {

// Handler warnings are for the operator: one line each on standard error.
void warn_line(std::string_view line) {
  std::string text = std::string(line) + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void err_line(const std::string& line) {
  std::fflush(stdout);
  warn_line(line);
}

// The banner goes to standard output, a failure to start to standard error.
int serve_loopback_http(const mcp_dravel::HubApp& app, std::uint16_t port, mcp_dravel::HttpServeMode mode,
                        const mcp_dravel::SharedServer& server) {
  mcp_dravel::HubReporter reporter;
  reporter.banner = [](std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  };
  reporter.problem = [](std::string_view text) {
    std::fflush(stdout);
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
  };
  return mcp_dravel::serve_loopback_hub(app, port, mode, server, reporter);
}

}  // namespace

int run_mcp(const fs::path& issue_root, bool hub) {
  auto server = build_kavel_server(issue_root, hub, warn_line);
  server.operator_log = std::make_shared<const mcp_dravel::OperatorLog>(warn_line);
  if (!hub) server = mcp_dravel::with_owner(std::move(server), owner_config_for(issue_root));
  return mcp_dravel::serve_stdio(mcp_dravel::into_shared_server(std::move(server)));
}

int run_mcp_owner(const fs::path& issue_root) {
  const fs::path root = git::resolve_store_root(issue_root);
  // Refused before the owner lock is taken, so nothing is left behind.
  if (auto present = owner_store_present(root); !present) {
    err_line("kavel mcp-owner error: " + present.error().text());
    return 1;
  }
  auto built = build_kavel_server(root, false, warn_line);
  built.operator_log = std::make_shared<const mcp_dravel::OperatorLog>(warn_line);
  // The owner's gate renumbers issues two clones filed under one id with no
  // command line to name them on: each note goes to the operator log.
  model::store::set_gate_note_sink([log = built.operator_log](const std::string& note) { (*log)("Note: " + note); });
  auto server = mcp_dravel::into_shared_server(std::move(built));
  auto ran = mcp_dravel::run_resident_owner(owner_config_for(root), root, server, owner_start_step);
  if (!ran) {
    err_line("kavel mcp-owner error: " + ran.error().text());
    // The start step may have left the store's background threads running;
    // the process ends here rather than tearing its state down under them.
    std::fflush(nullptr);
    std::_Exit(1);
  }
  return 0;
}

int serve_http_hub(const fs::path& issue_root, std::uint16_t port) {
  auto server = mcp_dravel::into_shared_server(build_kavel_server(issue_root, true, warn_line));
  return serve_loopback_http(mcp_dravel::kKavelHub, port, mcp_dravel::HttpServeMode::Concurrent, server);
}

int report_hub_probe(std::uint16_t kavel_port) {
  const auto report = hub_probe_report(kavel_port);
  std::fwrite(report.out.data(), 1, report.out.size(), stdout);
  std::fflush(stdout);
  if (!report.err.empty()) {
    std::fwrite(report.err.data(), 1, report.err.size(), stderr);
    std::fflush(stderr);
  }
  return report.code;
}

}  // namespace mcp_serve
