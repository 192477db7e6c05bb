// `lorvex architecture` end to end on the fixture trees: golden bundles per
// language (identical bytes on a second run), the check's exit codes on a
// fresh, a changed and a broken bundle, --clean and symbolic links, the
// --json envelope and a standard output that cannot be written.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/wait.h>

#include "cli/startup.hpp"
#include "core/json.hpp"
#include "lorvex_index/bundle_check.hpp"
#include "tests/run.hpp"

namespace {

namespace fs = std::filesystem;
using lorvex_test::run_lorvex;
using lorvex_test::slurp;
using lorvex_test::write;
using Env = std::map<std::string, std::optional<std::string>>;

// The environment of a run that may write the bundle: the last command of
// DataThroughTheJsonEnvelope leaves LORVEX_CLI without a value and is refused. SOURCE_DATE_EPOCH
// is pinned to one value for the runs that use this map.
const Env kOperator{{"LORVEX_CLI", "1"}, {"SOURCE_DATE_EPOCH", "1709164800"}};
const fs::path kFixtures = fs::path(KAVEL_TEST_SOURCE_DIR) / "../tests/fixtures";

// Declarations that exercise every part of the model on the Rust fixture:
// declared subsystems (one file left out), a violated direction, facts that
// resolve and one that does not, an authored flow and package dependencies.
constexpr const char* kRustDeclarations = R"([subsystem.core]
files = ["src/count.rs"]
purpose = "Counts words. Keeps a tally."
interface = ["Tally", "count_words"]
non_responsibility = [{ text = "Reads no files", file = "src/count.rs", symbol = "count_words" }]

[subsystem.cli]
files = ["src/main.rs"]
purpose = "The command line."

[architecture]
allowed_dependency = ["core -> cli"]

[architecture.system]
style = { text = "A small pipeline", file = "src/main.rs", symbol = "main" }
entry_point = [{ text = "The binary starts here", file = "src/main.rs", symbol = "main" }]
invariant = [{ text = "Counts never go down", file = "src/count.rs", symbol = "Missing" }]

[[architecture.flow]]
id = "count-run"
label = "Counting a line"
trigger = "The user runs tally"
file = "src/main.rs"
symbol = "main"

[[architecture.flow.step]]
subsystem = "core"
text = "Words are counted"
file = "src/count.rs"
symbol = "count_words"
)";

// One subsystem names its file exactly and the other uses a pattern, so the Go bundle covers both
// ways of assigning files.
constexpr const char* kGoDeclarations = R"([subsystem.main]
files = ["main.go"]
purpose = "Starts the store."

[subsystem.store]
files = ["store/**"]
purpose = "Keeps the values"
)";

// Copies a fixture into a temporary folder so that tests can edit and break it freely. Only rust
// and go receive a lorvex.toml here; the other languages run on the fixture as it is. A second
// call with the same language and folder would throw, because the copy does not overwrite existing
// files.
fs::path prepare(const std::string& lang, const fs::path& into) {
  const fs::path root = into / lang;
  fs::copy(kFixtures / lang, root, fs::copy_options::recursive);
  if (lang == "rust") {
    write(root / "lorvex.toml", kRustDeclarations);
    // The table is appended after the fixture's own text, which works only while that file has no
    // [dependencies] table, since TOML forbids defining one twice. The entries cover a plain
    // version, a path and a quoted key.
    write(root / "Cargo.toml", slurp(root / "Cargo.toml") +
                                   "\n[dependencies]\nserde = \"1\"\nlocal = { path = \"../local\" }\n\"quoted\" = \"2\"\n");
  }
  if (lang == "go") write(root / "lorvex.toml", kGoDeclarations);
  return root;
}

struct Golden {
  std::string lang;
  std::string profile;
};

// Reads the regular files directly in `dir`, keyed by name, without descending into folders. The
// map sorts by name, so two folders compare equal whatever order the file system lists them in. A
// missing folder throws.
std::map<std::string, std::string> files_under(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_regular_file()) out[e.path().filename().string()] = slurp(e.path());
  return out;
}

