// project.json, subsystems.json and files.json: golden pretty text, the
// reading rules and their exact error texts.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "core/json_read.hpp"
#include "lorvex_index/records.hpp"

namespace lorvex {
namespace {

// One member per line, so an error's column is counted from the line start.
std::string object_lines(const std::vector<std::pair<std::string, std::string>>& members) {
  // The opening brace takes the first line, so member i (from 0) lands on line i + 2 of the text.
  // The refusal tests rely on this for their expected positions.
  std::string out = "{\n";
  for (std::size_t i = 0; i < members.size(); ++i) {
    out += "\"" + members[i].first + "\": " + members[i].second;
    // The last member gets no comma, because the reader refuses a trailing one.
    out += i + 1 < members.size() ? ",\n" : "\n";
  }
  return out + "}";
}

std::vector<std::pair<std::string, std::string>> project_members() {
  return {{"name", "\"demo\""},
          {"one_liner", "\"A demo.\""},
          {"language_primary", "\"rust\""},
          {"languages", "[\"rust\"]"},
          {"total_files", "2"},
          {"total_lines", "10"},
          {"subsystems", "[\"core\"]"},
          {"entry_points", "[]"},
          {"generated_at", "\"1970-01-01T00:00:00Z\""},
          {"varn_ast_version", "\"1.0.0\""},
          {"file_hashes", "{\"src/b.rs\": \"binary\", \"src/a.rs\": \"unreadable\"}"},
          {"generated_at_commit", "\"abc\""}};
}

std::string project_with(std::string key, std::string value) {
  auto m = project_members();
  bool replaced = false;
  for (auto& [k, v] : m)
    if (k == key) {
      // The value is copied, not moved, because the loop goes on after a match.
      v = value;
      replaced = true;
    }
  if (!replaced) m.emplace_back(std::move(key), std::move(value));
  return object_lines(m);
}

// Each key removed pulls the closing brace up one line, from 14 with all members to 13 with one
// gone and 12 with two. A missing field is reported at that brace.
std::string project_without(const std::vector<std::string>& keys) {
  auto m = project_members();
  std::erase_if(m, [&](const auto& kv) { return std::find(keys.begin(), keys.end(), kv.first) != keys.end(); });
  return object_lines(m);
}

// Must stay the parsed equal of project_members, since the reading tests compare against it. The
// entry points and the note keep their defaults, matching `[]` and an absent key.
ProjectIndex sample_project() {
  ProjectIndex p;
  p.name = "demo";
  p.one_liner = "A demo.";
  p.language_primary = "rust";
  p.languages = {"rust"};
  p.total_files = 2;
  p.total_lines = 10;
  p.subsystems = {"core"};
  p.generated_at = "1970-01-01T00:00:00Z";
  p.varn_ast_version = "1.0.0";
  // Listed with `src/b.rs` first on purpose for the tests: the golden text has `src/a.rs` first,
  // so hashes are written in key order, not insertion order.
  p.file_hashes = {{"src/b.rs", "binary"}, {"src/a.rs", "unreadable"}};
  p.generated_at_commit = "abc";
  return p;
}

TEST(ProjectIndexTest, GoldenPrettyTextAndRoundTrip) {
  const std::string golden = R"({
  "name": "demo",
  "one_liner": "A demo.",
  "language_primary": "rust",
  "languages": [
    "rust"
  ],
  "total_files": 2,
  "total_lines": 10,
  "subsystems": [
    "core"
  ],
  "entry_points": [],
  "generated_at": "1970-01-01T00:00:00Z",
  "varn_ast_version": "1.0.0",
  "file_hashes": {
    "src/a.rs": "unreadable",
    "src/b.rs": "binary"
  },
  "generated_at_commit": "abc"
})";
  auto p = sample_project();
  EXPECT_EQ(core::to_pretty_json_text(p), golden);
  auto back = core::parse_json_as<ProjectIndex>(golden);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, p);

  // The note, absent from the golden text, takes its place between the version and the hashes once
  // set. An empty hash map is still written, as `{}` on one line.
  p.flat_repo_note = "flat";
  p.file_hashes.clear();
  auto text = core::to_pretty_json_text(p);
  EXPECT_NE(text.find("  \"varn_ast_version\": \"1.0.0\",\n  \"flat_repo_note\": \"flat\",\n  \"file_hashes\": {},\n"),
            std::string::npos)
      << text;
}

