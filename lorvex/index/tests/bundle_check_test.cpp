// The bundle manifest reader, its validation and the freshness check of a
// bundle written by hand into a temporary project.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lorvex_index/bundle_check.hpp"
#include "lorvex_index/freshness.hpp"
#include "testkit/testkit.hpp"

namespace lorvex {
namespace {

using testkit::TempDir;
using Strings = std::vector<std::string>;

// The versions a manifest must match. The fixtures below spell out "0.6.0" for the generator, so
// raising the constant means changing them and the expected messages too.
constexpr GeneratorVersions kCurrent{kBundleGeneratorVersion, "0.4.27"};

// A manifest with no validation problems, which tests then spoil field by field. The digests are
// placeholders: validation sees only the manifest, the profile and the versions, and has no files
// to compare them with.
ArchitectureManifest valid_manifest() {
  ArchitectureManifest m;
  m.schema = "lorvex-architecture-docs/1";
  m.architecture_schema = "lorvex-architecture/1";
  m.lorvex_version = "0.6.0";
  m.extractor_version = "0.4.27";
  m.profile = "human";
  // Spaces and a capital are there on purpose, since the format is trimmed and compared without
  // regard to case.
  m.format = " Both ";
  m.inputs = {{"src/a.rs", "x"}};
  m.documents = {{"README.md", "y"}};
  return m;
}

// Reading and validation are separate steps. The reader minds structure only, so "s" passes as a
// schema name here and would be reported later by validate_manifest.
TEST(BundleManifestTest, ReaderDefaultsAndRefusals) {
  // Leaves out both versions and the inputs, which have defaults, and adds an unknown key with a
  // nested value, which is skipped.
  auto minimal = parse_architecture_manifest(
      R"({"schema": "s", "architecture_schema": "a", "source_commit": "", "profile": "ai", "format": "json",
          "documents": [], "written_at": {"any": [1]}})");
  ASSERT_TRUE(minimal) << minimal.error().text();
  // An absent version becomes an empty string, which validation shows as '(missing)'.
  EXPECT_EQ(minimal->lorvex_version, "");
  EXPECT_TRUE(minimal->inputs.empty());
  // Inputs may be left out but may not be null. An array of eight lacks the documents, while in
  // one of ten the reader has all nine elements and stumbles over what follows. When several
  // fields are missing, the first in field order is named: the second text lacks both schema and
  // format.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {R"({"schema": "s", "architecture_schema": "a", "source_commit": "", "profile": "ai", "format": "json"})",
       "missing field `documents`"},
      {R"({"architecture_schema": "a", "source_commit": "", "profile": "ai", "documents": []})", "missing field `schema`"},
      {R"({"schema": "s", "architecture_schema": "a", "source_commit": "", "profile": "ai", "profile": "ai",
          "format": "json", "documents": []})",
       "duplicate field `profile`"},
      {R"({"schema": "s", "architecture_schema": "a", "source_commit": "", "profile": "ai", "format": "json",
          "inputs": null, "documents": []})",
       "invalid type: null, expected a sequence"},
      {R"(["s", "a", "c", "0.6.0", "e", "ai", "json", []])", "invalid length 8, expected struct ArchitectureManifest with 9 elements"},
      {R"(["s", "a", "c"])", "invalid length 5, expected struct ArchitectureManifest with 9 elements"},
      {R"(["s", "a", "c", "0.6.0", "e", "ai", "json", [], [], 1])", "trailing characters"},
      {R"({"schema": "s", "architecture_schema": "a", "source_commit": "", "profile": "ai", "format": "json",
          "documents": [{"path": "README.md"}]})",
       "missing field `sha256`"},
      {R"({"schema": "s", "architecture_schema": "a", "source_commit": "", "profile": "ai", "format": "json",
          "documents": []} {})",
       "trailing characters"},
  };
  for (const auto& [text, message] : refused) {
    auto result = parse_architecture_manifest(text);
    ASSERT_FALSE(result) << text;
    // The message is compared without the line and column that text() adds, so the layout of these
    // literals does not matter.
    EXPECT_EQ(result.error().message, message) << text;
  }
}

