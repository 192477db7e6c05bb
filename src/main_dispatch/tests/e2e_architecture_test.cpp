// `kavel export-architecture` run as the built program over a real code-map
// bundle: a temporary git repository mapped by the built `lorvex`
// (`generate`, then `architecture generate --format both`), an issue store
// with issues, decisions, a plan, a milestone and a person, and commits with
// Issue trailers. The overlay is compared with golden files (commit ids,
// the store revision and timestamps put back as placeholders; rewrite with
// KAVEL_UPDATE_GOLDEN=1), the bundle is compared byte for byte before and
// after, and every refusal leaves the disk as it was.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "kavel_fixture.hpp"

namespace fs = std::filesystem;

namespace {

using Args = std::vector<std::string>;
using Files = std::map<std::string, std::string>;  // relative path -> bytes

constexpr const char* kScope =
    "**Concrete change:** x\n**Main surface:** y\n**Proof of done:** z\n**Out of scope:** w\n";

constexpr const char* kSubsystems =
    "[subsystem.core]\nfiles = [\"src/core/**\"]\n\n[subsystem.\"Model Store\"]\nfiles = [\"src/ui/**\"]\n";

// Every regular file below `dir`, by path relative to it.
Files snapshot(const fs::path& dir) {
  Files files;
  if (!fs::exists(dir)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    files[fs::relative(entry.path(), dir).string()] = bytes.str();
  }
  return files;
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  if (from.empty()) return text;
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The value after every `"<key>": "` up to its closing quote becomes {TIME}.
std::string mask_dates(std::string text, const std::string& key) {
  const std::string lead = "\"" + key + "\": \"";
  for (std::size_t at = text.find(lead); at != std::string::npos; at = text.find(lead, at + 1)) {
    const std::size_t start = at + lead.size();
    const std::size_t end = text.find('"', start);
    if (end == std::string::npos) break;
    text.replace(start, end - start, "{TIME}");
  }
  return text;
}

std::string golden_path(const std::string& name) {
  return std::string(KAVEL_TEST_SOURCE_DIR) + "/tests/golden/architecture/" + name;
}

void expect_golden(const std::string& name, const std::string& actual) {
  const char* update = std::getenv("KAVEL_UPDATE_GOLDEN");
  if (update != nullptr && std::string_view(update) == "1") {
    std::ofstream(golden_path(name), std::ios::binary) << actual;
    return;
  }
  std::ifstream in(golden_path(name), std::ios::binary);
  ASSERT_TRUE(in) << "missing golden file " << name;
  std::ostringstream expected;
  expected << in.rdbuf();
  EXPECT_EQ(actual, expected.str()) << name;
}

class ArchitectureExport : public ::testing::Test {
 protected:
  void SetUp() override {
    repo_.write("lorvex.toml", kSubsystems);
    repo_.write("src/core/store.rs", "pub fn load() -> u32 {\n    1\n}\n");
    repo_.write("src/ui/view.rs", "pub fn draw() {}\n");
    repo_.git("add -A");
    repo_.git("commit -qm 'Map the tree'");
    // Outside the mapped tree: a file in it would be a new source.
    std::ofstream(scope_file(), std::ios::binary) << kScope;

    ASSERT_EQ(repo_.kavel({"init"}).code, 0);
    const Args scope = {"--description-file", scope_file().string()};
    for (Args args : std::vector<Args>{
             {"people", "add", "alice", "Alice"},
             {"milestone", "new", "First cut", "--target-version", "1.0"},
             {"decision", "new", "Lock the store", "--decision", "Take a file lock.", "--rule", "Every writer locks.",
              "--files", "src/core/store.rs,src/ui/view.rs,src/core/store.rs"},
             {"decision", "accept", "DEC-01"},
             {"decision", "new", "Maybe cache", "--decision", "Cache reads.", "--files", "src/core/store.rs"},
             {"new", "Fix login", "--category", "fix", "--plan", "new:login", "--decisions", "none", "--depends-on", "none"},
             {"edit", "FIX-01", "--files", "src/core/store.rs", "--decisions", "DEC-01", "--owner", "alice"},
             {"new", "Draw faster", "--category", "fix", "--plan", "login", "--decisions", "none", "--depends-on", "FIX-01"},
             {"edit", "FIX-02", "--files", "src/ui/view.rs,src/core/store.rs", "--decisions", "DEC-01"},
             {"new", "Old thing", "--category", "fix", "--plan", "login", "--decisions", "none", "--depends-on", "none",
              "--status", "done"},
             {"edit", "FIX-03", "--files", "src/core/store.rs"},
             {"new", "Dropped", "--category", "fix", "--plan", "login", "--decisions", "none", "--depends-on", "none"},
             {"edit", "FIX-04", "--files", "src/core/store.rs"},
             {"decline", "FIX-04", "--reason", "not needed"},
             {"plan", "milestone", "login", "MS-01"},
             {"set", "FIX-01", "active"},
         }) {
      if (args.front() == "new") args.insert(args.end(), scope.begin(), scope.end());
      auto run = repo_.kavel(args);
      ASSERT_EQ(run.code, 0) << args[0] << " " << args[1] << ": " << run.err;
    }
    repo_.write("src/core/store.rs", "pub fn load() -> u32 {\n    2\n}\n");
    repo_.git("commit -qam 'Store: take the lock' -m 'Issue: FIX-01\nIssue: FIX-03'");
    map_tree();
  }

  fs::path scope_file() const { return repo_.base / "scope.md"; }
  fs::path bundle() const { return repo_.root / "docs/architecture"; }
  fs::path out() const { return repo_.root / "docs/architecture-governed"; }

  KavelRun lorvex(const Args& args) const {
    platform::CommandSpec spec;
    spec.program = LORVEX_BINARY;
    spec.args = args;
    spec.cwd = repo_.root;
    spec.env = {{"LORVEX_CLI", "1"},
                {"HOME", repo_.base.string()},
                {"XDG_CONFIG_HOME", (repo_.base / "config").string()},
                {"XDG_CACHE_HOME", (repo_.base / "cache").string()}};
    spec.input = std::string();
    spec.timeout = std::chrono::seconds(60);
    auto run = platform::run_command(spec);
    EXPECT_TRUE(run.completed()) << run.spawn_error;
    return {run.exit_code, run.out, run.err};
  }

  // The code map, then the bundle kavel reads.
  void map_tree(const Args& bundle_options = {"--format", "both"}) const {
    auto map = lorvex({"generate", "--purpose", "governance demo"});
    ASSERT_EQ(map.code, 0) << map.err;
    Args args = {"architecture", "generate"};
    args.insert(args.end(), bundle_options.begin(), bundle_options.end());
    auto generated = lorvex(args);
    ASSERT_EQ(generated.code, 0) << generated.err;
  }

  KavelRun export_overlay(const Args& extra = {}) const {
    Args args = {"export-architecture", "--lorvex-bundle", "docs/architecture"};
    args.insert(args.end(), extra.begin(), extra.end());
    return repo_.kavel(args);
  }

  std::string trimmed_git(const std::string& args) const {
    std::string text = repo_.git(args);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }

  // Commit ids, the store revision and timestamps as placeholders.
  std::string masked(std::string text) const {
    text = replace_all(text, trimmed_git("rev-parse refs/kavel/store"), "{STORE_REVISION}");
    text = replace_all(text, trimmed_git("rev-parse HEAD"), "{SOURCE_COMMIT}");
    text = replace_all(text, trimmed_git("rev-parse --short HEAD"), "{HEAD}");
    text = replace_all(text, trimmed_git("rev-parse --short HEAD~1"), "{FIRST}");
    text = replace_all(text, out().string(), "{OUT}");
    text = mask_dates(text, "recorded_at");
    return mask_dates(text, "closed_at");
  }

  KavelRepo repo_;
};

TEST_F(ArchitectureExport, TwoRunsWriteTheGoldenOverlayAndLeaveTheBundleAlone) {
  const Files canonical = snapshot(bundle());
  ASSERT_TRUE(canonical.contains("manifest.json"));
  ASSERT_TRUE(canonical.contains("architecture.json"));

  auto first = export_overlay();
  ASSERT_EQ(first.code, 0) << first.err;
  EXPECT_EQ(first.err, "");
  expect_golden("summary.txt", masked(first.out));
  const Files overlay = snapshot(out());
  std::vector<std::string> names;
  for (const auto& [name, bytes] : overlay) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"APPENDIX.md", "Model Store.md", "README.md", "core.md", "governance.json"}));
  for (const auto& [name, bytes] : overlay) expect_golden(name == "Model Store.md" ? "Model-Store.md" : name, masked(bytes));

  // The overlay now lies in the mapped tree, as new Markdown and JSON files
  // the bundle never saw; the second run still finds the bundle fresh and
  // writes the same bytes.
  auto second = export_overlay();
  ASSERT_EQ(second.code, 0) << second.err;
  EXPECT_EQ(second.out, first.out);
  EXPECT_EQ(snapshot(out()), overlay);
  EXPECT_EQ(snapshot(bundle()), canonical);
}

