// Content hashes, file staleness, index freshness after real edits, and the
// source walk on a fixture tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/json_read.hpp"
#include "lorvex_index/freshness.hpp"
#include "lorvex_index/store.hpp"
#include "testkit/testkit.hpp"

namespace lorvex {
namespace {

namespace fs = std::filesystem;
using testkit::TempDir;
using Strings = std::vector<std::string>;

constexpr const char* kEmptySha = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

TEST(ContentHashTest, HashTextsByContent) {
  TempDir dir;
  std::string nul_at_511(600, 'a');
  nul_at_511[511] = '\0';
  std::string nul_at_512(600, 'a');
  nul_at_512[512] = '\0';
  struct Case {
    const char* name;
    std::string bytes;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"empty", "", kEmptySha},
      {"text", "hello\n", "5891b5b522d5df086d0ff0b110fbd9d21bb4fc7163af34d08286a2e846f6be03"},
      {"NUL at byte 511", nul_at_511, "binary"},
      {"short file with NUL", std::string("a\0b", 3), "binary"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(content_hash(dir.write("f", c.bytes)), c.expected) << c.name;
    EXPECT_EQ(content_hash_of(c.bytes), c.expected) << c.name;
  }
  // A NUL first at byte 512 is hashed like any other byte.
  auto late = content_hash(dir.write("f", nul_at_512));
  ASSERT_TRUE(late);
  EXPECT_EQ(late->size(), 64u);
  EXPECT_EQ(content_hash_of(nul_at_512), *late);
  // Larger than one read chunk: still the digest of every byte, whether read
  // from the file in chunks or hashed whole.
  std::string big(200000, 'x');
  auto big_hash = content_hash(dir.write("big", big));
  ASSERT_TRUE(big_hash);
  EXPECT_EQ(content_hash_of(big), *big_hash);
  EXPECT_NE(*big_hash, *content_hash(dir.write("big2", big + "y")));

  EXPECT_EQ(content_hash(dir.path() / "missing"), std::nullopt);
  fs::create_directories(dir.path() / "folder");
  EXPECT_EQ(content_hash(dir.path() / "folder"), "unreadable");
  // A FIFO without a writer would block a plain open; it is unreadable instead.
  ASSERT_EQ(::mkfifo((dir.path() / "pipe.rs").c_str(), 0600), 0);
  EXPECT_EQ(content_hash(dir.path() / "pipe.rs"), "unreadable");
  if (::geteuid() != 0) {
    auto locked = dir.write("locked", "x");
    fs::permissions(locked, fs::perms::none);
    EXPECT_EQ(content_hash(locked), "unreadable");
  }
}

TEST(FileStalenessTest, JudgementsAndBanners) {
  TempDir root;
  root.write("src/a.rs", "");
  ProjectIndex index;
  index.file_hashes = {{"src/a.rs", kEmptySha}, {"src/gone.rs", kEmptySha}, {"src/b.rs", "binary"}};
  root.write("src/b.rs", "changed");
  root.write("src/new.rs", "");
  struct Case {
    const char* path;
    FileStaleness expected;
    const char* banner;
  };
  const std::vector<Case> cases = {
      {"src/a.rs", {FileStaleness::Kind::Fresh, {}}, ""},
      {"src/b.rs", {FileStaleness::Kind::Stale, "src/b.rs"},
       "[STALE: src/b.rs modified since last index \u2014 run lorvex generate]"},
      {"src/gone.rs", {FileStaleness::Kind::Stale, "src/gone.rs"},
       "[STALE: src/gone.rs modified since last index \u2014 run lorvex generate]"},
      {"src/new.rs", {FileStaleness::Kind::NotIndexed, {}}, "[NEW FILE: not yet indexed]"},
  };
  for (const auto& c : cases) {
    auto s = file_staleness(root.path(), c.path, index);
    EXPECT_EQ(s, c.expected) << c.path;
    EXPECT_EQ(staleness_banner(s), c.banner) << c.path;
  }
}

// A generated index of the tree as it is now.
void generate_index(const TempDir& root) {
  ProjectIndex p;
  for (const auto& path : discover_source_files(root.path())) p.file_hashes[path] = *content_hash(root.path() / path);
  ASSERT_TRUE(core::write_file_atomic(root.path() / ".lorvex/project.json", project_index_to_pretty_json(p), index_write_options()));
}

class IndexFreshnessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("XDG_CONFIG_HOME", (root_.path() / "no-user-config").c_str(), 1);
    fs::create_directories(root_.path() / ".lorvex");
    for (int i = 0; i < 12; ++i) root_.write("src/f" + std::to_string(i / 10) + std::to_string(i % 10) + ".rs", "fn x() {}\n");
    generate_index(root_);
  }
  IndexFreshness check() { return index_freshness(root_.path()); }
  TempDir root_;
};

TEST_F(IndexFreshnessTest, FreshUntilFilesAreEdited) {
  EXPECT_EQ(check(), (IndexFreshness{IndexFreshness::Kind::Fresh, {}}));
  root_.write("src/f03.rs", "fn y() {}\n");
  root_.write("src/f01.rs", "fn y() {}\n");
  EXPECT_EQ(check(), (IndexFreshness{IndexFreshness::Kind::Stale, {"src/f01.rs", "src/f03.rs"}}));
  // Ten changed files are still an incremental refresh; eleven are not.
  for (int i = 0; i < 10; ++i) root_.write("src/f0" + std::to_string(i) + ".rs", "changed\n");
  auto ten = check();
  EXPECT_EQ(ten.kind, IndexFreshness::Kind::Stale);
  EXPECT_EQ(ten.paths.size(), 10u);
  EXPECT_TRUE(std::is_sorted(ten.paths.begin(), ten.paths.end()));
  root_.write("src/f10.rs", "changed\n");
  EXPECT_EQ(check().kind, IndexFreshness::Kind::NeedsFull);
}

