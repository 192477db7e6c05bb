// The governance overlay over a code-map architecture bundle: verification
// of hand-made bundles in real git repositories, the history readers, the
// governance selection rules, the rendered pages and document, and the write
// with its guards and stale-page sweep.
#include "model/architecture/architecture_export.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "lorvex_index/bundle_check.hpp"
#include "lorvex_index/freshness.hpp"
#include "platform/command.hpp"
#include "varn_ast/capability.hpp"

namespace fs = std::filesystem;
namespace arch = model::architecture;

namespace {

// A throwaway git repository with one commit on "main", removed again by the destructor. Pass it
// by reference: a copy would delete the directory while the first object still uses it.
struct Repo {
  fs::path root;
  Repo() {
    // mkdtemp overwrites the trailing X characters in place, so this has to be a writable array,
    // not a pointer to a literal.
    char tmpl[] = "/tmp/kavel-arch-XXXXXX";
    root = ::mkdtemp(tmpl);
    git("init -q -b main");
    // The same three paths that kArchitectureJson lists under its two subsystems, so the default
    // bundle describes files that exist.
    write("src/core/store.rs", "pub fn load() {}\n");
    write("src/core/index.rs", "pub fn build() {}\n");
    write("src/ui/view.rs", "pub fn draw() {}\n");
    git("add -A");
    git("commit -qm init");
  }
  ~Repo() { fs::remove_all(root); }
  // Runs through a shell, so args may contain quoted text. The identity is given on the command
  // line because a commit fails on a machine where none is configured. A failed command is
  // recorded as a test failure but does not stop the test. The output is returned with its final
  // LF.
  std::string git(const std::string& args) const {
    platform::CommandSpec spec;
    spec.program = "sh";
    spec.args = {"-c", "git -c user.name=t -c user.email=t@example.com " + args};
    spec.cwd = root;
    auto run = platform::run_command(spec);
    EXPECT_TRUE(run.succeeded()) << args << ": " << run.err;
    return run.out;
  }
  // Creates missing parent directories and replaces an existing file. The stream is a temporary,
  // so the text is on disk when the statement ends.
  void write(const std::string& relative, const std::string& text) const {
    fs::create_directories((root / relative).parent_path());
    std::ofstream(root / relative, std::ios::binary) << text;
  }
  // Accepts absolute paths as well as paths below the root. A file that cannot be opened reads as
  // an empty string, not as an error.
  std::string read(const fs::path& path) const {
    std::ifstream in(path.is_absolute() ? path : root / path, std::ios::binary);
    std::ostringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
  }
};

// The default architecture document. Several tests change it by replacing exact pieces of this
// text, spacing included, so reformatting it breaks them. Its source_commit has to equal the one
// in BundleSpec, or the bundle is refused.
const char* kArchitectureJson = R"({
  "schema": "lorvex-architecture/1",
  "project": {"name": "demo", "source_commit": "abc1234", "lorvex_version": "0.6.0"},
  "freshness": {
    "projection": {"status": "fresh", "provenance": "computed", "checked_files": 3, "stale_files": ["a", "b"]},
    "authored_documentation": {"status": "complete", "provenance": "computed", "fresh": 4, "verified": 1,
                               "stale": 2, "unavailable": 0, "unsupported": 5}
  },
  "coverage": {"production_files": 3},
  "subsystems": [
    {"name": "core", "declared": true, "files": [{"path": "src/core/store.rs", "language": "rust"},
                                               {"path": "src/core/index.rs"}]},
    {"name": "Model Store", "files": [{"path": "src/ui/view.rs"}]}
  ]
})";

// The defaults describe a bundle that passes verification. A test overrides just the members it
// wants to break.
struct BundleSpec {
  std::string architecture = kArchitectureJson;
  std::string source_commit = "abc1234";
  std::string profile = "ai";
  std::vector<std::string> documents = {"README.md", "SYSTEM.md", "HEALTH.md", "architecture.json"};
  // Pasted directly before the closing brace of the manifest, so a value that is not empty must
  // begin with a comma.
  std::string manifest_extra = {};  // members appended to the manifest object
};

// Writes a bundle as the code map's generator would: the listed documents
// with their digests, the current source files as inputs, the manifest last.
fs::path write_bundle(const Repo& repo, const BundleSpec& spec = {}, const std::string& dir = "docs/architecture") {
  // Call it after the source files are in place: the manifest records their digests as they are
  // now, and a source written or edited later counts as a changed input.
  const fs::path bundle = repo.root / dir;
  fs::create_directories(bundle);
  std::string documents;
  for (const auto& name : spec.documents) {
    // The digest below is taken from this same text, so every document matches its manifest entry
    // until a test edits the file.
    const std::string text = name == "architecture.json" ? spec.architecture : "# " + name + "\n";
    std::ofstream(bundle / name, std::ios::binary) << text;
    if (!documents.empty()) documents += ",";
    documents += R"({"path": ")" + name + R"(", "sha256": ")" + lorvex::sha256_hex(text) + R"("})";
  }
  std::string inputs;
  for (const auto& path : lorvex::discover_source_files(repo.root)) {
    // The documents were just written into this directory, and Markdown counts as an indexable
    // file. Without the skip the bundle would list its own pages among its sources.
    if (path.starts_with(dir + "/")) continue;
    if (!inputs.empty()) inputs += ",";
    inputs += R"({"path": ")" + path + R"(", "digest": ")" + *lorvex::content_hash(repo.root / path) + R"("})";
  }
  // The extractor version comes from the linked library rather than from a literal, so the fixture
  // follows the library when its version changes.
  std::ofstream(bundle / "manifest.json", std::ios::binary)
      << R"({"schema": "lorvex-architecture-docs/1", "architecture_schema": "lorvex-architecture/1", "source_commit": ")"
      << spec.source_commit << R"(", "lorvex_version": "0.6.0", "extractor_version": ")" << varn_ast::kLibraryVersion
      << R"(", "profile": ")" << spec.profile << R"(", "format": "both", "inputs": [)" << inputs
      << R"(], "documents": [)" << documents << "]" << spec.manifest_extra << "}";
  return bundle;
}

// Replaces the first occurrence only. A text that does not contain the wanted piece is a test
// failure, so a case cannot quietly run on unchanged input after the fixture was edited.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The title is derived from i.id because id has already been moved from at that point. Plan,
// owner, dates and references stay at their defaults for the test to fill in.
model::records::WorkspaceIssue issue(std::string id, model::records::IssueStatus status, std::vector<std::string> files) {
  model::records::WorkspaceIssue i;
  i.id = std::move(id);
  i.title = "Title of " + i.id;
  i.status = status;
  i.files = std::move(files);
  return i;
}

// Starts without related files or issues, so a decision is tied to a subsystem only through what a
// test adds to it or to an issue.
model::workspace::Decision decision(std::string id, model::records::DecisionStatus status) {
  model::workspace::Decision d;
  d.decision_id = std::move(id);
  d.title = "Decision " + d.decision_id;
  d.decision = "Do it.";
  d.rule = "Always.";
  d.status = status;
  return d;
}

arch::LorvexSubsystem subsystem(std::string name, std::vector<std::string> paths) {
  arch::LorvexSubsystem s{std::move(name), {}};
  for (auto& p : paths) s.files.push_back({std::move(p)});
  return s;
}

// Reduces rows to their ids, so one comparison checks both which issues were selected and in what
// order.
std::vector<std::string> ids(const std::vector<arch::GovernedIssue>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.id);
  return out;
}

}  // namespace

// ---- verification ---------------------------------------------------------------

