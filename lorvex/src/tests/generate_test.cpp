// `lorvex generate` end to end on small fixture trees: golden index files per
// language, identical bytes on a second run, and the failure paths.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <set>
#include <tuple>
#include <fstream>
#include <functional>
#include <thread>

#include "commands/generate_cmd.hpp"
#include "pipeline/open_table.hpp"
#include "pipeline/pipeline.hpp"
#include "pipeline/refresh.hpp"
#include "query/doc_health_counts.hpp"
#include "query/doc_symbol_table.hpp"
#include "query/term_index.hpp"
#include "core/fnv.hpp"
#include "core/fs.hpp"
#include "core/json_read.hpp"
#include "lorvex_index/classify.hpp"
#include "lorvex_index/records.hpp"
#include "lorvex_index/freshness.hpp"
#include "lorvex_index/lookup.hpp"
#include "lorvex_index/map_markdown.hpp"
#include "lorvex_index/symbols.hpp"
#include "tests/kept_table.hpp"
#include "tests/run.hpp"
#include "varn_ast/doc_facts.hpp"

namespace {

namespace fs = std::filesystem;
using lorvex_test::run_lorvex;
using lorvex_test::run_on_terminal;
using lorvex_test::slurp;
using Env = std::map<std::string, std::optional<std::string>>;

const Env kOperator{{"LORVEX_CLI", "1"}, {"SOURCE_DATE_EPOCH", "1709164800"}};
const fs::path kFixtures = fs::path(KAVEL_TEST_SOURCE_DIR) / "../tests/fixtures";
const std::vector<std::string> kIndexFiles{"files.json",  "subsystems.json", "symbols.json",
                                           "edges.json",  "quality.json",    "style.json",
                                           "doc_concepts.json", "project.json"};

// A kept file with one byte in its middle changed, as a damaged disk
// leaves it.
void damage_middle(const fs::path& file) {
  std::string bytes = slurp(file);
  bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x5a);
  lorvex_test::write(file, bytes);
}

// A kept file with the byte `back` bytes before its end changed (its
// bits `bits` flipped).
void damage_near_end(const fs::path& file, std::size_t back, unsigned char bits) {
  std::string bytes = slurp(file);
  ASSERT_GT(bytes.size(), back);
  bytes[bytes.size() - back] = static_cast<char>(bytes[bytes.size() - back] ^ bits);
  lorvex_test::write(file, bytes);
}

// A kept file with `change` made to its bytes (given with where its body
// begins, after the header line and the checksum) and the checksum made
// again over the body, as a writer that erred would leave it.
void reseal(const fs::path& file, const std::function<void(std::string& bytes, std::size_t body)>& change) {
  std::string bytes = slurp(file);
  const std::size_t body = bytes.find('\n') + 1 + sizeof(std::uint64_t);
  ASSERT_GT(bytes.size(), body + 8);
  change(bytes, body);
  const std::uint64_t sum = core::fnv1a64_words(std::string_view(bytes).substr(body));
  std::memcpy(bytes.data() + body - sizeof sum, &sum, sizeof sum);
  lorvex_test::write(file, bytes);
}

// A kept file as another build of the program wrote it: the build's
// identity leads the body.
void mark_as_another_builds(const fs::path& file) {
  reseal(file, [](std::string& bytes, std::size_t body) { bytes[body + 4] = static_cast<char>(bytes[body + 4] ^ 0x01); });
}

std::uint32_t u32_at(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  std::memcpy(&value, bytes.data() + at, sizeof value);
  return value;
}
void put_u32_at(std::string& bytes, std::size_t at, std::uint32_t value) {
  std::memcpy(bytes.data() + at, &value, sizeof value);
}

// What a generate with its stage notes (LORVEX_TIMINGS=1) said on
// standard error; the run must succeed.
std::string generate_with_notes(const fs::path& where, const std::string& purpose) {
  Env env = kOperator;
  env["LORVEX_TIMINGS"] = "1";
  auto r = run_lorvex({"generate", "--purpose", purpose}, env, where);
  EXPECT_EQ(r.code, 0) << r.err;
  return r.err;
}

// The counts of the stage note that starts with `lead` in `err`, read by
// `format` (one or two counts; a second one missing reads 0); none when no
// such note is there.
std::optional<std::pair<std::size_t, std::size_t>> note_counts(const std::string& err, const std::string& lead,
                                                               const char* format) {
  const auto at = err.find(lead);
  if (at == std::string::npos) return std::nullopt;
  std::size_t first = 0, second = 0;
  EXPECT_GE(std::sscanf(err.c_str() + at, format, &first, &second), 1) << err;
  return std::pair{first, second};
}

// The index files (but project.json, which names its folder) and the map
// as the last run left them under `where`.
std::vector<std::pair<std::string, std::string>> made_files(const fs::path& where) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& name : kIndexFiles)
    if (name != "project.json") out.emplace_back(name, slurp(where / ".lorvex" / name));
  out.emplace_back("LORVEX.md", slurp(where / "LORVEX.md"));
  return out;
}

// Expects `root` to hold the index and map a run from nothing over the
// same tree gives: that of a copy of it in `cold` without its index, where
// `generate` (which says whether anything kept served) must find nothing.
template <class Generate>
void expect_bytes_of_a_run_from_nothing(const fs::path& root, const fs::path& cold, Generate generate) {
  const auto warm = made_files(root);
  fs::remove_all(cold);
  fs::copy(root, cold, fs::copy_options::recursive);
  fs::remove_all(cold / ".lorvex");
  EXPECT_FALSE(generate(cold));
  const auto got = made_files(cold);
  ASSERT_EQ(warm.size(), got.size());
  for (std::size_t i = 0; i < warm.size(); ++i) EXPECT_TRUE(warm[i].second == got[i].second) << warm[i].first;
}

// A change to a tree that kept tables serve the next generate of: whether
// the kept table still serves after it, and the count its note gives.
struct KeptCase {
  std::string name;
  std::function<void()> change;
  bool kept;
  std::size_t count;
};

// The cases of a kept file that cannot serve (damaged, cut short, missing,
// made by another build), each with the edit of the tree `edits` gives for
// it (an empty one makes none), then the case whose run takes the kept
// file made anew by the one before.
std::vector<KeptCase> unusable_kept_file_cases(const fs::path& kept_file,
                                               const std::array<std::function<void()>, 4>& edits) {
  auto with_edit = [&](std::size_t k, std::function<void()> damage) {
    return [damage = std::move(damage), edit = edits[k]] {
      damage();
      if (edit) edit();
    };
  };
  const std::string name = kept_file.filename().string();
  return {
      {name + " damaged", with_edit(0, [=] { damage_middle(kept_file); }), false, 0},
      {name + " cut short", with_edit(1, [=] { fs::resize_file(kept_file, fs::file_size(kept_file) - 3); }), false, 0},
      {name + " missing", with_edit(2, [=] { fs::remove(kept_file); }), false, 0},
      {name + " of another build", with_edit(3, [=] { ASSERT_NO_FATAL_FAILURE(mark_as_another_builds(kept_file)); }),
       false, 0},
      {"taken again after it was made anew", [] {}, true, 0},
  };
}

// The fixtures of five languages side by side, committed in `repo`.
void commit_five_languages(testkit::TempRepo& repo) {
  for (const std::string lang : {"rust", "python", "go", "typescript", "c"})
    fs::copy(kFixtures / lang, repo.path() / lang, fs::copy_options::recursive);
  repo.git({"add", "-A"});
  repo.git({"commit", "-qm", "five languages"});
}

// `file` with its first `from` replaced by `to`, which must be there.
void replace_in(const fs::path& file, const std::string& from, const std::string& to) {
  const std::string text = slurp(file);
  const auto at = text.find(from);
  ASSERT_NE(at, std::string::npos) << file << ": " << from;
  lorvex_test::write(file, text.substr(0, at) + to + text.substr(at + from.size()));
}

// Runs each case on `root` in turn: its change, then a generate, whose
// note's counts `generate` gives (none when the kept table did not serve)
// and `check` looks at, then the same tree from nothing must give the same
// bytes.
template <class Generate, class Check>
void for_each_kept_case(const std::vector<KeptCase>& cases, const fs::path& root, Generate generate, Check check) {
  testkit::TempDir elsewhere("lorvex-kept-cold");
  const fs::path cold = elsewhere.path() / root.filename();
  testkit::for_each_case(cases, [&](const KeptCase& c) {
    c.change();
    const auto counts = generate(root);
    EXPECT_EQ(counts.has_value(), c.kept);
    if (counts) check(c, *counts);
    expect_bytes_of_a_run_from_nothing(root, cold, generate);
  });
}

fs::path copy_fixture(const std::string& lang, const fs::path& into) {
  fs::path dst = into / lang;
  fs::copy(kFixtures / lang, dst, fs::copy_options::recursive);
  return dst;
}

TEST(GenerateGolden, EveryLanguageFixtureMatchesItsGoldenIndex) {
  const bool update = std::getenv("LORVEX_UPDATE_GOLDEN") != nullptr;
  for (const std::string lang : {"rust", "python", "go", "typescript", "c"}) {
    lorvex_test::TempDir tmp;
    fs::path root = copy_fixture(lang, tmp.path());
    auto r = run_lorvex({"generate"}, kOperator, root);
    ASSERT_EQ(r.code, 0) << lang << ": " << r.err;
    fs::path golden = kFixtures / "golden" / lang;
    for (const auto& name : kIndexFiles) {
      fs::path got = root / ".lorvex" / name;
      ASSERT_TRUE(fs::exists(got)) << lang << "/" << name;
      if (update) {
        fs::create_directories(golden);
        fs::copy_file(got, golden / name, fs::copy_options::overwrite_existing);
      }
      EXPECT_EQ(slurp(got), slurp(golden / name)) << lang << "/" << name;
    }
    if (update) fs::copy_file(root / "LORVEX.md", golden / "LORVEX.md", fs::copy_options::overwrite_existing);
    EXPECT_EQ(slurp(root / "LORVEX.md"), slurp(golden / "LORVEX.md")) << lang;
  }
}

TEST(GenerateGolden, TheMapReadsBackAndItsPurposeIsReused) {
  lorvex_test::TempDir tmp;
  fs::path root = copy_fixture("rust", tmp.path());
  ASSERT_EQ(run_lorvex({"generate"}, kOperator, root).code, 0);
  auto doc = lorvex::parse_map_markdown(slurp(root / "LORVEX.md"));
  ASSERT_TRUE(doc) << doc.error().display();
  EXPECT_EQ(doc->project_name, "tally");
  EXPECT_EQ(doc->purpose, "Counts words in text files");
  std::vector<std::string> paths;
  for (const auto& l : doc->layers)
    for (const auto& c : l.entries) paths.push_back(c.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"Cargo.toml", "README.md", "src/count.rs", "src/report.rs", "src/main.rs"}));
  // Without a manifest description or README, the purpose comes from the map.
  fs::remove(root / "Cargo.toml");
  fs::remove(root / "README.md");
  auto again = run_lorvex({"generate"}, kOperator, root);
  EXPECT_EQ(again.code, 0) << again.err;
  EXPECT_EQ(lorvex::parse_map_markdown(slurp(root / "LORVEX.md"))->purpose, "Counts words in text files");
}

TEST(GenerateDeterminism, TwoRunsGiveIdenticalBytes) {
  lorvex_test::TempDir tmp;
  fs::path root = copy_fixture("go", tmp.path());
  ASSERT_EQ(run_lorvex({"generate"}, kOperator, root).code, 0);
  std::map<std::string, std::string> first;
  for (const auto& n : kIndexFiles) first[n] = slurp(root / ".lorvex" / n);
  std::string map1 = slurp(root / "LORVEX.md");
  ASSERT_EQ(run_lorvex({"generate"}, kOperator, root).code, 0);
  for (const auto& n : kIndexFiles) EXPECT_EQ(slurp(root / ".lorvex" / n), first[n]) << n;
  EXPECT_EQ(slurp(root / "LORVEX.md"), map1);
}

TEST(GenerateFailures, UnwritableIndexIsReportedAndExitsNonZero) {
  lorvex_test::TempDir tmp;
  fs::path root = copy_fixture("python", tmp.path());
  lorvex_test::write(root / ".lorvex", "a file where the index folder belongs");
  lorvex_test::write(root / "lorvex.toml", "[subsystem.ghost]\nfiles = [\"nowhere/**\"]\n");
  auto r = run_lorvex({"generate"}, kOperator, root);
  EXPECT_EQ(r.code, 1);
  // One warning per index file and one for project.json, each in its place
  // among the other messages, then the error.
  std::vector<std::string> lines;
  std::istringstream err(r.err);
  for (std::string line; std::getline(err, line);) {
    if (line.starts_with("! Could not create .lorvex/ directory: ")) line = "! Could not create .lorvex/ directory";
    if (line.starts_with("Error: ")) line = line.substr(0, line.find(" in "));
    lines.push_back(line);
  }
  std::vector<std::string> want{"! Could not create .lorvex/ directory", "! lorvex.toml: subsystem 'ghost' matched no files"};
  for (int i = 0; i < 7; ++i) want.push_back("! Could not create .lorvex/ directory");
  want.push_back("Error: Could not write the index");
  EXPECT_EQ(lines, want) << r.err;
  EXPECT_NE(r.err.find(": 8 index files failed"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(fs::exists(root / "LORVEX.md"));  // the map is still written
}

// An output path or an index file that names a link, a FIFO or a folder is
// refused by name and left as it was; what a link points at is not touched.
TEST(GenerateFailures, OutputsThatAreNotRegularFilesAreRefusedAndKept) {
  lorvex_test::TempDir tmp;
  fs::path root = copy_fixture("python", tmp.path());
  const fs::path outside = tmp.path() / "outside.md";
  lorvex_test::write(outside, "kept");
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;
  };
  const std::vector<Case> cases = {
      {"link.md", [&](const fs::path& p) { fs::create_symlink(outside, p); }},
      {"dangling.md", [&](const fs::path& p) { fs::create_symlink(tmp.path() / "nowhere.md", p); }},
      {"fifo.md", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }},
      {"folder.md", [](const fs::path& p) { fs::create_directory(p); }},
  };
  // Beside the tree, not in it: the walk would take a FIFO there for a file.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path target = tmp.path() / c.name;
    c.make(target);
    const auto before = fs::symlink_status(target).type();
    auto r = run_lorvex({"generate", "-o", target.string()}, kOperator, root);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "Error: " + target.string() + " is not a regular file\n");
    EXPECT_EQ(fs::symlink_status(target).type(), before);
  }
  EXPECT_EQ(slurp(outside), "kept");
  EXPECT_FALSE(fs::exists(tmp.path() / "nowhere.md"));

  // An index file planted as a link: the run warns naming it, fails, and
  // neither the link nor its target changes.
  fs::remove(root / ".lorvex" / "symbols.json");
  fs::create_symlink(outside, root / ".lorvex" / "symbols.json");
  auto r = run_lorvex({"generate"}, kOperator, root);
  EXPECT_EQ(r.code, 1);
  const fs::path planted = root / ".lorvex" / "symbols.json";
  EXPECT_NE(r.err.find("! Could not write ./.lorvex/symbols.json: ./.lorvex/symbols.json is not a regular file\n"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(fs::is_symlink(planted));
  EXPECT_EQ(slurp(outside), "kept");
}

// A root that is not there is an error, not an empty map; a source file
// that cannot be read is named once with the reason.
TEST(GenerateFailures, AMissingRootFailsAndAnUnreadableFileIsNamed) {
  lorvex_test::TempDir tmp;
  lorvex_test::write(tmp.path() / "notes.txt", "x\n");
  struct Case {
    std::string root;
    std::string error;
  };
  for (const Case& c : {Case{"nope", "Error: The root nope does not exist\n"},
                        Case{"notes.txt", "Error: The root notes.txt is not a folder\n"}}) {
    auto r = run_lorvex({"generate", "-r", c.root, "--purpose", "Nothing"}, kOperator, tmp.path());
    EXPECT_EQ(r.code, 1) << c.root;
    EXPECT_EQ(r.err, c.error);
    EXPECT_EQ(r.out, "");
  }
  EXPECT_FALSE(fs::exists(tmp.path() / "nope"));
  EXPECT_FALSE(fs::exists(tmp.path() / ".lorvex"));

  fs::path root = copy_fixture("python", tmp.path());
  ASSERT_EQ(::mkfifo((root / "pkg" / "pipe.py").c_str(), 0644), 0);
  auto r = run_lorvex({"generate"}, kOperator, root);
  EXPECT_EQ(r.code, 0) << r.err;
  const std::string warning = "warning: cannot read pkg/pipe.py: not a regular file\n";
  const auto at = r.err.find(warning);
  EXPECT_NE(at, std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(warning, at + 1), std::string::npos) << r.err;
}

// What one file may cost is bounded: a file with a line past the limit
// (minified or generated code) is left out of the map with a warning naming
// it, and a style sample keeps only the start of a long line.
TEST(GenerateLimits, AnOverlongLineSkipsTheFileAndExcerptsAreCut) {
  lorvex_test::TempDir tmp;
  fs::path root = copy_fixture("python", tmp.path());
  const std::string line = "def f(): return 1  # " + std::string(std::size_t{1} << 20, 'x');
  lorvex_test::write(root / "pkg" / "bundle.py", line + "\n");
  // Two-byte characters from byte 1023 on: the cut falls inside one.
  lorvex_test::write(root / "pkg" / "wide.py", "def wide():\n    return \"" + std::string(1011, 'a') +
                                                   [] {
                                                     std::string e;
                                                     for (int i = 0; i < 600; ++i) e += "\xC3\xA9";
                                                     return e;
                                                   }() +
                                                   "\"\n");
  auto r = run_lorvex({"generate"}, kOperator, root);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("warning: skipping pkg/bundle.py: a line of " + std::to_string(line.size()) +
                       " bytes is more than the 1048576 bytes one source line may hold (minified or generated code)\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(slurp(root / ".lorvex" / "files.json").find("bundle.py"), std::string::npos);
  auto style = core::parse_json_as<lorvex::StyleIndex>(slurp(root / ".lorvex" / "style.json"));
  ASSERT_TRUE(style);
  bool sampled = false;
  for (const auto& entry : style->entries) {
    EXPECT_NE(entry.file, "pkg/bundle.py");
    for (const auto& excerpt : entry.excerpts) EXPECT_LE(excerpt.size(), std::size_t{1024} + 3) << entry.file;
    if (entry.file != "pkg/wide.py") continue;
    sampled = true;
    ASSERT_EQ(entry.excerpts.size(), 2u);
    EXPECT_EQ(entry.excerpts[1], "    return \"" + std::string(1011, 'a') + "\xE2\x80\xA6");
  }
  EXPECT_TRUE(sampled) << slurp(root / ".lorvex" / "style.json");
}

// The prose files and their words as the documentation search ranks them:
// every prose extension and no other, words split as identifiers are,
// letters in the Unicode sense, fenced lines kept in their section, and a
// file that is not UTF-8 left out.
TEST(GenerateDocConcepts, ProseFilesAndTheirWords) {
  lorvex_test::TempDir tmp;
  fs::path root = copy_fixture("python", tmp.path());
  lorvex_test::write(root / "docs" / "parser.md",
                     "# Parser\nCall parseXMLNode on café\xE2\x80\x94" "bar input.\n```\nretry_budget = 3\n```\n");
  lorvex_test::write(root / "docs" / "notes.mkd", "# Notes\nKept.\n");
  lorvex_test::write(root / "docs" / "more.mdown", "Also kept.\n");
  lorvex_test::write(root / "docs" / "guide.adoc", "= Guide\nNot prose here.\n");
  lorvex_test::write(root / "docs" / "latin1.md", "# Caf\xE9" "\nbroken\n");
  // Many documents, each with a word of its own, counted side by side.
  auto own_word = [](int n) { return std::string("zq") + char('a' + n / 26) + char('a' + n % 26); };
  constexpr int kMany = 60;
  for (int n = 0; n < kMany; ++n)
    lorvex_test::write(root / "docs" / "many" / ("d" + std::to_string(n) + ".md"),
                       "# Heading\nBody " + own_word(n) + " here.\n");
  auto r = run_lorvex({"generate"}, kOperator, root);
  ASSERT_EQ(r.code, 0) << r.err;
  auto index = core::parse_json_as<lorvex::DocConceptIndex>(slurp(root / ".lorvex" / "doc_concepts.json"));
  ASSERT_TRUE(index) << index.error().text();
  std::map<std::string, const lorvex::DocConceptEntry*> by_path;
  for (const auto& e : index->entries) by_path[e.path] = &e;
  EXPECT_TRUE(by_path.contains("docs/notes.mkd"));
  EXPECT_TRUE(by_path.contains("docs/more.mdown"));
  EXPECT_FALSE(by_path.contains("docs/guide.adoc"));
  EXPECT_FALSE(by_path.contains("docs/latin1.md"));
  ASSERT_TRUE(by_path.contains("docs/parser.md"));
  const auto& terms = by_path["docs/parser.md"]->term_freq;
  auto count = [&](const std::string& term) {
    auto it = terms.find(term);
    return it == terms.end() ? 0u : it->second;
  };
  // Once for the document and once for the section, whose tokens are
  // lower-cased before they are split: the words of parseXMLNode are the
  // document's alone.
  for (const char* term : {"café", "bar", "retry", "budget"}) EXPECT_EQ(count(term), 2u) << term;
  for (const char* term : {"parse", "xml", "node", "parser", "parsexmlnode"}) EXPECT_EQ(count(term), 1u) << term;
  EXPECT_EQ(count("café\xE2\x80\x94" "bar"), 0u);
  for (int n = 0; n < kMany; ++n) {
    const std::string path = "docs/many/d" + std::to_string(n) + ".md";
    ASSERT_TRUE(by_path.contains(path)) << path;
    for (int other = 0; other < kMany; ++other)
      EXPECT_EQ(by_path[path]->term_freq.count(own_word(other)), other == n ? 1u : 0u) << path << " " << own_word(other);
    EXPECT_EQ(by_path[path]->term_freq.at(own_word(n)), 2u) << path;
  }
  for (std::size_t i = 1; i < index->entries.size(); ++i)
    EXPECT_LT(index->entries[i - 1].path, index->entries[i].path);
}

// The purpose a manifest gives is its whole string as its TOML or JSON
// reader reads it: escaped quotes, a multi-line string or a manifest on one
// line do not cut it.
TEST(GeneratePurpose, AManifestDescriptionIsReadWhole) {
  struct Case {
    std::string file;
    std::string manifest;
    std::string purpose;
  };
  const std::vector<Case> cases{
      {"Cargo.toml", "[package]\nname = \"demo\"\ndescription = \"A \\\"quoted\\\" crate\"\n", "A \"quoted\" crate"},
      {"Cargo.toml", "[package]\nname = \"demo\"\ndescription = \"\"\"\nA crate that\nspans lines.\"\"\"\n",
       "A crate that\nspans lines."},
      {"package.json", "{\"name\": \"demo\", \"description\": \"A one-line package\"}", "A one-line package"},
      {"package.json", "{\n  \"description\": \"A \\\"quoted\\\" package \\u2014 whole\"\n}\n",
       "A \"quoted\" package \xE2\x80\x94 whole"},
  };
  for (const auto& c : cases) {
    lorvex_test::TempDir tmp;
    lorvex_test::write(tmp.path() / c.file, c.manifest);
    lorvex_test::write(tmp.path() / "src" / "lib.rs", "pub fn run() -> i32 {\n    1\n}\n");
    auto r = run_lorvex({"generate"}, kOperator, tmp.path());
    ASSERT_EQ(r.code, 0) << c.manifest << r.err;
    auto project = core::parse_json_as<lorvex::ProjectIndex>(slurp(tmp.path() / ".lorvex" / "project.json"));
    ASSERT_TRUE(project) << project.error().text();
    EXPECT_EQ(project->one_liner, c.purpose) << c.manifest;
  }
}

TEST(GenerateFailures, MissingPurposeAndEmptyTree) {
  lorvex_test::TempDir tmp;
  lorvex_test::write(tmp.path() / "nopurpose" / "a.py", "x = 1\n");
  auto r = run_lorvex({"generate", "-r", "nopurpose"}, kOperator, tmp.path());
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err,
            "Error: Purpose is required: pass --purpose (or `purpose` for the MCP tool), or add a description to the "
            "project manifest\n");
  EXPECT_FALSE(fs::exists(tmp.path() / "nopurpose" / ".lorvex"));

  fs::create_directories(tmp.path() / "empty");
  auto e = run_lorvex({"generate", "--purpose", "Nothing"}, kOperator, tmp.path() / "empty");
  EXPECT_EQ(e.code, 0);
  EXPECT_EQ(e.err,
            "X Generated map would be empty. No source files were found matching the expected extensions.\n"
            "  (Auto-detected from project root markers like Cargo.toml or package.json)\n"
            "  If you are using a different language, please ensure files are in this directory, or run manually "
            "from the root.\n");
  EXPECT_TRUE(fs::is_empty(tmp.path() / "empty"));
}

TEST(GenerateOutput, ProgressOnlyOnATerminalAndFormats) {
  lorvex_test::TempDir tmp;
  fs::path root = copy_fixture("rust", tmp.path());
  auto r = run_lorvex({"generate", "--format", "toml", "-o", "map.toml"}, kOperator, root);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err.find('\r'), std::string::npos) << "no progress bar when standard error is a file";
  EXPECT_EQ(r.out, "* Generated map.toml (3 layers, 5 files)\n");
  EXPECT_EQ(slurp(root / "map.toml").find("DependencyGraph"), std::string::npos);
  fs::remove(root / "map.toml");  // a TOML file is itself an indexed kind
  auto c = run_lorvex({"generate", "--chat-stdout"}, kOperator, root);
  EXPECT_EQ(c.code, 0);
  EXPECT_TRUE(c.out.starts_with("# tally - Lorvex")) << c.out;
  EXPECT_TRUE(c.out.ends_with("```\n\n"));
  EXPECT_EQ(c.err, "* Generated ./LORVEX.md (3 layers, 5 files) - wrote chat bundle to stdout\n");
}

