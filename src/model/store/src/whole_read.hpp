// What the narrow reads and the write's quarantine check share with the
// whole read of the store: store.meta with its blob id, the records of
// every kind but the issues, and the scan of one kind folder for
// unreadable shards.
#pragma once

#include <filesystem>
#include <vector>

#include "core/error.hpp"
#include "git/store_snapshot.hpp"
#include "kind_listing.hpp"
#include "model/store/sharded_store.hpp"

namespace model::store::detail {

struct VerifiedLoad;

// store.meta, and its blob id when asked for.
[[nodiscard]] core::Result<StoreMeta> read_meta(const std::filesystem::path& path, git::ReadBlobs* read_blobs);

// The records of every kind but the issues, in the order a whole read takes them.
[[nodiscard]] core::Status read_other_kinds(const std::filesystem::path& store_dir, ShardRecords& shards,
                                            std::vector<records::UnreadableRecord>& unreadable,
                                            git::ReadBlobs* read_blobs, VerifiedLoad* verified_ptr);

// Every shard of one kind folder decoded, the unreadable ones reported; an
// issue id held twice fails the scan.
template <class R>
[[nodiscard]] core::Status scan_kind(const std::filesystem::path& store_dir, const KindListing& listing,
                                     std::vector<records::UnreadableRecord>& unreadable);

}  // namespace model::store::detail