TEST_F(IndexFreshnessTest, StructuralChangesNeedAFullRegeneration) {
  struct Case {
    const char* name;
    void (*change)(const TempDir&);
  };
  const std::vector<Case> cases = {
      {"added source file", [](const TempDir& r) { r.write("src/new.rs", "fn n() {}\n"); }},
      {"deleted indexed file", [](const TempDir& r) { fs::remove(r.path() / "src/f05.rs"); }},
      {"new lorvex.toml", [](const TempDir& r) { r.write("lorvex.toml", "[x]\n"); }},
      {"invalid project.json", [](const TempDir& r) { r.write(".lorvex/project.json", "{"); }},
      {"project.json of another shape", [](const TempDir& r) { r.write(".lorvex/project.json", "[]"); }},
      {"project.json that cannot be read",
       [](const TempDir& r) {
         fs::remove(r.path() / ".lorvex/project.json");
         fs::create_symlink("project.json", r.path() / ".lorvex/project.json");  // a link loop
       }},
      {"project.json that is a FIFO",
       [](const TempDir& r) {
         fs::remove(r.path() / ".lorvex/project.json");
         ::mkfifo((r.path() / ".lorvex/project.json").c_str(), 0600);
       }},
  };
  for (const auto& c : cases) {
    TempDir root;
    ::setenv("XDG_CONFIG_HOME", (root.path() / "none").c_str(), 1);
    fs::create_directories(root.path() / ".lorvex");
    root.write("src/f05.rs", "fn x() {}\n");
    root.write("src/f06.rs", "fn x() {}\n");
    generate_index(root);
    ASSERT_EQ(index_freshness(root.path()).kind, IndexFreshness::Kind::Fresh) << c.name;
    c.change(root);
    EXPECT_EQ(index_freshness(root.path()).kind, IndexFreshness::Kind::NeedsFull) << c.name;
  }
}

TEST_F(IndexFreshnessTest, ChangedLorvexTomlAloneNeedsFull) {
  root_.write("lorvex.toml", "[a]\n");
  generate_index(root_);
  EXPECT_EQ(check().kind, IndexFreshness::Kind::Fresh);
  root_.write("lorvex.toml", "[b]\n");
  EXPECT_EQ(check().kind, IndexFreshness::Kind::NeedsFull);
}

// Two source files and their generated index; the project record as
// written.
std::optional<ProjectIndex> index_two_files(const TempDir& root) {
  ::setenv("XDG_CONFIG_HOME", (root.path() / "none").c_str(), 1);
  fs::create_directories(root.path() / ".lorvex");
  root.write("src/a.rs", "fn x() {}\n");
  root.write("src/b.rs", "fn x() {}\n");
  generate_index(root);
  auto p = core::json_from_text<ProjectIndex>(root.read(".lorvex/project.json"));
  if (!p) return std::nullopt;
  return std::move(*p);
}

// The stamps let the check skip files whose status is as it was; every kind
// of change must still be seen, including an edit that keeps the size and
// puts the modification time back, and an edit in the same clock tick as
// the reads the hashes came from.
TEST(IndexFreshnessStampsTest, ChangesBehindUnchangedLooksAreFound) {
  using K = IndexFreshness::Kind;
  auto keep_mtime = [](const TempDir& r, const std::string& path, auto&& change) {
    struct stat before {};
    ASSERT_EQ(::stat((r.path() / path).c_str(), &before), 0);
    change();
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, (r.path() / path).c_str(), times, 0), 0);
  };
  struct Case {
    const char* name;
    bool reads_long_after;  // the stamps are taken for every file
    std::function<void(const TempDir&)> change;
    IndexFreshness expected;
  };
  const std::vector<Case> cases = {
      {"nothing changed", true, [](const TempDir&) {}, {K::Fresh, {}}},
      {"same size, modification time put back", true,
       [&](const TempDir& r) { keep_mtime(r, "src/a.rs", [&] { r.write("src/a.rs", "fn y() {}\n"); }); },
       {K::Stale, {"src/a.rs"}}},
      {"replaced by a rename", true,
       [&](const TempDir& r) {
         r.write("src/new.tmp", "fn z() {}\n");
         fs::rename(r.path() / "src/new.tmp", r.path() / "src/b.rs");
       },
       {K::Stale, {"src/b.rs"}}},
      {"recorded hash changed since the stamps", true,
       [](const TempDir& r) {
         auto p = core::json_from_text<ProjectIndex>(r.read(".lorvex/project.json"));
         ASSERT_TRUE(p);
         p->file_hashes["src/a.rs"] = kEmptySha;
         ASSERT_TRUE(core::write_file_atomic(r.path() / ".lorvex/project.json", project_index_to_pretty_json(*p), index_write_options()));
       },
       {K::Stale, {"src/a.rs"}}},
      {"removed file", true, [](const TempDir& r) { fs::remove(r.path() / "src/b.rs"); }, {K::NeedsFull, {}}},
      {"added file", true, [](const TempDir& r) { r.write("src/c.rs", "fn c() {}\n"); }, {K::NeedsFull, {}}},
      {"edit in the tick of the reads", false,
       [&](const TempDir& r) { keep_mtime(r, "src/a.rs", [&] { r.write("src/a.rs", "fn y() {}\n"); }); },
       {K::Stale, {"src/a.rs"}}},
  };
  for (const auto& c : cases) {
    TempDir root;
    auto p = index_two_files(root);
    ASSERT_TRUE(p) << c.name;
    const std::int64_t now = file_clock_now_ns();
    record_file_stamps(root.path(), p->file_hashes, c.reads_long_after ? now + 10 * kStampGranularityNs : now);
    ASSERT_TRUE(fs::exists(root.path() / ".lorvex/file_stamps")) << c.name;
    ASSERT_EQ(index_freshness(root.path()).kind, K::Fresh) << c.name;
    // A later edit gets a later status-change time, unless it falls in the
    // same clock tick, which only the guard covers.
    if (c.reads_long_after) ::usleep(30'000);
    c.change(root);
    EXPECT_EQ(index_freshness(root.path()), c.expected) << c.name;
  }
}

