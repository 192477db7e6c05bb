// Repository facts read straight from a repository's files, for the
// commands that only look: opening a repository through libgit2 first sets
// libgit2 up, which parses every CA certificate of the system and costs
// more than the look itself. Each answer is the one libgit2 gives; where
// the files leave any doubt (a `.git` that is neither a folder nor a linked
// worktree's file, a repository or work tree owned by someone else, a
// configuration that moves the work tree, makes it bare, names extensions
// or includes other files, a ref in a form this reader does not take,
// variables that point git elsewhere) there is no answer and the caller
// asks libgit2.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace git::on_disk {

// The work tree of the main checkout of the repository whose `.git` is in
// `root` (`root` itself, or for a linked worktree the checkout it was added
// to), as libgit2 names it (the folder with its symbolic links resolved).
[[nodiscard]] std::optional<std::filesystem::path> main_work_tree(const std::filesystem::path& root);

// The object id `name` ("HEAD" or a full "refs/..." name) resolves to in
// the repository whose `.git` is in `root` (HEAD a linked worktree's own):
// none inside when it does not resolve.
[[nodiscard]] std::optional<std::optional<std::string>> ref_id(const std::filesystem::path& root,
                                                               std::string_view name);

}  // namespace git::on_disk
