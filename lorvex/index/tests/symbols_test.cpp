// symbols.json, edges.json, quality.json, style.json, doc_concepts.json and
// the printed dependency graph.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json_read.hpp"
#include "lorvex_index/architecture_fields.hpp"
#include "lorvex_index/store.hpp"
#include "lorvex_index/symbols.hpp"
#include "testkit/testkit.hpp"

namespace lorvex {
namespace {

// One JSON text that must fail to parse. `name` labels the case in a failed check's output, and
// `error` is the whole message expected, position included.
struct ErrorCase {
  const char* name;
  std::string text;
  std::string error;
};

// `T` can't be deduced from the argument, so each caller names the record type. `ASSERT_FALSE`
// returns from this helper alone: a text that parses by mistake ends the remaining cases of this
// list, while the calling test carries on after the call.
template <class T>
void expect_refusals(const std::vector<ErrorCase>& cases) {
  for (const auto& c : cases) {
    auto r = core::parse_json_as<T>(c.text);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message, c.error) << c.name;
  }
}

// Sets the fields that the tests need filled and leaves callers, callees, doc comment, signature,
// members and `trait_impl` at their defaults. Tests use it both as a value to write and as the
// expected result of a read, so changing a value here means changing the JSON texts below as well.
SymbolEntry sample_symbol() {
  SymbolEntry s;
  s.stable_id = "src/a.rs::run";
  s.name = "run";
  s.kind = SymbolKind::Function;
  s.file = "src/a.rs";
  s.start_line = 3;
  s.end_line = 9;
  s.visibility = Visibility::Public;
  s.cognitive_complexity = 2;
  s.has_guard_coverage = false;
  s.panic_sites = 0;
  return s;
}

TEST(SymbolEntryTest, GoldenTextOfAFunctionAndAType) {
  std::vector<SymbolEntry> list;
  EXPECT_EQ(core::to_pretty_json_text(list), "[]");
  list.push_back(sample_symbol());
  auto type = sample_symbol();
  type.stable_id = "src/a.rs::Point";
  type.name = "Point";
  type.kind = SymbolKind::Type;
  type.callers = {"main"};
  type.doc_comment = "A point.";
  type.signature = "struct Point";
  // The second member has no type, so its object in the golden text holds no `type_str` key. The
  // fourth value is unset in both members and leaves no key either.
  type.members = {{"x", MemberKind::Field, "i32", std::nullopt}, {"Up", MemberKind::Variant, std::nullopt, std::nullopt}};
  type.trait_impl = true;
  list.push_back(type);
  // Fixes key order as well as content. An absent doc comment is still written as null and empty
  // callers and callees as `[]`, whereas an absent signature, empty members and a false
  // `trait_impl` leave their keys out, as the first entry shows.
  const std::string golden = R"([
  {
    "stable_id": "src/a.rs::run",
    "name": "run",
    "kind": "Function",
    "file": "src/a.rs",
    "start_line": 3,
    "end_line": 9,
    "visibility": "Public",
    "cognitive_complexity": 2,
    "callers": [],
    "callees": [],
    "doc_comment": null,
    "has_guard_coverage": false,
    "panic_sites": 0
  },
  {
    "stable_id": "src/a.rs::Point",
    "name": "Point",
    "kind": "Type",
    "file": "src/a.rs",
    "start_line": 3,
    "end_line": 9,
    "visibility": "Public",
    "cognitive_complexity": 2,
    "callers": [
      "main"
    ],
    "callees": [],
    "doc_comment": "A point.",
    "signature": "struct Point",
    "members": [
      {
        "name": "x",
        "kind": "field",
        "type_str": "i32"
      },
      {
        "name": "Up",
        "kind": "variant"
      }
    ],
    "has_guard_coverage": false,
    "panic_sites": 0,
    "trait_impl": true
  }
])";
  EXPECT_EQ(core::to_pretty_json_text(list), golden);
  // Reading the same text back shows that the keys left out of the first entry return as the
  // defaults they stood for.
  auto back = core::parse_json_as<std::vector<SymbolEntry>>(golden);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, list);
}