// The check looks a recorded file's stamp up by its index path; a file that
// is not a regular one there (a link in its place) is read instead, and
// passes as unchanged by its bytes.
TEST(IndexFreshnessStampsTest, ARecordedFileReplacedByALinkIsJudgedByItsBytes) {
  using K = IndexFreshness::Kind;
  TempDir root;
  auto p = index_two_files(root);
  ASSERT_TRUE(p);
  record_file_stamps(root.path(), p->file_hashes, file_clock_now_ns() + 10 * kStampGranularityNs);
  EXPECT_EQ(index_freshness(root.path()).kind, K::Fresh);
  fs::rename(root.path() / "src/a.rs", root.path() / "a.keep");
  fs::create_symlink(root.path() / "a.keep", root.path() / "src/a.rs");
  EXPECT_EQ(index_freshness(root.path()).kind, K::Fresh);
  root.write("a.keep", "fn y() {}\n");
  EXPECT_EQ(index_freshness(root.path()), (IndexFreshness{K::Stale, {"src/a.rs"}}));
}

// A refresh adds the stamps of the files it read to those of the last
// generate: the next check takes them by their stamps, still sees a later
// edit, and reads stamps whose last line was cut off as before.
TEST(IndexFreshnessStampsTest, StampsAddedAfterARefreshStandOverTheOldOnes) {
  using K = IndexFreshness::Kind;
  for (bool cut_off : {false, true}) {
    SCOPED_TRACE(cut_off ? "stamps cut off mid-line" : "whole stamps");
    TempDir root;
    auto p = index_two_files(root);
    ASSERT_TRUE(p);
    const std::int64_t later = file_clock_now_ns() + 10 * kStampGranularityNs;
    record_file_stamps(root.path(), p->file_hashes, later);
    if (cut_off) {
      std::string stamps = root.read(".lorvex/file_stamps");
      root.write(".lorvex/file_stamps", stamps.substr(0, stamps.size() - 3));
    }
    ::usleep(30'000);
    // The refresh of src/a.rs: its new hash recorded, its stamp added.
    root.write("src/a.rs", "fn y() {}\n");
    p->file_hashes["src/a.rs"] = *content_hash(root.path() / "src/a.rs");
    ASSERT_TRUE(core::write_file_atomic(root.path() / ".lorvex/project.json", project_index_to_pretty_json(*p), index_write_options()));
    add_file_stamps(root.path(), {{"src/a.rs", p->file_hashes["src/a.rs"]}}, later + 10 * kStampGranularityNs);
    const std::string stamps = root.read(".lorvex/file_stamps");
    EXPECT_TRUE(stamps.ends_with(" " + p->file_hashes["src/a.rs"] + " src/a.rs\n")) << stamps;
    EXPECT_EQ(index_freshness(root.path()).kind, K::Fresh);
    ::usleep(30'000);
    root.write("src/a.rs", "fn z() {}\n");
    EXPECT_EQ(index_freshness(root.path()), (IndexFreshness{K::Stale, {"src/a.rs"}}));
  }
  // No stamps of ours: nothing is added.
  TempDir root;
  root.write("src/a.rs", "fn x() {}\n");
  fs::create_directories(root.path() / ".lorvex");
  root.write(".lorvex/file_stamps", "not ours\n");
  add_file_stamps(root.path(), {{"src/a.rs", kEmptySha}}, file_clock_now_ns() + 10 * kStampGranularityNs);
  EXPECT_EQ(root.read(".lorvex/file_stamps"), "not ours\n");
}

// Many files are stamped at once, each line with its own file's hash, in
// path order; a missing file, a link and a file changed at the reads get
// no line.
TEST(IndexFreshnessStampsTest, ManyFilesGetTheirOwnLinesInPathOrder) {
  TempDir root;
  std::map<std::string, std::string> hashes;
  std::vector<std::string> paths;
  for (int i = 0; i < 300; ++i) {
    const std::string path = "src/d" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".rs";
    root.write(path, "fn f" + std::to_string(i) + "() {}\n");
    hashes[path] = std::string(64, "0123456789abcdef"[i % 16]) + std::to_string(i);
  }
  hashes["src/missing.rs"] = kEmptySha;
  root.write("src/target.rs", "fn t() {}\n");
  fs::create_symlink(root.path() / "src/target.rs", root.path() / "src/link.rs");
  hashes["src/link.rs"] = kEmptySha;
  fs::create_directories(root.path() / ".lorvex");
  for (const auto& [path, _] : hashes) paths.push_back(path);
  record_file_stamps(root.path(), hashes, file_clock_now_ns() + 10 * kStampGranularityNs);
  const std::vector<std::string> found = stamped_hashes(root.path(), paths);
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const bool left_out = paths[i] == "src/missing.rs" || paths[i] == "src/link.rs";
    EXPECT_EQ(found[i], left_out ? "" : hashes[paths[i]]) << paths[i];
  }
  std::vector<std::string> listed;
  std::string stamps = root.read(".lorvex/file_stamps");
  for (std::size_t at = stamps.find('\n') + 1; at < stamps.size();) {
    const std::size_t eol = stamps.find('\n', at);
    const std::string line = stamps.substr(at, eol - at);
    listed.push_back(line.substr(line.rfind(' ') + 1));
    at = eol + 1;
  }
  EXPECT_EQ(listed.size(), hashes.size() - 2);
  EXPECT_TRUE(std::is_sorted(listed.begin(), listed.end()));
  // Read at the reads' own time, every file is too new to stamp.
  record_file_stamps(root.path(), hashes, file_clock_now_ns());
  EXPECT_EQ(root.read(".lorvex/file_stamps"), "lorvex file stamps 1\n");
}

// A stamp the walk took of a file stands for the file: the stamps' hash is
// given when it is the stamp they recorded, and not when it differs, however
// the file stands now. A path the walk took no stamp of is looked up.
TEST(IndexFreshnessStampsTest, TheWalksStampsStandForTheFiles) {
  TempDir root;
  root.write("src/a.rs", "fn a() {}\n");
  fs::create_directories(root.path() / ".lorvex");
  const std::string hash(64, 'a');
  record_file_stamps(root.path(), {{"src/a.rs", hash}}, file_clock_now_ns() + 10 * kStampGranularityNs);
  struct stat st {};
  ASSERT_EQ(::stat((root.path() / "src/a.rs").c_str(), &st), 0);
  const core::FileStamp recorded = core::file_stamp_of(st);
  core::FileStamp other = recorded;
  other.size += 1;
  struct Case {
    const char* name;
    std::optional<core::FileStamp> seen;
    bool rewritten;  // the file is written again (another size) before the look-up
    std::string expected;
  };
  // The cases that leave the file as it was come first.
  const Case cases[] = {
      {"seen as stamped", recorded, false, hash},
      {"seen otherwise", other, false, ""},
      {"not seen, unchanged", std::nullopt, false, hash},
      {"seen as stamped, rewritten since", recorded, true, hash},
      {"not seen, rewritten", std::nullopt, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.rewritten) root.write("src/a.rs", "fn a() { 1 }\n");
    const std::vector<std::string> found =
        stamped_hashes(root.path(), {"src/a.rs", "src/none.rs"}, {c.seen, std::nullopt});
    EXPECT_EQ(found, (Strings{c.expected, ""}));
  }
}

// Stamps given for the files as they are recorded (the walk's) are the
// ones recorded, not the files' status taken again: a file whose given
// stamp is not its status now is judged changed, one given none is
// stamped as it stands, one given a stamp too near the reads is left out,
// and one gone since it was given a stamp is judged by that stamp (gone).
TEST(IndexFreshnessStampsTest, GivenStampsAreRecordedForTheFiles) {
  TempDir root;
  fs::create_directories(root.path() / ".lorvex");
  const std::int64_t reads_began = file_clock_now_ns() + 10 * kStampGranularityNs;
  auto stamp_now = [&](const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat((root.path() / path).c_str(), &st), 0) << path;
    return core::file_stamp_of(st);
  };
  struct Case {
    const char* name;
    std::function<std::optional<core::FileStamp>(const std::string& path)> given;
    bool removed;  // the file goes once its stamp is given
    bool stamped;  // stamped_hashes gives its hash afterwards
  };
  const std::vector<Case> cases{
      {"given as it is", [&](const std::string& path) { return stamp_now(path); }, false, true},
      {"given another size",
       [&](const std::string& path) {
         core::FileStamp s = stamp_now(path);
         s.size += 1;
         return s;
       },
       false, false},
      {"given none", [](const std::string&) { return std::nullopt; }, false, true},
      {"given one too near the reads",
       [&](const std::string& path) {
         core::FileStamp s = stamp_now(path);
         s.mtime_ns = reads_began;
         return s;
       },
       false, false},
      {"given as it was, gone since", [&](const std::string& path) { return stamp_now(path); }, true, false}};
  std::map<std::string, std::string> hashes;
  std::map<std::string, core::FileStamp> given;
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string path = "src/f" + std::to_string(i) + ".rs";
    root.write(path, "fn f() {}\n");
    hashes[path] = std::string(64, 'a' + static_cast<char>(i));
    if (auto s = cases[i].given(path)) given[path] = *s;
    if (cases[i].removed) fs::remove(root.path() / path);
    paths.push_back(path);
  }
  record_file_stamps(root.path(), hashes, reads_began, [&](std::string_view path) -> const core::FileStamp* {
    const auto it = given.find(std::string(path));
    return it == given.end() ? nullptr : &it->second;
  });
  const std::vector<std::string> found = stamped_hashes(root.path(), paths);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(found[i], cases[i].stamped ? hashes[paths[i]] : "");
  }
  // Only the lines the cases record, each with the stamp given when one was.
  const std::string stamps = root.read(".lorvex/file_stamps");
  EXPECT_NE(stamps.find(" " + std::to_string(given[paths[1]].size) + " "), std::string::npos) << stamps;
  EXPECT_EQ(std::count(stamps.begin(), stamps.end(), '\n'), 1 + 4);
}

