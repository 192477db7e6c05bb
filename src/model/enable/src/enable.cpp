// `kavel enable` and its undo forms: the user-wide hub registration with its
// backups and rollback, the repository files, the Claude Code per-project
// entries, the removal of the instruction blocks and the store step.

#include <algorithm>

#include "core/debug_text.hpp"
#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/join.hpp"
#include "core/utf8.hpp"
#include "git/repo.hpp"
#include "git/store_merge.hpp"
#include "git/store_snapshot.hpp"
#include "mcp_dravel/http.hpp"
#include "model/enable/adapters.hpp"
#include "model/workspace/store_init.hpp"
#include "toml/parser.hpp"

namespace model::enable {

using namespace store;
using namespace workspace;

namespace fs = std::filesystem;

namespace {

// Used for the refusals here and also compared with the error message of apply_repository_setup,
// so the wording must stay equal to the library's or the hint about where to run the command is
// lost.
constexpr std::string_view kNotInRepo = "not inside a git repository";

// How a found text is shown in the refusal: Some("...") as a debug print
// shows it.
std::string some_quoted(std::string_view text) { return "Some(" + core::debug_quoted(text) + ")"; }

// The user-wide Codex entries must be the managed hub: Codex merges the
// repository entry into the user entry key by key, and only the user entry
// carries the bearer token.
core::Status verify_codex_user_entries(const fs::path& codex_config) {
  // Runs after register_user_hub and before the first repository file is written. A refusal
  // therefore leaves the repository untouched, while the user-wide registration just made stays in
  // place.
  const std::string shown = codex_config.string();
  auto text = core::read_file(codex_config);
  if (!text) return core::fail("cannot verify Codex user MCP registration at " + shown + ": " + text.error().message);
  auto document = toml::parse_document(*text);
  if (!document)
    return core::fail("cannot verify Codex user MCP registration at " + shown +
                      ": invalid TOML: " + toml::render_report(document.error()));
  const toml::Value* servers = document->find("mcp_servers");
  if (!servers || !servers->is_table())
    return core::fail("Codex user config at " + shown + " has no mcp_servers table after enable");
  // Stops at the first server with a problem, kavel before lorvex, so the message names one entry
  // at a time.
  for (const auto* app : {&mcp_dravel::kKavelHub, &mcp_dravel::kLorvexHub}) {
    if (auto problem = codex_user_entry_problem(*servers, app->name, mcp_dravel::http_endpoint_url(*app)))
      return core::fail("refusing to write repository mcp_servers." + std::string(app->name) +
                        ": Codex merges MCP scopes per-key, and the user/global registration at " + shown +
                        " is not the managed HTTP hub (" + *problem +
                        "). Repair or remove that global entry, then rerun `kavel enable`.");
  }
  return {};
}

// Rewrites a file through a temporary sibling, so a failure never leaves half
// a file. A symbolic link is followed (dotfile managers link these files),
// and an existing file keeps its permission bits.
core::Status replace_file(const fs::path& path, std::string_view bytes) {
  std::error_code ec;
  fs::path target = path;
  // An atomic write replaces the name it is given, so writing to the link's own path would turn
  // the link into a plain file. The target is resolved first and the write goes there.
  if (fs::is_symlink(path, ec)) {
    target = fs::weakly_canonical(path, ec);
    if (ec) return core::fail(ec.message());
  }
  // A new file is readable by its owner alone, since the configurations restored through here can
  // hold a bearer token. For an existing file the mask keeps just the permission bits: a file with
  // 0644 is written back with 0644.
  unsigned mode = 0600;
  if (auto status = fs::status(target, ec); !ec && fs::exists(status))
    mode = static_cast<unsigned>(status.permissions()) & 07777u;
  if (auto written = core::write_file_atomic(target, bytes, {mode, true}); !written)
    return core::fail(written.error().message);
  return {};
}

}  // namespace

// The checks run from the broadest to the narrowest and the first one that fails gives the reason,
// so a missing entry is never reported as a missing header. The text is put in parentheses inside
// the refusal of verify_codex_user_entries.
std::optional<std::string> codex_user_entry_problem(const toml::Value& mcp_servers, std::string_view name,
                                                    std::string_view expected_url) {
  const toml::Value* entry = mcp_servers.find(name);
  if (!entry || !entry->is_table()) return "registration is absent";
  const toml::Value* url = entry->find("url");
  // The comparison is exact, so a hub URL that also carries a root is refused. A url that is
  // missing or not a string is shown as `found None`, another string x as `found Some("x")`.
  if (!url || url->kind != toml::Kind::String || url->text != expected_url)
    return "expected url " + std::string(expected_url) + ", found " +
           (url && url->kind == toml::Kind::String ? some_quoted(url->text) : std::string("None"));
  // Because Codex merges key by key, a leftover command or args would stay beside the url and the
  // entry would describe two transports at once.
  if (entry->find("command") || entry->find("args")) return "both HTTP and stdio transport keys remain";
  const toml::Value* headers = entry->find("http_headers");
  const toml::Value* auth = headers && headers->is_table() ? headers->find("Authorization") : nullptr;
  // Tests the form of the header, not the token's value; the prefix is case-sensitive and includes
  // the space.
  if (!auth || auth->kind != toml::Kind::String || !auth->text.starts_with("Bearer "))
    return "HTTP registration has no bearer Authorization header";
  return std::nullopt;
}

// Must run before the first write, since restore_file_snapshot can only return to what was seen
// here. The three outcomes stay apart because they are undone differently: bytes are written back,
// an absent file is deleted, an unreadable one is not touched.
FileSnapshot take_file_snapshot(const fs::path& path) {
  FileSnapshot snapshot{path, FileSnapshot::Absent{}};
  std::error_code ec;
  auto status = fs::status(path, ec);
  // The status call may set the error code for a file that simply does not exist, so not_found is
  // excluded here and handled as Absent below. Another error, such as a refused folder, must not
  // count as Absent, or a rollback would delete a file that was there all along.
  if (ec && status.type() != fs::file_type::not_found) {
    snapshot.previous = FileSnapshot::Unreadable{};
    return snapshot;
  }
  if (status.type() == fs::file_type::not_found) return snapshot;
  auto bytes = core::read_file(path);
  if (bytes)
    snapshot.previous = std::move(*bytes);
  else
    snapshot.previous = FileSnapshot::Unreadable{};
  return snapshot;
}

// Can be called for a file that was never changed: equal bytes return early without a write, and
// deleting a file that is already missing succeeds. An Unreadable snapshot matches neither branch
// and ends in success.
core::Status restore_file_snapshot(const FileSnapshot& snapshot) {
  const std::string shown = snapshot.path.string();
  if (const auto* previous = std::get_if<std::string>(&snapshot.previous)) {
    if (auto now = core::read_file(snapshot.path); now && *now == *previous) return {};
    if (auto written = replace_file(snapshot.path, *previous); !written)
      return core::fail("cannot restore " + shown + ": " + written.error().message);
    return {};
  }
  if (std::holds_alternative<FileSnapshot::Absent>(snapshot.previous)) {
    std::error_code ec;
    fs::remove(snapshot.path, ec);
    // A file that is already gone, also because a folder on its path is
    // not one, counts as restored.
    if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory)
      return core::fail("cannot restore " + shown + ": " + ec.message());
  }
  return {};
}

