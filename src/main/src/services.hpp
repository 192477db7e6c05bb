// The services both kavel programs hand to the layers below them: the
// orientation texts of the MCP tools, the server commands (the hub, the
// resident owner, the machine set-up) and the owner probe of search.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace kavel_main {

// `run_setup` is the machine set-up the desktop runs once its user agreed,
// returning the text of its set-up bar; the command line has none.
void install_program_services(std::function<std::string(const std::filesystem::path& root)> run_setup = {});

}  // namespace kavel_main
