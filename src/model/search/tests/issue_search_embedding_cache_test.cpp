// The embedding cache file: loading, saving, the text hash, the embedded
// text and stale detection, on real files in temporary folders.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/fs.hpp"
#include "model/search/embedder.hpp"
#include "model/search/embedding_cache.hpp"
#include "store_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using namespace model::search;
using model::records::WorkspaceIssue;

// The id passed to each load as the expected model, so a file written with this value matches and
// any other id is a mismatch.
const std::string kModel(EMBEDDING_MODEL_ID);

// The folders are made first because the tests pass paths whose parents do not exist yet. A failed
// ASSERT in a void helper returns from the helper alone, so the calling test goes on and fails at
// its own checks.
void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  ASSERT_TRUE(core::write_file_atomic(p, text, {.mode = 0644, .sync = false}));
}

// Fields other than id and title keep their defaults, so the embedded text of such an issue is its
// title followed by four newlines.
WorkspaceIssue issue(std::string id, std::string title) {
  WorkspaceIssue i;
  i.id = std::move(id);
  i.title = std::move(title);
  return i;
}

// These hashes are stored in cache files and compared on later runs, so a changed result would
// make every saved entry stale. The extra 0xFF counts as input: "A" is hashed as the two bytes
// 0x41 0xFF, and "abcdefgh" becomes nine bytes and runs past its first eight-byte word.
TEST(IssueSearchEmbeddingCache, TextHashIsSipHash13OfTheTextAndFF) {
  // Reference values: SipHash-1-3, zero keys, over the UTF-8 bytes and 0xFF.
  const std::vector<std::pair<std::string, std::uint64_t>> cases = {
      {"", 3476900567878811119ull},
      {"A", 13211085446099756707ull},
      {"abcdefg", 2492161047327640297ull},  // the 0xFF fills the last word
      {"abcdefgh", 6689927370435554326ull},
      {"hello world, longer text", 4411586287616335753ull},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(issue_text_hash(text), want) << text;
}

// The parts are title, description, resolution, retire reason and superseded-by, in that order,
// with a newline between neighbours. An empty part keeps its separator, so four newlines are
// present even for an issue with no text, and a value cannot slide into another part's place.
TEST(IssueSearchEmbeddingCache, EmbeddedTextJoinsFiveParts) {
  struct Case {
    const char* name;
    WorkspaceIssue issue;
    std::string text;
  };
  // The spaces around the title must survive, because trimming would change the text and with it
  // the hash.
  WorkspaceIssue full = issue("ISS-1", " Title ");
  // A newline inside a part is copied as it is, so the joined text can have more than five lines
  // and cannot be split back into its parts.
  full.description = "Desc\nmore";
  full.resolution = "Res";
  full.retire_reason = "why";
  full.superseded_by = "ISS-9";
  // Labels are set only to show that they do not reach the text: the expected string ends with the
  // superseded-by id.
  full.labels = {"ignored"};
  WorkspaceIssue cross = issue("ISS-2", "T");
  // The project prefix is kept, so the same id in another project gives a different text.
  cross.superseded_by = "other:ISS-3";
  const std::vector<Case> cases = {
      {"title only", issue("ISS-1", "A"), "A\n\n\n\n"},
      {"every part, untrimmed", full, " Title \nDesc\nmore\nRes\nwhy\nISS-9"},
      {"cross-project superseded-by", cross, "T\n\n\n\nother:ISS-3"},
      {"nothing", issue("ISS-1", ""), "\n\n\n\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(issue_embedding_text(c.issue), c.text) << c.name;
}

TEST(IssueSearchEmbeddingCache, LoadsWhatItSaves) {
  store_test::TempDir dir;
  const fs::path path = dir.path() / ".kavel" / "cache" / "issue-embeddings.json";
  EmbeddingCache cache = new_embedding_cache(kModel, 3);
  // This hash is 2^64 - 59, too large for a signed 64-bit integer. The floats cover a tiny
  // negative and a huge value, and all must come back equal.
  cache.entries["ISS-1"] = {18446744073709551557ull, {0.1f, -2.5e-8f, 1e21f}};
  // The hash is 2^53 + 1, the first whole number a double cannot hold, so a reader that goes
  // through double would return it changed. The quotes in the id need escaping in JSON, and an
  // empty vector is a valid entry.
  cache.entries["ISS-\"2\""] = {9007199254740993ull, {}};
  save_embedding_cache(cache, path);  // creates the folders
  auto loaded = load_embedding_cache(path, kModel);
  EXPECT_FALSE(loaded.warning);
  EXPECT_EQ(loaded.cache, cache);
  EXPECT_EQ(loaded.cache.entries.at("ISS-1").hash, 18446744073709551557ull);
  // The save must leave just the cache file in its folder; a temporary file left beside it would
  // fail this loop.
  for (const auto& e : fs::directory_iterator(path.parent_path()))
    EXPECT_EQ(e.path().filename(), "issue-embeddings.json");
}

TEST(IssueSearchEmbeddingCache, WritesCompactJsonInFieldOrder) {
  store_test::TempDir dir;
  const fs::path path = dir.path() / "issue-embeddings.json";
  EmbeddingCache cache = new_embedding_cache(kModel, 2);
  // The hash is above the signed 64-bit maximum, so it must be written as unsigned. The vector
  // shows the number format: 1.0 keeps its fraction, and 0.1f is written in its short float form,
  // not as the longer digits it has once widened to double.
  cache.entries["ISS-1"] = {12345678901234567890ull, {1.0f, 0.1f}};
  save_embedding_cache(cache, path);
  auto text = core::read_file(path);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "{\"model_id\":\"sentence-transformers/all-MiniLM-L6-v2\",\"dim\":2,\"entries\":{\"ISS-1\":"
            "{\"hash\":12345678901234567890,\"vec\":[1.0,0.1]}}}");
  cache.entries["ISS-1"].vec = {std::numeric_limits<float>::quiet_NaN()};
  save_embedding_cache(cache, path);
  auto reread = load_embedding_cache(path, kModel);
  ASSERT_TRUE(reread.warning);  // null is written for a non-finite value and refused on reading
  // rfind with position 0 can match only at the start of the string, so this is a prefix test; the
  // parser's own wording after the prefix is left open.
  EXPECT_EQ(reread.warning->rfind("embedding cache is unreadable: ", 0), 0u) << *reread.warning;
}

TEST(IssueSearchEmbeddingCache, LoadOutcomes) {
  const std::string good =
      "{\"model_id\":\"" + kModel + "\",\"dim\":2,\"entries\":{\"ISS-1\":{\"hash\":7,\"vec\":[0.5,0.25]}}}";
  // The warning field has three meanings: no value expects a load without a warning, an empty
  // string accepts any text after the "unreadable" prefix, and other text must match exactly.
  struct Case {
    const char* name;
    std::optional<std::string> file;  // none: no file and no folder
    std::optional<std::string> warning;
    std::size_t entries;
  };
  // Error columns count from 1. In the trailing-text case, the space is at size + 1 and the x at
  // size + 2. Without dim, 13 characters stand before the model id and 15 after it, so the column
  // is the closing brace, id length + 28. The 40-character cut falls inside the model id. Unknown
  // keys are skipped at both levels, while a repeated known key is refused.
  const std::vector<Case> cases = {
      {"absent", std::nullopt, std::nullopt, 0},
      {"valid", good, std::nullopt, 1},
      {"valid with trailing white space", good + " \n\t\r\n", std::nullopt, 1},
      {"valid with trailing text", good + " x",
       "embedding cache is unreadable: trailing characters at line 1 column " + std::to_string(good.size() + 2), 0},
      {"zero bytes", "", "embedding cache is unreadable: EOF while parsing a value at line 1 column 0", 0},
      {"cut short", good.substr(0, 40), "", 0},
      {"another model", "{\"model_id\":\"other/model\",\"dim\":2,\"entries\":{}}",
       "embedding cache model mismatch: cache has other/model, expected " + kModel, 0},
      {"without dim", "{\"model_id\":\"" + kModel + "\",\"entries\":{}}",
       "embedding cache is unreadable: missing field `dim` at line 1 column " + std::to_string(kModel.size() + 28), 0},
      {"repeated key", "{\"model_id\":\"" + kModel + "\",\"dim\":1,\"dim\":1,\"entries\":{}}", "", 0},
      {"entry without hash", "{\"model_id\":\"" + kModel + "\",\"dim\":1,\"entries\":{\"A\":{\"vec\":[]}}}", "", 0},
      {"hash as a float", "{\"model_id\":\"" + kModel + "\",\"dim\":1,\"entries\":{\"A\":{\"hash\":1.5,\"vec\":[]}}}", "", 0},
      {"null element", "{\"model_id\":\"" + kModel + "\",\"dim\":1,\"entries\":{\"A\":{\"hash\":1,\"vec\":[null]}}}", "", 0},
      {"not an object", "[1]", "", 0},
      {"extra keys and any order",
       "{\"entries\":{\"A\":{\"vec\":[1],\"x\":2,\"hash\":3}},\"zzz\":[1,{}],\"dim\":1,\"model_id\":\"" + kModel + "\"}",
       std::nullopt, 1},
      {"arrays in field order", "[\"" + kModel + "\",1,{\"A\":[3,[1.0]]}]", std::nullopt, 1},
  };
  for (const auto& c : cases) {
    // A new folder for each case keeps one case's file from being found by the next, which matters
    // most for the case that expects no file.
    store_test::TempDir dir;
    const fs::path path = dir.path() / ".kavel" / "cache" / "issue-embeddings.json";
    if (c.file) write(path, *c.file);
    auto loaded = load_embedding_cache(path, kModel);
    // Even a refused file yields a cache for the expected model, so a caller can go on with an
    // empty cache and needs no second path for failures.
    EXPECT_EQ(loaded.cache.model_id, kModel) << c.name;
    EXPECT_EQ(loaded.cache.entries.size(), c.entries) << c.name;
    if (!c.warning) {
      EXPECT_FALSE(loaded.warning) << c.name << ": " << loaded.warning.value_or("");
    } else {
      ASSERT_TRUE(loaded.warning) << c.name;
      // A refused cache takes no dimension from the file: the other-model case has dim 2 on disk
      // and still gives 0 here.
      EXPECT_EQ(loaded.cache.dim, 0u) << c.name;
      if (c.warning->empty())
        EXPECT_EQ(loaded.warning->rfind("embedding cache is unreadable: ", 0), 0u) << c.name << ": " << *loaded.warning;
      else
        EXPECT_EQ(*loaded.warning, *c.warning) << c.name;
      // The loader never touches the file.
      EXPECT_EQ(core::read_file(path).value_or("?"), *c.file) << c.name;
    }
  }
}

TEST(IssueSearchEmbeddingCache, UnreadableFileWarnsWithTheSystemError) {
  store_test::TempDir dir;
  const fs::path path = dir.path() / "issue-embeddings.json";
  fs::create_directories(path);  // a folder where the file should be
  auto loaded = load_embedding_cache(path, kModel);
  ASSERT_TRUE(loaded.warning);
  // A failed read has its own prefix, apart from "is unreadable", which is used for content that
  // does not parse. The rest is the system's text and varies, so it is not compared.
  EXPECT_EQ(loaded.warning->rfind("embedding cache could not be read: ", 0), 0u) << *loaded.warning;
  EXPECT_TRUE(loaded.cache.entries.empty());
}

// Saving also tidies up: files with the same stem and the endings .lock and .status are removed
// from the cache's folder.
TEST(IssueSearchEmbeddingCache, SaveRemovesCompanionsAndReplacesTheFile) {
  store_test::TempDir dir;
  const fs::path folder = dir.path() / "cache";
  const fs::path path = folder / "issue-embeddings.json";
  write(folder / "issue-embeddings.lock", "x");
  write(folder / "issue-embeddings.status", "x");
  write(path, "old");
  save_embedding_cache(new_embedding_cache(kModel, 0), path);
  EXPECT_FALSE(fs::exists(folder / "issue-embeddings.lock"));
  EXPECT_FALSE(fs::exists(folder / "issue-embeddings.status"));
  // An empty cache is still written in full, with dim 0 and an empty entries object, so the old
  // content is replaced and not just cleared.
  EXPECT_EQ(core::read_file(path).value_or(""), "{\"model_id\":\"" + kModel + "\",\"dim\":0,\"entries\":{}}");
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(folder)) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"issue-embeddings.json"});
}

