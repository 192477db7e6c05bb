/*
 * Checks the small values stored inside an issue: shape facts, comments, extra fields, ownership
 * audits and version impact. Each is written in declared key order or sorted key order, read back,
 * and compared; most also have a JSON form. Reads run under kShard and kLegacy, which differ in
 * three ways: kShard refuses surplus array elements and accepts date-times as text, while kLegacy
 * does the reverse, and they word a wrongly typed enum value differently. The documents put the
 * value under the key x, and read_failure returns an empty string when a read succeeds, which the
 * tables use to mark accepted input.
 */
#include "model/records/issue_parts.hpp"

#include <vector>

#include "issue_test_support.hpp"
#include "toml/emitter.hpp"

namespace {

using namespace model::records;
using model_test::kLegacy;
using model_test::kShard;
using model_test::keys_of;
using model_test::read_failure;
using model_test::read_ok;

// Writes the value in both key orders and reads each text in both modes, four reads in all. A
// value passed here must therefore avoid whatever the two modes treat differently.
template <class T>
void expect_round_trip(const T& value) {
  for (const toml::Value& written : {toml::to_value(value), toml::to_tree(value)}) {
    // The header has to come first so that the emitted keys belong to x. It also lets a value with
    // no keys at all read back, since the text is then an empty table.
    const std::string text = "[x]\n" + toml::emit_document(written, toml::Layout::Pretty);
    EXPECT_EQ(read_ok<T>(text, kShard), value) << text;
    EXPECT_EQ(read_ok<T>(text, kLegacy), value) << text;
  }
}

// ---- shape facts -------------------------------------------------------------------

TEST(ShapeFacts, JsonBytesFollowDeclaredOrderWithoutSpaces) {
  // The bytes are fixed, not just the content: axes come in declared order, unset ones leave no
  // trace, and there are no spaces. The length of 45 is that of the two-axis string above it.
  IssueShapeFacts facts;
  EXPECT_EQ(shape_facts_json(facts), "{}");
  facts.execution = ExecutionShape::Mechanical;
  facts.risk = RiskShape::Protected;
  EXPECT_EQ(shape_facts_json(facts), R"({"execution":"mechanical","risk":"protected"})");
  EXPECT_EQ(shape_facts_json(facts).size(), 45u);
  facts = {ExecutionShape::Reasoning, ScopeShape::Open, AcceptanceShape::ReviewNeeded, RiskShape::Ordinary};
  // Starts with text in the buffer to show that the append form adds to it and does not clear it.
  std::string out = "prefix";
  append_shape_facts_json(facts, out);
  EXPECT_EQ(out, R"(prefix{"execution":"reasoning","scope":"open","acceptance":"review_needed","risk":"ordinary"})");
}

// An unset axis writes no key, so facts with nothing set give an empty table. The two writers
// differ in order: execution leads in the declared form and acceptance in the sorted one.
TEST(ShapeFacts, WrittenKeysOnlyForSetAxes) {
  IssueShapeFacts only_risk;
  only_risk.risk = RiskShape::Protected;
  EXPECT_EQ(keys_of(toml::to_value(only_risk)), "risk");
  const IssueShapeFacts all{ExecutionShape::Mechanical, ScopeShape::Closed, AcceptanceShape::Decisive,
                            RiskShape::Ordinary};
  EXPECT_EQ(keys_of(toml::to_value(all)), "execution,scope,acceptance,risk");
  EXPECT_EQ(keys_of(toml::to_tree(all)), "acceptance,execution,risk,scope");
  EXPECT_TRUE(toml::to_value(IssueShapeFacts{}).entries.empty());
}

// Each axis is unset or has one of two values, so the loops cover 3 x 3 x 3 x 3 = 81 combinations,
// and each is read four times by the helper.
TEST(ShapeFacts, EveryCombinationRoundTrips) {
  // The unset state comes first in each list, which makes the very first combination the empty
  // one.
  const std::vector<std::optional<ExecutionShape>> ex = {std::nullopt, ExecutionShape::Mechanical,
                                                         ExecutionShape::Reasoning};
  const std::vector<std::optional<ScopeShape>> sc = {std::nullopt, ScopeShape::Closed, ScopeShape::Open};
  const std::vector<std::optional<AcceptanceShape>> ac = {std::nullopt, AcceptanceShape::Decisive,
                                                          AcceptanceShape::ReviewNeeded};
  const std::vector<std::optional<RiskShape>> ri = {std::nullopt, RiskShape::Ordinary, RiskShape::Protected};
  for (const auto& e : ex)
    for (const auto& s : sc)
      for (const auto& a : ac)
        for (const auto& r : ri) expect_round_trip(IssueShapeFacts{e, s, a, r});
}

TEST(ShapeFacts, ReadForms) {
  struct Case {
    const char* document;
    IssueShapeFacts expected;
  };
  // No axis is required, in a table or by position, so ['reasoning'] sets execution and leaves
  // three unset. An axis value may also be a table whose single key is the word, as long as what
  // that key holds is empty.
  const Case cases[] = {
      {"x = {}", {}},
      {"x = []", {}},
      {"x = ['reasoning']", {ExecutionShape::Reasoning, {}, {}, {}}},
      {"x = {acceptance = {review_needed = {}}}", {{}, {}, AcceptanceShape::ReviewNeeded, {}}},
      {"x = {acceptance = {review_needed = []}}", {{}, {}, AcceptanceShape::ReviewNeeded, {}}},
      {"[x]\nrisk = 'protected'\n[x.extra]\nnested = 1\n", {{}, {}, {}, RiskShape::Protected}},
      {"[x]\nscope = 'open'\n[x.acceptance.decisive]\n", {{}, ScopeShape::Open, AcceptanceShape::Decisive, {}}},
      {"x = ['mechanical', 'closed', 'decisive', 'ordinary']",
       {ExecutionShape::Mechanical, ScopeShape::Closed, AcceptanceShape::Decisive, RiskShape::Ordinary}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_ok<IssueShapeFacts>(c.document, kShard), c.expected) << c.document;
    EXPECT_EQ(read_ok<IssueShapeFacts>(c.document, kLegacy), c.expected) << c.document;
  }
  // Surplus positional elements: refused from a shard, ignored in the legacy store.
  const char* five = "x = ['mechanical', 'closed', 'decisive', 'ordinary', 'ordinary']";
  EXPECT_EQ(read_failure<IssueShapeFacts>(five, kShard), "invalid length 5, expected fewer elements in array");
  EXPECT_EQ(read_ok<IssueShapeFacts>(five, kLegacy).risk, RiskShape::Ordinary);
}

TEST(ShapeFacts, ReadFailures) {
  struct Case {
    const char* document;
    const char* message;
  };
  // Axis words are matched exactly, and the axis at fault is named on a second line of the
  // message. The one-key table form fails with no key, with two keys, or with content under the
  // key; each has its own text.
  const Case cases[] = {
      {"x = {scope = 'Open'}", "unknown variant `Open`, expected `closed` or `open`\nin `scope`"},
      {"x = {execution = 'fast'}", "unknown variant `fast`, expected `mechanical` or `reasoning`\nin `execution`"},
      {"x = {acceptance = {review_needed = true}}", "expected table, found boolean\nin `acceptance`"},
      {"x = {acceptance = {}}", "wanted exactly 1 element, found 0 elements\nin `acceptance`"},
      {"x = {acceptance = {decisive = {}, review_needed = {}}}",
       "wanted exactly 1 element, more than 1 element\nin `acceptance`"},
      {"x = {acceptance = {decisive = {a = 1}}}", "expected empty table\nin `acceptance`"},
      {"x = {acceptance = {decisive = [1]}}", "expected empty array\nin `acceptance`"},
      {"x = {risk = {sometimes = []}}", "unknown variant `sometimes`, expected `ordinary` or `protected`\nin `risk`"},
      {"x = 'mechanical'", "invalid type: string \"mechanical\", expected struct IssueShapeFacts"},
      {"x = 3", "invalid type: integer `3`, expected struct IssueShapeFacts"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_failure<IssueShapeFacts>(c.document, kShard), c.message) << c.document;
    EXPECT_EQ(read_failure<IssueShapeFacts>(c.document, kLegacy), c.message) << c.document;
  }
  // Neither a number nor an array names an axis value.
  EXPECT_NE(read_failure<IssueShapeFacts>("x = {risk = 1}", kShard), "");
  // Asks just that the read fails and leaves the wording open, since an empty result would mean
  // success.
  EXPECT_NE(read_failure<IssueShapeFacts>("x = {risk = ['ordinary']}", kLegacy), "");
}

// ---- comments and extra fields ---------------------------------------------------------

TEST(Comments, FormsKeepEveryMember) {
  // Mixes a line break, double quotes, a backslash and three single quotes, so no simple quoting
  // style can carry the text unescaped. The empty author must still be written, as the key lists
  // show.
  const CommentRecord c{"", "2026-01-02T03:04:05Z", "line one\nsays \"hi\" and C:\\path\n'''"};
  EXPECT_EQ(keys_of(toml::to_value(c)), "author,at,text");
  EXPECT_EQ(keys_of(toml::to_tree(c)), "at,author,text");
  expect_round_trip(c);
  EXPECT_EQ(core::to_compact_json(comment_json(c)),
            R"({"at":"2026-01-02T03:04:05Z","author":"","text":"line one\nsays \"hi\" and C:\\path\n'''"})");
}

