/*
 * Exercises the shard record format from both ends: reading a TOML document into an envelope of
 * header and raw record, and encoding a record into text with a checksum. The path under test is
 * encode_shard_record, then read_shard_text for the header, then read_shard_record, which types
 * the record and compares the checksum. The tests also pin how formats 2 and 3 differ in layout
 * and in what the checksum covers. Error messages are compared as exact text in nearly every test,
 * so rewording one in the library means changing it here too.
 */
#include "model/store/shard_envelope.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "model/records/labels.hpp"
#include "model/records/store_schema.hpp"
#include "toml/checksum.hpp"

namespace {

using model::store::ShardEnvelope;

// Stops before the magic and supported-version checks, which belong to read_shard_text, so the
// cases built on this see only key, type and form rules. The "parse: " prefix keeps a TOML syntax
// error from passing for a shape error.
std::string envelope_outcome(std::string_view text) {
  auto doc = toml::parse_document(text);
  if (!doc) return "parse: " + doc.error().message;
  auto r = model::store::deserialize_shard_envelope(*doc);
  return r ? "ok" : r.error().message;
}

// The path is relative, so the tests have to run from the directory that holds tests/golden. A
// file that cannot be opened gives an empty string, which then fails the comparison in the test
// instead of throwing.
std::string golden(const std::string& name) {
  std::ifstream in("tests/golden/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

constexpr std::string_view kSum = "0123456789abcdef";

TEST(ShardEnvelopeRead, KeysTypesAndForms) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  // The text ends while the [header] table is still open: a key appended to it lands in the
  // header, and a root key such as `record = 5` has to be put in front of it.
  const std::string ok_header = "[header]\nmagic = \"kavel-record\"\nformat_version = 2\nchecksum = \"x\"\n";
  // Envelope reading is loose about content and strict about types. An empty magic and versions 0
  // and 4 pass, while 4294967296, one above the largest u32, does not. The record may have any
  // TOML type but must be present, and when both parts are absent the header is the one reported.
  // An array header is read by position: a fourth element is ignored, two are too few. A date-time
  // header counts as a table without the wanted keys, hence the missing `magic`.
  const Case cases[] = {
      {"extra root and header keys", ok_header + "extra = 1\n[record]\na = 1\n[other]\nz = [1]\n", "ok"},
      {"record as a string", ok_header.substr(0, 0) + "record = \"s\"\n" + ok_header, "ok"},
      {"record as an integer", "record = 5\n" + ok_header, "ok"},
      {"record as an array", "record = [1, 2]\n" + ok_header, "ok"},
      {"record as an empty table", ok_header + "[record]\n", "ok"},
      {"no record", ok_header, "missing field `record`"},
      {"no header, record present", "[record]\na = 1\n", "missing field `header`"},
      {"empty document", "", "missing field `header`"},
      {"format version 0", "[header]\nmagic = \"m\"\nformat_version = 0\nchecksum = \"c\"\n[record]\n", "ok"},
      {"format version 4", "[header]\nmagic = \"m\"\nformat_version = 4\nchecksum = \"c\"\n[record]\n", "ok"},
      {"format version above u32", "[header]\nmagic = \"m\"\nformat_version = 4294967296\nchecksum = \"c\"\n[record]\n",
       "invalid value: integer `4294967296`, expected u32"},
      {"negative format version", "[header]\nmagic = \"m\"\nformat_version = -1\nchecksum = \"c\"\n[record]\n",
       "invalid value: integer `-1`, expected u32"},
      {"float format version", "[header]\nmagic = \"m\"\nformat_version = 3.0\nchecksum = \"c\"\n[record]\n",
       "invalid type: floating point `3.0`, expected u32"},
      {"empty magic", "[header]\nmagic = \"\"\nformat_version = 2\nchecksum = \"c\"\n[record]\n", "ok"},
      {"magic not a string", "[header]\nmagic = 1\nformat_version = 2\nchecksum = \"c\"\n[record]\n",
       "invalid type: integer `1`, expected a string"},
      {"header without checksum", "[header]\nmagic = \"m\"\nformat_version = 2\n[record]\n", "missing field `checksum`"},
      {"inline header", "header = { magic = \"m\", format_version = 3, checksum = \"c\" }\n[record]\n", "ok"},
      {"array header", "header = [\"m\", 3, \"c\", \"ignored\"]\n[record]\n", "ok"},
      {"short array header", "header = [\"m\", 3]\n[record]\n",
       "invalid length 2, expected struct ShardHeader with 3 elements"},
      {"date-time header", "header = 1979-05-27T07:32:00Z\n[record]\n", "missing field `magic`"},
      {"string header", "header = \"x\"\n[record]\n", "invalid type: string \"x\", expected struct ShardHeader"},
  };
  // EXPECT rather than ASSERT, so one failing case does not hide the ones after it; the case name
  // identifies the failure.
  for (const auto& c : cases) EXPECT_EQ(envelope_outcome(c.text), c.expected) << c.name;
}

// The array form has no keys, so its meaning rests on the order magic, format_version, checksum.
// Reordering the fields of ShardHeader would change how such files are read, and the comparison
// with the literal header catches that even if both forms changed together.
TEST(ShardEnvelopeRead, ArrayHeaderReadsLikeTable) {
  auto table = toml::parse_document("[header]\nmagic = \"kavel-record\"\nformat_version = 3\nchecksum = \"abc\"\n[record]\n");
  auto array = toml::parse_document("header = [\"kavel-record\", 3, \"abc\"]\n[record]\n");
  ASSERT_TRUE(table && array);
  auto a = model::store::deserialize_shard_envelope(*table);
  auto b = model::store::deserialize_shard_envelope(*array);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->header, b->header);
  EXPECT_EQ(a->header, (model::store::ShardHeader{"kavel-record", 3, "abc"}));
}

// Here the header's values are judged, not just their types, and each message carries the record
// name passed in.
TEST(ShardTextChecks, MagicAndVersionRefusals) {
  struct Case {
    const char* name;
    std::string header;
    std::string expected;
  };
  // The first case has both a wrong magic and the unsupported version 9, and expects the magic
  // message, which fixes the order of the two checks. The magic is compared byte for byte: a
  // capital letter or a trailing space is enough to refuse it. Versions 1 and 4 sit just outside
  // the supported range on either side.
  const Case cases[] = {
      {"magic in other case", "magic = \"Kavel-record\"\nformat_version = 9\n",
       "Malformed record p.rec: invalid magic 'Kavel-record'"},
      {"magic with trailing byte", "magic = \"kavel-record \"\nformat_version = 2\n",
       "Malformed record p.rec: invalid magic 'kavel-record '"},
      {"format 1", "magic = \"kavel-record\"\nformat_version = 1\n",
       "Record p.rec uses format version 1, but this Kavel supports 2..=3"},
      {"format 4", "magic = \"kavel-record\"\nformat_version = 4\n",
       "Record p.rec uses format version 4, but this Kavel supports 2..=3"},
  };
  for (const auto& c : cases) {
    auto r = model::store::read_shard_text("[header]\n" + c.header + "checksum = \"c\"\n\n[record]\n", "p.rec");
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message, c.expected) << c.name;
  }
  // A value that does not fit its type is reported with its place in the text. `format_version =
  // -1` is the third line, and the 14 letters of the key plus ` = ` take 17 columns, so the value
  // starts at column 18. The text has no record either, yet the header error is the one that comes
  // out.
  auto negative = model::store::read_shard_text("[header]\nmagic = \"kavel-record\"\nformat_version = -1\nchecksum = \"c\"\n", "p.rec");
  ASSERT_FALSE(negative);
  EXPECT_TRUE(negative.error().message.starts_with("Malformed record p.rec: TOML parse error at line 3, column 18"))
      << negative.error().message;
  EXPECT_TRUE(negative.error().message.ends_with("invalid value: integer `-1`, expected u32"));
  auto not_toml = model::store::read_shard_text("[header\n", "p.rec");
  ASSERT_FALSE(not_toml);
  EXPECT_TRUE(not_toml.error().message.starts_with("Malformed record p.rec: TOML parse error at line 1"));
}

