// Stubs of the handlers that are not built yet: each answers the call with
// the "registered, not delivered" error naming the tool (and op). Delete a
// line when its handler lands in its own file.
#include "handlers.hpp"
#include "mcp/tool_table.hpp"

#define KAVEL_MCP_PENDING(handler) \
  ToolResult handler(const ToolCall& call) { return std::unexpected(not_delivered_error(call)); }

namespace mcp {

KAVEL_MCP_PENDING(handle_kavel_done)
KAVEL_MCP_PENDING(handle_kavel_hotfix)


KAVEL_MCP_PENDING(handle_kavel_admin_gc)



KAVEL_MCP_PENDING(handle_kavel_restore_preview)
KAVEL_MCP_PENDING(handle_kavel_restore_apply)


KAVEL_MCP_PENDING(handle_kavel_verification_configure)
KAVEL_MCP_PENDING(handle_kavel_verification_record)
KAVEL_MCP_PENDING(handle_kavel_verification_waive)

}  // namespace mcp
