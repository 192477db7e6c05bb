// Commands that run before a workspace is chosen, the store-maintenance
// commands and the routing of everything else.
#include "core/join.hpp"
#include "handlers.hpp"
#include "handlers_issues.hpp"
#include "handlers_landing.hpp"
#include "handlers_lifecycle.hpp"
#include "handlers_architecture.hpp"
#include "handlers_batch.hpp"
#include "handlers_query.hpp"
#include "handlers_search.hpp"
#include "handlers_status.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "cli/help.hpp"
#include "git/store_resolve.hpp"
#include "git/repo.hpp"
#include "git/remote_probe.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "core/time.hpp"
#include "main_dispatch/dispatch.hpp"
#include "main_dispatch/handlers_planning.hpp"
#include "main_dispatch/workspace_root.hpp"
#include "model/store/local_files.hpp"
#include "model/records/project_store.hpp"
#include "model/records/service_text.hpp"
#include "model/store/store_files.hpp"
#include "model/workspace/project_library.hpp"
#include "model/workspace/store_init.hpp"
#include "model/store/store_io.hpp"
#include "model/workspace/store_owner.hpp"
#include "model/store/store_sync.hpp"
#include "main_dispatch/output.hpp"
#include "workspace_open.hpp"
#include "platform/command.hpp"

namespace fs = std::filesystem;