TEST(ArchitectureBundle, FreshBundleReadsWithItsFreshnessAndSubsystems) {
  Repo repo;
  // The manifest carries a member the reader does not know. The bundle must still load, which lets
  // a newer generator add members.
  const fs::path bundle = write_bundle(repo, {.manifest_extra = R"(, "future_member": {"x": [1, 2]})"});
  auto architecture = arch::load_verified_bundle(repo.root, bundle);
  ASSERT_TRUE(architecture) << architecture.error().text();
  EXPECT_EQ(architecture->project.source_commit, "abc1234");
  EXPECT_EQ(architecture->freshness.projection.status, "fresh");
  EXPECT_EQ(architecture->freshness.projection.stale_files.size(), 2u);
  EXPECT_EQ(architecture->freshness.authored_documentation.unsupported, 5u);
  ASSERT_EQ(architecture->subsystems.size(), 2u);
  EXPECT_EQ(architecture->subsystems[1].name, "Model Store");
  EXPECT_EQ(architecture->subsystems[0].files[1].path, "src/core/index.rs");
}

// Two kinds of absence have different results. A freshness dimension that is not there leaves its
// texts empty. A dimension that is there as an empty object gets "unknown", "computed" and zero.
TEST(ArchitectureBundle, FreshnessDefaultsDifferForMissingDimensionAndMissingMembers) {
  Repo repo;
  BundleSpec without;
  without.architecture = R"({"schema": "lorvex-architecture/1", "project": {"source_commit": "abc1234"}, "subsystems": []})";
  auto a = arch::load_verified_bundle(repo.root, write_bundle(repo, without));
  ASSERT_TRUE(a) << a.error().text();
  EXPECT_EQ(a->freshness.projection.status, "");
  EXPECT_EQ(a->freshness.projection.provenance, "");
  EXPECT_EQ(a->freshness.authored_documentation.status, "");

  BundleSpec empty_projection;
  empty_projection.architecture =
      R"({"schema": "lorvex-architecture/1", "project": {"source_commit": "abc1234"}, "freshness": {"projection": {}}, "subsystems": []})";
  // Written into the same directory, so it replaces the first bundle: documents and manifest are
  // both rewritten and match each other again. The authored dimension is still absent here and
  // stays empty while the projection gets its defaults.
  auto b = arch::load_verified_bundle(repo.root, write_bundle(repo, empty_projection));
  ASSERT_TRUE(b) << b.error().text();
  EXPECT_EQ(b->freshness.projection.status, "unknown");
  EXPECT_EQ(b->freshness.projection.provenance, "computed");
  EXPECT_EQ(b->freshness.projection.checked_files, 0u);
  EXPECT_EQ(b->freshness.authored_documentation.status, "");
}

// Each case breaks a bundle in one or more ways and expects the message of the step that fails
// first, which pins the order of the checks as well as their wording.
TEST(ArchitectureBundle, VerificationFailuresReportTheFirstFailingStep) {
  struct Case {
    const char* name;
    BundleSpec spec;
    std::string expected;  // the whole message, or its beginning when it ends with "*"
  };
  const std::string arch_json = kArchitectureJson;
  // Two cases rest on the order of the checks. Profile "AI" is accepted without regard to letter
  // case, so that case fails at the later commit comparison. The schema case also has a wrong
  // commit, "x" against "abc1234", yet only the schema is reported. The last case, with both
  // commits empty, is a valid bundle of a project without git history.
  std::vector<Case> cases = {
      {"readme only in lower case", {.documents = {"readme.md", "SYSTEM.md", "HEALTH.md", "architecture.json"}},
       "Lorvex bundle manifest is missing required document 'README.md'"},
      {"system and health missing", {.documents = {"README.md", "architecture.json"}},
       "Lorvex bundle manifest is missing required document 'SYSTEM.md'"},
      {"markdown-only bundle", {.documents = {"README.md", "SYSTEM.md", "HEALTH.md"}},
       "Lorvex bundle manifest is missing required document 'architecture.json'"},
      {"wrong profile", {.profile = "human"}, "Lorvex bundle is not consumable: architecture bundle check failed:\n"
                                              "- rendering profile mismatch: manifest 'human', expected 'ai'"},
      {"upper-case profile passes to the next check", {.architecture = replaced(arch_json, "abc1234", "def5678"), .profile = "AI"},
       "Lorvex bundle source commit mismatch: manifest 'abc1234' != architecture.json 'def5678'"},
      {"schema reported before commit",
       {.architecture = replaced(replaced(arch_json, "abc1234", "x"), "\"lorvex-architecture/1\"", "\"lorvex-architecture/2\"")},
       "unsupported lorvex architecture schema 'lorvex-architecture/2' (expected lorvex-architecture/1) — upgrade lorvex or kavel"},
      {"project without source commit",
       {.architecture = replaced(arch_json, R"("source_commit": "abc1234", )", "")},
       "Lorvex bundle architecture.json is not valid JSON: missing field `source_commit`*"},
      {"subsystem without files",
       {.architecture = replaced(arch_json, R"(, "files": [{"path": "src/ui/view.rs"}])", "")},
       "Lorvex bundle architecture.json is not valid JSON: missing field `files`*"},
      {"duplicate member", {.architecture = replaced(arch_json, R"("coverage")", R"("schema": "x", "coverage")")},
       "Lorvex bundle architecture.json is not valid JSON: duplicate field `schema`*"},
      {"trailing text", {.architecture = arch_json + " x"}, "Lorvex bundle architecture.json is not valid JSON: trailing characters*"},
      {"wrong record kind", {.architecture = replaced(arch_json, R"({"path": "src/ui/view.rs"})", "7")},
       "Lorvex bundle architecture.json is not valid JSON: invalid type: integer `7`, expected struct LorvexFile*"},
      {"both commits empty", {.architecture = replaced(arch_json, "abc1234", ""), .source_commit = ""}, ""},
  };
  for (const auto& c : cases) {
    // A new repository per case. In a shared one, documents written for an earlier case would
    // still be on disk when a later case leaves them out.
    Repo repo;
    auto result = arch::load_verified_bundle(repo.root, write_bundle(repo, c.spec));
    // An empty expectation marks a case that must load.
    if (c.expected.empty()) {
      EXPECT_TRUE(result) << c.name << ": " << result.error().text();
      continue;
    }
    // A fatal check: reading the error of a result that holds a value makes no sense, so the test
    // ends here if a broken bundle loads.
    ASSERT_FALSE(result) << c.name;
    if (c.expected.ends_with("*"))
      EXPECT_TRUE(result.error().text().starts_with(c.expected.substr(0, c.expected.size() - 1)))
          << c.name << ": " << result.error().text();
    else
      EXPECT_EQ(result.error().text(), c.expected) << c.name;
  }
}

// Four changes made after the manifest was written must be reported together. Inputs come before
// documents, and the documents keep the manifest's order, which puts README.md before HEALTH.md.
// An added source counts as a change just like an edited one.
TEST(ArchitectureBundle, ChangedSourcesAndDocumentsMakeTheBundleUnconsumable) {
  Repo repo;
  const fs::path bundle = write_bundle(repo);
  repo.write("docs/architecture/README.md", "# edited\n");
  repo.write("src/new.rs", "fn added() {}\n");
  repo.write("src/core/store.rs", "pub fn load() { changed(); }\n");
  fs::remove(bundle / "HEALTH.md");
  auto result = arch::load_verified_bundle(repo.root, bundle);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(),
            "Lorvex bundle is not consumable: architecture bundle check failed:\n"
            "- changed input: src/core/store.rs (digest mismatch)\n"
            "- changed input: src/new.rs (new indexable file)\n"
            "- modified document: README.md (digest mismatch)\n"
            "- modified document: HEALTH.md (missing)");
}

