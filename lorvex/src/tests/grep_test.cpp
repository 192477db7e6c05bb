// grep: the matcher on its own (the whole-text search held to the
// line-by-line reference, the kind of a matching line, patterns that would
// make a backtracking engine run without end), then the command through the
// built binary on a handwritten index: which files are searched, the labels
// and the ranking, and every error.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lorvex_index/symbols.hpp"
#include "query/grep_match.hpp"
#include "query/json_array.hpp"
#include "tests/run.hpp"

namespace {

namespace fs = std::filesystem;
using lorvex::query::GrepLineKind;
using lorvex::query::GrepMatcher;
using lorvex_test::run_lorvex;
using lorvex_test::write;
using lorvex_test::Env;

const Env& kOperator = lorvex_test::kOperatorNoClipboard;

// Gathers the line number and text of each line handed to the callback, so two searches can be
// compared with one EXPECT_EQ. The flag picks between the two entry points of the matcher. Each
// line is copied into a string, so the result does not depend on how long the string_view stays
// valid.
std::vector<std::pair<std::uint64_t, std::string>> hits(const GrepMatcher& m, std::string_view text, bool by_line) {
  std::vector<std::pair<std::uint64_t, std::string>> out;
  auto collect = [&](std::uint64_t n, std::string_view line) {
    out.emplace_back(n, std::string(line));
    return true;
  };
  if (by_line) m.for_each_matching_line_by_line(text, collect);
  else m.for_each_matching_line(text, collect);
  return out;
}

TEST(GrepMatcher, TheWholeTextSearchFindsExactlyTheLinesALineByLineSearchFinds) {
  // Many of these behave differently on a whole text than on a lone line. "foo\s+bar" could match
  // across "foo\nbar" although neither line matches by itself, and "\Aa" or "b\z" would hold only
  // at the ends of the text instead of at the ends of each line.
  const std::vector<std::string> patterns{
      "",        "a",         "^a",      "a$",        "^$",      "\\bfoo\\b", "foo\\s+bar", "foo[^x]bar",
      "(?s)o.b", "\\n",       "\\Aa",    "b\\z",      "(?-m)^b", "(?i)FOO",   "é+",         "x*",
      "\\Bo",    "[[:space:]]", "^\\s*$", "r$",        "(?m)^b",  "\\Qa$\\E",  "\\Ca",       "o\\b"};
  // The texts cover the ways lines can end: no text at all, a lone newline, no final newline, runs
  // of empty lines, and CRLF. The é takes two bytes, which matters to "\Ca", where \C consumes a
  // single byte.
  const std::vector<std::string> texts{
      "",
      "\n",
      "a",
      "a\n",
      "a\nb\n\nfoo bar\nfoo\nbar\nfooxbar\n",
      "foo\n\nb\na b\nab\n",
      "éé\nxé\n\n",
      "a\r\nbr\r\n\r\nfoo\r\nbar",
      "line without end foo",
      "\n\n\na",
  };
  for (const auto& p : patterns) {
    auto m = GrepMatcher::compile(p);
    ASSERT_TRUE(m) << p << ": " << m.error().text();
    for (const auto& t : texts) EXPECT_EQ(hits(*m, t, false), hits(*m, t, true)) << "pattern " << p << " text " << t;
  }
}

TEST(GrepMatcher, APatternThatDoesNotCompileIsTheEnginesOwnMessage) {
  // The list mixes malformed syntax with look-behind and a backreference, which some engines
  // accept but RE2 refuses because it cannot run them in linear time.
  for (const std::string p : {"(", "a)", "[a", "(?<=a)b", "(a)\\1", "a{2,1}"}) {
    auto m = GrepMatcher::compile(p);
    ASSERT_FALSE(m) << p;
    EXPECT_FALSE(m.error().text().empty()) << p;
  }
  // The exact wording is pinned because the command prints it to the user after "invalid regex
  // pattern: ", as the error test below expects.
  EXPECT_EQ(GrepMatcher::compile("(").error().text(), "missing ): (");
}

TEST(GrepMatcher, PatternsThatBacktrackWithoutEndElsewhereFinishOnALargeText) {
  // A backtracking engine takes time exponential in the run of "a"s on each
  // of these; RE2 answers in one pass over the text.
  std::string text;
  for (int i = 0; i < 2000; ++i) text += std::string(200, 'a') + "!\n";
  // This is the only line that ends in "a", since the 2000 before it end in "!". It is also one
  // very long run, so a cost that grows faster than the line length would show here.
  text += std::string(100000, 'a') + "\n";
  for (const std::string p : {"(a+)+$", "(a|aa)+b", "(a*)*c", "^(a|a?)+$", "(x+x+)+y|(a+)+z"}) {
    auto m = GrepMatcher::compile(p);
    ASSERT_TRUE(m) << p;
    auto found = hits(*m, text, false);
    // These two need a line that ends in "a", so only the last one matches, at 2000 + 1 = 2001.
    // The other patterns need a b, c, y or z, which the text does not contain, so the search must
    // exhaust every line to find nothing.
    if (p == "(a+)+$" || p == "^(a|a?)+$") {
      ASSERT_EQ(found.size(), 1u) << p;
      EXPECT_EQ(found[0].first, 2001u) << p;
    } else {
      EXPECT_TRUE(found.empty()) << p;
    }
  }
}

TEST(GrepMatcher, TheKindOfAMatchingLine) {
  // The two flags are facts about the line that the pattern cannot tell: whether it counts as test
  // code, and whether a symbol starts on it. They go to classify_line in this order.
  struct Case {
    std::string pattern, line;
    bool test, def;
    GrepLineKind kind;
  };
  // The order of precedence shows in the rows: the test flag wins over the definition flag, and
  // the definition flag alone is not enough, because the match must also lie outside quotes and
  // before the "{". Kind follows the position of the match, not just the line: in run("a word")
  // the pattern "word" gives String and "run" gives Call.
  const std::vector<Case> cases{
      {"parse", "fn parse(x: u8) {", false, true, GrepLineKind::Def},
      {"parse", "fn parse(x: u8) {", true, true, GrepLineKind::Test},
      {"body", "fn parse() { body() }", false, true, GrepLineKind::Call},  // only after the "{"
      {"parse", "let s = \"parse\"; fn x() {", false, true, GrepLineKind::String},  // only inside quotes
      {"parse", "\"parse\" parse {", false, true, GrepLineKind::Def},  // the second match counts
      {"parse", "pub fn parse(x: u8) -> u8", false, true, GrepLineKind::Def},  // no "{": anywhere
      {"parse", "fn parse() {}", false, false, GrepLineKind::Call},  // not a symbol's first line
      {"parse", "   // parse it", false, false, GrepLineKind::Comment},
      {"parse", "#[parse]", false, false, GrepLineKind::Comment},
      {"parse", "#include <parse.h>", false, false, GrepLineKind::Comment},
      {"parse", " * parse the rest", false, false, GrepLineKind::Comment},
      {"parse", "/* parse */", false, false, GrepLineKind::Comment},
      {"word", "run(\"a word\")", false, false, GrepLineKind::String},
      {"run", "run(\"a word\")", false, false, GrepLineKind::Call},
      {"x", "f(\"a \\\" x\")", false, false, GrepLineKind::String},  // an escaped quote does not end the text
      {"x", "f(\"it's\") x", false, false, GrepLineKind::Call},  // an apostrophe in double quotes opens nothing
      {"x", "f('x')", false, false, GrepLineKind::String},
      {"x", "f(\\\"x\")", false, false, GrepLineKind::Call},  // an escaped quote opens nothing either
  };
  for (const auto& c : cases) {
    auto m = GrepMatcher::compile(c.pattern);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->classify_line(c.line, c.test, c.def), c.kind) << c.pattern << " in " << c.line;
  }
}

