// Files of the sharded store under `<workspace>/.kavel`: where each record's
// shard lives, how any store file is replaced atomically, and the compressed
// envelope every shard and store.meta are made of.
//
//   store.meta                         the store-wide record
//   records/<kind>/<stem>.rec          one record per file
//
// A file is one zstd frame (level 3) around the envelope text of
// shard_envelope.hpp. Decompression is capped, so a small hostile file can
// never expand into gigabytes of memory.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/fs.hpp"
#include "model/records/decision_record.hpp"
#include "model/records/issue_record.hpp"
#include "model/records/people_record.hpp"
#include "model/records/roadmap_records.hpp"
#include "model/store/store_meta.hpp"

namespace model::store {

enum class RecordKind : std::uint8_t { Issues = 0, Decisions = 1, Milestones = 2, Epics = 3, People = 4 };

inline constexpr std::array kAllRecordKinds{RecordKind::Issues, RecordKind::Decisions, RecordKind::Milestones,
                                            RecordKind::Epics, RecordKind::People};

// "issues", "decisions", "milestones", "epics", "people".
[[nodiscard]] std::string_view record_kind_dir(RecordKind kind);

// The record type of each kind and the field that names its shard.
template <class R>
struct RecordKindOf;
template <>
struct RecordKindOf<records::IssueRecord> {
  static constexpr RecordKind kind = RecordKind::Issues;
  static const std::string& key(const records::IssueRecord& r) { return r.issue_id; }
};
template <>
struct RecordKindOf<records::DecisionRecord> {
  static constexpr RecordKind kind = RecordKind::Decisions;
  static const std::string& key(const records::DecisionRecord& r) { return r.decision_id; }
};
template <>
struct RecordKindOf<records::MilestoneRecord> {
  static constexpr RecordKind kind = RecordKind::Milestones;
  static const std::string& key(const records::MilestoneRecord& r) { return r.milestone_id; }
};
template <>
struct RecordKindOf<records::EpicRecord> {
  static constexpr RecordKind kind = RecordKind::Epics;
  static const std::string& key(const records::EpicRecord& r) { return r.prefix; }
};
template <>
struct RecordKindOf<records::PersonRecord> {
  static constexpr RecordKind kind = RecordKind::People;
  static const std::string& key(const records::PersonRecord& r) { return r.user_id; }
};

// The id itself when it is non-empty and only ASCII letters, digits, '-',
// '.', '_'; otherwise the id with every other character (by code point)
// replaced by '_', then '-', then FNV-1a 64 of the id in 16 hex digits.
[[nodiscard]] std::string shard_file_stem(std::string_view id);
// Whether `name` comes before the shard file name of `id` (its stem and
// ".rec") in byte order; that name is made only for an id that is not its
// own stem.
[[nodiscard]] bool shard_file_name_before(std::string_view name, std::string_view id);
// The refusal of a new record (`noun` "Issue", "Decision") whose id another
// writer took first: a lost race, so the write is made again on a fresh load.
[[nodiscard]] std::unexpected<core::Error> new_record_taken(std::string_view noun, std::string_view id);
[[nodiscard]] std::filesystem::path shard_record_path(const std::filesystem::path& store_dir, RecordKind kind,
                                                      std::string_view id);

template <class R>
[[nodiscard]] std::vector<std::string> shard_file_names(const std::vector<R>& records) {
  std::vector<std::string> names;
  names.reserve(records.size());
  for (const auto& r : records) names.push_back(shard_file_stem(RecordKindOf<R>::key(r)) + ".rec");
  return names;
}

// `<stem>.rec` -> `<stem>.rec.tmp.<pid>`, `store.meta` -> `store.rec.tmp.<pid>`.
[[nodiscard]] std::filesystem::path atomic_temp_path(const std::filesystem::path& target);

// Temp sibling, write, fsync, rename over the target, fsync of the folder;
// the temporary is removed when a step fails. The folder must exist.
//   "Failed to create temp file {}: {}", "Failed to write {}: {}",
//   "Failed to fsync {}: {}", "Failed to rename {} -> {}: {}"
[[nodiscard]] core::Status write_file_atomically(const std::filesystem::path& target, std::string_view bytes);
// The same in two steps: the temporary written and flushed now, renamed over
// the target (and its folder flushed) by commit_prepared_file. A prepared
// file that is never committed is removed when it goes.
[[nodiscard]] core::Result<core::AtomicFile> prepare_file_atomically(const std::filesystem::path& target,
                                                                     std::string_view bytes);
[[nodiscard]] core::Status commit_prepared_file(core::AtomicFile& file, const std::filesystem::path& target);

// Every store file this thread writes or removes while the journal lives,
// as the writer named it (the innermost journal of the thread hears of it),
// and whether every file written holds what the caller gave: a record
// rebased onto one another writer saved since the load, a store.meta merged
// with another writer's, or a killed writer's half-made write finished on
// the way, clear `as_given`. A write whose files are all known, each still
// holding the bytes it wrote, can be told apart from anyone else's.
class StoreWriteJournal {
 public:
  struct File {
    std::filesystem::path path;
    bool known = false;    // written or removed by a step that told how
    bool removed = false;  // else written with bytes of `size` and `hash`
    std::size_t size = 0;
    std::size_t hash = 0;
  };

