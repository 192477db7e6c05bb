// The git agent guard: an agent host runs `kavel agent-guard` before each
// shell call, and a raw `git commit` or `git push` is refused while the
// workspace's focus issue is ACTIVE but has no execution worktree, since such
// a change would bypass the lifecycle gates. It reads only the hook payload,
// the guard state file the store writes (model/store/agent_guard_state.hpp)
// and whether the focus issue's worktree folder exists. Every doubt allows
// the command: this keeps agents on the lifecycle, it is no security
// boundary.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace model::enable {

// Each word with leading "$(" (repeated), then leading "(", then trailing ")"
// removed; words left empty are dropped.
[[nodiscard]] std::vector<std::string> scan_shell_substitutions(std::vector<std::string> words);

// The block message for `git <subcommand>` while `issue_id` is ACTIVE.
[[nodiscard]] std::string git_block_message(std::string_view subcommand, std::string_view issue_id);

// The decision for one shell command line run in `dir`: a block message, or
// nothing (allow).
[[nodiscard]] std::optional<std::string> check_git_command(std::string_view command, const std::filesystem::path& dir);

// The host's pre-tool payload ({"tool_name": "Bash", "tool_input":
// {"command": ...}, "cwd": ...}): a block message, or nothing.
[[nodiscard]] std::optional<std::string> agent_guard_hook(std::string_view payload);

}  // namespace model::enable