TEST(GenerateEmbeddings, HelperVectorsAreStoredAndAMissingHelperIsNoFailure) {
  lorvex_test::TempDir tmp;
  fs::path root = copy_fixture("go", tmp.path());
  // Without a helper nothing is embedded and nothing fails.
  Env env = kOperator;
  env["LORVEX_EMBED_HELPER"] = (tmp.path() / "absent-helper").string();
  auto none = run_lorvex({"generate"}, env, root);
  EXPECT_EQ(none.code, 0) << none.err;
  EXPECT_FALSE(fs::exists(root / ".lorvex" / "embeddings.bin"));
  // A helper that answers one two-component vector per text.
  fs::path helper = tmp.path() / "embed.py";
  lorvex_test::write(helper,
                     "#!/usr/bin/env python3\nimport json, sys\n"
                     "texts = json.load(sys.stdin)\n"
                     "print(json.dumps([[float(len(t)), 0.5] for t in texts]))\n");
  fs::permissions(helper, fs::perms::owner_all);
  env["LORVEX_EMBED_HELPER"] = helper.string();
  auto r = run_lorvex({"generate"}, env, root);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "  Embedded 4 production files\n");
  std::string store = slurp(root / ".lorvex" / "embeddings.bin");
  ASSERT_GE(store.size(), 89u);
  EXPECT_EQ(store.substr(0, 12), std::string("LORVEX_EMB1\0", 12));
  EXPECT_EQ(static_cast<unsigned char>(store[85]), 4);
  EXPECT_EQ(static_cast<unsigned char>(store[89]), 12);  // entries in layer order: store/get.go first
  EXPECT_EQ(store.substr(93, 12), "store/get.go");
  // A helper that fails is a warning, not a failed run.
  lorvex_test::write(helper, "#!/bin/sh\nexit 3\n");
  fs::permissions(helper, fs::perms::owner_all);
  auto failed = run_lorvex({"generate"}, env, root);
  EXPECT_EQ(failed.code, 0);
  EXPECT_NE(failed.err.find("! Could not save embeddings index: the embedding helper "), std::string::npos) << failed.err;
}

// The embedding helper and the clipboard tool take their text on standard
// input. One that quits before reading it all is a failed step: the pipe it
// leaves must not end this process (SIGPIPE) before the failure is reported.
TEST(ChildPrograms, AToolThatQuitsBeforeReadingItsInputIsAFailure) {
  lorvex_test::TempDir tmp;
  const std::string big(256 * 1024, 'x');  // more than a pipe holds
  struct SavedEnv {
    std::string name;
    std::optional<std::string> value;
    ~SavedEnv() {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  };
  auto save = [](const char* name) {
    const char* v = std::getenv(name);
    return SavedEnv{name, v ? std::optional<std::string>(v) : std::nullopt};
  };
  const SavedEnv helper_env = save("LORVEX_EMBED_HELPER"), path_env = save("PATH"), wayland = save("WAYLAND_DISPLAY");

  const fs::path helper = tmp.path() / "quits.sh";
  lorvex_test::write(helper, "#!/bin/sh\nexit 3\n");
  fs::permissions(helper, fs::perms::owner_all);
  ::setenv("LORVEX_EMBED_HELPER", helper.c_str(), 1);
  auto embedded = lorvex::pipeline::save_embeddings(tmp.path() / "index", {{"a.go", big}, {"b.go", big}});
  ASSERT_FALSE(embedded);
  EXPECT_EQ(embedded.error().text(), "the embedding helper " + helper.string() + " failed (exit status 3)");
  EXPECT_FALSE(fs::exists(tmp.path() / "index"));

  // What the helper says on standard error comes back to the caller, never
  // straight to this process's standard error.
  lorvex_test::write(helper, "#!/bin/sh\ncat >/dev/null\necho 'model file missing' >&2\nexit 3\n");
  testing::internal::CaptureStderr();
  embedded = lorvex::pipeline::save_embeddings(tmp.path() / "index", {{"a.go", "x"}});
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_FALSE(embedded);
  EXPECT_EQ(embedded.error().text(),
            "the embedding helper " + helper.string() + " failed (exit status 3): model file missing");
  lorvex_test::write(helper, "#!/bin/sh\ncat >/dev/null\necho 'loading model' >&2\necho '[[0.5]]'\n");
  fs::create_directories(tmp.path() / "index");
  testing::internal::CaptureStderr();
  embedded = lorvex::pipeline::save_embeddings(tmp.path() / "index", {{"a.go", "x"}});
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(embedded) << embedded.error().text();
  EXPECT_EQ(embedded->count, 1u);
  EXPECT_EQ(embedded->helper_messages, "loading model");

  const fs::path tools = tmp.path() / "tools";
  lorvex_test::write(tools / "wl-copy", "#!/bin/sh\nexit 0\n");
  fs::permissions(tools / "wl-copy", fs::perms::owner_all);
  ::setenv("PATH", tools.c_str(), 1);
  ::setenv("WAYLAND_DISPLAY", "wayland-test", 1);
  auto copied = lorvex::copy_to_clipboard(big);
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error().text(),
            "Failed to copy to clipboard: Unknown error while interacting with the clipboard: Could not place the "
            "specified text to the clipboard");
}

TEST(GitignoreUpdate, AppendsOnlyWhatIsMissing) {
  struct Case {
    std::string before;
    std::optional<std::string> after;
  };
  const std::string header = "# lorvex artifacts (regenerable, not committed - DEC-10)\n";
  for (const auto& c : std::vector<Case>{
           {"", header + "LORVEX.md\n.lorvex/\n"},
           {"node_modules", "node_modules\n\n" + header + "LORVEX.md\n.lorvex/\n"},
           {"  .lorvex/  \n", "  .lorvex/  \nLORVEX.md\n"},
           {"LORVEX.md\r\n.lorvex/\r\n", std::nullopt},
       })
    EXPECT_EQ(lorvex::updated_gitignore(c.before), c.after) << c.before;
}

TEST(GenerateOutput, ProgressBarOnATerminal) {
  lorvex_test::TempDir tmp;
  fs::path root = copy_fixture("typescript", tmp.path());
  std::string shown = run_on_terminal({"generate"}, root);
  EXPECT_NE(shown.find("\r["), std::string::npos) << shown;
  EXPECT_NE(shown.find("] 5/5 files"), std::string::npos) << shown;
  EXPECT_NE(shown.find("* Generated ./LORVEX.md (3 layers, 5 files)"), std::string::npos) << shown;
}

TEST(GenerateOutput, ChatBundleFallsBackToAFileWithoutClipboard) {
  struct Case {
    std::vector<std::string> args;
    std::string file;
  };
  for (const auto& c : std::vector<Case>{{{"generate", "--chat"}, "LORVEX.chat.md"},
                                         {{"generate", "--chat", "-o", "MAP"}, "MAP.chat.txt"}}) {
    lorvex_test::TempDir tmp;
    fs::path root = copy_fixture("c", tmp.path());
    Env env = kOperator;
    env["DISPLAY"] = std::nullopt;
    env["WAYLAND_DISPLAY"] = std::nullopt;
    auto r = run_lorvex(c.args, env, root);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err,
              "! Clipboard unavailable: Failed to copy to clipboard: The selected clipboard is not supported with the "
              "current system configuration.\n");
    std::string map = c.args.size() > 2 ? "MAP" : "./LORVEX.md";
    std::string chat = c.args.size() > 2 ? c.file : "./" + c.file;
    EXPECT_EQ(r.out, "* Generated " + map + " (2 layers, 4 files) - wrote chat bundle to " + chat + "\n");
    std::string bundle = slurp(root / c.file);
    EXPECT_EQ(bundle, slurp(root / (c.args.size() > 2 ? "MAP" : "LORVEX.md")) + "\n");
  }
}

// project.json's line total counts the lines of UTF-8 text only: a file
// that is not valid UTF-8 adds none, wherever its first bad byte lies.
TEST(GenerateProject, AFileThatIsNotUtf8AddsNoLines) {
  lorvex_test::TempDir tmp;
  lorvex_test::write(tmp.path() / "a.py", "def a():\n    return 1\n");
  lorvex_test::write(tmp.path() / "latin.py", "x = \"caf\xE9\"\ny = 2\nz = 3\n");
  lorvex_test::write(tmp.path() / "late.py", std::string(40, '#') + "\nw = \"\xC3\"\n");
  lorvex_test::write(tmp.path() / "wide.py", "s = \"caf\xC3\xA9\"\n");
  auto r = run_lorvex({"generate", "--purpose", "Counting lines"}, kOperator, tmp.path());
  ASSERT_EQ(r.code, 0) << r.err;
  auto project = core::parse_json_as<lorvex::ProjectIndex>(slurp(tmp.path() / ".lorvex" / "project.json"));
  ASSERT_TRUE(project) << project.error().text();
  EXPECT_EQ(project->total_lines, 3u);
}

// A write that fails names the path and the system's reason with its
// number, once: the clipboard fallback's failure does not repeat the
// "Failed to write" of the write beneath it.
TEST(GenerateFailures, AFailedWriteNamesThePathAndTheReasonOnce) {
  lorvex_test::TempDir tmp;
  fs::path root = copy_fixture("c", tmp.path());
  Env env = kOperator;
  env["DISPLAY"] = std::nullopt;
  env["WAYLAND_DISPLAY"] = std::nullopt;
  auto missing = run_lorvex({"generate", "-o", "nowhere/MAP.md"}, env, root);
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.err, "Error: Failed to write nowhere/MAP.md: No such file or directory (os error 2)\n");
  auto chat = run_lorvex({"generate", "--chat-output", "nowhere/chat.md"}, env, root);
  EXPECT_EQ(chat.code, 1);
  EXPECT_EQ(chat.err, "Error: Failed to write nowhere/chat.md: No such file or directory (os error 2)\n");
  fs::create_directories(root / "LORVEX.chat.md");
  auto fallback = run_lorvex({"generate", "--chat"}, env, root);
  EXPECT_EQ(fallback.code, 1);
  EXPECT_EQ(fallback.err, "Error: Failed to write ./LORVEX.chat.md after clipboard failure: not a regular file\n");
}

// project.json records the commit the map was generated from: HEAD of a
// repository, nothing outside one.
TEST(GenerateProject, RecordsTheHeadCommitOfARepository) {
  lorvex_test::TempDir tmp;
  for (const bool repo : {true, false}) {
    fs::path root = tmp.path() / (repo ? "repo" : "plain");
    lorvex_test::write(root / "main.c", "int main(void) { return 0; }\n");
    std::string head;
    if (repo) {
      std::string git = "git -C '" + root.string() + "' -c user.name=t -c user.email=t@t ";
      ASSERT_EQ(std::system((git + "init -q && " + git + "add main.c && " + git + "commit -qm init").c_str()), 0);
      FILE* p = ::popen(("git -C '" + root.string() + "' rev-parse HEAD").c_str(), "r");
      char buf[64] = {};
      ASSERT_NE(std::fgets(buf, sizeof buf, p), nullptr);
      ::pclose(p);
      head = std::string(buf, 40);
    }
    auto r = run_lorvex({"generate", "--purpose", "x"}, kOperator, root);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(slurp(root / ".lorvex/project.json").find("\"generated_at_commit\": \"" + head + "\""), std::string::npos)
        << repo;
  }
}

// The generated files are kept out of git through the repository's own
// exclude file (shared by its worktrees), never through a tracked
// .gitignore; outside a repository nothing is written for git at all.
TEST(GenerateIgnores, ThroughTheRepositoryExcludeFileOnly) {
  lorvex_test::TempDir tmp;
  const fs::path repo = tmp.path() / "repo";
  lorvex_test::write(repo / "main.c", "int main(void) { return 0; }\n");
  lorvex_test::write(repo / ".gitignore", "build/");  // tracked, no final line break
  const std::string git = "git -C '" + repo.string() + "' -c user.name=t -c user.email=t@t ";
  ASSERT_EQ(std::system((git + "init -q && " + git + "add -A && " + git + "commit -qm init && " + git +
                         "worktree add -q '" + (tmp.path() / "linked").string() + "'")
                            .c_str()),
            0);
  auto status = [](const fs::path& dir) {
    FILE* p = ::popen(("git -C '" + dir.string() + "' status --porcelain --untracked-files=all").c_str(), "r");
    std::string out;
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
    return out;
  };
  for (const fs::path& root : {repo, tmp.path() / "linked"}) {
    auto r = run_lorvex({"generate", "--purpose", "x"}, kOperator, root);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(slurp(root / ".gitignore"), "build/") << root;
    EXPECT_EQ(status(root), "") << root;
  }
  const std::string exclude = slurp(repo / ".git/info/exclude");
  const std::string block = "# lorvex artifacts (regenerable, not committed - DEC-10)\nLORVEX.md\n.lorvex/\n";
  EXPECT_TRUE(exclude.ends_with(block)) << exclude;
  EXPECT_EQ(exclude.find(block), exclude.rfind(block)) << "one block for both worktrees";

  const fs::path plain = tmp.path() / "plain";
  lorvex_test::write(plain / "main.c", "int main(void) { return 0; }\n");
  ASSERT_EQ(run_lorvex({"generate", "--purpose", "x"}, kOperator, plain).code, 0);
  EXPECT_FALSE(fs::exists(plain / ".gitignore"));
}

// The map's title and purpose come from the project's own manifest: a
// private package.json beside a CMake project only lists the build's tools.
TEST(GenerateProject, APrivateToolManifestNamesNothing) {
  struct Case {
    std::string name;
    bool cmake;
    std::string title, purpose;
  };
  for (const auto& c : std::vector<Case>{{"beside a CMake project", true, "# ring - Lorvex", "Rings of ints."},
                                         {"alone", false, "# tools-deps - Lorvex", "Tools the build fetches."}}) {
    lorvex_test::TempDir tmp;
    const fs::path root = tmp.path() / "ring";
    lorvex_test::write(root / "package.json",
                       "{\n  \"name\": \"tools-deps\",\n  \"private\": true,\n  \"description\": \"Tools the build "
                       "fetches.\"\n}\n");
    if (c.cmake) lorvex_test::write(root / "CMakeLists.txt", "project(ring LANGUAGES C)\n");
    lorvex_test::write(root / "README.md", "# ring\n\nRings of ints.\n");
    lorvex_test::write(root / "src/ring.c", "int ring(void) { return 0; }\n");
    auto r = run_lorvex({"generate"}, kOperator, root);
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string map = slurp(root / "LORVEX.md");
    EXPECT_EQ(map.substr(0, map.find('\n')), c.title) << c.name;
    EXPECT_NE(map.find("\n\n" + c.purpose + "\n"), std::string::npos) << c.name;
  }
}

// Subsystems declared in lorvex.toml replace detection; a declaration file
// that cannot be used says why on standard error and detection takes over.
TEST(GenerateSubsystems, DeclarationsInLorvexTomlReplaceDetection) {
  struct Case {
    std::string name, toml;
    std::vector<std::string> subsystems;  // "name: file file" in subsystems.json order
    std::vector<std::string> errs;        // lines expected on standard error
  };
  const std::vector<Case> cases{
      {"declared",
       "[subsystem.net]\nfiles = [\"src/net/**\"]\npurpose = \"Talks to peers\"\ninterface = [\"net.send\"]\n"
       "[subsystem.app]\nfiles = [\"src/*.c\"]\n",
       {"app: src/main.c", "net: src/net/peer.c src/net/wire.c"},
       {}},
      {"without files",
       "[subsystem.docs]\npurpose = \"Guides\"\n[subsystem.net]\nfiles = [\"src/net/*.c\"]\n",
       {"docs:", "net: src/net/peer.c src/net/wire.c"},
       {"! lorvex.toml: subsystem 'docs' has no `files` list of path patterns, so it declares no files",
        "! lorvex.toml: subsystem 'docs' matched no files"}},
      {"bad value",
       "[subsystem.net]\nfiles = [\"src/net/**\", 7]\n",
       {"net:"},
       {"! lorvex.toml: subsystem 'net' does not read (invalid type: integer `7`, expected a string at `files`), so it "
        "declares no files",
        "! lorvex.toml: subsystem 'net' matched no files"}},
      {"bad fact",
       "[subsystem.net]\nfiles = [\"src/net/**\"]\nnon_responsibility = [{ text = \"x\", file = \"y\" }]\n",
       {"net:"},
       {"! lorvex.toml: subsystem 'net' does not read (missing field `symbol` at `non_responsibility`), so it declares "
        "no files",
        "! lorvex.toml: subsystem 'net' matched no files"}},
      {"not toml", "[subsystem.net\nfiles = 1\n", {}, {"! lorvex.toml is not valid TOML ("}},
      {"not a table", "subsystem = 3\n", {},
       {"! lorvex.toml: `subsystem` is a integer, not a table of [subsystem.<name>] declarations; subsystems are "
        "detected instead"}},
      {"empty", "[subsystem]\n", {}, {}},
  };
  auto make_tree = [](const fs::path& root) {
    lorvex_test::write(root / "src/main.c", "#include \"net/peer.h\"\nint main(void) { return peer(); }\n");
    lorvex_test::write(root / "src/net/peer.c", "#include \"wire.h\"\nint peer(void) { return wire(); }\n");
    lorvex_test::write(root / "src/net/wire.c", "int wire(void) { return 1; }\n");
  };
  lorvex_test::TempDir plain;
  make_tree(plain.path());
  ASSERT_EQ(run_lorvex({"generate", "--purpose", "x"}, kOperator, plain.path()).code, 0);
  const std::string detected = slurp(plain.path() / ".lorvex/subsystems.json");
  for (const auto& c : cases) {
    lorvex_test::TempDir tmp;
    const fs::path root = tmp.path();
    make_tree(root);
    lorvex_test::write(root / "lorvex.toml", c.toml);
    auto r = run_lorvex({"generate", "--purpose", "x"}, kOperator, root);
    ASSERT_EQ(r.code, 0) << c.name << ": " << r.err;
    for (const auto& line : c.errs) EXPECT_NE(r.err.find(line), std::string::npos) << c.name << ": " << r.err;
    if (c.errs.empty()) {
      EXPECT_EQ(r.err.find("lorvex.toml"), std::string::npos) << c.name << ": " << r.err;
    }
    const std::string text = slurp(root / ".lorvex/subsystems.json");
    if (c.subsystems.empty()) {
      EXPECT_EQ(text, detected) << c.name;  // detection, as without a declaration file
      continue;
    }
    auto subsystems = core::parse_json_as<std::vector<lorvex::SubsystemIndex>>(text);
    ASSERT_TRUE(subsystems) << c.name;
    std::vector<std::string> got;
    for (const auto& s : *subsystems) {
      std::string line = s.name + ":";
      for (const auto& f : s.files) line += " " + f;
      got.push_back(line);
    }
    EXPECT_EQ(got, c.subsystems) << c.name;
    if (c.name == "declared") {
      EXPECT_EQ((*subsystems)[1].purpose, "Talks to peers");
      EXPECT_EQ((*subsystems)[1].interface_symbols, std::vector<std::string>{"net.send"});
      EXPECT_EQ((*subsystems)[1].external_callers, 1u);  // src/main.c calls peer()
    }
  }
}