  StoreWriteJournal();
  ~StoreWriteJournal();
  StoreWriteJournal(const StoreWriteJournal&) = delete;
  StoreWriteJournal& operator=(const StoreWriteJournal&) = delete;

  [[nodiscard]] const std::vector<File>& files() const { return files_; }
  [[nodiscard]] bool as_given() const { return as_given_; }
  // store.meta was merged with another writer's since the load: every other
  // file holds what the caller gave, store.meta what the merge made of it.
  [[nodiscard]] bool meta_merged() const { return meta_merged_; }
  // Whether `file` is now as this journal's write left it: absent where it
  // was removed, else holding the bytes written.
  [[nodiscard]] static bool still_as_made(const File& file);

  // Called for every such file before it is written or removed.
  static void note(const std::filesystem::path& file);
  // Called by a write that knows what it puts there.
  static void note_bytes(const std::filesystem::path& file, std::string_view bytes);
  static void note_removal(const std::filesystem::path& file);
  // Called where what is written is not what the caller gave.
  static void note_not_as_given();
  // Called where store.meta is merged with what another writer left there.
  static void note_meta_merged();

 private:
  File& entry(const std::filesystem::path& file);
  std::vector<File> files_;
  bool as_given_ = true;
  bool meta_merged_ = false;
  StoreWriteJournal* outer_ = nullptr;
};

// Something (even a damaged file or a folder) is at `<store_dir>/store.meta`.
[[nodiscard]] bool store_meta_exists(const std::filesystem::path& store_dir);

// The file system can report on `path` (its metadata is readable).
[[nodiscard]] bool path_metadata_readable(const std::filesystem::path& path);

// Largest text a store file may decompress to.
inline constexpr std::size_t kMaxRecordTextBytes = std::size_t{64} << 20;

// One zstd frame at `level`; the error is the compressor's text.
[[nodiscard]] core::Result<std::string> zstd_compress(std::string_view bytes, int level = 3);
// Every frame of `bytes`, refusing output beyond `cap` bytes; the error is
// the decompressor's text (or the cap).
[[nodiscard]] core::Result<std::string> zstd_decompress(std::string_view bytes,
                                                        std::size_t cap = kMaxRecordTextBytes);
// Empty when `bytes` is UTF-8, else where the first bad sequence starts.
[[nodiscard]] std::string utf8_error(std::string_view bytes);

// Read, decompress and UTF-8 steps of the decoder:
//   "Failed to read record {}: {}", "Failed to decompress record {}: {}",
//   "Record {} is not valid UTF-8: {}"
[[nodiscard]] core::Result<std::string> read_record_text(const std::filesystem::path& path);

// The decompress and UTF-8 steps over bytes already read from `path`.
[[nodiscard]] core::Result<std::string> record_text_from_bytes(std::string_view bytes,
                                                               const std::filesystem::path& path);

// The decoder after the read step.
template <class R>
[[nodiscard]] core::Result<R> decode_shard_bytes(std::string_view bytes, const std::filesystem::path& path) {
  CORE_TRY_ASSIGN(text, record_text_from_bytes(bytes, path));
  CORE_TRY_ASSIGN(envelope, read_shard_text(text, path.string()));
  return read_shard_record<R>(envelope, path.string());
}

// The full decoder of one file: the messages above, then those of
// read_shard_text and verify_shard_record.
template <class R>
[[nodiscard]] core::Result<R> decode_shard_envelope(const std::filesystem::path& path) {
  CORE_TRY_ASSIGN(text, read_record_text(path));
  CORE_TRY_ASSIGN(envelope, read_shard_text(text, path.string()));
  return read_shard_record<R>(envelope, path.string());
}
[[nodiscard]] core::Result<StoreMeta> read_store_meta_envelope(const std::filesystem::path& path);
// The same decoder over store.meta's bytes already read from `path`.
[[nodiscard]] core::Result<StoreMeta> decode_store_meta_bytes(std::string_view bytes, const std::filesystem::path& path);
[[nodiscard]] core::Result<records::IssueRecord> read_issue_shard_envelope(const std::filesystem::path& path);

// The compressed bytes of store.meta for the meta's wire format; writes
// nothing. Messages name `path`.
[[nodiscard]] core::Result<std::string> encode_store_meta_file(const std::filesystem::path& path,
                                                               const StoreMeta& meta);
// The compressed bytes of one shard at `wire_format_version`, from the
// record's declaration-order table.
[[nodiscard]] core::Result<std::string> encode_record_value_file(const std::filesystem::path& path,
                                                                 const toml::Value& record,
                                                                 std::uint32_t wire_format_version);
template <class R>
[[nodiscard]] core::Result<std::string> encode_record_file(const std::filesystem::path& path, const R& record,
                                                           std::uint32_t wire_format_version) {
  return encode_record_value_file(path, toml::to_value(record), wire_format_version);
}
// Issues can hold values without a TOML form (an epoch past i64).
[[nodiscard]] core::Result<std::string> encode_record_file(const std::filesystem::path& path,
                                                           const records::IssueRecord& record,
                                                           std::uint32_t wire_format_version);

// Writes the compressed bytes under the file's single-file hold, creating
// its folder first ("Failed to create {}: {}").
[[nodiscard]] core::Status write_store_file_held(const std::filesystem::path& path, std::string_view bytes);

template <class R>
[[nodiscard]] core::Status write_record_shard(const std::filesystem::path& path, const R& record,
                                              std::uint32_t wire_format_version) {
  CORE_TRY_ASSIGN(bytes, encode_record_file(path, record, wire_format_version));
  return write_store_file_held(path, bytes);
}
[[nodiscard]] core::Status write_issue_shard(const std::filesystem::path& path, const records::IssueRecord& record,
                                             std::uint32_t wire_format_version);
[[nodiscard]] core::Status write_decision_shard(const std::filesystem::path& path,
                                                const records::DecisionRecord& record,
                                                std::uint32_t wire_format_version);
[[nodiscard]] core::Status write_milestone_shard(const std::filesystem::path& path,
                                                 const records::MilestoneRecord& record,
                                                 std::uint32_t wire_format_version);
[[nodiscard]] core::Status write_epic_shard(const std::filesystem::path& path, const records::EpicRecord& record,
                                            std::uint32_t wire_format_version);
[[nodiscard]] core::Status write_person_shard(const std::filesystem::path& path, const records::PersonRecord& record,
                                              std::uint32_t wire_format_version);

// Store-relative form of a path with '/' separators (records/issues/X.rec).
// Why `bytes` do not decode as the store file kept at `relative` below
// .kavel ("store.meta", "records/<kind>/<name>.rec"): the decoder's message
// naming `shown`; none when they do.
[[nodiscard]] std::optional<std::string> store_file_problem(const std::string& relative, std::string_view bytes,
                                                            const std::filesystem::path& shown);

[[nodiscard]] std::string store_relative_path(const std::filesystem::path& store_dir,
                                              const std::filesystem::path& path);

}  // namespace model::store
