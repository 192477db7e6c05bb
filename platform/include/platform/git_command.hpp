// The one way both programs start git: a command builder and the guards
// every git child gets.
//
// The repositories git is run in are not trusted to run code, and nothing
// may wait on a person: the repository's fsmonitor program never runs
// (`-c core.fsmonitor=false` before every git child's arguments), credential
// and host-key prompts are refused (GIT_TERMINAL_PROMPT=0, a batch-mode ssh
// command unless the program's environment names its own), and the commands
// built here speak the C locale and run no hook unless asked to.
#pragma once

#include "platform/command.hpp"

namespace platform {

struct GitCommandOptions {
  bool autocrlf_off = false;  // `-c core.autocrlf=false`: line endings exactly as stored
  bool keep_hooks = false;    // otherwise `-c core.hooksPath=`: no hook runs
};

// `git` with LANG and LC_ALL set to C, plus the options' settings. Callers
// append `-C <dir>` (or set the folder) and the subcommand, then run it
// through run_git.
[[nodiscard]] CommandSpec git_command(GitCommandOptions options = {});

// Adds the guards above to a command about to start: `-c core.fsmonitor=false`
// in front of the arguments when the program is git, GIT_TERMINAL_PROMPT=0,
// and GIT_SSH_COMMAND when this process's environment has none.
void guard_git_command(CommandSpec& command);

// guard_git_command, then run_command.
[[nodiscard]] CommandRun run_git(CommandSpec command);

}  // namespace platform
