// `kavel export-architecture` run as the built program in a temporary git
// repository with an issue store and a hand-made code-map bundle: the pages
// it writes, its summary, reruns, the stale-page sweep and the refusals that
// leave the disk untouched.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kavel_fixture.hpp"
#include "lorvex_index/bundle_check.hpp"
#include "lorvex_index/freshness.hpp"
#include "varn_ast/capability.hpp"

namespace fs = std::filesystem;

namespace {

using Args = std::vector<std::string>;

constexpr const char* kScope =
    "**Concrete change:** x\n**Main surface:** y\n**Proof of done:** z\n**Out of scope:** w\n";

struct Subsystem {
  std::string name;
  std::vector<std::string> files;
};

// Writes docs/architecture as `lorvex architecture generate --format both`
// would: documents with their digests, the current sources as inputs, the
// manifest last.
void write_bundle(const KavelRepo& repo, const std::vector<Subsystem>& subsystems,
                  const std::string& source_commit = "c0ffee1") {
  const std::string dir = "docs/architecture";
  std::string subsystems_json;
  for (const auto& s : subsystems) {
    std::string files;
    for (const auto& f : s.files) files += std::string(files.empty() ? "" : ", ") + "{\"path\": \"" + f + "\"}";
    subsystems_json += std::string(subsystems_json.empty() ? "" : ", ") + "{\"name\": \"" + s.name +
                       "\", \"files\": [" + files + "]}";
  }
  const std::string architecture =
      "{\"schema\": \"lorvex-architecture/1\", \"project\": {\"source_commit\": \"" + source_commit +
      "\"}, \"freshness\": {\"projection\": {\"status\": \"fresh\", \"provenance\": \"computed\", \"checked_files\": 4, "
      "\"stale_files\": []}, \"authored_documentation\": {\"status\": \"incomplete\", \"provenance\": \"computed\", "
      "\"fresh\": 2, \"verified\": 1, \"stale\": 1, \"unavailable\": 0, \"unsupported\": 3}}, \"subsystems\": [" +
      subsystems_json + "]}";
  std::string documents;
  for (const std::string name : {"README.md", "SYSTEM.md", "HEALTH.md", "architecture.json"}) {
    const std::string text = name == "architecture.json" ? architecture : "# " + name + "\n";
    repo.write(dir + "/" + name, text);
    documents += std::string(documents.empty() ? "" : ", ") + "{\"path\": \"" + name + "\", \"sha256\": \"" +
                 lorvex::sha256_hex(text) + "\"}";
  }
  std::string inputs;
  for (const auto& path : lorvex::discover_source_files(repo.root)) {
    if (path.starts_with(dir + "/") || path.starts_with("docs/architecture-governed/")) continue;
    inputs += std::string(inputs.empty() ? "" : ", ") + "{\"path\": \"" + path + "\", \"digest\": \"" +
              *lorvex::content_hash(repo.root / path) + "\"}";
  }
  repo.write(dir + "/manifest.json",
             "{\"schema\": \"lorvex-architecture-docs/1\", \"architecture_schema\": \"lorvex-architecture/1\", "
             "\"source_commit\": \"" + source_commit + "\", \"lorvex_version\": \"0.6.0\", \"extractor_version\": \"" +
                 varn_ast::kLibraryVersion + "\", \"profile\": \"ai\", \"format\": \"both\", \"inputs\": [" + inputs +
                 "], \"documents\": [" + documents + "]}");
}

class ArchitectureRepo : public ::testing::Test {
 protected:
  void SetUp() override {
    repo_.write("src/core/store.rs", "pub fn load() {}\n");
    repo_.write("src/ui/view.rs", "pub fn draw() {}\n");
    repo_.git("add -A");
    repo_.git("commit -qm 'Store loads' -m 'Issue: FIX-01'");
    ASSERT_EQ(repo_.kavel({"init"}).code, 0);
    repo_.write("scope.md", kScope);
    const Args common = {"--decisions", "none", "--depends-on", "none", "--description-file", "scope.md"};
    for (Args args : std::vector<Args>{{"new", "Fix login", "--category", "fix", "--plan", "new:login"},
                                       {"edit", "FIX-01", "--files", "src/core/store.rs"}}) {
      if (args.front() == "new") args.insert(args.end(), common.begin(), common.end());
      auto run = repo_.kavel(args);
      ASSERT_EQ(run.code, 0) << args[1] << ": " << run.err;
    }
    write_bundle(repo_, {{"core", {"src/core/store.rs"}}, {"Model Store", {"src/ui/view.rs"}}});
  }

  fs::path out() const { return repo_.root / "docs/architecture-governed"; }