TEST(IndexFreshnessNoIndexTest, MissingIndexIsFresh) {
  TempDir root;
  root.write("src/a.rs", "");
  EXPECT_EQ(index_freshness(root.path()).kind, IndexFreshness::Kind::Fresh);
  fs::create_directories(root.path() / ".lorvex/project.json");
  EXPECT_EQ(index_freshness(root.path()).kind, IndexFreshness::Kind::Fresh);
}

TEST(DiscoverSourceFilesTest, WalksTheFixtureTree) {
  TempDir root;
  for (const char* f : {"src/b.rs", "src/a.rs", ".github/ci.rs", "node_modules/x.js", "LORVEX.md", "api.pb.go",
                        "zz_generated.deepcopy.go", "Main.RS", "src/.env", "src/deep/er/c.go", "notes.txt",
                        "node_modules2/y.js", "noext"})
    root.write(f, "x");
  fs::create_symlink(root.path() / "src", root.path() / "linked_src");
  fs::create_symlink(root.path() / "src/a.rs", root.path() / "link.rs");
  Config config;
  config.include_exts = {"rs", "js", "go"};
  config.exclude_dirs = {"node_modules"};
  EXPECT_EQ(discover_source_files(root.path(), config),
            (Strings{"node_modules2/y.js", "src/a.rs", "src/b.rs", "src/deep/er/c.go"}));
  // The sized walk finds the same files, each with its size.
  root.write("src/b.rs", "fn main() {}\n");
  std::vector<std::pair<std::string, std::uint64_t>> sized;
  for (const auto& f : discover_sized_source_files(root.path(), config)) sized.emplace_back(f.path, f.size);
  EXPECT_EQ(sized, (std::vector<std::pair<std::string, std::uint64_t>>{
                       {"node_modules2/y.js", 1}, {"src/a.rs", 1}, {"src/b.rs", 13}, {"src/deep/er/c.go", 1}}));

  root.write("lorvex.toml", "");
  config.include_exts = {"toml"};
  EXPECT_EQ(discover_source_files(root.path(), config), Strings{"lorvex.toml"});
  config.include_exts = {};
  EXPECT_EQ(discover_source_files(root.path(), config), Strings{"lorvex.toml"});
}