namespace main_dispatch {

namespace {

// Reads in binary so the bytes arrive unchanged. A file that cannot be opened yields an empty
// string just as an empty file does, so a caller that must tell the two apart has to check first,
// as is_kavel_source_tree does.
std::string read_text(const fs::path& file) {
  std::ifstream in{file, std::ios::binary};
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

}  // namespace

// Shared ending for commands no branch takes, used by dispatch_command here and by
// run_server_command in the dispatcher. The failure code matters as well as the message: run_cli
// commits the store only when the code is 0.
int not_available(std::string_view word) {
  error_line("`kavel " + std::string(word) + "` is not available in this build yet");
  return kExitFailure;
}

// `all` wins over a named command. With neither, render_help gets nullopt rather than an empty
// name. A failed lookup is reported as an error and prints no help.
int handle_help(const cli::HelpArgs& args) {
  auto text = args.all ? cli::render_help_all()
                       : cli::render_help(args.command ? std::optional<std::string_view>(*args.command) : std::nullopt);
  if (!text) {
    error_line(text.error().text());
    return kExitFailure;
  }
  out(*text);
  return kExitOk;
}

// ---- init ----------------------------------------------------------------------------

namespace {

// The command that commits the store rules init wrote, when the code branch
// does not hold them yet: kavel never commits the user's files itself, and
// a later `kavel done` refuses untracked or changed files. Run from the
// repository's top folder (or with a `cd` there first).
std::optional<std::string> store_rules_commit_line(const fs::path& path) {
  // Outside a git work tree this fails and the hint is dropped. The caller treats that as nothing
  // to say, so init still succeeds.
  auto top = git::git_command_bare({"-C", path.string(), "rev-parse", "--show-toplevel"});
  if (!top) return std::nullopt;
  // Git ends its answer with a newline, which would otherwise become part of the folder name in
  // every later use.
  const fs::path root = core::trim_unicode_whitespace(*top);
  // Run from the top folder, so the two names mean the files there and not ones in a subfolder.
  // Files that are committed and unchanged produce no line, which is how the hint disappears once
  // the rules are in the branch.
  auto status = git::git_command_bare(
      {"-C", root.string(), "status", "--porcelain", "--untracked-files=all", "--", ".gitignore", ".gitattributes"});
  if (!status) return std::nullopt;
  std::vector<std::string> files;
  for (std::string_view line : core::split_lines(*status))
    if (line.size() > 3) files.emplace_back(line.substr(3));
  if (files.empty()) return std::nullopt;
  // Descending order puts .gitignore ahead of .gitattributes, since 'i' sorts after 'a'.
  std::sort(files.begin(), files.end(), [](const std::string& a, const std::string& b) { return a > b; });
  std::string names, words;
  // Two renderings of one list: `names` is prose (".gitignore and .gitattributes"), while `words`
  // is shell arguments, each quoted and led by its own space so it can be appended straight after
  // a command.
  for (const auto& file : files) {
    names += (names.empty() ? "" : " and ") + file;
    words += " " + core::shell_quoted(file);
  }
  // One error code per call, because current_path runs inside the call to equivalent and sharing
  // one would let the second overwrite the first. Any error counts as not being at the top, which
  // only adds a `cd` that works from anywhere.
  std::error_code a, b;
  const bool at_top = fs::equivalent(fs::current_path(a), root, b) && !a && !b;
  const std::string cd = at_top ? "" : "cd " + core::shell_quoted(root.string()) + " && ";
  // The add is needed because git commit does not accept an untracked path. Naming the paths again
  // after `--` limits the commit to these files, so other changes the user has staged stay out of
  // it.
  return "Kavel wrote its ignore rules into " + names + "; commit them yourself (kavel never commits your files): " +
         cd + "git add" + words + " && git commit -m \"Keep the kavel store out of the code branch\" --" + words;
}

}  // namespace

// Takes the raw --path, since run_cli calls it before any workspace is resolved. Only a failed
// store creation changes the exit code; the commit hint at the end is optional output.
int handle_init(const fs::path& path) {
  if (auto created = model::workspace::init_store(path); !created) {
    error_line(created.error().text());
    return kExitFailure;
  }
  out_line("Initialized kavel project store in " + path.string());
  out_line("Store: " + model::workspace::init_store_dir(path).string() + "/ (sharded)");
  out_line("Use the desktop UI to export markdown projections for humans.");
  if (auto commit = store_rules_commit_line(path)) out_line(*commit);
  return kExitOk;
}

// ---- migrate-stores ---------------------------------------------------------------------

int handle_migrate_stores(const fs::path& root, bool all, bool yes) {
  // Fills one target list for both forms, so the preview and the conversion below do not care
  // whether it came from the current root or the library.
  std::vector<fs::path> targets;
  if (!all) {
    targets.push_back(root);
  } else {
    // Checked on its own so that failing to locate the registry exits with a failure, while a
    // library with no projects exits normally.
    auto library = model::store::project_library_path();
    if (!library) {
      error_line("could not resolve the Library registry path.");
      return kExitFailure;
    }
    // The library as the project registry reads it: each project once under
    // its canonical path, however many spellings the file holds, newest first.
    for (const auto& entry : model::workspace::recent_projects()) targets.push_back(entry.path);
    if (targets.empty()) {
      out_line("migrate-stores: no projects to migrate.");
      return kExitOk;
    }
  }

  // The gate before any store is touched: without `yes` the function lists the targets and
  // returns, for a single project as well as for `--all`.
  if (!yes) {
    out_line("migrate-stores: PREVIEW \xe2\x80\x94 " + std::to_string(targets.size()) +
             " project(s) would be converted to the v3 format:");
    for (const auto& target : targets) out_line("  - " + target.string());
    out_line("");
    out_line("This is a ONE-WAY flip. Once a store is v3, an OLDER Kavel binary will refuse to");
    out_line("read it \xe2\x80\x94 so upgrade Kavel on EVERY machine that shares these stores first.");
    out_line("");
    out_line("Nothing was changed. Re-run with `--yes` to perform the conversion.");
    return kExitOk;
  }

  // Each project is converted independently, and a failure is counted without stopping the rest.
  // The result has three cases: an error, true for converted now, false for already in the new
  // format. With three projects, one of each, the summary reads 1 migrated, 1 already v3, 1
  // failed, and the exit code is a failure even though one store did change.
  int migrated = 0, already = 0, failed = 0;
  for (const auto& target : targets) {
    auto changed = model::workspace::owner_write_migrate_store(target);
    if (!changed) {
      ++failed;
      err_line("  FAILED:        " + target.string() + " \xe2\x80\x94 " + changed.error().text());
    } else if (*changed) {
      ++migrated;
      out_line("  migrated \xe2\x86\x92 v3: " + target.string());
    } else {
      ++already;
      out_line("  already v3:    " + target.string());
    }
  }
  out_line("");
  out_line("migrate-stores: " + std::to_string(migrated) + " migrated, " + std::to_string(already) +
           " already v3, " + std::to_string(failed) + " failed.");
  return failed > 0 ? kExitFailure : kExitOk;
}

// ---- reinstall ---------------------------------------------------------------------------

namespace {

// This project's source tree: the top-level CMakeLists.txt declares the
// kavel project and the program's own folder is there.
bool is_kavel_source_tree(const fs::path& folder) {
  // Filesystem errors land in `ec` and are not reported: a path that cannot be examined counts as
  // not being the source tree.
  std::error_code ec;
  if (!fs::is_regular_file(folder / "CMakeLists.txt", ec) ||
      !fs::is_regular_file(folder / "src" / "main" / "CMakeLists.txt", ec))
    return false;
  // A plain text search, not a CMake parse. The trailing space ends the project name, so
  // "project(kavel VERSION" matches but "project(kavel_tools VERSION" does not; neither does a
  // declaration that closes or breaks the line right after the name.
  return read_text(folder / "CMakeLists.txt").find("project(kavel ") != std::string::npos;
}

// What `kavel reinstall` installs, as the build leaves it beside the program:
// the command line, the desktop program it becomes to open a window, the
// service host its hub runs under and the module it loads to download.
constexpr std::array<std::string_view, 4> kInstallSet{"kavel", "kavel-desktop", "stavik", "libkavel_http_get.so"};

// Converts to strings because core::join is used on string lists when the messages are built.
std::vector<std::string> paths_text(const std::vector<fs::path>& paths) {
  std::vector<std::string> out;
  out.reserve(paths.size());
  for (const auto& path : paths) out.push_back(path.string());
  return out;
}

// Keeps the end of a long output: with 25 lines and a count of 20 it starts at index 5, and with 3
// lines at index 0. Comparing the sizes first keeps the unsigned subtraction from wrapping. Empty
// lines at the start of the tail vanish, since no separator is added while the tail is still
// empty.
std::string last_lines(const std::string& text, std::size_t count) {
  std::vector<std::string> lines;
  std::istringstream reader(text);
  for (std::string line; std::getline(reader, line);) lines.push_back(line);
  std::string tail;
  for (std::size_t i = lines.size() > count ? lines.size() - count : 0; i < lines.size(); ++i)
    tail += (tail.empty() ? "" : "\n") + lines[i];
  return tail;
}

}  // namespace

// Works in stages ordered by how much they disturb: check the source and HOME, build, confirm the
// build's files, clear old set-aside files, copy the new ones in under temporary names, swap them
// into place, and last retire the resident owner. Keep the swap after everything that is likely to
// fail.
int handle_reinstall(const fs::path& package) {
  std::error_code ec;
  // An absolute path with its links resolved, so the cmake arguments and the later owner
  // retirement do not depend on the current folder or on how the path was typed.
  fs::path source = fs::weakly_canonical(fs::absolute(package, ec), ec);
  if (ec || !is_kavel_source_tree(source)) {
    error_line("'" + package.string() + "' is not the kavel source tree (no CMakeLists.txt declaring project(kavel) with src/main)");
    return kExitFailure;
  }
  // An empty HOME is refused like a missing one: joined with ".local/bin" it would give a relative
  // path and install under the current folder.
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') {
    error_line("HOME is not set, so there is no install folder");
    return kExitFailure;
  }
  fs::path install_dir = fs::path(home) / ".local" / "bin";

