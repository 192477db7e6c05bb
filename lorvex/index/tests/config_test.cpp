// Configuration layers and their merge, on real files in temporary folders.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <string>
#include <vector>

#include "lorvex_index/config.hpp"
#include "testkit/testkit.hpp"

namespace lorvex {
namespace {

namespace fs = std::filesystem;
using testkit::TempDir;
using Strings = std::vector<std::string>;

// Points the per-user configuration folder at a temporary one.
class ConfigTest : public ::testing::Test {
 protected:
  // The final 1 replaces a value already set, so the configuration of whoever runs the tests
  // cannot leak in. The environment belongs to the whole process, so these tests must not run side
  // by side in threads.
  void SetUp() override { ::setenv("XDG_CONFIG_HOME", user_.path().c_str(), 1); }
  // GoogleTest calls this before it destroys the fixture, so the variable is gone before the
  // folder it names.
  void TearDown() override { ::unsetenv("XDG_CONFIG_HOME"); }
  // The user layer is lorvex/config.toml below this folder. It stays absent unless a test writes
  // it.
  TempDir user_;
  // The project root, empty at the start of each test because every test gets a new fixture.
  TempDir root_;
};

// Leaves the other three settings unset, so comparing with it also proves that nothing else was
// read.
PartialConfig purpose_only(std::string p) {
  PartialConfig c;
  c.purpose = std::move(p);
  return c;
}

TEST_F(ConfigTest, PartialConfigFromToml) {
  struct Case {
    const char* name;
    const char* text;
    std::optional<PartialConfig> expected;  // none: refused
  };
  // Members go by position: extensions, excluded folders, name, purpose. The empty list and the
  // empty purpose are settings that are present, which differs from not being set at all.
  PartialConfig all{Strings{"rs"}, Strings{}, "demo", ""};
  // A wrong type or a repeated key refuses the whole text, so a good purpose beside a bad
  // include_exts is lost too. An empty text is accepted and sets nothing.
  const std::vector<Case> cases = {
      {"all four keys", "include_exts = ['rs']\nexclude_dirs = []\nproject_name = 'demo'\npurpose = ''\n", all},
      {"other keys skipped", "purpose = 'p'\n[other]\nx = 1\n", purpose_only("p")},
      {"empty text", "", PartialConfig{}},
      {"list given as text", "include_exts = 'rs'\npurpose = 'p'\n", std::nullopt},
      {"number as name", "project_name = 3\n", std::nullopt},
      {"repeated key", "purpose = 'a'\npurpose = 'b'\n", std::nullopt},
      {"not TOML", "purpose = \n", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = deserialize_partial_config(c.text);
    if (!c.expected) {
      EXPECT_FALSE(r) << c.name;
      // A refused text has no value to compare, so the case ends here.
      continue;
    }
    ASSERT_TRUE(r) << c.name << ": " << r.error().message;
    EXPECT_EQ(*r, *c.expected) << c.name;
  }
}

// JSON differs from TOML in two ways: null stands for a missing setting, and an array is read by
// position. The array of three stops before purpose, which stays unset.
TEST_F(ConfigTest, PartialConfigFromJson) {
  struct Case {
    const char* name;
    const char* text;
    std::string error;  // empty: reads
    PartialConfig expected;
  };
  // Shared by the object and the array case, which must give the same result.
  PartialConfig named;
  named.project_name = "demo";
  named.include_exts = Strings{"py"};
  const std::vector<Case> cases = {
      {"object", R"({"project_name":"demo","include_exts":["py"],"x":{"y":1}})", "", named},
      {"null is missing", R"({"project_name":null,"purpose":"p"})", "", purpose_only("p")},
      {"array by position", R"([["py"],null,"demo"])", "", named},
      {"number purpose", R"({"purpose":5})", "invalid type: integer `5`, expected a string at line 1 column 12", {}},
      {"text value", R"("demo")", R"(invalid type: string "demo", expected struct PartialConfig at line 1 column 6)", {}},
      {"repeated key", R"({"purpose":"a","purpose":"b"})", "duplicate field `purpose` at line 1 column 24", {}},
  };
  for (const auto& c : cases) {
    auto r = partial_config_from_json(c.text);
    if (!c.error.empty()) {
      ASSERT_FALSE(r) << c.name;
      // The position is included: in {"purpose":5} the number is at column 12, and the repeated
      // key ends at column 24.
      EXPECT_EQ(r.error().text(), c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(r) << c.name << ": " << r.error().text();
    EXPECT_EQ(*r, c.expected) << c.name;
  }
}

// Each loader reports an absent layer as no value. With no project marker in the root either, the
// default extensions come through without being narrowed.
TEST_F(ConfigTest, DefaultsWithoutAnyLayer) {
  EXPECT_FALSE(load_user_config());
  EXPECT_FALSE(load_dotfile_config(root_.path()));
  EXPECT_FALSE(load_manifest_config(root_.path()));
  auto c = load_config(root_.path());
  EXPECT_EQ(c.include_exts, default_include_exts());
  EXPECT_EQ(c.exclude_dirs, default_exclude_dirs());
  EXPECT_EQ(c.project_name, "");
  EXPECT_EQ(c.purpose, "");
}

TEST_F(ConfigTest, DotfileFallsBackToTheConfigFolder) {
  root_.write(".lorvex.toml", "purpose = \n");
  root_.write(".config/lorvex.toml", "purpose = 'from config folder'\n");
  // The dotfile exists but does not parse, and it counts as absent instead of stopping the search.
  EXPECT_EQ(load_dotfile_config(root_.path()), purpose_only("from config folder"));
  root_.write(".lorvex.toml", "purpose = 'from dotfile'\n");
  EXPECT_EQ(load_dotfile_config(root_.path()), purpose_only("from dotfile"));
  // A FIFO planted as the dotfile is passed over, not waited on.
  fs::remove(root_.path() / ".lorvex.toml");
  // Opening a FIFO for reading normally blocks until a writer appears, so a loader that simply
  // opened the path would hang this test. The old file is removed first because mkfifo fails on an
  // existing path.
  ASSERT_EQ(::mkfifo((root_.path() / ".lorvex.toml").c_str(), 0600), 0);
  EXPECT_EQ(load_dotfile_config(root_.path()), purpose_only("from config folder"));
  fs::remove(root_.path() / ".lorvex.toml");
  // A wrong type makes the whole file absent, its other keys included.
  root_.write(".lorvex.toml", "include_exts = 'rs'\npurpose = 'ignored'\n");
  EXPECT_EQ(load_dotfile_config(root_.path()), purpose_only("from config folder"));
}

// The order is Cargo.toml, package.json, pyproject.toml, and the first one with a usable table
// wins. Within Cargo.toml the workspace table hides the package table even when it does not
// decode: with purpose = 1 there, the package's 'pkg' is passed over and the search goes on to
// package.json.
TEST_F(ConfigTest, ManifestOrderAndTables) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> files;
    // No value means that no manifest had a usable table. A table that is found but sets nothing,
    // as with a null project_name, gives an empty configuration instead.
    std::optional<PartialConfig> expected;
  };
  const std::vector<Case> cases = {
      {"workspace table wins over package",
       {{"Cargo.toml", "[workspace.metadata.lorvex]\npurpose = 'ws'\n[package.metadata.lorvex]\npurpose = 'pkg'\n"}},
       purpose_only("ws")},
      {"package table", {{"Cargo.toml", "[package]\nname = 'x'\n[package.metadata.lorvex]\npurpose = 'pkg'\n"}},
       purpose_only("pkg")},
      {"unfit workspace table is not replaced by package",
       {{"Cargo.toml", "[workspace.metadata.lorvex]\npurpose = 1\n[package.metadata.lorvex]\npurpose = 'pkg'\n"},
        {"package.json", R"({"lorvex": {"purpose": "npm"}})"}},
       purpose_only("npm")},
      {"cargo wins over package.json",
       {{"Cargo.toml", "[package.metadata.lorvex]\npurpose = 'cargo'\n"}, {"package.json", R"({"lorvex":{"purpose":"npm"}})"}},
       purpose_only("cargo")},
      {"package.json string falls through to pyproject",
       {{"package.json", R"({"lorvex": "x"})"}, {"pyproject.toml", "[tool.lorvex]\npurpose = 'py'\n"}},
       purpose_only("py")},
      {"package.json wrong type falls through",
       {{"package.json", R"({"lorvex": {"purpose": 5}})"}, {"pyproject.toml", "[tool.lorvex]\npurpose = 'py'\n"}},
       purpose_only("py")},
      {"invalid package.json falls through",
       {{"package.json", R"({"lorvex": {"purpose": "npm"}, )"}, {"pyproject.toml", "[tool.lorvex]\npurpose = 'py'\n"}},
       purpose_only("py")},
      {"null name in package.json", {{"package.json", R"({"name":"x","lorvex":{"project_name":null}})"}}, PartialConfig{}},
      {"lorvex not a table", {{"pyproject.toml", "[tool]\nlorvex = 3\n"}}, std::nullopt},
      {"nothing", {{"Cargo.toml", "[package]\nname = 'x'\n"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    // A folder for each case, since a Cargo.toml left in root_ would win over the manifests of
    // later cases.
    TempDir root;
    for (const auto& [file, text] : c.files) root.write(file, text);
    EXPECT_EQ(load_manifest_config(root.path()), c.expected) << c.name;
  }
}

// A later layer replaces a setting as a whole, and settings it does not mention keep their earlier
// value. The name comes from the user file, the purpose from the dotfile and the excluded folders
// from the manifest.
TEST_F(ConfigTest, LayersReplaceWholeSettingsInOrder) {
  user_.write("lorvex/config.toml", "project_name = 'user'\npurpose = 'user purpose'\nexclude_dirs = ['a']\n");
  root_.write(".lorvex.toml", "purpose = 'dotfile purpose'\ninclude_exts = []\n");
  root_.write("pyproject.toml", "[tool.lorvex]\nexclude_dirs = ['b', 'c']\n");
  auto c = load_config(root_.path());
  EXPECT_EQ(c.project_name, "user");
  EXPECT_EQ(c.purpose, "dotfile purpose");
  EXPECT_EQ(c.include_exts, Strings{});  // an empty list accepts nothing
  // The manifest's list takes the place of the user's ['a']; the two are not joined.
  EXPECT_EQ(c.exclude_dirs, (Strings{"b", "c"}));
}

// Each marker adds its own extension in front of a shared tail of document and data formats. With
// both Cargo.toml and go.mod, rs and go stand before a single copy of that tail.
TEST_F(ConfigTest, ProjectMarkersNarrowTheDefaultExtensions) {
  root_.write("Cargo.toml", "[package]\nname = 'x'\n");
  auto c = load_config(root_.path());
  EXPECT_EQ(c.include_exts, (Strings{"rs", "md", "toml", "json", "yaml", "yml"}));
  root_.write("go.mod", "module x\n");
  EXPECT_EQ(load_config(root_.path()).include_exts, (Strings{"rs", "go", "md", "toml", "json", "yaml", "yml"}));
  // A configured list is kept as it is.
  root_.write(".lorvex.toml", "include_exts = ['py']\n");
  // Both markers are still in the folder, yet they add nothing to a list that was set by hand.
  EXPECT_EQ(load_config(root_.path()).include_exts, Strings{"py"});
}

TEST_F(ConfigTest, APackageManifestMarksSwiftOnlyBesideSwiftSources) {
  const Strings swift{"swift", "md", "json", "yaml"};
  // Keeps the Swift related entries of the detected list, in the order written above, so the
  // comparison does not depend on the order of detection or on unrelated extensions.
  auto exts = [&] {
    auto e = detect_project_exts(root_.path());
    Strings out;
    for (const auto& x : swift)
      if (std::find(e.begin(), e.end(), x) != e.end()) out.push_back(x);
    return out;
  };
  root_.write("Package.swift", "// swift-tools-version:5.9\n");
  // Package.swift has the right extension itself but does not count as a source.
  EXPECT_FALSE(has_swift_sources(root_.path()));
  EXPECT_TRUE(exts().empty());
  // Its name contains .SWIFT but ends in .md, so it is no Swift source.
  root_.write("PACKAGE.SWIFT.md", "");
  root_.write("deep/inner.swift", "");
  EXPECT_FALSE(has_swift_sources(root_.path()));  // subfolders do not count
  // The extension is matched without regard to case.
  root_.write("Main.SWIFT", "");
  EXPECT_TRUE(has_swift_sources(root_.path()));
  EXPECT_EQ(exts(), swift);
  TempDir bare;
  bare.write("Package.swift", "");
  // The whole name is the extension. std::filesystem treats such a name as having no extension, so
  // a check built on path::extension() would miss this file.
  bare.write(".swift", "");
  EXPECT_TRUE(has_swift_sources(bare.path()));
  TempDir sources;
  sources.write("Package.swift", "");
  // A folder named Sources beside the manifest is enough, even with nothing in it.
  fs::create_directories(sources.path() / "Sources");
  const Strings with_sources = detect_project_exts(sources.path());
  EXPECT_NE(std::find(with_sources.begin(), with_sources.end(), "swift"), with_sources.end());
}

}  // namespace
}  // namespace lorvex
