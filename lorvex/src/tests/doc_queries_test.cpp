// The documentation queries and the map checks on handwritten indexes:
// docs (listing, filters, JSON, the quality gate), gaps (manifests,
// declarations, impacts, rollups, the draft, staleness on a real history),
// validate and region.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <map>
#include <numeric>
#include <set>
#include <thread>
#include <tuple>

#include "lorvex_index/lookup.hpp"
#include "pipeline/refresh.hpp"
#include "query/doc_health_counts.hpp"
#include "query/doc_staleness.hpp"
#include "query/doc_symbol_table.hpp"
#include "query/indexed.hpp"
#include "query/term_index.hpp"
#include "toml/parser.hpp"
#include "tests/run.hpp"

namespace {

namespace fs = std::filesystem;
using lorvex_test::run_lorvex;
using lorvex_test::slurp;
using lorvex_test::write;
using lorvex_test::Env;

// Each run in these tests gets this same environment, so when two answers are compared, any
// difference comes from the files on disk or the arguments and not from the surroundings of the
// process.
const Env& kOperator = lorvex_test::kOperatorNoClipboard;

// Builds project.json around a list of subsystem names. The first name opens with a bare quote and
// each later one with a comma before it, so {"f", "e"} becomes "f", "e" and an empty list leaves
// []. Names go in unescaped and must hold no quote or backslash. The empty file_hashes matter to
// the region test, which expects the new-file banner for that reason.
std::string project_json(const std::vector<std::string>& subsystems = {}) {
  std::string names;
  for (const auto& s : subsystems) names += (names.empty() ? "\"" : ", \"") + s + "\"";
  return R"({"name": "p", "one_liner": "", "language_primary": "rust", "languages": [], "total_files": 0,
  "total_lines": 0, "subsystems": [)" +
         names + R"(], "entry_points": [], "generated_at": "2024-01-01T00:00:00Z", "varn_ast_version": "x",
  "file_hashes": {}, "generated_at_commit": ""})";
}

// One entry of a handwritten files.json. The constructor is not explicit and defaults all but the
// path, so a test can write {"src/a.rs"} for a plain production file with a synthesized
// description and no fan-in.
struct FileSpec {
  FileSpec(std::string p, std::string k = "production", std::string d = {}, bool a = false, unsigned f = 0,
           std::optional<unsigned> w = std::nullopt)
      : path(std::move(p)), kind(std::move(k)), description(std::move(d)), authored(a), fan_in(f), weighted(w) {}
  std::string path, kind, description;
  bool authored;
  unsigned fan_in;
  // An absent value leaves the weighted_fan_in key out of the JSON altogether, which is a
  // different input from a key holding 0.
  std::optional<unsigned> weighted;
};
// Renders the entries as a JSON array. Path, kind and description are copied without escaping, so
// a spec must not hold quotes or backslashes. Layer, exports, hotspot and risk score are the same
// for each entry, and a test that needs other values writes its own JSON, as the region test does.
std::string files_json(const std::vector<FileSpec>& files) {
  std::string s = "[";
  for (const auto& f : files) {
    // The text starts as a lone bracket, so a size above 1 means an entry is already there and a
    // comma is due.
    if (s.size() > 1) s += ", ";
    s += "{\"path\": \"" + f.path + "\", \"layer\": 1, \"file_kind\": \"" + f.kind + "\", \"description\": \"" +
         f.description + "\", \"exports\": [], \"hotspot\": false, \"description_authored\": " +
         (f.authored ? "true" : "false") + ", \"fan_in\": " + std::to_string(f.fan_in) +
         (f.weighted ? ", \"weighted_fan_in\": " + std::to_string(*f.weighted) : "") + ", \"risk_score\": 0.0}";
  }
  return s + "]";
}

struct SymbolSpec {
  SymbolSpec(std::string n, std::string f, std::optional<std::string> d, std::string k = "Function",
             std::string v = "Public", bool t = false, std::optional<std::string> sig = std::nullopt, unsigned s = 1,
             unsigned e = 1)
      : name(std::move(n)), file(std::move(f)), doc(std::move(d)), kind(std::move(k)), visibility(std::move(v)),
        trait_impl(t), signature(std::move(sig)), start(s), end(e) {}
  std::string name, file;
  // Written as null when absent, so the key is always present, unlike the signature, whose key is
  // dropped.
  std::optional<std::string> doc;
  std::string kind, visibility;
  bool trait_impl;
  std::optional<std::string> signature;
  unsigned start, end;
};
// Turns a text into a JSON string, escaping only newlines and double quotes. Comments and
// signatures given to the specs must therefore hold no backslash or other control character.
std::string quoted(const std::string& s) {
  std::string q = "\"";
  for (char c : s) q += c == '\n' ? std::string("\\n") : c == '"' ? std::string("\\\"") : std::string(1, c);
  return q + "\"";
}
// Renders the symbols as a JSON array with the ids s0, s1 and so on by place in the list. The call
// lists stay empty and the complexity is 0. Only the comment and the signature go through
// quoted(); names and paths are copied as they stand.
std::string symbols_json(const std::vector<SymbolSpec>& symbols) {
  std::string s = "[";
  int id = 0;
  for (const auto& y : symbols) {
    if (s.size() > 1) s += ", ";
    s += "{\"stable_id\": \"s" + std::to_string(id++) + "\", \"name\": \"" + y.name + "\", \"kind\": \"" + y.kind +
         "\", \"file\": \"" + y.file + "\", \"start_line\": " + std::to_string(y.start) +
         ", \"end_line\": " + std::to_string(y.end) + ", \"visibility\": \"" + y.visibility +
         "\", \"cognitive_complexity\": 0, \"callers\": [], \"callees\": [], \"doc_comment\": " +
         (y.doc ? quoted(*y.doc) : "null") + (y.signature ? ", \"signature\": " + quoted(*y.signature) : "") +
         ", \"has_guard_coverage\": false, \"panic_sites\": 0, \"trait_impl\": " + (y.trait_impl ? "true" : "false") +
         "}";
  }
  return s + "]";
}

// Writes the four lists of an index and nothing derived from them: no look-up table, no counts, no
// history. The queries then have only the JSON to work from. The subsystem names go to
// project.json alone while the subsystems text goes to subsystems.json as given, so the two can
// disagree, and the declaration test makes use of that.
void index_at(const fs::path& root, const std::vector<FileSpec>& files, const std::vector<SymbolSpec>& symbols,
              const std::string& subsystems = "[]", const std::vector<std::string>& names = {}) {
  write(root / ".lorvex/project.json", project_json(names));
  write(root / ".lorvex/files.json", files_json(files));
  write(root / ".lorvex/symbols.json", symbols_json(symbols));
  write(root / ".lorvex/subsystems.json", subsystems);
}

// Ten symbols, of which seven are counted: the private one, the trait implementation and the
// helper in a test file drop out. The specs sit on both sides of each rule. Four words are too
// short and five are enough. A sentence that opens with the words of parse_config_file restates
// the name, while "Id of the thing here now" passes for id. Only the first sentence counts, so a
// long tail does not save four or value.
TEST(Docs, TheQualityGateJudgesTheFirstSentenceOfEachPublicSymbol) {
  lorvex_test::TempDir tmp;
  index_at(tmp.path(), {{"src/a.rs"}, {"tests/t.rs", "test"}},
           {{"parse_config_file", "src/a.rs", "Parse config file from the given path"},
            {"parse_config_file", "src/b.rs", "Read settings for the current user account"},
            {"four", "src/a.rs", "One two three four. And then a long tail of words"},
            {"handler_x", "src/a.rs", "One two three four five"},
            {"value", "src/a.rs", "Returns the value. More text follows here in detail."},
            {"id", "src/a.rs", "Id of the thing here now"},
            {"bare", "src/a.rs", std::nullopt},
            {"hidden", "src/a.rs", std::nullopt, "Function", "Private"},
            {"fmt", "src/a.rs", std::nullopt, "Function", "Public", true},
            {"helper", "tests/t.rs", std::nullopt}});
  // The health block and the violations go to standard output, and the total goes to standard
  // error together with exit code 1.
  auto r = run_lorvex({"docs", "--check"}, kOperator, tmp.path());
  EXPECT_EQ(r.code, 1);
  // The three hex escapes are the UTF-8 bytes of a long dash. A hex escape in C++ takes in as many
  // hex digits as follow it, so the space after \x94 is needed: a letter from a to f or a digit
  // there would become part of the escape.
  EXPECT_EQ(r.err, "Error: 4 quality violation(s) \xE2\x80\x94 see docs/comment-conventions.md\n");
  // The comparison runs to the end of the output, so it pins the order of the violations, which is
  // that of the symbols in the index, and also that nothing follows them.
  const std::string violations = r.out.substr(r.out.find("VIOLATION"));
  EXPECT_EQ(violations,
            "VIOLATION: src/a.rs::parse_config_file \xE2\x80\x94 comment restates name: Parse config file from the given path\n"
            "VIOLATION: src/a.rs::four \xE2\x80\x94 comment too short (4 words): One two three four\n"
            "VIOLATION: src/a.rs::value \xE2\x80\x94 comment too short (3 words): Returns the value\n"
            "VIOLATION: src/a.rs::bare \xE2\x80\x94 missing doc comment\n");
  // Only bare lacks a comment, hence 6 of 7. A comment that fails the gate still counts as
  // present.
  EXPECT_TRUE(r.out.starts_with("Documentation health [INCOMPLETE]:\n  Presence:   6 / 7 public symbols documented"))
      << r.out;
  // --json and --undocumented change nothing in the gate.
  EXPECT_EQ(run_lorvex({"docs", "--check", "--json", "--undocumented"}, kOperator, tmp.path()).out, r.out);
  // Without violations the OK line with the counts.
  auto clean = run_lorvex({"docs", "--check", "--file", "src/b.rs"}, kOperator, tmp.path());
  // The gate follows the file filter. The symbol of src/b.rs has the same name as the violating
  // one, but its sentence does not restate it. That path has no entry in files.json either, and
  // its symbol is still counted as production.
  EXPECT_EQ(clean.code, 0) << clean.err;
  EXPECT_TRUE(clean.out.ends_with(
      "docs --check: OK (1 public symbols counted; 0 trait-impl and 0 non-production excluded)\n"))
      << clean.out;
}