// A manifest that does not parse and one that is gone fail with different messages, both behind
// the same "not consumable" beginning. Only the beginning is compared; the rest of the text is
// left open.
TEST(ArchitectureBundle, MissingOrBrokenManifestFailsInTheFreshnessCheck) {
  Repo repo;
  const fs::path bundle = write_bundle(repo);
  std::ofstream(bundle / "manifest.json") << "{not json";
  auto broken = arch::load_verified_bundle(repo.root, bundle);
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().text().starts_with("Lorvex bundle is not consumable: failed to parse architecture manifest " +
                                                (bundle / "manifest.json").string() + ": "))
      << broken.error().text();
  fs::remove(bundle / "manifest.json");
  auto missing = arch::load_verified_bundle(repo.root, bundle);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().text().starts_with("Lorvex bundle is not consumable: failed to read architecture manifest "))
      << missing.error().text();
}

// The path that leaves the bundle is added to an otherwise correct manifest. Its digest "x" could
// never match, yet no digest mismatch or missing file is reported for it: the unsafe path is the
// single complaint.
TEST(ArchitectureBundle, UnsafeManifestPathsAreReportedAndNeverRead) {
  Repo repo;
  const fs::path bundle = write_bundle(repo, {.manifest_extra = ""});
  std::string manifest = repo.read(bundle / "manifest.json");
  // Inserted before the valid entries, so the list stays well-formed and the unsafe path is the
  // first one met.
  manifest = replaced(manifest, R"("documents": [)", R"("documents": [{"path": "../../outside.md", "sha256": "x"}, )");
  std::ofstream(bundle / "manifest.json", std::ios::binary) << manifest;
  auto result = arch::load_verified_bundle(repo.root, bundle);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "Lorvex bundle is not consumable: architecture bundle check failed:\n"
                                   "- unsafe generated path in prior manifest: '../../outside.md'");
}

TEST(ArchitectureBundle, GeneratedPathSafety) {
  // A "." inside the path is accepted but not at its start. Refused are the empty path, rooted
  // paths with either slash, any ".." step even if it stays inside, and a drive prefix such as
  // "C:".
  for (auto [path, safe] : std::vector<std::pair<std::string, bool>>{{"README.md", true},
                                                                     {"a/./b.md", true},
                                                                     {"", false},
                                                                     {"/etc/passwd", false},
                                                                     {"\\x", false},
                                                                     {"./a", false},
                                                                     {"a/../b", false},
                                                                     {"C:x", false}})
    EXPECT_EQ(lorvex::check_generated_path(path), safe) << path;
}

// ---- history ----------------------------------------------------------------------

TEST(OverlayText, Sanitize) {
  // CR LF becomes one LF and a lone CR becomes LF as well, so "a\r\r\nb" turns into a, two LFs, b.
  // Other control characters become one space each. The bytes C2 85 are one character, U+0085, and
  // so give one space, not two.
  for (auto [in, out] : std::vector<std::pair<std::string, std::string>>{
           {"plain ü text", "plain ü text"},
           {"a\r\r\nb", "a\n\nb"},
           {"a\rb\r", "a\nb\n"},
           {"tab\there\fx", "tab here x"},
           {"del\x7f c1\xc2\x85.", "del  c1 ."},
           {"keep\nlines", "keep\nlines"}})
    EXPECT_EQ(arch::sanitize_overlay_text(in), out) << in;
}

// A log written by hand covers what a real repository rarely produces. Byte 01 starts a record,
// byte 1F separates hash, subject and issue ids, and the changed paths follow line by line.
TEST(CommitHistory, LogRecordsGroupedBySubsystem) {
  const arch::FileSubsystemIndex index = arch::file_subsystem_index(
      {subsystem("A", {"a.rs", "shared.rs"}), subsystem("B", {"b.rs", "shared.rs"}), subsystem("C", {"c.rs"})});
  // When two subsystems list the same file, the later one owns it. This is why h3, which touches
  // shared.rs, counts for B and not for A.
  EXPECT_EQ(index.at("shared.rs"), "B");
  // Text before the first byte 01 belongs to no record and is dropped. This record also has a tab
  // in its subject, which must become a space, and a CR at the end of its header line, which must
  // go.
  std::string log = "ignored\x01h1\x1fsubject\tone\x1fISS-1, ISS-2\r\n\na.rs\nb.rs\nc.rs\n";
  // Blank pieces between commas give no issue ids, so only ISS-3 remains. The path a.rs listed
  // twice counts the commit once for A. "./b.rs" and "A.RS" match nothing, because paths are
  // compared exactly.
  log += "\x01h2\x1ftwo\x1f , ,ISS-3 \n\na.rs\na.rs\n./b.rs\nA.RS\n";
  // A record without a hash is skipped, although it touches a file of A.
  log += "\x01\x1fno hash\x1f\n\na.rs\n";
  // This header has no third piece, which means no issue ids, and the last path has no LF behind
  // it.
  log += "\x01h3\x1fthree\n\nshared.rs";
  // Six more commits for C, which has h1 already; the limit of five keeps h1 and h4 to h7. The
  // literal is split before "c" because c is a hexadecimal digit and "\x1fc" would be read as a
  // single escape.
  for (int i = 4; i < 10; ++i) log += "\x01h" + std::to_string(i) + "\x1f" "c" "\x1f\n\nc.rs\n";
  const arch::CommitIndex commits = arch::commit_index_from_log(log, index);
  ASSERT_EQ(commits.at("A").size(), 2u);
  EXPECT_EQ(commits.at("A")[0], (arch::GovernedCommit{"h1", "subject one", {"ISS-1", "ISS-2"}}));
  EXPECT_EQ(commits.at("A")[1], (arch::GovernedCommit{"h2", "two", {"ISS-3"}}));
  ASSERT_EQ(commits.at("B").size(), 2u);
  EXPECT_EQ(commits.at("B")[1].short_hash, "h3");
  ASSERT_EQ(commits.at("C").size(), 5u);
  EXPECT_EQ(commits.at("C")[0].short_hash, "h1");
  EXPECT_EQ(commits.at("C")[4].short_hash, "h7");
}

TEST(CommitHistory, RealRepositoryTrailersAndStoreRevision) {
  Repo repo;
  repo.write("src/core/store.rs", "pub fn load() { 1 }\n");
  // The "\n" is a real line break inside the shell's single quotes. The second -m makes a
  // paragraph of its own, which git reads as two trailers with the same key.
  repo.git("commit -qam 'Store loads faster' -m 'Issue: ISS-7\nIssue: ISS-9'");
  const auto index = arch::file_subsystem_index({subsystem("core", {"src/core/store.rs"})});
  const auto commits = arch::recent_commits_by_subsystem(repo.root, index);
  ASSERT_TRUE(commits);
  // Newest first: the edit, then the initial commit, which added the file and therefore counts as
  // touching it.
  ASSERT_EQ(commits->at("core").size(), 2u);
  EXPECT_EQ(commits->at("core")[0].subject, "Store loads faster");
  // git joins the two trailer values with a comma and a space in one header piece; the parser
  // splits and trims them again.
  EXPECT_EQ(commits->at("core")[0].issue_ids, (std::vector<std::string>{"ISS-7", "ISS-9"}));
  EXPECT_EQ(commits->at("core")[1].subject, "init");
  EXPECT_TRUE(commits->at("core")[1].issue_ids.empty());

  // The store ref does not exist yet, so the revision is absent rather than an error. The next
  // step creates the ref on the current commit, and the same call must then return its full hash.
  EXPECT_FALSE(arch::store_revision(repo.root).revision);
  repo.git("update-ref refs/kavel/store HEAD");
  const std::string head = repo.git("rev-parse HEAD");
  // rev-parse prints a final LF, which store_revision trims; the expected value has to lose it
  // too.
  EXPECT_EQ(arch::store_revision(repo.root).revision, head.substr(0, head.size() - 1));
}

