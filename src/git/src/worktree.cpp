/*
 * Manages one git worktree per issue id, at .kavel/worktrees/<id> on branch kavel/<id>, from
 * creation through saving its changes to teardown. An id is checked before it becomes a path or
 * branch name, and the resolved location is checked before git creates, removes or commits
 * anything there. Creation also writes Cargo configs that send build output to the main checkout's
 * target folder, and links sibling crates so relative dependencies still resolve. Preserving
 * stages the files, writes a tree, commits exactly that tree and makes sure a ref holds the
 * commit. Removal and branch deletion are separate calls, so a caller that wants to keep
 * uncommitted work must preserve it before a forced removal.
 */
#include "git/worktree.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>
#include <thread>

#include "git/integration_publish.hpp"
#include "git/repo.hpp"
#include "git/runner.hpp"
#include "git/store_remote.hpp"
#include "toml/parser.hpp"

namespace fs = std::filesystem;

namespace git {

namespace {

// Ownership mark for the per-issue files. Both generated texts must contain it, or the next call
// would take its own output for a project file and refuse to update it.
constexpr std::string_view kIssueConfigMarker = "Written by Kavel (FIX-202)";

// Looks at the entry itself without following links, so a dangling symlink still counts as
// existing.
bool exists_here(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// An empty file gives an empty string; nullopt is kept for files that cannot be opened or read.
std::optional<std::string> read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return buffer.str();
}

std::string unsafe_id_error(std::string_view id) {
  return "issue id '" + std::string(id) + "' cannot name an execution worktree or branch";
}

constexpr std::string_view kMoveAside = "; move it aside and retry (its contents are never deleted automatically)";

std::string not_a_worktree(const fs::path& worktree) {
  return "worktree path " + worktree.string() + " exists but is not a git worktree" + std::string(kMoveAside);
}

// `git -C <dir> <args>` under the local limit; the completed run, whatever its status.
core::Result<CommandRun> run_in(const fs::path& dir, std::vector<std::string> args, std::string_view label,
                                bool keep_hooks = false) {
  GitCommand c = git_command(keep_hooks);
  // Appended after whatever git_command already put in the list, so its own options stay in front
  // of -C and the subcommand.
  c.args.insert(c.args.end(), {"-C", dir.string()});
  c.args.insert(c.args.end(), args.begin(), args.end());
  return run_git_bounded(std::move(c), label);
}

std::string to_forward_slashes(const fs::path& path) {
  std::string text = path.string();
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

std::string escape_toml_basic_string(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

// Slashes are turned before escaping, so a path such as C:\repo\target comes out as
// "C:/repo/target" rather than with doubled backslashes.
std::string target_dir_line(const fs::path& path) {
  return "target-dir = \"" + escape_toml_basic_string(to_forward_slashes(path)) + "\"\n";
}

std::string shared_build_config(const fs::path& root) {
  return "# Written by Kavel (FIX-110). Build output from execution worktrees under\n"
         "# .kavel/worktrees/<id>/ is redirected to the shared repo target dir, so a\n"
         "# worktree never accumulates its own target/. Teardown then removes source only \xe2\x80\x94\n"
         "# no locked/corrupt build artifacts to orphan (DEC-35). Cargo finds this by\n"
         "# searching parent dirs from a worktree build; main-tree builds at the repo root\n"
         "# never descend here, so they are unaffected.\n"
         "[build]\n" +
         target_dir_line(root / "target");
}

// The first line carries kIssueConfigMarker; keep the two in step when editing this text.
std::string issue_build_config(const fs::path& build_dir) {
  return "# Written by Kavel (FIX-202). This worktree builds into its OWN target dir so a\n"
         "# running binary from another worktree (or from main) cannot lock the file this\n"
         "# build must replace, and so two worktrees never thrash one incremental cache.\n"
         "# Cargo takes the NEAREST config in the parent chain, so this file wins here while\n"
         "# .kavel/worktrees/.cargo/config.toml still catches any worktree without one.\n"
         "# Output stays outside the worktree, so teardown removes source only (DEC-35).\n"
         "[build]\n" +
         target_dir_line(build_dir);
}

// The first line must contain kIssueConfigMarker as well. Being ignored, these files also do not
// count as untracked, so a plain `git worktree remove` is not refused because of them.
constexpr std::string_view kIssueBuildIgnore =
    "# Written by Kavel (FIX-202): hides this directory, including this file, so the\n"
    "# per-issue build config is never staged into a land by DEC-38's stage-all.\n"
    "*\n";

// Identical content is left alone, which keeps the file's modification time.
core::Status write_if_changed(const fs::path& path, std::string_view bytes) {
  if (auto current = read_text(path); current && *current == bytes) return {};
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  // One check covers the open, the write and the close, because a failed stream stays failed
  // through the later calls.
  if (!out) return core::fail("Failed to write " + path.string() + ": " + std::generic_category().message(errno));
  return {};
}

// A failure here becomes a warning rather than an error, since a worktree without the redirect can
// still be built.
void write_shared_build_config(const fs::path& base, std::vector<std::string>& warnings) {
  const fs::path dir = worktrees_dir(base) / ".cargo";
  std::error_code ec;
  fs::create_directories(dir, ec);
  core::Status written = ec ? core::Status(core::fail("Failed to create worktree cargo config dir: " + ec.message()))
                            : write_if_changed(dir / "config.toml", shared_build_config(base));
  if (!written)
    warnings.push_back(
        "could not pin worktree build output to the shared target dir (builds may write into the worktree): " +
        written.error().message);
}

// Writes the two files only if neither belongs to the project. Both are checked before either is
// written, so a refusal leaves the folder as it was.
core::Status write_issue_build_config_checked(const fs::path& worktree, const fs::path& root, std::string_view id) {
  const fs::path cargo = worktree / ".cargo";
  std::error_code ec;
  auto owned_by_project = [&](const fs::path& file) {
    return core::fail(file.string() +
                      " belongs to the project, and overwriting it would destroy content the checkout restored and "
                      "commit that loss on land");
  };
  // Cargo prefers a file named `config` over `config.toml` in the same folder, so writing the
  // latter beside it would have no effect.
  if (fs::is_regular_file(cargo / "config", ec)) return owned_by_project(cargo / "config");
  for (const fs::path& file : {cargo / "config.toml", cargo / ".gitignore"}) {
    if (!exists_here(file)) continue;
    auto text = read_text(file);
    // A file that exists but cannot be read counts as the project's, so it is refused rather than
    // overwritten.
    if (!text || text->find(kIssueConfigMarker) == std::string::npos) return owned_by_project(file);
  }
  fs::create_directories(cargo, ec);
  if (ec) return core::fail("Failed to create the issue cargo config dir: " + ec.message());
  // The ignore file goes first, so a failure between the two writes cannot leave a config that git
  // would pick up as a new file.
  CORE_TRY(write_if_changed(cargo / ".gitignore", kIssueBuildIgnore));
  return write_if_changed(cargo / "config.toml", issue_build_config(worktree_build_dir(root, id)));
}

void write_worktree_build_config(const fs::path& worktree, const fs::path& root, std::string_view id,
                                 std::vector<std::string>& warnings) {
  if (auto written = write_issue_build_config_checked(worktree, root, id); !written)
    warnings.push_back("could not give " + std::string(id) +
                       " its own build directory (builds fall back to the shared target dir and may collide with a "
                       "running binary): " +
                       written.error().message);
}

// The issue's build folder, only when it lies strictly inside
// <root>/target/kavel-worktrees.
void remove_build_dir(const fs::path& root, std::string_view id, std::vector<std::string>& warnings) {
  // The id becomes part of a path that is about to be deleted, so an unsafe one ends here without
  // a warning.
  if (!worktree_id_is_safe(id)) return;
  const fs::path build = worktree_build_dir(root, id);
  if (!exists_here(build)) return;
  if (!remove_dir_with_retry(build, root / "target" / "kavel-worktrees"))
    warnings.push_back("could not remove the build dir for " + std::string(id) +
                       " (a process may hold a file open): " + build.string() +
                       " \xe2\x80\x94 it is inert leftover and can be removed manually.");
}

// Paths of `status --porcelain -z`: a rename's old path is skipped.
std::vector<std::string> porcelain_z_paths(std::string_view out) {
  std::vector<std::string> files;
  bool skip_next = false;
  std::size_t start = 0;
  while (start <= out.size()) {
    std::size_t end = out.find('\0', start);
    if (end == std::string_view::npos) end = out.size();
    std::string_view piece = out.substr(start, end - start);
    start = end + 1;
    if (skip_next) {
      skip_next = false;
      continue;
    }
    if (piece.size() < 3) {
      // The empty piece after the last NUL ends the loop here; a short piece elsewhere is passed
      // over.
      if (end == out.size()) break;
      continue;
    }
    if (piece[0] == 'R' || piece[1] == 'R') skip_next = true;
    if (piece.size() > 3) files.emplace_back(piece.substr(3));
    if (end == out.size()) break;
  }
  return files;
}

std::vector<std::string> nul_separated_sorted(std::string_view out) {
  // The set both sorts the paths and drops duplicates.
  std::set<std::string> paths;
  std::size_t start = 0;
  while (start < out.size()) {
    std::size_t end = out.find('\0', start);
    if (end == std::string_view::npos) end = out.size();
    std::string piece(out.substr(start, end - start));
    start = end + 1;
    if (piece.empty()) continue;
    std::replace(piece.begin(), piece.end(), '\\', '/');
    paths.insert(std::move(piece));
  }
  return {paths.begin(), paths.end()};
}

}  // namespace

// An id must work both as a single folder name and as the last part of a git branch name. "FIX-12"
// passes, while "a/b", "a..b", "x.lock" and "-x" do not; a leading dash could be read as a command
// option.
bool worktree_id_is_safe(std::string_view id) {
  if (id.empty() || id.size() > 200 || id == "." || id == "..") return false;
  if (id.front() == '-' || id.front() == '.') return false;
  if (id.find("..") != std::string_view::npos || id.find("@{") != std::string_view::npos) return false;
  if (id.ends_with(".lock")) return false;
  // The bytes are read as unsigned so that non-ASCII UTF-8 passes: as signed values they would be
  // negative and fail the first test. Space is 0x20 and so is rejected with the control
  // characters.
  for (unsigned char c : id) {
    if (c < 0x21 || c == 0x7f) return false;
    if (std::string_view("/\\:~^?*[").find(static_cast<char>(c)) != std::string_view::npos) return false;
  }
  return true;
}

fs::path worktrees_dir(const fs::path& root) { return root / ".kavel" / "worktrees"; }

// Does not check the id. Joining an absolute path would discard the root altogether, so pass the
// id through worktree_id_is_safe or check_worktree_location before using the result on disk.
fs::path worktree_path(const fs::path& root, std::string_view id) { return worktrees_dir(root) / std::string(id); }

// Lies outside the worktree, so removing the worktree leaves it behind and remove_build_dir has to
// delete it separately.
fs::path worktree_build_dir(const fs::path& root, std::string_view id) {
  return root / "target" / "kavel-worktrees" / std::string(id);
}

std::string execution_branch(std::string_view id) { return "kavel/" + std::string(id); }

// Succeeds only if the worktree path, with links resolved, is the expected place below the
// resolved root. The worktree itself need not exist yet.
core::Status check_worktree_location(const fs::path& root, std::string_view id) {
  if (!worktree_id_is_safe(id)) return core::fail(unsafe_id_error(id));
  const fs::path worktree = worktree_path(root, id);
  std::error_code ec;
  if (fs::is_symlink(fs::symlink_status(worktree, ec))) return core::fail(not_a_worktree(worktree));
  // A folder on the way that is a link (.kavel/worktrees itself, say)
  // would make git work on whatever it leads to.
  std::error_code root_ec, path_ec;
  const fs::path real_root = fs::canonical(root, root_ec);
  // The weak form accepts trailing parts that do not exist, which is the normal case before
  // creation.
  const fs::path real = fs::weakly_canonical(worktree, path_ec);
  if (root_ec || path_ec)
    return core::fail("could not resolve the worktree path " + worktree.string() + ": " +
                      (root_ec ? root_ec : path_ec).message());
  // Both sides are resolved, so a root that is itself reached through a link passes. If /a links
  // to /b, both sides are /b/.kavel/worktrees/<id>; if .kavel/worktrees links to /c, the left side
  // is /c/<id> and the check fails.
  if (real != worktree_path(real_root, id))
    return core::fail("worktree path " + worktree.string() + " leads to " + real.string() + ", outside " +
                      worktrees_dir(root).string() + std::string(kMoveAside));
  return {};
}

// Returns true when the path is gone, including when it was never there. False means it was
// refused as lying outside the container, could not be resolved, or still exists after the
// retries.
bool remove_dir_with_retry(const fs::path& path, const fs::path& container) {
  std::error_code ec;
  if (!exists_here(path)) return true;
  const fs::path inside = fs::weakly_canonical(container, ec);
  if (ec) return false;
  // The folder itself is resolved (a symlink leading out is judged by where
  // it leads), so nothing outside the container is ever deleted.
  const fs::path resolved = fs::weakly_canonical(path, ec);
  if (ec) return false;
  const fs::path relative = resolved.lexically_relative(inside);
  // The path must lie strictly below the container. "." would be the container itself and a
  // leading ".." something outside it: for container /r/w, /r/w/a gives "a" and passes, while /r/x
  // gives "../x" and is refused.
  if (relative.empty() || relative == "." || *relative.begin() == "..") return false;
  // Ten attempts with pauses of 100 ms allow about one second for another process to let go of its
  // files. Success is judged by whether the path still exists, not by the error code.
  for (int attempt = 0; attempt < 10; ++attempt) {
    if (!exists_here(path)) return true;
    fs::remove_all(path, ec);
    if (!exists_here(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return !exists_here(path);
}

// Can be called again for the same id: a folder that already has a .git entry is kept and only its
// configs and sibling links are refreshed. Problems with the build configs are returned as
// warnings beside the path.
core::Result<WorktreeCreated> create_issue_worktree(const fs::path& root, std::string_view id) {
  if (!worktree_id_is_safe(id)) return core::fail(unsafe_id_error(id));
  const fs::path primary = resolve_store_root(root);
  std::error_code ec1, ec2;
  const fs::path canonical_root = fs::canonical(root, ec1);
  const fs::path canonical_primary = fs::canonical(primary, ec2);
  // The caller's own spelling of the root is kept when it names the same folder as the primary
  // checkout. Otherwise, or if either cannot be resolved, the primary is used, so a worktree is
  // not nested inside the checkout the call came from.
  const fs::path base = (!ec1 && !ec2 && canonical_root == canonical_primary) ? root : primary;

  CORE_TRY(check_worktree_location(base, id));
  WorktreeCreated created;
  write_shared_build_config(base, created.warnings);
  const fs::path worktree = worktree_path(base, id);
  created.path = worktree;

  std::error_code ec;
  const auto status = fs::symlink_status(worktree, ec);
  bool attach = false;
  if (!ec && fs::exists(status)) {
    if (!fs::is_directory(status)) return core::fail(not_a_worktree(worktree));
    // The .git entry is the sign of an existing checkout, so the folder is reused with its branch
    // and changes untouched.
    if (exists_here(worktree / ".git")) {
      attach = true;
    } else {
      fs::directory_iterator it(worktree, ec);
      if (ec) return core::fail("could not inspect the existing worktree dir: " + ec.message());
      // Only an empty folder may be cleared; anything inside it could be someone's work, so the
      // call stops instead.
      if (it != fs::directory_iterator()) return core::fail(not_a_worktree(worktree));
      fs::remove(worktree, ec);
      if (ec) return core::fail("could not clear the empty leftover worktree dir: " + ec.message());
    }
  }
  if (!attach) {
    fs::create_directories(worktree.parent_path(), ec);
    if (ec) return core::fail("Failed to create worktree parent dir: " + ec.message());
    const std::string branch = execution_branch(id);
    // An existing branch is checked out again, which brings back commits from an earlier session.
    // Only when there is none does -b start a new one at the current HEAD of base.
    const bool branch_exists = rev_parse_verify_git(base.string(), "refs/heads/" + branch).has_value();
    auto added = branch_exists ? run_in(base, {"worktree", "add", worktree.string(), branch}, "worktree add")
                               : run_in(base, {"worktree", "add", "-b", branch, worktree.string()}, "worktree add");
    if (!added)
      return core::fail((branch_exists ? "Failed to add worktree: " : "Failed to add worktree with new branch: ") +
                        added.error().message);
    // run_in reports only whether the command ran to completion, so git's own refusal has to be
    // read from the exit code.
    if (added->exit_code != 0) return core::fail("git worktree add failed: " + trimmed(added->err));
  }
  write_worktree_build_config(worktree, base, id, created.warnings);
  // A failure here leaves the new worktree in place; the next call finds its .git entry and
  // carries on from there.
  CORE_TRY(link_sibling_path_deps(base));
  return created;
}

// With keep_dirty false the worktree goes whatever it contains. With keep_dirty true git decides,
// and a worktree it will not remove is returned as Dirty with its changed files.
core::Result<WorktreeRemoval> remove_issue_worktree(const fs::path& root, std::string_view id, bool keep_dirty) {
  CORE_TRY(check_worktree_location(root, id));
  const fs::path worktree = worktree_path(root, id);
  WorktreeRemoval removal;
  if (!keep_dirty) {
    // Done before the existence test, so leftover build output is cleared even if the worktree is
    // already gone.
    remove_build_dir(root, id, removal.warnings);
    if (!exists_here(worktree)) return removal;
    auto removed = run_in(root, {"worktree", "remove", "--force", worktree.string()}, "worktree remove");
    if (!removed) return core::fail("Failed to remove worktree: " + removed.error().message);
    // The exit code alone is not enough: the folder must really have disappeared.
    if (removed->exit_code == 0 && !exists_here(worktree)) return removal;
    // Deletes by hand what git could not, for example a folder git no longer knows as a worktree.
    // The prune that follows drops git's records of worktrees whose folders are gone, so it has to
    // come after the deletion.
    const bool gone = remove_dir_with_retry(worktree, worktrees_dir(root));
    (void)run_in(root, {"worktree", "prune"}, "worktree prune");
    if (!gone) {
      removal.warnings.push_back("worktree dir for " + std::string(id) +
                                 " could not be deleted (a process may hold a file open): " + worktree.string() +
                                 " \xe2\x80\x94 git metadata pruned; the leftover dir is harmless and can be removed "
                                 "manually.");
      removal.kind = WorktreeRemoval::Kind::Leftover;
      removal.worktree = worktree;
    }
    return removal;
  }
  if (!exists_here(worktree)) {
    remove_build_dir(root, id, removal.warnings);
    return removal;
  }
  // Without --force git refuses a worktree with modified or untracked files, and that refusal is
  // what protects the work here.
  auto removed = run_in(root, {"worktree", "remove", worktree.string()}, "worktree remove");
  if (!removed) return core::fail("Failed to remove worktree: " + removed.error().message);
  if (removed->exit_code == 0 && !exists_here(worktree)) {
    // The build folder is deleted only once the worktree is gone, so a worktree that stays keeps
    // its build output.
    remove_build_dir(root, id, removal.warnings);
    return removal;
  }
  // Covers any removal that did not finish, not just changed files, so the list below can be
  // empty, as it also is when status fails.
  removal.kind = WorktreeRemoval::Kind::Dirty;
  removal.worktree = worktree;
  auto status = run_in(worktree, {"status", "--porcelain", "-z", "--untracked-files=all", "--ignore-submodules=none"},
                       "status");
  if (status && status->exit_code == 0) removal.files = porcelain_z_paths(status->out);
  return removal;
}

// ---- commit steps ---------------------------------------------------------------------------

std::vector<std::string> never_committed_pathspecs(std::string_view magic) {
  // kavel's own folder and the code map's outputs, which are regenerated
  // wherever they are needed.
  constexpr std::array<std::string_view, 3> kNeverCommitted = {"**/.kavel/**", "**/.lorvex/**", "**/LORVEX.md"};
  std::vector<std::string> specs;
  for (std::string_view glob : kNeverCommitted) specs.push_back(":(" + std::string(magic) + ")" + std::string(glob));
  return specs;
}

// Returns the id of the tree that the index now describes. Passing that id to
// commit_validated_tree ensures that what was inspected is what gets committed.
core::Result<std::string> stage_all_and_write_tree(const fs::path& dir) {
  std::vector<std::string> add = {"add", "-A", "--", "."};
  for (auto& spec : never_committed_pathspecs("exclude,glob")) add.push_back(std::move(spec));
  CORE_TRY(git_run(dir.string(), add));
  // Whatever of them an earlier `git add` staged goes back to HEAD's state
  // (out of the index when HEAD does not have it, or HEAD is unborn).
  std::vector<std::string> reset = {"reset", "-q", "HEAD", "--"};
  for (auto& spec : never_committed_pathspecs("glob")) reset.push_back(spec);
  // A failed reset is not an error yet: with no HEAD commit there is nothing to reset to, and
  // removing the paths from the index does the same job. Only a failure of that second step is
  // reported.
  if (!git_run(dir.string(), reset)) {
    std::vector<std::string> untrack = {"rm", "-r", "-q", "--cached", "--ignore-unmatch", "--"};
    for (auto& spec : never_committed_pathspecs("glob")) untrack.push_back(std::move(spec));
    CORE_TRY(git_run(dir.string(), untrack));
  }
  CORE_TRY_ASSIGN(run, run_in(dir, {"write-tree"}, "write-tree"));
  if (run.exit_code != 0) return core::fail("git write-tree failed: " + trimmed(run.err));
  return trimmed(run.out);
}

// Commits the index only if its tree is still `expected`, with `parent` as the sole parent.
// Returns true for a new commit and false when the tree equals the parent's, so no empty commit is
// made.
core::Result<bool> commit_validated_tree(const fs::path& dir, const std::string& message, const std::string& expected,
                                         const std::string& parent) {
  // Writing the tree again shows whether something was staged since `expected` was computed.
  CORE_TRY_ASSIGN(written, run_in(dir, {"write-tree"}, "write-tree before commit"));
  if (written.exit_code != 0) return core::fail("git write-tree failed before commit: " + trimmed(written.err));
  const std::string found = trimmed(written.out);
  if (found != expected)
    return core::fail("staged tree changed after validation (expected " + expected + ", found " + found + ")");
  auto parent_tree = rev_parse_verify_git(dir.string(), parent + "^{tree}");
  if (!parent_tree) return core::fail("could not resolve expected parent " + parent);
  if (*parent_tree == expected) {
    // Moves nothing: giving the parent as both new and old value makes git confirm that HEAD is
    // still there, so a commit made meanwhile is reported as a failure.
    CORE_TRY(git_run(dir.string(), {"update-ref", "HEAD", parent, parent}));
    return false;
  }
  // This only creates the commit object; no ref or file changes until the update-ref below.
  CORE_TRY_ASSIGN(committed, run_in(dir, {"commit-tree", expected, "-p", parent, "-m", message}, "commit-tree", true));
  if (committed.exit_code != 0) return core::fail("git commit-tree failed: " + trimmed(committed.err));
  const std::string commit = trimmed(committed.out);
  if (commit.empty()) return core::fail("git commit-tree produced no commit id");
  // The old value makes the move conditional: if HEAD has left `parent` in the meantime git
  // refuses, and the other commit is not overwritten.
  CORE_TRY(git_run(dir.string(), {"update-ref", "HEAD", commit, parent}));
  return true;
}

// A detached HEAD makes symbolic-ref fail, so nullopt covers that state as well as a failed run.
std::optional<std::string> symbolic_head_branch(const fs::path& dir) {
  auto run = run_in(dir, {"symbolic-ref", "--quiet", "--short", "HEAD"}, "symbolic-ref HEAD");
  if (!run || run->exit_code != 0) return std::nullopt;
  std::string branch = trimmed(run->out);
  if (branch.empty()) return std::nullopt;
  return branch;
}

// Returns the full name and the id: "kavel/FIX-12" gives {"kavel/FIX-12", "FIX-12"}. The id is not
// checked for safety here.
std::optional<std::pair<std::string, std::string>> strip_kavel_branch_prefix(std::string_view name) {
  constexpr std::string_view kPrefix = "kavel/";
  if (!name.starts_with(kPrefix)) return std::nullopt;
  return std::pair{std::string(name), std::string(name.substr(kPrefix.size()))};
}

// ---- preserving work --------------------------------------------------------------------------

namespace {

std::string preserve_message(std::string_view id, std::size_t count) {
  const std::string i(id);
  return "wip(" + i + "): preserve uncommitted work at stop\n\nKavel committed " + std::to_string(count) +
         " uncommitted file(s) from the " + i +
         " execution worktree before tearing it down, so stopping could not destroy work (SAFE-10, DEC-114). Resume "
         "with `kavel start " +
         i + "`.\n";
}

// Where a preserving commit ended up: `reference` is the branch or ref that holds it, and `hint`
// is the command that brings the work back.
struct Kept {
  std::string reference;
  std::string hint;
};

// Keeps `commit` on the execution branch when it can move there by
// fast-forward, else under the preserved ref, whose earlier tip is first
// kept under a history ref named by that tip.
core::Result<Kept> keep_preserving_commit(const fs::path& root, const fs::path& worktree, std::string_view id,
                                          const std::string& commit) {
  const std::string branch = execution_branch(id);
  const Kept on_branch{branch, "kavel start " + std::string(id)};
  // With HEAD on the execution branch, the commit step already moved that branch, so nothing is
  // left to do. The cases below handle a detached HEAD or another branch.
  if (symbolic_head_branch(worktree) == branch) return on_branch;
  const std::string branch_ref = "refs/heads/" + branch;
  auto existing = rev_parse_verify_git(worktree.string(), branch_ref);
  if (!existing) {
    CORE_TRY(git_run(worktree.string(), {"update-ref", branch_ref, commit, ""}));
    return on_branch;
  }
  auto ancestor = run_in(worktree, {"merge-base", "--is-ancestor", *existing, commit}, "merge-base --is-ancestor");
  // Exit code 0 means the branch tip is an ancestor of the commit, so moving the branch loses
  // nothing. Any other outcome leaves the branch alone and uses the preserved ref.
  if (ancestor && ancestor->exit_code == 0) {
    // Naming the tip that was just tested makes git refuse if the branch has moved since.
    CORE_TRY(git_run(worktree.string(), {"update-ref", branch_ref, commit, *existing}));
    return on_branch;
  }
  const std::string preserved = "refs/kavel/preserved/" + std::string(id);
  auto earlier = rev_parse_verify_git(worktree.string(), preserved);
  if (earlier && *earlier != commit) {
    // Using the old tip's id in the name gives different tips different refs, so repeated stops do
    // not overwrite each other's history.
    const std::string history = "refs/kavel/preserved-history/" + std::string(id) + "/" + *earlier;
    CORE_TRY(git_run(worktree.string(), {"update-ref", history, *earlier}));
  }
  CORE_TRY(git_run(worktree.string(), {"update-ref", preserved, commit, earlier.value_or("")}));
  return Kept{preserved, "git -C " + root.string() + " switch -c recover-" + std::string(id) + " " + commit};
}

}  // namespace

// Commits whatever is uncommitted in the worktree and reports where it was kept. nullopt means
// there was no checkout or nothing to save.
core::Result<std::optional<PreservedWork>> preserve_worktree_changes(const fs::path& root, std::string_view id) {
  CORE_TRY(check_worktree_location(root, id));
  const fs::path worktree = worktree_path(root, id);
  std::optional<PreservedWork> result;
  // A process may still be writing while a round commits, so up to two further rounds pick up what
  // changed. A clean round ends the loop early.
  for (int round = 0; round < 3; ++round) {
    if (!exists_here(worktree / ".git")) break;
    // HEAD is read before staging and then used as the expected parent, so a commit made by
    // someone else in between causes a failure instead of being built over.
    auto head = rev_parse_verify_git(worktree.string(), "HEAD");
    if (!head) return core::fail("could not resolve HEAD in the " + std::string(id) + " worktree");
    CORE_TRY_ASSIGN(tree, stage_all_and_write_tree(worktree));
    CORE_TRY_ASSIGN(diff, run_in(worktree, {"diff", "--cached", "--name-only", "-z", "HEAD", "--"},
                                 "diff --cached --name-only HEAD"));
    if (diff.exit_code != 0)
      return core::fail("git diff failed while enumerating preserved worktree files: " + git_failure_detail(diff.err));
    const std::vector<std::string> files = nul_separated_sorted(diff.out);
    if (files.empty()) break;
    CORE_TRY_ASSIGN(committed, commit_validated_tree(worktree, preserve_message(id, files.size()), tree, *head));
    if (!committed) break;
    auto commit = rev_parse_verify_git(worktree.string(), "HEAD");
    if (!commit) return core::fail("could not resolve the preserving commit for " + std::string(id));
    // The commit must be anchored before the worktree can go: on a detached HEAD nothing else
    // would keep it reachable after removal.
    CORE_TRY_ASSIGN(kept, keep_preserving_commit(root, worktree, id, *commit));
    if (!result) result.emplace();
    result->reference = kept.reference;
    // The latest commit is enough to report, because a later round builds on the commit of the one
    // before.
    result->commit = *commit;
    result->recover_hint = kept.hint;
    // Merges the file lists of the rounds without duplicates: a and b, then b and c, give three
    // files rather than four.
    std::set<std::string> all(result->files.begin(), result->files.end());
    all.insert(files.begin(), files.end());
    result->files.assign(all.begin(), all.end());
    result->file_count = result->files.size();
  }
  return result;
}

// Reports what a teardown could lose. It returns no errors: a git call that fails counts as zero
// commits or no files, and an unsafe id gives an empty result.
ExecutionWork execution_work(const fs::path& root, std::string_view id) {
  ExecutionWork work;
  if (!worktree_id_is_safe(id)) return work;
  const std::string integration = "refs/heads/" + default_branch(root.string());
  // Counts commits on `tip` that the default branch lacks, or 0 if the tip does not exist. The
  // directory matters because HEAD means something different in the worktree than in the main
  // checkout.
  auto unmerged = [&](const fs::path& dir, const std::string& tip) -> std::uint32_t {
    if (!rev_parse_verify_git(dir.string(), tip + "^{commit}")) return 0;
    auto run = run_in(dir, {"rev-list", "--count", integration + ".." + tip}, "rev-list --count");
    if (!run || run->exit_code != 0) return 0;
    try {
      return static_cast<std::uint32_t>(std::stoul(trimmed(run->out)));
    } catch (...) {
      return 0;
    }
  };
  work.unmerged_commits = unmerged(root, "refs/heads/" + execution_branch(id));
  const fs::path worktree = worktree_path(root, id);
  if (!exists_here(worktree) || !check_worktree_location(root, id)) return work;
  work.worktree = true;
  // HEAD can be ahead of the execution branch when detached or on another branch. The larger count
  // is taken rather than the sum, since the two usually share commits.
  work.unmerged_commits = std::max(work.unmerged_commits, unmerged(worktree, "HEAD"));
  auto status = run_in(worktree, {"status", "--porcelain", "-z", "--untracked-files=all", "--ignore-submodules=none"},
                       "status");
  if (status && status->exit_code == 0) work.uncommitted = porcelain_z_paths(status->out);
  return work;
}

// Returns true only if the branch was deleted. It is kept while its worktree folder exists, or
// when its tip is not contained in the local default branch.
bool delete_branch_if_merged(const fs::path& root, std::string_view id) {
  if (!worktree_id_is_safe(id) || exists_here(worktree_path(root, id))) return false;
  const std::string branch_ref = "refs/heads/" + execution_branch(id);
  auto tip = rev_parse_verify_git(root.string(), branch_ref);
  if (!tip) return false;
  auto integration = rev_parse_verify_git(root.string(), "refs/heads/" + default_branch(root.string()));
  if (!integration || !git_is_ancestor(root.string(), *tip, *integration)) return false;
  // Passing the tip that was checked makes git refuse the deletion if a new commit has arrived on
  // the branch since.
  return static_cast<bool>(git_run(root.string(), {"update-ref", "-d", branch_ref, *tip}));
}

// ---- sibling links --------------------------------------------------------------------------------

namespace {

// Walks nested tables and records a link for a `path` string that climbs exactly one level. From a
// worktree, "../core/sub" leads to .kavel/worktrees/core/sub, so a link named core is planned
// there, pointing to the real folder beside the root. "../../x" is left out.
void collect_sibling_path_deps(const fs::path& root, const fs::path& worktrees, const toml::Value& value,
                               std::vector<SiblingLink>& links) {
  if (!value.is_table()) return;
  if (const toml::Value* path = value.find("path"); path && path->kind == toml::Kind::String) {
    const fs::path given(path->text);
    auto it = given.begin();
    if (it != given.end() && *it == "..") {
      ++it;
      if (it != given.end()) {
        const fs::path name = *it;
        const std::string text = name.string();
        if (!text.empty() && text != "." && text != ".." && root.has_parent_path())
          links.push_back({worktrees / name, root.parent_path() / name});
      }
    }
  }
  for (const auto& entry : value.entries) collect_sibling_path_deps(root, worktrees, entry.value, links);
}

core::Result<toml::Value> read_manifest(const fs::path& file) {
  auto text = read_text(file);
  if (!text) return core::fail("Failed to read " + file.string() + ": " + std::generic_category().message(errno));
  auto parsed = toml::parse_document(*text);
  if (!parsed) return core::fail("Failed to parse " + file.string() + ": " + parsed.error().message);
  return std::move(*parsed);
}

}  // namespace

// Makes relative dependencies on neighbouring crates work from inside a worktree, including those
// that the neighbours themselves declare. Links that already lead to the right place are kept, so
// it can run on each creation.
core::Status link_sibling_path_deps(const fs::path& root_in) {
  // The manifest's relative paths are judged against the checkout as it is
  // spelled, made absolute so its parent is the folder beside it.
  std::error_code ec;
  const fs::path root = fs::absolute(root_in, ec).lexically_normal();
  if (ec) return {};
  const fs::path manifest = root / "Cargo.toml";
  // Without a Cargo manifest there is nothing to link, which is not an error.
  if (!exists_here(manifest)) return {};
  CORE_TRY_ASSIGN(parsed, read_manifest(manifest));
  const fs::path worktrees = worktrees_dir(root);
  fs::create_directories(worktrees, ec);
  if (ec) return core::fail("Failed to create worktree parent dir: " + ec.message());
  std::vector<SiblingLink> links;
  collect_sibling_path_deps(root, worktrees, parsed, links);
  // Keyed by link path and shared with the loop below, so crates that depend on each other are
  // read once and the walk ends.
  std::set<fs::path> seen;
  std::vector<fs::path> stack;
  for (const auto& link : links)
    if (seen.insert(link.link).second) stack.push_back(link.target);
  while (!stack.empty()) {
    const fs::path sibling = stack.back();
    stack.pop_back();
    auto sub = read_manifest(sibling / "Cargo.toml");
    // A sibling whose manifest is missing or broken is not searched further, but its own link is
    // still made. Only the root's manifest has to be readable.
    if (!sub) continue;
    std::vector<SiblingLink> found;
    // The root is passed again rather than the sibling: siblings share the root's parent, so their
    // "../x" means the same folder.
    collect_sibling_path_deps(root, worktrees, *sub, found);
    for (auto& link : found)
      if (seen.insert(link.link).second) {
        stack.push_back(link.target);
        links.push_back(std::move(link));
      }
  }
  std::set<fs::path> made;
  for (const auto& link : links) {
    // The first batch can hold the same crate twice, for instance as a normal and a dev
    // dependency, so repeats are skipped here.
    if (!made.insert(link.link).second) continue;
    if (!exists_here(link.link)) {
      fs::create_directory_symlink(link.target, link.link, ec);
      if (ec)
        return core::fail("Failed to create symlink " + link.link.string() + " -> " + link.target.string() + ": " +
                          ec.message());
      continue;
    }
    std::error_code a, b;
    const fs::path at = fs::canonical(link.link, a);
    const fs::path want = fs::canonical(link.target, b);
    // An existing entry is accepted if it resolves to the wanted folder, and is left alone if
    // either side cannot be resolved. An issue worktree that has the same name as a sibling crate
    // ends in this error.
    if (!a && !b && at != want)
      return core::fail("Cannot create sibling path-dep link " + link.link.string() + " -> " + link.target.string() +
                        ": path already points to " + at.string());
  }
  return {};
}

}  // namespace git