// The symbols are given out of path order, and three of their files have no entry in files.json,
// so the expected text shows what the listing sorts by and what it does without an entry.
TEST(Docs, TheListingItsFiltersAndTheJsonDocument) {
  lorvex_test::TempDir tmp;
  index_at(tmp.path(), {{"src/domain.rs", "production", "The domain."}, {"src/main.rs"}, {"inc/x.h"}},
           {{"run", "src/main.rs", "Runs the whole program from start.", "Function", "Public", false, "fn run()"},
            {"Model", "src/domain.rs", std::nullopt, "Type"},
            {"x_init", "inc/x.h", "Sets x up for the first use."},
            {"y", "lib/y.cc", std::nullopt, "Constant"},
            {"z", "lib/z.hpp", std::nullopt, "Macro"},
            {"w", "lib/w.cpp", std::nullopt, "Module"}});
  auto r = run_lorvex({"docs"}, kOperator, tmp.path());
  ASSERT_EQ(r.code, 0) << r.err;
  // Headings come in path order, whatever the order of the index. A description follows the path
  // only where the entry has one, and the signature line only where the symbol has one. The kinds
  // appear in their short forms, such as Constant as const and Module as mod.
  EXPECT_EQ(r.out.substr(0, r.out.find("Documentation health")),
            "## inc/x.h\n\n### x_init (fn)\nSets x up for the first use.\n\n"
            "## lib/w.cpp\n\n### w (mod)\n[undocumented]\n\n"
            "## lib/y.cc\n\n### y (const)\n[undocumented]\n\n"
            "## lib/z.hpp\n\n### z (macro)\n[undocumented]\n\n"
            "## src/domain.rs \xE2\x80\x94 The domain.\n\n### Model (type)\n[undocumented]\n\n"
            "## src/main.rs\n\n### run (fn)\n`fn run()`\nRuns the whole program from start.\n\n"
            "6 public symbols counted; 0 excluded (0 trait-impl, 0 non-production)\n\n");
  // The filter hides documented symbols, and a file left with none to show loses its heading as
  // well. The count line still speaks of all six, because the filter narrows the listing and not
  // what is counted.
  auto undocumented = run_lorvex({"docs", "--undocumented"}, kOperator, tmp.path());
  EXPECT_EQ(undocumented.out.find("x_init"), std::string::npos);
  EXPECT_EQ(undocumented.out.find("## src/main.rs"), std::string::npos);
  EXPECT_NE(undocumented.out.find("6 public symbols counted;"), std::string::npos);
  // A plain suffix: main.rs also matches src/domain.rs.
  auto suffix = run_lorvex({"docs", "--file", "main.rs"}, kOperator, tmp.path());
  EXPECT_NE(suffix.out.find("## src/domain.rs"), std::string::npos);
  EXPECT_NE(suffix.out.find("## src/main.rs"), std::string::npos);
  // The name c++ takes in .h, .cc, .hpp and .cpp, one symbol each, hence 4. The name cpp selects
  // nothing, and with no headings to print the output then begins with the count line.
  auto cpp = run_lorvex({"docs", "--lang", "c++"}, kOperator, tmp.path());
  EXPECT_TRUE(cpp.out.starts_with("## inc/x.h\n")) << cpp.out;
  EXPECT_NE(cpp.out.find("4 public symbols counted;"), std::string::npos);
  EXPECT_EQ(cpp.out.find("src/"), std::string::npos);
  EXPECT_TRUE(run_lorvex({"docs", "--lang", "cpp"}, kOperator, tmp.path()).out.starts_with("0 public symbols counted"));
  auto json = run_lorvex({"docs", "--json", "--file", "main.rs"}, kOperator, tmp.path());
  ASSERT_EQ(json.code, 0) << json.err;
  // The JSON keeps the order of the index, with run before Model, where the text listing sorts by
  // path. Keys are in alphabetical order, so the health block comes first and the schema and
  // symbols close the document. An absent comment or signature is an explicit null.
  const std::string symbols = json.out.substr(json.out.find("  \"schema\": \"lorvex-docs/1\""));
  EXPECT_EQ(symbols,
            "  \"schema\": \"lorvex-docs/1\",\n  \"symbols\": [\n"
            "    {\n      \"doc_comment\": \"Runs the whole program from start.\",\n      \"file\": \"src/main.rs\",\n"
            "      \"kind\": \"fn\",\n      \"name\": \"run\",\n      \"signature\": \"fn run()\"\n    },\n"
            "    {\n      \"doc_comment\": null,\n      \"file\": \"src/domain.rs\",\n      \"kind\": \"type\",\n"
            "      \"name\": \"Model\",\n      \"signature\": null\n    }\n  ]\n}\n");
  EXPECT_TRUE(json.out.starts_with("{\n  \"documentation_health\": {\n    \"authored_file_meaning\": {\n")) << json.out;
  // symbols.json decides whether there is an index.
  fs::remove(tmp.path() / ".lorvex/symbols.json");
  // The other three lists are still in place here. Only symbols.json is gone, and that alone gives
  // the message about no index, whereas a file that exists but cannot be parsed gives the parse
  // error checked next.
  auto none = run_lorvex({"docs"}, kOperator, tmp.path());
  EXPECT_EQ(none.err, "Error: No index found \xE2\x80\x94 run lorvex generate first\n");
  write(tmp.path() / ".lorvex/symbols.json", "{");
  EXPECT_TRUE(run_lorvex({"docs"}, kOperator, tmp.path()).err.starts_with("Error: failed to parse symbols.json: "));
}

// The first half runs the manifest cases, each over an empty index, so that the manifest is the
// only possible source of a gap. The second half follows the subsystem-declarations gap through
// changes of lorvex.toml in one directory.
TEST(Gaps, ManifestsDeclarationsAndTheirOrder) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> files;
    std::string gap;  // the manifest line, or empty for none
  };
  // The first case holds two manifests, and only the undescribed Cargo.toml is reported although
  // package.json has a description: the first manifest found decides. A description of blanks
  // counts as missing, as for pyproject. In package.json only a top-level key counts, so one
  // nested below config does not help, while escaped quotes or a document on one line do no harm.
  // Without a manifest there is no gap.
  const std::vector<Case> cases{
      {"cargo first", {{"Cargo.toml", "[package]\nname = \"x\"\n"}, {"package.json", "{\"description\": \"y\"}"}},
       "P0 [manifest-description] Cargo.toml - missing [package].description\n"},
      {"described cargo", {{"Cargo.toml", "[package]\ndescription = \"x\"\n"}}, ""},
      {"multi-line cargo description",
       {{"Cargo.toml", "[package]\nname = \"x\"\ndescription = \"\"\"\nA crate that\nspans lines.\"\"\"\n"}}, ""},
      {"pyproject", {{"pyproject.toml", "[project]\ndescription = \"  \"\n"}},
       "P0 [manifest-description] pyproject.toml - missing [project].description\n"},
      {"package", {{"package.json", "{}"}}, "P0 [manifest-description] package.json - missing top-level description\n"},
      {"package on one line", {{"package.json", "{\"name\": \"x\", \"description\": \"A \\\"quoted\\\" tool\"}"}}, ""},
      {"package described only below the top",
       {{"package.json", "{\n  \"name\": \"x\",\n  \"config\": {\n    \"description\": \"a setting\"\n  }\n}\n"}},
       "P0 [manifest-description] package.json - missing top-level description\n"},
      {"cmake", {{"CMakeLists.txt", "project(x)\n"}}, "P0 [manifest-description] CMakeLists.txt - missing project DESCRIPTION\n"},
      {"go", {{"go.mod", "module x\n"}},
       "P0 [manifest-description] go.mod - go.mod has no description field; add README or lorvex purpose\n"},
      {"none", {}, ""},
  };
  // An ASSERT that fails inside the lambda leaves only the lambda, so it ends that case and not
  // the test function.
  testkit::for_each_case(cases, [](const Case& c) {
    lorvex_test::TempDir tmp;
    index_at(tmp.path(), {}, {});
    for (const auto& [name, text] : c.files) write(tmp.path() / name, text);
    auto r = run_lorvex({"gaps"}, kOperator, tmp.path());
    ASSERT_EQ(r.code, 0) << r.err;
    if (c.gap.empty()) {
      // Matching the end of the output, down to the count of 1, shows that the manifest line is
      // the only gap and not merely one among others.
      EXPECT_TRUE(r.out.ends_with("No meaning gaps found.\n")) << r.out;
    } else {
      EXPECT_TRUE(r.out.ends_with("Meaning gaps (1 actionable targets):\nCategory counts: manifest-description=1\n" + c.gap))
          << r.out;
    }
  });

  lorvex_test::TempDir tmp;
  // The names are given in reverse, and the message must list them sorted. Seven is one more than
  // it prints, so a to f are followed by an ellipsis. Of the two purposes in subsystems.json only
  // " x " counts as generated, since the other is blank, hence "1 with generated purposes".
  const std::vector<std::string> seven{"g", "f", "e", "d", "c", "b", "a"};
  index_at(tmp.path(), {}, {}, R"([{"name": "a", "purpose": " x ", "files": [], "interface_symbols": [],
    "hotspot_files": [], "internal_edge_density": 0.0, "external_callers": 0},
    {"name": "b", "purpose": "  ", "files": [], "interface_symbols": [], "hotspot_files": [],
    "internal_edge_density": 0.0, "external_callers": 0}])", seven);
  auto r = run_lorvex({"gaps"}, kOperator, tmp.path());
  EXPECT_NE(r.out.find("P1 [subsystem-declarations] lorvex.toml - 0 declared subsystems; 7 auto-detected (1 with "
                       "generated purposes): a, b, c, d, e, f, ...\n"),
            std::string::npos)
      << r.out;
  // Exactly six names is the other side of that limit: all are listed and no ellipsis follows.
  // subsystems.json is unchanged, so there is still one generated purpose.
  write(tmp.path() / ".lorvex/project.json", project_json({"f", "e", "d", "c", "b", "a"}));
  r = run_lorvex({"gaps"}, kOperator, tmp.path());
  EXPECT_NE(r.out.find("auto-detected (1 with generated purposes): a, b, c, d, e, f\n"), std::string::npos) << r.out;
  // A bare [subsystem] table declares nothing, so the gap has to stay. One declared block, as
  // written next, is enough to remove it.
  write(tmp.path() / "lorvex.toml", "[subsystem]\n");
  EXPECT_NE(run_lorvex({"gaps"}, kOperator, tmp.path()).out.find("[subsystem-declarations]"), std::string::npos);
  write(tmp.path() / "lorvex.toml", "[subsystem.a]\nfiles = [\"src/**\"]\n");
  EXPECT_TRUE(run_lorvex({"gaps"}, kOperator, tmp.path()).out.ends_with("No meaning gaps found.\n"));
}

// The files and symbols are chosen so that each line of the ranking differs from its neighbours
// for one visible reason: fan-in, authored or synthesized description, missing or weak comment, or
// no file entry at all.
TEST(Gaps, ImpactsRollupsAndRanking) {
  lorvex_test::TempDir tmp;
  index_at(tmp.path(),
           {{"src/hot.rs", "production", "", true, 4, 9},
            {"src/cold.rs", "production", "", false, 0, 5},
            {"src/meaning.rs", "production", "", false, 2}},
           {{"lost", "src/gone.rs", std::nullopt},
            {"hot", "src/hot.rs", std::nullopt},
            {"a", "src/cold.rs", std::nullopt},
            {"b", "src/cold.rs", std::nullopt},
            {"c", "src/cold.rs", "Too short here"}});
  auto r = run_lorvex({"gaps"}, kOperator, tmp.path());
  ASSERT_EQ(r.code, 0) << r.err;
  // In these numbers a missing comment weighs three times the weighted fan-in where the
  // description is synthesized (5 gives 15), a weak one twice (5 gives 10), and a missing one
  // under an authored description once (9 gives 9). src/gone.rs has no entry and a fan-in of 0,
  // yet it gets 3, as if the weight were 1. The rollup of src/cold.rs adds up 15 + 15 + 10 = 40,
  // and the rollups go by path, not by impact.
  EXPECT_EQ(r.out.substr(r.out.find("Meaning gaps")),
            "Meaning gaps (7 actionable targets):\n"
            "Category counts: file-meaning=2, public-symbol-doc=4, public-symbol-weak-doc=1\n"
            "P1 [file-meaning] src/cold.rs - add //! module docs or document the dominant/file-stem-matching symbol\n"
            "P1 [file-meaning] src/meaning.rs - add //! module docs or document the dominant/file-stem-matching symbol\n"
            "P2 [public-symbol-doc] src/cold.rs::a - missing doc comment (impact=15, fan_in=0, weighted_fan_in=5, desc=synthesized)\n"
            "P2 [public-symbol-doc] src/cold.rs::b - missing doc comment (impact=15, fan_in=0, weighted_fan_in=5, desc=synthesized)\n"
            "P2 [public-symbol-weak-doc] src/cold.rs::c - weak doc comment: too short (3 words) (impact=10, fan_in=0, weighted_fan_in=5, desc=synthesized)\n"
            "P2 [public-symbol-doc] src/hot.rs::hot - missing doc comment (impact=9, fan_in=4, weighted_fan_in=9, desc=authored)\n"
            "P2 [public-symbol-doc] src/gone.rs::lost - missing doc comment (impact=3, fan_in=0, weighted_fan_in=0, desc=synthesized)\n"
            "\n"
            "File rollups (3 files, 5 underlying public-symbol gaps):\n"
            "[file-docs] src/cold.rs - 3 public doc gaps: 2 missing docs, 1 weak doc (impact=40, desc=synthesized)\n"
            "[file-docs] src/gone.rs - 1 public doc gaps: 1 missing doc (impact=3, desc=synthesized)\n"
            "[file-docs] src/hot.rs - 1 public doc gaps: 1 missing doc (impact=9, fan_in=4, weighted_fan_in=9, desc=authored)\n");
}

// Gaps of the same weight rank by their whole target texts, also where one
// path begins another ("src/a" and "src/a.rs", whose targets order the
// other way round) and where a path holding "::" makes two files' targets
// interleave.
TEST(Gaps, EqualGapsRankByTheirWholeTargets) {
  // In the first list '-', '.' and '/' all sort before ':', so src/a.rs::a comes ahead of src/a::a
  // although the path src/a sorts before src/a.rs. In the second, the path src/a::b with the
  // symbol a gives src/a::b::a, which falls between src/a::b and src/a::c, both of the file src/a.
  // Ranking file by file would get either list wrong.
  const std::vector<std::vector<std::pair<std::string, std::string>>> cases{
      {{"src/a", "z"}, {"src/a.rs", "b"}, {"src/a", "a"}, {"src/a-b.rs", "c"}, {"src/a.rs/x.rs", "a"},
       {"src/a.rs", "a"}, {"src/ab", "a"}},
      {{"src/a", "c"}, {"src/a::b", "c"}, {"src/a", "b"}, {"src/a", "a"}, {"src/a::b", "a"}, {"src/a:", "x"}},
  };
  for (const auto& symbols : cases) {
    lorvex_test::TempDir tmp;
    std::vector<SymbolSpec> specs;
    std::vector<std::string> targets;
    for (const auto& [file, name] : symbols) {
      specs.push_back({name, file, std::nullopt});
      targets.push_back(file + "::" + name);
    }
    // No file entries are written, so each gap has the same impact and fan-in and only the target
    // text is left to decide the order.
    index_at(tmp.path(), {}, specs);
    std::sort(targets.begin(), targets.end());
    auto r = run_lorvex({"gaps"}, kOperator, tmp.path());
    ASSERT_EQ(r.code, 0) << r.err;
    std::vector<std::string> ranked;
    // Collects the targets in the order printed: each one starts after the category label and ends
    // before the reason.
    for (std::size_t at = r.out.find("P2 [public-symbol-doc] "); at != std::string::npos;
         at = r.out.find("P2 [public-symbol-doc] ", at + 1)) {
      const std::size_t from = at + std::string_view("P2 [public-symbol-doc] ").size();
      ranked.push_back(r.out.substr(from, r.out.find(" - missing doc comment", from) - from));
    }
    EXPECT_EQ(ranked, targets) << r.out;
  }
}