TEST(BorrowedIndex, LinkedWorktreeReadsTheMainIndexWithANote) {
  lorvex_test::TempDir tmp;
  fs::path main = tmp.path() / "main";
  fs::path wt = tmp.path() / "wt";
  lorvex_test::write(main / "a.py", "x = 1\n");
  lorvex_test::write(main / ".lorvex" / "project.json", "{}");
  std::string git = "git -C '" + main.string() + "' -c user.name=t -c user.email=t@t ";
  ASSERT_EQ(std::system((git + "init -q && " + git + "add a.py && " + git + "commit -qm init && " + git +
                         "worktree add -q '" + wt.string() + "' 2>/dev/null")
                            .c_str()),
            0);
  const std::string note = "lorvex: no .lorvex/ in this worktree \xE2\x80\x94 reading the index from the main worktree at " +
                           main.string() +
                           " (source still comes from here; run `lorvex generate` for a worktree-local map)\n";
  auto tree = run_lorvex({"tree"}, kOperator, wt);
  EXPECT_TRUE(tree.err.starts_with(note)) << tree.err;
  auto user = run_lorvex({"tree"}, {{"LORVEX_CLI", std::nullopt}}, wt);
  EXPECT_EQ(user.code, 2);
  EXPECT_TRUE(user.err.starts_with(note)) << user.err;
  EXPECT_NE(user.err.find("requires operator authorization"), std::string::npos);
  auto gen = run_lorvex({"generate", "--purpose", "x"}, kOperator, wt);
  EXPECT_EQ(gen.err.find("no .lorvex/ in this worktree"), std::string::npos) << gen.err;
}

// The refresh before a tool call, on an index generated by the program:
// nothing for a fresh index, the edited file's entries replaced (and its
// hash) for a few edits, the full regeneration for a new file, and the two
// failure texts.
TEST(RefreshBeforeCall, IncrementalThenFullAndTheirFailures) {
  lorvex_test::TempDir tmp;
  fs::path root = copy_fixture("c", tmp.path());
  ASSERT_EQ(run_lorvex({"generate", "--purpose", "x"}, kOperator, root).code, 0);
  int regenerated = 0;
  auto regenerate = [&]() -> core::Status {
    ++regenerated;
    return {};
  };
  auto fresh = lorvex::refresh_index_before_call(root, regenerate);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->kind, lorvex::RefreshOutcome::Kind::Fresh);

  const auto before = core::json_from_text<std::vector<lorvex::SymbolEntry>>(slurp(root / ".lorvex/symbols.json"));
  ASSERT_TRUE(before);
  const std::string edited = "src/ring.c";
  const std::string text = slurp(root / edited) + "\nstatic int extra(void) { return 7; }\n";
  std::ofstream(root / edited, std::ios::binary) << text;
  auto refreshed = lorvex::refresh_index_before_call(root, regenerate);
  ASSERT_TRUE(refreshed) << refreshed.error().text();
  EXPECT_EQ(refreshed->kind, lorvex::RefreshOutcome::Kind::Incremental);
  EXPECT_EQ(refreshed->paths, std::vector<std::string>{edited});
  EXPECT_TRUE(refreshed->note.starts_with("! Incrementally refreshed 1 file(s) in ")) << refreshed->note;
  EXPECT_EQ(regenerated, 0);
  auto want = *before;
  lorvex::remove_entries_for_path(want, edited);
  for (auto& s : lorvex::file_symbol_entries(edited, text)) want.push_back(std::move(s));
  EXPECT_EQ(slurp(root / ".lorvex/symbols.json"), core::to_pretty_json_text(want));
  EXPECT_EQ(want.back().name, "extra");
  auto project = core::json_from_text<lorvex::ProjectIndex>(slurp(root / ".lorvex/project.json"));
  ASSERT_TRUE(project);
  EXPECT_EQ(project->file_hashes.at(edited), lorvex::content_hash_of(text));
  EXPECT_EQ(lorvex::refresh_index_before_call(root, regenerate)->kind, lorvex::RefreshOutcome::Kind::Fresh);

  // A new file needs the whole run; its failure is passed on unchanged.
  std::ofstream(root / "src/new.c") << "int fresh_one(void) { return 1; }\n";
  auto full = lorvex::refresh_index_before_call(root, regenerate);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->kind, lorvex::RefreshOutcome::Kind::Full);
  EXPECT_EQ(regenerated, 1);
  auto failed = lorvex::refresh_index_before_call(root, [] { return core::fail("Auto-refresh failed: boom"); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "Auto-refresh failed: boom");

  // An edit the incremental way cannot take falls back to the whole run,
  // and when both fail the call says why each did.
  fs::remove(root / "src/new.c");
  std::ofstream(root / edited, std::ios::binary) << text << "\n";
  fs::remove(root / ".lorvex/symbols.json");
  auto both = lorvex::refresh_index_before_call(root, [] { return core::fail("no room"); });
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error().text(),
            "Auto-refresh failed (incremental: Cannot read symbols.json: No such file or directory; full: no room)");
  auto fallback = lorvex::refresh_index_before_call(root, regenerate);
  ASSERT_TRUE(fallback);
  EXPECT_EQ(fallback->kind, lorvex::RefreshOutcome::Kind::Full);
}

// A check made before the refresh (before the lock was taken) serves it
// while project.json and the recorded stamps are the versions it read: a
// file edited after it is left for the next call. Once another run put
// either in place (a generate, another refresh, the index removed), the
// refresh checks again and finds what that run left; a generate then still
// gives the bytes of a run from nothing.
TEST(RefreshBeforeCall, ACheckServesUntilAnotherRunRewritesWhatItRead) {
  using Kind = lorvex::RefreshOutcome::Kind;
  const std::string edited = "src/ring.c", other = "src/main.c";
  auto append = [](const fs::path& file, const std::string& text) { lorvex_test::write(file, slurp(file) + text); };
  auto not_wanted = [] { return core::fail("not wanted"); };
  struct Case {
    std::string name;
    std::function<void(const fs::path& root)> meanwhile;
    Kind kind;
    std::vector<std::string> refreshed, stale_after;
  };
  const std::vector<Case> cases{
      {"nothing", [](const fs::path&) {}, Kind::Incremental, {edited}, {}},
      {"another file edited", [&](const fs::path& root) { append(root / other, "\nint later_one(void) { return 2; }\n"); },
       Kind::Incremental, {edited}, {other}},
      {"a generate",
       [](const fs::path& root) { ASSERT_EQ(run_lorvex({"generate", "--purpose", "x"}, kOperator, root).code, 0); },
       Kind::Fresh, {}, {}},
      {"the edit undone, then a generate",
       [&](const fs::path& root) {
         lorvex_test::write(root / edited, slurp(kFixtures / "c" / edited));
         ASSERT_EQ(run_lorvex({"generate", "--purpose", "x"}, kOperator, root).code, 0);
       },
       Kind::Fresh, {}, {}},
      // As a generate that left project.json in place does.
      {"the edit undone, then the recorded stamps put in place anew",
       [&](const fs::path& root) {
         lorvex_test::write(root / edited, slurp(kFixtures / "c" / edited));
         const fs::path stamps = root / ".lorvex" / "file_stamps";
         ASSERT_TRUE(core::write_file_atomic(stamps, slurp(stamps)));
       },
       Kind::Fresh, {}, {}},
      {"another refresh",
       [&](const fs::path& root) {
         auto refreshed = lorvex::refresh_index_before_call(root, not_wanted);
         ASSERT_TRUE(refreshed) << refreshed.error().text();
         EXPECT_EQ(refreshed->kind, Kind::Incremental);
       },
       Kind::Fresh, {}, {}},
      {"the index removed", [](const fs::path& root) { fs::remove_all(root / ".lorvex"); }, Kind::Fresh, {}, {}},
  };
  testkit::for_each_case(cases, [&](const Case& c) {
    lorvex_test::TempDir tmp;
    const fs::path root = copy_fixture("c", tmp.path());
    ASSERT_EQ(run_lorvex({"generate", "--purpose", "x"}, kOperator, root).code, 0);
    append(root / edited, "\nstatic int extra(void) { return 7; }\n");
    lorvex::IndexCheck checked = lorvex::check_index_before_call(root);
    ASSERT_EQ(checked.freshness.kind, lorvex::IndexFreshness::Kind::Stale);
    ASSERT_EQ(checked.freshness.paths, std::vector<std::string>{edited});
    c.meanwhile(root);
    std::vector<std::string> before;
    for (const auto& name : kIndexFiles) before.push_back(slurp(root / ".lorvex" / name));
    auto refreshed = lorvex::refresh_index_before_call(root, not_wanted, std::move(checked));
    ASSERT_TRUE(refreshed) << refreshed.error().text();
    EXPECT_EQ(refreshed->kind, c.kind);
    EXPECT_EQ(refreshed->paths, c.refreshed);
    if (c.kind == Kind::Fresh) {
      for (std::size_t i = 0; i < kIndexFiles.size(); ++i)
        EXPECT_TRUE(slurp(root / ".lorvex" / kIndexFiles[i]) == before[i]) << kIndexFiles[i];
    }
    const auto after = lorvex::index_freshness(root);
    EXPECT_EQ(after.paths, c.stale_after);
    ASSERT_EQ(run_lorvex({"generate", "--purpose", "x"}, kOperator, root).code, 0);
    expect_bytes_of_a_run_from_nothing(root, tmp.path() / "cold", [](const fs::path& where) {
      EXPECT_EQ(run_lorvex({"generate", "--purpose", "x"}, kOperator, where).code, 0);
      return false;
    });
  });
}

}  // namespace

// What generate keeps of each file's analysis for the next run: whatever
// the kept analyses are (none, all of them current, damaged, cut short, of
// another taxonomy, of files since edited, removed or added, in every
// language), the index files and the map have the bytes of a run from
// nothing, and the run parses just the files it could not take. A run that
// takes most of them appends its new ones to the kept file, past an entry
// cut short at its end, and writes the file anew once the entries no run
// takes any more outweigh the others.
// The look-up table scans its lists side by side: on a tree of several
// folders of files that share their functions' names and lines, the table
// a generate leaves, and the term index and documentation symbols made
// through it, hold the bytes of the same tables made alone, the lists read
// one after another.
TEST(GenerateSideBySide, TheTablesMadeTogetherHoldTheBytesOfTablesMadeOneAtATime) {
  testkit::TempRepo repo(false, "lorvex-side-by-side");
  const fs::path root = repo.path();
  for (const std::string folder : {"net", "fs", "core", "mm"}) {
    std::string header = "#pragma once\n";
    for (int i = 0; i < 30; ++i) {
      const std::string n = std::to_string(i);
      header += "/** Starts part " + n + " of " + folder + ". */\nint start_" + n + "(int flags);\n";
      // The same names on the same lines in every folder, documented in
      // some and not in others.
      std::string c = "#include \"" + folder + ".h\"\n\n";
      c += i % 3 == 0 ? "/** Brings the unit up. */\n" : "\n";
      c += "int init(int flags) { return start_" + n + "(flags) + setup(flags); }\n";
      c += "static int setup(int flags) { return flags * " + n + "; }\n";
      c += "int start_" + n + "(int flags) { return init(flags - 1); }\n";
      c += "struct " + folder + "_state_" + n + " { int count; };\n";
      repo.write(folder + "/part_" + n + ".c", c);
    }
    repo.write(folder + "/" + folder + ".h", header);
  }
  repo.write("tools/report.py", "def init(flags):\n    \"\"\"Brings the tool up.\"\"\"\n    return setup(flags)\n\n"
                                "def setup(flags):\n    return flags\n");
  repo.git({"add", "-A"});
  repo.git({"commit", "-qm", "four folders"});
  auto r = run_lorvex({"generate", "--purpose", "side by side"}, kOperator, root);
  ASSERT_EQ(r.code, 0) << r.err;
  const fs::path index = root / ".lorvex";
  const std::string lookup = slurp(index / "lookup.bin"), terms = slurp(index / "terms.bin"),
                    doc_symbols = slurp(index / "doc_symbols.bin");
  ASSERT_FALSE(lookup.empty());
  ASSERT_FALSE(terms.empty());
  ASSERT_FALSE(doc_symbols.empty());
  // Through the same look-up table, one after the other.
  for (const char* name : {"terms.bin", "terms.keys", "doc_symbols.bin"}) fs::remove(index / name);
  lorvex::query::write_term_index(index);
  lorvex::query::write_doc_symbol_table(index);
  EXPECT_TRUE(slurp(index / "terms.bin") == terms);
  EXPECT_TRUE(slurp(index / "doc_symbols.bin") == doc_symbols);
  // The look-up table of the lists read one at a time.
  fs::remove(index / "lookup.bin");
  lorvex::write_index_lookup(index);
  EXPECT_TRUE(slurp(index / "lookup.bin") == lookup);
}

TEST(GenerateKeptAnalyses, EveryStateOfTheKeptFileGivesTheBytesOfARunFromNothing) {
  testkit::TempRepo repo(false, "lorvex-kept");
  const fs::path root = repo.path();
  for (const std::string lang : {"rust", "python", "go", "typescript", "c"})
    fs::copy(kFixtures / lang, root / lang, fs::copy_options::recursive);
  repo.git({"add", "-A"});
  repo.git({"commit", "-qm", "five languages"});
  const fs::path kept = root / ".lorvex/analysis.cache";
  const std::vector<std::string> args{"generate", "--purpose", "kept analyses"};
  // The note of the run's timings: "files: R analyses reused, P files
  // parsed, U files taken by their stamps unread".
  std::size_t unread = 0;
  auto generate = [&](std::size_t& reused, std::size_t& parsed) {
    Env env = kOperator;
    env["LORVEX_TIMINGS"] = "1";
    auto r = run_lorvex(args, env, root);
    EXPECT_EQ(r.code, 0) << r.err;
    const auto at = r.err.find("files: ");
    EXPECT_NE(at, std::string::npos) << r.err;
    EXPECT_EQ(std::sscanf(r.err.c_str() + at, "files: %zu analyses reused, %zu files parsed, %zu files taken", &reused,
                          &parsed, &unread),
              3)
        << r.err;
  };
  // Every file stamped as the last run read it, as generate stamps files
  // whose times lie well before its reads.
  auto stamp_every_file = [&] {
    auto project = core::json_from_text<lorvex::ProjectIndex>(slurp(root / ".lorvex/project.json"));
    ASSERT_TRUE(project);
    lorvex::record_file_stamps(root, project->file_hashes,
                               lorvex::file_clock_now_ns() + 10 * lorvex::kStampGranularityNs);
  };
  auto outputs = [&] {
    std::map<std::string, std::string> bytes;
    for (const auto& n : kIndexFiles) bytes[n] = slurp(root / ".lorvex" / n);
    // The files beside them (lookup.bin, terms.bin, doc_health.json,
    // symbols.spans) hold the stamps of the lists they were made from,
    // which no two runs share.
    bytes["LORVEX.md"] = slurp(root / "LORVEX.md");
    return bytes;
  };
  auto edit = [&](const std::string& path, const std::string& before, const std::string& after) {
    lorvex_test::write(root / path, before + slurp(root / path) + after);
  };
  auto flip_byte = [&](std::uintmax_t at) {
    std::string bytes = slurp(kept);
    ASSERT_LT(at, bytes.size());
    bytes[at] = static_cast<char>(bytes[at] ^ 0x5a);
    lorvex_test::write(kept, bytes);
  };
  std::size_t sources = 0, reused = 0, parsed = 0;
  generate(reused, sources);
  EXPECT_EQ(reused, 0u);
  ASSERT_GT(sources, 15u);
  ASSERT_TRUE(fs::exists(kept));

  // The kept file's inode: the same while runs append to it.
  auto inode = [&] {
    struct stat st {};
    EXPECT_EQ(::stat(kept.c_str(), &st), 0);
    return st.st_ino;
  };
  // Every source file of the tree edited at its end, but `kept_as_is`.
  auto edit_every_file = [&](const std::string& kept_as_is = {}) {
    for (const std::string lang : {"rust", "python", "go", "typescript", "c"})
      for (const auto& e : fs::recursive_directory_iterator(root / lang))
        if (e.is_regular_file() && lorvex::language_name_for_path(e.path().string()) &&
            e.path() != root / kept_as_is)
          lorvex_test::write(e.path(), slurp(e.path()) + "\n");
  };
  struct Case {
    std::string name;
    std::function<void()> change;
    // How many files the run may take from the kept analyses, and must parse.
    std::function<bool(std::size_t reused, std::size_t parsed)> expected;
    // Whether the run writes the kept file anew rather than adding to it.
    bool replaced = false;
    // How many files it takes by their stamps, without reading them.
    std::optional<std::size_t> unread = std::nullopt;
  };
  auto all_taken = [&](std::size_t r, std::size_t p) { return r == sources && p == 0; };
  const std::vector<Case> cases{
      {"nothing changed", [] {}, all_taken},
      {"one file edited in each language",
       [&] {
         edit("rust/src/count.rs", "pub fn added_first() -> u32 { 1 }\n", "");
         edit("python/pkg/shelf.py", "def added_first():\n    return 1\n\n\n", "");
         edit("go/store/get.go", "", "\nfunc AddedLast() int { return 1 }\n");
         edit("typescript/src/lib/greet.ts", "export function addedFirst(): number { return 1; }\n", "");
         edit("c/include/ring.h", "/* moved down */\n\n", "");
         edit("c/src/ring.c", "static int added_first(void) { return 1; }\n", "");
       },
       [&](std::size_t r, std::size_t p) { return r == sources - 6 && p == 6; }},
      // The next run takes the analyses the last one appended.
      {"nothing changed after an edit",
       [&] {
         edit("go/store/get.go", "", "\nfunc AddedAgain() int { return 2 }\n");
         const auto before = inode();
         std::size_t r = 0, p = 0;
         generate(r, p);
         EXPECT_EQ(p, 1u);
         EXPECT_EQ(inode(), before);
       },
       all_taken},
      // As a run cut short leaves it: what the next run appends goes after
      // the last whole entry, where it is found.
      {"an entry cut short at the end, then an edit",
       [&] {
         std::string bytes = slurp(kept);
         bytes += std::string("\x40\0\0\0\0\0\0\0", 8) + "cut";
         lorvex_test::write(kept, bytes);
         edit("c/src/ring.c", "/* cut */\n", "");
         std::size_t r = 0, p = 0;
         generate(r, p);
         EXPECT_EQ(p, 1u);
       },
       all_taken},
      // Every kept analysis but one is left behind: the file is written
      // anew with that one moved up to the head and the new ones after it,
      // and its table lists where each now lies. The one kept is the entry
      // that lay last, so that it moves.
      {"every file but one edited",
       [&] {
         const auto table = lorvex_test::read_kept_table(slurp(kept));
         ASSERT_TRUE(table);
         ASSERT_FALSE(table->places.empty());
         const auto last = std::max_element(table->places.begin(), table->places.end(),
                                            [](const auto& a, const auto& b) { return a.at < b.at; });
         edit_every_file(last->path);
         const auto before = inode();
         std::size_t r = 0, p = 0;
         generate(r, p);
         EXPECT_EQ(r, 1u);
         EXPECT_NE(inode(), before);
       },
       all_taken},
      // Every kept analysis is left behind: the file is written anew with
      // the new ones alone, and the next run takes them all.
      {"every file edited",
       [&] {
         edit_every_file();
         const auto before = inode();
         std::size_t r = 0, p = 0;
         generate(r, p);
         EXPECT_EQ(r, 0u);
         EXPECT_NE(inode(), before);
       },
       all_taken},
      // The stamps vouch for every file: none is read.
      {"every file stamped", [&] { stamp_every_file(); }, all_taken, false, sources},
      // Bytes changed under the same size and modification time: the
      // change time tells, and the file is read and parsed.
      {"a stamped file rewritten with its size and times put back",
       [&] {
         ASSERT_NO_FATAL_FAILURE(stamp_every_file());
         const fs::path ring = root / "c/src/ring.c";
         struct stat st {};
         ASSERT_EQ(::stat(ring.c_str(), &st), 0);
         const std::string text = slurp(ring);
         const auto at = text.find("r->head++");
         ASSERT_NE(at, std::string::npos);
         lorvex_test::write(ring, text.substr(0, at) + "r->tail++" + text.substr(at + 9));
         struct timespec times[2] = {st.st_atim, st.st_mtim};
         ASSERT_EQ(::utimensat(AT_FDCWD, ring.c_str(), times, 0), 0);
         ASSERT_EQ(fs::file_size(ring), static_cast<std::uintmax_t>(st.st_size));
       },
       [&](std::size_t r, std::size_t p) { return r == sources - 1 && p == 1; }, false, sources - 1},
      {"a file removed and one added",
       [&] {
         fs::remove(root / "python/pkg/books.py");
         lorvex_test::write(root / "c/src/extra.c", "#include \"ring.h\"\nint extra_one(void) { return 1; }\n");
       },
       [&](std::size_t r, std::size_t p) { return r == sources - 1 && p == 1; }},
      // The table of entries that ends the file damaged, or cut short:
      // the entries are found by a walk over their heads, and the run
      // writes a sound table again.
      {"the table of entries damaged",
       [&] {
         const auto table = lorvex_test::read_kept_table(slurp(kept));
         ASSERT_TRUE(table);
         flip_byte(table->at + 20);
       },
       all_taken},
      {"the table of entries cut short", [&] { fs::resize_file(kept, fs::file_size(kept) - 3); }, all_taken},
      // A table that is sound but lists two entries at each other's place:
      // two files of one size, whose texts only the entries' keys tell
      // apart, are parsed again rather than taking each other's analysis.
      {"the table disagreeing with its entries",
       [&] {
         lorvex_test::write(root / "c/src/twin_one.c", "int twin_one(void) { return 1; }\n");
         lorvex_test::write(root / "c/src/twin_two.c", "int twin_two(void) { return 2; }\n");
         std::size_t r = 0, p = 0;
         generate(r, p);
         EXPECT_EQ(p, 2u);
         const std::string bytes = slurp(kept);
         auto table = lorvex_test::read_kept_table(bytes);
         ASSERT_TRUE(table);
         std::vector<lorvex_test::KeptPlace*> twins;
         for (auto& place : table->places)
           if (place.path.starts_with("c/src/twin_")) twins.push_back(&place);
         ASSERT_EQ(twins.size(), 2u);
         std::swap(twins[0]->at, twins[1]->at);
         std::swap(twins[0]->size, twins[1]->size);
         lorvex_test::write(kept, lorvex_test::with_kept_table(bytes, *table));
       },
       [&](std::size_t r, std::size_t p) { return r == sources && p == 2; }},
      {"an entry's bytes damaged",
       [&] { flip_byte(fs::file_size(kept) / 2); },
       [&](std::size_t r, std::size_t p) { return p >= 1 && r + p == sources; }},
      // The same with the kept file's size and modification time put back:
      // its change time tells that it is no longer the version sealed.
      {"an entry's bytes damaged, the file's times put back",
       [&] {
         struct stat st {};
         ASSERT_EQ(::stat(kept.c_str(), &st), 0);
         flip_byte(fs::file_size(kept) / 2);
         const struct timespec times[2] = {st.st_atim, st.st_mtim};
         ASSERT_EQ(::utimensat(AT_FDCWD, kept.c_str(), times, 0), 0);
       },
       [&](std::size_t r, std::size_t p) { return p >= 1 && r + p == sources; }},
      // The plain fields lie in the file as they are: a name of a card
      // changed there is caught by the entry's sum, and its file is
      // parsed again rather than mapped under the changed name.
      {"a name among an entry's plain fields changed",
       [&] {
         const std::string bytes = slurp(kept);
         const auto at = bytes.find("ring_push");
         ASSERT_NE(at, std::string::npos);
         flip_byte(at + 2);
       },
       [&](std::size_t r, std::size_t p) { return p >= 1 && r + p == sources; }},
      {"the file cut short",
       [&] { fs::resize_file(kept, fs::file_size(kept) / 3); },
       [&](std::size_t r, std::size_t p) { return r > 0 && r < sources && r + p == sources; }},
      {"its head damaged", [&] { flip_byte(24); }, [&](std::size_t r, std::size_t p) { return r == 0 && p == sources; },
       true},
      // The same file as an earlier layout of the entries marks it (the
      // number after the mark): none of them is read as this one.
      {"a kept file of an earlier layout",
       [&] {
         std::string bytes = slurp(kept);
         ASSERT_GT(bytes.size(), 12u);
         std::uint32_t format = 0;
         std::memcpy(&format, bytes.data() + 8, sizeof format);
         ASSERT_GT(format, 1u);
         --format;
         std::memcpy(bytes.data() + 8, &format, sizeof format);
         lorvex_test::write(kept, bytes);
       },
       [&](std::size_t r, std::size_t p) { return r == 0 && p == sources; }, true},
      {"the file replaced by garbage", [&] { lorvex_test::write(kept, "not kept analyses"); },
       [&](std::size_t r, std::size_t p) { return r == 0 && p == sources; }, true},
      {"another project taxonomy",
       [&] { lorvex_test::write(root / "lorvex-taxonomy.yaml", "roles: []\n"); },
       [&](std::size_t r, std::size_t p) { return r == 0 && p == sources; }, true},
  };
  testkit::for_each_case(cases, [&](const Case& c) {
    c.change();
    const auto before = inode();
    generate(reused, parsed);
    EXPECT_TRUE(c.expected(reused, parsed)) << reused << " reused, " << parsed << " parsed of " << sources;
    EXPECT_EQ(inode() != before, c.replaced);
    if (c.unread) {
      EXPECT_EQ(unread, *c.unread);
    }
    sources = reused + parsed;
    const auto warm = outputs();
    // The same tree from nothing.
    fs::remove_all(root / ".lorvex");
    generate(reused, parsed);
    EXPECT_EQ(reused, 0u);
    EXPECT_EQ(parsed, sources);
    const auto cold = outputs();
    for (const auto& [name, bytes] : cold) EXPECT_TRUE(warm.at(name) == bytes) << name;
  });
}