  // Build first: a failed build leaves the installed programs untouched.
  fs::path build_dir = source / "build-reinstall";
  platform::CommandSpec configure;
  configure.program = "cmake";
  // Ninja builds a single configuration per folder, so the build type has to be given here at
  // configure time and not in the build step.
  configure.args = {"-S", source.string(), "-B", build_dir.string(), "-G", "Ninja", "-DCMAKE_BUILD_TYPE=RelWithDebInfo"};
  platform::CommandSpec build;
  build.program = "cmake";
  build.args = {"--build", build_dir.string(), "--target", "kavel"};
  // Configure must come first, as the build step needs the files it generates. Iterating over
  // pointers lets the failure message tell the steps apart by address.
  for (const auto* step : {&configure, &build}) {
    auto run = platform::run_command(*step);
    // Covers both a cmake that never started and one that did not finish. An empty spawn_error is
    // taken to mean the time limit was hit.
    if (!run.completed()) {
      error_line("failed to run cmake: " + (run.spawn_error.empty() ? std::string("timed out") : run.spawn_error));
      return kExitFailure;
    }
    if (run.exit_code != 0) {
      // Standard output comes before standard error in the joined text, so errors are favoured:
      // 300 output lines followed by 5 error lines show the last 15 of the former and all 5 of the
      // latter.
      err_line(last_lines(run.out + run.err, 20));
      error_line("cmake " + std::string(step == &configure ? "configure" : "build") + " failed with status " +
                 std::to_string(run.exit_code));
      return kExitFailure;
    }
  }
  // kavel runs with the programs and the module the build puts beside it.
  const fs::path built_dir = build_dir / "src" / "main";
  // All names are checked before the install folder is created or changed, so a build that lacks
  // one of them ends here with the old set intact.
  for (std::string_view name : kInstallSet)
    if (!fs::is_regular_file(built_dir / name, ec)) {
      error_line("the build did not produce " + (built_dir / name).string() + "; nothing was installed");
      return kExitFailure;
    }

