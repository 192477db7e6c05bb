// `kavel enable --git-auth`: switch a GitHub origin to HTTPS, sign in with
// the GitHub command-line program when needed, install it as the
// repository's credential helper and record kavel.githubHttpsAuth, after
// which every network git command of the system runs detached from the
// user's global git configuration and ssh agent (apply_git_auth_env).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/error.hpp"

namespace git {

inline constexpr std::string_view kGitHubHost = "github.com";

struct GitHttpsAuthSetup {
  std::filesystem::path repo_root;
  std::string previous_origin;
  std::string https_origin;
  bool login_ran = false;
};

// The HTTPS form of a GitHub origin (git@, ssh://git@, https:// or http://
// forms, one owner and one repository), or none.
[[nodiscard]] std::optional<std::string> github_https_origin(std::string_view origin);
// The repository of `path` and its origin in both forms, when the origin is
// a GitHub remote that can be switched to HTTPS; nothing is changed. Its
// failures are those `enable_git_https_auth` would stop with first, so a
// caller can refuse before it writes anything else.
[[nodiscard]] core::Result<GitHttpsAuthSetup> check_git_https_origin(const std::filesystem::path& path);
// `gh` is looked up on PATH unless `gh_program` names it.
[[nodiscard]] core::Result<GitHttpsAuthSetup> enable_git_https_auth(const std::filesystem::path& path,
                                                                    const std::string& gh_program = "gh");

}  // namespace git