// A tree of more paths than one thread sorts: every file once, in path
// order, each with its own size, however the folders were listed.
TEST(DiscoverSourceFilesTest, AWideTreeComesInPathOrderEachFileWithItsSize) {
  TempDir root;
  std::vector<std::pair<std::string, std::uint64_t>> want;
  for (int folder = 0; folder < 150; ++folder) {
    // Folders nested and side by side, names whose order is not the
    // order they were made in.
    const std::string dir = "d" + std::to_string(folder * 37 % 150) + (folder % 3 == 0 ? "/inner/" : "/");
    for (int file = 0; file < 60; ++file) {
      const std::string path = dir + "f" + std::to_string(file * 13 % 60) + ".rs";
      const std::size_t size = want.size() % 97 + 1;
      root.write(path, std::string(size, 'x'));
      want.emplace_back(path, size);
    }
  }
  std::sort(want.begin(), want.end());
  Config config;
  config.include_exts = {"rs"};
  std::vector<std::pair<std::string, std::uint64_t>> sized;
  for (const auto& f : discover_sized_source_files(root.path(), config)) sized.emplace_back(f.path, f.size);
  ASSERT_EQ(sized.size(), want.size());
  EXPECT_EQ(sized, want);
}

TEST(DiscoverSourceFilesTest, UsesTheConfiguredLayers) {
  TempDir root;
  ::setenv("XDG_CONFIG_HOME", (root.path() / "none").c_str(), 1);
  root.write(".lorvex.toml", "include_exts = ['py']\nexclude_dirs = ['skip']\n");
  root.write("a.py", "");
  root.write("skip/b.py", "");
  root.write("c.rs", "");
  EXPECT_EQ(discover_source_files(root.path()), Strings{"a.py"});
}

TEST(HiddenOrExcludedTest, Names) {
  const Strings excluded = {"target"};
  struct Case {
    const char* path;
    std::size_t depth;
    bool dropped;
  };
  const std::vector<Case> cases = {{"/r/.hidden", 0, false}, {"/r/.hidden", 1, true}, {"/r/.env", 2, true},
                                   {"/r/target", 1, true},   {"/r/targets", 1, false}, {"/r/src", 1, false}};
  for (const auto& c : cases)
    EXPECT_EQ(is_hidden_or_excluded_dir(c.path, c.depth, excluded), c.dropped) << c.path << " " << c.depth;
}

TEST(AtomicWriteTest, ReplacesWholeOrNothing) {
  TempDir dir;
  auto target = dir.path() / "project.json";
  ASSERT_TRUE(core::write_file_atomic(target, "old", index_write_options()));
  // A reader that opened the old file keeps reading the old content.
  std::ifstream reader(target);
  ASSERT_TRUE(core::write_file_atomic(target, "new", index_write_options()));
  std::string seen;
  std::getline(reader, seen);
  EXPECT_EQ(seen, "old");
  std::ifstream fresh(target);
  std::getline(fresh, seen);
  EXPECT_EQ(seen, "new");

  // A missing folder fails and leaves nothing behind.
  EXPECT_FALSE(core::write_file_atomic(dir.path() / "nope/project.json", "x", index_write_options()));
  EXPECT_FALSE(fs::exists(dir.path() / "nope"));
  // A failed rename (the target is a non-empty folder) removes the temporary file.
  dir.write("busy/inner", "x");
  EXPECT_FALSE(core::write_file_atomic(dir.path() / "busy", "x", index_write_options()));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (Strings{"busy", "project.json"}));
}

