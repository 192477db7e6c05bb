// Undoing the repository agent setup: the same files in the same order, each
// losing only what the setup puts there (the plan's own server entries, its
// permissions and hooks, its ignore lines), and removed when nothing else
// is left in it, so a repository that had none of these files gets none back.
#include <set>
#include <variant>

#include "adapters/internal.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "mcp_dravel/adapters.hpp"
#include "toml/parser.hpp"

namespace mcp_dravel::adapters {

namespace fs = std::filesystem;

namespace {

using Json = core::Json;
using StepOutcome = core::Result<std::optional<std::string>>;

std::optional<std::string> reason(std::string text) { return std::optional<std::string>(std::move(text)); }
StepOutcome done() { return std::optional<std::string>(); }

bool exists_but_not_directory(const fs::path& dir) {
  std::error_code ec;
  return !fs::is_directory(dir, ec) && fs::exists(fs::symlink_status(dir, ec));
}

core::Status delete_file(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
  if (ec) return core::fail("failed to remove " + path.string() + ": " + ec.message());
  return {};
}

// A folder the setup created goes again once it is empty.
void remove_if_empty(const fs::path& dir) {
  std::error_code ec;
  if (fs::is_directory(fs::symlink_status(dir, ec)) && fs::is_empty(dir, ec) && !ec) fs::remove(dir, ec);
}

bool is_skeleton(const Json& doc) {
  auto servers = doc.find("mcpServers");
  return doc.size() == 1 && servers != doc.end() && servers->is_object() && servers->empty();
}

StepOutcome mcp_json_step(const AdapterPlan& plan, const fs::path& root) {
  const fs::path path = root / ".mcp.json";
  TextRead read = read_text(path);
  if (read.state == ReadState::Missing) return done();
  if (read.state == ReadState::Unreadable) return reason(".mcp.json could not be read: " + read.error);
  auto doc = core::parse_json(read.text);
  if (!doc || !doc->is_object()) return reason(".mcp.json is not parseable JSON");
  bool changed = false;
  if (auto servers = doc->find("mcpServers"); servers != doc->end() && servers->is_object())
    changed = remove_owned_claude_entries(*servers, plan.servers);
  // The setup creates the file as this skeleton when it is missing.
  if (is_skeleton(*doc)) {
    CORE_TRY(delete_file(path));
    return done();
  }
  if (changed) CORE_TRY(write_json_file(path, *doc));
  return done();
}

StepOutcome codex_step(const AdapterPlan& plan, const fs::path& root) {
  const fs::path dir = root / ".codex";
  const fs::path path = dir / "config.toml";
  if (exists_but_not_directory(dir)) return reason(dir.string() + " exists but is not a directory; leaving it untouched");
  TextRead read = read_text(path);
  if (read.state == ReadState::Missing) return done();
  if (read.state == ReadState::Unreadable) return reason(".codex/config.toml could not be read: " + read.error);
  toml::Value doc = toml::Value::make_table();
  if (!is_blank(read.text)) {
    auto parsed = toml::parse_document(read.text);
    if (!parsed) return reason(".codex/config.toml is not parseable TOML");
    doc = std::move(*parsed);
  }
  std::vector<std::pair<std::string, std::string>> tables;
  if (toml::Value* servers = doc.find("mcp_servers"); servers != nullptr && servers->is_table()) {
    for (const auto& server : plan.servers) {
      const toml::Value* entry = servers->find(server.name);
      if (entry == nullptr || !entry->is_table() || !toml_entry_owned(*entry, server)) continue;
      std::erase_if(servers->entries, [&](const toml::Entry& e) { return e.key == server.name; });
      tables.emplace_back(server.name, std::string());
    }
    // The setup writes the servers' tables only; a section left empty is its.
    if (servers->entries.empty() && !tables.empty())
      std::erase_if(doc.entries, [](const toml::Entry& e) { return e.key == "mcp_servers"; });
  }
  if (tables.empty()) return done();
  auto edited = edit_codex_text(read.text, tables, doc);
  if (!edited && doc.find("mcp_servers") == nullptr) {
    // The file had a [mcp_servers] header of its own, which stays.
    doc.insert("mcp_servers", toml::Value::make_table());
    edited = edit_codex_text(read.text, tables, doc);
  }
  if (!edited) return reason(".codex/config.toml names a server in a form this editor does not change; leaving it");
  std::string text = std::move(*edited);
  if (is_blank(text)) {
    CORE_TRY(delete_file(path));
    return done();
  }
  CORE_TRY(write_whole_file(path, text));
  return done();
}

// Removes the lines equal to `entry` (white space around ignored); a file
// left blank is deleted.
StepOutcome remove_gitignore_entry(const fs::path& dir, std::string_view entry) {
  if (exists_but_not_directory(dir)) return reason(dir.string() + " exists but is not a directory; leaving it untouched");
  const fs::path file = dir / ".gitignore";
  TextRead read = read_text(file);
  if (read.state == ReadState::Missing) return done();
  if (read.state == ReadState::Unreadable) return reason(file.string() + " could not be read: " + read.error);
  std::string kept;
  bool removed = false;
  std::string_view text = read.text;
  while (!text.empty()) {
    std::size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf == std::string_view::npos ? text.size() : lf + 1);
    text.remove_prefix(line.size());
    std::string_view bare = line;
    if (bare.ends_with('\n')) bare.remove_suffix(1);
    if (bare.ends_with('\r')) bare.remove_suffix(1);
    if (core::trim_unicode_whitespace(bare) == entry) {
      removed = true;
      continue;
    }
    kept += line;
  }
  if (!removed) return done();
  if (is_blank(kept)) {
    CORE_TRY(delete_file(file));
  } else {
    CORE_TRY(write_whole_file(file, kept));
  }
  return done();
}

bool is_string(const Json& value, std::string_view text) {
  return value.is_string() && value.get_ref<const std::string&>() == text;
}

// Drops `key` from `object` when the removal left it empty.
void drop_if_emptied(Json& object, std::string_view key) {
  auto it = object.find(std::string(key));
  if (it != object.end() && (it->is_object() || it->is_array()) && it->empty()) object.erase(it);
}

StepOutcome claude_settings_step(const AdapterPlan& plan, const fs::path& root) {
  const fs::path dir = root / ".claude";
  const fs::path path = dir / "settings.local.json";
  if (exists_but_not_directory(dir)) return reason(dir.string() + " exists but is not a directory; leaving it untouched");
  TextRead read = read_text(path);
  if (read.state == ReadState::Missing) return done();
  if (read.state == ReadState::Unreadable) return reason(".claude/settings.local.json could not be read: " + read.error);
  auto parsed = core::parse_json(read.text);
  if (!parsed || !parsed->is_object()) return reason(".claude/settings.local.json is not parseable JSON");
  Json doc = std::move(*parsed);
  bool changed = false;

  if (auto permissions = doc.find("permissions"); permissions != doc.end() && permissions->is_object()) {
    if (auto allow = permissions->find("allow"); allow != permissions->end() && allow->is_array()) {
      const std::set<std::string> rules(plan.permissions.begin(), plan.permissions.end());
      std::size_t before = allow->size();
      Json kept = Json::array();
      for (auto& element : *allow)
        if (!(element.is_string() && rules.contains(element.get_ref<const std::string&>())))
          kept.push_back(std::move(element));
      *allow = std::move(kept);
      if (allow->size() != before) {
        changed = true;
        drop_if_emptied(*permissions, "allow");
        drop_if_emptied(doc, "permissions");
      }
    }
  }

  if (auto hooks = doc.find("hooks"); hooks != doc.end() && hooks->is_object()) {
    bool hooks_changed = false;
    for (const auto& hook : plan.hooks) {
      auto event = hooks->find(hook.event);
      if (event == hooks->end() || !event->is_array()) continue;
      Json groups = Json::array();
      for (auto& group : *event) {
        auto entries = group.is_object() ? group.find("hooks") : group.end();
        if (!group.is_object() || entries == group.end() || !entries->is_array()) {
          groups.push_back(std::move(group));
          continue;
        }
        std::size_t before = entries->size();
        Json kept = Json::array();
        for (auto& entry : *entries) {
          auto command = entry.is_object() ? entry.find("command") : entry.end();
          if (entry.is_object() && command != entry.end() && is_string(*command, hook.command)) continue;
          kept.push_back(std::move(entry));
        }
        bool emptied = kept.empty() && before != 0;
        *entries = std::move(kept);
        if (entries->size() != before) hooks_changed = true;
        // A group the setup added holds a matcher and its hooks, nothing else.
        if (emptied && group.size() == 2 && group.contains("matcher")) continue;
        groups.push_back(std::move(group));
      }
      *event = std::move(groups);
      if (hooks_changed) drop_if_emptied(*hooks, hook.event);
    }
    if (hooks_changed) {
      changed = true;
      drop_if_emptied(doc, "hooks");
    }
  }

  if (!changed) return done();
  if (doc.empty()) {
    CORE_TRY(delete_file(path));
    return done();
  }
  CORE_TRY(write_json_file(path, doc));
  return done();
}

}  // namespace