// Every member of a comment has an empty default, so {} and [] both read. Unknown keys are skipped
// whatever they hold, including a date and a nested table.
TEST(Comments, ReadForms) {
  struct Case {
    const char* document;
    CommentRecord expected;
  };
  const Case cases[] = {
      {"x = {text = 'only'}", {"", "", "only"}},
      {"x = {}", {}},
      {"x = {author = 'p1', when = 1979-05-27, nested = {a = 1}, text = 't'}", {"p1", "", "t"}},
      {"x = ['p1']", {"p1", "", ""}},
      {"x = []", {}},
      {"x = ['p1', 'now', 'body']", {"p1", "now", "body"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_ok<CommentRecord>(c.document, kShard), c.expected) << c.document;
    EXPECT_EQ(read_ok<CommentRecord>(c.document, kLegacy), c.expected) << c.document;
  }
  // The same unquoted date-time reads as text from a shard but arrives as a map in the legacy
  // mode, where a string is refused.
  EXPECT_EQ(read_ok<CommentRecord>("x = {at = 2026-01-02T03:04:05Z}", kShard).at, "2026-01-02T03:04:05Z");
  EXPECT_EQ(read_failure<CommentRecord>("x = {at = 2026-01-02T03:04:05Z}", kLegacy),
            "invalid type: map, expected a string\nin `at`");
  EXPECT_EQ(read_failure<CommentRecord>("x = ['a', 'b', 'c', 'd']", kShard),
            "invalid length 4, expected fewer elements in array");
  // The fourth element is dropped without notice here, while the first three keep their positions.
  EXPECT_EQ(read_ok<CommentRecord>("x = ['a', 'b', 'c', 'd']", kLegacy), (CommentRecord{"a", "b", "c"}));
  EXPECT_EQ(read_failure<CommentRecord>("x = 'text'", kShard),
            "invalid type: string \"text\", expected struct CommentRecord");
  EXPECT_EQ(read_failure<CommentRecord>("x = {text = 1}", kShard),
            "invalid type: integer `1`, expected a string\nin `text`");
}

// Unlike a comment, an extra field needs both members. When both are missing, name is reported, as
// it is declared first.
TEST(ExtraFields, ReadFormsAndFailures) {
  struct Case {
    const char* document;
    const char* shard;
    const char* legacy;
  };
  // Empty expected texts mean the read succeeds: three elements pass in the legacy mode alone, and
  // an unknown key passes in both.
  const Case cases[] = {
      {"x = {name = 'n'}", "missing field `value`", "missing field `value`"},
      {"x = {}", "missing field `name`", "missing field `name`"},
      {"x = {value = 'v'}", "missing field `name`", "missing field `name`"},
      {"x = ['n']", "invalid length 1, expected struct ExtraField with 2 elements",
       "invalid length 1, expected struct ExtraField with 2 elements"},
      {"x = ['n', 'v', 'w']", "invalid length 3, expected fewer elements in array", ""},
      {"x = {name = 'n', value = 3}", "invalid type: integer `3`, expected a string\nin `value`",
       "invalid type: integer `3`, expected a string\nin `value`"},
      {"x = 'n'", "invalid type: string \"n\", expected struct ExtraField",
       "invalid type: string \"n\", expected struct ExtraField"},
      {"x = {name = 'n', value = 'v', other = [1, 2]}", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_failure<ExtraField>(c.document, kShard), c.shard) << c.document;
    EXPECT_EQ(read_failure<ExtraField>(c.document, kLegacy), c.legacy) << c.document;
  }
  EXPECT_EQ(keys_of(toml::to_value(ExtraField{"n", ""})), "name,value");
  expect_round_trip(ExtraField{"kavel:land:kavel:land:commit", ""});
}

TEST(ExtraFields, GetFirstSetFirstAndRemoveByName) {
  // Names may repeat. Reading and setting touch the first match, so "3" survives the set; a name
  // that is not found is appended; and removal takes out every match, here two named a and one
  // named c, which makes 3.
  std::vector<ExtraField> fields = {{"a", "1"}, {"b", "2"}, {"a", "3"}};
  EXPECT_EQ(extra_field(fields, "a"), "1");
  EXPECT_EQ(extra_field(fields, "missing"), std::nullopt);
  set_extra_field(fields, "a", "changed");
  EXPECT_EQ(fields, (std::vector<ExtraField>{{"a", "changed"}, {"b", "2"}, {"a", "3"}}));
  set_extra_field(fields, "c", "new");
  EXPECT_EQ(fields.back(), (ExtraField{"c", "new"}));
  EXPECT_EQ(remove_extra_fields(fields, {"a", "c"}), 3u);
  EXPECT_EQ(fields, (std::vector<ExtraField>{{"b", "2"}}));

  // The landing identity's stored name carries the prefix twice.
  std::vector<ExtraField> landed;
  // The land helpers put kavel:land: in front of the key they are given. The commit and tree keys
  // already contain that prefix and so end up with it twice, while the scope key gets it once.
  set_land_fact(landed, kLandCommitKey, "abc123");
  set_land_fact(landed, kLandScopeKey, "clean");
  EXPECT_EQ(landed, (std::vector<ExtraField>{{"kavel:land:kavel:land:commit", "abc123"}, {"kavel:land:scope", "clean"}}));
  EXPECT_EQ(land_fact(landed, kLandCommitKey), "abc123");
  // Looking up the name with a single prefix finds nothing, so code that reads the stored fields
  // directly must use the doubled name.
  EXPECT_EQ(extra_field(landed, "kavel:land:commit"), std::nullopt);
  EXPECT_EQ(land_field_name(kLandTreeKey), "kavel:land:kavel:land:tree");
}

// ---- ownership audit ----------------------------------------------------------------------

OwnershipAudit start_entry() {
  // The values are positional: kind, actor, previous owner, owner, epoch, time, reason. A start
  // has no previous owner, and the reason is absent as well.
  return {OwnershipTransitionKind::Start, "p1", std::nullopt, "p1", 1, "2026-01-02T03:04:05Z", std::nullopt};
}

// Absent optional values write no key, but present ones do even when empty. The epoch of 0 is also
// written, since it is a real value and not a sign of absence.
TEST(OwnershipAuditWrite, KeysAndOmissions) {
  EXPECT_EQ(keys_of(toml::to_value(start_entry())), "kind,actor_id,owner_id,ownership_epoch,recorded_at");
  const OwnershipAudit full{OwnershipTransitionKind::Takeover, "p2", "p1", "p2", 0, "t", "because"};
  EXPECT_EQ(keys_of(toml::to_value(full)),
            "kind,actor_id,previous_owner_id,owner_id,ownership_epoch,recorded_at,reason");
  EXPECT_EQ(keys_of(toml::to_tree(full)),
            "actor_id,kind,owner_id,ownership_epoch,previous_owner_id,reason,recorded_at");
  EXPECT_EQ(toml::to_value(full).find("ownership_epoch")->integer, 0);
  // Sets the previous owner to empty text and leaves the owner absent, so the key list can show
  // that the first is written and the second is not.
  const OwnershipAudit empty_texts{OwnershipTransitionKind::Stop, "", "", std::nullopt, 2, "", ""};
  EXPECT_EQ(keys_of(toml::to_value(empty_texts)), "kind,actor_id,previous_owner_id,ownership_epoch,recorded_at,reason");
  for (const auto& e : {start_entry(), full, empty_texts}) expect_round_trip(e);
}

// JSON treats the optional values differently from TOML: both owner members stay as null when
// absent, and reason alone is dropped.
TEST(OwnershipAuditWrite, JsonKeepsNullOwnersAndDropsAbsentReason) {
  EXPECT_EQ(core::to_compact_json(ownership_audit_json(start_entry())),
            R"({"actor_id":"p1","kind":"start","owner_id":"p1","ownership_epoch":1,"previous_owner_id":null,)"
            R"("recorded_at":"2026-01-02T03:04:05Z"})");
  // This epoch is the largest unsigned 64-bit number. Passing through a signed or floating-point
  // type would change its digits, so the exact output guards against that.
  OwnershipAudit big{OwnershipTransitionKind::Done, "unattributed", std::nullopt, std::nullopt,
                     18446744073709551615ull, "t", "r"};
  EXPECT_EQ(core::to_compact_json(ownership_audit_json(big)),
            R"({"actor_id":"unattributed","kind":"done","owner_id":null,"ownership_epoch":18446744073709551615,)"
            R"("previous_owner_id":null,"reason":"r","recorded_at":"t"})");
}

TEST(OwnershipAuditRead, FormsAndFailures) {
  // The seventh position, reason, may be missing. The sixth may not, which is why the table below
  // refuses an array of five.
  const OwnershipAudit handoff{OwnershipTransitionKind::Handoff, "p1", "p1", "p2", 4, "t", std::nullopt};
  EXPECT_EQ(read_ok<OwnershipAudit>("x = ['handoff', 'p1', 'p1', 'p2', 4, 't']", kShard), handoff);
  // The eighth element is ignored in this mode, and the check on reason shows that it did not
  // displace the seventh.
  EXPECT_EQ(read_ok<OwnershipAudit>("x = ['handoff', 'p1', 'p1', 'p2', 4, 't', 'r', 'extra']", kLegacy).reason, "r");
  EXPECT_EQ(read_ok<OwnershipAudit>("x = {kind = {takeover = {}}, actor_id = 'a', ownership_epoch = 2, recorded_at = "
                                    "'t', surplus = {deep = [1]}}",
                                    kShard),
            (OwnershipAudit{OwnershipTransitionKind::Takeover, "a", std::nullopt, std::nullopt, 2, "t", std::nullopt}));
  EXPECT_EQ(read_ok<OwnershipAudit>(
                "x = {kind = 'done', actor_id = 'a', ownership_epoch = 2, recorded_at = 2026-01-02T03:04:05Z}", kShard)
                .recorded_at,
            "2026-01-02T03:04:05Z");

  // The null marker is needed because an empty string already has a meaning here: the read
  // succeeds.
  struct Case {
    const char* document;
    const char* shard;
    const char* legacy;  // nullptr: same as shard
  };
  // Kinds are neither trimmed nor case-folded, so "start " and "Start" are both unknown. An epoch
  // must be a non-negative integer: -1 is reported as a bad value and 1.0 as a bad type, even
  // though it is a whole number.
  const Case cases[] = {
      {"x = {actor_id = 'a', ownership_epoch = 1}", "missing field `kind`", nullptr},
      {"x = {kind = 'start', actor_id = 'a'}", "missing field `ownership_epoch`", nullptr},
      {"x = {kind = 'start', actor_id = 'a', ownership_epoch = 1}", "missing field `recorded_at`", nullptr},
      {"x = {kind = 'Start', actor_id = 'a', ownership_epoch = 1, recorded_at = 't'}",
       "unknown variant `Start`, expected one of `start`, `stop`, `handoff`, `takeover`, `done`\nin `kind`", nullptr},
      {"x = {kind = 'start ', actor_id = 'a', ownership_epoch = 1, recorded_at = 't'}",
       "unknown variant `start `, expected one of `start`, `stop`, `handoff`, `takeover`, `done`\nin `kind`", nullptr},
      {"x = {kind = 1, actor_id = 'a', ownership_epoch = 1, recorded_at = 't'}",
       "invalid type: unit variant, expected string only\nin `kind`", "wanted string or table\nin `kind`"},
      {"x = {kind = {}, actor_id = 'a', ownership_epoch = 1, recorded_at = 't'}",
       "wanted exactly 1 element, found 0 elements\nin `kind`", nullptr},
      {"x = {kind = {start = [], stop = []}, actor_id = 'a', ownership_epoch = 1, recorded_at = 't'}",
       "wanted exactly 1 element, more than 1 element\nin `kind`", nullptr},
      {"x = {kind = 'stop', actor_id = 'a', ownership_epoch = -1, recorded_at = 't'}",
       "invalid value: integer `-1`, expected u64\nin `ownership_epoch`", nullptr},
      {"x = {kind = 'stop', actor_id = 'a', ownership_epoch = 1.0, recorded_at = 't'}",
       "invalid type: floating point `1.0`, expected u64\nin `ownership_epoch`", nullptr},
      {"x = ['handoff', 'p1', 'p1', 'p2', 4]", "invalid length 5, expected struct OwnershipAudit with 7 elements",
       nullptr},
      {"x = ['handoff', 'p1', 'p1', 'p2', 4, 't', 'r', 'extra']", "invalid length 8, expected fewer elements in array",
       ""},
      {"x = 'start'", "invalid type: string \"start\", expected struct OwnershipAudit", nullptr},
      {"x = {kind = 'done', actor_id = 'a', ownership_epoch = 2, recorded_at = 2026-01-02T03:04:05Z}", "",
       "invalid type: map, expected a string\nin `recorded_at`"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_failure<OwnershipAudit>(c.document, kShard), c.shard) << c.document;
    // Falls back to the shard text when the row gives no separate legacy text, so a row states a
    // second message just where the modes differ.
    EXPECT_EQ(read_failure<OwnershipAudit>(c.document, kLegacy), c.legacy ? c.legacy : c.shard) << c.document;
  }
}

// ---- version impact --------------------------------------------------------------------------

TEST(VersionImpactForms, WriteAndJson) {
  // An empty list of facts is left out of both TOML and JSON, so the impact stands alone.
  const VersionImpactAssessment none{VersionImpact::None, {}};
  EXPECT_EQ(keys_of(toml::to_value(none)), "impact");
  EXPECT_EQ(core::to_compact_json(version_impact_json(none)), R"({"impact":"none"})");
  const VersionImpactAssessment major{VersionImpact::Major, {"removed flag --x", "renamed tool"}};
  EXPECT_EQ(keys_of(toml::to_value(major)), "impact,facts");
  EXPECT_EQ(keys_of(toml::to_tree(major)), "facts,impact");
  EXPECT_EQ(core::to_compact_json(version_impact_json(major)),
            R"({"facts":["removed flag --x","renamed tool"],"impact":"major"})");
  // The third value holds an empty fact and a repeated one. Both must come back, since facts are
  // not filtered or merged.
  for (const auto& v : {none, major, VersionImpactAssessment{VersionImpact::Patch, {"", "same", "same"}}})
    expect_round_trip(v);
}

TEST(VersionImpactForms, ReadFormsAndFailures) {
  struct Case {
    const char* document;
    const char* shard;
    const char* legacy;  // nullptr: same as shard
  };
  // The impact is required and the facts are not, yet a length error still speaks of 2 elements.
  // The final row shows the date rule reaching into a list: the shard mode takes the date as text,
  // and the legacy mode sees a map.
  const Case cases[] = {
      {"x = {facts = ['a']}", "missing field `impact`", nullptr},
      {"x = {impact = 'Major'}", "unknown variant `Major`, expected one of `none`, `patch`, `minor`, `major`\nin `impact`",
       nullptr},
      {"x = {impact = {}}", "wanted exactly 1 element, found 0 elements\nin `impact`", nullptr},
      {"x = {impact = {major = {}, minor = {}}}", "wanted exactly 1 element, more than 1 element\nin `impact`", nullptr},
      {"x = {impact = 2}", "invalid type: unit variant, expected string only\nin `impact`",
       "wanted string or table\nin `impact`"},
      {"x = []", "invalid length 0, expected struct VersionImpactAssessment with 2 elements", nullptr},
      {"x = ['minor', ['a'], 'extra']", "invalid length 3, expected fewer elements in array", ""},
      {"x = 'minor'", "invalid type: string \"minor\", expected struct VersionImpactAssessment", nullptr},
      {"x = {impact = 'patch', facts = [1]}", "invalid type: integer `1`, expected a string\nin `facts`", nullptr},
      {"x = {impact = 'patch', facts = 'one'}", "invalid type: string \"one\", expected a sequence\nin `facts`",
       nullptr},
      {"x = {impact = 'patch', facts = [1979-05-27]}", "", "invalid type: map, expected a string\nin `facts`"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_failure<VersionImpactAssessment>(c.document, kShard), c.shard) << c.document;
    EXPECT_EQ(read_failure<VersionImpactAssessment>(c.document, kLegacy), c.legacy ? c.legacy : c.shard)
        << c.document;
  }
  // Inputs that both modes must accept with the same result, so one expected value is enough.
  struct Ok {
    const char* document;
    VersionImpactAssessment expected;
  };
  // Absent facts read as an empty list both from a table and from a one-element array, which
  // matches the writer leaving out an empty list.
  const Ok oks[] = {
      {"x = {impact = 'patch', other = {a = [1]}}", {VersionImpact::Patch, {}}},
      {"x = {impact = {major = {}}}", {VersionImpact::Major, {}}},
      {"x = {impact = {minor = []}}", {VersionImpact::Minor, {}}},
      {"x = ['minor']", {VersionImpact::Minor, {}}},
      {"x = ['minor', ['only fact']]", {VersionImpact::Minor, {"only fact"}}},
  };
  for (const auto& c : oks) {
    EXPECT_EQ(read_ok<VersionImpactAssessment>(c.document, kShard), c.expected) << c.document;
    EXPECT_EQ(read_ok<VersionImpactAssessment>(c.document, kLegacy), c.expected) << c.document;
  }
}

}  // namespace