// The list writers split the work over threads; their bytes must be those of
// the one-pass writer for any length, including chunk edges, nested lists and
// strings with escapes.
TEST(AtomicWriteTest, ListTextsMatchTheOnePassWriter) {
  auto symbol = [](std::size_t i) {
    SymbolEntry s;
    s.stable_id = "fn::f" + std::to_string(i) + "@" + std::to_string(i + 1);
    s.name = "f" + std::to_string(i);
    s.file = "src/a\"b\nc.rs";
    s.start_line = static_cast<std::uint32_t>(i + 1);
    if (i % 3 == 0) s.doc_comment = "line one\nline two\t\u0001";
    if (i % 5 == 0) s.callers = {"fn::g@1", "fn::h@2"};
    if (i % 7 == 0) s.members.push_back({"field", MemberKind::Field, std::string("u32"), std::nullopt});
    return s;
  };
  for (std::size_t n : {0u, 1u, 2u, 255u, 256u, 257u, 1000u}) {
    std::vector<SymbolEntry> symbols;
    std::vector<FileEntry> files;
    for (std::size_t i = 0; i < n; ++i) {
      symbols.push_back(symbol(i));
      FileEntry e;
      e.path = "dir/file" + std::to_string(i) + ".c";
      e.description = "Does \"things\"\nover lines";
      e.exports = {"a", "b"};
      files.push_back(e);
    }
    EXPECT_EQ(symbols_to_pretty_json(symbols), core::to_pretty_json_text(symbols)) << n;
    EXPECT_EQ(file_entries_to_pretty_json(files), core::to_pretty_json_text(files)) << n;
    // The streamed file holds the same bytes, replaces an older file, and
    // leaves no temporary file behind.
    TempDir dir;
    dir.write("symbols.json", "older text");
    std::ifstream reader(dir.path() / "symbols.json");  // a reader of the old version keeps it
    ASSERT_TRUE(write_symbols_file(dir.path() / "symbols.json", symbols)) << n;
    std::string old_text;
    std::getline(reader, old_text);
    EXPECT_EQ(old_text, "older text");
    std::ifstream in(dir.path() / "symbols.json", std::ios::binary);
    std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(written, core::to_pretty_json_text(symbols)) << n;
    EXPECT_EQ(fs::status(dir.path() / "symbols.json").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1) << n;
    // Records kept elsewhere and listed by address give the very same file.
    std::vector<SymbolEntry*> listed;
    for (auto& s : symbols) listed.push_back(&s);
    ASSERT_TRUE(write_symbols_file(dir.path() / "listed.json", listed)) << n;
    std::ifstream listed_in(dir.path() / "listed.json", std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(listed_in)), std::istreambuf_iterator<char>()), written) << n;
  }
}

// The function f<i> of a file, at line i.
SymbolEntry plain_symbol(const std::string& file, int i) {
  SymbolEntry s;
  s.stable_id = "fn::f" + std::to_string(i) + "@" + std::to_string(i);
  s.name = "f" + std::to_string(i);
  s.file = file;
  s.start_line = static_cast<std::uint32_t>(i);
  return s;
}

