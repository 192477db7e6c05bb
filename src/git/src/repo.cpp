/*
 * Answers questions about a repository and makes the commits and ref updates that the rest of the
 * program needs. Lookups of the store root and of ref ids try a cheap reader first and turn to
 * libgit2 or a git child only when it has no answer. Helpers that return a bool or an optional
 * fold a failed git run into "no" or "none", while those returning a Result or Status keep a child
 * that did not start or finish apart from one that exited with an error. Work that changes a
 * repository uses the configured builders, and most plain questions go through plain().
 */
#include "git/repo.hpp"

#include "refs_in_process.hpp"
#include "refs_on_disk.hpp"

#include "core/fs.hpp"
#include "core/worker_pool.hpp"

#include <algorithm>
#include <chrono>
#include <unistd.h>
#include <git2.h>
#include <openssl/crypto.h>
#include <set>
#include <sstream>
#include <system_error>

namespace git {

namespace fs = std::filesystem;

namespace {

// A plain `git -C <dir> ...` with none of the builder's settings. Local and
// quick, but still bounded by the local limit so a wedged repository can
// never hang a caller.
CommandRun plain(const std::string& dir, std::vector<std::string> args) {
  GitCommand c = plain_git();
  c.args = {"-C", dir};
  c.args.insert(c.args.end(), args.begin(), args.end());
  return run_command_with_timeout(std::move(c), local_git_timeout());
}

// Empty lines are kept, and a carriage return before the line feed is dropped.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// Takes off one outer pair of quotes only; escapes inside the name stay as git wrote them.
std::string unquote(std::string s) {
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') return s.substr(1, s.size() - 2);
  return s;
}

// The path part of a porcelain status line, or none when the fourth byte is
// missing or does not start a character.
std::optional<std::string> porcelain_path(std::string_view line) {
  // Two status letters and a space come before the path, so " M src/a.cpp" gives "src/a.cpp".
  if (line.size() < 3) return std::nullopt;
  if (line.size() == 3) return std::string();
  // A byte of the form 10xxxxxx is the middle of a UTF-8 character, so cutting here would split
  // one.
  if ((static_cast<unsigned char>(line[3]) & 0xc0) == 0x80) return std::string();
  return std::string(line.substr(3));
}

// Matches LORVEX.md at the top of the repository only, and whatever lies below .lorvex/. The slash
// in the prefix keeps a name such as ".lorvexrc" out.
bool is_code_map_output(const std::string& path) {
  std::string p = unquote(path);
  return p == "LORVEX.md" || p.rfind(".lorvex/", 0) == 0;
}

}  // namespace

// Works on the text of the path alone: the path need not exist, symbolic links are not resolved
// and ".." parts stay. With /w as the current folder, "./a/" becomes "/w/a".
core::Result<fs::path> absolutize_path(const fs::path& path) {
  fs::path base = path;
  if (!path.is_absolute()) {
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    if (ec) return core::fail("Failed to read current directory: " + ec.message());
    base = cwd / path;
  }
  fs::path out;
  for (const auto& part : base) {
    // A trailing slash shows up as an empty last part; appending it would put the slash back.
    if (part == "." || part.empty()) continue;
    out /= part;
  }
  return out.empty() ? fs::path("/") : out;
}

// Expects an absolute path, since the walk goes by parent_path and a relative one would end before
// reaching the folders above the current one. The nearest match wins, so a nested repository hides
// the one around it.
std::optional<fs::path> find_dot_git_upward(const fs::path& absolute) {
  std::error_code ec;
  for (fs::path dir = absolute;; dir = dir.parent_path()) {
    fs::path marker = dir / ".git";
    auto status = fs::symlink_status(marker, ec);
    if (!ec && fs::exists(status)) {
      // A linked worktree has a file named .git, which is taken without looking inside. A folder
      // must also hold HEAD, so an empty .git folder does not stop the search.
      if (!fs::is_directory(fs::status(marker, ec))) return dir;
      if (fs::exists(marker / "HEAD", ec)) return dir;
    }
    // The root folder is its own parent, which ends the loop.
    if (dir == dir.parent_path()) return std::nullopt;
  }
}

core::Result<fs::path> find_git_root(const fs::path& path) {
  CORE_TRY_ASSIGN(absolute, absolutize_path(path));
  auto root = find_dot_git_upward(absolute);
  if (!root) return core::fail("Not inside a git repository");
  return *root;
}

void set_up_in_process_git_beside() {
  // libgit2's set-up starts OpenSSL, which would register its clean-up to run
  // at exit from the helper thread, after this function's join was
  // registered: the exit would then free OpenSSL's locks under a set-up
  // still going on. OpenSSL is told here, first, to leave its state alone
  // at exit; the process is ending then anyway.
  OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
  // Being static, this starts the set-up on the first call only; later calls pass it by.
  static core::Beside beside([] { in_process::set_up(); });
}

// Leads a linked worktree to the main checkout, so that all checkouts of one repository share one
// store root. When no repository can be opened, or it has no work tree, the path given comes back.
fs::path resolve_store_root(const fs::path& path) {
  if (auto main = on_disk::main_work_tree(path)) return *main;
  in_process::set_up();
  git_repository* repo = nullptr;
  // With no flags set, libgit2 also searches the parent folders, so a path deep inside a work tree
  // still finds its repository.
  if (git_repository_open_ext(&repo, path.c_str(), 0, nullptr) != 0) return path;
  fs::path result = path;
  if (git_repository_is_worktree(repo)) {
    // The common folder is the main repository's .git: open it for its work tree.
    git_repository* main = nullptr;
    if (const char* common = git_repository_commondir(repo); common &&
        git_repository_open(&main, common) == 0) {
      // The text of workdir belongs to the repository object, so it is copied into a path before
      // that object is freed. A bare repository has no work tree, and result then stays as it was.
      if (const char* workdir = git_repository_workdir(main)) result = fs::path(workdir).lexically_normal();
      git_repository_free(main);
    }
  } else if (const char* workdir = git_repository_workdir(repo)) {
    result = fs::path(workdir).lexically_normal();
  }
  git_repository_free(repo);
  // libgit2 reports folders with a trailing separator.
  if (result.has_filename() == false && result != result.root_path()) result = result.parent_path();
  return result;
}

// Compares whole neighbouring parts, so "/r/.kavel/cache/x" matches and "/r/.kavel/cached" does
// not. The bound is written as i + 1 because size() - 1 would wrap around for an empty path.
bool is_kavel_cache_path(const fs::path& path) {
  std::vector<fs::path> parts(path.begin(), path.end());
  for (std::size_t i = 0; i + 1 < parts.size(); ++i)
    if (parts[i] == ".kavel" && parts[i + 1] == "cache") return true;
  return false;
}

// Tests the form only and does not ask whether the object exists: "00Ff" passes, "abc" is too
// short. A branch name made of hex digits passes as well.
bool looks_like_object_id(std::string_view text) {
  if (text.size() < 4 || text.size() > 64) return false;
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); });
}

