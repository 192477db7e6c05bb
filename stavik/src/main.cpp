// stavik: keeps one configured program running for as long as the host runs,
// and never longer. Reports only through its exit code and the error log
// beside its configuration.
#include <csignal>
#include <filesystem>

#include "error_log.hpp"
#include "kill_on_close_job.hpp"

namespace {

int service_host_main(int argc, char** argv) {
  // Blocked from the first instruction, so a stop request that arrives while
  // the child is being started waits for us instead of leaving it orphaned.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGHUP);
  ::sigprocmask(SIG_BLOCK, &stop_signals, nullptr);
  ::signal(SIGCHLD, SIG_DFL);

  if (argc != 2) return 2;
  const std::filesystem::path config_path = argv[1];
  stavik::remove_error_log(config_path);

  auto end = stavik::run_in_kill_on_close_job(config_path, stop_signals);
  if (!end) {
    (void)stavik::write_error_log(config_path, end.error().message);
    return 1;
  }
  if (end->stop_signal != 0) {
    // The tree is gone; end the way the signal asked, so a supervisor sees a
    // stopped service rather than a failed one.
    ::signal(end->stop_signal, SIG_DFL);
    ::sigprocmask(SIG_UNBLOCK, &stop_signals, nullptr);
    ::raise(end->stop_signal);
    return 128 + end->stop_signal;
  }
  return static_cast<int>(end->exit_code);
}

}  // namespace

int main(int argc, char** argv) { return service_host_main(argc, argv); }
