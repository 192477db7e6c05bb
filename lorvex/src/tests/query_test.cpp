// The query commands through the built lorvex binary, on indexes that
// `lorvex generate` writes for the fixture trees of each language: golden
// outputs of every command (text and the --json envelope), the errors and
// exit codes of a missing index and unknown names, the operator gate,
// diff-impact and the staleness line on real git histories, callers at
// depth, and the project-root guard of the live readers.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <future>
#include <set>

#include "core/fnv.hpp"
#include "core/fs.hpp"
#include "core/json_read.hpp"
#include "lorvex_index/symbols.hpp"
#include "platform/command.hpp"
#include "lorvex_index/freshness.hpp"
#include "lorvex_index/lookup.hpp"
#include "lorvex_index/map_markdown.hpp"
#include "lorvex_index/records.hpp"
#include "lorvex_index/store.hpp"
#include "pipeline/pipeline.hpp"
#include "pipeline/refresh.hpp"
#include "query/common.hpp"
#include "query/doc_health_counts.hpp"
#include "query/term_index.hpp"
#include "tests/run.hpp"

namespace {

namespace fs = std::filesystem;
using lorvex_test::run_lorvex;
using lorvex_test::slurp;
using Env = std::map<std::string, std::optional<std::string>>;

// No clipboard: a command that would copy falls back to its other outputs.
const Env kOperator{{"LORVEX_CLI", "1"}, {"SOURCE_DATE_EPOCH", "1709164800"}, {"DISPLAY", std::nullopt},
                    {"WAYLAND_DISPLAY", std::nullopt}};
const Env kAgent{{"LORVEX_CLI", std::nullopt}, {"SOURCE_DATE_EPOCH", "1709164800"}, {"DISPLAY", std::nullopt},
                 {"WAYLAND_DISPLAY", std::nullopt}};
const fs::path kFixtures = fs::path(KAVEL_TEST_SOURCE_DIR) / "../tests/fixtures";

fs::path generated_fixture(const std::string& lang, const fs::path& into) {
  fs::path dst = into / lang;
  fs::copy(kFixtures / lang, dst, fs::copy_options::recursive);
  auto r = run_lorvex({"generate"}, kOperator, dst);
  EXPECT_EQ(r.code, 0) << lang << ": " << r.err;
  return dst;
}

std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size()) s.replace(at, from.size(), to);
  return s;
}

void git(const fs::path& dir, std::vector<std::string> args, const Env& extra = {}) {
  platform::CommandSpec spec;
  spec.program = "git";
  spec.args = {"-C", dir.string(), "-c", "user.name=Test", "-c", "user.email=test@example.com",
               "-c", "init.defaultBranch=main", "-c", "commit.gpgsign=false"};
  spec.args.insert(spec.args.end(), args.begin(), args.end());
  for (const auto& [k, v] : extra) spec.env.emplace_back(k, v);
  auto run = platform::run_command(spec);
  ASSERT_TRUE(run.succeeded()) << "git failed: " << run.err << run.spawn_error;
}

// The rust fixture as the first commit of a new repository.
fs::path committed_rust_fixture(const fs::path& into) {
  fs::path root = into / "rust";
  fs::copy(kFixtures / "rust", root, fs::copy_options::recursive);
  git(root, {"init", "-q"});
  git(root, {"add", "."});
  git(root, {"commit", "-q", "-m", "first"});
  return root;
}

struct LanguageCase {
  std::string lang, file, symbol, subsystem, words, from, to, doc_word;
};

const std::vector<LanguageCase> kLanguages{
    {"rust", "src/count.rs", "count_words", "count", "count words", "main.rs", "count.rs", "words"},
    {"python", "pkg/books.py", "make_book", "pkg", "make book", "main.py", "books.py", "books"},
    {"go", "store/get.go", "Get", "cluster", "get store", "main.go", "store/get.go", "store"},
    {"typescript", "src/lib/greet.ts", "greet", "types", "greet person", "index.ts", "types.ts", "greet"},
    {"c", "src/ring.c", "ring_push", "src", "ring push", "main.c", "ring.h", "ring"},
};

std::vector<std::vector<std::string>> commands_for(const LanguageCase& c) {
  return {
      {"summary"},
      {"tree"},
      {"tree", "--depth", "2"},
      {"cat", "--region", c.subsystem},
      {"cat", c.file},
      {"cat", c.file, "--symbol", c.symbol},
      {"cat", c.file, "--source"},
      {"callers", c.symbol},
      {"callers", c.symbol, "--depth", "all"},
      {"where", c.symbol},
      {"inspect", c.file},
      {"find", c.words},
      {"context", c.words},
      {"search", c.doc_word},
      {"trace", c.from},
      {"trace", c.from, "--mode", "execution"},
      {"path", c.from, c.to},
      {"path", c.to, c.from},
      {"read", c.file, "--symbol", c.symbol},
      {"deps", "--check"},
      {"deps", "--mermaid"},
      {"deps", "--format", "json"},
      {"validate"},
      {"validate", "--strict"},
      {"region", c.file},
      {"grep", c.symbol},
      {"grep", "--include-all", c.symbol},
      {"docs"},
      {"docs", "--undocumented"},
      {"docs", "--json"},
      {"docs", "--check"},
      {"gaps"},
      {"analyze", c.file, "--no-clipboard"},
      {"preview", "--stdout", c.file},
      {"preview", "--expand", "--stdout", c.file},
      {"concat", "--skeleton", "--stdout", c.file},
      {"style", "--stdout"},
      {"override", "cat", c.file},
      // Unknown names.
      {"cat", "nope.xx"},
      {"cat", "--region", "nope"},
      {"cat", c.file, "--symbol", "nope"},
      {"where", "nope"},
      {"callers", "nope"},
      {"inspect", "nope.xx"},
      {"read", c.file, "--symbol", "nope"},
      {"region", "nope.xx"},
      {"grep", "no such text anywhere"},
      {"grep", "("},
      {"docs", "--lang", "cobol"},
      {"validate", "--file", "NOPE.md"},
  };
}

std::string transcript(const fs::path& root, const std::vector<std::string>& args, const Env& env) {
  auto r = run_lorvex(args, env, root);
  std::string s = "$ lorvex";
  for (const auto& a : args) s += " " + a;
  s += "\n[exit " + std::to_string(r.code) + "]\n" + r.out;
  if (!r.out.empty() && r.out.back() != '\n') s += "\n[no final line break]\n";
  if (!r.err.empty()) s += "[stderr]\n" + r.err;
  s += "\n";
  return replace_all(s, root.string(), "<root>");
}

TEST(QueryGolden, EveryCommandOnEachLanguageFixtureMatchesItsGolden) {
  const bool update = std::getenv("LORVEX_UPDATE_GOLDEN") != nullptr;
  for (const auto& c : kLanguages) {
    lorvex_test::TempDir tmp;
    fs::path root = generated_fixture(c.lang, tmp.path());
    std::string text, json;
    for (const auto& args : commands_for(c)) {
      text += transcript(root, args, kOperator);
      std::vector<std::string> with_json{"--json"};
      with_json.insert(with_json.end(), args.begin(), args.end());
      json += transcript(root, with_json, kAgent);
    }
    fs::path golden_dir = kFixtures / "golden" / "queries";
    if (update) {
      fs::create_directories(golden_dir);
      lorvex_test::write(golden_dir / (c.lang + ".txt"), text);
      lorvex_test::write(golden_dir / (c.lang + ".json.txt"), json);
    }
    EXPECT_EQ(text, slurp(golden_dir / (c.lang + ".txt"))) << c.lang;
    EXPECT_EQ(json, slurp(golden_dir / (c.lang + ".json.txt"))) << c.lang;
  }
}

TEST(QueryErrors, WithoutAnIndexEveryCommandFailsWithItsOwnWording) {
  lorvex_test::TempDir tmp;
  const std::string dash = "No index found \xE2\x80\x94 run lorvex generate first";
  const std::string hyphen = "No index found - run lorvex generate first";
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
      {{"summary"}, dash},
      {{"cat", "a.rs"}, dash},
      {{"cat", "--region", "x"}, dash},
      {{"tree"}, dash},
      {{"context", "parse input"}, dash},
      {{"diff-impact", "HEAD"}, dash},
      {{"inspect", "a.rs"}, dash},
      {{"trace", "a.rs"}, dash},
      {{"path", "a.rs", "b.rs"}, dash},
      {{"callers", "x"}, hyphen},
      {{"find", "x y"}, hyphen},
      {{"search", "x"}, hyphen},
      {{"where", "x"}, hyphen},
  };
  for (const auto& [args, message] : cases) {
    auto r = run_lorvex(args, kOperator, tmp.path());
    EXPECT_EQ(r.code, 1) << args[0];
    EXPECT_EQ(r.out, "") << args[0];
    EXPECT_EQ(r.err, "Error: " + message + "\n") << args[0];
  }
  // Checks made before the index is looked for.
  auto cat = run_lorvex({"cat"}, kOperator, tmp.path());
  EXPECT_EQ(cat.err, "Error: provide a file path or --region <subsystem>\n");
  auto trace = run_lorvex({"trace", "--mode", "foo", "a.rs"}, kOperator, tmp.path());
  EXPECT_EQ(trace.err, "Error: Unknown trace mode 'foo'. Valid modes: dependency, execution\n");
  // read works without an index.
  lorvex_test::write(tmp.path() / "m.py", "def hello():\n    return 1\n");
  auto read = run_lorvex({"read", "m.py", "--symbol", "hello"}, kOperator, tmp.path());
  EXPECT_EQ(read.code, 0) << read.err;
  EXPECT_EQ(read.out, "// m.py:1-2\ndef hello():\n    return 1\n");
}

TEST(QueryErrors, AStaleFileGetsItsBannerBeforeTheCard) {
  lorvex_test::TempDir tmp;
  fs::path root = generated_fixture("rust", tmp.path());
  lorvex_test::write(root / "src/count.rs", slurp(root / "src/count.rs") + "\n// changed\n");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"cat", "count.rs"}, {"inspect", "count.rs"}, {"where", "count_words", "--file", "count.rs"}}) {
    auto r = run_lorvex(args, kOperator, root);
    EXPECT_EQ(r.code, 0) << args[0] << r.err;
    EXPECT_TRUE(r.out.starts_with("[STALE: src/count.rs modified since last index \xE2\x80\x94 run lorvex generate]\n"))
        << args[0] << ": " << r.out;
  }
}

// The card and the symbol view read only their file's hash of project.json:
// its entry (the last of two equal keys) decides the banner, and a damaged
// project.json is still the parse error.
TEST(QueryErrors, TheBannerComesFromTheFilesOwnHashInProjectJson) {
  lorvex_test::TempDir tmp;
  fs::path root = generated_fixture("rust", tmp.path());
  const fs::path project = root / ".lorvex/project.json";
  const std::string kept = slurp(project);
  const std::string key = "\"src/count.rs\": \"";
  const std::size_t at = kept.find(key);
  ASSERT_NE(at, std::string::npos) << kept;
  const std::size_t end = kept.find('"', at + key.size());
  const std::string entry = kept.substr(at, end + 1 - at);
  auto replaced = [&](const std::string& with) { return kept.substr(0, at) + with + kept.substr(end + 1); };
  const std::string stale = "[STALE: src/count.rs modified since last index \xE2\x80\x94 run lorvex generate]\n";
  struct Case {
    std::string name, text, banner;  // banner: the start of the answer; "error" for the parse error
  };
  const std::vector<Case> cases{
      {"as generated", kept, ""},
      {"another hash", replaced(key + "00\""), stale},
      {"no entry", replaced("\"src/other.rs\": \"00\""), "[NEW FILE: not yet indexed]\n"},
      {"the later of two entries", replaced(key + "00\", " + entry), ""},
      {"the earlier of two entries", replaced(entry + ", " + key + "00\""), stale},
      {"a hash that is no string", replaced(key.substr(0, key.size() - 1) + "7"), "error"},
      {"cut short", kept.substr(0, kept.size() / 2), "error"},
  };
  for (const auto& c : cases) {
    lorvex_test::write(project, c.text);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"cat", "count.rs"}, {"cat", "src/count.rs", "--symbol", "count_words"}}) {
      SCOPED_TRACE(c.name + ": " + args.back());
      auto r = run_lorvex(args, kOperator, root);
      if (c.banner == "error") {
        EXPECT_EQ(r.code, 1) << r.out;
        EXPECT_TRUE(r.err.starts_with("Error: failed to parse project.json: ")) << r.err;
        continue;
      }
      EXPECT_EQ(r.code, 0) << r.err;
      EXPECT_TRUE(r.out.starts_with(c.banner)) << r.out;
      EXPECT_EQ(r.out.find("[STALE"), c.banner == stale ? 0 : std::string::npos) << r.out;
      EXPECT_EQ(r.out.find("[NEW FILE"), c.banner.starts_with("[NEW") ? 0 : std::string::npos) << r.out;
    }
  }
}

TEST(QueryGate, ANonOperatorIsRefusedUnlessItAsksForTheEnvelope) {
  lorvex_test::TempDir tmp;
  fs::path root = generated_fixture("rust", tmp.path());
  const std::vector<std::vector<std::string>> commands{
      {"summary"},         {"cat", "src/count.rs"},       {"context", "count words"}, {"callers", "count_words"},
      {"diff-impact", "HEAD"}, {"tree"},                  {"inspect", "src/count.rs"}, {"find", "count"},
      {"search", "words"}, {"where", "count_words"},       {"read", "src/count.rs", "--symbol", "count_words"},
      {"trace", "main.rs"}, {"path", "main.rs", "count.rs"}, {"deps"}};
  for (const auto& args : commands) {
    auto refused = run_lorvex(args, kAgent, root);
    EXPECT_EQ(refused.code, 2) << args[0];
    EXPECT_EQ(refused.out, "") << args[0];
    EXPECT_TRUE(refused.err.starts_with("lorvex: this command requires operator authorization")) << args[0];
    std::vector<std::string> with_json{"--json"};
    with_json.insert(with_json.end(), args.begin(), args.end());
    auto answered = run_lorvex(with_json, kAgent, root);
    if (args[0] == "diff-impact") {
      // Not a git repository: git's own error, still through the gate.
      EXPECT_EQ(answered.code, 1) << answered.err;
      EXPECT_TRUE(answered.err.starts_with("Error: git diff failed: ")) << answered.err;
      continue;
    }
    EXPECT_EQ(answered.code, 0) << args[0] << ": " << answered.err;
    EXPECT_TRUE(answered.out.starts_with("{\"lorvex_schema_version\":\"1\",\"command\":\"" + args[0] + "\",\"text\":\""))
        << answered.out;
  }
}

