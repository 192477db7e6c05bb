// A file's documentation link targets: exported names with plain aliases,
// without wildcards and, in C and C++ files, without reserved or macro-style
// names.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "lorvex_analysis/doc_links.hpp"
#include "testkit/testkit.hpp"

namespace lorvex {
namespace {

using Names = std::optional<std::vector<std::string>>;

// The cases sit at the edges of the rule: a lone "_" is reserved, "123" has no capital, the "-" in
// "A-B" breaks the macro style, and "util.H" fails because extensions are matched with their case.
// In "dir.h/util" the last dot belongs to the directory.
TEST(DocLinkTargets, HiddenCNamesAreReservedOrMacroStyleInCFamilyFilesOnly) {
  const std::vector<std::tuple<std::string, std::string, bool>> cases{
      {"util.h", "_internal", true},  {"util.h", "MAX_LEN", true},  {"util.hpp", "X1", true},
      {"util.c", "Parse", false},     {"util.cc", "parse_v2", false}, {"util.h", "", false},
      {"util.h", "_", true},          {"util.h", "123", false},     {"util.h", "A-B", false},
      {"util.rs", "MAX_LEN", false},  {"util.rs", "_internal", false}, {"util.H", "MAX_LEN", false},
      {"dir.h/util", "MAX_LEN", false}, {"noext", "_x", false},
  };
  for (const auto& [path, name, hidden] : cases) EXPECT_EQ(is_hidden_c_name(path, name), hidden) << path << " " << name;
}

TEST(DocLinkTargets, AnExportGivesItsNameAndThePlainFormsAlias) {
  // Sets the three fields that export_target_names reads.
  auto ex = [](std::string name, std::optional<std::string> alias, std::uint8_t kind) {
    varn_ast::Export e;
    e.name = std::move(name);
    e.alias = std::move(alias);
    e.kind = kind;
    return e;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(export_target_names(ex("a", "b", 1)), (V{"a", "b"}));
  EXPECT_EQ(export_target_names(ex("a", "b", 0)), (V{"a"}));  // an assignment export keeps one name
  EXPECT_EQ(export_target_names(ex("a", "a", 1)), (V{"a"}));
  EXPECT_EQ(export_target_names(ex("a", "", 1)), (V{"a"}));
  EXPECT_EQ(export_target_names(ex("a", "*", 1)), (V{"a"}));
  EXPECT_EQ(export_target_names(ex("*", std::nullopt, 2)), V{});
  // The wildcard is dropped as a name, but its alias is still a usable target.
  EXPECT_EQ(export_target_names(ex("*", "x", 1)), (V{"x"}));
}

TEST(DocLinkTargets, TargetsOfRealSourcesAreSortedWithoutRepeats) {
  EXPECT_EQ(doc_link_targets("a.ts", "const a = 1;\nexport { a as b };\nexport * from './x';\n"), (Names{{"a", "b"}}));
  // Only a wildcard is exported, so the set ends up empty and the result is none, not an empty
  // list.
  EXPECT_EQ(doc_link_targets("a.ts", "export * from './x';\n"), std::nullopt);
  EXPECT_EQ(doc_link_targets("a.rs", "fn hidden() {}\n"), std::nullopt);
  const std::string rust =
      "pub const MAX_LEN: usize = 4;\npub fn Parse() {}\npub fn _internal() {}\npub fn parse_v2() {}\n";
  // The C filter leaves Rust names alone. In byte order capitals come before "_", and "_" before
  // small letters.
  EXPECT_EQ(doc_link_targets("util.rs", rust), (Names{{"MAX_LEN", "Parse", "_internal", "parse_v2"}}));
  const std::string header = "#define MAX_LEN 4\nint Parse(void);\nint _internal(void);\nint parse_v2(void);\n";
  // The same four names in a header lose the macro-style and the reserved one.
  EXPECT_EQ(doc_link_targets("util.h", header), (Names{{"Parse", "parse_v2"}}));
}

TEST(DocLinkTargets, ReadingAFileThatCannotBeReadGivesNothing) {
  testkit::TempDir tmp;
  EXPECT_EQ(read_doc_links(tmp.path() / "missing.rs"), std::nullopt);
  // The byte 0xFF never occurs in valid UTF-8, so the whole file is refused, including the good
  // line before it. The temporary stream closes at the end of the statement, which flushes the
  // text before it is read.
  std::ofstream(tmp.path() / "bad.rs", std::ios::binary) << "pub fn a() {}\n\xff\n";
  EXPECT_EQ(read_doc_links(tmp.path() / "bad.rs"), std::nullopt);
  std::ofstream(tmp.path() / "ok.rs", std::ios::binary) << "pub fn a() {}\n";
  EXPECT_EQ(read_doc_links(tmp.path() / "ok.rs"), (Names{{"a"}}));
}

}  // namespace
}  // namespace lorvex
