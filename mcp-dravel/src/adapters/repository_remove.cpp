// Undoing the repository agent setup: the same files in the same order,
// each losing the plan's own server entries and, of everything else, only
// what the setup's record says it added. A file that still holds what the
// setup left gets its earlier bytes back; one the setup created goes when
// nothing else is left in it, and so do the .codex and .claude folders.
#include <algorithm>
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

// What an undo step makes of a file's text: a reason when it leaves the file
// alone, else the undone text (none when nothing of the setup is in it).
struct Undo {
  std::optional<std::string> reason;
  std::optional<std::string> undone;
};

Undo refused(std::string text) { return Undo{std::move(text), std::nullopt}; }
Undo kept() { return Undo{}; }
Undo undone_to(std::string text) { return Undo{std::nullopt, std::move(text)}; }

bool exists_but_not_directory(const fs::path& dir) {
  std::error_code ec;
  return !fs::is_directory(dir, ec) && fs::exists(fs::symlink_status(dir, ec));
}

// A folder the setup created goes again once it is empty.
void remove_if_empty(const fs::path& dir) {
  std::error_code ec;
  if (fs::is_directory(fs::symlink_status(dir, ec)) && fs::is_empty(dir, ec) && !ec) fs::remove(dir, ec);
}

bool contains(const std::vector<std::string>& items, std::string_view item) {
  return std::find(items.begin(), items.end(), item) != items.end();
}

bool is_string(const Json& value, std::string_view text) {
  return value.is_string() && value.get_ref<const std::string&>() == text;
}

// Members the setup created that the undo left empty go too, innermost
// first.
bool drop_emptied_keys(Json& doc, const FileRecord* record) {
  if (!record) return false;
  bool dropped = false;
  for (auto key = record->keys.rbegin(); key != record->keys.rend(); ++key) {
    Json::json_pointer pointer(*key);
    if (!doc.contains(pointer)) continue;
    const Json& value = doc.at(pointer);
    if (!((value.is_object() || value.is_array()) && value.empty())) continue;
    doc.at(pointer.parent_pointer()).erase(pointer.back());
    dropped = true;
  }
  return dropped;
}

std::string json_text(const Json& doc) { return core::to_pretty_json(doc) + "\n"; }

Undo mcp_json_undo(const AdapterPlan& plan, const FileRecord* record, const std::string& text) {
  auto doc = core::parse_json(text);
  if (!doc || !doc->is_object()) return refused(".mcp.json is not parseable JSON");
  bool changed = false;
  if (auto servers = doc->find("mcpServers"); servers != doc->end() && servers->is_object())
    changed = remove_owned_claude_entries(*servers, plan.servers);
  changed = drop_emptied_keys(*doc, record) || changed;
  return changed ? undone_to(json_text(*doc)) : kept();
}

Undo codex_undo(const AdapterPlan& plan, const FileRecord* record, const std::string& text) {
  toml::Value doc = toml::Value::make_table();
  if (!is_blank(text)) {
    auto parsed = toml::parse_document(text);
    if (!parsed) return refused(".codex/config.toml is not parseable TOML");
    doc = std::move(*parsed);
  }
  std::string out = text;
  bool changed = false;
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
  if (!tables.empty()) {
    auto edited = edit_codex_text(out, tables, doc);
    if (!edited && doc.find("mcp_servers") == nullptr) {
      // The file had a [mcp_servers] header of its own, which stays.
      doc.insert("mcp_servers", toml::Value::make_table());
      edited = edit_codex_text(out, tables, doc);
    }
    if (!edited) return refused(".codex/config.toml names a server in a form this editor does not change; leaving it");
    out = std::move(*edited);
    changed = true;
  }
  // Approval tables the setup put under a server table it did not write.
  if (record) {
    for (const auto& [server, tool] : record->tools) {
      const std::string header = "mcp_servers." + codex_key(server) + ".tools." + codex_key(tool);
      if (auto next = remove_codex_table(out, header)) {
        out = std::move(*next);
        changed = true;
      }
    }
  }
  if (!changed) return kept();
  if (is_blank(out)) return undone_to(std::string());
  return undone_to(std::move(out));
}

// The record's ignore lines leave, each once (its last occurrence).
Undo gitignore_undo(const FileRecord* record, const std::string& text) {
  if (!record || record->lines.empty()) return kept();
  std::vector<std::string_view> lines;
  std::string_view rest = text;
  while (!rest.empty()) {
    std::size_t lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf == std::string_view::npos ? rest.size() : lf + 1);
    rest.remove_prefix(line.size());
    lines.push_back(line);
  }
  bool removed = false;
  for (const auto& entry : record->lines) {
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
      std::string_view bare = *it;
      if (bare.ends_with('\n')) bare.remove_suffix(1);
      if (bare.ends_with('\r')) bare.remove_suffix(1);
      if (core::trim_unicode_whitespace(bare) != entry) continue;
      lines.erase(std::next(it).base());
      removed = true;
      break;
    }
  }
  if (!removed) return kept();
  std::string kept_text;
  for (auto line : lines) kept_text += line;
  return undone_to(std::move(kept_text));
}

