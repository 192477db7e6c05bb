// The repository's .codex/config.toml, edited as text: the TOML reader only
// looks at the file, and lines outside the program's own tables (comments,
// key order, other servers) are never rewritten.
#include <set>

#include "adapters/internal.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "mcp_dravel/adapters.hpp"
#include "toml/parser.hpp"

namespace mcp_dravel::adapters {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLabel = ".codex/config.toml";

// Shrinks a run of final line feeds to one, so "a\n\n\n" becomes "a\n". Text that ends in a single
// line feed or in none is left as it is; nothing is added here.
void drop_doubled_final_line_feeds(std::string& text) {
  while (text.size() >= 2 && text[text.size() - 1] == '\n' && text[text.size() - 2] == '\n') text.pop_back();
}

// The kept lines joined by line feeds, without doubled final line feeds.
std::string joined_lines(const std::vector<std::string_view>& lines) {
  std::string result;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) result += '\n';
    result += lines[i];
  }
  drop_doubled_final_line_feeds(result);
  return result;
}

// Accepts a null table so that lookups can be chained. A missing key and a value of another kind
// both come back as null.
const toml::Value* child_table(const toml::Value* table, std::string_view key) {
  if (table == nullptr || !table->is_table()) return nullptr;
  const toml::Value* child = table->find(key);
  return child != nullptr && child->is_table() ? child : nullptr;
}

// The server's entry under "mcp_servers", whatever its kind.
const toml::Value* server_value(const toml::Value& doc, std::string_view name) {
  // Null covers a missing "mcp_servers", one that is not a table, and an absent name. The value
  // found may be of any kind, so callers test is_table() before using it as an entry.
  const toml::Value* servers = child_table(&doc, "mcp_servers");
  return servers == nullptr ? nullptr : servers->find(name);
}

bool has_codex(const ServerRegistration& server) { return server.hosts.contains(AgentHost::Codex); }

// Besides matching the transport, the entry must have exactly the expected keys. An HTTP server
// with tools and no headers expects {tools, url}; one extra key in the file makes the entry out of
// date.
bool is_current(const toml::Value& table, const ServerRegistration& server) {
  if (!toml_server_entry_matches(table, server.transport, true)) return false;
  std::set<std::string> expected;
  if (const auto* http = std::get_if<HttpTransport>(&server.transport)) {
    expected.insert("url");
    if (!http->headers.empty()) expected.insert("http_headers");
  } else {
    expected.insert("command");
    expected.insert("args");
  }
  if (!server.tools.empty()) expected.insert("tools");
  std::set<std::string> actual;
  for (const auto& entry : table.entries) actual.insert(entry.key);
  return actual == expected;
}

// Blank text counts as an empty document, so a missing file and an empty one take the same path.
// Only text the parser rejects gives nullopt.
std::optional<toml::Value> parse_codex_text(const std::string& text) {
  if (is_blank(text)) return toml::Value::make_table();
  auto doc = toml::parse_document(text);
  if (!doc) return std::nullopt;
  return std::move(*doc);
}

}  // namespace

