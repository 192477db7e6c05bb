/*
 * Pins how a decision record, and a registry of such records, is read from TOML and written back,
 * down to exact bytes and exact error texts. Input goes through two readers, Path::Document and
 * Path::ValueTree, which differ on date-times, on surplus array elements, on the order in which
 * bad values are met and on the wording for a status of the wrong type. Written records leave as
 * text in a fixed key order or as a value tree with sorted keys, and the tests feed these forms
 * back in and compare the result with the starting record. The tests share helpers but no mutable
 * state.
 */
#include "model/records/decision_record.hpp"

#include <gtest/gtest.h>

#include "record_cases.hpp"
#include "toml/checksum.hpp"

namespace model::records {
namespace {

using testing::outcome;
using testing::read_as;
using toml::Path;

// Sets all twenty fields, so a key that gets lost, renamed or moved in either written form changes
// the golden text or the golden key list below. A field left at its default here could vanish from
// the output unnoticed.
DecisionRecord full_record() {
  DecisionRecord r;
  r.decision_id = "DEC-07";
  r.title = "Shards over one file";
  r.status = DecisionStatus::Superseded;
  r.decision = "Store one record a file.";
  r.problem = "Merge conflicts.";
  r.scope = "The store.";
  r.rule = "One shard a record.";
  r.consequences = "More files.";
  r.alternatives_rejected = "One big file.";
  r.operational_impact = "None.";
  // The line break is deliberate: it makes the emitter choose the triple-quoted form, which the
  // golden text expects with a newline straight after the opening quotes.
  r.supporting_note = "Line one\nline two";
  r.summary = "Short.";
  r.rationale = "Because.";
  r.related_issues = {"FIX-01", "BUG-02"};
  r.related_files = {"src/a.cpp"};
  r.supersedes = "DEC-01";
  // Present but empty, which is not the same as absent. The golden text must still show
  // superseded_by = "" for it.
  r.superseded_by = "";
  r.tags = {"storage"};
  r.recorded_at = "2025-01-02T03:04:05Z";
  r.closed_at = "2025-02-01T00:00:00Z";
  return r;
}

// Three keys are enough to read a record: decision_id, title and recorded_at. The written form
// then has twelve, because status and the eight plain text fields from decision to supporting_note
// appear even when defaulted, while the other eight fields are left out when they are absent or
// empty.
TEST(DecisionRecord, MinimalRecordTakesDefaultsAndWritesTwelveKeys) {
  auto r = read_as<DecisionRecord>("decision_id = \"DEC-01\"\ntitle = \"T\"\nrecorded_at = \"x\"\n", Path::Document);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, DecisionStatus::Proposed);
  EXPECT_FALSE(r->supersedes);
  EXPECT_TRUE(r->tags.empty());
  EXPECT_EQ(serialize_decision_record(*r),
            "decision_id = \"DEC-01\"\ntitle = \"T\"\nstatus = \"proposed\"\ndecision = \"\"\nproblem = \"\"\n"
            "scope = \"\"\nrule = \"\"\nconsequences = \"\"\nalternatives_rejected = \"\"\n"
            "operational_impact = \"\"\nsupporting_note = \"\"\nrecorded_at = \"x\"\n");
}

// Holds one input and the outcome expected from each reader: "ok" or the full error text. Two
// expectations are needed because the readers do not agree on every case.
struct ReadCase {
  const char* name;
  const char* text;  // the record is the value of `d`
  std::string document;
  std::string value_tree;
};

TEST(DecisionRecord, ReadsAndRefusesOnBothPaths) {
  // The closing bracket is left off on purpose, so the loop can either close the array at twenty
  // elements or add a twenty-first first. The order is the field order: status is third,
  // recorded_at nineteenth and closed_at twentieth.
  const std::string twenty = "[\"D\", \"T\", \"accepted\", \"\", \"\", \"\", \"\", \"\", \"\", \"\", \"\", \"\", \"\", "
                             "[], [], \"s\", \"b\", [], \"at\", \"c\"";
  // For short arrays the length in the message is the number of positions passed before a required
  // one was missing, not always the size of the array. With five elements, positions 6 to 18 fall
  // back to defaults and recorded_at, the nineteenth, is missing, so the text says 18. In the case
  // with two bad values, the document reader follows the written order and stops at title, while
  // the value tree is sorted by key and stops at status.
  const ReadCase cases[] = {
      {"empty table", "d = {}", "missing field `decision_id`", "missing field `decision_id`"},
      {"id only", "d = {decision_id = \"D\"}", "missing field `title`", "missing field `title`"},
      {"no recorded_at", "d = {decision_id = \"D\", title = \"T\"}", "missing field `recorded_at`",
       "missing field `recorded_at`"},
      {"key in other case is skipped", "d = {decision_id = \"D\", Title = \"T\", recorded_at = \"x\"}",
       "missing field `title`", "missing field `title`"},
      {"unknown nested table skipped", "d = {decision_id = \"D\", title = \"T\", recorded_at = \"x\", x = {y = 1}}", "ok",
       "ok"},
      {"status string", "d = {decision_id = \"D\", title = \"T\", recorded_at = \"x\", status = \"accepted\"}", "ok",
       "ok"},
      {"status one-key table", "d = {decision_id = \"D\", title = \"T\", recorded_at = \"x\", status = {accepted = {}}}",
       "ok", "ok"},
      {"status one-key empty array",
       "d = {decision_id = \"D\", title = \"T\", recorded_at = \"x\", status = {accepted = []}}", "ok", "ok"},
      {"status wrong case", "d = {decision_id = \"D\", title = \"T\", recorded_at = \"x\", status = \"Accepted\"}",
       "unknown variant `Accepted`, expected one of `proposed`, `accepted`, `superseded` in status",
       "unknown variant `Accepted`, expected one of `proposed`, `accepted`, `superseded` in status"},
      {"status empty table", "d = {decision_id = \"D\", title = \"T\", recorded_at = \"x\", status = {}}",
       "wanted exactly 1 element, found 0 elements in status", "wanted exactly 1 element, found 0 elements in status"},
      {"status two keys", "d = {decision_id = \"D\", title = \"T\", recorded_at = \"x\", status = {accepted = {}, proposed = {}}}",
       "wanted exactly 1 element, more than 1 element in status",
       "wanted exactly 1 element, more than 1 element in status"},
      {"status non-empty inner table",
       "d = {decision_id = \"D\", title = \"T\", recorded_at = \"x\", status = {accepted = {a = 1}}}",
       "expected empty table in status", "expected empty table in status"},
      {"status integer", "d = {decision_id = \"D\", title = \"T\", recorded_at = \"x\", status = 3}",
       "wanted string or table in status", "invalid type: unit variant, expected string only in status"},
      {"tags as string", "d = {decision_id = \"D\", title = \"T\", recorded_at = \"x\", tags = \"a\"}",
       "invalid type: string \"a\", expected a sequence in tags",
       "invalid type: string \"a\", expected a sequence in tags"},
      {"date-time as text", "d = {decision_id = \"D\", title = \"T\", recorded_at = 2025-01-02T03:04:05Z}",
       "invalid type: map, expected a string in recorded_at", "ok"},
      {"first bad value in each order",
       "d = {decision_id = \"D\", title = 3, recorded_at = \"x\", status = \"gone\"}",
       "invalid type: integer `3`, expected a string in title",
       "unknown variant `gone`, expected one of `proposed`, `accepted`, `superseded` in status"},
      {"record as date-time", "d = 2025-01-02T03:04:05Z", "missing field `decision_id`",
       "invalid type: string \"2025-01-02T03:04:05Z\", expected struct DecisionRecord"},
      {"record as integer", "d = 5", "invalid type: integer `5`, expected struct DecisionRecord",
       "invalid type: integer `5`, expected struct DecisionRecord"},
      {"array of 0", "d = []", "invalid length 0, expected struct DecisionRecord with 20 elements",
       "invalid length 0, expected struct DecisionRecord with 20 elements"},
      {"array of 1", "d = [\"D\"]", "invalid length 1, expected struct DecisionRecord with 20 elements",
       "invalid length 1, expected struct DecisionRecord with 20 elements"},
      {"array of 5", "d = [\"D\", \"T\", \"accepted\", \"\", \"\"]",
       "invalid length 18, expected struct DecisionRecord with 20 elements",
       "invalid length 18, expected struct DecisionRecord with 20 elements"},
      {"array of 20", nullptr, "ok", "ok"},
      {"array of 21", nullptr, "ok", "invalid length 21, expected fewer elements in array"},
  };
  for (const auto& c : cases) {
    // A null text marks the two long arrays, which are built here. The case name decides between
    // them, so renaming "array of 21" would turn it into a second case of twenty elements.
    std::string text = c.text ? c.text : "d = " + twenty + (std::string(c.name) == "array of 21" ? ", \"x\"]" : "]");
    // Both readers get the same text, and the case name is added to the failure output because the
    // loop would otherwise not tell which row broke.
    EXPECT_EQ(outcome(read_as<DecisionRecord>(text, Path::Document, "d")), c.document) << c.name;
    EXPECT_EQ(outcome(read_as<DecisionRecord>(text, Path::ValueTree, "d")), c.value_tree) << c.name;
  }
}

// Nineteen is the shortest array that reads, since recorded_at sits in the last required position.
// Only closed_at comes after it, and it stays absent instead of raising a length error.
TEST(DecisionRecord, NineteenElementArrayHasNoClosingTime) {
  auto r = read_as<DecisionRecord>(
      "d = [\"D\", \"T\", \"accepted\", \"\", \"\", \"\", \"\", \"\", \"\", \"\", \"\", \"\", \"\", [], [], \"s\", "
      "\"b\", [], \"at\"]",
      Path::ValueTree, "d");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->status, DecisionStatus::Accepted);
  EXPECT_EQ(r->recorded_at, "at");
  EXPECT_FALSE(r->closed_at);
}