// The values are picked for the edits further down: the first entry has `archived` false, the
// default that one edit removes, and the second has quotes in its name that the writer must
// escape. The edits search for the first entry's exact lines, so changing it here means changing
// them as well.
model::records::LabelRegistry sample_labels() {
  return model::records::LabelRegistry{{{"fix", "Bug fix", false}, {"zeta", "Last \"one\"", true}}};
}

// The two history entries differ in their last field, one with text and one with nullopt, so both
// states of the optional value go through the writer and back.
model::records::StoreSchema sample_schema() {
  auto schema = model::records::new_store_schema();
  schema.migrated_from = "schema-v0";
  schema.migration_history.push_back({0, 1, "2026-04-01T12:00:00Z", "0.8.0", "Bootstrap migration into explicit reader-versioned schema."});
  schema.migration_history.push_back({1, 1, "2026-04-02T12:00:00Z", "0.8.0", std::nullopt});
  return schema;
}

// Compares whole files byte for byte, so any change in key order, spacing or quoting shows up.
// Such a change also alters what gets written to disk, so the golden files should only be
// regenerated when the new layout is intended.
TEST(ShardWrite, GoldenLayoutAtBothFormats) {
  auto schema = sample_schema();
  auto v2 = model::store::encode_shard_record(toml::to_value(schema), 2, "s.rec");
  auto v3 = model::store::encode_shard_record(toml::to_value(schema), 3, "s.rec");
  ASSERT_TRUE(v2 && v3);
  EXPECT_EQ(*v2, golden("shard_v2.toml"));
  EXPECT_EQ(*v3, golden("shard_v3.toml"));
  // Wire formats below 2 still write format 2; anything from 3 on writes 3.
  EXPECT_EQ(*model::store::encode_shard_record(toml::to_value(schema), 0, "s.rec"), *v2);
  EXPECT_EQ(*model::store::encode_shard_record(toml::to_value(schema), 7, "s.rec"), *v3);
}

