/*
 * Ranks issues against a text query, by cosine similarity of cached embeddings when it can and by
 * counting shared words when it cannot. search_loaded_issues hashes each issue's text, splits the
 * issues into those with a current cached vector and those that are stale, queues the stale ids
 * for the store owner's worker and scores the current ones. Failing to load the model or to embed
 * the query is logged and turned into a keyword search that carries the reason. The owner probe is
 * state shared between threads, guarded by a mutex.
 */
#include "model/search/search.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <mutex>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/error.hpp"
#include "core/fs.hpp"
#include "core/json.hpp"
#include "git/repo.hpp"
#include "model/search/embedder.hpp"
#include "model/search/embedding_worker.hpp"
#include "model/workspace/store_owner.hpp"
#include "model/workspace/workspace.hpp"

namespace model::search {

using namespace records;
using namespace workspace;

namespace fs = std::filesystem;

namespace {

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// A key whose unsigned order is the IEEE total order of the float.
std::uint32_t total_order_key(float value) {
  // Setting the top bit lifts positive values above negative ones, and inverting a negative value
  // makes a larger magnitude sort lower: 1.0 (0x3F800000) gives 0xBF800000, -1.0 gives 0x407FFFFF
  // and -2.0 gives 0x3FFFFFFF.
  const auto bits = std::bit_cast<std::uint32_t>(value);
  return (bits & 0x80000000U) != 0 ? ~bits : bits | 0x80000000U;
}

// Unlike a plain > on floats, this stays a strict ordering when a score is NaN, which
// std::stable_sort requires of its comparator.
bool higher_score(float a, float b) { return total_order_key(a) > total_order_key(b); }

// Marks in `found` (indexed like `terms`) every query term that is one of
// the text's terms, without building the text's term set.
template <class Terms>
void mark_terms(std::string_view text, const Terms& terms, std::vector<char>& found, std::string& piece) {
  // Has to cut and fold text exactly as collect_query_terms does, or equal words would not meet.
  // Clearing piece on each flush also leaves it empty for the next call, so one buffer serves many
  // texts without new allocations.
  auto flush = [&] {
    if (piece.size() >= 2)
      if (const auto hit = terms.find(piece); hit != terms.end()) found[hit->second] = 1;
    piece.clear();
  };
  for (char c : text) {
    if (is_ascii_alnum(c))
      piece += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    else
      flush();
  }
  flush();
}

using TermIndex = std::unordered_map<std::string, std::size_t>;

// Title points 2, body points 1 per query term; the body is description,
// resolution, retire reason and superseded-by joined by line feeds, and a
// line feed separates terms just as the joined text would.
unsigned keyword_points(const WorkspaceIssue& issue, const TermIndex& terms, std::vector<char>& in_title,
                        std::vector<char>& in_body, std::string& piece) {
  // assign clears the marks of the previous issue while keeping the storage. Since marks are flags
  // and not counters, a word repeated in one field earns its points once.
  in_title.assign(terms.size(), 0);
  in_body.assign(terms.size(), 0);
  mark_terms(issue.title, terms, in_title, piece);
  mark_terms(issue.description, terms, in_body, piece);
  mark_terms(issue.resolution, terms, in_body, piece);
  mark_terms(issue.retire_reason, terms, in_body, piece);
  if (issue.superseded_by) mark_terms(*issue.superseded_by, terms, in_body, piece);
  unsigned points = 0;
  // For the terms cache and lock, the title "Cache lock" with the description "cache miss" earns 2
  // + 2 for the title and 1 for the body, 5 in all.
  for (std::size_t i = 0; i < terms.size(); ++i) points += (in_title[i] ? 2U : 0U) + (in_body[i] ? 1U : 0U);
  return points;
}

TermIndex index_terms(const std::unordered_set<std::string>& terms) {
  TermIndex index;
  // index.size() is evaluated before the insertion, so the terms receive the dense positions 0 to
  // n - 1 that index the mark vectors.
  for (const auto& term : terms) index.emplace(term, index.size());
  return index;
}

// The positions must come from a split of this same span, since they are used as indices without a
// range check.
std::vector<std::string> ids_at(std::span<const WorkspaceIssue> issues, const std::vector<std::size_t>& positions) {
  std::vector<std::string> ids;
  ids.reserve(positions.size());
  for (std::size_t position : positions) ids.push_back(issues[position].id);
  return ids;
}

// The result runs parallel to issues: hashes[i] belongs to issues[i], and later code relies on
// that.
std::vector<std::uint64_t> text_hashes(std::span<const WorkspaceIssue> issues) {
  std::vector<std::uint64_t> hashes;
  hashes.reserve(issues.size());
  for (const auto& issue : issues) hashes.push_back(issue_text_hash(issue_embedding_text(issue)));
  return hashes;
}

// Queues an upsert with the store's worker; without an owner the ids are dropped.
void queue_upsert(const fs::path& workspace, std::vector<std::string> ids) {
  if (ids.empty()) return;
  auto owner = store_owner_for(workspace);
  if (!owner) return;
  spawn_owner_embed_worker_for(*owner, std::move(ids));
}

// A function-local static is built on first use, with thread-safe initialisation, so a caller that
// runs during static initialisation still finds it constructed.
std::mutex& probe_mutex() {
  static std::mutex mutex;
  return mutex;
}

OwnerProbe& probe_slot() {
  static OwnerProbe probe;
  return probe;
}

bool owner_reachable(const fs::path& workspace) {
  OwnerProbe probe;
  {
    // The probe is copied under the lock and called after it is released. A slow probe therefore
    // does not hold up other threads, and one that calls set_owner_probe does not deadlock on the
    // non-recursive mutex.
    std::lock_guard lock(probe_mutex());
    probe = probe_slot();
  }
  // With no probe set, the owner counts as unreachable.
  return probe && probe(workspace);
}

EmbeddingBacklog lagging_backlog(const fs::path& workspace, std::uint64_t cached, std::uint64_t missing,
                                 std::uint64_t total) {
  // No owner embeds anything without the model: that is said, not a catching up.
  if (auto failure = embedding_model_not_installed())
    return EmbeddingBacklog{EmbeddingBacklog::Kind::ModelMissing, cached, missing, total, std::move(*failure)};
  const auto kind =
      owner_reachable(workspace) ? EmbeddingBacklog::Kind::OwnerCatchingUp : EmbeddingBacklog::Kind::NoOwner;
  return EmbeddingBacklog{kind, cached, missing, total, {}};
}

std::uint64_t now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before the epoch would turn into a huge unsigned value, so it is reported as 0.
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

}  // namespace

// Terms are runs of ASCII letters and digits, folded to lower case, with single characters dropped
// and duplicates merged. "Fix the U-Boot fix" gives fix, the and boot. A byte outside ASCII ends a
// run, so "café" contributes caf.
std::unordered_set<std::string> collect_query_terms(std::string_view text) {
  std::unordered_set<std::string> terms;
  std::string piece;
  auto flush = [&] {
    if (piece.size() >= 2) terms.insert(piece);
    piece.clear();
  };
  for (char c : text) {
    if (is_ascii_alnum(c)) {
      piece += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    } else {
      flush();
    }
  }
  flush();
  return terms;
}

// The caller supplies the divisor, which must not be zero; keyword_search uses three points per
// query term. No match gives nullopt, not a hit with score 0. The term index is rebuilt on each
// call, which is why keyword_search, with many issues to score, calls keyword_points directly.
std::optional<IssueSearchHit> keyword_score(const WorkspaceIssue& issue,
                                            const std::unordered_set<std::string>& query_terms, float maximum) {
  const TermIndex terms = index_terms(query_terms);
  std::vector<char> in_title, in_body;
  std::string piece;
  const unsigned points = keyword_points(issue, terms, in_title, in_body, piece);
  if (points == 0) return std::nullopt;
  return IssueSearchHit{issue.id, issue.title, static_cast<float>(points) / maximum};
}

IssueSearchOutcome keyword_search(std::span<const WorkspaceIssue> issues, std::string_view query, std::uint64_t top,
                                  EmbeddingBacklog backlog, std::string reason) {
  IssueSearchOutcome outcome{backlog, {}, std::move(reason)};
  const auto terms = collect_query_terms(query);
  // Even without hits the outcome carries the backlog and the reason, so the caller can still
  // report them. Returning here also keeps maximum from being 0.
  if (top == 0 || terms.empty()) return outcome;
  // A term yields at most 2 title points and 1 body point, so scores lie between 0 and 1: with two
  // terms the maximum is 6, and 5 points score about 0.83.
  const float maximum = static_cast<float>(3 * terms.size());
  const TermIndex index = index_terms(terms);
  std::vector<char> in_title, in_body;
  std::string piece;
  for (const auto& issue : issues) {
    const unsigned points = keyword_points(issue, index, in_title, in_body, piece);
    if (points != 0) outcome.hits.push_back({issue.id, issue.title, static_cast<float>(points) / maximum});
  }
  // Ties are common with such coarse scores, so equal ones are ordered by id to make the cut at
  // top reproducible.
  std::stable_sort(outcome.hits.begin(), outcome.hits.end(), [](const IssueSearchHit& a, const IssueSearchHit& b) {
    if (total_order_key(a.score) != total_order_key(b.score)) return higher_score(a.score, b.score);
    return a.id < b.id;
  });
  if (outcome.hits.size() > top) outcome.hits.resize(static_cast<std::size_t>(top));
  return outcome;
}

std::optional<IssueSearchHit> cosine_rank(const WorkspaceIssue& issue, const EmbeddingCache& cache,
                                          std::uint64_t hash, std::span<const float> query) {
  const auto entry = cache.entries.find(issue.id);
  // An entry whose hash differs was computed from an earlier text of the issue, so it counts as
  // absent and is not scored.
  if (entry == cache.entries.end() || entry->second.hash != hash) return std::nullopt;
  const auto& vec = entry->second.vec;
  IssueSearchHit hit{issue.id, issue.title, 0.0F};
  // An empty or all-zero vector has no direction. Such an issue stays in the results with score 0,
  // and the division by a zero norm is avoided.
  if (vec.empty()) return hit;
  float dot = 0.0F;
  const std::size_t shared = std::min(query.size(), vec.size());
  for (std::size_t i = 0; i < shared; ++i) dot += query[i] * vec[i];
  float query_norm = 0.0F;
  for (float v : query) query_norm += v * v;
  float cached_norm = 0.0F;
  for (float v : vec) cached_norm += v * v;
  if (query_norm == 0.0F || cached_norm == 0.0F) return hit;
  // For the query (3, 4) and the cached vector (4, 3) the dot product is 24 and both norms are 5,
  // so the score is 24 / 25 = 0.96.
  hit.score = dot / (std::sqrt(query_norm) * std::sqrt(cached_norm));
  return hit;
}

fs::path search_diagnostics_path(const fs::path& workspace) {
  return git::resolve_store_root(workspace) / ".kavel" / "cache" / "issue-search-diagnostics.jsonl";
}

// Logging is best effort: errors end it silently, so that a search never fails because of its
// diagnostics. Each call appends one JSON object on a line of its own.
void log_search_diagnostic(const fs::path& workspace, std::string_view stage, std::string_view detail) {
  const fs::path path = search_diagnostics_path(workspace);
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  core::Json line = core::Json::object();
  line["detail"] = std::string(detail);
  line["stage"] = std::string(stage);
  line["ts_ms"] = now_ms();
  std::string text;
  try {
    text = core::to_compact_json(line) + "\n";
  } catch (...) {
    return;  // a detail that is not valid UTF-8 cannot be written as JSON
  }
  // O_APPEND places each write at the current end of the file, so writers in other processes do
  // not overwrite one another's lines.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  std::size_t written = 0;
  while (written < text.size()) {
    // write may take only part of the text, so the loop resumes after the bytes already written.
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

void set_owner_probe(OwnerProbe probe) {
  std::lock_guard lock(probe_mutex());
  probe_slot() = std::move(probe);
}

// Does the queuing half of a search without scoring anything. A warning from loading the cache is
// not logged here.
void queue_stale_embeddings(const fs::path& workspace, std::span<const WorkspaceIssue> issues) {
  if (issues.empty()) return;
  const auto hashes = text_hashes(issues);
  const auto loaded = load_embedding_cache(embedding_cache_paths(workspace), EMBEDDING_MODEL_ID);
  const auto split = missing_embeddings(loaded.cache, issues, hashes);
  queue_upsert(workspace, ids_at(issues, split.stale));
}

// Failing to open the workspace is the error returned here; trouble with the model or the query
// embedding shows up as the reason inside a successful outcome.
core::Result<IssueSearchOutcome> search_issues(const fs::path& workspace, std::string_view query,
                                               std::uint64_t top) {
  CORE_TRY_ASSIGN(loaded_workspace, open_workspace(workspace, OpenOptions::as_stored()));
  return search_loaded_issues(workspace, loaded_workspace.issues, query, top);
}

IssueSearchOutcome search_loaded_issues(const fs::path& workspace, std::span<const WorkspaceIssue> issues,
                                        std::string_view query, std::uint64_t top) {
  if (issues.empty()) return IssueSearchOutcome{};

  const auto hashes = text_hashes(issues);
  const fs::path cache_path = embedding_cache_paths(workspace);
  auto [cache, warning] = load_embedding_cache(cache_path, EMBEDDING_MODEL_ID);
  if (warning) log_search_diagnostic(workspace, "cache_load", *warning);
  const auto split = missing_embeddings(cache, issues, hashes);
  const std::uint64_t total = issues.size();

  EmbeddingBacklog backlog;
  // Queued before the scoring starts, but this search does not wait for the vectors. Stale issues
  // are missing from semantic results, and the backlog tells the caller how many there are.
  if (!split.stale.empty()) {
    queue_upsert(workspace, ids_at(issues, split.stale));
    backlog = lagging_backlog(workspace, split.current.size(), split.stale.size(), total);
  }

  // With nothing to compare against, the model is not even loaded. A cache warning takes
  // precedence as the reason, because it explains why no vector was usable.
  if (split.current.empty())
    return keyword_search(issues, query, top, backlog, warning ? *warning : std::string(kNotCachedYetReason));

  auto embedder = load_embedder();
  if (!embedder) {
    const std::string error = embedder.error().text();
    log_search_diagnostic(workspace, "backend_load", error);
    return keyword_search(issues, query, top, backlog, "semantic model unavailable: " + error);
  }
  const std::string query_text(query);
  auto vectors = embed_texts(*embedder, std::span<const std::string>(&query_text, 1));
  if (!vectors) {
    const std::string error = vectors.error().text();
    log_search_diagnostic(workspace, "query_embedding", error);
    return keyword_search(issues, query, top, backlog, "query embedding failed: " + error);
  }
  if (vectors->empty()) {
    const std::string error = "the query produced no embedding";
    log_search_diagnostic(workspace, "query_embedding", error);
    return keyword_search(issues, query, top, backlog, error);
  }
  const std::vector<float> query_vector = std::move(vectors->back());

  // Vectors of different lengths come from incompatible embeddings, so the cache is replaced by an
  // empty one of the new dimension and each issue is queued again. The backlog is recomputed as 0
  // cached and total missing, since the earlier split no longer holds. A cache dimension of 0
  // skips the check.
  if (cache.dim != 0 && cache.dim != query_vector.size()) {
    const std::string message = "embedding dimension mismatch: cache has " + std::to_string(cache.dim) +
                                ", model returned " + std::to_string(query_vector.size()) + "; rebuilding cache";
    log_search_diagnostic(workspace, "dimension_mismatch", message);
    save_embedding_cache(new_embedding_cache(EMBEDDING_MODEL_ID, query_vector.size()), cache_path);
    std::vector<std::string> all_ids;
    all_ids.reserve(issues.size());
    for (const auto& issue : issues) all_ids.push_back(issue.id);
    queue_upsert(workspace, std::move(all_ids));
    return keyword_search(issues, query, top, lagging_backlog(workspace, 0, total, total), message);
  }

  IssueSearchOutcome outcome{backlog, {}, std::nullopt};
  // The views refer to id strings inside issues, which outlives this set.
  std::unordered_set<std::string_view> current_ids;
  for (std::size_t position : split.current) {
    current_ids.insert(issues[position].id);
    if (auto hit = cosine_rank(issues[position], cache, hashes[position], query_vector))
      outcome.hits.push_back(std::move(*hit));
  }
  const std::size_t before = cache.entries.size();
  // Drops entries of issues that are gone or whose text has changed. The file is rewritten only if
  // something was dropped, so an ordinary search leaves it untouched.
  std::erase_if(cache.entries, [&](const auto& entry) { return !current_ids.contains(entry.first); });
  if (cache.entries.size() != before) save_embedding_cache(cache, cache_path);

  // Equal scores keep the order of split.current; unlike in keyword_search, ids do not break ties.
  std::stable_sort(outcome.hits.begin(), outcome.hits.end(),
                   [](const IssueSearchHit& a, const IssueSearchHit& b) { return higher_score(a.score, b.score); });
  if (outcome.hits.size() > top) outcome.hits.resize(static_cast<std::size_t>(top));
  return outcome;
}

}  // namespace model::search
