// Bringing two store histories together: the three-way merge of two store
// commits, the merge commit that publishes it, one sync pass of the store ref
// against `origin`, and obtaining the canonical store for a workspace that
// has none.
//
// Git merges files line by line; store files whose lines are not independent
// (records with checksums, the store metadata with its counters) are merged
// by a hook that the record layer provides, so that two machines that each
// changed different records merge cleanly and only a true same-record
// conflict is reported.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "git/store_remote.hpp"

namespace git {

inline constexpr std::string_view kStoreMergeMessage = "chore(kavel): merge store ref (GIT-11)";

// Which side wins a true same-record conflict: none reports the conflict;
// a divergence resolution names a side.
enum class MergePreference { None, Ours, Theirs };

struct StoreMergeHook {
  // Paths (relative to the repository root, e.g. ".kavel/store.meta") whose
  // changes on both sides are combined by `merge` instead of by git.
  std::function<bool(std::string_view path)> handles;
  // The combined content; none when the two sides truly conflict. A missing
  // side (deleted or not yet present) is none.
  std::function<std::optional<std::string>(std::string_view path, const std::optional<std::string>& base,
                                           const std::optional<std::string>& ours,
                                           const std::optional<std::string>& theirs, MergePreference prefer)>
      merge;
  // What a true conflict on a path the hook handles is made of, one line a
  // field with both values (ours first); empty when it cannot tell.
  std::function<std::vector<std::string>(std::string_view path, const std::optional<std::string>& base,
                                         const std::optional<std::string>& ours,
                                         const std::optional<std::string>& theirs)>
      explain;
  // Run before two tips are merged: the commits to merge in their place
  // (each a descendant of the tip it replaces), for instance with a record
  // that both sides created under one id renumbered on one side. Unset:
  // the tips themselves.
  std::function<core::Result<std::pair<std::string, std::string>>(const std::string& root, const std::string& local,
                                                                  const std::string& remote)>
      prepare;
  [[nodiscard]] explicit operator bool() const { return handles && merge; }
};

struct StoreMergeResult {
  enum class Kind { Clean, Conflict, Failed };
  Kind kind = Kind::Failed;
  std::string tree;                 // Clean
  std::vector<std::string> paths;   // Conflict
  std::string message;              // Failed
  // Conflict: the hook's account of each conflicted path it handles.
  std::map<std::string, std::vector<std::string>> explained;
};

// Merges two store commits without touching any ref, index or working file.
[[nodiscard]] StoreMergeResult merge_store_trees(const std::string& root, const std::string& local,
                                                 const std::string& remote, const StoreMergeHook& hook = {});
// The diverged case of a sync pass: merge, commit with the local tip as
// first parent, move the ref by compare-and-swap and publish.
[[nodiscard]] core::Result<StoreSyncOutcome> merge_store_refs(const std::string& root, const std::string& local,
                                                             const std::string& remote,
                                                             const StoreMergeHook& hook = {});

// Merges two diverged tips and moves refs/kavel/store from `local` to the
// merge commit by compare-and-swap, without publishing. Returns the
// conflicted paths (nothing committed) or nothing on success.
[[nodiscard]] core::Result<std::vector<std::string>> commit_store_merge(const std::string& root,
                                                                        const std::string& local,
                                                                        const std::string& remote,
                                                                        const StoreMergeHook& hook = {});
// `git commit-tree` of a store tree with the given parents.
[[nodiscard]] core::Result<std::string> commit_store_tree(const std::string& root, const std::string& tree,
                                                          const std::vector<std::string>& parents,
                                                          const std::string& message);

// One pass: fetch the remote tip, record the fetch watermark, then nothing,
// create, fast-forward, push or merge.
// When origin's store is a commit this clone will not take (see
// remote_store_refusal), this clone's store commit is pushed over it, the
// refused commit kept on origin as refs/kavel/refused/<its short id>: the
// sentence saying so; none when origin's store is not refused here.
[[nodiscard]] core::Result<std::optional<std::string>> publish_over_refused_origin_store(const std::string& root);
[[nodiscard]] core::Result<StoreSyncOutcome> sync_store_ref(const std::string& root, const StoreMergeHook& hook = {},
                                                           const Sleeper& sleep = real_sleeper());

// `git config --get-all <key>` output whatever the exit status; none only
// when git cannot be started.
[[nodiscard]] std::optional<std::string> git_config_get_all(const std::string& root, const std::string& key);
// Makes `git fetch` in this clone bring origin's store into
// refs/kavel/remotes/origin/store: adds the configured fetch refspec to
// remote.origin.fetch unless it is there (a wildcard refs/kavel/* entry is
// replaced by it). Looked at once per process and repository; failures
// are ignored.
void ensure_store_fetch_refspec(const std::string& root);
// Makes the store ref travel with ordinary fetches and, when this checkout
// has no local store ref, fetches and materialises the canonical store.
[[nodiscard]] core::Status configure_store_fetch_refspec(const std::filesystem::path& path);

// The content of `rev:path`, none when absent.
[[nodiscard]] std::optional<std::string> read_blob_at(const std::string& root, const std::string& rev,
                                                      const std::string& path);

}  // namespace git