TEST(SymbolEntryTest, ReadsDefaultsAndEquivalentForms) {
  auto expected = sample_symbol();
  // Holds neither `kind` nor the keys that may be missing, so each object case below appends its
  // own `kind` and, where it matters, explicit nulls.
  const std::string required =
      R"("stable_id":"src/a.rs::run","name":"run","file":"src/a.rs","start_line":3,"end_line":9,)"
      R"("visibility":"Public","cognitive_complexity":2,"callers":[],"callees":[],"has_guard_coverage":false,"panic_sites":0)";
  struct Case {
    const char* name;
    std::string text;
  };
  // Every form must give the same symbol. The array form goes by position, in the order of the
  // written keys with signature and members after the doc comment; its fifteen values stop before
  // the sixteenth, `trait_impl`, which then reads as false.
  const std::vector<Case> cases = {
      {"kind as one-key object", "{" + required + R"(,"kind":{"Function":null}})"},
      {"nulls for doc and signature", "{" + required + R"(,"kind":"Function","doc_comment":null,"signature":null})"},
      {"extra key", "{" + required + R"(,"kind":"Function","future":{"x":[1]}})"},
      {"array of fifteen", R"(["src/a.rs::run","run","Function","src/a.rs",3,9,"Public",2,[],[],null,null,[],false,0])"},
  };
  for (const auto& c : cases) {
    auto r = core::parse_json_as<SymbolEntry>(c.text);
    ASSERT_TRUE(r) << c.name << ": " << r.error().message;
    EXPECT_EQ(*r, expected) << c.name;
  }
  // A null `type_str` reads the same as a missing one.
  auto member = core::parse_json_as<SymbolMember>(R"({"name":"x","kind":"variant","type_str":null})");
  ASSERT_TRUE(member);
  EXPECT_EQ(*member, (SymbolMember{"x", MemberKind::Variant, std::nullopt, std::nullopt}));
}

TEST(SymbolEntryTest, RefusesWithExactTexts) {
  auto field = [](const std::string& key, const std::string& value) { return "{\n\"" + key + "\": " + value + "\n}"; };
  // Most of these objects also lack required keys, yet the bad value is what gets reported: values
  // are checked as they are read, missing keys at the closing brace. A duplicate is reported at
  // the end of the second key, before its value. 4294967296 is one more than a u32 holds. Fourteen
  // array values end before `panic_sites`, which has no default, so unlike the fifteen accepted
  // above they are refused.
  expect_refusals<SymbolEntry>({
      {"lower-case kind", field("kind", R"("function")"),
       "unknown variant `function`, expected one of `Function`, `Type`, `Static`, `Constant`, `Trait`, `Interface`, "
       "`Module`, `Macro` at line 2 column 18"},
      {"unknown visibility", field("visibility", R"("Internal")"),
       "unknown variant `Internal`, expected one of `Public`, `Private`, `Protected` at line 2 column 24"},
      {"duplicate name", R"({"name":"a","name":"b"})", "duplicate field `name` at line 1 column 18"},
      {"missing id before file", R"({"name":"a"})", "missing field `stable_id` at line 1 column 12"},
      {"negative line", field("start_line", "-1"), "invalid value: integer `-1`, expected u32 at line 2 column 16"},
      {"line too large", field("start_line", "4294967296"),
       "invalid value: integer `4294967296`, expected u32 at line 2 column 24"},
      {"fractional line", field("start_line", "3.0"),
       "invalid type: floating point `3.0`, expected u32 at line 2 column 17"},
      {"null members", field("members", "null"), "invalid type: null, expected a sequence at line 2 column 15"},
      {"null trait impl", field("trait_impl", "null"), "invalid type: null, expected a boolean at line 2 column 18"},
      {"fourteen values", R"(["i","n","Type","f",1,2,"Private",0,[],[],null,null,[],true])",
       "invalid length 14, expected struct SymbolEntry with 16 elements at line 1 column 60"},
      {"number root", "1", "invalid type: integer `1`, expected struct SymbolEntry at line 1 column 1"},
  });
  // Member kinds are lower-case, unlike symbol kinds, so `Variant` is refused here. With two
  // choices the message joins them by "or" instead of listing them after "one of".
  expect_refusals<SymbolMember>({
      {"capital variant", R"({"name":"x","kind":"Variant"})",
       "unknown variant `Variant`, expected `field` or `variant` at line 1 column 28"},
      {"missing kind", R"({"name":"x"})", "missing field `kind` at line 1 column 12"},
      {"one value", R"(["x"])", "invalid length 1, expected struct SymbolMember with 4 elements at line 1 column 5"},
      {"no values", "[]", "invalid length 0, expected struct SymbolMember with 4 elements at line 1 column 2"},
      {"boolean root", "false", "invalid type: boolean `false`, expected struct SymbolMember at line 1 column 5"},
  });
}