TEST(IssueSearchEmbeddingCache, FailedSaveKeepsThePreviousFile) {
  store_test::TempDir dir;
  const fs::path folder = dir.path() / "cache";
  const fs::path path = folder / "issue-embeddings.json";
  write(path, "previous");
  EmbeddingCache bad = new_embedding_cache(kModel, 0);
  // The bad key makes the JSON step fail, and the old content must outlive that. The text
  // therefore has to be complete before the target is replaced.
  bad.entries["\xff"] = {1, {}};  // not UTF-8: cannot be written as JSON
  save_embedding_cache(bad, path);
  EXPECT_EQ(core::read_file(path).value_or(""), "previous");
  // A target that cannot be replaced (a non-empty folder) leaves no temporary file.
  const fs::path blocked = folder / "blocked.json";
  // The file inside matters: a rename over an empty folder and over a filled one can fail for
  // different reasons, and only the filled one must clearly stay.
  write(blocked / "inside", "x");
  save_embedding_cache(new_embedding_cache(kModel, 0), blocked);
  EXPECT_TRUE(fs::is_directory(blocked));
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(folder)) left.push_back(e.path().filename().string());
  // Directory iteration has no fixed order, so the names are sorted before they are compared with
  // a list.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"blocked.json", "issue-embeddings.json"}));
}