// The order matters: snapshots, then backups, then the legacy removal, then the registration. A
// call that fails as a whole puts both files back from the snapshots; a refusal of a single file
// puts back just that file.
core::Result<UserHubReport> register_user_hub(const HubSetup& hub) {
  std::vector<FileSnapshot> snapshots{take_file_snapshot(hub.codex_config), take_file_snapshot(hub.claude_json)};
  UserHubReport report;
  report.backup = backup_files_before_write(hub.backups_dir, {hub.codex_config, hub.claude_json});

  // Tries both files even when the first restore fails, and joins the failures with "; ". The
  // caller thus learns either that the configuration is unchanged or exactly which restore went
  // wrong.
  auto roll_back = [&](const core::Error& error) -> core::Result<UserHubReport> {
    std::vector<std::string> failures;
    for (const auto& snapshot : snapshots)
      if (auto restored = restore_file_snapshot(snapshot); !restored) failures.push_back(restored.error().message);
    if (!failures.empty())
      return core::fail(error.text() + " \u2014 and the rollback failed: " + core::join(failures, "; "));
    return core::fail(error.text() + " (user host configuration was left unchanged)");
  };

  // The earlier user-wide form ran kavel over stdio; it goes first so the
  // hub entry does not land beside it.
  adapters::AdapterPlan legacy;
  legacy.app_name = "kavel";
  legacy = adapters::with_server_entry(std::move(legacy),
                                       adapters::stdio_server("kavel", hub.kavel_executable, {"mcp"}));
  if (auto removed = adapters::unregister_user_servers(legacy, hub.codex_config, hub.claude_json); !removed)
    return roll_back(removed.error());

  auto plan = agent_integration_plan(hub.kavel_executable, hub.lorvex_executable, hub.kavel_token, hub.lorvex_token,
                                     std::nullopt);
  // Success of the call does not mean both files were written: a refused file comes back as a
  // Message change in the list, which the loop below looks for.
  auto registered = adapters::register_user_servers(plan, hub.codex_config, hub.claude_json);
  if (!registered) return roll_back(registered.error());

  // A file the writer refused keeps what it held before this command, also
  // what the legacy removal took out of it.
  std::vector<std::string> failures;
  for (const auto& snapshot : snapshots) {
    for (const auto& change : registered->files) {
      // The match relies on the library labelling a user file with its full path, the same text
      // the snapshot's path gives. If the labels differed, the refused file would not be restored
      // here.
      if (change.change == adapters::ChangeKind::Message && change.label == snapshot.path.string()) {
        if (auto restored = restore_file_snapshot(snapshot); !restored) failures.push_back(restored.error().message);
        break;
      }
    }
  }
  if (!failures.empty()) return core::fail(core::join(failures, "; "));
  // Holds the changes of the registration alone; what the legacy removal did is not listed.
  report.files = std::move(registered->files);
  return report;
}