// Works line by line: a matching header starts a skipped stretch that runs to the next line
// beginning with "[". An empty replacement deletes the tables, and nullopt means no header
// matched, which edit_codex_text takes as its cue to append.
std::optional<std::string> replace_codex_server_table(std::string_view text, std::string_view name,
                                                      std::string_view replacement) {
  const std::string key = codex_key(name);
  const std::string header = "[mcp_servers." + key + "]";
  // The closing dot keeps similar names apart: for key "a" the prefix matches
  // "[mcp_servers.a.tools.x]" but not "[mcp_servers.ab]".
  const std::string prefix = "[mcp_servers." + key + ".";
  std::string_view trimmed_replacement = replacement;
  while (!trimmed_replacement.empty() &&
         std::string_view(" \t\r\n\f\v").find(trimmed_replacement.back()) != std::string_view::npos)
    trimmed_replacement.remove_suffix(1);

  // Holds views into both `text` and `replacement`, so neither may change before the lines are
  // joined.
  std::vector<std::string_view> out;
  bool found = false;
  bool skipping = false;
  for (std::string_view line : core::split_lines(text)) {
    std::string_view trimmed = core::trim_unicode_whitespace(line);
    if (trimmed.starts_with("[") && (trimmed == header || trimmed.starts_with(prefix))) {
      // The replacement stands for all of the server's tables, so it goes in once, at the first
      // matching header. Later matching tables are only dropped.
      if (!found && !trimmed_replacement.empty()) {
        for (std::string_view r : core::split_lines(trimmed_replacement)) out.push_back(r);
        // The blank line separates the new tables from the header that follows. At the end of the
        // file joined_lines trims any surplus.
        out.push_back("");
      }
      found = true;
      skipping = true;
    } else if (trimmed.starts_with("[")) {
      out.push_back(line);
      skipping = false;
    } else if (!skipping) {
      out.push_back(line);
    }
  }
  if (!found) return std::nullopt;
  std::string result = joined_lines(out);
  // The result always ends in a line feed, so removing the only table of a file leaves "\n" and
  // not an empty text.
  if (result.empty() || result.back() != '\n') result += '\n';
  return result;
}

std::optional<std::string> edit_codex_text(std::string_view text,
                                           const std::vector<std::pair<std::string, std::string>>& tables,
                                           const toml::Value& expected) {
  std::string out = is_blank(text) ? std::string() : std::string(text);
  std::string append;
  // Each pair is applied to the text left by the pairs before it. Tables without a header in the
  // file are gathered and appended together after the loop.
  for (const auto& [name, replacement] : tables) {
    if (auto next = replace_codex_server_table(out, name, replacement)) {
      out = std::move(*next);
    } else {
      append += replacement;
    }
  }
  // Puts one blank line before the addition: both "a" and "a\n" become "a\n\n" plus the new text.
  // An empty document gets no leading blank line.
  auto with_appended = [&out](std::string_view more) {
    if (more.empty()) return;
    if (!out.empty()) {
      if (out.back() != '\n') out += '\n';
      out += '\n';
    }
    out += more;
    drop_doubled_final_line_feeds(out);
  };
  with_appended(append);
  auto doc = parse_codex_text(out);
  if (!doc) return std::nullopt;
  // A registration into a file without servers still gives it the table.
  if (doc->find("mcp_servers") == nullptr && expected.find("mcp_servers") != nullptr) {
    with_appended("[mcp_servers]\n");
    // Read again because the comparison below must see the table just added.
    doc = parse_codex_text(out);
    if (!doc) return std::nullopt;
  }
  // Compares the whole document, so an edit that disturbed some other table is rejected as well as
  // one that missed its own.
  if (!(*doc == expected)) return std::nullopt;
  if (out.empty()) out.push_back('\n');
  return out;
}

// Removes only tables whose header line equals `header`. Unlike replace_codex_server_table it
// keeps sub-tables, because every line starting with "[" decides afresh whether to skip.
std::optional<std::string> remove_codex_table(std::string_view text, std::string_view header) {
  const std::string wanted = "[" + std::string(header) + "]";
  std::vector<std::string_view> out;
  bool found = false;
  bool skipping = false;
  for (std::string_view line : core::split_lines(text)) {
    std::string_view trimmed = core::trim_unicode_whitespace(line);
    if (trimmed.starts_with("[")) {
      skipping = trimmed == wanted;
      found = found || skipping;
      if (skipping) continue;
    }
    if (!skipping) out.push_back(line);
  }
  if (!found) return std::nullopt;
  std::string result = joined_lines(out);
  // A text left empty stays empty here; only a text with content gets a final line feed.
  if (!result.empty() && result.back() != '\n') result += '\n';
  return result;
}

