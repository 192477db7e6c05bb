/*
 * Turns a record into the text of its shard and back: a header with magic, format version and
 * checksum, beside the record itself. Encoding refuses text that is not UTF-8, computes the
 * checksum the chosen format calls for, then parses its own output again before handing it out.
 * Reading is two steps: read_shard_text parses and checks magic and version, and
 * verify_shard_record then checks the checksum and gives the record as the typed reader understood
 * it. The functions share no state, and a failure comes back as an error naming display_path.
 */
#include "model/store/shard_envelope.hpp"

#include <optional>
#include <string>
#include <utility>

#include "core/utf8.hpp"
#include "toml/checksum.hpp"

namespace model::store {

namespace {

// The key path of the first text (key or value) in `value` that is not
// valid UTF-8, with the byte where it goes wrong: a shard holding it would
// be refused by every reader.
std::optional<std::string> invalid_utf8_at(const toml::Value& value, const std::string& where) {
  // Builds the path as the walk descends: a bad text in the first table of a top-level array
  // `notes` is reported as 'notes[0].text'.
  auto name = [&](std::string_view key) { return where.empty() ? std::string(key) : where + "." + std::string(key); };
  switch (value.kind) {
    case toml::Kind::String:
    case toml::Kind::Datetime:
      // The byte reported counts within this one text, not within the shard.
      if (auto at = core::first_invalid_utf8(value.text))
        return "the value of '" + where + "' is not valid UTF-8 (invalid sequence at byte " + std::to_string(*at) + ")";
      return std::nullopt;
    case toml::Kind::Array:
      for (std::size_t i = 0; i < value.items.size(); ++i)
        if (auto found = invalid_utf8_at(value.items[i], where + "[" + std::to_string(i) + "]")) return found;
      return std::nullopt;
    case toml::Kind::Table:
      for (const auto& entry : value.entries) {
        // Checked before the key joins the path, so the message names only the parent and never
        // carries the invalid bytes itself.
        if (core::first_invalid_utf8(entry.key)) return "a key under '" + where + "' is not valid UTF-8";
        if (auto found = invalid_utf8_at(entry.value, name(entry.key))) return found;
      }
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

}  // namespace

// Gives the envelope's shape only; magic, version and checksum are not compared here.
toml::ReadResult<ShardEnvelope> deserialize_shard_envelope(const toml::Value& document) {
  return toml::from_value<ShardEnvelope>(document, toml::Path::Document);
}

// Takes the header as given: the caller must have computed its checksum already, over the tree its
// format covers.
std::string encode_shard_envelope(const ShardHeader& header, const toml::Value& record) {
  toml::Value root = toml::Value::make_table();
  root.insert("header", toml::to_value(header));
  root.insert("record", record);
  return toml::emit_document(root, toml::Layout::Pretty);
}

core::Result<std::string> encode_shard_record(const toml::Value& record, std::uint32_t wire_format_version,
                                              std::string_view display_path, const toml::Value* format2_covered) {
  if (!record.is_table())
    return core::fail("Failed to serialize record for " + std::string(display_path) +
                      ": a record must be a table to be written as a document");
  if (auto bad = invalid_utf8_at(record, ""))
    return core::fail("Failed to encode record for " + std::string(display_path) + ": " + *bad);
  const std::uint32_t format = shard_format_for(wire_format_version);
  std::string text;
  if (format == 2) {
    // With format2_covered the checksum is taken over that value while `record` is what gets
    // written, matching verify_shard_record, which checks format 2 against the typed reader's
    // result.
    ShardHeader header{std::string(kShardMagic), 2, toml::record_checksum(format2_covered ? *format2_covered : record)};
    text = encode_shard_envelope(header, record);
  } else {
    // The same tree is checksummed and written, since a format 3 reader recomputes the checksum
    // from the stored record.
    toml::Value tree = toml::to_value_tree(record);
    ShardHeader header{std::string(kShardMagic), 3, toml::record_checksum(tree)};
    text = encode_shard_envelope(header, tree);
  }
  // Nothing is written that the reader would refuse or read differently.
  auto back = read_shard_text(text, display_path);
  // Covers syntax, magic and version range; the checksum is not compared on this path.
  if (!back)
    return core::fail("Failed to encode record for " + std::string(display_path) +
                      ": its written form would not read back: " + back.error().message);
  // Compared with the caller's record, not with `tree`, so a change made by the conversion to a
  // tree is caught too.
  if (!(back->record == record))
    return core::fail("Failed to encode record for " + std::string(display_path) +
                      ": its written form would read back as a different record");
  return text;
}

core::Result<ShardEnvelope> read_shard_text(std::string_view text, std::string_view display_path) {
  auto document = toml::parse_document(text);
  if (!document)
    return core::fail("Malformed record " + std::string(display_path) + ": " +
                      toml::render_report(document.error(), text));
  // The record is most of the document: move it out rather than let the
  // envelope reader copy it (what is left behind still reads as a value).
  toml::Value record;
  // A document that is not a table leaves `stored` null and goes on to the envelope reader, which
  // reports the error.
  toml::Value* stored = document->is_table() ? document->find("record") : nullptr;
  if (stored) record = std::move(*stored);
  auto envelope = deserialize_shard_envelope(*document);
  // Without this the envelope would carry only the moved-from value left in the document.
  if (envelope && stored) envelope->record = std::move(record);
  if (!envelope)
    return core::fail("Malformed record " + std::string(display_path) + ": " +
                      toml::render_report(envelope.error(), text));
  // Magic comes before version, so a file of another sort is reported as such and not as an
  // unsupported format.
  if (envelope->header.magic != kShardMagic)
    return core::fail("Malformed record " + std::string(display_path) + ": invalid magic '" +
                      envelope->header.magic + "'");
  const std::uint32_t version = envelope->header.format_version;
  if (version < kMinShardFormat || version > kMaxShardFormat)
    return core::fail("Record " + std::string(display_path) + " uses format version " + std::to_string(version) +
                      ", but this Kavel supports " + std::to_string(kMinShardFormat) +
                      "..=" + std::to_string(kMaxShardFormat));
  return std::move(*envelope);
}

// Expects an envelope from read_shard_text: any version other than 3 is treated here as format 2,
// and magic is not looked at again.
core::Result<toml::Value> verify_shard_record(const ShardEnvelope& envelope, std::string_view display_path,
                                              const TypedRewrite& read_typed) {
  toml::Value tree = toml::to_value_tree(envelope.record);
  // Runs before the checksum in both formats, so a record that is damaged and also unreadable as
  // its type is reported with the typed reader's error, not as a mismatch.
  auto rewritten = read_typed(tree);
  if (!rewritten)
    return core::fail("Malformed record " + std::string(display_path) + ": " +
                      toml::render_report(rewritten.error()));
  // Format 3 covers the record as stored, keys unknown to this reader
  // included; format 2 covers what this reader understood of it.
  const toml::Value& covered = envelope.header.format_version == 3 ? tree : *rewritten;
  if (!covered.is_table())
    return core::fail("Failed to verify checksum for " + std::string(display_path) +
                      ": a record must be a table to be written as a document");
  if (toml::record_checksum(covered) != envelope.header.checksum)
    return core::fail("Malformed record " + std::string(display_path) + ": checksum mismatch (tampered or corrupt)");
  // `covered` may refer to this value, so it is moved out only after the checksum is compared.
  // Format 3 also returns the typed reader's result, not the stored tree.
  return std::move(*rewritten);
}

}  // namespace model::store