fs::path setup_record_path(const fs::path& root) { return root / ".kavel" / "agent-setup.local.json"; }

namespace {

// A record that is missing, unreadable or not JSON counts as empty, so neither enable nor removal
// fails because of it. The removal then has no recorded additions to go by, and the instruction
// files take the plain block removal.
adapters::SetupRecord load_setup_record(const fs::path& root) {
  auto text = core::read_file(setup_record_path(root));
  if (!text) return {};
  auto json = core::parse_json(*text);
  if (!json) return {};
  return adapters::setup_record_from_json(*json);
}

core::Status save_setup_record(const fs::path& root, const adapters::SetupRecord& record) {
  const fs::path path = setup_record_path(root);
  std::error_code ec;
  // An empty record is expressed by having no file. Removing one that does not exist is no error,
  // so a second disable passes here too.
  if (record.files.empty() && record.folders.empty()) {
    fs::remove(path, ec);
    if (ec) return core::fail("failed to remove " + path.string() + ": " + ec.message());
    return {};
  }
  fs::create_directories(path.parent_path(), ec);
  if (auto written = core::write_file_atomic(path, core::to_pretty_json(adapters::setup_record_json(record)) + "\n",
                                             {0600, true});
      !written)
    return core::fail("failed to write " + path.string() + ": " + written.error().message);
  return {};
}

}  // namespace