TEST(QueryDiffImpact, ReportsTheFilesChangedOnARealHistory) {
  lorvex_test::TempDir tmp;
  fs::path root = committed_rust_fixture(tmp.path());
  ASSERT_EQ(run_lorvex({"generate"}, kOperator, root).code, 0);
  lorvex_test::write(root / "src/count.rs", slurp(root / "src/count.rs") + "\npub fn extra() {}\n");
  lorvex_test::write(root / "notes.txt", "not indexed\n");
  git(root, {"add", "src/count.rs", "notes.txt"});
  git(root, {"commit", "-q", "-m", "second"});

  auto none = run_lorvex({"diff-impact", "HEAD"}, kOperator, root);
  EXPECT_EQ(none.code, 0);
  EXPECT_EQ(none.out, "No changed files between HEAD and HEAD.\n");

  auto r = run_lorvex({"diff-impact", "HEAD~1"}, kOperator, root);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "Impact analysis: HEAD~1..HEAD\n"
            "\n"
            "Impact summary:\n"
            "  Changed files: 2\n"
            "  Direct callers: 2 production, 0 tests\n"
            "  Files without direct callers: 1\n"
            "  Caller resolution: static-analysis candidates (import edges + name-matched symbol refs); no LSP type "
            "resolution applied\n"
            "  Risk flags: 1 hotspots, 1 high-risk, 0 interface changes\n"
            "  Affected files: src/main.rs, src/report.rs\n"
            "\n"
            "  notes.txt   subsystem: (no subsystem)\n"
            "  src/count.rs [HOTSPOT] [HIGH RISK]   subsystem: count\n"
            "    Callers:\n"
            "      src/main.rs   (count)\n"
            "      src/report.rs   (count)\n");

  auto unknown = run_lorvex({"diff-impact", "nope"}, kOperator, root);
  EXPECT_EQ(unknown.code, 1);
  EXPECT_TRUE(unknown.err.starts_with("Error: git diff failed: fatal: ")) << unknown.err;
  EXPECT_NE(unknown.err.find("nope..HEAD"), std::string::npos) << unknown.err;

  // A revision written like an option never becomes one.
  fs::path planted = tmp.path() / "planted";
  auto injected = run_lorvex({"diff-impact", "--", "--output=" + planted.string()}, kOperator, root);
  EXPECT_EQ(injected.code, 1);
  EXPECT_FALSE(fs::exists(planted.string() + "..HEAD"));
  EXPECT_FALSE(fs::exists(planted));
  EXPECT_TRUE(injected.err.starts_with("Error: git diff failed: ")) << injected.err;
}

// The subsystem a file card and inspect name is the one region and tree
// list the file under.
TEST(QueryAgreement, EveryQueryNamesTheFilesOwnSubsystem) {
  lorvex_test::TempDir tmp;
  for (const auto& c : kLanguages) {
    const fs::path root = generated_fixture(c.lang, tmp.path());
    auto inspect = run_lorvex({"inspect", c.file}, kOperator, root);
    ASSERT_EQ(inspect.code, 0) << c.lang << ": " << inspect.err;
    const std::string key = "Subsystem:   ";
    const auto at = inspect.out.find(key);
    ASSERT_NE(at, std::string::npos) << c.lang << "\n" << inspect.out;
    const std::string subsystem = inspect.out.substr(at + key.size(), inspect.out.find('\n', at) - at - key.size());
    auto subsystems =
        core::parse_json_as<std::vector<lorvex::SubsystemIndex>>(slurp(root / ".lorvex/subsystems.json"));
    ASSERT_TRUE(subsystems) << subsystems.error().text();
    std::string listed = "none";
    for (const auto& s : *subsystems)
      if (std::find(s.files.begin(), s.files.end(), c.file) != s.files.end()) listed = s.name;
    EXPECT_EQ(subsystem, listed) << c.lang;
    EXPECT_NE(subsystem, "none") << c.lang;
    EXPECT_EQ(run_lorvex({"cat", "--region", subsystem}, kOperator, root).code, 0) << c.lang;
    auto card = run_lorvex({"cat", c.file}, kOperator, root);
    EXPECT_NE(card.out.find("[computed] Subsystem: " + subsystem + "\n"), std::string::npos) << c.lang << "\n"
                                                                                            << card.out;
  }
}

// Two files defining one name on one line hold two symbols: the caller of a
// changed function is the file that calls it, never the namesake beside it.
TEST(QueryDiffImpact, ANamesakeOnTheSameLineOfAnotherFileIsNoCaller) {
  lorvex_test::TempDir tmp;
  const fs::path root = tmp.path() / "tree";
  lorvex_test::write(root / "pkg/__init__.py", "");
  lorvex_test::write(root / "pkg/a.py", "from pkg.c import target\ndef run():\n    target()\n");
  lorvex_test::write(root / "pkg/z.py", "# the same name on the same line\ndef run():\n    pass\n");
  lorvex_test::write(root / "pkg/c.py", "def target():\n    pass\n");
  // And two methods of one name on one line of one file.
  lorvex_test::write(root / "web/one.js", "class A { run() { return 1; } } class B { run() { return 2; } }\n");
  git(root, {"init", "-q"});
  git(root, {"add", "."});
  git(root, {"commit", "-q", "-m", "first"});
  ASSERT_EQ(run_lorvex({"generate", "--purpose", "Namesakes"}, kOperator, root).code, 0);

  auto symbols = core::parse_json_as<std::vector<lorvex::SymbolEntry>>(slurp(root / ".lorvex/symbols.json"));
  ASSERT_TRUE(symbols) << symbols.error().text();
  std::set<std::string> ids;
  std::size_t runs = 0;
  for (const auto& s : *symbols) {
    EXPECT_TRUE(ids.insert(s.stable_id).second) << s.stable_id << " in " << s.file;
    runs += s.name == "run";
  }
  EXPECT_EQ(runs, 4u);

  lorvex_test::write(root / "pkg/c.py", "def target():\n    return 1\n");
  git(root, {"commit", "-q", "-am", "second"});
  auto r = run_lorvex({"diff-impact", "HEAD~1"}, kOperator, root);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("      pkg/a.py   (pkg)\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("z.py"), std::string::npos) << r.out;
}

// A loop ended by a macro inside an `else` block, which the grammar cannot
// read, leaves the functions after it their own: `where` finds each with
// its own lines, the first one ends at its closing brace, and the call
// from the later one is a caller of the first. One file has a macro name
// that reads as `while`, the other one too short for that.
TEST(QueryWhere, FunctionsAfterALoopEndedByAMacroKeepTheirOwnLines) {
  lorvex_test::TempDir tmp;
  const fs::path root = tmp.path() / "tree";
  auto file = [](const std::string& p, const std::string& loop_end) {
    return "static long " + p + "_first(int x)\n{\n\tif (x) {\n\t\tx--;\n\t} else {\n\t\tdo {\n\t\t\tx++;\n\t\t} " +
           loop_end + ";\n\t}\n\treturn x;\n}\n\nstatic long " + p + "_second(int y)\n{\n\treturn " + p +
           "_first(y);\n}\n";
  };
  lorvex_test::write(root / "src/a.c", file("a", "while_each_thread(current, tsk)"));
  lorvex_test::write(root / "src/b.c", file("b", "loop(tsk)"));
  git(root, {"init", "-q"});
  git(root, {"add", "."});
  git(root, {"commit", "-q", "-m", "first"});
  ASSERT_EQ(run_lorvex({"generate", "--purpose", "Loops"}, kOperator, root).code, 0);
  for (const std::string p : {"a", "b"}) {
    const std::string file_name = "src/" + p + ".c";
    auto second = run_lorvex({"where", p + "_second"}, kOperator, root);
    EXPECT_EQ(second.code, 0) << second.err;
    EXPECT_TRUE(second.out.starts_with(file_name + ":13-16 [function]")) << second.out << second.err;
    auto first = run_lorvex({"where", p + "_first"}, kOperator, root);
    EXPECT_TRUE(first.out.starts_with(file_name + ":1-11 [function]")) << first.out << first.err;
    auto callers = run_lorvex({"callers", p + "_first"}, kOperator, root);
    EXPECT_NE(callers.out.find(file_name + ":15 [production]"), std::string::npos) << callers.out;
    auto card = run_lorvex({"cat", file_name, "--symbol", p + "_second"}, kOperator, root);
    EXPECT_NE(card.out.find(p + "_second [function] [private] lines 13-16\nCallees: 1\n"), std::string::npos)
        << card.out;
  }
}

// Macro invocations at file scope the grammar misreads as definitions are
// no functions: `where` finds none under the macro names, and the
// functions after them keep their own lines, with the call between them.
TEST(QueryWhere, MacroInvocationsAtFileScopeAreNoFunctions) {
  lorvex_test::TempDir tmp;
  const fs::path root = tmp.path() / "tree";
  lorvex_test::write(root / "src/a.c",
                     "static DEFINE_HASHTABLE(cache, 10);\nstatic DEFINE_PER_CPU(int, hits) = { 0 };\n\nstruct key "
                     "*find_key(int id)\n{\n\treturn lookup(id);\n}\n\nstatic const DECLARE_TLV_DB_SCALE(vol_tlv, "
                     "-6000, 100, 0);\nstatic int count_keys(void)\n{\n\treturn find_key(1) != 0;\n}\n");
  git(root, {"init", "-q"});
  git(root, {"add", "."});
  git(root, {"commit", "-q", "-m", "first"});
  ASSERT_EQ(run_lorvex({"generate", "--purpose", "Macros"}, kOperator, root).code, 0);
  for (const std::string macro : {"DEFINE_HASHTABLE", "DEFINE_PER_CPU", "DECLARE_TLV_DB_SCALE"}) {
    auto r = run_lorvex({"where", macro}, kOperator, root);
    EXPECT_NE(r.code, 0) << macro << "\n" << r.out;
  }
  auto find = run_lorvex({"where", "find_key"}, kOperator, root);
  EXPECT_TRUE(find.out.starts_with("src/a.c:4-7 [function]")) << find.out << find.err;
  auto count = run_lorvex({"where", "count_keys"}, kOperator, root);
  EXPECT_TRUE(count.out.starts_with("src/a.c:10-13 [function]")) << count.out << count.err;
  auto callers = run_lorvex({"callers", "find_key"}, kOperator, root);
  EXPECT_NE(callers.out.find("src/a.c:12 [production]"), std::string::npos) << callers.out;
  auto card = run_lorvex({"cat", "src/a.c", "--symbol", "find_key"}, kOperator, root);
  EXPECT_NE(card.out.find("find_key [function] [public] lines 4-7\nCallers: 1\n"), std::string::npos) << card.out;
}

// A changed file exporting what its own subsystem offers the others is an
// interface change, whether the authors declared the interface (bare names)
// or the detector derived it ("{file stem}.{name}"); a name another
// subsystem declares is not this file's interface.
TEST(QueryDiffImpact, NamesTheInterfaceChangesOfDeclaredAndDetectedSubsystems) {
  struct Case {
    std::string name, declaration, changed, interface_line;
  };
  const std::string declared =
      "[subsystem.core]\nfiles = [\"core/**\"]\npurpose = \"Shapes\"\ninterface = [\"area\"]\n\n"
      "[subsystem.app]\nfiles = [\"app/**\"]\npurpose = \"Runs\"\ninterface = [\"double_area\"]\n";
  const std::vector<Case> cases{
      {"declared", declared, "core/shapes.py", "  core/shapes.py [HOTSPOT] [HIGH RISK]   subsystem: core\n"
                                               "    [INTERFACE CHANGE] area\n"},
      {"declared elsewhere", declared, "core/tools.py", ""},
      // app/main.py is the only file of the one detected cluster that a file
      // outside it calls; its signature gains a default.
      {"detected", "", "app/main.py", "    [INTERFACE CHANGE] run\n"},
      {"detected, used inside only", "", "core/tools.py", ""},
  };
  for (const auto& c : cases) {
    lorvex_test::TempDir tmp;
    const fs::path root = tmp.path() / "tree";
    lorvex_test::write(root / "core/__init__.py", "");
    lorvex_test::write(root / "core/shapes.py", "def area(width, height=1):\n    return width * height\n");
    lorvex_test::write(root / "core/tools.py",
                       "from core.shapes import area\n\ndef double_area(w):\n    return 2 * area(w)\n");
    lorvex_test::write(root / "app/__init__.py", "");
    lorvex_test::write(root / "app/main.py",
                       "from core.shapes import area\nfrom core.tools import double_area\n\n"
                       "def run():\n    print(area(3), double_area(4))\n");
    lorvex_test::write(root / "app/cli.py", "from app.main import run\n\ndef main():\n    run()\n");
    if (!c.declaration.empty()) lorvex_test::write(root / "lorvex.toml", c.declaration);
    git(root, {"init", "-q"});
    git(root, {"add", "."});
    git(root, {"commit", "-q", "-m", "first"});
    ASSERT_EQ(run_lorvex({"generate", "--purpose", "Shapes"}, kOperator, root).code, 0) << c.name;
    std::string text = slurp(root / c.changed);
    const auto paren = text.find("):");
    text.insert(paren, text[paren - 1] == '(' ? "times=1" : ", times=2");
    lorvex_test::write(root / c.changed, text);
    git(root, {"commit", "-q", "-am", "second"});

    auto r = run_lorvex({"diff-impact", "HEAD~1"}, kOperator, root);
    ASSERT_EQ(r.code, 0) << c.name << ": " << r.err;
    if (c.interface_line.empty()) {
      EXPECT_NE(r.out.find(", 0 interface changes\n"), std::string::npos) << c.name << "\n" << r.out;
      EXPECT_EQ(r.out.find("[INTERFACE CHANGE]"), std::string::npos) << c.name << "\n" << r.out;
    } else {
      EXPECT_NE(r.out.find(", 1 interface changes\n"), std::string::npos) << c.name << "\n" << r.out;
      EXPECT_NE(r.out.find(c.interface_line), std::string::npos) << c.name << "\n" << r.out;
    }
  }
}

// A symbol such as an arrow or a dash separates words in a query as in the
// documents, so "things\xE2\x86\x92" "alpha" finds a document about things and alpha.
TEST(QuerySearch, SymbolsBetweenWordsSeparateThem) {
  lorvex_test::TempDir tmp;
  lorvex_test::write(tmp.path() / "README.md", "# Flow\n\nEach of the things moves to alpha.\n");
  lorvex_test::write(tmp.path() / "notes.md", "# Other\n\nNothing of the kind.\n");
  lorvex_test::write(tmp.path() / "a.py", "def move():\n    return 1\n");
  ASSERT_EQ(run_lorvex({"generate", "--purpose", "Moving things"}, kOperator, tmp.path()).code, 0);
  for (const std::string query : {"things\xE2\x86\x92" "alpha", "things\xE2\x80\x94" "alpha"}) {
    auto r = run_lorvex({"search", query}, kOperator, tmp.path());
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("1. README.md"), std::string::npos) << query << "\n" << r.out;
    EXPECT_NE(r.out.find("matched: things, alpha"), std::string::npos) << query << "\n" << r.out;
  }
}