// A queue of more symbols than one thread reads at a time, one file's
// symbols read by two: every public symbol whose documentation is missing
// or weak is in it once, in rank order (impact, fan-in, missing before weak,
// target), its counts add up, and the answer is the same through the table
// of the documentation fields, through the elements of symbols.json and
// from the lists read whole.
TEST(Gaps, AQueueOfManyRunsHoldsEveryGapOnceInRankOrderAsTheWholeLists) {
  lorvex_test::TempDir tmp;
  const fs::path root = tmp.path(), dir = root / ".lorvex";
  std::set<std::string> expected;
  // Writes one C file of numbered functions and notes in expected those whose documentation is
  // missing or weak. The tests of i are tried in order and the first match wins. i = 6 is static
  // and not expected, 3 has a two-word comment, 5 says only "Gets" and the name, and 8 has a full
  // comment and is left out. 59 satisfies both the short and the full rule, gets the short comment
  // and so stays expected.
  auto source = [&](const std::string& name, int count) {
    std::string text = "/* The " + name + " numbers of the tests. */\n\n";
    text += name == "gamma" ? "#include \"alpha.h\"\n\n" : "";
    for (int i = 0; i < count; ++i) {
      const std::string fn = name + "_fn_" + std::to_string(i);
      if (i % 13 == 6) {
        text += "static int " + fn + "(void) { return " + std::to_string(i) + "; }\n\n";
        // Static functions are not public, so they leave the loop before the line that would add
        // them to the expected targets.
        continue;
      }
      bool fine = false;
      if (i % 7 == 3) {
        text += "/** Short doc. */\n";
      } else if (i % 11 == 5) {
        text += "/** Gets " + name + ". */\n";
      } else if (i % 17 == 8) {
        text += "/** Counts the marbles left in the jar after every round. */\n";
        fine = true;
      }
      text += "int " + fn + "(void) { return " + std::to_string(i) + "; }\n\n";
      if (!fine) expected.insert("src/" + name + ".c::" + fn);
    }
    write(root / "src" / (name + ".c"), text);
  };
  source("alpha", 2500);
  source("beta", 2300);
  source("gamma", 40);
  // The header has two undocumented functions and no opening comment, while each .c file opens
  // with one. This is the one file-meaning gap counted further down. gamma.c includes it, which
  // gives its gaps another fan-in than those of the .c files.
  write(root / "src/alpha.h", "int alpha_twice(int x) { return 2 * x; }\n\nint alpha_thrice(int x) { return 3 * x; }\n");
  expected.insert("src/alpha.h::alpha_twice");
  expected.insert("src/alpha.h::alpha_thrice");
  ASSERT_EQ(run_lorvex({"generate", "--purpose", "Numbers for tests"}, kOperator, root).code, 0);
  // Without the table on disk the first answer would come from another source, and the comparisons
  // at the end would no longer cover the table.
  ASSERT_TRUE(fs::exists(dir / lorvex::query::kDocSymbolsFileName));
  const auto through_table = run_lorvex({"gaps"}, kOperator, root);
  ASSERT_EQ(through_table.code, 0) << through_table.err;
  const std::string& out = through_table.out;

  // What the rank order depends on, read back from one printed line of the queue.
  struct Line {
    std::uint64_t impact, fan_in;
    bool missing;
    std::string target;
  };
  std::vector<Line> lines;
  std::map<std::string, std::size_t> per_file;
  std::set<std::string> targets;
  std::size_t missing = 0;
  // The search includes the newline so that it matches only at the start of a line, and at + 1
  // steps past that newline to the line itself.
  for (std::size_t at = out.find("\nP2 ["); at != std::string::npos; at = out.find("\nP2 [", at + 1)) {
    const std::string line = out.substr(at + 1, out.find('\n', at + 1) - at - 1);
    Line l;
    l.missing = line.starts_with("P2 [public-symbol-doc] ");
    const std::size_t from = line.find("] ") + 2;
    l.target = line.substr(from, line.find(" - ", from) - from);
    l.impact = std::stoull(line.substr(line.find("(impact=") + 8));
    // The comma and space in the pattern keep it from matching inside weighted_fan_in=, and
    // std::stoull stops at the first character that is not a digit, so the number needs no end
    // mark.
    l.fan_in = std::stoull(line.substr(line.find(", fan_in=") + 9));
    missing += l.missing ? 1 : 0;
    ++per_file[l.target.substr(0, l.target.find("::"))];
    targets.insert(l.target);
    lines.push_back(std::move(l));
  }
  // The set drops repeats and the vector keeps them, so different sizes mean that some target was
  // printed more than once.
  EXPECT_EQ(targets.size(), lines.size()) << "a target is in the queue twice";
  EXPECT_EQ(targets, expected);
  // Gaps of several weights: of a file another includes, weak documentation
  // and missing.
  std::set<std::pair<std::uint64_t, std::uint64_t>> weights;
  for (const Line& l : lines) weights.emplace(l.impact, l.fan_in);
  // If all gaps had the same weight, the order check below would test nothing but the target
  // texts.
  EXPECT_GE(weights.size(), 3u) << out.substr(0, 3000);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const Line &a = lines[i - 1], &b = lines[i];
    // Impact and fan-in rank downwards, so they are swapped between the two sides, while
    // missing-before-weak and the target rank upwards. With equal weights, a missing and b weak,
    // false < true settles it before the targets are compared. The comparison is strict, so a
    // repeated line fails as well.
    if (std::tuple(b.impact, b.fan_in, !a.missing, a.target) < std::tuple(a.impact, a.fan_in, !b.missing, b.target))
      continue;
    ADD_FAILURE() << a.target << " before " << b.target;
    // One line out of place usually puts many after it out of place too, so the first report is
    // enough.
    break;
  }
  // The weak count is what remains of the lines after the missing ones, so both totals are checked
  // against the queue itself. The closing comma asks for a further category after these, which the
  // check does not name.
  EXPECT_NE(out.find("Category counts: file-meaning=1, public-symbol-doc=" + std::to_string(missing) +
                     ", public-symbol-weak-doc=" + std::to_string(lines.size() - missing) + ", "),
            std::string::npos)
      << out.substr(0, 2000);
  for (const auto& [file, n] : per_file)
    EXPECT_NE(out.find("[file-docs] " + file + " - " + std::to_string(n) + " public doc gaps: "), std::string::npos)
        << file;

  // The elements of symbols.json instead of the table, then the lists
  // read whole.
  fs::remove(dir / lorvex::query::kDocSymbolsFileName);
  EXPECT_EQ(run_lorvex({"gaps"}, kOperator, root).out, out);
  fs::remove(dir / lorvex::kLookupFileName);
  EXPECT_EQ(run_lorvex({"gaps"}, kOperator, root).out, out);
}

// The three subsystems need different TOML forms: a list of one item, a list of several, an empty
// list, a name with a space, and a purpose with both kinds of quote and a newline.
TEST(Gaps, TheDraftHoldsTheComputedSubsystemsAsDeclarations) {
  lorvex_test::TempDir tmp;
  // In a raw string the backslashes reach the JSON file as written, and the JSON reader turns them
  // into the quotes and the newline of the third purpose.
  index_at(tmp.path(), {}, {}, R"([{"name": "core", "purpose": "Domain model and storage",
    "files": ["src/lib.rs", "src/model.rs"], "interface_symbols": ["Model"], "hotspot_files": [],
    "internal_edge_density": 0.0, "external_callers": 0},
    {"name": "cli", "purpose": "", "files": ["src/main.rs"], "interface_symbols": [], "hotspot_files": [],
    "internal_edge_density": 0.0, "external_callers": 0},
    {"name": "odd name", "purpose": "it's \"odd\"\nreally", "files": [], "interface_symbols": [], "hotspot_files": [],
    "internal_edge_density": 0.0, "external_callers": 0}])");
  auto r = run_lorvex({"gaps", "--draft"}, kOperator, tmp.path());
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("\nDraft subsystem declarations: ./.lorvex/subsystems.draft.toml\n"), std::string::npos) << r.out;
  // Blocks come out sorted by name and not in index order. A list of one stays on its line and a
  // longer one gets a line for each item. Plain texts use single quotes, which TOML reads without
  // escapes. The third purpose holds an apostrophe and a newline, so it takes the triple-quoted
  // form with its double quotes escaped.
  EXPECT_EQ(slurp(tmp.path() / ".lorvex/subsystems.draft.toml"),
            "# Draft subsystem declarations from computed LORVEX clusters.\n"
            "# Review, edit, and copy accepted blocks into lorvex.toml.\n"
            "\n"
            "[subsystem.cli]\n"
            "files = ['src/main.rs']\n"
            "interface = []\n"
            "purpose = ''\n"
            "\n"
            "[subsystem.core]\n"
            "files = [\n"
            "    'src/lib.rs',\n"
            "    'src/model.rs',\n"
            "]\n"
            "interface = ['Model']\n"
            "purpose = 'Domain model and storage'\n"
            "\n"
            "[subsystem.\"odd name\"]\n"
            "files = []\n"
            "interface = []\n"
            "purpose = \"\"\"\nit's \\\"odd\\\"\nreally\"\"\"\n");
  // Whatever form a text needs, it reads back the same.
  auto draft = toml::parse_document(slurp(tmp.path() / ".lorvex/subsystems.draft.toml"));
  ASSERT_TRUE(draft);
  // Each look-up returns a pointer that may be null, so every step is asserted before the next one
  // follows it.
  const toml::Value* odd = draft->find("subsystem");
  ASSERT_NE(odd, nullptr);
  odd = odd->find("odd name");
  ASSERT_NE(odd, nullptr);
  ASSERT_NE(odd->find("purpose"), nullptr);
  // TOML drops a newline that comes right after the opening triple quotes, so the value begins
  // with "it's" and not with an empty line.
  EXPECT_EQ(odd->find("purpose")->text, "it's \"odd\"\nreally");
  write(tmp.path() / ".lorvex/subsystems.json", "[]");
  // The draft of the first run must be gone beforehand, otherwise the last check could not tell an
  // old draft from a new one.
  fs::remove(tmp.path() / ".lorvex/subsystems.draft.toml");
  auto empty = run_lorvex({"gaps", "--draft"}, kOperator, tmp.path());
  EXPECT_NE(empty.out.find("\nDraft subsystem declarations: no subsystems to write\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(tmp.path() / ".lorvex/subsystems.draft.toml"));
}

// The index is written into the main tree and never committed, so the linked worktree starts
// without one. The run there succeeds all the same, which means that it reads the index of the
// main tree but writes its draft to its own .lorvex.
TEST(Gaps, ADraftInALinkedWorktreeGoesToThatWorktree) {
  testkit::TempRepo repo;
  index_at(repo.path(), {}, {}, R"([{"name": "core", "purpose": "", "files": [], "interface_symbols": [],
    "hotspot_files": [], "internal_edge_density": 0.0, "external_callers": 0}])");
  fs::path linked = repo.dir().path() / "linked";
  repo.git({"worktree", "add", "-q", linked.string()});
  auto r = run_lorvex({"gaps", "--draft"}, kOperator, linked);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(fs::exists(linked / ".lorvex/subsystems.draft.toml"));
  EXPECT_FALSE(fs::exists(repo.path() / ".lorvex/subsystems.draft.toml"));
}