// Replacing the entries of a few files gives the text of the filtered list
// with the new entries appended, whether the old file is copied over piece
// by piece (as the writer laid it out) or read whole (any other layout).
TEST(ReplaceSymbolsTest, SameTextAsRewritingTheWholeList) {
  auto symbol = [](const std::string& file, int i) {
    SymbolEntry s = plain_symbol(file, i);
    if (i % 2) s.callees = {"fn::g@1"};
    if (i % 3 == 0) s.doc_comment = "says \"file\": \"a.c\",\nover lines";  // a look-alike inside a string
    if (i % 4 == 0) s.members.push_back({"file", MemberKind::Field, std::string("a.c"), std::nullopt});
    return s;
  };
  const std::string odd = "src/q\"uo\\te.c";
  std::vector<SymbolEntry> base;
  int n = 0;
  for (const std::string& f : Strings{"a.c", "b.c", odd, "c.c", "b.c", "d.c"})
    for (int k = 0; k < 3; ++k) base.push_back(symbol(f, ++n));
  struct Case {
    std::string name;
    std::vector<SymbolEntry> old;
    Strings files;
    std::vector<SymbolEntry> added;
  };
  const std::vector<Case> table{
      {"first file, replaced", base, {"a.c"}, {symbol("a.c", 90)}},
      {"a file in two runs and one with escapes", base, {"b.c", odd}, {symbol(odd, 91), symbol("b.c", 92)}},
      {"last file, removed", base, {"d.c"}, {}},
      {"every file, nothing added", base, {"a.c", "b.c", odd, "c.c", "d.c"}, {}},
      {"every file, one added", base, {"a.c", "b.c", odd, "c.c", "d.c"}, {symbol("e.c", 93)}},
      {"a file not listed", base, {"zz.c"}, {symbol("zz.c", 94)}},
      {"empty list", {}, {"a.c"}, {symbol("a.c", 95)}},
      {"empty list, nothing added", {}, {"a.c"}, {}},
      {"one entry", {symbol("a.c", 1)}, {"a.c"}, {}},
  };
  for (const auto& c : table)
    for (bool laid_out : {true, false}) {
      SCOPED_TRACE(c.name + (laid_out ? "" : ", compact layout"));
      TempDir dir;
      if (laid_out) ASSERT_TRUE(write_symbols_file(dir.path() / "symbols.json", c.old));
      else {
        // Valid JSON, indented otherwise.
        std::string text = core::to_pretty_json_text(c.old);
        for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 2)) text.insert(at + 1, " ");
        dir.write("symbols.json", text);
      }
      auto replaced = [](const std::vector<SymbolEntry>& old, const Strings& files, const std::vector<SymbolEntry>& added) {
        std::vector<SymbolEntry> want;
        for (const auto& s : old)
          if (std::find(files.begin(), files.end(), s.file) == files.end()) want.push_back(s);
        want.insert(want.end(), added.begin(), added.end());
        return want;
      };
      auto text_of = [&] {
        std::ifstream in(dir.path() / "symbols.json", std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      };
      ASSERT_TRUE(replace_symbols_of_files(dir.path() / "symbols.json", c.files, c.added));
      const std::vector<SymbolEntry> want = replaced(c.old, c.files, c.added);
      EXPECT_EQ(text_of(), core::to_pretty_json_text(want));
      // Only the index and the spans of its entries are left in the folder.
      for (const auto& entry : fs::directory_iterator(dir.path()))
        EXPECT_TRUE(entry.path().filename() == "symbols.json" || entry.path().filename() == "symbols.spans")
            << entry.path();
      // A later refresh finds the entries by the spans the first one kept,
      // or, where they no longer describe the file, by reading it.
      const Strings files2{"c.c", "a.c"};
      const std::vector<SymbolEntry> added2{symbol("c.c", 96), symbol("c.c", 97)};
      const std::vector<SymbolEntry> want2 = replaced(want, files2, added2);
      const std::string before = text_of();
      for (const char* spans : {"kept", "stale", "wrong"}) {
        SCOPED_TRACE(spans);
        dir.write("symbols.json", before);  // a new version: the spans kept are stale
        if (std::string(spans) != "stale") {
          ASSERT_TRUE(replace_symbols_of_files(dir.path() / "symbols.json", {"none.c"}, {}));
          ASSERT_EQ(text_of(), before);
        }
        if (std::string(spans) == "wrong" && laid_out && fs::exists(dir.path() / "symbols.spans")) {
          // Spans that tile the file but not along its elements.
          std::ifstream in(dir.path() / "symbols.spans", std::ios::binary);
          std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
          const auto second = text.find('\n', text.find('\n') + 1) + 1;
          const std::size_t size = before.size();
          std::string forged = text.substr(0, second);
          if (size > 8) forged += "2 " + std::to_string(size / 2) + " \"c.c\"\n" + std::to_string(size / 2 + 2) + " " +
                                  std::to_string(size - 2) + " \"a.c\"\n";
          std::ofstream(dir.path() / "symbols.spans", std::ios::binary | std::ios::trunc) << forged;
        }
        ASSERT_TRUE(replace_symbols_of_files(dir.path() / "symbols.json", files2, added2));
        EXPECT_EQ(text_of(), core::to_pretty_json_text(want2));
      }
    }
  {
    // The writer's layout is copied over without being parsed: the kept
    // entries keep their bytes even where a reader would refuse them.
    TempDir dir;
    std::string text = core::to_pretty_json_text(base);
    const auto kind = text.rfind("\"kind\": \"Function\"");
    text.replace(kind, 20, "\"kind\": \"Unheard\"");
    dir.write("symbols.json", text);
    ASSERT_TRUE(replace_symbols_of_files(dir.path() / "symbols.json", {"a.c"}, {}));
    std::ifstream in(dir.path() / "symbols.json", std::ios::binary);
    const std::string after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(after.find("\"kind\": \"Unheard\""), std::string::npos);
    EXPECT_EQ(after.find("\"file\": \"a.c\""), std::string::npos);
  }
  TempDir dir;
  EXPECT_EQ(replace_symbols_of_files(dir.path() / "symbols.json", {"a.c"}, {}).error().text(),
            "Cannot read symbols.json: No such file or directory");
  dir.write("symbols.json", "[{\"name\": 1}]");
  EXPECT_TRUE(replace_symbols_of_files(dir.path() / "symbols.json", {"a.c"}, {})
                  .error()
                  .text()
                  .starts_with("Cannot parse symbols.json: "));
}

// symbols.json written in parts names where each file's entries lie, and a
// refresh that takes those spans gives the text of the filtered list.
TEST(ReplaceSymbolsTest, SpansOfAFileWrittenInPartsServeTheRefresh) {
  const auto symbol = plain_symbol;
  // Parts per file, one file's entries cut into a piece that goes on the
  // part before it, and a file without entries.
  struct Part {
    std::string file;
    std::string text;
    bool continues;
  };
  std::vector<SymbolEntry> all;
  std::vector<Part> parts;
  int n = 0;
  for (const std::string f : {"a.c", "b.c", "c.c", "d.c"}) {
    std::vector<SymbolEntry> mine;
    if (f != "c.c")
      for (int k = 0; k < 3; ++k) mine.push_back(symbol(f, ++n));
    all.insert(all.end(), mine.begin(), mine.end());
    const std::string text = symbol_elements_text(mine);
    if (f == "b.c") {
      parts.push_back({f, text.substr(0, 10), false});
      parts.push_back({f, text.substr(10), true});
    } else {
      parts.push_back({f, text, false});
    }
  }
  TempDir dir;
  const auto path = dir.path() / "symbols.json";
  ASSERT_TRUE(write_symbol_parts_file(
      path, parts.size(), [&](std::size_t i) { return parts[i].text; }, {},
      [&](std::size_t i) { return parts[i].continues; },
      [&](std::size_t i) -> std::string_view { return parts[i].file; }));
  EXPECT_EQ(dir.read("symbols.json"), core::to_pretty_json_text(all));
  EXPECT_TRUE(fs::exists(dir.path() / "symbols.spans"));
  ASSERT_TRUE(replace_symbols_of_files(path, {"b.c", "d.c"}, {symbol("b.c", 50)}));
  std::vector<SymbolEntry> want;
  for (const auto& s : all)
    if (s.file != "b.c" && s.file != "d.c") want.push_back(s);
  want.push_back(symbol("b.c", 50));
  EXPECT_EQ(dir.read("symbols.json"), core::to_pretty_json_text(want));
}