TEST(QuerySummary, TheStalenessLineCountsCommitsAndTheRecordedCommitNeverBecomesAnOption) {
  lorvex_test::TempDir tmp;
  fs::path root = committed_rust_fixture(tmp.path());
  // A fresh index: no line.
  Env now{{"LORVEX_CLI", "1"}};
  ASSERT_EQ(run_lorvex({"generate"}, now, root).code, 0);
  auto fresh = run_lorvex({"summary"}, kOperator, root);
  ASSERT_EQ(fresh.code, 0) << fresh.err;
  EXPECT_TRUE(fresh.out.starts_with("tally [authored] \xE2\x80\x94 Counts words in text files")) << fresh.out;
  for (int i = 0; i < 21; ++i) git(root, {"commit", "-q", "--allow-empty", "-m", "c" + std::to_string(i)});
  auto stale = run_lorvex({"summary"}, kOperator, root);
  EXPECT_TRUE(stale.out.starts_with("[INDEX: 21 commits stale \xE2\x80\x94 lorvex generate recommended]\n")) << stale.out;

  // A tampered commit field is not handed to git.
  fs::path project = root / ".lorvex/project.json";
  std::string text = slurp(project);
  auto at = text.find("\"generated_at_commit\": \"");
  ASSERT_NE(at, std::string::npos);
  at += std::string("\"generated_at_commit\": \"").size();
  text.replace(at, 40, "--output=" + (tmp.path() / "planted").string());
  lorvex_test::write(project, text);
  auto tampered = run_lorvex({"summary"}, kOperator, root);
  EXPECT_EQ(tampered.code, 0) << tampered.err;
  EXPECT_TRUE(tampered.out.starts_with("tally ")) << tampered.out;
  EXPECT_FALSE(fs::exists(tmp.path() / "planted..HEAD"));
}

TEST(QueryCallers, DepthFollowsTheCallLinksAndRejectsBadValues) {
  lorvex_test::TempDir tmp;
  fs::path root = tmp.path() / "chain";
  lorvex_test::write(root / "pyproject.toml", "[project]\nname = \"chain\"\ndescription = \"A call chain\"\n");
  lorvex_test::write(root / "chain/__init__.py", "");
  lorvex_test::write(root / "chain/steps.py",
                     "def leaf():\n    return 1\n\n\ndef middle():\n    return leaf()\n\n\n"
                     "def top():\n    return middle()\n\n\ndef outer():\n    return top()\n");
  ASSERT_EQ(run_lorvex({"generate"}, kOperator, root).code, 0);
  auto one = run_lorvex({"callers", "leaf"}, kOperator, root);
  ASSERT_EQ(one.code, 0) << one.err;
  EXPECT_EQ(one.out,
            "Caller candidates for 'leaf' (name matches, depth=1):\n"
            "Resolution: 1 candidates, 1 call sites unresolved/opaque\n"
            "Candidate summary: production=1, tests=0, comments=0, strings=0\n"
            "chain/steps.py:6 [production] [chain] return leaf()\n");
  auto two = run_lorvex({"callers", "leaf", "--depth", "2"}, kOperator, root);
  EXPECT_EQ(two.out, replace_all(one.out, "depth=1", "depth=2") +
                         "\nCallers at depth 2 (by call links of the index):\n"
                         "chain/steps.py:9 top [chain] calls middle\n");
  auto all = run_lorvex({"callers", "leaf", "--depth", "all"}, kOperator, root);
  EXPECT_EQ(all.out, replace_all(one.out, "depth=1", "depth=all") +
                         "\nCallers at depth 2 (by call links of the index):\n"
                         "chain/steps.py:9 top [chain] calls middle\n"
                         "\nCallers at depth 3 (by call links of the index):\n"
                         "chain/steps.py:13 outer [chain] calls top\n"
                         "\nCallers at depth 4: none\n");
  const std::vector<std::pair<std::string, std::string>> bad{
      {"0", "0"}, {"00", "0"}, {"+0", "0"}, {"-1", "-1"}, {"ALL", "ALL"}, {"", ""}, {"99999999999999999999", "99999999999999999999"}};
  for (const auto& [depth, shown] : bad) {
    auto r = run_lorvex({"callers", "leaf", "--depth", depth}, kOperator, root);
    EXPECT_EQ(r.code, 1) << depth;
    EXPECT_EQ(r.err, "Error: --depth must be a positive integer or 'all', got '" + shown + "'\n") << depth;
  }
  EXPECT_EQ(run_lorvex({"callers", "leaf", "--depth", "+2"}, kOperator, root).code, 0);
}

TEST(QueryLiveReads, ANonOperatorStaysInsideTheRootAndTheOperatorMayLeaveIt) {
  lorvex_test::TempDir tmp;
  fs::path root = generated_fixture("rust", tmp.path());
  lorvex_test::write(tmp.path() / "outside.rs", "pub fn secret() {}\n");
  fs::create_symlink(tmp.path() / "outside.rs", root / "src/link.rs");
  const std::string outside = (tmp.path() / "outside.rs").string();
  for (const std::string& target : {outside, std::string("src/link.rs")}) {
    auto agent = run_lorvex({"--json", "read", target, "--symbol", "secret"}, kAgent, root);
    EXPECT_EQ(agent.code, 1) << target;
    EXPECT_NE(agent.err.find("it lies outside the project root"), std::string::npos) << agent.err;
    EXPECT_EQ(agent.out, "");
    auto op = run_lorvex({"read", target, "--symbol", "secret"}, kOperator, root);
    EXPECT_EQ(op.code, 0) << op.err;
    EXPECT_NE(op.out.find("pub fn secret() {}"), std::string::npos);
  }
}

TEST(QueryRisk, TheStoredSumIsShownOnTheScaleOfTheLevels) {
  using lorvex::query::display_risk;
  using lorvex::query::risk_level;
  const std::vector<std::tuple<float, std::string, std::string>> cases{
      {0.0f, "0.00", "low"},  {0.5f, "0.33", "low"},   {1.0f, "0.50", "medium"},
      {2.0f, "0.67", "medium"}, {3.0f, "0.75", "high"}, {1000.0f, "1.00", "high"},
  };
  for (const auto& [stored, shown, level] : cases) {
    EXPECT_EQ(lorvex::query::fixed2(display_risk(stored)), shown) << stored;
    EXPECT_EQ(risk_level(display_risk(stored)), level) << stored;
  }
  EXPECT_EQ(risk_level(0.4f), "medium");
  EXPECT_EQ(risk_level(0.7f), "high");
  EXPECT_EQ(risk_level(0.39f), "low");
}

}  // namespace

namespace {

// A stand-in language server: it logs every message it receives, answers
// initialize, asks the client one question, reports progress and a quiescent
// status, and answers each references request first with a text id (which
// must not count) and then with one location in src/main.rs line 7. In the
// "huge" mode it answers initialize with a frame larger than any client
// should accept.
constexpr const char* kFakeServer = R"py(#!/usr/bin/env python3
import json, os, sys
mode = os.environ.get("FAKE_LSP_MODE", "confirm")
log = os.environ["FAKE_LSP_LOG"]
inp, out = sys.stdin.buffer, sys.stdout.buffer
def read():
    length = None
    while True:
        line = inp.readline()
        if not line:
            return None
        line = line.rstrip(b"\r\n")
        if not line:
            break
        if line.startswith(b"Content-Length:"):
            length = int(line.split(b":")[1])
    return json.loads(inp.read(length))
def send(m):
    b = json.dumps(m).encode()
    out.write(b"Content-Length: %d\r\n\r\n" % len(b) + b)
    out.flush()
root = None
while True:
    m = read()
    if m is None:
        break
    with open(log, "a") as f:
        f.write(json.dumps(m, sort_keys=True) + "\n")
    method = m.get("method")
    if method == "initialize":
        root = m["params"]["rootUri"]
        if mode == "huge":
            out.write(b"Content-Length: 999999999999\r\n\r\n")
            out.flush()
            continue
        send({"jsonrpc": "2.0", "id": 1, "result": {"capabilities": {}}})
    elif method == "initialized":
        send({"jsonrpc": "2.0", "id": "create", "method": "window/workDoneProgress/create", "params": {"token": "idx"}})
        send({"jsonrpc": "2.0", "method": "$/progress", "params": {"token": "idx", "value": {"kind": "begin"}}})
        send({"jsonrpc": "2.0", "method": "$/progress", "params": {"token": "idx", "value": {"kind": "end"}}})
        send({"jsonrpc": "2.0", "method": "experimental/serverStatus", "params": {"quiescent": True, "health": "ok"}})
    elif method == "textDocument/references":
        send({"jsonrpc": "2.0", "id": str(m["id"]), "result": []})
        loc = {"uri": root + "/src/main.rs", "range": {"start": {"line": 6, "character": 12}, "end": {"line": 6, "character": 23}}}
        send({"jsonrpc": "2.0", "id": m["id"], "result": [loc]})
    elif method == "shutdown":
        send({"jsonrpc": "2.0", "id": m["id"], "result": None})
    elif method == "exit":
        break
)py";

struct FakeServer {
  fs::path bin, log;
  explicit FakeServer(const fs::path& dir) : bin(dir / "bin"), log(dir / "lsp.log") {
    lorvex_test::write(bin / "rust-analyzer", kFakeServer);
    fs::permissions(bin / "rust-analyzer", fs::perms::owner_all);
  }
  Env env(const std::string& mode) const {
    Env e = kOperator;
    e["PATH"] = bin.string() + ":" + std::getenv("PATH");
    e["FAKE_LSP_MODE"] = mode;
    e["FAKE_LSP_LOG"] = log.string();
    return e;
  }
};

TEST(QueryCallersLsp, TheServerConfirmsCandidatesAndRunsNoProjectCode) {
  lorvex_test::TempDir tmp;
  fs::path root = generated_fixture("rust", tmp.path());
  FakeServer server(tmp.path());
  auto plain = run_lorvex({"callers", "count_words"}, kOperator, root);
  auto r = run_lorvex({"callers", "count_words", "--lsp"}, server.env("confirm"), root);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "Caller candidates for 'count_words' (name matches, depth=1):\n"
            "Resolution: 5 candidates, 1 resolved by rust-analyzer, 4 unresolved/opaque\n"
            "Candidate summary: production=5, tests=0, comments=0, strings=0\n"
            "src/count.rs:26 [production] [count] self.total += count_words(line);\n"
            "src/main.rs:4 [production] [count] use crate::count::count_words;\n"
            "src/main.rs:7 [production] [count] [resolved:rust-analyzer] let n = count_words(\"a b\");\n"
            "src/main.rs:16 [production] [count] fn shown(count_words: usize) -> usize {\n"
            "src/main.rs:17 [production] [count] count_words\n");
  std::string log = slurp(server.log);
  // Build scripts, procedural macros and the check on save stay off.
  EXPECT_NE(log.find("\"initializationOptions\": {\"cargo\": {\"buildScripts\": {\"enable\": false}}, \"checkOnSave\": "
                     "false, \"procMacro\": {\"enable\": false}}"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("{\"id\": \"create\", \"jsonrpc\": \"2.0\", \"result\": null}"), std::string::npos) << log;
  EXPECT_NE(log.find("\"method\": \"textDocument/didOpen\""), std::string::npos);
  EXPECT_NE(log.find("\"includeDeclaration\": false"), std::string::npos);

  // An oversized frame ends the conversation: the report is the plain one.
  fs::remove(server.log);
  auto huge = run_lorvex({"callers", "count_words", "--lsp"}, server.env("huge"), root);
  EXPECT_EQ(huge.code, 0) << huge.err;
  EXPECT_EQ(huge.out, plain.out);

  // Without --lsp, or for a symbol with no Rust definition, nothing starts.
  fs::remove(server.log);
  EXPECT_EQ(run_lorvex({"callers", "count_words"}, server.env("confirm"), root).out, plain.out);
  EXPECT_FALSE(fs::exists(server.log));
  fs::path py = generated_fixture("python", tmp.path());
  auto python = run_lorvex({"callers", "make_book", "--lsp"}, server.env("confirm"), py);
  EXPECT_EQ(python.out, run_lorvex({"callers", "make_book"}, kOperator, py).out);
  EXPECT_FALSE(fs::exists(server.log));
}

}  // namespace