TEST(JsonArray, ALargeArrayReadInSlicesIsTheArrayReadWhole) {
  std::string text = "[\n";
  // Commas, brackets, braces and an escaped quote are planted inside the string values, and a
  // comma inside a nested array's string. A splitter that ignored quoting or nesting would cut an
  // entry in the middle.
  for (int i = 0; i < 60000; ++i) {
    if (i) text += ",\n";
    text += "  {\n    \"stable_id\": \"s" + std::to_string(i) + "\", \"name\": \"n,]}\\\"" + std::to_string(i) +
            "\", \"kind\": \"Function\", \"file\": \"f" + std::to_string(i % 97) + ".rs\", \"start_line\": " +
            std::to_string(i) + ", \"end_line\": 1, \"visibility\": \"Public\", \"cognitive_complexity\": 0, "
            "\"callers\": [\"a,b\"], \"callees\": [], \"doc_comment\": \"" + std::string(200, 'd') +
            " [x] {y}\", \"has_guard_coverage\": false, \"panic_sites\": 0}";
  }
  text += "\n]\n";
  // The bound is 16777216 bytes. The filler letters alone give 60000 * 200 = 12000000, and the
  // other fields carry the text past it. The assertion stops the test from quietly running on a
  // smaller input if the entries are ever shortened.
  ASSERT_GT(text.size(), std::size_t{16} << 20);
  using Symbols = std::vector<lorvex::SymbolEntry>;
  auto sliced = lorvex::query::parse_json_array<lorvex::SymbolEntry>(text);
  ASSERT_TRUE(sliced) << sliced.error().text();
  // The plain parse of the whole text is the reference, so order and every compared field must
  // survive the slicing. The last name is then checked by hand, with its escaped quote decoded.
  EXPECT_EQ(*sliced, *core::parse_json_as<Symbols>(text));
  EXPECT_EQ(sliced->size(), 60000u);
  EXPECT_EQ((*sliced)[59999].name, "n,]}\"59999");
  // Broken anywhere, the error is the one a whole read gives.
  for (std::size_t from : {std::size_t{0}, text.size() / 3, text.size() / 2, text.size() - 2000}) {
    std::string broken = text;
    // Overwrites the opening quote of the next "kind" key, which leaves a character no JSON key
    // can start with. Starting 2000 bytes before the end still finds a key, as each entry is only
    // around 500 bytes long.
    broken[broken.find("\"kind\"", from)] = '#';
    auto whole = core::parse_json_as<Symbols>(broken);
    ASSERT_FALSE(whole);
    auto read = lorvex::query::parse_json_array<lorvex::SymbolEntry>(broken);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().text(), whole.error().text());
  }
  // The last "]" in the text closes the array, so cutting there and adding ",]" leaves a trailing
  // comma after a complete last entry. Every entry is then valid by itself, and only the array
  // around them is wrong.
  std::string trailing = text.substr(0, text.rfind(']')) + ",]";
  EXPECT_EQ(lorvex::query::parse_json_array<lorvex::SymbolEntry>(trailing).error().text(),
            core::parse_json_as<Symbols>(trailing).error().text());
  // Offsets 2, 12 and 20 separate the four elements. The commas at 6 and 9 are inside the string,
  // the one at 9 coming after an escaped quote that must not end it, and those at 16 and 30 are
  // inside nested arrays. Blanks after the closing bracket are allowed.
  EXPECT_EQ(lorvex::query::top_level_commas("[1, \"a,\\\",b\", [2, 3], {\"k\": [4,5]}]  \n"),
            (std::vector<std::size_t>{2, 12, 20}));
  // No value is returned, rather than a partial list, when something follows the array, when the
  // text is an object, or when a string is never closed.
  EXPECT_EQ(lorvex::query::top_level_commas("[1, 2] x"), std::nullopt);
  EXPECT_EQ(lorvex::query::top_level_commas("{\"a\": 1}"), std::nullopt);
  EXPECT_EQ(lorvex::query::top_level_commas("[\"open"), std::nullopt);
}

