#include "kill_on_close_job.hpp"

#include "platform/process.hpp"
#include "service_config.hpp"

namespace stavik {

namespace {

// The failure texts keep the names of the steps of a job-object host
// ("CreateProcessW(...)", "ResumeThread", ...), which the hub tooling and its
// users already know, followed by the Linux system message.
core::Error step_failure(std::string_view step, const core::Error& error) {
  return core::Error{std::string(step) + ": " + error.message, {}};
}

}  // namespace

core::Result<JobEnd> run_in_kill_on_close_job(const std::filesystem::path& config_path,
                                              const sigset_t& stop_signals) {
  CORE_TRY_ASSIGN(config, load_service_config(config_path));

  // Orphans of the child's tree are re-parented to us, so none escapes the
  // final sweep even when it left the child's process group.
  if (auto reaper = platform::become_subreaper(); !reaper)
    return std::unexpected(step_failure("CreateJobObjectW", reaper.error()));

  platform::Environment overrides;
  for (const auto& [name, value] : config.environment) overrides.push_back({name, value});
  platform::ChildSpec spec;
  spec.executable = config.executable;
  spec.arguments = config.arguments;
  spec.working_directory = config.working_directory;
  spec.environment = platform::merge_environment(platform::inherited_environment(), overrides);

  auto child = platform::ContainedChild::start(spec);
  if (!child) {
    bool resume = child.error().tag == platform::kStartStepResume;
    return std::unexpected(step_failure(resume ? "ResumeThread" : "CreateProcessW(CREATE_NO_WINDOW)", child.error()));
  }
  auto outcome = child->wait(stop_signals);
  // Whatever happened, nothing the child started outlives this call.
  child->close();
  if (!outcome) return std::unexpected(step_failure("WaitForSingleObject", outcome.error()));
  return JobEnd{static_cast<std::uint32_t>(outcome->exit_code), outcome->stop_signal};
}

}  // namespace stavik
