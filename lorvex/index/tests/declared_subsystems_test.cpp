// Subsystem declarations of lorvex.toml read from real files: what is
// declared, which paths each declaration claims, and the warnings handed back
// instead of printed.
#include "lorvex_index/declared_subsystems.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "testkit/testkit.hpp"

namespace lorvex {
namespace {

using testkit::TempDir;
using Strings = std::vector<std::string>;

// Expected result for one subsystem. Only name and files are compared through the table; purpose
// and interface are checked by the second test.
struct Declared {
  std::string name;
  Strings files;
};

TEST(DeclaredSubsystems, ResolvesAgainstThePathList) {
  // The list is deliberately out of order: src/store/b.rs stands before src/store/a.rs, so the
  // store case passes only if the resolver sorts the matched files itself.
  const Strings paths{"src/store/b.rs", "src/store/a.rs", "src/ui/view.rs", "README.md", "tools/gen.py"};
  struct Case {
    const char* name;
    std::optional<std::string> toml;  // none: no lorvex.toml at all
    // None means the result holds no subsystem list at all. That differs from a listed subsystem
    // with an empty file list, as for docs and ghost.
    std::optional<std::vector<Declared>> want;
    Strings warnings;  // each a prefix of the returned line
  };
  // A declaration without a files list gets two warnings, the missing list and then the empty
  // match, while a pattern that matches nothing gets only the second. The input that is not TOML
  // and the one with a wrongly typed subsystem key give a warning and no list.
  const std::vector<Case> cases{
      {"no file", std::nullopt, std::nullopt, {}},
      {"no subsystem table", "[architecture]\n", std::nullopt, {}},
      {"empty subsystem table", "[subsystem]\n", std::nullopt, {}},
      {"sorted by name, files sorted",
       "[subsystem.ui]\nfiles = [\"src/ui/**\"]\n[subsystem.store]\nfiles = [\"src/store/*.rs\"]\npurpose = \"keep\"\n",
       std::vector<Declared>{{"store", {"src/store/a.rs", "src/store/b.rs"}}, {"ui", {"src/ui/view.rs"}}},
       {}},
      {"declaration without files keeps its subsystem",
       "[subsystem.docs]\npurpose = \"words\"\n[subsystem.tools]\nfiles = [\"tools/*\"]\n",
       std::vector<Declared>{{"docs", {}}, {"tools", {"tools/gen.py"}}},
       {"! lorvex.toml: subsystem 'docs' has no `files` list of path patterns, so it declares no files",
        "! lorvex.toml: subsystem 'docs' matched no files"}},
      {"pattern that matches nothing", "[subsystem.ghost]\nfiles = [\"nowhere/**\"]\n",
       std::vector<Declared>{{"ghost", {}}}, {"! lorvex.toml: subsystem 'ghost' matched no files"}},
      {"not toml", "[subsystem.net\nfiles = 1\n", std::nullopt, {"! lorvex.toml is not valid TOML ("}},
      {"subsystem not a table", "subsystem = 3\n", std::nullopt, {"! lorvex.toml: `subsystem` is a integer"}},
  };
  for (const auto& c : cases) {
    // A fresh folder per case keeps the lorvex.toml of one case from being read by the next, which
    // matters for the case that writes none.
    TempDir dir;
    if (c.toml) dir.write("lorvex.toml", *c.toml);
    const auto got = resolve_declared_subsystems(dir.path(), paths);
    // These checks are fatal because the code below dereferences the optional and indexes by the
    // expected size. A failure here ends the whole test, so later cases do not run.
    ASSERT_EQ(got.subsystems.has_value(), c.want.has_value()) << c.name;
    if (c.want) {
      ASSERT_EQ(got.subsystems->size(), c.want->size()) << c.name;
      for (std::size_t i = 0; i < c.want->size(); ++i) {
        EXPECT_EQ((*got.subsystems)[i].name, (*c.want)[i].name) << c.name;
        EXPECT_EQ((*got.subsystems)[i].files, (*c.want)[i].files) << c.name;
      }
    }
    // Comparing the counts first also catches a surplus warning, which the prefix loop alone would
    // miss.
    ASSERT_EQ(got.warnings.size(), c.warnings.size()) << c.name;
    // rfind with position 0 can match only at the start of the line, so a result of 0 means the
    // warning begins with the expected text. The rest of the line, such as the detail after the
    // opening bracket, is left open.
    for (std::size_t i = 0; i < c.warnings.size(); ++i)
      EXPECT_EQ(got.warnings[i].rfind(c.warnings[i], 0), 0u) << c.name << ": " << got.warnings[i];
  }
}

// Purpose and interface come through unchanged; a folder named like the
// declaration file is not read and not reported.
TEST(DeclaredSubsystems, FieldsAndAFolderInPlaceOfTheFile) {
  TempDir dir;
  // The pattern ** must also claim a file at the top of the tree, here a.rs with no folder before
  // it.
  dir.write("lorvex.toml", "[subsystem.core]\nfiles = [\"**\"]\npurpose = \"the core\"\ninterface = [\"run\"]\n");
  const auto got = resolve_declared_subsystems(dir.path(), {"a.rs"});
  ASSERT_TRUE(got.subsystems.has_value());
  ASSERT_EQ(got.subsystems->size(), 1u);
  EXPECT_EQ(got.subsystems->front().purpose, "the core");
  EXPECT_EQ(got.subsystems->front().interface_symbols, Strings{"run"});
  EXPECT_EQ(got.subsystems->front().files, Strings{"a.rs"});

  TempDir folder;
  // A folder takes the name of the declaration file, so the path exists but holds no text to
  // parse. The result must equal that of a tree without the file: no list and no warning.
  std::filesystem::create_directories(folder.path() / "lorvex.toml");
  const auto none = resolve_declared_subsystems(folder.path(), {"a.rs"});
  EXPECT_FALSE(none.subsystems.has_value());
  EXPECT_TRUE(none.warnings.empty());
}

}  // namespace
}  // namespace lorvex
