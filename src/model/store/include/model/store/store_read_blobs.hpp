// Loading a store while recording the git blob id of every file it is built
// from (store.meta and each readable shard), so the store's drift check can
// take those ids instead of reading the files a second time.
#pragma once

#include <filesystem>
#include <optional>

#include "core/error.hpp"
#include "git/store_snapshot.hpp"
#include "model/records/project_store.hpp"

namespace model::store {

// read_sharded_store and load_store, recording into `read_blobs` when set.
[[nodiscard]] core::Result<records::ProjectStore> read_sharded_store(const std::filesystem::path& store_dir,
                                                                     git::ReadBlobs* read_blobs);
[[nodiscard]] core::Result<records::ProjectStore> load_store(const std::filesystem::path& workspace,
                                                             git::ReadBlobs* read_blobs);
// read_sharded_store_for_look, recording into `read_blobs` when set (a shard
// the kept cache answers for by its stamp with the id kept with it).
[[nodiscard]] core::Result<std::optional<records::ProjectStore>> read_sharded_store_for_look(
    const std::filesystem::path& store_dir, git::ReadBlobs* read_blobs);

// The blob ids of the record shards of `store_dir` as this process last
// read them, leaving out every shard it wrote or removed since.
[[nodiscard]] git::ReadBlobs record_blobs_read_by_this_process(const std::filesystem::path& store_dir);

}  // namespace model::store