namespace {

// A handwritten index with what generate does not produce yet (roles,
// quality tags, semantic summaries) and the corner cases of the layouts.
void write_index(const fs::path& root) {
  std::string exports;
  for (int i = 1; i <= 12; ++i) exports += std::string(i > 1 ? ", " : "") + "\"e" + std::to_string(i) + "\"";
  lorvex_test::write(root / ".lorvex/project.json",
                     R"({"name": "hand", "one_liner": "Hand made", "language_primary": "rust", "languages": ["rust"],
  "total_files": 6, "total_lines": 1999, "subsystems": ["core", "empty"], "entry_points": ["src/a.rs"],
  "generated_at": "2024-02-29T00:00:00Z", "varn_ast_version": "x", "file_hashes": {}, "generated_at_commit": ""})");
  auto file = [](std::string path, std::string kind, std::string extra = {}) {
    return "{\"path\": \"" + path + "\", \"layer\": 1, \"file_kind\": \"" + kind +
           "\", \"description\": \"\", \"exports\": [], \"hotspot\": false, \"fan_in\": 0, \"risk_score\": 0.0" + extra +
           "}";
  };
  std::string files = "[{\"path\": \"src/a.rs\", \"layer\": 1, \"file_kind\": \"production\", \"description\": \"A file.\", "
                      "\"exports\": [" + exports + "], \"role\": \"utility\", \"surface_tags\": [\"filesystem\"], "
                      "\"quality_tags\": [\"complex-flow\", \"undocumented\"], \"hotspot\": true, \"fan_in\": 0, "
                      "\"risk_score\": 3.0, \"evidence_lines\": [\"uses fs\"], \"semantic_summary\": \"does a\"}";
  for (std::string p : {"src/b.rs", "src/c.rs", "src/d.rs", "src/e.rs", "src/f.rs"}) files += ", " + file(p, "production");
  files += ", " + file("tests/t.rs", "test") + ", " + file("vendor/v.rs", "vendor") + "]";
  lorvex_test::write(root / ".lorvex/files.json", files);
  lorvex_test::write(root / ".lorvex/subsystems.json",
                     R"([{"name": "core", "purpose": "The core.", "files": ["src/a.rs", "src/b.rs", "src/c.rs", "src/d.rs",
  "src/e.rs", "src/f.rs"], "interface_symbols": ["e1"], "hotspot_files": ["src/z.rs"], "internal_edge_density": 0.125,
  "external_callers": 0}, {"name": "empty", "purpose": "", "files": [], "interface_symbols": [], "hotspot_files": [],
  "internal_edge_density": 0.0, "external_callers": 0}])");
  auto symbol = [](std::string id, std::string file, std::string callers = "[]") {
    return "{\"stable_id\": \"" + id + "\", \"name\": \"run\", \"kind\": \"Function\", \"file\": \"" + file +
           "\", \"start_line\": 1, \"end_line\": 2, \"visibility\": \"Public\", \"cognitive_complexity\": 0, "
           "\"callers\": " + callers + ", \"callees\": [], \"doc_comment\": null, \"has_guard_coverage\": false, "
           "\"panic_sites\": 0}";
  };
  lorvex_test::write(root / ".lorvex/symbols.json",
                     "[" + symbol("v", "vendor/v.rs") + ", " + symbol("t", "tests/t.rs") + ", " +
                         symbol("b", "src/b.rs", "[\"t\", \"gone\"]") + ", " + symbol("a", "src/a.rs") + "]");
  lorvex_test::write(root / ".lorvex/quality.json",
                     R"([{"file": "src/a.rs", "quality_score": 0.9, "import_fan_in": 2, "cognitive_complexity_max": 31,
  "doc_coverage": 0.5}, {"file": "src/b.rs", "quality_score": 0.1, "import_fan_in": 0, "cognitive_complexity_max": 0,
  "doc_coverage": 1.0}])");
  lorvex_test::write(root / ".lorvex/edges.json", "[]");
}

TEST(QueryLayouts, CardTreeWhereAndInspectOnAHandwrittenIndex) {
  lorvex_test::TempDir tmp;
  write_index(tmp.path());
  auto cat = run_lorvex({"cat", "a.rs"}, kOperator, tmp.path());
  ASSERT_EQ(cat.code, 0) << cat.err;
  EXPECT_EQ(cat.out,
            "[NEW FILE: not yet indexed]\n"
            "[HOTSPOT] [ENTRY] [ROLE:utility] a.rs [proposed] \xE2\x80\x94 A file.\n"
            "[computed] Exports: e1, e2, e3, e4, e5, e6, e7, e8, e9, e10, e11, e12\n"
            "[computed] Surface: filesystem\n"
            "[computed] Evidence:\n"
            "  - uses fs\n"
            "[computed] Quality: complex-flow (max CC=31), undocumented\n"
            "[computed] Fan-in: 0 architectural, weighted unavailable; regenerate index\n"
            "[computed] Risk score: 0.75 (high)\n"
            "[computed] Semantic: \"does a\"\n");
  auto symbol = run_lorvex({"cat", "src/b.rs", "--symbol", "run"}, kOperator, tmp.path());
  EXPECT_EQ(symbol.out,
            "[NEW FILE: not yet indexed]\n"
            "run [function] [public] lines 1-2\n"
            "Callers: 2\n"
            "  t.rs (\xE2\x80\x94)\n"
            "  ? (\xE2\x80\x94)\n"
            "Guards: no | Panic sites: 0\n");
  auto region = run_lorvex({"cat", "--region", "core", "src/a.rs"}, kOperator, tmp.path());
  EXPECT_EQ(region.out,
            "core [proposed] \xE2\x80\x94 The core.\n"
            "[computed] Files: 6 | Density: 0.12\n"
            "\n[computed] Hotspots:\n  [HOTSPOT] z.rs\n"
            "\n[computed] Interface: e1\n");
  auto names = run_lorvex({"tree"}, kOperator, tmp.path());
  EXPECT_EQ(names.out, "core    The core.\nempty\n");
  auto tree = run_lorvex({"tree", "--depth", "9"}, kOperator, tmp.path());
  EXPECT_EQ(tree.out,
            "core/\n  z.rs [HOTSPOT]\n  a.rs [ENTRY]   A file.\n  b.rs\n  c.rs\n  d.rs\n  ...\n\nempty/\n");
  auto where = run_lorvex({"where", "run"}, kOperator, tmp.path());
  EXPECT_EQ(where.out,
            "4 matches for 'run':\n(use --file to select one)\n\n"
            "  1. src/a.rs:1-2 [function] [production] [HOTSPOT]   A file.\n"
            "  2. src/b.rs:1-2 [function] [production]\n"
            "  3. tests/t.rs:1-2 [function] [test]\n"
            "  4. vendor/v.rs:1-2 [function] [unknown]\n");
  auto inspect = run_lorvex({"inspect", "src/a.rs"}, kOperator, tmp.path());
  ASSERT_EQ(inspect.code, 0) << inspect.err;
  for (const std::string line : {"Subsystem:   none\n", "  Activation sites:0\n",
                                 "  [QUALITY:complex-flow     ] max CC=31\n", "  [QUALITY:undocumented     ] doc coverage=50%\n",
                                 "  Surface:  filesystem\n", "Exports (12):\n  e1\n", "  e8\n  ... (4 more)\n",
                                 "Undocumented public (1):\n  run\n", "Risk score: 0.75 (high)\n"})
    EXPECT_NE(inspect.out.find(line), std::string::npos) << line << "\n" << inspect.out;
  auto summary = run_lorvex({"summary"}, kOperator, tmp.path());
  EXPECT_TRUE(summary.out.starts_with("hand [proposed] \xE2\x80\x94 Hand made ([computed] rust, 1k lines, 6 files)\n\n"
                                      "Subsystems:\n  core    [proposed] [proposed] The core.\n  empty   [proposed] [proposed]\n"))
      << summary.out;
  // Declared in lorvex.toml: authored.
  lorvex_test::write(tmp.path() / "lorvex.toml", "[subsystem.core]\nfiles = [\"src/**\"]\n");
  auto declared = run_lorvex({"summary"}, kOperator, tmp.path());
  EXPECT_NE(declared.out.find("  core    [authored] [declared] The core.\n"), std::string::npos) << declared.out;
  EXPECT_NE(declared.out.find("[computed] Subsystem declarations: 1 declared, 1 proposed\n"), std::string::npos);
  // A malformed project.json is the parse error even with every other file valid.
  lorvex_test::write(tmp.path() / ".lorvex/project.json", "{");
  auto broken = run_lorvex({"summary"}, kOperator, tmp.path());
  EXPECT_EQ(broken.code, 1);
  EXPECT_TRUE(broken.err.starts_with("Error: failed to parse project.json: ")) << broken.err;
}

// A damaged index file is reported as such by every query that reads it,
// naming the file and the way to mend it, never taken for an empty index
// ("symbol not found", "no path"); a file that is simply absent still is.
TEST(QueryDamagedIndex, EveryQueryNamesTheDamagedFileAndTheMend) {
  lorvex_test::TempDir tmp;
  const fs::path root = generated_fixture("python", tmp.path());
  const fs::path dir = root / ".lorvex";
  const std::string symbols = slurp(dir / "symbols.json");
  struct Case {
    std::string file;
    std::string damaged;
    std::vector<std::vector<std::string>> commands;
  };
  // One record of symbols.json with a kind no reader knows, as a damaged
  // write or a hand edit leaves it; the other files cut short.
  const std::string unknown_kind = replace_all(symbols, "\"kind\": \"Function\"", "\"kind\": \"Lambda\"");
  ASSERT_NE(unknown_kind, symbols);
  const std::vector<Case> cases = {
      {"symbols.json", unknown_kind,
       {{"where", "make_book"}, {"callers", "make_book"}, {"find", "make_book"}, {"docs"}, {"summary"},
        {"context", "books"}, {"inspect", "pkg/books.py"}}},
      {"files.json", "[{\"path\":", {{"path", "pkg/main.py", "pkg/books.py"}, {"tree", "--depth", "2"}, {"trace", "pkg/main.py"},
                                     {"region", "pkg/books.py"}, {"grep", "Book"}}},
      {"edges.json", "[", {{"path", "pkg/main.py", "pkg/books.py"}, {"trace", "pkg/main.py"}}},
      {"quality.json", "[{}]", {{"where", "make_book"}, {"find", "make_book"}}},
      {"subsystems.json", "{", {{"tree"}, {"summary"}}},
      {"doc_concepts.json", "{\"entries\": 1}", {{"search", "shelf"}}},
      {"style.json", "{", {{"style", "--stdout"}}},
  };
  for (const auto& c : cases) {
    const std::string kept = slurp(dir / c.file);
    lorvex_test::write(dir / c.file, c.damaged);
    for (const auto& command : c.commands) {
      SCOPED_TRACE(c.file + ": " + command[0]);
      auto r = run_lorvex(command, kOperator, root);
      EXPECT_EQ(r.code, 1) << r.out;
      EXPECT_NE(r.err.find(c.file + ": "), std::string::npos) << r.err;
      EXPECT_TRUE(r.err.find("failed to parse") != std::string::npos || r.err.find("Could not parse") != std::string::npos)
          << r.err;
      EXPECT_TRUE(r.err.ends_with(" \xE2\x80\x94 run lorvex generate\n")) << r.err;
    }
    lorvex_test::write(dir / c.file, kept);
  }
  auto where = run_lorvex({"where", "make_book"}, kOperator, root);
  EXPECT_EQ(where.code, 0) << where.err;
  // Absent is not damaged: an index without edges.json has no path.
  fs::remove(dir / "edges.json");
  auto path = run_lorvex({"path", "pkg/main.py", "pkg/books.py"}, kOperator, root);
  EXPECT_EQ(path.code, 0) << path.err;
  EXPECT_NE(path.out.find("No dependency path found"), std::string::npos) << path.out;
}

}  // namespace