// Two kinds of empty text are kept apart. An empty summary counts as nothing to write, but
// supersedes is written whenever it is present, so an empty value must survive reading and
// writing.
TEST(DecisionRecord, EmptySummaryIsDroppedButEmptySupersedesIsKept) {
  auto r = read_as<DecisionRecord>(
      "decision_id = \"D\"\ntitle = \"T\"\nrecorded_at = \"x\"\nsummary = \"\"\nsupersedes = \"\"\nrelated_issues = []\n",
      Path::Document);
  ASSERT_TRUE(r);
  // Asserted before writing, so that a failure in the last check can be put down to the writer and
  // not to a reader that dropped the empty value.
  ASSERT_TRUE(r->supersedes);
  const std::string text = serialize_decision_record(*r);
  // The search covers the whole text, so no value in this input may contain the word it looks for.
  EXPECT_EQ(text.find("summary"), std::string::npos);
  EXPECT_EQ(text.find("related_issues"), std::string::npos);
  EXPECT_NE(text.find("supersedes = \"\"\n"), std::string::npos);
}

// The same record has two key orders. Text follows the field order, with closed_at last; the
// snapshot is sorted by key, which puts closed_at second and superseded_by ahead of supersedes.
TEST(DecisionRecord, FullRecordGoldenTextAndSortedTree) {
  const DecisionRecord r = full_record();
  const std::string text = serialize_decision_record(r);
  EXPECT_EQ(text,
            "decision_id = \"DEC-07\"\ntitle = \"Shards over one file\"\nstatus = \"superseded\"\n"
            "decision = \"Store one record a file.\"\nproblem = \"Merge conflicts.\"\nscope = \"The store.\"\n"
            "rule = \"One shard a record.\"\nconsequences = \"More files.\"\n"
            "alternatives_rejected = \"One big file.\"\noperational_impact = \"None.\"\n"
            "supporting_note = \"\"\"\nLine one\nline two\"\"\"\nsummary = \"Short.\"\nrationale = \"Because.\"\n"
            "related_issues = [\"FIX-01\", \"BUG-02\"]\nrelated_files = [\"src/a.cpp\"]\nsupersedes = \"DEC-01\"\n"
            "superseded_by = \"\"\ntags = [\"storage\"]\nrecorded_at = \"2025-01-02T03:04:05Z\"\n"
            "closed_at = \"2025-02-01T00:00:00Z\"\n");
  std::vector<std::string> keys;
  // Collects just the keys, in stored order, so the comparison fails on a wrong order as well as
  // on a missing or extra key.
  for (const auto& e : serialize_decision_record_snapshot(r).entries) keys.push_back(e.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"alternatives_rejected", "closed_at", "consequences", "decision",
                                            "decision_id", "operational_impact", "problem", "rationale",
                                            "recorded_at", "related_files", "related_issues", "rule", "scope",
                                            "status", "summary", "superseded_by", "supersedes", "supporting_note",
                                            "tags", "title"}));
}