// Each language gets its own tree and one profile, and the five pairs together cover all three
// profiles. The index has to be generated before the bundle, because the architecture commands
// read it.
TEST(ArchitectureGolden, EveryLanguageBundleMatchesItsGoldenAndIsStable) {
  // Only the variable's presence counts, so an empty value also switches to update mode. In that
  // mode the goldens are replaced first and the comparisons then read back what was just written.
  const bool update = std::getenv("LORVEX_UPDATE_GOLDEN") != nullptr;
  const std::vector<Golden> goldens{
      {"rust", "ai"}, {"python", "human"}, {"go", "reference"}, {"typescript", "ai"}, {"c", "reference"}};
  for (const auto& g : goldens) {
    lorvex_test::TempDir tmp;
    const fs::path root = prepare(g.lang, tmp.path());
    ASSERT_EQ(run_lorvex({"generate"}, kOperator, root).code, 0) << g.lang;
    auto r = run_lorvex({"architecture", "generate", "--format", "both", "--profile", g.profile}, kOperator, root);
    ASSERT_EQ(r.code, 0) << g.lang << ": " << r.err;
    const fs::path bundle = root / "docs" / "architecture";
    const auto got = files_under(bundle);
    // The count is taken from the folder itself, so the message has to count every file the run
    // left there, manifest.json included.
    EXPECT_EQ(r.out, "Wrote " + std::to_string(got.size()) + " architecture document(s) to ./docs/architecture "
                     "(source commit: (no git history at index generation))\n");
    // Markdown pages, architecture.json and the printed profile.
    auto printed = run_lorvex({"architecture", "print", "--profile", g.profile}, kOperator, root);
    ASSERT_EQ(printed.code, 0) << printed.err;
    const fs::path golden = kFixtures / "golden" / "architecture" / g.lang;
    if (update) {
      // The old folder is removed first, so that a page which is no longer generated does not
      // linger in the golden set.
      fs::remove_all(golden);
      fs::create_directories(golden);
      for (const auto& [name, text] : got) write(golden / name, text);
      write(golden / "print.txt", printed.out);
    }
    std::map<std::string, std::string> want = files_under(golden);
    // print.txt holds the output of the print command and is not part of the bundle, so it must
    // leave the map before the comparison.
    want.erase("print.txt");
    EXPECT_EQ(got, want) << g.lang;
    EXPECT_EQ(printed.out, slurp(golden / "print.txt")) << g.lang;

    // A second run writes the same bytes.
    ASSERT_EQ(run_lorvex({"architecture", "generate", "--format", "both", "--profile", g.profile}, kOperator, root).code, 0);
    EXPECT_EQ(files_under(bundle), got) << g.lang;
    // architecture.json is what data --json prints.
    auto data = run_lorvex({"architecture", "data", "--json"}, kOperator, root);
    EXPECT_EQ(data.out, got.at("architecture.json")) << g.lang;
    // The manifest ends at its closing brace without a newline, which is why the manifest
    // command's output is compared with the file plus "\n" further down.
    EXPECT_EQ(got.at("manifest.json").back(), '}');
  }
}

// Prepares the rust tree with an index and a bundle in the default format and profile. It returns
// a value, so it has to use EXPECT: gtest's ASSERT macros need a void function. A failure here is
// recorded, but the calling test goes on.
fs::path generated_rust(const lorvex_test::TempDir& tmp) {
  const fs::path root = prepare("rust", tmp.path());
  EXPECT_EQ(run_lorvex({"generate"}, kOperator, root).code, 0);
  EXPECT_EQ(run_lorvex({"architecture", "generate"}, kOperator, root).code, 0);
  return root;
}

// The head of each stale report, followed by one line per difference. The escapes are the UTF-8
// bytes of an em dash. The space after the last one also ends the escape, which would otherwise
// swallow following hex digits, such as the "e" of "expected" in other messages.
constexpr const char* kStale =
    "architecture check: projection is STALE (exit 3) \xE2\x80\x94 regenerate with `lorvex architecture generate`\n"
    "architecture bundle check failed:\n";