TEST(ProjectIndexTest, ReadsEquivalentForms) {
  auto expected = sample_project();
  struct Case {
    const char* name;
    std::string text;
  };
  // Unknown keys are skipped whatever they hold, even `1e999`, which is refused as out of range
  // where a count is read. The array form gives all 13 values by position, with null in eleventh
  // place for the note. A repeated key inside file_hashes is allowed and the later value wins,
  // unlike a repeated field of the record itself.
  const std::vector<Case> cases = {
      {"null note", project_with("flat_repo_note", "null")},
      {"extra keys of any kind",
       project_with("later", "{\"a\": [1, 2.5, null, {\"b\": true}, 1e999, 18446744073709551616]}") +
           std::string("  \n")},
      {"reordered", object_lines([] {
         auto m = project_members();
         std::reverse(m.begin(), m.end());
         return m;
       }())},
      {"array form with null note",
       R"(["demo","A demo.","rust",["rust"],2,10,["core"],[],"1970-01-01T00:00:00Z","1.0.0",null,)"
       R"({"src/b.rs":"binary","src/a.rs":"unreadable"},"abc"])"},
      {"last of two equal hash keys wins",
       project_with("file_hashes", R"({"src/a.rs": "x", "src/b.rs": "binary", "src/a.rs": "unreadable"})")},
  };
  for (const auto& c : cases) {
    auto r = core::parse_json_as<ProjectIndex>(c.text);
    ASSERT_TRUE(r) << c.name << ": " << r.error().message;
    EXPECT_EQ(*r, expected) << c.name;
  }
  // total_lines is 64-bit.
  auto big = core::parse_json_as<ProjectIndex>(project_with("total_lines", "4294967296"));
  // 4294967296 is 2^32, one more than 32 bits can hold; the same number is refused for
  // total_files.
  ASSERT_TRUE(big);
  EXPECT_EQ(big->total_lines, 4294967296ull);
}

TEST(ProjectIndexTest, RefusesWithExactTexts) {
  struct Case {
    const char* name;
    std::string text;
    std::string error;
  };
  // Positions count from the start of the text line, and most value errors point at the value's
  // last character: `"total_files": ` takes 15 columns, so `-1` ends at 17 and 4294967296 at 25. A
  // wrong list or map is reported before its bracket is consumed, hence column 13 for `{}` as
  // languages. The short array holds ten values yet reports length 11: the absent optional note is
  // passed over, and the twelfth value, the hashes, is the first one required.
  const std::vector<Case> cases = {
      {"empty input", "", "EOF while parsing a value at line 1 column 0"},
      {"blank input", "  \n ", "EOF while parsing a value at line 2 column 1"},
      {"not JSON", "x", "expected value at line 1 column 1"},
      {"string root", R"("abc")", R"(invalid type: string "abc", expected struct ProjectIndex at line 1 column 5)"},
      {"number root", "5", "invalid type: integer `5`, expected struct ProjectIndex at line 1 column 1"},
      {"negative root", "-2", "invalid type: integer `-2`, expected struct ProjectIndex at line 1 column 2"},
      {"float root", "1.5", "invalid type: floating point `1.5`, expected struct ProjectIndex at line 1 column 3"},
      {"boolean root", "true", "invalid type: boolean `true`, expected struct ProjectIndex at line 1 column 4"},
      {"null root", "null", "invalid type: null, expected struct ProjectIndex at line 1 column 4"},
      {"empty object", "{}", "missing field `name` at line 1 column 2"},
      {"missing commit", project_without({"generated_at_commit"}),
       "missing field `generated_at_commit` at line 13 column 1"},
      {"first missing in order", project_without({"file_hashes", "name"}), "missing field `name` at line 12 column 1"},
      {"duplicate name", R"({"name": "a", "name": "b"})", "duplicate field `name` at line 1 column 20"},
      {"negative count", project_with("total_files", "-1"),
       "invalid value: integer `-1`, expected u32 at line 6 column 17"},
      {"count too large", project_with("total_files", "4294967296"),
       "invalid value: integer `4294967296`, expected u32 at line 6 column 25"},
      {"float count", project_with("total_files", "2.0"),
       "invalid type: floating point `2.0`, expected u32 at line 6 column 18"},
      {"null string", project_with("name", "null"), "invalid type: null, expected a string at line 2 column 12"},
      {"number string", project_with("one_liner", "7"),
       "invalid type: integer `7`, expected a string at line 3 column 14"},
      {"list of numbers", project_with("languages", "[1]"),
       "invalid type: integer `1`, expected a string at line 5 column 15"},
      {"list as map", project_with("languages", "{}"), "invalid type: map, expected a sequence at line 5 column 13"},
      {"hash value not a string", project_with("file_hashes", R"({"a": 1})"),
       "invalid type: integer `1`, expected a string at line 12 column 22"},
      {"note of wrong type", project_with("flat_repo_note", "[]"),
       "invalid type: sequence, expected a string at line 14 column 18"},
      {"trailing text", project_with("name", "\"demo\"") + " x", "trailing characters at line 14 column 3"},
      {"short array", R"(["demo","A demo.","rust",[],2,10,[],[],"t","v"])",
       "invalid length 11, expected struct ProjectIndex with 13 elements at line 1 column 47"},
      {"truncated", R"({"name": "demo")", "EOF while parsing an object at line 1 column 15"},
      {"bad keyword", R"({"name": nul})", "expected ident at line 1 column 13"},
      {"unterminated string", R"({"name": "de)", "EOF while parsing a string at line 1 column 12"},
      {"trailing comma", R"({"name": "a",})", "trailing comma at line 1 column 14"},
      {"control character", "{\"name\": \"a\x01\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 12"},
      {"invalid escape", R"({"name": "\q"})", "invalid escape at line 1 column 12"},
      {"invalid UTF-8", "{\"name\": \"\xff\"}", "invalid unicode code point at line 1 column 10"},
      {"lone surrogate", R"({"name": "\udc00"})", "invalid unicode code point at line 1 column 16"},
      {"leading zero", project_with("total_files", "01"), "invalid number at line 6 column 17"},
      {"huge float", project_with("total_files", "1e999"), "number out of range at line 6 column 20"},
      {"missing colon", R"({"name" "a"})", "expected `:` at line 1 column 9"},
      {"missing comma", R"({"name": "a" "b": 1})", "expected `,` or `}` at line 1 column 14"},
      {"key not a string", R"({name: 1})", "key must be a string at line 1 column 2"},
  };
  for (const auto& c : cases) {
    auto r = core::parse_json_as<ProjectIndex>(c.text);
    // A successful result has no error to read, so the test stops here before asking for the
    // message.
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message, c.error) << c.name;
  }
}

