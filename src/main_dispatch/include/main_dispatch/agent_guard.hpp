// `kavel agent-guard`: refuses ripgrep calls whose short-flag cluster holds
// -r (--replace in ripgrep), as a PATH shim check or an agent pre-tool hook;
// as the hook it also refuses a raw `git commit` or `git push` that would
// bypass the lifecycle of the workspace's active focus issue.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace main_dispatch {

// 86 (block message on standard error) or 0.
[[nodiscard]] int handle_agent_guard_check_rg(const std::vector<std::string>& args);

// Hook mode over the payload read from standard input: 2 when blocked (the
// ripgrep check first, then the git check), else 0.
[[nodiscard]] int handle_agent_guard_hook(std::string_view payload);

}  // namespace main_dispatch