// Runs odd file names through real git output. With core.quotepath off the letters beyond ASCII
// arrive plain, while the quotation marks, the backslash and the tab arrive in C quotes and must
// be decoded before the lookup.
TEST(CommitHistory, ChangedPathsMatchTheBundleAsNamedOnDisk) {
  Repo repo;
  const std::vector<std::string> names = {"src/ünï.rs", "src/say \"hi\".rs", "src/back\\slash.rs", "src/tab\there.rs"};
  std::vector<arch::LorvexSubsystem> subsystems;
  for (const auto& name : names) {
    repo.write(name, "pub fn f() {}\n");
    // Each file forms a subsystem named after its own path, so a failed lookup points directly at
    // the name that was not decoded.
    subsystems.push_back(subsystem(name, {name}));
  }
  repo.git("add -A");
  repo.git("commit -qm 'Odd names'");
  const auto commits = arch::recent_commits_by_subsystem(repo.root, arch::file_subsystem_index(subsystems));
  ASSERT_TRUE(commits);
  for (const auto& name : names) {
    ASSERT_TRUE(commits->contains(name)) << name;
    EXPECT_EQ(commits->at(name).front().subject, "Odd names") << name;
  }
  // The quoted forms git prints, octal escapes included.
  const auto index = arch::file_subsystem_index({subsystem("U", {"src/ü.rs"}), subsystem("Q", {"src/a\"b.rs"})});
  // Fed by hand because the real run prints ü unescaped. The octal escapes 303 and 274 are 3*64+3
  // = 195 and 2*64+7*8+4 = 188, the bytes C3 BC, which are ü in UTF-8.
  const auto parsed =
      arch::commit_index_from_log("\x01h1\x1fs\x1f\n\n\"src/\\303\\274.rs\"\n\"src/a\\\"b.rs\"\n", index);
  EXPECT_TRUE(parsed.contains("U"));
  EXPECT_TRUE(parsed.contains("Q"));
}

// Three repositories that yield no commits, for different reasons. Only the one without a first
// commit may give an empty index; the other two must give no index at all, so that the pages can
// say the history was unavailable.
TEST(CommitHistory, UnreadableHistoryIsNotAnEmptyOne) {
  Repo repo;
  const auto index = arch::file_subsystem_index({subsystem("core", {"src/core/store.rs"})});
  // No repository at all: git cannot say anything.
  EXPECT_FALSE(arch::recent_commits_by_subsystem(repo.root / "missing", index));
  // A repository whose branch has no commit yet has a history, and it is empty.
  fs::create_directories(repo.root / "fresh");
  repo.git("init -q -b main fresh");
  const auto fresh = arch::recent_commits_by_subsystem(repo.root / "fresh", index);
  ASSERT_TRUE(fresh);
  EXPECT_TRUE(fresh->empty());
  // A broken object store: the log fails although HEAD names a commit.
  const std::string head = repo.git("rev-parse HEAD");
  // A loose object lies in a directory named by the first two digits of its hash, in a file named
  // by the other 38. Taking exactly 38 also leaves out the LF at the end of the output.
  const std::string object = head.substr(0, 2) + "/" + head.substr(2, 38);
  // git stores object files read-only, so the write permission has to be added before the file can
  // be overwritten.
  fs::permissions(repo.root / ".git/objects" / object, fs::perms::owner_write, fs::perm_options::add);
  std::ofstream(repo.root / ".git/objects" / object, std::ios::binary | std::ios::trunc) << "broken";
  EXPECT_FALSE(arch::recent_commits_by_subsystem(repo.root, index));
}

// Memberships come from the backlog entries first and from the named plans after them, in order,
// and a later one replaces an earlier one.
TEST(CommitHistory, PlanIndexPrefersTheLastNamedPlan) {
  model::services::plans::PlanState state;
  // Project keys match "local" in any letter case, so ISS-2 is indexed. ISS-3 belongs to another
  // project and is not.
  state.entries = {{"local", "ISS-1"}, {"LOCAL", "ISS-2"}, {"other", "ISS-3"}, {"local", "ISS-4"}};
  state.named_plans = {{"p1", "First", {{"local", "ISS-1"}, {"local", "ISS-5"}}, std::string("M-1"), true},
                       {"p2", "Second", {{"Local", "ISS-5"}, {"x", "ISS-4"}}, std::nullopt, false}};
  const arch::PlanIndex index = arch::plan_index_from_state(state);
  // In the backlog and in "First": the named plan wins.
  EXPECT_EQ(index.at("ISS-1").plan_name, "First");
  EXPECT_EQ(index.at("ISS-1").milestone_id, "M-1");
  EXPECT_EQ(index.at("ISS-2").plan_name, "Backlog");
  EXPECT_FALSE(index.contains("ISS-3"));
  // "Second" also lists ISS-4, but under project key "x". That entry is skipped, so the backlog
  // membership stays.
  EXPECT_EQ(index.at("ISS-4").plan_name, "Backlog");
  // Listed by both plans, so the last one holds. The membership is replaced as a whole: M-1 from
  // "First" must not remain once "Second", which has no milestone, takes over.
  EXPECT_EQ(index.at("ISS-5").plan_name, "Second");
  EXPECT_FALSE(index.at("ISS-5").milestone_id);
}

// ---- governance model -------------------------------------------------------------

TEST(SubsystemGovernance, IssuesAreSelectedExactlyAndOrdered) {
  using S = model::records::IssueStatus;
  model::workspace::Workspace ws;
  // Added out of order, ISS-09 before ISS-02, so that the sorted result below cannot come from
  // insertion order.
  ws.issues.push_back(issue("ISS-09", S::Active, {"src/a.rs"}));
  ws.issues.push_back(issue("ISS-02", S::Backlog, {"other.rs", "src/b.rs"}));
  ws.issues.push_back(issue("ISS-03", S::Declined, {"src/a.rs"}));
  // Three spellings that might name src/a.rs to a person or to some file systems. None matches,
  // because an issue is tied to a subsystem only by the exact path.
  ws.issues.push_back(issue("ISS-04", S::Active, {"./src/a.rs", "SRC/A.RS", "src\\a.rs"}));
  const std::vector<std::pair<std::string, std::optional<std::string>>> done = {
      {"D-1", "2026-01-05T00:00:00Z"}, {"D-2", "2026-01-07T00:00:00Z"}, {"D-3", std::nullopt},
      {"D-4", "2026-01-06T00:00:00Z"}, {"D-5", "2026-01-07T00:00:00Z"}, {"D-6", "2026-01-01T00:00:00Z"},
      {"D-7", "2026-01-03T00:00:00Z"}};
  for (const auto& [id, closed] : done) {
    auto d = issue(id, S::Done, {"src/b.rs"});
    d.closed_at = closed;
    ws.issues.push_back(d);
  }
  // Called with no store revision and no commits, so the result rests on the issues alone.
  const auto entry = arch::build_subsystem_governance(subsystem("core", {"src/a.rs", "src/b.rs"}), ws, {}, {});
  EXPECT_EQ(entry.subsystem, "core");
  EXPECT_EQ(ids(entry.active.issues), (std::vector<std::string>{"ISS-02", "ISS-09"}));
  EXPECT_EQ(entry.active.issues[0].status, "BACKLOG");
  // Newest closing date first, five at most. D-2 and D-5 share a date and come out in id order. Of
  // the seven, D-6 has the oldest date and D-3 has none, so these two fall away.
  EXPECT_EQ(ids(entry.recent.completed_issues), (std::vector<std::string>{"D-2", "D-5", "D-4", "D-1", "D-7"}));
  EXPECT_TRUE(entry.recent.commits.empty());
}

