// Recognises ripgrep calls whose short-flag cluster holds -r (--replace in
// ripgrep, "recursive" in grep muscle memory) in a shell command line. A
// pure text check: nothing is run or expanded.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mcp_dravel {

extern const std::string_view kAgentGuardBlockMessage;

// Exit codes of the two entry points: the pre-tool-use hook and the shim check.
inline constexpr int kAgentGuardHookBlockExit = 2;
inline constexpr int kAgentGuardShimBlockExit = 86;

// The block message for a "Bash" payload whose command must be blocked;
// nothing (allow) for every other payload, text that is not JSON included.
[[nodiscard]] std::optional<std::string_view> check_hook_payload(std::string_view payload);
[[nodiscard]] std::optional<std::string_view> check_shell_command(std::string_view command);
// `arg` begins with a single "-": true when ripgrep reads the flag r in it.
[[nodiscard]] bool has_short_r_flag(std::string_view arg);
// The words of one command segment, split at Unicode white space outside
// quotes; a quote opens a run only the same quote closes, and the quotes
// go. Both agent guards read words this way.
[[nodiscard]] std::vector<std::string> shell_words(std::string_view segment);

}  // namespace mcp_dravel
