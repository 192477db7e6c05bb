/*
 * Keeps shallow clones of linked projects under .kavel/cache and sends a workspace's own .kavel
 * files to its remote. A remote URL is first checked and stripped of credentials, and the cleaned
 * form then gives both the folder name and the address git clones from, so each function that
 * takes a URL arrives at the same folder. One path clones or updates over the network, while
 * another only looks up what is already there. The commit path stages, commits and pushes in that
 * order and ends early when there is nothing to commit.
 */
#include "git/linked_cache.hpp"

#include <functional>
#include <system_error>

#include "core/text.hpp"
#include "git/repo.hpp"
#include "git/runner.hpp"
#include "git/store_remote.hpp"
#include "git/store_snapshot.hpp"

namespace git {

namespace fs = std::filesystem;

namespace {

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

void strip_prefix(std::string& s, std::string_view p) {
  if (starts_with(s, p)) s.erase(0, p.size());
}

// Looks at .git without following it, so a .git file or a symbolic link counts as well as a
// folder.
bool has_gitdir(const fs::path& dir) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(dir / ".git", ec));
}

// The URL goes through redact_credentials because these messages are built from the caller's raw
// text, before any password has been removed.
std::string refused(std::string_view url, std::string_view why) {
  return "Linked project remote " + redact_credentials(url) + " " + std::string(why) + ".";
}

}  // namespace

std::string sanitize_remote_url_for_path(std::string_view url) {
  std::string s(url);
  strip_prefix(s, "git@");
  strip_prefix(s, "https://");
  strip_prefix(s, "http://");
  strip_prefix(s, "ssh://");
  if (s.size() >= 4 && s.compare(s.size() - 4, 4, ".git") == 0) s.erase(s.size() - 4);
  for (char& c : s)
    if (c == '.' || c == '/' || c == '\\' || c == ':' || c == '@') c = '_';
  return s;
}

core::Result<std::string> checked_remote_cache_url(std::string_view url) {
  std::string u(url);
  // Git reads an argument with a leading '-' as an option.
  if (u.empty() || u.front() == '-') return core::fail(refused(url, "is not an https or ssh URL"));
  for (char c : u)
    if (static_cast<unsigned char>(c) < 0x20 || c == ' ') return core::fail(refused(url, "holds white space or control characters"));
  std::string scheme;
  if (starts_with(u, "https://")) scheme = "https://";
  else if (starts_with(u, "ssh://")) scheme = "ssh://";
  if (!scheme.empty()) {
    std::size_t host = scheme.size();
    std::size_t end = u.find('/', host);
    std::string authority = u.substr(host, end == std::string::npos ? std::string::npos : end - host);
    // The last '@' ends the user part, so a password that itself contains '@' is removed whole.
    std::size_t at = authority.rfind('@');
    if (at != std::string::npos) {
      std::string user = authority.substr(0, at);
      // A password never goes to git or into the cache; an https user name
      // without one is useless to git's credential helpers, so it goes too.
      std::string kept = scheme == "ssh://" ? user.substr(0, user.find(':')) : std::string();
      authority = (kept.empty() ? "" : kept + "@") + authority.substr(at + 1);
    }
    if (authority.empty() || authority.front() == '-') return core::fail(refused(url, "names no host"));
    u = scheme + authority + (end == std::string::npos ? "" : u.substr(end));
  } else {
    // The scp-like ssh form user@host:path; a local path or any other
    // transport (file://, ext::, fd::) is refused.
    std::size_t colon = u.find(':');
    std::size_t slash = u.find('/');
    // The colon must come before any slash: "h:a/b" passes, while "./a:b" is a local path and is
    // refused.
    bool scp = colon != std::string::npos && colon > 0 && (slash == std::string::npos || slash > colon) &&
               u.find("::") == std::string::npos && u.find("://") == std::string::npos;
    if (!scp) return core::fail(refused(url, "is not an https or ssh URL"));
    std::string userhost = u.substr(0, colon);
    std::size_t at = userhost.find('@');
    if (at != std::string::npos && userhost.find(':') != std::string::npos) return core::fail(refused(url, "is malformed"));
    std::string host = at == std::string::npos ? userhost : userhost.substr(at + 1);
    if (host.empty() || host.front() == '-') return core::fail(refused(url, "names no host"));
  }
  std::string name = sanitize_remote_url_for_path(u);
  if (name.find_first_not_of('_') == std::string::npos)
    return core::fail(refused(url, "gives no usable cache folder name"));
  return u;
}