// Validation goes on after a problem and lists them all in a fixed order, so one run shows
// everything that needs attention.
TEST(BundleManifestTest, ValidationProblemsInOrder) {
  // The requested profile is trimmed and lowered as well: " Human " matches "human".
  EXPECT_TRUE(validate_manifest(valid_manifest(), " Human ", kCurrent).empty());
  ArchitectureManifest m = valid_manifest();
  // An empty schema is quoted as '', while the empty version set below is shown as '(missing)'.
  m.schema = "";
  m.architecture_schema = "lorvex-architecture/2";
  m.lorvex_version = "";
  m.extractor_version = "0.4.26";
  m.profile = "reference";
  m.format = "pdf";
  m.inputs.clear();
  m.documents.clear();
  EXPECT_EQ(validate_manifest(m, " Human ", kCurrent),
            (Strings{"manifest schema mismatch: found '', expected lorvex-architecture-docs/1",
                     "architecture schema mismatch: found 'lorvex-architecture/2', expected lorvex-architecture/1",
                     "generator version policy mismatch: manifest '(missing)', current '0.6.0'",
                     "extractor version policy mismatch: manifest '0.4.26', current '0.4.27'",
                     "rendering profile mismatch: manifest 'reference', expected 'human'",
                     "invalid manifest format: unsupported architecture format 'pdf' — expected markdown, json, or both",
                     "manifest contains no source/config input digests",
                     "manifest contains no generated document digests"}));
  // Starts again from a valid manifest, so the count of one can come only from the version.
  m = valid_manifest();
  // Versions are compared exactly, so the trailing space that a profile would be forgiven is a
  // mismatch here.
  m.lorvex_version = "0.6.0 ";
  EXPECT_EQ(validate_manifest(m, "human", kCurrent).size(), 1u);
}

// Each file and manifest entry brings about one finding or shows that none is due. Inputs come
// first in manifest order, then files the manifest does not know, then documents in manifest
// order.
TEST(BundleFreshnessTest, ProblemsInCheckingOrder) {
  TempDir dir;
  dir.write("src/a.rs", "fn a() {}\n");
  // Present on disk but not among the inputs, which makes it a new indexable file.
  dir.write("src/b.rs", "fn b() {}\n");
  dir.write("docs/architecture/README.md", "# readme\n");
  dir.write("docs/architecture/SYSTEM.md", "# system\n");
  // The real digest, so the first entry for src/a.rs raises no problem and its repetition is what
  // gets reported.
  const std::string a = *content_hash(dir.path() / "src/a.rs");
  // A repeated path is reported as a duplicate without a second digest check: the second README.md
  // has the digest "0" but gives no mismatch line. The path ../x.rs leaves the root and is refused
  // as a path, not reported as a missing file.
  dir.write("docs/architecture/manifest.json",
            R"({"schema": "lorvex-architecture-docs/1", "architecture_schema": "lorvex-architecture/1",
                "source_commit": "", "lorvex_version": "0.6.0", "extractor_version": "0.4.27", "profile": "ai",
                "format": "markdown",
                "inputs": [{"path": "src/a.rs", "digest": ")" + a + R"("}, {"path": "src/a.rs", "digest": "other"},
                           {"path": "../x.rs", "digest": "d"}, {"path": "src/gone.rs", "digest": "d"}],
                "documents": [{"path": "README.md", "sha256": ")" + sha256_hex("# readme\n") + R"("},
                              {"path": "SYSTEM.md", "sha256": "0"}, {"path": "README.md", "sha256": "0"},
                              {"path": "HEALTH.md", "sha256": "0"}]})");
  auto stale = check_bundle_freshness(dir.path(), "docs/architecture", "ai", kCurrent);
  ASSERT_FALSE(stale);
  // Stale means the check ran and found differences. Error, used further down, means it could not
  // be carried out.
  EXPECT_EQ(stale.error().kind, FreshnessFailure::Kind::Stale);
  EXPECT_EQ(stale.error().message,
            "architecture bundle check failed:\n"
            "- duplicate manifest input: src/a.rs\n"
            "- unsafe generated path in prior manifest: '../x.rs'\n"
            "- changed input: src/gone.rs (missing)\n"
            "- changed input: src/b.rs (new indexable file)\n"
            "- modified document: SYSTEM.md (digest mismatch)\n"
            "- duplicate generated document: README.md\n"
            "- modified document: HEALTH.md (missing)");

  // Files of a caller's own output directory are neither inputs nor new.
  dir.write("docs/overlay/README.md", "# overlay\n");
  auto ignored = check_bundle_freshness(dir.path(), "docs/architecture", "ai", kCurrent, {"docs/overlay"});
  // The bundle is still stale for the reasons above; what matters is that the overlay is not named
  // among them.
  ASSERT_FALSE(ignored);
  EXPECT_EQ(ignored.error().message.find("docs/overlay"), std::string::npos) << ignored.error().message;

  // The folder does not exist either, yet the message is about the profile, so the profile is
  // judged before the manifest is opened.
  auto bad_profile = check_bundle_freshness(dir.path(), "missing", "pdf", kCurrent);
  ASSERT_FALSE(bad_profile);
  EXPECT_EQ(bad_profile.error().kind, FreshnessFailure::Kind::Error);
  EXPECT_EQ(bad_profile.error().message, "unsupported architecture profile 'pdf' — expected ai, human, or reference");
  auto no_manifest = check_bundle_freshness(dir.path(), "missing", "ai", kCurrent);
  ASSERT_FALSE(no_manifest);
  // Only the beginning is compared, because the reason for the failed read follows the colon.
  EXPECT_TRUE(no_manifest.error().message.starts_with("failed to read architecture manifest " +
                                                      (dir.path() / "missing/manifest.json").string() + ": "));
}