// Three issues cover the ways a row finds its plan and milestone: from the plan, from an id of its
// own, and from neither.
TEST(SubsystemGovernance, IssueRowPlanMilestoneOwnerAndBlockers) {
  using S = model::records::IssueStatus;
  model::workspace::Workspace ws;
  // The tab in the title must come out as a space, since texts are cleaned when the row is built
  // and not when it is printed.
  ws.milestones.push_back({"M-1", "First\tcut", model::records::MilestoneStatus::Open, std::string("1.0"), "", std::nullopt});
  ws.people.push_back({"alice", "Alice", std::nullopt, std::nullopt, std::nullopt});
  auto in_plan = issue("ISS-1", S::Active, {"f"});
  in_plan.owner_id = "alice";
  in_plan.depends_on = {"ISS-2", "ISS-3"};
  auto own_missing = issue("ISS-2", S::Active, {"f"});
  // The issue names a milestone that the workspace does not hold, while its plan has a valid one.
  own_missing.milestone = "M-404";
  own_missing.owner_id = "bob";
  auto no_plan = issue("ISS-3", S::Active, {"f"});
  arch::StoreRevisionInfo revision;
  // The CR LF in the plan name must become a single LF in the row.
  revision.plan_index["ISS-1"] = {"Sprint\r\n1", "M-1"};
  revision.plan_index["ISS-2"] = {"Sprint", "M-1"};

  auto a = arch::governed_issue_row(ws, in_plan, revision);
  EXPECT_EQ(a.plan.name, "Sprint\n1");
  // This issue names no milestone itself, so it takes M-1 from its plan.
  ASSERT_TRUE(a.plan.milestone);
  EXPECT_EQ(a.plan.milestone->title, "First cut");
  EXPECT_EQ(a.plan.milestone->target_version, "1.0");
  ASSERT_TRUE(a.owner);
  EXPECT_EQ(a.owner->name, "Alice");
  EXPECT_EQ(a.blockers, (std::vector<std::string>{"ISS-2", "ISS-3"}));

  auto b = arch::governed_issue_row(ws, own_missing, revision);
  EXPECT_FALSE(b.plan.milestone);  // its own id names no milestone; the plan's is not taken
  ASSERT_TRUE(b.owner);
  // No person "bob" exists in the workspace. The id is kept and the name stays absent, so the
  // reference is not lost.
  EXPECT_EQ(b.owner->id, "bob");
  EXPECT_FALSE(b.owner->name);

  auto c = arch::governed_issue_row(ws, no_plan, revision);
  // An issue that the plan index does not contain is shown under "Backlog", without a milestone.
  EXPECT_EQ(c.plan.name, "Backlog");
  EXPECT_FALSE(c.plan.milestone);
  EXPECT_FALSE(c.owner);
}

TEST(SubsystemGovernance, DecisionRelevance) {
  using S = model::records::IssueStatus;
  using D = model::records::DecisionStatus;
  model::workspace::Workspace ws;
  auto a1 = issue("ISS-1", S::Active, {"src/a.rs"});
  a1.decision_refs = {"DEC-9"};
  auto a2 = issue("ISS-2", S::Backlog, {"src/a.rs"});
  // The letter case matters for choosing a decision but not for listing who refers to it. DEC-9 is
  // chosen through the exact reference in ISS-1, and ISS-2 is then listed with it although it
  // writes "dec-9". DEC-5 has only the lower-case reference and is not chosen.
  a2.decision_refs = {"dec-9", "dec-5"};
  ws.issues = {a1, a2, issue("ISS-3", S::Done, {"src/a.rs"}), issue("ISS-4", S::Declined, {"src/a.rs"})};
  auto d9 = decision("DEC-9", D::Accepted);
  auto d5 = decision("DEC-5", D::Accepted);  // referenced only in another letter case
  auto d1 = decision("DEC-1", D::Accepted);
  // The duplicate and the file outside the subsystem must disappear, and the rest must come out
  // sorted: src/a.rs, src/b.rs.
  d1.related_files = {"src/b.rs", "src/a.rs", "src/b.rs", "elsewhere.rs"};
  // ISS-3 is done and still counts, once. ISS-4 was declined and does not, although it records a
  // file of the subsystem.
  d1.related_issues = {"ISS-3", "ISS-4", "ISS-3"};
  // This decision and the next declare a file of the subsystem, and both must stay out: one is not
  // accepted yet, the other has been superseded.
  auto proposed = decision("DEC-2", D::Proposed);
  proposed.related_files = {"src/a.rs"};
  auto succeeded = decision("DEC-3", D::Accepted);
  succeeded.related_files = {"src/a.rs"};
  succeeded.superseded_by = "DEC-9";
  ws.decisions = {d9, d5, proposed, succeeded, d1};

  const auto entry = arch::build_subsystem_governance(subsystem("core", {"src/a.rs", "src/b.rs"}), ws, {}, {});
  const auto& decisions = entry.active.governing_decisions;
  // Only DEC-1 and DEC-9 remain, ordered by id although DEC-1 was added last.
  ASSERT_EQ(decisions.size(), 2u);
  EXPECT_EQ(decisions[0].id, "DEC-1");
  ASSERT_EQ(decisions[0].relevance.size(), 2u);
  EXPECT_EQ(decisions[0].relevance[0].kind, "declared_file");
  EXPECT_EQ(decisions[0].relevance[0].references, (std::vector<std::string>{"src/a.rs", "src/b.rs"}));
  EXPECT_EQ(decisions[0].relevance[1].kind, "declared_issue");
  EXPECT_EQ(decisions[0].relevance[1].references, (std::vector<std::string>{"ISS-3"}));
  EXPECT_EQ(decisions[1].id, "DEC-9");
  ASSERT_EQ(decisions[1].relevance.size(), 1u);
  EXPECT_EQ(decisions[1].relevance[0].kind, "active_issue_reference");
  EXPECT_EQ(decisions[1].relevance[0].references, (std::vector<std::string>{"ISS-1", "ISS-2"}));
}

// ---- pages and document --------------------------------------------------------------

TEST(OverlayPaths, SlugRelativeLinkAndNormalisation) {
  // "Über" starts with a two-byte character and gets a single "-". A name made of dashes stays as
  // it is, and only a truly empty name gets the fallback.
  for (auto [name, slug] : std::vector<std::pair<std::string, std::string>>{
           {"Model Store", "Model-Store"}, {"a-b.c_d", "a-b-c_d"}, {"Über", "-ber"}, {"", "subsystem"}, {"--", "--"}})
    EXPECT_EQ(arch::subsystem_page_slug(name), slug) << name;
  EXPECT_EQ(arch::relative_link_path("/r/docs/architecture-governed", "/r/docs/architecture"), "../architecture");
  EXPECT_EQ(arch::relative_link_path("/r/docs", "/r/docs"), ".");
  EXPECT_EQ(arch::relative_link_path("/r/docs", "/r/docs/a/b"), "a/b");
  // The two paths share nothing but the root, so the link climbs both levels of "/r/out" before it
  // goes down again.
  EXPECT_EQ(arch::relative_link_path("/r/out", "/elsewhere/b"), "../../elsewhere/b");
  EXPECT_EQ(arch::normalize_path_lexically("/r/docs/./x/../architecture"), fs::path("/r/docs/architecture"));
  EXPECT_EQ(arch::normalize_path_lexically("a/../../b"), fs::path("b"));
  // The first ".." cannot climb above the root and is ignored, "." is dropped, and the last ".."
  // cancels "docs".
  EXPECT_EQ(arch::normalize_path_lexically("/../r/./docs/.."), fs::path("/r"));
}

