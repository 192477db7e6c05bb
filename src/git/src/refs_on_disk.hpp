// Repository facts read straight from a plain repository's files, for the
// commands that only look: opening a repository through libgit2 first sets
// libgit2 up, which parses every CA certificate of the system and costs
// more than the look itself. Each answer is the one libgit2 gives; where
// the files leave any doubt (a `.git` file or a linked folder, a repository
// or work tree owned by someone else, a configuration that moves the work
// tree, makes it bare, names extensions or includes other files, a ref in
// a form this reader does not take, variables that point git elsewhere)
// there is no answer and the caller asks libgit2.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace git::on_disk {

// The work tree of the plain repository whose `.git` folder is in `root`,
// as libgit2 names it (the folder with its symbolic links resolved).
[[nodiscard]] std::optional<std::filesystem::path> plain_work_tree(const std::filesystem::path& root);

// The object id `name` ("HEAD" or a full "refs/..." name) resolves to in
// the plain repository whose `.git` folder is in `root`: none inside when
// it does not resolve.
[[nodiscard]] std::optional<std::optional<std::string>> ref_id(const std::filesystem::path& root,
                                                               std::string_view name);

}  // namespace git::on_disk