// Walks one tree through the four exit codes: 0 when fresh, 4 when a policy flag fails, 3 when
// stale and 1 when the manifest cannot be used. Each step builds on the state the previous one
// left, so the order matters.
TEST(ArchitectureCheck, ExitCodesOfAFreshAChangedAndABrokenBundle) {
  lorvex_test::TempDir tmp;
  const fs::path root = generated_rust(tmp);
  const fs::path bundle = root / "docs" / "architecture";
  // This block closes the report of a fresh bundle and is also the whole standard output of a
  // failed policy, so both expectations share it.
  const std::string health =
      "Documentation health (advisory unless a --fail-on-* flag is set):\n- Authored docs: 0 fresh, 0 stale, 5 "
      "unavailable, 0 unsupported\n- Production files unassigned to a subsystem: 1/3\n- Proposed (heuristic) file "
      "descriptions: 0\n";

  auto fresh = run_lorvex({"architecture", "check"}, kOperator, root);
  EXPECT_EQ(fresh.code, 0) << fresh.err;
  EXPECT_EQ(fresh.out, "Architecture bundle is fresh: 6 input(s), 7 document(s), manifest ./docs/architecture/manifest.json\n" +
                           health);
  EXPECT_EQ(fresh.err, "");

  // Policy: report.rs belongs to no declared subsystem.
  auto policy = run_lorvex({"architecture", "check", "--fail-on-unassigned", "--fail-on-stale-docs"}, kOperator, root);
  // Both flags are given, yet only the unassigned one is reported: there are 0 stale docs, and the
  // 5 unavailable ones do not trip --fail-on-stale-docs.
  EXPECT_EQ(policy.code, 4);
  EXPECT_EQ(policy.out, health);
  EXPECT_EQ(policy.err,
            "architecture check: documentation-health policy FAILED (exit 4)\n- --fail-on-unassigned: 1 of 3 production "
            "file(s) are not assigned to a declared subsystem\n");
  auto policy_json = run_lorvex({"--json", "architecture", "check", "--fail-on-unassigned"}, {{"LORVEX_CLI", "1"}}, root);
  EXPECT_EQ(policy_json.code, 4);
  // With --json a failed policy writes no health text and no envelope; the report on standard
  // error stays the same as without it.
  EXPECT_EQ(policy_json.out, "");
  EXPECT_EQ(policy_json.err, policy.err);
  auto fresh_json = run_lorvex({"--json", "architecture", "check"}, {{"LORVEX_CLI", "1"}}, root);
  EXPECT_EQ(fresh_json.code, 0);
  // The envelope's command runs on the root made absolute.
  std::string absolute_text = fresh.out;
  // Replaces just the "." of "./docs" with the root, so "./docs/architecture/manifest.json"
  // becomes the absolute path under the temporary folder.
  absolute_text.replace(absolute_text.find("./docs"), 1, root.string());
  EXPECT_EQ(fresh_json.out, lorvex::cli::serialize_json_envelope("architecture", absolute_text));

  // Changed: an edited page, a deleted page and a new source file, reported
  // together; the policy flags change nothing about a stale bundle.
  write(bundle / "README.md", "edited\n");
  fs::remove(bundle / "SYSTEM.md");
  // The index is not regenerated after this write, so the check itself has to notice the new
  // source file.
  write(root / "src" / "extra.rs", "pub fn extra() {}\n");
  auto stale = run_lorvex({"architecture", "check", "--fail-on-unassigned"}, kOperator, root);
  EXPECT_EQ(stale.code, 3);
  EXPECT_EQ(stale.out, "");
  // Inputs are listed before documents. A deleted page counts as a modified document, with
  // "missing" in place of a digest mismatch.
  EXPECT_EQ(stale.err, std::string(kStale) +
                           "- changed input: src/extra.rs (new indexable file)\n"
                           "- modified document: README.md (digest mismatch)\n"
                           "- modified document: SYSTEM.md (missing)\n");

  // Under --json the two outcomes keep their exit codes and their report on
  // standard error, and no envelope is written.
  const Env agent{{"LORVEX_CLI", std::nullopt}};
  // The tree is still stale from the edits above, so only the head of the report is compared here.
  auto stale_json = run_lorvex({"--json", "architecture", "check"}, agent, root);
  EXPECT_EQ(stale_json.code, 3);
  EXPECT_EQ(stale_json.out, "");
  EXPECT_TRUE(stale_json.err.starts_with(kStale)) << stale_json.err;

  // Broken: no manifest is an error, not staleness.
  fs::remove(bundle / "manifest.json");
  auto broken = run_lorvex({"architecture", "check"}, kOperator, root);
  // README.md is still edited and SYSTEM.md still gone, but without a manifest there is nothing to
  // compare them with, so the result is 1 and not 3.
  EXPECT_EQ(broken.code, 1);
  EXPECT_EQ(broken.err, "Error: failed to read architecture manifest ./docs/architecture/manifest.json: No such file or "
                        "directory (os error 2)\n");
  write(bundle / "manifest.json", "{not json");
  auto garbled = run_lorvex({"architecture", "check"}, kOperator, root);
  EXPECT_EQ(garbled.code, 1);
  // Only the start is compared, because the parser's own description of the error follows it.
  EXPECT_TRUE(garbled.err.starts_with("Error: failed to parse architecture manifest ./docs/architecture/manifest.json: "))
      << garbled.err;
  // The name is trimmed and lower-cased before it is judged, so " Foo " is reported as 'foo'. The
  // manifest is still garbled at this point, and the profile error is reported instead of it.
  auto profile = run_lorvex({"architecture", "check", "--profile", " Foo "}, kOperator, root);
  EXPECT_EQ(profile.err, "Error: unsupported architecture profile 'foo' \xE2\x80\x94 expected ai, human, or reference\n");
}