// Two properties are held at each format: the typed record survives the trip unchanged, and
// encoding it again gives identical bytes. The second fails if the output depends on anything
// beyond the record and the format.
TEST(ShardWrite, ReadBackVerifiesAndRewritesSameBytes) {
  for (std::uint32_t wire : {2u, 3u}) {
    auto text = model::store::encode_shard_record(toml::to_value(sample_schema()), wire, "s.rec");
    ASSERT_TRUE(text);
    auto envelope = model::store::read_shard_text(*text, "s.rec");
    ASSERT_TRUE(envelope) << envelope.error().message;
    EXPECT_EQ(envelope->header.format_version, wire);
    auto schema = model::store::read_shard_record<model::records::StoreSchema>(*envelope, "s.rec");
    ASSERT_TRUE(schema) << schema.error().message;
    EXPECT_EQ(*schema, sample_schema());
    EXPECT_EQ(*model::store::encode_shard_record(toml::to_value(*schema), wire, "s.rec"), *text);
  }
}

TEST(ShardWrite, RefusesARecordNoReaderWouldAccept) {
  // Text that is not UTF-8 (a title read from a file, say) would be written
  // as it is and then refused by every reader: the writer refuses it first,
  // naming the field.
  toml::Value record = toml::Value::make_table();
  record.insert("issue_id", toml::Value::make_string("ISS-01"));
  // Byte offsets in the message count from zero: c, a and f are bytes 0 to 2, and the lone 0xE9,
  // which should begin a longer sequence, is byte 3.
  record.insert("title", toml::Value::make_string("caf\xe9"));
  toml::Value comment = toml::Value::make_table();
  // 0xC3 needs a continuation byte and `(` is not one, so the bad sequence again starts at byte 3.
  // The character after a hex escape must not itself be a hex digit, or C++ would take it into the
  // escape.
  comment.insert("text", toml::Value::make_string("ok \xc3("));
  toml::Value comments = toml::Value::make_array();
  comments.items.push_back(comment);
  for (std::uint32_t wire : {2u, 3u}) {
    auto text = model::store::encode_shard_record(record, wire, "ISS-01.rec");
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().message,
              "Failed to encode record for ISS-01.rec: the value of 'title' is not valid UTF-8 (invalid sequence at "
              "byte 3)");
  }
  // The title is repaired in place first, since otherwise its error could be the one reported. The
  // only bad text left is nested, which shows that the writer descends into arrays and tables and
  // names the full path, `comments[0].text`.
  record.find("title")->text = "fine";
  record.insert("comments", comments);
  auto text = model::store::encode_shard_record(record, 3, "ISS-01.rec");
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().message,
            "Failed to encode record for ISS-01.rec: the value of 'comments[0].text' is not valid UTF-8 (invalid "
            "sequence at byte 3)");
}