namespace {

TEST(QueryContext, TheEmbeddingChannelComparesTheTaskWithTheStoredVectors) {
  lorvex_test::TempDir tmp;
  // A stand-in embedding helper: texts that name "count" point one way,
  // every other text the opposite way (a negative cosine shows as 0.00).
  fs::path helper = tmp.path() / "embed";
  lorvex_test::write(helper,
                     "#!/usr/bin/env python3\nimport json, sys\n"
                     "texts = json.load(sys.stdin)\n"
                     "print(json.dumps([[1.0, 0.0] if 'count' in t else [-1.0, 0.0] for t in texts]))\n");
  fs::permissions(helper, fs::perms::owner_all);
  Env env = kOperator;
  env["LORVEX_EMBED_HELPER"] = helper.string();
  fs::path root = tmp.path() / "rust";
  fs::copy(kFixtures / "rust", root, fs::copy_options::recursive);
  ASSERT_EQ(run_lorvex({"generate"}, env, root).code, 0);
  ASSERT_TRUE(fs::exists(root / ".lorvex/embeddings.bin"));
  auto r = run_lorvex({"context", "count words"}, env, root);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("src/count.rs   score=1.85\n")) << r.out;
  EXPECT_NE(r.out.find("  sym=1.00 meaning=1.00 doc=1.00 path=0.50 sub=1.00 quality=0.60 emb=1.00\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("  sym=0.00 meaning=0.00 doc=0.00 path=0.00 sub=1.00 quality=0.30 emb=0.00\n"), std::string::npos)
      << r.out;
  // Without the helper the channel is 0 everywhere and the command still answers.
  env["LORVEX_EMBED_HELPER"] = (tmp.path() / "missing").string();
  auto without = run_lorvex({"context", "count words"}, env, root);
  EXPECT_TRUE(without.out.starts_with("src/count.rs   score=1.45\n")) << without.out;
}

}  // namespace

// The look-up table beside the index only finds records: with it fresh,
// stale (left from an earlier version of the lists), cut short or missing,
// every query that reads through it answers the same, and the refresh of
// an edited file leaves one that finds the new records.
TEST(QueryLookup, FreshStaleDamagedOrMissingTableGivesTheSameAnswers) {
  const fs::path table = ".lorvex/lookup.bin";
  for (const auto& c : kLanguages) {
    lorvex_test::TempDir tmp;
    fs::path root = generated_fixture(c.lang, tmp.path());
    ASSERT_TRUE(fs::exists(root / table)) << c.lang;
    const std::vector<std::vector<std::string>> commands{
        {"where", c.symbol},
        {"where", c.symbol, "--file", c.file},
        {"where", c.symbol, "--file", "nope.xx"},
        {"where", "nope"},
        {"cat", c.file},
        {"cat", std::string(lorvex::query::file_name(c.file))},
        {"cat", c.file, "--symbol", c.symbol},
        {"cat", c.file, "--symbol", "nope"},
        {"cat", "nope.xx"},
        {"inspect", c.file},
        {"inspect", "nope.xx"},
        {"read", c.file, "--symbol", c.symbol},
        {"region", c.file},
        {"region", "nope.xx"},
        {"trace", c.from},
        {"path", c.from, c.to},
        {"path", "nope.xx", c.to},
        {"callers", c.symbol},
        {"callers", c.symbol, "--depth", "2"},
        {"callers", c.symbol, "--depth", "all"},
        {"callers", c.symbol, "--file", c.file, "--depth", "3"},
        {"callers", "nope"},
        {"tree", "--depth", "2"},
    };
    auto answers = [&] {
      std::string all;
      for (const auto& args : commands) all += transcript(root, args, kOperator);
      return all;
    };
    const std::string fresh = answers();
    fs::rename(root / table, tmp.path() / "kept.bin");
    const std::string missing = answers();
    EXPECT_EQ(fresh, missing) << c.lang;
    // A table of another version of the lists: the same bytes rewritten
    // are a new version.
    fs::copy_file(tmp.path() / "kept.bin", root / table);
    for (const char* name : {"symbols.json", "files.json", "quality.json"}) {
      const std::string bytes = slurp(root / ".lorvex" / name);
      fs::remove(root / ".lorvex" / name);
      lorvex_test::write(root / ".lorvex" / name, bytes);
    }
    EXPECT_EQ(answers(), fresh) << c.lang << " stale";
    // A table of the lists as they are now, damaged.
    lorvex::write_index_lookup(root / ".lorvex");
    const std::string current = slurp(root / table);
    ASSERT_TRUE(lorvex::IndexLookup::open(root / ".lorvex")) << c.lang;
    // Cut short.
    lorvex_test::write(root / table, current.substr(0, current.size() / 2));
    EXPECT_EQ(answers(), fresh) << c.lang << " damaged";
    // Bytes of the arrays changed in place, the size kept, so that the table
    // still opens: in the hash and edge arrays that end the file and further
    // in. The arrays of a small index fill one block, which every answer
    // reads, so a table that missed the damage would lose or invent records.
    for (const std::size_t from_end : {std::size_t{8}, std::size_t{40}, std::size_t{200}, current.size() / 3}) {
      std::string damaged = current;
      const std::size_t at = current.size() - from_end;
      for (std::size_t i = at; i < at + 8; ++i) damaged[i] = static_cast<char>(damaged[i] ^ 0x5a);
      lorvex_test::write(root / table, damaged);
      ASSERT_TRUE(lorvex::IndexLookup::open(root / ".lorvex")) << c.lang << " " << from_end;
      EXPECT_EQ(answers(), fresh) << c.lang << " damaged " << from_end << " bytes from the end";
    }
  }

  // Stale after an edit: the table of the old lists points at records that
  // moved. The refresh writes a new one that finds the edited file's.
  lorvex_test::TempDir tmp;
  fs::path root = generated_fixture("c", tmp.path());
  const std::string old_table = slurp(root / table);
  const std::string edited = "src/ring.c";
  std::ofstream(root / edited, std::ios::binary | std::ios::app) << "\nint ring_extra(void) { return 7; }\n";
  auto refreshed = lorvex::refresh_index_before_call(root, [] { return core::fail("not wanted"); });
  ASSERT_TRUE(refreshed) << refreshed.error().text();
  ASSERT_EQ(refreshed->kind, lorvex::RefreshOutcome::Kind::Incremental);
  const std::vector<std::vector<std::string>> commands{
      {"where", "ring_extra"}, {"where", "ring_push"}, {"cat", edited, "--symbol", "ring_extra"}, {"inspect", edited}};
  std::string after_refresh;
  for (const auto& args : commands) after_refresh += transcript(root, args, kOperator);
  EXPECT_NE(after_refresh.find(edited + ":"), std::string::npos) << after_refresh;
  lorvex_test::write(root / table, old_table);
  std::string with_old;
  for (const auto& args : commands) with_old += transcript(root, args, kOperator);
  fs::remove(root / table);
  std::string without;
  for (const auto& args : commands) without += transcript(root, args, kOperator);
  EXPECT_EQ(after_refresh, without);
  EXPECT_EQ(with_old, without);
}

// Callers beyond the first level and diff-impact follow the call links of
// the symbols they reach: through the table they answer as from the whole
// lists, with the table fresh, missing or damaged, and a stable id two
// files share names the one the list holds last.
TEST(QueryLookup, DeeperCallersAndDiffImpactThroughTheTableFollowTheSameLinks) {
  lorvex_test::TempDir tmp;
  const fs::path root = tmp.path() / "chain";
  lorvex_test::write(root / "pyproject.toml", "[project]\nname = \"chain\"\ndescription = \"Calls in a chain\"\n");
  lorvex_test::write(root / "pkg/core.py",
                     "def leaf():\n    return 1\n\n\ndef mid():\n    return leaf()\n\n\ndef top():\n    return mid() + leaf()\n");
  lorvex_test::write(root / "pkg/app.py",
                     "from pkg.core import top, mid\n\n\ndef main():\n    return top() + mid()\n\n\n"
                     "def again():\n    return main()\n");
  // The same stable id as app.py's again: of the two, the one symbols.json
  // holds last (here app.py's) is the one a call link names.
  lorvex_test::write(root / "pkg/zother.py", "# other\n\n\n\n\n\n\ndef again():\n    return 3\n");
  git(root, {"init", "-q"});
  git(root, {"add", "."});
  git(root, {"commit", "-q", "-m", "first"});
  lorvex_test::write(root / "pkg/core.py", slurp(root / "pkg/core.py") + "\n\ndef more():\n    return top()\n");
  lorvex_test::write(root / "pkg/zother.py", slurp(root / "pkg/zother.py") + "\n\ndef last():\n    return again()\n");
  git(root, {"commit", "-q", "-am", "second"});
  ASSERT_EQ(run_lorvex({"generate"}, kOperator, root).code, 0);
  const fs::path table = root / ".lorvex/lookup.bin";
  ASSERT_TRUE(fs::exists(table));
  const std::vector<std::vector<std::string>> commands{
      {"callers", "leaf", "--depth", "all"},
      {"callers", "leaf", "--depth", "2"},
      {"callers", "mid", "--depth", "3", "--file", "pkg/core.py"},
      {"callers", "top", "--depth", "all"},
      {"diff-impact", "HEAD~1"},
  };
  auto answers = [&] {
    std::string all;
    for (const auto& args : commands) all += transcript(root, args, kOperator);
    return all;
  };
  const std::string fresh = answers();
  EXPECT_NE(fresh.find("Callers at depth 3 (by call links of the index):\npkg/app.py:8 again [pkg] calls main\n"),
            std::string::npos)
      << fresh;
  EXPECT_NE(fresh.find("  pkg/core.py [HIGH RISK]   subsystem: pkg\n    Callers:\n      pkg/app.py   (pkg)\n"),
            std::string::npos)
      << fresh;
  const std::string current = slurp(table);
  fs::remove(table);
  EXPECT_EQ(answers(), fresh) << "missing";
  for (const std::size_t from_end : {std::size_t{8}, std::size_t{40}, current.size() / 3}) {
    std::string damaged = current;
    const std::size_t at = current.size() - from_end;
    for (std::size_t i = at; i < at + 8; ++i) damaged[i] = static_cast<char>(damaged[i] ^ 0x5a);
    lorvex_test::write(table, damaged);
    EXPECT_EQ(answers(), fresh) << "damaged " << from_end << " bytes from the end";
  }
}

// The term index reads the paths in runs of a few dozen and gathers each
// term's postings from every run: a term of every file lists every symbol
// and file holding it in the lists' order across the runs, and a term of
// one file only that file's.
TEST(QueryLookup, TermIndexGathersATermFromEveryRunOfPaths) {
  lorvex_test::TempDir tmp;
  const fs::path root = tmp.path() / "many";
  constexpr int kFiles = 150;  // more than two runs of paths
  auto letters = [](int i) { return std::string{static_cast<char>('a' + i / 26), static_cast<char>('a' + i % 26)}; };
  for (int i = 0; i < kFiles; ++i) {
    const std::string word = "q" + letters(i) + "x";
    lorvex_test::write(root / "src" / ("part_" + letters(i) + ".c"),
                       "/** Tunes the widget. */\nint widget_" + word + "(void) { return " + std::to_string(i) +
                           "; }\n\nstatic int helper_" + word + "(int v) { return v + 1; }\n");
  }
  auto r = run_lorvex({"generate", "--purpose", "Tunes widgets."}, kOperator, root);
  ASSERT_EQ(r.code, 0) << r.err;
  auto lookup = lorvex::IndexLookup::open(root / ".lorvex");
  auto index = lorvex::query::TermIndex::open(root / ".lorvex");
  ASSERT_TRUE(lookup && index);
  std::vector<std::uint32_t> every_symbol, widget_symbols, every_path;
  for (std::size_t p = 0; p < lookup->path_count(); ++p) {
    const auto elements = lookup->elements_of_path(lorvex::LookupStore::Symbols, p);
    if (elements.empty()) continue;
    every_path.push_back(static_cast<std::uint32_t>(p));
    every_symbol.insert(every_symbol.end(), elements.begin(), elements.end());
    widget_symbols.push_back(elements.front());
  }
  ASSERT_EQ(every_path.size(), static_cast<std::size_t>(kFiles));
  auto items = [](const std::vector<lorvex::query::TermIndex::Posting>& postings) {
    std::vector<std::uint32_t> out;
    for (const auto& posting : postings) out.push_back(posting.item);
    return out;
  };
  EXPECT_EQ(items(index->symbols_of("widget")), widget_symbols);
  EXPECT_EQ(items(index->files_of("widget")), every_path);
  for (const int i : {0, 63, 64, 100, kFiles - 1}) {
    const std::string word = "q" + letters(i) + "x";
    const auto path = lookup->path_index("src/part_" + letters(i) + ".c");
    ASSERT_TRUE(path) << i;
    const auto elements = lookup->elements_of_path(lorvex::LookupStore::Symbols, *path);
    EXPECT_EQ(items(index->symbols_of(word)), std::vector<std::uint32_t>(elements.begin(), elements.end())) << word;
    EXPECT_EQ(items(index->files_of(word)), std::vector<std::uint32_t>{static_cast<std::uint32_t>(*path)}) << word;
  }
  EXPECT_TRUE(index->symbols_of("zzqx").empty());
  EXPECT_FALSE(index->damaged());
}

// The table numbers every path once, in the order first named: the
// symbols' files, then those only files.json, quality.json and edges.json
// name, then the edges' targets no list named, each in list order. Edges
// enough to spread over the workers, their targets mostly paths named
// already, some outside the lists (one of them named again and again, and
// several named first in the same stretch of edges), keep that order, and
// every edge keeps its target.
TEST(QueryLookup, PathsAreNumberedInTheOrderFirstNamedWhateverTheEdgesName) {
  lorvex_test::TempDir tmp;
  const fs::path dir = tmp.path();
  // The lists as the writer lays them out: two-space pretty objects.
  auto list = [](const std::vector<std::string>& elements) {
    if (elements.empty()) return std::string("[]");
    std::string out = "[\n";
    for (std::size_t i = 0; i < elements.size(); ++i) out += (i ? ",\n  {\n" : "  {\n") + elements[i] + "\n  }";
    return out + "\n]";
  };
  auto member = [](const char* key, const std::string& value, bool last = false) {
    return std::string("    \"") + key + "\": \"" + value + "\"" + (last ? "" : ",\n");
  };
  std::vector<std::string> symbols, files, quality, edges;
  for (const char* file : {"src/b.c", "src/a.c", "src/c.c"})
    for (int n = 0; n < 3; ++n) {
      const std::string name = std::string("f") + std::to_string(n) + "_" + file[4];
      symbols.push_back(member("stable_id", std::string(file) + "::" + name) + member("name", name) +
                        member("kind", "function") + member("file", file, true));
    }
  for (const char* file : {"src/a.c", "docs/readme.md", "src/b.c", "src/d.c"}) files.push_back(member("path", file, true));
  quality.push_back(member("file", "src/e.c") + member("rule", "long"));
  quality.back().pop_back();
  quality.back().pop_back();
  const std::vector<std::string> named{"src/a.c", "src/b.c", "src/c.c", "src/d.c", "src/e.c", "docs/readme.md"};
  std::vector<std::string> targets;
  constexpr int kEdges = 20000;
  for (int i = 0; i < kEdges; ++i) {
    std::string to = named[static_cast<std::size_t>(i * 7 % 6)];
    if (i % 97 == 5) to = "include/x" + std::to_string(i) + ".h";  // named once, by this edge alone
    if (i % 1000 == 999) to = "include/common.h";                  // named again and again
    if (i >= 12000 && i < 12005) to = "include/run" + std::to_string(i) + ".h";
    targets.push_back(to);
    edges.push_back(member("from", i % 2 ? "src/a.c" : "src/f.c") + member("to", to) + member("kind", "import", true));
  }
  lorvex_test::write(dir / "symbols.json", list(symbols));
  lorvex_test::write(dir / "files.json", list(files));
  lorvex_test::write(dir / "quality.json", list(quality));
  lorvex_test::write(dir / "edges.json", list(edges));
  lorvex::write_index_lookup(dir);
  auto lookup = lorvex::IndexLookup::open(dir);
  ASSERT_TRUE(lookup);
  std::vector<std::string> expected{"src/b.c", "src/a.c", "src/c.c", "docs/readme.md", "src/d.c", "src/e.c", "src/f.c"};
  for (const std::string& to : targets)
    if (std::find(expected.begin(), expected.end(), to) == expected.end()) expected.push_back(to);
  std::vector<std::string> numbered;
  for (std::size_t p = 0; p < lookup->path_count(); ++p) numbered.emplace_back(lookup->path(p));
  EXPECT_EQ(numbered, expected);
  ASSERT_EQ(lookup->count(lorvex::LookupStore::Edges), static_cast<std::size_t>(kEdges));
  for (std::size_t i = 0; i < targets.size(); ++i) {
    const auto edge = lookup->edge(i);
    ASSERT_TRUE(edge) << i;
    ASSERT_EQ(lookup->path(edge->to), targets[i]) << i;
    ASSERT_EQ(lookup->path(edge->from), i % 2 ? "src/a.c" : "src/f.c") << i;
  }
  EXPECT_FALSE(lookup->damaged());
}

// A term's postings run over many blocks of the index, and runs of blocks
// begin inside a term's postings and inside a chunk's share of them: each
// posting still lands where the lists put it.
TEST(QueryLookup, TermIndexPostingsOverManyBlocksAnswerAsTheLists) {
  lorvex_test::TempDir tmp;
  const fs::path root = tmp.path() / "wide";
  constexpr int kFiles = 24, kPerFile = 800;  // every symbol names "widget": more than a block of its postings
  auto letters = [](int i) {
    return std::string{static_cast<char>('a' + i / 676), static_cast<char>('a' + i / 26 % 26), static_cast<char>('a' + i % 26)};
  };
  for (int f = 0; f < kFiles; ++f) {
    std::string text;
    for (int n = 0; n < kPerFile; ++n)
      text += "int widget_f" + letters(f) + "x_n" + letters(n) + "x(void) { return " + std::to_string(n) + "; }\n";
    lorvex_test::write(root / "src" / ("part_" + letters(f) + ".c"), text);
  }
  auto r = run_lorvex({"generate", "--purpose", "Tunes widgets."}, kOperator, root);
  ASSERT_EQ(r.code, 0) << r.err;
  auto lookup = lorvex::IndexLookup::open(root / ".lorvex");
  auto index = lorvex::query::TermIndex::open(root / ".lorvex");
  ASSERT_TRUE(lookup && index);
  std::vector<std::uint32_t> every_symbol;
  std::vector<std::vector<std::uint32_t>> of_path;
  for (std::size_t p = 0; p < lookup->path_count(); ++p) {
    const auto elements = lookup->elements_of_path(lorvex::LookupStore::Symbols, p);
    if (elements.empty()) continue;
    ASSERT_EQ(elements.size(), static_cast<std::size_t>(kPerFile));
    every_symbol.insert(every_symbol.end(), elements.begin(), elements.end());
    of_path.emplace_back(elements.begin(), elements.end());
  }
  ASSERT_EQ(of_path.size(), static_cast<std::size_t>(kFiles));
  auto items = [](const std::vector<lorvex::query::TermIndex::Posting>& postings) {
    std::vector<std::uint32_t> out;
    for (const auto& posting : postings) out.push_back(posting.item);
    return out;
  };
  EXPECT_EQ(items(index->symbols_of("widget")), every_symbol);
  for (int f = 0; f < kFiles; ++f) EXPECT_EQ(items(index->symbols_of("f" + letters(f) + "x")), of_path[f]) << f;
  for (int n = 0; n < kPerFile; ++n) {
    std::vector<std::uint32_t> expected;
    for (const auto& elements : of_path) expected.push_back(elements[n]);
    EXPECT_EQ(items(index->symbols_of("n" + letters(n) + "x")), expected) << n;
  }
  EXPECT_FALSE(index->damaged());
}

// A path with more symbols than one worker reads is read in pieces side by
// side and put together in order: whatever the pieces' size, the term
// index, its keys (after the index's stamp) and the documentation counts
// have the bytes of those read in one run. The file's symbols share words
// across pieces, carry doc sentences (numbered path after path) and give
// the file words of their own; a small file and a test file lie beside.
TEST(QueryLookup, TermIndexOfAPathReadInPiecesHasTheBytesOfOneReadWhole) {
  lorvex_test::TempDir tmp;
  const fs::path root = tmp.path() / "pieces";
  constexpr int kSymbols = 150;
  const std::vector<std::string> words{"gear", "spindle", "ratchet", "pawl", "cog", "lever", "axle"};
  std::string big = "/* Drives the gears of the winding train. */\n";
  for (int n = 0; n < kSymbols; ++n) {
    const std::string& a = words[n % words.size()];
    const std::string& b = words[n * 3 % words.size()];
    if (n % 3 != 2) big += "/** Turns the " + a + " past the " + b + " number " + std::to_string(n % 11) + ". */\n";
    big += "int " + a + "_" + b + "_" + std::to_string(n) + "(int " + b + ") { return " + b + " + " + std::to_string(n) +
           "; }\n";
  }
  lorvex_test::write(root / "src" / "train.c", big);
  lorvex_test::write(root / "src" / "small.c", "/* Winds the spring. */\nint wind_spring(void) { return 1; }\n");
  lorvex_test::write(root / "tests" / "train_test.c", "/* Checks the gear. */\nint check_gear(void) { return 0; }\n");
  auto r = run_lorvex({"generate", "--purpose", "Winds clocks."}, kOperator, root);
  ASSERT_EQ(r.code, 0) << r.err;
  const fs::path dir = root / ".lorvex";
  {
    auto lookup = lorvex::IndexLookup::open(dir);
    ASSERT_TRUE(lookup);
    std::size_t most = 0;
    for (std::size_t p = 0; p < lookup->path_count(); ++p)
      most = std::max(most, lookup->elements_of_path(lorvex::LookupStore::Symbols, p).size());
    ASSERT_EQ(most, static_cast<std::size_t>(kSymbols));
  }
  struct Made {
    std::string terms, keys, health;
  };
  auto made = [&](std::size_t piece) {
    const std::size_t before = lorvex::query::set_symbols_per_piece(piece);
    lorvex::query::write_term_index(dir);
    lorvex::query::set_symbols_per_piece(before);
    // The keys name the index's stamp after their magic, and their sum covers it.
    const std::string keys = slurp(dir / lorvex::query::kTermKeysFileName);
    const std::size_t head = 8 + sizeof(core::FileStamp);
    return Made{slurp(dir / lorvex::query::kTermIndexFileName),
                keys.size() > head + 8 ? keys.substr(head, keys.size() - head - 8) : std::string(),
                slurp(dir / lorvex::query::kDocHealthCountsFileName)};
  };
  const Made whole = made(kSymbols);
  ASSERT_FALSE(whole.terms.empty());
  ASSERT_FALSE(whole.keys.empty());
  ASSERT_FALSE(whole.health.empty());
  ASSERT_TRUE(lorvex::query::TermIndex::open(dir));
  for (const std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{64}, std::size_t{149}}) {
    const Made pieces = made(piece);
    EXPECT_EQ(pieces.terms, whole.terms) << piece;
    EXPECT_EQ(pieces.keys, whole.keys) << piece;
    EXPECT_EQ(pieces.health, whole.health) << piece;
  }
  auto index = lorvex::query::TermIndex::open(dir);
  ASSERT_TRUE(index);
  EXPECT_FALSE(index->symbols_of("ratchet").empty());
}

