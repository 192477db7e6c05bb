// Process entry of `kavel`. The command line never runs on the main thread:
// it runs on the "kavel-cli" thread with a 16 MiB stack (deeply nested store
// records and the inline servers need more than a default thread stack), and
// the main thread is kept for the desktop window it hands over to.
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "cli/parse.hpp"
#include "main_dispatch/dispatch.hpp"
#include "main_dispatch/agent_brief.hpp"
#include "main_dispatch/instance_lock.hpp"
#include "main_dispatch/status_card.hpp"
#include "main_dispatch/status_report.hpp"
#include "mcp/orientation.hpp"
#include "model/search/search.hpp"
#include "model/workspace/store_owner.hpp"
#include "mcp_serve/commands.hpp"
#include "mcp_serve/setup.hpp"
#include "mcp_serve/server.hpp"

namespace {

constexpr std::size_t kCliThreadStack = std::size_t{16} << 20;

struct CliThread {
  int argc = 0;
  char** argv = nullptr;
  int code = 0;
  bool panicked = false;
};

int run_cli_thread(int argc, char** argv) {
  auto parsed = cli::parse_cli(argc, argv);
  if (!parsed) {
    // Help, version or a usage error: the parser's text, then its exit code.
    std::FILE* stream = parsed.error().to_stderr ? stderr : stdout;
    std::fwrite(parsed.error().text.data(), 1, parsed.error().text.size(), stream);
    std::fflush(stdout);
    std::fflush(stderr);
    std::exit(parsed.error().exit_code);
  }
  mcp::install_orientation_services({[](const std::filesystem::path& root, model::workspace::Workspace workspace) {
                                       return main_dispatch::status_card_json(
                                           main_dispatch::status_report(root, std::move(workspace)));
                                     },
                                     main_dispatch::agent_brief});
  main_dispatch::install_server_commands({mcp_serve::run_mcp, mcp_serve::run_mcp_owner, mcp_serve::serve_http_hub,
                                          mcp_serve::report_hub_probe, mcp_serve::shutdown_workspace_owner,
                                          mcp_serve::install_hub_service, mcp_serve::run_setup_command});
  model::search::set_owner_probe(mcp_serve::workspace_owner_reachable);
  return main_dispatch::run_cli(std::move(*parsed));
}

void* cli_thread_body(void* raw) {
  auto* state = static_cast<CliThread*>(raw);
  pthread_setname_np(pthread_self(), "kavel-cli");
  try {
    state->code = run_cli_thread(state->argc, state->argv);
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "thread 'kavel-cli' panicked: %s\n", e.what());
    state->panicked = true;
  } catch (...) {
    std::fflush(stdout);
    std::fputs("thread 'kavel-cli' panicked\n", stderr);
    state->panicked = true;
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  // A command-line run starts no embedding worker; the resident owner and the
  // desktop install the embedding sinks when they start.
  CliThread state{argc, argv};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kCliThreadStack);
  pthread_t thread;
  if (int error = pthread_create(&thread, &attributes, cli_thread_body, &state); error != 0) {
    std::fprintf(stderr, "failed to start kavel CLI thread: %s\n", std::strerror(error));
    return main_dispatch::kExitPanic;
  }
  pthread_attr_destroy(&attributes);
  pthread_join(thread, nullptr);
  // The command's background embedding stops here, before the process ends.
  model::workspace::shutdown_store_owner_registry();

  std::fflush(stdout);
  if (state.panicked) return main_dispatch::kExitPanic;
  if (state.code != 0) std::exit(state.code);
  auto workspace = main_dispatch::launch_workspace();
  if (!workspace) return 0;
  return main_dispatch::launch_dashboard(*workspace);
}
