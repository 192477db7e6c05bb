// The documents the rendering commands build: concat's skeletons, analyze's
// call graph, roles and hotspot scores, preview's sections and limits, and
// style's template; then the delivery and status lines through the binary.
#include <gtest/gtest.h>

#include "commands/rendering_cmds.hpp"
#include "tests/run.hpp"

namespace {

namespace fs = std::filesystem;
using lorvex_test::run_lorvex;
using lorvex_test::slurp;
using lorvex_test::write;
using lorvex_test::Env;

// Checks the text that the rendering commands produce, at two levels. The Skeleton, Analyze and
// Preview tests call the library functions directly on source held in strings and compare exact
// text, so spacing, order and limits are all part of what is fixed. The Rendering and Style tests
// run the built binary in a temporary folder and check its two streams apart: documents on
// standard output or in a file, status and error lines on standard error. Those runs start from
// this environment, which has no display to copy to, so a clipboard exists only where a test sets
// one up.
const Env& kOperator = lorvex_test::kOperatorNoClipboard;

TEST(Skeleton, BodiesBecomeOneMarkerLineByTheLanguagesRule) {
  struct Case {
    std::string ext, in, out;
  };
  // Only bodies that span lines are folded: fn g() { 1 } and the class on one line stay as they
  // are, and so does the interface. A nested block goes with its function, so the if inside h
  // counts as 3 lines under one marker. In Rust the marker is indented by four spaces even inside
  // an impl, while in Python it sits deeper than its def. The extension is matched by case: the
  // text under RS comes back unchanged.
  const std::vector<Case> cases{
      {"rs", "pub fn f() {\n  a\n  b\n  c\n}\n", "pub fn f() {\n    // ... [3 lines omitted]\n}\n"},
      {"rs", "fn g() { 1 }\n", "fn g() { 1 }\n"},
      {"rs", "impl S {\n    pub fn new() -> Self {\n        S\n    }\n}\n",
       "impl S {\n    pub fn new() -> Self {\n    // ... [1 lines omitted]\n    }\n}\n"},
      {"rs", "fn h() {\n    if x {\n        y\n    }\n}", "fn h() {\n    // ... [3 lines omitted]\n}\n"},
      {"rs", "fn open() {\n    a\n", "fn open() {\n"},  // an unclosed body loses its lines without a marker
      {"rs", "async fn a() {\n\n}\n", "async fn a() {\n    // ... [1 lines omitted]\n}\n"},
      {"ts", "export interface Props {\n  name: string;\n}\n", "export interface Props {\n  name: string;\n}\n"},
      {"ts", "const f = async () => {\n  body\n};\n", "const f = async () => {\n    // ... [1 lines omitted]\n};\n"},
      {"js", "class A { x = {}; }\n", "class A { x = {}; }\n"},
      {"js", "if (ok) {\n  go()\n}\n", "if (ok) {\n    // ... [1 lines omitted]\n}\n"},
      {"py", "def a():\n    x\n    y\n\ndef b():\n    z\n", "def a():\n    # ... [2 lines omitted]\ndef b():\n    z\n"},
      {"py", "class C:\n" + std::string("    m\n") + "    m\n    m\n    m\n    m\n    m\n    m\n    m\n    m\n",
       "class C:\n    # ... [9 lines omitted]\n"},
      {"py", "def a():\n\tbody\n", "def a():\n\tbody\n"},
      {"py", "  def a():\n    x\n", "  def a():\n      # ... [1 lines omitted]\n"},
      {"tsx", "fn f() {\n a\n}\n", "fn f() {\n a\n}\n"},
      {"RS", "fn f() {\n a\n}\n", "fn f() {\n a\n}\n"},
  };
  // All rows share this one assertion and the loop goes on after a failure, so the message has to
  // name the extension and the input.
  for (const auto& c : cases) EXPECT_EQ(lorvex::skeletonize_source(c.in, c.ext), c.out) << c.ext << ": " << c.in;
}

TEST(Analyze, CallGraphRolesAndHotspots) {
  const std::string source =
      "pub fn load() {\n"
      "    parse();\n"
      "    parse();\n"
      "    check();\n"
      "    std::fs::read();\n"
      "    std::io::stdin();\n"
      "}\n"
      "fn parse() {\n"
      "    check();\n"
      "}\n"
      "fn check() {}\n"
      "fn edge() {\n"
      "    a::x();\n"
      "    b::y();\n"
      "}\n"
      "struct Walker {}\n"
      "impl Walker {\n"
      "    fn walk(&self) {\n"
      "        self.walk();\n"
      "    }\n"
      "}\n";
  auto a = lorvex::analyze_file_structure("m.rs", source);
  // load gives parse, parse and check, and parse gives check: 3 + 1 = 4.
  EXPECT_EQ(a.internal_edges, 4u);  // two calls to parse count twice
  EXPECT_EQ(a.external_edges, 5u);  // four qualified outside calls and the qualified call to itself
  // An unknown name fails the test but still returns default metrics, so the checks that follow
  // run on and may fail as well.
  auto find = [&](const std::string& name) {
    for (const auto& f : a.functions)
      if (f.name == name) return f;
    ADD_FAILURE() << name;
    return lorvex::FunctionMetrics{};
  };
  // Roles follow from visibility and calls together: load is public and has no caller in the file,
  // parse is private with both a caller and a callee, and edge makes only outside calls.
  EXPECT_EQ(find("load").role, lorvex::FunctionRole::Entry);
  // The list of callees is sorted and free of duplicates, unlike the edge count: the calls parse,
  // parse, check become check, parse.
  EXPECT_EQ(find("load").calls, (std::vector<std::string>{"check", "parse"}));
  EXPECT_EQ(find("parse").role, lorvex::FunctionRole::Helper);
  EXPECT_EQ(find("check").called_by, (std::vector<std::string>{"load", "parse"}));
  EXPECT_EQ(find("edge").role, lorvex::FunctionRole::Boundary);
  // self.walk() names a function of this file, yet the qualifier makes it an external call, so it
  // adds no internal edge.
  EXPECT_EQ(find("walk").external_calls, 1u);
  // load (2 + 2 external) and check (2 x 2 callers) tie at 4: by name.
  EXPECT_EQ(a.functions[0].name, "check");
  EXPECT_EQ(a.functions[1].name, "load");
  // Stops the test here if the list is empty, because the next line reads its first element.
  ASSERT_EQ(a.classes.size(), 1u);
  EXPECT_EQ(a.classes[0].name, "Walker");

  // The example of a public orchestrator: fan-in 1, fan-out 3, complexity 12, 4 external calls.
  lorvex::IntraFileAnalysis shown;
  lorvex::FunctionMetrics load;
  load.name = "load";
  load.public_ = true;
  load.fan_in = 1;
  load.fan_out = 3;
  load.calls = {"a", "b", "c"};
  load.called_by = {"main"};
  load.cognitive_complexity = 12;
  load.external_calls = 4;
  // Complexity / 5, plus twice the fan-in, plus the fan-out, plus the external calls: 2.4 + (2 +
  // 3) + 4 = 11.4, which is printed as 11. The renderer shows the stored score, so it has to be
  // filled in by hand here.
  load.hotspot = 12.0f / 5.0f + 5.0f + 4.0f;
  load.role = lorvex::FunctionRole::Orchestrator;
  lorvex::FunctionMetrics low;
  low.name = "low";
  // Just under the bound: 4.8 would round to 5, yet the line for low carries no score, so the
  // bound is tested on the unrounded value. The function at exactly 5 does get its score shown.
  low.hotspot = 4.8f;
  lorvex::FunctionMetrics five;
  five.name = "five";
  five.hotspot = 5.0f;
  shown.functions = {load, five, low};
  // The edge totals come from the analysis itself and are not summed from the functions: load has
  // fan-out 3 while the shape line says 0. Parts with nothing to tell are left out, such as ext at
  // zero and the two call lists.
  EXPECT_EQ(lorvex::render_file_analysis(shown, "src/m.rs"),
            "## Intra-file analysis: src/m.rs\n\n"
            "**Shape:** 3 functions, 0 internal edges, 0 external edges\n\n"
            "**Roles:** 1 orchestrator, 2 leaf\n\n"
            "### Functions (by hotspot score)\n\n"
            "- `pub load` **[orchestrator]** \xE2\x80\x94 fan-in:1 fan-out:3 cc:12 ext:4 **hotspot:11**\n"
            "  calls: a, b, c\n"
            "  called by: main\n"
            "- `five` **[leaf]** \xE2\x80\x94 fan-in:0 fan-out:0 cc:0 **hotspot:5**\n"
            "- `low` **[leaf]** \xE2\x80\x94 fan-in:0 fan-out:0 cc:0\n");
  // Counts sort as text: 10 before 2.
  lorvex::IntraFileAnalysis many;
  // Default metrics have the leaf role, so this alone yields ten leaves.
  for (int i = 0; i < 10; ++i) many.functions.push_back(lorvex::FunctionMetrics{});
  for (int i = 0; i < 2; ++i) {
    lorvex::FunctionMetrics e;
    e.role = lorvex::FunctionRole::Entry;
    many.functions.push_back(e);
  }
  // With "1 orchestrator, 2 leaf" above, this rules out numeric order in either direction:
  // ascending would put 2 first here, and descending would put 2 first there.
  EXPECT_NE(lorvex::render_file_analysis(many, "x").find("**Roles:** 10 leaf, 2 entry\n"), std::string::npos);
  // Without functions the roles line and the function list disappear, headings included, and only
  // the title and the shape remain.
  EXPECT_EQ(lorvex::render_file_analysis({}, "x.txt"),
            "## Intra-file analysis: x.txt\n\n**Shape:** 0 functions, 0 internal edges, 0 external edges\n\n");
}

TEST(Preview, SectionsLimitsAndTheDependencyFilter) {
  // Each item serves one rule below: four module doc lines against a limit of three, seven
  // parameters against a limit of four, a private struct, and five qualified calls of which two
  // count as dependencies.
  std::string source =
      "//! Store of values.\n//! Second line.\n//! Third line.\n//! Fourth line.\n"
      "pub struct Store {\n    pub path: String,\n}\n"
      "struct Hidden {}\n"
      "pub const MAX: usize = 3;\n"
      "impl Store {\n"
      "    /// Opens the store.\n"
      "    pub fn open(self, path: &Path) {\n"
      "        std::fs::read(path);\n"
      "        self.client.get();\n"
      "        Config::Builder::new();\n"
      "        self.go();\n"
      "        fs::write();\n"
      "    }\n"
      "}\n"
      "pub fn many(a: u8, b: u8, c: u8, d: u8, e: u8, f: u8, g: u8) {}\n";
  const std::string plain = lorvex::render_preview("store.rs", source, false, ".");
  // The method count comes from the separate impl block, which is matched to the struct by name.
  EXPECT_NE(plain.find("- `pub struct Store` (1 fields, 1 methods)\n"), std::string::npos) << plain;
  EXPECT_EQ(plain.find("Hidden"), std::string::npos) << plain;
  // Hidden is missing from the listing but still counted: 2 types, 1 of them public.
  EXPECT_NE(plain.find("**Shape:** 2 fn (2 pub, 0 priv), 2 types (1 pub), "), std::string::npos) << plain;
  EXPECT_NE(plain.find("- `pub fn Store::open(self, path: &Path)`\n"), std::string::npos) << plain;
  EXPECT_NE(plain.find("- `pub fn many(a: u8, b: u8, c: u8, d: u8, ...+3)`\n"), std::string::npos) << plain;
  EXPECT_NE(plain.find("### Constants/Statics\n\n- `const MAX` (numeric)\n\n"), std::string::npos) << plain;
  // Each call loses its last name, and what is left needs two parts: std::fs::read gives std::fs
  // and self.client.get gives self.client. self.go and fs::write leave one part and are dropped.
  // Config::Builder is dropped too, although it has two. The blank line at the end of the expected
  // text proves that nothing else is listed.
  EXPECT_NE(plain.find("### Key Dependencies (calls into)\n\n- `self.client`\n- `std::fs`\n\n"), std::string::npos)
      << plain;
  EXPECT_NE(plain.find("### Module Doc\n\n> Store of values.\n> Second line.\n> Third line.\n> *...1 more lines*\n\n"),
            std::string::npos)
      << plain;
  // Doc comments of single items belong to the expanded form only.
  EXPECT_EQ(plain.find("  > Opens the store."), std::string::npos);
  // The same source with the flag set: private types, fields, item docs and the whole module doc
  // now appear.
  const std::string expanded = lorvex::render_preview("store.rs", source, true, ".");
  EXPECT_NE(expanded.find("- `struct Hidden`\n"), std::string::npos) << expanded;
  EXPECT_NE(expanded.find("  - `path: String`\n"), std::string::npos) << expanded;
  EXPECT_NE(expanded.find("- `pub fn Store::open(self, path: &Path)`\n  > Opens the store.\n"), std::string::npos)
      << expanded;
  EXPECT_NE(expanded.find("> Fourth line.\n\n"), std::string::npos) << expanded;

  // Nine dependencies: eight shown, then the rest counted; complexity 10 is marked, 9 is not.
  std::string calls = "pub fn f() {\n";
  // Builds ma::sub to mi::sub. The middle part is needed, since a bare ma would be dropped like fs
  // above. The eighth is mh::sub, so mi::sub is the one left to count.
  for (char c = 'a'; c <= 'i'; ++c) calls += std::string("    m") + c + "::sub::x();\n";
  calls += "}\n";
  const std::string deps = lorvex::render_preview("d.rs", calls, false, ".");
  EXPECT_NE(deps.find("- `mh::sub`\n- *...1 more*\n"), std::string::npos) << deps;
  // A text file with no structure to show gives an empty preview, which is why the delivery test
  // below finds nothing but the heading for a.txt.
  EXPECT_EQ(lorvex::render_preview("notes.txt", "hello\n", false, "."), "");
}

TEST(Rendering, DeliveryAndStatusLines) {
  lorvex_test::TempDir tmp;
  fs::path root = tmp.path();
  write(root / "a.txt", "x");
  write(root / "b.txt", "y\n");
  write(root / "e.txt", "");
  auto two = run_lorvex({"concat", "--stdout", "a.txt", "b.txt", "e.txt"}, kOperator, root);
  // Each file ends in exactly one newline before the blank separator line: x gains one, y keeps
  // its own, and the empty file gets one of its own.
  EXPECT_EQ(two.out, "==> a.txt <==\nx\n\n==> b.txt <==\ny\n\n==> e.txt <==\n\n");
  EXPECT_EQ(two.err, "* Wrote 3 files to stdout\n");
  // No clipboard: the document falls back to standard output.
  auto fallback = run_lorvex({"concat", "a.txt"}, kOperator, root);
  EXPECT_EQ(fallback.out, "==> a.txt <==\nx\n");
  EXPECT_TRUE(fallback.err.starts_with("! Clipboard unavailable: Failed to copy to clipboard: ")) << fallback.err;
  // Only the two ends are compared, because the reason between them depends on the machine's
  // clipboard tools.
  EXPECT_TRUE(fallback.err.ends_with("\n* Wrote 1 files to stdout\n")) << fallback.err;
  auto file = run_lorvex({"preview", "--output", "out.md", "a.txt"}, kOperator, root);
  EXPECT_EQ(file.out, "");
  EXPECT_EQ(file.err, "* Wrote preview of 1 files to out.md\n");
  EXPECT_EQ(slurp(root / "out.md"), "## a.txt\n\n");
  auto analyzed = run_lorvex({"analyze", "a.txt", "--no-clipboard", "--output", "an.md"}, kOperator, root);
  // Unlike preview, analyze still prints its document when it also writes a file.
  EXPECT_EQ(analyzed.out, slurp(root / "an.md"));
  EXPECT_EQ(analyzed.err, "* Wrote analysis to an.md\n");
  auto quiet = run_lorvex({"analyze", "a.txt", "--no-clipboard"}, kOperator, root);
  EXPECT_EQ(quiet.err, "");
  for (const auto& args : std::vector<std::vector<std::string>>{{"concat"}, {"preview"}}) {
    auto none = run_lorvex(args, kOperator, root);
    EXPECT_EQ(none.code, 2) << args[0];  // the parser asks for at least one path
  }
  auto missing = run_lorvex({"concat", "--stdout", "a.txt", "gone.txt"}, kOperator, root);
  // The readable a.txt is not printed either: a failed read leaves no partial document.
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, "Error: Failed to read gone.txt: No such file or directory (os error 2)\n");
  // The byte 0xff cannot occur anywhere in UTF-8.
  write(root / "bad.txt", "\xff");
  auto bad = run_lorvex({"analyze", "bad.txt"}, kOperator, root);
  EXPECT_EQ(bad.err, "Error: Failed to read bad.txt: stream did not contain valid UTF-8\n");
  // A clipboard tool that works: the copy, and no document on standard output.
  write(root / "bin/wl-copy", "#!/bin/sh\ncat > \"$0.got\"\n");
  // The script was written as an ordinary file and cannot be run without the execute bit.
  fs::permissions(root / "bin/wl-copy", fs::perms::owner_all);
  Env with_clipboard = kOperator;
  with_clipboard["WAYLAND_DISPLAY"] = "wayland-0";
  // The folder comes first so that this wl-copy wins over an installed one, and the inherited path
  // stays because the script needs cat.
  with_clipboard["PATH"] = (root / "bin").string() + ":" + std::getenv("PATH");
  auto copied = run_lorvex({"concat", "a.txt"}, with_clipboard, root);
  EXPECT_EQ(copied.out, "");
  EXPECT_EQ(copied.err, "* Copied 1 files to clipboard\n");
  // Read before the next run, whose copy overwrites the same file.
  EXPECT_EQ(slurp(root / "bin/wl-copy.got"), "==> a.txt <==\nx\n");
  auto analyze_copy = run_lorvex({"analyze", "a.txt"}, with_clipboard, root);
  EXPECT_EQ(analyze_copy.err, "* Also copied to clipboard\n");
}