// The user-wide step comes first and is checked, because the repository entries hold no token and
// depend on the user entry for it. Each step returns on failure without undoing the earlier ones;
// only register_user_hub rolls back its own writes.
core::Result<adapters::AdapterReport> enable_repository(const fs::path& path) {
  // Looked up before hub_server_specs, which creates the token files, so a refusal outside a
  // repository leaves nothing behind.
  auto root = repository_root_of(path);
  if (!root) return core::fail(std::string(kNotInRepo) + "; run `kavel enable` from a repo");
  CORE_TRY_ASSIGN(hub, hub_server_specs());
  CORE_TRY_ASSIGN(user, register_user_hub(hub));
  CORE_TRY(verify_codex_user_entries(hub.codex_config));

  // Filled by apply_repository_setup with this run's additions only. They are merged into the
  // stored record, not written over it: a second enable that finds its entries already present
  // would otherwise erase the memory of what the first one added.
  adapters::SetupRecord added;
  auto repository = adapters::apply_repository_setup(
      agent_integration_plan("kavel", "lorvex", std::nullopt, std::nullopt, *root), *root, &added);
  if (!repository) {
    if (repository.error().message == kNotInRepo)
      return core::fail(std::string(kNotInRepo) + "; run `kavel enable` from a repo");
    return std::unexpected(repository.error());
  }
  // What this run added joins what the earlier ones did, so that --remove
  // can take away exactly that.
  CORE_TRY(save_setup_record(repository->root,
                             adapters::merge_setup_records(load_setup_record(repository->root), added)));

  // These entries go into the user's own Claude file, not the repository, which is why they may
  // carry the tokens. Their URLs name the root, so each project entry reaches the hub for its own
  // repository.
  adapters::AdapterPlan project;
  project.app_name = "kavel";
  project = adapters::with_server_entry(std::move(project), kavel_server_spec("kavel", hub.kavel_token, *root));
  project = adapters::with_server_entry(std::move(project), lorvex_server_spec("lorvex", hub.lorvex_token, *root));
  CORE_TRY_ASSIGN(entries, adapters::register_claude_project_servers(project, hub.claude_json, *root));

  adapters::AdapterReport report;
  report.root = repository->root;
  // Reported in the order the work was done: user files, repository files, project entries.
  for (auto* part : {&user.files, &repository->files, &entries.files})
    for (auto& change : *part) report.files.push_back(std::move(change));
  return report;
}

// Works in two passes over the same plan: the user-wide entries first, then each project key of
// the Claude file. An error in the second pass returns at once and leaves the earlier removals
// done.
core::Result<UserHubReport> disable_user() {
  // The same hub setup as the registering forms, so missing serve tokens
  // are created here too.
  CORE_TRY_ASSIGN(hub, hub_server_specs());
  UserHubReport report;
  report.backup = backup_files_before_write(hub.backups_dir, {hub.codex_config, hub.claude_json});

  // Lists the hub URL and the stdio forms of both servers, so an entry left by an older
  // registration goes as well as the current one.
  adapters::AdapterPlan every_form;
  every_form.app_name = "kavel";
  for (auto server : {adapters::http_server("kavel", mcp_dravel::http_endpoint_url(mcp_dravel::kKavelHub)),
                      adapters::stdio_server("kavel", hub.kavel_executable, {"mcp"}),
                      adapters::stdio_server("kavel", hub.kavel_executable, {"mcp", "--hub"}),
                      adapters::stdio_server("lorvex", hub.lorvex_executable, {"mcp"}),
                      adapters::http_server("lorvex", mcp_dravel::http_endpoint_url(mcp_dravel::kLorvexHub))})
    every_form = adapters::with_server_entry(std::move(every_form), std::move(server));

  CORE_TRY_ASSIGN(user, adapters::unregister_user_servers(every_form, hub.codex_config, hub.claude_json));
  report.files = std::move(user.files);

  // The keys are collected before the first removal, because each removal may rewrite the file
  // they come from. A file that cannot be read or parsed, or has no projects object, gives no keys
  // and the second pass does nothing.
  std::vector<std::string> keys;
  if (auto text = core::read_file(hub.claude_json)) {
    if (auto json = core::parse_json(*text); json && json->is_object()) {
      if (auto projects = json->find("projects"); projects != json->end() && projects->is_object())
        for (const auto& item : projects->items()) keys.push_back(item.key());
    }
  }
  for (const auto& key : keys) {
    CORE_TRY_ASSIGN(entries, adapters::unregister_claude_project_servers(every_form, hub.claude_json, fs::path(key)));
    for (auto& change : entries.files) report.files.push_back(std::move(change));
  }
  return report;
}

