// Process entry of `kavel`. The command line never runs on the main thread:
// it runs on the "kavel-cli" thread with a 16 MiB stack (deeply nested store
// records and the inline servers need more than a default thread stack).
// The desktop window is a program of its own, `kavel-desktop` beside this
// one, which this process becomes when it hands over to the window: so a
// command never loads the window's libraries.
#include <malloc.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>

#include "cli/parse.hpp"
#include "main_dispatch/dispatch.hpp"
#include "main_dispatch/output.hpp"
#include "model/workspace/store_owner.hpp"
#include "services.hpp"

namespace {

constexpr std::size_t kCliThreadStack = std::size_t{16} << 20;
constexpr int kArenaPad = 4 << 20;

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
  kavel_main::install_program_services();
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

// Becomes `kavel-desktop` on `workspace`; returns only when that fails.
int exec_desktop(const std::filesystem::path& workspace) {
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  std::filesystem::path desktop = ec ? std::filesystem::path("kavel-desktop") : self.parent_path() / "kavel-desktop";
  std::string program = desktop.string();
  std::string root = workspace.string();
  char* args[] = {program.data(), const_cast<char*>("--workspace"), root.data(), nullptr};
  ::execv(program.c_str(), args);
  const int error = errno;
  main_dispatch::err_line("kavel: cannot start the desktop window " + program + ": " + std::strerror(error));
  return main_dispatch::kExitFailure;
}

}  // namespace

int main(int argc, char** argv) {
  // Every thread but this one allocates from an arena of its own, which
  // glibc grows by the page, one mprotect call each (hundreds for one
  // command on the CLI thread alone), and trims back to this pad when
  // memory is freed, so that it faults the same pages in again. Arenas
  // start with, and keep, this much room instead. Set before any thread.
  (void)::mallopt(M_TOP_PAD, kArenaPad);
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
  return exec_desktop(*workspace);
}