// Takes one record through text, through the snapshot, and through text parsed into a tree.
// Comparing bytes as well as records catches a writer whose output changes on a second pass even
// though the fields are equal.
TEST(DecisionRecord, EveryFormReadsBackToTheSameRecordAndBytes) {
  const DecisionRecord r = full_record();
  // Text form: read back on the document path, written again byte for byte.
  const std::string text = serialize_decision_record(r);
  auto from_text = toml::parse_record<DecisionRecord>(text);
  ASSERT_TRUE(from_text);
  EXPECT_EQ(*from_text, r);
  EXPECT_EQ(serialize_decision_record(*from_text), text);
  // Value form: read on the value path; its checksum is stable.
  auto from_tree = decision_record_from_content(serialize_decision_record_snapshot(r));
  ASSERT_TRUE(from_tree);
  EXPECT_EQ(*from_tree, r);
  // Compares checksums of two snapshots, one from the original and one from the record read back.
  // A difference in how the second snapshot is built would show here even when the records compare
  // equal.
  EXPECT_EQ(toml::record_checksum(serialize_decision_record_snapshot(*from_tree)),
            toml::record_checksum(serialize_decision_record_snapshot(r)));
  // The text of a shard parsed into a tree reads back too.
  auto parsed = toml::parse_document(text);
  ASSERT_TRUE(parsed);
  // Joins the two paths: text written in field order becomes a sorted tree, and the record must
  // not depend on which order the keys arrive in.
  auto via_tree = decision_record_from_content(toml::to_value_tree(*parsed));
  ASSERT_TRUE(via_tree);
  EXPECT_EQ(*via_tree, r);
}