// The written text ends with the brace that closes the root object, so a cut before it leaves the
// object open. Reading must then fail and not return a partly filled record; the prefix of 0 bytes
// is the empty input.
TEST(ProjectIndexTest, EveryTruncationIsRefused) {
  const std::string full = core::to_pretty_json_text(sample_project());
  for (std::size_t n = 0; n + 1 < full.size(); ++n) {
    auto r = core::parse_json_as<ProjectIndex>(std::string_view(full).substr(0, n));
    EXPECT_FALSE(r) << "prefix of " << n << " bytes was accepted";
  }
}

// The depth limit also holds while an unknown key is being skipped. The root object is level 1,
// and `{"x": ` takes 6 columns, so the 127th bracket stands at column 6 + 127 = 133 and would open
// level 128. The brackets balance, so depth and not syntax stops the reader.
TEST(ProjectIndexTest, NestingBeyondTheLimitIsRefused) {
  std::string deep = "{\"x\": " + std::string(200, '[') + std::string(200, ']') + "}";
  auto r = core::parse_json_as<ProjectIndex>(deep);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "recursion limit exceeded at line 1 column 133");
}

TEST(SubsystemIndexTest, ListReadsWritesAndRefuses) {
  // Initialised by position: the two empty lists are the interface symbols and the hotspot files,
  // followed by density 1.0 and 3 external callers.
  SubsystemIndex s{"core", "Does things.", {"src/a.rs"}, {}, {}, 1.0, 3};
  const std::string golden = R"([
  {
    "name": "core",
    "purpose": "Does things.",
    "files": [
      "src/a.rs"
    ],
    "interface_symbols": [],
    "hotspot_files": [],
    "internal_edge_density": 1.0,
    "external_callers": 3
  }
])";
  EXPECT_EQ(core::to_pretty_json_text(std::vector<SubsystemIndex>{s}), golden);
  EXPECT_EQ(core::to_pretty_json_text(std::vector<SubsystemIndex>{}), "[]");

  // An integral density reads as a float and is written back with ".0".
  auto r = core::parse_json_as<std::vector<SubsystemIndex>>(
      R"([{"name":"core","purpose":"Does things.","files":["src/a.rs"],"interface_symbols":[],)"
      R"("hotspot_files":[],"internal_edge_density":1,"external_callers":3}])");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, std::vector<SubsystemIndex>{s});
  // Blanks around the list are accepted, and an empty list is a valid result, not an error.
  auto empty = core::parse_json_as<std::vector<SubsystemIndex>>(" [] ");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  struct Case {
    const char* name;
    std::string text;
    std::string error;
  };
  // All seven values are required here, so six given values report length 6, with no optional one
  // to pass over. An eighth is refused at the value itself, column 26. A good first element does
  // not rescue the list: the bad second one fails the whole read.
  const std::vector<Case> cases = {
      {"text after the list", "[] x", "trailing characters at line 1 column 4"},
      {"six values", R"([["n","p",[],[],[],0.5]])",
       "invalid length 6, expected struct SubsystemIndex with 7 elements at line 1 column 23"},
      {"surplus value", R"([["n","p",[],[],[],0.5,1,2]])", "trailing characters at line 1 column 26"},
      {"null density", R"([["n","p",[],[],[],null,1]])", "invalid type: null, expected f64 at line 1 column 23"},
      {"not a list", "{}", "invalid type: map, expected a sequence at line 1 column 0"},
      {"one bad element fails all", R"([["n","p",[],[],[],0.5,1], 4])",
       "invalid type: integer `4`, expected struct SubsystemIndex at line 1 column 28"},
  };
  for (const auto& c : cases) {
    auto res = core::parse_json_as<std::vector<SubsystemIndex>>(c.text);
    ASSERT_FALSE(res) << c.name;
    EXPECT_EQ(res.error().message, c.error) << c.name;
  }
}