// Two commits set the age of each comment against that of its code. Afterwards inc has a body
// newer than its comment, and dbl has both from the same commit. The macro M stands for a kind of
// symbol that the check does not judge.
TEST(Gaps, DocumentationOlderThanItsSourceIsStaleOnARealHistory) {
  testkit::TempRepo repo;
  const std::string v1 =
      "/// Adds one to the given number.\npub fn inc(x: u32) -> u32 {\n    x + 1\n}\n\n"
      "/// Doubles the given number quickly.\npub fn dbl(x: u32) -> u32 {\n    x * 2\n}\n";
  repo.write("src/lib.rs", v1);
  repo.git({"add", "."});
  repo.git({"commit", "-q", "-m", "one"});
  // inc's body changes alone; dbl's body and comment change together.
  std::string v2 = v1;
  // Each position is searched again after the replacement before it, because the longer text moves
  // everything behind it. The count of 33 is the length of the sentence that dbl's comment holds.
  v2.replace(v2.find("x + 1"), 5, "x + 1 + 0");
  v2.replace(v2.find("Doubles the given number quickly."), 33, "Doubles the given number, quickly.");
  v2.replace(v2.find("x * 2"), 5, "x * 2 + 0");
  repo.write("src/lib.rs", v2);
  repo.git({"commit", "-q", "-am", "two"});
  index_at(repo.path(), {{"src/lib.rs", "production", "", true}},
           {{"inc", "src/lib.rs", "Adds one to the given number.", "Function", "Public", false, {}, 2, 4},
            {"dbl", "src/lib.rs", "Doubles the given number, quickly.", "Function", "Public", false, {}, 7, 9},
            {"M", "src/lib.rs", "Some macro documentation here.", "Macro"}});
  auto r = run_lorvex({"gaps"}, kOperator, repo.path());
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("P3 [doc-staleness] src/lib.rs::inc - symbol source changed after its exact attached "
                       "documentation span\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("src/lib.rs::dbl"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("P3 [doc-staleness-unavailable] src/lib.rs::M - staleness unavailable: symbol form has no doc "
                       "attachment contract\n"),
            std::string::npos)
      << r.out;
  // inc and dbl are the two verified comments, one stale and one fresh. M is counted as
  // unsupported and stays outside the 2, which is also why the line says incomplete.
  EXPECT_NE(r.out.find("  Freshness:  1 / 2 verified docs fresh (incomplete; 1 stale, 0 unavailable, 1 unsupported)\n"),
            std::string::npos)
      << r.out;
  // The same tree without its .git: no staleness gaps.
  lorvex_test::TempDir plain;
  fs::copy(repo.path(), plain.path() / "t", fs::copy_options::recursive);
  fs::remove_all(plain.path() / "t/.git");
  auto without = run_lorvex({"gaps"}, kOperator, plain.path() / "t");
  // The search text is the beginning of both category names, so neither a stale verdict nor an
  // unavailable one may appear when there is no history to ask.
  EXPECT_EQ(without.out.find("doc-staleness"), std::string::npos) << without.out;
}

// summary takes its health block from the counts generate writes beside the
// index, and every documentation query takes what staleness needs of a file
// at HEAD from the history file kept by blob: with either fresh, missing,
// stale or damaged, and after a commit that makes a comment stale, the
// answers are those of the lists and git read afresh.
TEST(DocHealth, TheCountsAndTheHistoryBesideTheIndexAnswerAsTheListsAndGit) {
  testkit::TempRepo repo;
  const std::string lib =
      "/// Adds one to the given number.\npub fn inc(x: u32) -> u32 {\n    x + 1\n}\n\n"
      "/// Doubles the given number quickly.\npub fn dbl(x: u32) -> u32 {\n    x * 2\n}\n\n"
      "/// Short.\npub fn neg(x: i32) -> i32 {\n    -x\n}\n\npub fn bare() {}\n";
  repo.write("Cargo.toml", "[package]\nname = \"nums\"\ndescription = \"Small number helpers\"\n");
  repo.write("src/lib.rs", lib);
  repo.write("src/more.rs", "/// Triples the given number for the caller.\npub fn tri(x: u32) -> u32 {\n    x * 3\n}\n");
  repo.write("tests/t.rs", "/// A test helper that is not counted.\npub fn helper() {}\n");
  repo.git({"add", "."});
  repo.git({"commit", "-q", "-m", "one"});
  std::string v2 = lib;
  // Only inc's body changes in the second commit. With inc, dbl, neg and tri as the documented
  // public symbols outside the tests, this gives the "3 / 4 verified docs fresh" expected below;
  // bare has no comment to judge.
  v2.replace(v2.find("x + 1"), 5, "x + 1 + 0");
  repo.write("src/lib.rs", v2);
  repo.git({"commit", "-q", "-am", "two"});
  // A file whose live text is not its blob of HEAD is read afresh each time.
  repo.write("src/more.rs", "/// Triples the given number for the caller.\npub fn tri(x: u32) -> u32 {\n    x * 3 + 0\n}\n");
  const fs::path root = repo.path();
  ASSERT_EQ(run_lorvex({"generate"}, kOperator, root).code, 0);
  const fs::path counts = root / ".lorvex/doc_health.json", history = root / ".lorvex/doc_history.bin";
  ASSERT_TRUE(fs::exists(counts));
  const std::vector<std::vector<std::string>> commands{{"summary"}, {"docs"}, {"docs", "--json"}, {"gaps"}, {"chapters"}};
  // Runs the commands one after the other and joins their exit codes and both output streams into
  // one text, so that a single comparison covers them all. With afresh the history is removed
  // before each command and not just once, because a command may write it again for the next.
  auto answers = [&](bool afresh = false) {
    std::string all;
    for (const auto& args : commands) {
      if (afresh) fs::remove(history);
      auto r = run_lorvex(args, kOperator, root);
      all += std::to_string(r.code) + "\n" + r.out + r.err;
    }
    return all;
  };
  // Read afresh: no counts, no history.
  const std::string kept_counts = slurp(counts);
  // The reference answer must use neither kept file. After it, the history left by its last
  // command is removed, so the next round has to start without one and make it.
  fs::remove(counts);
  const std::string fresh = answers(true);
  fs::remove(history);
  EXPECT_NE(fresh.find("  Freshness:  3 / 4 verified docs fresh (incomplete; 1 stale, 0 unavailable, 0 unsupported)\n"),
            std::string::npos)
      << fresh;
  EXPECT_NE(fresh.find("P3 [doc-staleness] src/lib.rs::inc - "), std::string::npos) << fresh;
  write(counts, kept_counts);
  EXPECT_EQ(answers(), fresh) << "history made";
  ASSERT_TRUE(fs::exists(history));
  const std::string made = slurp(history);
  EXPECT_EQ(answers(), fresh) << "history read";
  // An unchanged file after a second round shows that the history was read and found complete,
  // since all of its content is the same.
  EXPECT_EQ(slurp(history), made) << "nothing new to keep";
  // Counts of other versions of the lists: the same bytes written again.
  for (const char* name : {"symbols.json", "files.json", "subsystems.json"}) {
    const std::string bytes = slurp(root / ".lorvex" / name);
    // Removing the file first makes the rewritten one a new file. The bytes are equal, so only its
    // identity on disk tells the kept counts that they belong to an earlier version of the list.
    fs::remove(root / ".lorvex" / name);
    write(root / ".lorvex" / name, bytes);
    EXPECT_EQ(answers(), fresh) << name << " rewritten";
    write(counts, kept_counts);
  }
  // Counts of the lists as they are now.
  lorvex::write_index_lookup(root / ".lorvex");
  lorvex::query::write_term_index(root / ".lorvex");
  ASSERT_TRUE(lorvex::query::read_doc_health_counts(root / ".lorvex"));
  const std::string current = slurp(counts);
  // Damaged: counts cut short or not the record, a history cut short or
  // with bytes changed.
  for (const auto& damaged : {current.substr(0, current.size() / 2), std::string("{}")}) {
    write(counts, damaged);
    EXPECT_EQ(answers(), fresh) << "counts damaged";
  }
  write(counts, current);
  // The places spread over the start, the middle and the end of the file. XOR with a nonzero value
  // always changes the byte, and each turn starts again from the undamaged copy, so only one byte
  // differs at a time.
  for (const std::size_t at : {std::size_t{4}, std::size_t{20}, made.size() / 2, made.size() - 3}) {
    std::string damaged = made;
    damaged[at] = static_cast<char>(damaged[at] ^ 0x5a);
    write(history, damaged);
    EXPECT_EQ(answers(), fresh) << "history damaged at " << at;
  }
  write(history, made.substr(0, made.size() / 2));
  EXPECT_EQ(answers(), fresh) << "history cut short";
  // A commit that changes dbl's body alone: the history of the old blob is
  // not used for the new one.
  std::string v3 = v2;
  v3.replace(v3.find("x * 2"), 5, "x * 2 + 0");
  repo.write("src/lib.rs", v3);
  repo.git({"commit", "-q", "-am", "three"});
  // The index is made again after the commit because the lines of the symbols have moved with the
  // text. The kept history still belongs to the blob before it, so dbl turning up as stale proves
  // that the new blob was looked at.
  ASSERT_EQ(run_lorvex({"generate"}, kOperator, root).code, 0);
  const std::string with_history = answers();
  EXPECT_NE(with_history.find("P3 [doc-staleness] src/lib.rs::dbl - "), std::string::npos) << with_history;
  fs::remove(counts);
  EXPECT_EQ(answers(true), with_history);
}

// The freshness verdicts are kept beside the index for each file whose
// live text is its blob of HEAD: with the kept verdicts fresh, missing,
// damaged, of another HEAD, of other symbols or of a file edited since
// (its size and modification time put back), every documentation query
// answers as git and the lists read afresh.
TEST(DocHealth, TheKeptFreshnessVerdictsAnswerAsGitReadAfresh) {
  testkit::TempRepo repo;
  const std::string lib =
      "/// Adds one to the given number.\npub fn inc(x: u32) -> u32 {\n    x + 1\n}\n\n"
      "/// Doubles the given number quickly.\npub fn dbl(x: u32) -> u32 {\n    x * 2\n}\n";
  repo.write("Cargo.toml", "[package]\nname = \"nums\"\ndescription = \"Small number helpers\"\n");
  repo.write("src/lib.rs", lib);
  repo.write("src/more.rs", "/// Triples the given number for the caller.\npub fn tri(x: u32) -> u32 {\n    x * 3\n}\n");
  repo.write("src/other.rs", "/// Negates the given number for the caller.\npub fn neg(x: i32) -> i32 {\n    -x\n}\n");
  repo.git({"add", "."});
  repo.git({"commit", "-q", "-m", "one"});
  std::string v2 = lib;
  v2.replace(v2.find("x + 1"), 5, "x + 1 + 0");
  repo.write("src/lib.rs", v2);
  repo.git({"commit", "-q", "-am", "two"});
  // A file whose live text is not its blob of HEAD is never kept.
  repo.write("src/more.rs", "/// Triples the given number for the caller.\npub fn tri(x: u32) -> u32 {\n    x * 3 + 0\n}\n");
  const fs::path root = repo.path(), dir = root / ".lorvex";
  ASSERT_EQ(run_lorvex({"generate"}, kOperator, root).code, 0);
  const fs::path verdicts = dir / "doc_verdicts.bin", history = dir / "doc_history.bin";
  // Only a file whose times lie well before the reads is kept.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  const std::vector<std::vector<std::string>> commands{{"summary"}, {"docs"}, {"docs", "--json"}, {"gaps"}, {"chapters"}};
  auto answers = [&](bool afresh = false) {
    std::string all;
    for (const auto& args : commands) {
      // Both kept files have to go together: verdicts judged anew from a kept history would not be
      // read afresh from git.
      if (afresh) {
        fs::remove(verdicts);
        fs::remove(history);
      }
      auto r = run_lorvex(args, kOperator, root);
      all += std::to_string(r.code) + "\n" + r.out + r.err;
    }
    return all;
  };
  const std::string fresh = answers(true);
  EXPECT_NE(fresh.find("P3 [doc-staleness] src/lib.rs::inc - "), std::string::npos) << fresh;
  // Here only the verdicts are removed. The history of the last run stays, so this round makes the
  // verdicts from it, and the later case without the history covers the opposite.
  fs::remove(verdicts);
  EXPECT_EQ(answers(), fresh) << "verdicts made";
  ASSERT_TRUE(fs::exists(verdicts));
  const std::string made = slurp(verdicts);
  // The paths stand in the file as plain text, so a search of its bytes is enough to see which
  // sources were kept. src/more.rs has an uncommitted edit and must not be among them, while the
  // untouched src/other.rs must be.
  EXPECT_EQ(made.find("src/more.rs"), std::string::npos) << "an edited file kept";
  EXPECT_NE(made.find("src/other.rs"), std::string::npos);
  EXPECT_EQ(answers(), fresh) << "verdicts read";
  EXPECT_EQ(slurp(verdicts), made) << "nothing new to keep";
  // Kept verdicts alone, without the history they were judged from.
  fs::remove(history);
  EXPECT_EQ(answers(), fresh) << "history missing";

  // Each case changes what the verdicts were kept for, or the table, and
  // puts the tree back after; `changes` when the answers differ from the
  // first ones.
  struct Case {
    std::string name;
    std::function<void()> change, undo;
    bool changes = false;
  };
  // Returns a change to be run later. The offset is captured by value, since the parameter is gone
  // by the time the returned lambda runs, while the locals of the test outlive it and are captured
  // by reference.
  auto damage_at = [&](std::size_t at) {
    return [&, at] {
      std::string damaged = made;
      damaged[at] = static_cast<char>(damaged[at] ^ 0x5a);
      write(verdicts, damaged);
    };
  };
  const fs::path file = root / "src/lib.rs", symbols = dir / "symbols.json";
  const std::string kept_file = slurp(file), kept_symbols = slurp(symbols);
  // Taken before any case edits the file, so that the edit further down can be given exactly this
  // time again.
  const auto kept_mtime = fs::last_write_time(file);
  auto nothing = [] {};
  // The order matters at the end: the commit is not undone, so HEAD and src/lib.rs stay changed
  // after it, and a case added behind it would not start from the state that the others share.
  const std::vector<Case> cases{
      {"damaged in the header", damage_at(4), nothing},
      {"damaged in the sum", damage_at(20), nothing},
      {"damaged in an entry", damage_at(made.size() / 2), nothing},
      {"damaged at the end", damage_at(made.size() - 2), nothing},
      {"cut short", [&] { write(verdicts, made.substr(0, made.size() / 2)); }, nothing},
      {"empty", [&] { write(verdicts, ""); }, nothing},
      {"of other symbols",
       [&] {
         // The lists say dbl's comment is another.
         std::string changed = kept_symbols;
         changed.replace(changed.find("Doubles the given number quickly."), 33, "Doubles the given number slowly.");
         fs::remove(symbols);
         write(symbols, changed);
       },
       [&] {
         fs::remove(symbols);
         write(symbols, kept_symbols);
       },
       true},
      {"of a file edited since",
       [&] {
         // The same size and modification time, another comment.
         std::string edited = kept_file;
         // Both words have seven letters, so the size stays the same, and the modification time is
         // put back right after. Neither of the two can then reveal the edit, and the answers must
         // differ from the first ones all the same.
         edited.replace(edited.find("Doubles"), 7, "Triples");
         write(file, edited);
         fs::last_write_time(file, kept_mtime);
       },
       [&] {
         write(file, kept_file);
         fs::last_write_time(file, kept_mtime);
       },
       true},
      {"of another commit",
       [&] {
         // dbl's body changes after its comment.
         std::string edited = kept_file;
         edited.replace(edited.find("x * 2"), 5, "x * 2 + 0");
         write(file, edited);
         repo.git({"commit", "-q", "-am", "three"});
       },
       nothing, true},
  };
  for (const auto& c : cases) {
    write(verdicts, made);
    c.change();
    // The run with the kept verdicts has to come first, because the fresh one deletes them before
    // each command.
    const std::string kept = answers();
    const std::string again = answers(true);
    EXPECT_EQ(kept, again) << c.name;
    // Keeps the cases honest: one that claims to change the answers but does not would make the
    // comparison above pass without testing anything.
    EXPECT_EQ(again != fresh, c.changes) << c.name;
    c.undo();
  }
}