FileChange file_change_after_removal(std::string label, const std::optional<std::string>& before,
                                     const fs::path& path, std::string_view absent) {
  auto after = read_bytes_before(path);
  if (!before && !after) return FileChange{std::move(label), ChangeKind::Message, std::string(absent)};
  if (!before) return FileChange{std::move(label), ChangeKind::Created, {}};
  if (!after || *before != *after) return FileChange{std::move(label), ChangeKind::Updated, {}};
  return FileChange{std::move(label), ChangeKind::Unchanged, {}};
}

core::Result<AdapterReport> remove_repository_setup(const AdapterPlan& plan, const fs::path& start) {
  CORE_TRY_ASSIGN(root, find_repository_root(start));
  AdapterReport report;
  report.root = root;
  auto run = [&](std::string label, const fs::path& path, auto&& step) -> core::Status {
    auto before = read_bytes_before(path);
    StepOutcome outcome = step();
    if (!outcome) return std::unexpected(std::move(outcome).error());
    if (*outcome) {
      report.files.push_back(FileChange{std::move(label), ChangeKind::Message, std::move(**outcome)});
    } else {
      report.files.push_back(file_change_after_removal(std::move(label), before, path, "not present"));
    }
    return {};
  };
  const fs::path codex = root / ".codex";
  const fs::path claude = root / ".claude";
  CORE_TRY(run(".mcp.json", root / ".mcp.json", [&] { return mcp_json_step(plan, root); }));
  CORE_TRY(run(".codex/config.toml", codex / "config.toml", [&] { return codex_step(plan, root); }));
  CORE_TRY(run(".codex/.gitignore", codex / ".gitignore", [&] { return remove_gitignore_entry(codex, "config.toml"); }));
  remove_if_empty(codex);
  CORE_TRY(run(".claude/settings.local.json", claude / "settings.local.json",
               [&] { return claude_settings_step(plan, root); }));
  CORE_TRY(run(".claude/.gitignore", claude / ".gitignore",
               [&] { return remove_gitignore_entry(claude, "scheduled_tasks.lock"); }));
  remove_if_empty(claude);
  return report;
}

}  // namespace mcp_dravel::adapters