// A registry has no required key, so an empty table, unknown keys or even a date-time, which this
// reader presents as a map, gives an empty registry. Plain text is still refused.
TEST(DecisionRegistry, ReadsEntriesInEveryFormAndWritesAsArrayOfTables) {
  struct Case {
    const char* name;
    const char* text;
    std::string expected;
    std::size_t count;
  };
  // Read by position, the first array element is the list of records, so [[{...}], 7] yields one
  // record and the surplus 7 is ignored on the document path. In the last row the first record is
  // valid, yet the missing title of the second fails the whole read.
  const Case cases[] = {
      {"empty table", "decisions = {}", "ok", 0},
      {"empty entries", "decisions = {entries = []}", "ok", 0},
      {"unknown keys only", "decisions = {other = 1}", "ok", 0},
      {"date-time", "decisions = 2025-01-01T00:00:00Z", "ok", 0},
      {"empty array", "decisions = []", "ok", 0},
      {"array whose first element is the list",
       "decisions = [[{decision_id = \"A\", title = \"a\", recorded_at = \"x\"}], 7]", "ok", 1},
      {"text", "decisions = \"abc\"", "invalid type: string \"abc\", expected struct DecisionRegistry", 0},
      {"entries text", "decisions = {entries = \"abc\"}", "invalid type: string \"abc\", expected a sequence in entries",
       0},
      {"entries table", "decisions = {entries = {decision_id = \"A\"}}", "invalid type: map, expected a sequence in entries",
       0},
      {"bad second record",
       "[[decisions.entries]]\ndecision_id = \"A\"\ntitle = \"a\"\nrecorded_at = \"x\"\n[[decisions.entries]]\n"
       "decision_id = \"B\"\n",
       "missing field `title` in entries", 0},
  };
  for (const auto& c : cases) {
    auto r = read_as<DecisionRegistry>(c.text, Path::Document, "decisions");
    EXPECT_EQ(outcome(r), c.expected) << c.name;
    // The outcome check above does not stop the test, so this guard keeps a failed read from being
    // used as a registry.
    if (r) {
      EXPECT_EQ(r->entries.size(), c.count) << c.name;
    }
  }
  DecisionRegistry reg;
  // An empty registry writes no entries key at all, not an empty list.
  EXPECT_TRUE(serialize_decision_registry(reg).entries.empty());
  DecisionRecord a;
  a.decision_id = "A";
  a.title = "a";
  a.recorded_at = "x";
  // The same record twice: neither writing nor reading may merge entries that share an id.
  reg.entries = {a, a};
  toml::Value root = toml::Value::make_table();
  root.insert("decisions", serialize_decision_registry(reg));
  const std::string text = toml::emit_document(root, toml::Layout::Compact);
  // Position 0 means the text opens with the array-of-tables header, with no separate [decisions]
  // header before it.
  EXPECT_EQ(text.find("[[decisions.entries]]"), 0u);
  auto back = read_as<DecisionRegistry>(text, Path::Document, "decisions");
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, reg);
}

// Positions count from 1 and match the array form, where status is third and closed_at twentieth.
// Keys are compared exactly, so a capital letter or a trailing space gives no position.
TEST(DecisionRecord, FieldPositionsMatchKeysExactly) {
  EXPECT_EQ(decision_record_field("decision_id"), 1u);
  EXPECT_EQ(decision_record_field("status"), 3u);
  EXPECT_EQ(decision_record_field("closed_at"), 20u);
  EXPECT_FALSE(decision_record_field("Title"));
  EXPECT_FALSE(decision_record_field("title "));
}

}  // namespace
}  // namespace model::records
