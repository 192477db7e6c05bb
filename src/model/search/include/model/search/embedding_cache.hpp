// The machine-local cache of issue sentence vectors:
// <primary checkout>/.kavel/cache/issue-embeddings.json.
//
// The file holds only what can be computed again from the issue texts, so
// every failure to read it yields an empty cache (with a warning for the
// caller's diagnostics) and every failure to write it is swallowed: the next
// stale check finds the same vectors missing and they are embedded again.
//
// File form: one compact JSON object {"model_id":..,"dim":..,"entries":{id:
// {"hash":..,"vec":[..]}}}; hashes are exact unsigned 64-bit integers, vector
// elements the shortest decimal that reads back to the same f32. Readers take
// keys in any order, ignore unknown keys, refuse missing or repeated ones, and
// accept an array of the values in field order in place of an object.
//
// No lock guards the file: saves replace it whole (temporary file + rename),
// so overlapping load-change-save cycles end with the last rename winning.
// An EmbeddingCache value belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "model/records/workspace_issue.hpp"

namespace model::search {

// The vector of one issue and the hash of the text it was made from.
struct CachedEmbedding {
  std::uint64_t hash = 0;
  std::vector<float> vec;

  friend bool operator==(const CachedEmbedding&, const CachedEmbedding&) = default;
};

struct EmbeddingCache {
  std::string model_id;
  std::uint64_t dim = 0;  // 0 while unknown (a fresh empty cache)
  std::unordered_map<std::string, CachedEmbedding> entries;

  friend bool operator==(const EmbeddingCache&, const EmbeddingCache&) = default;
};

struct EmbeddingCacheLoad {
  EmbeddingCache cache;
  // One sentence for the caller's diagnostics when the file was present but
  // could not be used; none when it loaded or was simply absent.
  std::optional<std::string> warning;
};

// <resolve_store_root(workspace)>/.kavel/cache/issue-embeddings.json. Never
// fails; a linked worktree gets its primary checkout's file.
[[nodiscard]] std::filesystem::path embedding_cache_paths(const std::filesystem::path& workspace);

// Always a usable cache for `model_id`. The file is never changed here.
[[nodiscard]] EmbeddingCacheLoad load_embedding_cache(const std::filesystem::path& path, std::string_view model_id);

[[nodiscard]] EmbeddingCache new_embedding_cache(std::string_view model_id, std::uint64_t dim);

// Best effort, reports nothing: creates the folder, deletes the stale
// companion files (issue-embeddings.lock, issue-embeddings.status) and
// replaces `path` through core::write_file_atomic. Saves within one process
// are serialised.
void save_embedding_cache(const EmbeddingCache& cache, const std::filesystem::path& path);

// The compact JSON text a save writes (exposed for tests and tools).
[[nodiscard]] std::string embedding_cache_json(const EmbeddingCache& cache);

// SipHash-1-3 with zero keys over the UTF-8 bytes of `text` and one 0xFF byte.
[[nodiscard]] std::uint64_t issue_text_hash(std::string_view text);

// title, description, resolution, retire_reason and superseded_by (text form,
// empty when none) joined by single line feeds, untrimmed.
[[nodiscard]] std::string issue_embedding_text(const records::WorkspaceIssue& issue);

// Positions in `issues`, ascending; each position is in exactly one list.
struct MissingEmbeddings {
  std::vector<std::size_t> stale;
  std::vector<std::size_t> current;
};

// `hashes[i]` is issue_text_hash(issue_embedding_text(issues[i])); `hashes`
// must be at least as long as `issues` (positions without a hash are stale).
[[nodiscard]] MissingEmbeddings missing_embeddings(const EmbeddingCache& cache,
                                                   std::span<const records::WorkspaceIssue> issues,
                                                   std::span<const std::uint64_t> hashes);

// What must be embedded for an issue that has no current entry.
struct IssueTextKey {
  const records::WorkspaceIssue* issue = nullptr;  // the caller's issue; valid while it lives
  std::uint64_t hash = 0;
  std::string text;
};

// None when the issue has a current entry.
[[nodiscard]] std::optional<IssueTextKey> issue_text_key(const EmbeddingCache& cache,
                                                         const records::WorkspaceIssue& issue);

}  // namespace model::search