namespace {

// The refresh before a tool call, which must bring the index up to date in
// place.
void refresh_in_place(const fs::path& root) {
  auto refreshed = lorvex::refresh_index_before_call(root, [] { return core::Status{}; });
  ASSERT_TRUE(refreshed) << refreshed.error().text();
  ASSERT_EQ(refreshed->kind, lorvex::RefreshOutcome::Kind::Incremental);
}

}  // namespace

// The term index of a generate taken from the one the last run left: after
// any change of the tree (files edited, added, removed, renamed, a doc
// comment rewritten) it has the bytes of one made whole from a run from
// nothing, as have the documentation counts made beside it, and it reads
// again only the paths whose records changed; kept keys that are missing,
// damaged or written with another index leave the whole pass to make it.
TEST(GenerateKeptTermIndex, EveryChangeGivesTheBytesOfAWholeIndex) {
  testkit::TempRepo repo(false, "lorvex-kept-terms");
  const fs::path root = repo.path();
  for (const std::string lang : {"rust", "python", "go", "typescript", "c"})
    fs::copy(kFixtures / lang, root / lang, fs::copy_options::recursive);
  repo.git({"add", "-A"});
  repo.git({"commit", "-qm", "five languages"});
  const fs::path index = root / ".lorvex";
  const fs::path keys = index / "terms.keys";
  // Whether the last run took the kept index, and the kept table of docs
  // and gaps, as they stood.
  bool stood = false, doc_stood = false;
  // The paths the run read again, or none when it made the index whole
  // (its note: "terms: N paths read again, the others kept").
  auto generate = [&]() -> std::optional<std::size_t> {
    Env env = kOperator;
    env["LORVEX_TIMINGS"] = "1";
    auto r = run_lorvex({"generate", "--purpose", "kept terms"}, env, root);
    EXPECT_EQ(r.code, 0) << r.err;
    stood = r.err.find("terms: the kept index taken as it stood") != std::string::npos;
    doc_stood = r.err.find("doc symbols: the kept table taken as it stood") != std::string::npos;
    const auto at = r.err.find("terms: ");
    if (at == std::string::npos) return std::nullopt;
    std::size_t read = 0;
    EXPECT_EQ(std::sscanf(r.err.c_str() + at, "terms: %zu paths read again", &read), 1) << r.err;
    return read;
  };
  // The term index and the counts but for the stamps of the table and the
  // lists they were made through, which no two runs share.
  auto made = [&] {
    std::string terms = slurp(index / "terms.bin");
    EXPECT_GT(terms.size(), 56u);
    if (terms.size() > 56) std::fill(terms.begin() + 16, terms.begin() + 56, '\0');
    std::string health = slurp(index / "doc_health.json");
    const auto lists = health.find("\"lists\":");
    EXPECT_NE(lists, std::string::npos) << health;
    if (lists != std::string::npos) health.erase(lists, health.find("]", lists) + 1 - lists);
    EXPECT_FALSE(health.empty());
    // The binary counts: their checksum and the lists' stamps at the head.
    std::string table = slurp(index / "doc_table.bin");
    const std::size_t body = std::string_view("lorvex doc table 1\n").size() + 8;
    EXPECT_GT(table.size(), body + 4);
    if (table.size() > body + 4) {
      std::fill(table.begin() + body - 8, table.begin() + body, '\0');
      std::uint32_t lists = 0;
      std::memcpy(&lists, table.data() + body, 4);
      std::size_t at = body + 4;
      for (std::uint32_t i = 0; i < lists && at + 4 <= table.size(); ++i) {
        std::uint32_t length = 0;
        std::memcpy(&length, table.data() + at, 4);
        at += 4 + length;
        if (at + 40 > table.size()) break;
        std::fill(table.begin() + static_cast<std::ptrdiff_t>(at), table.begin() + static_cast<std::ptrdiff_t>(at + 40), '\0');
        at += 40;
      }
      EXPECT_EQ(lists, 3u);
    }
    // The table docs and gaps read, but for the look-up table it names.
    std::string doc = slurp(index / "doc_symbols.bin");
    EXPECT_GT(doc.size(), 56u);
    if (doc.size() > 56) std::fill(doc.begin() + 16, doc.begin() + 56, '\0');
    return std::tuple{terms, health, table, doc};
  };
  auto edit = [&](const std::string& path, const std::string& before, const std::string& after) {
    lorvex_test::write(root / path, before + slurp(root / path) + after);
  };
  // The first `from` in `path` made `to`.
  auto replace = [&](const std::string& path, const std::string& from, const std::string& to) {
    const std::string text = slurp(root / path);
    const auto at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    lorvex_test::write(root / path, text.substr(0, at) + to + text.substr(at + from.size()));
  };
  ASSERT_FALSE(generate());  // nothing kept yet
  ASSERT_TRUE(fs::exists(keys));
  // The keys generate found from what the look-up table's scan saw are
  // those read from the lists' bytes (as the refresh reads them), but for
  // the stamp of the index they go with and the checksum.
  auto unstamped = [&] {
    std::string bytes = slurp(keys);
    EXPECT_GT(bytes.size(), 64u);
    if (bytes.size() > 64) {
      std::fill(bytes.begin() + 8, bytes.begin() + 48, '\0');
      std::fill(bytes.end() - 8, bytes.end(), '\0');
    }
    return bytes;
  };
  const std::string from_scan = unstamped();
  lorvex::query::write_term_index(index);
  EXPECT_TRUE(unstamped() == from_scan);
  std::size_t paths = 0;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file() && e.path().string().find("/.") == std::string::npos) ++paths;

  struct Case {
    std::string name;
    std::function<void()> change;
    // Whether the kept index must serve, and how many paths it may read again.
    bool kept;
    std::size_t at_least, at_most;
  };
  const std::vector<Case> cases{
      {"nothing changed", [] {}, true, 0, 0},
      // No record changes: the index and the counts stay as they are.
      {"a body edited within its lines",
       [&] {
         const std::string text = slurp(root / "c/src/ring.c");
         const auto at = text.find("r->items[r->head++] = v;");
         ASSERT_NE(at, std::string::npos);
         lorvex_test::write(root / "c/src/ring.c", text.substr(0, at) + "r->items[r->head++] = v + 0;" + text.substr(at + 24));
       },
       true, 0, 0},
      // The entry of files.json changes (a call), no word of the index does:
      // the file is read again and gives back the postings it had.
      {"a call added in a body",
       [&] { replace("c/src/ring.c", "r->items[r->head++] = v + 0;", "r->items[r->head++] = v + 0; ring_push(r, v);"); },
       true, 1, 2},
      {"the call taken out again", [&] { replace("c/src/ring.c", " ring_push(r, v);", ""); }, true, 1, 2},
      // A subsystem declared over one file takes the place of those found:
      // the paths no subsystem lists now change their flags, and files.json
      // names the subsystems, while symbols.json and every word stay.
      {"subsystems declared",
       [&] { lorvex_test::write(root / "lorvex.toml", "[subsystem.rings]\nfiles = [\"c/src/ring.c\"]\n"); }, true, 1,
       paths},
      {"the declared subsystems taken away", [&] { fs::remove(root / "lorvex.toml"); }, true, 1, paths},
      // Every symbol of the file moves a line, its words stay.
      {"a line added at the top of a file", [&] { edit("c/src/ring.c", "\n", ""); }, true, 1, 2},
      {"one file edited in each language",
       [&] {
         edit("rust/src/count.rs", "pub fn added_first() -> u32 { 1 }\n", "");
         edit("python/pkg/shelf.py", "def added_first():\n    return 1\n\n\n", "");
         edit("go/store/get.go", "", "\n// AddedLast gives one, a new word: quixotic.\nfunc AddedLast() int { return 1 }\n");
         edit("typescript/src/lib/greet.ts", "export function addedFirst(): number { return 1; }\n", "");
         edit("c/src/ring.c", "/** Adds the first ring zebra. */\nstatic int added_first(void) { return 1; }\n", "");
       },
       true, 5, paths / 2},
      {"a doc comment rewritten", [&] { edit("c/src/ring.c", "/** Counts the rings of a yak. */\nint yak(void);\n", ""); },
       true, 1, paths / 2},
      // No line moves, but one documented symbol's comment reads otherwise.
      {"a doc comment changed within its line",
       [&] { replace("rust/src/count.rs", "/// Counts the words of a text.", "/// Counts the words of a poem."); }, true,
       1, 2},
      // Its words stay, its documented symbols move: the counts are made again.
      {"a line added at the top of a file with doc comments", [&] { edit("rust/src/count.rs", "\n", ""); }, true, 1, 2},
      {"a file added",
       [&] { lorvex_test::write(root / "c/src/extra.c", "/** The extra walrus. */\nint extra_one(void) { return 1; }\n"); },
       true, 1, paths / 2},
      {"a file removed", [&] { fs::remove(root / "python/pkg/books.py"); }, true, 0, paths / 2},
      {"a file renamed", [&] { fs::rename(root / "c/src/extra.c", root / "c/src/aardvark.c"); }, true, 1, paths / 2},
      // A file of no symbols in the place of another: as many paths and
      // symbols as before, but those between the two names numbered anew.
      {"a file of no symbols added", [&] { lorvex_test::write(root / "c/aaa_none.h", "/* nothing here */\n"); }, true, 0,
       paths / 2},
      {"that file renamed past the others",
       [&] { fs::rename(root / "c/aaa_none.h", root / "rust/zzz_none.h"); }, true, 0, paths / 2},
      // The refresh before a tool call brings the keys up to date with the
      // index it makes, so the generate after it still takes that index.
      {"a refresh before a call in between",
       [&] {
         edit("c/src/aardvark.c", "", "int refreshed_one(void) { return 2; }\n");
         ASSERT_NO_FATAL_FAILURE(refresh_in_place(root));
         edit("python/pkg/shelf.py", "", "\n\ndef shelved():\n    return 3\n");
       },
       true, 2, paths / 2},
      {"the keys damaged",
       [&] {
         damage_middle(keys);
         edit("rust/src/count.rs", "pub fn added_again() -> u32 { 2 }\n", "");
       },
       false, 0, 0},
      {"the keys cut short", [&] { fs::resize_file(keys, fs::file_size(keys) / 2); }, false, 0, 0},
      {"the keys missing", [&] { fs::remove(keys); }, false, 0, 0},
      {"the keys of another term index",
       [&] {
         const std::string old_keys = slurp(keys);
         const std::string old_terms = slurp(index / "terms.bin");
         edit("go/store/get.go", "", "\nfunc AddedAgain() int { return 2 }\n");
         ASSERT_TRUE(generate());
         lorvex_test::write(keys, old_keys);  // kept with the index before
         edit("go/store/get.go", "", "\nfunc AddedThird() int { return 3 }\n");
       },
       false, 0, 0},
      {"the term index of another table",
       [&] {
         const std::string old_terms = slurp(index / "terms.bin");
         edit("c/src/ring.c", "int walrus_two(void);\n", "");
         ASSERT_TRUE(generate());
         lorvex_test::write(index / "terms.bin", old_terms);
         edit("c/src/ring.c", "int walrus_three(void);\n", "");
       },
       false, 0, 0},
      // No record changes, but the counts' table is damaged past its
      // stamps: the index cannot stay as it is, and is made whole.
      {"the counts' table damaged, no record changed",
       [&] {
         damage_near_end(index / "doc_table.bin", 5, 0x12);
       },
       false, 0, 0},
      // The table docs and gaps read damaged in a block its head does not
      // cover: a call that leaves every symbol as it was cannot let it stand.
      {"the doc table damaged, a call added in a body",
       [&] {
         damage_near_end(index / "doc_symbols.bin", 3, 0x44);
         replace("c/src/ring.c", "r->items[r->head++] = v + 0;", "r->items[r->head++] = v + 0; ring_push(r, v);");
       },
       true, 1, 2},
  };
  // The cases that leave the index and the counts in place, not rewritten.
  const std::set<std::string> in_place{"nothing changed", "a body edited within its lines"};
  // Those that keep symbols.json as it stands but rewrite files.json: the
  // new index is the kept one copied as it stood.
  const std::set<std::string> stands{"a call added in a body", "the call taken out again",
                                     "the doc table damaged, a call added in a body"};
  // Those whose table of docs and gaps is the kept one copied as it stood:
  // no symbol's entry changes and every path keeps its number (a file of no
  // symbols renamed leaves the others theirs).
  const std::set<std::string> doc_stands{"a call added in a body", "the call taken out again",
                                         "that file renamed past the others"};
  auto placed = [&] {
    std::vector<std::tuple<ino_t, time_t, long, time_t, long>> out;
    for (const char* name : {"terms.bin", "terms.keys", "doc_health.json", "doc_table.bin"}) {
      struct stat st {};
      if (::stat((index / name).c_str(), &st) != 0) st = {};
      out.emplace_back(st.st_ino, st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
    }
    return out;
  };
  testkit::for_each_case(cases, [&](const Case& c) {
    c.change();
    const auto before = placed();
    const auto read = generate();
    EXPECT_EQ(placed() == before, in_place.contains(c.name));
    EXPECT_EQ(stood, stands.contains(c.name));
    EXPECT_EQ(doc_stood, doc_stands.contains(c.name));
    EXPECT_EQ(read.has_value(), c.kept);
    if (read) {
      EXPECT_GE(*read, c.at_least);
      EXPECT_LE(*read, c.at_most);
    }
    const auto warm = made();
    const std::string warm_keys = unstamped();
    // The table docs and gaps read names the look-up table in place.
    {
      const auto lookup = lorvex::IndexLookup::open(index);
      ASSERT_TRUE(lookup);
      EXPECT_TRUE(lorvex::query::DocSymbolTable::open(index, *lookup));
    }
    // No new version of a file begun and given up is left behind.
    for (const auto& e : fs::directory_iterator(index))
      EXPECT_FALSE(core::is_atomic_write_temporary(e.path().filename().string())) << e.path();
    fs::remove_all(index);
    EXPECT_FALSE(generate());
    const auto cold = made();
    EXPECT_TRUE(std::get<0>(warm) == std::get<0>(cold)) << "terms.bin";
    EXPECT_EQ(std::get<1>(warm), std::get<1>(cold)) << "doc_health.json";
    EXPECT_TRUE(std::get<2>(warm) == std::get<2>(cold)) << "doc_table.bin";
    EXPECT_TRUE(std::get<3>(warm) == std::get<3>(cold)) << "doc_symbols.bin";
    EXPECT_TRUE(fs::exists(keys));
    // The keys name every path's flags as the subsystems there now give them.
    EXPECT_TRUE(unstamped() == warm_keys) << "terms.keys";
  });
}

// A term index taken before a run stays in place after it only when its
// keys and the counts' table still stand as they were found sound, or are
// sound again when read: one of them damaged, cut short or missing after it
// was taken gets the index made again, with keys and a table that serve.
TEST(GenerateKeptTermIndex, KeysOrCountsChangedAfterTheIndexWasTakenAreCheckedAgain) {
  testkit::TempRepo repo(false, "lorvex-kept-terms-after");
  const fs::path root = repo.path();
  fs::copy(kFixtures / "c", root / "c", fs::copy_options::recursive);
  repo.git({"add", "-A"});
  repo.git({"commit", "-qm", "c"});
  const fs::path index = root / ".lorvex";
  const fs::path keys = index / "terms.keys", table = index / "doc_table.bin";
  struct Case {
    std::string name;
    std::function<void()> change;
    bool in_place;  // whether terms.bin stays as it was
  };
  auto same_bytes_again = [](const fs::path& file) {
    const std::string bytes = slurp(file);
    fs::remove(file);
    lorvex_test::write(file, bytes);
  };
  const std::vector<Case> cases{
      {"nothing changed", [] {}, true},
      {"the keys written again with the same bytes", [&] { same_bytes_again(keys); }, true},
      {"the counts' table written again with the same bytes", [&] { same_bytes_again(table); }, true},
      {"the keys damaged", [&] { damage_middle(keys); }, false},
      {"the keys cut short", [&] { fs::resize_file(keys, fs::file_size(keys) / 2); }, false},
      {"the keys missing", [&] { fs::remove(keys); }, false},
      {"the counts' table damaged past its stamps", [&] { damage_near_end(table, 5, 0x12); }, false},
      {"the counts' table missing", [&] { fs::remove(table); }, false},
  };
  auto stamp = [](const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) st = {};
    return std::tuple{st.st_ino, st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
  };
  testkit::for_each_case(cases, [&](const Case& c) {
    fs::remove_all(index);
    auto r = run_lorvex({"generate", "--purpose", "kept terms"}, kOperator, root);
    ASSERT_EQ(r.code, 0) << r.err;
    const auto terms_before = stamp(index / "terms.bin");
    auto kept = lorvex::query::TermIndexKept::take(index);
    ASSERT_TRUE(kept);
    c.change();
    (void)lorvex::query::write_term_index(index, std::move(kept), nullptr, {});
    EXPECT_EQ(stamp(index / "terms.bin") == terms_before, c.in_place);
    EXPECT_TRUE(lorvex::query::doc_table_describes_lists(index));
    EXPECT_TRUE(lorvex::query::TermIndexKept::take(index)) << "the keys do not serve the index in place";
  });
}