// Compares whole pages as text, so any change of wording, spacing or order in the renderer shows
// up here. The input is chosen to hit the fallbacks: no source commit, no store revision and a
// subsystem without a name.
TEST(OverlayRender, PagesReadmeAppendixAndDocument) {
  using S = model::records::IssueStatus;
  arch::LorvexArchitecture architecture;
  architecture.project.source_commit = "";
  architecture.freshness.projection = {"fresh", "computed", 3, {"x", "y", "z"}};
  architecture.subsystems = {subsystem("Model Store", {"src/a.rs"}), subsystem("", {"src/z.rs"})};
  model::workspace::Workspace ws;
  auto active = issue("ISS-1", S::Active, {"src/a.rs"});
  // The quotation marks and the line break reach the page as they are and are escaped in
  // governance.json, which is checked further down.
  active.title = "Say \"hi\"\nnow";
  ws.issues = {active, issue("ISS-2", S::Done, {"src/a.rs"})};
  auto d = decision("DEC-1", model::records::DecisionStatus::Accepted);
  d.related_files = {"src/a.rs"};
  ws.decisions = {d};
  arch::CommitIndex commits;
  commits["Model Store"] = {{"abc", "Fix it", {}}, {"def", "Track", {"ISS-1", "ISS-2"}}};

  const auto overlay = arch::render_governance_overlay(architecture, ws, commits, {}, "../architecture");
  // Two subsystems but four files: the one without a name gets no page.
  ASSERT_EQ(overlay.files.size(), 4u);
  EXPECT_EQ(overlay.files[0].path, "Model Store.md");
  EXPECT_EQ(overlay.files[1].path, "README.md");
  EXPECT_EQ(overlay.files[2].path, "APPENDIX.md");
  EXPECT_EQ(overlay.files[3].path, "governance.json");
  const std::string header = std::string(arch::kGeneratedHeader) + "\n";
  // Pages already on disk are recognised by this header, so a change to it must be deliberate:
  // pages with the former text would no longer be swept.
  EXPECT_EQ(arch::kGeneratedHeader.size(), 149u);
  const std::string comment =
      "<!-- Kavel governance overlay [kavel] over lorvex architecture data at commit (no git history at index "
      "generation); Kavel store revision (store revision unavailable). Regenerate this overlay with `kavel "
      "export-architecture`; regenerate the canonical Lorvex projection with `lorvex generate + lorvex architecture "
      "generate`. -->\n";
  EXPECT_EQ(overlay.files[0].contents,
            header + comment +
                "\n# Governance — Model Store [kavel]\n\n[Canonical Lorvex architecture](../architecture/Model-Store.md)\n\n"
                "## Active issues recorded against these files [kavel]\n\n- **ISS-1** Say \"hi\"\nnow — plan Backlog\n\n"
                "## Recent completed issues (up to five) [kavel]\n\n- **ISS-2** Title of ISS-2\n\n"
                "## Governing decisions [kavel]\n\n- **DEC-1** Decision DEC-1 — relevance: declared file src/a.rs\n\n"
                "## Recent commits touching this subsystem [kavel]\n\n- `abc` Fix it\n- `def` Track (Issue: ISS-1, ISS-2)\n\n"
                "_Full history: `kavel:list`, `kavel:decision:list`, `git:log`._\n");
  // The authored status is empty in this input, which is why two spaces stand before "(0 fresh".
  EXPECT_EQ(overlay.files[1].contents,
            header + comment +
                "\n# Kavel architecture governance\n\nThis is an additive governance overlay. Lorvex's canonical "
                "architecture bundle remains unchanged at [its index](../architecture/README.md).\n\n"
                "- [Canonical system](../architecture/SYSTEM.md)\n- [Canonical health](../architecture/HEALTH.md)\n"
                "- [Governance appendix](APPENDIX.md)\n- [Typed governance data](governance.json)\n\n"
                "## Freshness — three independent dimensions\n\n"
                "- **Projection** [lorvex]: fresh (3 file(s) checked, 3 stale). Source or config changes stale only this "
                "dimension; regenerate with `lorvex generate + lorvex architecture generate`.\n"
                "- **Authored documentation** [lorvex]:  (0 fresh, 0 verified, 0 stale, 0 unavailable, 0 unsupported). A "
                "documentation-health fact — stale comments never stale the projection.\n"
                "- **Enrichment** [kavel]: store revision (unavailable). Store changes stale only this overlay; source or "
                "config changes do not. Regenerate with `kavel export-architecture`.\n\n"
                "- [Model Store governance](Model Store.md) — [canonical architecture](../architecture/Model-Store.md)\n");
  // The appendix lists the unnamed subsystem too, so its entry shows as four asterisks with
  // nothing between them.
  EXPECT_EQ(overlay.files[2].contents,
            header + comment +
                "\n# Governance appendix [kavel]\n\n- Enrichment schema: `kavel-architecture-enrichment/1`\n"
                "- Provenance: `kavel`\n- Canonical bundle: [Lorvex architecture](../architecture/README.md)\n"
                "- Typed data: [governance.json](governance.json)\n\n## Complete-history references [kavel]\n\n"
                "- **Model Store** — `kavel:list`, `kavel:decision:list`, `git:log`\n"
                "- **** — `kavel:list`, `kavel:decision:list`, `git:log`\n");
  const std::string& json = overlay.files[3].contents;
  // Pins the two-space indentation and the member order. The stale files appear as the number 3,
  // the length of the list set above, and the absent store revision as null.
  EXPECT_TRUE(json.starts_with("{\n  \"schema\": \"kavel-architecture-enrichment/1\",\n  \"provenance\": \"kavel\",\n"
                               "  \"source_commit\": \"\",\n  \"store_revision\": null,\n  \"freshness\": {\n"
                               "    \"projection\": {\n      \"owner\": \"lorvex\",\n      \"status\": \"fresh\",\n"
                               "      \"provenance\": \"computed\",\n      \"checked_files\": 3,\n      \"stale_files\": 3,\n"))
      << json;
  EXPECT_NE(json.find("\"title\": \"Say \\\"hi\\\"\\nnow\",\n"), std::string::npos) << json;
  EXPECT_NE(json.find("            \"closed_at\": null,\n            \"plan\": {\n              \"name\": \"Backlog\",\n"
                      "              \"milestone\": null\n            },\n            \"owner\": null,\n"
                      "            \"blockers\": []\n"),
            std::string::npos)
      << json;
  EXPECT_TRUE(json.ends_with("      \"history\": {\n        \"issues\": \"kavel:list\",\n        \"decisions\": "
                             "\"kavel:decision:list\",\n        \"commits\": \"git:log\"\n      }\n    }\n  ]\n}\n"))
      << json;
  // The unnamed subsystem is missing from the pages but not from the typed data.
  EXPECT_EQ(overlay.enrichment.subsystems.size(), 2u);
}