// Sets the members that files.json requires, apart from exports and hotspot, whose defaults are
// written as `[]` and false. Later tests change single members of it, so its values also appear in
// their expected texts.
FileEntry minimal_entry() {
  FileEntry e;
  e.path = "src/a.rs";
  e.layer = 1;
  e.file_kind = FileKind::Production;
  e.description = "Does a.";
  e.fan_in = 2;
  e.risk_score = 0.1f;
  return e;
}

TEST(FileEntryTest, GoldenMinimalAndFullEntries) {
  const std::string minimal = R"({
  "path": "src/a.rs",
  "layer": 1,
  "file_kind": "production",
  "description": "Does a.",
  "exports": [],
  "hotspot": false,
  "description_authored": false,
  "fan_in": 2,
  "risk_score": 0.1
})";
  // Empty exports are written as `[]`, but empty tag lists and unset optionals are left out.
  // description_authored is written even when false, though the reader does not require it.
  EXPECT_EQ(core::to_pretty_json_text(minimal_entry()), minimal);
  auto back = core::parse_json_as<FileEntry>(minimal);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, minimal_entry());

  auto full = minimal_entry();
  // The order of these assignments has no effect on the text. subsystem is written between the
  // kind and the description, weighted_fan_in before fan_in, and analysis last, whereas a map card
  // has its evidence lines after the analysis.
  full.subsystem = "core";
  full.exports = {"run"};
  full.role = FileRole::OsIntegration;
  full.surface_tags = {SurfaceTag::CppWin32, SurfaceTag::Filesystem};
  full.quality_tags = {QualityTag::Undocumented};
  full.hotspot = true;
  full.description_authored = true;
  full.weighted_fan_in = 7;
  full.risk_score = 1.0f;
  full.evidence_lines = {"calls fs::write"};
  full.semantic_summary = "Writes files.";
  // Only two sections of the analysis are set; the others, such as the calls, must not appear in
  // the text, not even as null.
  FileAnalysis a;
  a.functions = FunctionSummary{3, 1, 5, 2};
  a.guards = GuardSummary{4};
  full.analysis = a;
  const std::string golden = R"({
  "path": "src/a.rs",
  "layer": 1,
  "file_kind": "production",
  "subsystem": "core",
  "description": "Does a.",
  "exports": [
    "run"
  ],
  "role": "os-integration",
  "surface_tags": [
    "cpp:win32",
    "filesystem"
  ],
  "quality_tags": [
    "undocumented"
  ],
  "hotspot": true,
  "description_authored": true,
  "weighted_fan_in": 7,
  "fan_in": 2,
  "risk_score": 1.0,
  "evidence_lines": [
    "calls fs::write"
  ],
  "semantic_summary": "Writes files.",
  "analysis": {
    "functions": {
      "total": 3,
      "public": 1,
      "max_cognitive_complexity": 5,
      "avg_cognitive_complexity": 2
    },
    "guards": {
      "total_sites": 4
    }
  }
})";
  EXPECT_EQ(core::to_pretty_json_text(full), golden);
  auto full_back = core::parse_json_as<FileEntry>(golden);
  ASSERT_TRUE(full_back) << full_back.error().message;
  EXPECT_EQ(*full_back, full);
}