TEST(EdgeAndQualityTest, WriteReadAndRefuse) {
  EdgeRecord edge{"src/a.rs", "src/b.rs", EdgeKind::Call, std::nullopt};
  EdgeRecord annotated{"src/b.rs", "src/c.rs", EdgeKind::Trait, "impl Display"};
  EXPECT_EQ(core::to_pretty_json_text(std::vector<EdgeRecord>{edge, annotated}), R"([
  {
    "from": "src/a.rs",
    "to": "src/b.rs",
    "kind": "call"
  },
  {
    "from": "src/b.rs",
    "to": "src/c.rs",
    "kind": "trait",
    "annotation": "impl Display"
  }
])");
  // An explicit null annotation equals the absent one, though the writer leaves the key out.
  auto back = core::parse_json_as<EdgeRecord>(R"({"from":"src/a.rs","to":"src/b.rs","kind":"call","annotation":null})");
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, edge);
  expect_refusals<EdgeRecord>({
      {"capital kind", R"({"from":"a","to":"b","kind":"Import"})",
       "unknown variant `Import`, expected one of `import`, `call`, `trait` at line 1 column 36"},
      {"two values", R"(["a","b"])", "invalid length 2, expected struct EdgeRecord with 4 elements at line 1 column 9"},
  });

  // The three unset values leave no keys in the text. 1.0 and 0.5 are exact in binary, so the
  // float comparisons below can ask for equality.
  QualityEntry q{"src/a.rs", 1.0f, std::nullopt, std::nullopt, std::nullopt, 3, 4, 0.5f};
  EXPECT_EQ(core::to_pretty_json_text(q), R"({
  "file": "src/a.rs",
  "quality_score": 1.0,
  "import_fan_in": 3,
  "cognitive_complexity_max": 4,
  "doc_coverage": 0.5
})");
  struct Case {
    const char* name;
    const char* text;
  };
  // All three texts must give `q`: a whole number is accepted for a float score, `hotspot_score`
  // and `fan_in` are read as `quality_score` and `import_fan_in`, and the array holds nulls to
  // keep the places of the unset values.
  for (const Case& c : std::vector<Case>{
           {"current names", R"({"file":"src/a.rs","quality_score":1,"import_fan_in":3,"cognitive_complexity_max":4,"doc_coverage":0.5})"},
           {"earlier names", R"({"file":"src/a.rs","hotspot_score":1,"fan_in":3,"cognitive_complexity_max":4,"doc_coverage":0.5})"},
           {"short array", R"(["src/a.rs",1.0,null,null,null,3,4,0.5])"},
       }) {
    auto r = core::parse_json_as<QualityEntry>(c.text);
    ASSERT_TRUE(r) << c.name << ": " << r.error().message;
    EXPECT_EQ(*r, q) << c.name;
  }
  // Both spellings fill one field, so using the two together is a duplicate, reported under the
  // current name whichever came second. The array `["a",1.0]` holds two values but is refused with
  // length 5: positions 2 to 4 are optional and count as absent, and position 5, the fan-in, is
  // the first required one not found.
  expect_refusals<QualityEntry>({
      {"both score names", R"({"quality_score":1,"hotspot_score":1})",
       "duplicate field `quality_score` at line 1 column 34"},
      {"both fan-in names", R"({"fan_in":1,"import_fan_in":1})", "duplicate field `import_fan_in` at line 1 column 27"},
      {"neither score name", R"({"file":"a"})", "missing field `quality_score` at line 1 column 12"},
      {"fractional fan-in", R"({"import_fan_in":2.5})",
       "invalid type: floating point `2.5`, expected u32 at line 1 column 20"},
      {"null coverage", R"({"doc_coverage":null})", "invalid type: null, expected f32 at line 1 column 20"},
      {"array to position four", R"(["a",1.0])",
       "invalid length 5, expected struct QualityEntry with 8 elements at line 1 column 9"},
  });
}