// Works in two passes: the first rewrites or removes tables the setup owns, the second appends
// what is still absent. A returned string explains why the file was left alone, an empty optional
// means written or nothing to do, and an error comes from creating the folder or writing the file.
core::Result<std::optional<std::string>> write_codex_repository_config(const AdapterPlan& plan, const fs::path& root,
                                                                     FileRecord* added) {
  const fs::path dir = root / ".codex";
  const fs::path file = dir / "config.toml";
  const std::string unparseable = std::string(kLabel) + " is not parseable TOML";
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link named .codex also counts as existing.
  // A missing folder passes and is created just before the write.
  if (!fs::is_directory(dir, ec) && fs::exists(fs::symlink_status(dir, ec)))
    return std::optional<std::string>(dir.string() + " exists but is not a directory; leaving it untouched");

  TextRead read = read_text(file);
  if (read.state == ReadState::Unreadable)
    return std::optional<std::string>(std::string(kLabel) + " could not be read: " + read.error);
  // A missing file yields empty text, which parses as an empty table, so every registered server
  // is then appended.
  std::string text = std::move(read.text);
  auto doc = parse_codex_text(text);
  if (!doc) return std::optional<std::string>(unparseable);

  bool changed = false;
  for (const auto& server : plan.servers) {
    const toml::Value* entry = server_value(*doc, server.name);
    if (entry == nullptr || !entry->is_table()) continue;
    if (has_codex(server)) {
      // An entry that is current or not owned keeps its text. The second pass may still append
      // approval tables to it.
      if (is_current(*entry, server) || !toml_entry_owned(*entry, server)) continue;
      if (auto next = replace_codex_server_table(text, server.name, codex_server_table_text(server))) {
        text = std::move(*next);
        changed = true;
      }
    } else if (toml_entry_owned(*entry, server)) {
      if (auto next = replace_codex_server_table(text, server.name, "")) {
        text = std::move(*next);
        changed = true;
      }
    }
  }
  // The second pass must look at the edited text, since `doc` still describes the file as it was
  // read. Failing here returns before anything is written.
  if (changed) {
    doc = parse_codex_text(text);
    if (!doc) return std::optional<std::string>(unparseable);
  }

  std::string append;
  for (const auto& server : plan.servers) {
    if (!has_codex(server)) continue;
    const toml::Value* entry = server_value(*doc, server.name);
    if (entry == nullptr) {
      append += codex_server_table_text(server);
      continue;
    }
    // A value of another kind under the server's name is somebody else's;
    // tables appended beside it would make the file unreadable.
    if (!entry->is_table()) continue;
    const toml::Value* tools = entry->find("tools");
    // Sub-tables cannot be added under a "tools" value of another kind.
    if (tools != nullptr && !tools->is_table()) continue;
    for (const auto& tool : server.tools) {
      // An approval already present is kept, whatever it says.
      if (tools != nullptr && tools->find(tool) != nullptr) continue;
      append += codex_approval_table_text(server.name, tool);
      // Beside a table the setup did not write: an undo takes this one away.
      if (added) added->tools.emplace_back(server.name, tool);
    }
  }
  // With nothing to change, the file is not touched and no folder is created.
  if (append.empty() && !changed) return std::optional<std::string>();

  if (!append.empty()) {
    if (!text.empty()) {
      if (text.back() != '\n') text += '\n';
      text += '\n';
    }
    text += append;
    drop_doubled_final_line_feeds(text);
    // Never leave Codex a file it cannot read (a server table written inline
    // cannot take the appended sub-tables).
    if (!parse_codex_text(text)) return std::optional<std::string>(unparseable);
  }
  // Folder and file are written only after the final text has passed every check, so an early
  // return leaves the disk unchanged.
  CORE_TRY(create_folder(dir));
  CORE_TRY(write_whole_file(file, text));
  return std::optional<std::string>();
}

}  // namespace mcp_dravel::adapters
