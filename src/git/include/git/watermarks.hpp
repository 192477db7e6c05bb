// Machine-local publish watermarks: what this machine last pushed (main and
// the store ref) and last fetched of the remote store, kept in
// .kavel/publish-watermark.local.toml under the store root so status can say
// whether work is on the remote without touching the network.
//
// This layer reads and writes the file as plain TOML tables; the model's
// record of the same file reads what is written here.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/time.hpp"

namespace git {

struct RefMark {
  std::string sha;  // empty for a fetch that found no remote store ref
  std::string at;   // RFC 3339
  std::optional<std::string> url;
  friend bool operator==(const RefMark&, const RefMark&) = default;
};

struct Watermarks {
  std::optional<RefMark> main;
  std::optional<RefMark> store;
  std::optional<RefMark> store_fetch;
  friend bool operator==(const Watermarks&, const Watermarks&) = default;
};

[[nodiscard]] std::filesystem::path watermarks_path(const std::filesystem::path& store_root);
// A missing, unreadable or malformed file reads as no watermarks.
[[nodiscard]] Watermarks load_watermarks(const std::filesystem::path& store_root);
[[nodiscard]] core::Status save_watermarks(const std::filesystem::path& store_root, const Watermarks& marks);
// After a confirmed push: each refspec's source side that resolves locally
// is filed as `main` (contains "heads/main", or is "main") or `store`
// (exactly refs/kavel/store), stamped `at` with the origin push URL.
core::Status record_push_watermarks(const std::string& root, const std::vector<std::string>& refspecs,
                                    const std::string& at);
// The same for refs whose pushed commits are known: each (source ref, commit
// id) pair, filed by the source ref's name as above.
core::Status record_pushed_commits(const std::string& root,
                                   const std::vector<std::pair<std::string, std::string>>& pushed,
                                   const std::string& at);
// After a store fetch; `tip` is empty when the remote had no store ref.
// Failures are dropped: a watermark never blocks the fetch.
void record_fetch_watermark(const std::filesystem::path& path, const std::string& tip);

enum class StoreVerification { LocalOnly, Verified, Behind, Unverified };
[[nodiscard]] std::string_view to_string(StoreVerification v);
// Whether the local store is known to hold everything the remote had at a
// fetch no older than `fresh_minutes`; local git only.
[[nodiscard]] StoreVerification store_publish_status(const std::filesystem::path& path, std::uint64_t fresh_minutes,
                                                     core::Timestamp now);
// "just now", "<n>m ago", "<n>h ago", "<n>d ago"; none for a missing or bad time.
[[nodiscard]] std::optional<std::string> format_elapsed_ago(const std::optional<std::string>& at, core::Timestamp now);

struct PublishLine {
  std::string label;  // "main" or "store"
  std::uint32_t ahead_by = 0;
  bool remote_unknown = false;
  bool watermark_matches_tip = false;
  std::optional<std::string> last_pushed_at;
  // Why origin could not confirm the ref just now (unreachable, refused,
  // a conflict); none when it did or was not asked.
  std::optional<std::string> unconfirmed;
  friend bool operator==(const PublishLine&, const PublishLine&) = default;
};
// Up to two lines, main first, for the local refs that exist.
[[nodiscard]] std::vector<PublishLine> publish_status_main_and_store(const std::filesystem::path& path);

enum class WatermarkAttribution { Confirmed, Unattributed, Unconfirmed };
// Whether the watermarks were recorded against the origin in force now.
[[nodiscard]] WatermarkAttribution store_watermark_attribution(const std::filesystem::path& path);

// KAVEL_STORE_STALE_MINUTES (10) and KAVEL_STORE_VERIFY_FRESH_MINUTES (30).
[[nodiscard]] std::uint64_t store_stale_minutes();
[[nodiscard]] std::uint64_t store_verify_fresh_minutes();

}  // namespace git
