/*
 * Looks tools up by name, decides whether a call mutates and which lane it takes, and renders
 * entries as JSON. A separate part tracks running work: an entry is built, registered for an id,
 * listed as a snapshot while it runs and erased by that id at the end. That table is process-wide
 * state behind one mutex, while the tool functions work on the list passed in. The remaining
 * helpers compare string arrays and paths, the latter by parsed parts so that differences such as
 * doubled separators do not count.
 */
#include "mcp_dravel/registry.hpp"

#include <cctype>
#include <map>
#include <mutex>
#include <unistd.h>

namespace mcp_dravel {

// The first match wins if names repeat. The pointer refers into the caller's vector, so it dangles
// once that vector is destroyed or reallocates.
const ToolEntry* find_tool(const std::vector<ToolEntry>& tools, std::string_view name) {
  for (const auto& entry : tools)
    if (entry.name == name) return &entry;
  return nullptr;
}

bool entry_call_mutates(const ToolEntry& entry, const Json& arguments) {
  switch (entry.mutation.kind) {
    case MutationClass::Kind::ReadOnly: return false;
    case MutationClass::Kind::Mutating: return true;
    // The predicate is tested before it is called, so an entry without one counts as not mutating.
    case MutationClass::Kind::ByArguments: return entry.mutation.predicate && entry.mutation.predicate(arguments);
  }
  return false;
}

bool tool_call_mutates(const std::vector<ToolEntry>& tools, std::string_view name, const Json& arguments) {
  const ToolEntry* entry = find_tool(tools, name);
  return entry != nullptr && entry_call_mutates(*entry, arguments);
}

// Order of precedence: an unknown tool gets the concurrent lane, then an explicit lane on the
// entry wins, and otherwise a mutating call is exclusive. A ByArguments tool without its own lane
// can therefore change lanes from call to call.
ToolLane tool_lane(const std::vector<ToolEntry>& tools, std::string_view name, const Json& arguments) {
  const ToolEntry* entry = find_tool(tools, name);
  if (entry == nullptr) return ToolLane::concurrent();
  if (entry->lane) return *entry->lane;
  return entry_call_mutates(*entry, arguments) ? ToolLane::exclusive() : ToolLane::concurrent();
}

Json tool_annotations_json(const ToolEntry& entry) {
  Json out = Json::object();
  // ByArguments tools report false, since their calls may mutate. The entry's own annotations are
  // copied afterwards, so a readOnlyHint among them replaces this value.
  out["readOnlyHint"] = entry.mutation.kind == MutationClass::Kind::ReadOnly;
  if (entry.annotations && entry.annotations->is_object())
    for (auto it = entry.annotations->begin(); it != entry.annotations->end(); ++it) out[it.key()] = it.value();
  return out;
}

Json tool_descriptor_json(const ToolEntry& entry) {
  Json out = Json::object();
  out["annotations"] = tool_annotations_json(entry);
  out["description"] = entry.description;
  out["inputSchema"] = entry.input_schema;
  out["name"] = entry.name;
  return out;
}

Json list_tools(const std::vector<ToolEntry>& tools) {
  Json list = Json::array();
  for (const auto& entry : tools) list.push_back(tool_descriptor_json(entry));
  Json out = Json::object();
  out["tools"] = std::move(list);
  return out;
}

namespace {

// One table per process. C++ mutexes are never left poisoned, so the
// "clear the poison and go on" rule holds by construction.
struct ActivityTable {
  std::mutex mutex;
  std::map<std::uint64_t, ActivityEntry> entries;
  // Incremented before use, so the first id is 1 and an erased entry's id is not handed out again.
  std::uint64_t last_id = 0;
};

ActivityTable& activity_table() {
  static ActivityTable table;
  return table;
}

std::uint64_t millis_between(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
  // A negative difference cast to unsigned would become a huge number, so reversed times give 0.
  if (to <= from) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

}  // namespace

// Fills in an entry without adding it to the table; register_activity does that. Elapsed times are
// measured from the steady clock, which does not jump when the wall clock is adjusted; the system
// clock supplies only the Unix timestamp.
ActivityEntry begin_activity(std::string label, std::optional<std::string> lane, bool exclusive) {
  ActivityEntry entry;
  entry.label = std::move(label);
  entry.lane = std::move(lane);
  entry.exclusive = exclusive;
  entry.pid = static_cast<std::uint32_t>(::getpid());
  entry.started = std::chrono::steady_clock::now();
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  entry.started_unix_ms = ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
  return entry;
}

std::uint64_t register_activity(ActivityEntry entry) {
  auto& table = activity_table();
  std::lock_guard lock(table.mutex);
  std::uint64_t id = ++table.last_id;
  table.entries.emplace(id, std::move(entry));
  return id;
}

// An unknown or already ended id erases nothing, so a repeated call has no effect.
void end_activity(std::uint64_t id) {
  auto& table = activity_table();
  std::lock_guard lock(table.mutex);
  table.entries.erase(id);
}

// One clock reading serves both durations, so they agree: a start 5000 ms ago and progress 2000 ms
// ago give 5000 and 2000.
InFlightActivity snapshot_activity(const ActivityEntry& entry, std::uint64_t id) {
  auto now = std::chrono::steady_clock::now();
  InFlightActivity out;
  out.id = id;
  out.label = entry.label;
  out.lane = entry.lane;
  out.exclusive = entry.exclusive;
  out.pid = entry.pid;
  out.elapsed_ms = millis_between(entry.started, now);
  out.started_unix_ms = entry.started_unix_ms;
  out.phase = entry.phase;
  out.completed = entry.completed;
  out.total = entry.total;
  if (entry.last_progress) out.since_progress_ms = millis_between(*entry.last_progress, now);
  return out;
}

std::vector<InFlightActivity> list_activities() {
  auto& table = activity_table();
  // The lock covers the whole copy, so the list is consistent and turning it into JSON later needs
  // no lock.
  std::lock_guard lock(table.mutex);
  std::vector<InFlightActivity> out;
  out.reserve(table.entries.size());
  for (const auto& [id, entry] : table.entries) out.push_back(snapshot_activity(entry, id));  // map: id order
  return out;
}

// Optional fields without a value are left out rather than written as null.
Json serialize_activity(const InFlightActivity& a) {
  Json out = Json::object();
  out["id"] = a.id;
  out["label"] = a.label;
  if (a.lane) out["lane"] = *a.lane;
  out["exclusive"] = a.exclusive;
  out["pid"] = a.pid;
  out["elapsed_ms"] = a.elapsed_ms;
  out["started_unix_ms"] = a.started_unix_ms;
  if (a.phase) out["phase"] = *a.phase;
  if (a.completed) out["completed"] = *a.completed;
  if (a.total) out["total"] = *a.total;
  if (a.since_progress_ms) out["since_progress_ms"] = *a.since_progress_ms;
  return out;
}

Json activities_result(const std::vector<InFlightActivity>& activities) {
  Json out = Json::array();
  for (const auto& a : activities) out.push_back(serialize_activity(a));
  return out;
}

Json string_list_json(const std::vector<std::string>& texts) {
  Json out = Json::array();
  for (const auto& t : texts) out.push_back(t);
  return out;
}

// Compares in order but skips elements that are not strings, so ["a", 1, "b"] equals {"a", "b"}. A
// value that is not an array equals only an empty list.
bool json_string_array_equals(const Json& array, const std::vector<std::string>& texts) {
  if (!array.is_array()) return texts.empty();
  std::size_t next = 0;
  for (const auto& element : array) {
    if (!element.is_string()) continue;
    if (next >= texts.size() || element.get_ref<const std::string&>() != texts[next]) return false;
    ++next;
  }
  return next == texts.size();
}

bool toml_string_array_equals(const std::vector<toml::Value>& items, const std::vector<std::string>& texts) {
  std::size_t next = 0;
  for (const auto& item : items) {
    if (item.kind != toml::Kind::String) continue;
    if (next >= texts.size() || item.text != texts[next]) return false;
    ++next;
  }
  // Catches items that ran out early: "a" against {"a", "b"} ends with next at 1, not 2.
  return next == texts.size();
}

namespace {

struct PathParts {
  std::string prefix;  // "c:" (lower-cased drive), "\\server\share", or a verbatim prefix
  bool rooted = false;
  std::vector<std::string> components;
  friend bool operator==(const PathParts&, const PathParts&) = default;
};

bool is_sep(char c) { return c == '/' || c == '\\'; }

// Works on the text alone: ".." stays a component and components keep their case. Both slashes
// separate, so "C:\a\.\b" gives prefix "c:", rooted, with components "a" and "b", the same as
// "c:/a//b/".
PathParts split_path(std::string_view p) {
  PathParts parts;
  std::size_t i = 0;
  // Tested before the share form, which would also match because both begin with two separators.
  if (p.size() >= 4 && is_sep(p[0]) && is_sep(p[1]) && p[2] == '?' && is_sep(p[3])) {
    // Verbatim prefix: compared exactly up to the next separator.
    std::size_t end = p.find_first_of("/\\", 4);
    if (end == std::string_view::npos) end = p.size();
    parts.prefix = "verbatim:" + std::string(p.substr(4, end - 4));
    i = end;
  } else if (p.size() >= 2 && is_sep(p[0]) && is_sep(p[1])) {
    std::size_t server_end = p.find_first_of("/\\", 2);
    if (server_end == std::string_view::npos) server_end = p.size();
    std::size_t share_end = server_end < p.size() ? p.find_first_of("/\\", server_end + 1) : p.size();
    if (share_end == std::string_view::npos) share_end = p.size();
    std::string_view share = server_end < p.size() ? p.substr(server_end + 1, share_end - server_end - 1) : "";
    parts.prefix = "unc:" + std::string(p.substr(2, server_end - 2)) + "\\" + std::string(share);
    i = share_end;
  } else if (p.size() >= 2 && p[1] == ':' && std::isalpha(static_cast<unsigned char>(p[0]))) {
    parts.prefix = std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(p[0])))) + ":";
    i = 2;
  }
  // Keeps "c:a" apart from "c:/a": prefix and component are the same, but only the second is
  // rooted.
  if (i < p.size() && is_sep(p[i])) parts.rooted = true;
  if (parts.prefix.rfind("unc:", 0) == 0) parts.rooted = true;  // a share is always rooted
  bool first = true;
  while (i < p.size()) {
    while (i < p.size() && is_sep(p[i])) ++i;
    if (i >= p.size()) break;
    std::size_t end = i;
    while (end < p.size() && !is_sep(p[end])) ++end;
    std::string_view comp = p.substr(i, end - i);
    // A leading "." survives only in a plain relative path, so "./a" differs from "a" while
    // "a/./b" equals "a/b".
    bool keep_dot = first && !parts.rooted && parts.prefix.empty();
    if (comp != "." || keep_dot) parts.components.emplace_back(comp);
    first = false;
    i = end;
  }
  return parts;
}

}  // namespace

bool path_components_equal(std::string_view a, std::string_view b) { return split_path(a) == split_path(b); }

}  // namespace mcp_dravel