  KavelRepo repo_;
};

TEST_F(ArchitectureRepo, ExportWritesTheOverlayAndItsSummary) {
  auto run = repo_.kavel({"export-architecture", "--lorvex-bundle", "docs/architecture"});
  ASSERT_EQ(run.code, 0) << run.err;
  std::string revision = repo_.git("rev-parse refs/kavel/store");
  revision.pop_back();
  EXPECT_EQ(run.out,
            "Wrote 5 page(s) to " + out().string() + " (source commit: c0ffee1)\n"
            "Freshness — three independent dimensions (DEC-127):\n"
            "  Projection [lorvex]: fresh (4 file(s) checked, 0 stale) — source/config changes stale only this; "
            "regenerate with `lorvex generate + lorvex architecture generate`\n"
            "  Authored documentation [lorvex]: incomplete (2 fresh, 1 verified, 1 stale, 0 unavailable, 3 unsupported) "
            "— a documentation-health fact, not projection staleness\n"
            "  Enrichment [kavel]: store revision " + revision +
                " — store changes stale only this overlay; regenerate with `kavel export-architecture`\n");
  EXPECT_EQ(run.err, "");
  for (const char* name : {"core.md", "Model Store.md", "README.md", "APPENDIX.md", "governance.json"})
    EXPECT_TRUE(fs::exists(out() / name)) << name;
  const std::string core = repo_.read(out() / "core.md");
  EXPECT_NE(core.find("- **FIX-01** Fix login — plan login\n"), std::string::npos) << core;
  EXPECT_NE(core.find("(Issue: FIX-01)\n"), std::string::npos) << core;
  EXPECT_NE(core.find("[Canonical Lorvex architecture](../architecture/core.md)"), std::string::npos);
  EXPECT_NE(repo_.read(out() / "README.md")
                .find("- [Model Store governance](Model Store.md) — [canonical architecture](../architecture/Model-Store.md)\n"),
            std::string::npos);
  const std::string json = repo_.read(out() / "governance.json");
  EXPECT_NE(json.find("\"store_revision\": \"" + revision + "\""), std::string::npos);
  // The bundle itself is never touched.
  EXPECT_EQ(repo_.read("docs/architecture/README.md"), "# README.md\n");

  // A second run over the same store and bundle rewrites the same files; the
  // overlay written inside the source tree does not stale the bundle.
  auto again = repo_.kavel({"export-architecture", "--lorvex-bundle", "docs/architecture"});
  ASSERT_EQ(again.code, 0) << again.err;
  EXPECT_EQ(again.out, run.out);
  EXPECT_EQ(repo_.read(out() / "governance.json"), json);
}

TEST_F(ArchitectureRepo, RerunSweepsPagesOfVanishedSubsystemsOnly) {
  ASSERT_EQ(repo_.kavel({"export-architecture", "--lorvex-bundle", "docs/architecture"}).code, 0);
  repo_.write("docs/architecture-governed/notes.md", "# my notes\n");
  repo_.write("docs/architecture-governed/sub/core.md", repo_.read(out() / "core.md"));
  write_bundle(repo_, {{"core", {"src/core/store.rs", "src/ui/view.rs"}}}, "");
  auto run = repo_.kavel({"export-architecture", "--lorvex-bundle", repo_.root.string() + "/docs/architecture",
                          "--out-dir", "docs/architecture-governed"});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_TRUE(run.out.starts_with("Wrote 4 page(s) to " + out().string() +
                                  " (source commit: unknown — no git history at index generation)\n"))
      << run.out;
  EXPECT_FALSE(fs::exists(out() / "Model Store.md"));
  EXPECT_TRUE(fs::exists(out() / "notes.md"));
  EXPECT_TRUE(fs::exists(out() / "sub/core.md"));
}

TEST_F(ArchitectureRepo, RefusalsWriteNothing) {
  const fs::path bundle = repo_.root / "docs/architecture";
  struct Case {
    const char* name;
    Args extra;
    std::vector<Subsystem> subsystems;  // rewrite the bundle first when not empty
    bool edit_bundle_readme = false;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"output is the bundle", {"--out", "docs/architecture"}, {}, false,
       "Error: governance output must be separate from the canonical Lorvex bundle (bundle: " + bundle.string() +
           "; output: " + bundle.string() + ")\n"},
      {"bundle inside the output", {"--out", "docs"}, {}, false,
       "Error: governance output must be separate from the canonical Lorvex bundle (bundle: " + bundle.string() +
           "; output: " + (repo_.root / "docs").string() + ")\n"},
      {"tab in a subsystem name", {}, {{"a\\tb", {"src/core/store.rs"}}}, false,
       "Error: refusing to write a\tb.md: governed output contains disallowed control character U+0009\n"},
      {"subsystem name climbing out", {}, {{"../notes", {"src/core/store.rs"}}}, false,
       "Error: refusing to write ../notes.md: an overlay page must be one file name inside the output directory\n"},
      {"edited bundle page", {}, {}, true,
       "Error: Lorvex bundle is not consumable: architecture bundle check failed:\n"
       "- modified document: README.md (digest mismatch)\n"},
  };
  for (const auto& c : cases) {
    if (!c.subsystems.empty()) write_bundle(repo_, c.subsystems);
    if (c.edit_bundle_readme) repo_.write("docs/architecture/README.md", "# edited\n");
    Args args = {"export-architecture", "--lorvex-bundle", "docs/architecture"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    auto run = repo_.kavel(args);
    EXPECT_EQ(run.code, 1) << c.name;
    EXPECT_EQ(run.err, c.err) << c.name;
    EXPECT_EQ(run.out, "") << c.name;
    EXPECT_FALSE(fs::exists(out())) << c.name;
    EXPECT_FALSE(fs::exists(repo_.root / "docs/notes.md")) << c.name;
    EXPECT_EQ(repo_.read("docs/architecture/SYSTEM.md"), "# SYSTEM.md\n") << c.name;
  }
}

}  // namespace
