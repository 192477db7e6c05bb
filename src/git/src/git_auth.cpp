/*
 * Switches a repository's `origin` from a recognised GitHub address to HTTPS and lets the GitHub
 * CLI supply the credentials. check_git_https_origin finds the repository and derives the new
 * address without changing anything; enable_git_https_auth starts from that result, makes sure
 * `gh` is logged in, and only then writes the local git configuration. The result it returns still
 * holds the earlier origin, with credentials redacted, and tells whether a login was run.
 */
#include "git/git_auth.hpp"

#include <cctype>
#include <cerrno>
#include <cstring>

#include "git/repo.hpp"
#include "git/runner.hpp"

namespace git {

namespace fs = std::filesystem;

// Gives one canonical HTTPS form for the ssh and http spellings, or none. The prefix comparison is
// exact, so a different letter case or a user name in an http address does not match.
std::optional<std::string> github_https_origin(std::string_view origin) {
  const std::string host(kGitHubHost);
  std::string rest;
  bool matched = false;
  for (const std::string& prefix : {"git@" + host + ":", "ssh://git@" + host + "/", "https://" + host + "/",
                                    "http://" + host + "/"}) {
    if (origin.substr(0, prefix.size()) == prefix) {
      rest = std::string(origin.substr(prefix.size()));
      matched = true;
      break;
    }
  }
  if (!matched) return std::nullopt;
  // The query or fragment goes first, because only then do trailing slashes and `.git` stand at
  // the end: "/owner/repo.git/?x=1" becomes "/owner/repo.git/", then "owner/repo.git", then
  // "owner/repo".
  if (auto cut = rest.find_first_of("?#"); cut != std::string::npos) rest.erase(cut);
  while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
  while (!rest.empty() && rest.back() == '/') rest.pop_back();
  if (rest.size() >= 4 && rest.compare(rest.size() - 4, 4, ".git") == 0) rest.erase(rest.size() - 4);
  auto slash = rest.find('/');
  // Exactly one slash may remain, so a bare owner and a deeper path are both refused.
  if (slash == std::string::npos || rest.find('/', slash + 1) != std::string::npos) return std::nullopt;
  std::string owner = rest.substr(0, slash), repo = rest.substr(slash + 1);
  // "owner/.git" gets this far with an empty repository name, because the suffix was removed
  // above.
  if (owner.empty() || repo.empty()) return std::nullopt;
  // The two names become part of a URL written into the configuration.
  for (const std::string& part : {owner, repo})
    for (char c : part)
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.')) return std::nullopt;
  return "https://" + host + "/" + owner + "/" + repo + ".git";
}

core::Result<GitHttpsAuthSetup> check_git_https_origin(const fs::path& path) {
  CORE_TRY_ASSIGN(absolute, absolutize_path(path));
  auto found = find_dot_git_upward(absolute);
  if (!found) return core::fail("not inside a git repository; run from the repo to auth");
  auto origin = git_output_bounded(found->string(), {"remote", "get-url", "origin"});
  if (!origin) return core::fail("Failed to read origin URL: " + origin.error().message);
  auto https = github_https_origin(*origin);
  if (!https)
    return core::fail("origin is not a GitHub remote Kavel can convert to HTTPS: " + redact_credentials(*origin));
  // The stored origin is for display only: redaction may have altered it, so it cannot be relied
  // on to restore the old setting.
  return GitHttpsAuthSetup{*found, redact_credentials(*origin), *https, false};
}

// The `gh` steps come before the `git config --local` writes, so a missing program or an abandoned
// login leaves the repository's own configuration as it was.
core::Result<GitHttpsAuthSetup> enable_git_https_auth(const fs::path& path, const std::string& gh_program) {
  CORE_TRY_ASSIGN(setup, check_git_https_origin(path));
  const std::string root = setup.repo_root.string();
  const std::string https = setup.https_origin;
  const std::string host(kGitHubHost);

  platform::CommandSpec status;
  status.program = gh_program;
  status.args = {"auth", "status", "--hostname", host};
  CommandRun checked = platform::run_command(status);
  if (checked.kind == CommandRun::Kind::SpawnFailed)
    return core::fail("GitHub CLI `gh` is required for device-flow auth: " + checked.spawn_error);
  // Any non-zero exit of `gh auth status` is taken as not logged in and leads to the interactive
  // login.
  if (checked.exit_code != 0) {
    // The device flow talks to the person at the terminal: run it attached,
    // not captured.
    platform::CommandSpec login;
    login.program = gh_program;
    login.args = {"auth", "login", "--hostname", host, "--git-protocol", "https", "--web"};
    login.streams = platform::CommandSpec::Streams::Attached;
    CommandRun ran = platform::run_command(login);
    // A missing program can show up in two ways: as a failed spawn carrying the system's ENOENT
    // text, or as exit code 127, the shell convention for a command not found.
    const bool missing = ran.kind == CommandRun::Kind::SpawnFailed ? ran.spawn_error == std::strerror(ENOENT)
                                                                   : ran.exit_code == 127;
    if (missing) return core::fail("Failed to run `gh auth login`: program not found");
    if (ran.kind == CommandRun::Kind::SpawnFailed) return core::fail("Failed to run `gh auth login`: " + ran.spawn_error);
    if (!ran.succeeded()) return core::fail("GitHub device-flow auth did not complete successfully");
    setup.login_ran = true;
  }
  platform::CommandSpec helper;
  helper.program = gh_program;
  helper.args = {"auth", "setup-git", "--hostname", host};
  CommandRun helped = platform::run_command(helper);
  if (helped.kind == CommandRun::Kind::SpawnFailed) return core::fail("Failed to run `gh auth setup-git`: " + helped.spawn_error);
  if (helped.exit_code != 0) return core::fail("`gh auth setup-git` failed: " + trimmed(helped.err));

  CORE_TRY(git_run(root, {"config", "--local", "remote.origin.url", https}));
  // Git runs a helper value that starts with "!" as a shell command, and the address in the key
  // limits it to this host.
  CORE_TRY(git_run(root, {"config", "--local", "credential.https://" + host + ".helper", "!gh auth git-credential"}));
  CORE_TRY(git_run(root, {"config", "--local", "kavel.githubHttpsAuth", "true"}));
  // The value is read back because success of the write alone does not show which address git will
  // now find under that key.
  CORE_TRY_ASSIGN(persisted, git_output_bounded(root, {"config", "--local", "--get", "remote.origin.url"}));
  if (persisted != https)
    return core::fail("git config did not persist the HTTPS origin (expected " + https + ", got " + persisted + ")");
  return setup;
}

}  // namespace git
