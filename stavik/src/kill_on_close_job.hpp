// The working half of the service host: run the configured program so that
// it, and everything it starts, ends when the host ends.
#pragma once

#include <csignal>
#include <cstdint>
#include <filesystem>

#include "core/error.hpp"

namespace stavik {

struct JobEnd {
  std::uint32_t exit_code = 0;  // the child's, when stop_signal is 0
  int stop_signal = 0;          // a stop signal arrived; the child tree has been ended
};

// Loads the configuration, starts the program in its own process group and
// PID namespace where the system allows (else under a keeper process that
// ends the tree even when this host is killed), waits for it without a time
// limit and ends whatever it left behind. Returns early when one of
// `stop_signals` (blocked by the caller beforehand) arrives. Each failure is
// one error text for the error log.
[[nodiscard]] core::Result<JobEnd> run_in_kill_on_close_job(const std::filesystem::path& config_path,
                                                            const sigset_t& stop_signals);

}  // namespace stavik
