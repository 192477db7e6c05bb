// The services both kavel programs hand to the layers below them: the
// orientation texts of the MCP tools, the server commands (the hub, the
// resident owner, the machine set-up) and the owner probe of search.
#pragma once

namespace kavel_main {

void install_program_services();

}  // namespace kavel_main