// The history kept beside the index holds what blame took of a file's blob
// at the commit it was read at; another HEAD with the same blob takes it
// only when no commit since that one touched the file. Each step moves HEAD
// keeping the blob of src/lib.rs; the answers with the history kept from
// the step before are those of git read afresh.
TEST(DocHealth, TheKeptHistoryOfABlobFollowsTheCommitsOfHead) {
  testkit::TempRepo repo;
  const std::string lib =
      "/// Adds one to the given number.\npub fn inc(x: u32) -> u32 {\n    x + 1\n}\n\n"
      "/// Doubles the given number quickly.\npub fn dbl(x: u32) -> u32 {\n    x * 2\n}\n";
  std::string v2 = lib;
  v2.replace(v2.find("x + 1"), 5, "x + 1 + 0");
  const std::string other = "/// Negates the given number for the caller.\npub fn neg(x: i32) -> i32 {\n    -x\n}\n";
  repo.write("Cargo.toml", "[package]\nname = \"nums\"\ndescription = \"Small number helpers\"\n");
  repo.write("src/lib.rs", lib);
  repo.write("src/other.rs", other);
  repo.git({"add", "."});
  repo.git({"commit", "-q", "-m", "one"});
  // inc's body changes after its documentation: stale.
  repo.write("src/lib.rs", v2);
  repo.git({"commit", "-q", "-am", "two"});
  const fs::path root = repo.path(), dir = root / ".lorvex";
  ASSERT_EQ(run_lorvex({"generate"}, kOperator, root).code, 0);
  const fs::path history = dir / "doc_history.bin";
  const std::vector<std::vector<std::string>> commands{{"summary"}, {"docs"}, {"docs", "--json"}, {"gaps"}, {"chapters"}};
  // Compares answers from the kept files with answers read from git. The afresh form removes
  // verdicts and history before each command, and what its last command writes is left on disk for
  // the next step to find.
  auto answers = [&](bool afresh) {
    std::string all;
    for (const auto& args : commands) {
      if (afresh) {
        fs::remove(dir / "doc_verdicts.bin");
        fs::remove(history);
      }
      auto r = run_lorvex(args, kOperator, root);
      all += std::to_string(r.code) + "\n" + r.out + r.err;
    }
    return all;
  };
  const std::string first = answers(true);
  ASSERT_NE(first.find("P3 [doc-staleness] src/lib.rs::inc - "), std::string::npos) << first;
  ASSERT_TRUE(fs::exists(history));
  const std::string inc_comment = "/// Adds one to the given number.";
  // One move of HEAD and whether inc's comment counts as stale afterwards. The steps build on each
  // other and cannot be reordered or run alone.
  struct Step {
    std::string name;
    std::function<void()> move_head;
    bool inc_stale;
  };
  const std::vector<Step> steps{
      {"a commit of another file alone",
       [&] {
         repo.write("src/other.rs", other + "\npub fn zero() -> i32 {\n    0\n}\n");
         repo.git({"commit", "-q", "-am", "three"});
       },
       true},
      {"the history rewritten with the same blobs",
       [&] {
         // An orphan branch starts without parents but keeps the working tree and what is staged.
         // Committing the first text and then the second gives the same blobs in commits that do
         // not descend from those the history was kept at, and inc is stale there too.
         repo.git({"checkout", "-q", "--orphan", "rewritten"});
         repo.write("src/lib.rs", lib);
         repo.git({"commit", "-q", "-am", "one, again"});
         repo.write("src/lib.rs", v2);
         repo.git({"commit", "-q", "-am", "two, again"});
       },
       true},
      {"inc's comment changed and put back",
       [&] {
         std::string changed = v2;
         // After the two commits the file has the bytes it had before, but the line of the comment
         // was last touched by the newer one. The comment is now younger than the body, so inc is
         // fresh. A history taken over because the blob is the same would still call it stale.
         changed.replace(changed.find(inc_comment), inc_comment.size(), "/// Adds one to a number.");
         repo.write("src/lib.rs", changed);
         repo.git({"commit", "-q", "-am", "reworded"});
         repo.write("src/lib.rs", v2);
         repo.git({"commit", "-q", "-am", "reworded back"});
       },
       false},
      {"the change and its putting back dropped again",
       [&] { repo.git({"reset", "-q", "--hard", "HEAD~2"}); }, true},
  };
  for (const auto& step : steps) {
    // Without a history left by the step before, the first run below would read git as well, and
    // the two answers would agree whatever the rule.
    ASSERT_TRUE(fs::exists(history)) << step.name;
    step.move_head();
    const std::string kept = answers(false);
    const std::string again = answers(true);
    EXPECT_EQ(kept, again) << step.name;
    // Two runs that both failed to reach the history would also be equal, so the answers must not
    // speak of an unavailable history, and inc's verdict is checked by itself.
    EXPECT_EQ(again.find("documentation history is unavailable"), std::string::npos) << step.name << "\n" << again;
    EXPECT_EQ(again.find("P3 [doc-staleness] src/lib.rs::inc - ") != std::string::npos, step.inc_stale)
        << step.name << "\n" << again;
  }
}