TEST(StyleAndDocConceptTest, WriteReadAndRefuse) {
  // The empty last list is `conventions`, which the golden text leaves out.
  StyleIndex style{"1970-01-01T00:00:00Z", {{"src/a.rs", "rust", "errors", {"fn a() {}"}, {}}}};
  const std::string golden = R"({
  "generated_at": "1970-01-01T00:00:00Z",
  "entries": [
    {
      "file": "src/a.rs",
      "language": "rust",
      "idiom_category": "errors",
      "excerpts": [
        "fn a() {}"
      ]
    }
  ]
})";
  EXPECT_EQ(core::to_pretty_json_text(style), golden);
  auto back = core::parse_json_as<StyleIndex>(golden);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, style);
  // With a convention set, the round trip covers the key that the golden text could not show.
  style.entries[0].conventions = {{"naming", "snake_case"}};
  auto with = core::parse_json_as<StyleIndex>(core::to_pretty_json_text(style));
  ASSERT_TRUE(with);
  EXPECT_EQ(*with, style);

  // Unlike empty conventions, an empty `term_freq` is written, as `{}`, and a zero length is
  // written too.
  DocConceptIndex docs{"t", {{"README.md", {"Intro"}, {}, 0}}};
  EXPECT_EQ(core::to_pretty_json_text(docs), R"({
  "generated_at": "t",
  "entries": [
    {
      "path": "README.md",
      "headings": [
        "Intro"
      ],
      "term_freq": {},
      "length": 0
    }
  ]
})");
  // Given out of order on purpose: the text must list the terms sorted, whatever order they were
  // added in.
  docs.entries[0].term_freq = {{"zeta", 1}, {"alpha", 2}};
  auto text = core::to_pretty_json_text(docs);
  EXPECT_LT(text.find("alpha"), text.find("zeta"));
  auto docs_back = core::parse_json_as<DocConceptIndex>(text);
  ASSERT_TRUE(docs_back);
  EXPECT_EQ(*docs_back, docs);

  // The position is that of the array that fell short: column 19 is the bracket closing the inner
  // excerpt, not the end of the document.
  expect_refusals<StyleIndex>({
      {"one value", R"(["t"])", "invalid length 1, expected struct StyleIndex with 2 elements at line 1 column 5"},
      {"excerpt with three values", R"(["t",[["a","b","c"]]])",
       "invalid length 3, expected struct StyleExcerpt with 5 elements at line 1 column 19"},
  });
  // `length` is required even though zero is a valid value. Column 72 is the brace that closes the
  // entry, where its missing keys are noticed.
  expect_refusals<DocConceptIndex>({
      {"missing length", R"({"generated_at":"t","entries":[{"path":"a","headings":[],"term_freq":{}}]})",
       "missing field `length` at line 1 column 72"},
      {"negative frequency", R"({"generated_at":"t","entries":[["a",[],{"x":-1},1]]})",
       "invalid value: integer `-1`, expected u32 at line 1 column 46"},
  });
}