core::Result<fs::path> remote_cache_dir(const fs::path& workspace_root, std::string_view url) {
  CORE_TRY_ASSIGN(checked, checked_remote_cache_url(url));
  return workspace_root / ".kavel" / "cache" / sanitize_remote_url_for_path(checked);
}

// Clones when the folder has no .git and pulls otherwise. A failed clone is an error because there
// is nothing to use, but a pull that fails or times out still returns the existing clone with a
// warning, so work can go on with older content. Only a pull that could not be started is an
// error.
core::Result<RemoteCacheClone> refresh_remote_cache_clone(const fs::path& workspace_root, std::string_view url) {
  CORE_TRY_ASSIGN(checked, checked_remote_cache_url(url));
  fs::path dir = workspace_root / ".kavel" / "cache" / sanitize_remote_url_for_path(checked);
  auto limit = git_network_timeout();
  if (!has_gitdir(dir)) {
    std::error_code ec;
    fs::create_directories(dir.parent_path(), ec);
    if (ec) return core::fail("Failed to create cache dir: " + ec.message());
    GitCommand clone = git_command();
    clone.args.insert(clone.args.end(), {"clone", "--depth", "1", "-q", "--", checked, dir.string()});
    CommandRun run = run_command_with_timeout(std::move(clone), limit);
    if (run.kind == CommandRun::Kind::SpawnFailed) return core::fail("Failed to run git clone: " + run.spawn_error);
    if (run.kind == CommandRun::Kind::TimedOut)
      return core::fail("git clone timed out after " + std::to_string(limit.count()) + "ms");
    if (run.exit_code != 0) return core::fail("git clone failed: " + redact_credentials(run.err));
    return RemoteCacheClone{std::move(dir), {}};
  }
  GitCommand pull = git_command();
  // With --ff-only a cache whose history has diverged from the remote is left as it is, and the
  // failure becomes the warning.
  pull.args.insert(pull.args.end(), {"-C", dir.string(), "pull", "--ff-only", "-q"});
  apply_git_auth_env(dir.string(), pull);
  CommandRun run = run_command_with_timeout(std::move(pull), limit);
  std::string name = sanitize_remote_url_for_path(checked);
  if (run.kind == CommandRun::Kind::SpawnFailed) return core::fail("Failed to run git pull: " + run.spawn_error);
  RemoteCacheClone clone{std::move(dir), {}};
  if (run.kind == CommandRun::Kind::TimedOut)
    clone.warning = "git pull warning for " + name + ": timed out after " + std::to_string(limit.count()) + "ms";
  else if (run.exit_code != 0)
    clone.warning = "git pull warning for " + name + ": " + std::string(core::trim(redact_credentials(run.err)));
  return clone;
}

// Never touches the network: it only reports a clone that an earlier refresh has left.
core::Result<fs::path> remote_cache_clone(const fs::path& workspace_root, std::string_view url) {
  CORE_TRY_ASSIGN(dir, remote_cache_dir(workspace_root, url));
  if (!has_gitdir(dir)) return core::fail("remote cache is not available for " + dir.filename().string());
  return dir;
}