// A bundle is fresh right after it is written: under an --out spelled with
// "." components, and beside the JSON document an earlier run in another
// format left there.
TEST(ArchitectureCheck, ABundleIsFreshRightAfterItIsWritten) {
  // The commands in `runs` are executed in order on one tree, then `check` has to find the bundle
  // fresh.
  struct Case {
    std::vector<std::vector<std::string>> runs;
    std::vector<std::string> check;
  };
  // The second case writes through "./docs/./architecture" and checks the default folder, so both
  // spellings must lead to the same bundle. In the third, the run with "both" leaves
  // architecture.json behind, and the later run in the default format must not make it count as a
  // difference.
  const std::vector<Case> cases{
      {{{"architecture", "generate", "--out", "./docs/architecture"}}, {"architecture", "check", "--out", "./docs/architecture"}},
      {{{"architecture", "generate", "--out", "./docs/./architecture"}}, {"architecture", "check"}},
      {{{"architecture", "generate", "--format", "both"}, {"architecture", "generate"}}, {"architecture", "check"}},
  };
  for (const auto& c : cases) {
    lorvex_test::TempDir tmp;
    const fs::path root = prepare("rust", tmp.path());
    // Each case starts from a new tree with its own index, so no bundle carries over from the case
    // before.
    ASSERT_EQ(run_lorvex({"generate"}, kOperator, root).code, 0);
    for (const auto& run : c.runs) ASSERT_EQ(run_lorvex(run, kOperator, root).code, 0) << run.back();
    auto check = run_lorvex(c.check, kOperator, root);
    EXPECT_EQ(check.code, 0) << c.check.back() << "\n" << check.out << check.err;
    EXPECT_EQ(check.err, "") << c.check.back();
  }
}

// Covers the manifest command on a good bundle and on a profile mismatch, then the check on a
// manifest that still parses but breaks a rule.
TEST(ArchitectureCheck, ManifestCommandValidatesAndReserialises) {
  lorvex_test::TempDir tmp;
  const fs::path root = generated_rust(tmp);
  const std::string file = slurp(root / "docs/architecture/manifest.json");
  // The bundle was written with the default profile, ai; the upper-case spelling has to match it
  // as well.
  auto ok = run_lorvex({"architecture", "manifest", "--profile", "AI"}, kOperator, root);
  EXPECT_EQ(ok.code, 0) << ok.err;
  // Equality with the file shows that reading the manifest and writing it again changes no byte;
  // the newline is added by the command.
  EXPECT_EQ(ok.out, file + "\n");
  auto other = run_lorvex({"architecture", "manifest", "--profile", "human"}, kOperator, root);
  EXPECT_EQ(other.code, 1);
  EXPECT_EQ(other.err,
            "Error: invalid architecture manifest:\n- rendering profile mismatch: manifest 'ai', expected 'human'\n");
  // An empty generator version is reported as missing.
  std::string edited = file;
  // Seven characters are the version with its two quotes, replaced by an empty pair of quotes. If
  // the version were not found, replace would throw instead of leaving the manifest unedited.
  edited.replace(edited.find("\"0.6.0\""), 7, "\"\"");
  write(root / "docs/architecture/manifest.json", edited);
  auto missing = run_lorvex({"architecture", "check"}, kOperator, root);
  // The manifest can still be parsed, so a missing version counts as staleness with exit code 3,
  // unlike the garbled manifest that gives 1.
  EXPECT_EQ(missing.code, 3);
  EXPECT_NE(missing.err.find("- generator version policy mismatch: manifest '(missing)', current '0.6.0'\n"),
            std::string::npos)
      << missing.err;
}

