// Version sources and the release bump over real files in a temporary
// workspace.
#include "model/services/releases/version_service.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "service_fixture.hpp"

namespace {
using namespace model::records;
using namespace model::services::releases;
namespace fs = std::filesystem;

// Binary mode keeps line endings as they are on disk, so the comparisons cover the exact bytes.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
// The temporary stream is destroyed at the end of the statement, which flushes and closes the file
// before the caller goes on to read it.
void spit(const fs::path& p, std::string_view text) { std::ofstream(p, std::ios::binary) << text; }

// Folds value and error into one string so that a single table column can expect either.
std::string outcome(const core::Result<std::string>& r) { return r ? *r : "error: " + r.error().message; }

TEST(VersionText, OneMatcherForReaderAndWriter) {
  struct Case { VersionSourceKind kind; const char* text; const char* read; const char* rewritten; };
  // Rewriting turns CRLF into LF and ends the text with a newline. The key must be exactly
  // "version", so "versioning" and "version.workspace" are passed over, as is a "version ="
  // without a quoted value. An indented line keeps its indentation but loses its trailing comment,
  // and the JSON line keeps its comma. When nothing matches, reader and writer report the same
  // error.
  std::vector<Case> cases = {
      {VersionSourceKind::Cargo, "[package]\r\nname = \"x\"\r\nversion = \"0.8.0\"\r\nedition = \"2021\"",
       "0.8.0", "[package]\nname = \"x\"\nversion = \"0.9.0\"\nedition = \"2021\"\n"},
      {VersionSourceKind::Cargo, "versioning = \"strict\"\nversion.workspace = false\n[package]\nversion = \"0.8.0\"\n",
       "0.8.0", "versioning = \"strict\"\nversion.workspace = false\n[package]\nversion = \"0.9.0\"\n"},
      {VersionSourceKind::Cargo, "version =\n  version = \"0.8.0\" # pinned\n", "0.8.0", "version =\n  version = \"0.9.0\"\n"},
      {VersionSourceKind::Npm, "{\n  \"name\": \"x\",\n  \"version\": \"1.0.0\",\n  \"private\": true\n}",
       "1.0.0", "{\n  \"name\": \"x\",\n  \"version\": \"0.9.0\",\n  \"private\": true\n}\n"},
      {VersionSourceKind::Cargo, "[package]\nname = \"x\"\n", "error: Could not find `version = \"...\"` in Cargo.toml",
       "error: Could not find `version = \"...\"` in Cargo.toml"},
      {VersionSourceKind::Npm, "{}", "error: Could not find `\"version\": \"...\"` in package.json",
       "error: Could not find `\"version\": \"...\"` in package.json"},
  };
  service_test::TempWorkspace ws;
  auto file = ws.root() / "source";
  for (const auto& c : cases) {
    spit(file, c.text);
    EXPECT_EQ(outcome(read_current_version(file, c.kind)), c.read) << c.text;
    // The new version is padded with spaces on purpose: it must be trimmed before it lands between
    // the quotes.
    EXPECT_EQ(outcome(rewrite_version_text(file, c.kind, " 0.9.0 ", c.text)), c.rewritten) << c.text;
  }
}

TEST(VersionText, SemverAndNumbers) {
  struct S { const char* text; const char* expected; };
  // Surrounding spaces, repeated leading "v"s and the pre-release and build suffixes are dropped,
  // so " vv2.0.0-rc.1+b " gives 2.0.0. The last row is 2^64, one more than a 64-bit number can
  // hold, and must be refused instead of wrapping to 0.
  for (auto s : std::vector<S>{{"1.2.3", "1.2.3"}, {" vv2.0.0-rc.1+b ", "2.0.0"}, {"1.2", "error"}, {"1.x.3", "error"},
                               {"18446744073709551616.0.0", "error"}}) {
    auto r = check_semver(s.text);
    EXPECT_EQ(r ? std::to_string(r->major) + "." + std::to_string(r->minor) + "." + std::to_string(r->patch) : "error",
              s.expected) << s.text;
  }
  EXPECT_EQ(check_semver("1.2").error().message, "Version '1.2' must be a SemVer MAJOR.MINOR.PATCH value");
  // This parser is looser than check_semver: it pads short versions with zeros to three parts and
  // keeps extra ones. An empty part, as in "1..2", still fails.
  EXPECT_EQ(parse_version_numbers("v1"), (std::vector<std::uint64_t>{1, 0, 0}));
  EXPECT_EQ(parse_version_numbers("1.2.3.4"), (std::vector<std::uint64_t>{1, 2, 3, 4}));
  EXPECT_EQ(parse_version_numbers("1..2"), std::nullopt);
}

TEST(VersionBump, CargoWithLockfile) {
  service_test::TempWorkspace tmp;
  auto ws = tmp.open();
  fs::create_directories(tmp.root() / "app");
  spit(tmp.root() / "app" / "Cargo.toml", "[package]\nname = \"app\"\nversion = \"0.8.0\"\n");
  // Both packages stand at 0.8.0, so a replacement that matched on the version alone would also
  // change "dep".
  const std::string lock = "[[package]]\nname = \"dep\"\nversion = \"0.8.0\"\n\n[[package]]\nname = \"app\"\nversion = \"0.8.0\"\n";
  spit(tmp.root() / "app" / "Cargo.lock", lock);
  // The kind is lowercased before it is reported. The failed call leaves no configuration behind,
  // which the next expectation depends on.
  EXPECT_EQ(set_version_source(ws, "app/Cargo.toml", "Pascal").error().message,
            "Unknown version source kind 'pascal'; expected: cargo, npm, plaintext");
  EXPECT_EQ(outcome(version_bump(ws, "1.0.0", false)), "error: No version config set. Use `kavel version set-source` first.");
  ASSERT_TRUE(set_version_source(ws, "app/Cargo.toml", " Cargo "));
  EXPECT_EQ(outcome(load_version_config(ws)), "0.8.0");

  struct B { const char* target; bool dry; const char* expected; };
  // A target equal to the current version is refused, not treated as a no-op. The dry run passes
  // the same checks but only reports.
  for (auto b : std::vector<B>{{" ", false, "error: Target version must not be empty"},
                               {"0.8.0", false, "error: Target version 0.8.0 must be greater than current version 0.8.0"},
                               {"1.2", false, "error: Version '1.2' must be a SemVer MAJOR.MINOR.PATCH value"},
                               {"0.9.0", true, "Would update app/Cargo.toml from 0.8.0 to 0.9.0"}})
    EXPECT_EQ(outcome(version_bump(ws, b.target, b.dry)), b.expected) << b.target;
  // Neither the refused bumps nor the dry run may have touched the lockfile.
  EXPECT_EQ(slurp(tmp.root() / "app" / "Cargo.lock"), lock);

  // The pre-release suffix is written in full to both the manifest and the lockfile next to it.
  EXPECT_EQ(outcome(version_bump(ws, "2.0.0-rc.1", false)), "Updated app/Cargo.toml from 0.8.0 to 2.0.0-rc.1");
  EXPECT_EQ(slurp(tmp.root() / "app" / "Cargo.toml"), "[package]\nname = \"app\"\nversion = \"2.0.0-rc.1\"\n");
  EXPECT_EQ(slurp(tmp.root() / "app" / "Cargo.lock"),
            "[[package]]\nname = \"dep\"\nversion = \"0.8.0\"\n\n[[package]]\nname = \"app\"\nversion = \"2.0.0-rc.1\"\n");

  // A lock listing the package at another version stops the bump before any write.
  spit(tmp.root() / "app" / "Cargo.toml", "[package]\nname = \"app\"\nversion = \"3.0.0\"\n");
  // The lock still has app at 2.0.0-rc.1 from the bump above, so no entry matches both the name
  // and version 3.0.0.
  EXPECT_EQ(outcome(version_bump(ws, "3.1.0", false)),
            "error: Could not find package 'app' version '3.0.0' in " + (tmp.root() / "app" / "Cargo.lock").string());
  EXPECT_EQ(slurp(tmp.root() / "app" / "Cargo.toml"), "[package]\nname = \"app\"\nversion = \"3.0.0\"\n");
}

TEST(VersionBump, WritesOnlyInsideTheWorkspace) {
  service_test::TempWorkspace tmp;
  service_test::TempWorkspace other;
  auto ws = tmp.open();
  spit(other.root() / "VERSION", "1.0.0\n");
  // The path "link/VERSION" looks local but resolves into the other workspace, so comparing path
  // text alone would not catch it.
  fs::create_symlink(other.root(), tmp.root() / "link");
  const std::string outside = (other.root() / "VERSION").string();
  struct R { std::string source; };
  // Three ways to leave the workspace: an absolute path, a parent step and a symlink.
  for (const auto& r : std::vector<R>{{outside}, {"../" + other.root().filename().string() + "/VERSION"}, {"link/VERSION"}}) {
    EXPECT_EQ(set_version_source(ws, r.source, "plaintext").error().message,
              "Version source file '" + r.source + "' must be a file inside the workspace.");
    // Setting the field directly bypasses set_version_source, which shows that version_bump checks
    // the path again for itself.
    ws.version_config = VersionConfig{r.source, VersionSourceKind::PlainText};  // as a shared store could hold it
    EXPECT_EQ(outcome(version_bump(ws, "2.0.0", false)),
              "error: Version source file '" + r.source + "' must be a file inside the workspace.");
  }
  EXPECT_EQ(slurp(other.root() / "VERSION"), "1.0.0\n");

  // The extra blank lines collapse into a single newline on writing. "plain-text" is accepted as
  // another spelling of "plaintext".
  spit(tmp.root() / "VERSION", "1.0.0\n\n\n");
  ASSERT_TRUE(set_version_source(ws, "VERSION", "plain-text"));
  EXPECT_EQ(outcome(version_bump(ws, "1.0.1", false)), "Updated VERSION from 1.0.0 to 1.0.1");
  EXPECT_EQ(slurp(tmp.root() / "VERSION"), "1.0.1\n");
}

}  // namespace