Undo claude_settings_undo(const FileRecord* record, const std::string& text) {
  auto parsed = core::parse_json(text);
  if (!parsed || !parsed->is_object()) return refused(".claude/settings.local.json is not parseable JSON");
  if (!record) return kept();
  Json doc = std::move(*parsed);
  bool changed = false;

  if (auto permissions = doc.find("permissions"); permissions != doc.end() && permissions->is_object()) {
    if (auto allow = permissions->find("allow"); allow != permissions->end() && allow->is_array()) {
      for (const auto& rule : record->permissions) {
        for (std::size_t i = allow->size(); i-- > 0;) {
          if (!is_string((*allow)[i], rule)) continue;
          allow->erase(i);
          changed = true;
          break;
        }
      }
    }
  }

  if (auto hooks = doc.find("hooks"); hooks != doc.end() && hooks->is_object()) {
    for (const auto& hook : record->hooks) {
      auto event = hooks->find(hook.event);
      if (event == hooks->end() || !event->is_array()) continue;
      bool gone = false;
      for (std::size_t g = 0; g < event->size() && !gone; ++g) {
        Json& group = (*event)[g];
        if (!group.is_object()) continue;
        auto entries = group.find("hooks");
        if (entries == group.end() || !entries->is_array()) continue;
        for (std::size_t i = 0; i < entries->size(); ++i) {
          const Json& entry = (*entries)[i];
          auto command = entry.is_object() ? entry.find("command") : entry.end();
          if (!entry.is_object() || command == entry.end() || !is_string(*command, hook.command)) continue;
          entries->erase(i);
          gone = true;
          changed = true;
          break;
        }
        // A group the setup created goes when it holds nothing else.
        const Hook group_key{hook.event, hook.matcher, ""};
        auto matcher = group.find("matcher");
        if (gone && entries->empty() && group.size() == 2 && matcher != group.end() && is_string(*matcher, hook.matcher) &&
            std::find(record->hook_groups.begin(), record->hook_groups.end(), group_key) != record->hook_groups.end())
          event->erase(g);
      }
    }
  }
  changed = drop_emptied_keys(doc, record) || changed;
  return changed ? undone_to(json_text(doc)) : kept();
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

core::Result<AdapterReport> remove_repository_setup(const AdapterPlan& plan, const fs::path& start,
                                                    const SetupRecord& record) {
  CORE_TRY_ASSIGN(root, find_repository_root(start));
  AdapterReport report;
  report.root = root;
  auto message = [&](std::string label, std::string text) {
    report.files.push_back(FileChange{std::move(label), ChangeKind::Message, std::move(text)});
  };
  auto run = [&](const std::string& label, const fs::path& dir, bool json, auto&& step) -> core::Status {
    if (exists_but_not_directory(dir)) {
      message(label, dir.string() + " exists but is not a directory; leaving it untouched");
      return {};
    }
    const fs::path path = root / label;
    auto before = read_bytes_before(path);
    TextRead read = read_text(path);
    if (read.state == ReadState::Unreadable) {
      message(label, label + " could not be read: " + read.error);
      return {};
    }
    if (read.state == ReadState::Ok) {
      auto known = record.files.find(label);
      const FileRecord* file = known == record.files.end() ? nullptr : &known->second;
      // What the file held before the setup loses the plan's own entries
      // too (an older form of the servers), so giving it back re-adds none.
      FileRecord cleaned;
      if (file && file->before) {
        if (Undo earlier = step(file, *file->before); !earlier.reason && earlier.undone) {
          cleaned = *file;
          cleaned.before = std::move(earlier.undone);
          file = &cleaned;
        }
      }
      Undo undo = step(file, read.text);
      if (undo.reason) {
        message(label, std::move(*undo.reason));
        return {};
      }
      CORE_TRY(settle_undone_file(path, read.text, std::move(undo.undone), file, json));
    }
    report.files.push_back(file_change_after_removal(label, before, path, "not present"));
    return {};
  };
  auto created_folder = [&](std::string_view name) { return contains(record.folders, name); };
  const fs::path codex = root / ".codex";
  const fs::path claude = root / ".claude";
  CORE_TRY(run(".mcp.json", root, true,
               [&](const FileRecord* file, const std::string& text) { return mcp_json_undo(plan, file, text); }));
  CORE_TRY(run(".codex/config.toml", codex, false,
               [&](const FileRecord* file, const std::string& text) { return codex_undo(plan, file, text); }));
  CORE_TRY(run(".codex/.gitignore", codex, false, gitignore_undo));
  if (created_folder(".codex")) remove_if_empty(codex);
  CORE_TRY(run(".claude/settings.local.json", claude, true, claude_settings_undo));
  CORE_TRY(run(".claude/.gitignore", claude, false, gitignore_undo));
  if (created_folder(".claude")) remove_if_empty(claude);
  return report;
}

}  // namespace mcp_dravel::adapters