// docs, gaps and chapters read only what they show of the lists through
// the look-up table, their health block from the counts beside the index:
// docs narrowed to files or a language only the symbols and entries of the
// paths it lists, a chapter of one subsystem only those of its files and
// what the coverage ledger shows of the others (the chapters of every
// subsystem those of every subsystem's files), whole-project docs and gaps
// the few fields of every symbol and entry they show. With the table or the
// counts fresh, missing, of another version of the lists or damaged, every
// answer is the one the lists read whole give.
TEST(DocHealth, DocsGapsAndChaptersThroughTheTableAnswerAsTheWholeLists) {
  testkit::TempRepo repo;
  repo.write("Cargo.toml", "[package]\nname = \"nums\"\ndescription = \"Small number helpers\"\n");
  // Holds one symbol for each thing the queries can say: a comment that goes stale, one too short,
  // one missing, one that restates its name, one with quotes, a backslash and non-ASCII letters, a
  // private function, and a trait implementation, which is excluded from the counts.
  const std::string lib =
      "//! Number helpers.\n\n/// Adds one to the given number.\npub fn inc(x: u32) -> u32 {\n    x + 1\n}\n\n"
      "/// Short.\npub fn neg(x: i32) -> i32 {\n    -x\n}\n\npub fn bare() {}\n\nfn hidden() {}\n\n"
      "/// Parse config value from the given text.\npub fn parse_config_value() {}\n\n"
      "/// Says \"hi\" to the caller \\ in caf\u00e9 style \u2014 twice over.\npub fn greet() {}\n\n"
      "pub struct Meter;\n\npub trait Gauge {\n    fn read(&self) -> u32;\n}\n\n"
      "impl Gauge for Meter {\n    /// Reads the meter.\n    fn read(&self) -> u32 {\n        0\n    }\n}\n";
  repo.write("src/lib.rs", lib);
  // The command line depends on the core through its number module.
  repo.write("src/cli/main.rs", "use crate::num;\n\n/// Starts the command line and runs it.\npub fn main() {}\n\n"
                                "pub fn undocumented() {}\n");
  repo.write("src/num.rs", "/// Adds two numbers.\npub fn add(a: u32, b: u32) -> u32 {\n    a + b\n}\n");
  repo.write("tests/t.rs", "/// A test helper that is not counted.\npub fn helper() {}\n");
  repo.write("lorvex.toml", "[subsystem.core]\nfiles = [\"src/lib.rs\", \"src/num.rs\"]\npurpose = \"Number helpers.\"\n\n"
                            "[subsystem.cli]\nfiles = [\"src/cli/main.rs\"]\npurpose = \"The command line.\"\n");
  repo.git({"add", "."});
  repo.git({"commit", "-q", "-m", "one"});
  // inc's body changes after its documentation: stale.
  std::string v2 = lib;
  v2.replace(v2.find("x + 1"), 5, "x + 1 + 0");
  repo.write("src/lib.rs", v2);
  repo.git({"commit", "-q", "-am", "two"});
  const fs::path root = repo.path(), dir = root / ".lorvex";
  ASSERT_EQ(run_lorvex({"generate"}, kOperator, root).code, 0);
  const fs::path table = dir / lorvex::kLookupFileName, counts = dir / "doc_health.json";
  ASSERT_TRUE(fs::exists(table));
  ASSERT_TRUE(fs::exists(counts));
  // Narrowed queries, whole-project ones, and filters that match nothing. Runs that end with an
  // error are wanted here as well, since the error must be the same whichever way the lists are
  // read.
  const std::vector<std::vector<std::string>> commands{
      {"docs", "--file", "lib.rs"},
      {"docs", "--file", ".rs", "--undocumented"},
      {"docs", "--file", "main.rs", "--json"},
      {"docs", "--lang", "rust"},
      {"docs", "--lang", "rust", "--file", "t.rs"},
      {"docs", "--file", "lib.rs", "--check"},
      {"docs", "--file", "cli/main.rs", "--check"},
      {"docs", "--file", "nope.rs"},
      {"docs", "--lang", "nope"},
      {"chapters", "--subsystem", "core"},
      {"chapters", "--subsystem", "cli"},
      {"chapters", "--subsystem", "nope"},
      {"docs"},
      {"docs", "--undocumented"},
      {"docs", "--json"},
      {"docs", "--json", "--undocumented"},
      {"docs", "--check"},
      {"gaps"},
      {"chapters"},
  };
  auto answers = [&] { return lorvex_test::answers_of(commands, kOperator, root); };
  const std::string kept_table = slurp(table), kept_counts = slurp(counts);
  // With the table and the counts both gone, the lists are read whole, and this answer is the
  // reference for each comparison that follows.
  fs::remove(table);
  fs::remove(counts);
  const std::string whole = answers();
  EXPECT_NE(whole.find("### inc (fn)\n`fn inc(x: u32) -> u32`\nAdds one to the given number.\n"), std::string::npos)
      << whole;
  EXPECT_NE(whole.find("VIOLATION: src/lib.rs::neg"), std::string::npos) << whole;
  EXPECT_NE(whole.find("\"subsystem\": \"cli\""), std::string::npos) << whole;
  // Equal answers prove little if they are all empty, so the reference must contain one sample of
  // each kind of line before anything is compared with it.
  for (const char* shown : {"## src/lib.rs \xE2\x80\x94 Number helpers.\n", "### bare (fn)\n`fn bare()`\n[undocumented]\n", "excluded (1 trait-impl, 1 non-production)",
                            "\"doc_comment\": \"Says \\\"hi\\\" to the caller \\\\ in caf\u00e9 style \u2014 twice over.\"",
                            "VIOLATION: src/lib.rs::parse_config_value \xE2\x80\x94 comment restates name",
                            "P2 [public-symbol-doc] src/lib.rs::bare - missing doc comment (impact=",
                            "P2 [public-symbol-weak-doc] src/lib.rs::neg - weak doc comment: too short (1 words)",
                            "P3 [doc-staleness] src/lib.rs::inc - ", "[file-docs] src/lib.rs - "})
    EXPECT_NE(whole.find(shown), std::string::npos) << shown << "\n" << whole;
  // The use of crate::num in the command line has to appear as a dependency of cli on core. This
  // is something a chapter of one subsystem can only show by looking at the files of another.
  EXPECT_NE(whole.find("\"to_subsystem\": \"core\",\n"), std::string::npos) << whole;
  auto restore = [&] {
    write(table, kept_table);
    write(counts, kept_counts);
  };
  restore();
  EXPECT_EQ(answers(), whole) << "both fresh";
  fs::remove(table);
  EXPECT_EQ(answers(), whole) << "no table";
  restore();
  fs::remove(counts);
  EXPECT_EQ(answers(), whole) << "no counts";
  // Another version of the lists (subsystems.json: of the counts alone): the
  // same bytes written again.
  for (const char* name : {"symbols.json", "files.json", "subsystems.json"}) {
    restore();
    // The same bytes in a new file: the content cannot tell the versions apart, so the table and
    // the counts have to notice the replacement by other means.
    const std::string bytes = slurp(dir / name);
    fs::remove(dir / name);
    write(dir / name, bytes);
    EXPECT_EQ(answers(), whole) << name << " rewritten";
  }
  // Made again for the lists as they are now, then damaged.
  lorvex::write_index_lookup(dir);
  lorvex::query::write_term_index(dir);
  // Both must open at this point. Otherwise the damage below would be done to files that are
  // passed over anyway.
  ASSERT_TRUE(lorvex::IndexLookup::open(dir));
  ASSERT_TRUE(lorvex::query::read_doc_health_counts(dir));
  EXPECT_EQ(answers(), whole) << "made again";
  const std::string current = slurp(table);
  write(table, current.substr(0, current.size() / 2));
  EXPECT_EQ(answers(), whole) << "table cut short";
  // Flips eight bytes in a row, starting from_end bytes before the end: with 8 these are the last
  // eight, with 40 they end 32 bytes short of it. The table has to be longer than the largest
  // distance.
  for (const std::size_t from_end : {std::size_t{8}, std::size_t{40}, current.size() / 3}) {
    std::string damaged = current;
    for (std::size_t i = current.size() - from_end; i < current.size() - from_end + 8; ++i)
      damaged[i] = static_cast<char>(damaged[i] ^ 0x5a);
    write(table, damaged);
    EXPECT_EQ(answers(), whole) << "table damaged " << from_end << " bytes from the end";
  }
  // A file edited since the index: the architecture's projection names it
  // stale whether or not the stamps of the last generate are there to spare
  // the reads of the others.
  write(table, current);
  {
    // The stream is a temporary, so it is flushed and closed at the end of the statement, and the
    // edit is on disk before the next command starts.
    std::ofstream(root / "src/cli/main.rs", std::ios::app) << "\n// edited\n";
  }
  auto chapter = [&] { return run_lorvex({"architecture", "data", "--json"}, kOperator, root).out; };
  const std::string stamped = chapter();
  // checked_files is 3, as many as the two subsystems declare together, and only the edited one is
  // named stale.
  EXPECT_NE(stamped.find("\"status\": \"stale\",\n      \"provenance\": \"computed\",\n      \"checked_files\": 3,\n"
                         "      \"stale_files\": [\n        \"src/cli/main.rs\"\n      ]"),
            std::string::npos)
      << stamped;
  // Without the stamps the command has to find out by itself which files changed, and its answer
  // must be the same to the byte.
  fs::remove(dir / "file_stamps");
  EXPECT_EQ(chapter(), stamped);
}

// docs and gaps over the whole project read every symbol's documentation
// fields from the table generate writes beside the index: each element
// reads back as its JSON element gives those fields, and with the table
// fresh, missing, made through another look-up table, damaged anywhere, cut
// or empty, every answer is the one the lists read whole give.
TEST(DocHealth, TheDocumentationFieldsTableAnswersAsTheWholeLists) {
  testkit::TempRepo repo;
  repo.write("Cargo.toml", "[package]\nname = \"nums\"\ndescription = \"Small number helpers\"\n");
  repo.write("src/lib.rs",
             "//! Number helpers.\n\n/// Adds one to the given number.\npub fn inc(x: u32) -> u32 {\n    x + 1\n}\n\n"
             "/// Short.\npub fn neg(x: i32) -> i32 {\n    -x\n}\n\npub fn bare() {}\n\nfn hidden() {}\n\n"
             "/// Parse config value from the given text.\npub fn parse_config_value() {}\n\n"
             "/// Says \"hi\" to the caller \\ in caf\u00e9 style \u2014 twice over.\npub fn greet() {}\n\n"
             "/// A pair of numbers kept together.\npub struct Pair {\n    pub a: u32,\n}\n\n"
             "pub struct Meter;\n\npub trait Gauge {\n    fn read(&self) -> u32;\n}\n\n"
             "impl Gauge for Meter {\n    /// Reads the meter.\n    fn read(&self) -> u32 {\n        inc(0)\n    }\n}\n");
  repo.write("src/num.rs", "/// Adds two numbers.\npub fn add(a: u32, b: u32) -> u32 {\n    a + b\n}\n\n"
                           "pub(crate) fn inner() {}\n");
  repo.write("tests/t.rs", "/// A test helper that is not counted.\npub fn helper() {}\n");
  repo.git({"add", "."});
  repo.git({"commit", "-q", "-m", "one"});
  const fs::path root = repo.path(), dir = root / ".lorvex";
  ASSERT_EQ(run_lorvex({"generate"}, kOperator, root).code, 0);
  const fs::path fields = dir / lorvex::query::kDocSymbolsFileName, table = dir / lorvex::kLookupFileName;
  ASSERT_TRUE(fs::exists(fields));

  // Every element reads back with the fields its JSON element gives.
  {
    auto lookup = lorvex::IndexLookup::open(dir);
    ASSERT_TRUE(lookup);
    auto kept = lorvex::query::DocSymbolTable::open(dir, *lookup);
    ASSERT_TRUE(kept);
    const std::size_t count = lookup->count(lorvex::LookupStore::Symbols);
    std::vector<std::uint32_t> all(count);
    std::iota(all.begin(), all.end(), 0u);
    // These entries are read from the elements of symbols.json through the look-up table and serve
    // as the expected values for the reads from the field table below.
    auto symbols = lorvex::query::lookup_symbols(*lookup, all);
    ASSERT_TRUE(symbols);
    std::size_t public_ones = 0, others = 0;
    // Each path's public symbols by name, then element.
    std::map<std::size_t, std::vector<std::pair<std::string, std::size_t>>> by_name;
    for (std::size_t e = 0; e < count; ++e)
      if ((*symbols)[e].visibility == lorvex::Visibility::Public)
        by_name[lookup->path_of(lorvex::LookupStore::Symbols, e)].emplace_back((*symbols)[e].name, e);
    for (auto& [path, named] : by_name) std::sort(named.begin(), named.end());
    for (std::size_t e = 0; e < count; ++e) {
      const lorvex::SymbolEntry& want = (*symbols)[e];
      // A new entry for each element, so that a field the read does not fill in cannot pass with
      // the value of the element before it.
      lorvex::SymbolEntry got;
      std::size_t path = 0;
      std::uint32_t place = 0;
      ASSERT_TRUE(kept->read(e, path, got, &place)) << e;
      EXPECT_EQ(path, lookup->path_of(lorvex::LookupStore::Symbols, e));
      EXPECT_EQ(got.file, want.file);
      EXPECT_EQ(got.visibility, want.visibility);
      // For symbols that are not public only the path and the visibility are compared; the other
      // fields are not asked of the table.
      if (want.visibility != lorvex::Visibility::Public) {
        ++others;
        continue;
      }
      ++public_ones;
      const auto& named = by_name[path];
      // Asserted before the place is used as an index, because a wrong place would read past the
      // end of the vector.
      ASSERT_LT(place, named.size()) << want.name;
      EXPECT_EQ(named[place].second, e) << want.name;
      EXPECT_EQ(got.name, want.name);
      EXPECT_EQ(got.kind, want.kind) << want.name;
      EXPECT_EQ(got.start_line, want.start_line) << want.name;
      EXPECT_EQ(got.end_line, want.end_line) << want.name;
      EXPECT_EQ(got.doc_comment, want.doc_comment) << want.name;
      EXPECT_EQ(got.signature, want.signature) << want.name;
      EXPECT_EQ(got.trait_impl, want.trait_impl) << want.name;
    }
    // Lower bounds that keep the loop from passing on an index with hardly any symbols of one of
    // the two sorts.
    EXPECT_GE(public_ones, 8u);
    EXPECT_GE(others, 2u);
    // Asked after all reads, so that damage noticed while reading any element would show here.
    EXPECT_FALSE(kept->damaged());
  }

  const std::vector<std::vector<std::string>> commands{
      {"docs"}, {"docs", "--undocumented"}, {"docs", "--json"}, {"docs", "--json", "--undocumented"},
      {"docs", "--check"}, {"gaps"}};
  auto answers = [&] { return lorvex_test::answers_of(commands, kOperator, root); };
  const std::string made = slurp(fields), kept_table = slurp(table);
  fs::remove(fields);
  fs::remove(table);
  const std::string whole = answers();
  for (const char* shown : {"### bare (fn)\n`fn bare()`\n[undocumented]\n", "excluded (1 trait-impl, 1 non-production)",
                            "\"doc_comment\": \"Says \\\"hi\\\" to the caller \\\\ in caf\u00e9 style \u2014 twice over.\"",
                            "VIOLATION: src/lib.rs::parse_config_value \xE2\x80\x94 comment restates name",
                            "P2 [public-symbol-doc] src/lib.rs::bare - missing doc comment (impact=",
                            "P2 [public-symbol-weak-doc] src/lib.rs::neg - weak doc comment: too short (1 words)"})
    EXPECT_NE(whole.find(shown), std::string::npos) << shown << "\n" << whole;
  // The private function is not in any of these answers, so its name must not come through from
  // the table either.
  EXPECT_EQ(whole.find("hidden"), std::string::npos) << whole;
  write(table, kept_table);

  struct Case {
    std::string name;
    std::function<void()> change;
  };
  // Gives a change that writes the table with the byte at this offset flipped. The offset is
  // copied into the lambda because it runs only later, in the loop.
  auto damage_at = [&](std::size_t at) {
    return [&, at] {
      std::string damaged = made;
      damaged[at] = static_cast<char>(damaged[at] ^ 0x5a);
      write(fields, damaged);
    };
  };
  auto keep = [&] { write(fields, made); };
  // The header and the one block's sum come before the offsets.
  constexpr std::size_t kOffsets = 12 * sizeof(std::uint64_t) + sizeof(std::uint64_t);
  // The cases run in order and the later ones build on the earlier: the table made again belongs
  // to the look-up table that the case before it wrote, and the last case needs the generate that
  // ran just before it.
  const std::vector<Case> cases{
      {"fresh", keep},
      {"missing", [&] { fs::remove(fields); }},
      {"damaged in the header", damage_at(3)},
      {"damaged in its stamp", damage_at(20)},
      {"damaged in the block sums", damage_at(kOffsets - 6)},
      {"damaged in the offsets", damage_at(kOffsets + 9)},
      {"damaged in the records", damage_at(made.size() / 2)},
      {"damaged at the end", damage_at(made.size() - 2)},
      {"cut short", [&] { write(fields, made.substr(0, made.size() - 9)); }},
      {"empty", [&] { write(fields, ""); }},
      {"made through another look-up table",
       [&] {
         // The bytes are whole and undamaged here. What no longer fits is the look-up table they
         // were made through, because it is written anew after them.
         keep();
         lorvex::write_index_lookup(dir);
       }},
      {"made again through that table",
       [&] {
         fs::remove(fields);
         lorvex::query::write_doc_symbol_table(dir);
         ASSERT_TRUE(fs::exists(fields));
       }},
      {"made by the next generate", [&] { ASSERT_EQ(run_lorvex({"generate"}, kOperator, root).code, 0); }},
      {"kept by a generate that keeps the look-up table",
       [&] {
         const std::string before = slurp(fields), before_table = slurp(table);
         // The inode number shows whether a file was replaced by a new one even when the bytes are
         // equal. A file that cannot be read gives 0.
         const auto inode = [](const fs::path& p) {
           struct stat st {};
           return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
         };
         const auto before_inode = inode(fields), before_table_inode = inode(table);
         ASSERT_EQ(run_lorvex({"generate"}, kOperator, root).code, 0);
         // The field table can only be expected to stay if the look-up table did, so this is
         // asserted first. Inode and content together then show that generate left the field table
         // alone.
         ASSERT_EQ(inode(table), before_table_inode);
         ASSERT_EQ(slurp(table), before_table);
         EXPECT_EQ(inode(fields), before_inode);
         EXPECT_EQ(slurp(fields), before);
       }},
  };
  for (const auto& c : cases) {
    c.change();
    EXPECT_EQ(answers(), whole) << c.name;
  }
  // An older table over the lists of a later generate (as many symbols and
  // paths, one comment another): the lists read whole give the later
  // answers.
  std::string lib = slurp(root / "src/lib.rs");
  // The count of 10 is the length of "/// Short.", the comment of neg. Its replacement is long
  // enough to pass the gate, so the old and the new lists give visibly different answers.
  lib.replace(lib.find("/// Short."), 10, "/// Negates the given number for the caller.");
  repo.write("src/lib.rs", lib);
  ASSERT_EQ(run_lorvex({"generate"}, kOperator, root).code, 0);
  // Puts the table of the earlier lists beside the new ones. It is undamaged and has as many
  // symbols, so only its tie to the lists can rule it out, and the new comment of neg in the
  // answer shows that it was not used.
  write(fields, made);
  const std::string later = answers();
  EXPECT_NE(later.find("### neg (fn)\n`fn neg(x: i32) -> i32`\nNegates the given number for the caller.\n"),
            std::string::npos)
      << later;
  const std::string later_table = slurp(table);
  fs::remove(fields);
  fs::remove(table);
  EXPECT_EQ(answers(), later) << "an older table";
  write(table, later_table);
}

