#include "main_dispatch/agent_guard.hpp"

#include "mcp_dravel/agent_guard.hpp"
#include "model/enable/git_guard.hpp"
#include "main_dispatch/output.hpp"

namespace main_dispatch {

namespace {

// Decodes one UTF-8 code point at `i`; invalid bytes read as themselves.
char32_t decode(std::string_view s, std::size_t& i) {
  auto b = static_cast<unsigned char>(s[i]);
  int extra = b >= 0xf0 ? 3 : b >= 0xe0 ? 2 : b >= 0xc0 ? 1 : 0;
  if (extra == 0 || i + static_cast<std::size_t>(extra) >= s.size()) {
    ++i;
    return b;
  }
  char32_t cp = b & (0x3f >> extra);
  for (int k = 1; k <= extra; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
  i += static_cast<std::size_t>(extra) + 1;
  return cp;
}

bool is_unicode_space(char32_t c) {
  return c == ' ' || (c >= 0x09 && c <= 0x0d) || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

bool holds_white_space(std::string_view s) {
  for (std::size_t i = 0; i < s.size();)
    if (is_unicode_space(decode(s, i))) return true;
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
