// Small unbounded git probes: a command's raw output, a file at a revision,
// and whether a project's push remote goes over ssh (the hub service needs
// an ssh agent then).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace git {

// `git <args>`; standard output untrimmed when it exited 0, else none.
[[nodiscard]] std::optional<std::string> git_command_bare(const std::vector<std::string>& args);
// The text of `path` at `revision`, or none.
[[nodiscard]] std::optional<std::string> git_show_file(const std::filesystem::path& dir, const std::string& revision,
                                                       const std::string& path);
// The trimmed push URL of `origin`, run with `dir` as the working folder.
[[nodiscard]] std::optional<std::string> remote_push_url_for_hub(const std::filesystem::path& dir);
[[nodiscard]] bool remote_url_uses_ssh(std::string_view url);
[[nodiscard]] bool any_known_project_uses_ssh_remote(const std::vector<std::filesystem::path>& roots);

}  // namespace git
