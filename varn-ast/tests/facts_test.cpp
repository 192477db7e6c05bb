// The facts memo, the empty-facts rule and the deep-nesting guarantee.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "varn_ast/docs.hpp"
#include "varn_ast/facts.hpp"
#include "varn_ast/language.hpp"
#include "varn_ast/names.hpp"
#include "varn_ast/symbols.hpp"

namespace varn_ast {
namespace {

TEST(PathExtension, FollowsTheLastDotOfTheFinalComponent) {
  struct Case {
    std::string path, extension;
  };
  const Case cases[] = {
      {"src/main.rs", "rs"}, {"a/b.tar.gz", "gz"}, {"Makefile", ""},   {".bashrc", ""},
      {"dir/..", ""},        {"dir.d/file", ""},   {"x/.a.py", "py"},  {std::string("f.") + "\xff", ""},
      {"f.RS", "RS"},        {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(path_extension(c.path), c.extension) << c.path;
}

TEST(FactsMemo, AccessorsOnOneFileHarvestOnce) {
  std::string source = "fn main() { let x = y?; }\n";
  auto before = thread_harvest_count();
  (void)file_function_defs("memo/a.rs", source);
  (void)file_type_defs("memo/a.rs", source);
  (void)file_call_sites("memo//./a.rs", source);  // the same path, written differently
  EXPECT_EQ(thread_harvest_count() - before, 1u);
  source += "// edited\n";
  (void)file_error_sites("memo/a.rs", source);
  EXPECT_EQ(thread_harvest_count() - before, 2u);
}

// The exports of a file whose facts were just harvested reuse them, for the
// languages whose exports read the definitions.
TEST(FactsMemo, ExportsAfterFactsDoNotHarvestAgain) {
  const std::pair<const char*, const char*> files[] = {{"m/a.c", "int f(void) { return 1; }\n"},
                                                       {"m/a.rs", "pub fn f() {}\n"},
                                                       {"m/a.go", "package a\nfunc F() {}\n"}};
  for (const auto& [path, source] : files) {
    auto before = thread_harvest_count();
    auto facts = file_facts(path, source);
    auto exports = extract_exports(path, source);
    EXPECT_EQ(thread_harvest_count() - before, 1u) << path;
    EXPECT_FALSE(exports.empty()) << path;
    EXPECT_EQ(facts.functions.size(), 1u) << path;
  }
}

// A harvest asked for none of the optional lists leaves exactly those
// empty; a memo entry without a list never answers a caller that asks for
// it, and an entry with every list answers any caller.
TEST(FactsMemo, OptionalListsAreLeftOutOnlyWhenNotAskedFor) {
  const std::pair<const char*, const char*> files[] = {
      {"o/a.ts",
       "/** Writes the config file to disk and reports where it went. */\n"
       "export function save(config: Config) {\n  fs.writeFileSync(config.path, config.text);\n"
       "  return report(config.path);\n}\n"
       "export function wrap(x: number) { return save(x); }\n"},
      {"o/a.rs",
       "/// Reads the settings from the given path into a fresh record.\n"
       "pub fn load(path: &str) -> Settings {\n    let text = std::fs::read_to_string(path).unwrap();\n"
       "    parse(&text)\n}\n"
       "pub fn wrap(p: &str) -> Settings { load(p) }\n"},
  };
  for (const auto& [path, source] : files) {
    const FileFacts full = harvest_file_facts(path, source, path_extension(path));
    EXPECT_FALSE(full.fingerprints.empty()) << path;
    EXPECT_FALSE(full.doc_digests.empty()) << path;
    EXPECT_FALSE(full.effect_calls.empty() && full.field_accesses.empty()) << path;
    FileFacts expected = full;
    expected.field_accesses.clear();
    expected.effect_calls.clear();
    expected.fingerprints.clear();
    expected.thin_wrappers.clear();
    expected.doc_digests.clear();
    (void)file_facts("o/other.c", "int h(void);\n");  // another file in the memo
    auto before = thread_harvest_count();
    EXPECT_EQ(memoized_file_facts(path, source, kNoOptionalLists), expected) << path;
    EXPECT_EQ(thread_harvest_count() - before, 1u) << path;
    EXPECT_EQ(memoized_file_facts(path, source), full) << path;  // the entry lacks lists: harvested again
    EXPECT_EQ(thread_harvest_count() - before, 2u) << path;
    EXPECT_EQ(memoized_file_facts(path, source, kNoOptionalLists), full) << path;  // every list answers
    EXPECT_EQ(take_file_facts(path, source, kNoOptionalLists), full) << path;
    EXPECT_EQ(thread_harvest_count() - before, 2u) << path;
  }
}

// Taking the facts out of the memo gives what a copy would, without another
// harvest after the memo's entry was made; the memo is then empty, and the
// next accessor on the same file harvests again.
TEST(FactsMemo, TakeMovesTheEntryOutAndEmptiesTheMemo) {
  const std::pair<const char*, const char*> files[] = {
      {"t/a.c", "struct s { int a; };\nint f(void) { return g(1); }\n"},
      {"t/a.ts", "export function f(a: number) { return g(a); }\nclass C {}\n"}};
  for (const auto& [path, source] : files) {
    const FileFacts copy = file_facts(path, source);
    auto before = thread_harvest_count();
    (void)memoized_file_facts(path, source);
    FileFacts taken = take_file_facts(path, source);
    EXPECT_EQ(thread_harvest_count() - before, 0u) << path;
    EXPECT_EQ(taken, copy) << path;
    EXPECT_EQ(file_facts(path, source), copy) << path;
    EXPECT_EQ(thread_harvest_count() - before, 1u) << path;
    // Without an entry for the file, take harvests it first.
    (void)file_facts("t/other.c", "int h(void);\n");
    EXPECT_EQ(take_file_facts(path, source), copy) << path;
  }
}

// The doc links kept from the harvest are those link_doc_comments gives for
// the facts; they are taken once, and a file that does not parse has none.
TEST(FactsMemo, TakeDocLinksGivesTheLinksOfTheFactsOnce) {
  const std::pair<const char*, const char*> files[] = {
      {"d/a.c", "/* Adds. */\nint add(int a, int b) { return a + b; }\nint bare(void);\n"},
      {"d/a.py", "def f():\n    \"\"\"Doc.\"\"\"\n    return 1\n\nclass C:\n    pass\n"}};
  for (const auto& [path, source] : files) {
    const FileFacts facts = file_facts(path, source);
    const auto want = link_doc_comments(path, source, facts.functions, facts.types, facts.statics);
    auto links = take_file_doc_links(path, source);
    ASSERT_TRUE(links) << path;
    EXPECT_EQ(*links, want) << path;
    EXPECT_FALSE(take_file_doc_links(path, source)) << path;
  }
  EXPECT_FALSE(take_file_doc_links("d/notes.txt", "no grammar here\n"));
}

TEST(FactsMemo, ExtensionIsPartOfTheKey) {
  std::string source = "x = 1\n";
  auto before = thread_harvest_count();
  (void)file_function_defs("k/a.py", source);
  (void)file_context_facts("k/a.py", source, "rs");
  EXPECT_EQ(thread_harvest_count() - before, 2u);
}

TEST(FactsMemo, ContextUnderAnotherExtensionUsesThatGrammar) {
  std::string source = "use std::fs;\n";
  EXPECT_EQ(file_context_facts("k/b.py", source, "rs").imports, std::vector<std::string>{"std::fs"});
  EXPECT_TRUE(file_context_facts("k/b.py", source, "py").imports.empty());
}

TEST(FactsMemo, TestPathRule) {
  const std::pair<const char*, bool> cases[] = {
      {"src/SPEC/a.ts", true}, {"src/attestation.rs", true}, {"src/Tests.py", true}, {"src/main.rs", false}};
  for (const auto& [path, expected] : cases) EXPECT_EQ(is_test_path(path), expected) << path;
}

TEST(FactsMemo, EachThreadHarvestsIntoItsOwnMemo) {
  std::string source = "def f():\n    pass\n";
  auto worker = [&](std::uint64_t& harvested) {
    auto before = thread_harvest_count();
    (void)file_function_defs("t/a.py", source);
    (void)file_error_sites("t/a.py", source);
    harvested = thread_harvest_count() - before;
  };
  std::uint64_t first = 0, second = 0;
  std::thread a(worker, std::ref(first)), b(worker, std::ref(second));
  a.join();
  b.join();
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(second, 1u);
}

TEST(EmptyFacts, FilesWithoutAGrammarCountWordsOnly) {
  struct Case {
    std::string path, source;
    std::uint64_t words;
  };
  const Case cases[] = {
      {"notes.txt", "one two  three", 3},
      {"Makefile", "all:\n\tcc  main.c\n", 3},
      {std::string("x.") + "\xfe", "a b", 2},
      {"UPPER.RS", "fn main() {}", 3},
      {"empty.rs", "", 0},
  };
  for (const auto& c : cases) {
    FileFacts facts = file_facts(c.path, c.source);
    FileFacts expected;
    expected.context.token_count = c.words;
    EXPECT_EQ(facts, expected) << c.path;
  }
}

// Deeply nested input must neither overflow the stack nor take long: every
// walk keeps its path on the heap. One file per language; the full 100,000
// levels for Rust and for an unclosed Python expression, a tenth of that for
// the others so the sanitizer build stays quick.
TEST(DeepNesting, HundredThousandBracketsDoNotCrash) {
  struct Case {
    const char* path;
    std::string open, close;
    std::size_t depth;
  };
  const Case cases[] = {
      {"deep.rs", "fn f() { let x = ", "; }", 100000}, {"deep.py", "x = ", "", 10000},
      {"deep.ts", "const x = ", ";", 10000},           {"deep.go", "package p\nvar x = ", "\n", 10000},
      {"deep.c", "int x[] = ", ";", 10000},            {"deep.swift", "let x = ", "", 10000},
  };
  for (const auto& c : cases) {
    std::string source = c.open + std::string(c.depth, '[') + std::string(c.depth, ']') + c.close;
    FileFacts facts = harvest_file_facts(c.path, source, path_extension(c.path));
    EXPECT_GT(facts.context.token_count, 0u) << c.path;
  }
  std::string unbalanced = "def f():\n    return " + std::string(100000, '(') + "\n";
  FileFacts facts = harvest_file_facts("open.py", unbalanced, "py");
  EXPECT_FALSE(facts.syntax_errors.empty());
}

// Source files come from analysed repositories: arbitrary bytes, broken
// UTF-8 and half-written constructs must give facts, never a crash (the
// sanitizer build runs this too).
TEST(ArbitraryInput, EveryLanguageHarvestsRandomFragments) {
  const char* fragments[] = {"fn ", "def ", "func ", "class ", "{", "}", "(", ")", "[", "]", "\"", "'", "`",
                             "#![", "#[test]", "try", "catch", "except:", "\n", "    ", "async ", "await ",
                             ".unwrap(", "err != nil", "\xff", "\xc3", "\xe2\x80", "<div>", "</", "/*", "*/",
                             "//", "#", "@", "x", "1u8..", "?", ";", ",", "=>", "${", "unsafe extern", "\r"};
  const char* paths[] = {"r.rs", "g.go", "p.py", "t.ts", "j.js", "x.tsx", "c.cpp", "h.h", "s.swift", "m.mjs"};
  std::uint64_t state = 0x9e3779b97f4a7c15ULL;
  auto next = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  for (const char* path : paths) {
    for (int round = 0; round < 30; ++round) {
      std::string source;
      int pieces = static_cast<int>(next() % 200);
      for (int i = 0; i < pieces; ++i) source += fragments[next() % std::size(fragments)];
      FileFacts facts = harvest_file_facts(path, source, path_extension(path));
      EXPECT_LE(facts.context.token_count, source.size()) << path;
    }
  }
}

}  // namespace
}  // namespace varn_ast
