// The record of what repository setups added, its JSON form, and the last
// step of undoing one file.
#include <algorithm>
#include <system_error>

#include "adapters/internal.hpp"
#include "core/utf8.hpp"
#include "mcp_dravel/adapters.hpp"

namespace mcp_dravel::adapters {

namespace fs = std::filesystem;

namespace {

using Json = core::Json;

// Appends the items of `more` that `into` lacks and keeps first-seen order. [a, b] joined with [b,
// c, c] gives [a, b, c], because each push is visible to the next search. The linear search asks
// only for operator==, so hooks and pairs need no hash or ordering.
template <class T>
void join_unique(std::vector<T>& into, const std::vector<T>& more) {
  for (const auto& item : more)
    if (std::find(into.begin(), into.end(), item) == into.end()) into.push_back(item);
}

Json strings_json(const std::vector<std::string>& items) {
  Json out = Json::array();
  for (const auto& item : items) out.push_back(item);
  return out;
}

// A missing key or a value that is not an array reads as an empty list, and items that are not
// strings are dropped. A damaged record therefore loses pieces instead of failing to load.
std::vector<std::string> strings_from(const Json& object, std::string_view key) {
  std::vector<std::string> out;
  auto it = object.find(std::string(key));
  if (it == object.end() || !it->is_array()) return out;
  for (const auto& item : *it)
    if (item.is_string()) out.push_back(item.get<std::string>());
  return out;
}

// nullopt stands for both a missing key and a value of another type. An empty string is still a
// value, so a file recorded as empty stays distinct from one whose text is unknown.
std::optional<std::string> string_from(const Json& object, std::string_view key) {
  auto it = object.find(std::string(key));
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

Json pairs_json(const std::vector<std::pair<std::string, std::string>>& pairs) {
  Json out = Json::array();
  for (const auto& [first, second] : pairs) out.push_back(Json::array({first, second}));
  return out;
}

// Reads back what pairs_json writes. ["a", "b"] is kept, while ["a"], ["a", 1] and ["a", "b", "c"]
// are skipped without touching their neighbours.
std::vector<std::pair<std::string, std::string>> pairs_from(const Json& object, std::string_view key) {
  std::vector<std::pair<std::string, std::string>> out;
  auto it = object.find(std::string(key));
  if (it == object.end() || !it->is_array()) return out;
  for (const auto& item : *it)
    if (item.is_array() && item.size() == 2 && item[0].is_string() && item[1].is_string())
      out.emplace_back(item[0].get<std::string>(), item[1].get<std::string>());
  return out;
}

Json hooks_json(const std::vector<Hook>& hooks) {
  Json out = Json::array();
  for (const auto& hook : hooks)
    out.push_back(Json{{"event", hook.event}, {"matcher", hook.matcher}, {"command", hook.command}});
  return out;
}

// Items that are not objects are dropped, but a hook with a missing or mistyped field is kept,
// with an empty string in that field.
std::vector<Hook> hooks_from(const Json& object, std::string_view key) {
  std::vector<Hook> out;
  auto it = object.find(std::string(key));
  if (it == object.end() || !it->is_array()) return out;
  for (const auto& item : *it) {
    if (!item.is_object()) continue;
    out.push_back(Hook{string_from(item, "event").value_or(""), string_from(item, "matcher").value_or(""),
                       string_from(item, "command").value_or("")});
  }
  return out;
}

// A text the record can hold: JSON strings are UTF-8.
std::optional<std::string> storable(const std::optional<std::string>& bytes) {
  // Other bytes are left out of the record rather than altered. A file read back without them has
  // no exact copy to compare or restore, so settle_undone_file falls back on the edited text.
  if (bytes && core::is_valid_utf8(*bytes)) return bytes;
  return std::nullopt;
}

// For JSON, "{}" counts as empty, but "[]" and text that does not parse do not, so a file with
// unexpected content is not taken for an empty one.
bool empty_content(std::string_view text, bool json) {
  if (!json) return is_blank(text);
  auto doc = core::parse_json(text);
  return doc && doc->is_object() && doc->empty();
}

// JSON is compared by value, so layout does not matter. Other text must match exactly, except for
// one newline added at the end: "a" before matches "a\n" now, but not "a\n\n", and a newline that
// was lost is a difference.
bool same_content(std::string_view text, std::string_view before, bool json) {
  if (json) {
    auto a = core::parse_json(text);
    auto b = core::parse_json(before);
    return a && b && *a == *b;
  }
  return text == before || (text.size() == before.size() + 1 && text.back() == '\n' && text.starts_with(before));
}

// fs::remove sets no error for a path that does not exist, so a file already gone counts as
// success.
core::Status delete_file(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
  if (ec) return core::fail("failed to remove " + path.string() + ": " + ec.message());
  return {};
}

core::Status write_if_different(const fs::path& path, std::string_view current, std::string_view bytes) {
  if (bytes == current) return {};
  return write_whole_file(path, bytes);
}

}  // namespace

// `run` must be the later of the two. If the first run turned A into B and this one turned B into
// C, the result holds before A and after C, and undoing leads back to A.
SetupRecord merge_setup_records(SetupRecord earlier, const SetupRecord& run) {
  for (const auto& [label, file] : run.files) {
    auto it = earlier.files.find(label);
    // A file first touched now, or gone since the earlier runs (their
    // additions went with it), is known from this run alone.
    if (it == earlier.files.end() || file.created) {
      earlier.files[label] = file;
      continue;
    }
    FileRecord& known = it->second;
    // Changed by someone else since the last run: what it held before the
    // first run can no longer be given back whole.
    if (!(known.after && file.before && *known.after == *file.before)) known.before.reset();
    // Taken even when `before` was just dropped, because settle_undone_file compares the file on
    // disk with the text the latest run left.
    known.after = file.after;
    join_unique(known.keys, file.keys);
    join_unique(known.permissions, file.permissions);
    join_unique(known.hooks, file.hooks);
    join_unique(known.hook_groups, file.hook_groups);
    join_unique(known.tools, file.tools);
    join_unique(known.lines, file.lines);
  }
  join_unique(earlier.folders, run.folders);
  return earlier;
}

// Empty lists and texts that cannot be stored are omitted; setup_record_from_json gives the same
// empty values for absent keys. `created` is written for each file, true or false.
Json setup_record_json(const SetupRecord& record) {
  Json files = Json::object();
  for (const auto& [label, file] : record.files) {
    Json entry{{"created", file.created}};
    if (auto before = storable(file.before)) entry["before"] = *before;
    if (auto after = storable(file.after)) entry["after"] = *after;
    if (!file.keys.empty()) entry["keys"] = strings_json(file.keys);
    if (!file.permissions.empty()) entry["permissions"] = strings_json(file.permissions);
    if (!file.hooks.empty()) entry["hooks"] = hooks_json(file.hooks);
    if (!file.hook_groups.empty()) entry["hook_groups"] = hooks_json(file.hook_groups);
    if (!file.tools.empty()) entry["tools"] = pairs_json(file.tools);
    if (!file.lines.empty()) entry["lines"] = strings_json(file.lines);
    files[label] = std::move(entry);
  }
  return Json{{"files", std::move(files)}, {"folders", strings_json(record.folders)}};
}

// Has no failure result: a wrong shape yields an empty or partial record. Folders are read before
// `files` is checked, so they survive when `files` is missing or malformed.
SetupRecord setup_record_from_json(const Json& json) {
  SetupRecord record;
  if (!json.is_object()) return record;
  record.folders = strings_from(json, "folders");
  auto files = json.find("files");
  if (files == json.end() || !files->is_object()) return record;
  for (const auto& item : files->items()) {
    const Json& entry = item.value();
    if (!entry.is_object()) continue;
    FileRecord file;
    auto created = entry.find("created");
    // Anything but a JSON true reads as false. Both deletions in settle_undone_file require
    // `created`, so a damaged flag cannot lead to a file being deleted.
    file.created = created != entry.end() && created->is_boolean() && created->get<bool>();
    file.before = string_from(entry, "before");
    file.after = string_from(entry, "after");
    file.keys = strings_from(entry, "keys");
    file.permissions = strings_from(entry, "permissions");
    file.hooks = hooks_from(entry, "hooks");
    file.hook_groups = hooks_from(entry, "hook_groups");
    file.tools = pairs_from(entry, "tools");
    file.lines = strings_from(entry, "lines");
    record.files[item.key()] = std::move(file);
  }
  return record;
}

// `current` is the text on disk and `undone` the same text without the setup's additions, or
// nullopt to leave the file as it is. The recorded original is preferred over `undone` wherever
// the two agree.
core::Status settle_undone_file(const fs::path& path, std::string_view current, std::optional<std::string> undone,
                                const FileRecord* record, bool json) {
  // Untouched since the setup: as it was before, or gone.
  if (record && record->after && current == *record->after) {
    if (record->created) return delete_file(path);
    // Without a recorded `before`, control falls through and the edited text decides.
    if (record->before) return write_if_different(path, current, *record->before);
  }
  // This must follow the exact match above, which can restore or delete a file even when no edited
  // text is given.
  if (!undone) return {};
  // Covers a file the setup created and someone reformatted: if removing the additions leaves just
  // "{}" or blank text, the file goes too.
  if (record && record->created && empty_content(*undone, json)) return delete_file(path);
  // With before {"a":1} and an indented `undone` of equal value, the original bytes are written,
  // so the old layout returns.
  if (record && record->before && same_content(*undone, *record->before, json))
    return write_if_different(path, current, *record->before);
  return write_if_different(path, current, *undone);
}

}  // namespace mcp_dravel::adapters