// find and context read the term index beside the table: with it fresh,
// missing, made through another table or damaged they answer as from the
// whole lists, and the refresh of an edited file leaves one that finds the
// edited file's words (an index of the lists before the edit is not used).
TEST(QueryLookup, FindAndContextThroughTheTermIndexAnswerAsTheWholeLists) {
  const fs::path terms = ".lorvex/terms.bin";
  for (const auto& c : kLanguages) {
    lorvex_test::TempDir tmp;
    fs::path root = generated_fixture(c.lang, tmp.path());
    ASSERT_TRUE(fs::exists(root / terms)) << c.lang;
    const std::vector<std::vector<std::string>> commands{
        {"find", c.words},   {"find", c.symbol},   {"find", c.doc_word},   {"find", "zzqx nothing"},
        {"find", c.file},    {"context", c.words}, {"context", c.symbol},  {"context", c.doc_word},
        {"context", c.file}, {"context", "zzqx"},
    };
    auto answers = [&] {
      std::string all;
      for (const auto& args : commands) all += transcript(root, args, kOperator);
      return all;
    };
    const std::string fresh = answers();
    EXPECT_NE(fresh.find(c.file + ":"), std::string::npos) << c.lang << fresh;
    fs::rename(root / terms, tmp.path() / "kept.bin");
    EXPECT_EQ(answers(), fresh) << c.lang << " missing";
    // Made through another table: the same lists, a table written again.
    fs::copy_file(tmp.path() / "kept.bin", root / terms);
    lorvex::write_index_lookup(root / ".lorvex");
    EXPECT_FALSE(lorvex::query::TermIndex::open(root / ".lorvex")) << c.lang;
    EXPECT_EQ(answers(), fresh) << c.lang << " stale";
    lorvex::query::write_term_index(root / ".lorvex");
    const std::string current = slurp(root / terms);
    ASSERT_TRUE(lorvex::query::TermIndex::open(root / ".lorvex")) << c.lang;
    lorvex_test::write(root / terms, current.substr(0, current.size() / 2));
    EXPECT_EQ(answers(), fresh) << c.lang << " cut short";
    // Bytes changed in place, the size kept: postings, start lines and the
    // paths' figures, which every answer of a small index reads.
    for (const std::size_t from_end : {std::size_t{8}, std::size_t{100}, current.size() / 3, current.size() / 2}) {
      std::string damaged = current;
      const std::size_t at = current.size() - from_end;
      for (std::size_t i = at; i < at + 8; ++i) damaged[i] = static_cast<char>(damaged[i] ^ 0x5a);
      lorvex_test::write(root / terms, damaged);
      ASSERT_TRUE(lorvex::query::TermIndex::open(root / ".lorvex")) << c.lang << " " << from_end;
      EXPECT_EQ(answers(), fresh) << c.lang << " damaged " << from_end << " bytes from the end";
    }
  }

  lorvex_test::TempDir tmp;
  fs::path root = generated_fixture("c", tmp.path());
  const std::string old_terms = slurp(root / terms);
  const std::string edited = "src/ring.c";
  std::ofstream(root / edited, std::ios::binary | std::ios::app)
      << "\n/** Counts the zebra stripes of the ring. */\nint ring_zebra(void) { return 7; }\n";
  auto refreshed = lorvex::refresh_index_before_call(root, [] { return core::fail("not wanted"); });
  ASSERT_TRUE(refreshed) << refreshed.error().text();
  ASSERT_EQ(refreshed->kind, lorvex::RefreshOutcome::Kind::Incremental);
  const std::vector<std::vector<std::string>> commands{{"find", "zebra stripes"}, {"context", "zebra stripes"}};
  auto answers = [&] {
    std::string all;
    for (const auto& args : commands) all += transcript(root, args, kOperator);
    return all;
  };
  const std::string after_refresh = answers();
  EXPECT_NE(after_refresh.find("ring_zebra [computed]"), std::string::npos) << after_refresh;
  EXPECT_NE(after_refresh.find(edited + "   score="), std::string::npos) << after_refresh;
  lorvex_test::write(root / terms, old_terms);
  EXPECT_EQ(answers(), after_refresh);
  fs::remove(root / terms);
  EXPECT_EQ(answers(), after_refresh);
}

// find through the term index puts only the head of its order in order:
// far down it (past hits of one described file, which show once) a run of
// hits alike up to their line, ordered by name, is still read whole, and the
// answer is the one the whole lists give.
TEST(QueryLookup, FindThroughTheTermIndexOrdersARunOfEqualHitsFarDownAsTheWholeLists) {
  lorvex_test::TempDir tmp;
  const fs::path root = tmp.path() / "ties";
  // Thirty hits of one described file rank first; then, in a file with no
  // description, six on one line whose names run against their columns.
  std::string alpha = "/* Walks the pages kept in the cache to flush them. */\n";
  for (int i = 0; i < 30; ++i)
    alpha += "int page_cache_flush_" + std::to_string(100 + i) + "(int n) { return n + " + std::to_string(i) + "; }\n";
  lorvex_test::write(root / "a/alpha.c", alpha);
  std::string beta;
  for (const char* name : {"f", "b", "e", "a", "d", "c"})
    beta += std::string("int page_cache_flush_") + name + "(int n) { return n; } ";
  lorvex_test::write(root / "b/beta.c", beta + "\n");
  lorvex_test::write(root / "README.md", "Pages.\n");
  git(root, {"init", "-q"});
  git(root, {"add", "."});
  git(root, {"commit", "-q", "-m", "first"});
  ASSERT_EQ(run_lorvex({"generate"}, kOperator, root).code, 0);
  ASSERT_TRUE(fs::exists(root / ".lorvex/terms.bin"));
  const std::string through_index = transcript(root, {"find", "page cache flush"}, kOperator);
  EXPECT_NE(through_index.find("\n2. page_cache_flush_a [computed]"), std::string::npos) << through_index;
  EXPECT_NE(through_index.find("\n7. page_cache_flush_f [computed]"), std::string::npos) << through_index;
  fs::remove(root / ".lorvex/terms.bin");
  EXPECT_EQ(transcript(root, {"find", "page cache flush"}, kOperator), through_index);
}

// The refresh before a tool call makes the look-up table and the term index
// from the ones it had and the changed files' new entries: after each edit,
// a second update from the index as it was before the refresh is made the
// same way, and both give the bytes made from the whole lists.
// A generate writes the term index and the documentation counts with the
// bytes of ones made afterwards from the lists it wrote, through its table.
TEST(QueryLookup, AGeneratesTermIndexAndCountsHaveTheBytesOfOnesMadeFromTheLists) {
  for (const auto& c : kLanguages) {
    lorvex_test::TempDir tmp;
    const fs::path root = generated_fixture(c.lang, tmp.path());
    const fs::path index = root / ".lorvex";
    const std::string terms = slurp(index / "terms.bin"), counts = slurp(index / "doc_health.json");
    ASSERT_FALSE(terms.empty()) << c.lang;
    ASSERT_FALSE(counts.empty()) << c.lang;
    lorvex::query::write_term_index(index);
    EXPECT_EQ(terms, slurp(index / "terms.bin")) << c.lang;
    EXPECT_EQ(counts, slurp(index / "doc_health.json")) << c.lang;
    // And the index it wrote is the one the queries take.
    auto opened = lorvex::query::TermIndex::open(index);
    ASSERT_TRUE(opened) << c.lang;
    EXPECT_GT(opened->sentence_count(), 0u) << c.lang;
    EXPECT_FALSE(opened->damaged()) << c.lang;
  }
}

