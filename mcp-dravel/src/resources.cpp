/*
 * Serves the resources a provider offers, either as a listing or as the content of one uri. Each
 * request calls the provider afresh. The listing carries only metadata; a file is opened when its
 * uri is read, so its content is as current as that request.
 */
#include "mcp_dravel/resources.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "mcp_dravel/server.hpp"
#include "utf8.hpp"

namespace mcp_dravel {

namespace {

core::Result<std::string> read_text_file(const std::filesystem::path& path) {
  // Binary mode keeps line endings as they are stored.
  std::ifstream in(path, std::ios::binary);
  if (!in) return core::fail(std::strerror(errno));
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) return core::fail("read error");
  std::string text = buffer.str();
  // The text ends up in a JSON string, which has to be valid UTF-8, so other content is refused
  // here.
  if (first_invalid_utf8(text)) return core::fail("stream did not contain valid UTF-8");
  return text;
}

}  // namespace

core::Json list_resources(const ResourceProvider& provider, const ToolContext& context) {
  core::Json list = core::Json::array();
  for (const auto& r : provider(context))
    list.push_back(core::Json{{"description", r.description}, {"mimeType", r.mime_type}, {"name", r.name}, {"uri", r.uri}});
  return core::Json{{"resources", std::move(list)}};
}

core::Result<core::Json> read_resource(const ResourceProvider& provider, const ToolContext& context,
                                       std::string_view uri) {
  auto resources = provider(context);
  for (const auto& r : resources) {
    // The match is exact, and the first resource with this uri answers; later duplicates are not
    // reached.
    if (r.uri != uri) continue;
    std::string text;
    if (const auto* t = std::get_if<ResourceContent::Text>(&r.content.value)) {
      text = t->text;
    } else {
      const auto& file = std::get<ResourceContent::File>(r.content.value);
      auto read = read_text_file(file.path);
      if (!read) return core::fail("failed to read " + file.path.string() + ": " + read.error().message);
      text = std::move(*read);
    }
    core::Json item{{"mimeType", r.mime_type}, {"text", std::move(text)}, {"uri", std::string(uri)}};
    return core::Json{{"contents", core::Json::array({std::move(item)})}};
  }
  return core::fail("unknown resource uri: " + std::string(uri));
}

}  // namespace mcp_dravel
