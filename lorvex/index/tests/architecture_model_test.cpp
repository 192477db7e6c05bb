// The architecture model's JSON form: the exact text the writer gives, and
// what the readers accept and refuse, with their messages and positions.
#include "lorvex_index/architecture_model.hpp"

#include <gtest/gtest.h>

#include <string>

#include "lorvex_index/bundle_check.hpp"

namespace lorvex {
namespace {

// Builds a model that has both sides of most choices: optionals set and unset, lists filled and
// empty. The writer test looks for the resulting null and [] in the text, so filling in a field
// here can make one of those searches fail.
ArchitectureData sample_model() {
  ArchitectureData d;
  d.schema = "lorvex-architecture/1";
  // The braces fill members by position. Several neighbours are plain strings, so swapping two of
  // them, here or in the struct, still compiles and puts the values under the wrong keys.
  d.project = {"demo", {"Counts words", "authored"}, "rust", {"rust"}, "2024-02-29T00:00:00Z", "abc", "0.6.0", "0.4.27"};
  d.freshness.projection = {"fresh", "computed", 2, {}};
  d.freshness.authored_documentation = {"incomplete", "computed", 1, 0, 0, 1, 0};
  d.coverage = {1, 2, 1, 1, 0, 2, 2, 0};
  // Only gaps is set. The style of the intent stays unset and is written as null.
  d.intent.gaps = {"Author an architectural style fact in lorvex.toml."};
  ArchitectureSubsystem core;
  core.name = "core";
  core.declared = true;
  core.purpose = {"The core", "authored"};
  ArchitectureFile file{"src/a.rs", "rust", std::nullopt, {"A file", "proposed"}, false, 2, std::nullopt, {"run"}, {}};
  // The symbol has to go in before the file is copied into core.files; a later change to this
  // local would not reach the model.
  file.symbols.push_back({"run", SymbolKind::Function, {"src/a.rs", 1, 3, "h"}, ArchitectureClaim{"fn run()", "computed"},
                          std::nullopt, {}, {"helper"}});
  core.files.push_back(file);
  // One of the two source hashes is absent and the other is "h2", so the round trip covers both
  // states in one record.
  ArchitectureDependencyEvidence ev{"src/a.rs", std::nullopt, "src/b.rs", "h2", "import", "computed", false,
                                    "architecture-candidate"};
  core.dependencies.push_back({"io", "implementation-import", 1, "computed", {ev}});
  // This copies core as it stands, so its files and dependencies must be complete by now.
  d.subsystems.push_back(core);
  d.dependency_analysis.provenance = "computed";
  d.dependency_analysis.high_fan_in_threshold = 3;
  // The flow goes into reference_flows only, which leaves the list named flows empty for the
  // writer test. Its trigger is not set and is written as null.
  ArchitectureFlow flow;
  flow.id = "src/a.rs:1:run";
  flow.label = "lifecycle-hook: run";
  flow.provenance = "computed";
  flow.confidence = "exact";
  flow.nodes.push_back({"entry:lifecycle-hook", "run", ArchitectureSourceAnchor{"src/a.rs", 1, 1, "h"}, "computed", "exact"});
  d.reference_flows.push_back(flow);
  return d;
}

// The round trip alone would pass if writer and reader agreed on a wrong key name or layout, so
// the text itself is checked first: its opening, its indentation and how absent values look.
TEST(ArchitectureModel, WritesEveryKeyAndReadsBackEqual) {
  const ArchitectureData d = sample_model();
  const std::string text = architecture_data_to_pretty_json(d);
  // The writer adds no newline after the closing brace. The trailing text test counts on this for
  // its column number.
  EXPECT_EQ(text.back(), '}');
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. It
  // fixes the two-space indent and the order of the first keys.
  EXPECT_EQ(text.rfind("{\n  \"schema\": \"lorvex-architecture/1\",\n  \"project\": {\n    \"name\": \"demo\",\n", 0), 0u);
  // Absent optionals are null, empty lists [].
  EXPECT_NE(text.find("\"source_hash\": null"), std::string::npos);
  // The searches include the opening quote of the key, so a longer key that merely ends in the
  // same word does not satisfy them.
  EXPECT_NE(text.find("\"role\": null"), std::string::npos);
  EXPECT_NE(text.find("\"documentation\": null"), std::string::npos);
  EXPECT_NE(text.find("\"style\": null"), std::string::npos);
  EXPECT_NE(text.find("\"trigger\": null"), std::string::npos);
  EXPECT_NE(text.find("\"flows\": []"), std::string::npos);
  // The error text is printed on failure, and the ASSERT keeps the comparison below from using a
  // result that holds no model.
  auto back = parse_architecture_data(text);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, d);
  // A newline after the document is accepted, unlike other trailing text.
  auto valid = validate_architecture_schema(text + "\n");
  ASSERT_TRUE(valid) << valid.error().text();
}

// Turns both outcomes into one string, "read" or the message with its position, so that accepted
// and refused inputs can share one table. T cannot be deduced and must be named by the caller.
template <class T>
std::string read_error(std::string_view text) {
  auto r = core::json_from_text<T>(text);
  return r ? std::string("read") : r.error().text();
}

// A position is that of the last character taken in when the fault was noticed. In {"layer": 256}
// the number ends at column 13, and a repeated key is refused at its closing quote, before its
// value is read. Values are judged as they are met, missing fields only at the closing brace, so
// {"declared": 1} reports the wrong type and not the absent name.
TEST(ArchitectureModel, ReadersRefuseWithTheirMessages) {
  // Seven elements with the bracket left open. Closing it gives a record that reads, because the
  // eighth element may be left out; adding null instead is refused, because that element must be a
  // string when it is there.
  const std::string evidence = R"(["a", null, "b", null, "import", "computed", false)";
  // For arrays the reported length is the index of the first element that is required and absent,
  // which may exceed the number given. A manifest of three strings says 5: the fourth and fifth
  // elements have defaults and the sixth does not. An optional hash or anchor may be null or
  // missing from an object, yet in an array its place must be filled.
  struct Case {
    const char* name;
    // Worked out while the table is built. Where a case cuts the message with substr, just its
    // beginning is compared.
    std::string got;
    std::string want;
  } cases[] = {
      {"empty document", read_error<ArchitectureData>("{}"), "missing field `schema` at line 1 column 2"},
      {"intent null",
       read_error<ArchitectureIntent>("null"), "invalid type: null, expected struct ArchitectureIntent at line 1 column 4"},
      {"data array of five", read_error<ArchitectureData>(R"(["s", 1, 2, 3, 4])").substr(0, 25), "invalid type: integer `1`"},
      {"data array too short",
       read_error<ArchitectureData>(
           R"(["lorvex-architecture/1", ["n", ["t", "p"], "l", [], "g", "c", "v", "e"], [["s", "p", 0, []], ["s", "p", 0, 0, 0, 0, 0]], [0,0,0,0,0,0,0,0], {}])"),
       "invalid length 5, expected struct ArchitectureData with 9 elements at line 1 column 144"},
      {"subsystem of seven", read_error<ArchitectureSubsystem>(R"(["n", true, ["t", "p"], [], [], [], 0])"),
       "invalid length 7, expected struct ArchitectureSubsystem with 8 elements at line 1 column 38"},
      {"subsystem of three", read_error<ArchitectureSubsystem>(R"(["n", true, ["t", "p"]])"),
       "invalid length 4, expected struct ArchitectureSubsystem with 8 elements at line 1 column 23"},
      {"subsystem without declared", read_error<ArchitectureSubsystem>(
           R"({"name": "n", "purpose": ["t", "p"], "interface_symbols": [], "dependencies": [], "excluded_non_production_files": 0, "files": []})"),
       "missing field `declared` at line 1 column 130"},
      {"negative count", read_error<ArchitectureProjectionFreshness>(R"(["s", "p", -1, []])"),
       "invalid value: integer `-1`, expected u64 at line 1 column 13"},
      {"fractional count", read_error<ArchitectureProjectionFreshness>(R"(["s", "p", 1.5, []])"),
       "invalid type: floating point `1.5`, expected u64 at line 1 column 14"},
      {"largest count", read_error<ArchitectureProjectionFreshness>(R"(["s", "p", 18446744073709551615, []])"), "read"},
      {"declared as a number", read_error<ArchitectureSubsystem>(R"({"declared": 1})"),
       "invalid type: integer `1`, expected a boolean at line 1 column 14"},
      {"layer 256", read_error<ArchitectureFile>(R"({"layer": 256})"),
       "invalid value: integer `256`, expected u8 at line 1 column 13"},
      {"line of one and a half", read_error<ArchitectureSourceAnchor>(R"({"file": "a", "start_line": 1.5})"),
       "invalid type: floating point `1.5`, expected u32 at line 1 column 31"},
      {"anchor without its hash element", read_error<ArchitectureSourceAnchor>(R"(["a", 1, 2])"),
       "invalid length 3, expected struct ArchitectureSourceAnchor with 4 elements at line 1 column 11"},
      {"anchor with a null hash", read_error<ArchitectureSourceAnchor>(R"(["a", 1, 2, null])"), "read"},
      {"anchor object without hash", read_error<ArchitectureSourceAnchor>(R"({"file": "a", "start_line": 0, "end_line": 9})"), "read"},
      {"evidence of seven", read_error<ArchitectureDependencyEvidence>(evidence + "]"), "read"},
      {"evidence of six", read_error<ArchitectureDependencyEvidence>(R"(["a", null, "b", null, "import", "computed"])"),
       "invalid length 6, expected struct ArchitectureDependencyEvidence with 8 elements at line 1 column 44"},
      {"classification null", read_error<ArchitectureDependencyEvidence>(evidence + ", null]").substr(0, 47),
       "invalid type: null, expected a string at line 1"},
      {"second hash key", read_error<ArchitectureDependencyEvidence>(R"({"from_source_hash": null, "from_source_hash": "x"})"),
       "duplicate field `from_source_hash` at line 1 column 45"},
      {"violation with two evidence records", read_error<ArchitectureBoundaryViolation>(
           R"({"from_subsystem": "a", "to_subsystem": "b", "provenance": "p", "evidence": [{}, {}]})").substr(0, 40),
       "invalid type: map, expected a string at "},
      {"analysis ending after five",
       read_error<ArchitectureDependencyAnalysis>(R"(["computed", 3, [], [], []])"),
       "invalid length 6, expected struct ArchitectureDependencyAnalysis with 9 elements at line 1 column 27"},
      {"flow of four strings", read_error<ArchitectureFlow>(R"(["i", "l", "computed", "exact"])"), "read"},
      {"flow without confidence", read_error<ArchitectureFlow>(R"({"id": "i", "label": "l", "provenance": "p"})"),
       "missing field `confidence` at line 1 column 44"},
      {"steps null", read_error<ArchitectureFlow>(R"({"steps": null})"),
       "invalid type: null, expected a sequence at line 1 column 14"},
      {"trigger as a string", read_error<ArchitectureFlow>(R"({"trigger": "go"})"),
       "invalid type: string \"go\", expected struct ArchitectureClaim at line 1 column 16"},
      {"node without its anchor element", read_error<ArchitectureFlowNode>(R"(["k", "t"])"),
       "invalid length 2, expected struct ArchitectureFlowNode with 5 elements at line 1 column 10"},
      {"claim as a pair", read_error<ArchitectureClaim>(R"(["t", "p"])"), "read"},
      {"empty intent array", read_error<ArchitectureIntent>("[]"), "read"},
      {"unknown symbol kind", read_error<ArchitectureSymbol>(R"({"kind": "Class"})").substr(0, 38),
       "unknown variant `Class`, expected one "},
      {"unknown key skipped", read_error<ArchitectureClaim>(R"({"note": {"deep": [[1]]}, "text": "t", "provenance": "p"})"),
       "read"},
      {"trailing text", read_error<ArchitectureClaim>(R"(["t", "p"] x)"), "trailing characters at line 1 column 12"},
      {"manifest of three",
       read_error<ArchitectureManifest>(R"(["a", "b", "c"])"),
       "invalid length 5, expected struct ArchitectureManifest with 9 elements at line 1 column 15"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

// There are two separate refusals: a text that cannot be read gets the reader's message behind a
// prefix, while a readable text with another schema name gets a message quoting that name.
TEST(ArchitectureModel, AcceptingATextJudgesItsSchema) {
  std::string text = architecture_data_to_pretty_json(sample_model());
  // The last line of the pretty form is a lone closing brace in column 1, so the added x is in
  // column 2. The line number is counted from the text, so the sample can grow without a change
  // here.
  EXPECT_EQ(validate_architecture_schema(text + "x").error().text(),
            "invalid lorvex-architecture/1 document: trailing characters at line " +
                std::to_string(1 + std::count(text.begin(), text.end(), '\n')) + " column 2");
  const auto at = text.find("lorvex-architecture/1");
  // 21 is the length of the schema name, and the replacement is just as long. Nothing but the
  // version digit changes, so the document still reads and the schema alone is at fault.
  text.replace(at, 21, "lorvex-architecture/2");
  EXPECT_EQ(validate_architecture_schema(text).error().text(),
            "unsupported architecture schema 'lorvex-architecture/2' (expected lorvex-architecture/1)");
}

// Blank lines at the start are skipped, each line is trimmed, and the lines are joined by one
// space up to the next blank line. A line holding only spaces, tabs or a carriage return counts as
// blank, so text made of such lines gives an empty string.
TEST(ArchitectureModel, FirstParagraph) {
  struct Case {
    std::string text, want;
  } cases[] = {
      {"\n\n First line.\n second line\n\nRest.", "First line. second line"},
      {"one\r\ntwo\r\n\r\nthree", "one two"},
      {"  \n \t\n", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(first_paragraph(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace lorvex