// The documentation table beside the index keeps the counts, the documented
// symbols and the listing fields of every entry of files.json, so that
// summary, docs, gaps and the chapters read neither doc_health.json nor
// every entry of files.json. With the table fresh, missing, of another
// version of the lists, damaged anywhere, cut, or made by the refresh
// before a tool call, every answer is the one the JSON counts and the
// entries read through the look-up table give.
TEST(DocHealth, TheDocumentationTableAnswersAsTheJsonCountsAndTheEntries) {
  testkit::TempRepo repo;
  repo.write("Cargo.toml", "[package]\nname = \"nums\"\ndescription = \"Small number helpers\"\n");
  // The module comment holds quotes and a backslash so that the description in the table has to
  // survive escaping, and the symbols cover functions, types and a trait implementation.
  const std::string lib =
      "//! Number helpers with \"quotes\" and a \\ back slash.\n\n/// Adds one to the given number.\n"
      "pub fn inc(x: u32) -> u32 {\n    x + 1\n}\n\n/// Short.\npub fn neg(x: i32) -> i32 {\n    -x\n}\n\n"
      "pub fn bare() {}\n\n/// Says \"hi\" in caf\u00e9 style \u2014 twice over.\npub fn greet() {}\n\n"
      "/// A pair of numbers kept together.\npub struct Pair {\n    pub a: u32,\n    pub b: u32,\n}\n\n"
      "/// The sides of a pair.\npub enum Side {\n    Left,\n    Right,\n}\n\n"
      "pub struct Meter;\n\npub trait Gauge {\n    fn read(&self) -> u32;\n}\n\n"
      "impl Gauge for Meter {\n    /// Reads the meter.\n    fn read(&self) -> u32 {\n        inc(1)\n    }\n}\n";
  repo.write("src/lib.rs", lib);
  repo.write("src/cli/main.rs", "use crate::num;\n\n/// Starts the command line and runs it.\npub fn main() {}\n");
  repo.write("src/num.rs", "/// Adds two numbers.\npub fn add(a: u32, b: u32) -> u32 {\n    a + b\n}\n");
  repo.write("tests/t.rs", "/// A test helper that is not counted.\npub fn helper() {}\n");
  repo.write("lorvex.toml", "[subsystem.core]\nfiles = [\"src/lib.rs\", \"src/num.rs\"]\npurpose = \"Number helpers.\"\n\n"
                            "[subsystem.cli]\nfiles = [\"src/cli/main.rs\"]\npurpose = \"The command line.\"\n");
  repo.git({"add", "."});
  repo.git({"commit", "-q", "-m", "one"});
  std::string v2 = lib;
  v2.replace(v2.find("x + 1"), 5, "x + 1 + 0");
  repo.write("src/lib.rs", v2);
  repo.git({"commit", "-q", "-am", "two"});
  const fs::path root = repo.path(), dir = root / ".lorvex";
  ASSERT_EQ(run_lorvex({"generate"}, kOperator, root).code, 0);
  const fs::path table = dir / lorvex::query::kDocTableFileName, counts = dir / "doc_health.json";
  ASSERT_TRUE(fs::exists(table));
  const std::vector<std::vector<std::string>> commands{
      {"summary"}, {"docs"}, {"docs", "--json"}, {"docs", "--check"}, {"docs", "--file", "lib.rs"},
      {"gaps"},    {"chapters"}, {"chapters", "--subsystem", "core"}, {"chapters", "--subsystem", "cli"},
  };
  auto answers = [&] { return lorvex_test::answers_of(commands, kOperator, root); };
  // What the table holds: the entries of files.json with it alone.
  const std::string kept = slurp(table), kept_counts = slurp(counts);
  // With the JSON counts out of the way, whatever the reader returns must come from the table. The
  // file entries are present only in that case, and the tests below use this to tell which source
  // was taken.
  fs::remove(counts);
  {
    auto source = lorvex::query::read_doc_health_counts(dir);
    ASSERT_TRUE(source);
    ASSERT_TRUE(source->files);
    const auto lib_entry = std::find_if(source->files->begin(), source->files->end(),
                                        [](const lorvex::FileEntry& f) { return f.path == "src/lib.rs"; });
    ASSERT_NE(lib_entry, source->files->end());
    EXPECT_EQ(lib_entry->description, "Number helpers with \"quotes\" and a \\ back slash.");
    EXPECT_TRUE(lib_entry->description_authored);
  }
  // Three ways to the same answers are compared in turn: the table without the JSON counts, the
  // JSON counts without the table, and the lists read whole without the look-up table.
  const std::string by_table = answers();
  write(counts, kept_counts);
  fs::remove(table);
  const std::string reference = answers();
  EXPECT_EQ(by_table, reference) << "the table alone";
  // And both are what the lists read whole give.
  const fs::path lookup = dir / lorvex::kLookupFileName;
  const std::string kept_lookup = slurp(lookup);
  fs::remove(lookup);
  EXPECT_EQ(answers(), reference) << "the lists read whole";
  write(lookup, kept_lookup);
  EXPECT_NE(reference.find("### Pair (type)\n"), std::string::npos) << reference;
  EXPECT_NE(reference.find("excluded (1 trait-impl, 1 non-production)"), std::string::npos) << reference;
  EXPECT_NE(reference.find("P3 [doc-staleness] src/lib.rs::inc - "), std::string::npos) << reference;
  EXPECT_NE(reference.find("\"path\": \"src/lib.rs\""), std::string::npos) << reference;
  write(table, kept);
  EXPECT_EQ(answers(), reference) << "fresh";
  // Damaged anywhere: its checksum sends the readers to the JSON counts.
  const std::vector<std::size_t> places{0, 5, 19, 20, 27, 30, 60, kept.size() / 3, kept.size() / 2, kept.size() - 9,
                                        kept.size() - 1};
  for (const std::size_t at : places) {
    std::string damaged = kept;
    damaged[at] = static_cast<char>(damaged[at] ^ 0x5a);
    write(table, damaged);
    auto source = lorvex::query::read_doc_health_counts(dir);
    // The reader must still return counts, now those of doc_health.json, but without file entries,
    // which shows that the damaged table was turned down and not partly used.
    ASSERT_TRUE(source) << at;
    EXPECT_FALSE(source->files) << at;
    EXPECT_EQ(answers(), reference) << "damaged at " << at;
  }
  // Lengths at the edges: nothing, the first line alone, half, one byte short and one byte too
  // many. The last one keeps the length and replaces only the 19 bytes of the first line, so the
  // table names another version of its form.
  for (const auto& cut : {std::string(), kept.substr(0, 19), kept.substr(0, kept.size() / 2), kept.substr(0, kept.size() - 1),
                          kept + std::string(1, '\0'), std::string("lorvex doc table 2\n") + kept.substr(19)}) {
    write(table, cut);
    EXPECT_EQ(answers(), reference) << "cut or lengthened to " << cut.size() << " bytes";
  }
  // Of another version of the lists: the same bytes written again.
  for (const char* name : {"symbols.json", "files.json", "subsystems.json"}) {
    // Both files are put back at each turn, so that the rewritten list is the reason for the
    // refusal. Neither the table nor the JSON counts may then be used, and the reader returns
    // nothing at all.
    write(table, kept);
    write(counts, kept_counts);
    const std::string bytes = slurp(dir / name);
    fs::remove(dir / name);
    write(dir / name, bytes);
    EXPECT_FALSE(lorvex::query::read_doc_health_counts(dir)) << name;
    EXPECT_EQ(answers(), reference) << name << " rewritten";
  }
  // Made again for the lists as they are now.
  lorvex::write_index_lookup(dir);
  lorvex::query::write_term_index(dir);
  ASSERT_TRUE(lorvex::query::read_doc_health_counts(dir)->files);
  EXPECT_EQ(answers(), reference) << "made again";
  // After an edit the refresh before a tool call brings the table up to
  // date from the one it had: what it holds answers as the JSON counts do.
  std::string v3 = v2;
  // The count of 16 is the length of bare's declaration. The edit documents bare and adds
  // bare_two, so the number of symbols changes along with a comment.
  v3.replace(v3.find("pub fn bare() {}"), 16, "/// Gives nothing back.\npub fn bare() {}\n\npub fn bare_two() {}");
  repo.write("src/lib.rs", v3);
  // Runs the refresh in this process, without a command. The callback it is given can only fail,
  // and the refresh still has to succeed as an incremental one.
  auto refreshed = lorvex::refresh_index_before_call(root, [] { return core::fail("not wanted"); });
  ASSERT_TRUE(refreshed) << refreshed.error().text();
  ASSERT_EQ(refreshed->kind, lorvex::RefreshOutcome::Kind::Incremental);
  ASSERT_TRUE(lorvex::query::read_doc_health_counts(dir)->files);
  // These answers are taken while the refreshed table is there, then compared with those given
  // after it is removed. The look for bare_two makes sure that they speak of the edited text.
  const std::string by_refresh = answers();
  EXPECT_NE(by_refresh.find("bare_two"), std::string::npos) << by_refresh;
  fs::remove(table);
  EXPECT_EQ(by_refresh, answers()) << "refreshed";
}

