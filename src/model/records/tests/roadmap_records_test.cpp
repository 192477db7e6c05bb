/*
 * Pins how milestone, epic and roadmap records are read from TOML and written back, down to the
 * exact error text and output bytes. The table-driven tests send one text through both
 * Path::Document and Path::ValueTree and hold an expected outcome for each, because the two part
 * ways on arrays that are too long. The writer tests set to_toml, which emits fields in record
 * order, against to_tree, whose keys come out alphabetically, and then read the result back to
 * show that nothing was lost.
 */
#include "model/records/roadmap_records.hpp"

#include <gtest/gtest.h>

#include "record_cases.hpp"

namespace model::records {
namespace {

using testing::outcome;
using testing::read_as;
using toml::Path;

// Returns the keys in stored order without sorting, so comparing the result with a list also
// checks the order in which to_tree placed them.
std::vector<std::string> keys_of(const toml::Value& table) {
  std::vector<std::string> keys;
  for (const auto& e : table.entries) keys.push_back(e.key);
  return keys;
}

TEST(MilestoneRecord, ReadsAndRefusesOnBothPaths) {
  struct Case {
    const char* name;
    const char* text;  // the milestone is the value of `m`
    // Expected outcome for each path: "ok" when the read succeeds, otherwise the full error
    // message.
    std::string document;
    std::string value_tree;
  };
  // An array fills the fields by position: milestone_id, title, status, target_version,
  // recorded_at, closed_at. Five elements are enough because only closed_at is left out; four stop
  // short of the required recorded_at, and the message still names all 6 fields. With seven, the
  // document path ignores the surplus while the value tree refuses it.
  const Case cases[] = {
      {"minimal", "m = {milestone_id = \"MS-01\", title = \"T\", recorded_at = \"x\"}", "ok", "ok"},
      {"closed without time", "m = {milestone_id = \"MS-01\", title = \"T\", recorded_at = \"x\", status = \"closed\"}",
       "ok", "ok"},
      {"no title", "m = {milestone_id = \"MS-01\", recorded_at = \"x\"}", "missing field `title`",
       "missing field `title`"},
      {"status in capitals", "m = {milestone_id = \"M\", title = \"T\", recorded_at = \"x\", status = \"Open\"}",
       "unknown variant `Open`, expected `open` or `closed` in status",
       "unknown variant `Open`, expected `open` or `closed` in status"},
      {"status done", "m = {milestone_id = \"M\", title = \"T\", recorded_at = \"x\", status = \"done\"}",
       "unknown variant `done`, expected `open` or `closed` in status",
       "unknown variant `done`, expected `open` or `closed` in status"},
      {"five elements", "m = [\"M\", \"T\", \"open\", \"1.0\", \"x\"]", "ok", "ok"},
      {"four elements", "m = [\"M\", \"T\", \"open\", \"1.0\"]",
       "invalid length 4, expected struct MilestoneRecord with 6 elements",
       "invalid length 4, expected struct MilestoneRecord with 6 elements"},
      {"seven elements", "m = [\"M\", \"T\", \"open\", \"1.0\", \"x\", \"y\", \"z\"]", "ok",
       "invalid length 7, expected fewer elements in array"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(read_as<MilestoneRecord>(c.text, Path::Document, "m")), c.document) << c.name;
    EXPECT_EQ(outcome(read_as<MilestoneRecord>(c.text, Path::ValueTree, "m")), c.value_tree) << c.name;
  }
}

TEST(MilestoneRecord, WritesBothFormsAndKeepsEmptyTargetVersion) {
  // The text has no status and carries an unknown key, `note`. The read still succeeds: status
  // falls back to Open and is written out explicitly, while `note` does not reappear.
  auto m = toml::parse_record<MilestoneRecord>(
      "milestone_id = \"MS-01\"\ntitle = \"First\"\nrecorded_at = \"2025-01-01T00:00:00Z\"\nnote = \"dropped\"\n");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->status, MilestoneStatus::Open);
  EXPECT_EQ(toml::to_toml(*m, toml::Layout::Compact),
            "milestone_id = \"MS-01\"\ntitle = \"First\"\nstatus = \"open\"\nrecorded_at = \"2025-01-01T00:00:00Z\"\n");
  // An empty string counts as present, so it is written as `target_version = ""`, unlike the unset
  // field above, which produced no line. Setting closed_at leaves status at open; the writer emits
  // both as they stand.
  m->target_version = "";
  m->closed_at = "2025-02-01T00:00:00Z";
  const std::string text = toml::to_toml(*m, toml::Layout::Compact);
  EXPECT_EQ(text,
            "milestone_id = \"MS-01\"\ntitle = \"First\"\nstatus = \"open\"\ntarget_version = \"\"\n"
            "recorded_at = \"2025-01-01T00:00:00Z\"\nclosed_at = \"2025-02-01T00:00:00Z\"\n");
  EXPECT_EQ(keys_of(toml::to_tree(*m)),
            (std::vector<std::string>{"closed_at", "milestone_id", "recorded_at", "status", "target_version", "title"}));
  testing::expect_text_round_trip<MilestoneRecord>(text, toml::Layout::Compact);
  auto from_tree = toml::from_value<MilestoneRecord>(toml::to_tree(*m), Path::ValueTree);
  ASSERT_TRUE(from_tree);
  EXPECT_EQ(*from_tree, *m);
}

TEST(MilestoneRegistry, EmptyFormsAndDuplicates) {
  // A registry may be empty in all three spellings, even as a zero-element array, because entries
  // defaults to an empty list.
  for (const char* text : {"r = {}", "r = {entries = []}", "r = []"}) {
    auto r = read_as<MilestoneRegistry>(text, Path::Document, "r");
    ASSERT_TRUE(r) << text;
    EXPECT_TRUE(r->entries.empty()) << text;
  }
  // Both entries share the id "M" and both are kept: reading does not enforce unique ids.
  auto dup = read_as<MilestoneRegistry>(
      "r = {entries = [[\"M\", \"A\", \"open\", \"1\", \"x\"], [\"M\", \"B\", \"closed\", \"1\", \"y\"]]}",
      Path::Document, "r");
  ASSERT_TRUE(dup);
  EXPECT_EQ(dup->entries.size(), 2u);
  EXPECT_TRUE(toml::to_value(MilestoneRegistry{}).entries.empty());
  // One bad entry fails the whole registry, even after a good one. The message gains the field
  // name `entries` but no index.
  EXPECT_EQ(outcome(read_as<MilestoneRegistry>("r = {entries = [[\"M\", \"A\", \"open\", \"1\", \"x\"], [\"M\"]]}",
                                               Path::Document, "r")),
            "invalid length 1, expected struct MilestoneRecord with 6 elements in entries");
}

TEST(EpicRecord, ReadsAndRefusesOnBothPaths) {
  struct Case {
    const char* name;
    const char* text;
    std::string document;
    std::string value_tree;
  };
  // Only prefix and name are required, and with both absent the error names prefix first. The
  // values are not checked for case or length. In array form two elements suffice, and a fifth
  // exceeds the 4 fields, so only the value tree rejects it.
  const Case cases[] = {
      {"prefix and name", "e = {prefix = \"FEAT\", name = \"Features\"}", "ok", "ok"},
      {"neither", "e = {}", "missing field `prefix`", "missing field `prefix`"},
      {"prefix only", "e = {prefix = \"FEAT\"}", "missing field `name`", "missing field `name`"},
      {"lower-case long prefix kept", "e = {prefix = \"feature\", name = \"F\", milestone_id = \"MS-99\"}", "ok", "ok"},
      {"two elements", "e = [\"FEAT\", \"F\"]", "ok", "ok"},
      {"one element", "e = [\"FEAT\"]", "invalid length 1, expected struct EpicRecord with 4 elements",
       "invalid length 1, expected struct EpicRecord with 4 elements"},
      {"five elements", "e = [\"FEAT\", \"F\", \"d\", \"m\", \"x\"]", "ok",
       "invalid length 5, expected fewer elements in array"},
      {"description not text", "e = {prefix = \"FEAT\", name = \"F\", description = [1]}",
       "invalid type: sequence, expected a string in description",
       "invalid type: sequence, expected a string in description"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(read_as<EpicRecord>(c.text, Path::Document, "e")), c.document) << c.name;
    EXPECT_EQ(outcome(read_as<EpicRecord>(c.text, Path::ValueTree, "e")), c.value_tree) << c.name;
  }
}

TEST(EpicRecord, KeyOrdersOfBothWritersAndEquality) {
  const EpicRecord minimal{"FEAT", "Features", std::nullopt, std::nullopt};
  EXPECT_EQ(toml::to_toml(minimal, toml::Layout::Compact), "prefix = \"FEAT\"\nname = \"Features\"\n");
  EXPECT_EQ(keys_of(toml::to_tree(minimal)), (std::vector<std::string>{"name", "prefix"}));
  // The empty description must survive as a written line, since equality treats it as different
  // from an absent one.
  const EpicRecord full{"FEAT", "Features", "", "MS-01"};
  const std::string text = toml::to_toml(full, toml::Layout::Compact);
  EXPECT_EQ(text, "prefix = \"FEAT\"\nname = \"Features\"\ndescription = \"\"\nmilestone_id = \"MS-01\"\n");
  EXPECT_EQ(keys_of(toml::to_tree(full)), (std::vector<std::string>{"description", "milestone_id", "name", "prefix"}));
  testing::expect_text_round_trip<EpicRecord>(text, toml::Layout::Compact);
  // An absent description equals only an absent one.
  EXPECT_NE(minimal, (EpicRecord{"FEAT", "Features", "", std::nullopt}));
}

TEST(RoadmapStore, KeepsOrderAndRepeatsAndOmitsEmptySequence) {
  struct Case {
    const char* name;
    const char* text;
    std::string document;
    std::string value_tree;
  };
  // The record has a single field, so in `[["A"], 1]` the list becomes the sequence and 1 is
  // surplus. The document path skips it without objecting to its type; the value tree reports
  // length 2.
  const Case cases[] = {
      {"no key", "r = {}", "ok", "ok"},
      {"empty list", "r = {sequence = []}", "ok", "ok"},
      {"two-element array", "r = [[\"A\"], 1]", "ok", "invalid length 2, expected fewer elements in array"},
      {"not text", "r = {sequence = [\"A\", 1]}", "invalid type: integer `1`, expected a string in sequence",
       "invalid type: integer `1`, expected a string in sequence"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(read_as<RoadmapStore>(c.text, Path::Document, "r")), c.document) << c.name;
    EXPECT_EQ(outcome(read_as<RoadmapStore>(c.text, Path::ValueTree, "r")), c.value_tree) << c.name;
  }
  // "FEAT" appears twice to show that repeats and their positions survive writing and reading.
  const RoadmapStore roadmap{{"FEAT", "BUG", "FEAT", "NOPE"}};
  const std::string text = toml::to_toml(roadmap, toml::Layout::Pretty);
  // Pretty layout puts each element on its own line, indented by four spaces and with a comma
  // after the last; Compact keeps the array on one line.
  EXPECT_EQ(text, "sequence = [\n    \"FEAT\",\n    \"BUG\",\n    \"FEAT\",\n    \"NOPE\",\n]\n");
  testing::expect_text_round_trip<RoadmapStore>(text, toml::Layout::Pretty);
  EXPECT_EQ(toml::to_toml(roadmap, toml::Layout::Compact), "sequence = [\"FEAT\", \"BUG\", \"FEAT\", \"NOPE\"]\n");
  // An empty sequence leaves out its key altogether, which the "no key" case above shows to be
  // readable again.
  EXPECT_TRUE(toml::to_tree(RoadmapStore{}).entries.empty());
}

}  // namespace
}  // namespace model::records