// A tree with an index that names subsystems, hotspots, a test file and
// definitions, beside files of every path class.
fs::path grep_tree(const fs::path& root) {
  write(root / ".lorvex/project.json", "{}");
  // Only core.rs has a subsystem and the hotspot mark, so only its hits can carry those labels.
  // check.rs has an ordinary source path but the kind "test", which separates what the index says
  // from what the path suggests.
  write(root / ".lorvex/files.json",
        R"([{"path": "src/core.rs", "layer": 1, "file_kind": "production", "subsystem": "core", "description": "",
  "exports": [], "hotspot": true, "fan_in": 0, "risk_score": 0.0},
 {"path": "src/plain.rs", "layer": 1, "file_kind": "production", "description": "", "exports": [], "hotspot": false,
  "fan_in": 0, "risk_score": 0.0},
 {"path": "src/check.rs", "layer": 1, "file_kind": "test", "description": "", "exports": [], "hotspot": false,
  "fan_in": 0, "risk_score": 0.0}])");
  write(root / ".lorvex/symbols.json",
        R"([{"stable_id": "a", "name": "needle", "kind": "Function", "file": "src/core.rs", "start_line": 2,
  "end_line": 4, "visibility": "Public", "cognitive_complexity": 0, "callers": [], "callees": [], "doc_comment": null,
  "has_guard_coverage": false, "panic_sites": 0}])");
  write(root / "src/core.rs", "// needle docs\npub fn needle() {\n    needle();\n}\n");
  write(root / "src/plain.rs", "fn x() { let s = \"needle\"; }\n");
  write(root / "src/check.rs", "fn t() { needle(); }\n");
  write(root / "src/loose.rs", "needle\n");  // not in the index
  write(root / "tests/it.rs", "needle\n");
  write(root / "Cargo.lock", "needle\n");
  write(root / "README.md", "needle\n");
  write(root / "scripts/run.sh", "needle\n");
  write(root / "vendor/dep.rs", "needle\n");
  write(root / "dist/out.js", "needle\n");
  write(root / "src/build/gen.rs", "needle\n");
  // Here "build" is a plain file with no extension, not a directory as in the line above.
  write(root / "lib/build", "needle\n");
  write(root / ".hidden/x.rs", "needle\n");
  write(root / "src/.secret.rs", "needle\n");
  // The first line would match, but the bytes 0xff and 0xfe can never occur in UTF-8. The whole
  // file is expected to be left out, not just the bad line.
  write(root / "src/image.rs", std::string("needle\n\xff\xfe\n"));
  return root;
}