// Line breaks after the end marker go with the block, those before the begin marker stay. With
// "intro\n", a block, then "\n\nrest", the begin marker is at 6, the first 6 bytes are kept and
// both following breaks dropped, giving "intro\nrest". Both markers are searched from the start of
// the text, so an end marker ahead of the begin marker gives none.
std::optional<std::string> without_instruction_block(std::string_view text) {
  auto begin = text.find(kBlockBegin);
  auto end = text.find(kBlockEnd);
  if (begin == std::string::npos || end == std::string::npos || end < begin) return std::nullopt;
  std::string_view after = text.substr(end + kBlockEnd.size());
  while (!after.empty() && (after.front() == '\r' || after.front() == '\n')) after.remove_prefix(1);
  return std::string(text.substr(0, begin)) + std::string(after);
}

// A file that is missing, unreadable or not UTF-8 is left as it is and counts as success, as does
// one without a whole block, so the caller need not check for the file first.
core::Status remove_instruction_blocks(const fs::path& file) {
  auto read = core::read_file(file);
  if (!read || !core::is_valid_utf8(*read)) return {};
  const std::string& text = *read;
  auto without = without_instruction_block(text);
  if (!without) return {};
  const std::string& updated = *without;
  // Only whitespace left means the block was the file's whole content, so the file goes too
  // instead of staying behind blank.
  if (core::trim_unicode_whitespace(updated).empty()) {
    std::error_code ec;
    if (!fs::remove(file, ec) || ec)
      return core::fail("failed to remove empty " + file.string() + ": " + (ec ? ec.message() : "no such file"));
    return {};
  }
  if (updated == text) return {};
  if (auto written = replace_file(file, updated); !written)
    return core::fail("failed to write " + file.string() + ": " + written.error().message);
  return {};
}