// Writes the label record at `wire`, lets `edit` change the file text, and
// reports how reading it back ends.
std::string verify_after_edit(std::uint32_t wire, const std::function<std::string(std::string)>& edit) {
  auto text = model::store::encode_shard_record(toml::to_value(sample_labels()), wire, "l.rec");
  if (!text) return "write failed";
  // A damaged header or broken TOML ends at this step; a change to the record's content is only
  // noticed by read_shard_record below, where the checksum is compared.
  auto envelope = model::store::read_shard_text(edit(*text), "l.rec");
  if (!envelope) return envelope.error().message;
  auto labels = model::store::read_shard_record<model::records::LabelRegistry>(*envelope, "l.rec");
  return labels ? "ok" : labels.error().message;
}

// Only the first occurrence is replaced. When the target is absent, the returned sentence is not
// valid TOML, so the case fails with a parse error instead of passing on an unedited file.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  const auto at = text.find(from);
  if (at == std::string::npos) return "edit target missing: " + std::string(from);
  return text.replace(at, from.size(), to);
}

TEST(ShardVerify, ChecksumCoversContentNotLayout) {
  const std::string mismatch = "Malformed record l.rec: checksum mismatch (tampered or corrupt)";
  struct Case {
    const char* name;
    std::uint32_t wire;
    std::function<std::string(std::string)> edit;
    std::string expected;
  };
  // The 12 is the length of `checksum = "`, which puts the index on the first digit; the loop runs
  // to the closing quote. The edit changes something only if the checksum contains a letter.
  auto upper_checksum = [](std::string t) {
    const auto at = t.find("checksum = \"") + 12;
    for (std::size_t i = at; t[i] != '"'; ++i) t[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(t[i])));
    return t;
  };
  auto extra_key = [](std::string t) { return replaced(t, "key = \"fix\"\n", "key = \"fix\"\ncolor = \"red\"\n"); };
  auto drop_default = [](std::string t) { return replaced(t, "archived = false\n", ""); };
  // Two reorder edits are needed because the formats write keys in different orders: format 3
  // sorted (archived, display_name, key), format 2 as the struct lists them (key, display_name,
  // archived). Switching to single quotes changes the spelling but not the value.
  auto reorder = [](std::string t) {
    return replaced(t, "archived = false\ndisplay_name = \"Bug fix\"\nkey = \"fix\"\n",
                    "# a comment\nkey = \"fix\"\ndisplay_name = 'Bug fix'\narchived = false\n");
  };
  auto reorder2 = [](std::string t) {
    return replaced(t, "key = \"fix\"\ndisplay_name = \"Bug fix\"\narchived = false\n",
                    "archived = false # why not\ndisplay_name = 'Bug fix'\nkey = \"fix\"\n");
  };
  auto changed_value = [](std::string t) { return replaced(t, "Bug fix", "Bug fix!"); };
  // Format 2 checks the record after it has been read into its type, so a removed `archived =
  // false` comes back as the default and still matches. Format 3 checks the keys actually present
  // in the file, so the same removal breaks it, as does an added key. Comments, key order and
  // quote style count in neither.
  const Case cases[] = {
      {"format 2 untouched", 2, [](std::string t) { return t; }, "ok"},
      {"format 3 untouched", 3, [](std::string t) { return t; }, "ok"},
      {"format 2 upper-case checksum", 2, upper_checksum, mismatch},
      {"format 3 upper-case checksum", 3, upper_checksum, mismatch},
      {"format 3 key added after writing", 3, extra_key, mismatch},
      {"format 2 default removed verifies", 2, drop_default, "ok"},
      {"format 3 default removed breaks", 3, drop_default, mismatch},
      {"format 2 reordered with comment", 2, reorder2, "ok"},
      {"format 3 reordered with comment", 3, reorder, "ok"},
      {"format 2 changed value", 2, changed_value, mismatch},
      {"format 3 changed value", 3, changed_value, mismatch},
  };
  for (const auto& c : cases) EXPECT_EQ(verify_after_edit(c.wire, c.edit), c.expected) << c.name;
}