// symbols.json is written from the one the last run left: the entries of
// every file whose elements and linked lists kept their bytes are copied as
// they are, and only the others are made. Whatever changed (a file edited,
// a call that adds to another file's callers, files added, removed or
// renamed, a refresh in between, the kept keys damaged, cut, missing or of
// another version) the lists and their look-up table have the bytes a run
// from nothing gives them.
TEST(GenerateKeptSymbols, EveryChangeGivesTheBytesOfAWholeWrite) {
  testkit::TempRepo repo(false, "lorvex-kept-symbols");
  const fs::path root = repo.path();
  for (const std::string lang : {"rust", "python", "go", "typescript", "c"})
    fs::copy(kFixtures / lang, root / lang, fs::copy_options::recursive);
  repo.git({"add", "-A"});
  repo.git({"commit", "-qm", "five languages"});
  const fs::path index = root / ".lorvex";
  const fs::path keys = index / "symbols.keys";
  // How many files' entries the run made (its note: "symbols: N files
  // made, the others copied"), and whether the look-up table took the
  // copied entries' records from the last one, and did so while
  // symbols.json was written.
  bool shifted = false, shifted_beside = false;
  // Whether the term index was made from the last one through that table
  // while symbols.json was written.
  bool terms_beside = false;
  // How many paths' symbols the table docs and gaps read had read again,
  // when it took the others' records from the last one, and whether it did
  // so through the look-up table made while symbols.json was written.
  std::optional<std::size_t> doc_read;
  bool doc_beside = false;
  // How many symbols had their hash records sorted, when the look-up table
  // renumbered the others' from the last one.
  std::optional<std::size_t> hashes_sorted;
  auto generate = [&]() -> std::size_t {
    Env env = kOperator;
    env["LORVEX_TIMINGS"] = "1";
    auto r = run_lorvex({"generate", "--purpose", "kept symbols"}, env, root);
    EXPECT_EQ(r.code, 0) << r.err;
    shifted = r.err.find("lookup: the copied entries' records shifted") != std::string::npos;
    shifted_beside = r.err.find("records shifted from the last table while symbols.json was written") != std::string::npos;
    terms_beside = r.err.find("paths read again, the others kept, while symbols.json was written") != std::string::npos;
    doc_read.reset();
    doc_beside = false;
    if (const auto note = r.err.find("doc symbols: "); note != std::string::npos) {
      std::size_t n = 0;
      EXPECT_EQ(std::sscanf(r.err.c_str() + note, "doc symbols: %zu paths read again", &n), 1) << r.err;
      doc_read = n;
      doc_beside = r.err.compare(r.err.find('\n', note) - 30, 30, "while symbols.json was written") == 0;
    }
    hashes_sorted.reset();
    if (const auto note = r.err.find("symbols' hash records sorted"); note != std::string::npos) {
      std::size_t n = 0;
      EXPECT_EQ(std::sscanf(r.err.c_str() + r.err.rfind("lookup: ", note), "lookup: %zu symbols'", &n), 1) << r.err;
      hashes_sorted = n;
    }
    const auto at = r.err.find("symbols: ");
    EXPECT_NE(at, std::string::npos) << r.err;
    std::size_t made = 0;
    if (at != std::string::npos) {
      EXPECT_EQ(std::sscanf(r.err.c_str() + at, "symbols: %zu files made", &made), 1) << r.err;
    }
    return made;
  };
  // The term index's keys, but for their stamp and checksum: the ones
  // generate found from the table's digests are those the lists' bytes give.
  auto term_keys = [&] {
    std::string bytes = slurp(index / "terms.keys");
    EXPECT_GT(bytes.size(), 64u);
    if (bytes.size() > 64) {
      std::fill(bytes.begin() + 8, bytes.begin() + 48, '\0');
      std::fill(bytes.end() - 8, bytes.end(), '\0');
    }
    return bytes;
  };
  // The lists as written, the spans and keys kept beside symbols.json and
  // the look-up table, but for the stamps of the versions they describe,
  // which no two runs share.
  auto made = [&] {
    std::vector<std::pair<std::string, std::string>> out;
    for (const char* name : {"symbols.json", "files.json", "quality.json", "edges.json"})
      out.emplace_back(name, slurp(index / name));
    std::string spans = slurp(index / "symbols.spans");
    const auto second = spans.find('\n', spans.find('\n') + 1);
    EXPECT_NE(second, std::string::npos);
    if (second != std::string::npos) spans.erase(0, second);
    out.emplace_back("symbols.spans", spans);
    std::string kept = slurp(keys);
    EXPECT_GT(kept.size(), 48u);
    if (kept.size() > 48) {
      std::fill(kept.begin() + 8, kept.begin() + 48, '\0');
      std::fill(kept.end() - 8, kept.end(), '\0');
    }
    out.emplace_back("symbols.keys", kept);
    std::string table = slurp(index / "lookup.bin");
    EXPECT_GT(table.size(), 16u + 4 * 48);
    if (table.size() > 16 + 4 * 48) std::fill(table.begin() + 16, table.begin() + 16 + 4 * 48, '\0');
    out.emplace_back("lookup.bin", table);
    // The table docs and gaps read, but for the look-up table it names.
    std::string doc = slurp(index / "doc_symbols.bin");
    EXPECT_GT(doc.size(), 56u);
    if (doc.size() > 56) std::fill(doc.begin() + 16, doc.begin() + 56, '\0');
    out.emplace_back("doc_symbols.bin", doc);
    return out;
  };
  auto edit = [&](const std::string& path, const std::string& before, const std::string& after) {
    lorvex_test::write(root / path, before + slurp(root / path) + after);
  };
  // The file whose entries come first (or last) in symbols.json.
  auto listed = [&](bool last) {
    const std::string text = slurp(index / "symbols.json");
    const std::string key = "\"file\": \"";
    const auto at = last ? text.rfind(key) : text.find(key);
    EXPECT_NE(at, std::string::npos);
    if (at == std::string::npos) return std::string();
    return text.substr(at + key.size(), text.find('"', at + key.size()) - at - key.size());
  };
  // A line put in (or taken out) at the top of a file, before all its
  // symbols: each of them moves, and so does everything after it in the
  // list.
  auto add_line = [&](bool last) {
    const std::string path = listed(last);
    ASSERT_FALSE(path.empty());
    edit(path, path.ends_with(".py") ? "# one more line\n" : "// one more line\n", "");
  };
  auto remove_line = [&](bool last) {
    const std::string path = listed(last);
    ASSERT_FALSE(path.empty());
    const std::string text = slurp(root / path);
    const auto first_break = text.find('\n');
    ASSERT_NE(first_break, std::string::npos);
    lorvex_test::write(root / path, text.substr(first_break + 1));
  };
  const std::size_t all = generate();  // nothing kept yet
  ASSERT_GT(all, 10u);
  ASSERT_TRUE(fs::exists(keys));

  struct Case {
    std::string name;
    std::function<void()> change;
    // How many files' entries the run may make.
    std::size_t at_least, at_most;
  };
  // The cases whose look-up table is made from a scan of the whole list:
  // nothing was copied, or the last table or its digests cannot serve.
  const std::set<std::string> scanned{"a refresh before a call in between",
                                      "a refresh moving functions another file calls",
                                      "two refreshes in between",
                                      "the keys damaged",
                                      "the keys cut short",
                                      "the keys missing",
                                      "the keys of another symbols.json",
                                      "the table's digests damaged",
                                      "the table's digests missing",
                                      "the table's digests damaged, no list changed",
                                      "the table missing",
                                      "the doc table made through another look-up table",
                                      "symbols.json changed in place"};
  const std::vector<Case> cases{
      {"nothing changed", [] {}, 0, 0},
      {"one file edited in each language",
       [&] {
         edit("rust/src/count.rs", "pub fn added_first() -> u32 { 1 }\n", "");
         edit("python/pkg/shelf.py", "def added_first():\n    return 1\n\n\n", "");
         edit("go/store/get.go", "", "\nfunc AddedLast() int { return 1 }\n");
         edit("typescript/src/lib/greet.ts", "export function addedFirst(): number { return 1; }\n", "");
         edit("c/src/ring.c", "static int added_first(void) { return 1; }\n", "");
       },
       // and the two files whose calls name the moved functions' ids
       7, 7},
      // The new caller's file changes, and so do the callee's lists in a
      // file whose text did not.
      {"a call added to another file's function",
       [&] { edit("c/src/main.c", "", "int pushes_twice(struct ring *r) { return ring_push(r, 2); }\n"); }, 2, 2},
      // No entry's bytes change: the list is left as it is.
      {"a body edited within its lines",
       [&] {
         const std::string text = slurp(root / "c/src/ring.c");
         const auto at = text.find("r->items[r->head++] = v;");
         ASSERT_NE(at, std::string::npos);
         lorvex_test::write(root / "c/src/ring.c", text.substr(0, at) + "r->items[r->head++] = v + 0;" + text.substr(at + 24));
       },
       0, 0},
      // Every entry keeps its bytes, but the function's measures change:
      // symbols.json stays, and its table is made again for the others.
      {"a call made twice within its line",
       [&] {
         const std::string text = slurp(root / "c/src/main.c");
         const std::string call = "ring_push(&r, 1)";
         const auto at = text.find(call);
         ASSERT_NE(at, std::string::npos);
         lorvex_test::write(root / "c/src/main.c",
                            text.substr(0, at) + "ring_push(&r, 1) + ring_push(&r, 0)" + text.substr(at + call.size()));
       },
       0, 0},
      // Every file's entries keep their bytes while a call's callee
      // changes within its line: the caller's and both callees' lists
      // change all the same.
      {"a call's callee changed within its line",
       [&] { replace_in(root / "c/src/main.c", "ring_push(&r, 1) + ring_push(&r, 0)", "ring_push(&r, 1) + show(&r)"); },
       2, 2},
      {"that callee changed back",
       [&] { replace_in(root / "c/src/main.c", "ring_push(&r, 1) + show(&r)", "ring_push(&r, 1) + ring_push(&r, 0)"); },
       2, 2},
      // A header's constant is linkable only while a call names it (main.c
      // moves a line, and so does its id in ring_push's callers): a call
      // naming the other constant instead keeps every pair and every
      // file's entries where they were, but not which of the header's
      // symbols the callee is.
      {"a header of two constants, one called",
       [&] {
         lorvex_test::write(root / "c/include/table.h", "extern const int table_rows;\nextern const int table_cols;\n");
         replace_in(root / "c/src/main.c", "#include \"ring.h\"\n", "#include \"ring.h\"\n#include \"table.h\"\n");
         replace_in(root / "c/src/main.c", "ring_push(&r, 1) + ring_push(&r, 0)", "ring_push(&r, 1) + table_rows()");
       },
       3, 3},
      {"the other constant called instead",
       [&] { replace_in(root / "c/src/main.c", "table_rows()", "table_cols()"); }, 2, 2},
      // The file's entries move and nothing else changes: every other list
      // is as the last table describes it, but symbols.json is not.
      {"a blank line added at the top of a file", [&] { edit("c/src/ring.c", "\n", ""); }, 1, 3},
      {"a line added at the top of the first file", [&] { add_line(false); }, 1, 3},
      {"a line added at the top of the last file", [&] { add_line(true); }, 1, 3},
      {"a line taken out at the top of the first file", [&] { remove_line(false); }, 1, 3},
      {"a line taken out at the top of the last file", [&] { remove_line(true); }, 1, 3},
      {"a file added", [&] { lorvex_test::write(root / "c/src/extra.c", "int extra_one(void) { return 1; }\n"); }, 1, 1},
      {"a file removed", [&] { fs::remove(root / "python/pkg/books.py"); }, 0, all},
      {"a file renamed", [&] { fs::rename(root / "c/src/extra.c", root / "c/src/aardvark.c"); }, 1, all},
      // The refresh rewrites symbols.json itself and moves the keys with
      // the entries it copies: only the refreshed file is made again.
      {"a refresh before a call in between",
       [&] {
         edit("c/src/aardvark.c", "", "int refreshed_one(void) { return 2; }\n");
         ASSERT_NO_FATAL_FAILURE(refresh_in_place(root));
       },
       1, 1},
      // A refreshed file whose functions moved: the files whose lists name
      // their ids are made again too, though the refresh copied them.
      {"a refresh moving functions another file calls",
       [&] {
         edit("c/src/ring.c", "static int refreshed_first(void) { return 3; }\n", "");
         ASSERT_NO_FATAL_FAILURE(refresh_in_place(root));
       },
       2, 3},
      // Two refreshes before the run: the keys move with each.
      {"two refreshes in between",
       [&] {
         edit("c/src/aardvark.c", "", "int refreshed_two(void) { return 4; }\n");
         ASSERT_NO_FATAL_FAILURE(refresh_in_place(root));
         edit("go/store/get.go", "", "\nfunc RefreshedAgain() int { return 7 }\n");
         ASSERT_NO_FATAL_FAILURE(refresh_in_place(root));
       },
       2, 2},
      // Nothing is made, but the list loses the file's entries.
      {"a file no call reaches removed", [&] { fs::remove(root / "c/src/aardvark.c"); }, 0, 0},
      {"the keys damaged",
       [&] {
         damage_middle(keys);
       },
       all - 2, all + 5},
      {"the keys cut short", [&] { fs::resize_file(keys, fs::file_size(keys) / 2); }, all - 2, all + 5},
      {"the keys missing", [&] { fs::remove(keys); }, all - 2, all + 5},
      {"the keys of another symbols.json",
       [&] {
         const std::string old_keys = slurp(keys);
         edit("go/store/get.go", "", "\nfunc AddedAgain() int { return 2 }\n");
         EXPECT_EQ(generate(), 1u);
         lorvex_test::write(keys, old_keys);  // kept with the version before
       },
       all - 2, all + 5},
      // Changed in place with the same size and times, the list is another
      // version all the same: nothing is copied from it.
      {"the table's digests damaged",
       [&] {
         damage_near_end(index / "lookup.digests", 12, 0x21);
         edit("go/store/get.go", "", "\nfunc AddedFourth() int { return 4 }\n");
       },
       1, 1},
      {"the table's digests missing",
       [&] {
         fs::remove(index / "lookup.digests");
         edit("go/store/get.go", "", "\nfunc AddedFifth() int { return 5 }\n");
       },
       1, 1},
      {"the table missing",
       [&] {
         fs::remove(index / "lookup.bin");
         edit("go/store/get.go", "", "\nfunc AddedSixth() int { return 6 }\n");
       },
       1, 1},
      // Every list as the table describes it, yet the table cannot stay
      // without sound digests.
      {"the table's digests damaged, no list changed",
       [&] {
         damage_near_end(index / "lookup.digests", 12, 0x21);
       },
       0, 0},

      // The table docs and gaps read, unusable: every path is read.
      {"the doc table damaged",
       [&] {
         damage_near_end(index / "doc_symbols.bin", 3, 0x44);
         add_line(false);
       },
       1, 3},
      {"the doc table missing",
       [&] {
         fs::remove(index / "doc_symbols.bin");
         add_line(true);
       },
       1, 3},
      {"the doc table made through another look-up table",
       [&] {
         lorvex::write_index_lookup(index);
         add_line(false);
       },
       1, 3},
      {"symbols.json changed in place",
       [&] {
         const fs::path symbols = index / "symbols.json";
         struct stat st {};
         ASSERT_EQ(::stat(symbols.c_str(), &st), 0);
         std::string bytes = slurp(symbols);
         const auto name = bytes.find("\"name\": \"");
         ASSERT_NE(name, std::string::npos);
         bytes[name + 9] = bytes[name + 9] == 'q' ? 'z' : 'q';
         std::fstream(symbols, std::ios::in | std::ios::out | std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
         struct timespec times[2] = {st.st_atim, st.st_mtim};
         ASSERT_EQ(::utimensat(AT_FDCWD, symbols.c_str(), times, 0), 0);
       },
       all - 2, all + 5},
  };
  // The cases whose table for docs and gaps is made by reading every path:
  // the last one, or the look-up table it was made through, cannot serve.
  const std::set<std::string> doc_read_whole{"a refresh before a call in between",
                                             "a refresh moving functions another file calls",
                                             "two refreshes in between",
                                             "the table's digests damaged",
                                             "the table's digests missing",
                                             "the table's digests damaged, no list changed",
                                             "the table missing",
                                             "the doc table damaged",
                                             "the doc table missing",
                                             "the doc table made through another look-up table",
                                             "symbols.json changed in place"};
  // The cases whose last term index was made through another look-up
  // table than the one the last run left: it cannot serve.
  const std::set<std::string> terms_through_another{"the doc table made through another look-up table"};
  // The cases that leave the list in place, neither written nor replaced.
  const std::set<std::string> in_place{"nothing changed", "a body edited within its lines"};
  // Those that leave symbols.json alone in place.
  const std::set<std::string> symbols_in_place{"a call made twice within its line",
                                               "the table's digests damaged, no list changed"};
  // A file's inode and times (zeros when it is missing).
  auto placed = [&](const char* name = "symbols.json") {
    struct stat st {};
    const int got = ::stat((index / name).c_str(), &st);
    if (std::string_view(name) == "symbols.json") {
      EXPECT_EQ(got, 0);
    }
    if (got != 0) st = {};
    return std::tuple{st.st_ino, st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
  };
  // There every other list and the tables made from them stay as well.
  const std::vector<const char*> beside{"files.json",     "quality.json", "edges.json",      "subsystems.json",
                                        "lookup.bin",     "lookup.digests", "terms.bin",     "terms.keys",
                                        "doc_health.json", "doc_table.bin"};
  testkit::for_each_case(cases, [&](const Case& c) {
    c.change();
    const auto before = placed();
    std::vector<decltype(placed())> beside_before;
    for (const char* name : beside) beside_before.push_back(placed(name));
    const std::size_t n = generate();
    EXPECT_GE(n, c.at_least);
    EXPECT_LE(n, c.at_most);
    EXPECT_EQ(placed() == before, in_place.contains(c.name) || symbols_in_place.contains(c.name));
    // The room set aside for a version written anew is its size: no
    // blocks are left taken past its end (but for a block of slack).
    struct stat written {};
    ASSERT_EQ(::stat((index / "symbols.json").c_str(), &written), 0);
    EXPECT_LE(written.st_blocks * 512, (written.st_size + 4095) / 4096 * 4096 + 4096) << written.st_size;
    for (std::size_t i = 0; i < beside.size() && in_place.contains(c.name); ++i) {
      EXPECT_TRUE(placed(beside[i]) == beside_before[i]) << beside[i];
    }
    // A list replaced is never described by the table it had.
    EXPECT_EQ(placed("lookup.bin") == beside_before[4], in_place.contains(c.name));
    EXPECT_EQ(shifted, !scanned.contains(c.name));
    // Every list written anew from the last one has its table made while
    // it is written.
    EXPECT_EQ(shifted_beside, shifted && !in_place.contains(c.name));
    // And its term index too, from the last one, when that was made
    // through the table the last run left.
    EXPECT_EQ(terms_beside, shifted_beside && !terms_through_another.contains(c.name));
    EXPECT_EQ(doc_read.has_value(), !doc_read_whole.contains(c.name));
    if (doc_read) {
      EXPECT_LE(*doc_read, in_place.contains(c.name) ? 0 : c.at_most);
    }
    // The table docs and gaps read is made through the look-up table made
    // beside too, whenever the last one serves.
    EXPECT_EQ(doc_beside, shifted_beside && doc_read.has_value());
    // A table that took the copied entries' records took their hash
    // records too: only the made entries' are sorted.
    EXPECT_EQ(hashes_sorted.has_value(), shifted && !in_place.contains(c.name));
    if (hashes_sorted) {
      const std::string symbols = slurp(index / "symbols.json");
      std::size_t entries = 0;
      for (auto at = symbols.find("\n  {"); at != std::string::npos; at = symbols.find("\n  {", at + 1)) ++entries;
      EXPECT_LT(*hashes_sorted, entries);
      if (n == 0) {
        EXPECT_EQ(*hashes_sorted, 0u);
      }
    }
    const auto warm = made();
    const std::string warm_keys = term_keys();
    // The term index and the documentation counts, through the same
    // look-up table as a whole pass makes them there.
    std::vector<std::pair<std::string, std::string>> warm_terms;
    for (const char* name : {"terms.bin", "doc_health.json", "doc_table.bin"})
      warm_terms.emplace_back(name, slurp(index / name));
    lorvex::query::write_term_index(index);
    EXPECT_TRUE(term_keys() == warm_keys) << "terms.keys";
    for (const auto& [name, bytes] : warm_terms) EXPECT_TRUE(slurp(index / name) == bytes) << name;
    fs::remove_all(index);
    EXPECT_GT(generate(), 10u);
    const auto cold = made();
    ASSERT_EQ(warm.size(), cold.size());
    for (std::size_t i = 0; i < warm.size(); ++i) EXPECT_TRUE(warm[i].second == cold[i].second) << warm[i].first;
  });
}

// A file's entries are copied from the last symbols.json only while its
// elements and what its call lists are made from (the identifiers in each
// list and the place of the symbol each list is spliced at) are as they
// were: when lines move in a file others call into, the callers' files,
// whose own elements stay, are made again with the lists that name the
// moved identifiers, and a call moved to another function within the same
// lines moves a list to another place with nothing else of the file
// changing.
TEST(GenerateKeptSymbols, ListsNamingMovedSymbolsAreMadeAgain) {
  testkit::TempRepo repo(false, "lorvex-kept-lists");
  const fs::path root = repo.path();
  lorvex_test::write(root / "src/core.h", "int core_one(int v);\nint core_two(int v);\n");
  const std::string core = "#include \"core.h\"\nint core_one(int v) { return v + 1; }\n"
                           "int core_two(int v) { return core_one(v) * 2; }\n";
  const std::string user = "#include \"core.h\"\nint user_first(int v) { return core_one(v); }\n"
                           "int user_second(int v) { return v - 1; }\n";
  lorvex_test::write(root / "src/core.c", core);
  lorvex_test::write(root / "src/user.c", user);
  repo.git({"add", "-A"});
  repo.git({"commit", "-qm", "a file others call into"});
  // How many files' entries the run made.
  auto generate = [](const fs::path& where) -> std::size_t {
    Env env = kOperator;
    env["LORVEX_TIMINGS"] = "1";
    auto r = run_lorvex({"generate", "--purpose", "kept lists"}, env, where);
    EXPECT_EQ(r.code, 0) << r.err;
    std::size_t made = 0;
    const auto at = r.err.find("symbols: ");
    EXPECT_NE(at, std::string::npos) << r.err;
    if (at != std::string::npos) {
      EXPECT_EQ(std::sscanf(r.err.c_str() + at, "symbols: %zu files made", &made), 1) << r.err;
    }
    return made;
  };
  ASSERT_EQ(generate(root), 2u);
  struct Case {
    std::string name;
    std::function<void()> change;
    std::size_t made;
  };
  const std::vector<Case> cases{
      // core.c's identifiers all move; user.c's callees name one of them.
      {"a line added at the top of the file others call into",
       [&] { lorvex_test::write(root / "src/core.c", "/* added */\n" + core); }, 2},
      {"nothing changed since", [] {}, 0},
      {"the line taken out again", [&] { lorvex_test::write(root / "src/core.c", core); }, 2},
      {"a line added at the top of the calling file",
       [&] { lorvex_test::write(root / "src/user.c", "/* added */\n" + user); }, 2},
      {"that line taken out again", [&] { lorvex_test::write(root / "src/user.c", user); }, 2},
      // user.c's elements keep their bytes: its one list only changes place.
      {"a call moved to the next function within the same lines",
       [&] {
         lorvex_test::write(root / "src/user.c", "#include \"core.h\"\nint user_first(int v) { return v - 1; }\n"
                                                 "int user_second(int v) { return core_one(v); }\n");
       },
       2},
      {"the call moved back", [&] { lorvex_test::write(root / "src/user.c", user); }, 2},
  };
  testkit::TempDir elsewhere("lorvex-kept-lists-cold");
  const fs::path cold = elsewhere.path() / root.filename();
  testkit::for_each_case(cases, [&](const Case& c) {
    c.change();
    EXPECT_EQ(generate(root), c.made);
    // A run from nothing makes both files' entries: nothing kept serves it.
    expect_bytes_of_a_run_from_nothing(root, cold, [&](const fs::path& where) { return generate(where) != 2; });
  });
}

// A look-up table made beside a symbols.json that stays as the last table
// describes it takes that list's sections from the last table as they
// stand, and makes only the other lists' anew: a file's measures changed, a
// file with no symbols added (a path numbered after all the symbols' ones)
// or removed, it has the bytes and digests of a table made by a scan of the
// lists from nothing; where symbols.json changed too (a function added, a
// file added or removed) nothing is taken so, and the table has those
// bytes all the same.
namespace {

// The look-up table and its digests in `dir`, but for the stamps of the
// versions they describe (and the digests' checksum, over the table's
// stamp).
std::pair<std::string, std::string> unstamped_lookup_table(const fs::path& dir) {
  std::string bytes = slurp(dir / "lookup.bin");
  EXPECT_GT(bytes.size(), 16u + 4 * 48);
  if (bytes.size() > 16 + 4 * 48) std::fill(bytes.begin() + 16, bytes.begin() + 16 + 4 * 48, '\0');
  std::string digests = slurp(dir / "lookup.digests");
  EXPECT_GT(digests.size(), 56u);
  if (digests.size() > 56) {
    std::fill(digests.begin() + 8, digests.begin() + 48, '\0');
    std::fill(digests.end() - 8, digests.end(), '\0');
  }
  return {bytes, digests};
}

// The table of the lists in `index` made from nothing in `scratch`, from
// copies of them; its digests.
lorvex::ElementDigests lookup_table_from_nothing(const fs::path& index, const fs::path& scratch) {
  for (const char* name : {"symbols.json", "files.json", "quality.json", "edges.json"})
    fs::copy_file(index / name, scratch / name, fs::copy_options::overwrite_existing);
  lorvex::ElementDigests digests;
  lorvex::write_index_lookup(scratch, digests);
  return digests;
}

}  // namespace

TEST(GenerateKeptLookup, ASymbolsJsonLeftInPlaceGivesTheTableOfAWholeScan) {
  testkit::TempRepo repo(false, "lorvex-kept-lookup");
  const fs::path root = repo.path();
  for (const std::string lang : {"python", "c"}) fs::copy(kFixtures / lang, root / lang, fs::copy_options::recursive);
  repo.git({"add", "-A"});
  repo.git({"commit", "-qm", "two languages"});
  const fs::path index = root / ".lorvex";
  // Whether the run took symbols.json's sections from the last table.
  auto generate = [&] {
    Env env = kOperator;
    env["LORVEX_TIMINGS"] = "1";
    auto r = run_lorvex({"generate", "--purpose", "kept lookup"}, env, root);
    EXPECT_EQ(r.code, 0) << r.err;
    return r.err.find("lookup: symbols.json's sections taken from the last table as they stood") != std::string::npos;
  };
  const auto table = unstamped_lookup_table;
  lorvex_test::TempDir scratch;
  EXPECT_FALSE(generate());  // nothing kept yet
  struct Case {
    std::string name;
    std::function<void()> change;
    bool taken;
  };
  const std::vector<Case> cases{
      {"a call made twice within its line",
       [&] { replace_in(root / "c/src/main.c", "ring_push(&r, 1)", "ring_push(&r, 1) + ring_push(&r, 0)"); }, true},
      {"that call made once again",
       [&] { replace_in(root / "c/src/main.c", "ring_push(&r, 1) + ring_push(&r, 0)", "ring_push(&r, 1)"); }, true},
      {"a file with no symbols added", [&] { lorvex_test::write(root / "c/src/aaa_blank.c", "/* nothing */\n"); }, true},
      {"a call made twice beside it",
       [&] { replace_in(root / "c/src/main.c", "ring_push(&r, 1)", "ring_push(&r, 1) + ring_push(&r, 0)"); }, true},
      {"the file with no symbols removed", [&] { fs::remove(root / "c/src/aaa_blank.c"); }, true},
      {"a function added at the top of a file",
       [&] { lorvex_test::write(root / "c/src/ring.c", "static int added_first(void) { return 1; }\n" + slurp(root / "c/src/ring.c")); },
       false},
      {"a file added", [&] { lorvex_test::write(root / "c/src/extra.c", "int extra_one(void) { return 1; }\n"); }, false},
      {"a file removed", [&] { fs::remove(root / "python/pkg/books.py"); }, false},
      {"nothing changed after", [] {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.change();
    EXPECT_EQ(generate(), c.taken);
    // The same lists scanned from nothing elsewhere.
    (void)lookup_table_from_nothing(index, scratch.path());
    EXPECT_TRUE(table(index) == table(scratch.path()));
  }
}

// A call edited within a body keeps symbols.json in place and changes one
// element of files.json: the table takes every other list the last table
// describes from it, and files.json's elements its writer kept (by the
// keys it keeps beside the file) with their digests from "lookup.lists",
// reading only the element made anew (as it does when symbols.json is
// written anew). Whatever became of what is kept
// beside the table (damaged, torn, missing, of another table) or beside
// files.json, the table, its digests and the digests kept for the next run
// are those of a scan of the same lists from nothing.
TEST(GenerateKeptLookup, ListsTakenFromTheLastTableGiveTheTableOfAWholeScan) {
  testkit::TempRepo repo(false, "lorvex-kept-lists");
  const fs::path root = repo.path();
  for (const std::string lang : {"python", "c"}) fs::copy(kFixtures / lang, root / lang, fs::copy_options::recursive);
  repo.git({"add", "-A"});
  repo.git({"commit", "-qm", "two languages"});
  const fs::path index = root / ".lorvex";
  const fs::path kept = index / "lookup.lists";
  // What the run took from the last table: how many of the other lists, and
  // how many of files.json's elements it read when it took the others
  // (none when it did not).
  struct Taken {
    std::size_t lists = 0;
    std::optional<std::size_t> files_read;
    bool operator==(const Taken&) const = default;
  };
  auto generate = [&] {
    Env env = kOperator;
    env["LORVEX_TIMINGS"] = "1";
    auto r = run_lorvex({"generate", "--purpose", "kept lists"}, env, root);
    EXPECT_EQ(r.code, 0) << r.err;
    Taken taken;
    if (const auto at = r.err.find(" other lists taken from the last table"); at != std::string::npos)
      taken.lists = std::stoul(r.err.substr(r.err.rfind("lookup: ", at) + 8));
    if (const auto at = r.err.find(" of files.json's elements read"); at != std::string::npos)
      taken.files_read = std::stoul(r.err.substr(r.err.rfind("lookup: ", at) + 8));
    return taken;
  };
  // The digests "lookup.lists" keeps (after its magic, the table's stamp,
  // the build, the two counts and two keys per element of files.json).
  auto kept_digests = [&] {
    const std::string bytes = slurp(kept);
    std::uint64_t files = 0, quality = 0;
    EXPECT_GT(bytes.size(), 72u);
    if (bytes.size() <= 72) return std::pair{std::string(), std::string()};
    std::memcpy(&files, bytes.data() + 56, 8);
    std::memcpy(&quality, bytes.data() + 64, 8);
    EXPECT_EQ(bytes.size(), 72 + 24 * files + 8 * quality + 8);
    return std::pair{bytes.substr(72 + 16 * files, 8 * files), bytes.substr(72 + 24 * files, 8 * quality)};
  };
  const auto table = unstamped_lookup_table;
  lorvex_test::TempDir scratch;
  EXPECT_EQ(generate(), Taken{});  // nothing kept yet
  ASSERT_TRUE(fs::exists(kept));
  bool twice = false;
  // The call made twice within its line, or once again.
  auto call_edited = [&] {
    const std::string once = "ring_push(&r, 1)", more = "ring_push(&r, 1) + ring_push(&r, 0)";
    replace_in(root / "c/src/main.c", twice ? more : once, twice ? once : more);
    twice = !twice;
  };
  std::string saved;  // "lookup.lists" as an earlier run left it
  struct Case {
    std::string name;
    std::function<void()> change;
    Taken taken;
  };
  const std::vector<Case> cases{
      {"a call made twice within its line", call_edited, {2, 1}},
      {"made once again", [&] { saved = slurp(kept); call_edited(); }, {2, 1}},
      // edges.json's records need no digests.
      {"the kept digests damaged", [&] { damage_middle(kept); call_edited(); }, {1, std::nullopt}},
      {"the kept digests missing", [&] { fs::remove(kept); call_edited(); }, {1, std::nullopt}},
      {"the kept digests of another table", [&] { lorvex_test::write(kept, saved); call_edited(); }, {1, std::nullopt}},
      {"the kept digests torn",
       [&] { lorvex_test::write(kept, slurp(kept).substr(0, fs::file_size(kept) / 2)); call_edited(); },
       {1, std::nullopt}},
      {"served again", call_edited, {2, 1}},
      // The writer drafts every element then, with the same keys.
      {"the keys beside files.json missing", [&] { fs::remove(index / "files.keys"); call_edited(); }, {2, 1}},
      // More elements made anew than are worth reading one at a time.
      {"calls edited in two files",
       [&] {
         call_edited();
         replace_in(root / "python/pkg/main.py", "print(make_book(\"x\").title)",
                    "print(make_book(\"x\").title, make_book(\"y\").title)");
       },
       {2, std::nullopt}},
      // (quality.json names it too.)
      {"a file with no symbols added", [&] { lorvex_test::write(root / "c/src/aaa_blank.c", "/* nothing */\n"); }, {1, 1}},
      // symbols.json written anew: the other lists are taken all the same.
      {"a function added at the top of a file",
       [&] { lorvex_test::write(root / "c/src/ring.c", "static int added_first(void) { return 1; }\n" + slurp(root / "c/src/ring.c")); },
       {2, 1}},
      {"a file added", [&] { lorvex_test::write(root / "c/src/extra.c", "int extra_one(void) { return 1; }\n"); }, {1, 1}},
      {"served after", call_edited, {2, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.change();
    EXPECT_EQ(generate(), c.taken);
    // The same lists scanned from nothing elsewhere.
    const lorvex::ElementDigests digests = lookup_table_from_nothing(index, scratch.path());
    EXPECT_TRUE(table(index) == table(scratch.path()));
    auto bytes = [](const std::vector<std::uint64_t>& words) {
      return std::string(reinterpret_cast<const char*>(words.data()), words.size() * sizeof(std::uint64_t));
    };
    EXPECT_TRUE(kept_digests() == std::pair(bytes(digests.stores[1]), bytes(digests.stores[2])));
  }
}

// The graph of a generate takes each file's edges from imports.bin when the
// file's stamp is still the one recorded there: whatever changed (includes
// and imports added or removed, a Go file that rewires its package, a file
// added, a refresh in between, imports.bin damaged, missing or written by
// another build) the lists and the map have the bytes a run from nothing
// over the same tree gives, and the run reads only the files the kept
// edges no longer vouch for.
TEST(GenerateKeptImports, EveryChangeGivesTheGraphOfAWholeRead) {
  testkit::TempRepo repo(false, "lorvex-kept-imports");
  const fs::path root = repo.path();
  for (const std::string lang : {"rust", "python", "go", "typescript", "c"})
    fs::copy(kFixtures / lang, root / lang, fs::copy_options::recursive);
  repo.git({"add", "-A"});
  repo.git({"commit", "-qm", "five languages"});
  const fs::path kept_file = root / ".lorvex" / lorvex::pipeline::kKeptImportsFileName;
  // How many files' imports the run read again; none when imports.bin
  // could not serve (its note: "graph: N files' imports read again").
  auto generate = [](const fs::path& where) -> std::optional<std::size_t> {
    Env env = kOperator;
    env["LORVEX_TIMINGS"] = "1";
    auto r = run_lorvex({"generate", "--purpose", "kept imports"}, env, where);
    EXPECT_EQ(r.code, 0) << r.err;
    const auto at = r.err.find("graph: ");
    if (at == std::string::npos) return std::nullopt;
    std::size_t read = 0;
    EXPECT_EQ(std::sscanf(r.err.c_str() + at, "graph: %zu files' imports read again", &read), 1) << r.err;
    return read;
  };
  // Everything the graph reaches: the edges, the fan-in of the file
  // entries, the subsystems, the quality counts, the call links bounded by
  // the includes and imports, and the map with its dependency section.
  auto made = [](const fs::path& where) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const char* name : {"edges.json", "files.json", "subsystems.json", "quality.json", "symbols.json"})
      out.emplace_back(name, slurp(where / ".lorvex" / name));
    out.emplace_back("LORVEX.md", slurp(where / "LORVEX.md"));
    return out;
  };
  auto edit = [&](const std::string& path, const std::string& from, const std::string& to) {
    const std::string text = slurp(root / path);
    const auto at = text.find(from);
    ASSERT_NE(at, std::string::npos) << path << ": " << from;
    lorvex_test::write(root / path, text.substr(0, at) + to + text.substr(at + from.size()));
  };
  // The files' stamps are kept only once they are older than the stamp's
  // tick: the run after this takes them all.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  ASSERT_FALSE(generate(root));  // nothing kept yet
  ASSERT_TRUE(fs::exists(kept_file));

  struct Case {
    std::string name;
    std::function<void()> change;
    // Whether the kept edges serve, and how many files the run may read.
    bool kept;
    std::size_t at_most;
  };
  // A file edited since the first run may still be too new for its stamp
  // to be kept (each case's bound counts them all), and a Go file read
  // reads every Go file.
  const std::vector<Case> cases{
      {"nothing changed", [] {}, true, 0},
      {"an include added", [&] { edit("c/src/main.c", "#include <stdio.h>\n", "#include <stdio.h>\n#include \"render.cpp\"\n"); },
       true, 1},
      {"an include removed", [&] { edit("c/src/render.cpp", "#include \"ring.h\"\n", ""); }, true, 2},
      {"a Python import changed",
       [&] { edit("python/pkg/shelf.py", "from pkg.books import make_book\n", "from pkg import books\n"); }, true, 3},
      {"a Go file edited", [&] { edit("go/store/get.go", "package store\n", "package store\n\nimport \"fmt\"\n"); },
       true, 7},
      {"a body edited", [&] { edit("rust/src/count.rs", "fn ", "fn  "); }, true, 8},
      {"a file added",
       [&] { lorvex_test::write(root / "c/src/extra.c", "#include \"ring.h\"\nint extra_one(void) { return 1; }\n"); },
       false, 0},
      // The refresh here is this test's build of the program, not the
      // generating one: the edges it keeps are not taken.
      {"a refresh by another build in between",
       [&] {
         edit("c/src/extra.c", "#include \"ring.h\"\n", "");
         ASSERT_NO_FATAL_FAILURE(refresh_in_place(root));
         edit("c/src/main.c", "#include \"render.cpp\"\n", "");
       },
       false, 0},
      {"nothing changed since", [] {}, true, 9},
      {"imports.bin damaged",
       [&] {
         damage_middle(kept_file);
         edit("c/src/render.cpp", "namespace ui {\n", "#include \"ring.h\"\n\nnamespace ui {\n");
       },
       false, 0},
      {"imports.bin missing",
       [&] {
         fs::remove(kept_file);
         edit("c/src/render.cpp", "#include \"ring.h\"\n\nnamespace ui {\n", "namespace ui {\n");
       },
       false, 0},
      {"imports.bin of another build",
       [&] {
         ASSERT_NO_FATAL_FAILURE(mark_as_another_builds(kept_file));
         edit("python/pkg/shelf.py", "from pkg import books\n", "from pkg.books import make_book\n");
       },
       false, 0},
      // A file read again is recorded with its stamp as it is now, and each
      // unchanged one with the stamp it was found with: once every edit is
      // older than the stamp's tick, one run records them all as current
      // and the next reads nothing.
      {"a body edited after", [&] { edit("c/src/ring.c", "return 0;", "return 0 ;"); }, true, 10},
      {"nothing changed once the edits are a tick old",
       [] { std::this_thread::sleep_for(std::chrono::milliseconds(2100)); }, true, 10},
      {"nothing changed again", [] {}, true, 0},
      // As many nodes as imports.bin holds, one of them under another path.
      {"a file renamed", [&] { fs::rename(root / "c/src/ring.c", root / "c/src/rung.c"); }, false, 0},
      {"nothing changed after the rename", [] {}, true, 2},
  };
  testkit::TempDir elsewhere("lorvex-kept-imports-cold");
  const fs::path cold = elsewhere.path() / root.filename();
  testkit::for_each_case(cases, [&](const Case& c) {
    c.change();
    const auto read = generate(root);
    EXPECT_EQ(read.has_value(), c.kept);
    if (read) {
      EXPECT_LE(*read, c.at_most);
    }
    const auto warm = made(root);
    // The same tree, from nothing.
    fs::remove_all(cold);
    fs::copy(root, cold, fs::copy_options::recursive);
    fs::remove_all(cold / ".lorvex");
    EXPECT_FALSE(generate(cold));
    const auto got = made(cold);
    ASSERT_EQ(warm.size(), got.size());
    for (std::size_t i = 0; i < warm.size(); ++i) EXPECT_TRUE(warm[i].second == got[i].second) << warm[i].first;
  });
}

// The call links of a generate take each C, C++, Rust, Go and Swift file's
// pairs from links.cache when the file and the symbols its calls name are
// as that run found them: whatever changed (a call's target in a body, a
// function others call added, renamed or removed, a header many files
// include, a new file defining a called name, a function no call names
// ahead of every callee, the includes of a callee's file, links.cache
// damaged, cut short, missing or written by another build) every index
// file and the map have the bytes a run from nothing over the same tree
// gives, and only the files whose calls could resolve otherwise are
// resolved again.
TEST(GenerateKeptLinks, EveryChangeGivesTheLinksOfAWholeResolution) {
  testkit::TempRepo repo(false, "lorvex-kept-links");
  const fs::path root = repo.path();
  for (const std::string lang : {"rust", "python", "go", "typescript", "c"})
    fs::copy(kFixtures / lang, root / lang, fs::copy_options::recursive);
  repo.git({"add", "-A"});
  repo.git({"commit", "-qm", "five languages"});
  const fs::path kept_file = root / ".lorvex" / lorvex::pipeline::kKeptLinksFileName;
  // How many files' calls the run resolved again and how many took their
  // kept pairs; none when links.cache could not serve (its note: "links:
  // N files' calls resolved again, K kept").
  auto generate = [](const fs::path& where) {
    return note_counts(generate_with_notes(where, "kept links"), "links: ",
                       "links: %zu files' calls resolved again, %zu kept");
  };
  auto edit = [&](const std::string& path, const std::string& from, const std::string& to) {
    const std::string text = slurp(root / path);
    const auto at = text.find(from);
    ASSERT_NE(at, std::string::npos) << path << ": " << from;
    lorvex_test::write(root / path, text.substr(0, at) + to + text.substr(at + from.size()));
  };
  ASSERT_FALSE(generate(root));  // nothing kept yet
  ASSERT_TRUE(fs::exists(kept_file));
  const auto all = generate(root);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->first, 0u);
  const std::size_t files = all->second;  // the kept families' files with calls
  ASSERT_GE(files, 6u);

  struct Case {
    std::string name;
    std::function<void()> change;
    // Whether the kept links serve, and how many files the run may resolve.
    bool kept;
    std::size_t at_most;
  };
  // Each edit keeps the lines of the files it does not add lines to, so
  // that only what it says changes.
  const std::vector<Case> cases{
      {"nothing changed", [] {}, true, 0},
      {"a call's target changed in a body",
       [&] { edit("c/src/main.c", "ring_push(&r, 1)", "show(&r)"); }, true, 1},
      // render.cpp, whose `show` main.c calls, includes as many files, one
      // of them another: the header the two had in common is gone.
      {"the callee's file includes another header in place of the one in common",
       [&] {
         lorvex_test::write(root / "c/include/cells.h", "/* Cells of a ring. */\n");
         edit("c/src/render.cpp", "#include \"ring.h\"\n", "#include \"cells.h\"\n");
       },
       true, 2},
      {"the header in common included again",
       [&] { edit("c/src/render.cpp", "#include \"cells.h\"\n", "#include \"ring.h\"\n"); }, true, 2},
      // main.c reaches render.cpp's `show` through the header both include.
      {"the callee's file no longer includes the header in common",
       [&] { edit("c/src/render.cpp", "#include \"ring.h\"\n", "/* no header */\n"); }, true, 2},
      {"a function others call added",
       [&] { edit("c/src/ring.c", "  return 1;\n}\n", "  return 1;\n}\nint printf(const char *f, ...) { return 0; }\n"); },
       true, 2},
      {"a function others call renamed", [&] { edit("c/src/ring.c", "int printf(", "int print_ring("); }, true, 2},
      {"a function others call removed",
       [&] { edit("c/src/ring.c", "int print_ring(const char *f, ...) { return 0; }\n", ""); }, true, 2},
      {"a header many files include defines a called name",
       [&] { edit("c/include/ring.h", "#endif\n", "static inline int printf(const char *f, ...) { return 0; }\n#endif\n"); },
       true, 4},
      {"a new file defining a called name",
       [&] {
         lorvex_test::write(root / "c/src/extra.c",
                            "#include \"ring.h\"\nint show(const struct ring *r) { return 0; }\n"
                            "int first(struct ring *r) { return ring_push(r, 1); }\nint second(struct ring *r) { return 0; }\n");
       },
       true, 3},
      // The same names called, from another function of the same lines.
      {"a call moved to another function",
       [&] {
         edit("c/src/extra.c", "{ return ring_push(r, 1); }\nint second(struct ring *r) { return 0; }",
              "{ return 0; }\nint second(struct ring *r) { return ring_push(r, 1); }");
       },
       true, 1},
      {"a Rust function others call renamed", [&] { edit("rust/src/count.rs", "pub fn count_words(", "pub fn count_all("); },
       true, 3},
      {"a Go body edited", [&] { edit("go/store/get.go", "return len(New().values)", "return len(New().values) + 1"); },
       true, 1},
      {"nothing changed since", [] {}, true, 0},
      {"links.cache damaged",
       [&] {
         damage_middle(kept_file);
         edit("c/src/main.c", "show(&r)", "ring_push(&r, 1)");
       },
       false, 0},
      {"links.cache cut short",
       [&] {
         fs::resize_file(kept_file, fs::file_size(kept_file) - 5);
         edit("c/src/render.cpp", "/* no header */\n", "#include \"ring.h\"\n");
       },
       false, 0},
      {"links.cache missing",
       [&] {
         fs::remove(kept_file);
         edit("c/src/extra.c", "int show(", "int shown(");
       },
       false, 0},
      {"links.cache of another build",
       [&] {
         ASSERT_NO_FATAL_FAILURE(mark_as_another_builds(kept_file));
         edit("rust/src/count.rs", "pub fn count_all(", "pub fn count_words(");
       },
       false, 0},
      {"taken again after it was made anew", [] {}, true, 0},
      // table.c keeps its text while what a call can link of it changes:
      // its static becomes a called name, one more of its symbols before
      // its function, so the places its kept pairs give hold no longer.
      {"a file with a static before its function added",
       [&] {
         lorvex_test::write(root / "c/src/table.c",
                            "#include \"ring.h\"\nstatic int table_size = 4;\n"
                            "int table_fill(struct ring *r) { return ring_push(r, table_size) + show(r); }\n");
       },
       true, 1},
      {"a static of an unchanged file called elsewhere",
       [&] { edit("c/src/extra.c", "int first(struct ring *r) { return 0; }", "int first(struct ring *r) { return table_size(); }"); },
       true, 2},
      // table.c keeps its text while the symbols one of its calls names
      // change in another file: a second `show` besides render.cpp's.
      {"a namesake of an unchanged file's callee added elsewhere",
       [&] { edit("c/src/extra.c", "int shown(", "int show("); }, true, 3},
      {"the namesake removed again", [&] { edit("c/src/extra.c", "int show(", "int shown("); }, true, 3},
      // The static is no call's name again: table.c keeps its text while
      // its static drops out of what a call can link.
      {"the only call to an unchanged file's static removed",
       [&] { edit("c/src/extra.c", "{ return table_size(); }", "{ return 0; }"); }, true, 2},
      // Every called name keeps its symbols while they all move one place
      // down the list: the kept callees' positions are no longer theirs.
      {"a function no call names added before every callee",
       [&] { lorvex_test::write(root / "c/src/aaa.c", "#include \"ring.h\"\nint aaa_unused(void) { return 0; }\n"); },
       true, 0},
      {"nothing changed after it", [] {}, true, 0},
  };
  testkit::TempDir elsewhere("lorvex-kept-links-cold");
  const fs::path cold = elsewhere.path() / root.filename();
  testkit::for_each_case(cases, [&](const Case& c) {
    c.change();
    const auto counts = generate(root);
    EXPECT_EQ(counts.has_value(), c.kept);
    if (counts) {
      EXPECT_LE(counts->first, c.at_most);
      EXPECT_GE(counts->first + counts->second, files);
    }
    expect_bytes_of_a_run_from_nothing(root, cold, generate);
  });
}

// The called names the links ask of every symbol take each file's names
// from called.cache when its path and text are the ones kept: whatever
// changed (a call to a constant of an unchanged header added, then removed, a
// new file, a file renamed, a file removed, a body edited, a constant named
// as a called function added to a header no call linked, called.cache
// damaged, cut short, missing, written by another build or of a layout
// before, its tables or an entry unsound) every index
// file and the map have the bytes a run from nothing over the same tree
// gives, and only the files whose text changed have their calls read
// again.
TEST(GenerateKeptCalledNames, EveryChangeGivesTheNamesOfEveryFilesCalls) {
  testkit::TempRepo repo(false, "lorvex-kept-called");
  const fs::path root = repo.path();
  commit_five_languages(repo);
  // A header whose constant no call names at first: it is no linkable
  // symbol until one does.
  lorvex_test::write(root / "c/include/table.h", "extern const int table_rows;\n");
  const fs::path main_c = root / "c/src/main.c";
  replace_in(main_c, "#include \"ring.h\"\n", "#include \"ring.h\"\n#include \"table.h\"\n");
  const fs::path kept_file = root / ".lorvex" / lorvex::pipeline::kKeptCalledNamesFileName;
  // How many files' calls the run read again; none when called.cache could
  // not serve (its note: "called names: N files' calls read again").
  auto generate = [](const fs::path& where) {
    return note_counts(generate_with_notes(where, "kept called names"), "called names: ",
                       "called names: %zu files' calls read again");
  };
  ASSERT_FALSE(generate(root));  // nothing kept yet
  ASSERT_TRUE(fs::exists(kept_file));
  std::vector<KeptCase> cases{
      {"nothing changed", [] {}, true, 0},
      // Only main.c names table.h's constant, which table.h, unchanged,
      // declares: the name comes from main.c's calls read again.
      {"a call to an unchanged header's constant added",
       [&] { replace_in(main_c, "ring_push(&r, 1)", "table_rows()"); }, true, 1},
      {"that call removed again", [&] { replace_in(main_c, "table_rows()", "ring_push(&r, 1)"); }, true, 1},
      {"a new file calling the constant",
       [&] {
         lorvex_test::write(root / "c/src/more.c", "#include \"table.h\"\nint more(void) { return table_rows(); }\n");
       },
       true, 1},
      {"the file renamed", [&] { fs::rename(root / "c/src/more.c", root / "c/src/most.c"); }, true, 1},
      {"the file removed", [&] { fs::remove(root / "c/src/most.c"); }, true, 0},
      {"a Rust body edited", [&] { replace_in(root / "rust/src/count.rs", "fn ", "fn  "); }, true, 1},
      // table.h links nothing while no call names its constant: a run that
      // finds it so takes it as unlinked again only while its symbols and
      // the called names are as they were.
      {"a constant named as a called function added to the header",
       [&] { lorvex_test::write(root / "c/include/table.h", "extern const int table_rows;\nextern const int ring_push;\n"); },
       true, 1},
      {"that constant removed again",
       [&] { lorvex_test::write(root / "c/include/table.h", "extern const int table_rows;\n"); }, true, 1},
  };
  for (auto& c : unusable_kept_file_cases(
           kept_file, {[&] { replace_in(main_c, "ring_push(&r, 1)", "table_rows()"); },
                       [&] { replace_in(main_c, "table_rows()", "ring_push(&r, 1)"); }, {},
                       [&] { replace_in(main_c, "ring_push(&r, 1)", "table_rows()"); }}))
    cases.push_back(std::move(c));
  // called.cache as a writer that erred would leave it, its check sum
  // right. Its body: the build (32-bit length and bytes), the name count,
  // the names' size and 64 shards' slot counts (32 bits each), zero bytes
  // to a multiple of eight, the names' hashes (64 bits each), then the
  // shards' slots (the low half of a hash and a name's number, 32 bits
  // each; a free one's number all ones).
  auto every_slot_naming_the_next_name = [&] {
    reseal(kept_file, [](std::string& bytes, std::size_t body) {
      std::size_t at = body + sizeof(std::uint32_t) + u32_at(bytes, body);
      const std::uint32_t names = u32_at(bytes, at);
      ASSERT_GT(names, 1u);
      std::size_t slots = 0;
      for (std::size_t s = 0; s < 64; ++s) slots += u32_at(bytes, at + 8 + 4 * s);
      at += 8 + 4 * 64;
      at = (at + 7) / 8 * 8 + std::size_t{names} * 8;
      for (std::size_t i = 0; i < slots; ++i)
        if (const std::uint32_t n = u32_at(bytes, at + 8 * i + 4); n != ~std::uint32_t{0})
          put_u32_at(bytes, at + 8 * i + 4, (n + 1) % names);
    });
  };
  // A record's entry: its path (32-bit length), its text key and the digest
  // of its unlinked symbols (64 bits each), its name count and its names'
  // numbers (32 bits each).
  auto main_c_naming_a_name_not_kept = [&] {
    reseal(kept_file, [](std::string& bytes, std::size_t) {
      const std::string path = "c/src/main.c";
      std::string lead(4, '\0');
      put_u32_at(lead, 0, static_cast<std::uint32_t>(path.size()));
      const std::size_t at = bytes.find(lead + path);
      ASSERT_NE(at, std::string::npos);
      const std::size_t count = at + 4 + path.size() + 16;
      ASSERT_GT(u32_at(bytes, count), 0u);
      put_u32_at(bytes, count + 4, 0xfffffff0u);
    });
  };
  std::vector<KeptCase> unsound{
      {"called.cache's slots each naming the name after theirs", every_slot_naming_the_next_name, false, 0},
      {"called.cache of the layout before",
       [&] {
         reseal(kept_file, [](std::string& bytes, std::size_t) {
           const std::size_t digit = bytes.find('\n') - 1;
           ASSERT_EQ(bytes[digit], '3');
           bytes[digit] = '2';
         });
       },
       false, 0},
      {"a changed file whose kept entry names a name called.cache has not",
       [&] {
         main_c_naming_a_name_not_kept();
         replace_in(main_c, "table_rows()", "ring_push(&r, 1)");
       },
       false, 0},
      {"taken again after it was made anew once more", [] {}, true, 0},
  };
  for (auto& c : unsound) cases.push_back(std::move(c));
  for_each_kept_case(cases, root, generate, [&](const KeptCase& c, std::pair<std::size_t, std::size_t> counts) {
    EXPECT_EQ(counts.first, c.count);
  });
}

// The documentation concepts of a generate take each document's entry from
// doc_concepts.cache when its bytes are the ones kept: whatever changed (a
// document's words, a heading added, a document added, renamed, removed,
// no longer UTF-8 text or UTF-8 again, a kept document's terms out of
// order, the kept file damaged, cut short, missing or written by another
// build) doc_concepts.json has the bytes a run from nothing over the same
// tree gives, and only the documents whose bytes changed are counted again.
TEST(GenerateKeptDocConcepts, EveryChangeGivesTheConceptsOfAWholeCount) {
  testkit::TempRepo repo(false, "lorvex-kept-concepts");
  const fs::path root = repo.path();
  fs::copy(kFixtures / "c", root / "c", fs::copy_options::recursive);
  lorvex_test::write(root / "README.md", "# Ring buffers\nA ring_buffer keeps the last values.\n");
  lorvex_test::write(root / "docs/guide.md", "# Guide\n## Pushing\nCall ring_push with a value.\n");
  lorvex_test::write(root / "docs/notes.rst", "Notes\n=====\nThe render_cpp path shows a ring.\n");
  lorvex_test::write(root / "docs/greek.md", "alpha omega\n");
  repo.git({"add", "-A"});
  repo.git({"commit", "-qm", "a ring and its documents"});
  const fs::path kept_file = root / ".lorvex" / lorvex::pipeline::kKeptDocConceptsFileName;
  // How many documents the run counted again and how many took their kept
  // entries; none when doc_concepts.cache could not serve (its note: "doc
  // concepts: N documents counted again, K kept").
  auto generate = [](const fs::path& where) {
    return note_counts(generate_with_notes(where, "kept concepts"), "doc concepts: ",
                       "doc concepts: %zu documents counted again, %zu kept");
  };
  auto documents = [&] {
    std::size_t count = 0;
    for (const auto& e : fs::recursive_directory_iterator(root))
      if (e.path().string().find("/.git") == std::string::npos && e.path().filename() != "LORVEX.md" &&
          varn_ast::is_doc_concept_source(e.path().filename().string()))
        ++count;
    return count;
  };
  ASSERT_FALSE(generate(root));  // nothing kept yet
  ASSERT_TRUE(fs::exists(kept_file));
  // With the documents counted again.
  std::vector<KeptCase> cases{
      {"nothing changed", [] {}, true, 0},
      {"a document's words changed",
       [&] { lorvex_test::write(root / "docs/guide.md", "# Guide\n## Pushing\nCall ring_pop for the oldest.\n"); },
       true, 1},
      {"a heading added",
       [&] { lorvex_test::write(root / "README.md", "# Ring buffers\nA ring_buffer keeps the last values.\n## Sizes\n"); },
       true, 1},
      {"a document added", [&] { lorvex_test::write(root / "docs/more.md", "# More\nA second_ring helps.\n"); }, true, 1},
      {"a document renamed", [&] { fs::rename(root / "docs/more.md", root / "docs/most.md"); }, true, 1},
      {"a document removed", [&] { fs::remove(root / "docs/most.md"); }, true, 0},
      {"a document no longer UTF-8 text",
       [&] { lorvex_test::write(root / "docs/notes.rst", "Notes\n=====\nThe \xff render path.\n"); }, true, 1},
      {"the document UTF-8 text again",
       [&] { lorvex_test::write(root / "docs/notes.rst", "Notes\n=====\nThe render path.\n"); }, true, 1},
      // As a writer that erred would leave them: the kept file is refused.
      {"a kept document's terms out of order",
       [&] {
         ASSERT_NO_FATAL_FAILURE(reseal(kept_file, [](std::string& bytes, std::size_t body) {
           const auto alpha = bytes.find("alpha", body), omega = bytes.find("omega", body);
           ASSERT_NE(alpha, std::string::npos);
           ASSERT_NE(omega, std::string::npos);
           bytes.replace(alpha, 5, "omega");
           bytes.replace(omega, 5, "alpha");
         }));
       },
       false, 0},
  };
  for (auto& c : unusable_kept_file_cases(
           kept_file, {[&] { lorvex_test::write(root / "docs/guide.md", "# Guide\n## Popping\nCall ring_pop.\n"); }}))
    cases.push_back(std::move(c));
  for_each_kept_case(cases, root, generate, [&](const KeptCase& c, std::pair<std::size_t, std::size_t> counts) {
    EXPECT_EQ(counts.first, c.count);
    EXPECT_EQ(counts.first + counts.second, documents());
  });
}

// style.json takes each excerpt's lines from style.cache when the file's
// text is one whose lines were kept: whatever changed (a comment in a body
// past the lines shown and its revert, the first line with the text's
// size kept, a file copied to a second path, renamed, removed or added,
// style.cache damaged, cut short, missing or written by another build)
// style.json and every other index file have the bytes a run from nothing
// over the same tree gives, and only the texts not kept are cut again. The first lines of one file show each
// way a line is cut: a carriage return dropped, empty lines, a long line cut
// inside a two-byte character.
TEST(GenerateKeptStyle, EveryChangeGivesTheExcerptsOfAWholeCut) {
  testkit::TempRepo repo(false, "lorvex-kept-style");
  const fs::path root = repo.path();
  commit_five_languages(repo);
  std::string head = "// head: each way an excerpt cuts a line\r\n\r\nstatic const char *wide = \"" +
                     std::string(996, 'a');
  for (int i = 0; i < 600; ++i) head += "\xC3\xA9";
  head += "\";\n\n";
  for (int i = 1; i <= 12; ++i) head += "int f" + std::to_string(i) + "(int v) { return v + " + std::to_string(i) + "; }\n";
  head += "int tail(int v) {\n  return v * 2;\n}\n";
  lorvex_test::write(root / "c/src/head.c", head);
  repo.git({"add", "-A"});
  repo.git({"commit", "-qm", "a head of every kind of line"});
  const fs::path kept_file = root / ".lorvex" / lorvex::pipeline::kKeptStyleFileName;
  // How many excerpts the run cut from their texts and how many took their
  // kept lines; none when style.cache could not serve (its note: "style: N
  // excerpts cut from their texts, K kept").
  auto generate = [](const fs::path& where) {
    return note_counts(generate_with_notes(where, "kept style"), "style: ",
                       "style: %zu excerpts cut from their texts, %zu kept");
  };
  auto edit = [&](const std::string& path, const std::string& from, const std::string& to) {
    replace_in(root / path, from, to);
  };
  ASSERT_FALSE(generate(root));  // nothing kept yet
  ASSERT_TRUE(fs::exists(kept_file));
  {
    auto style = core::parse_json_as<lorvex::StyleIndex>(slurp(root / ".lorvex" / "style.json"));
    ASSERT_TRUE(style);
    const auto shown = std::find_if(style->entries.begin(), style->entries.end(),
                                    [](const lorvex::StyleExcerpt& e) { return e.file == "c/src/head.c"; });
    ASSERT_NE(shown, style->entries.end());
    ASSERT_EQ(shown->excerpts.size(), 15u);
    EXPECT_EQ(shown->excerpts[0], "// head: each way an excerpt cuts a line");
    EXPECT_EQ(shown->excerpts[1], "");
    EXPECT_EQ(shown->excerpts[2], "static const char *wide = \"" + std::string(996, 'a') + "\xE2\x80\xA6");
    EXPECT_EQ(shown->excerpts[14], "int f11(int v) { return v + 11; }");
  }
  // A run whose excerpts all take the lines kept of their texts leaves the
  // kept file in place: the inode it had before such a case.
  auto inode = [&] {
    struct stat st {};
    EXPECT_EQ(::stat(kept_file.c_str(), &st), 0);
    return st.st_ino;
  };
  std::optional<ino_t> left_in_place;
  // With the excerpts cut again.
  std::vector<KeptCase> cases{
      {"nothing changed", [&] { left_in_place = inode(); }, true, 0},
      {"a comment in a body past the lines shown",
       [&] { edit("c/src/head.c", "return v * 2;", "return v * 2; /* e1 */"); }, true, 1},
      {"the comment taken out again", [&] { edit("c/src/head.c", "return v * 2; /* e1 */", "return v * 2;"); }, true,
       1},
      {"the first line changed, its size kept", [&] { edit("c/src/head.c", "// head:", "// HEAD:"); }, true, 1},
      {"a file copied to a second path",
       [&] { fs::copy_file(root / "c/src/head.c", root / "c/src/head_copy.c"); }, true, 0},
      {"nothing changed beside the copy", [&] { left_in_place = inode(); }, true, 0},
      {"a file renamed", [&] { fs::rename(root / "c/src/head_copy.c", root / "c/src/copied.c"); }, true, 0},
      {"a file removed", [&] { fs::remove(root / "c/src/copied.c"); }, true, 0},
      {"a file added", [&] { lorvex_test::write(root / "c/src/added.c", "int added(void) { return 3; }\n"); }, true, 1},
  };
  for (auto& c : unusable_kept_file_cases(kept_file, {[&] { edit("c/src/head.c", "// HEAD:", "// head:"); },
                                                      [&] { edit("c/src/added.c", "return 3;", "return 4;"); },
                                                      [&] { edit("c/src/head.c", "return v * 2;", "return v * 3;"); },
                                                      [&] { fs::remove(root / "c/src/added.c"); }}))
    cases.push_back(std::move(c));
  for_each_kept_case(cases, root, generate, [&](const KeptCase& c, std::pair<std::size_t, std::size_t> counts) {
    EXPECT_EQ(counts.first, c.count);
    auto style = core::parse_json_as<lorvex::StyleIndex>(slurp(root / ".lorvex" / "style.json"));
    ASSERT_TRUE(style);
    EXPECT_EQ(counts.first + counts.second, style->entries.size());
    if (left_in_place) {
      EXPECT_EQ(inode(), *left_in_place);
    }
    left_in_place.reset();
  });
}

// The dependency graph of a generate takes each file's call edges from
// calls.cache when the file's text is the one kept and every file exports
// what it did: whatever changed (a call's target in a body, a line added,
// a function others call added, a file added, a call to a name two files
// export, an export renamed while a file kept calls it, calls.cache
// damaged, cut short, missing or written by another build) every index
// file and the map have the bytes a run from nothing over the same tree
// gives, and only the files whose text changed have their calls looked up
// again.
TEST(GenerateKeptCallEdges, EveryChangeGivesTheEdgesOfAWholeLookUp) {
  testkit::TempRepo repo(false, "lorvex-kept-calls");
  const fs::path root = repo.path();
  commit_five_languages(repo);
  const fs::path kept_file = root / ".lorvex" / lorvex::pipeline::kKeptCallEdgesFileName;
  // How many files' calls the run looked up again; none when calls.cache
  // could not serve (its note: "graph calls: N files' calls looked up
  // again").
  auto generate = [](const fs::path& where) {
    return note_counts(generate_with_notes(where, "kept calls"), "graph calls: ",
                       "graph calls: %zu files' calls looked up again");
  };
  auto edit = [&](const std::string& path, const std::string& from, const std::string& to) {
    replace_in(root / path, from, to);
  };
  ASSERT_FALSE(generate(root));  // nothing kept yet
  ASSERT_TRUE(fs::exists(kept_file));
  // With the files whose calls are looked up again.
  std::vector<KeptCase> cases{
      {"nothing changed", [] {}, true, 0},
      // main.c's call then reaches render.cpp rather than ring.c.
      {"a call's target changed in a body", [&] { edit("c/src/main.c", "ring_push(&r, 1)", "show(&r)"); }, true, 1},
      {"a line added", [&] { edit("c/src/render.cpp", "#include \"ring.h\"\n", "#include \"ring.h\"\n\n"); }, true, 1},
      {"a Go body edited", [&] { edit("go/store/get.go", "return len(New().values)", "return len(New().values) + 1"); },
       true, 1},
      {"a function others call added",
       [&] { edit("c/src/ring.c", "  return 1;\n}\n", "  return 1;\n}\nint show(const struct ring *r) { return 0; }\n"); },
       false, 0},
      {"a file added",
       [&] { lorvex_test::write(root / "c/src/extra.c", "#include \"ring.h\"\nint first(struct ring *r) { return show(r); }\n"); },
       false, 0},
      {"a call to the added file", [&] { edit("c/src/main.c", "show(&r)", "first(&r)"); }, true, 1},
      {"a second file exporting a called name",
       [&] { lorvex_test::write(root / "c/src/again.c", "#include \"ring.h\"\nint show(const struct ring *r) { return 2; }\n"); },
       false, 0},
      // again.c and ring.c both export `show`: the call looked up again
      // reaches the first of them, as a whole look-up finds it.
      {"a call to a name two files export", [&] { edit("c/src/main.c", "first(&r)", "show(&r)"); }, true, 1},
      {"back to the added file", [&] { edit("c/src/main.c", "show(&r)", "first(&r)"); }, true, 1},
      // extra.c's exports change while main.c, whose text is kept, still
      // calls the old name: the key of extra.c's exports is taken anew, as
      // its text changed, so main.c's kept edge to it is not kept.
      {"an export renamed to a name as long", [&] { edit("c/src/extra.c", "int first(", "int final("); }, false, 0},
      {"a call to the renamed export", [&] { edit("c/src/main.c", "first(&r)", "final(&r)"); }, true, 1},
      {"the export named as before", [&] { edit("c/src/extra.c", "int final(", "int first("); }, false, 0},
      {"the call as before", [&] { edit("c/src/main.c", "final(&r)", "first(&r)"); }, true, 1},
  };
  for (auto& c : unusable_kept_file_cases(
           kept_file, {[&] { edit("c/src/main.c", "first(&r)", "ring_push(&r, 1)"); },
                       [&] { edit("c/src/main.c", "ring_push(&r, 1)", "show(&r)"); },
                       [&] { edit("c/src/main.c", "show(&r)", "first(&r)"); },
                       [&] { edit("go/store/get.go", "return len(New().values) + 1", "return len(New().values)"); }}))
    cases.push_back(std::move(c));
  for_each_kept_case(cases, root, generate, [](const KeptCase& c, std::pair<std::size_t, std::size_t> counts) {
    EXPECT_EQ(counts.first, c.count);
  });
}

// The dependency graph of a generate finds the callees of the few files
// whose calls are looked up again through the first exporters
// exporters.cache kept, while every card exports what it did: whatever
// changed (a call to a name one header, two headers or none exports, an
// export added or renamed, a header added or removed, exporters.cache
// damaged, cut short, missing or written by another build) every index
// file and the map have the bytes a run from nothing over the same tree
// gives. The headers export more names than the table of every exported
// name takes in one shard, so the kept table is made from several; two of
// them export names whose hashes share the half exporters.cache keeps.
TEST(GenerateKeptExporters, EveryChangeGivesTheEdgesOfAWholeLookUp) {
  testkit::TempRepo repo(false, "lorvex-kept-exporters");
  const fs::path root = repo.path();
  // Two names whose hashes have the same high half.
  std::array<std::string, 2> halves;
  {
    std::map<std::uint32_t, std::string> seen;
    for (int n = 0; halves[0].empty(); ++n) {
      std::string name = "half_" + std::to_string(n);
      const auto half = static_cast<std::uint32_t>(lorvex::pipeline::name_hash(name) >> 32);
      if (auto [it, added] = seen.try_emplace(half, name); !added) halves = {it->second, name};
    }
  }
  for (int part = 0; part < 10; ++part) {
    std::string header = "#pragma once\n";
    for (int f = 0; f < 900; ++f)
      header += "int part" + std::to_string(part) + "_f" + std::to_string(f) + "(int v);\n";
    // Two headers export this one: a call reaches the first of them.
    if (part == 4 || part == 7) header += "int shared_name(int v);\n";
    if (part == 1 || part == 2) header += "int " + halves[part - 1] + "(int v);\n";
    lorvex_test::write(root / "lib" / ("part" + std::to_string(part) + ".h"), header);
  }
  const fs::path main_c = root / "src/main.c";
  lorvex_test::write(main_c, "#include \"../lib/part0.h\"\nint main(void) { return part0_f1(1); }\n");
  repo.git({"add", "-A"});
  repo.git({"commit", "-qm", "headers exporting many names"});
  const fs::path kept_file = root / ".lorvex" / lorvex::pipeline::kKeptExportersFileName;
  // Something when the callees were found through the kept first exporters.
  auto generate = [](const fs::path& where) -> std::optional<std::pair<std::size_t, std::size_t>> {
    if (generate_with_notes(where, "kept exporters").find("graph calls: their callees found through the first "
                                                          "exporters kept") == std::string::npos)
      return std::nullopt;
    return std::pair<std::size_t, std::size_t>{};
  };
  auto call = [&](const std::string& from, const std::string& to) { replace_in(main_c, from + "(1)", to + "(1)"); };
  // exporters.cache as it was before an export was added: calls.cache,
  // written after it, vouches for the exports now.
  std::string kept_before;
  ASSERT_FALSE(generate(root));  // nothing kept yet
  ASSERT_TRUE(fs::exists(kept_file));
  std::vector<KeptCase> cases{
      {"nothing changed", [] {}, true, 0},
      {"a call to a name one header exports", [&] { call("part0_f1", "part3_f877"); }, true, 0},
      {"a call to a name two headers export", [&] { call("part3_f877", "shared_name"); }, true, 0},
      {"a call to a name no header exports", [&] { call("shared_name", "part3_f900"); }, true, 0},
      {"an export added", [&] { replace_in(root / "lib/part3.h", "#pragma once\n", "#pragma once\nint part3_f900(int v);\n"); },
       false, 0},
      {"a call to the added export", [&] { call("part3_f900", "part2_f5"); }, true, 0},
      {"back to the added export", [&] { call("part2_f5", "part3_f900"); }, true, 0},
      {"the export renamed to a name as long", [&] { replace_in(root / "lib/part3.h", "part3_f900(", "part3_f901("); },
       false, 0},
      {"a call to the renamed export", [&] { call("part3_f900", "part3_f901"); }, true, 0},
      {"a header added",
       [&] { lorvex_test::write(root / "lib/extra.h", "#pragma once\nint extra_one(int v);\nint shared_name(int v);\n"); },
       false, 0},
      {"a call into the added header", [&] { call("part3_f901", "extra_one"); }, true, 0},
      {"the header removed", [&] { fs::remove(root / "lib/extra.h"); }, false, 0},
      {"a call to the name two headers export again", [&] { call("extra_one", "shared_name"); }, true, 0},
      {"another export added",
       [&] {
         kept_before = slurp(kept_file);
         replace_in(root / "lib/part6.h", "#pragma once\n", "#pragma once\nint part6_late(int v);\n");
       },
       false, 0},
      {"a call to it with the first exporters kept before it",
       [&] {
         lorvex_test::write(kept_file, kept_before);
         call("shared_name", "part6_late");
       },
       false, 0},
      {"a call back with the first exporters made anew", [&] { call("part6_late", "shared_name"); }, true, 0},
      {"a call to one of two names of a half", [&] { call("shared_name", halves[0]); }, true, 0},
      {"a call to the other", [&] { call(halves[0], halves[1]); }, true, 0},
      {"a call back", [&] { call(halves[1], "shared_name"); }, true, 0},
  };
  for (auto& c : unusable_kept_file_cases(kept_file, {[&] { call("shared_name", "part9_f3"); },
                                                      [&] { call("part9_f3", "part8_f899"); },
                                                      [&] { call("part8_f899", "shared_name"); },
                                                      [&] { call("shared_name", "part1_f0"); }}))
    cases.push_back(std::move(c));
  for_each_kept_case(cases, root, generate, [](const KeptCase&, std::pair<std::size_t, std::size_t>) {});
}

// The subsystem stage of a generate takes the dense clusters from
// clusters.cache while as many files are clusterable and the edges among
// them are the ones they were found from: whatever changed (a body, an
// include between two clusters, a file added, clusters.cache damaged, cut
// short, missing or written by another build) subsystems.json, every other
// index file and the map have the bytes a run from nothing gives.
// Two groups of headers in `repo`, each including every other of its
// group, and src/main.c, which includes the first of the net group.
void commit_two_dense_groups(testkit::TempRepo& repo) {
  const fs::path root = repo.path();
  for (const std::string group : {"net", "disk"})
    for (int i = 0; i < 6; ++i) {
      std::string text = "#pragma once\n";
      for (int j = 0; j < 6; ++j)
        if (j != i) text += "#include \"" + group + std::to_string(j) + ".h\"\n";
      text += "int " + group + "_part" + std::to_string(i) + "(int v);\n";
      lorvex_test::write(root / "src" / group / (group + std::to_string(i) + ".h"), text);
    }
  lorvex_test::write(root / "src/main.c", "#include \"net/net0.h\"\nint main(void) { return net_part0(1); }\n");
  repo.git({"add", "-A"});
  repo.git({"commit", "-qm", "two dense groups"});
}

TEST(GenerateKeptClusters, EveryChangeGivesTheSubsystemsOfAWholeSearch) {
  testkit::TempRepo repo(false, "lorvex-kept-clusters");
  const fs::path root = repo.path();
  commit_two_dense_groups(repo);
  const fs::path kept_file = root / ".lorvex" / lorvex::pipeline::kKeptClustersFileName;
  // Something when the run took the kept clusters (its note: "subsystems:
  // the dense clusters kept").
  auto generate = [](const fs::path& where) -> std::optional<std::pair<std::size_t, std::size_t>> {
    if (generate_with_notes(where, "kept clusters").find("subsystems: the dense clusters kept") == std::string::npos)
      return std::nullopt;
    return std::pair<std::size_t, std::size_t>{};
  };
  ASSERT_FALSE(generate(root));  // nothing kept yet
  ASSERT_TRUE(fs::exists(kept_file));
  ASSERT_NE(slurp(root / ".lorvex" / "subsystems.json").find("Dense dependency cluster"), std::string::npos);
  std::vector<KeptCase> cases{
      {"nothing changed", [] {}, true, 0},
      {"a body edited",
       [&] { lorvex_test::write(root / "src/main.c", "#include \"net/net0.h\"\nint main(void) { return 2; }\n"); }, true, 0},
      {"an include between the groups",
       [&] {
         const fs::path header = root / "src/disk/disk0.h";
         lorvex_test::write(header, slurp(header) + "#include \"../net/net3.h\"\n");
       },
       false, 0},
      {"a file added",
       [&] { lorvex_test::write(root / "src/disk/extra.c", "#include \"disk1.h\"\nint extra(void) { return 0; }\n"); },
       false, 0},
  };
  for (auto& c : unusable_kept_file_cases(kept_file, {})) cases.push_back(std::move(c));
  for_each_kept_case(cases, root, generate, [](const KeptCase&, std::pair<std::size_t, std::size_t>) {});
}

namespace {

// A small C tree of two folders, net and disk, each a header and its
// source, one more source calling the header beside it, and a main.c
// calling into net.
void write_net_and_disk_tree(const fs::path& root) {
  lorvex_test::write(root / "src/net/wire.h", "#pragma once\nint wire_send(int v);\n");
  lorvex_test::write(root / "src/net/wire.c", "#include \"wire.h\"\nint wire_send(int v) { return v + 1; }\n");
  lorvex_test::write(root / "src/net/peer.c", "#include \"wire.h\"\nint peer_talk(void) { return wire_send(2); }\n");
  lorvex_test::write(root / "src/disk/block.h", "#pragma once\nint block_read(int at);\n");
  lorvex_test::write(root / "src/disk/block.c", "#include \"block.h\"\nint block_read(int at) { return at; }\n");
  lorvex_test::write(root / "src/main.c", "#include \"net/wire.h\"\nint main(void) { return wire_send(1); }\n");
}

}  // namespace

TEST(GenerateKeptFileEntries, EveryChangeGivesTheBytesOfAWholeWrite) {
  testkit::TempRepo repo(false, "lorvex-kept-files");
  const fs::path root = repo.path();
  write_net_and_disk_tree(root);
  auto declare = [&](const std::string& net, const std::string& net_files) {
    lorvex_test::write(root / "lorvex.toml", "[subsystem." + net + "]\nfiles = [" + net_files +
                                                 "]\n[subsystem.disk]\nfiles = [\"src/disk/**\"]\n");
  };
  declare("net", "\"src/net/**\"");
  repo.git({"add", "-A"});
  repo.git({"commit", "-qm", "two declared subsystems"});
  const fs::path files = root / ".lorvex" / "files.json";
  // The entries drafted when the elements kept beside files.json served
  // (its note: "files.json: N entries drafted, the others kept").
  auto generate = [](const fs::path& where) {
    return note_counts(generate_with_notes(where, "kept files"), "files.json: ", "files.json: %zu entries drafted");
  };
  ASSERT_FALSE(generate(root));  // nothing kept yet
  ASSERT_TRUE(fs::exists(root / ".lorvex" / "files.keys"));
  ASSERT_NE(slurp(files).find("\"subsystem\": \"net\""), std::string::npos);
  std::vector<KeptCase> cases{
      {"nothing changed", [] {}, true, 0},
      {"a body edited",
       [&] { replace_in(root / "src/net/wire.c", "return v + 1;", "return v + 2;"); }, true, 0},
      // block.h's fan-in grows, though no line of it changed.
      {"another file includes a header",
       [&] {
         replace_in(root / "src/main.c", "#include \"net/wire.h\"\n",
                    "#include \"net/wire.h\"\n#include \"disk/block.h\"\n");
       },
       true, 1},
      // The net files' entries stay as they were; their subsystem member changes.
      {"a subsystem renamed", [&] { declare("wire", "\"src/net/**\""); }, true, 3},
      {"a file leaves its subsystem", [&] { declare("wire", "\"src/net/wire.*\""); }, true, 1},
      {"a file joins a subsystem", [&] { declare("wire", "\"src/net/**\""); }, true, 1},
      {"a file added",
       [&] { lorvex_test::write(root / "src/disk/cache.c", "#include \"block.h\"\nint cache_fill(void) { return 0; }\n"); },
       true, 2},
      // Those whose fan-in it was part of change.
      {"a file removed", [&] { fs::remove(root / "src/net/peer.c"); }, true, 2},
      {"files.json edited by hand", [&] { replace_in(files, "\"fan_in\": 0", "\"fan_in\": 7"); }, false, 0},
      {"files.json cut short", [&] { fs::resize_file(files, fs::file_size(files) - 3); }, false, 0},
      {"files.json missing", [&] { fs::remove(files); }, false, 0},
  };
  for (auto& c : unusable_kept_file_cases(root / ".lorvex" / "files.keys", {})) cases.push_back(std::move(c));
  for_each_kept_case(cases, root, generate, [](const KeptCase& c, std::pair<std::size_t, std::size_t> counts) {
    EXPECT_EQ(counts.first, c.count) << c.name;
  });
}

// files.json of more entries than one run of the writer holds: the kept
// elements are taken from the version in place in stretches, across runs,
// around the ones drafted, early or late in the list, whose sizes move
// every stretch after them. Each run gives the bytes of a run from nothing.
TEST(GenerateKeptFileEntries, ManyRunsAroundTheDraftedOnesGiveTheBytesOfAWholeWrite) {
  testkit::TempRepo repo(false, "lorvex-kept-many-files");
  const fs::path root = repo.path();
  constexpr int kFolders = 12, kFiles = 50;  // 612 entries
  auto folder = [](int d) {
    char name[16];
    std::snprintf(name, sizeof name, "d%02d", d);
    return std::string(name);
  };
  for (int d = 0; d < kFolders; ++d) {
    const fs::path dir = root / "src" / folder(d);
    lorvex_test::write(dir / "h.h", "#pragma once\nint " + folder(d) + "_base(int v);\n");
    for (int f = 0; f < kFiles; ++f) {
      const std::string name = folder(d) + "_f" + std::to_string(f);
      lorvex_test::write(dir / (name + ".c"),
                         "#include \"h.h\"\nint " + name + "(int v) { return " + folder(d) + "_base(v) + " +
                             std::to_string(f) + "; }\n");
    }
  }
  lorvex_test::write(root / "src/main.c", "#include \"d05/h.h\"\nint main(void) { return d05_base(1); }\n");
  repo.git({"add", "-A"});
  repo.git({"commit", "-qm", "twelve folders"});
  const fs::path files = root / ".lorvex" / "files.json";
  auto generate = [](const fs::path& where) {
    return note_counts(generate_with_notes(where, "kept files"), "files.json: ", "files.json: %zu entries drafted");
  };
  ASSERT_FALSE(generate(root));
  // A header's fan-in grows or shrinks: its entry alone is drafted.
  auto include_in_main = [&](const std::string& headers) {
    lorvex_test::write(root / "src/main.c", headers + "int main(void) { return d05_base(1); }\n");
  };
  const std::vector<KeptCase> cases{
      {"nothing changed", [] {}, true, 0},
      {"the first folder's header included once more", [&] { include_in_main("#include \"d05/h.h\"\n#include \"d00/h.h\"\n"); },
       true, 1},
      {"the last folder's header too", [&] {
         include_in_main("#include \"d05/h.h\"\n#include \"d00/h.h\"\n#include \"d11/h.h\"\n");
       }, true, 1},
      {"both included no more", [&] { include_in_main("#include \"d05/h.h\"\n"); }, true, 2},
      {"a body edited", [&] { replace_in(root / "src/d07/d07_f3.c", "+ 3;", "+ 33;"); }, true, 0},
      {"a file added in the middle",
       [&] { lorvex_test::write(root / "src/d06/d06_g.c", "#include \"h.h\"\nint d06_g(void) { return 0; }\n"); },
       true, 2},
      {"a file added before every other", [&] { lorvex_test::write(root / "src/a.c", "int a(void) { return 0; }\n"); },
       true, 1},
      // Its neighbours, one after the other in the list, lay apart in the
      // version in place.
      {"a file removed", [&] { fs::remove(root / "src/d08/d08_f10.c"); }, true, 1},
      {"files.json edited by hand near its end",
       [&] {
         std::string text = slurp(files);
         const auto at = text.rfind("\"fan_in\": 0");
         ASSERT_NE(at, std::string::npos);
         text.replace(at, 12, "\"fan_in\": 9");
         lorvex_test::write(files, text);
       },
       false, 0},
  };
  for_each_kept_case(cases, root, generate, [](const KeptCase& c, std::pair<std::size_t, std::size_t> counts) {
    EXPECT_EQ(counts.first, c.count) << c.name;
  });
}

// A generate leaves LORVEX.md as it stands while what it is rendered from
// (the entries, the cards, the subsystems, the dependency section, the
// purpose) is what the key kept beside the index (map.key) was made from,
// and that map is the version the key names. Whatever changed, the map and
// every index file have the bytes a run from nothing gives: a map edited by
// hand, cut short or missing is written whole, and a map whose dependency
// section stands takes it from the map in place.
TEST(GenerateKeptMap, EveryChangeGivesTheMapOfAWholeRender) {
  testkit::TempRepo repo(false, "lorvex-kept-map");
  const fs::path root = repo.path();
  write_net_and_disk_tree(root);
  auto declare = [&](const std::string& net) {
    lorvex_test::write(root / "lorvex.toml", "[subsystem." + net +
                                                 "]\nfiles = [\"src/net/**\"]\n[subsystem.disk]\nfiles = [\"src/disk/**\"]\n");
  };
  declare("net");
  repo.git({"add", "-A"});
  repo.git({"commit", "-qm", "two declared subsystems"});
  const fs::path map = root / "LORVEX.md";
  std::string purpose = "kept map";
  // Something when the map in place stood (its note: "map: LORVEX.md kept").
  auto generate = [&](const fs::path& where) -> std::optional<std::pair<std::size_t, std::size_t>> {
    if (generate_with_notes(where, purpose).find("map: LORVEX.md kept") == std::string::npos) return std::nullopt;
    return std::pair<std::size_t, std::size_t>{};
  };
  ASSERT_FALSE(generate(root));  // nothing kept yet
  ASSERT_TRUE(fs::exists(root / ".lorvex" / "map.key"));
  ASSERT_NE(slurp(map).find("## DependencyGraph"), std::string::npos);
  std::vector<KeptCase> cases{
      {"nothing changed", [] {}, true, 0},
      {"a body edited", [&] { replace_in(root / "src/net/wire.c", "return v + 1;", "return v + 2;"); }, true, 0},
      // Only files.json's analysis of the file changes, which the map does not
      // show.
      {"a call added in a body",
       [&] { replace_in(root / "src/net/peer.c", "return wire_send(2);", "return wire_send(2) + wire_send(3);"); }, true,
       0},
      {"the call taken out again",
       [&] { replace_in(root / "src/net/peer.c", "return wire_send(2) + wire_send(3);", "return wire_send(2);"); }, true,
       0},
      {"an export added", [&] { replace_in(root / "src/disk/block.h", "int block_read(int at);\n",
                                           "int block_read(int at);\nint block_write(int at);\n"); },
       false, 0},
      // Only a card's description changes: the dependency section stands and
      // is taken from the map in place.
      {"a description given", [&] { replace_in(root / "src/disk/block.c", "#include", "// Reads blocks.\n#include"); },
       false, 0},
      {"an include added",
       [&] {
         replace_in(root / "src/main.c", "#include \"net/wire.h\"\n",
                    "#include \"net/wire.h\"\n#include \"disk/block.h\"\n");
       },
       false, 0},
      {"a subsystem renamed", [&] { declare("wire"); }, false, 0},
      {"a file added",
       [&] { lorvex_test::write(root / "src/disk/cache.c", "#include \"block.h\"\nint cache_fill(void) { return 0; }\n"); },
       false, 0},
      {"a file removed", [&] { fs::remove(root / "src/net/peer.c"); }, false, 0},
      {"the purpose changed", [&] { purpose = "kept map, said again"; }, false, 0},
      {"the same tree once more", [] {}, true, 0},
      {"the map edited by hand", [&] { replace_in(map, "wire_send", "wire_sent"); }, false, 0},
      {"the map cut short", [&] { fs::resize_file(map, fs::file_size(map) - 3); }, false, 0},
      {"the map missing", [&] { fs::remove(map); }, false, 0},
  };
  for (auto& c : unusable_kept_file_cases(root / ".lorvex" / "map.key", {})) cases.push_back(std::move(c));
  for_each_kept_case(cases, root, generate, [](const KeptCase&, std::pair<std::size_t, std::size_t>) {});
}

// The subsystem stage of a generate takes the subsystems subsystems.cache
// kept while every entry's path, kind and hotspot flag and the graph (its
// nodes, its edges and the export lists of its files) are the ones they
// were detected from. Whatever changed (an export of a file used from
// outside its cluster, an include from outside reaching a cluster, a file
// added, a declared list put in and taken out again, the kept file
// damaged, cut short, missing or written by another build) subsystems.json,
// the subsystem files.json names, every other index file and the map have
// the bytes a run from nothing gives.
TEST(GenerateKeptSubsystems, EveryChangeGivesTheSubsystemsOfAWholeDetection) {
  testkit::TempRepo repo(false, "lorvex-kept-subsystems");
  const fs::path root = repo.path();
  commit_two_dense_groups(repo);
  const fs::path kept_file = root / ".lorvex" / lorvex::pipeline::kKeptSubsystemsFileName;
  // Something when the run took the kept subsystems (its note:
  // "subsystems: those the last run found kept").
  auto generate = [](const fs::path& where) -> std::optional<std::pair<std::size_t, std::size_t>> {
    if (generate_with_notes(where, "kept subsystems").find("subsystems: those the last run found kept") ==
        std::string::npos)
      return std::nullopt;
    return std::pair<std::size_t, std::size_t>{};
  };
  auto append = [&](const std::string& path, const std::string& text) {
    lorvex_test::write(root / path, slurp(root / path) + text);
  };
  ASSERT_FALSE(generate(root));  // nothing kept yet
  ASSERT_TRUE(fs::exists(kept_file));
  ASSERT_NE(slurp(root / ".lorvex" / "subsystems.json").find("net0.net_part0"), std::string::npos);
  std::vector<KeptCase> cases{
      {"nothing changed", [] {}, true, 0},
      {"a body edited",
       [&] { lorvex_test::write(root / "src/main.c", "#include \"net/net0.h\"\nint main(void) { return net_part0(2); }\n"); },
       true, 0},
      // net0.h is what main.c uses of its cluster: the cluster's interface
      // gains the name, while no edge changes.
      {"an export added to the file used from outside", [&] { append("src/net/net0.h", "int net_more(int v);\n"); },
       false, 0},
      {"an include from outside reaching the other cluster",
       [&] {
         lorvex_test::write(root / "src/main.c",
                            "#include \"net/net0.h\"\n#include \"disk/disk2.h\"\nint main(void) { return net_part0(2); }\n");
       },
       false, 0},
      // As many edges as before, one reaching another file.
      {"that include moved to another file of the cluster",
       [&] { replace_in(root / "src/main.c", "disk/disk2.h", "disk/disk3.h"); }, false, 0},
      {"a file added",
       [&] { lorvex_test::write(root / "src/disk/extra.c", "#include \"disk1.h\"\nint extra(void) { return 0; }\n"); },
       false, 0},
      {"a declared list put in",
       [&] { lorvex_test::write(root / "lorvex.toml", "[subsystem.entry]\nfiles = [\"src/main.c\"]\n"); }, false, 0},
      // The tree the kept subsystems were detected from, once more.
      {"the declared list taken out", [&] { fs::remove(root / "lorvex.toml"); }, true, 0},
  };
  for (auto& c : unusable_kept_file_cases(
           kept_file, {[&] { append("src/net/net1.h", "int net_again(int v);\n"); }, {}, {}, {}}))
    cases.push_back(std::move(c));
  for_each_kept_case(cases, root, generate, [](const KeptCase&, std::pair<std::size_t, std::size_t>) {});
}
