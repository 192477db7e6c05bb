// The service host's configuration: which program to keep running, with what
// arguments, in which folder and with which environment additions. The hub
// installer writes it as one pretty-printed JSON object:
//   {"executable": "...", "arguments": ["..."], "working_directory": "...",
//    "environment": [["NAME", "value"], ...]}
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/json_read.hpp"
#include "mcp_dravel/hub_service.hpp"

namespace stavik {

// The record the hub installer writes (mcp_dravel/hub_service.hpp).
using mcp_dravel::WindowsServiceHostConfig;

// Reads the JSON text strictly with the project's record reader: unknown
// members are skipped, a duplicate or missing member is an error, and the
// record may also be an array of the four values in member order. Errors end
// in " at line L column C" (column = the characters of that line read up to
// and including the offending one).
[[nodiscard]] core::Result<WindowsServiceHostConfig> parse_service_config(std::string_view text);

// The installer's own rules (mcp_dravel::validate_service_config).
using mcp_dravel::validate_service_config;

// Reads, parses and validates the file at `path`. The file decides what runs
// as this user, so one that another user owns or may write is refused.
[[nodiscard]] core::Result<WindowsServiceHostConfig> load_service_config(const std::filesystem::path& path);

}  // namespace stavik