// Sets up entries that a careless clean would delete, then checks which survive. The later steps
// reuse the tree to show that a refused clean leaves the pages as they were.
TEST(ArchitectureGenerate, CleanRemovesOnlyDeclaredOrphansAndNeverFollowsALink) {
  lorvex_test::TempDir tmp;
  const fs::path root = generated_rust(tmp);
  const fs::path bundle = root / "docs" / "architecture";
  // The folder lies beside the project root, so the bundle reaches it only through the two links
  // created below.
  const fs::path outside = tmp.path() / "outside";
  write(outside / "kept.md", "outside the bundle\n");
  fs::create_directory_symlink(outside, bundle / "linked");
  fs::create_symlink(outside / "kept.md", bundle / "alias.md");
  // The manifest never claims notes.md, while old.md is claimed below. That claim is the only
  // difference between the file that stays and the one that goes.
  write(bundle / "notes.md", "by hand\n");
  write(bundle / "old.md", "an orphan\n");

  // The previous manifest claims the linked folder's file, the link to a
  // file, an orphan and a folder.
  const std::string manifest = slurp(bundle / "manifest.json");
  // Starts from the saved manifest on each call, so the entries of earlier calls do not pile up.
  // The text goes in directly after the opening bracket, before the existing entries, so it has to
  // end with a comma to keep the JSON valid.
  auto with_documents = [&](const std::string& extra) {
    std::string m = manifest;
    const auto at = m.find("\"documents\": [") + std::string("\"documents\": [").size();
    m.insert(at, extra);
    write(bundle / "manifest.json", m);
  };
  with_documents(R"({"path": "linked/kept.md", "sha256": "x"}, {"path": "alias.md", "sha256": "x"},
    {"path": "old.md", "sha256": "x"}, {"path": "linked", "sha256": "x"},)");
  auto r = run_lorvex({"architecture", "generate", "--clean"}, kOperator, root);
  ASSERT_EQ(r.code, 0) << r.err;
  // Deleting linked/kept.md through the folder link would have removed this file, so its unchanged
  // content shows that the link was not followed.
  EXPECT_EQ(slurp(outside / "kept.md"), "outside the bundle\n");
  // Both links are claimed by the manifest, and both stay in place: clean removes neither the
  // links nor what they point to.
  EXPECT_TRUE(fs::is_symlink(bundle / "linked"));
  EXPECT_TRUE(fs::is_symlink(bundle / "alias.md"));
  EXPECT_TRUE(fs::exists(bundle / "notes.md"));
  // The claimed digest "x" does not match the file, yet the orphan is removed, so clean goes by
  // the path and not by the content.
  EXPECT_FALSE(fs::exists(bundle / "old.md"));

  // An unsafe path or another schema in the previous manifest stops the run
  // before any document is written.
  const std::string before = slurp(bundle / "README.md");
  // The edit serves as a marker: any run that gets as far as writing pages would replace it with
  // generated text.
  write(bundle / "README.md", "hand edit\n");
  // Seen from the bundle, this path leads one folder up, to docs/evil.md.
  with_documents(R"({"path": "../evil.md", "sha256": "x"},)");
  auto evil = run_lorvex({"architecture", "generate", "--clean"}, kOperator, root);
  EXPECT_EQ(evil.code, 1);
  EXPECT_EQ(evil.err, "Error: unsafe generated path in prior manifest: '../evil.md'\n");
  EXPECT_EQ(slurp(bundle / "README.md"), "hand edit\n");
  std::string other = manifest;
  // The schema name is 26 characters long, so the whole of it is replaced by "x".
  other.replace(other.find("lorvex-architecture-docs/1"), 26, "x");
  write(bundle / "manifest.json", other);
  auto schema = run_lorvex({"architecture", "generate", "--clean"}, kOperator, root);
  EXPECT_EQ(schema.err, "Error: cannot clean from prior manifest schema 'x' \xE2\x80\x94 expected lorvex-architecture-docs/1\n");
  // Without --clean the same bundle is simply rewritten.
  ASSERT_EQ(run_lorvex({"architecture", "generate"}, kOperator, root).code, 0);
  // The generated text is back in place of the hand edit, byte for byte as the earlier clean run
  // wrote it.
  EXPECT_EQ(slurp(bundle / "README.md"), before);
  // Neither the successful runs nor the refused ones may leave a temporary file in the bundle
  // folder.
  for (const auto& e : fs::directory_iterator(bundle))
    EXPECT_EQ(e.path().filename().string().find(".lorvex-tmp-"), std::string::npos) << e.path();
}

