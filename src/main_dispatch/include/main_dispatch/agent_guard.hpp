// `kavel agent-guard`: refuses ripgrep calls whose short-flag cluster holds
// -r (--replace in ripgrep), as a PATH shim check or an agent pre-tool hook.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace main_dispatch {

// 86 (block message on standard error) or 0.
[[nodiscard]] int handle_agent_guard_check_rg(const std::vector<std::string>& args);

// Hook mode over the payload read from standard input: 2 when blocked, else 0.
[[nodiscard]] int handle_agent_guard_hook(std::string_view payload);

}  // namespace main_dispatch