// edges.json is written a run of edges at a time: every count, on and
// around the run boundaries, gives the text of the whole list.
TEST(EdgeAndQualityTest, StreamedEdgesFileHasTheWholeListsText) {
  testkit::TempDir dir;
  // 0 must still give the text of an empty list, and 700 goes past 512, the second multiple of
  // 256, and ends between multiples.
  for (std::size_t count : {0, 1, 255, 256, 257, 700}) {
    std::vector<EdgeRecord> edges;
    // Kinds alternate by 2 and annotations fall on every third edge, so any six edges in a row
    // hold both kinds with and without an annotation.
    for (std::size_t i = 0; i < count; ++i)
      edges.push_back({"src/" + std::to_string(i) + ".c", "src/h.h", i % 2 ? EdgeKind::Import : EdgeKind::Call,
                       i % 3 ? std::nullopt : std::optional<std::string>("lorvex:intra-package")});
    // The writer takes a count and a function giving the edge at an index, not the list itself.
    // The lambda refers to `edges`, which outlives the call.
    ASSERT_TRUE(write_edges_file(dir.path() / "edges.json", count, [&](std::size_t i) { return edges[i]; })) << count;
    EXPECT_EQ(dir.read("edges.json"), core::to_pretty_json_text(edges)) << count;
  }
}

TEST(DependencyGraphTest, WritesCapitalisedKindsAndIntraPackageOnlyWhenTrue) {
  // `GraphEdgeKind` is a separate type from `EdgeKind`: the same kind is written `Call` here and
  // `call` in an edge record.
  DependencyGraph g{{{"src/a.rs", 1}}, {{"src/a.rs", "src/b.rs", GraphEdgeKind::Import, true},
                                        {"src/b.rs", "src/a.rs", GraphEdgeKind::Call, false}}};
  EXPECT_EQ(core::to_pretty_json_text(g), R"({
  "nodes": [
    {
      "path": "src/a.rs",
      "layer": 1
    }
  ],
  "edges": [
    {
      "from": "src/a.rs",
      "to": "src/b.rs",
      "kind": "Import",
      "intra_package": true
    },
    {
      "from": "src/b.rs",
      "to": "src/a.rs",
      "kind": "Call"
    }
  ]
})");
}

}  // namespace
// Each architecture record's reader knows its keys by position, matched
// exactly; a key of another record, or one in another case, is unknown.
TEST(ArchitectureFieldsTest, KeysMatchTheirPositionsExactly) {
  struct Case {
    // The readers under test share this signature, so one table can cover all three records; an
    // empty result means the key is unknown to that record.
    std::optional<std::size_t> (*field)(std::string_view);
    std::string_view key;
    std::optional<std::size_t> want;
  };
  // The same key may sit at different positions: `invariants` is 4 in an intent and 11 in a flow,
  // and `style` is 0 in an intent but unknown to a project. The empty key and `nodes` with a
  // trailing space guard against matching by prefix or after trimming.
  const std::vector<Case> cases{
      {architecture_project_field, "name", 0},
      {architecture_project_field, "extractor_version", 7},
      {architecture_project_field, "style", std::nullopt},
      {architecture_project_field, "Name", std::nullopt},
      {architecture_intent_field, "style", 0},
      {architecture_intent_field, "gaps", 6},
      {architecture_intent_field, "invariants", 4},
      {architecture_intent_field, "name", std::nullopt},
      {architecture_flow_field, "id", 0},
      {architecture_flow_field, "invariants", 11},
      {architecture_flow_field, "nodes", 12},
      {architecture_flow_field, "", std::nullopt},
      {architecture_flow_field, "nodes ", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(c.field(c.key), c.want) << c.key;
}

}  // namespace lorvex