// A newer writer's record carries a key this reader does not know.
TEST(ShardVerify, UnknownKeyFromNewerWriter) {
  // The key is added to the generic value because LabelRegistry has no field for it. The writer's
  // checksum then includes `color`. A format 3 reader checks the record as found and agrees; a
  // format 2 reader checks its typed copy, from which `color` is gone, and reports a mismatch.
  toml::Value record = toml::to_value(sample_labels());
  record.find("entries")->items[0].insert("color", toml::Value::make_string("red"));
  for (auto [wire, expected] : {std::pair{3u, std::string("ok")},
                                std::pair{2u, std::string("Malformed record l.rec: checksum mismatch (tampered or corrupt)")}}) {
    auto text = model::store::encode_shard_record(record, wire, "l.rec");
    ASSERT_TRUE(text);
    auto envelope = model::store::read_shard_text(*text, "l.rec");
    ASSERT_TRUE(envelope);
    auto labels = model::store::read_shard_record<model::records::LabelRegistry>(*envelope, "l.rec");
    EXPECT_EQ(labels ? "ok" : labels.error().message, expected) << wire;
    if (labels) {
      EXPECT_EQ(*labels, sample_labels());
    }
  }
}

TEST(ShardVerify, RecordOfWrongShapeIsMalformed) {
  // This checksum is not computed from any of the bodies below, yet the cases expect shape errors:
  // a record that cannot be typed is reported as such before its checksum matters.
  const std::string header = "[header]\nmagic = \"kavel-record\"\nformat_version = 3\nchecksum = \"" +
                             std::string(kSum) + "\"\n";
  struct Case {
    const char* name;
    std::string body;
    std::string expected;
  };
  // The second line of a message gives the path to the fault. A bad value under a key is named
  // down to the key, `entries.key`; an entry that is too short as a whole is named by its list,
  // `entries`.
  const Case cases[] = {
      {"string record", "record = \"x\"\n" + header,
       "Malformed record l.rec: invalid type: string \"x\", expected struct LabelRegistry"},
      {"bad entry", header + "[[record.entries]]\nkey = 1\n",
       "Malformed record l.rec: invalid type: integer `1`, expected a string\nin `entries.key`"},
      {"short positional entry", header + "[record]\nentries = [[\"fix\"]]\n",
       "Malformed record l.rec: invalid length 1, expected struct LabelEntry with 3 elements\nin `entries`"},
  };
  for (const auto& c : cases) {
    auto envelope = model::store::read_shard_text(c.body, "l.rec");
    // The envelope must still be read without error, because it keeps the record untyped; only
    // asking for a LabelRegistry brings the fault out.
    ASSERT_TRUE(envelope) << c.name << ": " << envelope.error().message;
    auto r = model::store::read_shard_record<model::records::LabelRegistry>(*envelope, "l.rec");
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message, c.expected) << c.name;
  }
}

TEST(ShardVerify, Format3ChecksumIsOverTheSortedRecord) {
  auto text = model::store::encode_shard_record(toml::to_value(sample_labels()), 3, "l.rec");
  ASSERT_TRUE(text);
  auto envelope = model::store::read_shard_text(*text, "l.rec");
  ASSERT_TRUE(envelope);
  EXPECT_EQ(envelope->header.checksum, toml::record_checksum(toml::to_tree(sample_labels())));
  // Guards the check above: if the sorted tree and the declaration-order value gave the same
  // checksum for this sample, the equality would not show which of them the writer uses.
  EXPECT_NE(envelope->header.checksum, toml::record_checksum(toml::to_value(sample_labels())));
}

}  // namespace