TEST(GrepCommand, FirstPartySourceByDefaultAndEveryClassWithIncludeAll) {
  lorvex_test::TempDir tmp;
  fs::path root = grep_tree(tmp.path() / "t");
  // The link has a source file's name and points to a file with hits, so following it would report
  // the hits of core.rs a second time.
  fs::create_symlink(root / "src/core.rs", root / "src/link.rs");
  auto r = run_lorvex({"grep", "needle"}, kOperator, root);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "src/core.rs (3 hits, 1 def)\n"
            "src/loose.rs (1 hit)\n"
            "src/plain.rs (1 hit)\n"
            "\n"
            "src/core.rs:1 [comment][core][HOTSPOT] // needle docs\n"
            "src/core.rs:2 [def][core][HOTSPOT] pub fn needle() {\n"
            "src/core.rs:3 [call][core][HOTSPOT] needle();\n"
            "src/loose.rs:1 [call] needle\n"
            "src/plain.rs:1 [string] fn x() { let s = \"needle\"; }\n");
  auto all = run_lorvex({"grep", "--include-all", "needle"}, kOperator, root);
  ASSERT_EQ(all.code, 0) << all.err;
  // The leading newline in the search ties each name to the start of an output line, so a match
  // inside another path or in the hit text does not count.
  for (const std::string file : {"src/check.rs:1 [test]", "tests/it.rs:1 [test]", "Cargo.lock:1", "README.md:1",
                                 "scripts/run.sh:1", "vendor/dep.rs:1"})
    EXPECT_NE(all.out.find("\n" + file), std::string::npos) << file << "\n" << all.out;
  // These stay out even with every class switched on: build output directories, hidden names, text
  // that is not UTF-8, and symbolic links.
  for (const std::string never : {"dist/", "src/build", "lib/build", ".hidden", ".secret", "image.rs", "link.rs"})
    EXPECT_EQ(all.out.find(never), std::string::npos) << never << "\n" << all.out;
  // The index's test file needs the tests switch even though its path is plain source.
  auto tests = run_lorvex({"grep", "--include-tests", "needle"}, kOperator, root);
  EXPECT_NE(tests.out.find("src/check.rs:1 [test] fn t() { needle(); }\n"), std::string::npos) << tests.out;
  EXPECT_NE(tests.out.find("tests/it.rs:1 [test] needle\n"), std::string::npos) << tests.out;
  EXPECT_EQ(tests.out.find("vendor/"), std::string::npos);
  const std::vector<std::pair<std::string, std::string>> one_switch{{"--include-vendor", "vendor/dep.rs"},
                                                                    {"--include-config", "README.md"},
                                                                    {"--include-config", "Cargo.lock"},
                                                                    {"--include-config", "scripts/run.sh"}};
  // Each switch must admit its own class and leave the test files out, so a switch that acted like
  // --include-all would fail here.
  for (const auto& [flag, file] : one_switch) {
    auto w = run_lorvex({"grep", flag, "needle"}, kOperator, root);
    EXPECT_NE(w.out.find("\n" + file + ":1"), std::string::npos) << flag << "\n" << w.out;
    EXPECT_EQ(w.out.find("tests/it.rs"), std::string::npos) << flag;
  }
}

