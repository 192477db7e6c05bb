/*
 * Checks, down to exact texts and messages, how an IssueRecord is written as TOML and read back.
 * Two sample records, one bare and one with every field set, go out either as a table in declared
 * order or as a value tree in name order. They come back through a shard reader and a legacy
 * reader, whose answers differ in a few places. Further tests cover the registry that lists
 * records under `entries`, and shard texts whose header carries a format version and a checksum.
 * The golden files on disk are shared state: the golden test can rewrite them, and the
 * edited-shard test starts from their text.
 */
#include "model/records/issue_record.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "issue_test_support.hpp"
#include "model/store/shard_envelope.hpp"
#include "toml/checksum.hpp"
#include "toml/emitter.hpp"

namespace {

using namespace model::records;
using namespace model::store;
using model_test::kLegacy;
using model_test::kShard;
using model_test::keys_of;
using model_test::parse_on;

// Leaves the other fields at their defaults, which makes it the baseline for what the writer
// omits. Tests copy it and change a few fields, so setting one more field here shifts the
// seven-key text, the omission cases and the minimal golden files together.
IssueRecord minimal_record() {
  IssueRecord r;
  r.issue_id = "FIX-01";
  r.title = "Minimal";
  r.status = IssueStatus::Backlog;
  r.document_id = "doc-backlog";
  return r;
}

// Sets all 29 fields to values that get written, so the key-order lists below are complete; a new
// field needs such a value here too. Several texts are hard to quote: the title holds double
// quotes, the description backslashes, and one comment a run of three single quotes, which would
// end a multi-line literal string.
IssueRecord full_record() {
  IssueRecord r;
  r.issue_id = "FIX-02";
  r.title = "Full \"record\"";
  r.status = IssueStatus::Declined;
  r.description_md = "## Scope\n- touch C:\\src\\a.cpp\n";
  r.resolution_md = "Resolved.";
  r.label_keys = {"bug", "store"};
  r.file_paths = {"src/a.cpp"};
  r.links = {IssueRef::local("FIX-03"), IssueRef::project("p-ops", "OPS", "FIX-01")};
  r.depends_on = {IssueRef::local("FIX-04")};
  r.decomposed_from = IssueRef::local("FIX-00");
  r.decomposed_into = {IssueRef::local("FIX-05"), IssueRef::local("FIX-06")};
  r.decision_refs = {"DEC-01"};
  r.shape_facts = {ExecutionShape::Mechanical, ScopeShape::Closed, AcceptanceShape::ReviewNeeded, RiskShape::Ordinary};
  r.document_id = "doc-done";
  // The largest u32. One more, 4294967296, is refused by the readers.
  r.sort_order = 4294967295u;
  r.recorded_at = "2026-01-02T03:04:05Z";
  r.closed_at = "2026-01-03T00:00:00Z";
  r.extra_fields = {{"kavel:mcp:mutation_id", "m-1"}, {"kavel:land:kavel:land:commit", "abc"}};
  r.milestone_id = "M1";
  // An empty owner is still a value and is written, unlike an absent one.
  r.owner_id = "";
  r.ownership_epoch = 2;
  // The empty optional stands in a different place in the two entries, so swapping the two fields
  // around it while writing or reading would give an unequal record.
  r.ownership_history = {
      {OwnershipTransitionKind::Start, "p1", std::nullopt, "p1", 1, "2026-01-02T04:00:00Z", std::nullopt},
      {OwnershipTransitionKind::Stop, "p1", "p1", std::nullopt, 2, "2026-01-02T05:00:00Z", std::nullopt}};
  r.completed_by = "p1";
  r.base_commit = "0123abcd";
  // A single blank, because an empty reason is not written and the key would then be missing from
  // the order lists.
  r.retire_reason = " ";
  r.superseded_by = IssueRef::project("", "LIB", "FIX-09");
  r.started_at = "2026-01-02T04:00:00Z";
  r.comments = {{"p1", "2026-01-02T04:30:00Z", "first\nsecond line"}, {"", "2026-01-02T04:31:00Z", "'''quoted'''"}};
  r.version_impact = VersionImpactAssessment{VersionImpact::Major, {"removed --x", "renamed y"}};
  return r;
}

// The path goes to both steps because the two readers see some values differently: an unquoted
// date-time arrives as a string on the shard path and as a table on the legacy path.
toml::ReadResult<IssueRecord> read_record(std::string_view document, toml::Path path) {
  return toml::from_value<IssueRecord>(parse_on(document, path), path);
}

// An empty result means the document was read, so "" in a case table stands for success, not for
// an empty message.
std::string failure(std::string_view document, toml::Path path) {
  auto r = read_record(document, path);
  return r ? std::string() : model_test::plain_report(r.error());
}

// ---- writing ----------------------------------------------------------------------------

TEST(IssueRecordWrite, MinimalRecordHasExactlySevenKeys) {
  const auto text = serialize_issue_record(minimal_record());
  ASSERT_TRUE(text.has_value());
  // The two markdown texts are written even when empty and sort_order even at 0, while other
  // defaults are left out.
  EXPECT_EQ(*text,
            "issue_id = \"FIX-01\"\ntitle = \"Minimal\"\nstatus = \"backlog\"\ndescription_md = \"\"\n"
            "resolution_md = \"\"\ndocument_id = \"doc-backlog\"\nsort_order = 0\n");
  EXPECT_EQ(keys_of(issue_record_to_toml_value(minimal_record()).value()),
            "description_md,document_id,issue_id,resolution_md,sort_order,status,title");
}

// Each case applies one change to a fresh minimal record and names the keys it adds. A plain field
// is left out at its default, such as epoch 0 or an empty retire reason. An optional text is left
// out only when it has no value, so that "empty" and "absent" stay apart after reading.
TEST(IssueRecordWrite, OmissionRules) {
  struct Case {
    const char* what;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    void (*change)(IssueRecord&);
    const char* added_keys;  // keys written beyond the minimal seven, in declared order
  };
  const Case cases[] = {
      {"epoch 0", [](IssueRecord& r) { r.ownership_epoch = 0; }, ""},
      {"epoch 1", [](IssueRecord& r) { r.ownership_epoch = 1; }, "ownership_epoch"},
      {"empty retire reason", [](IssueRecord& r) { r.retire_reason = ""; }, ""},
      {"blank retire reason", [](IssueRecord& r) { r.retire_reason = " "; }, "retire_reason"},
      {"empty owner", [](IssueRecord& r) { r.owner_id = ""; }, "owner_id"},
      {"one shape axis", [](IssueRecord& r) { r.shape_facts.scope = ScopeShape::Open; }, "shape_facts"},
      {"empty lists", [](IssueRecord& r) { r.links.clear(); r.comments.clear(); r.label_keys.clear(); }, ""},
      {"empty optional texts", [](IssueRecord& r) { r.recorded_at = ""; r.closed_at = ""; r.started_at = ""; },
       "recorded_at,closed_at,started_at"},
  };
  // Searched as one text below, which works as long as no added key's name occurs inside it. For
  // epoch 1 the seven keys are found and skipped, leaving "ownership_epoch".
  const std::string seven = "issue_id,title,status,description_md,resolution_md,document_id,sort_order";
  for (const auto& c : cases) {
    IssueRecord r = minimal_record();
    c.change(r);
    const auto table = issue_record_to_toml_table(r).value();
    // The keys beyond the seven, in the order written.
    std::string extra;
    for (const auto& e : table.entries)
      if (seven.find(e.key) == std::string::npos) extra += (extra.empty() ? "" : ",") + e.key;
    EXPECT_EQ(extra, c.added_keys) << c.what;
    // Equality shows that the reader fills in exactly what the writer left out: epoch 0 is not
    // written and reads back as 0. The unknown key x in front must not disturb this.
    EXPECT_EQ(read_record("x = 1\n" + serialize_issue_record(r).value(), kShard).value(), r) << c.what;
  }
}

// The declared order matters beyond looks: it is also the order in which the array form of a
// record lists its elements, so moving a field changes both. The value form holds the same 29 keys
// sorted by name.
TEST(IssueRecordWrite, TextFormDeclaredOrderValueFormNameOrder) {
  const IssueRecord r = full_record();
  EXPECT_EQ(keys_of(issue_record_to_toml_table(r).value()),
            "issue_id,title,status,description_md,resolution_md,label_keys,file_paths,links,depends_on,"
            "decomposed_from,decomposed_into,decision_refs,shape_facts,document_id,sort_order,recorded_at,closed_at,"
            "extra_fields,milestone_id,owner_id,ownership_epoch,ownership_history,completed_by,base_commit,"
            "retire_reason,superseded_by,started_at,comments,version_impact");
  const auto tree = issue_record_to_toml_value(r).value();
  EXPECT_EQ(keys_of(tree),
            "base_commit,closed_at,comments,completed_by,decision_refs,decomposed_from,decomposed_into,depends_on,"
            "description_md,document_id,extra_fields,file_paths,issue_id,label_keys,links,milestone_id,owner_id,"
            "ownership_epoch,ownership_history,recorded_at,resolution_md,retire_reason,shape_facts,sort_order,"
            "started_at,status,superseded_by,title,version_impact");
  // Same content: sorting the text form gives the value form.
  EXPECT_EQ(toml::to_value_tree(issue_record_to_toml_table(r).value()), tree);
}

// The field is unsigned 64-bit but TOML integers are signed, so the upper half of its range has no
// written form. 9223372036854775807 passes; one more is an error and does not wrap to a negative
// number. Text, value tree, checksum and registry give the same message, and one such record fails
// the whole registry.
TEST(IssueRecordWrite, EpochBeyondTheLargestTomlIntegerIsRefused) {
  IssueRecord r = minimal_record();
  r.ownership_epoch = 9223372036854775807ull;
  EXPECT_TRUE(serialize_issue_record(r).has_value());
  r.ownership_epoch = 9223372036854775808ull;
  const std::string message =
      "ownership_epoch 9223372036854775808 is out of range for a TOML integer (the largest is 9223372036854775807)";
  EXPECT_EQ(serialize_issue_record(r).error().message, message);
  EXPECT_EQ(issue_record_to_toml_value(r).error().message, message);
  EXPECT_EQ(issue_record_checksum(r).error().message, message);
  EXPECT_EQ(serialize_issue_registry(IssueRegistry{{minimal_record(), r}}).error().message, message);

  // The record's own epoch is valid again, so the one value out of range is in the second history
  // entry. The message names it by its zero-based index, [1].
  r.ownership_epoch = 1;
  r.ownership_history = {{OwnershipTransitionKind::Start, "p", std::nullopt, "p", 1, "t", std::nullopt},
                         {OwnershipTransitionKind::Stop, "p", "p", std::nullopt, 18446744073709551615ull, "t", {}}};
  EXPECT_EQ(issue_record_to_toml_table(r).error().message,
            "ownership_history[1].ownership_epoch 18446744073709551615 is out of range for a TOML integer (the largest "
            "is 9223372036854775807)");
}

// ---- reading ------------------------------------------------------------------------------

constexpr const char* kRequired =
    "issue_id = 'FIX-01'\ntitle = 'T'\nstatus = 'active'\ndocument_id = 'd'\nsort_order = 0\n";

// The two markdown texts are always written but not required on reading; here they are absent and
// come back empty. The unknown key holds a nested table, which is dropped whole, so reading a
// record and writing it again loses such keys.
TEST(IssueRecordRead, DefaultsForAbsentKeysAndUnknownKeysDropped) {
  for (const auto path : {kShard, kLegacy}) {
    const std::string doc = std::string(kRequired) + "future_key = {deep = [1, 2]}\n";
    const auto r = read_record(doc, path);
    ASSERT_TRUE(r.has_value()) << toml::render_report(r.error());
    IssueRecord expected = minimal_record();
    expected.title = "T";
    expected.status = IssueStatus::Active;
    expected.document_id = "d";
    EXPECT_EQ(*r, expected);
    EXPECT_EQ(r->recorded_at, std::nullopt);
    EXPECT_EQ(serialize_issue_record(*r).value().find("future_key"), std::string::npos);
  }
}

// Runs each document through both readers. When several required keys are missing, the first in
// declared order is reported: the empty document names `issue_id`. The line starting with "in"
// gives the key path without a list index, so a bad element of links is reported as in `links`.
TEST(IssueRecordRead, KeyedFailures) {
  struct Case {
    const char* document;
    const char* shard;
    const char* legacy;  // nullptr: same as shard
  };
  // A status may be a string or a table with one key, hence the message about exactly 1 element
  // for an empty table. The readers part ways on two documents: the number 3 as a status is worded
  // differently, and an unquoted date-time is accepted as text by the shard reader but refused by
  // the legacy one.
  const Case cases[] = {
      {"issue_id = 'A'\ntitle = 'T'\nstatus = 'done'\nsort_order = 0\n", "missing field `document_id`", nullptr},
      {"issue_id = 'A'\nstatus = 'done'\ndocument_id = 'd'\n", "missing field `title`", nullptr},
      {"", "missing field `issue_id`", nullptr},
      {"issue_id = 'A'\ntitle = 'T'\nstatus = 'Done'\ndocument_id = 'd'\nsort_order = 0\n",
       "unknown variant `Done`, expected one of `active`, `backlog`, `done`, `declined`\nin `status`", nullptr},
      {"issue_id = 'A'\ntitle = 'T'\nstatus = {}\ndocument_id = 'd'\nsort_order = 0\n",
       "wanted exactly 1 element, found 0 elements\nin `status`", nullptr},
      {"issue_id = 'A'\ntitle = 'T'\nstatus = {done = 'x'}\ndocument_id = 'd'\nsort_order = 0\n",
       "expected table, found string\nin `status`", nullptr},
      {"issue_id = 'A'\ntitle = 'T'\nstatus = 3\ndocument_id = 'd'\nsort_order = 0\n",
       "invalid type: unit variant, expected string only\nin `status`", "wanted string or table\nin `status`"},
      {"issue_id = 'A'\ntitle = 'T'\nstatus = 'done'\ndocument_id = 'd'\nsort_order = -1\n",
       "invalid value: integer `-1`, expected u32\nin `sort_order`", nullptr},
      {"issue_id = 'A'\ntitle = 'T'\nstatus = 'done'\ndocument_id = 'd'\nsort_order = 4294967296\n",
       "invalid value: integer `4294967296`, expected u32\nin `sort_order`", nullptr},
      {"issue_id = 'A'\ntitle = 'T'\nstatus = 'done'\ndocument_id = 'd'\nsort_order = 0\nownership_epoch = -1\n",
       "invalid value: integer `-1`, expected u64\nin `ownership_epoch`", nullptr},
      {"issue_id = 'A'\ntitle = 'T'\nstatus = 'done'\ndocument_id = 'd'\nsort_order = 0\nlabel_keys = 'bug'\n",
       "invalid type: string \"bug\", expected a sequence\nin `label_keys`", nullptr},
      {"issue_id = 'A'\ntitle = 'T'\nstatus = 'done'\ndocument_id = 'd'\nsort_order = 0\n"
       "links = [{kind = 'local'}]\n",
       "missing field `issue_id`\nin `links`", nullptr},
      {"issue_id = 'A'\ntitle = 'T'\nstatus = 'done'\ndocument_id = 'd'\nsort_order = 0\n"
       "[version_impact]\nimpact = 'huge'\n",
       "unknown variant `huge`, expected one of `none`, `patch`, `minor`, `major`\nin `version_impact.impact`",
       nullptr},
      {"issue_id = 'A'\ntitle = 'T'\nstatus = 'done'\ndocument_id = 'd'\nsort_order = 0\n"
       "closed_at = 2026-01-02T03:04:05Z\n",
       "", "invalid type: map, expected a string\nin `closed_at`"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure(c.document, kShard), c.shard) << c.document;
    // A null legacy entry and an empty one differ: null repeats the shard message, while "" would
    // expect the legacy reader to succeed.
    EXPECT_EQ(failure(c.document, kLegacy), c.legacy ? c.legacy : c.shard) << c.document;
  }
}

TEST(IssueRecordRead, StatusAndRangeEdges) {
  const std::string base = "issue_id = 'A'\ntitle = 'T'\ndocument_id = 'd'\n";
  // The table form of a status reads like the plain string when its payload is empty, be it a
  // table or an array.
  EXPECT_EQ(read_record(base + "status = {declined = {}}\nsort_order = 4294967295\n", kShard).value().status,
            IssueStatus::Declined);
  EXPECT_EQ(read_record(base + "status = {done = []}\nsort_order = 4294967295\n", kLegacy).value().sort_order,
            4294967295u);
  // An unquoted date-time lands in a text field on the shard path with its spelling unchanged.
  const auto shard = read_record(base + "status = 'done'\nsort_order = 1\nclosed_at = 2026-01-02T03:04:05Z\n", kShard);
  EXPECT_EQ(shard.value().closed_at, "2026-01-02T03:04:05Z");
  EXPECT_TRUE(is_finished(IssueStatus::Done));
  EXPECT_TRUE(is_finished(IssueStatus::Declined));
  EXPECT_FALSE(is_finished(IssueStatus::Backlog));
  EXPECT_FALSE(is_finished(IssueStatus::Active));
}

// A positional record of n elements: the first 17 are valid values in order,
// later ones defaults of their fields.
std::string positional(std::size_t n) {
  // Follows the declared field order, so a field added or moved in the record must be added or
  // moved here. The 30th entry lies past the last field and serves the overlong case; n must not
  // exceed 30, as the loop does not check it.
  static const char* kElements[] = {
      "'A-1'", "'T'", "'active'", "'d'", "'r'", "['l']", "['f']", "[]", "[]", "['local', 'P-1']", "[]", "['D-1']",
      "{risk = 'protected'}", "'doc'", "7", "'2026-01-01T00:00:00Z'", "'2026-01-02T00:00:00Z'", "[]", "'M'", "'o'",
      "3", "[]", "'c'", "'b'", "'why'", "['local', 'S-1']", "'2026-01-01T01:00:00Z'", "[]", "['minor']", "'extra'"};
  std::string out = "x = [";
  for (std::size_t i = 0; i < n; ++i) out += (i ? ", " : "") + std::string(kElements[i]);
  return out + "]";
}

// Shows which fields an array may leave out. With 3 elements the reader passes over the ten fields
// from description_md to shape_facts, which have defaults, and stops at document_id, index 13,
// hence "length 13". The date fields at indexes 15 and 16 may be absent in the keyed form but must
// be present here. From 17 elements on, the remaining fields take defaults. With 30, the shard
// reader refuses the extra element and the legacy reader ignores it.
TEST(IssueRecordRead, PositionalForm) {
  struct Case {
    std::size_t elements;
    const char* shard;
    const char* legacy;  // nullptr: same as shard
  };
  const Case cases[] = {
      {0, "invalid length 0, expected struct IssueRecord with 29 elements", nullptr},
      {1, "invalid length 1, expected struct IssueRecord with 29 elements", nullptr},
      {2, "invalid length 2, expected struct IssueRecord with 29 elements", nullptr},
      {3, "invalid length 13, expected struct IssueRecord with 29 elements", nullptr},
      {13, "invalid length 13, expected struct IssueRecord with 29 elements", nullptr},
      {14, "invalid length 14, expected struct IssueRecord with 29 elements", nullptr},
      {15, "invalid length 15, expected struct IssueRecord with 29 elements", nullptr},
      {16, "invalid length 16, expected struct IssueRecord with 29 elements", nullptr},
      {17, "", nullptr},
      {20, "", nullptr},
      {29, "", nullptr},
      {30, "invalid length 30, expected fewer elements in array", ""},
  };
  for (const auto& c : cases) {
    const auto doc = positional(c.elements);
    // The return type is deduced as a value, so the element is copied out and does not refer into
    // the parsed document.
    auto item = [&](toml::Path p) { return *parse_on(doc, p).find("x"); };
    auto shard = toml::from_value<IssueRecord>(item(kShard), kShard);
    auto legacy = toml::from_value<IssueRecord>(item(kLegacy), kLegacy);
    EXPECT_EQ(shard ? "" : model_test::plain_report(shard.error()), c.shard) << c.elements;
    EXPECT_EQ(legacy ? "" : model_test::plain_report(legacy.error()), c.legacy ? c.legacy : c.shard) << c.elements;
  }
  // Checks values and not just success, since an array shifted by one position could still
  // convert. sort_order, for instance, is the 15th element, 7.
  const auto seventeen = toml::from_value<IssueRecord>(*parse_on(positional(17), kShard).find("x"), kShard).value();
  EXPECT_EQ(seventeen.sort_order, 7u);
  EXPECT_EQ(seventeen.decomposed_from, IssueRef::local("P-1"));
  EXPECT_EQ(seventeen.shape_facts.risk, RiskShape::Protected);
  EXPECT_EQ(seventeen.closed_at, "2026-01-02T00:00:00Z");
  EXPECT_EQ(seventeen.milestone_id, std::nullopt);
  EXPECT_EQ(seventeen.ownership_epoch, 0u);
  EXPECT_EQ(seventeen.version_impact, std::nullopt);
  const auto all = toml::from_value<IssueRecord>(*parse_on(positional(29), kShard).find("x"), kShard).value();
  EXPECT_EQ(all.ownership_epoch, 3u);
  EXPECT_EQ(all.superseded_by, IssueRef::local("S-1"));
  // The array ['minor'] gives just the first field of the assessment; its list stays empty.
  EXPECT_EQ(all.version_impact, (VersionImpactAssessment{VersionImpact::Minor, {}}));
}

TEST(IssueRecordRead, OtherKindsOfValue) {
  EXPECT_EQ(model_test::read_failure<IssueRecord>("x = 'FIX-01'", kShard),
            "invalid type: string \"FIX-01\", expected struct IssueRecord");
  EXPECT_EQ(model_test::read_failure<IssueRecord>("x = 1.5", kLegacy),
            "invalid type: floating point `1.5`, expected struct IssueRecord");
  EXPECT_EQ(model_test::read_failure<IssueRecord>("x = 2026-01-02T03:04:05Z", kShard),
            "invalid type: string \"2026-01-02T03:04:05Z\", expected struct IssueRecord");
  // The legacy reader sees a date-time as a table of no known key.
  EXPECT_EQ(model_test::read_failure<IssueRecord>("x = 2026-01-02T03:04:05Z", kLegacy), "missing field `issue_id`");
}

// Missing fields are reported here without a position, syntax errors with one. "issue_id = " takes
// 11 characters, so the missing value is reported at column 12. The comparison covers the first 37
// characters, which end with that column number.
TEST(IssueRecordRead, ShardTextEntryPoint) {
  EXPECT_EQ(parse_issue_record_text(kRequired).value().issue_id, "FIX-01");
  EXPECT_EQ(parse_issue_record_text("issue_id = 'A'\n").error().message, "missing field `title`");
  EXPECT_EQ(parse_issue_record_text("issue_id = \n").error().message.substr(0, 37),
            "TOML parse error at line 1, column 12");
}

// ---- both forms, both paths ----------------------------------------------------------------

TEST(IssueRecordRoundTrip, EveryFormReadsBackOnEveryPath) {
  // Both records pass through every combination of written form and reader. Name-ordered text must
  // read back as well as declared-order text, so neither reader may depend on key order.
  for (const IssueRecord& r : {minimal_record(), full_record()}) {
    const auto text = serialize_issue_record(r).value();
    EXPECT_EQ(read_record(text, kShard).value(), r);
    EXPECT_EQ(read_record(text, kLegacy).value(), r);
    const auto tree = issue_record_to_toml_value(r).value();
    // Converts the tree directly, with no text in between.
    EXPECT_EQ(issue_record_from_content(tree).value(), r);
    const auto tree_text = toml::emit_document(tree, toml::Layout::Pretty);
    EXPECT_EQ(read_record(tree_text, kShard).value(), r);
    EXPECT_EQ(read_record(tree_text, kLegacy).value(), r);
    // Read and written again: identical text, so format 2 checksums hold.
    EXPECT_EQ(serialize_issue_record(read_record(tree_text, kLegacy).value()).value(), text);
    // Fixes which form the checksum is taken from: the declared-order table, not the value tree.
    EXPECT_EQ(issue_record_checksum(r).value(),
              toml::record_checksum(issue_record_to_toml_table(r).value()));
  }
}

// ---- the legacy registry --------------------------------------------------------------------

TEST(IssueRegistryForms, ReadAndWrite) {
  // No entries is a valid registry, whether the text is empty or holds only an unknown key.
  // Writing an empty registry gives an empty text, without an `entries` key.
  EXPECT_TRUE(deserialize_issue_registry("").value().entries.empty());
  EXPECT_TRUE(deserialize_issue_registry("other = 1\n").value().entries.empty());
  EXPECT_TRUE(issue_registry_to_toml_table(IssueRegistry{}).value().entries.empty());
  EXPECT_EQ(serialize_issue_registry(IssueRegistry{}).value(), "");

  // The full record comes first, so any part of it that ran on past its own entry would show up in
  // the minimal one.
  const IssueRegistry two{{full_record(), minimal_record()}};
  const auto text = serialize_issue_registry(two).value();
  EXPECT_EQ(text.substr(0, 12), "[[entries]]\n");
  EXPECT_EQ(deserialize_issue_registry(text).value(), two);

  // An empty array reads as a registry in positional form whose entries are left at their default.
  EXPECT_EQ(model_test::read_failure<IssueRegistry>("x = []", kLegacy), "");
  EXPECT_EQ(model_test::read_failure<IssueRegistry>("x = 'issues'", kLegacy),
            "invalid type: string \"issues\", expected struct IssueRegistry");
  EXPECT_EQ(model_test::read_failure<IssueRegistry>("x = {entries = [{issue_id = 'A'}]}", kLegacy),
            "missing field `title`\nin `entries`");
  // A failing issue fails the whole registry, with the position in the text.
  const auto bad = deserialize_issue_registry("[[entries]]\nissue_id = 'A'\ntitle = 'T'\nstatus = 'open'\n");
  ASSERT_FALSE(bad.has_value());
  // The position points at the value: "status = " takes 9 characters on the fourth line, so 'open'
  // starts at column 10.
  EXPECT_EQ(bad.error().message.substr(0, 37), "TOML parse error at line 4, column 10");
  EXPECT_NE(bad.error().message.find("unknown variant `open`"), std::string::npos);
}

// ---- golden shard texts ----------------------------------------------------------------------

std::filesystem::path golden_dir() { return std::filesystem::path(KAVEL_TEST_SOURCE_DIR) / "tests" / "golden" / "issues"; }

// Binary mode keeps line endings as stored, which the byte comparison needs. A file that cannot be
// opened gives an empty string, so it shows up as a failed comparison or search in the caller.
std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Set KAVEL_UPDATE_GOLDEN=1 to rewrite the files after a deliberate format change.
TEST(IssueRecordGolden, ShardTextsAtFormatsTwoAndThree) {
  struct Case {
    const char* file;
    IssueRecord record;
    std::uint32_t wire_format;
  };
  const Case cases[] = {
      {"minimal.format2.rec.toml", minimal_record(), 2},
      {"minimal.format3.rec.toml", minimal_record(), 3},
      {"full.format2.rec.toml", full_record(), 2},
      {"full.format3.rec.toml", full_record(), 3},
  };
  // Only the presence of the variable counts, so setting it to 0 also rewrites the files.
  const bool update = std::getenv("KAVEL_UPDATE_GOLDEN") != nullptr;
  for (const auto& c : cases) {
    const auto path = golden_dir() / c.file;
    const auto written = encode_shard_record(issue_record_to_toml_table(c.record).value(), c.wire_format, c.file);
    ASSERT_TRUE(written.has_value()) << written.error().message;
    if (update) {
      std::filesystem::create_directories(golden_dir());
      // The unnamed stream is closed at the end of this statement, so the read below sees the
      // complete file. In an update run the comparison with the golden text therefore checks the
      // text just written.
      std::ofstream(path, std::ios::binary) << *written;
    }
    const std::string golden = read_text(path);
    EXPECT_EQ(*written, golden) << c.file;

    // Read back through the shard reader and written again: the same bytes.
    const auto envelope = read_shard_text(golden, c.file);
    ASSERT_TRUE(envelope.has_value()) << envelope.error().message;
    EXPECT_EQ(envelope->header.format_version, c.wire_format);
    const auto read = read_shard_record<IssueRecord>(*envelope, c.file);
    ASSERT_TRUE(read.has_value()) << read.error().message;
    EXPECT_EQ(*read, c.record) << c.file;
    EXPECT_EQ(encode_shard_record(issue_record_to_toml_table(*read).value(), c.wire_format, c.file).value(), golden);
    // Format 2 is checked against the checksum of the declared-order table, format 3 against that
    // of the name-ordered value tree.
    if (c.wire_format == 2) EXPECT_EQ(envelope->header.checksum, issue_record_checksum(c.record).value());
    else EXPECT_EQ(envelope->header.checksum, toml::record_checksum(issue_record_to_toml_value(c.record).value()));
  }
}

// A newer writer's key: format 3 covers the stored table as it stands and
// still verifies; format 2 covers the record as this reader writes it again,
// which no longer holds the key.
TEST(IssueRecordShard, KeyFromANewerWriter) {
  for (const std::uint32_t format : {2u, 3u}) {
    // The key goes into the finished table because the record has no place for it. The header
    // checksum is then computed with the key included.
    toml::Value table = issue_record_to_toml_table(full_record()).value();
    table.insert("future_key", toml::Value::make_string("from a newer writer"));
    const auto text = encode_shard_record(table, format, "issue.rec").value();
    // Without this check a writer that dropped the key would make the format 3 case pass for
    // nothing.
    ASSERT_NE(text.find("future_key"), std::string::npos);
    const auto read = read_shard_record<IssueRecord>(read_shard_text(text, "issue.rec").value(), "issue.rec");
    if (format == 3) {
      ASSERT_TRUE(read.has_value()) << read.error().message;
      EXPECT_EQ(*read, full_record());
    } else {
      // The record read back has lost the key, so the checksum computed from it no longer matches
      // the one in the header.
      EXPECT_EQ(read ? "" : read.error().message, "Malformed record issue.rec: checksum mismatch (tampered or corrupt)");
    }
  }
}

// Edits of a stored shard: layout changes never matter; a dropped default
// matters only where the stored table itself is covered.
TEST(IssueRecordShard, EditedShardTexts) {
  struct Case {
    const char* file;
    const char* edit_from;
    const char* edit_to;
    const char* error;  // "" when the shard still reads
  };
  // Removing the empty description passes at format 2, because the reader restores the default
  // before computing the checksum, but fails at format 3, where the stored table has lost a key. A
  // comment or other quotes leave the values alone and pass. Unquoting closed_at fails at format 3
  // although the shard reader would take the same text from it, since the stored value is now a
  // date-time and not a string.
  const Case cases[] = {
      {"minimal.format2.rec.toml", "description_md = \"\"\n", "", ""},
      {"minimal.format3.rec.toml", "description_md = \"\"\n", "",
       "Malformed record minimal.format3.rec.toml: checksum mismatch (tampered or corrupt)"},
      {"minimal.format2.rec.toml", "title = \"Minimal\"\n", "# comment\ntitle = 'Minimal'\n", ""},
      {"minimal.format3.rec.toml", "status = \"backlog\"\n", "status = \"done\"\n",
       "Malformed record minimal.format3.rec.toml: checksum mismatch (tampered or corrupt)"},
      {"full.format3.rec.toml", "closed_at = \"2026-01-03T00:00:00Z\"\n", "closed_at = 2026-01-03T00:00:00Z\n",
       "Malformed record full.format3.rec.toml: checksum mismatch (tampered or corrupt)"},
  };
  for (const auto& c : cases) {
    std::string text = read_text(golden_dir() / c.file);
    const auto at = text.find(c.edit_from);
    // Stops if the golden text no longer holds the passage; a changed format means adapting these
    // cases too.
    ASSERT_NE(at, std::string::npos) << c.file << ": " << c.edit_from;
    text.replace(at, std::string_view(c.edit_from).size(), c.edit_to);
    const auto envelope = read_shard_text(text, c.file);
    // Reading the envelope succeeds even for the altered texts; the mismatch surfaces only when
    // the record is read from it.
    ASSERT_TRUE(envelope.has_value()) << envelope.error().message;
    const auto read = read_shard_record<IssueRecord>(*envelope, c.file);
    EXPECT_EQ(read ? "" : read.error().message, c.error) << c.file << "\n" << text;
  }
}

}  // namespace
