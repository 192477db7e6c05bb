// The process-wide cache of decoded records: each kind folder's shards this
// process read, by name, with the fingerprint of the file read and its blob
// id, so that a long-lived process (and every save's quarantine check)
// decodes only the shards that changed since; and the decoding of a kind
// folder through it and through the records kept between runs.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/fs.hpp"
#include "core/process_wide.hpp"
#include "git/store_snapshot.hpp"
#include "git/store_stat_cache.hpp"
#include "model/store/store_files.hpp"
#include "verified_records.hpp"

namespace model::store::detail {

// Decoded records of this process's earlier reads, per kind folder, so a
// long-lived process (and every save's quarantine check) decodes only the
// shards that changed since. Every member is guarded by the mutex.
template <class R>
struct ShardCache : core::ProcessWide<ShardCache<R>> {
  struct Entry {
    core::FileStamp fingerprint;
    std::shared_ptr<const R> record;
    git::RawOid blob{};  // the git blob id of the file's bytes
  };
  using Folder = std::unordered_map<std::string, Entry>;
  // A folder remembered whole by a write's load, which looked at every shard
  // in it, without a node per shard: the names in byte order beside each
  // one's blob id, known where the shard read readable (as a commit takes
  // them), and beside each one's fingerprint.
  struct Whole {
    git::ReadBlobs::Whole ids;
    std::vector<core::FileStamp> prints;
    // Shards this process wrote since, by name (see remember_written_shards):
    // in place of what `ids` and `prints` say of the same name.
    std::unordered_map<std::string, Entry> written;
    // The place of `name` among the readable shards, if it is one.
    [[nodiscard]] std::optional<std::size_t> find(std::string_view name) const {
      const std::vector<std::string>& names = *ids.names;
      const auto at = std::ranges::lower_bound(names, name, {}, [](const std::string& n) { return std::string_view(n); });
      if (at == names.end() || *at != name) return std::nullopt;
      const auto i = static_cast<std::size_t>(at - names.begin());
      return ids.known[i] ? std::optional<std::size_t>(i) : std::nullopt;
    }
  };
  // A folder is in one of the two at most.
  std::unordered_map<std::string, Folder> folders;
  std::unordered_map<std::string, Whole> wholes;
  // The folder `key` as nodes, a whole one turned into nodes first.
  // Called with the mutex held.
  Folder& nodes(const std::string& key) {
    Folder& folder = folders[key];
    if (auto it = wholes.find(key); it != wholes.end()) {
      const Whole& whole = it->second;
      const std::vector<std::string>& names = *whole.ids.names;
      folder.reserve(names.size());
      for (std::size_t i = 0; i < names.size(); ++i)
        if (whole.ids.known[i]) folder.insert_or_assign(names[i], Entry{whole.prints[i], nullptr, whole.ids.blobs[i]});
      for (const auto& [name, entry] : whole.written) folder.insert_or_assign(name, entry);
      wholes.erase(it);
    }
    return folder;
  }
};

// A shard this process has just written, with the blob id of its bytes.
struct WrittenShard {
  RecordKind kind = RecordKind::Issues;
  std::filesystem::path path;
  git::RawOid blob{};
};

// Under the whole-store hold, once `written` are in place: each is
// remembered as read readable where this process remembers its folder (a
// folder it holds nothing of is still looked at whole), so that the next
// write's check does not read and decode every shard this process wrote
// since it read the folder; one that write changes is still read again.
void remember_written_shards(const std::vector<WrittenShard>& written);

// Whether this process keeps the records it decodes (keep_decoded_records).
std::atomic<bool>& keeping_records();

template <class R>
struct Decoded {
  std::shared_ptr<const R> record;  // unset when decoded into the caller's room
  bool readable = false;
  std::string error;
  core::FileStamp fingerprint;
  std::optional<git::RawOid> blob;  // set whenever the bytes were read (or known)
};

// The read step on one open file, so the fingerprint belongs to the bytes.
[[nodiscard]] core::Result<std::pair<std::string, core::FileStamp>> read_with_fingerprint(
    const std::filesystem::path& path);

// The records of one kind folder. Each shard is first looked up by its
// stamp in this process's cache, then in the cache kept between runs (when
// this process has none for the folder yet); the rest are read and decoded.
// With `room`, which gives space for as many records as there are names
// (asked for once, just before the first record is placed), each record is
// decoded into its place there instead of an object of its own: a load
// whose records nobody else keeps then makes each of them once.
template <class R>
[[nodiscard]] std::vector<Decoded<R>> decode_kind(const std::filesystem::path& kind_dir,
                                                  const std::vector<std::string>& names,
                                                  const VerifiedRecords* verified = nullptr,
                                                  const std::function<R*()>& room = {});

}  // namespace model::store::detail
