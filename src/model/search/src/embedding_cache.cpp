/*
 * Keeps one vector per issue in a JSON file under the store root and tells which issues need a new
 * one. Each entry stores a hash of the text it was made from, and an entry is current while that
 * hash equals the hash of the issue's present text. The hash is persisted, so a change to the text
 * layout or to the hash steps makes existing entries stale. Loading falls back to an empty cache
 * on failure, and saving replaces the whole file.
 */
#include "model/search/embedding_cache.hpp"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <system_error>
#include <unistd.h>

#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/json_read.hpp"
#include "core/utf8.hpp"
#include "git/repo.hpp"

namespace core {

// The entries map is read like any string-keyed map: of two equal keys the
// last wins.
template <>
struct JsonCodec<std::unordered_map<std::string, model::search::CachedEmbedding>> {
  using Map = std::unordered_map<std::string, model::search::CachedEmbedding>;
  // Duplicates are already settled by the ordered map, so each emplace meets a new key. Vectors
  // are moved, keys are copied because map keys are const.
  static JsonResult<Map> read(JsonReader& r) {
    auto ordered = JsonCodec<std::map<std::string, model::search::CachedEmbedding>>::read(r);
    if (!ordered) return std::unexpected(std::move(ordered.error()));
    Map out;
    out.reserve(ordered->size());
    for (auto& [k, v] : *ordered) out.emplace(k, std::move(v));
    return out;
  }
};

// Names the JSON fields and the members they fill. They must match the keys that
// embedding_cache_json writes by hand.
template <>
struct JsonRecordTraits<model::search::CachedEmbedding> {
  static constexpr std::string_view name = "CachedEmbedding";
  static const auto& fields() {
    using model::search::CachedEmbedding;
    static const auto f = std::make_tuple(json_required("hash", &CachedEmbedding::hash),
                                          json_required("vec", &CachedEmbedding::vec));
    return f;
  }
};

template <>
struct JsonRecordTraits<model::search::EmbeddingCache> {
  static constexpr std::string_view name = "EmbeddingCache";
  static const auto& fields() {
    using model::search::EmbeddingCache;
    static const auto f = std::make_tuple(json_required("model_id", &EmbeddingCache::model_id),
                                          json_required("dim", &EmbeddingCache::dim),
                                          json_required("entries", &EmbeddingCache::entries));
    return f;
  }
};

}  // namespace core

