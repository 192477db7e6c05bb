/*
 * Checks how version-source settings and version-history entries are read, written and resolved.
 * The read tables push the same TOML text through the document path and the value-tree path and
 * pin both results, because the two differ on some odd shapes. The remaining tests cover the
 * written text, the looser kind words taken on the command line, and the rule that a source file
 * must lie below the workspace root.
 */
#include "model/records/version_records.hpp"

#include <gtest/gtest.h>

#include "record_cases.hpp"

namespace model::records {
namespace {

using testing::outcome;
using testing::read_as;
using toml::Path;

// The two paths disagree in three rows. A third array element is ignored by the document path but
// refused by the value tree; a date-time as file name is refused as a map by the first and
// accepted by the second; a numeric kind fails on both with different wording.
TEST(VersionConfig, ReadsAndRefusesOnBothPaths) {
  struct Case {
    const char* name;
    const char* text;
    // Holds "ok" or the full error text, so a reworded message fails the row as well.
    std::string document;
    std::string value_tree;
  };
  // The "neither" row names source_file because the first absent field in declared order is the
  // one reported. Errors inside a field end with " in " and its key; a missing key or a wrong
  // length of the record itself has no such ending.
  const Case cases[] = {
      {"cargo", "v = {source_file = \"Cargo.toml\", source_kind = \"cargo\"}", "ok", "ok"},
      {"file only", "v = {source_file = \"Cargo.toml\"}", "missing field `source_kind`", "missing field `source_kind`"},
      {"kind only", "v = {source_kind = \"npm\"}", "missing field `source_file`", "missing field `source_file`"},
      {"neither", "v = {}", "missing field `source_file`", "missing field `source_file`"},
      {"plaintext is a command-line word only", "v = {source_file = \"V\", source_kind = \"plaintext\"}",
       "unknown variant `plaintext`, expected one of `cargo`, `npm`, `plain_text` in source_kind",
       "unknown variant `plaintext`, expected one of `cargo`, `npm`, `plain_text` in source_kind"},
      {"capital", "v = {source_file = \"V\", source_kind = \"Cargo\"}",
       "unknown variant `Cargo`, expected one of `cargo`, `npm`, `plain_text` in source_kind",
       "unknown variant `Cargo`, expected one of `cargo`, `npm`, `plain_text` in source_kind"},
      {"kind as number", "v = {source_file = \"V\", source_kind = 1}", "wanted string or table in source_kind",
       "invalid type: unit variant, expected string only in source_kind"},
      {"kind as one-key table", "v = {source_file = \"V\", source_kind = {npm = {}}}", "ok", "ok"},
      {"file as date-time", "v = {source_file = 2025-01-01, source_kind = \"npm\"}",
       "invalid type: map, expected a string in source_file", "ok"},
      {"array of two", "v = [\"package.json\", \"npm\"]", "ok", "ok"},
      {"array of none", "v = []", "invalid length 0, expected struct VersionConfig with 2 elements",
       "invalid length 0, expected struct VersionConfig with 2 elements"},
      {"array of one", "v = [\"V\"]", "invalid length 1, expected struct VersionConfig with 2 elements",
       "invalid length 1, expected struct VersionConfig with 2 elements"},
      {"array of three", "v = [\"V\", \"npm\", \"x\"]", "ok", "invalid length 3, expected fewer elements in array"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(read_as<VersionConfig>(c.text, Path::Document, "v")), c.document) << c.name;
    EXPECT_EQ(outcome(read_as<VersionConfig>(c.text, Path::ValueTree, "v")), c.value_tree) << c.name;
  }
}

TEST(VersionConfig, WritesTwoLinesFromEitherWriter) {
  // The input has its keys reversed, an unknown version key and the one-key table form of the
  // kind. Reading drops the unknown key, and writing restores field order and the plain word. The
  // absolute path also passes, since reading does not apply the workspace rule.
  auto c = toml::parse_record<VersionConfig>("source_kind = {npm = []}\nversion = \"1\"\nsource_file = \"/abs/p.json\"\n");
  ASSERT_TRUE(c);
  const std::string expected = "source_file = \"/abs/p.json\"\nsource_kind = \"npm\"\n";
  EXPECT_EQ(toml::to_toml(*c, toml::Layout::Compact), expected);
  // The tree writer emits keys in ascending order, which here equals field order (source_file
  // before source_kind), so one expected text serves both writers.
  EXPECT_EQ(toml::emit_document(toml::to_tree(*c), toml::Layout::Compact), expected);
  EXPECT_EQ(version_source_kind_display_name(VersionSourceKind::PlainText), "PlainText");
  EXPECT_EQ(version_source_kind_display_name(VersionSourceKind::Npm), "Npm");
}

// Command-line words are trimmed, compared without regard to case, and may spell plain_text three
// ways. Stored files accept the exact words only, so the two vocabularies must stay apart.
TEST(VersionConfig, CommandLineKindWords) {
  struct Case {
    const char* word;
    std::string expected;
  };
  const Case cases[] = {
      {" Cargo ", "cargo"},
      {"NPM", "npm"},
      {"plaintext", "plain_text"},
      {"Plain-Text", "plain_text"},
      {"plain_text", "plain_text"},
      {"yaml", "Unknown version source kind 'yaml'; expected: cargo, npm, plaintext"},
      {"", "Unknown version source kind ''; expected: cargo, npm, plaintext"},
  };
  for (const auto& c : cases) {
    auto r = parse_version_source_kind(c.word);
    // Indexes the name table by the enumerator's integer value, so the table must keep the
    // enumerators' order. The second member of the pair is the stored word.
    std::string got = r ? std::string(toml::EnumNames<VersionSourceKind>::values[static_cast<int>(*r)].second)
                        : r.error().message;
    EXPECT_EQ(got, c.expected) << c.word;
  }
}

// The path is judged after its dots are resolved: "a/../../x" first cancels a, then climbs out of
// /ws and is refused, while "crates/app/../core/Cargo.toml" stays inside. An empty path and "."
// name the workspace itself, not a file in it. Errors quote the path as it was given.
TEST(VersionConfig, SourceFileMustStayInsideTheWorkspace) {
  struct Case {
    const char* file;
    std::string expected;
  };
  const Case cases[] = {
      {"Cargo.toml", "/ws/Cargo.toml"},
      {"crates/app/../core/Cargo.toml", "/ws/crates/core/Cargo.toml"},
      {"/ws/VERSION", "/ws/VERSION"},
      {"../other/Cargo.toml", "Version source file '../other/Cargo.toml' must be a file inside the workspace."},
      {"/etc/passwd", "Version source file '/etc/passwd' must be a file inside the workspace."},
      {"a/../../x", "Version source file 'a/../../x' must be a file inside the workspace."},
      {"", "Version source file '' must be a file inside the workspace."},
      {".", "Version source file '.' must be a file inside the workspace."},
  };
  for (const auto& c : cases) {
    auto r = version_source_path("/ws", c.file);
    EXPECT_EQ(r ? r->string() : r.error().message, c.expected) << c.file;
  }
}

// Entries may be absent, so both {} and [] read as an empty history, unlike VersionConfig, which
// refuses []. Within an entry all five fields are required, but their text is not checked: an
// empty subject_id and "not a time" both pass.
TEST(VersionHistory, ReadsAndRefusesOnBothPaths) {
  struct Case {
    const char* name;
    const char* text;
    std::string document;
    std::string value_tree;
  };
  const Case cases[] = {
      {"no entries", "h = {}", "ok", "ok"},
      {"empty entries", "h = {entries = []}", "ok", "ok"},
      {"empty array", "h = []", "ok", "ok"},
      {"two-element array", "h = [[], 1]", "ok", "invalid length 2, expected fewer elements in array"},
      {"lacks recorded_at",
       "h = {entries = [{version = \"1\", subject_kind = \"k\", subject_id = \"i\", subject_name = \"n\"}]}",
       "missing field `recorded_at` in entries", "missing field `recorded_at` in entries"},
      {"lacks kind and time", "h = {entries = [{version = \"1\", subject_id = \"i\", subject_name = \"n\"}]}",
       "missing field `subject_kind` in entries", "missing field `subject_kind` in entries"},
      {"five texts", "h = {entries = [[\"1\", \"k\", \"\", \"n\", \"not a time\"]]}", "ok", "ok"},
      {"four texts", "h = {entries = [[\"1\", \"k\", \"\", \"n\"]]}",
       "invalid length 4, expected struct VersionHistoryEntry with 5 elements in entries",
       "invalid length 4, expected struct VersionHistoryEntry with 5 elements in entries"},
      {"six texts", "h = {entries = [[\"1\", \"k\", \"\", \"n\", \"t\", \"x\"]]}", "ok",
       "invalid length 6, expected fewer elements in array in entries"},
      {"number version", "h = {entries = [[1, \"k\", \"\", \"n\", \"t\"]]}",
       "invalid type: integer `1`, expected a string in entries",
       "invalid type: integer `1`, expected a string in entries"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(read_as<VersionHistoryStore>(c.text, Path::Document, "h")), c.document) << c.name;
    EXPECT_EQ(outcome(read_as<VersionHistoryStore>(c.text, Path::ValueTree, "h")), c.value_tree) << c.name;
  }
}

TEST(VersionHistory, GoldenTextsKeepOrderAndBytes) {
  // The rows repeat a version, leave an id empty, use a blank name and hold a time that is not a
  // date, so sorting, merging or trimming would show up.
  const VersionHistoryStore history{{{"1.2.0", "milestone", "MS-02", "Second", "2025-03-01T00:00:00Z"},
                                     {"1.1.0", "milestone", "", "  ", "2025-01-01T00:00:00Z"},
                                     {"1.1.0", "release", "x", "y", "yesterday"}}};
  const std::string text = toml::to_toml(history, toml::Layout::Compact);
  // Compares the first entry only, cut at the blank line that ends its block; the round trip below
  // covers the others.
  EXPECT_EQ(text.substr(0, text.find("\n\n")),
            "[[entries]]\nversion = \"1.2.0\"\nsubject_kind = \"milestone\"\nsubject_id = \"MS-02\"\n"
            "subject_name = \"Second\"\nrecorded_at = \"2025-03-01T00:00:00Z\"");
  testing::expect_text_round_trip<VersionHistoryStore>(text, toml::Layout::Compact);
  const toml::Value tree = toml::to_tree(history);
  // Keys from the tree come out in ascending order, so recorded_at leads here, whereas the direct
  // writer above starts with version.
  EXPECT_EQ(toml::emit_document(tree.entries.front().value.items.front(), toml::Layout::Compact),
            "recorded_at = \"2025-03-01T00:00:00Z\"\nsubject_id = \"MS-02\"\nsubject_kind = \"milestone\"\n"
            "subject_name = \"Second\"\nversion = \"1.2.0\"\n");
  auto from_tree = toml::from_value<VersionHistoryStore>(tree, Path::ValueTree);
  ASSERT_TRUE(from_tree);
  EXPECT_EQ(*from_tree, history);
  // An empty history writes no entries key at all, which the "no entries" row shows can be read
  // back.
  EXPECT_TRUE(toml::to_value(VersionHistoryStore{}).entries.empty());
}

}  // namespace
}  // namespace model::records