TEST(QueryLookup, TheRefreshedTablesHaveTheBytesOfOnesMadeFromTheWholeLists) {
  const fs::path terms = ".lorvex/terms.bin", table = ".lorvex/lookup.bin", counts = ".lorvex/doc_health.json";
  const fs::path doc_table = ".lorvex/doc_table.bin";
  auto stamp_of = [](const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return core::file_stamp_of(st);
  };
  for (const auto& c : kLanguages) {
    lorvex_test::TempDir tmp;
    fs::path root = generated_fixture(c.lang, tmp.path());
    ASSERT_TRUE(fs::exists(root / terms)) << c.lang;
    std::string other;  // a second file of the fixture, the one `trace` starts from
    for (const auto& e : fs::recursive_directory_iterator(root))
      if (e.path().filename() == c.from && other.empty()) other = fs::relative(e.path(), root).generic_string();
    ASSERT_FALSE(other.empty()) << c.lang;
    const std::string appended = "\n" + std::string(c.lang == "python" ? "# " : "// ") +
                                 "Counts the zebra stripes of the striped ring buffer.\n";
    struct Edit {
      std::string what;
      std::vector<std::string> files;
      std::function<std::string(std::string)> change;
      // Whether every entry of the files stays as it was: a file whose
      // entries have call links (a generate's) gets them without.
      enum class Entries { Changed, Kept, KeptUnlessLinked } entries = Entries::Changed;
    };
    const std::vector<Edit> edits{
        {"a comment added", {c.file}, [&](std::string text) { return text + appended; }, Edit::Entries::KeptUnlessLinked},
        // The refresh records no call links, so now the file's entries are
        // those a refresh makes of it.
        {"another comment added", {c.file}, [&](std::string text) { return text + appended; }, Edit::Entries::Kept},
        {"the symbol renamed", {c.file}, [&](std::string text) { return replace_all(text, c.symbol, c.symbol + "_zebra"); }},
        {"two files changed", {c.file, other},
         [&](std::string text) { return replace_all(text, c.doc_word, "zebra") + appended; }},
        {"lines put before every symbol", {other}, [&](std::string text) { return appended + appended + text; }},
        {"every symbol gone", {c.file}, [](std::string) { return std::string("\n"); }},
        {"the symbols back", {c.file},
         [&](std::string) { return slurp(kFixtures / c.lang / c.file); }},
    };
    for (const auto& edit : edits) {
      const std::string what = c.lang + ": " + edit.what;
      const std::string symbols_before = slurp(root / ".lorvex/symbols.json"), table_before = slurp(root / table),
                        terms_before = slurp(root / terms);
      const auto symbols_stamp = stamp_of(root / ".lorvex/symbols.json");
      for (const auto& file : edit.files) lorvex_test::write(root / file, edit.change(slurp(root / file)));
      auto base = lorvex::query::TermIndexBase::take(root / ".lorvex", edit.files);
      ASSERT_TRUE(base) << what;
      // The refresh below replaces the counts this base reads beside.
      base->finish_reading();
      auto table_base = lorvex::LookupBase::take(root / ".lorvex", edit.files);
      ASSERT_TRUE(table_base) << what;
      auto refreshed = lorvex::refresh_index_before_call(root, [] { return core::fail("not wanted"); });
      ASSERT_TRUE(refreshed) << what << ": " << refreshed.error().text();
      ASSERT_EQ(refreshed->kind, lorvex::RefreshOutcome::Kind::Incremental) << what;
      const std::string by_refresh = slurp(root / terms), counts_by_refresh = slurp(root / counts);
      const std::string doc_table_by_refresh = slurp(root / doc_table);
      ASSERT_FALSE(doc_table_by_refresh.empty()) << what;
      ASSERT_FALSE(by_refresh.empty()) << what;
      ASSERT_FALSE(counts_by_refresh.empty()) << what;
      const bool kept = slurp(root / ".lorvex/symbols.json") == symbols_before;
      if (edit.entries != Edit::Entries::KeptUnlessLinked) {
        EXPECT_EQ(kept, edit.entries == Edit::Entries::Kept) << what;
      }
      if (kept) {
        // Nothing recorded of a symbol changed: the lists and the tables are
        // left as they were, and they are what the whole lists give.
        EXPECT_EQ(stamp_of(root / ".lorvex/symbols.json"), symbols_stamp) << what;
        EXPECT_EQ(slurp(root / table), table_before) << what;
        EXPECT_EQ(by_refresh, terms_before) << what;
        lorvex::query::write_term_index(root / ".lorvex");
        EXPECT_EQ(slurp(root / terms), terms_before) << what;
        EXPECT_EQ(slurp(root / counts), counts_by_refresh) << what;
        EXPECT_EQ(slurp(root / doc_table), doc_table_by_refresh) << what;
        lorvex::write_index_lookup(root / ".lorvex");
        EXPECT_EQ(slurp(root / table), table_before) << what;
        lorvex::query::write_term_index(root / ".lorvex");  // through the table as it is now
        continue;
      }
      EXPECT_TRUE(lorvex::query::update_term_index(root / ".lorvex", std::move(base))) << what;
      const std::string by_update = slurp(root / terms), counts_by_update = slurp(root / counts);
      const std::string doc_table_by_update = slurp(root / doc_table);
      lorvex::query::write_term_index(root / ".lorvex");
      const std::string whole = slurp(root / terms), whole_counts = slurp(root / counts);
      // The documentation table keeps the stamps of the lists, which the
      // whole pass leaves as they are.
      EXPECT_EQ(doc_table_by_refresh, slurp(root / doc_table)) << what;
      EXPECT_EQ(doc_table_by_update, slurp(root / doc_table)) << what;
      EXPECT_EQ(by_refresh, whole) << what;
      EXPECT_EQ(by_update, whole) << what;
      EXPECT_EQ(counts_by_refresh, whole_counts) << what;
      EXPECT_EQ(counts_by_update, whole_counts) << what;
      const std::string table_by_refresh = slurp(root / table);
      EXPECT_TRUE(lorvex::update_index_lookup(root / ".lorvex", std::move(table_base))) << what;
      const std::string table_by_update = slurp(root / table);
      lorvex::write_index_lookup(root / ".lorvex");
      const std::string whole_table = slurp(root / table);
      EXPECT_EQ(table_by_refresh, whole_table) << what;
      EXPECT_EQ(table_by_update, whole_table) << what;
      lorvex::query::write_term_index(root / ".lorvex");  // through the table as it is now
    }
  }
}

namespace {

// Lines put before every symbol of a language's fixture file.
std::string shifting_lines(const LanguageCase& c) {
  return "\n" + std::string(c.lang == "python" ? "# " : "// ") + "Shifts every symbol down.\n\n";
}

// The symbol entries of a file as it is now, for a refresh of it.
auto symbol_entries_of(const fs::path& root, const std::string& file) {
  return [root, file] { return lorvex::file_symbol_entries(file, slurp(root / file)); };
}

// A refresh of the fixture's file other than the one under test: `lines`
// put before its symbols, its entries replaced, the look-up table made
// whole.
void refresh_elsewhere(const fs::path& root, const LanguageCase& c, const std::string& lines) {
  const fs::path index = root / ".lorvex";
  lorvex_test::write(root / c.file, lines + slurp(root / c.file));
  lorvex::SymbolsMoved moved;
  ASSERT_TRUE(lorvex::replace_changed_symbols_of_files(index / "symbols.json", {c.file}, symbol_entries_of(root, c.file), &moved));
  lorvex::write_index_lookup(index);
}

// files.json with its first entry given twice: every other entry lies
// elsewhere in the new version.
void change_files_list(const fs::path& index) {
  const fs::path list = index / "files.json";
  const std::string text = slurp(list);
  const std::size_t end = text.find("\n  }");
  ASSERT_TRUE(text.starts_with("[\n  {") && end != std::string::npos) << list;
  lorvex_test::write(list, "[\n" + text.substr(2, end + 4 - 2) + ",\n" + text.substr(2));
}

// The edits a table made while symbols.json is written is checked with:
// three it must follow, then a base taken from a version another refresh
// replaced (`stale` names it) and a new version never put in place, which
// it must refuse.
struct PlannedEdit {
  std::string what;
  std::function<std::string(std::string)> change;
  enum class Base { Current, Stale, NeverPlaced } base = Base::Current;
  // Whether files.json changes too once the base is taken: the table then
  // scans it rather than taking its records from the table before (the
  // table's case alone: a refresh changes no file's entry).
  bool files_changed = false;
};
std::vector<PlannedEdit> planned_edits(const LanguageCase& c, const std::string& lines, const std::string& stale) {
  const auto shifted = [lines](std::string text) { return lines + text; };
  return {
      {"lines put before every symbol", shifted},
      {"the symbol renamed", [symbol = c.symbol](std::string text) { return replace_all(text, symbol, symbol + "_zebra"); }},
      {"lines put before them again", shifted},
      {stale, shifted, PlannedEdit::Base::Stale},
      {"a new version never put in place", shifted, PlannedEdit::Base::NeverPlaced},
  };
}

}  // namespace

// The look-up table of a refreshed symbols.json is made beside the copying
// of the kept entries, from the table before and the plan of the new
// version, and put in place once the new version is: with the bytes of a
// table made afterwards from the whole lists. A base that no longer
// describes the version replaced, or a new version never put in place,
// leaves the table there as it is.
TEST(QueryLookup, ATableMadeWhileSymbolsAreWrittenHasTheBytesOfOneMadeFromTheWholeLists) {
  const fs::path table = ".lorvex/lookup.bin";
  for (const auto& c : kLanguages) {
    lorvex_test::TempDir tmp;
    const fs::path root = generated_fixture(c.lang, tmp.path());
    const fs::path index = root / ".lorvex";
    const std::string lines = shifting_lines(c);
    auto entries_of = [&](const std::string& file) { return symbol_entries_of(root, file); };
    using Edit = PlannedEdit;
    std::vector<Edit> edits = planned_edits(c, lines, "a base taken before the list changed");
    edits.insert(edits.begin() + 1, {"files.json changed after the base was taken",
                                     [lines](std::string text) { return lines + text; }, Edit::Base::Current, true});
    for (const auto& edit : edits) {
      const std::string what = c.lang + ": " + edit.what;
      auto base = lorvex::LookupBase::take(index, {c.file});
      ASSERT_TRUE(base) << what;
      if (edit.base == Edit::Base::Stale) {
        // Another refresh replaces the version the base describes.
        ASSERT_NO_FATAL_FAILURE(refresh_elsewhere(root, c, lines)) << what;
      }
      if (edit.files_changed) {
        ASSERT_NO_FATAL_FAILURE(change_files_list(index)) << what;
      }
      const std::string table_before = slurp(root / table);
      lorvex_test::write(root / c.file, edit.change(slurp(root / c.file)));
      lorvex::SymbolsMoved moved;
      if (edit.base == Edit::Base::NeverPlaced) {
        // The plan as told, then a table whose new version never came.
        std::optional<std::pair<lorvex::SymbolsPlan, std::string>> told;
        moved.planned = [&](const lorvex::SymbolsPlan& plan) { told.emplace(plan, std::string(plan.appended)); };
        auto written = lorvex::replace_changed_symbols_of_files(index / "symbols.json", {c.file}, entries_of(c.file), &moved);
        ASSERT_TRUE(written && *written) << what;
        ASSERT_TRUE(told) << what;
        told->first.appended = told->second;
        EXPECT_FALSE(lorvex::update_index_lookup_as_planned(index, std::move(*base), told->first,
                                                            [] { return std::optional<struct stat>(); }))
            << what;
        EXPECT_EQ(slurp(root / table), table_before) << what;
        lorvex::write_index_lookup(index);
        continue;
      }
      auto replaced = lorvex::replace_symbols_and_lookup(index, {c.file}, entries_of(c.file), base, moved);
      ASSERT_TRUE(replaced) << what << ": " << replaced.error().text();
      EXPECT_TRUE(replaced->written) << what;
      EXPECT_EQ(replaced->lookup_made, edit.base == Edit::Base::Current) << what;
      EXPECT_FALSE(base) << what;  // taken by the plan either way
      if (!replaced->lookup_made) {
        EXPECT_EQ(slurp(root / table), table_before) << what;
        lorvex::write_index_lookup(index);
        continue;
      }
      const std::string made_beside = slurp(root / table);
      ASSERT_TRUE(lorvex::IndexLookup::open(index)) << what;
      lorvex::write_index_lookup(index);
      EXPECT_EQ(made_beside, slurp(root / table)) << what;
    }
  }
}

// The term index of a refreshed symbols.json is made beside the copying of
// the kept entries too, from the index before through the look-up table
// made from the plan, and put in place, with the documentation counts,
// once that table is: with the bytes of an index and counts made
// afterwards from the whole lists. A term base taken from a version other
// than the one replaced, or a new version never put in place, leaves the
// index and the counts there as they are.
TEST(QueryLookup, ATermIndexMadeWhileSymbolsAreWrittenHasTheBytesOfOneMadeFromTheWholeLists) {
  const std::vector<fs::path> made_files{".lorvex/terms.bin", ".lorvex/doc_health.json", ".lorvex/doc_table.bin"};
  for (const auto& c : kLanguages) {
    lorvex_test::TempDir tmp;
    const fs::path root = generated_fixture(c.lang, tmp.path());
    const fs::path index = root / ".lorvex";
    const std::string lines = shifting_lines(c);
    auto entries_of = [&](const std::string& file) { return symbol_entries_of(root, file); };
    auto made = [&] {
      std::vector<std::string> bytes;
      for (const auto& f : made_files) bytes.push_back(slurp(root / f));
      return bytes;
    };
    using Edit = PlannedEdit;
    const std::vector<Edit> edits = planned_edits(c, lines, "a term base taken before the list changed");
    for (const auto& edit : edits) {
      const std::string what = c.lang + ": " + edit.what;
      auto terms = lorvex::query::TermIndexBase::take(index, {c.file});
      ASSERT_TRUE(terms) << what;
      if (edit.base == Edit::Base::Stale) {
        // Another refresh replaces the version the term base was taken from.
        ASSERT_NO_FATAL_FAILURE(refresh_elsewhere(root, c, lines)) << what;
        lorvex::query::write_term_index(index);
      }
      auto table = lorvex::LookupBase::take(index, {c.file});
      ASSERT_TRUE(table) << what;
      const std::vector<std::string> before = made();
      lorvex_test::write(root / c.file, edit.change(slurp(root / c.file)));
      // The steps of the refresh, in the order of a tree whose copy takes
      // longest: the table is made on a thread of its own from the plan,
      // the term index on another once the table is told, and the kept
      // entries are copied only once the index is made and waits for the
      // table in place.
      std::future<bool> terms_made, table_made;
      std::promise<void> index_waits;
      std::promise<std::optional<struct stat>> symbols_placed;
      const lorvex::PlannedTableUse use = [&](std::shared_ptr<const lorvex::IndexLookup> planned,
                                              const core::FileStamp& replaced,
                                              std::shared_future<std::optional<lorvex::PlacedTable>> placed) {
        terms_made = std::async(std::launch::async, [&, base = std::move(*terms), planned, replaced, placed]() mutable {
          return lorvex::query::update_term_index_as_planned(index, std::move(base), *planned, replaced, [&] {
            index_waits.set_value();
            return placed.get();
          });
        });
      };
      std::optional<std::pair<lorvex::SymbolsPlan, std::string>> told;
      lorvex::SymbolsMoved moved;
      moved.planned = [&](const lorvex::SymbolsPlan& plan) {
        told.emplace(plan, std::string(plan.appended));
        told->first.appended = told->second;
        table_made = std::async(std::launch::async, [&] {
          return lorvex::update_index_lookup_as_planned(
              index, std::move(*table), told->first, [&] { return symbols_placed.get_future().get(); }, use);
        });
        // A refused index never waits: the table then goes on at once.
        if (edit.base == Edit::Base::Current) index_waits.get_future().wait();
      };
      auto written = lorvex::replace_changed_symbols_of_files(index / "symbols.json", {c.file}, entries_of(c.file), &moved);
      ASSERT_TRUE(written && *written && moved.placed) << what;
      symbols_placed.set_value(edit.base == Edit::Base::NeverPlaced ? std::nullopt
                                                                   : std::optional<struct stat>(moved.after));
      ASSERT_TRUE(table_made.valid()) << what;
      EXPECT_EQ(table_made.get(), edit.base != Edit::Base::NeverPlaced) << what;
      ASSERT_TRUE(terms_made.valid()) << what;  // told of the table either way
      const bool beside = terms_made.get();
      EXPECT_EQ(beside, edit.base == Edit::Base::Current) << what;
      if (!beside) {
        EXPECT_EQ(made(), before) << what;
        lorvex::write_index_lookup(index);
        lorvex::query::write_term_index(index);
        continue;
      }
      const std::vector<std::string> made_beside = made();
      ASSERT_TRUE(lorvex::query::TermIndex::open(index)) << what;
      lorvex::query::write_term_index(index);
      const std::vector<std::string> whole = made();
      for (std::size_t i = 0; i < made_files.size(); ++i)
        EXPECT_EQ(made_beside[i], whole[i]) << what << ": " << made_files[i].string();
    }
  }
}