TEST_F(ArchitectureExport, StoreChangesAndVanishedSubsystemsOnRerun) {
  ASSERT_EQ(export_overlay().code, 0);
  const std::string header = repo_.read(out() / "core.md").substr(0, repo_.read(out() / "core.md").find('\n') + 1);

  // A store change stales only the overlay: the same bundle serves a rerun
  // that shows the new issue under the new store revision.
  auto added = repo_.kavel({"new", "Cache misses", "--category", "fix", "--plan", "login", "--decisions", "none",
                            "--depends-on", "none", "--description-file", scope_file().string()});
  ASSERT_EQ(added.code, 0) << added.err;
  ASSERT_EQ(repo_.kavel({"edit", "FIX-05", "--files", "src/ui/view.rs"}).code, 0);
  auto rerun = export_overlay();
  ASSERT_EQ(rerun.code, 0) << rerun.err;
  EXPECT_NE(rerun.out.find("store revision " + trimmed_git("rev-parse refs/kavel/store") + " —"), std::string::npos)
      << rerun.out;
  EXPECT_NE(repo_.read(out() / "Model Store.md").find("- **FIX-05** Cache misses — plan login; milestone MS-01\n"),
            std::string::npos);

  // The subsystem goes from the code map. Its old page is swept; a note by
  // hand, a page in a subfolder and a generated page the overlay never
  // listed (another export of the store) stay.
  repo_.write("docs/architecture-governed/notes.md", "# my notes\n");
  repo_.write("docs/architecture-governed/sub/core.md", repo_.read(out() / "core.md"));
  repo_.write("docs/architecture-governed/FIX-01.md", header + "an issue page\n");
  repo_.write("lorvex.toml", "[subsystem.core]\nfiles = [\"src/**\"]\n");
  map_tree();
  auto swept = export_overlay({"--out-dir", "docs/architecture-governed"});
  ASSERT_EQ(swept.code, 0) << swept.err;
  EXPECT_TRUE(swept.out.starts_with("Wrote 4 page(s) to " + out().string() + " (source commit: ")) << swept.out;
  EXPECT_FALSE(fs::exists(out() / "Model Store.md"));
  for (const char* kept : {"notes.md", "sub/core.md", "FIX-01.md", "core.md", "README.md", "APPENDIX.md"})
    EXPECT_TRUE(fs::exists(out() / kept)) << kept;

  // That bundle was generated while the overlay lay in the tree, so it
  // records the overlay's pages, the swept one too, among its sources; the
  // next export still finds it fresh. Files of others stay sources.
  auto after = export_overlay();
  ASSERT_EQ(after.code, 0) << after.err;
  repo_.write("docs/architecture-governed/notes.md", "# my notes, changed\n");
  auto changed = export_overlay();
  EXPECT_EQ(changed.code, 1);
  EXPECT_EQ(changed.err, "Error: Lorvex bundle is not consumable: architecture bundle check failed:\n"
                         "- changed input: docs/architecture-governed/notes.md (digest mismatch)\n");
}

