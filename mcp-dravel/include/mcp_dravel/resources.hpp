// Read-only documents a server may offer as MCP resources. The provider is
// asked for the whole list on every request; nothing is cached.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"

namespace mcp_dravel {

struct ToolContext;

struct ResourceContent {
  struct Text { std::string text; };
  struct File { std::filesystem::path path; };
  std::variant<Text, File> value;
};

struct McpResource {
  std::string uri;
  std::string name;
  std::string description;
  std::string mime_type;
  ResourceContent content;
};

using ResourceProvider = std::function<std::vector<McpResource>(const ToolContext&)>;

[[nodiscard]] core::Json list_resources(const ResourceProvider& provider, const ToolContext& context);
// Errors: "unknown resource uri: {}", "failed to read {}: {}".
[[nodiscard]] core::Result<core::Json> read_resource(const ResourceProvider& provider, const ToolContext& context,
                                                     std::string_view uri);

}  // namespace mcp_dravel