TEST(OverlayRender, UnavailableHistoryIsSaidOnEveryPage) {
  arch::LorvexArchitecture architecture;
  architecture.subsystems = {subsystem("core", {"src/a.rs"}), subsystem("ui", {"src/b.rs"})};
  const std::string unavailable = "## Recent commits touching this subsystem [kavel]\n\n"
                                  "_Git history unavailable — no commits could be inspected._\n\n";
  const std::string empty_window = "## Recent commits touching this subsystem [kavel]\n\n"
                                   "_None in the inspected window._\n\n";
  // The calls differ in one argument: no history at all against a history that was read and is
  // empty.
  const auto without = arch::render_governance_overlay(architecture, {}, std::nullopt, {}, "../architecture");
  const auto with_empty = arch::render_governance_overlay(architecture, {}, arch::CommitIndex{}, {}, "../architecture");
  // The first two files are the pages of "core" and "ui". README.md and the files after it carry
  // no commit section.
  for (std::size_t page = 0; page < 2; ++page) {
    EXPECT_NE(without.files[page].contents.find(unavailable), std::string::npos) << without.files[page].contents;
    EXPECT_NE(with_empty.files[page].contents.find(empty_window), std::string::npos) << with_empty.files[page].contents;
  }
  // The typed document keeps its shape: an empty list either way.
  EXPECT_EQ(without.files.back().contents, with_empty.files.back().contents);
}

TEST(OverlayRender, EmptyBundleHasNoPagesAndAnEmptySubsystemList) {
  arch::StoreRevisionInfo revision;
  revision.revision = "0123abcd";
  // The empty braces for the history mean an absent one. With no subsystems there is no page that
  // could say so.
  const auto overlay = arch::render_governance_overlay({}, {}, {}, revision, "../b");
  ASSERT_EQ(overlay.files.size(), 3u);
  // Without pages README.md comes first in the list, and no index lines follow its freshness
  // section.
  EXPECT_TRUE(overlay.files[0].contents.ends_with("Regenerate with `kavel export-architecture`.\n\n"));
  EXPECT_NE(overlay.files[0].contents.find("store revision 0123abcd."), std::string::npos);
  EXPECT_TRUE(overlay.files[1].contents.ends_with("## Complete-history references [kavel]\n\n"));
  EXPECT_TRUE(overlay.files[2].contents.ends_with("\"note\": \"Store changes stale only this overlay; source or config "
                                                  "changes do not.\"\n    }\n  },\n  \"subsystems\": []\n}\n"));
  // The store revision appears twice in the document. The text that follows it here singles out
  // the one inside the enrichment block.
  EXPECT_NE(overlay.files[2].contents.find("\"store_revision\": \"0123abcd\",\n      \"regenerate_with\""), std::string::npos);
}

// ---- writing ---------------------------------------------------------------------------

TEST(OverlayWrite, GuardsRefuseBeforeAnythingIsCreated) {
  Repo repo;
  const fs::path out = repo.root / "out";
  struct Case {
    arch::OverlayFile file;
    std::string message;
  };
  // The contents may hold LF but no tab, CR or C1 control; the bytes C2 9B are U+009B. A page path
  // must be a bare file name, so even an absolute path or ".." alone is refused.
  const std::vector<Case> cases = {
      {{"a\tb.md", "# a\tb\n"}, "refusing to write a\tb.md: governed output contains disallowed control character U+0009"},
      {{"x.md", "line\r\n"}, "refusing to write x.md: governed output contains disallowed control character U+000D"},
      {{"x.md", "c1 \xc2\x9b"}, "refusing to write x.md: governed output contains disallowed control character U+009B"},
      {{"../notes.md", "ok\n"}, "refusing to write ../notes.md: an overlay page must be one file name inside the output directory"},
      {{"docs/x.md", "ok\n"}, "refusing to write docs/x.md: an overlay page must be one file name inside the output directory"},
      {{"/tmp/x.md", "ok\n"}, "refusing to write /tmp/x.md: an overlay page must be one file name inside the output directory"},
      {{"..", "ok\n"}, "refusing to write ..: an overlay page must be one file name inside the output directory"},
  };
  for (const auto& c : cases) {
    arch::GovernanceOverlay overlay;
    // The bad file comes second, behind a valid one. Since not even the output directory may exist
    // afterwards, the whole overlay has to be checked before the first write.
    overlay.files = {{"README.md", "fine\n"}, c.file};
    auto result = arch::write_governance_overlay(out, overlay);
    ASSERT_FALSE(result) << c.file.path;
    EXPECT_EQ(result.error().text(), c.message);
    EXPECT_FALSE(fs::exists(out));
  }
}

// A governance.json as an earlier export wrote it, naming its subsystems.
std::string previous_document(const std::vector<std::string>& subsystems) {
  arch::GovernanceEnrichment document;
  // Goes through the real writer, so the reader of earlier documents is tested against the shape
  // that is actually written.
  for (const auto& name : subsystems) document.subsystems.push_back({.subsystem = name, .active = {}, .recent = {}, .history = {}});
  return arch::governance_json(document) + "\n";
}

// A page is deleted only if the earlier document names its subsystem, the new overlay does not
// write it, and the file is a regular one that begins with the generated header. Of the files here
// just old.md meets all of these; each kept file fails one condition.
TEST(OverlayWrite, SweepsOnlyThePagesThePreviousOverlayListed) {
  Repo repo;
  const fs::path out = repo.root / "out";
  const std::string header(arch::kGeneratedHeader);
  // "sub/deep" is no plain file name and is passed over, so sub/deep.md survives although it
  // carries the header.
  repo.write("out/governance.json",
             previous_document({"old", "notes", "short", "pipe", "edited", "core", "", "sub/deep"}));
  repo.write("out/old.md", header + "\nold page\n");
  repo.write("out/notes.md", "hand-written\n");
  // The header is present but not at the start, which marks the page as taken over by hand.
  repo.write("out/edited.md", "# taken over by hand\n" + header);
  repo.write("out/sub/deep.md", header + "\n");
  // Shorter than the header, so it cannot begin with all of it, even though the part that is there
  // matches.
  repo.write("out/short.md", header.substr(0, 100));
  // Pages of another export of the store share the header but were never ours.
  repo.write("out/ISS-01.md", header + "\nan issue page\n");
  // Opening a pipe that has no writer blocks. If the sweep tried to read this listed page, the
  // test would hang instead of failing.
  ASSERT_EQ(::mkfifo((out / "pipe.md").c_str(), 0600), 0);
  arch::GovernanceOverlay overlay;
  // The same path twice: both writes are reported, in order, and the second text stays. The new
  // governance.json replaces the earlier one, so the old names have to be read before anything is
  // written.
  overlay.files = {{"core.md", header + "\nfirst\n"}, {"core.md", header + "\nsecond\n"}, {"governance.json", "{}\n"}};
  auto written = arch::write_governance_overlay(out, overlay);
  ASSERT_TRUE(written) << written.error().text();
  EXPECT_EQ(*written, (std::vector<std::string>{"core.md", "core.md", "governance.json"}));
  EXPECT_FALSE(fs::exists(out / "old.md"));
  for (const char* kept : {"notes.md", "edited.md", "sub/deep.md", "short.md", "pipe.md", "ISS-01.md"})
    EXPECT_TRUE(fs::exists(out / kept)) << kept;
  EXPECT_EQ(repo.read(out / "core.md"), header + "\nsecond\n");
}

TEST(OverlayWrite, WithoutAnEarlierDocumentNothingIsSwept) {
  const std::string header(arch::kGeneratedHeader);
  // Three states give no usable list of earlier pages: no document (the empty string here), one
  // that does not parse, and one with a different schema. The write succeeds in all three, and the
  // old page stays although it carries the header and the last document even names it.
  for (const std::string& document :
       {std::string(), std::string("{not json"), std::string(R"({"schema": "other/1", "subsystems": [{"subsystem": "old"}]})")}) {
    Repo repo;
    const fs::path out = repo.root / "out";
    repo.write("out/old.md", header + "\nold page\n");
    if (!document.empty()) repo.write("out/governance.json", document);
    arch::GovernanceOverlay overlay;
    overlay.files = {{"README.md", header + "\n"}};
    ASSERT_TRUE(arch::write_governance_overlay(out, overlay));
    EXPECT_TRUE(fs::exists(out / "old.md")) << document;
  }
}

