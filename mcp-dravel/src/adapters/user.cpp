// User-level registration: the Codex user file (mcp_servers) and the Claude
// Code user file (top-level mcpServers and per-project entries). Only
// entries the ownership test calls the application's own are replaced or
// removed; a same-named foreign entry refuses the whole file.
#include <algorithm>
#include <variant>

#include "adapters/internal.hpp"
#include "mcp_dravel/adapters.hpp"
#include "mcp_dravel/registry.hpp"
#include "toml/parser.hpp"

namespace mcp_dravel::adapters {

namespace fs = std::filesystem;

namespace {

using Json = core::Json;

// New user files hold the hub's bearer token.
constexpr unsigned kUserFileMode = 0600;

// The outcome of one file: nothing when it was handled, or its message.
using FileOutcome = core::Result<std::optional<std::string>>;

// Puts the text on the success side of FileOutcome. run_user_files then reports it for that file
// and goes on, whereas std::unexpected ends the whole run.
std::optional<std::string> message(std::string text) { return std::optional<std::string>(std::move(text)); }

// Must be called after the step has finished: without a message, the change is worked out from the
// earlier bytes and the file now at `path`.
FileChange conclude(std::string label, const std::optional<std::string>& before, const fs::path& path,
                    std::optional<std::string> outcome) {
  if (outcome) return FileChange{std::move(label), ChangeKind::Message, std::move(*outcome)};
  return file_change_after(std::move(label), before, path);
}

// Does nothing when the key is absent.
void erase_toml_key(toml::Value& table, std::string_view key) {
  std::erase_if(table.entries, [&](const toml::Entry& e) { return e.key == key; });
}

// An existing entry is overwritten where it stands, so it keeps its position in the table; a new
// key goes through insert.
void set_toml_key(toml::Value& table, const std::string& key, toml::Value value) {
  if (toml::Value* existing = table.find(key)) {
    *existing = std::move(value);
  } else {
    table.insert(key, std::move(value));
  }
}

// A document read for registration: `fresh` stands for a missing file.
std::variant<Json, std::string> read_claude_for_register(const fs::path& file, Json fresh) {
  // The variant holds the document or, as a string, the reason to refuse. Only a missing file
  // becomes `fresh`; an existing file that is not a JSON object is refused, so its content is not
  // overwritten.
  TextRead read = read_text(file);
  if (read.state == ReadState::Missing) return fresh;
  if (read.state == ReadState::Unreadable) return file.string() + " could not be read: " + read.error;
  auto doc = core::parse_json(read.text);
  if (!doc || !doc->is_object()) return file.string() + " is not parseable JSON";
  return std::move(*doc);
}

// The user's Codex file is edited as text, like the repository's, so that
// comments and layout outside the servers' own tables survive; only when
// the line editor cannot reach a server's entry (an inline table, another
// header form) is the document rewritten whole.
core::Status write_user_codex(const fs::path& file, std::string_view text,
                              const std::vector<std::pair<std::string, std::string>>& tables,
                              const toml::Value& expected) {
  // Both writes aim at the same content: `tables` tells the line editor what to change, and
  // `expected` is the full document after that change.
  if (auto edited = edit_codex_text(text, tables, expected)) return write_whole_file(file, *edited, kUserFileMode);
  return write_toml_document(file, expected, kUserFileMode);
}

// Changes are collected in memory and written once at the end, so a refusal at the second server
// leaves the file without the first one as well.
FileOutcome register_codex(const AdapterPlan& plan, const fs::path& file) {
  TextRead read = read_text(file);
  if (read.state == ReadState::Unreadable) return message(file.string() + " could not be read: " + read.error);
  toml::Value doc = toml::Value::make_table();
  // A missing file gets past the check above, and blank text starts from an empty table, so both
  // lead to a new document.
  if (!is_blank(read.text)) {
    auto parsed = toml::parse_document(read.text);
    if (!parsed) return message(file.string() + " is not parseable TOML");
    doc = std::move(*parsed);
  }
  // The table is added before the reference below is taken, so the find that follows cannot return
  // null.
  if (doc.find("mcp_servers") == nullptr) doc.insert("mcp_servers", toml::Value::make_table());
  toml::Value& servers = *doc.find("mcp_servers");
  if (!servers.is_table()) return message("Codex `mcp_servers` is not a table");
  std::vector<std::pair<std::string, std::string>> tables;
  for (const auto& server : plan.servers) {
    // An entry may be replaced if it is absent or passes the ownership test; any other refuses the
    // file before a write happens.
    const toml::Value* existing = servers.find(server.name);
    if (existing != nullptr && !toml_entry_owned(*existing, server))
      return message("Codex already has a non-owned `" + server.name + "` MCP server; leaving it untouched");
    set_toml_key(servers, server.name, codex_server_table_value(server));
    // The same server in text form, for the line editor. It must describe the same change as the
    // value just set in `doc`.
    tables.emplace_back(server.name, codex_server_table_text(server));
  }
  CORE_TRY(write_user_codex(file, read.text, tables, doc));
  return std::optional<std::string>();
}

FileOutcome register_claude(const AdapterPlan& plan, const fs::path& file) {
  auto read = read_claude_for_register(file, Json{{"mcpServers", Json::object()}});
  if (auto* why = std::get_if<std::string>(&read)) return message(*why);
  Json doc = std::get<Json>(std::move(read));
  // operator[] adds a null member when the key is absent, so a missing and an explicit null
  // `mcpServers` both become an empty object, while a list or string is refused below.
  Json& servers = doc["mcpServers"];
  if (servers.is_null()) servers = Json::object();
  if (!servers.is_object()) return message("Claude `mcpServers` is not an object");
  if (auto refusal = merge_claude_server_entry(servers, plan.servers)) return message(*refusal);
  CORE_TRY(write_json_document(file, doc, kUserFileMode));
  return std::optional<std::string>();
}

// Unlike registration, a foreign entry of the same name is passed over here and does not stop the
// removal of the others.
FileOutcome unregister_codex(const AdapterPlan& plan, const fs::path& file) {
  TextRead read = read_text(file);
  if (read.state != ReadState::Ok) return message("not present");
  if (is_blank(read.text)) return std::optional<std::string>();
  auto parsed = toml::parse_document(read.text);
  if (!parsed) return message(file.string() + " is not parseable TOML");
  toml::Value doc = std::move(*parsed);
  std::vector<std::pair<std::string, std::string>> tables;
  if (toml::Value* servers = doc.find("mcp_servers"); servers != nullptr && servers->is_table()) {
    for (const auto& server : plan.servers) {
      const toml::Value* existing = servers->find(server.name);
      if (existing == nullptr || !existing->is_table() || !toml_entry_owned(*existing, server)) continue;
      erase_toml_key(*servers, server.name);
      // The empty text stands for a table to take out, matching the entry just erased from `doc`.
      tables.emplace_back(server.name, std::string());
    }
    // A servers table the removal emptied goes with its entries.
    if (servers->entries.empty() && !tables.empty()) erase_toml_key(doc, "mcp_servers");
  }
  // `tables` is empty when no owned entry was found; the file is then not written, and its bytes
  // stay as they were.
  if (!tables.empty()) CORE_TRY(write_user_codex(file, read.text, tables, doc));
  return std::optional<std::string>();
}

// An `mcpServers` object that becomes empty stays in the document, whereas unregister_codex drops
// its emptied table.
FileOutcome unregister_claude(const AdapterPlan& plan, const fs::path& file) {
  TextRead read = read_text(file);
  if (read.state != ReadState::Ok) return message("not present");
  auto doc = core::parse_json(read.text);
  if (!doc || !doc->is_object()) return message(file.string() + " is not parseable JSON");
  bool removed = false;
  if (auto servers = doc->find("mcpServers"); servers != doc->end() && servers->is_object())
    removed = remove_owned_claude_entries(*servers, plan.servers);
  // Writing rebuilds the whole document from its parsed form, so it is done only when an entry was
  // actually removed.
  if (removed) CORE_TRY(write_json_document(file, *doc, kUserFileMode));
  return std::optional<std::string>();
}

using UserStep = FileOutcome (*)(const AdapterPlan&, const fs::path&);

// Handles the Codex file first, then the Claude file. A message from the first does not stop the
// second. A hard error returns at once without a report, and a change already made to the Codex
// file stays.
core::Result<AdapterReport> run_user_files(const AdapterPlan& plan, const fs::path& codex_file,
                                           const fs::path& claude_file, UserStep codex_step, UserStep claude_step) {
  AdapterReport report;
  report.root = codex_file.parent_path();
  for (auto [file, step] : {std::pair{&codex_file, codex_step}, std::pair{&claude_file, claude_step}}) {
    // Must precede the step, which overwrites the file whose old bytes conclude needs.
    auto before = read_bytes_before(*file);
    FileOutcome outcome = step(plan, *file);
    if (!outcome) return std::unexpected(std::move(outcome).error());
    report.files.push_back(conclude(file->string(), before, *file, std::move(*outcome)));
  }
  return report;
}

// Expects forward slashes: "C:/src" and "//srv/share" qualify, while a share still written with
// backslashes does not. The length test guards key[1] for keys of one character or none.
bool is_drive_or_share(std::string_view key) {
  bool drive = key.size() >= 2 && key[1] == ':' &&
               ((key[0] >= 'A' && key[0] <= 'Z') || (key[0] >= 'a' && key[0] <= 'z'));
  return drive || key.starts_with("//");
}

}  // namespace

core::Result<AdapterReport> register_user_servers(const AdapterPlan& plan, const fs::path& codex_file,
                                                  const fs::path& claude_file) {
  return run_user_files(plan, codex_file, claude_file, register_codex, register_claude);
}

core::Result<AdapterReport> unregister_user_servers(const AdapterPlan& plan, const fs::path& codex_file,
                                                    const fs::path& claude_file) {
  return run_user_files(plan, codex_file, claude_file, unregister_codex, unregister_claude);
}

// Returns the reason for a refusal, or nullopt once all servers are in. `mcp_servers` must be a
// JSON object; both callers check that first.
std::optional<std::string> merge_claude_server_entry(Json& mcp_servers, const std::vector<ServerRegistration>& servers) {
  // Worked on a copy, so that a refusal leaves the object as it was.
  Json merged = mcp_servers;
  for (const auto& server : servers) {
    auto existing = merged.find(server.name);
    if (existing != merged.end() && !json_entry_owned(*existing, server))
      return "Claude already has a non-owned `" + server.name + "` MCP server; leaving it untouched";
    // An owned entry is replaced whole, so fields from an earlier registration do not linger.
    merged[server.name] = claude_server_entry_json(server);
  }
  // The caller's object changes only here, after the last ownership check has passed.
  mcp_servers = std::move(merged);
  return std::nullopt;
}

// Returns whether anything was erased, which the callers use to decide on a write. Foreign entries
// are skipped.
bool remove_owned_claude_entries(Json& mcp_servers, const std::vector<ServerRegistration>& servers) {
  bool removed = false;
  if (!mcp_servers.is_object()) return false;
  for (const auto& server : servers) {
    auto existing = mcp_servers.find(server.name);
    if (existing == mcp_servers.end() || !json_entry_owned(*existing, server)) continue;
    // The iterator is no longer valid after this, so each turn of the loop looks its entry up
    // afresh.
    mcp_servers.erase(existing);
    removed = true;
  }
  return removed;
}

std::string strip_verbatim_prefix(std::string_view path) {
  // The longer prefix is tested first because it also begins with the shorter one.
  // \\?\UNC\srv\share becomes \\srv\share; with the tests swapped it would become UNC\srv\share.
  // \\?\C:\src becomes C:\src.
  if (path.starts_with("\\\\?\\UNC\\")) return "\\\\" + std::string(path.substr(8));
  if (path.starts_with("\\\\?\\")) return std::string(path.substr(4));
  return std::string(path);
}

// Resolves links and relative parts when the folder exists; otherwise the root is used as given,
// so a key comes back either way. C:\src\app becomes C:/src/app, with its letter case kept.
std::string claude_project_key(const fs::path& root) {
  std::error_code ec;
  fs::path canonical = fs::canonical(root, ec);
  std::string key = strip_verbatim_prefix((ec ? root : canonical).string());
  std::replace(key.begin(), key.end(), '\\', '/');
  return key;
}

std::string normalized_project_key(std::string_view key) {
  std::string out = strip_verbatim_prefix(key);
  std::replace(out.begin(), out.end(), '\\', '/');
  while (!out.empty() && out.back() == '/') out.pop_back();
  // Drive-letter and share paths name folders without regard to case; a
  // Linux path does not, so "/src/Repo" and "/src/repo" stay two projects.
  if (is_drive_or_share(out)) {
    // Folds ASCII letters only; other bytes are compared as they are.
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Compares the spellings first, which also works for folders that no longer exist. Only if they
// differ are both paths resolved on disk, so that a key naming a link to the root still matches. A
// path that cannot be resolved is no match.
bool project_key_matches(std::string_view existing_key, const fs::path& root) {
  if (normalized_project_key(existing_key) == normalized_project_key(claude_project_key(root))) return true;
  std::error_code ec;
  fs::path key_canonical = fs::canonical(fs::path(std::string(existing_key)), ec);
  if (ec) return false;
  fs::path root_canonical = fs::canonical(root, ec);
  if (ec) return false;
  return path_components_equal(key_canonical.string(), root_canonical.string());
}

// Returns the keys exactly as spelled in the file, since callers use them to look entries up. One
// folder can have several, such as C:/src/app and c:/src/app. An unreadable or malformed file
// gives an empty list.
std::vector<std::string> find_claude_project_keys(const fs::path& claude_file, const fs::path& root) {
  std::vector<std::string> keys;
  TextRead read = read_text(claude_file);
  if (read.state != ReadState::Ok) return keys;
  auto doc = core::parse_json(read.text);
  if (!doc || !doc->is_object()) return keys;
  auto projects = doc->find("projects");
  if (projects == doc->end() || !projects->is_object()) return keys;
  for (const auto& item : projects->items())
    if (project_key_matches(item.key(), root)) keys.push_back(item.key());
  // Fixes which key comes first, as registration writes to that one. By byte order C:/src/app
  // precedes \\?\C:\src\app, so the plain spelling wins in that case.
  std::sort(keys.begin(), keys.end());
  return keys;
}

// Takes the keys as found by find_claude_project_keys. Those no longer present, or without a
// `mcpServers` object, are skipped, and the file is written once after all keys are handled.
core::Result<std::optional<std::string>> remove_claude_project_servers(const AdapterPlan& plan,
                                                                       const fs::path& claude_file,
                                                                       const std::vector<std::string>& keys) {
  TextRead read = read_text(claude_file);
  if (read.state != ReadState::Ok) return message("not present");
  auto doc = core::parse_json(read.text);
  if (!doc || !doc->is_object()) return message(claude_file.string() + " is not parseable JSON");
  auto projects = doc->find("projects");
  if (projects == doc->end() || !projects->is_object()) return std::optional<std::string>();
  bool changed = false;
  std::vector<std::string> doomed;
  for (const auto& key : keys) {
    auto entry = projects->find(key);
    if (entry == projects->end() || !entry->is_object()) continue;
    auto servers = entry->find("mcpServers");
    if (servers == entry->end() || !servers->is_object()) continue;
    if (remove_owned_claude_entries(*servers, plan.servers)) changed = true;
    // A whole project entry is dropped only if its key has the verbatim prefix and an empty
    // `mcpServers` is its one member. An entry with other settings stays, as does an emptied one
    // under a plain key.
    if (entry->size() == 1 && servers->empty() && key.starts_with("\\\\?\\")) doomed.push_back(key);
  }
  for (const auto& key : doomed) {
    projects->erase(key);
    // Needed apart from the flag set above: an entry whose `mcpServers` was empty from the start
    // loses nothing there, yet its removal must still be written.
    changed = true;
  }
  if (changed) CORE_TRY(write_json_document(claude_file, *doc, kUserFileMode));
  return std::optional<std::string>();
}

// Registers under one key and clears the owned entries from other spellings of the same folder, so
// that the servers do not stay listed twice.
core::Result<AdapterReport> register_claude_project_servers(const AdapterPlan& plan, const fs::path& claude_file,
                                                            const fs::path& root) {
  std::vector<std::string> keys = find_claude_project_keys(claude_file, root);
  const std::string primary = keys.empty() ? claude_project_key(root) : keys.front();
  // With no keys both iterators are the end and the list is empty; begin() + 1 would step outside
  // an empty vector.
  const std::vector<std::string> others(keys.empty() ? keys.end() : keys.begin() + 1, keys.end());
  std::string label = claude_file.string() + " [" + primary + "]";
  // Read before either write, so the reported change covers the registration and the clean-up
  // together.
  auto before = read_bytes_before(claude_file);

  auto step = [&]() -> FileOutcome {
    auto read = read_claude_for_register(claude_file, Json::object());
    if (auto* why = std::get_if<std::string>(&read)) return message(*why);
    Json doc = std::get<Json>(std::move(read));
    // At each level below, a missing or null member becomes an empty object and any other type is
    // refused. Nothing reaches the disk until the final write, so a refusal leaves the file as it
    // was.
    Json& projects = doc["projects"];
    if (projects.is_null()) projects = Json::object();
    if (!projects.is_object()) return message("Claude `projects` is not an object");
    Json& project = projects[primary];
    if (project.is_null()) project = Json::object();
    if (!project.is_object()) return message("Claude project entry for " + primary + " is not an object");
    Json& servers = project["mcpServers"];
    if (servers.is_null()) servers = Json::object();
    if (!servers.is_object()) return message("Claude `mcpServers` for project " + primary + " is not an object");
    if (auto refusal = merge_claude_server_entry(servers, plan.servers)) return message(*refusal);
    CORE_TRY(write_json_document(claude_file, doc, kUserFileMode));
    if (!others.empty()) {
      // Runs after the write because it reads the file again. In the opposite order, writing `doc`
      // would bring the removed entries back.
      auto removed = remove_claude_project_servers(plan, claude_file, others);
      if (!removed) return std::unexpected(std::move(removed).error());
    }
    return std::optional<std::string>();
  };
  FileOutcome outcome = step();
  if (!outcome) return std::unexpected(std::move(outcome).error());
  AdapterReport report;
  report.root = root;
  report.files.push_back(conclude(std::move(label), before, claude_file, std::move(*outcome)));
  return report;
}

// Clears all matching keys, though the label shows just the first. With no match the label uses
// the key registration would pick, and the removal has nothing to change.
core::Result<AdapterReport> unregister_claude_project_servers(const AdapterPlan& plan, const fs::path& claude_file,
                                                              const fs::path& root) {
  std::vector<std::string> keys = find_claude_project_keys(claude_file, root);
  std::string label = claude_file.string() + " [" + (keys.empty() ? claude_project_key(root) : keys.front()) + "]";
  // Taken before the removal for the same comparison in conclude.
  auto before = read_bytes_before(claude_file);
  auto outcome = remove_claude_project_servers(plan, claude_file, keys);
  if (!outcome) return std::unexpected(std::move(outcome).error());
  AdapterReport report;
  report.root = root;
  report.files.push_back(conclude(std::move(label), before, claude_file, std::move(*outcome)));
  return report;
}

}  // namespace mcp_dravel::adapters