TEST_F(ArchitectureExport, RefusalsLeaveTheDiskAsItWas) {
  const std::string bundle_text = bundle().string();
  fs::create_directories(repo_.root / "elsewhere");
  fs::create_directory_symlink(bundle(), repo_.root / "elsewhere/into-bundle");
  struct Case {
    const char* name;
    Args extra;
    std::string lorvex_toml;   // remap the tree with these declarations first
    Args bundle_options;       // remap with these bundle options first
    bool edit_bundle = false;  // change a canonical page after generation
    std::string err;
  };
  const std::vector<Case> cases = {
      {"output is the bundle", {"--out", "docs/architecture"}, "", {}, false,
       "Error: governance output must be separate from the canonical Lorvex bundle (bundle: " + bundle_text +
           "; output: " + bundle_text + ")\n"},
      {"output inside the bundle", {"--out", "docs/architecture/governed"}, "", {}, false,
       "Error: governance output must be separate from the canonical Lorvex bundle (bundle: " + bundle_text +
           "; output: " + bundle_text + "/governed)\n"},
      {"bundle inside the output", {"--out", "docs"}, "", {}, false,
       "Error: governance output must be separate from the canonical Lorvex bundle (bundle: " + bundle_text +
           "; output: " + (repo_.root / "docs").string() + ")\n"},
      {"dot segments into the bundle", {"--out", "docs/x/../architecture/./y"}, "", {}, false,
       "Error: governance output must be separate from the canonical Lorvex bundle (bundle: " + bundle_text +
           "; output: " + (repo_.root / "docs/x/../architecture/./y").string() + ")\n"},
      {"a link into the bundle", {"--out", "elsewhere/into-bundle"}, "", {}, false,
       "Error: governance output must be separate from the canonical Lorvex bundle (bundle: " + bundle_text +
           "; output: " + (repo_.root / "elsewhere/into-bundle").string() + ")\n"},
      {"below a link into the bundle", {"--out", "elsewhere/into-bundle/gov"}, "", {}, false,
       "Error: governance output must be separate from the canonical Lorvex bundle (bundle: " + bundle_text +
           "; output: " + (repo_.root / "elsewhere/into-bundle/gov").string() + ")\n"},
      {"edited canonical page", {}, "", {}, true,
       "Error: Lorvex bundle is not consumable: architecture bundle check failed:\n"
       "- modified document: README.md (digest mismatch)\n"},
      {"markdown-only bundle", {}, "", {"--format", "markdown"}, false,
       "Error: Lorvex bundle manifest is missing required document 'architecture.json'\n"},
      {"tab in a subsystem name", {}, "[subsystem.\"a\\tb\"]\nfiles = [\"src/**\"]\n", {"--format", "both"}, false,
       "Error: refusing to write a\tb.md: governed output contains disallowed control character U+0009\n"},
      {"subsystem name climbing out", {}, "[subsystem.\"../notes\"]\nfiles = [\"src/**\"]\n", {"--format", "both"},
       false,
       "Error: refusing to write ../notes.md: an overlay page must be one file name inside the output directory\n"},
  };
  for (const auto& c : cases) {
    if (!c.lorvex_toml.empty()) repo_.write("lorvex.toml", c.lorvex_toml);
    if (!c.bundle_options.empty()) {
      // A bundle of its own, not one rewritten over the last: the code map
      // records an earlier bundle's files as sources of the next.
      fs::remove_all(bundle());
      map_tree(c.bundle_options);
    }
    if (c.edit_bundle) repo_.write("docs/architecture/README.md", "# edited\n");
    const Files canonical = snapshot(bundle());
    auto run = export_overlay(c.extra);
    EXPECT_EQ(run.code, 1) << c.name;
    EXPECT_EQ(run.err, c.err) << c.name;
    EXPECT_EQ(run.out, "") << c.name;
    EXPECT_FALSE(fs::exists(out())) << c.name;
    EXPECT_FALSE(fs::exists(repo_.root / "docs/notes.md")) << c.name;
    EXPECT_FALSE(fs::exists(repo_.root / "docs/architecture/governed")) << c.name;
    EXPECT_EQ(snapshot(bundle()), canonical) << c.name;
    if (c.edit_bundle) map_tree();
  }

  fs::remove_all(bundle());
  auto missing = export_overlay();
  EXPECT_EQ(missing.code, 1);
  EXPECT_TRUE(missing.err.starts_with("Error: Lorvex bundle is not consumable: failed to read architecture manifest " +
                                      bundle_text + "/manifest.json: "))
      << missing.err;
  EXPECT_FALSE(fs::exists(out()));
}

}  // namespace