// An issue is current when the cache has an entry under its exact id with the same text hash;
// otherwise it is stale. Both lists hold positions in the issues vector, in ascending order, and
// together they cover each issue once.
TEST(IssueSearchEmbeddingCache, StaleAndCurrentPositions) {
  std::vector<WorkspaceIssue> issues = {issue("ISS-1", "one"), issue("ISS-2", "two"), issue("ISS-3", "three"),
                                        issue("ISS-4", "four")};
  // Hashes run parallel to the issues: hashes[i] belongs to issues[i]. Putting one list in another
  // order without the other would compare hashes of different issues.
  std::vector<std::uint64_t> hashes;
  for (const auto& i : issues) hashes.push_back(issue_text_hash(issue_embedding_text(i)));
  EmbeddingCache cache = new_embedding_cache(kModel, 1);
  cache.entries["ISS-1"] = {hashes[0], {1.0f}};
  // Adding one gives a value that must differ, even if the unsigned number wraps round to 0.
  cache.entries["ISS-2"] = {hashes[1] + 1, {1.0f}};  // stale
  cache.entries["iss-3"] = {hashes[2], {1.0f}};      // ids match byte for byte only
  cache.entries["ISS-4"] = {hashes[3], {}};           // the vector is not looked at
  cache.entries["ISS-99"] = {5, {1.0f}};              // a removed issue stays
  auto m = missing_embeddings(cache, issues, hashes);
  // Position 1 has a different hash, and position 2 has no entry because "iss-3" is not "ISS-3".
  // Position 3 counts as current although its vector is empty.
  EXPECT_EQ(m.stale, (std::vector<std::size_t>{1, 2}));
  EXPECT_EQ(m.current, (std::vector<std::size_t>{0, 3}));
  auto empty = missing_embeddings(new_embedding_cache(kModel, 0), issues, hashes);
  EXPECT_EQ(empty.stale, (std::vector<std::size_t>{0, 1, 2, 3}));
  EXPECT_TRUE(empty.current.empty());
  // The comparison leaves the cache as it was: the entry of the removed issue is still there, so
  // pruning is a separate step.
  EXPECT_TRUE(cache.entries.contains("ISS-99"));
}

