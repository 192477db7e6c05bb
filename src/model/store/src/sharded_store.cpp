// The whole read of the store: store.meta and every kind folder, each shard
// taken from the process's cache or the records kept between runs when its
// stamp says it is unchanged, else read, decoded and verified; the records
// verified on the way remembered; and the scan of every shard for
// unreadable ones.
#include "model/store/sharded_store.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_set>

#include "core/fs.hpp"
#include "core/worker_pool.hpp"
#include "git/store_snapshot.hpp"
#include "model/store/parallel_indexes.hpp"
#include "model/store/store_read_blobs.hpp"
#include "kind_listing.hpp"
#include "shard_cache.hpp"
#include "verified_records.hpp"
#include "whole_read.hpp"

namespace model::store {

using namespace records;

namespace fs = std::filesystem;

namespace detail {

// What a load learns for the verified-records file: the ids of every record
// read without fault.
struct VerifiedLoad {
  detail::VerifiedRecords known;
  std::vector<git::RawOid> readable;
};

namespace {

template <class R>
void read_kind(const fs::path& store_dir, const KindListing& listing, std::vector<R>& out,
               std::vector<UnreadableRecord>& unreadable, git::ReadBlobs* read_blobs, VerifiedLoad* verified) {
  const std::string kind(record_kind_dir(RecordKindOf<R>::kind));
  // Room for the records is made on a helper thread while they are decoded:
  // for thousands of them, setting it up is mostly first touches of fresh
  // memory. Unreadable shards leave some of it unused, trimmed below.
  const std::size_t first = out.size();
  auto make_room = [&] { out.resize(first + listing.names.size()); };
  std::optional<core::Beside> helper;
  if (listing.names.size() >= 256) helper.emplace(make_room);
  auto room_made = [&] {
    if (!helper) return make_room();
    helper->wait();
  };
  // Records this process does not keep are decoded straight into their
  // places: each is made once, and no copy of it is left behind.
  const bool in_place = !keeping_records().load();
  std::function<R*()> room;
  if (in_place)
    room = [&]() -> R* {
      room_made();
      return out.data() + first;
    };
  auto decoded = decode_kind<R>(listing.dir, listing.names, verified ? &verified->known : nullptr, room);
  if (!in_place) room_made();
  if (verified != nullptr)
    for (const auto& d : decoded)
      if (d.readable && d.blob) verified->readable.push_back(*d.blob);
  if (read_blobs != nullptr && !listing.names.empty()) {
    auto& folder = read_blobs->folders["records/" + kind];
    folder.reserve(folder.size() + listing.names.size());
    for (std::size_t i = 0; i < listing.names.size(); ++i)
      if (decoded[i].blob) folder.insert_or_assign(listing.names[i], *decoded[i].blob);
  }
  std::vector<std::size_t> readable;
  readable.reserve(listing.names.size());
  for (std::size_t i = 0; i < listing.names.size(); ++i) {
    if (decoded[i].readable)
      readable.push_back(i);
    else
      unreadable.push_back(
          UnreadableRecord{kind, store_relative_path(store_dir, listing.dir / listing.names[i]), decoded[i].error});
  }
  if (in_place) {
    // The places of unreadable shards close up.
    for (std::size_t k = 0; k < readable.size(); ++k)
      if (readable[k] != k) out[first + k] = std::move(out[first + readable[k]]);
    out.resize(first + readable.size());
    return;
  }
  // The caller gets its own copies of the cached records; for thousands of
  // records the copying is spread over threads like the decoding.
  out.resize(first + readable.size());
  for_each_index(readable.size(), [&](std::size_t k) {
    auto& record = decoded[readable[k]].record;
    // A record nobody else holds (this process keeps none) is moved; every
    // decoded record was made as a changeable object.
    if (record.use_count() == 1) out[first + k] = std::move(const_cast<R&>(*record));
    else out[first + k] = *record;
  });
}

}  // namespace

template <class R>
core::Status scan_kind(const fs::path& store_dir, const KindListing& listing,
                       std::vector<UnreadableRecord>& unreadable) {
  const std::string kind(record_kind_dir(RecordKindOf<R>::kind));
  auto decoded = decode_kind<R>(listing.dir, listing.names);
  std::unordered_set<std::string_view> ids;
  for (std::size_t i = 0; i < listing.names.size(); ++i) {
    if (!decoded[i].record) {
      unreadable.push_back(
          UnreadableRecord{kind, store_relative_path(store_dir, listing.dir / listing.names[i]), decoded[i].error});
      continue;
    }
    if constexpr (std::is_same_v<R, IssueRecord>) {
      if (!ids.insert(decoded[i].record->issue_id).second)
        return core::fail("Store invariant violated for " + store_dir.string() + ": duplicate issue_id '" +
                          decoded[i].record->issue_id + "'");
    }
  }
  return {};
}

// The quarantine check of one kind folder before a write against a base,
// looking only at the shards it has to: those the write creates, overwrites
// or removes, and those this process has not decoded readable at their
// current names (added since its load, or unreadable then). A shard this
// process read without fault and that the write leaves alone keeps its
// bytes whatever happens to it meanwhile, and the next load judges it.
// False when this process holds nothing of the folder, or when a checked
// issue shard is not named by its id (only the whole folder shows whether

template core::Status scan_kind<IssueRecord>(const fs::path&, const KindListing&, std::vector<UnreadableRecord>&);
template core::Status scan_kind<DecisionRecord>(const fs::path&, const KindListing&, std::vector<UnreadableRecord>&);
template core::Status scan_kind<MilestoneRecord>(const fs::path&, const KindListing&, std::vector<UnreadableRecord>&);
template core::Status scan_kind<EpicRecord>(const fs::path&, const KindListing&, std::vector<UnreadableRecord>&);
template core::Status scan_kind<PersonRecord>(const fs::path&, const KindListing&, std::vector<UnreadableRecord>&);

core::Result<StoreMeta> read_meta(const fs::path& path, git::ReadBlobs* read_blobs) {
  if (read_blobs == nullptr) return read_store_meta_envelope(path);
  auto bytes = core::read_file(path);
  if (!bytes) return read_store_meta_envelope(path);  // with its own message
  CORE_TRY_ASSIGN(meta, decode_store_meta_bytes(*bytes, path));
  read_blobs->folders[""].insert_or_assign(path.filename().string(), git::blob_id_of(*bytes));
  return meta;
}


core::Status read_other_kinds(const fs::path& store_dir, ShardRecords& shards, std::vector<UnreadableRecord>& unreadable,
                              git::ReadBlobs* read_blobs, VerifiedLoad* verified_ptr) {
  {
    CORE_TRY_ASSIGN(paths, list_kind(store_dir, RecordKind::Decisions));
    read_kind(store_dir, paths, shards.decisions.entries, unreadable, read_blobs, verified_ptr);
  }
  {
    CORE_TRY_ASSIGN(paths, list_kind(store_dir, RecordKind::Milestones));
    read_kind(store_dir, paths, shards.milestones.entries, unreadable, read_blobs, verified_ptr);
  }
  {
    CORE_TRY_ASSIGN(paths, list_kind(store_dir, RecordKind::Epics));
    read_kind(store_dir, paths, shards.epics.entries, unreadable, read_blobs, verified_ptr);
  }
  {
    CORE_TRY_ASSIGN(paths, list_kind(store_dir, RecordKind::People));
    read_kind(store_dir, paths, shards.people.entries, unreadable, read_blobs, verified_ptr);
  }
  return {};
}

}  // namespace detail

using namespace detail;

core::Status check_reader_schema_of(const StoreSchema& schema, const fs::path& store_dir) {
  return check_store_meta_versions(schema, store_dir.string());
}

core::Result<ProjectStore> read_sharded_store(const fs::path& store_dir) { return read_sharded_store(store_dir, nullptr); }

core::Result<ProjectStore> read_sharded_store(const fs::path& store_dir, git::ReadBlobs* read_blobs) {
  if (read_blobs != nullptr) read_blobs->store_dir = store_dir;
  CORE_TRY_ASSIGN(meta, read_meta(store_dir / "store.meta", read_blobs));
  // The workspace's own load (the one that records blob ids) keeps the
  // verified-records file of its store up to date.
  std::optional<VerifiedLoad> verified;
  std::string executable;
  if (read_blobs != nullptr) {
    executable = detail::VerifiedRecords::executable_key();
    if (!executable.empty())
      verified.emplace(VerifiedLoad{detail::VerifiedRecords::load(detail::VerifiedRecords::path_for(store_dir), executable), {}});
  }
  VerifiedLoad* verified_ptr = verified ? &*verified : nullptr;
  CORE_TRY(check_reader_schema_of(meta.schema, store_dir));
  ShardRecords shards;
  std::vector<UnreadableRecord> unreadable;
  {
    CORE_TRY_ASSIGN(paths, list_kind(store_dir, RecordKind::Issues));
    read_kind(store_dir, paths, shards.issues.entries, unreadable, read_blobs, verified_ptr);
  }
  CORE_TRY(read_other_kinds(store_dir, shards, unreadable, read_blobs, verified_ptr));
  shards.unreadable_records = std::move(unreadable);
  if (verified && !verified->known.same_as(verified->readable))
    (void)detail::VerifiedRecords::save(detail::VerifiedRecords::path_for(store_dir), std::move(verified->readable),
                                        executable);
  return project_store_from_store_meta(std::move(meta), std::move(shards));
}

core::Result<ShardRecords> read_sharded_other_kinds(const fs::path& store_dir) {
  ShardRecords shards;
  CORE_TRY(read_other_kinds(store_dir, shards, shards.unreadable_records, nullptr, nullptr));
  return shards;
}

core::Result<std::vector<UnreadableRecord>> scan_unreadable_records(const fs::path& store_dir) {
  CORE_TRY_ASSIGN(meta, read_store_meta_envelope(store_dir / "store.meta"));
  CORE_TRY(check_reader_schema_of(meta.schema, store_dir));
  std::vector<UnreadableRecord> unreadable;
  {
    CORE_TRY_ASSIGN(paths, list_kind(store_dir, RecordKind::Issues));
    CORE_TRY(scan_kind<IssueRecord>(store_dir, paths, unreadable));
  }
  {
    CORE_TRY_ASSIGN(paths, list_kind(store_dir, RecordKind::Decisions));
    CORE_TRY(scan_kind<DecisionRecord>(store_dir, paths, unreadable));
  }
  {
    CORE_TRY_ASSIGN(paths, list_kind(store_dir, RecordKind::Milestones));
    CORE_TRY(scan_kind<MilestoneRecord>(store_dir, paths, unreadable));
  }
  {
    CORE_TRY_ASSIGN(paths, list_kind(store_dir, RecordKind::Epics));
    CORE_TRY(scan_kind<EpicRecord>(store_dir, paths, unreadable));
  }
  {
    CORE_TRY_ASSIGN(paths, list_kind(store_dir, RecordKind::People));
    CORE_TRY(scan_kind<PersonRecord>(store_dir, paths, unreadable));
  }
  return unreadable;
}

}  // namespace model::store
