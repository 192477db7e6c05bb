// Shallow clones of linked projects known only by their remote URL, kept in
// the linking workspace at .kavel/cache/<sanitised URL>, and the commit and
// push of a linked checkout's issue files after a desktop save.
//
// The URL comes from a store record another machine may have written, so it
// is checked before git sees it: only https and ssh remotes are cloned, any
// password in it is dropped, and the folder name can never escape the cache.
#pragma once

#include <filesystem>
#include <string>

#include "core/error.hpp"

namespace git {

// Leading git@, https://, http://, ssh:// and a trailing .git removed (each
// once), then . / \ : @ replaced by _.
[[nodiscard]] std::string sanitize_remote_url_for_path(std::string_view url);
// The URL a linked-project clone may use: https://, ssh:// or the scp form
// user@host:path, with any password (and for https any user) removed.
// Anything else, a URL starting with "-", or one whose cache name would be
// empty, is refused with a sentence naming it (credentials redacted).
[[nodiscard]] core::Result<std::string> checked_remote_cache_url(std::string_view url);
[[nodiscard]] core::Result<std::filesystem::path> remote_cache_dir(const std::filesystem::path& workspace_root,
                                                                   std::string_view url);
// Clones (depth 1) or fast-forwards the cache clone and returns its folder.
// A failed or timed-out pull leaves the previous clone usable: it comes back
// as a warning for the caller to show ("git pull warning for <name>: ...").
struct RemoteCacheClone {
  std::filesystem::path dir;
  std::string warning;  // empty when the pull went through
};
[[nodiscard]] core::Result<RemoteCacheClone> refresh_remote_cache_clone(const std::filesystem::path& workspace_root,
                                                                        std::string_view url);
// The existing clone's folder, without touching the network.
[[nodiscard]] core::Result<std::filesystem::path> remote_cache_clone(const std::filesystem::path& workspace_root,
                                                                     std::string_view url);

// Commits the checkout's .kavel/ changes as "Update issues via kavel" and
// pushes the branch. Nothing outside .kavel/ is staged or committed.
[[nodiscard]] core::Status commit_and_push_issue_files(const std::filesystem::path& workspace);

}  // namespace git