TEST(GrepCommand, TheSummaryShowsEightFilesRankedAndEveryHitAfterIt) {
  lorvex_test::TempDir tmp;
  fs::path root = tmp.path();
  write(root / ".lorvex/project.json", "{}");
  // f5.rs holds four matches on two lines and is expected to show "2 hits", so the count is of
  // matching lines, not of matches.
  for (int i = 1; i <= 9; ++i) write(root / ("f" + std::to_string(i) + ".rs"), i == 5 ? "x\nx x x\n" : "x\n");
  auto r = run_lorvex({"grep", "x"}, kOperator, root);
  ASSERT_EQ(r.code, 0) << r.err;
  // Nine files match, so the summary lists eight and counts 9 - 8 = 1 more. f9.rs is missing only
  // from the summary; its hit is still printed below. The hits keep the order of the ranking, with
  // f5.rs ahead of f1.rs.
  EXPECT_EQ(r.out,
            "f5.rs (2 hits)\nf1.rs (1 hit)\nf2.rs (1 hit)\nf3.rs (1 hit)\nf4.rs (1 hit)\nf6.rs (1 hit)\nf7.rs (1 hit)\n"
            "f8.rs (1 hit)\n... 1 more files\n\n"
            "f5.rs:1 [call] x\nf5.rs:2 [call] x x x\nf1.rs:1 [call] x\nf2.rs:1 [call] x\nf3.rs:1 [call] x\n"
            "f4.rs:1 [call] x\nf6.rs:1 [call] x\nf7.rs:1 [call] x\nf8.rs:1 [call] x\nf9.rs:1 [call] x\n");
}

TEST(GrepCommand, ErrorsComeInTheirOrderBeforeAnythingIsPrinted) {
  lorvex_test::TempDir tmp;
  fs::path root = tmp.path();
  write(root / "a.rs", "x\n");
  // The pattern is invalid as well, yet the missing index is what gets reported, so that check
  // comes first.
  auto none = run_lorvex({"grep", "("}, kOperator, root);
  EXPECT_EQ(none.err, "Error: No index found - run lorvex generate first\n");
  write(root / ".lorvex/project.json", "{}");
  // The file list is now broken JSON while the pattern is still invalid. The pattern error must
  // win, and the parse error appears only once the pattern is good.
  write(root / ".lorvex/files.json", "[{");
  auto bad_pattern = run_lorvex({"grep", "("}, kOperator, root);
  EXPECT_EQ(bad_pattern.err, "Error: invalid regex pattern: missing ): (\n");
  auto bad_files = run_lorvex({"grep", "x"}, kOperator, root);
  EXPECT_EQ(bad_files.code, 1);
  EXPECT_TRUE(bad_files.err.starts_with("Error: failed to parse ./.lorvex/files.json: EOF while parsing"))
      << bad_files.err;
  EXPECT_EQ(bad_files.out, "");
  // A missing file list is not an error, unlike a broken one. With only project.json present the
  // search still runs, and the hit has no index labels.
  fs::remove(root / ".lorvex/files.json");
  auto missing_lists = run_lorvex({"grep", "x"}, kOperator, root);
  EXPECT_EQ(missing_lists.out, "a.rs (1 hit)\n\na.rs:1 [call] x\n");
  // Finding nothing is a failure with exit code 1 and a message on the error stream, so a script
  // can tell it from a search with hits.
  auto nothing = run_lorvex({"grep", "zzz"}, kOperator, root);
  EXPECT_EQ(nothing.code, 1);
  EXPECT_EQ(nothing.out, "");
  EXPECT_EQ(nothing.err, "Error: No matches found.\n");
}