TEST(Style, TheTemplateGroupsSamplesByLanguageAndIdiom) {
  lorvex_test::TempDir tmp;
  fs::path root = tmp.path();
  auto none = run_lorvex({"style", "--stdout"}, kOperator, root);
  EXPECT_EQ(none.err,
            "Error: No style index found or style index is empty \xE2\x80\x94 run lorvex generate and ensure GEN-06 "
            "completed successfully\n");
  // Well-formed JSON of the wrong shape, with a number for the time and no entries, is reported as
  // a parse failure too.
  write(root / ".lorvex/style.json", "{\"generated_at\": 1}");
  auto bad = run_lorvex({"style", "--stdout"}, kOperator, root);
  EXPECT_TRUE(bad.err.starts_with("Error: Could not parse ./.lorvex/style.json: ")) << bad.err;
  // The entries are out of order on purpose. Languages and idioms come out sorted, while files
  // within one idiom keep their input order, so b.rs stays ahead of a.rs.
  write(root / ".lorvex/style.json", R"({"generated_at": "2024-01-01T00:00:00Z", "entries": [
    {"file": "b.rs", "language": "rust", "idiom_category": "errors", "excerpts": ["fn b() {}"]},
    {"file": "a.h", "language": "c++", "idiom_category": "naming", "excerpts": ["int a;", "#### not a file"]},
    {"file": "x.java", "language": "java", "idiom_category": "misc", "excerpts": []},
    {"file": "a.rs", "language": "rust", "idiom_category": "errors", "excerpts": ["fn a() {}"]},
    {"file": "c.rs", "language": "rust", "idiom_category": "Alpha", "excerpts": ["fn c() {}"]}]})");
  auto r = run_lorvex({"style", "--stdout"}, kOperator, root);
  // Has to stop here on failure: without the heading, the substr below would throw.
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("# Conventions Template\n\nUse this repository style index")) << r.out;
  const std::string body = r.out.substr(r.out.find("# Style Sample\n"));
  // The fence tag is mapped from the language: c++ becomes cpp, and java gets none. Excerpts of
  // one file share a fence, and an entry without excerpts still gets an empty one.
  EXPECT_EQ(body,
            "# Style Sample\n\nGenerated: 2024-01-01T00:00:00Z\n"
            "\n## c++\n\n### naming\n\n#### a.h\n\n```cpp\nint a;\n#### not a file\n```\n"
            "\n## java\n\n### misc\n\n#### x.java\n\n```\n\n```\n"
            "\n## rust\n\n### Alpha\n\n#### c.rs\n\n```rust\nfn c() {}\n```\n"
            "\n### errors\n\n#### b.rs\n\n```rust\nfn b() {}\n```\n\n#### a.rs\n\n```rust\nfn a() {}\n```\n");
  // Five entries give 6, because the excerpt line that starts with #### is counted along with the
  // five file headings.
  EXPECT_EQ(r.err, "* Style sample: 6 files written to stdout\n");
  auto to_file = run_lorvex({"style", "-o", "s.md"}, kOperator, root);
  EXPECT_EQ(to_file.err, "* Style sample: 6 files written to s.md\n");
  EXPECT_EQ(slurp(root / "s.md"), r.out);
}

}  // namespace