// The profile is "AI" in the manifest and "ai" in the call, and the bundle still counts as fresh.
// Its own README.md and manifest.json are not taken for new inputs.
TEST(BundleFreshnessTest, FreshBundleCountsItsLists) {
  TempDir dir;
  dir.write("src/a.rs", "fn a() {}\n");
  dir.write("bundle/README.md", "# readme\n");
  dir.write("bundle/manifest.json",
            R"({"schema": "lorvex-architecture-docs/1", "architecture_schema": "lorvex-architecture/1",
                "source_commit": "c", "lorvex_version": "0.6.0", "extractor_version": "0.4.27", "profile": "AI",
                "format": "markdown", "inputs": [{"path": "src/a.rs", "digest": ")" +
                *content_hash(dir.path() / "src/a.rs") + R"("}],
                "documents": [{"path": "README.md", "sha256": ")" + sha256_hex("# readme\n") + R"("}]})");
  // The bundle folder is given as an absolute path here and relative to the root in the test
  // above; both forms work.
  auto fresh = check_bundle_freshness(dir.path(), dir.path() / "bundle", "ai", kCurrent);
  ASSERT_TRUE(fresh) << fresh.error().message;
  EXPECT_EQ(fresh->manifest_path, dir.path() / "bundle/manifest.json");
  EXPECT_EQ(fresh->input_count, 1u);
  EXPECT_EQ(fresh->document_count, 1u);
  // A root written with a trailing separator still knows the bundle's own
  // files for what they are.
  const std::filesystem::path slashed = dir.path().string() + "/";
  auto again = check_bundle_freshness(slashed, slashed / "bundle", "ai", kCurrent);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(root_relative(slashed, slashed / "bundle/README.md"), "bundle/README.md");
  EXPECT_EQ(root_relative(dir.path(), dir.path() / "bundle"), "bundle");
  // A path outside the root has no relative form, so the result is empty and not a path that
  // climbs with "..".
  EXPECT_EQ(root_relative(dir.path() / "bundle", dir.path()), std::nullopt);
}

}  // namespace
}  // namespace lorvex