TEST(ArchitectureCommands, FailuresAndTheirMessages) {
  lorvex_test::TempDir tmp;
  const fs::path root = generated_rust(tmp);
  // The arguments of one failing command and its exact standard error.
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"architecture", "data"}, "Error: lorvex architecture data currently requires --json\n"},
      {{"architecture", "data", "--json", "--subsystem", "nope"},
       "Error: unknown subsystem 'nope' \xE2\x80\x94 available: cli, core\n"},
      {{"architecture", "print", "--subsystem", "nope"},
       "Error: unknown subsystem 'nope' \xE2\x80\x94 not present in the architecture model\n"},
      {{"architecture", "generate", "--format", "xml"},
       "Error: unsupported architecture format 'xml' \xE2\x80\x94 expected markdown, json, or both\n"},
  };
  // Each command must exit with 1 and print nothing on standard output, so a caller reading that
  // stream never takes part of a result for the whole. The subcommand name, args[1], labels a
  // failure.
  for (const auto& c : cases) {
    auto r = run_lorvex(c.args, kOperator, root);
    EXPECT_EQ(r.code, 1) << c.args[1];
    EXPECT_EQ(r.err, c.err) << c.args[1];
    EXPECT_EQ(r.out, "") << c.args[1];
  }
  // A folder without an index, to show that the data command asks for `lorvex generate` and does
  // not build the index itself.
  lorvex_test::TempDir empty;
  auto none = run_lorvex({"architecture", "data", "--json"}, kOperator, empty.path());
  EXPECT_EQ(none.err, "Error: No index found \xE2\x80\x94 run lorvex generate first\n");
  // One subsystem's page, with a name that differs only where the page name
  // replaces characters.
  auto page = run_lorvex({"architecture", "print", "--subsystem", "core"}, kOperator, root);
  EXPECT_EQ(page.code, 0);
  // Printing one subsystem gives exactly the page in the bundle, which works here because both use
  // the default profile.
  EXPECT_EQ(page.out, slurp(root / "docs/architecture/core.md"));
  // The folder is given as "json-only" and reported as "./json-only", relative to the root.
  auto json = run_lorvex({"architecture", "generate", "--format", "json", "--out", "json-only"}, kOperator, root);
  EXPECT_EQ(json.out, "Wrote 2 architecture document(s) to ./json-only (source commit: (no git history at index "
                      "generation))\n");
}