// symbols.json written with each part at its place, by whichever worker
// makes it, has the bytes, the spans and the landing places of one written
// in order. A part whose text is not the size told fails the write, naming
// the part and both sizes, and the version in place stays as it was.
TEST(ReplaceSymbolsTest, PartsWrittenAtTheirPlacesGiveTheFileWrittenInOrder) {
  struct Part {
    std::string file;
    std::string text;
    bool continues;
  };
  struct Case {
    std::string name;
    std::vector<Part> parts;
  };
  std::vector<Case> cases;
  // Several files, one cut into a first piece and one going on it, one
  // without entries; then empty parts alone; then hundreds of files, with
  // pieces and empty ones among them, for workers writing side by side.
  for (const std::size_t files : {4, 0, 400}) {
    Case& c = cases.emplace_back();
    c.name = std::to_string(files) + " files";
    int n = 0;
    for (std::size_t f = 0; f < std::max<std::size_t>(files, 3); ++f) {
      const std::string file = "dir/f" + std::to_string(f) + ".c";
      std::vector<SymbolEntry> mine;
      if (files > 0 && f % 4 != 2)
        for (std::size_t k = 0; k < 1 + f % 3; ++k) mine.push_back(plain_symbol(file, ++n));
      const std::string text = symbol_elements_text(mine);
      if (f % 4 == 1 && text.size() > 10) {
        c.parts.push_back({file, text.substr(0, 10), false});
        c.parts.push_back({file, text.substr(10), true});
      } else {
        c.parts.push_back({file, text, false});
      }
    }
  }
  auto write = [](const fs::path& path, const std::vector<Part>& parts, bool placed,
                  std::vector<std::pair<std::uint64_t, std::uint64_t>>& lands, std::size_t wrong = SIZE_MAX) {
    lands.assign(parts.size(), {0, 0});
    SymbolPartsReuse reuse;
    reuse.exact_sizes = placed;
    reuse.landed = [&lands](std::size_t at, std::uint64_t begin, std::uint64_t end) { lands[at] = {begin, end}; };
    return write_symbol_parts_file(
        path, parts.size(), [&](std::size_t i) { return parts[i].text; },
        [&](std::size_t i) { return parts[i].text.size() + (i == wrong); },
        [&](std::size_t i) { return parts[i].continues; },
        [&](std::size_t i) -> std::string_view { return parts[i].file; }, &reuse);
  };
  // The spans without their first two lines (the header and the stamp of
  // the version they describe).
  auto runs_of = [](const TempDir& dir) {
    const std::string text = dir.read("symbols.spans");
    return text.substr(text.find('\n', text.find('\n') + 1) + 1);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir in_order, placed;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> lands_in_order, lands_placed;
    ASSERT_TRUE(write(in_order.path() / "symbols.json", c.parts, false, lands_in_order));
    ASSERT_TRUE(write(placed.path() / "symbols.json", c.parts, true, lands_placed));
    EXPECT_EQ(placed.read("symbols.json"), in_order.read("symbols.json"));
    EXPECT_EQ(lands_placed, lands_in_order);
    EXPECT_EQ(runs_of(placed), runs_of(in_order));
  }
  // The last part of the largest case told one byte larger than it is.
  const std::vector<Part>& parts = cases.back().parts;
  TempDir dir;
  const auto path = dir.path() / "symbols.json";
  std::vector<std::pair<std::uint64_t, std::uint64_t>> lands;
  ASSERT_TRUE(write(path, parts, true, lands));
  const std::string before = dir.read("symbols.json");
  const std::size_t wrong = parts.size() - 1;
  auto failed = write(path, parts, true, lands, wrong);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "Failed to write " + path.string() + ": part " + std::to_string(wrong) + " of " +
                                       std::to_string(parts.size()) + " came to " +
                                       std::to_string(parts[wrong].text.size()) + " bytes, not the " +
                                       std::to_string(parts[wrong].text.size() + 1) + " told");
  EXPECT_EQ(dir.read("symbols.json"), before);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);  // and its spans
}

// A streamed write that cannot finish leaves the target and the folder as
// they were, and names the path and the reason.
TEST(AtomicWriteTest, StreamedSymbolsFailWholeOrNothing) {
  TempDir dir;
  std::vector<SymbolEntry> symbols(600);
  for (std::size_t i = 0; i < symbols.size(); ++i) symbols[i].name = "f" + std::to_string(i);
  const auto missing = dir.path() / "nope" / "symbols.json";
  auto r = write_symbols_file(missing, symbols);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Failed to write " + missing.string() + ": No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(dir.path() / "nope"));
  // The target is a non-empty folder: the rename fails after every part is written.
  dir.write("symbols.json/inner", "x");
  EXPECT_FALSE(write_symbols_file(dir.path() / "symbols.json", symbols));
  EXPECT_TRUE(fs::is_directory(dir.path() / "symbols.json"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(AtomicWriteTest, PrettyTextsOfSymbolsAndProject) {
  EXPECT_EQ(symbols_to_pretty_json({}), "[]");
  auto text = project_index_to_pretty_json(ProjectIndex{});
  EXPECT_EQ(text.front(), '{');
  EXPECT_EQ(text.back(), '}');
  EXPECT_NE(text.find("\n  \"name\": \"\",\n"), std::string::npos);
}

}  // namespace
}  // namespace lorvex