core::Status commit_and_push_issue_files(const fs::path& workspace) {
  CORE_TRY_ASSIGN(absolute, absolutize_path(workspace));
  auto found = find_dot_git_upward(absolute);
  if (!found) return core::fail("No .git directory found above workspace path");
  std::string root = found->string();
  std::error_code ec;
  // A repository without a store has nothing to send, which counts as success.
  if (!fs::exists(*found / ".kavel", ec)) return {};
  // Only the store's files: whatever else the user has in progress in that
  // checkout is theirs to commit. Kavel's own ignore rules name .kavel/, and
  // git refuses to add an ignored folder: tracked store files are updated
  // (changes and removals), and the others are named one by one and forced
  // past the rules, machine-local files left out as from a snapshot.
  CORE_TRY(git_run(root, {"add", "-u", "--", ".kavel/"}));
  std::vector<std::string> files;
  std::function<void(const fs::path&, bool)> walk = [&](const fs::path& dir, bool top) {
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (is_machine_local_name(name, top)) continue;
      // The entry's own type is read, not that of a link's target, so symbolic links are neither
      // followed nor added.
      auto status = it->symlink_status(ec);
      if (fs::is_directory(status)) {
        // A top-level folder marked with CACHEDIR.TAG holds a cache, and its content can be made
        // again.
        if (top && fs::is_regular_file(it->path() / "CACHEDIR.TAG", ec)) continue;
        walk(it->path(), false);
      } else if (fs::is_regular_file(status)) {
        // Git runs with -C at the root, so the paths must be relative to it.
        files.push_back(it->path().lexically_relative(*found).generic_string());
      }
    }
  };
  walk(*found / ".kavel", true);
  if (ec) return core::fail("Failed to list " + (*found / ".kavel").string() + ": " + ec.message());
  constexpr std::size_t kPerAdd = 200;
  // Splitting the list keeps each command line within the system's limit on arguments: 450 files
  // make three calls, of 200, 200 and 50.
  for (std::size_t i = 0; i < files.size(); i += kPerAdd) {
    std::vector<std::string> args{"add", "-f", "--"};
    args.insert(args.end(), files.begin() + static_cast<std::ptrdiff_t>(i),
                files.begin() + static_cast<std::ptrdiff_t>(std::min(files.size(), i + kPerAdd)));
    CORE_TRY(git_run(root, args));
  }
  GitCommand staged = plain_git();
  staged.args = {"-C", root, "diff", "--cached", "--quiet", "--", ".kavel/"};
  // diff --quiet exits with 0 when the index matches HEAD, so success here means there is nothing
  // to commit, and the push is skipped as well.
  if (run_command_with_timeout(std::move(staged), local_git_timeout()).succeeded()) return {};  // nothing of the store changed
  GitCommand commit = git_command();
  // The path limits the commit to the store; other changes the user has staged stay staged and out
  // of it.
  commit.args.insert(commit.args.end(), {"-C", root, "commit", "-m", "Update issues via kavel", "--", ".kavel/"});
  CommandRun committed = run_command_with_timeout(std::move(commit), local_git_timeout());
  if (committed.kind != CommandRun::Kind::Completed) return core::fail("Failed to run git commit: " + committed.spawn_error);
  if (committed.exit_code != 0) {
    // Git exits with an error when there is nothing to commit, but for the caller that is a
    // success.
    if (committed.out.find("nothing to commit") != std::string::npos ||
        committed.err.find("nothing to commit") != std::string::npos ||
        committed.err.find("did not match any file") != std::string::npos)
      return {};
    return core::fail("git commit failed: " + redact_credentials(committed.err));
  }
  auto limit = git_network_timeout();
  GitCommand push = git_command();
  push.args.insert(push.args.end(), {"-C", root, "push", "-q"});
  apply_git_auth_env(root, push);
  CommandRun pushed = run_command_with_timeout(std::move(push), limit);
  if (pushed.kind == CommandRun::Kind::SpawnFailed) return core::fail("Failed to run git push: " + pushed.spawn_error);
  if (pushed.kind == CommandRun::Kind::TimedOut)
    return core::fail("git push timed out after " + std::to_string(limit.count()) + "ms");
  // The commit made above stays in the local repository when the push fails.
  if (pushed.exit_code != 0) return core::fail("git push failed: " + redact_credentials(pushed.err));
  return {};
}

}  // namespace git