// Git counts a commit as its own ancestor, so equal ids give true. An unknown id or a run that
// fails gives false, the same as a plain "no".
bool git_is_ancestor(const std::string& dir, const std::string& a, const std::string& b) {
  return plain(dir, {"merge-base", "--is-ancestor", a, b}).succeeded();
}

core::Status git_init_repo(const fs::path& dir) {
  CORE_TRY_ASSIGN(absolute, absolutize_path(dir));
  // Git itself would agree to create a repository inside another one, so the refusal has to come
  // before init runs.
  if (auto existing = find_dot_git_upward(absolute))
    return core::fail(absolute.string() + " is already inside the git repository at " + existing->string());
  GitCommand c = git_command();
  c.args.insert(c.args.end(), {"-C", absolute.string(), "init"});
  CORE_TRY_ASSIGN(run, run_git_bounded(std::move(c), "init"));
  if (run.exit_code != 0) return core::fail("git init failed: " + trimmed(run.err));
  return {};
}

// The exit code carries the answer: 0 means ignored. Anything else, an error or a timeout
// included, reads as not ignored. The "--" keeps a path that starts with a dash from being taken
// for an option.
bool git_check_ignored(const std::string& root, const std::string& path) {
  GitCommand c = plain_git();
  c.args = {"-C", root, "check-ignore", "-q", "--", path};
  auto run = run_git_bounded(std::move(c), "check-ignore");
  return run && run->exit_code == 0;
}

