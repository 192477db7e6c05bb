/*
 * Asks git short local questions through plain_git, each under the local time limit, and judges
 * from a remote's address alone whether it is reached over SSH. A run that does not succeed, or an
 * empty push address, becomes an empty optional, so callers learn that there is no answer but not
 * why.
 */
#include "git/remote_probe.hpp"

#include <cctype>

#include "git/runner.hpp"

namespace git {

std::optional<std::string> git_command_bare(const std::vector<std::string>& args) {
  GitCommand c = plain_git();
  c.args = args;
  CommandRun run = run_command_with_timeout(std::move(c), local_git_timeout());
  if (!run.succeeded()) return std::nullopt;
  return run.out;
}

std::optional<std::string> git_show_file(const std::filesystem::path& dir, const std::string& revision,
                                         const std::string& path) {
  return git_command_bare({"-C", dir.string(), "show", revision + ":" + path});
}

std::optional<std::string> remote_push_url_for_hub(const std::filesystem::path& dir) {
  GitCommand c = plain_git();
  c.args = {"-C", dir.string(), "remote", "get-url", "--push", "origin"};
  CommandRun run = run_command_with_timeout(std::move(c), local_git_timeout());
  if (!run.succeeded()) return std::nullopt;
  std::string url = trimmed(run.out);
  if (url.empty()) return std::nullopt;
  return url;
}

bool remote_url_uses_ssh(std::string_view url) {
  if (url.size() >= 6 && url.substr(0, 6) == "ssh://") return true;
  if (url.find("://") != std::string_view::npos) return false;
  auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == url.size()) return false;
  auto before = url.substr(0, colon);
  // A slash before the colon makes it a local path, as in "./a:b".
  if (before.find_first_of("/\\") != std::string_view::npos) return false;
  // One letter before the colon is a Windows drive, as in "C:\work", not a host.
  if (before.size() == 1 && std::isalpha(static_cast<unsigned char>(before[0]))) return false;
  return true;
}

bool any_known_project_uses_ssh_remote(const std::vector<std::filesystem::path>& roots) {
  for (const auto& root : roots)
    if (auto url = remote_push_url_for_hub(root); url && remote_url_uses_ssh(*url)) return true;
  return false;
}

}  // namespace git