TEST(FileEntryTest, ReadsDefaultsNullsAndObjectFormTags) {
  struct Case {
    const char* name;
    std::string text;
    FileEntry expected;
  };
  auto base = minimal_entry();
  auto with_tag = base;
  with_tag.quality_tags = {QualityTag::Undocumented};
  auto with_role = base;
  with_role.role = FileRole::Model;
  auto unknown_kind = base;
  unknown_kind.file_kind = FileKind::Unknown;
  // The eight keys an entry cannot do without. description_authored is not among them, and when
  // absent it reads as false.
  const std::string required =
      R"("path":"src/a.rs","layer":1,"file_kind":"production","description":"Does a.","exports":[],)"
      R"("hotspot":false,"fan_in":2,"risk_score":0.1)";
  // Null means unset for the optional members. A tag may be written as a string or as an object
  // with one key whose value is null, and both give the same value. `unknown` is a file kind in
  // its own right, not a fallback: a name outside the list is refused in the next test.
  const std::vector<Case> cases = {
      {"only required keys", "{" + required + "}", base},
      {"nulls for optionals",
       "{" + required + R"(,"subsystem":null,"role":null,"weighted_fan_in":null,"semantic_summary":null,"analysis":null})",
       base},
      {"empty surface list", "{" + required + R"(,"surface_tags":[]})", base},
      {"tag as one-key object", "{" + required + R"(,"quality_tags":[{"undocumented":null}]})", with_tag},
      {"role as one-key object", "{" + required + R"(,"role":{ "model" : null }})", with_role},
      {"unknown kind", R"({"path":"src/a.rs","layer":1,"file_kind":"unknown","description":"Does a.","exports":[],)"
                       R"("hotspot":false,"fan_in":2,"risk_score":0.1})",
       unknown_kind},
  };
  for (const auto& c : cases) {
    auto r = core::parse_json_as<FileEntry>(c.text);
    ASSERT_TRUE(r) << c.name << ": " << r.error().message;
    EXPECT_EQ(*r, c.expected) << c.name;
    // Written again, an empty tag list is left out.
    EXPECT_EQ(core::to_pretty_json_text(*r).find("\"surface_tags\""), std::string::npos) << c.name;
  }
}