TEST(IssueSearchEmbeddingCache, WhichChangesMakeAnIssueStale) {
  WorkspaceIssue base = issue("ISS-1", "title");
  base.description = "d";
  EmbeddingCache cache = new_embedding_cache(kModel, 1);
  // The entry holds the hash of the unchanged issue, so each case below is stale exactly when its
  // change alters the embedded text.
  cache.entries["ISS-1"] = {issue_text_hash(issue_embedding_text(base)), {1.0f}};
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*change)(WorkspaceIssue&);
    bool stale;
  };
  const std::vector<Case> cases = {
      {"unchanged", [](WorkspaceIssue&) {}, false},
      {"title", [](WorkspaceIssue& i) { i.title += "!"; }, true},
      {"description", [](WorkspaceIssue& i) { i.description = "e"; }, true},
      {"resolution", [](WorkspaceIssue& i) { i.resolution = "r"; }, true},
      {"retire reason", [](WorkspaceIssue& i) { i.retire_reason = "x"; }, true},
      {"superseded by", [](WorkspaceIssue& i) { i.superseded_by = "ISS-2"; }, true},
      {"labels", [](WorkspaceIssue& i) { i.labels = {"x"}; }, false},
      {"status", [](WorkspaceIssue& i) { i.status = model::records::IssueStatus::Done; }, false},
  };
  for (const auto& c : cases) {
    // Each case changes its own copy; working on base itself would add the changes up and make the
    // later "labels" and "status" cases stale.
    WorkspaceIssue i = base;
    c.change(i);
    auto key = issue_text_key(cache, i);
    EXPECT_EQ(key.has_value(), c.stale) << c.name;
    if (key) {
      // The key points at the issue it was asked about and does not copy it, so the issue must
      // live at least as long as the key.
      EXPECT_EQ(key->issue, &i);
      EXPECT_EQ(key->text, issue_embedding_text(i));
      EXPECT_EQ(key->hash, issue_text_hash(key->text));
    }
  }
}