TEST(OverlayWrite, PreviousOverlayFiles) {
  Repo repo;
  EXPECT_TRUE(arch::previous_overlay_files(repo.root / "out").empty());
  // The unnamed entry and the two names with a slash produce no file, and "core" stays twice
  // because duplicates are not removed. The three fixed files follow after the pages.
  repo.write("out/governance.json", previous_document({"core", "", "Model Store", "../src/x", "a/b", "core"}));
  EXPECT_EQ(arch::previous_overlay_files(repo.root / "out"),
            (std::vector<std::string>{"core.md", "Model Store.md", "core.md", "README.md", "APPENDIX.md", "governance.json"}));
}

// An output file that is already a symbolic link makes the write fail, and the file it points to
// keeps its text. Otherwise a link could let the export overwrite the canonical bundle.
TEST(OverlayWrite, LinkInOutputDirectoryIsNotWrittenThrough) {
  Repo repo;
  const fs::path out = repo.root / "out";
  repo.write("canonical/README.md", "canonical\n");
  fs::create_directories(out);
  fs::create_symlink(repo.root / "canonical/README.md", out / "README.md");
  arch::GovernanceOverlay overlay;
  overlay.files = {{"README.md", "overlay\n"}};
  auto written = arch::write_governance_overlay(out, overlay);
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().text().starts_with("failed to write README.md: ")) << written.error().text();
  EXPECT_EQ(repo.read("canonical/README.md"), "canonical\n");
}

// ---- the export ----------------------------------------------------------------------------

TEST(ArchitectureExport, OutputMustBeSeparateFromTheBundle) {
  Repo repo;
  write_bundle(repo);
  const fs::path bundle = repo.root / "docs/architecture";
  // The output is the bundle itself, lies inside it, or contains it. The last path gets inside
  // only after "x/.." and "." are resolved, so the comparison cannot use the text as given.
  for (const fs::path& out : {repo.root / "docs/architecture", repo.root / "docs/architecture/gov", repo.root / "docs",
                              repo.root / ".", repo.root / "docs/x/../architecture/./y"}) {
    auto result = arch::export_architecture(repo.root, bundle, out, model::workspace::Workspace{});
    ASSERT_FALSE(result) << out;
    // The message repeats both paths as the caller wrote them, not their resolved form.
    EXPECT_EQ(result.error().text(), "governance output must be separate from the canonical Lorvex bundle (bundle: " +
                                         bundle.string() + "; output: " + out.string() + ")");
  }
  // Links that make the paths as written look apart: the output is a link
  // to the bundle, lies below such a link, or holds the bundle through one.
  fs::create_directories(repo.root / "elsewhere");
  fs::create_directory_symlink(bundle, repo.root / "elsewhere/link");
  fs::create_directories(repo.root / "holder");
  fs::create_directory_symlink(repo.root / "holder", repo.root / "docs/holder-link");
  for (const auto& [bundle_path, out] : std::vector<std::pair<fs::path, fs::path>>{
           {bundle, repo.root / "elsewhere/link"},
           {bundle, repo.root / "elsewhere/link/gov"},
           {repo.root / "elsewhere/link", repo.root / "docs"}}) {
    auto linked = arch::export_architecture(repo.root, bundle_path, out, model::workspace::Workspace{});
    ASSERT_FALSE(linked) << out;
    EXPECT_EQ(linked.error().text(), "governance output must be separate from the canonical Lorvex bundle (bundle: " +
                                         bundle_path.string() + "; output: " + out.string() + ")");
  }
  // A refused export leaves no directory behind.
  EXPECT_FALSE(fs::exists(repo.root / "docs/architecture/gov"));

  // Links into the bundle follow the paths as they resolve, however spelled.
  for (const fs::path& out : {repo.root / "docs/architecture-governed", repo.root / "docs/x/../architecture-governed",
                              repo.root / "docs/./architecture-governed"}) {
    auto ok = arch::export_architecture(repo.root, bundle, out, model::workspace::Workspace{});
    ASSERT_TRUE(ok) << ok.error().text();
    // Two subsystem pages, then README.md at index 2, the appendix and the typed document.
    EXPECT_EQ(ok->files.size(), 5u);
    EXPECT_NE(ok->files[2].contents.find("(../architecture/README.md)"), std::string::npos) << out;
    EXPECT_NE(ok->files[2].contents.find("(../architecture/core.md)"), std::string::npos) << out;
  }
}

TEST(ArchitectureExport, OnlyTheOverlaysOwnFilesAreLeftOutOfTheSourceComparison) {
  Repo repo;
  const fs::path bundle = write_bundle(repo);
  const fs::path out = repo.root / "docs/architecture-governed";
  // The second run finds the pages of the first in the tree. They are Markdown files that the
  // bundle's manifest does not list, so they would count as new sources if the export did not
  // leave out the files of its own overlay.
  for (int run = 0; run < 2; ++run) {
    auto overlay = arch::export_architecture(repo.root, bundle, out, model::workspace::Workspace{});
    ASSERT_TRUE(overlay) << run << ": " << overlay.error().text();
    // export_architecture only builds the overlay; this call puts it on disk, and without it the
    // second run would prove nothing.
    ASSERT_TRUE(arch::write_governance_overlay(out, *overlay));
  }
  // Anything else in the output directory is a source like any other.
  repo.write("docs/architecture-governed/notes.md", "# notes\n");
  auto stale = arch::export_architecture(repo.root, bundle, out, model::workspace::Workspace{});
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().text(), "Lorvex bundle is not consumable: architecture bundle check failed:\n"
                                  "- changed input: docs/architecture-governed/notes.md (new indexable file)");
  // An output directory among the sources hides none of them.
  fs::remove_all(out);
  repo.write("src/core/store.rs", "pub fn load() { changed(); }\n");
  // The output directory is now one that holds real sources. A rule that skipped the whole
  // directory would hide the edit of store.rs; leaving out just the overlay's own files does not.
  auto changed = arch::export_architecture(repo.root, bundle, repo.root / "src/core", model::workspace::Workspace{});
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().text(), "Lorvex bundle is not consumable: architecture bundle check failed:\n"
                                    "- changed input: src/core/store.rs (digest mismatch)");
}

// No source commit and no store revision are set, so both fallback texts appear. The page count is
// the number passed in, not the length of the overlay's file list, which is empty here.
TEST(ArchitectureExport, SummaryLines) {
  arch::GovernanceOverlay overlay;
  overlay.enrichment.freshness.projection.status = "fresh";
  overlay.enrichment.freshness.projection.checked_files = 12;
  overlay.enrichment.freshness.projection.stale_files = 1;
  overlay.enrichment.freshness.authored_documentation.status = "incomplete";
  overlay.enrichment.freshness.authored_documentation.fresh = 3;
  const auto lines = arch::export_summary_lines("/r/out", overlay, 5);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "Wrote 5 page(s) to /r/out (source commit: unknown — no git history at index generation)",
                       "Freshness — three independent dimensions (DEC-127):",
                       "  Projection [lorvex]: fresh (12 file(s) checked, 1 stale) — source/config changes stale only "
                       "this; regenerate with `lorvex generate + lorvex architecture generate`",
                       "  Authored documentation [lorvex]: incomplete (3 fresh, 0 verified, 0 stale, 0 unavailable, 0 "
                       "unsupported) — a documentation-health fact, not projection staleness",
                       "  Enrichment [kavel]: store revision (unavailable) — store changes stale only this overlay; "
                       "regenerate with `kavel export-architecture`"}));
}