TEST(FileEntryTest, RefusesWithExactTexts) {
  // The repeated key is reported where its name ends, before its value is read: this prefix takes
  // 20 columns, `1,` two more, and the second `"layer"` ends at column 29.
  const std::string head = R"({"path":"a","layer":)";
  // Puts one member on the second line of the text, its value starting at the key's length plus 5.
  // For `role` that is column 9, so the seven characters of `"Model"` end at 15. The required
  // members may be absent because a bad value is reported first; only the harmless key `x` gets as
  // far as the missing path.
  auto entry = [](const std::string& key, const std::string& value) {
    return "{\n\"" + key + "\": " + value + "\n}";
  };
  struct Case {
    const char* name;
    std::string text;
    std::string error;
  };
  // Null is refused for scores, booleans and lists, though it is accepted for the optional
  // members. A tag object with two keys fails after the first null, at column 22, where a closing
  // brace was due. Three array values report length 4, because the fourth, the subsystem, is
  // optional and the description after it is not.
  const std::vector<Case> cases = {
      {"role with capital", entry("role", R"("Model")"),
       "unknown variant `Model`, expected one of `model`, `controller`, `rendering`, `view`, `dialog`, `config`, "
       "`os-integration`, `utility`, `bootstrap`, `build-only` at line 2 column 15"},
      {"kind that names no kind", entry("file_kind", R"("library")"),
       "unknown variant `library`, expected one of `production`, `test`, `fixture`, `generated`, `vendor`, "
       "`example`, `benchmark`, `script`, `unknown` at line 2 column 22"},
      {"surface unknown", entry("surface_tags", R"(["ntfs"])"),
       "unknown variant `ntfs`, expected one of `filesystem`, `shell`, `clipboard`, `http-handler`, `database`, "
       "`external-api`, `template`, `cpp:ntfs`, `cpp:win32`, `cpp:gdi`, `cpp:control`, `cpp:view`, `cpp:dialog`, "
       "`cpp:document`, `cpp:frame` at line 2 column 23"},
      {"kind as number", entry("file_kind", "3"), "expected value at line 2 column 14"},
      {"kind null", entry("file_kind", "null"), "expected value at line 2 column 14"},
      {"object tag with value", entry("role", R"({"model": 1})"),
       "invalid type: integer `1`, expected unit variant at line 2 column 19"},
      {"object tag with two keys", entry("role", R"({"model": null, "view": null})"),
       "expected value at line 2 column 22"},
      {"layer 256", entry("layer", "256"), "invalid value: integer `256`, expected u8 at line 2 column 12"},
      {"fan in fraction", entry("fan_in", "2.5"), "invalid type: floating point `2.5`, expected u32 at line 2 column 13"},
      {"null risk", entry("risk_score", "null"), "invalid type: null, expected f32 at line 2 column 18"},
      {"null hotspot", entry("hotspot", "null"), "invalid type: null, expected a boolean at line 2 column 15"},
      {"null authored", entry("description_authored", "null"),
       "invalid type: null, expected a boolean at line 2 column 28"},
      {"null evidence", entry("evidence_lines", "null"), "invalid type: null, expected a sequence at line 2 column 22"},
      {"missing path", entry("x", "1"), "missing field `path` at line 3 column 1"},
      {"repeated key", head + R"(1,"layer":2})", "duplicate field `layer` at line 1 column 29"},
      {"array of three", R"(["a",1,"test"])",
       "invalid length 4, expected struct FileEntry with 17 elements at line 1 column 14"},
      {"analysis not null", entry("analysis", "nope"), "expected ident at line 2 column 14"},
  };
  for (const auto& c : cases) {
    auto r = core::parse_json_as<FileEntry>(c.text);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message, c.error) << c.name;
  }
}

// 0.1f widened to double is about 0.100000001490116, so formatting at the wrong width would show
// the extra digits. Whole values keep `.0`, but not in exponent form: 1.0 stays `1.0` while 1e20
// is written `1e20`.
TEST(FileEntryTest, FloatsUseTheShortestFormOfTheirWidth) {
  auto e = minimal_entry();
  struct Case {
    float value;
    const char* text;
  };
  const std::vector<Case> cases = {{0.1f, "0.1"},         {1.0f, "1.0"},     {0.0f, "0.0"},   {2.5e-7f, "2.5e-7"},
                                   {1e20f, "1e20"}, {3.4e38f, "3.4e38"}};
  for (const auto& c : cases) {
    e.risk_score = c.value;
    auto text = core::to_pretty_json_text(e);
    // The newline closes the match, so a longer number that merely starts with the expected digits
    // fails. No comma comes between because the score is the last member of a minimal entry.
    EXPECT_NE(text.find(std::string("\"risk_score\": ") + c.text + "\n"), std::string::npos) << text;
  }
}

TEST(FileEntryTest, NonFiniteScoresAreWrittenReadably) {
  // A score that is not finite must not make files.json unreadable.
  for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                    -std::numeric_limits<float>::infinity()}) {
    auto e = minimal_entry();
    e.risk_score = bad;
    auto text = core::to_pretty_json_text(e);
    // A null score would be refused on reading, with `expected f32`, so the writer has to put a
    // number in its place.
    EXPECT_EQ(text.find("null"), std::string::npos) << text;
    auto back = core::parse_json_as<FileEntry>(text);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_TRUE(std::isfinite(back->risk_score));
  }
  SubsystemIndex s;
  // The same rule for a 64-bit float, with the outcome pinned: a density that is not a number
  // reads back as 0.0.
  s.internal_edge_density = std::numeric_limits<double>::quiet_NaN();
  auto back = core::parse_json_as<SubsystemIndex>(core::to_pretty_json_text(s));
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(back->internal_edge_density, 0.0);
}

// The member has to be written between begin_object and end_object, and the text is taken once the
// object is closed. The status is spelled with an underscore, unlike the hyphenated tags of a file
// entry.
TEST(CoverageStatusTest, WritesItsTextAsAMember) {
  core::JsonWriter w;
  w.begin_object();
  serialize_coverage_status(w, "status", CoverageStatus::NotApplicable);
  w.end_object();
  EXPECT_EQ(w.text(), "{\n  \"status\": \"not_applicable\"\n}");
}

}  // namespace
}  // namespace lorvex