// The result is the shell's wait status, where 0 means that the command ran and succeeded; other
// values are not plain exit codes on POSIX.
int run(const std::string& command) { return std::system(command.c_str()); }

TEST(IssueSearchEmbeddingCache, LinkedWorktreeUsesThePrimaryCheckout) {
  store_test::TempDir dir;
  const fs::path main = dir.path() / "main";
  const fs::path linked = dir.path() / "linked";
  fs::create_directories(main);
  // The empty commit gives the new worktree something to check out. Name and email are passed on
  // the command line so the test does not depend on the machine's git settings, and the && chain
  // reports a failure of any step.
  ASSERT_EQ(run("git -C '" + main.string() + "' init -q && git -C '" + main.string() +
                "' -c user.name=t -c user.email=t@example.com commit -q --allow-empty -m init && git -C '" +
                main.string() + "' worktree add -q '" + linked.string() + "' 2>/dev/null"),
            0);
  // The temporary folder may be reached through a symbolic link, so both sides are resolved before
  // comparing. The cache file does not exist yet, hence weakly_canonical for the computed paths.
  const fs::path want = fs::canonical(main) / ".kavel" / "cache" / "issue-embeddings.json";
  EXPECT_EQ(fs::weakly_canonical(embedding_cache_paths(main)), want);
  const auto from_linked = embedding_cache_paths(linked);
  EXPECT_EQ(fs::weakly_canonical(from_linked), want);
  save_embedding_cache(new_embedding_cache(kModel, 4), from_linked);
  EXPECT_TRUE(fs::exists(want));
  // The save through the linked path must create no folder there; otherwise each worktree would
  // build up a cache of its own.
  EXPECT_FALSE(fs::exists(linked / ".kavel"));
  // Outside any repository the path itself is the root.
  EXPECT_EQ(embedding_cache_paths(dir.path() / "plain"), dir.path() / "plain" / ".kavel" / "cache" / "issue-embeddings.json");
}

}  // namespace
