#include "main_dispatch/dispatch.hpp"

#include <array>
#include <cstdint>
#include <iostream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>

#include "core/worker_pool.hpp"
#include "git/store_snapshot.hpp"
#include "handlers.hpp"
#include "handlers_enable.hpp"
#include "handlers_status.hpp"
#include "main_dispatch/agent_guard.hpp"
#include "main_dispatch/workspace_root.hpp"
#include "model/store/store_files.hpp"
#include "model/store/store_lock.hpp"
#include "model/store/store_sync.hpp"
#include "main_dispatch/output.hpp"

namespace fs = std::filesystem;

namespace main_dispatch {

namespace {

// What a command does to the store, read from the parsed command before it
// runs: a change the dispatcher commits once the command succeeds, or none
// for it to commit (a read, or a command that commits and publishes what it
// changes itself).
struct StoreWrites {
  enum class Kind : unsigned char { Never, Always, ByArguments };
  Kind kind = Kind::Never;
  bool (*by_arguments)(const cli::CliCommand&) = nullptr;
};
constexpr StoreWrites kReads{StoreWrites::Kind::Never, nullptr};
constexpr StoreWrites kWrites{StoreWrites::Kind::Always, nullptr};

// The alternative `C` of the command, with `pick` deciding from its arguments.
template <class C, auto pick>
constexpr StoreWrites writes_when() {
  return StoreWrites{StoreWrites::Kind::ByArguments,
                     [](const cli::CliCommand& command) { return pick(std::get<C>(command)); }};
}

template <class V, class... Alternatives>
bool holds_any(const V& value) {
  return (std::holds_alternative<Alternatives>(value) || ...);
}

namespace c = cli::cmd;

constexpr bool apply_writes(const c::Apply& a) { return !a.dry_run; }
constexpr bool batch_writes(const c::Batch& b) { return !b.dry_run; }
bool comment_writes(const c::Comment& cm) { return !std::holds_alternative<cli::comment::List>(cm.args.command); }
bool decision_writes(const c::Decision& d) {
  namespace x = cli::decision;
  return holds_any<x::Command, x::New, x::Accept, x::Supersede, x::Set, x::Delete, x::Edit>(d.args.command);
}
bool people_writes(const c::People& p) {
  return holds_any<cli::people::Command, cli::people::Add, cli::people::Use>(p.args.command);
}
bool plan_writes(const c::Plan& p) {
  namespace x = cli::plan;
  return !holds_any<x::Command, x::Show, x::Next, x::Generate, x::ListPlans, x::Milestone, x::Rebalance>(
      p.args.command);
}
bool milestone_writes(const c::Milestone& m) {
  namespace x = cli::milestone;
  return holds_any<x::Command, x::New, x::Close, x::Link>(m.args.command);
}
bool version_writes(const c::Version& ver) {
  namespace x = cli::version;
  if (const auto* bump = std::get_if<x::Bump>(&ver.args.command)) return !bump->dry_run;
  return holds_any<x::Command, x::SetSource, x::Assess>(ver.args.command);
}
bool epic_writes(const c::Epic& e) { return std::holds_alternative<cli::epic::New>(e.args.command); }
bool roadmap_writes(const c::Roadmap& r) { return std::holds_alternative<cli::roadmap::Set>(r.args.command); }
bool charter_writes(const c::Charter& ch) { return !std::holds_alternative<cli::charter::Show>(ch.args.command); }

struct CommandRow {
  std::string_view word;
  StoreWrites writes;
};

// Every command, in the order of the CliCommand alternatives. `hotfix`,
// `doctor --fix`, `resolve-store <side>`, `people merge`, `gc` and
// `migrate-stores` commit what they change themselves.
constexpr std::array<CommandRow, 62> kCommands{{
    {"init", kReads},
    {"reinstall", kReads},
    {"agent-guard", kReads},
    {"enable", kReads},
    {"list", kReads},
    {"labels", kReads},
    {"files", kReads},
    {"refs", kReads},
    {"show", kReads},
    {"decline", kWrites},
    {"supersede", kWrites},
    {"shelve", kWrites},
    {"new", kWrites},
    {"decompose", kWrites},
    {"edit", kWrites},
    {"move", kWrites},
    {"plan", writes_when<c::Plan, plan_writes>()},
    {"apply", writes_when<c::Apply, apply_writes>()},
    {"batch", writes_when<c::Batch, batch_writes>()},
    {"lint", kReads},
    {"link", kWrites},
    {"relink", kWrites},
    {"set", kWrites},
    {"rename-id", kWrites},
    {"help", kReads},
    {"delete", kWrites},
    {"split", kWrites},
    {"archive", kWrites},
    {"start", kWrites},
    {"finish", kWrites},
    {"handoff", kWrites},
    {"done", kWrites},
    {"hotfix", kReads},
    {"land", kWrites},
    {"restore", kWrites},
    {"takeover", kWrites},
    {"gc", kReads},
    {"migrate-stores", kReads},
    {"heatmap", kReads},
    {"dash", kReads},
    {"decision", writes_when<c::Decision, decision_writes>()},
    {"milestone", writes_when<c::Milestone, milestone_writes>()},
    {"version", writes_when<c::Version, version_writes>()},
    {"verification", kWrites},
    {"backup", kReads},
    {"charter", writes_when<c::Charter, charter_writes>()},
    {"epic", writes_when<c::Epic, epic_writes>()},
    {"roadmap", writes_when<c::Roadmap, roadmap_writes>()},
    {"people", writes_when<c::People, people_writes>()},
    {"comment", writes_when<c::Comment, comment_writes>()},
    {"status", kReads},
    {"preflight", kReads},
    {"export-architecture", kReads},
    {"search-issues", kReads},
    {"candidates", kReads},
    {"doctor", kReads},
    {"resolve-store", kReads},
    {"brief", kReads},
    {"mcp", kReads},
    {"serve", kReads},
    {"setup", kReads},
    {"mcp-owner", kReads},
}};
static_assert(kCommands.size() == std::variant_size_v<cli::CliCommand>);

std::mutex launch_mutex;
std::optional<fs::path> launch_cell;

ServerCommands& server_commands() {
  static ServerCommands commands;
  return commands;
}

int run_server_command(const fs::path& root, const cli::CliCommand& command) {
  namespace c = cli::cmd;
  const ServerCommands& commands = server_commands();
  if (const auto* mcp = std::get_if<c::Mcp>(&command); mcp && commands.mcp) return commands.mcp(root, mcp->hub);
  if (std::holds_alternative<c::McpOwner>(command) && commands.mcp_owner) return commands.mcp_owner(root);
  if (std::holds_alternative<c::Setup>(command) && commands.setup_user) return commands.setup_user(root);
  if (const auto* serve = std::get_if<c::Serve>(&command)) {
    if (serve->check && commands.serve_check) return commands.serve_check(serve->port);
    if (!serve->check && (serve->install_service || serve->uninstall_service) && commands.serve_service)
      return commands.serve_service(root, serve->port, serve->install_service);
    if (!serve->check && !serve->install_service && !serve->uninstall_service && commands.serve)
      return commands.serve(root, serve->port);
  }
  return not_available(command_word(command));
}

int run_agent_guard(const cli::cmd::AgentGuard& guard) {
  if (guard.check_rg) return handle_agent_guard_check_rg(guard.args);
  // Hook mode fails open: unreadable or non-UTF-8 input allows the call.
  std::string payload{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
  if (std::cin.bad() || !model::store::utf8_error(payload).empty()) return 0;
  return handle_agent_guard_hook(payload);
}

}  // namespace

namespace {

// The store lock count at the start of this process's last commit that
// succeeded: while it stands, the store holds nothing this process wrote
// and that commit left out.
std::optional<std::uint64_t>& committed_at_lock_count() {
  static std::optional<std::uint64_t> count;
  return count;
}

}  // namespace

core::Result<model::store::StorePublish> commit_store_mutation(const fs::path& root) {
  const std::uint64_t locks = model::store::store_lock_requests();
  auto committed = model::store::commit_after_mutation(root, std::string(kStoreMutationMessage),
                                                       model::store::PublishMode::Foreground);
  for (const auto& note : model::store::take_gate_notes()) err_line("Note: " + note);
  if (committed) committed_at_lock_count() = locks;
  else committed_at_lock_count().reset();
  return committed;
}

void report_store_publish(const model::store::StorePublish& published) {
  for (const auto& note : published.notes) err_line("Note: " + note);
  if (published.outcome.kind == git::StoreSyncOutcome::Kind::Conflict)
    // The change is committed here; only its publishing waits.
    err_line("Warning: saved here but not published: " +
             model::store::store_conflict_advice(published.outcome.paths) + ".");
  else if (published.outcome.kind == git::StoreSyncOutcome::Kind::Deferred)
    // Saved and committed here; only the copy on the remote waits.
    err_line("Note: store change saved, publish deferred: " + published.outcome.reason);
}

std::string_view command_word(const cli::CliCommand& command) { return kCommands[command.index()].word; }

bool is_document_keyword(std::string_view text) {
  auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  static constexpr std::string_view kWord = "document";
  if (text.size() != kWord.size()) return false;
  for (std::size_t i = 0; i < kWord.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kWord[i]) return false;
  }
  return true;
}

bool command_mutates_store(const cli::CliCommand& command) {
  const StoreWrites& writes = kCommands[command.index()].writes;
  switch (writes.kind) {
    case StoreWrites::Kind::Never: return false;
    case StoreWrites::Kind::Always: return true;
    case StoreWrites::Kind::ByArguments: return writes.by_arguments(command);
  }
  return false;
}

void install_server_commands(ServerCommands commands) { server_commands() = std::move(commands); }

const ServerCommands& installed_server_commands() { return server_commands(); }

bool set_launch_workspace(fs::path root) {
  std::lock_guard guard(launch_mutex);
  if (launch_cell) return false;
  launch_cell = std::move(root);
  return true;
}

std::optional<fs::path> launch_workspace() {
  std::lock_guard guard(launch_mutex);
  return launch_cell;
}

int run_cli(cli::Cli cli) {
  namespace c = cli::cmd;
  // Commands that run before any workspace is chosen, on the raw --path.
  if (cli.command) {
    const cli::CliCommand& command = *cli.command;
    if (std::holds_alternative<c::Init>(command)) return handle_init(cli.path);
    if (const auto* r = std::get_if<c::Reinstall>(&command)) return handle_reinstall(r->path);
    if (const auto* g = std::get_if<c::AgentGuard>(&command)) return run_agent_guard(*g);
    if (const auto* h = std::get_if<c::Help>(&command)) return handle_help(h->args);
    if (std::holds_alternative<c::Brief>(command)) return handle_brief(cli.path);
    if (const auto* e = std::get_if<c::Enable>(&command)) return handle_enable(cli.path, *e);
  }

  // Every command from here on reads the store, whose larger stages run on
  // the worker pool: its workers start meanwhile.
  core::start_workers();
  fs::path root = resolve_issue_root(cli.path);
  ensure_store_ignore_rules(root);

  if (!cli.command || std::holds_alternative<c::Dash>(*cli.command)) {
    set_launch_workspace(root);
    return 0;
  }
  const cli::CliCommand& command = *cli.command;

  // The server commands take the thread over; nothing is committed after them.
  if (const auto* setup = std::get_if<c::Setup>(&command); setup && !setup->user) {
    std::fflush(stdout);
    std::fputs(
        "kavel setup: pass --user. This sets up the hub services and agent-host \n"
        "registrations for YOUR account; there is no system-wide form.\n",
        stderr);
    return kExitUsage;
  }
  if (std::holds_alternative<c::Mcp>(command) || std::holds_alternative<c::Serve>(command) ||
      std::holds_alternative<c::Setup>(command) || std::holds_alternative<c::McpOwner>(command))
    return run_server_command(root, command);

  bool mutates = command_mutates_store(command);
  // A change is committed once made: the commit's listing of the issue
  // records, by far the store's largest folder, is taken meanwhile (and
  // serves the command's own reads of it).
  if (mutates) git::prelist_store_records(root);
  fs::path commit_root = root;
  int code = dispatch_command(root, command);
  // Issues the gate renumbered while opening the store (two clones filed
  // one id) are named whatever the command did.
  for (const auto& note : model::store::take_gate_notes()) err_line("Note: " + note);
  const bool gate_merged = model::store::take_gate_merge();
  // These publish what they settle themselves.
  const auto* doctor = std::get_if<cli::cmd::Doctor>(&command);
  const auto* resolve = std::get_if<cli::cmd::ResolveStore>(&command);
  const bool publishes_itself = (doctor && doctor->fix) || (resolve && resolve->side);
  // A command that committed its own change and wrote nothing after it
  // leaves nothing to commit here (what other writers change is theirs to
  // commit).
  const bool committed_by_command = committed_at_lock_count() == model::store::store_lock_requests();
  if (code == 0 && mutates && !committed_by_command) {
    if (auto committed = commit_store_mutation(commit_root); !committed) {
      error_line("the change is saved in the working store but not committed to refs/kavel/store: " +
                 committed.error().text());
      code = kExitFailure;
    } else {
      report_store_publish(*committed);
    }
  } else if (code == 0 && gate_merged && !publishes_itself) {
    // The gate merged what another clone published while this command only
    // read: the merge is published as a change would be, and a publish that
    // cannot be made says so in one line without changing the exit code.
    auto published = model::store::publish_store_change(commit_root);
    for (const auto& note : model::store::take_gate_notes()) err_line("Note: " + note);
    if (published) report_store_publish(*published);
    else err_line("Note: store change saved, publish deferred: " + published.error().text());
  }
  // What the store's snapshot or materialisation left out, each path once.
  for (const auto& warning : git::take_store_warnings()) err_line("Warning: " + warning);
  return code;
}

}  // namespace main_dispatch