  fs::create_directories(install_dir, ec);
  if (ec) {
    error_line("Could not create " + install_dir.string() + ": " + ec.message());
    return kExitFailure;
  }
  std::vector<fs::path> cleaned;
  // Clears set-aside files from earlier runs. It comes before this run makes its own, so the
  // programs replaced now stay available until the next reinstall. An error while listing ends the
  // cleaning but does not fail the install.
  for (fs::directory_iterator it(install_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // The ".old-" part belongs to the match: "kavel.old-1700000000" is removed, while
    // "kavel-desktop" is kept although it also starts with "kavel".
    if (std::none_of(kInstallSet.begin(), kInstallSet.end(),
                     [&](std::string_view file) { return name.starts_with(std::string(file) + ".old-"); }))
      continue;
    // A separate error code, because the loop condition tests `ec` and one file that cannot be
    // deleted must not end the scan. Such a file is simply left out of the report.
    std::error_code remove_ec;
    if (fs::remove(it->path(), remove_ec)) cleaned.push_back(it->path());
  }
  // Every file is copied in beside its place before any is moved, so that a
  // copy that fails leaves the installed set as it was.
  std::vector<fs::path> staged;
  // Reuses `ec`, so callers must put ec.message() into their text before calling this. Copies
  // already moved into place no longer exist under their staged names, and removing an absent path
  // is not an error, so it can also run halfway through the swap.
  auto unstage = [&] {
    for (const auto& path : staged) fs::remove(path, ec);
  };
  for (std::string_view name : kInstallSet) {
    // For example ".kavel.installing". Being in the install folder itself keeps the later rename
    // within one directory, so it moves the entry and copies no data. Overwriting allows for a
    // leftover from an interrupted run.
    fs::path into = install_dir / ("." + std::string(name) + ".installing");
    fs::copy_file(built_dir / name, into, fs::copy_options::overwrite_existing, ec);
    // Recorded before the permissions are set, so that a failure there still gets this copy
    // removed. Pushing in kInstallSet order also makes staged[i] the copy of kInstallSet[i], which
    // the swap relies on.
    if (!ec) staged.push_back(into);
    // Replaces the mode with 0755 whatever the build left on the file, so the programs can be run.
    if (!ec) fs::permissions(into, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                       fs::perms::others_read | fs::perms::others_exec, ec);
    if (ec) {
      error_line("install failed: could not copy " + (built_dir / name).string() + " into " + install_dir.string() +
                 ": " + ec.message() + "; nothing was installed");
      unstage();
      return kExitFailure;
    }
  }
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
  // One stamp for the whole set, so files replaced together share a suffix. A clock set before
  // 1970 is clamped to 0, which keeps a minus sign out of the name.
  const std::string stamp = std::to_string(seconds < 0 ? 0 : seconds);
  std::vector<fs::path> aside;
  for (std::size_t i = 0; i < kInstallSet.size(); ++i) {
    const fs::path target = install_dir / kInstallSet[i];
    // symlink_status looks at the entry itself, so a link is moved aside as a link, even when what
    // it points to is gone. `ec` needs no check here because the next rename sets it again.
    if (fs::exists(fs::symlink_status(target, ec))) {
      fs::path moved = install_dir / (std::string(kInstallSet[i]) + ".old-" + stamp);
      // The old file is renamed instead of overwritten, so a process still running from it keeps
      // its contents unchanged.
      fs::rename(target, moved, ec);
      if (ec) {
        error_line("rename-aside failed (" + target.string() + " \xe2\x86\x92 " + moved.string() + "): " + ec.message());
        unstage();
        return kExitFailure;
      }
      aside.push_back(moved);
    }
    // Takes the copy made for this same index. The staging loop returned early on any failure, so
    // here `staged` holds one entry for every name in kInstallSet.
    fs::rename(staged[i], target, ec);
    if (ec) {
      std::string message = "install failed: " + ec.message();
      if (!aside.empty()) message += " (previous files left at " + core::join(paths_text(aside), ", ") + ")";
      error_line(message);
      unstage();
      return kExitFailure;
    }
  }

  out_line("Reinstalled kavel into " + install_dir.string() + ":");
  out_line("  installed: " + core::join(std::vector<std::string>(kInstallSet.begin(), kInstallSet.end()), ", "));
  out_line("  renamed-aside: " +
           (aside.empty() ? std::string("(no prior binary)") : core::join(paths_text(aside), ", ")));
  if (!cleaned.empty()) {
    out_line("  cleaned stranded images:");
    for (const auto& path : cleaned) out_line("    " + path.string());
  }
  out_line("  cmake build: exit 0");
  // Runs after the swap, so an owner elected from now on starts from the new program. The hook is
  // optional, and without one the result is false, the same as finding no owner. An error is
  // printed but leaves the exit code at success, because the files are already installed.
  const auto& retire = installed_server_commands().retire_owner;
  auto retired = retire ? retire(source) : core::Result<bool>(false);
  if (!retired)
    err_line("  resident owner: reinstall succeeded, but stale-owner retirement needs attention: " +
             retired.error().text());
  else if (*retired)
    out_line("  resident owner: retired; the next mutation will elect the new binary");
  else
    out_line("  resident owner: none running for this workspace");
  out_line("");
  out_line("Long-lived host adapter processes drain on host disconnect; all subsequent store mutations are "
           "routed through the newly elected owner.");
  return kExitOk;
}

// ---- routing ----------------------------------------------------------------------------

int dispatch_command(const fs::path& root, const cli::CliCommand& command) {
  namespace c = cli::cmd;
  // The variant holds exactly one alternative, so the order of these tests does not affect the
  // result. The returned code has a second use: for a command that changes the store, run_cli
  // commits only when it is 0. Commands run_cli handles before calling this, such as init and
  // serve, have no branch here.
  if (const auto* m = std::get_if<c::MigrateStores>(&command)) return handle_migrate_stores(root, m->all, m->yes);
  if (const auto* s = std::get_if<c::Set>(&command)) return handle_set(root, s->id, s->status);
  if (const auto* s = std::get_if<c::Start>(&command)) return handle_start(root, s->id);
  if (const auto* f = std::get_if<c::Finish>(&command)) return handle_finish(root, f->id);
  if (const auto* h = std::get_if<c::Handoff>(&command)) return handle_handoff(root, h->id, h->to);
  if (const auto* t = std::get_if<c::Takeover>(&command)) return handle_takeover(root, t->id);
  // `done` and `land` share one handler, and the last argument is all that tells it which was
  // asked for.
  if (const auto* d = std::get_if<c::Done>(&command)) return handle_done(root, d->id, false);
  if (const auto* l = std::get_if<c::Land>(&command)) return handle_done(root, l->id, true);
  if (const auto* h = std::get_if<c::Hotfix>(&command)) return handle_hotfix(root, *h);
  if (const auto* r = std::get_if<c::Restore>(&command)) return handle_restore(root, r->target);
  if (const auto* v = std::get_if<c::Verification>(&command)) return handle_verification(root, v->args);
  if (std::holds_alternative<c::Gc>(command)) return handle_gc(root);
  if (const auto* p = std::get_if<c::Preflight>(&command)) return handle_preflight(root, p->id);
  if (const auto* s = std::get_if<c::Shelve>(&command)) return handle_shelve(root, s->id, s->reason);
  if (const auto* d = std::get_if<c::Decline>(&command)) return handle_decline(root, d->id, d->reason);
  if (const auto* s = std::get_if<c::Supersede>(&command))
    return handle_supersede(root, s->id, s->replacement, s->reason);
  if (const auto* d = std::get_if<c::Delete>(&command)) return handle_delete(root, d->id, d->force);
  if (const auto* r = std::get_if<c::RenameId>(&command)) return handle_rename_id(root, r->old_id, r->new_id);
  if (const auto* cm = std::get_if<c::Comment>(&command)) return handle_comment(root, cm->args);
  if (const auto* p = std::get_if<c::People>(&command)) return handle_people(root, p->args);
  if (const auto* l = std::get_if<c::Lint>(&command)) return handle_lint(root, l->strict);
  if (const auto* n = std::get_if<c::New>(&command)) return handle_new(root, *n);
  if (const auto* m = std::get_if<c::Move>(&command)) return handle_move(root, *m);
  if (const auto* b = std::get_if<c::Backup>(&command)) return handle_backup(root, b->args);
  if (const auto* d = std::get_if<c::Doctor>(&command)) return handle_doctor(root, d->fix);
  if (const auto* l = std::get_if<c::Link>(&command)) return handle_link(root, *l);
  if (const auto* r = std::get_if<c::Relink>(&command)) return handle_relink(root, r->key, r->new_path);
  if (const auto* d = std::get_if<c::Decompose>(&command)) return handle_decompose(root, *d);
  if (const auto* e = std::get_if<c::Edit>(&command)) return handle_edit(root, *e);
  // The side stays optional on the way through: its absence selects the preview. run_cli tests the
  // same field to decide whether the command publishes for itself.
  if (const auto* r = std::get_if<c::ResolveStore>(&command)) return handle_resolve_store(root, r->side);
  if (const auto* l = std::get_if<c::List>(&command)) return handle_list(root, *l);
  if (const auto* s = std::get_if<c::Show>(&command)) return handle_show(root, s->id);
  if (const auto* r = std::get_if<c::Refs>(&command)) return handle_refs(root, r->kind);
  if (std::holds_alternative<c::Files>(command)) return handle_files(root);
  if (std::holds_alternative<c::Labels>(command)) return handle_labels(root);
  if (std::holds_alternative<c::Heatmap>(command)) return handle_heatmap(root);
  // As with done and land, one handler serves both commands and the final flag separates split
  // from archive.
  if (const auto* s = std::get_if<c::Split>(&command)) return handle_split_or_archive(root, s->bulk_args, s->to, false);
  if (const auto* a = std::get_if<c::Archive>(&command)) return handle_split_or_archive(root, a->bulk_args, a->to, true);
  if (std::holds_alternative<c::Status>(command)) return handle_status(root);
  if (const auto* a = std::get_if<c::Apply>(&command)) return handle_apply(root, *a);
  if (const auto* b = std::get_if<c::Batch>(&command)) return handle_batch(root, *b);
  if (const auto* s = std::get_if<c::SearchIssues>(&command)) return handle_search_issues(root, *s);
  if (const auto* cd = std::get_if<c::Candidates>(&command)) return handle_candidates(root, *cd);
  if (const auto* ea = std::get_if<c::ExportArchitecture>(&command)) return handle_export_architecture(root, *ea);
  // The planning commands work on an opened workspace.
  auto planning = [&](auto handler, const auto& args) {
    // Opened for each call and kept alive until the handler returns. The lambda is generic because
    // every planning handler has its own argument type.
    model::workspace::Workspace workspace = open_workspace_or_exit(root);
    const int code = handler(workspace, args, out_stream(), err_stream());
    // The handlers write to the streams passed in, so both are flushed here to get their output
    // out ahead of the notes and warnings run_cli prints afterwards.
    out_stream().flush();
    err_stream().flush();
    return code;
  };
  if (const auto* p = std::get_if<c::Plan>(&command)) return planning(handle_plan, p->args);
  if (const auto* d = std::get_if<c::Decision>(&command)) return planning(handle_decision, d->args);
  if (const auto* m = std::get_if<c::Milestone>(&command)) return planning(handle_milestone, m->args);
  if (const auto* e = std::get_if<c::Epic>(&command)) return planning(handle_epic, e->args);
  if (const auto* v = std::get_if<c::Version>(&command)) return planning(handle_version, v->args);
  if (const auto* r = std::get_if<c::Roadmap>(&command)) return planning(handle_roadmap, r->args);
  if (const auto* ch = std::get_if<c::Charter>(&command)) return planning(handle_charter, ch->args);
  // Reached by any alternative without a branch above. The word comes from the command table by
  // variant index, so the message shows what the user typed.
  return not_available(command_word(command));
}

}  // namespace main_dispatch

// ---- resolve-store --------------------------------------------------------------------------


namespace main_dispatch {

// Without a side this only lists conflicts and how to settle them; with one it resolves them. Both
// forms go through resolve_store_root, so the preview describes the same store the resolution acts
// on.
int handle_resolve_store(const fs::path& root, const std::optional<std::string>& side) {
  if (!side) {
    auto conflicts = model::store::preview_store_conflicts(git::resolve_store_root(root).string());
    if (!conflicts) {
      error_line(conflicts.error().text());
      return kExitFailure;
    }
    // Having nothing to resolve is a success, so scripts can run the preview without treating an
    // empty list as an error.
    if (conflicts->empty()) {
      out_line("No same-record store conflicts to resolve.");
      return kExitOk;
    }
    out_line("Same-record store conflicts (" + std::to_string(conflicts->size()) + "):");
    for (const auto& conflict : *conflicts) {
      out_line("  " + conflict.path);
      // What each side would lose: the fields both changed, with both values.
      for (const auto& field : conflict.fields) out_line("    " + field);
    }
    out_line("");
    out_line("Resolve with:");
    out_line("  kavel resolve-store keep-mine    # keep this checkout's version of each");
    out_line("  kavel resolve-store take-remote  # take origin's version of each");
    out_line("");
    out_line("Inspect a record manually (opaque store blobs):");
    out_line("  git show refs/kavel/store:<path>                      # mine");
    out_line("  git show refs/kavel/remotes/sync/store:<path>    # remote (after a fetch)");
    return kExitOk;
  }
  // Parsed before the store is touched, so a misspelt side fails without any effect.
  auto parsed = git::parse_store_resolution_side(*side);
  if (!parsed) {
    error_line("unknown side '" + *side + "' (use keep-mine, take-remote, or newest)");
    return kExitFailure;
  }
  // Filled through the pointer and printed before the result is examined, so the notes are shown
  // even when resolving fails.
  std::vector<std::string> notes;
  auto resolved = model::store::resolve_store(git::resolve_store_root(root).string(), *parsed, &notes);
  for (const auto& note : notes) err_line("Note: " + note);
  if (!resolved) {
    error_line(resolved.error().text());
    return kExitFailure;
  }
  out_line("Store reconciled (" + *side + "): " + git::to_string(resolved->outcome));
  // For each conflict the output names the side that was kept, followed by the backups that were
  // reported, so the user can trace what happened to each record.
  for (const auto& conflict : resolved->conflicts) out_line("  conflict " + conflict.path + " -> kept " + conflict.kept);
  for (const auto& backup : resolved->backups) out_line("  backup: " + backup);
  return kExitOk;
}

}  // namespace main_dispatch