TEST(GrepCommand, ACatastrophicPatternOnALargeFileAnswers) {
  lorvex_test::TempDir tmp;
  fs::path root = tmp.path();
  write(root / ".lorvex/project.json", "{}");
  std::string big;
  // Each of these lines matches up to its final "!" and then fails, the worst case for nested
  // repetition. Only the last line matches, at 20000 + 1 = 20001.
  for (int i = 0; i < 20000; ++i) big += std::string(100, 'a') + "!\n";
  big += std::string(200000, 'a') + "\n";
  write(root / "big.txt.rs", big);
  auto r = run_lorvex({"grep", "^(a+)+$"}, kOperator, root);
  ASSERT_EQ(r.code, 0) << r.err;
  // Only the start of the output is compared, and the failure message is cut to 80 characters,
  // because the matching line is 200000 letters long.
  EXPECT_TRUE(r.out.starts_with("big.txt.rs (1 hit)\n\nbig.txt.rs:20001 [call] aaaa")) << r.out.substr(0, 80);
}

}  // namespace

namespace {

// A Python docstring is text: its prose and its ">>> f(x)" examples are
// strings to grep and to callers, and only the code calling the function
// is a call.
TEST(GrepCommand, DocstringLinesAreStringsNotCalls) {
  lorvex_test::TempDir tmp;
  const fs::path root = tmp.path() / "t";
  write(root / "pkg/__init__.py", "");
  write(root / "pkg/codec.py",
        "def dumps(obj):\n"
        "    \"\"\"Serialise obj.\n"
        "\n"
        "    Call dumps(obj) for the text:\n"
        "\n"
        "    >>> dumps([1, 2])\n"
        "    '[1, 2]'\n"
        "    \"\"\"\n"
        "    return str(obj)\n");
  write(root / "pkg/use.py",
        "from pkg.codec import dumps\n"
        "\n"
        "NOTE = '''dumps here is ''' + \"text\"\n"
        "\n"
        "def show(x):\n"
        "    '''Shows x.\n"
        "    >>> show(1)  # not dumps(1)\n"
        "    '''; print(dumps(x))\n"
        "    return dumps(x)\n");
  // The index comes from the tool itself here instead of being handwritten. It must exist before
  // the next two commands, since grep refuses to run without one.
  ASSERT_EQ(run_lorvex({"generate", "--purpose", "Docstrings"}, kOperator, root).code, 0);

  auto grep = run_lorvex({"grep", "dumps"}, kOperator, root);
  ASSERT_EQ(grep.code, 0) << grep.err;
  for (const std::string want : {"pkg/codec.py:4 [string]", "pkg/codec.py:6 [string]", "pkg/use.py:3 [string]",
                                 "pkg/use.py:7 [string]", "pkg/use.py:8 [call]", "pkg/use.py:9 [call]"})
    EXPECT_NE(grep.out.find("\n" + want), std::string::npos) << want << "\n" << grep.out;

  auto callers = run_lorvex({"callers", "dumps"}, kOperator, root);
  ASSERT_EQ(callers.code, 0) << callers.err;
  for (const std::string want : {"pkg/use.py:7 [string]", "pkg/use.py:8 [production]", "pkg/use.py:9 [production]"})
    EXPECT_NE(callers.out.find("\n" + want), std::string::npos) << want << "\n" << callers.out;
  EXPECT_NE(callers.out.find("production=3, tests=0, comments=0, strings=2"), std::string::npos) << callers.out;
}

}  // namespace