// A compare and swap: git moves the ref only while it still holds expected_old. If another process
// moved it in between, git exits with an error and the ref keeps that other value, so the caller
// must read it again before trying once more.
core::Status update_store_ref(const std::string& root, const std::string& new_commit, const std::string& expected_old) {
  GitCommand c = git_command();
  c.args.insert(c.args.end(), {"-C", root, "update-ref", std::string(kStoreRef), new_commit, expected_old});
  CommandRun run = run_command_with_timeout(std::move(c), local_git_timeout());
  // A child that never started or ran out of time has no exit code worth reading, so both cases
  // are dealt with before exit_code is looked at.
  if (run.kind == CommandRun::Kind::SpawnFailed) return core::fail("Failed to update refs/kavel/store: " + run.spawn_error);
  if (run.kind == CommandRun::Kind::TimedOut)
    return core::fail("Failed to update refs/kavel/store: git did not complete within " +
                      std::to_string(local_git_timeout().count()) + "ms");
  if (run.exit_code != 0) return core::fail("git update-ref for store sync failed: " + trimmed(run.err));
  return {};
}

namespace {

// `git add <add_args>`, then one commit, then the short hash of HEAD.
core::Result<std::string> add_commit_short_head(const std::string& dir, const std::vector<std::string>& add_args,
                                                const std::string& message) {
  GitCommand add = git_command_native_eol();
  add.args.insert(add.args.end(), {"-C", dir, "add"});
  add.args.insert(add.args.end(), add_args.begin(), add_args.end());
  CORE_TRY_ASSIGN(added, run_git_bounded(std::move(add), "add"));
  if (added.exit_code != 0) return core::fail("git add failed: " + trimmed(added.err));
  GitCommand commit = git_command_native_eol();
  // No paths are named here, so the commit takes the whole index, including anything staged before
  // this call. When the commit fails, the files just added stay staged.
  commit.args.insert(commit.args.end(), {"-C", dir, "commit", "-m", message});
  CORE_TRY_ASSIGN(committed, run_git_bounded(std::move(commit), "commit"));
  if (committed.exit_code != 0) {
    // Git reports "nothing to commit" on standard output, so that text is used when the error
    // stream is empty.
    std::string why = trimmed(committed.err);
    return core::fail("git commit failed: " + (why.empty() ? trimmed(committed.out) : why));
  }
  GitCommand head = git_command();
  head.args.insert(head.args.end(), {"-C", dir, "rev-parse", "--short", "HEAD"});
  CORE_TRY_ASSIGN(parsed, run_git_bounded(std::move(head), "rev-parse"));
  // The commit already exists at this point; a failure here means only that its short hash could
  // not be read.
  if (parsed.exit_code != 0) return core::fail("git rev-parse failed after the commit: " + trimmed(parsed.err));
  return trimmed(parsed.out);
}

}  // namespace

// With -A, new, changed and deleted files are all staged.
core::Result<std::string> commit_all_and_short_head(const fs::path& dir, const std::string& message) {
  CORE_TRY_ASSIGN(absolute, absolutize_path(dir));
  return add_commit_short_head(absolute.string(), {"-A"}, message);
}