// The chapters read of each symbol only the fields their file cards show,
// the lists of callers and callees among them: with the look-up table
// fresh every chapter is the one the lists read whole give, the call lists
// of one, several and no items, the members of a struct and a comment with
// escapes included.
TEST(DocHealth, TheChaptersShowTheCallListsOfTheWholeLists) {
  testkit::TempRepo repo;
  repo.write("Cargo.toml", "[package]\nname = \"calls\"\ndescription = \"Calls between numbers\"\n");
  // The calls are laid out so that the lists differ in length: add is called by inc and by sum,
  // inc also from the other subsystem, and add itself calls nothing.
  repo.write("src/lib.rs",
             "//! Number helpers.\n\n/// Adds two numbers.\npub fn add(a: u32, b: u32) -> u32 {\n    a + b\n}\n\n"
             "/// Adds one, \"gently\" \\ twice.\npub fn inc(x: u32) -> u32 {\n    add(x, 1)\n}\n\n"
             "/// Adds two by adding one twice.\npub fn inc_twice(x: u32) -> u32 {\n    inc(inc(x))\n}\n\n"
             "pub fn sum(a: u32, b: u32) -> u32 {\n    add(a, b) + inc(0) + inc_twice(0)\n}\n\n"
             "/// A pair of numbers kept together.\npub struct Pair {\n    pub a: u32,\n    pub b: u32,\n}\n\n"
             "pub trait Gauge {\n    fn read(&self) -> u32;\n}\n\n"
             "impl Gauge for Pair {\n    fn read(&self) -> u32 {\n        sum(self.a, self.b)\n    }\n}\n");
  repo.write("src/cli/main.rs", "use crate::inc;\n\n/// Starts the command line.\npub fn main() {\n    inc(1);\n}\n");
  repo.write("lorvex.toml", "[subsystem.core]\nfiles = [\"src/lib.rs\"]\npurpose = \"Number helpers.\"\n\n"
                            "[subsystem.cli]\nfiles = [\"src/cli/main.rs\"]\npurpose = \"The command line.\"\n");
  repo.git({"add", "."});
  repo.git({"commit", "-q", "-m", "one"});
  const fs::path root = repo.path(), dir = root / ".lorvex";
  ASSERT_EQ(run_lorvex({"generate"}, kOperator, root).code, 0);
  const std::vector<std::vector<std::string>> commands{
      {"chapters"}, {"chapters", "--subsystem", "core"}, {"chapters", "--subsystem", "cli"}};
  const std::string by_table = lorvex_test::answers_of(commands, kOperator, root);
  const fs::path lookup = dir / lorvex::kLookupFileName;
  // Checks that the look-up table could be opened when the answers above were taken; without it
  // both sides would have read the lists whole.
  ASSERT_TRUE(lorvex::IndexLookup::open(dir));
  fs::remove(lookup);
  const std::string whole = lorvex_test::answers_of(commands, kOperator, root);
  EXPECT_EQ(by_table, whole);
  // The cards show call lists of several items, and the comment's escapes.
  for (const char* shown : {"\"callers\": [\n", "\"callees\": [\n", "\"callers\": [],\n", "\\\"gently\\\" \\\\ twice."})
    EXPECT_NE(whole.find(shown), std::string::npos) << shown << "\n" << whole;
}

// The line must start with 40 hex digits and go on with two or three numbers, and the id is
// returned as written, capitals included. Blanks before it, a tab and even a no-break space
// between the fields are accepted. A single number, a sign, a letter in place of a number, 39
// digits or the letter g make it no header, and neither do the author line or a line of content.
TEST(DocStaleness, BlameCommitHeaderLines) {
  const std::string id(40, 'a');
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
      {id + " 1 1 3", id},
      {id + " 12 14", id},
      {"  " + id + "\t1 \xC2\xA0 2", id},
      {std::string(40, 'F') + " 1 1", std::string(40, 'F')},
      {id + " 1", std::nullopt},
      {id + " 1 x", std::nullopt},
      {id + " -1 2", std::nullopt},
      {std::string(39, 'a') + " 1 1", std::nullopt},
      {std::string(40, 'g') + " 1 1", std::nullopt},
      {"author Someone", std::nullopt},
      {"\tcontent 1 2", std::nullopt},
  };
  for (const auto& [line, want] : cases) EXPECT_EQ(lorvex::query::parse_blame_commit_line(line), want) << line;
}

// The maps are written by hand in the layout that the command reads, and only the cards differ
// from one to the next. Warnings and errors are told apart by their effect: a warning alone leaves
// the exit code at 0 unless --strict is given.
TEST(Validate, CardsMustNameFilesAndSayWhatTheyAreFor) {
  lorvex_test::TempDir tmp;
  write(tmp.path() / "src/a.rs", "");
  write(tmp.path() / "src/b.rs", "");
  write(tmp.path() / "tests/t.rs", "");
  auto map = [](const std::string& cards) { return "# p - Lorvex\n\nPurpose.\n\n" + cards; };
  write(tmp.path() / "clean.md", map("## Layer 1: Domain (Engine)\n\n### `src/a.rs`\nReads the input.\n"));
  auto clean = run_lorvex({"validate", "--file", "clean.md"}, kOperator, tmp.path());
  EXPECT_EQ(clean.code, 0);
  EXPECT_EQ(clean.out, "* LORVEX is valid\n");
  // Two characters of text draw a warning and three do not, and the blank text of src/ counts as
  // none. The directory itself exists, so it is not reported as a missing file. tests/t.rs has no
  // text either, but in the layer of tests this passes, while a path that does not exist is an
  // error even there.
  write(tmp.path() / "warn.md", map("## Layer 1: Domain (Engine)\n\n### `src/a.rs`\nab\n\n### `src/b.rs`\nabc\n\n"
                                    "### `src/`\n \n\n## Layer 4: Tests\n\n### `tests/t.rs`\n\n### `tests/gone.rs`\n"));
  auto warn = run_lorvex({"validate", "-f", "warn.md"}, kOperator, tmp.path());
  EXPECT_EQ(warn.code, 1);
  EXPECT_EQ(warn.out,
            "! [src/a.rs] Add module doc comment\n! [src/] Add module doc comment\n"
            "X [tests/gone.rs] File not found: tests/gone.rs\n\n");
  EXPECT_EQ(warn.err, "Error: 1 errors, 2 warnings\n");
  write(tmp.path() / "only.md", map("## Layer 1: Domain (Engine)\n\n### `src/a.rs`\nab\n\n### `src/b.rs`\n\n"));
  auto only = run_lorvex({"validate", "-f", "only.md"}, kOperator, tmp.path());
  EXPECT_EQ(only.code, 0);
  EXPECT_EQ(only.out, "! [src/a.rs] Add module doc comment\n! [src/b.rs] Add module doc comment\n\n* LORVEX is valid\n");
  // The same map that was valid a moment ago now ends in an error that counts 0 errors and 2
  // warnings, so --strict changes only the verdict and not the findings.
  auto strict = run_lorvex({"validate", "-f", "only.md", "--strict"}, kOperator, tmp.path());
  EXPECT_EQ(strict.err, "Error: 0 errors, 2 warnings\n");
  // Without --file the command looks for LORVEX.md, which this directory does not have.
  auto missing = run_lorvex({"validate"}, kOperator, tmp.path());
  EXPECT_EQ(missing.err, "Error: Failed to read LORVEX.md: No such file or directory (os error 2)\n");
  write(tmp.path() / "bad.md", "no title\n");
  EXPECT_TRUE(run_lorvex({"validate", "-f", "bad.md"}, kOperator, tmp.path()).err.starts_with("Error: Parse error: "));
  // Card paths are taken from --root.
  write(tmp.path() / "sub/src/a.rs", "");
  write(tmp.path() / "sub.md", map("## Layer 1: Domain (Engine)\n\n### `src/a.rs`\nReads the input.\n"
                                   "\n### `src/b.rs`\nWrites the output.\n"));
  auto rooted = run_lorvex({"validate", "-f", "sub.md", "--root", "sub"}, kOperator, tmp.path());
  EXPECT_EQ(rooted.out, "X [src/b.rs] File not found: src/b.rs\n\n");
}

// One index with a subsystem of six files, one with a single file, and a third that claims a file
// of the first, so that each role and the choice among subsystems can be read from one query.
TEST(Region, RolesInterfaceAndSiblings) {
  lorvex_test::TempDir tmp;
  // Builds its own entries because index_at always writes empty exports, and here the exports
  // decide the role. They are passed as ready JSON, quotes included.
  auto file = [](const std::string& path, const std::string& exports, const std::string& kind = "production") {
    return "{\"path\": \"" + path + "\", \"layer\": 1, \"file_kind\": \"" + kind +
           "\", \"description\": \"\", \"exports\": [" + exports + "], \"hotspot\": false, \"fan_in\": 0, "
           "\"risk_score\": 0.0}";
  };
  write(tmp.path() / ".lorvex/project.json", project_json());
  write(tmp.path() / ".lorvex/files.json",
        "[" + file("src/one.rs", "") + ", " + file("src/two.rs", "") + ", " + file("src/three.rs", "") + ", " +
            file("src/four.rs", "\"run\"") + ", " + file("src/five.rs", "\"rerun\"") + ", " +
            file("src/hot.rs", "\"run\"") + ", " + file("lib/solo.rs", "") + ", " +
            file("tests/t.rs", "", "test") + ", " + file("a/x.rs", "") + ", " + file("b/x.rs", "") + "]");
  write(tmp.path() / ".lorvex/subsystems.json",
        R"([{"name": "core", "purpose": "The core.", "files": ["src/one.rs", "src/two.rs", "src/three.rs",
    "src/four.rs", "src/five.rs", "src/hot.rs"], "interface_symbols": ["a", "cmd::run", "Cmd.runner"],
    "hotspot_files": ["src/hot.rs"], "internal_edge_density": 0.0, "external_callers": 0},
    {"name": "solo", "purpose": "Alone.", "files": ["lib/solo.rs"], "interface_symbols": [], "hotspot_files": [],
    "internal_edge_density": 0.0, "external_callers": 0},
    {"name": "late", "purpose": "", "files": ["src/one.rs"], "interface_symbols": [], "hotspot_files": [],
    "internal_edge_density": 0.0, "external_callers": 0}])");
  // The index records no hashes, so every file opens with the new-file banner.
  const std::string banner = "[NEW FILE: not yet indexed]\n";
  // Checks the exit code and the banner in one place and returns what follows, so the expectations
  // below need not repeat either.
  auto region = [&](const std::string& query) {
    auto r = run_lorvex({"region", query}, kOperator, tmp.path());
    EXPECT_EQ(r.code, 0) << query << ": " << r.err;
    EXPECT_TRUE(r.out.starts_with(banner)) << r.out;
    return r.out.substr(banner.size());
  };
  auto first = [&](const std::string& query) {
    auto out = region(query);
    return out.substr(0, out.find('\n'));
  };
  // Comes out as interface without exporting anything. The late subsystem lists this file too, and
  // the full answer further down shows that core, which stands first in the index, is the one
  // reported.
  EXPECT_EQ(first("src/one.rs"), "one.rs [INTERFACE] [computed]");  // among the first three
  EXPECT_EQ(first("three.rs"), "three.rs [INTERFACE] [computed]");
  EXPECT_EQ(first("four.rs"), "four.rs [INTERFACE] [computed]");  // run is cmd::run
  EXPECT_EQ(first("five.rs"), "five.rs [MEMBER] [computed]");     // rerun is no run
  // The file exports run like four.rs, but being listed as a hotspot goes before the interface.
  // The query also shows that a backslash in the path is taken as a separator.
  EXPECT_EQ(first("src\\hot.rs"), "hot.rs [HOTSPOT] [computed]");
  // Siblings leave out the queried file and keep the order of the subsystem's list. The subsystem
  // counts as proposed because no lorvex.toml exists yet.
  EXPECT_EQ(region("one.rs"),
            "one.rs [INTERFACE] [computed]\n"
            "Subsystem: core [proposed] \xE2\x80\x94 The core.\n"
            "[computed] Interface: a, cmd::run, Cmd.runner\n"
            "[computed] Siblings: two.rs, three.rs, four.rs, five.rs, hot.rs\n");
  write(tmp.path() / "lorvex.toml", "[subsystem.solo]\nfiles = [\"lib/**\"]\n");
  // The declaration just written turns the label from proposed to authored. The file is the first
  // of its subsystem and still only a member, as that subsystem names no interface symbols, and
  // with nothing to list the interface and sibling lines are left out.
  EXPECT_EQ(region("solo.rs"), "solo.rs [MEMBER] [computed]\nSubsystem: solo [authored] \xE2\x80\x94 Alone.\n");
  EXPECT_EQ(region("t.rs"), "[computed] not in any subsystem (test)\n");
  // Two indexed paths end in x.rs. The command picks neither and answers as if the file were not
  // in the index.
  auto ambiguous = run_lorvex({"region", "x.rs"}, kOperator, tmp.path());
  EXPECT_EQ(ambiguous.err, "Error: 'x.rs' not found in index \xE2\x80\x94 run lorvex generate first\n");
}

}  // namespace
