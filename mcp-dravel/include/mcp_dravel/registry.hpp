// The read side of a server's tool list, and the process-wide table of tool
// calls in progress that "activity/list" shows.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp_dravel/server.hpp"
#include "toml/value.hpp"

namespace mcp_dravel {

// Lookups take the first entry whose name is byte-for-byte equal.
[[nodiscard]] const ToolEntry* find_tool(const std::vector<ToolEntry>& tools, std::string_view name);
[[nodiscard]] ToolLane tool_lane(const std::vector<ToolEntry>& tools, std::string_view name, const Json& arguments);
[[nodiscard]] bool tool_call_mutates(const std::vector<ToolEntry>& tools, std::string_view name,
                                     const Json& arguments);
[[nodiscard]] bool entry_call_mutates(const ToolEntry& entry, const Json& arguments);

[[nodiscard]] Json list_tools(const std::vector<ToolEntry>& tools);
[[nodiscard]] Json tool_descriptor_json(const ToolEntry& entry);
[[nodiscard]] Json tool_annotations_json(const ToolEntry& entry);

struct ActivityEntry {
  std::string label;
  std::optional<std::string> lane;
  bool exclusive = false;
  std::uint32_t pid = 0;
  std::chrono::steady_clock::time_point started;
  std::uint64_t started_unix_ms = 0;
  std::optional<std::string> phase;
  std::optional<std::uint64_t> completed;
  std::optional<std::uint64_t> total;
  std::optional<std::chrono::steady_clock::time_point> last_progress;
};

struct InFlightActivity {
  std::uint64_t id = 0;
  std::string label;
  std::optional<std::string> lane;
  bool exclusive = false;
  std::uint32_t pid = 0;
  std::uint64_t elapsed_ms = 0;
  std::uint64_t started_unix_ms = 0;
  std::optional<std::string> phase;
  std::optional<std::uint64_t> completed;
  std::optional<std::uint64_t> total;
  std::optional<std::uint64_t> since_progress_ms;
};

[[nodiscard]] ActivityEntry begin_activity(std::string label, std::optional<std::string> lane, bool exclusive);
[[nodiscard]] std::uint64_t register_activity(ActivityEntry entry);
void end_activity(std::uint64_t id);
[[nodiscard]] std::vector<InFlightActivity> list_activities();
[[nodiscard]] InFlightActivity snapshot_activity(const ActivityEntry& entry, std::uint64_t id);
[[nodiscard]] Json activities_result(const std::vector<InFlightActivity>& activities);
[[nodiscard]] Json serialize_activity(const InFlightActivity& activity);

// Removes its activity record however the scope is left.
class ActivityGuard {
 public:
  explicit ActivityGuard(std::uint64_t id) : id_(id) {}
  ActivityGuard(const ActivityGuard&) = delete;
  ActivityGuard& operator=(const ActivityGuard&) = delete;
  ~ActivityGuard() { end_activity(id_); }

 private:
  std::uint64_t id_;
};

[[nodiscard]] Json string_list_json(const std::vector<std::string>& texts);
// Non-string elements are skipped; every string must match the next text.
[[nodiscard]] bool json_string_array_equals(const Json& array, const std::vector<std::string>& texts);
// The same rule over the values of a TOML array.
[[nodiscard]] bool toml_string_array_equals(const std::vector<toml::Value>& items, const std::vector<std::string>& texts);
// Windows path rules as plain text: "/" and "\" separate, drive letters
// compare without case, "." counts only at the start of a relative path.
[[nodiscard]] bool path_components_equal(std::string_view a, std::string_view b);

}  // namespace mcp_dravel
