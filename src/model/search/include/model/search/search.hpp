// Concept search over the issues of one workspace: the cosine similarity of
// the query's sentence vector with the cached vectors of the issue texts,
// and a keyword ranking whenever the model, the cache or the query vector is
// not ready (the outcome says why).
//
// A search never embeds issue texts itself: it hands the issues whose
// vectors are missing or stale to the store's embedding worker and reports
// how far the cache lags, so callers can say that recall is partial.
//
// Failed stages append one JSON line to
// <store root>/.kavel/cache/issue-search-diagnostics.jsonl.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/error.hpp"
#include "model/records/workspace_issue.hpp"
#include "model/search/embedding_cache.hpp"

namespace model::search {

struct IssueSearchHit {
  std::string id;
  std::string title;
  // A cosine similarity on the semantic path, a keyword score in fallback.
  float score = 0.0F;

  friend bool operator==(const IssueSearchHit&, const IssueSearchHit&) = default;
};

// How many issue vectors the cache lacks.
struct EmbeddingBacklog {
  enum class Kind : unsigned char {
    Complete,         // every issue had a current vector
    OwnerCatchingUp,  // vectors missing; the workspace's resident owner answers
    NoOwner,          // vectors missing; no resident owner answers
    ModelMissing,     // vectors missing; the sentence model is not installed, so nothing embeds them
  };
  Kind kind = Kind::Complete;
  std::uint64_t cached = 0;
  std::uint64_t missing = 0;
  std::uint64_t total = 0;
  std::string model_failure;  // ModelMissing: why the model cannot be loaded

  friend bool operator==(const EmbeddingBacklog&, const EmbeddingBacklog&) = default;
};

struct IssueSearchOutcome {
  EmbeddingBacklog embedding_backlog;
  std::vector<IssueSearchHit> hits;  // best first, at most `top`
  // Present exactly when keyword matching produced the hits.
  std::optional<std::string> fallback_reason;
};

// A job for the embedding worker of a store.
struct EmbedJob {
  enum class Kind : unsigned char {
    Upsert,  // embed the listed issues when their vector is missing or stale
    Remove,  // forget the vectors of the listed issues
  };
  Kind kind = Kind::Upsert;
  std::vector<std::string> ids;

  friend bool operator==(const EmbedJob&, const EmbedJob&) = default;
};

inline constexpr std::string_view kNotCachedYetReason =
    "semantic embeddings are not cached yet; using simple keyword fallback while the local index warms";

// The only error is the workspace load's; everything later degrades to the
// keyword fallback with a reason.
[[nodiscard]] core::Result<IssueSearchOutcome> search_issues(const std::filesystem::path& workspace,
                                                             std::string_view query, std::uint64_t top);

// The search over issues the caller has just loaded from `workspace` (whose
// path still names the cache, the diagnostics file and the store owner).
[[nodiscard]] IssueSearchOutcome search_loaded_issues(const std::filesystem::path& workspace,
                                                      std::span<const records::WorkspaceIssue> issues,
                                                      std::string_view query, std::uint64_t top);

// The keyword-ranked hits with `backlog` unchanged and `reason` as the
// fallback reason.
[[nodiscard]] IssueSearchOutcome keyword_search(std::span<const records::WorkspaceIssue> issues, std::string_view query,
                                                std::uint64_t top, EmbeddingBacklog backlog, std::string reason);

// 2 points per query term in the title, 1 per term in the body, divided by
// `maximum`; none when nothing matched.
[[nodiscard]] std::optional<IssueSearchHit> keyword_score(const records::WorkspaceIssue& issue,
                                                          const std::unordered_set<std::string>& query_terms,
                                                          float maximum);

// The ASCII letter-and-digit runs of the text, lower-cased, of two or more bytes.
[[nodiscard]] std::unordered_set<std::string> collect_query_terms(std::string_view text);

// The cosine of the issue's cached vector with the query vector; none unless
// the cache holds a current entry (hash equal to `hash`) for the issue.
[[nodiscard]] std::optional<IssueSearchHit> cosine_rank(const records::WorkspaceIssue& issue,
                                                        const EmbeddingCache& cache, std::uint64_t hash,
                                                        std::span<const float> query);

// <resolve_store_root(workspace)>/.kavel/cache/issue-search-diagnostics.jsonl.
[[nodiscard]] std::filesystem::path search_diagnostics_path(const std::filesystem::path& workspace);

// Appends {"detail","stage","ts_ms"} as one line. Never fails; a line that
// cannot be written is dropped silently.
void log_search_diagnostic(const std::filesystem::path& workspace, std::string_view stage, std::string_view detail);

// The stale check without a query: queues an upsert of the issues whose
// vectors are missing or stale. A cache warning is ignored here.
void queue_stale_embeddings(const std::filesystem::path& workspace, std::span<const records::WorkspaceIssue> issues);

// Whether the workspace's resident owner runs, so missing vectors are being
// computed right now. Where an owner publishes itself is the owner side's
// business, above this layer: the program installs the probe; without one
// no owner is known to run.
using OwnerProbe = std::function<bool(const std::filesystem::path& workspace)>;
void set_owner_probe(OwnerProbe probe);

}  // namespace model::search
