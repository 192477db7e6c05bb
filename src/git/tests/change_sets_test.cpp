/*
 * Checks how changed source files are told apart from changes that matter only to tests or to
 * layout. One test hands Rust text straight to the range finder; the other edits files in a real
 * clone and looks at the same edits twice, first uncommitted and then as a commit, with the
 * caller's predicates deciding what is source.
 */
#include <gtest/gtest.h>

#include "git/change_sets.hpp"
#include "store_fixture.hpp"

namespace {

using Ranges = std::vector<std::pair<std::size_t, std::size_t>>;

TEST(ChangeSets, TestOnlyRangesOfRustSource) {
  const std::pair<const char*, Ranges> cases[] = {
      {"fn a() {}\n#[cfg(test)]\nmod tests {\n  #[test]\n  fn t() { let s = \"}\"; let c = '}'; }\n}\nfn b() {}\n",
       {{2, 6}}},
      {"#[cfg(test)]\nuse std::fmt;\n", {{1, 2}}},
      {"#[cfg(test)]\n// note\n#[allow(x)]\n\nmod t { /* } */ }\n", {{1, 5}}},
      {"#[cfg(test)]\n}\nfn x() {}\n", {}},
      {"#[cfg(test)]\n", {}},
      {"#[cfg(test)]\nmod t {\n", {}},
      {"", {}},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(git::cfg_test_line_ranges(text), want) << text;
}

TEST(ChangeSets, SourceChangesWithoutTests) {
  StoreWorld w;
  auto a = w.clone("a", false);
  w.write(a, "src/lib.rs", "fn a() {}\n\n#[cfg(test)]\nmod tests {\n  fn t() {}\n}\n");
  w.write(a, "src/util.rs", "fn u() {}\n");
  w.write(a, "src/ws.c", "int x;\n");
  w.sh("git add -A && git commit -qm base", a);
  std::string base = w.line("git rev-parse HEAD", a);
  w.sh("git checkout -q -b kavel/ISS-1", a);
  w.write(a, "src/lib.rs", "fn a() {}\n\n#[cfg(test)]\nmod tests {\n  fn t() { assert!(true); }\n}\n");
  w.write(a, "src/util.rs", "fn u() { 1; }\n");
  w.write(a, "src/ws.c", "int  x;\n");
  w.write(a, "tests/it.c", "int t;\n");
  w.write(a, "README.md", "docs\n");
  w.write(a, "src/new.c", "int n;\n");
  git::SourcePathRules rules{
      [](std::string_view p) { return p.ends_with(".rs") || p.ends_with(".c"); },
      [](std::string_view p) { return p.starts_with("tests/"); },
  };
  EXPECT_EQ(git::diff_and_untracked_files(a, base, std::nullopt, rules),
            (std::vector<std::string>{"src/util.rs", "src/ws.c", "src/new.c"}));
  w.sh("git add -A && git commit -qm work", a);
  std::string head = w.line("git rev-parse HEAD", a);
  // Once committed, src/new.c is part of the diff and takes its place in path order.
  EXPECT_EQ(git::diff_and_untracked_files(a, base, head, rules),
            (std::vector<std::string>{"src/new.c", "src/util.rs", "src/ws.c"}));
  EXPECT_EQ(git::whitespace_only_changed_sources(a, base, head, {}, rules.is_source),
            std::vector<std::string>{"src/ws.c"});
  // A path named in the fourth argument is dropped from the result.
  EXPECT_EQ(git::whitespace_only_changed_sources(a, base, head, {"src/ws.c"}, rules.is_source),
            std::vector<std::string>{});

  // Nothing committed beyond main: the recorded base is used.
  EXPECT_EQ(git::merge_base_with_default(a, base), w.line("git merge-base main HEAD", a));
  w.sh("git checkout -q main", a);
  EXPECT_EQ(git::merge_base_with_default(a, "fallback"), "fallback");
}

}  // namespace
