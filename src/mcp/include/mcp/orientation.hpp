// The orientation card and the agent protocol belong to the command line's
// own layer (`kavel status`, `kavel brief`); the program entry hands them to
// the tools so both surfaces show the same text. A process that installs
// nothing answers those two tools with a refusal naming what is missing.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "core/error.hpp"
#include "core/json.hpp"
#include "model/workspace/workspace.hpp"

namespace mcp {

struct OrientationServices {
  // The status card of the workspace as its JSON object; the workspace is
  // the store owner's own, shared and never changed.
  std::function<core::Result<core::Json>(const std::filesystem::path& root,
                                         std::shared_ptr<const model::workspace::Workspace> workspace)>
      status_card;
  // The agent protocol text, with the charter appended when there is one.
  std::function<std::string(const std::filesystem::path& root)> agent_brief;
};

// Installed once at start-up, before any tool call.
void install_orientation_services(OrientationServices services);

}  // namespace mcp
