/*
 * Reads the JSON arguments of a tool call into checked values, and runs the command behind the
 * tool so that its handler gets either a text or a ToolError. Each reader finds its key through
 * member(). The readers of required fields return an error for the handler to pass on, while the
 * optional ones treat a wrong type like an absent key. run_captured does not look at the reach: a
 * handler that must stay inside the root calls confine_to_root itself, before the command runs.
 */
#include "mcp/tool_call.hpp"

#include "core/utf8.hpp"
#include "lorvex_index/location.hpp"
#include "query/common.hpp"

namespace lorvex::mcp {

namespace {

// Null means no object or no such key; a key holding JSON null still gives a pointer, so callers
// test the type too. The pointer leads into `arguments` and is good only while that object is left
// alone.
const Json* member(const Json& arguments, std::string_view key) {
  if (!arguments.is_object()) return nullptr;
  auto it = arguments.find(std::string(key));
  return it == arguments.end() ? nullptr : &*it;
}

bool blank(std::string_view text) { return core::trim_unicode_whitespace(text).empty(); }

}  // namespace

fs::path tool_root_argument(const fs::path& default_root, const Json& arguments) {
  if (auto root = optional_text(arguments, "root")) return query::absolute_folder(*root);
  return default_root;
}

std::expected<std::string, ToolError> required_string_argument(const Json& arguments, std::string_view key) {
  const Json* value = member(arguments, key);
  if (!value || !value->is_string())
    return std::unexpected(ToolError::refusal("missing required field '" + std::string(key) + "'"));
  std::string text = value->get<std::string>();
  if (blank(text)) return std::unexpected(ToolError::refusal("field '" + std::string(key) + "' must not be empty"));
  return text;
}

std::expected<std::vector<std::string>, ToolError> string_list_argument(const Json& arguments) {
  const Json* value = member(arguments, "paths");
  if (!value) return std::unexpected(ToolError::refusal("missing required array field 'paths'"));
  if (!value->is_array()) return std::unexpected(ToolError::refusal("field 'paths' must be an array of strings"));
  std::vector<std::string> paths;
  for (const Json& entry : *value) {
    // The type test must come first, since get<std::string>() throws on another type.
    if (!entry.is_string() || blank(entry.get<std::string>()))
      return std::unexpected(ToolError::refusal("every entry in 'paths' must be a non-empty string"));
    paths.push_back(entry.get<std::string>());
  }
  if (paths.empty()) return std::unexpected(ToolError::refusal("'paths' must not be empty"));
  return paths;
}

std::optional<std::string> optional_text(const Json& arguments, std::string_view key) {
  const Json* value = member(arguments, key);
  if (!value || !value->is_string()) return std::nullopt;
  // Kept in a named local because `trimmed` is a view into it.
  const std::string text = value->get<std::string>();
  std::string_view trimmed = core::trim_unicode_whitespace(text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

bool flag_argument(const Json& arguments, std::string_view key) {
  const Json* value = member(arguments, key);
  return value && value->is_boolean() && value->get<bool>();
}

std::uint8_t count_argument(const Json& arguments, std::string_view key, std::uint8_t fallback) {
  const Json* value = member(arguments, key);
  if (!value) return fallback;
  // Capped while still 64 bits wide: 300 becomes 255, where a bare cast to eight bits would give
  // 44.
  if (value->is_number_unsigned()) return static_cast<std::uint8_t>(std::min<std::uint64_t>(value->get<std::uint64_t>(), 255));
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0)
    return static_cast<std::uint8_t>(std::min<std::int64_t>(value->get<std::int64_t>(), 255));
  return fallback;
}

std::string borrowed_index_note(const fs::path& main_worktree) {
  return "[INDEX: borrowed from the main worktree at " + main_worktree.string() +
         " \xE2\x80\x94 this worktree has no .lorvex/ of its own. Source still comes from this worktree; run lorvex "
         "generate here for a worktree-local map]\n";
}

ToolResult run_captured(const fs::path& root, const CapturedCommand& command, bool with_note) {
  // Asked before the command runs, so the note tells the state the command started from even if it
  // writes an index.
  std::optional<fs::path> borrowed = with_note ? borrowed_index_root(root) : std::nullopt;
  auto captured = capture_output(root, command);
  if (!captured) return std::unexpected(ToolError::refusal("stdout capture failed: " + captured.error().text()));
  // A nonzero exit code is no error here: an outcome of 3 still gives the text as a success.
  if (!captured->outcome) {
    std::string message = captured->outcome.error().text();
    if (!blank(captured->text)) message += "\n\n" + captured->text;
    return std::unexpected(ToolError::refusal(std::move(message)));
  }
  if (borrowed) return borrowed_index_note(*borrowed) + captured->text;
  return std::move(captured->text);
}

std::optional<ToolError> confine_to_root(const fs::path& root, const fs::path& target, std::string_view argument,
                                         const ToolReach& reach) {
  if (reach.outside_root) return std::nullopt;
  std::error_code ec;
  const fs::path real_root = fs::weakly_canonical(root, ec);
  const fs::path full = target.is_absolute() ? target : root / target;
  std::error_code ec2;
  const fs::path real = fs::weakly_canonical(full, ec2);
  if (!ec && !ec2) {
    // Compared by path parts, not as text. With root /w/app, the target src/a.cpp passes, the root
    // itself gives "." and passes, and /w/app2 gives ../app2 and is refused.
    const fs::path rest = real.lexically_relative(real_root);
    if (!rest.empty() && *rest.begin() != "..") return std::nullopt;
  }
  return ToolError::refusal("'" + std::string(argument) + "' " + target.string() + " lies outside the project root " +
                            root.string() + "; tools reach only inside the root they are given");
}

}  // namespace lorvex::mcp
