/*
 * Builds git commands with a fixed locale and leading -c options, then adds settings against
 * waiting for input just before they run. run_git applies guard_git_command itself.
 */
#include "platform/git_command.hpp"

#include <cstdlib>
#include <filesystem>

namespace platform {

namespace {

// BatchMode makes ssh fail instead of asking for a password, and the timeouts drop a silent server
// within seconds.
constexpr const char* kBatchSsh = "ssh -o BatchMode=yes -o ConnectTimeout=5 -o ServerAliveInterval=1 -o ServerAliveCountMax=1";

// Overwrites an entry of the same name, so guarding a command twice adds no duplicate variable.
void set_env(CommandSpec& c, const std::string& name, std::optional<std::string> value) {
  for (auto& [k, v] : c.env)
    if (k == name) {
      v = std::move(value);
      return;
    }
  c.env.emplace_back(name, std::move(value));
}

}  // namespace

CommandSpec git_command(GitCommandOptions options) {
  CommandSpec c;
  c.program = "git";
  c.env = {{"LANG", "C"}, {"LC_ALL", "C"}};
  if (options.autocrlf_off) c.args.insert(c.args.end(), {"-c", "core.autocrlf=false"});
  if (!options.keep_hooks) c.args.insert(c.args.end(), {"-c", "core.hooksPath="});
  return c;
}

void guard_git_command(CommandSpec& command) {
  // A repository's core.fsmonitor names a program git would run on every
  // index refresh.
  if (std::filesystem::path(command.program).filename() == "git")
    command.args.insert(command.args.begin(), {"-c", "core.fsmonitor=false"});
  set_env(command, "GIT_TERMINAL_PROMPT", "0");
  // The test reads this process's environment, not command.env.
  if (const char* own = std::getenv("GIT_SSH_COMMAND"); !own) set_env(command, "GIT_SSH_COMMAND", kBatchSsh);
}

CommandRun run_git(CommandSpec command) {
  guard_git_command(command);
  return run_command(command);
}

}  // namespace platform