namespace model::search {

using namespace records;

namespace {

constexpr std::string_view kCacheName = "issue-embeddings.json";

// Reads the whole file; errno of the failing call on error.
std::expected<std::string, int> read_all(const std::filesystem::path& path) {
  // O_CLOEXEC keeps the descriptor out of programs this process starts.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // A signal interrupted the read before any data came, so it is tried again.
      if (errno == EINTR) continue;
      // Saved first, since close may overwrite errno.
      int e = errno;
      ::close(fd);
      return std::unexpected(e);
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

// b must lie in 1 to 63, because a shift by 64 is undefined. Rotating 0x8000000000000001 by 1
// gives 3.
std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

// SipHash state, used with one round per word and three closing rounds.
struct SipState {
  std::uint64_t v0 = 0x736f6d6570736575ULL;
  std::uint64_t v1 = 0x646f72616e646f6dULL;
  std::uint64_t v2 = 0x6c7967656e657261ULL;
  std::uint64_t v3 = 0x7465646279746573ULL;
  // Each statement uses values the earlier ones changed, so the order is part of the hash.
  // Additions wrap modulo 2^64.
  void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }
  // The word enters v3 before the round and v0 after it; both are needed for the same result.
  void compress(std::uint64_t m) {
    v3 ^= m;
    round();
    v0 ^= m;
  }
};

// A function-local static is initialised once, even when two threads arrive together.
std::mutex& save_mutex() {
  static std::mutex m;
  return m;
}

}  // namespace

// Workspaces that resolve to the same store root share one cache file.
std::filesystem::path embedding_cache_paths(const std::filesystem::path& workspace) {
  return git::resolve_store_root(workspace) / ".kavel" / "cache" / std::string(kCacheName);
}

// A dim of 0 means no vector length is known yet; the first embedded batch sets it.
EmbeddingCache new_embedding_cache(std::string_view model_id, std::uint64_t dim) {
  return EmbeddingCache{std::string(model_id), dim, {}};
}

// Reports no error to the caller: a failure yields an empty cache for model_id, mostly with a
// warning, and the issues then count as stale.
EmbeddingCacheLoad load_embedding_cache(const std::filesystem::path& path, std::string_view model_id) {
  auto empty = [&](std::optional<std::string> warning) {
    return EmbeddingCacheLoad{new_embedding_cache(model_id, 0), std::move(warning)};
  };
  auto bytes = read_all(path);
  if (!bytes) {
    // No file yet is the normal first run, so there is no warning.
    if (bytes.error() == ENOENT) return empty(std::nullopt);
    return empty("embedding cache could not be read: " + std::error_code(bytes.error(), std::generic_category()).message() +
                 " (" + path.string() + ")");
  }
  auto parsed = core::json_from_text<EmbeddingCache>(*bytes);
  if (!parsed) return empty("embedding cache is unreadable: " + parsed.error().text());
  // Vectors of different models cannot be compared, so the whole cache is dropped.
  if (parsed->model_id != model_id)
    return empty("embedding cache model mismatch: cache has " + parsed->model_id + ", expected " + std::string(model_id));
  return EmbeddingCacheLoad{std::move(*parsed), std::nullopt};
}

// A cache for model m with dim 0 and one entry a, hash 7 and no values, gives
// {"model_id":"m","dim":0,"entries":{"a":{"hash":7,"vec":[]}}}.
std::string embedding_cache_json(const EmbeddingCache& cache) {
  // Compact, keys in field order; nlohmann escapes the strings and refuses
  // invalid UTF-8 (a throw the caller turns into "nothing written").
  std::string out = "{\"model_id\":";
  out += core::Json(cache.model_id).dump();
  out += ",\"dim\":";
  out += std::to_string(cache.dim);
  out += ",\"entries\":{";
  bool first = true;
  for (const auto& [id, entry] : cache.entries) {
    if (!first) out += ',';
    first = false;
    out += core::Json(id).dump();
    out += ":{\"hash\":";
    out += std::to_string(entry.hash);
    out += ",\"vec\":[";
    for (std::size_t i = 0; i < entry.vec.size(); ++i) {
      if (i) out += ',';
      float x = entry.vec[i];
      // JSON has no NaN or infinity, so such values become null.
      out += std::isfinite(x) ? core::format_json_f32(x) : std::string("null");
    }
    out += "]}";
  }
  out += "}}";
  return out;
}

// Best effort: errors are swallowed, and the cost of a lost save is embedding the issues again.
void save_embedding_cache(const EmbeddingCache& cache, const std::filesystem::path& path) {
  // One save at a time per process: the last save wins whole.
  std::lock_guard lock(save_mutex());
  std::error_code ec;
  const auto folder = path.parent_path();
  if (!folder.empty()) std::filesystem::create_directories(folder, ec);
  std::filesystem::remove(folder / "issue-embeddings.lock", ec);
  std::filesystem::remove(folder / "issue-embeddings.status", ec);

  std::string bytes;
  try {
    bytes = embedding_cache_json(cache);
  } catch (const std::exception&) {
    // Returning before the write leaves the previous file as it was.
    return;
  }
  (void)core::write_file_atomic(path, bytes);
}

std::uint64_t issue_text_hash(std::string_view text) {
  SipState s;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  const std::size_t total = n + 1;  // the text and the 0xFF terminator
  std::size_t i = 0;
  // Words are put together byte by byte, lowest first, so the stored hash does not depend on the
  // machine's byte order.
  for (; i + 8 <= n; i += 8) {
    std::uint64_t m = 0;
    for (int k = 0; k < 8; ++k) m |= static_cast<std::uint64_t>(p[i + k]) << (8 * k);
    s.compress(m);
  }
  // The remaining bytes of the text plus 0xFF; when they fill a whole word it
  // is compressed and the length word follows on its own.
  std::uint64_t tail = 0;
  int k = 0;
  // For "ab" the tail becomes 0xFF6261 and k ends at 3; with the length 3 in the top byte the last
  // word is 0x0300000000FF6261.
  for (; i < n; ++i, ++k) tail |= static_cast<std::uint64_t>(p[i]) << (8 * k);
  tail |= static_cast<std::uint64_t>(0xFF) << (8 * k);
  ++k;
  // Happens when seven bytes remain. For a 7-byte text the final word then holds only the length 8
  // in its top byte.
  if (k == 8) {
    s.compress(tail);
    tail = 0;
  }
  // At most seven bytes are in use here, so the top byte is free. Only the low eight bits of the
  // length go in.
  tail |= static_cast<std::uint64_t>(total & 0xFF) << 56;
  s.compress(tail);
  s.v2 ^= 0xFF;
  s.round();
  s.round();
  s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

// A newline follows each of the first four fields even when it is empty, so an issue with no text
// gives four newlines and text moved between fields changes the hash.
std::string issue_embedding_text(const WorkspaceIssue& issue) {
  std::string out;
  out.reserve(issue.title.size() + issue.description.size() + issue.resolution.size() + issue.retire_reason.size() + 64);
  out += issue.title;
  out += '\n';
  out += issue.description;
  out += '\n';
  out += issue.resolution;
  out += '\n';
  out += issue.retire_reason;
  out += '\n';
  if (issue.superseded_by) out += *issue.superseded_by;
  return out;
}

// Puts each index into exactly one list, in ascending order. An issue without a hash at its
// position counts as stale.
MissingEmbeddings missing_embeddings(const EmbeddingCache& cache, std::span<const WorkspaceIssue> issues,
                                     std::span<const std::uint64_t> hashes) {
  MissingEmbeddings out;
  for (std::size_t i = 0; i < issues.size(); ++i) {
    auto it = cache.entries.find(issues[i].id);
    if (i < hashes.size() && it != cache.entries.end() && it->second.hash == hashes[i]) out.current.push_back(i);
    else out.stale.push_back(i);
  }
  return out;
}

// Returns nothing when the cached vector is current. The key points at the caller's issue, so that
// pointer is valid only as long as the issue; the text is the key's own.
std::optional<IssueTextKey> issue_text_key(const EmbeddingCache& cache, const WorkspaceIssue& issue) {
  std::string text = issue_embedding_text(issue);
  const std::uint64_t hash = issue_text_hash(text);
  auto it = cache.entries.find(issue.id);
  if (it != cache.entries.end() && it->second.hash == hash) return std::nullopt;
  return IssueTextKey{&issue, hash, std::move(text)};
}

}  // namespace model::search