// Shows what a first "add everything" would take, without creating a .git in the folder. A
// throwaway bare repository has an empty index, so every file that the ignore rules let through
// counts as untracked. The paths are relative to dir and come back sorted.
core::Result<std::vector<std::string>> unignored_files_before_init(const fs::path& dir) {
  CORE_TRY_ASSIGN(absolute, absolutize_path(dir));
  // The process id separates concurrent processes, and the clock value separates calls within one
  // process.
  fs::path scratch = core::temporary_folder() / ("kavel-preview-" + std::to_string(::getpid()) + "-" +
                                                    std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  // Declared before git runs, so the scratch folder goes away on each return below, also when init
  // stops halfway. The error code form keeps remove_all from throwing out of a destructor.
  struct Remove {
    fs::path path;
    ~Remove() {
      std::error_code e;
      fs::remove_all(path, e);
    }
  } remove{scratch};
  GitCommand init = git_command();
  init.args.insert(init.args.end(), {"init", "-q", "--bare", scratch.string()});
  CORE_TRY_ASSIGN(made, run_git_bounded(std::move(init), "init"));
  if (made.exit_code != 0) return core::fail("git init failed: " + trimmed(made.err));
  GitCommand list = git_command();
  // With -z, names end in a zero byte and are not quoted, so spaces, line feeds and non-ASCII
  // letters arrive unchanged.
  list.args.insert(list.args.end(), {"--git-dir=" + scratch.string(), "--work-tree=" + absolute.string(), "-C",
                                     absolute.string(), "ls-files", "-z", "--others", "--exclude-standard"});
  CORE_TRY_ASSIGN(listed, run_git_bounded(std::move(list), "ls-files"));
  if (listed.exit_code != 0) return core::fail("git ls-files failed: " + trimmed(listed.err));
  std::vector<std::string> files;
  // For "a\0b\0" the pieces start at 0 and 2, and pos then reaches 4, the size, which ends the
  // loop. A last name without its zero byte is still taken.
  for (std::size_t pos = 0; pos < listed.out.size();) {
    std::size_t end = listed.out.find('\0', pos);
    if (end == std::string::npos) end = listed.out.size();
    if (end > pos) files.push_back(listed.out.substr(pos, end - pos));
    pos = end + 1;
  }
  std::sort(files.begin(), files.end());
  return files;
}

core::Result<std::string> commit_paths_and_short_head(const fs::path& dir, const std::vector<std::string>& paths,
                                                      const std::string& message) {
  CORE_TRY_ASSIGN(absolute, absolutize_path(dir));
  std::vector<std::string> args = {"--"};
  std::error_code ec;
  // Git add refuses the whole list when one path matches nothing, so paths that are gone are left
  // out.
  for (const auto& path : paths)
    if (fs::exists(absolute / path, ec)) args.push_back(path);
  // A size of 1 means only the "--" is left. Going on would add nothing and then commit whatever
  // the index already held.
  if (args.size() == 1) return core::fail("git commit failed: none of the files to commit is still there");
  return add_commit_short_head(absolute.string(), args, message);
}

// Looks for changes to tracked files that would matter to a user: untracked files, the store below
// .kavel/ and the code map's own output do not count. It stops at the first real change.
bool dirty_tracked_files(const std::string& dir) {
  (void)plain(dir, {"update-index", "-q", "--refresh"});
  CommandRun status = plain(dir, {"status", "--porcelain"});
  if (!status.succeeded()) return false;
  for (const auto& line : lines_of(status.out)) {
    if (line.rfind("??", 0) == 0) continue;
    std::string path = porcelain_path(line).value_or("");
    if (path.rfind(".kavel/", 0) == 0) continue;
    // A rename line holds two paths, "old -> new", which the checks below cannot take as one, so
    // it counts as a change at once.
    if (path.find(" -> ") != std::string::npos) return true;
    if (is_code_map_output(path)) continue;
    // Status also lists a file that was staged and then put back. Comparing the work tree with
    // HEAD lets such a file pass; a diff that fails counts as a change.
    CommandRun diff = plain(dir, {"diff", "--quiet", "HEAD", "--", path});
    if (!diff.succeeded()) return true;
  }
  return false;
}

std::optional<std::string> lorvex_output_path_in_status(std::string_view line) {
  auto path = porcelain_path(line);
  if (!path) return std::nullopt;
  std::string p = trimmed(*path);
  if (p.find(" -> ") != std::string::npos || !is_code_map_output(p)) return std::nullopt;
  return p;
}

// The set removes duplicates and puts the paths in order. A failed status gives an empty list.
std::vector<std::string> changed_code_map_outputs(const std::string& dir) {
  CommandRun status = plain(dir, {"status", "--porcelain"});
  if (!status.succeeded()) return {};
  std::set<std::string> found;
  for (const auto& line : lines_of(status.out))
    if (auto p = lorvex_output_path_in_status(line)) found.insert(*p);
  return {found.begin(), found.end()};
}

std::optional<std::string> git_head_commit(const std::string& dir) {
  // An answer found in process is final, even when it says that HEAD does not resolve; git is
  // started only when there is no answer at all.
  if (auto answered = in_process::ref_id(dir, "HEAD")) return *answered;
  CommandRun run = plain(dir, {"rev-parse", "HEAD"});
  if (!run.succeeded()) return std::nullopt;
  return trimmed(run.out);
}

// Has three outcomes: a failure when git did not start or finish, an empty optional when the
// revision does not resolve, and otherwise the id. The step text completes "Failed to ..." in the
// message, so it should begin with a verb.
core::Result<std::optional<std::string>> git_rev_parse_verify(const std::string& root, const std::string& revision,
                                                             const std::string& step) {
  if (auto answered = in_process::ref_id(root, revision)) return *answered;
  CommandRun run = plain(root, {"rev-parse", "--verify", "--quiet", revision});
  if (run.kind == CommandRun::Kind::SpawnFailed) return core::fail("Failed to " + step + ": " + run.spawn_error);
  if (run.kind == CommandRun::Kind::TimedOut) return core::fail("Failed to " + step + ": git timed out");
  std::string out = trimmed(run.out);
  if (run.exit_code != 0 || out.empty()) return std::optional<std::string>{};
  return std::optional<std::string>{out};
}

// Resolves a file inside a revision, which goes to git directly with no in-process attempt. A
// missing file is an empty optional, not a failure.
core::Result<std::optional<std::string>> git_rev_parse_verify_quiet(const std::string& root,
                                                                   const std::string& revision,
                                                                   const std::string& path) {
  CommandRun run = plain(root, {"rev-parse", "--verify", "--quiet", revision + ":" + path});
  // Only a child that failed to start leaves a spawn_error, so an empty one is reported as a
  // timeout.
  if (run.kind != CommandRun::Kind::Completed)
    return core::fail("Failed to resolve store blob " + revision + ":" + path + ": " +
                      (run.spawn_error.empty() ? "git timed out" : run.spawn_error));
  std::string out = trimmed(run.out);
  if (run.exit_code != 0 || out.empty()) return std::optional<std::string>{};
  return std::optional<std::string>{out};
}

// The same lookup as git_rev_parse_verify for callers that do not need the reason: a timeout and
// an unknown revision both give none.
std::optional<std::string> rev_parse_verify_git(const std::string& root, const std::string& revision) {
  if (auto answered = in_process::ref_id(root, revision)) return *answered;
  CommandRun run = plain(root, {"rev-parse", "--verify", "--quiet", revision});
  std::string out = trimmed(run.out);
  if (!run.succeeded() || out.empty()) return std::nullopt;
  return out;
}

// Must be called before the command is run, as it only adds to its environment. The switch is read
// with --local, so a user's global configuration cannot turn it on, and --bool turns spellings
// such as "yes" or "1" into "true".
void apply_git_auth_env(const std::string& dir, GitCommand& command) {
  CommandRun run = plain(dir, {"config", "--local", "--bool", "--get", "kavel.githubHttpsAuth"});
  if (!run.succeeded() || trimmed(run.out) != "true") return;
  // Hides the user's global configuration from this one command, so address rewrites or credential
  // helpers set there do not apply.
  command.env.emplace_back("GIT_CONFIG_GLOBAL", "/dev/null");
  command.env.emplace_back("SSH_AUTH_SOCK", std::nullopt);
}

}  // namespace git
