// `kavel enable`: one of four variants, chosen by the flags in this order:
// --shell-guard, --user, --remove, and the repository enable.
#include "handlers_enable.hpp"

#include <string>

#include "git/git_auth.hpp"
#include "main_dispatch/dispatch.hpp"
#include "model/enable/adapters.hpp"
#include "main_dispatch/output.hpp"

namespace fs = std::filesystem;

namespace main_dispatch {

namespace {

namespace adapters = mcp_dravel::adapters;

// GitHub HTTPS publishing for the repository at `path`.
int handle_enable_git_auth(const fs::path& path) {
  auto setup = git::enable_git_https_auth(path);
  if (!setup) {
    error_line(setup.error().text());
    return kExitFailure;
  }
  // The blank line sets this block off from the enable report above it, since this step runs last,
  // after the adapters are registered.
  out_line("");
  out_line("Configured GitHub HTTPS publish auth in " + setup->repo_root.string() + ":");
  out_line("  origin: " + setup->https_origin);
  out_line(std::string("  GitHub login: ") + (setup->login_ran ? "completed" : "already authenticated"));
  out_line("  git credential helper: configured by gh auth setup-git");
  return kExitOk;
}

// The switch has no default, so a new ChangeKind would print nothing until it gets its own case
// here. A file's message is shown for the skipped kind alone.
void print_items(const std::vector<adapters::FileChange>& files) {
  for (const auto& file : files) {
    switch (file.change) {
      case adapters::ChangeKind::Created: out_line("  " + file.label + ": created"); break;
      case adapters::ChangeKind::Updated: out_line("  " + file.label + ": updated"); break;
      case adapters::ChangeKind::Unchanged: out_line("  " + file.label + ": unchanged"); break;
      case adapters::ChangeKind::Message: out_line("  " + file.label + ": skipped (" + file.message + ")"); break;
    }
  }
}

void print_backup(const model::store::ConfigBackupRun& backup) {
  // A first pass looks for at least one copied entry, because the heading has to be chosen before
  // the list is printed. With three entries of which one was copied, the second pass prints one
  // source and copy pair.
  bool copied = false;
  for (const auto& entry : backup.entries)
    copied = copied || entry.outcome == model::store::ConfigBackupOutcome::Copied;
  out_line("");
  if (!copied) {
    out_line("No existing config needed saving (none of these files were there yet).");
  } else {
    out_line("Your previous config was saved first, in case you want it back:");
    for (const auto& entry : backup.entries) {
      if (entry.outcome != model::store::ConfigBackupOutcome::Copied) continue;
      out_line("  " + entry.source.string());
      out_line("    -> " + entry.copy.string());
    }
    out_line("  Nothing here is ever restored automatically; copy a file back by hand.");
  }
  // Failed copies are warnings on the error stream. This function returns nothing, so they do not
  // change the exit code of the command.
  for (const auto& entry : backup.entries)
    if (entry.outcome == model::store::ConfigBackupOutcome::Failed)
      err_line("warning: could not save a copy of " + entry.source.string() + ": " + entry.message);
}

// Installing and removing give the same kind of report, so both share the error check and the file
// list; the explanations further down belong to installing alone.
int enable_shell_guard(bool remove) {
  auto report = remove ? model::enable::remove_shell_guard() : model::enable::install_shell_guard();
  if (!report) {
    error_line(report.error().text());
    return kExitFailure;
  }
  out_line(std::string(remove ? "Removed" : "Enabled") + " the universal shell-guard (ripgrep PATH shim):");
  print_items(report->files);
  // The code relies on the order of the report: the first entry stands for the shim, the rest for
  // the shell profiles. An empty report or a skipped first entry counts as no shim, while an
  // unchanged one counts as written, so a repeated install still prints the full explanation.
  const bool shim_written = !report->files.empty() && report->files[0].change != adapters::ChangeKind::Message;
  // A missing ripgrep is explained but is not a failure: this branch still ends in kExitOk.
  if (!remove && !shim_written) {
    out_line("");
    out_line("Nothing is guarded yet: ripgrep is not on PATH, so no shim was written. Install ripgrep, then run "
             "`kavel enable --shell-guard` again.");
  } else if (!remove) {
    out_line("");
    out_line(
        "Every agent host (Claude Code, Codex, Grok, OpenCode, a terminal) that resolves rg through the login PATH "
        "is now guarded. Already-open shells need a new login shell (`exec $SHELL -l`) or a new terminal to pick it "
        "up.");
    // The block only reaches shells that read one of these files.
    out_line("The PATH block is read from:");
    // Starts at 1 to pass over the shim entry; a report of three files gives two profile lines.
    for (std::size_t i = 1; i < report->files.size(); ++i)
      out_line("  " + report->files[i].label + ": " + model::enable::profile_readers(report->files[i].label));
    out_line("Shells that read none of them (fish, for one) need the shim folder on PATH by hand.");
  }
  return kExitOk;
}

int enable_user(const fs::path& path, bool remove, bool git_auth) {
  // The lambda gives both directions one result to check: an error while obtaining the hub's
  // server specs leaves the lambda, not enable_user, and is printed by the same test below as a
  // failed registration or removal.
  core::Result<model::enable::UserHubReport> report = [&]() -> core::Result<model::enable::UserHubReport> {
    if (remove) return model::enable::disable_user();
    CORE_TRY_ASSIGN(hub, model::enable::hub_server_specs());
    return model::enable::register_user_hub(hub);
  }();
  if (!report) {
    error_line(report.error().text());
    return kExitFailure;
  }
  out_line(std::string(remove ? "Removed" : "Enabled") + " Kavel user-scope host adapters:");
  print_items(report->files);
  print_backup(report->backup);
  if (!remove) {
    out_line("");
    out_line("Restart your agent host so it picks up the user-wide Kavel + LORVEX MCP servers.");
  }
  // Runs after the user-wide change has been made and reported, also when that change was a
  // removal. Its exit code becomes that of the command, and a failure here does not undo the
  // adapters.
  if (git_auth) return handle_enable_git_auth(path);
  return kExitOk;
}

int disable_repository(const fs::path& path) {
  auto report = model::enable::disable_repository(path);
  if (!report) {
    error_line(report.error().text());
    return kExitFailure;
  }
  out_line("Removed Kavel host adapters in " + report->root.string() + ":");
  print_items(report->files);
  out_line("");
  out_line(
      "Only what `kavel enable` adds was removed: user prose in CLAUDE.md / AGENTS.md and entries that are not "
      "Kavel's stay. The user-wide registrations stay too (`kavel enable --user --remove` removes those).");
  return kExitOk;
}

// Goes in three steps: adapters, store, then git publishing if asked for. A failed adapter step
// stops everything, whereas a later failure leaves the adapters in place.
int enable_repository(const fs::path& path, bool git_auth) {
  auto report = model::enable::enable_repository(path);
  if (!report) {
    error_line(report.error().text());
    return kExitFailure;
  }
  out_line("Enabled Kavel host adapters in " + report->root.string() + ":");
  print_items(report->files);

  // Uses the root found by the adapter step rather than `path`, so the store and the adapters
  // belong to the same repository.
  auto store = model::enable::ensure_repository_store(report->root);
  // A store failure is remembered instead of returned at once, because the adapters are already
  // registered and the restart hint below still applies.
  bool store_ok = true;
  using State = model::enable::RepositoryStoreState;
  if (std::holds_alternative<State::Ready>(store.state)) {
    out_line("");
    out_line("Kavel store: ready.");
  } else if (const auto* created = std::get_if<State::Initialized>(&store.state)) {
    out_line("");
    out_line("Kavel store: initialized " + (created->path / ".kavel").string() + " (sharded).");
  } else if (const auto* failed = std::get_if<State::InitFailed>(&store.state)) {
    store_ok = false;
    err_line("");
    err_line("Kavel store: initialization failed: " + failed->message);
    err_line("Run `kavel init` in the repo root once the cause is fixed.");
  } else if (const auto* remote = std::get_if<State::RemoteUnavailable>(&store.state)) {
    // Kept apart from a failed initialization: a store is expected from the remote, so starting a
    // new one is left to an explicit `kavel init`.
    store_ok = false;
    err_line("");
    err_line(
        "Kavel store: not initialized \u2014 a coordination remote is configured but its canonical store could not "
        "be obtained (" +
        remote->reason + ").");
    err_line(
        "Retry when the remote is reachable (any `git fetch` carries the store), or run `kavel init` to "
        "deliberately start a NEW store for this repo.");
  }
  out_line("");
  out_line("Restart your agent host (or reload the repo) so it picks up the Kavel + LORVEX MCP servers.");
  // Without a usable store the command fails here, and git publishing is not set up even if it was
  // requested.
  if (!store_ok) return kExitFailure;
  if (git_auth) return handle_enable_git_auth(path);
  return kExitOk;
}

}  // namespace

int handle_enable(const fs::path& path, const cli::cmd::Enable& args) {
  // Returns before the origin check, and the other flags are not looked at: `--shell-guard --user
  // --git-auth` installs the guard and nothing else.
  if (args.shell_guard) return enable_shell_guard(args.remove);
  // An origin --git-auth cannot convert is refused before anything else is
  // written, so a failed command leaves the repository and the user's files
  // as they were (the repository removal does not look at --git-auth).
  if (args.git_auth && (args.user || !args.remove)) {
    // The outer condition matches the variants that later receive git_auth: `--user --remove
    // --git-auth` is checked, `--remove --git-auth` is not. Keep the two in step when a variant
    // changes.
    if (auto origin = git::check_git_https_origin(path); !origin) {
      error_line(origin.error().text());
      return kExitFailure;
    }
  }
  // Tested before the plain removal, so `--user --remove` undoes the user-wide registration and
  // leaves the repository's adapters alone.
  if (args.user) return enable_user(path, args.remove, args.git_auth);
  if (args.remove) return disable_repository(path);
  return enable_repository(path, args.git_auth);
}

}  // namespace main_dispatch
