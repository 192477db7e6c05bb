// Repository agent setup: seven files under the repository root, each read
// whole, changed in memory and written back, reported one by one.
#include <set>
#include <variant>

#include "adapters/internal.hpp"
#include "core/utf8.hpp"
#include "mcp_dravel/adapters.hpp"

namespace mcp_dravel::adapters {

namespace fs = std::filesystem;

namespace {

using Json = core::Json;

// Nothing when the step wrote (or chose not to write) its file; the reason
// when it left the file alone.
using StepOutcome = core::Result<std::optional<std::string>>;

std::optional<std::string> reason(std::string text) { return std::optional<std::string>(std::move(text)); }

std::string not_a_directory(const fs::path& dir) {
  return dir.string() + " exists but is not a directory; leaving it untouched";
}

bool exists_but_not_directory(const fs::path& dir) {
  std::error_code ec;
  return !fs::is_directory(dir, ec) && fs::exists(fs::symlink_status(dir, ec));
}

// Reads a JSON object document; `fresh` stands for a missing file.
std::variant<Json, std::string> read_json_object(const fs::path& path, std::string_view label, Json fresh) {
  TextRead read = read_text(path);
  if (read.state == ReadState::Missing) return fresh;
  if (read.state == ReadState::Unreadable) return std::string(label) + " could not be read: " + read.error;
  auto doc = core::parse_json(read.text);
  if (!doc || !doc->is_object()) return std::string(label) + " is not parseable JSON";
  return std::move(*doc);
}

bool has_claude(const ServerRegistration& server) { return server.hosts.contains(AgentHost::ClaudeCode); }

bool claude_entry_current(const Json& entry, const ServerRegistration& server) {
  if (!json_server_entry_matches(entry, server.transport, true)) return false;
  std::set<std::string> expected;
  if (const auto* http = std::get_if<HttpTransport>(&server.transport)) {
    expected = {"type", "url"};
    if (!http->headers.empty()) expected.insert("headers");
  } else {
    expected = {"command", "args"};
  }
  if (!server.env.empty()) expected.insert("env");
  std::set<std::string> actual;
  for (const auto& item : entry.items()) actual.insert(item.key());
  return actual == expected;
}

// A JSON pointer token: "~" and "/" escaped.
std::string pointer_token(std::string_view key) {
  std::string out;
  for (char c : key) {
    if (c == '~') out += "~0";
    else if (c == '/') out += "~1";
    else out += c;
  }
  return out;
}

// The object's member `key`, created as `fresh` when missing (and then
// recorded under `pointer`, so that an undo takes an emptied one away).
Json& member(Json& object, const std::string& key, Json fresh, const std::string& pointer, FileRecord& added) {
  Json& value = object[key];
  if (value.is_null()) {
    value = std::move(fresh);
    added.keys.push_back(pointer);
  }
  return value;
}

StepOutcome mcp_json_step(const AdapterPlan& plan, const fs::path& root, FileRecord& added) {
  const fs::path path = root / ".mcp.json";
  auto read = read_json_object(path, ".mcp.json", Json());
  if (auto* why = std::get_if<std::string>(&read)) return reason(*why);
  Json doc = std::get<Json>(std::move(read));
  if (doc.is_null()) doc = Json::object();
  Json& servers = member(doc, "mcpServers", Json::object(), "/mcpServers", added);
  if (!servers.is_object()) return reason(".mcp.json `mcpServers` is not an object");

  for (const auto& server : plan.servers) {
    auto it = servers.find(server.name);
    if (has_claude(server)) {
      if (it == servers.end()) {
        servers[server.name] = claude_server_entry_json(server);
      } else if (it->is_object() && claude_entry_current(*it, server)) {
        continue;
      } else if (json_entry_owned(*it, server)) {
        *it = claude_server_entry_json(server);
      }
    } else if (it != servers.end() && json_entry_owned(*it, server)) {
      servers.erase(it);
    }
  }
  CORE_TRY(write_json_file(path, doc));
  return std::optional<std::string>();
}

// Whether some element of an event's array already runs `command`, under
// whatever matcher.
bool hook_present(const Json& event_hooks, const std::string& command) {
  for (const auto& group : event_hooks) {
    if (!group.is_object()) continue;
    auto hooks = group.find("hooks");
    if (hooks == group.end() || !hooks->is_array()) continue;
    for (const auto& hook : *hooks) {
      if (!hook.is_object()) continue;
      auto cmd = hook.find("command");
      if (cmd != hook.end() && cmd->is_string() && cmd->get_ref<const std::string&>() == command) return true;
    }
  }
  return false;
}

StepOutcome claude_settings_step(const AdapterPlan& plan, const fs::path& root, FileRecord& added) {
  const fs::path dir = root / ".claude";
  const fs::path path = dir / "settings.local.json";
  if (exists_but_not_directory(dir)) return reason(not_a_directory(dir));
  auto read = read_json_object(path, ".claude/settings.local.json", Json());
  if (auto* why = std::get_if<std::string>(&read)) return reason(*why);
  Json doc = std::get<Json>(std::move(read));
  if (doc.is_null()) doc = Json::object();

  Json& permissions = member(doc, "permissions", Json::object(), "/permissions", added);
  if (!permissions.is_object()) return reason("Claude `permissions` is not an object");
  Json& allow = member(permissions, "allow", Json::array(), "/permissions/allow", added);
  if (!allow.is_array()) return reason("Claude `permissions.allow` is not an array");
  for (const auto& rule : plan.permissions) {
    bool listed = false;
    for (const auto& element : allow)
      if (element.is_string() && element.get_ref<const std::string&>() == rule) listed = true;
    if (listed) continue;
    allow.push_back(rule);
    added.permissions.push_back(rule);
  }

  if (!plan.hooks.empty()) {
    Json& hooks = member(doc, "hooks", Json::object(), "/hooks", added);
    if (!hooks.is_object()) return reason("Claude `hooks` is not an object");
    for (const auto& hook : plan.hooks) {
      Json& event = member(hooks, hook.event, Json::array(), "/hooks/" + pointer_token(hook.event), added);
      if (!event.is_array()) return reason("Claude `hooks." + hook.event + "` is not an array");
      if (hook_present(event, hook.command)) continue;
      added.hooks.push_back(hook);
      Json entry{{"type", "command"}, {"command", hook.command}};
      bool placed = false;
      for (auto& group : event) {
        if (!group.is_object()) continue;
        auto matcher = group.find("matcher");
        auto group_hooks = group.find("hooks");
        if (matcher == group.end() || !matcher->is_string() || matcher->get_ref<const std::string&>() != hook.matcher)
          continue;
        if (group_hooks == group.end() || !group_hooks->is_array()) continue;
        group_hooks->push_back(entry);
        placed = true;
        break;
      }
      if (!placed) {
        event.push_back(Json{{"matcher", hook.matcher}, {"hooks", Json::array({entry})}});
        added.hook_groups.push_back(Hook{hook.event, hook.matcher, ""});
      }
    }
  }
  CORE_TRY(create_folder(dir));
  CORE_TRY(write_json_file(path, doc));
  return std::optional<std::string>();
}

StepOutcome instruction_step(const AdapterPlan& plan, const fs::path& path, std::string_view label) {
  TextRead read = read_text(path);
  if (read.state == ReadState::Unreadable) return reason(std::string(label) + " could not be read: " + read.error);
  CORE_TRY(write_instruction_block(plan, path));
  return std::optional<std::string>();
}

}  // namespace

core::Result<fs::path> find_repository_root(const fs::path& start) {
  fs::path current = start;
  for (;;) {
    std::error_code ec;
    if (fs::exists(current / ".git", ec)) return current;
    fs::path parent = current.parent_path();
    if (current.empty() || parent == current) break;
    current = std::move(parent);
  }
  return core::fail("not inside a git repository");
}

core::Result<std::optional<std::string>> ensure_gitignore_entry(const fs::path& dir, std::string_view entry,
                                                                FileRecord* added) {
  if (exists_but_not_directory(dir)) return reason(not_a_directory(dir));
  const fs::path file = dir / ".gitignore";
  TextRead read = read_text(file);
  // An ignore file that cannot be read is left alone rather than replaced.
  if (read.state == ReadState::Unreadable) return reason(file.string() + " could not be read: " + read.error);
  std::string text = std::move(read.text);
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t lf = text.find('\n', start);
    std::string_view line = std::string_view(text).substr(start, lf == std::string::npos ? std::string::npos : lf - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (core::trim_unicode_whitespace(line) == entry) return std::optional<std::string>();
    if (lf == std::string::npos) break;
    start = lf + 1;
  }
  CORE_TRY(create_folder(dir));
  if (!text.empty() && text.back() != '\n') text += '\n';
  text += entry;
  text += '\n';
  CORE_TRY(write_whole_file(file, text));
  if (added) added->lines.emplace_back(entry);
  return std::optional<std::string>();
}

core::Result<AdapterReport> apply_repository_setup(const AdapterPlan& plan, const fs::path& start,
                                                   SetupRecord* record) {
  CORE_TRY_ASSIGN(root, find_repository_root(start));
  AdapterReport report;
  report.root = root;

  // Each file handled goes into the record with what the step added and its
  // bytes before and after.
  auto run = [&](std::string label, auto&& step) -> core::Status {
    const fs::path path = root / label;
    auto before = read_bytes_before(path);
    FileRecord added;
    StepOutcome outcome = step(added);
    if (!outcome) return std::unexpected(std::move(outcome).error());
    if (*outcome) {
      report.files.push_back(FileChange{std::move(label), ChangeKind::Message, std::move(**outcome)});
      return {};
    }
    report.files.push_back(file_change_after(label, before, path));
    auto after = read_bytes_before(path);
    if (record && after) {
      added.created = !before;
      added.before = std::move(before);
      added.after = std::move(after);
      record->files[label] = std::move(added);
    }
    return {};
  };
  std::vector<std::string> missing_folders;
  for (const char* folder : {".codex", ".claude"}) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(root / folder, ec))) missing_folders.emplace_back(folder);
  }

  CORE_TRY(run(".mcp.json", [&](FileRecord& added) { return mcp_json_step(plan, root, added); }));
  CORE_TRY(run(".codex/config.toml",
               [&](FileRecord& added) { return write_codex_repository_config(plan, root, &added); }));
  CORE_TRY(run(".codex/.gitignore",
               [&](FileRecord& added) { return ensure_gitignore_entry(root / ".codex", "config.toml", &added); }));
  CORE_TRY(run(".claude/settings.local.json", [&](FileRecord& added) { return claude_settings_step(plan, root, added); }));
  CORE_TRY(run(".claude/.gitignore", [&](FileRecord& added) {
    return ensure_gitignore_entry(root / ".claude", "scheduled_tasks.lock", &added);
  }));
  if (plan.instructions) {
    for (std::string_view name : {"CLAUDE.md", "AGENTS.md"}) {
      const fs::path path = root / name;
      CORE_TRY(run(std::string(name), [&](FileRecord&) { return instruction_step(plan, path, name); }));
    }
  }
  if (record) {
    for (auto& folder : missing_folders) {
      std::error_code ec;
      if (fs::is_directory(root / folder, ec)) record->folders.push_back(std::move(folder));
    }
  }
  return report;
}

}  // namespace mcp_dravel::adapters
