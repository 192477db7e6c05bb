#include "main_dispatch/agent_guard.hpp"

#include "core/utf8.hpp"
#include "mcp_dravel/agent_guard.hpp"
#include "model/enable/git_guard.hpp"
#include "main_dispatch/output.hpp"

namespace main_dispatch {

namespace {

// Decodes one UTF-8 code point at `i`; an invalid byte reads as itself.
char32_t decode(std::string_view s, std::size_t& i) {
  std::size_t len = 1;
  const auto cp = core::decode_utf8(s, i, len);
  const auto byte = static_cast<unsigned char>(s[i]);
  i += len;
  return cp ? static_cast<char32_t>(*cp) : char32_t{byte};
}

bool holds_white_space(std::string_view s) {
  for (std::size_t i = 0; i < s.size();)
    if (core::is_unicode_whitespace(decode(s, i))) return true;
  return false;
}

}  // namespace

int handle_agent_guard_check_rg(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    if (arg == "--") return 0;  // what follows is not options
    if (arg.size() < 2 || arg.starts_with("--") || !arg.starts_with("-")) continue;
    if (holds_white_space(arg)) continue;  // a value, not a short-option cluster
    if (mcp_dravel::has_short_r_flag(arg)) {
      err_line(mcp_dravel::kAgentGuardBlockMessage);
      return mcp_dravel::kAgentGuardShimBlockExit;
    }
  }
  return 0;
}

int handle_agent_guard_hook(std::string_view payload) {
  // The ripgrep check first; the git check only when it lets the call pass.
  if (auto message = mcp_dravel::check_hook_payload(payload)) {
    err_line(*message);
    return mcp_dravel::kAgentGuardHookBlockExit;
  }
  if (auto message = model::enable::agent_guard_hook(payload)) {
    err_line(*message);
    return mcp_dravel::kAgentGuardHookBlockExit;
  }
  return 0;
}

}  // namespace main_dispatch