TEST(ArchitectureCommands, DataThroughTheJsonEnvelope) {
  lorvex_test::TempDir tmp;
  const fs::path root = generated_rust(tmp);
  auto direct = run_lorvex({"architecture", "data", "--json"}, kOperator, root);
  ASSERT_EQ(direct.code, 0);
  // The first --json asks for the envelope; the second belongs to the data command, which refuses
  // to run without it.
  auto wrapped = run_lorvex({"--json", "architecture", "data", "--json"}, {{"LORVEX_CLI", std::nullopt}}, root);
  ASSERT_EQ(wrapped.code, 0) << wrapped.err;
  auto envelope = core::parse_json(wrapped.out);
  ASSERT_TRUE(envelope) << wrapped.out;
  EXPECT_EQ((*envelope)["lorvex_schema_version"], "1");
  EXPECT_EQ((*envelope)["command"], "architecture");
  // The command's output travels as one JSON string, and decoding it must give back the direct
  // output unchanged, inner JSON included.
  EXPECT_EQ((*envelope)["text"].get<std::string>(), direct.out);
  // Looking members up by key says nothing about their order or the spacing, so the raw start of
  // the text is compared too.
  EXPECT_TRUE(wrapped.out.starts_with("{\"lorvex_schema_version\":\"1\",\"command\":\"architecture\",\"text\":"));
  // Writing the bundle is the operator's.
  auto refused = run_lorvex({"--json", "architecture", "generate"}, {{"LORVEX_CLI", std::nullopt}}, root);
  // Exit code 2 sets this refusal apart from an ordinary error, which gives 1.
  EXPECT_EQ(refused.code, 2);
}

// /dev/full is a Linux device on which every write fails for lack of space, so the commands do
// their work and then cannot deliver the result.
TEST(ArchitectureCommands, AnUnwritableStandardOutputFailsTheCommand) {
  lorvex_test::TempDir tmp;
  const fs::path root = generated_rust(tmp);
  for (const char* sub : {"data --json", "check", "print"}) {
    // A shell is needed for the redirections. The paths are quoted so that spaces survive, while
    // `sub` is left bare so that "data --json" splits into two arguments.
    const std::string cmd = "cd '" + root.string() + "' && LORVEX_CLI=1 '" + LORVEX_BINARY + "' architecture " + sub +
                            " > /dev/full 2> '" + (tmp.path() / "err").string() + "'";
    const int status = std::system(cmd.c_str());
    // The exit status is meaningful only if the process ended normally, so this has to hold before
    // WEXITSTATUS is read.
    ASSERT_TRUE(WIFEXITED(status)) << sub;
    EXPECT_EQ(WEXITSTATUS(status), 1) << sub;
    // The reason is the system's when the failing write still knows it.
    EXPECT_TRUE(slurp(tmp.path() / "err").starts_with("Error: failed to write standard output")) << sub;
  }
}

}  // namespace

// Compares the documentation-health record of two commands run on the same tree, first as parsed
// values and then in the raw text, where the member order is visible.
TEST(ArchitectureCommands, ChaptersCarryTheWholeDocumentationHealthRecord) {
  lorvex_test::TempDir tmp;
  const fs::path root = generated_rust(tmp);
  auto chapters = run_lorvex({"chapters"}, kOperator, root);
  ASSERT_EQ(chapters.code, 0) << chapters.err;
  auto docs = run_lorvex({"docs", "--json"}, kOperator, root);
  ASSERT_EQ(docs.code, 0) << docs.err;
  auto c = core::parse_json(chapters.out);
  auto d = core::parse_json(docs.out);
  // Both results are dereferenced below, so a failed parse has to end the test here.
  ASSERT_TRUE(c && d);
  // The same record as the docs report, breakdowns included.
  const core::Json& health = (*c)["documentation_health"];
  EXPECT_EQ(health, (*d)["documentation_health"]);
  EXPECT_EQ(health["public_symbol_presence"]["by_language"][0]["language"], "rust");
  EXPECT_EQ(health["production_file_accounting"]["excluded_by_context"][0]["count"], 3);
  EXPECT_EQ(health["verified_doc_freshness"]["by_language"][0]["unavailable"], 5);
  // Written in the record's own member order, not sorted.
  const auto at = [&](std::string_view needle, std::size_t from) { return chapters.out.find(needle, from); };
  // Each search starts at the position found before it, so that the match comes from the intended
  // part of the record and not from an earlier one.
  const std::size_t presence = at("\"public_symbol_presence\"", 0);
  const std::size_t language = at("\"language\": \"rust\"", presence);
  // The search begins 40 characters before the language, so a numerator written just ahead of it
  // would be found first and fail the test.
  EXPECT_LT(language, at("\"numerator\"", language - 40));
  const std::size_t context = at("\"excluded_by_context\"", 0);
  // Sorting would put "count" ahead of "name", so finding the name first shows that the record's
  // own order was kept.
  EXPECT_LT(at("\"name\": \"unknown\"", context), at("\"count\": 3", context));
}