// Undoes the repository files first, then saves the shortened record, then removes the Claude
// project entry. An error in that last part leaves the repository already undone and the record up
// to date.
core::Result<adapters::AdapterReport> disable_repository(const fs::path& path) {
  auto root = git_dir_of(path);
  if (!root) return core::fail(std::string(kNotInRepo) + "; run `kavel enable --remove` from a repo");
  // What the repository enable wrote, with the same plan, so every entry it
  // adds is recognised as its own.
  auto plan = agent_integration_plan("kavel", "lorvex", std::nullopt, std::nullopt, *root);
  adapters::SetupRecord record = load_setup_record(*root);
  CORE_TRY_ASSIGN(report, adapters::remove_repository_setup(plan, *root, record));
  report.root = *root;
  for (std::string_view name : {"CLAUDE.md", "AGENTS.md"}) {
    const std::string label(name);
    fs::path file = *root / label;
    // Read after remove_repository_setup, so these bytes already lack what that call took out, and
    // the change reported below covers the block step alone.
    auto before = adapters::read_bytes_before(file);
    auto known = record.files.find(label);
    // Without a record entry there are no earlier bytes to go back to, so the block is just cut
    // out. With one, settle_undone_file gets the current bytes, the text without the block and the
    // recorded state.
    if (known == record.files.end()) {
      CORE_TRY(remove_instruction_blocks(file));
    } else if (before && core::is_valid_utf8(*before)) {
      // A block an earlier enable left in the file before this one stays out.
      adapters::FileRecord known_record = known->second;
      // The recorded bytes may already hold a block from an older enable; putting them back as
      // they are would bring it back. The block is cut from a copy, so the record itself stays as
      // loaded.
      if (known_record.before)
        if (auto earlier = without_instruction_block(*known_record.before)) known_record.before = std::move(earlier);
      if (auto settled =
              adapters::settle_undone_file(file, *before, without_instruction_block(*before), &known_record, false);
          !settled)
        return core::fail(settled.error().message);
    }
    report.files.push_back(adapters::file_change_after_removal(label, before, file, "no file after write"));
  }
  // What was taken away leaves the record; a file the removal could not
  // handle keeps its entry for a later one.
  std::erase_if(record.files, [&](const auto& entry) {
    std::error_code ec;
    // An entry stays only if its file still exists and the report has a Message change under its
    // label. For example, a CLAUDE.md that was refused keeps its entry, while one that was settled
    // or is gone loses it.
    return !fs::exists(*root / entry.first, ec) ||
           std::none_of(report.files.begin(), report.files.end(), [&](const adapters::FileChange& change) {
             return change.label == entry.first && change.change == adapters::ChangeKind::Message;
           });
  });
  // Folders alone would keep the record file alive, since save_setup_record deletes it only when
  // both lists are empty. While a file entry remains, the folders stay for the later removal.
  if (record.files.empty()) record.folders.clear();
  CORE_TRY(save_setup_record(*root, record));

  // The repository enable also gave Claude Code a project entry for this
  // repository in the user's file; it goes too (the user-wide entries stay),
  // after a copy of the file is saved.
  CORE_TRY_ASSIGN(hub, hub_setup_without_tokens());
  // The enable registered the project under the canonical path, while root here is the path as it
  // was formed. For a repository reached through a link the two differ, and the entry would be
  // looked up under the wrong key.
  const fs::path project_root = repository_root_of(*root).value_or(*root);
  adapters::AdapterPlan project;
  project.app_name = "kavel";
  project = adapters::with_server_entry(std::move(project), kavel_server_spec("kavel", std::nullopt, project_root));
  project = adapters::with_server_entry(std::move(project), lorvex_server_spec("lorvex", std::nullopt, project_root));
  // No copy is made when this repository has no entry, so repeated disables do not pile up
  // backups. The outcome of the backup is dropped: it neither stops the removal nor appears in the
  // report.
  if (!adapters::find_claude_project_keys(hub.claude_json, project_root).empty())
    (void)backup_files_before_write(hub.backups_dir, {hub.claude_json});
  CORE_TRY_ASSIGN(entries, adapters::unregister_claude_project_servers(project, hub.claude_json, project_root));
  for (auto& change : entries.files) report.files.push_back(std::move(change));
  return report;
}

// Failures come back as states, not errors, so the caller can report the store step separately
// from an enable that has already succeeded.
RepositoryStoreState ensure_repository_store(const fs::path& path) {
  if (git::is_store_workspace(path)) return {RepositoryStoreState::Ready{}};
  // Must come before init_store: when the remote cannot be asked, creating a fresh store could
  // leave one beside a store that already exists there, so the step ends with RemoteUnavailable.
  if (auto fetched = git::configure_store_fetch_refspec(path); !fetched)
    return {RepositoryStoreState::RemoteUnavailable{fetched.error().text()}};
  // Checked again because the fetch setup may have turned the workspace into a store workspace;
  // only if it did not is a new store created.
  if (git::is_store_workspace(path)) return {RepositoryStoreState::Ready{}};
  // The new store goes to the resolved root, which may differ from the given path, and Initialized
  // carries that root back.
  fs::path root = git::resolve_store_root(path);
  if (auto created = init_store(root); !created) return {RepositoryStoreState::InitFailed{created.error().text()}};
  return {RepositoryStoreState::Initialized{root}};
}

}  // namespace model::enable