// The look-up table finds a stable id by a 32-bit hash, which the id of a
// symbol of another file may share. The refresh of a file whose old or new
// id shares its hash with another file's still makes the look-up table and
// the term index from the ones there and the file's new entries, with the
// bytes the whole lists give.
TEST(QueryLookup, ARefreshUpdatesTheTablesWhenAnIdSharesItsHashWithAnotherFilesId) {
  struct Case {
    std::string name, zebra, lion;
    std::string shared_id;  // the id of src/a.c that shares the hash of lion's
    bool before_the_edit;   // whether the shared id is src/a.c's before the refresh or after it
  };
  const std::vector<Case> cases{
      {"the old id", "zebra_387847", "lion_14299", "fn::zebra_387847@src/a.c:1", true},
      {"the new id", "zebra_263677", "lion_3383", "fn::zebra_263677@src/a.c:2", false},
  };
  auto hash32 = [](std::string_view id) {
    const std::uint64_t h = core::fnv1a64(id);
    return static_cast<std::uint32_t>(h ^ (h >> 32));
  };
  testkit::for_each_case(cases, [&](const Case& c) {
    lorvex_test::TempDir tmp;
    const fs::path root = tmp.path() / "shared";
    const fs::path index = root / ".lorvex";
    lorvex_test::write(root / "src/a.c", "int " + c.zebra + "(int n) { return n + 1; }\n");
    lorvex_test::write(root / "src/b.c", "int " + c.lion + "(int n) { return n + 2; }\n");
    git(root, {"init", "-q"});
    git(root, {"add", "."});
    git(root, {"commit", "-q", "-m", "first"});
    ASSERT_EQ(run_lorvex({"generate", "--purpose", "Counters"}, kOperator, root).code, 0);
    // The premise: the ids as the C analysis writes them, the two sharing
    // their hash.
    const std::string lion_id = "fn::" + c.lion + "@src/b.c:1";
    ASSERT_NE(slurp(index / "symbols.json").find("\"" + lion_id + "\""), std::string::npos);
    ASSERT_EQ(hash32(c.shared_id), hash32(lion_id));
    auto holds_shared_id = [&] { return slurp(index / "symbols.json").find("\"" + c.shared_id + "\"") != std::string::npos; };
    ASSERT_EQ(holds_shared_id(), c.before_the_edit);

    lorvex_test::write(root / "src/a.c", "// Counts zebras.\n" + slurp(root / "src/a.c"));
    testkit::ScopedEnv timings("LORVEX_TIMINGS", "1");
    auto refreshed = lorvex::refresh_index_before_call(root, [] { return core::fail("not wanted"); });
    ASSERT_TRUE(refreshed) << refreshed.error().text();
    ASSERT_EQ(refreshed->kind, lorvex::RefreshOutcome::Kind::Incremental);
    ASSERT_EQ(holds_shared_id(), !c.before_the_edit);
    EXPECT_NE(refreshed->timings.find("\n  terms "), std::string::npos) << refreshed->timings;
    EXPECT_NE(refreshed->timings.find("\n  lookup "), std::string::npos) << refreshed->timings;
    EXPECT_EQ(refreshed->timings.find(" whole"), std::string::npos) << refreshed->timings;
    const std::string table = slurp(index / "lookup.bin"), terms = slurp(index / "terms.bin"),
                      counts = slurp(index / "doc_health.json");
    lorvex::query::write_term_index(index);
    EXPECT_EQ(slurp(index / "terms.bin"), terms);
    EXPECT_EQ(slurp(index / "doc_health.json"), counts);
    lorvex::write_index_lookup(index);
    EXPECT_EQ(slurp(index / "lookup.bin"), table);
  });
}

// `deps` takes each file's edges from the kept imports beside the index
// while the file's stamp is the one kept with them, and reads the file
// otherwise: on a tree of eight languages, every form of its answer is the
// one the source read gives, with the kept imports current, stale after
// edits, missing, damaged, or made for other nodes or module roots; and the
// refresh of the kept imports writes what a whole pass over the edited tree
// writes.
TEST(DepsKeptImports, AnswerAsTheSourceReadFreshStaleMissingOrDamaged) {
  namespace pl = lorvex::pipeline;
  testkit::TempRepo repo;
  const std::vector<std::pair<std::string, std::string>> files{
      {"go.mod", "module example.com/app\n"},
      {"Cargo.toml", "[package]\nname = \"app\"\ndescription = \"A tree of eight languages\"\n"},
      {"package.json", "{\"name\": \"app\"}\n"},
      {"requirements.txt", "\n"},
      {"Makefile", "all:\n"},
      {"Package.swift", "// swift-tools-version:5.5\n"},
      {"src/lib.rs", "pub mod util;\nuse crate::util::helper;\n\npub fn run() {\n    helper();\n}\n"},
      {"src/util.rs", "pub fn helper() {}\n"},
      {"web/app.ts", "import { x } from './lib';\n\nexport function show(): number {\n  return x;\n}\n"},
      {"web/lib.ts", "export const x = 1;\n"},
      {"py/main.py", "from py import helpers\n\n\ndef main():\n    return helpers.h()\n"},
      {"py/helpers.py", "def h():\n    return 1\n"},
      {"cmd/main.go", "package main\n\nimport \"example.com/app/pkg\"\n\nfunc main() {\n\tpkg.Do()\n}\n"},
      {"pkg/do.go", "package pkg\n\n// Do does it.\nfunc Do() {}\n"},
      {"pkg/more.go", "package pkg\n\n// More does more.\nfunc More() {\n\tDo()\n}\n"},
      {"c/ring.c", "#include \"ring.h\"\n#include \"common/defs.h\"\n\nint ring_push(int v) { return v + DEFS; }\n"},
      {"c/ring.h", "int ring_push(int v);\n"},
      {"include/common/defs.h", "#define DEFS 1\n"},
      {"Sources/App/A.swift", "public func greet() {}\n"},
      {"Sources/App/B.swift", "func run() {\n    greet()\n}\n"},
      {"site/index.html", "<html><script src=\"app.js\"></script></html>\n"},
      {"site/app.js", "export const app = 1;\n"},
  };
  for (const auto& [path, text] : files) repo.write(path, text);
  repo.git({"add", "."});
  repo.git({"commit", "-q", "-m", "one"});
  const fs::path root = repo.path(), kept_file = root / ".lorvex" / pl::kKeptImportsFileName;
  ASSERT_EQ(run_lorvex({"generate"}, kOperator, root).code, 0);
  ASSERT_TRUE(fs::exists(kept_file));
  const std::vector<std::vector<std::string>> commands{
      {"deps"}, {"deps", "--format", "json"}, {"deps", "--mermaid"}, {"deps", "--check"}};
  auto answers = [&] { return lorvex_test::answers_of(commands, kOperator, root); };
  auto source_read = [&] {
    fs::remove(kept_file);
    return answers();
  };
  // The kept imports of the tree as it is, every node current as far as
  // the stamps go (the files of the fixture are too new for generate's
  // own to be).
  auto later = [] { return lorvex::file_clock_now_ns() + 10 * lorvex::kStampGranularityNs; };
  auto kept_now = [&] {
    auto doc = lorvex::parse_map_markdown(slurp(root / "LORVEX.md"));
    EXPECT_TRUE(doc.has_value());
    pl::KeptImports kept;
    (void)pl::build_dependency_graph(root, *doc, nullptr, nullptr, &kept);
    return kept;
  };
  auto number_of = [](const pl::KeptImports& kept, std::string_view path) {
    const auto it = std::find(kept.nodes.begin(), kept.nodes.end(), path);
    EXPECT_NE(it, kept.nodes.end()) << path;
    return static_cast<std::uint32_t>(it - kept.nodes.begin());
  };

  const std::string whole = source_read();
  for (const char* target : {"c/ring.h", "include/common/defs.h", "src/util.rs", "web/lib.ts", "py/helpers.py",
                             "pkg/do.go", "Sources/App/A.swift", "site/app.js"})
    ASSERT_NE(whole.find(std::string("\"to\": \"") + target + "\""), std::string::npos) << target << "\n" << whole;
  const pl::KeptImports kept = kept_now();
  pl::write_kept_imports(root, kept, later());
  EXPECT_EQ(answers(), whole) << "kept, every node current";

  // An edge only the kept imports hold shows: they are what answers.
  pl::KeptImports added = kept;
  const std::uint32_t ring = number_of(kept, "c/ring.c");
  added.edges.insert(added.edges.begin() + added.begin[ring + 1], {number_of(kept, "web/lib.ts"), lorvex::GraphEdgeKind::Import, false});
  for (std::size_t i = ring + 1; i < added.begin.size(); ++i) ++added.begin[i];
  pl::write_kept_imports(root, added, later());
  const std::string with_added = answers();
  EXPECT_NE(with_added.find("\"from\": \"c/ring.c\",\n      \"to\": \"web/lib.ts\""), std::string::npos) << with_added;
  const std::string kept_bytes = slurp(kept_file);

  // Damaged, cut short, of another version, for other nodes or roots: the
  // whole tree is read.
  auto write_kept_bytes = [&](const std::string& bytes) { lorvex_test::write(kept_file, bytes); };
  write_kept_bytes(kept_bytes.substr(0, kept_bytes.size() / 2));
  EXPECT_EQ(answers(), whole) << "cut short";
  for (const std::size_t from_end : {std::size_t{3}, std::size_t{40}, kept_bytes.size() / 2, kept_bytes.size() - 30}) {
    std::string damaged = kept_bytes;
    damaged[damaged.size() - from_end] = static_cast<char>(damaged[damaged.size() - from_end] ^ 0x5a);
    write_kept_bytes(damaged);
    EXPECT_EQ(answers(), whole) << "damaged " << from_end << " bytes from the end";
  }
  {
    std::string other_version = kept_bytes;
    other_version[std::string_view(other_version).find('\n') - 1] = '9';
    write_kept_bytes(other_version);
    EXPECT_EQ(answers(), whole) << "another version";
  }
  {
    pl::KeptImports fewer = added;
    fewer.nodes.back() += ".gone";
    pl::write_kept_imports(root, fewer, later());
    EXPECT_EQ(answers(), whole) << "another node list";
    pl::KeptImports roots = added;
    roots.module_roots.push_back("other");
    pl::write_kept_imports(root, roots, later());
    EXPECT_EQ(answers(), whole) << "other module roots";
  }

  // Stale: a file whose stamp changed is read again, the others still
  // answer from the kept imports (the added edge stays while its file
  // does); a Go file read again reads every Go and Swift file.
  write_kept_bytes(kept_bytes);
  repo.write("py/main.py", "import py.helpers\n\n\ndef main():\n    return 2\n");
  std::string stale = answers();
  EXPECT_EQ(stale, with_added) << "an edit that keeps the file's edges";
  repo.write("c/ring.c", "#include \"ring.h\"\n\nint ring_push(int v) { return v; }\n");
  repo.write("pkg/more.go", "package pkg\n\n// More does more.\nfunc More() {}\n");
  repo.write("web/app.ts", "export function show(): number {\n  return 1;\n}\n");
  stale = answers();
  const std::string edited = source_read();
  EXPECT_NE(edited, whole);
  EXPECT_EQ(stale, edited) << "stale after edits";
  EXPECT_EQ(edited.find("\"to\": \"include/common/defs.h\""), std::string::npos) << edited;

  // The refresh brings the stale entries up to date: the bytes a whole pass
  // over the edited tree writes.
  write_kept_bytes(kept_bytes);
  pl::refresh_kept_imports(root, {"py/main.py", "c/ring.c", "pkg/more.go", "web/app.ts"}, later());
  const std::string refreshed = slurp(kept_file);
  pl::write_kept_imports(root, kept_now(), later());
  EXPECT_EQ(refreshed, slurp(kept_file)) << "refreshed";
  EXPECT_EQ(answers(), edited) << "refreshed";
  // Through the refresh before a tool call: generate's kept imports, the
  // edited files refreshed.
  ASSERT_EQ(run_lorvex({"generate"}, kOperator, root).code, 0);
  repo.write("c/ring.c", "#include \"ring.h\"\n#include \"common/defs.h\"\n\nint ring_push(int v) { return v; }\n");
  ASSERT_TRUE(lorvex::refresh_index_incremental(root, {"c/ring.c"}));
  const std::string after_refresh = answers();
  EXPECT_EQ(after_refresh, source_read()) << "after the refresh before a call";
  EXPECT_NE(after_refresh.find("\"to\": \"include/common/defs.h\""), std::string::npos);
}
