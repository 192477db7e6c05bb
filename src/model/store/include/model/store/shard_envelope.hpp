// The envelope of every record shard and of store.meta.
//
// On disk (after decompression) a shard is one TOML document:
//
//   [header]
//   magic = "kavel-record"
//   format_version = 2        # or 3
//   checksum = "<16 hex>"
//
//   [record]
//   ...
//
// Format 2 carries the typed record with its keys in declaration order and is
// verified over the record as this reader re-writes it (unknown keys are not
// covered). Format 3 carries the record's value tree (keys of every table in
// byte order) and is verified over the `record` table exactly as read, so a
// newer writer's extra keys still verify. Both checksums are FNV-1a 64 over
// the compact text of the record written alone as a document.
//
// These helpers cover the text level: compression, paths and atomic writes
// belong to the store file layer, which passes a display path for messages.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "toml/checksum.hpp"
#include "toml/record.hpp"

namespace model::store {

inline constexpr std::string_view kShardMagic = "kavel-record";
inline constexpr std::uint32_t kMinShardFormat = 2;
inline constexpr std::uint32_t kMaxShardFormat = 3;

struct ShardHeader {
  std::string magic;
  std::uint32_t format_version = 0;
  std::string checksum;
  friend bool operator==(const ShardHeader&, const ShardHeader&) = default;
};

// `record` is whatever TOML value stood under the key, exactly as parsed.
struct ShardEnvelope {
  ShardHeader header;
  toml::Value record;
};

// The header format a store writes for its schema's wire_format_version.
[[nodiscard]] constexpr std::uint32_t shard_format_for(std::uint32_t wire_format_version) {
  return wire_format_version < 3 ? 2 : 3;
}

// FNV-1a 64 of a record value's compact text, 16 lower-case hex digits: the
// format 3 checksum of a value tree, the format 2 one of a declaration-order
// table.
[[nodiscard]] inline std::string record_content_checksum(const toml::Value& record) {
  return toml::record_checksum(record);
}

// Reads the envelope from a parsed document (document path). Interprets
// nothing of the header: magic and version are checked by read_shard_text.
[[nodiscard]] toml::ReadResult<ShardEnvelope> deserialize_shard_envelope(const toml::Value& document);

// The file text: [header] then [record], lists of plain values one element a
// line. `record` is the typed record's declaration-order value (format 2) or
// its value tree (format 3).
[[nodiscard]] std::string encode_shard_envelope(const ShardHeader& header, const toml::Value& record);

// Writes a record given in its declaration-order value form (toml::to_value)
// at the store's wire format: format 2 keeps that order, format 3 sorts it.
// Errors name `display_path` ("Failed to checksum record for {}: {}", ...).
// `format2_covered`, when given, is what a format 2 checksum covers in place
// of the whole record (see Format2Coverage).
[[nodiscard]] core::Result<std::string> encode_shard_record(const toml::Value& record,
                                                            std::uint32_t wire_format_version,
                                                            std::string_view display_path,
                                                            const toml::Value* format2_covered = nullptr);

// What a format 2 checksum covers of a typed record: all of it, but for keys
// added to a record type after format 2 was fixed. A format 2 reader checks
// the record as it understood it, so a key it does not know must stay out
// of the checksum for its check to pass; a specialisation gives the record
// without such keys.
template <class R>
struct Format2Coverage {
  static toml::Value covered(const R& record) { return toml::to_value(record); }
};

// Parses decoded shard text and checks magic and format version:
//   "Malformed record {}: {}"  (not TOML, or not an envelope)
//   "Malformed record {}: invalid magic '{}'"
//   "Record {} uses format version {}, but this Kavel supports 2..=3"
[[nodiscard]] core::Result<ShardEnvelope> read_shard_text(std::string_view text, std::string_view display_path);

// Reads the envelope's record into its type and verifies the checksum.
// `read_typed` receives the record's value tree and returns the typed record
// re-written in declaration order (toml::to_value), or the reader's error.
//   "Malformed record {}: {}"  (the record does not read into its type)
//   "Failed to verify checksum for {}: {}"
//   "Malformed record {}: checksum mismatch (tampered or corrupt)"
using TypedRewrite = std::function<toml::ReadResult<toml::Value>(const toml::Value& tree)>;
[[nodiscard]] core::Result<toml::Value> verify_shard_record(const ShardEnvelope& envelope,
                                                            std::string_view display_path,
                                                            const TypedRewrite& read_typed);

// verify_shard_record for a record type with RecordTraits.
template <class R>
[[nodiscard]] core::Result<R> read_shard_record(const ShardEnvelope& envelope, std::string_view display_path) {
  R typed{};
  auto verified = verify_shard_record(envelope, display_path, [&](const toml::Value& tree) -> toml::ReadResult<toml::Value> {
    auto r = toml::from_value<R>(tree, toml::Path::ValueTree);
    if (!r) return std::unexpected(std::move(r.error()));
    typed = std::move(*r);
    return Format2Coverage<R>::covered(typed);
  });
  if (!verified) return std::unexpected(std::move(verified.error()));
  return typed;
}

// read_shard_record without the checksum step, for envelope bytes this very
// reader has read and verified before: the record read is the same, and
// only re-writing it to check the checksum is spared.
template <class R>
[[nodiscard]] core::Result<R> read_verified_shard_record(const ShardEnvelope& envelope, std::string_view display_path) {
  auto typed = toml::from_value<R>(toml::to_value_tree(envelope.record), toml::Path::ValueTree);
  if (!typed)
    return core::fail("Malformed record " + std::string(display_path) + ": " + toml::render_report(typed.error()));
  return std::move(*typed);
}

}  // namespace model::store

template <>
struct toml::RecordTraits<model::store::ShardHeader> {
  static constexpr std::string_view name = "ShardHeader";
  static const auto& fields() {
    using model::store::ShardHeader;
    static const auto f = std::make_tuple(toml::required("magic", &ShardHeader::magic),
                                          toml::required("format_version", &ShardHeader::format_version),
                                          toml::required("checksum", &ShardHeader::checksum));
    return f;
  }
};

template <>
struct toml::RecordTraits<model::store::ShardEnvelope> {
  static constexpr std::string_view name = "ShardEnvelope";
  static const auto& fields() {
    using model::store::ShardEnvelope;
    static const auto f = std::make_tuple(toml::required("header", &ShardEnvelope::header),
                                          toml::required("record", &ShardEnvelope::record));
    return f;
  }
};
